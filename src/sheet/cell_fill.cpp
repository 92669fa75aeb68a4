#include "sheet/cell_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sheet/composite.h"

TFillPlacement FillCellPlacement(int n, int w, int h) {
  TFillPlacement p;
  p.dest = FitCellRect(n, 1, 1);
  const int dw = p.dest.Width(), dh = p.dest.Height();
  if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) {
    p.dest = TRect{};
    return p;
  }
  // Compare w / h with dw / dh without rounding: the wider one keeps its height and loses width.
  int cw = w, ch = h;
  if (int64_t(w) * dh > int64_t(h) * dw)
    cw = std::clamp(int((int64_t(h) * dw * 2 + dh) / (int64_t(dh) * 2)), 1, w);  // h * dw / dh, rounded
  else
    ch = std::clamp(int((int64_t(w) * dh * 2 + dw) / (int64_t(dw) * 2)), 1, h);
  p.source.Left = (w - cw) / 2;
  p.source.Top = (h - ch) / 2;
  p.source.Right = p.source.Left + cw;
  p.source.Bottom = p.source.Top + ch;
  return p;
}

void CropPicture(TBitmap& picture, const TRect& source) {
  if (source.Left == 0 && source.Top == 0 && source.Right == picture.Width() && source.Bottom == picture.Height() &&
      picture.BitCount() == 24)
    return;
  picture.SetPixelFormat(TPixelFormat::pf24bit);
  TBitmap part;
  part.Allocate(source.Width(), source.Height(), TPixelFormat::pf24bit);
  for (int y = 0; y < part.Height(); ++y)
    std::memcpy(part.Row(y), picture.Row(source.Top + y) + size_t(source.Left) * 3, size_t(part.Width()) * 3);
  picture.Swap(part);
  picture.Changed();
}
