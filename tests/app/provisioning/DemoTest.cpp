// The demo that scripts/run starts: the stand-in seeded with app/demo/seed.sql. The
// tool fills its window from it as an administrator would. With ADDUSERS_SCREENSHOT
// set, the filled window is saved there (the README's picture).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/FMain.h"
#include "platform/gui/Dialogs.h"
#include "tests/platform/odbc/StandinServer.h"

#ifndef VX_DEMO_SEED
#define VX_DEMO_SEED ""
#endif

namespace {

TEST(Demo, TheSeededDemoFillsTheWindow) {
  // QApplication keeps references to argc and argv, so they are static and outlive it; only one
  // application is created per process.
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "app_provisioning_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  QFile seed(QStringLiteral(VX_DEMO_SEED));
  ASSERT_TRUE(seed.open(QIODevice::ReadOnly)) << VX_DEMO_SEED;
  const QString adminPassword = QStringLiteral("Demo-admin-9");
  QTemporaryDir dir;
  const QString seedFile = dir.filePath(QStringLiteral("seed.sql"));
  QFile out(seedFile);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // The seed holds a placeholder for the administrator password, which is replaced by the password
  // typed into the window below, so logon succeeds.
  out.write(QString::fromUtf8(seed.readAll()).replace(QStringLiteral("@ADMIN_PASSWORD@"), adminPassword).toUtf8());
  out.close();
  StandinServer server({QStringLiteral("--seed"), seedFile});
  ASSERT_NE(server.Port(), 0) << server.Error().toStdString();

  QStringList messages;
  // Message texts raised during Fill are collected rather than shown, and any of them fails the
  // expectation below.
  Dialogs::SetPresenter([&](const QString& text, const QString&) { messages << text; });
  TMainForm form;
  form.resize(874, 520);
  form.SetLogon(server.Server(), QStringLiteral("XQDemo"), QStringLiteral("xqadmin"));
  form.fPassword->setText(adminPassword);
  form.bFillUsersFromUsers->click();
  Dialogs::SetPresenter(nullptr);
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();

  int rows = 0, admins = 0, users = 0;
  // Counts rows and the T flags of both columns over the whole filled table; the expected numbers
  // come from the seed.
  for (form.UsersTable->First(); !form.UsersTable->Eof(); form.UsersTable->Next()) {
    ++rows;
    admins += form.UsersTableXQAdmin->AsString() == QLatin1String("T");
    users += form.UsersTableXQUser->AsString() == QLatin1String("T");
  }
  EXPECT_EQ(rows, 302);
  EXPECT_EQ(admins, 4);
  EXPECT_EQ(users, 16);
  // Back to the first row, so the picture shows the top of the list.
  form.UsersTable->First();

  const QString shot = qEnvironmentVariable("ADDUSERS_SCREENSHOT");
  if (!shot.isEmpty()) {
    form.show();
    // Lets the shown window lay out and paint before grab captures it.
    QApplication::processEvents();
    EXPECT_TRUE(form.grab().save(shot));
  }
}

}  // namespace
