// The database component's own SQL against the SQL Server stand-in: ExecSQL, the
// one-value queries and their defaults, named transactions with the texts handed to
// the transaction log saver, identity values and existence tests.

#include <gtest/gtest.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QThread>
#include <mutex>

#include "tests/component/vxdatabase/dataset/DatasetFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

// Texts the transaction log saver hands over (on threads of its own).
struct TransLog {
  // Guards texts, because the saver's handler appends from its own threads while WaitFor reads the
  // list on the test thread.
  std::mutex m;
  QStringList texts;
  // Polls every 5 ms until at least n texts have arrived or 5000 ms have passed, then returns a
  // copy. After a timeout the copy may hold fewer than n texts, so callers check what it contains
  // rather than count on the wait having succeeded.
  QStringList WaitFor(int n) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      {
        std::lock_guard<std::mutex> l(m);
        // The size check and the copy are made under the lock, so a text appended in between is
        // never half seen.
        if (texts.size() >= n || t.elapsed() > 5000) return texts;
      }
      QThread::msleep(5);
    }
  }
};

class DatabaseQueries : public ServerFixture {
protected:
  // Runs once for the suite. The tables are made through the admin connection, so every test
  // starts with vx_names holding the rows 'a' and 'b', plus the identity table and vx_exec.
  static void SetUpTestSuite() {
    StartServer();
    // With port 0 the setup returns before creating any table.
    if (server->Port() == 0) return;
    auto a = Admin();
    a->ExecSQL(QStringLiteral("create table vx_names (n varchar(10))"));
    a->ExecSQL(QStringLiteral("insert into vx_names values ('a'), ('b')"));
    a->ExecSQL(QStringLiteral("create table vx_ident (id int identity(1,1), v int)"));
    a->ExecSQL(QStringLiteral("create table vx_exec (a int, b varchar(10))"));
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    ServerFixture::SetUp();
    log = std::make_shared<TransLog>();
    // The handler captures its own shared_ptr copy. A saver thread that calls it after the test
    // has ended then still writes into a live TransLog, not into one the next SetUp has replaced.
    auto l = log;
    // DefaultDatabase points at this test's component until TearDown clears it, after the
    // fixture's own teardown.
    DefaultDatabase = db.get();
    db->OnSaveTransToLog = [l](TComponent*, const QString& text) {
      std::lock_guard<std::mutex> g(l->m);
      l->texts << text;
    };
  }
  void TearDown() override {
    // The handler is removed before the fixture tears the component down.
    if (db) db->OnSaveTransToLog = nullptr;
    QThread::msleep(20);   // let saver threads that are still starting see no handler
    ServerFixture::TearDown();
    DefaultDatabase = nullptr;
  }
  // "<counter>: <text>" as the saver writes it.
  static QString Numbered(const QString& text) { return QString::number(TvxDatabase::TransactionCounter()) + QStringLiteral(": ") + text; }

  // A new log for each test, so texts from an earlier test never count toward WaitFor.
  std::shared_ptr<TransLog> log;
};

// The declared varchar size is the name's length plus one. "ab" has 2 characters and gives
// varchar(3). "o'k" has 3 and gives varchar(4), and only the literal doubles its quote.
TEST_F(DatabaseQueries, StatementTextsQuoteTheName) {
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("ab")));
  EXPECT_EQ(log->WaitFor(1).value(0), Numbered(QStringLiteral("Declare @t varchar(3) = 'ab'; Begin transaction @t;")));
  EXPECT_EQ(db->TransactionCount(), 1);
  EXPECT_TRUE(db->InTransaction());
  db->Commit(QStringLiteral("ab"));
  EXPECT_EQ(db->TransactionCount(), 0);

  // Three texts are awaited: the begin and commit of "ab", then this begin.
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("o'k")));
  // Each text travels on a thread of its own: their order of arrival is not fixed.
  EXPECT_TRUE(log->WaitFor(3).contains(Numbered(QStringLiteral("Declare @t varchar(4) = 'o''k'; Begin transaction @t;"))));
  // The stored name keeps the single quote; only the statement text doubles it.
  EXPECT_EQ(db->OpenedTransactionName(), QStringLiteral("o'k"));
  // A name that tries to end the statement stays a literal.
  EXPECT_TRUE(db->Rollback(QString()));
  // Because the quote is doubled, the whole name stays inside the literal. vx_names still existing
  // after the rollback shows the drop never ran.
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("x'; drop table vx_names; --")));
  EXPECT_TRUE(db->Rollback(QString()));
  EXPECT_TRUE(db->ObjectExists(QStringLiteral("vx_names")));
}

// A second start while "first" is open returns false and changes neither the count nor the stored
// name. It only adds a log text naming both transactions.
TEST_F(DatabaseQueries, AnOverlappingStartIsRefusedAndLogged) {
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("first")));
  EXPECT_FALSE(db->StartTransaction(QStringLiteral("second")));
  EXPECT_EQ(db->TransactionCount(), 1);
  EXPECT_EQ(db->OpenedTransactionName(), QStringLiteral("first"));
  // Two texts: the begin of "first" and the overlap message.
  const QStringList texts = log->WaitFor(2);
  EXPECT_TRUE(texts.contains(Numbered(QStringLiteral("Opened Transaction(first). Overlapped StartTransaction (second)!, "
                                                     "TransactionCount = 1"))))
      << texts.join(u'|').toStdString();
  // An empty name commits the stored "first", so the test leaves no transaction open.
  db->Commit(QString());
}

// "TvxDatabase.Destroy" has 19 characters, hence varchar(20) in the commit text written when the
// component is destroyed with its transaction open.
TEST_F(DatabaseQueries, DestroyingAComponentCommitsItsTransactionWithATextForTheLog) {
  auto other = std::make_unique<TvxDatabase>();
  Logon(*other);
  other->Connect();
  ASSERT_TRUE(other->StartTransaction(QStringLiteral("work")));
  other->ExecSQL(QStringLiteral("insert into vx_exec values (77, 'kept')"));
  // Destroying the component while "work" is still open.
  other.reset();
  EXPECT_TRUE(log->WaitFor(2).contains(
      Numbered(QStringLiteral("Declare @t varchar(20) = 'TvxDatabase.Destroy'; Commit transaction @t;"))))
      << log->WaitFor(2).join(u'|').toStdString();
  // db sees the row that other inserted only if the destroy committed it rather than rolling it
  // back.
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from vx_exec where a = 77"), 0), 1) << "committed";
}

// A name of only spaces counts as empty, so the stored "ab" is committed and the stored name is
// cleared.
TEST_F(DatabaseQueries, CommitWithAnEmptyNameCommitsTheStoredOne) {
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("ab")));
  db->Commit(QStringLiteral("  "));
  EXPECT_EQ(db->OpenedTransactionName(), QString());
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_TRUE(log->WaitFor(2).contains(Numbered(QStringLiteral("Declare @t varchar(3) = 'ab'; Commit transaction @t;"))));
}

// The named rollback of "zz" fails while "ab" is open. An error text goes to the log, and
// everything is rolled back anyway, which removes the inserted row.
TEST_F(DatabaseQueries, RollbackOfAnUnknownNameFallsBackToRollingBackEverything) {
  db->ExecSQL(QStringLiteral("delete from vx_exec"));
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("ab")));
  db->ExecSQL(QStringLiteral("insert into vx_exec values (1, 'x')"));
  EXPECT_TRUE(db->Rollback(QStringLiteral("zz")));
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_EQ(db->OpenedTransactionName(), QString());
  // The default of -1 would show a failed query; 0 shows the insert was undone.
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from vx_exec"), -1), 0);
  const QStringList texts = log->WaitFor(3);
  // Exactly three texts: the begin of "ab", the "zz" rollback statement and the error. The
  // server's wording inside the error is not fixed, so only its prefix and final '!' are checked.
  ASSERT_EQ(texts.size(), 3);
  const QString errorPrefix = Numbered(QStringLiteral("Transaction(zz) Rollback error: "));
  const auto error = std::find_if(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(errorPrefix); });
  ASSERT_NE(error, texts.end()) << texts.join(u'|').toStdString();
  EXPECT_TRUE(error->endsWith(QLatin1Char('!')));
  EXPECT_TRUE(texts.contains(Numbered(QStringLiteral("Declare @t varchar(3) = 'zz'; Rollback transaction @t;"))));
}

// A blank name and a commit without a transaction both throw, while a rollback without a
// transaction only returns false. The commit and rollback cases each write a text to the log.
TEST_F(DatabaseQueries, NoTransactionOrNoName) {
  try {
    db->StartTransaction(QStringLiteral(" "));
    // Reached only if no exception was thrown.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Transaction must have a name! Please add a name for the transaction!"));
  }
  try {
    db->Commit(QStringLiteral("t1"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Transaction(t1) not started! Commit not possible. TransactionCount = 0"));
  }
  EXPECT_FALSE(db->Rollback(QStringLiteral("t2")));
  const QStringList texts = log->WaitFor(2);
  EXPECT_TRUE(texts.contains(Numbered(QStringLiteral("Transaction(t1) not started! Commit not possible. TransactionCount = 0"))));
  EXPECT_TRUE(texts.contains(Numbered(QStringLiteral("Transaction(t2) not started! RollBack not possible! TransactionCount = 0"))));
}

// TransactionCount gives -1 here, not 0, which tells "not connected" apart from "no transaction
// open". The value queries return their defaults.
TEST_F(DatabaseQueries, ADisconnectedComponentAnswersNeutrally) {
  // Disconnected: no connection of the component opens again until Connect.
  TvxDatabase off;
  Logon(off);
  off.Connect();
  off.Disconnect(QStringLiteral("done"));
  EXPECT_FALSE(off.ExecSQL(QStringLiteral("select 1")));
  EXPECT_EQ(off.TransactionCount(), -1);
  EXPECT_FALSE(off.InTransaction());
  EXPECT_EQ(off.GetIntValue(QStringLiteral("select 5"), 9), 9);
  EXPECT_FALSE(off.ObjectExists(QStringLiteral("vx_names")));
  EXPECT_FALSE(off.ObjectExistsAndValid(QStringLiteral("vx_names")));
  EXPECT_FALSE(off.StartTransaction(QStringLiteral("t")));
  EXPECT_FALSE(off.Rollback(QStringLiteral("t")));
  EXPECT_THROW(off.Commit(QStringLiteral("t")), Exception);
  // Only the start and commit failures are checked in the log.
  const QStringList texts = log->WaitFor(3);
  EXPECT_TRUE(texts.contains(Numbered(QStringLiteral("ERR - Not connected: StartTransact failed - t"))));
  EXPECT_TRUE(texts.contains(Numbered(QStringLiteral("ERR - Not connected: Commit failed - t"))));
}

// Parameters bind by name, so :a receives 3 in both statements: the sum is 3 + 3 = 6. The 'y' row
// takes no second value.
TEST_F(DatabaseQueries, ExecSQLBindsParametersAndTraces) {
  db->ExecSQL(QStringLiteral("delete from vx_exec"));
  hooks->traces.clear();
  // A blank statement returns false before any hook runs.
  EXPECT_FALSE(db->ExecSQL(QStringLiteral("   ")));
  EXPECT_TRUE(hooks->traces.isEmpty());
  EXPECT_TRUE(db->ExecSQL(QStringLiteral("insert into vx_exec values (:a, :b); insert into vx_exec values (:a, 'y')"),
                          {Variant(3), Variant(QStringLiteral("x"))}));
  EXPECT_EQ(hooks->traces, QStringList({"Before ExecSQL|insert into vx_exec values (:a, :b); insert into vx_exec values (:a, 'y')",
                                         "After ExecSQL|0"}));
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select sum(a) from vx_exec"), -1), 6);
  // One value for two parameters throws EDatabaseError. A server error from the missing table
  // throws EMSError.
  EXPECT_THROW(db->ExecSQL(QStringLiteral("insert into vx_exec values (:a, :b)"), {Variant(1)}), EDatabaseError);
  EXPECT_THROW(db->ExecSQLNoParam(QStringLiteral("insert into vx_missing values (1)")), EMSError);
  // The wait cursor count is back to 0 even after both statements threw.
  EXPECT_EQ(SQLWaitCursorCount(), 0);
}

TEST_F(DatabaseQueries, OneValueQueriesAndTheirDefaults) {
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select 42"), -1), 42);
  // No row gives the default.
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select 1 where 1 = 0"), -1), -1);
  // A query error is swallowed and also gives the default.
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select broken syntax from"), -7), -7);   // dropped, default
  EXPECT_EQ(db->GetStringValue(QStringLiteral("select 'x'"), QStringLiteral("d")), QStringLiteral("x"));
  EXPECT_EQ(db->GetStringValue(QStringLiteral("select n from vx_names where 1 = 0"), QStringLiteral("d")), QStringLiteral("d"));
  // Rows are joined with CR LF: 'a' then 'b' gives "a\r\nb".
  EXPECT_EQ(db->GetStringValues(QStringLiteral("select n from vx_names order by n"), QStringLiteral("d")),
            QStringLiteral("a\r\nb"));
  // Unlike GetStringValue, an empty result gives an empty text, not the default "d".
  EXPECT_EQ(db->GetStringValues(QStringLiteral("select n from vx_names where 1 = 0"), QStringLiteral("d")), QString());
  EXPECT_DOUBLE_EQ(db->GetDoubleValue(QStringLiteral("select cast(2.5 as float)"), 0), 2.5);
  EXPECT_DOUBLE_EQ(db->GetDoubleValue(QStringLiteral("select 1 where 1 = 0"), 9.5), 9.5);
  EXPECT_TRUE(db->GetBoolValue(QStringLiteral("select cast(1 as bit)"), false));
  // With a default of true, a true result here can only come from the missing row.
  EXPECT_TRUE(db->GetBoolValue(QStringLiteral("select 1 where 1 = 0"), true));
  int y, m, d;
  DateTime::DecodeDate(db->GetDateTimeValue(QStringLiteral("select cast('2023-05-06' as datetime)"), 0), y, m, d);
  EXPECT_EQ(QList<int>({y, m, d}), QList<int>({2023, 5, 6}));
  int value = 17;
  // On no row the Find calls return false and leave the output untouched, 17 here.
  EXPECT_FALSE(db->FindIntValue(QStringLiteral("select 1 where 1 = 0"), value));
  EXPECT_EQ(value, 17);
  EXPECT_TRUE(db->FindIntValue(QStringLiteral("select 3"), value));
  EXPECT_EQ(value, 3);
  QString text = QStringLiteral("keep");
  EXPECT_FALSE(db->FindStringValue(QStringLiteral("select n from vx_names where 1 = 0"), text));
  EXPECT_EQ(text, QStringLiteral("keep"));
  // No TvxDataset remains among db's components after all these queries.
  EXPECT_EQ(db->ComponentCount() > 0, true);   // the pool at least; no dataset stays behind
  for (int i = 0; i < db->ComponentCount(); ++i) EXPECT_EQ(dynamic_cast<TvxDataset*>(db->Components(i)), nullptr);
}

TEST_F(DatabaseQueries, ExistenceTests) {
  // A temporary table of this connection, found below by the same component.
  db->ExecSQL(QStringLiteral("create table #vx_tmp (i int)"));
  EXPECT_TRUE(db->ObjectExists(QStringLiteral("#vx_tmp")));
  EXPECT_FALSE(db->ObjectExists(QStringLiteral("#vx_nope")));
  EXPECT_TRUE(db->ObjectExists(QStringLiteral("vx_names")));
  EXPECT_FALSE(db->ObjectExists(QStringLiteral("vx_nope")));
  // A name carrying a quote and trailing SQL gives false like any missing object.
  EXPECT_FALSE(db->ObjectExists(QStringLiteral("vx_names') is null select 1 --")));
  EXPECT_TRUE(db->ObjectExistsAndValid(QStringLiteral("#vx_tmp")));
  EXPECT_TRUE(db->ObjectExistsAndValid(QStringLiteral("vx_names")));
  EXPECT_FALSE(db->ObjectExistsAndValid(QStringLiteral("vx_nope')")));
}

TEST_F(DatabaseQueries, LastIdentityOnThisComponent) {
  // Two inserts, so the last identity equals the highest id.
  db->ExecSQL(QStringLiteral("insert into vx_ident (v) values (1)"));
  db->ExecSQL(QStringLiteral("insert into vx_ident (v) values (2)"));
  const int current = db->GetIntValue(QStringLiteral("select max(id) from vx_ident"), -1);
  EXPECT_EQ(db->LastIdentity(QString()), current);
  EXPECT_EQ(db->LastIdentity(QStringLiteral("vx_ident")), current);
  // The table name is quoted into the query, so this name finds no table and the result reads 0.
  EXPECT_EQ(db->LastIdentity(QStringLiteral("vx_ident')--")), 0);   // quoted: no such table, null
  TvxDataset& d = NewDataset(QStringLiteral("select 1 as a"));
  // A dataset on the same component reports the same identity.
  EXPECT_EQ(d.GetIdentity(QStringLiteral("vx_ident")), current);
  ds.reset();
  // Disconnecting frees the identity dataset; the next call makes a new one.
  db->Disconnect();
  db->Connect();
  EXPECT_EQ(db->LastIdentity(QStringLiteral("vx_ident")), current);
  db->Disconnect();
  EXPECT_THROW(db->LastIdentity(QString()), EDatabaseError);   // the open is dropped; the field is missing
}

}  // namespace
