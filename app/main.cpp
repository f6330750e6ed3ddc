// The process entry: the command line (`addusers fill|create|orphans`, `--help`; see
// CommandLine.h), or the application object, the main window and the message loop.
//
// Options: --server NAME, --database NAME, --user LOGIN fill those logon fields (the
// password is only ever typed in the window); --screenshot FILE saves a picture of the
// window once it is shown and ends the process (keeps the README's picture current).

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

#include "app/CommandLine.h"
#include "app/FMain.h"
#include "app/WorkerJob.h"
#include "lib/vxLibComp.h"
#include "platform/gui/Dialogs.h"

int main(int argc, char** argv) {
  if (CommandLine::Wanted(argc, argv)) return CommandLine::Run(argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Add users"));
  QCommandLineParser options;
  const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("SQL Server instance"), QStringLiteral("name"));
  const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("Database name"), QStringLiteral("name"));
  const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Administrative login"), QStringLiteral("login"));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a picture of the window and quit"),
                                      QStringLiteral("file"));
  options.addOptions({server, database, user, screenshot});
  options.process(app);

  TMainForm form;
  TProvisioningCommands& commands = form.Commands();
  TvxComp::SetMainForm(&form);
  commands.LoadSettings();
  form.SetLogon(options.value(server), options.value(database), options.value(user));
  form.show();
  const QString warning = ToolSettings::PermissionWarning();
  if (!warning.isEmpty()) {
    fprintf(stderr, "addusers: %s\n", qPrintable(warning));
    if (!options.isSet(screenshot)) QTimer::singleShot(0, &form, [warning] { ShowMessage(warning); });
  }
  if (options.isSet(screenshot)) {
    const QString file = options.value(screenshot);
    QTimer::singleShot(300, &form, [&form, file] {
      form.grab().save(file);
      form.close();
    });
  }
  return TWorkerJob::EndProcess(app.exec(), commands.StatementTimeout);
}
