#pragma once
// The title file: one section per image file name, key "Title", the image's title as its value.
// A title belongs to the bare file name, so it follows the name into any bitmap folder.
#include <string>

#include "store/ini_store.h"

class TTitleFile {
 public:
  // Binds to the title file's path; no disk access.
  explicit TTitleFile(const std::string& path) : ini_(path) {}

  const std::string& FileName() const { return ini_.FileName(); }

  // The title stored for an entry text (used whole as the section name, letter case aside);
  // empty when there is none. Never fails.
  std::string Title(const std::string& entryText) const;
  // Stores title for entryText at once, replacing an earlier one. Throws EIniFileException
  // ("Unable to write to %s") when the file cannot be written or the text holds a line break.
  void SetTitle(const std::string& entryText, const std::string& title);
  // The caption title of an image: the title of its full path's file-name part (the text after
  // the last "/", the whole path when there is none); empty when there is none.
  std::string CaptionTitle(const std::string& fullPath) const;

 private:
  TIniFile ini_;
};
