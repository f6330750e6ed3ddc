// "Fill users from Users table" and "Create users" driven through the real window
// against the SQL Server stand-in. Every test checks the server's catalog afterwards
// through a separate connection, not only what the window says.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include "app/FMain.h"
#include "platform/gui/Dialogs.h"
#include "platform/odbc/MSStatement.h"
#include "tests/platform/odbc/StandinServer.h"

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "app_provisioning_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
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
    Dialogs::SetPresenter([this](const QString& text, const QString& details) {
      messages << text;
      if (!details.isEmpty()) reports << details;
    });
    form = std::make_unique<TMainForm>();
    form->LoginWords = TLoginPasswordWords{QStringLiteral("Pref"), QStringLiteral("Suf")};
    form->fServerName->setText(server->Server());
    form->fDatabaseName->setText(db);
    form->fUserName->setText(QStringLiteral("sa"));
    form->fPassword->setText(StandinServer::Password());
    form->fPasswordUser->setText(QStringLiteral("-Typed9-"));
  }
  void TearDown() override {
    form.reset();
    Dialogs::SetPresenter(nullptr);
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
  void create() { form->bCreateUsers->click(); }

  static StandinServer* server;
  static int databaseCount;
  QString db;
  QStringList messages, reports, loginsBefore;
  std::unique_ptr<TMainForm> form;
};

StandinServer* Provisioning::server = nullptr;
int Provisioning::databaseCount = 0;

TEST_F(Provisioning, FillListsEveryUserInIdOrderMarkedWithTheServersRoleFlags) {
  addUsers({QStringLiteral("zoe"), QStringLiteral("adam"), QStringLiteral("bea"), QString()});
  provision(QStringLiteral("bea"), QStringLiteral("Bea-pw-1"), QStringLiteral("XQAdminRole"));
  provision(QStringLiteral("zoe"), QStringLiteral("Zoe-pw-1"), QStringLiteral("XQUserRole"));
  ASSERT_EQ(members(QStringLiteral("XQAdminRole")), (QStringList{"bea"}));
  fill();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
  EXPECT_EQ(list(), (QStringList{"T|adam - Subject of adam|F|F", "T|bea - Subject of bea|T|F",
                                 "T|zoe - Subject of zoe|F|T"}));
  EXPECT_EQ(form->UsersTable->RecNo(), 1);
  // Filling again replaces the rows rather than adding to them.
  fill();
  EXPECT_EQ(list().size(), 3);
}

TEST_F(Provisioning, CreateProvisionsMarkedUsersAndLeavesTheOthersAlone) {
  addUsers({QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cid")});
  fill();
  setRow(QStringLiteral("ben"), "Marked", "F");
  setRow(QStringLiteral("cid"), "XQAdmin", "T");
  create();
  EXPECT_EQ(messages, (QStringList{"Operation completed !"})) << reports.join(u'|').toStdString();
  EXPECT_EQ(logins(), (QStringList{"ann", "cid"}));
  EXPECT_EQ(users(), (QStringList{"ann", "cid"}));
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"ann"}));
  EXPECT_EQ(members(QStringLiteral("XQAdminRole")), (QStringList{"cid"}));
  EXPECT_EQ(serverAdmins(), (QStringList{"cid"}));
  EXPECT_TRUE(canLogIn(QStringLiteral("ann"), QStringLiteral("Pref-Typed9-Suf")));
  // The grid shows the state from before the command until it is filled again.
  EXPECT_EQ(list()[2], QStringLiteral("T|cid - Subject of cid|T|F"));
}

TEST_F(Provisioning, AnExistingLoginKeepsItsPasswordAndOnlyGetsTheRelinkAndRoles) {
  addUsers({QStringLiteral("dora")});
  provision(QStringLiteral("dora"), QStringLiteral("Old-pw-77"), QStringLiteral("XQUserRole"));
  // Drop and recreate the login: the database user is orphaned until it is re-linked.
  sql(db, QStringLiteral("DROP LOGIN dora"));
  sql(db, QStringLiteral("CREATE LOGIN dora WITH PASSWORD = N'Old-pw-77', CHECK_POLICY = OFF"));
  fill();
  create();
  EXPECT_EQ(messages, (QStringList{"Operation completed !"})) << reports.join(u'|').toStdString();
  EXPECT_TRUE(canLogIn(QStringLiteral("dora"), QStringLiteral("Old-pw-77")));
  EXPECT_FALSE(canLogIn(QStringLiteral("dora"), QStringLiteral("Pref-Typed9-Suf")));
  EXPECT_EQ(column(db, QStringLiteral("EXEC sp_change_users_login 'Report'")), QStringList()) << "no orphan left";
}

TEST_F(Provisioning, ClearingXQAdminMovesAnAdministratorToTheUserRole) {
  addUsers({QStringLiteral("eve")});
  fill();
  setRow(QStringLiteral("eve"), "XQAdmin", "T");
  create();
  ASSERT_EQ(serverAdmins(), (QStringList{"eve"}));
  fill();
  EXPECT_EQ(list(), (QStringList{"T|eve - Subject of eve|T|F"}));
  setRow(QStringLiteral("eve"), "XQAdmin", "F");
  create();
  EXPECT_EQ(members(QStringLiteral("XQAdminRole")), QStringList());
  EXPECT_EQ(serverAdmins(), QStringList());
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"eve"}));
}

TEST_F(Provisioning, AnEmptyListStillConnectsAndCompletes) {
  create();
  EXPECT_EQ(messages, (QStringList{"Operation completed !"}));
  form->fPassword->setText(QStringLiteral("wrong"));
  create();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages[1].contains(QStringLiteral("Login failed for user 'sa'"))) << messages[1].toStdString();
}

TEST_F(Provisioning, AWrongPasswordShowsTheLoginErrorAndLeavesTheListAlone) {
  addUsers({QStringLiteral("fred")});
  fill();
  sql(db, QStringLiteral("INSERT INTO tXQ_User VALUES ('gina', N'G')"));
  form->fPassword->setText(QStringLiteral("not the password"));
  fill();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("Login failed for user 'sa'"))) << messages[0].toStdString();
  EXPECT_FALSE(messages[0].contains(QStringLiteral("not the password")));
  EXPECT_EQ(list(), (QStringList{"T|fred - Subject of fred|F|F"}));
}

TEST_F(Provisioning, AFailedFillStatementIsToldAndLeavesTheListAsItWas) {
  addUsers({QStringLiteral("hal")});
  fill();
  sql(db, QStringLiteral("DROP TABLE tXQ_User"));
  fill();
  EXPECT_EQ(messages, (QStringList{"Operation failed! Error: Invalid object name 'tXQ_User'."}));
  EXPECT_EQ(list(), (QStringList{"T|hal - Subject of hal|F|F"}));
}

TEST_F(Provisioning, AUserTheServerRefusesIsReportedWhileTheOthersAreProvisioned) {
  // The typed password contains "kim": the server's policy refuses a password that
  // holds the login's name, for kim only.
  addUsers({QStringLiteral("ida"), QStringLiteral("kim"), QStringLiteral("lea")});
  form->fPasswordUser->setText(QStringLiteral("-kim9-"));
  fill();
  create();
  ASSERT_EQ(reports.size(), 1) << messages.join(u'|').toStdString();
  EXPECT_TRUE(reports[0].startsWith(QStringLiteral("kim\tfailed: "))) << reports[0].toStdString();
  EXPECT_TRUE(reports[0].contains(QStringLiteral("Password validation failed"))) << reports[0].toStdString();
  EXPECT_FALSE(reports[0].contains(QStringLiteral("-kim9-"))) << "never a password in the report";
  EXPECT_EQ(logins(), (QStringList{"ida", "lea"}));
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"ida", "lea"}));
}

TEST_F(Provisioning, HostileUserIdsCreateExactlyThosePrincipalsAndRunNothingElse) {
  const QStringList ids{QStringLiteral("o'hara"), QStringLiteral("x]y"), QStringLiteral("x; DROP TABLE tXQ_User; --"),
                        QStringLiteral("jo smith")};
  addUsers(ids);
  fill();
  create();
  EXPECT_EQ(messages, (QStringList{"Operation completed !"})) << reports.join(u'|').toStdString();
  QStringList expected = ids;
  std::sort(expected.begin(), expected.end());
  QStringList got = logins();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(column(db, QStringLiteral("SELECT COUNT(*) FROM tXQ_User")), (QStringList{"4"})) << "the table is still there";
  QStringList inRole = members(QStringLiteral("XQUserRole"));
  std::sort(inRole.begin(), inRole.end());
  EXPECT_EQ(inRole, expected);
}

TEST_F(Provisioning, SaIsNeverTouchedButUsersStartingWithSaAre) {
  addUsers({QStringLiteral("sa"), QStringLiteral("sandra")});
  fill();
  create();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0], QStringLiteral("sa\tskipped: the server administrator login is never changed"));
  EXPECT_EQ(users(), (QStringList{"sandra"}));
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"sandra"}));
}

TEST_F(Provisioning, CancelStopsBeforeTheNextUserAndListsTheRest) {
  addUsers({QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3")});
  fill();
  // Press Cancel as soon as the progress window first lets events through.
  QTimer::singleShot(0, [this] {
    if (auto* p = form->findChild<QProgressDialog*>(QStringLiteral("CreateUsersProgress"))) p->cancel();
  });
  create();
  ASSERT_EQ(reports.size(), 1) << messages.join(u'|').toStdString();
  EXPECT_EQ(reports[0], QStringLiteral("u1\tnot processed: stopped\nu2\tnot processed: stopped\nu3\tnot processed: stopped"));
  EXPECT_EQ(logins(), QStringList());
}

}  // namespace
