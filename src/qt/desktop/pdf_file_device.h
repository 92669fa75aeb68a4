#pragma once
// The file Qt's PDF engine writes into: written through AtomicFile (a failure or a cancel leaves the
// file that was there, or none), with the JPEG data of chosen pictures put in place of the engine's.
//
// Qt's engine encodes every picture it embeds as JPEG at a quality of its own, with no way to ask for
// another. A picture is drawn with its own JPEG data armed: the engine writes the picture's image
// object during the draw, and the device replaces the JPEG stream in it, the stream's length and the
// picture's size, and moves the offsets of the cross-reference table and of startxref by the
// difference. Whatever does not look exactly as expected is passed on untouched, so the file is sound
// in any case; the picture then keeps the engine's encoding.
//
// Since the size is replaced too, the picture drawn may be a stand-in of one pixel stretched over the
// picture's place: the engine's own encoding then costs nothing. A PDF image fills its place whatever
// its pixel size.
#include <QIODevice>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base/fileio.h"

class TCancelFlag;

class TPdfFileDevice : public QIODevice {
 public:
  // Opens the temporary file beside path; cancel (may be null) stops the writing at its next block.
  explicit TPdfFileDevice(const std::string& path, const TCancelFlag* cancel = nullptr);

  // The JPEG data, of width x height pixels, for the next picture the engine embeds; to be called
  // right before drawing it.
  void Arm(std::vector<uint8_t> jpeg, int width, int height);
  // Ends the armed picture's draw. True when its data went into the file.
  bool Disarm();
  // Pictures whose data went into the file so far.
  int Replaced() const { return replaced_; }

  // Throws the error of a file the engine wrote in a way the device does not understand, or the
  // failure or cancel of a write that came first.
  [[noreturn]] void RaiseNotUnderstood() const;

  // Completes the file under its name; throws the first failure of a write, or ECancelled.
  void Commit();

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  enum class TState { Plain, Picture, Tail };
  // Moves what can be decided of pending_ to the output.
  void Process();
  // The picture's dictionary, stream and length object when pending_ holds them whole (true), else false;
  // gives up the replacement when they are not as expected.
  bool ProcessPicture();
  void Emit(const char* data, size_t size);
  // Where the engine's offset lies in the file written.
  uint64_t Moved(uint64_t offset) const;
  std::string RewriteTail(const std::string& tail) const;
  void Flush();

  AtomicFile file_;
  std::vector<char> out_;
  std::exception_ptr error_;
  TState state_ = TState::Plain;
  std::string pending_;  // received and not yet decided on
  uint64_t in_ = 0;      // bytes the engine has written before pending_
  std::vector<uint8_t> armed_;
  int width_ = 0, height_ = 0;
  bool is_armed_ = false, used_ = false;
  int replaced_ = 0;
  // Where the engine's offsets start to move, and by how much from there on.
  struct TShift {
    uint64_t from;
    int64_t delta;
  };
  std::vector<TShift> shifts_;
};
