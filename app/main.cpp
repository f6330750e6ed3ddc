// The process entry: the application object, the main window, the message loop.

#include <QApplication>

#include "app/FMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Add users"));
  TMainForm form;
  form.show();
  return app.exec();
}
