#pragma once
// A main window for tests that run its jobs (builds, saves, printing) and act on their progress
// window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <functional>
#include <memory>

#include "qt/fake_dialogs.h"
#include "qt/window/main_window.h"
#include "support/test_support.h"

class TWindowJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<MainWindow>(prog.path());
    form->show();
    QApplication::processEvents();
  }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    return form->findChild<T*>(QString::fromLatin1(name));
  }
  void Click(const char* name) { Find<QAbstractButton>(name)->click(); }
  QProgressDialog* JobDialog() const { return Find<QProgressDialog>("jobProgress"); }

  // Calls act once the job's dialog is on screen, which it only gets to while the window's thread
  // handles events during the job; the poll goes with the window.
  void WhenShown(std::function<void(QProgressDialog*)> act) {
    auto* poll = new QTimer(form.get());
    QObject::connect(poll, &QTimer::timeout, [this, poll, act] {
      QProgressDialog* dialog = JobDialog();
      if (!dialog || !dialog->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      act(dialog);
    });
    poll->start(10);
  }

  TempDir prog, pics, out;
  FakeDialogs dialogs;
  std::unique_ptr<MainWindow> form;
};
