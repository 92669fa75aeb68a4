#include "formats/jpeg/jpeg_eighth_rows.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// After <cstdio>, which jpeglib.h needs.
#include <jpeglib.h>

#include "formats/file_bytes.h"
#include "raster/raster.h"

namespace {

constexpr int kLook = 13;             // bits a table step looks at
constexpr size_t kPadBytes = 4096;    // zeros after the scan: more than any one MCU can read
constexpr int kMaxSampling = 2;
constexpr int kSkipEnds = 128, kSkipNone = 1023;  // in a skip step's places: see THuffTable::skip

// Zigzag position to the block's natural (row-major) position.
constexpr uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The places the 2 x 2 transform reads besides the first: rows and columns 0, 1, 3, 5 and 7.
constexpr bool InTransform2x2(int place) {
  const int r = place / 8, c = place % 8;
  return place != 0 && (r < 2 || r % 2 == 1) && (c < 2 || c % 2 == 1);
}
template <size_t... I>
constexpr std::array<bool, 64> Places2x2(std::index_sequence<I...>) {
  return {InTransform2x2(int(I))...};
}
constexpr std::array<bool, 64> kInTransform2x2 = Places2x2(std::make_index_sequence<64>());

// libjpeg's limit of an inverse transform's output, indexed by the value & 1023 (its wrap included).
struct TRangeLimit {
  uint8_t v[1024];
  TRangeLimit() {
    for (int x = 0; x < 1024; ++x) v[x] = x < 128 ? uint8_t(x + 128) : x < 512 ? 255 : x < 896 ? 0 : uint8_t(x - 896);
  }
  uint8_t operator()(int x) const { return v[x & 1023]; }
};

// libjpeg's YCbCr to RGB, in its fixed point.
struct TColorTables {
  int crR[256], cbB[256], crG[256], cbG[256];
  TColorTables() {
    constexpr int kBits = 16;
    constexpr int32_t kHalf = int32_t(1) << (kBits - 1);
    auto fix = [](double v) { return int32_t(v * (1 << kBits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      crR[i] = (fix(1.40200) * x + kHalf) >> kBits;
      cbB[i] = (fix(1.77200) * x + kHalf) >> kBits;
      crG[i] = -fix(0.71414) * x;
      cbG[i] = -fix(0.34414) * x + kHalf;
    }
  }
};

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A Huffman table for the scan: codes of up to kLook bits are found in one step.
struct THuffTable {
  uint16_t look[1 << kLook];  // code length << 8 | symbol; 0: a longer code
  // For a block's terms that are only skipped: the whole codes, with their extra bits, that the next
  // kLook bits hold, as bits | places << 6. Places are the terms advanced (at most 64), plus
  // kSkipEnds where the codes end the block; kSkipNone where no code is whole. So one comparison
  // of the place reached with 64 tells a step that only moves on from all the others.
  uint16_t skip[1 << kLook];
  // A code with its extra bits whole in the next kLook bits, as a value: DC tables, value << 4 | bits
  // (values up to 11 bits); AC tables, value << 8 | run << 4 | bits (values of up to 7 bits, not
  // the end of block or a run of zeros); 0: not so.
  int16_t value[1 << kLook];
  int32_t maxcode[18];
  int32_t valoffset[18];
  uint8_t vals[256];

  // False for a table libjpeg would refuse (it then reports it).
  bool Build(const JHUFF_TBL& t, bool ac) {
    int size[257], code[257], n = 0;
    for (int l = 1; l <= 16; ++l)
      for (int i = 0; i < t.bits[l]; ++i) {
        if (n >= 256) return false;
        size[n++] = l;
      }
    size[n] = 0;
    int c = 0, si = size[0], p = 0;
    while (size[p]) {
      while (size[p] == si) code[p++] = c++;
      if (c >= (1 << si)) return false;
      c <<= 1;
      ++si;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
      if (t.bits[l]) {
        valoffset[l] = p - code[p];
        p += t.bits[l];
        maxcode[l] = code[p - 1];
      } else {
        maxcode[l] = -1;
      }
    }
    maxcode[17] = 0x7FFFFFFF;
    std::memcpy(vals, t.huffval, sizeof vals);
    std::memset(look, 0, sizeof look);
    std::memset(skip, 0, sizeof skip);
    std::memset(value, 0, sizeof value);
    for (int i = 0; i < n; ++i) {
      if (!ac && t.huffval[i] > 15) return false;
      if (size[i] > kLook) continue;
      const int fill = 1 << (kLook - size[i]), base = code[i] << (kLook - size[i]);
      for (int j = 0; j < fill; ++j) look[base + j] = uint16_t(size[i] << 8 | t.huffval[i]);
      const int symbol = t.huffval[i], extra = ac ? symbol & 15 : symbol, length = size[i] + extra;
      if (length > kLook || (ac && (extra == 0 || extra > 7)) || (!ac && extra > 11)) continue;
      for (int j = 0; j < fill; ++j) {
        const int bits = (j >> (kLook - length)) & ((1 << extra) - 1);
        const int v = extra == 0 ? 0 : bits < (1 << (extra - 1)) ? bits - (1 << extra) + 1 : bits;
        value[base + j] = int16_t(ac ? v * 256 + ((symbol >> 4) << 4) + length : v * 16 + length);
      }
    }
    if (!ac) return true;
    for (int bits = 0; bits < (1 << kLook); ++bits) {
      int used = 0, terms = 0, end = 0;
      while (used < kLook) {
        const int e = look[(bits << used) & ((1 << kLook) - 1)];
        if (!e) break;
        const int symbol = e & 0xFF, run = symbol >> 4, extra = symbol & 15, length = (e >> 8) + extra;
        if (used + length > kLook) break;
        if (extra == 0 && run != 15 && symbol != 0) break;  // ends the block as well: left to one step
        const int advance = symbol == 0 ? 0 : extra == 0 ? 16 : run + 1;
        if (terms + advance > 64) break;  // past any block
        used += length;
        if (symbol == 0) {
          end = 1;
          break;
        }
        terms += advance;
      }
      skip[bits] = uint16_t(used | (used == 0 ? kSkipNone : end ? kSkipEnds + terms : terms) << 6);
    }
    return true;
  }
};

// A file's bytes. Unlike a vector, it neither zero-fills nor copies what it held when it grows: it
// is always read anew. Pixel memory, for its large pages: a page fault a 4 KB page is a good part
// of the time a picture takes.
class TBytes {
 public:
  TBytes() = default;
  TBytes(TBytes&& o) noexcept { Swap(o); }
  TBytes& operator=(TBytes&& o) noexcept {
    Swap(o);
    return *this;
  }
  ~TBytes() { Release(); }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Room for n bytes, the contents lost when it grows; throws std::bad_alloc.
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    Release();
    // A little over, so that a folder's slightly larger files reuse it.
    const size_t want = n + n / 8;
    data_ = TPixelAllocator().allocate(want);
    capacity_ = want;
  }
  void SetSize(size_t n) { size_ = std::min(n, capacity_); }
  void Swap(TBytes& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

 private:
  void Release() noexcept {
    if (data_) TPixelAllocator().deallocate(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  uint8_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// The scan buffer of the last reader a thread let go, kept for its next one: a sheet's worker reads
// picture after picture, and fresh memory for each would cost a page fault a page.
thread_local TBytes tKeptBuffer;

TBytes TakeBuffer() {
  TBytes b;
  b.Swap(tKeptBuffer);
  return b;
}

void KeepBuffer(TBytes& b) {
  if (b.capacity() <= (kMaxEighthJpegFileBytes + kPadBytes) * 9 / 8 && b.capacity() > tKeptBuffer.capacity())
    tKeptBuffer.Swap(b);
}

// The file's bytes into buf (its memory reused), followed by room for kPadBytes; false when it cannot
// be read as a whole, or is larger than this reader takes.
bool ReadInto(const std::string& path, TBytes& buf) {
  try {
    TFileBytes file(path);
    if (file.Size() > kMaxEighthJpegFileBytes) return false;
    const size_t size = size_t(file.Size());
    buf.Reserve(size + kPadBytes);
    buf.SetSize(file.ReadAt(0, buf.data(), size));
    return buf.size() == size;
  } catch (...) {
    return false;
  }
}

struct TErrorExit {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<TErrorExit*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// What the header says, for the files this reader takes.
struct TFrame {
  int width = 0, height = 0;
  int hmax = 1, vmax = 1;
  int order[3] = {0, 1, 2};  // the scan's components, as frame components (0 luma)
  int dcTable[3] = {0, 0, 0}, acTable[3] = {0, 0, 0};
  uint16_t quant[3][64] = {};
  int restartInterval = 0;
  JHUFF_TBL dc[NUM_HUFF_TBLS] = {}, ac[NUM_HUFF_TBLS] = {};
  bool hasDc[NUM_HUFF_TBLS] = {}, hasAc[NUM_HUFF_TBLS] = {};
  size_t scanStart = 0;
};

// Reads the header with libjpeg; false for a file this reader does not take (or libjpeg refuses).
bool ReadFrame(const TBytes& bytes, TFrame& f) {
  jpeg_decompress_struct cinfo;
  TErrorExit err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && !cinfo.progressive_mode && !cinfo.arith_code &&
            cinfo.data_precision == 8 && cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr &&
            cinfo.comps_in_scan == 3 && cinfo.Ss == 0 && cinfo.Se == 63 && cinfo.Ah == 0 && cinfo.Al == 0 &&
            !cinfo.CCIR601_sampling && cinfo.max_h_samp_factor <= kMaxSampling &&
            cinfo.max_v_samp_factor <= kMaxSampling && cinfo.comp_info[0].h_samp_factor == cinfo.max_h_samp_factor &&
            cinfo.comp_info[0].v_samp_factor == cinfo.max_v_samp_factor;
  for (int c = 1; ok && c < 3; ++c) ok = cinfo.comp_info[c].h_samp_factor == 1 && cinfo.comp_info[c].v_samp_factor == 1;
  for (int c = 0; ok && c < 3; ++c) {
    // The header names the table; libjpeg only checks the number once it starts decoding.
    const int n = cinfo.comp_info[c].quant_tbl_no;
    const JQUANT_TBL* q = n >= 0 && n < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[n] : nullptr;
    ok = q != nullptr;
    if (ok) std::memcpy(f.quant[c], q->quantval, sizeof f.quant[c]);
  }
  for (int i = 0; ok && i < 3; ++i) {
    const jpeg_component_info* comp = cinfo.cur_comp_info[i];
    f.order[i] = comp->component_index;
    f.dcTable[i] = comp->dc_tbl_no;
    f.acTable[i] = comp->ac_tbl_no;
    ok = f.dcTable[i] >= 0 && f.dcTable[i] < NUM_HUFF_TBLS && f.acTable[i] >= 0 && f.acTable[i] < NUM_HUFF_TBLS &&
         cinfo.dc_huff_tbl_ptrs[f.dcTable[i]] && cinfo.ac_huff_tbl_ptrs[f.acTable[i]];
    if (!ok) break;
    f.dc[f.dcTable[i]] = *cinfo.dc_huff_tbl_ptrs[f.dcTable[i]];
    f.ac[f.acTable[i]] = *cinfo.ac_huff_tbl_ptrs[f.acTable[i]];
    f.hasDc[f.dcTable[i]] = f.hasAc[f.acTable[i]] = true;
  }
  ok = ok && (f.order[0] == 0 || f.order[1] == 0 || f.order[2] == 0) && f.order[0] != f.order[1] &&
       f.order[1] != f.order[2] && f.order[0] != f.order[2];
  f.width = int(cinfo.image_width);
  f.height = int(cinfo.image_height);
  f.hmax = cinfo.max_h_samp_factor;
  f.vmax = cinfo.max_v_samp_factor;
  f.restartInterval = int(cinfo.restart_interval);
  f.scanStart = size_t(cinfo.src->next_input_byte - bytes.data());
  jpeg_destroy_decompress(&cinfo);
  return ok && f.width > 0 && f.height > 0;
}

class TJpegEighthRows : public TSequentialRows {
 public:
  TJpegEighthRows(const TFrame& frame, TBytes data, std::vector<size_t> segments,
                  std::vector<uint8_t> markers, std::vector<THuffTable> tables, std::unique_ptr<TJpegRows> fallback)
      : TSequentialRows(fallback->Width(), fallback->Height()), f_(frame), data_(std::move(data)),
        segments_(std::move(segments)), markers_(std::move(markers)), tables_(std::move(tables)),
        fallback_(std::move(fallback)) {
    mcuColumns_ = (f_.width + 8 * f_.hmax - 1) / (8 * f_.hmax);
    mcuRows_ = (f_.height + 8 * f_.vmax - 1) / (8 * f_.vmax);
    luma_.resize(size_t(f_.vmax) * mcuColumns_ * f_.hmax);
    const int chromaRows = Chroma2x2() ? 2 : 1, chromaWidth = Chroma2x2() ? 2 * mcuColumns_ : mcuColumns_;
    cb_.resize(size_t(chromaRows) * chromaWidth);
    cr_.resize(cb_.size());
    segmentEnd_ = segments_.size() > 1 ? uint64_t(segments_[1]) * 8 : 0;
  }

  ~TJpegEighthRows() override { KeepBuffer(data_); }

  uint64_t HeldBytes() const override { return data_.capacity() + tables_.capacity() * sizeof(THuffTable); }
  int Orientation() const override { return fallback_->Orientation(); }
  int FullWidth() const override { return f_.width; }
  int FullHeight() const override { return f_.height; }

  void Finish() override {
    // Rows never asked for are decoded all the same, for what the data holds.
    while (!fallen_ && decodedMcuRows_ < mcuRows_) DecodeMcuRow();
    if (fallen_) fallback_->Finish();
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    const int mcuRow = y / f_.vmax;
    while (!fallen_ && decodedMcuRows_ <= mcuRow) DecodeMcuRow();
    if (fallen_) {
      fallback_->ReadRow(y, out);
      return;
    }
    const int r = y % f_.vmax;
    const uint8_t* luma = luma_.data() + size_t(r) * mcuColumns_ * f_.hmax;
    const bool twoByTwo = Chroma2x2();
    const size_t chromaRow = twoByTwo ? size_t(r) * 2 * mcuColumns_ : 0;
    const int step = twoByTwo ? 0 : f_.hmax == 2 ? 1 : 0;  // chroma column = x >> step
    for (int x = 0, w = Width(); x < w; ++x, out += 3) {
      const int yy = luma[x], c = int(chromaRow) + (x >> step);
      const int cb = cb_[size_t(c)], cr = cr_[size_t(c)];
      out[2] = Clamp(yy + colors_.crR[cr]);
      out[1] = Clamp(yy + ((colors_.cbG[cb] + colors_.crG[cr]) >> 16));
      out[0] = Clamp(yy + colors_.cbB[cb]);
    }
  }

 private:
  bool Chroma2x2() const { return f_.hmax == 2 && f_.vmax == 2; }

  // The bits ahead, kept in a local while a row of MCUs is decoded so the compiler keeps them in
  // registers: the next bits at the top of buf, count of them valid, p the first byte not yet in buf.
  // A refill leaves at least 56 bits, enough for a code and its extra bits (at most 31).
  struct TBits {
    const uint8_t* p;
    uint64_t buf = 0;
    int count = 0;

    void Refill() {
      uint64_t v;
      std::memcpy(&v, p, 8);
      buf |= __builtin_bswap64(v) >> count;
      p += (63 - count) >> 3;
      count |= 56;
    }
    void Consume(int n) {
      buf <<= n;
      count -= n;
    }
    // The position of the next bit, in bits from base.
    uint64_t Position(const uint8_t* base) const { return uint64_t(p - base) * 8 - uint64_t(count); }
    void Restart(const uint8_t* at) {
      p = at;
      buf = 0;
      count = 0;
    }

    // One code of table t, the bits refilled; false for a code libjpeg calls bad.
    bool Symbol(const THuffTable& t, int* symbol) {
      Refill();
      const int e = t.look[buf >> (64 - kLook)];
      if (e) {
        Consume(e >> 8);
        *symbol = e & 0xFF;
        return true;
      }
      for (int l = kLook + 1; l <= 16; ++l) {
        const int32_t code = int32_t(buf >> (64 - l));
        if (code <= t.maxcode[l]) {
          Consume(l);
          *symbol = t.vals[(code + t.valoffset[l]) & 0xFF];
          return true;
        }
      }
      return false;
    }

    // The s extra bits after a code read by Symbol, as libjpeg extends them.
    int Extra(int s) {
      const int v = int(buf >> (64 - s));
      Consume(s);
      return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
    }

    enum class TStep { Bad, End, Zeros, Term };
    // One code of a block's terms from place *k: Bad where libjpeg would see bad data, End for the
    // block's end, Zeros for sixteen zero terms (*k moved past them), Term for a term at *k whose
    // *extra bits are next.
    TStep Step(const THuffTable& t, int* k, int* extra) {
      int symbol = 0;
      if (!Symbol(t, &symbol)) return TStep::Bad;
      const int run = symbol >> 4;
      *extra = symbol & 15;
      if (*extra == 0) {
        if (run != 15) return TStep::End;
        *k += 16;
        return *k > 64 ? TStep::Bad : TStep::Zeros;
      }
      *k += run;
      return *k > 63 ? TStep::Bad : TStep::Term;
    }

    // A block's terms after the first, skipped; false where libjpeg would see bad data.
    bool SkipTerms(const THuffTable& t) {
      int k = 1;
      for (;;) {
        // Four steps of at most kLook bits each fit in what one refill leaves.
        static_assert(4 * kLook <= 56, "a step past the refilled bits");
        Refill();
        int e = 0, steps = 0;
        for (; steps < 4; ++steps) {
          e = t.skip[buf >> (64 - kLook)];
          const int next = k + (e >> 6);
          if (next >= 64) break;
          Consume(e & 63);
          k = next;
        }
        if (steps == 4) continue;
        // The block's end, a block full without one, or codes to be read one by one.
        const int places = e >> 6;
        const bool ends = places >= kSkipEnds && places != kSkipNone;
        if (ends ? k + places - kSkipEnds < 64 : k + places == 64) {
          Consume(e & 63);
          return true;
        }
        int extra = 0;
        switch (Step(t, &k, &extra)) {
          case TStep::Bad: return false;
          case TStep::End: return true;
          case TStep::Zeros: break;
          case TStep::Term:
            Consume(extra);
            ++k;
            break;
        }
        if (k >= 64) return true;
      }
    }

    // A block's terms into block (natural order), each place written noted in written[*count];
    // false where libjpeg would see bad data.
    bool ReadTerms(const THuffTable& t, int16_t* block, uint8_t* written, int* count) {
      for (int k = 1; k < 64;) {
        Refill();
        const int fast = t.value[buf >> (64 - kLook)];
        if (fast & 15) {
          Consume(fast & 15);
          k += fast >> 4 & 15;
          if (k > 63) return false;
          block[kNatural[k]] = int16_t(fast >> 8);
          written[(*count)++] = kNatural[k];
          ++k;
          continue;
        }
        int extra = 0;
        const TStep step = Step(t, &k, &extra);
        if (step == TStep::Bad) return false;
        if (step == TStep::End) return true;
        if (step == TStep::Zeros) continue;
        block[kNatural[k]] = int16_t(Extra(extra));
        written[(*count)++] = kNatural[k];
        ++k;
      }
      return true;
    }
  };

  // libjpeg's 2 x 2 inverse transform (of the terms of rows and columns 0, 1, 3, 5, 7). libjpeg runs
  // it in 16-bit lanes where the processor has them, which only its plain C form matches while every
  // value stays in range: false, for libjpeg's reader to decode, when one does not (never in a picture
  // an encoder made).
  // columns: bit c set where column c holds a term the transform reads besides the first.
  bool Idct2x2(const int16_t* block, const uint16_t* q, unsigned columns, uint8_t* out0, uint8_t* out1) const {
    if (!columns) {
      // Only the first term counts: the transform gives it in all four places.
      const int64_t dq = int64_t(block[0]) * int16_t(q[0]);
      const int64_t v = (dq + 4) >> 3;
      if (dq * 4 < -32768 || dq * 4 > 32767 || v < -384 || v > 383) return false;
      out0[0] = out0[1] = out1[0] = out1[1] = range_(int(v));
      return true;
    }
    constexpr int kConst = 13, kPass1 = 2;
    constexpr int32_t c7 = 5906, c5 = 6967, c3 = 10426, c1 = 29692;
    auto in16 = [](int64_t v) { return v >= -32768 && v <= 32767; };
    int32_t ws[2][8];
    bool ok = true;
    for (int col : {0, 1, 3, 5, 7}) {
      if (col != 0 && !(columns >> col & 1)) {
        ws[0][col] = ws[1][col] = 0;  // a column of zeros stays zero
        continue;
      }
      int64_t dq[8];
      for (int row : {0, 1, 3, 5, 7}) {
        dq[row] = int64_t(block[row * 8 + col]) * int16_t(q[row * 8 + col]);
        ok = ok && in16(dq[row]);
      }
      const int64_t even = dq[0] * (int64_t(1) << (kConst + 2));
      const int64_t odd = -dq[7] * c7 + dq[5] * c5 - dq[3] * c3 + dq[1] * c1;
      constexpr int shift = kConst - kPass1 + 2;
      const int64_t top = (even + odd + (int64_t(1) << (shift - 1))) >> shift;
      const int64_t bottom = (even - odd + (int64_t(1) << (shift - 1))) >> shift;
      ok = ok && in16(top) && in16(bottom);
      ws[0][col] = int32_t(top);
      ws[1][col] = int32_t(bottom);
    }
    if (!ok) return false;
    uint8_t* outs[2] = {out0, out1};
    for (int row = 0; row < 2; ++row) {
      const int32_t* w = ws[row];
      const int64_t even = int64_t(w[0]) * (int64_t(1) << (kConst + 2));
      const int64_t odd = -int64_t(w[7]) * c7 + int64_t(w[5]) * c5 - int64_t(w[3]) * c3 + int64_t(w[1]) * c1;
      constexpr int shift = kConst + kPass1 + 3 + 2;
      const int64_t left = (even + odd + (int64_t(1) << (shift - 1))) >> shift;
      const int64_t right = (even - odd + (int64_t(1) << (shift - 1))) >> shift;
      if (left < -384 || left > 383 || right < -384 || right > 383) return false;
      outs[row][0] = range_(int(left));
      outs[row][1] = range_(int(right));
    }
    return true;
  }

  // libjpeg keeps terms, and its multipliers, as 16-bit numbers.
  uint8_t DcSample(int dc, const uint16_t* q) const { return range_((int(int16_t(dc)) * int(int16_t(q[0])) + 4) >> 3); }

  // Moves to the next restart interval's data; false when the data does not have it there.
  bool Restart() {
    ++segment_;
    if (segment_ + 1 >= segments_.size()) return false;
    const uint8_t marker = markers_[segment_ - 1];
    if (marker != 0xD0 + (nextRestart_ & 7)) return false;
    nextRestart_ = (nextRestart_ + 1) & 7;
    pos_ = uint64_t(segments_[segment_]) * 8;
    segmentEnd_ = uint64_t(segments_[segment_ + 1]) * 8;
    pred_[0] = pred_[1] = pred_[2] = 0;
    return true;
  }

  void DecodeMcuRow() {
    const int my = decodedMcuRows_;
    const int lumaStride = mcuColumns_ * f_.hmax;
    const bool twoByTwo = Chroma2x2();
    int16_t block[64] = {};
    uint8_t places[64];
    bool ok = true;
    TBits b{data_.data() + (pos_ >> 3)};
    b.Refill();
    b.Consume(int(pos_ & 7));
    int pred[3] = {pred_[0], pred_[1], pred_[2]};
    uint8_t* luma = luma_.data();
    for (int mx = 0; ok && mx < mcuColumns_; ++mx) {
      if (f_.restartInterval > 0 && mcusLeft_ == 0) {
        if (mcusDone_ > 0) {
          ok = Restart();
          b.Restart(data_.data() + (pos_ >> 3));
          pred[0] = pred[1] = pred[2] = 0;
        }
        mcusLeft_ = f_.restartInterval;
      }
      for (int i = 0; ok && i < 3; ++i) {
        const int comp = f_.order[i];
        const THuffTable& dc = tables_[size_t(f_.dcTable[i])];
        const THuffTable& ac = tables_[size_t(NUM_HUFF_TBLS + f_.acTable[i])];
        const int h = comp == 0 ? f_.hmax : 1, v = comp == 0 ? f_.vmax : 1;
        for (int by = 0; ok && by < v; ++by)
          for (int bx = 0; ok && bx < h; ++bx) {
            b.Refill();
            const int fast = dc.value[b.buf >> (64 - kLook)];
            if (fast & 15) {
              b.Consume(fast & 15);
              pred[i] += fast >> 4;
            } else {
              int s = 0;
              ok = b.Symbol(dc, &s);
              if (!ok) break;
              if (s) pred[i] += b.Extra(s);
            }
            if (comp == 0) {
              luma[size_t(by) * lumaStride + size_t(mx) * f_.hmax + bx] = DcSample(pred[i], f_.quant[0]);
              ok = b.SkipTerms(ac);
              continue;
            }
            std::vector<uint8_t>& plane = comp == 1 ? cb_ : cr_;
            if (!twoByTwo) {
              // Only the first term counts at this scale; the others are read past.
              ok = b.SkipTerms(ac);
              plane[size_t(mx)] = DcSample(pred[i], f_.quant[comp]);
              continue;
            }
            block[0] = int16_t(pred[i]);
            int written = 0;
            ok = b.ReadTerms(ac, block, places, &written);
            unsigned odd = 0;
            for (int j = 0; j < written; ++j) odd |= unsigned(kInTransform2x2[places[j]]) << (places[j] & 7);
            const size_t at = size_t(mx) * 2;
            ok = ok && Idct2x2(block, f_.quant[comp], odd, &plane[at], &plane[size_t(2 * mcuColumns_) + at]);
            for (int j = 0; j < written; ++j) block[places[j]] = 0;
          }
      }
      ok = ok && b.Position(data_.data()) <= segmentEnd_;
      ++mcusDone_;
      if (f_.restartInterval > 0) --mcusLeft_;
    }
    pos_ = b.Position(data_.data());
    std::copy(pred, pred + 3, pred_);
    if (ok && my + 1 == mcuRows_ && segment_ + 2 != segments_.size()) ok = false;  // data left over
    if (!ok) {
      // libjpeg's reader takes the file from this row on, the same rows and the same failure.
      fallen_ = true;
      return;
    }
    ++decodedMcuRows_;
  }

  TFrame f_;
  TBytes data_;                     // the scan's data without stuffing, then kPadBytes zeros
  std::vector<size_t> segments_;    // where each restart interval's data starts, then the end
  std::vector<uint8_t> markers_;    // the marker after each interval's data
  std::vector<THuffTable> tables_;  // DC tables, then AC tables, by number
  std::unique_ptr<TJpegRows> fallback_;
  TRangeLimit range_;
  TColorTables colors_;
  int mcuColumns_ = 0, mcuRows_ = 0;
  std::vector<uint8_t> luma_, cb_, cr_;  // the MCU row's samples
  uint64_t pos_ = 0, segmentEnd_ = 0;
  size_t segment_ = 0;
  int pred_[3] = {0, 0, 0};
  int mcusLeft_ = 0, mcusDone_ = 0, nextRestart_ = 0;
  int decodedMcuRows_ = 0;
  bool fallen_ = false;
};

}  // namespace

std::unique_ptr<TPictureRows> OpenJpegEighthRows(const std::string& path, std::unique_ptr<TJpegRows> fallback) {
  if (!fallback || fallback->Scale() != 1) return fallback;
  TBytes bytes = TakeBuffer();
  TFrame frame;
  // A file that cannot be read is libjpeg's reader's to report.
  if (!ReadInto(path, bytes) || !ReadFrame(bytes, frame) || (frame.width + 7) / 8 != fallback->Width() ||
      (frame.height + 7) / 8 != fallback->Height()) {
    KeepBuffer(bytes);
    return fallback;
  }

  // The scan's data, unstuffed in place, cut at each restart marker, up to the marker that ends it:
  // as libjpeg reads it, fill bytes before a marker are skipped and FF FF 00 is one FF.
  std::vector<size_t> segments{0};
  std::vector<uint8_t> markers;
  size_t in = frame.scanStart, out = 0;
  const size_t n = bytes.size();
  uint8_t* d = bytes.data();
  int ending = -1;
  while (in < n) {
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(d + in, 0xFF, n - in));
    const size_t upto = ff ? size_t(ff - d) : n;
    std::memmove(d + out, d + in, upto - in);
    out += upto - in;
    in = upto;
    if (in >= n) break;
    size_t m = in + 1;
    while (m < n && d[m] == 0xFF) ++m;
    if (m >= n) break;
    if (d[m] == 0) {
      d[out++] = 0xFF;
      in = m + 1;
      continue;
    }
    segments.push_back(out);
    markers.push_back(d[m]);
    in = m + 1;
    if (d[m] < 0xD0 || d[m] > 0xD7) {
      ending = d[m];
      break;
    }
  }
  // A scan not ended by the end of the image leaves libjpeg more to read (and maybe refuse).
  if (ending != 0xD9) {
    KeepBuffer(bytes);
    return fallback;
  }
  // Within the room ReadInto left.
  std::memset(d + out, 0, kPadBytes);
  bytes.SetSize(out + kPadBytes);
  std::vector<THuffTable> tables;
  try {
    tables.resize(2 * NUM_HUFF_TBLS);
  } catch (const std::bad_alloc&) {
    KeepBuffer(bytes);
    return fallback;
  }
  for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
    if ((frame.hasDc[t] && !tables[size_t(t)].Build(frame.dc[t], false)) ||
        (frame.hasAc[t] && !tables[size_t(NUM_HUFF_TBLS + t)].Build(frame.ac[t], true))) {
      KeepBuffer(bytes);
      return fallback;
    }
  }
  return std::make_unique<TJpegEighthRows>(frame, std::move(bytes), std::move(segments), std::move(markers),
                                           std::move(tables), std::move(fallback));
}
