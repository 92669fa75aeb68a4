#include "ui/app.h"

#include <QApplication>
#include <QScreen>

#include "ui/main_window.h"
#include "ui/drop_box.h"
#include "ui/qt_picture_reader.h"
#include "ui/qt_syscolors.h"
#include "ui/qt_text_renderer.h"

namespace {

// The last line of defence: an error thrown from an event handler that was not wrapped.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = false;
    RunGuarded(activeWindow(), [&] { handled = QApplication::notify(receiver, event); });
    return handled;
  }
};

}  // namespace

void InstallQtSeams() {
  InstallQtTextRenderer();
  InstallQtPictureReaders();
  InstallQtSysColors(QApplication::palette());
}

int RunMainWindow(int argc, char** argv) {
  TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zemplo"));
  InstallQtSeams();
  std::unique_ptr<MainWindow> form;
  std::unique_ptr<DropBox> dropBox;
  try {
    form = std::make_unique<MainWindow>();
    dropBox = std::make_unique<DropBox>();
  } catch (const std::exception& e) {
    ShowErrorBox(nullptr, QString::fromUtf8(e.what()));
    return 1;
  }
  form->SetDropBox(dropBox.get());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = form->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    form->move(frame.topLeft());
  }
  form->show();
  return app.exec();
}
