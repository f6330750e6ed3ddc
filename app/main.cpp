// The process entry: the application object, the main window, the message loop.
//
// Options: --server NAME, --database NAME, --user LOGIN fill those logon fields (the
// password is only ever typed in the window); --screenshot FILE saves a picture of the
// window once it is shown and ends the process (keeps the README's picture current).

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "app/FMain.h"
#include "lib/vxLibComp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Add users"));
  QCommandLineParser options;
  options.addHelpOption();
  const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("SQL Server instance"), QStringLiteral("name"));
  const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("Database name"), QStringLiteral("name"));
  const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Administrative login"), QStringLiteral("login"));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a picture of the window and quit"),
                                      QStringLiteral("file"));
  options.addOptions({server, database, user, screenshot});
  options.process(app);

  TMainForm form;
  TvxComp::SetMainForm(&form);
  try {
    form.LoginWords = TLoginPasswordWords::Load();
  } catch (const Exception& e) {
    form.LoginWordsError = e.Message();
  }
  form.SetLogon(options.value(server), options.value(database), options.value(user));
  form.show();
  if (options.isSet(screenshot)) {
    const QString file = options.value(screenshot);
    QTimer::singleShot(300, &form, [&form, file] {
      form.grab().save(file);
      form.close();
    });
  }
  return app.exec();
}
