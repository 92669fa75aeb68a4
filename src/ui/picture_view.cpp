#include "ui/picture_view.h"

#include <QMouseEvent>
#include <QPainter>

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  const TBitmap* src = &bitmap;
  TBitmap converted;
  if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
    converted.Assign(bitmap);
    converted.SetPixelFormat(TPixelFormat::pf24bit);
    src = &converted;
  }
  QImage wrapped(src->Row(0), src->Width(), src->Height(), src->RowBytes(), QImage::Format_BGR888);
  if (!bitmap.Transparent()) return wrapped.convertToFormat(QImage::Format_RGB32);
  QImage image = wrapped.convertToFormat(QImage::Format_ARGB32);
  TColor key = ColorToRGB(bitmap.TransparentColor());
  QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (keyRgb & 0xFFFFFF)) line[x] = 0;
  }
  return image;
}

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {}

void TPictureView::SetStretch(bool on) {
  stretch_ = on;
  update();
}

void TPictureView::SetProportional(bool on) {
  proportional_ = on;
  update();
}

void TPictureView::SetCenter(bool on) {
  center_ = on;
  update();
}

void TPictureView::SetPicture(TBitmap picture) {
  picture_.Swap(picture);
  has_picture_ = true;
  PictureChanged();
}

void TPictureView::Clear() {
  picture_ = TBitmap();
  has_picture_ = false;
  PictureChanged();
}

void TPictureView::PictureChanged() {
  RefreshShown();
  emit pictureChanged();
  update();
}

QRect TPictureView::DestRect() const {
  int w = picture_.Width(), h = picture_.Height();
  int cw = width(), ch = height();
  if (stretch_ || (proportional_ && (w > cw || h > ch))) {
    if (proportional_ && w > 0 && h > 0) {
      double aspect = double(w) / h;
      if (w > h) {
        w = cw;
        h = int(cw / aspect);
        if (h > ch) {
          h = ch;
          w = int(ch * aspect);
        }
      } else {
        h = ch;
        w = int(ch * aspect);
        if (w > cw) {
          w = cw;
          h = int(cw / aspect);
        }
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  QRect r(0, 0, w, h);
  if (center_) r.translate((cw - w) / 2, (ch - h) / 2);
  return r;
}

void TPictureView::paintEvent(QPaintEvent*) {
  if (shown_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QRect dest = DestRect();
  if (shown_.size() == dest.size())
    p.drawImage(dest.topLeft(), shown_);
  else
    p.drawImage(dest, shown_);
}

void TPictureView::resizeEvent(QResizeEvent*) { RefreshShown(); }

void TPictureView::RefreshShown() {
  shown_ = QImage();
  if (!has_picture_ || picture_.Empty()) return;
  QImage image = ToQImage(picture_);
  QSize size = DestRect().size();
  if (size.isEmpty()) return;
  if (image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  shown_ = image;
}

void TPictureView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked();
  QWidget::mouseDoubleClickEvent(event);
}
