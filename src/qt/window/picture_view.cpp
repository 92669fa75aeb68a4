#include "qt/window/picture_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

// Screen readers meet the view as a picture, not as a blank client area.
QAccessibleInterface* PictureAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("TPictureView") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
  return nullptr;
}

}  // namespace

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {
  static const bool registered = (QAccessible::installFactory(PictureAccessible), true);
  (void)registered;
  // Reachable with Tab, so that what a double click does can be done with Enter.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleDescription(SizeText());
}

QString TPictureView::SizeText() const {
  if (!has_picture_) return QStringLiteral("No picture");
  return QStringLiteral("%1 x %2 pixels").arg(picture_.Width()).arg(picture_.Height());
}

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

void TPictureView::SetPicture(TBitmap picture, QImage shown) {
  picture_.Swap(picture);
  has_picture_ = true;
  if (shown.isNull() || shown.size() != DestRect().size()) return PictureChanged();
  shown_ = std::move(shown);
  setAccessibleDescription(SizeText());
  emit pictureChanged();
  update();
}

void TPictureView::Clear() {
  picture_ = TBitmap();
  has_picture_ = false;
  PictureChanged();
}

void TPictureView::PictureChanged() {
  RefreshShown();
  setAccessibleDescription(SizeText());
  emit pictureChanged();
  update();
}

QRect TPictureView::DestRect() const { return Fit().For(picture_.Width(), picture_.Height()); }

QRect TPictureView::TFit::For(int w, int h) const {
  int cw = control.width(), ch = control.height();
  if (stretch || (proportional && (w > cw || h > ch))) {
    if (proportional && w > 0 && h > 0) {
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
  if (center) r.translate((cw - w) / 2, (ch - h) / 2);
  return r;
}

void TPictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!shown_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect dest = DestRect();
    if (shown_.size() == dest.size())
      p.drawImage(dest.topLeft(), shown_);
    else
      p.drawImage(dest, shown_);
  }
  if (hasFocus()) {
    // Drawn whatever way the focus came, and on top of the picture, so the focus never hides.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
    option.rect = rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
}

void TPictureView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      emit doubleClicked();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TPictureView::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void TPictureView::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void TPictureView::resizeEvent(QResizeEvent*) { RefreshShown(); }

void TPictureView::RefreshShown() {
  shown_ = QImage();
  if (has_picture_) shown_ = ShownImage(picture_, DestRect().size());
}

QImage TPictureView::ShownImage(const TBitmap& picture, QSize size) {
  if (picture.Empty() || size.isEmpty()) return QImage();
  QImage image = ToQImage(picture);
  if (image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

void TPictureView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked();
  QWidget::mouseDoubleClickEvent(event);
}
