#pragma once
// The fixture of the end-to-end tests of the two commands: the real window against the
// SQL Server stand-in, one database per test, and the server's catalog read through a
// separate connection of sa.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <array>
#include <functional>

#include "app/FMain.h"
#include "platform/gui/Dialogs.h"
#include "platform/odbc/MSStatement.h"
#include "tests/platform/odbc/StandinServer.h"

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "app_provisioning_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                    : new QApplication(argc, argv);
  return *a;
}

class Provisioning : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    app();
    server = new StandinServer();
    if (server->Port() == 0) return;
    sql(QStringLiteral("master"), QStringLiteral("CREATE SERVER ROLE XQServerAdminRole"));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server->Port(), 0) << server->Error().toStdString();
    db = QStringLiteral("XQApp%1").arg(++databaseCount);
    sql(QStringLiteral("master"), QStringLiteral("CREATE DATABASE %1").arg(db));
    sql(db, QStringLiteral("CREATE TABLE tXQ_User (acUserID varchar(40) NOT NULL PRIMARY KEY, acSubject nvarchar(60) NULL)"));
    sql(db, QStringLiteral("CREATE ROLE XQAdminRole"));
    sql(db, QStringLiteral("CREATE ROLE XQUserRole"));
    loginsBefore = logins();
    messages.clear();
    reports.clear();
    questions.clear();
    answer = true;
    Dialogs::SetPresenter([this](const QString& text, const QString& details) {
      messages << text;
      if (!details.isEmpty()) reports << details;
    });
    Dialogs::SetConfirmer([this](const QString& question) {
      questions << question;
      return answer;
    });
    form = std::make_unique<TMainForm>();
    form->Commands().Words = TLoginPasswordWords{QStringLiteral("Pref"), QStringLiteral("Suf")};
    form->fServerName->setText(server->Server());
    form->fDatabaseName->setText(db);
    form->fUserName->setText(QStringLiteral("sa"));
    form->fPassword->setText(StandinServer::Password());
    form->fPasswordUser->setText(QStringLiteral("-Typed9-"));
  }
  void TearDown() override {
    form.reset();
    Dialogs::SetPresenter(nullptr);
    Dialogs::SetConfirmer(nullptr);
  }

  // A connection of sa of its own, apart from the tool's.
  static std::unique_ptr<TMSConnection> admin(const QString& database) {
    auto c = std::make_unique<TMSConnection>();
    c->SetServer(server->Server());
    c->SetDatabase(database);
    c->SetUsername(QStringLiteral("sa"));
    c->SetPassword(StandinServer::Password());
    c->Connect();
    return c;
  }
  // Runs one statement as sa.
  static void sql(const QString& database, const QString& text) {
    auto c = admin(database);
    TMSStatement st(c.get());
    st.Execute(text);
    while (st.MoreResults()) {
    }
  }
  // The first column of every row of a query, as sa.
  static QStringList column(const QString& database, const QString& query) {
    auto c = admin(database);
    TMSStatement st(c.get());
    st.Execute(query);
    QStringList out;
    while (st.Fetch()) out << st.GetString(0).value_or(QStringLiteral("<null>"));
    return out;
  }
  static bool canLogIn(const QString& login, const QString& password) {
    TMSConnection c;
    c.SetServer(server->Server());
    c.SetDatabase(QStringLiteral("master"));
    c.SetUsername(login);
    c.SetPassword(password);
    try {
      c.Connect();
      return true;
    } catch (const Exception&) {
      return false;
    }
  }

  void addUsers(const QStringList& ids) {
    QStringList values;
    for (const QString& id : ids) {
      QString q = id;
      q.replace(u'\'', QStringLiteral("''"));
      values << QStringLiteral("('%1', N'Subject of %1')").arg(q);
    }
    sql(db, QStringLiteral("INSERT INTO tXQ_User VALUES ") + values.join(u','));
  }
  // Login, database user and role of an already provisioned user.
  void provision(const QString& id, const QString& password, const QString& role) {
    sql(db, QStringLiteral("CREATE LOGIN [%1] WITH PASSWORD = N'%2', CHECK_POLICY = OFF").arg(id, password));
    sql(db, QStringLiteral("CREATE USER [%1] FOR LOGIN [%1]").arg(id));
    sql(db, QStringLiteral("ALTER ROLE %1 ADD MEMBER [%2]").arg(role, id));
  }
  // SQL logins, apart from those that existed before the test (logins are server-wide).
  QStringList logins() {
    QStringList all = column(db, QStringLiteral("SELECT name FROM sys.server_principals WHERE type = 'S' ORDER BY name"));
    for (const QString& old : loginsBefore) all.removeAll(old);
    return all;
  }
  QStringList users() {
    return column(db, QStringLiteral("SELECT name FROM sys.database_principals WHERE type = 'S' AND name NOT IN "
                                     "('dbo', 'guest', 'sys', 'INFORMATION_SCHEMA') ORDER BY name"));
  }
  QStringList members(const QString& role) {
    return column(db, QStringLiteral("SELECT m.name FROM sys.database_role_members r JOIN sys.database_principals m ON "
                                     "m.principal_id = r.member_principal_id JOIN sys.database_principals g ON "
                                     "g.principal_id = r.role_principal_id WHERE g.name = '%1' ORDER BY m.name")
                          .arg(role));
  }
  // Members of the server role among the logins of this test.
  QStringList serverAdmins() {
    QStringList all = column(QStringLiteral("master"),
                  QStringLiteral("SELECT m.name FROM sys.server_role_members r JOIN sys.server_principals m ON "
                                 "m.principal_id = r.member_principal_id JOIN sys.server_principals g ON "
                                 "g.principal_id = r.role_principal_id WHERE g.name = 'XQServerAdminRole' ORDER BY m.name"));
    for (const QString& old : loginsBefore) all.removeAll(old);
    return all;
  }

  // The user list as rows "Marked|UserName|XQAdmin|XQUser".
  QStringList list() {
    QStringList out;
    TvxVirtualTable* t = form->UsersTable;
    for (t->First(); !t->Eof(); t->Next())
      out << QStringList{form->UsersTableMarked->AsString(), form->UsersTableUserName->AsString(),
                         form->UsersTableXQAdmin->AsString(), form->UsersTableXQUser->AsString()}
                 .join(u'|');
    t->First();
    return out;
  }
  void setRow(const QString& id, const char* field, const char* value) {
    TvxVirtualTable* t = form->UsersTable;
    ASSERT_TRUE(t->Locate(QStringLiteral("UserName"), {Variant(id + QStringLiteral(" - Subject of ") + id)}));
    t->Edit();
    t->FieldByName(QString::fromLatin1(field))->SetAsString(QString::fromLatin1(value));
    t->Post();
  }
  void fill() { form->bFillUsersFromUsers->click(); }
  // Logs on through a test proxy (ServerProxy.h), which recognises requests by their
  // text: the sessions travel unencrypted, as the setting Encryption=off asks.
  void logOnThrough(const QString& proxyServer) {
    form->fServerName->setText(proxyServer);
    form->Commands().Encryption = TMSEncryption::enOff;
  }
  void create() { form->bCreateUsers->click(); }

  // The window's event loop while a command runs: every 10 ms it calls step (until step
  // returns true) and counts its turns, so a test can act during a command and see that
  // the window kept answering.
  class TProbe {
  public:
    explicit TProbe(std::function<bool()> step = {}) : FStep(std::move(step)) {
      QObject::connect(&FTimer, &QTimer::timeout, [this] {
        ++Turns;
        if (FStep && FStep()) FStep = nullptr;
      });
      FTimer.start(10);
    }
    int Turns = 0;

  private:
    QTimer FTimer;
    std::function<bool()> FStep;
  };
  // The progress dialog of the running command, if any.
  QProgressDialog* progress() { return form->findChild<QProgressDialog*>(QStringLiteral("CommandProgress")); }
  // Presses the progress dialog's Cancel button.
  void pressCancel() {
    for (QPushButton* b : progress()->findChildren<QPushButton*>())
      if (b->text() == QLatin1String("Cancel")) b->click();
  }
  // Whether the progress dialog shows this text (a user being processed, "Stopping...").
  bool progressShows(const QString& text) {
    QProgressDialog* p = progress();
    return p && p->isVisible() && p->labelText().contains(text);
  }
  // The report's lines, when there was one.
  QStringList reportLines() { return reports.isEmpty() ? QStringList() : reports.last().split(u'\n'); }

  // The only message is "Operation completed !" with these counts: created, already
  // there, roles changed, failed, skipped, not processed.
  void expectCompleted(std::array<int, 6> counts) {
    ASSERT_EQ(messages.size(), 1) << messages.join(u'|').toStdString();
    EXPECT_EQ(messages[0].section(u'\n', 0, 1),
              QStringLiteral("Operation completed !\nCreated: %1, already there: %2, roles changed: %3, failed: %4, "
                             "skipped: %5, not processed: %6.")
                  .arg(counts[0]).arg(counts[1]).arg(counts[2]).arg(counts[3]).arg(counts[4]).arg(counts[5]))
        << reports.join(u'|').toStdString();
  }

  static inline StandinServer* server = nullptr;
  static inline int databaseCount = 0;
  QString db;
  QStringList messages, reports, questions, loginsBefore;
  bool answer = true;   // to the confirmation
  std::unique_ptr<TMainForm> form;
};


