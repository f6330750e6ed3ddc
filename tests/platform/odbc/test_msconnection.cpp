// The access layer against the SQL Server stand-in through the real FreeTDS driver:
// login, statements and cursors, parameters, server messages, errors, lost sessions.

#include <gtest/gtest.h>

#include <QUuid>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/SqlMonitor.h"
#include "platform/odbc/MSConnection.h"
#include "platform/odbc/MSStatement.h"
#include "tests/platform/odbc/StandinServer.h"

namespace {

class MSConnectionTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server = new StandinServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_NE(server->Port(), 0) << server->Error().toStdString(); }

  static std::unique_ptr<TMSConnection> NewConnection(const QString& user = QStringLiteral("sa"),
                                                      const QString& password = StandinServer::Password()) {
    auto c = std::make_unique<TMSConnection>();
    c->SetServer(server->Server());
    c->SetDatabase(QStringLiteral("master"));
    c->SetUsername(user);
    c->SetPassword(password);
    c->SetConnectionTimeout(10);
    return c;
  }
  static void Kill(int spid) {
    auto killer = NewConnection();
    killer->ExecSQL(QStringLiteral("KILL %1").arg(spid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  static StandinServer* server;
};
StandinServer* MSConnectionTest::server = nullptr;

TEST_F(MSConnectionTest, ConnectsRunsTheConnectEventsAndDisconnects) {
  auto c = NewConnection();
  QStringList events;
  c->BeforeConnect = [&](TComponent*) { events << QStringLiteral("before connect"); };
  c->AfterConnect = [&](TComponent*) { events << QStringLiteral("after connect"); };
  c->BeforeDisconnect = [&](TComponent*) { events << QStringLiteral("before disconnect"); };
  c->AfterDisconnect = [&](TComponent*) { events << QStringLiteral("after disconnect"); };
  c->Connect();
  EXPECT_TRUE(c->Connected());
  EXPECT_FALSE(c->ServerVersion().isEmpty());
  EXPECT_GT(c->SPID(), 0);
  c->Disconnect();
  EXPECT_FALSE(c->Connected());
  EXPECT_EQ(events, (QStringList{QStringLiteral("before connect"), QStringLiteral("after connect"),
                                 QStringLiteral("before disconnect"), QStringLiteral("after disconnect")}));
}

TEST_F(MSConnectionTest, AWrongPasswordRaisesTheServersLoginErrorAndStaysClosed) {
  auto c = NewConnection(QStringLiteral("sa"), QStringLiteral("wrong"));
  int seen = 0;
  c->OnError = [&](TComponent*, EMSError& e, bool&) { seen = e.ErrorCode(); };
  try {
    c->Connect();
    FAIL() << "the login succeeded";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.ErrorCode(), 18456);
    EXPECT_FALSE(e.Message().contains(QStringLiteral("wrong")));
  }
  EXPECT_EQ(seen, 18456);
  EXPECT_FALSE(c->Connected());
}

TEST_F(MSConnectionTest, APasswordWithConnectionStringSyntaxLogsInAndIsNeverTraced) {
  const QString pw = QStringLiteral("Pw;d=X{9z");
  auto admin = NewConnection();
  admin->ExecSQL(QStringLiteral("CREATE LOGIN odbc_special WITH PASSWORD = 'Pw;d=X{9z'"));
  QStringList traced;
  TMSSQLMonitor monitor;
  monitor.OnSQL = [&](TComponent*, const QString& text, TDATraceFlag) { traced << text; };
  monitor.SetActive(true);
  auto c = NewConnection(QStringLiteral("odbc_special"), pw);
  c->Connect();
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT SUSER_SNAME()")).ToString(), QStringLiteral("odbc_special"));
  c->Disconnect();
  monitor.SetActive(false);
  ASSERT_FALSE(traced.isEmpty());
  for (const QString& t : traced) EXPECT_FALSE(t.contains(pw)) << t.toStdString();
}

// Require gets a session over TLS where the server offers it (the stand-in does by
// default) and no session where it does not; off and request get sessions without.
TEST_F(MSConnectionTest, TheEncryptionSettingDecidesTheSessionsTls) {
  const QString encrypted = QStringLiteral("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID");
  auto c = NewConnection();
  c->Connect();
  EXPECT_EQ(c->QueryValue(encrypted).ToString(), QStringLiteral("TRUE"));
  c->Disconnect();
  c->SetEncryption(TMSEncryption::enRequest);
  c->Connect();
  EXPECT_EQ(c->QueryValue(encrypted).ToString(), QStringLiteral("FALSE"));
  c->Disconnect();

  StandinServer plain(QStringList{QStringLiteral("--tls"), QStringLiteral("off")});
  ASSERT_NE(plain.Port(), 0) << plain.Error().toStdString();
  auto p = NewConnection();
  p->SetServer(plain.Server());
  EXPECT_THROW(p->Connect(), EMSError) << "a server without TLS is refused under require";
  EXPECT_FALSE(p->Connected());
  p->SetEncryption(TMSEncryption::enOff);
  p->Connect();
  EXPECT_EQ(p->QueryValue(encrypted).ToString(), QStringLiteral("FALSE"));
}

TEST_F(MSConnectionTest, TracesConnectExecuteAndErrors) {
  QVector<TDATraceFlag> flags;
  TMSSQLMonitor monitor;
  monitor.OnSQL = [&](TComponent*, const QString&, TDATraceFlag f) { flags << f; };
  monitor.SetActive(true);
  auto c = NewConnection();
  c->ExecSQL(QStringLiteral("SELECT 1"));
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT * FROM no_such_table")), EMSError);
  c->StartTransaction();
  c->Commit();
  monitor.SetActive(false);
  for (TDATraceFlag f : {TDATraceFlag::tfConnect, TDATraceFlag::tfQExecute, TDATraceFlag::tfError, TDATraceFlag::tfTransact})
    EXPECT_TRUE(flags.contains(f)) << int(f);
}

TEST_F(MSConnectionTest, DescribesColumnsAndReadsTypedValues) {
  auto c = NewConnection();
  TMSStatement st(c.get());
  st.Execute(QStringLiteral(
      "SELECT CAST(42 AS int) AS i, CAST(N'text' AS nvarchar(20)) AS s, CAST(1.5 AS float) AS f, "
      "CAST(NULL AS int) AS n, CAST(12.3400 AS decimal(10,4)) AS d, "
      "CAST('2024-02-29 13:45:10.123' AS datetime) AS dt, CAST(0x0102FF AS varbinary(10)) AS b, "
      "CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uniqueidentifier) AS g"));
  ASSERT_EQ(st.ColumnCount(), 8);
  const auto& cols = st.Columns();
  EXPECT_EQ(cols[0].Name, QStringLiteral("i"));
  EXPECT_EQ(cols[1].Name, QStringLiteral("s"));
  EXPECT_EQ(cols[1].Size, 20);
  EXPECT_EQ(cols[4].Precision, 10);
  EXPECT_EQ(cols[4].Scale, 4);
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetInt64(0), 42);
  EXPECT_EQ(st.GetString(1), QStringLiteral("text"));
  EXPECT_DOUBLE_EQ(*st.GetDouble(2), 1.5);
  EXPECT_FALSE(st.GetInt64(3).has_value());
  EXPECT_DOUBLE_EQ(*st.GetDouble(4), 12.34);
  const TDateTime dt = *st.GetDateTime(5);
  EXPECT_EQ(DateTime::Format(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), dt), QStringLiteral("2024-02-29 13:45:10.123"));
  EXPECT_EQ(st.GetBytes(6), QByteArray::fromHex("0102ff"));
  EXPECT_EQ(st.GetGuid(7), QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
  EXPECT_FALSE(st.Fetch());
}

// char and varchar columns come as narrow text (UTF-8 from FreeTDS): accented letters,
// empty texts and NULL read as they are, row after row into the same buffer, and a
// varchar too long for the narrow read's room still reads whole.
TEST_F(MSConnectionTest, NarrowTextsReadAsTheyAreRowAfterRow) {
  auto c = NewConnection();
  const QString accented = QStringLiteral("Ren\u00E9e Stra\u00DFe \u00E0 \u00FF");
  const QString long3000 = QStringLiteral("x\u00E9").repeated(1500);
  c->ExecSQL(QStringLiteral("CREATE TABLE #narrow (k int, v varchar(40), f char(6), l varchar(3000))"));
  c->ExecSQL(QStringLiteral("INSERT INTO #narrow VALUES (1, 'plain', 'ab', 'x'), (2, ?, ?, ?), (3, '', '', ''), "
                            "(4, NULL, NULL, NULL), (5, 'last', 'abcdef', 'y')"),
             {Variant(accented), Variant(QStringLiteral("\u00E9")), Variant(long3000)});
  TMSStatement st(c.get());
  st.Execute(QStringLiteral("SELECT v, f, l FROM #narrow ORDER BY k"));
  struct Row {
    const char* Case;
    std::optional<QString> V, F, L;
  };
  const Row rows[] = {{"ascii", QStringLiteral("plain"), QStringLiteral("ab    "), QStringLiteral("x")},
                      {"accented", accented, QStringLiteral("\u00E9     "), long3000},
                      {"empty", QString(), QStringLiteral("      "), QString()},
                      {"null", std::nullopt, std::nullopt, std::nullopt},
                      {"after a null", QStringLiteral("last"), QStringLiteral("abcdef"), QStringLiteral("y")}};
  QString v, f, l;
  for (const Row& row : rows) {
    ASSERT_TRUE(st.Fetch()) << row.Case;
    const bool hasV = st.GetString(0, v), hasF = st.GetString(1, f), hasL = st.GetString(2, l);
    EXPECT_EQ(hasV ? std::optional<QString>(v) : std::nullopt, row.V) << row.Case;
    EXPECT_EQ(hasF ? std::optional<QString>(f) : std::nullopt, row.F) << row.Case;
    EXPECT_EQ(hasL ? std::optional<QString>(l) : std::nullopt, row.L) << row.Case;
    if (hasV) {
      EXPECT_FALSE(v.isNull()) << row.Case << ": a value is never NULL";
    }
  }
  EXPECT_FALSE(st.Fetch());
}

TEST_F(MSConnectionTest, LongValuesTravelInChunksBothWays) {
  auto c = NewConnection();
  const QString text = QString(QStringLiteral("a\u010D")).repeated(15000);
  const QByteArray bytes = QByteArray("xy\0z", 4).repeated(9000);
  c->ExecSQL(QStringLiteral("CREATE TABLE #big (t nvarchar(max), b varbinary(max))"));
  c->ExecSQL(QStringLiteral("INSERT INTO #big VALUES (?, ?)"), {Variant(text), Variant(bytes)});
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT LEN(t) FROM #big")).ToInt(), 30000);
  TMSStatement st(c.get());
  st.Execute(QStringLiteral("SELECT t, b FROM #big"));
  EXPECT_EQ(st.Columns()[0].Size, 0);   // (max)
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetString(0), text);
  EXPECT_EQ(st.GetBytes(1), bytes);
}

TEST_F(MSConnectionTest, PositionalParametersRoundTrip) {
  auto c = NewConnection();
  Currency money;
  money.Scaled = -1234567;  // -123.4567
  const QVector<Variant> values = {
      Variant(7), Variant(int64_t(1) << 40), Variant(2.25), Variant(true), Variant(QStringLiteral("\u010D\u0161\u017E \u20AC 'q'")),
      Variant(QByteArray::fromHex("00ff10")), Variant(money), Variant::FromDate(DateTime::EncodeDate(2023, 12, 31) + DateTime::EncodeTime(23, 59, 58, 500)),
      Variant(QString(QStringLiteral("L")).repeated(5000))};
  for (const Variant& v : values) {
    SCOPED_TRACE(v.TypeName().toStdString());
    const Variant back = c->QueryValue(QStringLiteral("SELECT ?"), {v});
    if (v.Type() == VarType::Currency) EXPECT_DOUBLE_EQ(back.ToDouble(), -123.4567);
    else if (v.Type() == VarType::Date) EXPECT_NEAR(back.ToDate(), v.ToDate(), 1.0 / 86400000.0 * 4);
    else EXPECT_TRUE(back.SameValue(v)) << back.ToString().left(40).toStdString();
  }
  EXPECT_TRUE(c->QueryValue(QStringLiteral("SELECT ?"), {Variant::Null()}).IsNull());
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT ? + ?"), {Variant(40), Variant(2)}).ToInt(), 42);
}

TEST_F(MSConnectionTest, ReportsRowsAffectedAndWalksSeveralResults) {
  auto c = NewConnection();
  c->ExecSQL(QStringLiteral("CREATE TABLE #t (id int)"));
  EXPECT_EQ(c->ExecSQL(QStringLiteral("INSERT INTO #t VALUES (1), (2), (3)")), 3);
  TMSStatement st(c.get());
  st.Execute(QStringLiteral("SELECT id FROM #t ORDER BY id; SELECT COUNT(*) AS n, MAX(id) AS m FROM #t"));
  int rows = 0;
  while (st.Fetch()) ++rows;
  EXPECT_EQ(rows, 3);
  ASSERT_TRUE(st.MoreResults());
  ASSERT_EQ(st.ColumnCount(), 2);
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetRow(), (QVector<Variant>{Variant(3), Variant(3)}));
  while (st.MoreResults()) EXPECT_EQ(st.ColumnCount(), 0);   // only row counts may follow
}

TEST_F(MSConnectionTest, EveryInformationalMessageReachesTheEventAndErrorsRaise) {
  auto c = NewConnection();
  c->Connect();
  QStringList infos;
  c->OnInfoMessage = [&](TComponent*, const EMSError& e) { infos << e.Message(); };
  int errors = 0;
  c->OnError = [&](TComponent*, EMSError&, bool&) { ++errors; };
  c->ExecSQL(QStringLiteral("PRINT 'one'; PRINT 'two'; RAISERROR('low', 10, 1); PRINT 'four'"));
  // Every record arrives; within one call the driver ranks them (its order, not the server's).
  infos.sort();
  EXPECT_EQ(infos, (QStringList{QStringLiteral("four"), QStringLiteral("low"), QStringLiteral("one"), QStringLiteral("two")}));
  EXPECT_EQ(errors, 0);
  infos.clear();
  try {
    c->ExecSQL(QStringLiteral("PRINT 'before'; RAISERROR('high', 16, 1)"));
    FAIL() << "no error";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.ErrorCode(), 50000);
    EXPECT_EQ(e.Message(), QStringLiteral("high"));
  }
  EXPECT_EQ(infos, QStringList{QStringLiteral("before")});
  EXPECT_EQ(errors, 1);
}

TEST_F(MSConnectionTest, AnErrorHandlerThatClearsFailTurnsTheErrorIntoTheSilentAbort) {
  auto c = NewConnection();
  try {
    c->ExecSQL(QStringLiteral("SELECT * FROM no_such_table"));
    FAIL();
  } catch (const EMSError& e) {
    EXPECT_EQ(e.ErrorCode(), 208);
    EXPECT_EQ(e.SQLState(), QStringLiteral("42S02"));
  }
  c->OnError = [](TComponent*, EMSError&, bool& fail) { fail = false; };
  EXPECT_THROW(c->ExecSQL(QStringLiteral("SELECT * FROM no_such_table")), EAbort);
}

// Runs for minutes on any server unless it is stopped.
const QString kLongLoop = QStringLiteral("DECLARE @i int = 0; WHILE @i < 2000000000 SET @i = @i + 1");

TEST_F(MSConnectionTest, CancelStopsARunningStatement) {
  auto c = NewConnection();
  c->Connect();
  TMSStatement st(c.get());
  std::atomic<bool> running{true};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    st.Cancel();
    running = false;
  });
  try {
    st.Execute(QStringLiteral("%1; SELECT 1").arg(kLongLoop));
    ADD_FAILURE() << "not cancelled";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.SQLState(), QStringLiteral("HY008")) << e.Message().toStdString();
  }
  canceller.join();
  EXPECT_FALSE(running.load());
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT 5")).ToInt(), 5);
}

TEST_F(MSConnectionTest, StatementsStopAtTheConnectionsTimeoutOrTheirOwn) {
  auto c = NewConnection();
  c->Connect();
  c->SetStatementTimeout(1);
  try {
    c->ExecSQL(kLongLoop);
    FAIL() << "no timeout";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.SQLState(), QStringLiteral("HYT00")) << e.Message().toStdString();
  }
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT 5")).ToInt(), 5) << "the session goes on";
  // A statement's own timeout wins over the connection's.
  c->SetStatementTimeout(0);
  TMSStatement st(c.get());
  st.SetQueryTimeout(1);
  EXPECT_THROW(st.Execute(kLongLoop), EMSError);
}

TEST_F(MSConnectionTest, CancelStatementsReachesTheRunningOneFromAnotherThread) {
  auto c = NewConnection();
  c->Connect();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c->CancelStatements();
  });
  try {
    c->ExecSQL(QStringLiteral("%1; SELECT 1").arg(kLongLoop));
    ADD_FAILURE() << "not cancelled";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.SQLState(), QStringLiteral("HY008")) << e.Message().toStdString();
  }
  canceller.join();
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT 6")).ToInt(), 6);
}

// A cancel from another thread while the owner stands between two calls of a run never
// reaches the driver then (its cancel would reset the statement's diagnostics unlocked):
// the owner's next call of that run cancels and raises; a new run forgets it.
TEST_F(MSConnectionTest, ACancelBetweenCallsStopsTheRunAtItsNextCall) {
  auto c = NewConnection();
  c->Connect();
  TMSStatement st(c.get());
  auto cancelFromAnotherThread = [&] { std::thread([&] { st.Cancel(); }).join(); };
  st.Execute(QStringLiteral("SELECT 1 UNION ALL SELECT 2"));
  cancelFromAnotherThread();
  try {
    st.Fetch();
    ADD_FAILURE() << "the fetch after the cancel ran";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.SQLState(), QStringLiteral("HY008")) << e.Message().toStdString();
  }
  st.Execute(QStringLiteral("SELECT 3"));
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetInt64(0), 3);
  cancelFromAnotherThread();   // the rest of the run of SELECT 3 is cancelled...
  st.Execute(QStringLiteral("SELECT 4"));   // ...and the next run starts afresh
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetInt64(0), 4);
  st.Close();
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT 5")).ToInt(), 5);
}

// Disabled while FreeTDS's own cancel races with the start of a call on the statement.
// This library sends the cancel only while the owner is inside a call that waits for the
// server; a cancel that lands in the first moments of such a call, before the statement
// has taken the connection, runs FreeTDS's path for an inactive statement, which writes the
// statement's diagnostics without its lock and releases the statement's lock that the owner
// holds (ThreadSanitizer: "unlock of an unlocked mutex" in SQLCancel, races inside the
// driver; also the assertion in tds_dataout_stream_write, and now and then the call never
// returns). Under ThreadSanitizer about half of 20 runs fail that way. Run it with
// --gtest_also_run_disabled_tests when the driver changes.
TEST_F(MSConnectionTest, DISABLED_CancellingWhileStatementsComeAndGoNeverReachesAFreedHandle) {
  // Run under the address and thread sanitizers: a cancel that read a handle while its
  // owner freed it shows there.
  auto c = NewConnection();
  c->Connect();
  std::atomic<bool> done{false};
  // A cancel every few milliseconds, as a user's Cancel or a timer sends them: FreeTDS's
  // SQLCancel resets the statement's error list without the statement's lock, so a tight
  // loop of cancels corrupts the driver's own state while a statement records its errors.
  std::thread canceller([&] {
    while (!done) {
      c->CancelStatements();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      answered += c->QueryValue(QStringLiteral("SELECT %1").arg(i)).ToInt() == i;
    } catch (const EMSError& e) {
      EXPECT_EQ(e.SQLState(), QStringLiteral("HY008")) << e.Message().toStdString();   // cancelled: fine
    }
  }
  done = true;
  canceller.join();
  EXPECT_GT(answered, 0);
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT 7")).ToInt(), 7);
}

struct LossCase {
  const char* name;
  TRetryMode mode;
  bool raises;
  bool connectedAfter;
};

class ConnectionLoss : public MSConnectionTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ConnectionLoss, TheRetryModeDecides) {
  const LossCase p = GetParam();
  auto c = NewConnection();
  c->Connect();
  const int spid = c->SPID();
  int lost = 0;
  TConnLostCause cause = TConnLostCause::clUnknown;
  c->OnConnectionLost = [&](TComponent*, TComponent*, TConnLostCause cl, TRetryMode& mode) {
    ++lost;
    cause = cl;
    mode = p.mode;
  };
  Kill(spid);
  bool raised = false;
  Variant result;
  try {
    result = c->QueryValue(QStringLiteral("SELECT 77"));
  } catch (const EMSError&) {
    raised = true;
  }
  EXPECT_EQ(raised, p.raises);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(cause, TConnLostCause::clExecute);
  EXPECT_EQ(c->Connected(), p.connectedAfter);
  if (!p.raises) {
    EXPECT_EQ(result.ToInt(), 77);
  }
  if (p.connectedAfter) {
    EXPECT_NE(c->SPID(), spid);
  }
  // Whatever the mode, the connection serves again (opened on first use).
  EXPECT_EQ(c->QueryValue(QStringLiteral("SELECT 1")).ToInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConnectionLoss,
                         ::testing::Values(LossCase{"Raise", TRetryMode::rmRaise, true, false},
                                           LossCase{"Reconnect", TRetryMode::rmReconnect, true, true},
                                           LossCase{"ReconnectExecute", TRetryMode::rmReconnectExecute, false, true}),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
