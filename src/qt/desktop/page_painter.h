#pragma once
// The pages of a sheet painted by Qt, the same for a PDF file and for a printer: each cell's picture
// placed at its own pixel size, and the numbers, captions, header and page numbers drawn as text,
// so they stay text in a PDF (searchable and selectable).
#include <QPageLayout>
#include <string>

#include "sheet/sheet_pages.h"

class QPagedPaintDevice;
class QPainter;
class TPdfFileDevice;

// Qt's page for the layout: its paper size and orientation, no margins (the layout has its own).
QPageLayout QtPageLayout(const TPageLayout& layout, const TPaper& paper);

// The setup of job with the paper and orientation of a page Qt describes (a printer's, after its
// dialog), the rest as it was.
TPageSetup SetupForPage(const TPageSetup& setup, const QPageLayout& page);

// Paints one page built by BuildSheetPage; painter's coordinates are the layout's page pixels. With
// pdf, the PDF file the painter's engine writes into, pictures go in as the sheet's own JPEG data
// (unless the job is lossless) instead of the engine's.
void PaintSheetPage(QPainter& painter, const TPageJob& job, const TPageLayout& layout,
                    const TSheetPage& page, TPdfFileDevice* pdf = nullptr);

// Paints every page of job on device (begun on painter), building each in turn, so only one page is
// held at a time; scaled from the layout's resolution to the device's. With buildAhead the next page
// is built on a thread of its own while one is painted (two pages held), and the hooks are called
// from that thread. Once hooks.cancel is set, stops before the next page (or cell) with ECancelled.
void PaintSheetPages(QPagedPaintDevice& device, QPainter& painter, const TPageJob& job,
                     const TPageLayout& layout, const TSheetHooks& hooks, bool buildAhead = false,
                     TPdfFileDevice* pdf = nullptr);

// Writes the pages of job to the PDF file at path through a temporary file: a failure or a cancel
// leaves the file that was there, or none. Pictures are JPEG data at the sheet's JPEG quality (see
// TPdfFileDevice), unless the job is lossless. Needs a QGuiApplication (the offscreen platform will
// do); may run on any thread.
void WriteSheetPdf(const std::string& path, const TPageJob& job, const TSheetHooks& hooks,
                   bool buildAhead = false);
