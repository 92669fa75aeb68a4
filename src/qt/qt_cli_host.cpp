#include "qt/qt_cli_host.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qt/window/app.h"
#include "qt/desktop/page_painter.h"
#include "qt/desktop/qt_picture_reader.h"
#include "qt/desktop/qt_syscolors.h"
#include "qt/desktop/qt_text_renderer.h"

namespace {

// Batch commands that draw text need Qt's fonts, which work without a display.
struct HeadlessQt {
  int argc = 1;
  char name[7] = "zemplo";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  HeadlessQt() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes about the desktop session mean nothing to a batch command; only its errors count.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
      if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "zemplo: %s\n", qPrintable(message));
      // Qt gives up when it cannot start at all (no memory for its platform plugin, say): a failed
      // command, not a crash to report.
      if (type == QtFatalMsg) {
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
    app = std::make_unique<QGuiApplication>(argc, argv);
    // The fonts are loaded now, before a sheet's worker threads take their memory: the font library
    // crashes when memory runs out while it loads its configuration, as it could when the first
    // number was drawn beside the workers.
    QFontDatabase::families();
    InstallQtTextRenderer();
    InstallQtPictureReaders();
    InstallQtSysColors(QGuiApplication::palette());
  }
};

// Started by the first command that needs it, ended when the command has run.
std::unique_ptr<HeadlessQt>& Headless() {
  static std::unique_ptr<HeadlessQt> qt;
  return qt;
}

}  // namespace

const TCliHost& QtCliHost() {
  static const TCliHost host = {
      [] {
        if (!Headless() && !QCoreApplication::instance()) Headless() = std::make_unique<HeadlessQt>();
      },
      [](const TFont& font) { return FontSubstitute(font); },
      RunMainWindow,
      [](const std::string& path, const TPageJob& job, const TSheetHooks& hooks) {
        if (!Headless() && !QCoreApplication::instance()) Headless() = std::make_unique<HeadlessQt>();
        // The command's hooks may be called from any thread.
        WriteSheetPdf(path, job, hooks, true);
      },
  };
  return host;
}

int RunZemploWithQt(int argc, char** argv) {
  const int code = RunZemplo(argc, argv, QtCliHost());
  Headless().reset();
  return code;
}
