// One QApplication for every test of the window code, made before the first test runs. Another
// file may have made one already; it is then used as it is.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/app.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "test_ui";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    InstallQtSeams();
  }
};

::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
