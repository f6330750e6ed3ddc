// The database component and its server connection against the SQL Server stand-in
// through the real ODBC driver.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "component/vxdatabase/vxDatabase.h"
#include "platform/SqlMonitor.h"
#include "platform/odbc/MSStatement.h"
#include "tests/app/provisioning/ServerProxy.h"
#include "tests/platform/odbc/StandinServer.h"

namespace {

// One StandinServer serves the whole suite, and each test gets a fresh component that has the sa
// logon set but is not yet connected.
class ServerSession : public ::testing::Test {
protected:
  // Starts the server once. When it is up, this creates the vx_reader login and user for the
  // EXECUTE AS tests and the table used by the destroy-commit test. Port 0 means startup failed,
  // and SetUp then fails every test with the server's error.
  static void SetUpTestSuite() {
    server = new StandinServer();
    if (server->Port() == 0) return;
    auto admin = Admin();
    admin->ExecSQL(QStringLiteral("CREATE LOGIN vx_reader WITH PASSWORD = 'Reader-Pw1'"));
    admin->ExecSQL(QStringLiteral("CREATE USER vx_reader FOR LOGIN vx_reader"));
    admin->ExecSQL(QStringLiteral("CREATE TABLE vx_destroy_commit (i int)"));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server->Port(), 0) << server->Error().toStdString();
    db = std::make_unique<TvxDatabase>();
    Logon(*db);
  }
  void TearDown() override { db.reset(); }

  // Sets the server, database master, user sa and a password; the parameter lets a test log on
  // with a wrong password.
  static void Logon(TvxDatabase& d, const QString& password = StandinServer::Password()) {
    d.SetServer(server->Server());
    d.SetDatabaseName(QStringLiteral("master"));
    d.SetUsername(QStringLiteral("sa"));
    d.SetPassword(password);
  }
  // Returns a separate TMSConnection, independent of the component under test, for preparing
  // objects, killing sessions and checking results. Callers use it without an explicit connect.
  static std::unique_ptr<TMSConnection> Admin() {
    auto c = std::make_unique<TMSConnection>();
    c->SetServer(server->Server());
    c->SetDatabase(QStringLiteral("master"));
    c->SetUsername(QStringLiteral("sa"));
    c->SetPassword(StandinServer::Password());
    return c;
  }
  // Ends the session with the server's KILL, then sleeps 100 ms so the server has finished the
  // kill before the test's next statement.
  static void Kill(int spid) {
    Admin()->ExecSQL(QStringLiteral("KILL %1").arg(spid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Connects, has the server kill the session and lets the driver reconnect (the statement
  // that finds the loss still fails). Gives the killed session's id.
  int KillAndReconnect() {
    db->Connect();
    TvxMSConnection* c = db->IntConnectionMS();
    // Reconnect mode is set before the kill so that the failing statement reconnects; the SPID is
    // read first because the reconnect changes it.
    c->SetRetryMode(TRetryMode::rmReconnect);
    const int spid = c->SPID();
    Kill(spid);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT 1")), EMSError);
    return spid;
  }

  static StandinServer* server;
  std::unique_ptr<TvxDatabase> db;
};
StandinServer* ServerSession::server = nullptr;

TEST_F(ServerSession, ConnectsAndDisconnects) {
  db->Connect();
  EXPECT_TRUE(db->Connected());
  EXPECT_GT(db->ConnectionSPID(), 0);
  EXPECT_FALSE(db->ServerVersion().isEmpty());
  QStringList names;
  db->GetDatabaseNames(names);
  EXPECT_TRUE(names.contains(QStringLiteral("master"), Qt::CaseInsensitive));
  // DB_NAME() confirms the session is in the database that Logon set.
  EXPECT_EQ(db->IntConnectionMS()->QueryValue(QStringLiteral("SELECT DB_NAME()")).ToString(), QStringLiteral("master"));
  db->Disconnect();
  EXPECT_FALSE(db->Connected());
}

// Disconnect with a message records that message and turns CanConnect off. The connection's
// open-on-first-use is then refused with EAbort, and the component stays closed until Connect
// clears the message.
TEST_F(ServerSession, AfterDisconnectNothingReopensUntilConnect) {
  db->Connect();
  db->Disconnect(QStringLiteral("Maintenance until noon"));
  EXPECT_EQ(db->DisconnectMessage(), QStringLiteral("Maintenance until noon"));
  EXPECT_FALSE(db->CanConnect());
  // A statement would open the connection on first use: it ends in the silent abort.
  EXPECT_THROW(db->IntConnectionMS()->ExecSQL(QStringLiteral("SELECT 1")), EAbort);
  EXPECT_FALSE(db->Connected());
  db->Connect();
  EXPECT_EQ(db->DisconnectMessage(), QString());
  EXPECT_EQ(db->IntConnectionMS()->QueryValue(QStringLiteral("SELECT 1")).ToInt(), 1);
}

// SQL Server reports a failed login as error 18456. The error message must not contain the
// password. CanConnect stays true, unlike after Disconnect, and no wait cursor remains counted
// after the failed attempt.
TEST_F(ServerSession, AWrongPasswordGivesTheLoginErrorAndLeavesTheComponentClosed) {
  TvxDatabase bad;
  Logon(bad, QStringLiteral("not-the-password"));
  try {
    bad.Connect();
    FAIL() << "connected with a wrong password";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.ErrorCode(), 18456);
    EXPECT_FALSE(e.Message().contains(QStringLiteral("not-the-password")));
  }
  EXPECT_FALSE(bad.Connected());
  EXPECT_TRUE(bad.CanConnect());
  EXPECT_EQ(bad.IntConnectionMS()->ErrorCode(), 18456);   // the connection's own recorder saw it
  EXPECT_EQ(SQLWaitCursorCount(), 0);
}

TEST_F(ServerSession, AnUnreachableServerFailsWithinTheConnectionTimeout) {
  // A listener that never answers: the TCP connect succeeds, the login never does.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero after value-initialization, so bind gets a free port from the OS, which
  // getsockname reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // vxConnectionTimeout is a global, so it is lowered to 2 s and restored before any check that
  // could end the test early. The 15 s bound leaves room for driver overhead.
  const int saved = vxConnectionTimeout;
  vxConnectionTimeout = 2;
  TvxDatabase silent;
  Logon(silent);
  // The server is given as "host,port".
  silent.SetServer(QStringLiteral("127.0.0.1,%1").arg(ntohs(addr.sin_port)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(silent.Connect(), EMSError);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  vxConnectionTimeout = saved;
  ::close(fd);
  EXPECT_LT(seconds, 15.0) << "the login waited far beyond its timeout";
  EXPECT_FALSE(silent.Connected());
}

// Setting ExecuteAs before Connect makes the session run as vx_reader: USER_NAME() returns it, and
// ExecuteAsOrUserName prefers it over the login name.
TEST_F(ServerSession, ExecuteAsImpersonatesAnExistingUser) {
  db->SetExecuteAs(QStringLiteral("vx_reader"));
  db->Connect();
  EXPECT_EQ(db->IntConnectionMS()->QueryValue(QStringLiteral("SELECT USER_NAME()")).ToString(), QStringLiteral("vx_reader"));
  EXPECT_EQ(db->ExecuteAs(), QStringLiteral("vx_reader"));
  EXPECT_EQ(db->ExecuteAsOrUserName(), QStringLiteral("vx_reader"));
}

// Three names that cannot be used: one that does not exist, one carrying a quote and a trailing
// statement, and one with a closing bracket. In each case the component still connects, clears
// ExecuteAs, falls back to sa and records no error.
TEST_F(ServerSession, AnExecuteAsUserThatCannotBeUsedIsSwallowedAndCleared) {
  const QString names[] = {QStringLiteral("nobody_here"), QStringLiteral("x'; CREATE TABLE vx_pwned (i int); --"),
                           QStringLiteral("a]b")};
  for (const QString& name : names) {
    TvxDatabase d;
    Logon(d);
    d.SetExecuteAs(name);
    d.Connect();
    EXPECT_TRUE(d.Connected()) << name.toStdString();
    EXPECT_EQ(d.ExecuteAs(), QString()) << name.toStdString();
    EXPECT_EQ(d.ExecuteAsOrUserName(), QStringLiteral("sa"));
    EXPECT_EQ(d.IntConnectionMS()->ErrorCode(), 0) << "an impersonation failure is not reported";
    EXPECT_EQ(d.IntConnectionMS()->QueryValue(QStringLiteral("SELECT SUSER_SNAME()")).ToString(), QStringLiteral("sa"));
  }
  // Checked through Admin after all three cases: the statement inside the second name must not
  // have run, so vx_pwned does not exist.
  EXPECT_TRUE(Admin()->QueryValue(QStringLiteral("SELECT OBJECT_ID('vx_pwned')")).IsNull());
}

// A fresh connection has no lost id, and its ConnectionId equals the server's connection_id for
// this session.
TEST_F(ServerSession, TheConnectionIdIsTheServers) {
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  EXPECT_TRUE(c->ConnectionIdLost().isNull());
  ASSERT_FALSE(c->ConnectionId().isNull());
  TMSStatement st(c);
  st.Execute(QStringLiteral("SELECT connection_id FROM sys.dm_exec_connections WHERE session_id = @@SPID"));
  ASSERT_TRUE(st.Fetch());
  // GetGuid returns an optional; value_or gives a null QUuid for NULL, which cannot equal the
  // non-null id asserted above.
  EXPECT_EQ(c->ConnectionId(), st.GetGuid(0).value_or(QUuid()));
}

// With rmReconnect, a kill moves the old id to ConnectionIdLost, and the new session gets a
// different id and SPID. The cause is recorded as clExecute, with a lost time after zero.
TEST_F(ServerSession, AReconnectAfterAKilledSessionMovesTheOldIdToTheLostId) {
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  c->SetRetryMode(TRetryMode::rmReconnect);
  const QUuid oldId = c->ConnectionId();
  const int oldSpid = c->SPID();
  Kill(oldSpid);
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT 1")), EMSError);   // reconnected, the statement still fails
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(c->ConnectionIdLost(), oldId);
  EXPECT_FALSE(c->ConnectionId().isNull());
  EXPECT_NE(c->ConnectionId(), oldId);
  EXPECT_NE(c->SPID(), oldSpid);
  EXPECT_EQ(c->ConnLostCause(), TConnLostCause::clExecute);
  EXPECT_GT(c->ConnectionLostTime(), 0);
}

// Under the default rmRaise there is no reconnect: the statement raises, the component reports
// itself closed, and the error message is kept.
TEST_F(ServerSession, WithRetryModeRaiseAStatementOnALostSessionRaises) {
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  ASSERT_EQ(c->RetryMode(), TRetryMode::rmRaise);
  Kill(c->SPID());
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT 1")), EMSError);
  EXPECT_EQ(c->ConnLostCause(), TConnLostCause::clExecute);
  EXPECT_GT(c->ConnectionLostTime(), 0);
  EXPECT_FALSE(db->Connected());
  EXPECT_NE(c->ErrorMessage(), QString());
}

// PRINT and RAISERROR at severity 10 fill only the InfoMessage fields; RAISERROR with message text
// reports number 50000. The 208 (invalid object) error from the missing table stays in
// ErrorMessage after the later note.
TEST_F(ServerSession, APrintFillsTheInformationalMessageAndLeavesTheError) {
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  c->ExecSQL(QStringLiteral("PRINT 'hello from the server'"));
  EXPECT_EQ(c->InfoMessageErrorMessage(), QStringLiteral("hello from the server"));
  EXPECT_EQ(c->ErrorMessage(), QString());
  EXPECT_EQ(c->ErrorCode(), 0);
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT * FROM vx_no_such_table")), EMSError);
  EXPECT_EQ(c->ErrorCode(), 208);
  const QString error = c->ErrorMessage();
  c->ExecSQL(QStringLiteral("RAISERROR('second note', 10, 1)"));
  EXPECT_EQ(c->InfoMessageErrorMessage(), QStringLiteral("second note"));
  EXPECT_EQ(c->InfoMessageErrorCode(), 50000);
  EXPECT_EQ(c->ErrorMessage(), error);
}

// Once OnError is set, the handler receives the error (208), and the connection's own ErrorCode
// stays 0.
TEST_F(ServerSession, TheComponentsErrorHandlerReplacesTheConnectionsRecorder) {
  int seen = 0;
  db->SetOnError([&](TComponent*, EMSError& e, bool&) { seen = e.ErrorCode(); });
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT * FROM vx_no_such_table")), EMSError);
  EXPECT_EQ(seen, 208);
  EXPECT_EQ(c->ErrorCode(), 0);
}

// The SPID learnt while connecting is cached, so reads send no @@SPID query. After
// ClearConnectionPool, the next read asks exactly once and later reads use the cache again. Only
// tfQExecute texts are counted.
TEST_F(ServerSession, TheSessionIdIsAskedAgainAfterClear) {
  db->Connect();
  int asked = 0;
  TMSSQLMonitor monitor;
  monitor.OnSQL = [&](TComponent*, const QString& text, TDATraceFlag flag) {
    if (flag == TDATraceFlag::tfQExecute && text.contains(QStringLiteral("@@SPID"))) ++asked;
  };
  monitor.SetActive(true);
  const int spid = db->ConnectionSPID();
  EXPECT_EQ(db->ConnectionSPID(), spid);
  EXPECT_EQ(asked, 0);   // learnt while connecting
  db->ClearConnectionPool();
  EXPECT_EQ(db->ConnectionSPID(), spid);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(db->ConnectionSPID(), spid);
  EXPECT_EQ(asked, 1);
  monitor.SetActive(false);
}

// ClearPasswordAfterConnect empties the component's Password after connecting, yet the pool keeps
// the password it used, so the reconnect succeeds. A new password reaches the connection only
// after a Disconnect, and the wrong one then makes Connect fail.
TEST_F(ServerSession, APasswordChangeReachesTheConnectionOnlyAfterItReopens) {
  db->SetClearPasswordAfterConnect(true);
  db->Connect();
  EXPECT_EQ(db->Password(), QString());
  db->Disconnect();
  db->Connect();   // logs in with the password the pool kept
  EXPECT_TRUE(db->Connected());
  db->SetPassword(QStringLiteral("wrong-now"));
  EXPECT_EQ(db->IntConnectionMS()->Password(), StandinServer::Password());   // connected: unchanged
  db->Disconnect();
  EXPECT_THROW(db->Connect(), EMSError);
}

// Uses its own component so that destroying it is part of the test; with @@TRANCOUNT at 1, the
// insert is seen through Admin afterwards.
TEST_F(ServerSession, DestroyingTheComponentCommitsAnOpenTransaction) {
  auto d = std::make_unique<TvxDatabase>();
  Logon(*d);
  d->Connect();
  d->IntConnectionMS()->ExecSQL(QStringLiteral("BEGIN TRANSACTION; INSERT INTO vx_destroy_commit VALUES (7)"));
  EXPECT_EQ(d->IntConnectionMS()->QueryValue(QStringLiteral("select @@TRANCOUNT")).ToInt(), 1);
  d.reset();
  EXPECT_EQ(Admin()->QueryValue(QStringLiteral("SELECT COUNT(*) FROM vx_destroy_commit WHERE i = 7")).ToInt(), 1);
}

TEST_F(ServerSession, WorkerThreadsEachUseTheirOwnSession) {
  db->Connect();
  std::vector<std::unique_ptr<TvxThreadBase>> workers;
  // The three run at the same time (each holds its connection until all have one): a
  // worker that ended may hand its connection on to a later one.
  static std::atomic<int> holding;
  // holding is static so the local struct can use it without a capture; it is reset because a
  // static keeps its value across repeated runs.
  holding = 0;
  struct W : TvxThreadBase {
    // Each worker starts in its constructor, and its destructor waits for it, so clearing the
    // vector below joins all three.
    W(TvxDatabase* d, int* out) : TvxThreadBase(true, 1), FDb(d), FOut(out) { Start(); }
    ~W() override { WaitFor(); }
    void Execute() override {
      try {
        *FOut = FDb->ConnectionSPID();
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message().toStdString();
      }
      ++holding;
      while (holding < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TvxDatabase* FDb;
    int* FOut;
  };
  int spids[3] = {0, 0, 0};
  for (int& s : spids) workers.push_back(std::make_unique<W>(db.get(), &s));
  // Destroying the workers waits for every thread, so the spids array is complete before the
  // checks.
  workers.clear();
  EXPECT_GT(spids[0], 0);
  EXPECT_NE(spids[0], spids[1]);
  EXPECT_NE(spids[1], spids[2]);
  // The component's own session is not one of the workers' sessions.
  EXPECT_NE(spids[0], db->ConnectionSPID());
}

// ---- why the previous session was lost (the server's connectivity ring buffer)

// The seven arguments GetDisconnectMessage formats, one per field.
const QString kAllArguments = QStringLiteral("%s|%s|%s|%s|%s|%s|%s");

// The message's time, then the six flags in their order.
QStringList DisconnectFields(TvxMSConnection* c) { return c->GetDisconnectMessage(kAllArguments).split(u'|'); }

// Asks until the server has recorded the loss, which it learns on a thread of its own.
QStringList AwaitDisconnectFields(TvxMSConnection* c) {
  QStringList fields = DisconnectFields(c);
  // Up to 100 tries 50 ms apart, about five seconds. An empty message splits into one field, so
  // fewer than seven fields means the loss is not recorded yet.
  for (int i = 0; i < 100 && fields.size() < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fields = DisconnectFields(c);
  }
  return fields;
}

// Before any loss, the message is empty, no dm_os_ring_buffers query is sent (the monitor counts
// such texts), and there is no entry.
TEST_F(ServerSession, BeforeAnyReconnectTheDisconnectMessageIsEmptyAndNothingIsAsked) {
  db->Connect();
  int asked = 0;
  TMSSQLMonitor monitor;
  monitor.OnSQL = [&](TComponent*, const QString& text, TDATraceFlag) {
    if (text.contains(QStringLiteral("dm_os_ring_buffers"))) ++asked;
  };
  monitor.SetActive(true);
  EXPECT_EQ(db->IntConnectionMS()->GetDisconnectMessage(kAllArguments), QString());
  monitor.SetActive(false);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(db->IntConnectionMS()->ConnectionLostRingBuffer(), nullptr);
}

TEST_F(ServerSession, AKilledSessionIsExplainedAfterTheReconnect) {
  const int oldSpid = KillAndReconnect();
  TvxMSConnection* c = db->IntConnectionMS();
  const QUuid oldId = c->ConnectionIdLost();
  ASSERT_FALSE(oldId.isNull());
  const QStringList fields = DisconnectFields(c);
  ASSERT_EQ(fields.size(), 7) << fields.join(u'|').toStdString();
  // mid(1) drops the time; a kill sets only the fifth of the six flags.
  EXPECT_EQ(fields.mid(1), QStringList({"False", "False", "False", "False", "True", "False"}));
  const TRingBufferConnectivity* entry = c->ConnectionLostRingBuffer();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(fields[0], DateTime::Format(QStringLiteral("ddddd t"), entry->RecordTime()));
  // The times are in days, so multiplying by MSecsPerDay gives milliseconds; 120000 ms is two
  // minutes.
  EXPECT_LT(std::abs(entry->RecordTime() - DateTime::Now()) * DateTime::MSecsPerDay, 120000.0)
      << "the entry's time is the local time of the kill";
  EXPECT_EQ(entry->SniConnectionId(), oldId);
  EXPECT_EQ(entry->Spid(), oldSpid);
  EXPECT_EQ(entry->RingBufferType(), QStringLiteral("RING_BUFFER_CONNECTIVITY"));
  EXPECT_EQ(entry->RecordType(), QStringLiteral("ConnectionClose"));
  EXPECT_EQ(entry->RemoteHost(), QStringLiteral("127.0.0.1"));
  EXPECT_GT(entry->Id(), 0);
  EXPECT_EQ(entry->OSError(), 0) << "not copied";
}

// The proxy cuts the connection in the middle of the request containing vx_cut_here, and only the
// second flag is set. The server records this loss on its own thread, so the fields are polled.
TEST_F(ServerSession, ASessionCutInsideARequestIsExplainedAsAReadError) {
  TServerProxy proxy(server->Port());
  db->SetServer(proxy.Server());
  db->SetEncryption(TMSEncryption::enOff);   // the proxy finds the request by its text
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  c->SetRetryMode(TRetryMode::rmReconnect);
  proxy.CutInsideRequestWith(QStringLiteral("vx_cut_here"));
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT 'vx_cut_here'")), EMSError);
  ASSERT_TRUE(proxy.Triggered());
  ASSERT_FALSE(c->ConnectionIdLost().isNull());
  const QStringList fields = AwaitDisconnectFields(c);
  ASSERT_EQ(fields.size(), 7) << fields.join(u'|').toStdString();
  EXPECT_EQ(fields.mid(1), QStringList({"False", "True", "False", "False", "False", "False"}));
}

// A plain Disconnect still moves the old id into ConnectionIdLost on the next Connect, but with no
// recorded loss there is no message and no entry.
TEST_F(ServerSession, ANormalDisconnectLeavesNoEntryAndNoMessage) {
  db->Connect();
  TvxMSConnection* c = db->IntConnectionMS();
  const QUuid oldId = c->ConnectionId();
  db->Disconnect();
  db->Connect();
  ASSERT_EQ(c->ConnectionIdLost(), oldId);
  EXPECT_EQ(c->GetDisconnectMessage(kAllArguments), QString());
  EXPECT_EQ(c->ConnectionLostRingBuffer(), nullptr);
}

// "%5:s" takes the argument at index 5 counted from zero, which is the fifth flag, True after a
// kill. Eight %s for seven arguments, or %d given a string, raise EConvertError, and the entry
// stays.
TEST_F(ServerSession, AMessageWithoutRoomForTheArgumentsRaisesTheFormattersError) {
  KillAndReconnect();
  TvxMSConnection* c = db->IntConnectionMS();
  EXPECT_TRUE(c->GetDisconnectMessage(QStringLiteral("Lost at %s, killed: %5:s")).endsWith(QStringLiteral(", killed: True")));
  EXPECT_THROW(c->GetDisconnectMessage(QStringLiteral("%s %s %s %s %s %s %s %s")), EConvertError);
  EXPECT_THROW(c->GetDisconnectMessage(QStringLiteral("lost at %d")), EConvertError);
  EXPECT_NE(c->ConnectionLostRingBuffer(), nullptr) << "the entry stays";
}

}  // namespace
