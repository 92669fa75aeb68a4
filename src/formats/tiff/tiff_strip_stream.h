#pragma once
// A TIFF strip's rows decoded from its coded bytes as they are read, a block at a time, for the two
// compressions large strips mostly use (LZW and Deflate), so that a reader holds neither the strip
// decoded nor its coded bytes. Only what libtiff decodes the same way is decoded here: anything else
// (damaged or unusual data) ends the stream, and the caller leaves the rest of the strip to libtiff,
// which gives its own rows or its own reason.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStripStream {
 public:
  enum class TCodec { Lzw, Deflate };
  // Reads up to bytes of the file from offset into out; returns how many there were.
  using TReadAt = std::function<size_t(uint64_t offset, uint8_t* out, size_t bytes)>;

  // The strip's coded bytes lie at offset; its rows are rowBytes long. Horizontal differencing
  // (predictor 2) is undone over samples of sampleBits (8, 16 or 32, in the machine's order) stride
  // samples apart; sampleBits 0 leaves the rows as decoded.
  // blockBytes: how much is read at a time.
  TStripStream(TCodec codec, TReadAt read, uint64_t offset, uint64_t bytes, size_t rowBytes, int sampleBits = 0,
               int stride = 1, size_t blockBytes = kBlockBytes);
  ~TStripStream();
  TStripStream(const TStripStream&) = delete;
  TStripStream& operator=(const TStripStream&) = delete;

  // The strip's next row into out; false, and from then on, where the stream stops being libtiff's.
  bool NextRow(uint8_t* out);
  static constexpr size_t kBlockBytes = size_t(64) << 10;
  // The memory held besides the caller's rows.
  static constexpr size_t kHeldBytes = kBlockBytes + (size_t(48) << 10);

 private:
  bool Fill();  // more coded bytes into the block; false at the strip's end
  bool LzwRow(uint8_t* out);
  bool DeflateRow(uint8_t* out);
  void UndoDifferences(uint8_t* row) const;

  TCodec codec_;
  TReadAt read_;
  uint64_t offset_, left_;  // the coded bytes not yet read
  size_t rowBytes_;
  int sampleBits_, stride_;
  bool stopped_ = false;
  std::vector<uint8_t> block_;
  size_t at_ = 0, end_ = 0;  // the block's unread bytes

  // LZW: codes of 9 to 12 bits, most significant bit first; the table as prefix and last byte.
  struct TLzw {
    bool started = false;
    uint64_t bits = 0;
    int held = 0;  // bits in `bits`
    int width = 9;
    int next = 258;  // the next entry
    int previous = -1;
    bool ended = false;  // end of information read
    uint16_t prefix[4096];
    uint8_t last[4096], first[4096];
    uint16_t length[4096];
    uint8_t string[4096];  // a code's bytes, and the part not yet given out
    size_t pendingAt = 0, pendingEnd = 0;
  };
  std::unique_ptr<TLzw> lzw_;
  struct TInflate;
  std::unique_ptr<TInflate> inflate_;
};
