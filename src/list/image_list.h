#pragma once
// The image list as plain data: entries (a text and a check mark) in the user's order, at most one
// of them selected; the entry path rule; the count text; and the selected file path with its
// preview mark. The window mirrors this model in its check list box.
#include <string>
#include <vector>

struct TImageEntry {
  std::string text;  // file name relative to the bitmap folder
  bool checked = false;
};

class TImageList {
 public:
  static constexpr int kNone = -1;

  int Count() const { return int(entries_.size()); }
  const TImageEntry& Entry(int index) const { return entries_[size_t(index)]; }
  const std::vector<TImageEntry>& Entries() const { return entries_; }
  std::vector<std::string> Texts() const;
  // Texts of the checked entries in list order (what the sheet draws).
  std::vector<std::string> CheckedTexts() const;

  // Index of the selected entry or kNone.
  int Selected() const { return selected_; }
  // Selects index (kNone, or an index out of range, selects nothing).
  void Select(int index);

  // Every entry replaced by names, all unchecked; nothing selected.
  void Replace(const std::vector<std::string>& names);
  // Adds an unchecked entry at the end; the selection stays.
  void Append(const std::string& name);

  void SetChecked(int index, bool checked);
  int CountChecked() const;
  void SetAllChecked(bool checked);
  void InvertChecks();
  // Removes every unchecked entry; the rest keep their order, checks and selection (nothing is
  // selected when the selected entry goes).
  void RemoveUnchecked();
  // Moves the selected entry one place, with its check mark; it stays selected. False, with nothing
  // changed, when nothing is selected or the entry is already first (last).
  bool MoveUp();
  bool MoveDown();
  // Removes the selected entry; nothing is selected afterwards. False when nothing was selected.
  bool RemoveSelected();

 private:
  std::vector<TImageEntry> entries_;
  int selected_ = kNone;
};

// The folder text, then "/" when the folder text is not empty and does not end with one, then the
// entry text.
std::string EntryPath(const std::string& folderText, const std::string& entryText);

// Status panel 0: "   Selected images: %d".
std::string CountText(int checkedCount);

// "Drop box" and "Open folder" are enabled exactly while the folder text is not empty.
inline bool FolderActionsEnabled(const std::string& folderText) { return !folderText.empty(); }

// The selected file path (the entry path of the entry selected last) and the preview mark (whether
// the small preview holds the picture loaded from that path).
struct TSelectionState {
  std::string selectedFilePath;
  bool previewMark = false;

  // An entry was selected: its path becomes the selected file path. True when the window is to go
  // on (title, then preview load), i.e. when the path is not empty.
  bool OnSelect(const std::string& entryPath);
  // The preview load that followed OnSelect succeeded or failed.
  void OnPreviewLoaded(bool ok) { previewMark = ok; }
  // "Make image" forgets the selected file until an entry is selected again.
  void OnMakeImage() { selectedFilePath.clear(); }

  // "Delete" and opening the preview in the viewer act on the selected file path.
  bool CanUseFile() const { return !selectedFilePath.empty(); }
  // Turning and saving act only on the picture loaded from the selected file path.
  bool CanRotate() const { return !selectedFilePath.empty() && previewMark; }
};
