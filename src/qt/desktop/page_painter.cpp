#include "qt/desktop/page_painter.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <vector>

#include "base/cancel.h"
#include "formats/byte_sink.h"
#include "formats/jpeg/jpeg_writer.h"
#include "qt/desktop/pdf_file_device.h"
#include "qt/desktop/qt_conversions.h"

namespace {

QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QRectF ToQRect(const TRect& r) { return QRectF(r.Left, r.Top, r.Width(), r.Height()); }

// The cell of side n whose top-left pixel is (x, y) in cells, as a picture of its own.
QImage CellImage(const TBitmap& cells, int x, int y, int n) {
  QImage image(n, n, QImage::Format_RGB32);
  for (int row = 0; row < n; ++row) {
    const uint8_t* s = cells.Row(y + row) + size_t(x) * 3;
    auto* d = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int i = 0; i < n; ++i, s += 3) d[i] = qRgb(s[2], s[1], s[0]);
  }
  return image;
}

// The font of the page's own lines (header, page number): the sheet's family at its printed size,
// in black, whatever colour the numbers on the pictures have.
QFont PageLineFont(const TPageJob& job, const TPageLayout& layout, bool bold) {
  TFont font = job.options.font;
  font.Height = -layout.textHeight;
  font.Bold = bold;
  font.Underline = font.StrikeOut = false;
  return QFontFromTFont(font);
}

// The cell as JPEG data of the sheet's own JPEG writer, quality kJpegQuality.
std::vector<uint8_t> CellJpeg(const TBitmap& cells, int x, int y, int n) {
  TBitmap cell(n, n);
  for (int row = 0; row < n; ++row) std::memcpy(cell.Row(row), cells.Row(y + row) + size_t(x) * 3, size_t(n) * 3);
  TMemorySink sink;
  WriteJpeg(cell, sink);
  return std::move(sink.bytes);
}

}  // namespace

QPageLayout QtPageLayout(const TPageLayout& layout, const TPaper& paper) {
  // The paper upright, turned by the orientation: Qt names the standard sizes only that way round.
  const QSizeF upright(std::min(layout.widthPt, layout.heightPt), std::max(layout.widthPt, layout.heightPt));
  const QPageSize size(upright, QPageSize::Point, QString::fromStdString(paper.name), QPageSize::FuzzyMatch);
  return QPageLayout(size, layout.widthPt > layout.heightPt ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0));
}

TPageSetup SetupForPage(const TPageSetup& setup, const QPageLayout& page) {
  TPageSetup s = setup;
  // In the units the size is defined in: Qt gives standard sizes in points rounded to whole points.
  const QPageSize& paper = page.pageSize();
  QSizeF size = paper.size(QPageSize::Millimeter) * (72 / 25.4);
  if (paper.definitionUnits() == QPageSize::Inch) size = paper.size(QPageSize::Inch) * 72;
  if (paper.definitionUnits() == QPageSize::Point) size = paper.size(QPageSize::Point);
  s.paper.name = paper.name().toStdString();
  s.paper.width = std::min(size.width(), size.height());
  s.paper.height = std::max(size.width(), size.height());
  s.landscape = page.orientation() == QPageLayout::Landscape;
  return s;
}

void PaintSheetPage(QPainter& painter, const TPageJob& job, const TPageLayout& layout,
                    const TSheetPage& page, TPdfFileDevice* pdf) {
  painter.save();
  painter.setRenderHint(QPainter::LosslessImageRendering, job.lossless);
  const int n = layout.cell;
  for (int k = 0; k < page.count; ++k) {
    const TRect square = layout.CellRect(k);
    const int x = k % layout.columns * n, y = k / layout.columns * n;
    if (!pdf || job.lossless) {
      painter.drawImage(QPointF(square.Left, square.Top), CellImage(page.cells, x, y, n));
      continue;
    }
    // Once the file has taken a picture's own data, the engine gets a stand-in of one pixel, so it
    // does not encode each picture for nothing; the first is drawn whole in case it does not.
    const bool standIn = pdf->Replaced() > 0;
    pdf->Arm(CellJpeg(page.cells, x, y, n), n, n);
    if (standIn)
      painter.drawImage(QRectF(square.Left, square.Top, n, n), CellImage(page.cells, x, y, 1));
    else
      painter.drawImage(QPointF(square.Left, square.Top), CellImage(page.cells, x, y, n));
    if (!pdf->Disarm() && standIn) pdf->RaiseNotUnderstood();
  }

  if (!page.texts.empty()) {
    TSheetOptions options = job.options;
    options.textScale = PageTextScale(layout.dpi);
    const TFont font = CellTextFont(options);
    painter.setFont(QFontFromTFont(font));
    painter.setPen(ToQColor(font.Color));
    const double ascent = QFontMetricsF(painter.font(), painter.device()).ascent();
    for (const TCellText& t : page.texts) {
      // A caption longer than its cell ends at the cell's edge, as the next cell's picture would end it.
      const QRectF cell = ToQRect(t.square).translated(layout.gridLeft, layout.gridTop);
      painter.setClipRect(cell);
      painter.drawText(QPointF(layout.gridLeft + t.x, layout.gridTop + t.y + ascent),
                       QString::fromStdString(t.text));
    }
    painter.setClipping(false);
  }

  painter.setPen(Qt::black);
  if (layout.header.Width() > 0) {
    painter.setFont(PageLineFont(job, layout, true));
    const QString header =
        QFontMetricsF(painter.font(), painter.device())
            .elidedText(QString::fromStdString(job.setup.header), Qt::ElideRight, layout.header.Width());
    painter.drawText(ToQRect(layout.header), Qt::AlignLeft | Qt::AlignTop, header);
  }
  painter.setFont(PageLineFont(job, layout, false));
  painter.drawText(ToQRect(layout.footer), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::fromStdString(PageNumberText(page.index, layout.pages)));
  painter.restore();
}

void PaintSheetPages(QPagedPaintDevice& device, QPainter& painter, const TPageJob& job,
                     const TPageLayout& layout, const TSheetHooks& hooks, bool buildAhead, TPdfFileDevice* pdf) {
  // The device may print finer or coarser than the layout; the pictures keep their pixels either way.
  const double scale = device.logicalDpiX() / double(layout.dpi);
  painter.resetTransform();
  painter.scale(scale, device.logicalDpiY() / double(layout.dpi));
  std::future<TSheetPage> ahead;
  for (int p = 0; p < layout.pages; ++p) {
    CheckCancel(hooks.cancel);
    TSheetPage page = ahead.valid() ? ahead.get() : BuildSheetPage(job, layout, p, hooks);
    // The cell workers draw the next page while this one is encoded, which takes a core of its own.
    if (buildAhead && p + 1 < layout.pages)
      ahead = std::async(std::launch::async, BuildSheetPage, std::cref(job), std::cref(layout), p + 1,
                         std::cref(hooks));
    if (p > 0 && !device.newPage()) throw Exception("The printer cannot start a new page");
    PaintSheetPage(painter, job, layout, page, pdf);
  }
}

void WriteSheetPdf(const std::string& path, const TPageJob& job, const TSheetHooks& hooks, bool buildAhead) {
  const TPageLayout layout = LayoutJob(job);
  TPdfFileDevice file(path, hooks.cancel);
  {
    QPdfWriter writer(&file);
    writer.setCreator(QStringLiteral("Zemplo"));
    writer.setTitle(QString::fromStdString(job.setup.header));
    writer.setResolution(layout.dpi);
    writer.setPageLayout(QtPageLayout(layout, job.setup.paper));
    QPainter painter;
    if (!painter.begin(&writer)) throw Exception(Format("Cannot create file \"%s\"", path.c_str()));
    try {
      PaintSheetPages(writer, painter, job, layout, hooks, buildAhead, &file);
    } catch (...) {
      painter.end();
      throw;
    }
    painter.end();
  }
  file.Commit();
}
