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
// Whether a term read at each zigzag position is kept for the transform.
template <size_t... I>
constexpr std::array<uint8_t, 64> Kept2x2(std::index_sequence<I...>) {
  return {uint8_t(InTransform2x2(kNatural[I]))...};
}
constexpr std::array<uint8_t, 64> kKept2x2 = Kept2x2(std::make_index_sequence<64>());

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

// The bits ahead: the next bits at the top of buf, count of them valid, p the first byte not yet in
// buf. A refill leaves at least 56 bits, enough for a code and its extra bits (at most 31).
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

  // A block's first term, added to *pred; false where libjpeg would see bad data.
  bool Dc(const THuffTable& t, int* pred) {
    Refill();
    const int fast = t.value[buf >> (64 - kLook)];
    if (fast & 15) {
      Consume(fast & 15);
      *pred += fast >> 4;
      return true;
    }
    int s = 0;
    if (!Symbol(t, &s)) return false;
    if (s) *pred += Extra(s);
    return true;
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

  enum TSkip { kMore, kEnded, kBad };
  // Skips a block's terms from place *k (1 at its start): up to four table steps, or one code read by
  // itself. kMore while the block goes on.
  TSkip SkipStep(const THuffTable& t, int* k) {
    // Four steps of at most kLook bits each fit in what one refill leaves.
    static_assert(4 * kLook <= 56, "a step past the refilled bits");
    Refill();
    int e = 0, steps = 0, at = *k;
    for (; steps < 4; ++steps) {
      e = t.skip[buf >> (64 - kLook)];
      const int next = at + (e >> 6);
      if (next >= 64) break;
      Consume(e & 63);
      at = next;
    }
    *k = at;
    if (steps == 4) return kMore;
    // The block's end, a block full without one, or codes to be read one by one.
    const int places = e >> 6;
    const bool ends = places >= kSkipEnds && places != kSkipNone;
    if (ends ? at + places - kSkipEnds < 64 : at + places == 64) {
      Consume(e & 63);
      return kEnded;
    }
    int extra = 0;
    switch (Step(t, k, &extra)) {
      case TStep::Bad: return kBad;
      case TStep::End: return kEnded;
      case TStep::Zeros: break;
      case TStep::Term:
        Consume(extra);
        ++*k;
        break;
    }
    return *k >= 64 ? kEnded : kMore;
  }

  // Reads a block's terms after the first from place *k (1 at its start), keeping those the 2 x 2
  // transform reads as pairs of natural place and value at *out: up to four codes found in one table
  // step each, or one code read by itself. kMore while the block goes on.
  TSkip TermStep(const THuffTable& t, int* k, int16_t** out) {
    // Four codes of at most kLook bits each, with their extra bits, fit in what one refill leaves.
    Refill();
    int at = *k;
    int16_t* o = *out;
    for (int steps = 0; steps < 4; ++steps) {
      const int fast = t.value[buf >> (64 - kLook)];
      if (!(fast & 15)) break;
      Consume(fast & 15);
      at += fast >> 4 & 15;
      if (at > 63) return kBad;
      o[0] = kNatural[at];
      o[1] = int16_t(fast >> 8);
      o += 2 * kKept2x2[size_t(at)];
      if (++at == 64) break;
    }
    *k = at;
    *out = o;
    if (at == 64) return kEnded;
    if (t.value[buf >> (64 - kLook)] & 15) return kMore;
    int extra = 0;
    switch (Step(t, k, &extra)) {
      case TStep::Bad: return kBad;
      case TStep::End: return kEnded;
      case TStep::Zeros: return *k >= 64 ? kEnded : kMore;
      case TStep::Term: break;
    }
    o[0] = kNatural[*k];
    o[1] = int16_t(Extra(extra));
    *out = o + 2 * kKept2x2[size_t(*k)];
    return ++*k >= 64 ? kEnded : kMore;
  }
};

// Where one line of decoding is in the scan: its bits and its components' DC predictions.
struct TChain {
  TBits bits;
  int pred[3] = {0, 0, 0};
};

// Two lines of decoding are run side by side, each from its own place in the scan: each table step
// waits on the one before it, so one line alone leaves the processor mostly idle. The second line
// starts in the middle of the rest of the scan without knowing where an MCU starts there; it is used
// from the first MCU where the first line, reaching it, finds it started an MCU at the same bit.
// Pictures of fewer MCUs, or less data, are decoded by one line.
constexpr int64_t kMinSplitMcus = 32;
constexpr uint64_t kMinSplitBytes = 2048;
// The MCUs the second line is meant to decode in one round (its start is chosen for it), and the
// most it may, in MCUs and record entries: what it holds until the first line meets it.
constexpr int64_t kRoundMcus = 12288;
constexpr size_t kMaxRoundMcus = 16384;
constexpr size_t kMaxRoundRecord = size_t(1) << 20;
// An MCU's record: each block's DC value; a block whose terms count is followed by their number and
// pairs of place and value.
constexpr size_t kMaxMcuRecord = 4 * 1 + 2 * (2 + 2 * 63);

// Where the second line started an MCU, as it saw it.
struct TMcuStart {
  uint64_t position;
  int pred[3];
  size_t record;  // where its record starts
};

// The samples and the second line's records of the last reader a thread let go, kept for its next
// one, as the file buffer is: fresh memory for each picture costs a page fault a page.
struct TScratch {
  std::vector<uint8_t> luma, cb, cr;  // the picture's samples at an eighth
  std::vector<int16_t> records;
  std::vector<TMcuStart> starts;
  size_t Bytes() const {
    return luma.capacity() + cb.capacity() + cr.capacity() + records.capacity() * sizeof(int16_t) +
           starts.capacity() * sizeof(TMcuStart);
  }
};
constexpr size_t kMaxKeptScratch = size_t(16) << 20;
thread_local TScratch tKeptScratch;

class TJpegEighthRows : public TSequentialRows {
 public:
  TJpegEighthRows(const TFrame& frame, TBytes data, std::vector<size_t> segments,
                  std::vector<uint8_t> markers, std::vector<THuffTable> tables, std::unique_ptr<TJpegRows> fallback)
      : TSequentialRows(fallback->Width(), fallback->Height()), f_(frame), data_(std::move(data)),
        segments_(std::move(segments)), markers_(std::move(markers)), tables_(std::move(tables)),
        fallback_(std::move(fallback)) {
    mcuColumns_ = (f_.width + 8 * f_.hmax - 1) / (8 * f_.hmax);
    mcuRows_ = (f_.height + 8 * f_.vmax - 1) / (8 * f_.vmax);
    lumaWidth_ = mcuColumns_ * f_.hmax;
    chromaWidth_ = Chroma2x2() ? 2 * mcuColumns_ : mcuColumns_;
    const size_t chromaRows = size_t(Chroma2x2() ? 2 : 1) * size_t(mcuRows_);
    // Every sample is written before it is read: a kept buffer is not cleared.
    std::swap(scratch_, tKeptScratch);
    scratch_.luma.resize(size_t(lumaWidth_) * size_t(f_.vmax) * size_t(mcuRows_));
    scratch_.cb.resize(chromaRows * size_t(chromaWidth_));
    scratch_.cr.resize(scratch_.cb.size());
    segmentEnd_ = segments_.size() > 1 ? uint64_t(segments_[1]) * 8 : 0;
    for (int i = 0; i < 3; ++i) {
      TScanPart& s = scan_[i];
      s.dc = &tables_[size_t(f_.dcTable[i])];
      s.ac = &tables_[size_t(NUM_HUFF_TBLS + f_.acTable[i])];
      s.comp = f_.order[i];
      s.blocks = s.comp == 0 ? f_.hmax * f_.vmax : 1;
      s.terms = s.comp != 0 && Chroma2x2();
    }
  }

  ~TJpegEighthRows() override {
    KeepBuffer(data_);
    if (scratch_.Bytes() <= kMaxKeptScratch) std::swap(scratch_, tKeptScratch);
  }

  uint64_t HeldBytes() const override {
    return data_.capacity() + tables_.capacity() * sizeof(THuffTable) + scratch_.luma.size() + 2 * scratch_.cb.size() +
           kMaxRoundRecord * sizeof(int16_t) + kMaxRoundMcus * sizeof(TMcuStart);
  }
  int Orientation() const override { return fallback_->Orientation(); }
  int FullWidth() const override { return f_.width; }
  int FullHeight() const override { return f_.height; }

  void Finish() override {
    // A picture never asked for is decoded all the same, for what the data holds.
    if (!scanned_) DecodeScan();
    if (goodMcuRows_ < mcuRows_) fallback_->Finish();
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    if (!scanned_) DecodeScan();
    const int mcuRow = y / f_.vmax;
    if (mcuRow >= goodMcuRows_) {
      fallback_->ReadRow(y, out);
      return;
    }
    const uint8_t* luma = scratch_.luma.data() + size_t(y) * size_t(lumaWidth_);
    const bool twoByTwo = Chroma2x2();
    const size_t chromaRow = size_t(twoByTwo ? y : mcuRow) * size_t(chromaWidth_);
    const int step = twoByTwo ? 0 : f_.hmax == 2 ? 1 : 0;  // chroma column = x >> step
    const uint8_t* cbs = scratch_.cb.data() + chromaRow;
    const uint8_t* crs = scratch_.cr.data() + chromaRow;
    for (int x = 0, w = Width(); x < w; ++x, out += 3) {
      const int yy = luma[x], cb = cbs[x >> step], cr = crs[x >> step];
      out[2] = Clamp(yy + colors_.crR[cr]);
      out[1] = Clamp(yy + ((colors_.cbG[cb] + colors_.crG[cr]) >> 16));
      out[0] = Clamp(yy + colors_.cbB[cb]);
    }
  }

 private:
  struct TScanPart {
    const THuffTable* dc;
    const THuffTable* ac;
    int comp, blocks;
    bool terms;  // its terms are read, for chroma's 2 x 2 transform; otherwise skipped
  };
  bool Chroma2x2() const { return f_.hmax == 2 && f_.vmax == 2; }

  // libjpeg's 2 x 2 inverse transform (of the terms of rows and columns 0, 1, 3, 5, 7), from the DC
  // value and n pairs of natural place and value. libjpeg runs it in 16-bit lanes where the processor
  // has them, which only its plain C form matches while every value stays in range: false, for
  // libjpeg's reader to decode, when one does not (never in a picture an encoder made). The columns'
  // sums are gathered term by term: a block has few terms.
  bool Idct2x2(int dc, const int16_t* pairs, int n, const uint16_t* q, uint8_t* out0, uint8_t* out1) const {
    constexpr int kConst = 13, kPass1 = 2;
    constexpr int32_t c7 = 5906, c5 = 6967, c3 = 10426, c1 = 29692;
    // The odd part's weight of each row the transform reads.
    constexpr int32_t kOdd[8] = {0, c1, 0, -c3, 0, c5, 0, -c7};
    auto in16 = [](int64_t v) { return v >= -32768 && v <= 32767; };
    const int64_t dq0 = int64_t(int16_t(dc)) * int16_t(q[0]);
    int64_t even[8] = {dq0}, odd[8] = {};
    unsigned columns = 0;  // bit c set where column c holds a term the transform reads besides the first
    bool ok = in16(dq0);
    for (int j = 0; j < n; ++j) {
      const int place = pairs[2 * j];
      const int row = place >> 3, col = place & 7;
      const int64_t dq = int64_t(pairs[2 * j + 1]) * int16_t(q[place]);
      ok = ok && in16(dq);
      if (row == 0)
        even[col] = dq;
      else
        odd[col] += dq * kOdd[row];
      columns |= 1u << col;
    }
    if (!ok) return false;
    if (!columns) {
      // Only the first term counts: the transform gives it in all four places.
      const int64_t v = (dq0 + 4) >> 3;
      if (dq0 * 4 < -32768 || dq0 * 4 > 32767 || v < -384 || v > 383) return false;
      out0[0] = out0[1] = out1[0] = out1[1] = range_(int(v));
      return true;
    }
    int32_t ws[2][8];
    for (int col : {0, 1, 3, 5, 7}) {
      if (col != 0 && !(columns >> col & 1)) {
        ws[0][col] = ws[1][col] = 0;  // a column of zeros stays zero
        continue;
      }
      const int64_t e = even[col] * (int64_t(1) << (kConst + 2));
      constexpr int shift = kConst - kPass1 + 2;
      const int64_t top = (e + odd[col] + (int64_t(1) << (shift - 1))) >> shift;
      const int64_t bottom = (e - odd[col] + (int64_t(1) << (shift - 1))) >> shift;
      if (!in16(top) || !in16(bottom)) return false;
      ws[0][col] = int32_t(top);
      ws[1][col] = int32_t(bottom);
    }
    uint8_t* outs[2] = {out0, out1};
    for (int row = 0; row < 2; ++row) {
      const int32_t* w = ws[row];
      const int64_t e = int64_t(w[0]) * (int64_t(1) << (kConst + 2));
      const int64_t o = -int64_t(w[7]) * c7 + int64_t(w[5]) * c5 - int64_t(w[3]) * c3 + int64_t(w[1]) * c1;
      constexpr int shift = kConst + kPass1 + 3 + 2;
      const int64_t left = (e + o + (int64_t(1) << (shift - 1))) >> shift;
      const int64_t right = (e - o + (int64_t(1) << (shift - 1))) >> shift;
      if (left < -384 || left > 383 || right < -384 || right > 383) return false;
      outs[row][0] = range_(int(left));
      outs[row][1] = range_(int(right));
    }
    return true;
  }

  // libjpeg keeps terms, and its multipliers, as 16-bit numbers.
  uint8_t DcSample(int dc, const uint16_t* q) const { return range_((int(int16_t(dc)) * int(int16_t(q[0])) + 4) >> 3); }

  // A block whose terms are read, a step at a time so that two lines can take turns: its record is
  // its DC value, the number of terms kept, their pairs of place and value.
  struct TTerms {
    int16_t* start = nullptr;  // the record
    int k = 1;
  };
  static TBits::TSkip BeginTerms(TChain& c, int i, const TScanPart& s, TTerms& r, int16_t*& out) {
    if (!c.bits.Dc(*s.dc, &c.pred[i])) return TBits::kBad;
    r.start = out;
    out[0] = int16_t(c.pred[i]);
    out += 2;
    return TBits::kMore;
  }
  static TBits::TSkip TermsStep(TChain& c, const TScanPart& s, TTerms& r, int16_t*& out) {
    const TBits::TSkip e = c.bits.TermStep(*s.ac, &r.k, &out);
    if (e == TBits::kEnded) r.start[1] = int16_t((out - r.start - 2) / 2);
    return e;
  }

  // A part's blocks whose terms are skipped, a step at a time, so that two lines can take turns.
  struct TRun {
    int left;     // blocks not begun
    int k = 64;   // the place reached in the block; 64 before a block
  };
  static TBits::TSkip RunStep(TChain& c, int i, const TScanPart& s, TRun& r, int16_t*& out) {
    if (r.k >= 64) {
      if (!c.bits.Dc(*s.dc, &c.pred[i])) return TBits::kBad;
      *out++ = int16_t(c.pred[i]);
      --r.left;
      r.k = 1;
    }
    const TBits::TSkip e = c.bits.SkipStep(*s.ac, &r.k);
    if (e != TBits::kEnded) return e;
    r.k = 64;
    return r.left ? TBits::kMore : TBits::kEnded;
  }

  // One MCU of chain c: its record's end, or null where libjpeg would see bad data.
  int16_t* DecodeMcu(TChain& c, int16_t* out) const {
    for (int i = 0; i < 3 && out; ++i) {
      const TScanPart& s = scan_[i];
      if (s.terms) {
        TTerms r;
        TBits::TSkip e = BeginTerms(c, i, s, r, out);
        while (e == TBits::kMore) e = TermsStep(c, s, r, out);
        if (e == TBits::kBad) out = nullptr;
        continue;
      }
      TRun r{s.blocks};
      TBits::TSkip e;
      while ((e = RunStep(c, i, s, r, out)) == TBits::kMore) {
      }
      if (e == TBits::kBad) out = nullptr;
    }
    return out;
  }

  // One MCU of each of two chains, their steps taken in turn; a null record stays null.
  void DecodeMcuPair(TChain& a, int16_t*& outA, TChain& b, int16_t*& outB) const {
    for (int i = 0; i < 3; ++i) {
      const TScanPart& s = scan_[i];
      if (s.terms) {
        TTerms ra, rb;
        TBits::TSkip ea = outA ? BeginTerms(a, i, s, ra, outA) : TBits::kBad;
        TBits::TSkip eb = outB ? BeginTerms(b, i, s, rb, outB) : TBits::kBad;
        while (ea == TBits::kMore && eb == TBits::kMore) {
          ea = TermsStep(a, s, ra, outA);
          eb = TermsStep(b, s, rb, outB);
        }
        while (ea == TBits::kMore) ea = TermsStep(a, s, ra, outA);
        while (eb == TBits::kMore) eb = TermsStep(b, s, rb, outB);
        if (ea == TBits::kBad) outA = nullptr;
        if (eb == TBits::kBad) outB = nullptr;
        continue;
      }
      TRun ra{s.blocks}, rb{s.blocks};
      TBits::TSkip ea = outA ? TBits::kMore : TBits::kBad, eb = outB ? TBits::kMore : TBits::kBad;
      while (ea == TBits::kMore && eb == TBits::kMore) {
        ea = RunStep(a, i, s, ra, outA);
        eb = RunStep(b, i, s, rb, outB);
      }
      while (ea == TBits::kMore) ea = RunStep(a, i, s, ra, outA);
      while (eb == TBits::kMore) eb = RunStep(b, i, s, rb, outB);
      if (ea == TBits::kBad) outA = nullptr;
      if (eb == TBits::kBad) outB = nullptr;
    }
  }

  // Writes an MCU's record as the samples of MCU m, its DC values moved by shift; false where
  // libjpeg's reader has to decode it.
  bool Emit(const int16_t* in, int64_t m, const int shift[3]) {
    const int mx = int(m) % mcuColumns_, my = int(m) / mcuColumns_;
    for (int i = 0; i < 3; ++i) {
      const TScanPart& s = scan_[i];
      const uint16_t* q = f_.quant[s.comp];
      if (s.comp == 0) {
        for (int by = 0; by < f_.vmax; ++by) {
          uint8_t* row = scratch_.luma.data() + (size_t(my) * size_t(f_.vmax) + size_t(by)) * size_t(lumaWidth_) +
                         size_t(mx) * size_t(f_.hmax);
          for (int bx = 0; bx < f_.hmax; ++bx) row[bx] = DcSample(*in++ + shift[i], q);
        }
        continue;
      }
      std::vector<uint8_t>& plane = s.comp == 1 ? scratch_.cb : scratch_.cr;
      if (!s.terms) {
        plane[size_t(my) * size_t(chromaWidth_) + size_t(mx)] = DcSample(*in++ + shift[i], q);
        continue;
      }
      const int n = in[1];
      const int16_t* pairs = in + 2;
      const size_t at = size_t(2 * my) * size_t(chromaWidth_) + size_t(2 * mx);
      if (!Idct2x2(in[0] + shift[i], pairs, n, q, &plane[at], &plane[at + size_t(chromaWidth_)])) return false;
      in = pairs + 2 * n;
    }
    return true;
  }

  // Moves to the next restart interval's data; false when the data does not have it there.
  bool Restart(TChain& c, size_t& segment, int& nextRestart) {
    ++segment;
    if (segment + 1 >= segments_.size()) return false;
    const uint8_t marker = markers_[segment - 1];
    if (marker != 0xD0 + (nextRestart & 7)) return false;
    nextRestart = (nextRestart + 1) & 7;
    c.bits.Restart(data_.data() + segments_[segment]);
    c.pred[0] = c.pred[1] = c.pred[2] = 0;
    segmentEnd_ = uint64_t(segments_[segment + 1]) * 8;
    return true;
  }

  // Decodes the whole scan into the planes; from the MCU row where anything is amiss, libjpeg's reader
  // takes the file, the same rows and the same failure.
  void DecodeScan() {
    scanned_ = true;
    goodMcuRows_ = mcuRows_;
    const int64_t total = int64_t(mcuColumns_) * mcuRows_;
    const uint8_t* base = data_.data();
    TChain a;
    a.bits.Restart(base);
    int16_t record[kMaxMcuRecord];
    const int none[3] = {0, 0, 0};
    int64_t m = 0;
    if (f_.restartInterval == 0 && segments_.size() == 2) m = DecodeSplit(a, total);
    if (m < 0) return;  // failed, goodMcuRows_ set
    size_t segment = 0;
    int nextRestart = 0, left = f_.restartInterval;
    for (; m < total; ++m) {
      if (f_.restartInterval > 0 && left-- == 0) {
        left = f_.restartInterval - 1;
        if (!Restart(a, segment, nextRestart)) return Fail(m);
      }
      const int16_t* end = DecodeMcu(a, record);
      if (!end || a.bits.Position(base) > segmentEnd_ || !Emit(record, m, none)) return Fail(m);
    }
    if (segment + 2 != segments_.size()) Fail(total - 1);  // data left over
  }

  void Fail(int64_t mcu) { goodMcuRows_ = int(mcu / mcuColumns_); }

  // The scan from its start with chain a and a second line: the MCU from which a goes on alone,
  // or -1 after Fail.
  int64_t DecodeSplit(TChain& a, int64_t total) {
    const uint8_t* base = data_.data();
    const uint64_t end = segmentEnd_;
    int16_t record[kMaxMcuRecord];
    const int none[3] = {0, 0, 0};
    std::vector<int16_t>& records = scratch_.records;
    std::vector<TMcuStart>& starts = scratch_.starts;
    int64_t m = 0;
    for (;;) {
      const uint64_t at = a.bits.Position(base);
      if (total - m < kMinSplitMcus || end < at + 8 * kMinSplitBytes) return m;
      // The second line, from a byte in the middle of the rest, or nearer where the rest is long.
      TChain b;
      const int64_t half = (total - m) / 2;
      const uint64_t span = half <= kRoundMcus ? (end - at) / 2 : uint64_t(double(end - at) / 2 * kRoundMcus / half);
      const uint64_t middle = (at + span) / 8 * 8;
      b.bits.Restart(base + middle / 8);
      starts.clear();
      size_t used = 0;
      TBits after = b.bits;
      int afterPred[3] = {0, 0, 0};
      bool live = true;
      while (m < total && live && a.bits.Position(base) < middle) {
        if (records.size() < used + kMaxMcuRecord) records.resize(used + kMaxMcuRecord);
        starts.push_back({b.bits.Position(base), {b.pred[0], b.pred[1], b.pred[2]}, used});
        int16_t* outA = record;
        int16_t* outB = records.data() + used;
        DecodeMcuPair(a, outA, b, outB);
        if (!outA || a.bits.Position(base) > end || !Emit(record, m, none)) return Fail(m), -1;
        ++m;
        // Past the data, b stops (before the MCU it was in): it reads no further than the padding.
        const bool past = b.bits.Position(base) > end;
        if (!outB) {
          // Not an MCU where b thought one started (or bad data, which a will find): b begins again
          // from where it is.
          starts.clear();
          used = 0;
          b.pred[0] = b.pred[1] = b.pred[2] = 0;
          live = !past;
          continue;
        }
        if (past) {
          starts.pop_back();
          live = false;
          continue;
        }
        used = size_t(outB - records.data());
        after = b.bits;
        std::copy(b.pred, b.pred + 3, afterPred);
        live = starts.size() < kMaxRoundMcus && used < kMaxRoundRecord;
      }
      // a alone, until it starts an MCU where b did.
      size_t j = 0;
      bool met = false;
      while (m < total) {
        const uint64_t position = a.bits.Position(base);
        while (j < starts.size() && starts[j].position < position) ++j;
        if (j == starts.size()) break;
        if (starts[j].position == position) {
          met = true;
          break;
        }
        if (!DecodeMcu(a, record) || a.bits.Position(base) > end || !Emit(record, m, none)) return Fail(m), -1;
        ++m;
      }
      if (!met) continue;
      // b's MCUs from the one met are the picture's, their DC values off by what b could not know.
      int shift[3];
      for (int i = 0; i < 3; ++i) shift[i] = a.pred[i] - starts[j].pred[i];
      for (; j < starts.size() && m < total; ++j, ++m)
        if (!Emit(records.data() + starts[j].record, m, shift)) return Fail(m), -1;
      a.bits = after;
      for (int i = 0; i < 3; ++i) a.pred[i] = afterPred[i] + shift[i];
    }
  }

  TFrame f_;
  TBytes data_;                     // the scan's data without stuffing, then kPadBytes zeros
  std::vector<size_t> segments_;    // where each restart interval's data starts, then the end
  std::vector<uint8_t> markers_;    // the marker after each interval's data
  std::vector<THuffTable> tables_;  // DC tables, then AC tables, by number
  std::unique_ptr<TJpegRows> fallback_;
  TRangeLimit range_;
  TColorTables colors_;
  TScanPart scan_[3];
  int mcuColumns_ = 0, mcuRows_ = 0, lumaWidth_ = 0, chromaWidth_ = 0;
  TScratch scratch_;
  uint64_t segmentEnd_ = 0;
  bool scanned_ = false;
  int goodMcuRows_ = 0;  // MCU rows decoded here; libjpeg's reader gives the others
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

  // The scan's data, unstuffed in place, cut at each restart marker, up to the marker that ends it;
  // data with fill bytes is left to libjpeg.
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
    // Fill bytes: libjpeg reads FF FF as a marker where it decodes quickly (its data then ends) and
    // skips them elsewhere, by where its buffer happens to end. Only libjpeg can give its own rows.
    if (m > in + 1) break;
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
