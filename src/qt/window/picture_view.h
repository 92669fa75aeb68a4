#pragma once
// A picture control: shows one raster, optionally scaled to fit, and reports double clicks (and
// Enter or Space while it has the focus). Its accessible description is the picture's size.
#include <QImage>
#include <QWidget>

#include "qt/desktop/qt_conversions.h"
#include "raster/raster.h"

class TPictureView : public QWidget {
  Q_OBJECT

 public:
  explicit TPictureView(QWidget* parent = nullptr);

  // Stretch: scale to the control; Proportional: keep the aspect (with Stretch off, only pictures
  // larger than the control are scaled, down); Center: centre, otherwise top-left.
  void SetStretch(bool on);
  void SetProportional(bool on);
  void SetCenter(bool on);

  bool HasPicture() const { return has_picture_; }
  // The held raster; call PictureChanged() after changing it in place.
  TBitmap& Picture() { return picture_; }
  const TBitmap& Picture() const { return picture_; }
  void SetPicture(TBitmap picture);
  // The same with the picture already as shown: ShownImage(picture, DestSize(...)) made by the
  // caller, on any thread, so that a large sheet is not scaled on the window's thread.
  void SetPicture(TBitmap picture, QImage shown);
  // The picture scaled to size, as the view draws it (null for an empty picture or size).
  static QImage ShownImage(const TBitmap& picture, QSize size);
  // What DestRect() depends on besides the picture, to be worked out on any thread.
  struct TFit {
    QSize control;
    bool stretch, proportional, center;
    QRect For(int w, int h) const;
  };
  TFit Fit() const { return {size(), stretch_, proportional_, center_}; }
  void Clear();
  void PictureChanged();

  // The rectangle the picture is drawn into, in control coordinates.
  QRect DestRect() const;
  // "W x H pixels" of the picture held, or "No picture".
  QString SizeText() const;

 signals:
  void pictureChanged();
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TBitmap picture_;
  bool has_picture_ = false;
  // The picture as drawn, already scaled to DestRect(): a large sheet is scaled once per change,
  // not at every repaint.
  QImage shown_;
  void RefreshShown();
  bool stretch_ = false;
  bool proportional_ = false;
  bool center_ = false;
};
