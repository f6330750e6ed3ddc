#pragma once
// The application object the desktop helper tests run under (Qt's offscreen platform,
// set by CTest), created once.

#include <QApplication>

namespace vxtest {
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "desktop_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                      : new QApplication(argc, argv);
  return *app;
}
}  // namespace vxtest
