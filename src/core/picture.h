#pragma once
// The picture holder: one picture of any registered format, loaded by file extension.
#include <memory>
#include <string>

#include "core/raster.h"

class TPicture {
 public:
  TPicture();
  ~TPicture();
  // Chooses the format by the extension (case ignored; the last registration wins), loads the
  // file and only then replaces the held picture. "Unknown picture file extension (.%s)".
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;  // nothing when none is held
  // The held raster; any other held picture is discarded for a new empty raster.
  TBitmap& Bitmap();
  void SetBitmap(const TBitmap& bitmap);
  void SetGraphic(const TGraphic* graphic);
  const TGraphic* Graphic() const { return graphic_.get(); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  std::function<void()> OnChange;

 private:
  void Hold(std::unique_ptr<TGraphic> graphic);
  std::unique_ptr<TGraphic> graphic_;
};

// Loads the picture at path by its extension and converts it into a raster (Assign).
TBitmap LoadPictureBitmap(const std::string& path);

// A format factory for the registry.
using TGraphicFactory = std::unique_ptr<TGraphic> (*)();
// Registers a format for an extension (without the dot); the last registration of an extension
// wins. Start-up registrations are made on first use of the registry.
void RegisterFileFormat(const std::string& extension, TGraphicFactory factory);

// Readers for formats the core does not decode itself (the window code installs Qt's readers).
// Returns null when it cannot read the extension.
using TExtraReader = std::unique_ptr<TGraphic> (*)(const std::string& extension);
void SetExtraPictureReader(TExtraReader reader);
