// The process entry: the application object, the main window, the message loop.
//
// --screenshot FILE saves a picture of the window once it is shown and ends the
// process (used to keep the README's picture current).

#include <QApplication>
#include <QTimer>

#include "app/FMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Add users"));
  TMainForm form;
  form.show();
  const QStringList args = QApplication::arguments();
  const int shot = args.indexOf(QStringLiteral("--screenshot"));
  if (shot > 0 && shot + 1 < args.size()) {
    const QString file = args[shot + 1];
    QTimer::singleShot(300, &form, [&form, file] {
      form.grab().save(file);
      form.close();
    });
  }
  return app.exec();
}
