// The two commands under the faults of real life, driven through the window against
// the stand-in: a changed logon after Fill, the confirmation, servers that stop
// answering or go away, hostile and long ids, users that fail half way, the connected
// login, an empty password. The catalog is checked through a separate connection.

#include <signal.h>

#include <QElapsedTimer>
#include <cstdio>

#include "app/WorkerJob.h"
#include "component/vxdatabase/vxConnection.h"
#include "tests/app/provisioning/ProvisioningFixture.h"
#include "tests/app/provisioning/ServerProxy.h"

namespace {

class Faults : public Provisioning {
protected:
  void TearDown() override {
    resume();
    // A command the window gave up on ends by itself once its server answers again.
    EXPECT_TRUE(TWorkerJob::WaitForAll(60000));
    Provisioning::TearDown();
  }
  // Stops and resumes the stand-in's process (a server that does not answer).
  void stop() {
    ::kill(static_cast<pid_t>(server->ProcessId()), SIGSTOP);
    stopped = true;
  }
  void resume() {
    if (stopped) ::kill(static_cast<pid_t>(server->ProcessId()), SIGCONT);
    stopped = false;
  }
  // Users <prefix>01..<prefix>n (logins are server-wide: each test has its own names).
  QStringList numbered(const char* prefix, int n) {
    QStringList ids;
    for (int i = 1; i <= n; ++i) ids << QString::fromLatin1(prefix) + QStringLiteral("%1").arg(i, 2, 10, QChar(u'0'));
    return ids;
  }
  // Sets a library-wide value for one test.
  struct TSetting {
    TSetting(std::atomic<int>& v, int value) : FValue(v), FSaved(v.exchange(value)) {}
    ~TSetting() { FValue = FSaved; }
    std::atomic<int>& FValue;
    int FSaved;
  };
  bool stopped = false;
};

TEST_F(Faults, CreateWorksOnTheListsDatabaseOnlyAndAsksToFillAgainAfterAChangedLogon) {
  addUsers({QStringLiteral("wann"), QStringLiteral("wbob")});
  const QStringList masterUsersBefore = column(QStringLiteral("master"), QStringLiteral("SELECT name FROM sys.database_principals"));
  form->fDatabaseName->clear();
  fill();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Type the database name"))) << messages[0].toStdString();
  EXPECT_TRUE(list().isEmpty());

  form->fDatabaseName->setText(db);
  fill();
  messages.clear();
  for (const QString& other : {QString(), QStringLiteral("master"), db + QStringLiteral("x")}) {
    form->fDatabaseName->setText(other);
    create();
    ASSERT_EQ(messages.size(), 1) << other.toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Fill the list again"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(db)) << "names where the list came from";
    messages.clear();
  }
  form->fServerName->setText(QStringLiteral("elsewhere,1433"));
  form->fDatabaseName->setText(db);
  create();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("Fill the list again")));
  EXPECT_TRUE(questions.isEmpty()) << "refused before anything else";
  EXPECT_EQ(logins(), QStringList());
  EXPECT_EQ(column(QStringLiteral("master"), QStringLiteral("SELECT name FROM sys.database_principals")), masterUsersBefore);

  // The same target in other letter case and with blanks is the list's database.
  messages.clear();
  form->fServerName->setText(QStringLiteral(" ") + server->Server());
  form->fDatabaseName->setText(db.toUpper() + QStringLiteral(" "));
  create();
  expectCompleted({2, 0, 0, 0, 0, 0});
  EXPECT_EQ(users(), (QStringList{"wann", "wbob"}));
}

TEST_F(Faults, CreateAsksOnceWithTheServerTheDatabaseAndTheCounts) {
  addUsers({QStringLiteral("qann"), QStringLiteral("qbob"), QStringLiteral("qcy"), QStringLiteral("sa")});
  fill();
  setRow(QStringLiteral("qbob"), "XQAdmin", "T");
  setRow(QStringLiteral("qcy"), "Marked", "F");
  answer = false;
  create();
  ASSERT_EQ(questions.size(), 1);
  EXPECT_EQ(questions[0], QStringLiteral("Create logins and users on the server %1, in the database %2:\n\n2 user(s), 1 of "
                                         "them administrators (and so members of the server role XQServerAdminRole).\n"
                                         "1 marked user(s) will be skipped; the report tells why.\n\nGo on?")
                              .arg(server->Server(), db));
  EXPECT_TRUE(messages.isEmpty()) << "a No does nothing, and says nothing";
  EXPECT_EQ(logins(), QStringList());

  answer = true;
  create();
  EXPECT_EQ(questions.size(), 2);
  expectCompleted({2, 0, 0, 0, 1, 0});
  EXPECT_EQ(logins(), (QStringList{"qann", "qbob"}));
  EXPECT_EQ(serverAdmins(), (QStringList{"qbob"}));
}

TEST_F(Faults, APortThatNeverAnswersIsNamedAndTheWindowKeepsAnswering) {
  TServerProxy silent(0);
  TSetting login(vxConnectionTimeout, 2);
  logOnThrough(silent.Server());
  TProbe probe;
  fill();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("The server %1 did not answer within 2 s").arg(silent.Server())))
      << messages[0].toStdString();
  EXPECT_GT(probe.Turns, 20) << "the window's events went on while the server was awaited";
  EXPECT_TRUE(list().isEmpty());
}

TEST_F(Faults, CancelActsAtOnceWhileAStatementWaitsForAStoppedServer) {
  const QStringList ids = numbered("c", 40);
  addUsers(ids);
  // c05's batch is held at the proxy while the server is stopped, then sent: it runs on
  // a stopped server when Cancel is pressed.
  TServerProxy proxy(server->Port());
  logOnThrough(proxy.Server());
  fill();
  proxy.HoldRequestWith(QStringLiteral("c05"));
  QElapsedTimer sinceCancel;
  int turnsWhileStopped = 0;
  TProbe probe([&] {
    if (stopped) {
      ++turnsWhileStopped;
      return false;
    }
    if (!proxy.Triggered()) return false;
    stop();
    proxy.Release();
    pressCancel();
    sinceCancel.start();
    return false;
  });
  create();
  const qint64 cancelToReport = sinceCancel.elapsed();
  std::printf("[ figure   ] Cancel on a stopped server: the report after %lld ms\n", static_cast<long long>(cancelToReport));
  EXPECT_GT(turnsWhileStopped, 20) << "the window's events went on while the server was stopped";
  const QStringList lines = reportLines();
  ASSERT_FALSE(lines.isEmpty()) << messages.join(u'|').toStdString();
  // The user in flight is told as unknown, every later one as not processed.
  const QString inFlight = lines[0].section(u' ', 0, 0);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("did not answer the stop"))) << lines[0].toStdString();
  const qsizetype at = ids.indexOf(inFlight);
  ASSERT_GE(at, 4);
  EXPECT_EQ(lines.size(), ids.size() - at);
  for (qsizetype i = at + 1; i < ids.size(); ++i)
    EXPECT_TRUE(lines.contains(ids[i] + QStringLiteral("  not processed: stopped"))) << ids[i].toStdString();

  resume();
  ASSERT_TRUE(TWorkerJob::WaitForAll(60000));
  // The users before the one in flight are provisioned, the later ones are untouched.
  const QStringList created = logins();
  for (qsizetype i = 0; i < ids.size(); ++i) {
    if (i != at) {
      EXPECT_EQ(created.contains(ids[i]), i < at) << ids[i].toStdString();
    }
  }
  EXPECT_EQ(users().contains(inFlight), created.contains(inFlight)) << "never half done";
}

// Cancel lands while a user's batch is on its way to a server that goes on answering:
// whether the batch ran or not, that user is reported as the catalog shows it (never as
// simply created on the driver's word), and no later user is touched.
TEST_F(Faults, CancelWhileABatchIsOnItsWayReportsThatUserAsTheCatalogShowsIt) {
  const QStringList ids = numbered("k", 12);
  addUsers(ids);
  TServerProxy proxy(server->Port());
  logOnThrough(proxy.Server());
  fill();
  proxy.HoldRequestWith(QStringLiteral("k05"));
  TProbe probe([&] {
    if (!proxy.Triggered()) return false;
    pressCancel();
    proxy.Release();
    return true;
  });
  create();
  ASSERT_TRUE(TWorkerJob::WaitForAll(60000));
  const QStringList created = logins();
  const QStringList lines = reportLines();
  ASSERT_FALSE(lines.isEmpty()) << messages.join(u'|').toStdString();
  for (qsizetype i = 5; i < ids.size(); ++i)
    EXPECT_TRUE(lines.contains(ids[i] + QStringLiteral("  not processed: stopped"))) << ids[i].toStdString();
  for (qsizetype i = 0; i < ids.size(); ++i) {
    if (i != 4) {
      EXPECT_EQ(created.contains(ids[i]), i < 4) << ids[i].toStdString();
    }
  }
  if (created.contains(QStringLiteral("k05"))) {
    // Done before the stop reached the server: a provisioned user, told so in the counts.
    EXPECT_FALSE(lines[0].startsWith(QStringLiteral("k05"))) << lines[0].toStdString();
    EXPECT_TRUE(messages.last().contains(QStringLiteral("Created: 5,"))) << messages.last().toStdString();
    EXPECT_TRUE(users().contains(QStringLiteral("k05")));
  } else {
    EXPECT_EQ(lines[0], QStringLiteral("k05  not processed: stopped"));
    EXPECT_FALSE(users().contains(QStringLiteral("k05"))) << "never half done";
  }
}

TEST_F(Faults, AServerThatStopsAnsweringEndsTheRunAfterTheStatementTimeout) {
  const QStringList ids = numbered("t", 30);
  addUsers(ids);
  form->Commands().StatementTimeout = 1;
  TSetting login(vxConnectionTimeout, 2);
  TServerProxy proxy(server->Port());
  logOnThrough(proxy.Server());
  fill();
  proxy.HoldRequestWith(QStringLiteral("t05"));
  TProbe probe([&] {
    if (!proxy.Triggered()) return false;
    stop();
    proxy.Release();
    return true;
  });
  create();
  const QStringList lines = reportLines();
  ASSERT_FALSE(lines.isEmpty()) << messages.join(u'|').toStdString();
  const QString notAnswering = QStringLiteral("not processed: the server %1 did not answer").arg(proxy.Server());
  // The one in flight could not be read back: the server is still stopped.
  EXPECT_TRUE(lines[0].contains(notAnswering) && lines[0].contains(QStringLiteral("could not be read")))
      << lines[0].toStdString();
  for (qsizetype i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].endsWith(notAnswering)) << lines[i].toStdString();

  // Once the server is back, Create finishes the job.
  resume();
  ASSERT_TRUE(TWorkerJob::WaitForAll(60000));
  messages.clear();
  reports.clear();
  create();
  EXPECT_TRUE(reports.isEmpty()) << reports.join(u'|').toStdString();
  QStringList got = logins();
  EXPECT_EQ(got, ids);
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), ids);
}

TEST_F(Faults, ACutConnectionStopsTheRunAndTellsTheUserInFlightAsTheCatalogHasIt) {
  const QStringList ids = numbered("k", 5);
  addUsers(ids);
  TServerProxy proxy(server->Port());
  logOnThrough(proxy.Server());
  fill();
  proxy.CutAfterRequestWith(QStringLiteral("k03"));   // the batch runs, its answer is lost
  create();
  expectCompleted({3, 0, 0, 0, 0, 2});
  EXPECT_EQ(reportLines(), (QStringList{"k04  not processed: connection lost", "k05  not processed: connection lost"}));
  EXPECT_EQ(logins(), (QStringList{"k01", "k02", "k03"})) << "k03 was fully provisioned before the cut";
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"k01", "k02", "k03"}));

  // Create again finishes the job.
  messages.clear();
  reports.clear();
  create();
  expectCompleted({2, 3, 0, 0, 0, 0});
  EXPECT_EQ(logins(), ids);
}

TEST_F(Faults, AServerThatGoesAwayStopsTheRunAtOnce) {
  addUsers(numbered("g", 6));
  TServerProxy proxy(server->Port());
  logOnThrough(proxy.Server());
  fill();
  proxy.CutAfterRequestWith(QStringLiteral("g03"), true);   // and no connection after it
  create();
  const QStringList lines = reportLines();
  ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("g03  not processed: connection lost; what became of g03 could not be read")))
      << lines[0].toStdString();
  for (const char* id : {"g04", "g05", "g06"})
    EXPECT_TRUE(lines.contains(QString::fromLatin1(id) + QStringLiteral("  not processed: connection lost"))) << id;
  EXPECT_EQ(logins().mid(0, 2), (QStringList{"g01", "g02"}));
}

TEST_F(Faults, IdsAreTakenExactlyAsTheTableHoldsThemAndTheProgressNeverGrowsPastTheScreen) {
  sql(db, QStringLiteral("DROP TABLE tXQ_User"));
  sql(db, QStringLiteral("CREATE TABLE tXQ_User (acUserID varchar(200) NOT NULL PRIMARY KEY, acSubject nvarchar(300) NULL)"));
  const QString longest(128, u'k'), tooLong(129, u't'), muchTooLong(200, u'm');
  const QStringList ids{QStringLiteral("a - b"), QStringLiteral("  lead"), longest, tooLong, muchTooLong};
  addUsers(ids);
  fill();
  int widest = 0;
  TProbe probe([&] {
    if (QProgressDialog* p = progress()) widest = std::max(widest, p->width());
    return false;
  });
  create();
  QStringList expected{QStringLiteral("  lead"), QStringLiteral("a - b"), longest};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(logins(), expected);
  const QStringList lines = reportLines();
  ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
  for (const QString& id : {muchTooLong, tooLong})
    EXPECT_TRUE(lines.contains(id.leftJustified(200) + QStringLiteral("  skipped: the user id is longer than the 128 "
                                                                      "characters of a login name")))
        << id.size();
  EXPECT_GT(widest, 0);
  EXPECT_LT(widest, 640) << "the long id is elided";
}

TEST_F(Faults, AUserThatFailsHalfWayIsPutBackAsItWas) {
  // A database role named like a user: the login is created, then the user's steps fail.
  sql(db, QStringLiteral("CREATE ROLE auditors"));
  addUsers({QStringLiteral("hann"), QStringLiteral("auditors"), QStringLiteral("dbo"), QStringLiteral("Guest"),
            QStringLiteral("hbea")});
  provision(QStringLiteral("hann"), QStringLiteral("Hann-pw-1"), QStringLiteral("XQUserRole"));
  fill();
  setRow(QStringLiteral("hann"), "XQAdmin", "T");
  setRow(QStringLiteral("hbea"), "XQAdmin", "T");
  // Without the server role, the administrators' last step fails.
  for (const QString& m : column(QStringLiteral("master"),
                                 QStringLiteral("SELECT m.name FROM sys.server_role_members r JOIN sys.server_principals m ON "
                                                "m.principal_id = r.member_principal_id JOIN sys.server_principals g ON "
                                                "g.principal_id = r.role_principal_id WHERE g.name = 'XQServerAdminRole'")))
    sql(QStringLiteral("master"), QStringLiteral("ALTER SERVER ROLE XQServerAdminRole DROP MEMBER [%1]").arg(m));
  sql(QStringLiteral("master"), QStringLiteral("DROP SERVER ROLE XQServerAdminRole"));
  create();
  sql(QStringLiteral("master"), QStringLiteral("CREATE SERVER ROLE XQServerAdminRole"));
  const QStringList lines = reportLines();
  ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
  const auto line = [&](const char* id) {
    for (const QString& l : lines)
      if (l.startsWith(QString::fromLatin1(id) + u' ')) return l;
    return QString();
  };
  EXPECT_TRUE(line("hann").contains(QStringLiteral("failed: ")) && line("hann").endsWith(QStringLiteral("; undone: taken out of XQAdminRole")))
      << line("hann").toStdString();
  EXPECT_TRUE(line("hbea").endsWith(QStringLiteral("; undone: user dropped, login dropped"))) << line("hbea").toStdString();
  EXPECT_TRUE(line("auditors").endsWith(QStringLiteral("; undone: taken out of XQUserRole, login dropped")))
      << line("auditors").toStdString();
  EXPECT_TRUE(line("dbo").contains(QStringLiteral("skipped: SQL Server reserves"))) << line("dbo").toStdString();
  EXPECT_TRUE(line("Guest").contains(QStringLiteral("skipped: SQL Server reserves"))) << line("Guest").toStdString();
  // Nothing of this run is left; what existed before is as it was.
  EXPECT_EQ(logins(), (QStringList{"hann"}));
  EXPECT_EQ(users(), (QStringList{"hann"}));
  EXPECT_EQ(members(QStringLiteral("XQAdminRole")), QStringList());
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"hann"})) << "the role auditors is no member either";
  EXPECT_TRUE(canLogIn(QStringLiteral("hann"), QStringLiteral("Hann-pw-1")));
}

TEST_F(Faults, TheConnectedLoginIsNeverChanged) {
  sql(QStringLiteral("master"), QStringLiteral("CREATE LOGIN xqtool WITH PASSWORD = N'Tool-pw-55', CHECK_POLICY = OFF"));
  sql(QStringLiteral("master"), QStringLiteral("ALTER SERVER ROLE securityadmin ADD MEMBER xqtool"));
  sql(QStringLiteral("master"), QStringLiteral("ALTER SERVER ROLE XQServerAdminRole ADD MEMBER xqtool"));
  sql(db, QStringLiteral("CREATE USER xqtool FOR LOGIN xqtool"));
  sql(db, QStringLiteral("ALTER ROLE db_owner ADD MEMBER xqtool"));
  addUsers({QStringLiteral("XQTool"), QStringLiteral("finn")});
  loginsBefore << QStringLiteral("xqtool");
  form->fUserName->setText(QStringLiteral("xqtool"));
  form->fPassword->setText(QStringLiteral("Tool-pw-55"));
  fill();
  ASSERT_EQ(list().size(), 2) << messages.join(u'|').toStdString();
  create();   // XQTool is not marked XQAdmin: it would leave the server role
  EXPECT_EQ(reportLines(), (QStringList{"XQTool  skipped: this is the login the tool is connected as, which it never changes"}));
  const QStringList admins = column(QStringLiteral("master"),
                                    QStringLiteral("SELECT m.name FROM sys.server_role_members r JOIN sys.server_principals m "
                                                   "ON m.principal_id = r.member_principal_id JOIN sys.server_principals g "
                                                   "ON g.principal_id = r.role_principal_id WHERE g.name = 'XQServerAdminRole'"));
  EXPECT_TRUE(admins.contains(QStringLiteral("xqtool")));
  EXPECT_EQ(logins(), (QStringList{"finn"}));
}

TEST_F(Faults, AnEmptyUserPasswordIsRefusedBeforeConnecting) {
  addUsers({QStringLiteral("gil")});
  fill();
  form->fPasswordUser->clear();
  form->fPassword->setText(QStringLiteral("not the password"));   // a connect would fail
  create();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Type the password of the new logins in \"User password\"")))
      << messages[0].toStdString();
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_EQ(logins(), QStringList());
}

}  // namespace
