// The command line (addusers fill|create|orphans) end to end: the real executable,
// started without a display and without a terminal (a session of its own), against the
// SQL Server stand-in; its exit status, its output in each format, and the catalog as a
// separate connection of sa reads it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/app/provisioning/ProvisioningFixture.h"

// Texts show as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

#ifndef VX_ADDUSERS_BIN
// The executable's path comes from VX_ADDUSERS_BIN; when it is undefined the path is empty and no
// program can be started.
#define VX_ADDUSERS_BIN ""
#endif

namespace {

// Status stays -1 when the program did not exit normally, for example when it crashed or Finish
// had to kill it.
struct TRun {
  int Status = -1;
  QString Out, Err;
};

// Starts the program as a scheduler would: no display, no terminal, the settings file
// given by ADDUSERS_SETTINGS (readable by its owner only).
class TProgram {
public:
  // With terminal, the program's controlling terminal is that pseudo-terminal's other end.
  explicit TProgram(const QString& settings, const QByteArray& terminal = QByteArray()) {
    // Removing the display variables leaves Qt no display to use, and removing QT_QPA_PLATFORM
    // keeps the test environment from choosing a platform for the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("ADDUSERS_SETTINGS"), settings);
    FProcess.setProcessEnvironment(env);
    FProcess.setProgram(QStringLiteral(VX_ADDUSERS_BIN));
    // Runs in the child after fork and before exec. setsid starts a new session with no
    // controlling terminal. Only a session leader can take a controlling terminal, so TIOCSCTTY on
    // the opened terminal then makes it the program's terminal. If open fails, the program runs
    // without one.
    FProcess.setChildProcessModifier([terminal] {
      ::setsid();   // no controlling terminal, unless given one
      if (terminal.isEmpty()) return;
      const int fd = ::open(terminal.constData(), O_RDWR);
      if (fd >= 0) ::ioctl(fd, TIOCSCTTY, 0);
    });
  }
  // All input is written and then the channel is closed, so the program sees end of input right
  // after the given lines. The "standard input ended" case depends on this.
  void Start(const QStringList& args, const QByteArray& input) {
    FProcess.setArguments(args);
    FProcess.start();
    FProcess.waitForStarted(10000);
    FProcess.write(input);
    FProcess.closeWriteChannel();
  }
  // Waits until standard error shows text; what it showed so far.
  bool WaitForError(const QString& text, int ms) {
    QElapsedTimer t;
    t.start();
    // Reads both streams every 100 ms so neither pipe fills up, and stops at the text, at the
    // deadline or when the process ends. The result is whether the text appeared.
    while (!FErr.contains(text) && t.elapsed() < ms && FProcess.state() == QProcess::Running) {
      FProcess.waitForReadyRead(100);
      FErr += QString::fromUtf8(FProcess.readAllStandardError());
      FOut += QString::fromUtf8(FProcess.readAllStandardOutput());
    }
    return FErr.contains(text);
  }
  // SIGINT, as Ctrl+C at a terminal sends.
  void Interrupt() { ::kill(static_cast<pid_t>(FProcess.processId()), SIGINT); }
  TRun Finish() {
    // Waits up to 120 s, then kills the program. Output read here is appended to what WaitForError
    // gathered, and a crash or kill gives Status -1.
    if (!FProcess.waitForFinished(120000)) FProcess.kill();
    FOut += QString::fromUtf8(FProcess.readAllStandardOutput());
    FErr += QString::fromUtf8(FProcess.readAllStandardError());
    return TRun{FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1, FOut, FErr};
  }

private:
  QProcess FProcess;
  QString FOut, FErr;
};

// A settings file with the fixture's words around the typed password.
QString WriteSettings(const QTemporaryDir& dir) {
  const QString file = dir.filePath(QStringLiteral("addusers.ini"));
  QFile f(file);
  f.open(QIODevice::WriteOnly);
  // Prefix "Pref" and suffix "Suf": the typed "-Typed9-" gives new logins the password
  // "Pref-Typed9-Suf", as canLogIn checks. The permissions are set after writing, so the file is
  // owner-only when the program reads it.
  f.write("[LoginPassword]\nPrefix=Pref\nSuffix=Suf\n[Server]\nStatementTimeout=30\n");
  f.close();
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return file;
}

class CommandLine : public Provisioning {
protected:
  // The options of a logon as sa to the test's database, passwords from standard input.
  QStringList logon(const char* command) const {
    // --password-stdin makes the program read the passwords from standard input instead of asking
    // on a terminal.
    return QStringList{QString::fromLatin1(command), QStringLiteral("--server"), server->Server(), QStringLiteral("--database"), db,
                       QStringLiteral("--user"), QStringLiteral("sa"), QStringLiteral("--password-stdin")};
  }
  // Standard input: the connection password, then the "User password".
  static QByteArray passwords(const QString& typed = QStringLiteral("-Typed9-")) {
    // Line one is the connection password and line two the "User password" that goes between
    // prefix and suffix.
    return (StandinServer::Password() + u'\n' + typed + u'\n').toUtf8();
  }
  // Each run is a new process using the fixture's settings file; input defaults to both passwords.
  TRun run(const QStringList& args, const QByteArray& input = passwords()) {
    TProgram p(settings);
    p.Start(args, input);
    return p.Finish();
  }
  // Principals and memberships of the test, as sa reads them.
  QStringList catalog() {
    // Five comma-joined lists: logins, database users, XQAdminRole members, XQUserRole members and
    // server administrators. Comparing two of them shows whether a run changed anything.
    return QStringList{logins().join(u','), users().join(u','), members(QStringLiteral("XQAdminRole")).join(u','),
                       members(QStringLiteral("XQUserRole")).join(u','), serverAdmins().join(u',')};
  }
  // The users ann (an administrator, provisioned), bob and o'neil.
  void seed() {
    // After seeding, ann already has a login and user, is in XQAdminRole and uses Ann-Pass-99. bob
    // and o'neil are only rows of the table, and o'neil's quote tests quoting.
    addUsers({QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("o'neil")});
    provision(QStringLiteral("ann"), QStringLiteral("Ann-Pass-99"), QStringLiteral("XQAdminRole"));
  }

  QTemporaryDir dir;
  // Members are initialised in declaration order, so dir exists before WriteSettings writes into
  // it.
  QString settings = WriteSettings(dir);
};

// One text with status, standard output and standard error, for failure messages.
std::string Show(const TRun& r) { return ("status " + QString::number(r.Status) + "\nout:\n" + r.Out + "\nerr:\n" + r.Err).toStdString(); }

// Runs without the fixture and without any server: --help alone must exit 0 and print the usage of
// create.
TEST(CommandLineUsage, HelpNeedsNoDisplayAndNoTerminal) {
  QTemporaryDir dir;
  TProgram p(WriteSettings(dir));
  p.Start({QStringLiteral("--help")}, QByteArray());
  const TRun r = p.Finish();
  EXPECT_EQ(r.Status, 0) << Show(r);
  EXPECT_TRUE(r.Out.contains(QStringLiteral("addusers create  --server S --database D --user U (--all | --only ID...)"))) << Show(r);
}

// Bad usage: status 2, a message on standard error, nothing sent anywhere.
struct TUsageCase {
  const char* Name;
  QStringList Args;
  const char* Message;
};
void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.Name; }

class CommandLineBadUsage : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(CommandLineBadUsage, EndsWithStatusTwoAndSaysWhy) {
  QTemporaryDir dir;
  TProgram p(WriteSettings(dir));
  // Only one input line, so a case that needs a second line reaches end of input.
  p.Start(GetParam().Args, QByteArray("pw\n"));
  const TRun r = p.Finish();
  EXPECT_EQ(r.Status, 2) << Show(r);
  EXPECT_TRUE(r.Err.contains(QString::fromUtf8(GetParam().Message))) << Show(r);
  EXPECT_TRUE(r.Out.isEmpty()) << Show(r);
}

// Logon options for the usage cases. Only AFailedConnection gets as far as connecting, and it
// expects that connection to fail with this server named in the message.
const QStringList kLogon{QStringLiteral("--server"), QStringLiteral("127.0.0.1,1"), QStringLiteral("--database"),
                         QStringLiteral("D"), QStringLiteral("--user"), QStringLiteral("sa")};

// Each case is named for its test via the lambda at the end. PasswordWithoutTerminal omits
// --password-stdin on a process without a terminal. CreateWithoutTerminalOrYes shows create needs
// --yes when there is no terminal to confirm on. The failed connection also ends with status 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineBadUsage,
    ::testing::Values(
        TUsageCase{"UnknownCommand", QStringList{QStringLiteral("fil")} + kLogon, "unknown command fil"},
        TUsageCase{"MissingLogon", {QStringLiteral("fill"), QStringLiteral("--server"), QStringLiteral("s")}, "needs --server, --database and --user"},
        TUsageCase{"CreateWithoutAllOrOnly", QStringList{QStringLiteral("create")} + kLogon, "either --all or --only"},
        TUsageCase{"CreateWithAllAndOnly", QStringList{QStringLiteral("create"), QStringLiteral("--all"), QStringLiteral("--only"), QStringLiteral("a")} + kLogon,
                   "either --all or --only"},
        TUsageCase{"UnknownFormat", QStringList{QStringLiteral("fill"), QStringLiteral("--format"), QStringLiteral("xml")} + kLogon, "unknown format xml"},
        TUsageCase{"RelinkOutsideOrphans", QStringList{QStringLiteral("fill"), QStringLiteral("--relink")} + kLogon, "--relink is an option of orphans"},
        TUsageCase{"PasswordWithoutTerminal", QStringList{QStringLiteral("fill")} + kLogon, "no terminal to ask for the password"},
        TUsageCase{"CreateWithoutTerminalOrYes",
                   QStringList{QStringLiteral("create"), QStringLiteral("--all"), QStringLiteral("--password-stdin")} + kLogon,
                   "there is no terminal to ask on: add --yes"},
        TUsageCase{"StandardInputEndsBeforeTheUserPassword",
                   QStringList{QStringLiteral("create"), QStringLiteral("--all"), QStringLiteral("--yes"), QStringLiteral("--password-stdin")} + kLogon,
                   "standard input ended before the \"User password\""},
        TUsageCase{"AFailedConnection", QStringList{QStringLiteral("fill"), QStringLiteral("--password-stdin")} + kLogon, "127.0.0.1,1"}),
    [](const ::testing::TestParamInfo<TUsageCase>& info) { return std::string(info.param.Name); });

// Fill in each format prints the same three users.
struct TFormatCase {
  const char* Name;
  QString Expected;
};
void PrintTo(const TFormatCase& c, std::ostream* os) { *os << c.Name; }

class CommandLineFormats : public CommandLine, public ::testing::WithParamInterface<TFormatCase> {};

// The three formats must match byte for byte. Table pads each column to its widest value plus two
// blanks and ends with a count line. CSV ends lines with \r\n. JSON is built with QJsonObject,
// which sorts keys, so the program's keys must come out in that order.
TEST_P(CommandLineFormats, FillPrintsTheUsersWithTheirRoles) {
  seed();
  const TRun r = run(logon("fill") + QStringList{QStringLiteral("--format"), QString::fromLatin1(GetParam().Name)});
  ASSERT_EQ(r.Status, 0) << Show(r);
  EXPECT_EQ(r.Out, GetParam().Expected) << Show(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineFormats,
    ::testing::Values(TFormatCase{"table", QStringLiteral("user_id  subject            XQAdmin  XQUser\n"
                                                          "ann      Subject of ann     T        F\n"
                                                          "bob      Subject of bob     F        F\n"
                                                          "o'neil   Subject of o'neil  F        F\n"
                                                          "3 user(s)\n")},
                      TFormatCase{"csv", QStringLiteral("user_id,subject,XQAdmin,XQUser\r\nann,Subject of ann,T,F\r\n"
                                                        "bob,Subject of bob,F,F\r\no'neil,Subject of o'neil,F,F\r\n")},
                      TFormatCase{"json", QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("users"), QJsonArray{
                          QJsonObject{{"user_id", "ann"}, {"subject", "Subject of ann"}, {"XQAdmin", true}, {"XQUser", false}},
                          QJsonObject{{"user_id", "bob"}, {"subject", "Subject of bob"}, {"XQAdmin", false}, {"XQUser", false}},
                          QJsonObject{{"user_id", "o'neil"}, {"subject", "Subject of o'neil"}, {"XQAdmin", false}, {"XQUser", false}},
                      }}}).toJson(QJsonDocument::Indented))}),
    [](const ::testing::TestParamInfo<TFormatCase>& info) { return std::string(info.param.Name); });

// ann's login and user exist, so ann only gains a role; bob and o'neil are created and added to
// XQUserRole. Details containing commas are quoted in CSV, and the summary goes to standard error
// because standard output holds the CSV. ann keeps Ann-Pass-99.
TEST_F(CommandLine, CreateAllProvisionsEveryUserWithThePasswordFromStandardInput) {
  seed();
  const TRun r = run(logon("create") + QStringList{QStringLiteral("--all"), QStringLiteral("--yes"), QStringLiteral("--format"), QStringLiteral("csv")});
  ASSERT_EQ(r.Status, 0) << Show(r);
  EXPECT_EQ(r.Out, QStringLiteral("user_id,outcome,detail\r\n"
                                  "ann,roles changed,\"login already there, user already there, added to XQServerAdminRole\"\r\n"
                                  "bob,created,\"login created, user created, added to XQUserRole\"\r\n"
                                  "o'neil,created,\"login created, user created, added to XQUserRole\"\r\n"));
  EXPECT_TRUE(r.Err.contains(QStringLiteral("Created: 2, already there: 0, roles changed: 1, failed: 0, skipped: 0, not processed: 0.")))
      << Show(r);
  EXPECT_EQ(catalog(), (QStringList{QStringLiteral("ann,bob,o'neil"), QStringLiteral("ann,bob,o'neil"), QStringLiteral("ann"),
                                    QStringLiteral("bob,o'neil"), QStringLiteral("ann")}));
  EXPECT_TRUE(canLogIn(QStringLiteral("bob"), QStringLiteral("Pref-Typed9-Suf")));
  EXPECT_TRUE(canLogIn(QStringLiteral("ann"), QStringLiteral("Ann-Pass-99"))) << "an existing login keeps its password";
}

TEST_F(CommandLine, CreateOnlyTouchesTheUsersNamedAndRefusesAnIdNotInTheTable) {
  seed();
  const QStringList before = catalog();
  // An id not in tXQ_User aborts the whole run with status 2 before anything changes, even though
  // bob is valid.
  TRun r = run(logon("create") + QStringList{QStringLiteral("--yes"), QStringLiteral("--only"), QStringLiteral("bob"), QStringLiteral("nobody")});
  EXPECT_EQ(r.Status, 2) << Show(r);
  EXPECT_TRUE(r.Err.contains(QStringLiteral("not a user of the table tXQ_User: nobody"))) << Show(r);
  EXPECT_EQ(catalog(), before);

  r = run(logon("create") + QStringList{QStringLiteral("--yes"), QStringLiteral("--only"), QStringLiteral("BOB")});
  ASSERT_EQ(r.Status, 0) << Show(r);
  EXPECT_EQ(logins(), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")})) << Show(r);
  EXPECT_EQ(r.Out.split(u'\n')[1].simplified(), QStringLiteral("bob created login created, user created, added to XQUserRole"));
}

TEST_F(CommandLine, AUserTheServerRefusesGivesStatusOneWhileTheOthersAreProvisioned) {
  seed();
  // "Pref" + "x" + "Suf" is too simple for the server's password policy: new logins fail.
  const TRun r = run(logon("create") + QStringList{QStringLiteral("--all"), QStringLiteral("--yes")}, passwords(QStringLiteral("x")));
  EXPECT_EQ(r.Status, 1) << Show(r);
  EXPECT_TRUE(r.Out.contains(QStringLiteral("Created: 0, already there: 0, roles changed: 1, failed: 2"))) << Show(r);
  EXPECT_EQ(logins(), QStringList{QStringLiteral("ann")});
}

// A dry run only needs the connection password. Each JSON row carries its detail and the batch
// that would be sent, with the password shown as "********", exactly as UserBatch builds it. ann's
// batch has the administrator flag set. "Pref" appears in no output, so no part of the real
// password leaks.
TEST_F(CommandLine, ADryRunPrintsEachBatchWithThePasswordMaskedAndChangesNothing) {
  seed();
  const QStringList before = catalog();
  // Only the connection's password: a dry run creates no login.
  const TRun r = run(logon("create") + QStringList{QStringLiteral("--all"), QStringLiteral("--dry-run"), QStringLiteral("--format"), QStringLiteral("json")},
                     (StandinServer::Password() + u'\n').toUtf8());
  ASSERT_EQ(r.Status, 0) << Show(r);
  EXPECT_EQ(catalog(), before);
  const QJsonObject doc = QJsonDocument::fromJson(r.Out.toUtf8()).object();
  const QJsonArray rows = doc.value(QStringLiteral("users")).toArray();
  ASSERT_EQ(rows.size(), 3) << Show(r);
  QStringList expected;
  for (const QJsonValue& v : rows) expected << v[QStringLiteral("user_id")].toString() + u':' + v[QStringLiteral("detail")].toString();
  EXPECT_EQ(expected, (QStringList{QStringLiteral("ann:login already there, user already there, added to XQServerAdminRole"),
                                   QStringLiteral("bob:login created, user created, added to XQUserRole"),
                                   QStringLiteral("o'neil:login created, user created, added to XQUserRole")}));
  EXPECT_EQ(rows[2][QStringLiteral("batch")].toString(), TUserProvisioning::UserBatch(QStringLiteral("o'neil"), QStringLiteral("********"), false));
  EXPECT_EQ(rows[0][QStringLiteral("batch")].toString(), TUserProvisioning::UserBatch(QStringLiteral("ann"), QStringLiteral("********"), true));
  EXPECT_EQ(doc.value(QStringLiteral("summary"))[QStringLiteral("created")].toInt(), 2);
  EXPECT_FALSE(r.Out.contains(QStringLiteral("Pref")) || r.Err.contains(QStringLiteral("Pref")));
}

TEST_F(CommandLine, OrphansListsUsersWhoseLoginWentAndRelinksThoseWithALoginOfTheirName) {
  // A user whose login was dropped and made again (a new SID), one whose login is gone,
  // one without a login, and a healthy one.
  sql(db, QStringLiteral("CREATE LOGIN [re]]link] WITH PASSWORD = N'Re-Link-99', CHECK_POLICY = OFF; CREATE USER [re]]link]; "
                         "DROP LOGIN [re]]link]; CREATE LOGIN [re]]link] WITH PASSWORD = N'Re-Link-99', CHECK_POLICY = OFF"));
  // gone keeps its user after its login is dropped and has no login to relink to; loose, without a
  // login, is not expected in the list.
  sql(db, QStringLiteral("CREATE LOGIN gone WITH PASSWORD = N'Gone-Pass-99', CHECK_POLICY = OFF; CREATE USER gone; DROP LOGIN gone"));
  sql(db, QStringLiteral("CREATE USER loose WITHOUT LOGIN"));
  provision(QStringLiteral("fine"), QStringLiteral("Fine-Pass-99"), QStringLiteral("XQUserRole"));

  TRun r = run(logon("orphans"));
  ASSERT_EQ(r.Status, 0) << Show(r);
  // Four lines: the header, gone, re]link and the count. The last column says whether a login of
  // that name exists.
  QStringList lines = r.Out.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << Show(r);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("gone "))) << Show(r);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" F"))) << Show(r);
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("re]link "))) << Show(r);
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" T"))) << Show(r);
  EXPECT_EQ(lines[3], QStringLiteral("Orphaned users: 2"));

  // --relink joins re]link to its login by SID and leaves gone alone, so one orphan remains
  // afterwards.
  r = run(logon("orphans") + QStringList{QStringLiteral("--relink"), QStringLiteral("--format"), QStringLiteral("csv")});
  ASSERT_EQ(r.Status, 0) << Show(r);
  EXPECT_TRUE(r.Out.contains(QStringLiteral(",F,left: no login named gone\r\n"))) << Show(r);
  EXPECT_TRUE(r.Out.contains(QStringLiteral(",T,relinked to the login re]link\r\n"))) << Show(r);
  EXPECT_EQ(column(db, QStringLiteral("SELECT DP.name FROM sys.database_principals DP JOIN sys.server_principals SP ON SP.sid = DP.sid "
                                      "WHERE DP.name IN ('re]link', 'gone', 'fine') ORDER BY DP.name")),
            (QStringList{QStringLiteral("fine"), QStringLiteral("re]link")}));
  EXPECT_TRUE(run(logon("orphans")).Out.contains(QStringLiteral("Orphaned users: 1")));
}

TEST_F(CommandLine, TargetsRunEachDatabaseFromItsOwnTableAndAFailingOneDoesNotStopTheOthers) {
  seed();
  // A second database with its own tXQ_User, roles and users tina and uma.
  const QString second = db + QStringLiteral("b");
  sql(QStringLiteral("master"), QStringLiteral("CREATE DATABASE %1").arg(second));
  sql(second, QStringLiteral("CREATE TABLE tXQ_User (acUserID varchar(40) NOT NULL PRIMARY KEY, acSubject nvarchar(60) NULL); "
                             "CREATE ROLE XQAdminRole; CREATE ROLE XQUserRole; INSERT INTO tXQ_User VALUES ('tina', N'Tina'), ('uma', N'Uma')"));
  // The second target names the server another way: the two run side by side.
  QFile targets(dir.filePath(QStringLiteral("targets")));
  ASSERT_TRUE(targets.open(QIODevice::WriteOnly));
  // The file has a comment line, a blank line, and space or tab between server and database.
  // QString::arg with three arguments replaces %1 to %3, and the next .arg(port) replaces %4. The
  // second target therefore reads "localhost,<port>" and the second database.
  targets.write(QStringLiteral("# three targets\n%1 %2\n\nlocalhost,%4\t%3\n%1 NoSuchDatabase\n")
                    .arg(server->Server(), db, second)
                    .arg(server->Port())
                    .toUtf8());
  targets.close();
  const TRun r = run({QStringLiteral("create"), QStringLiteral("--targets"), targets.fileName(), QStringLiteral("--parallel"), QStringLiteral("2"),
                      QStringLiteral("--user"), QStringLiteral("sa"), QStringLiteral("--password-stdin"), QStringLiteral("--all"),
                      QStringLiteral("--yes"), QStringLiteral("--format"), QStringLiteral("json")});
  // The missing database gives status 2 while the other two targets still finish with two users
  // created each, in file order. seen keeps the server up to its comma and the status up to its
  // colon.
  EXPECT_EQ(r.Status, 2) << "a target whose database cannot be opened: " << Show(r);
  const QJsonArray results = QJsonDocument::fromJson(r.Out.toUtf8()).object().value(QStringLiteral("targets")).toArray();
  ASSERT_EQ(results.size(), 3) << Show(r);
  QStringList seen;
  for (const QJsonValue& t : results)
    seen << t[QStringLiteral("server")].toString().section(u',', 0, 0) + u' ' + t[QStringLiteral("database")].toString() + u' ' + t[QStringLiteral("status")].toString().section(u':', 0, 0) + u' ' +
                QString::number(t[QStringLiteral("summary")][QStringLiteral("created")].toInt());
  EXPECT_EQ(seen, (QStringList{QStringLiteral("127.0.0.1 ") + db + QStringLiteral(" done 2"),
                               QStringLiteral("localhost ") + second + QStringLiteral(" done 2"),
                               QStringLiteral("127.0.0.1 NoSuchDatabase failed 0")}));
  EXPECT_EQ(logins(), (QStringList{QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("o'neil"), QStringLiteral("tina"),
                                   QStringLiteral("uma")}));
  // Type 'S' selects SQL users, and principal_id above 4 leaves out the users that exist in every
  // SQL Server database.
  EXPECT_EQ(column(second, QStringLiteral("SELECT name FROM sys.database_principals WHERE type = 'S' AND principal_id > 4 ORDER BY name")),
            (QStringList{QStringLiteral("tina"), QStringLiteral("uma")}));
}

// A pseudo-terminal: what the program writes on it, and what is typed.
class TTerminal {
public:
  // O_NOCTTY keeps the test process from taking the terminal itself. grantpt, unlockpt and
  // ptsname_r give the name the program opens; on any failure the name stays empty, which the test
  // asserts against.
  TTerminal() : FMaster(::posix_openpt(O_RDWR | O_NOCTTY)) {
    char name[128] = {};
    if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0 && ::ptsname_r(FMaster, name, sizeof name) == 0)
      FName = QByteArray(name);
  }
  ~TTerminal() {
    if (FMaster >= 0) ::close(FMaster);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;
  const QByteArray& Name() const { return FName; }
  // Reads until the terminal shows text (at most 30 s); everything it showed so far.
  QByteArray WaitFor(const QByteArray& text) {
    QElapsedTimer t;
    t.start();
    while (!FShown.contains(text) && t.elapsed() < 30000) ReadSome(100);
    return FShown;
  }
  // Everything the terminal showed, once the program has ended.
  QByteArray Shown() {
    // ReadSome(0) does not wait, so this drains whatever is still pending and stops when nothing
    // is left.
    while (ReadSome(0)) {
    }
    return FShown;
  }
  // The bytes reach the program as typed keys on its terminal.
  void Type(const QByteArray& line) { EXPECT_EQ(::write(FMaster, line.constData(), size_t(line.size())), line.size()); }

private:
  bool ReadSome(int ms) {
    pollfd p{FMaster, POLLIN, 0};
    // False on timeout, error or no data, which ends the loops of WaitFor and Shown.
    if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return false;
    char buffer[512];
    const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
    if (n > 0) FShown.append(buffer, n);
    return n > 0;
  }
  int FMaster;
  QByteArray FName, FShown;
};

TEST_F(CommandLine, OnATerminalThePasswordsAreAskedWithoutEchoAndCreateAsksOnceBeforeItStarts) {
  seed();
  TTerminal terminal;
  ASSERT_FALSE(terminal.Name().isEmpty());
  TProgram p(settings, terminal.Name());
  // mid(0, 7) keeps the logon up to --user sa and drops --password-stdin, so both passwords are
  // asked on the terminal. Without --yes, create shows what it will do and asks "Go on?". The
  // screen must contain neither password, proving echo was off.
  p.Start(logon("create").mid(0, 7) + QStringList{QStringLiteral("--only"), QStringLiteral("bob")}, QByteArray());
  terminal.WaitFor("Password of sa on " + server->Server().toUtf8() + ": ");
  terminal.Type(StandinServer::Password().toUtf8() + "\n");
  terminal.WaitFor("\"User password\" of the new logins: ");
  terminal.Type("-Typed9-\n");
  const QByteArray shown = terminal.WaitFor("Go on? [y/N] ");
  EXPECT_TRUE(shown.contains("Create logins and users on the server " + server->Server().toUtf8() + ", in the database " + db.toUtf8()))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains("1 user(s), 0 of them administrators")) << shown.toStdString();
  terminal.Type("y\n");
  const TRun r = p.Finish();
  EXPECT_EQ(r.Status, 0) << Show(r);
  const QByteArray all = terminal.Shown();
  EXPECT_FALSE(all.contains("Typed9") || all.contains(StandinServer::Password().toUtf8())) << "the passwords are not echoed: "
                                                                                           << all.toStdString();
  EXPECT_TRUE(canLogIn(QStringLiteral("bob"), QStringLiteral("Pref-Typed9-Suf")));
}

TEST_F(CommandLine, CtrlCStopsBeforeTheNextUserAndReportsTheRestNotProcessed) {
  QStringList ids;
  // Ids cc0000 to cc0999, zero-padded to four digits.
  for (int i = 0; i < 1000; ++i) ids << QStringLiteral("cc%1").arg(i, 4, 10, QChar(u'0'));
  addUsers(ids);
  TProgram p(settings);
  p.Start(logon("create") + QStringList{QStringLiteral("--all"), QStringLiteral("--yes")}, passwords());
  // After the progress line for 100 users, SIGINT stops the run. The users not reached are
  // reported as not processed, "stopped", with status 1. Created plus not processed must equal
  // 1000, so no user is lost or counted twice.
  ASSERT_TRUE(p.WaitForError(QStringLiteral("100 of 1000 users done"), 120000)) << Show(p.Finish());
  p.Interrupt();
  const TRun r = p.Finish();
  EXPECT_EQ(r.Status, 1) << Show(r);
  const qsizetype notProcessed = r.Out.count(QStringLiteral("  not processed  stopped"));
  EXPECT_GT(notProcessed, 0) << Show(r);
  const qsizetype created = logins().size();
  EXPECT_EQ(created + notProcessed, 1000) << Show(r);
  EXPECT_TRUE(r.Out.contains(QStringLiteral("not processed: %1.").arg(notProcessed))) << Show(r);
}

}  // namespace
