// The server-backed dataset: parameter parsing, and against the SQL Server stand-in
// through the real ODBC driver: column types, fetch modes, execute, changes through the
// per-type statements, and bad input (syntax error, missing parameter, lost session).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/SqlMonitor.h"
#include "platform/odbc/MSDataSet.h"
#include "platform/odbc/MSDescribe.h"
#include "platform/odbc/MSStatement.h"
#include "tests/platform/odbc/StandinServer.h"

namespace {

// ---------------------------------------------------------------------------
// Parameter parsing (no server)

struct ParseCase {
  // Case label, used both as the suffix of the generated test name and by PrintTo below.
  const char* name;
  // Input text with colon-prefixed parameter names.
  QString sql;
  // Expected text after parsing, with each parameter marker replaced by a bare question mark.
  QString text;
  // Expected names in marker order, one entry per occurrence, so a repeated name appears once for
  // each place it is used.
  QStringList positions;
  QString named;   // the text with @P1.. as the server's describe procedure takes it
};

class ParamParsing : public ::testing::TestWithParam<ParseCase> {};

// Each case feeds one SQL text through the parser and checks all three outputs, so a marker
// skipped in the text but counted in the positions (or the reverse) fails here.
TEST_P(ParamParsing, ReplacesParametersOutsideQuotesCommentsAndBrackets) {
  const ParseCase& c = GetParam();
  const TParsedSQL p = ParseSQLParams(c.sql);
  EXPECT_EQ(p.Text, c.text);
  EXPECT_EQ(p.Positions, c.positions);
  // NamedMarkersText numbers the question marks left to right from @P1, so its count always
  // matches the length of Positions.
  EXPECT_EQ(NamedMarkersText(p), c.named);
}

// The cases cover text that must stay untouched: a quoted literal with a doubled quote, a
// bracketed name with an escaped closing bracket, both comment styles, the double colon of a
// static call, a time literal, and an unclosed quote that swallows the rest. A question mark
// inside a literal is also kept out of the numbering, so it does not become @P1.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamParsing,
    ::testing::Values(
        ParseCase{"plain", "select * from t where a = :a and b=:B_2", "select * from t where a = ? and b=?", {"a", "B_2"},
                  "select * from t where a = @P1 and b=@P2"},
        ParseCase{"repeated", "select :x, :y, :x", "select ?, ?, ?", {"x", "y", "x"}, "select @P1, @P2, @P3"},
        ParseCase{"quoted", "select ':a', 'it''s :b', \":c\" from t", "select ':a', 'it''s :b', \":c\" from t", {},
                  "select ':a', 'it''s :b', \":c\" from t"},
        ParseCase{"bracketed", "select [x:y]] :z] from t", "select [x:y]] :z] from t", {}, "select [x:y]] :z] from t"},
        ParseCase{"comments", "select 1 -- :a\n/* :b */ + :c", "select 1 -- :a\n/* :b */ + ?", {"c"},
                  "select 1 -- :a\n/* :b */ + @P1"},
        ParseCase{"double_colon", "select geography::Point(1, 2, 4326)", "select geography::Point(1, 2, 4326)", {},
                  "select geography::Point(1, 2, 4326)"},
        ParseCase{"time_literal_and_label", "select '10:30'", "select '10:30'", {}, "select '10:30'"},
        ParseCase{"unclosed_quote", "select ':a", "select ':a", {}, "select ':a"},
        ParseCase{"question_mark_in_a_literal", "select '?', :a", "select '?', ?", {"a"}, "select '?', @P1"}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// Gives gtest a readable name for a case instead of a byte dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The declarations follow the types of the values, in order. The 4001-character string becomes
// nvarchar(max), while the one-letter string and the Null value both get nvarchar(4000).
TEST(ParamDeclarations, FollowTheBoundValues) {
  EXPECT_EQ(ParameterDeclarations({Variant(1), Variant(int64_t(5)), Variant(1.5), Variant(true),
                                   Variant(QStringLiteral("a")), Variant(QString(4001, u'x')),
                                   Variant(QByteArray("b")), Variant::Null()}),
            QStringLiteral("@P1 int, @P2 bigint, @P3 float, @P4 bit, @P5 nvarchar(4000), @P6 nvarchar(max), "
                           "@P7 varbinary(max), @P8 nvarchar(4000)"));
  // No values gives an empty string, not a blank declaration list.
  EXPECT_EQ(ParameterDeclarations({}), QString());
}

// Setting new text rebuilds the list by name. Because ':A' matches the old 'a', its value 7
// survives, while 'b' is gone. With ParamCheck off, the text is no longer parsed, so the count
// drops to 0.
TEST(ParamList, KeepsValuesOfNamesThatStayAndDropsOthers) {
  TMSQuery q;
  q.SQL().SetText(QStringLiteral("select :a, :b"));
  ASSERT_EQ(q.ParamCount(), 2);
  q.ParamByName(QStringLiteral("a")).SetAsInteger(7);
  q.SQL().SetText(QStringLiteral("select :A, :c"));
  EXPECT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.ParamByName(QStringLiteral("a")).AsInteger(), 7);
  EXPECT_EQ(q.FindParam(QStringLiteral("b")), nullptr);
  q.SetParamCheck(false);
  q.SQL().SetText(QStringLiteral("select :a"));
  EXPECT_EQ(q.ParamCount(), 0);
}

// Without SetConnection, both Open and Execute raise EDatabaseError, and the dataset is left
// closed.
TEST(ClosedDataSet, NeedsAConnection) {
  TMSQuery q;
  q.SQL().SetText(QStringLiteral("select 1"));
  EXPECT_THROW(q.Open(), EDatabaseError);
  EXPECT_FALSE(q.Active());
  EXPECT_THROW(q.Execute(), EDatabaseError);
}

// ---------------------------------------------------------------------------
// Against the stand-in

class MSDataSetServer : public ::testing::Test {
protected:
  // Runs once for the whole suite. A port of 0 means the server did not start, so the tables are
  // skipped and each test then fails in SetUp with the server's error text. ds_types holds one
  // column per SQL type. Row 1 fills every column; row 2 fills only id.
  static void SetUpTestSuite() {
    server = new StandinServer();
    if (server->Port() == 0) return;
    auto c = NewConnection();
    c->ExecSQL(QStringLiteral(
        "create table ds_types (id int, g uniqueidentifier, dt datetime, m money, d decimal(10,2), b bit, "
        "vb varbinary(max), im image, vm varchar(max), tx text, nm nvarchar(max), nt ntext, vc varchar(10), "
        "ch char(4), bi bigint, fl float)"));
    // The money value has four decimals; it is checked below as a scaled integer.
    c->ExecSQL(QStringLiteral(
        "insert into ds_types values (1, '6F9619FF-8B86-D011-B42D-00C04FC964FF', '2024-02-29 13:45:10', "
        "922337203685477.5807, 12345678.91, 1, 0x0102FF, 0xCAFE, 'long text', 'old text', N'\x017D\x0161 wide', "
        "N'old wide', 'ab  ', 'xy', 9000000000, 2.5)"));
    // Row 2 leaves every column but id NULL for the null checks.
    c->ExecSQL(QStringLiteral(
        "insert into ds_types (id) values (2)"));
    c->ExecSQL(QStringLiteral("create table ds_rows (n int)"));
    // ds_rows holds 1..10, and later tests rely on exactly 10 rows.
    for (int i = 1; i <= 10; ++i) c->ExecSQL(QStringLiteral("insert into ds_rows values (%1)").arg(i));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Each test gets its own session and query. The ASSERT ends the test early when the server has
  // no port, printing why.
  void SetUp() override {
    ASSERT_NE(server->Port(), 0) << server->Error().toStdString();
    conn = NewConnection();
    q = std::make_unique<TMSQuery>();
    q->SetConnection(conn.get());
  }
  // The query goes first because it holds the raw pointer from conn.get().
  void TearDown() override {
    q.reset();
    conn.reset();
  }

  // Only configures the component, without opening it. Every call yields a separate session, which
  // is how the lost-session test can kill the other one.
  static std::unique_ptr<TMSConnection> NewConnection() {
    auto c = std::make_unique<TMSConnection>();
    c->SetServer(server->Server());
    c->SetDatabase(QStringLiteral("master"));
    c->SetUsername(QStringLiteral("sa"));
    c->SetPassword(StandinServer::Password());
    return c;
  }

  static StandinServer* server;
  std::unique_ptr<TMSConnection> conn;
  std::unique_ptr<TMSQuery> q;
};
StandinServer* MSDataSetServer::server = nullptr;

TEST_F(MSDataSetServer, ReadsEveryColumnTypeAndNulls) {
  q->SQL().SetText(QStringLiteral("select * from ds_types order by id"));
  // FetchAll makes RecordCount report both rows right after Open.
  q->SetFetchAll(true);
  q->Open();
  ASSERT_EQ(q->RecordCount(), 2);
  const struct {
    const char* field;
    TFieldType type;
  } types[] = {
      {"id", TFieldType::ftInteger},   {"g", TFieldType::ftGuid},      {"dt", TFieldType::ftDateTime},
      {"m", TFieldType::ftCurrency},   {"d", TFieldType::ftBCD},       {"b", TFieldType::ftBoolean},
      {"vb", TFieldType::ftBlob},      {"im", TFieldType::ftBlob},     {"vm", TFieldType::ftMemo},
      {"tx", TFieldType::ftMemo},      {"nm", TFieldType::ftWideMemo}, {"nt", TFieldType::ftWideMemo},
      {"vc", TFieldType::ftString},    {"ch", TFieldType::ftFixedChar}, {"bi", TFieldType::ftLargeint},
      {"fl", TFieldType::ftFloat},
  };
  // Types are compared by name so that a failure prints readable type names and the column.
  for (const auto& t : types)
    EXPECT_EQ(FieldTypeName(q->FieldByName(QString::fromLatin1(t.field))->DataType()), FieldTypeName(t.type)) << t.field;

  auto F = [&](const char* n) { return q->FieldByName(QString::fromLatin1(n)); };
  EXPECT_EQ(F("g")->AsString(), QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  int y, mo, d, h, mi, s, ms;
  DateTime::DecodeDate(F("dt")->AsDateTime(), y, mo, d);
  DateTime::DecodeTime(F("dt")->AsDateTime(), h, mi, s, ms);
  EXPECT_EQ(QList<int>({y, mo, d, h, mi, s}), QList<int>({2024, 2, 29, 13, 45, 10}));
  // The scaled value is the literal times 10000: 922337203685477.5807 becomes 9223372036854775807.
  EXPECT_EQ(F("m")->AsCurrency().Scaled, INT64_C(9223372036854775807));   // exact, no double on the way
  // The currency scale stays at four digits whatever the column's scale: 12345678.91 times 10000
  // gives 123456789100.
  EXPECT_EQ(F("d")->AsCurrency().Scaled, INT64_C(123456789100));
  EXPECT_TRUE(F("b")->AsBoolean());
  EXPECT_EQ(F("vb")->AsBytes(), QByteArray::fromHex("0102FF"));
  EXPECT_EQ(F("im")->AsBytes(), QByteArray::fromHex("CAFE"));
  EXPECT_EQ(F("vm")->AsString(), QStringLiteral("long text"));
  EXPECT_EQ(F("tx")->AsString(), QStringLiteral("old text"));
  EXPECT_EQ(F("nm")->AsString(), QString::fromUtf16(u"\u017D\u0161 wide"));
  EXPECT_EQ(F("nt")->AsString(), QStringLiteral("old wide"));
  EXPECT_EQ(F("vc")->AsString(), QStringLiteral("ab  "));   // trailing blanks of varchar stay by default
  EXPECT_EQ(F("ch")->AsString(), QStringLiteral("xy"));     // fixed char is trimmed by default
  EXPECT_EQ(F("bi")->AsLargeInt(), INT64_C(9000000000));
  EXPECT_DOUBLE_EQ(F("fl")->AsFloat(), 2.5);

  // Row 2, where every column except id is NULL.
  q->Next();
  for (const auto& t : types) {
    if (QLatin1String(t.field) == QLatin1String("id")) continue;
    EXPECT_TRUE(F(t.field)->IsNull()) << t.field;
  }
}

// With FetchAll off and FetchRows 3, Open reads only the first 3 rows. Last pulls the remaining 7,
// giving 10.
TEST_F(MSDataSetServer, FetchesOnDemandOrAllAtOnce) {
  q->SQL().SetText(QStringLiteral("select n from ds_rows order by n"));
  q->SetFetchAll(false);
  q->SetFetchRows(3);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 3);
  q->Last();
  EXPECT_EQ(q->RecordCount(), 10);
  EXPECT_EQ(q->FieldByName(QStringLiteral("n"))->AsInteger(), 10);
  // Closed before FetchAll is switched, so the next Open uses the new mode.
  q->Close();

  q->SetFetchAll(true);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 10);
  // Every row is read: the connection runs other statements meanwhile.
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select count(*) from ds_rows")).ToInt(), 10);
}

// The create and insert return no rows; Open passes over them to the first statement that does.
TEST_F(MSDataSetServer, OpensTheFirstResultSetOfABatch) {
  q->SQL().SetText(QStringLiteral("create table #b (i int); insert into #b values (5); select i from #b"));
  q->Open();
  ASSERT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->Fields(0)->AsInteger(), 5);
}

// An unnamed column is named Column plus its 1-based position. A second 'a' gets the suffix _1.
TEST_F(MSDataSetServer, NamesUnnamedAndRepeatedColumns) {
  q->SQL().SetText(QStringLiteral("select 1, 2 as a, 3 as a"));
  q->Open();
  EXPECT_EQ(q->FieldNames(), QStringList({"Column1", "a", "a_1"}));
  EXPECT_EQ(q->FieldByName(QStringLiteral("a_1"))->AsInteger(), 3);
}

// Only events from q are kept, since the connection also reports. A good open yields statement,
// parameters and fetch. The failing open yields statement then error. Rows above 8 are 9 and 10,
// hence "Fetched 2 rows".
TEST_F(MSDataSetServer, ReportsToTheSQLMonitor) {
  TMSSQLMonitor monitor;
  QList<TDATraceFlag> flags;
  QStringList texts;
  monitor.OnSQL = [&](TComponent* sender, const QString& text, TDATraceFlag flag) {
    if (sender != q.get()) return;
    flags << flag;
    texts << text;
  };
  monitor.SetActive(true);
  q->SQL().SetText(QStringLiteral("select n from ds_rows where n > :n"));
  q->ParamByName(QStringLiteral("n")).SetAsInteger(8);
  q->SetFetchAll(true);
  q->Open();
  q->Close();
  q->SQL().SetText(QStringLiteral("select * from ds_no_such_table"));
  EXPECT_THROW(q->Open(), EMSError);
  monitor.SetActive(false);
  EXPECT_EQ(flags, QList<TDATraceFlag>({TDATraceFlag::tfStmt, TDATraceFlag::tfParams, TDATraceFlag::tfQFetch,
                                        TDATraceFlag::tfStmt, TDATraceFlag::tfError}));
  EXPECT_EQ(texts.value(1), QStringLiteral(":n = 8"));
  EXPECT_EQ(texts.value(2), QStringLiteral("Fetched 2 rows"));
}

// :v is used twice and gets one position each time, so both a and c carry its value. The embedded
// quote shows the value is bound, not pasted into the text.
TEST_F(MSDataSetServer, BindsParametersByPosition) {
  q->SQL().SetText(QStringLiteral("select :v as a, :w as b, :v as c"));
  q->ParamByName(QStringLiteral("v")).SetAsString(QStringLiteral("x'y"));
  q->ParamByName(QStringLiteral("w")).SetAsInteger(4);
  q->Open();
  EXPECT_EQ(q->FieldByName(QStringLiteral("a"))->AsString(), QStringLiteral("x'y"));
  EXPECT_EQ(q->FieldByName(QStringLiteral("b"))->AsInteger(), 4);
  EXPECT_EQ(q->FieldByName(QStringLiteral("c"))->AsString(), QStringLiteral("x'y"));
}

// Three failures in turn, each leaving the dataset closed: a server syntax error (EMSError), a
// parameter with no value (EDatabaseError naming 'n'), and a statement that returns no result set.
// The final count proves the same connection still works.
TEST_F(MSDataSetServer, BadInputEndsInAClearErrorAndAClosedDataSet) {
  q->SQL().SetText(QStringLiteral("selec 1 frm"));
  EXPECT_THROW(q->Open(), EMSError);
  EXPECT_FALSE(q->Active());

  q->SQL().SetText(QStringLiteral("select n from ds_rows where n = :n"));
  try {
    q->Open();
    FAIL() << "a parameter without a value must not run";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().contains(QLatin1String("'n'"))) << e.Message().toStdString();
  }
  EXPECT_FALSE(q->Active());

  q->SQL().SetText(QStringLiteral("update ds_rows set n = n where 1 = 0"));
  EXPECT_THROW(q->Open(), EDatabaseError);   // nothing to open
  EXPECT_FALSE(q->Active());
  // The connection is still usable.
  q->SQL().SetText(QStringLiteral("select count(*) from ds_rows"));
  q->Open();
  EXPECT_EQ(q->Fields(0)->AsInteger(), 10);
}

// The #e temp table is visible to q because it runs on the same session conn. RowsAffected adds up
// the batch: 1 + 1 = 2 for the two inserts, and 2 for the update of both rows.
TEST_F(MSDataSetServer, ExecuteCountsRowsAndOpensOnRows) {
  conn->ExecSQL(QStringLiteral("create table #e (i int)"));
  int executed = 0;
  // ok counts as 1 per successful Execute, so the two statements give 2 before the select runs.
  q->AfterExecute = [&](TDataSet*, bool ok) { executed += ok; };
  q->SQL().SetText(QStringLiteral("insert into #e values (1); insert into #e values (2)"));
  q->Execute();
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->RowsAffected(), 2);
  q->SQL().SetText(QStringLiteral("update #e set i = i + :d"));
  q->ParamByName(QStringLiteral("d")).SetAsInteger(10);
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_EQ(executed, 2);

  q->SQL().SetText(QStringLiteral("select i from #e order by i"));
  // Execute on a statement that returns rows opens the dataset. The smallest value is 1 + 10 = 11.
  q->Execute();
  ASSERT_TRUE(q->Active());
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->Fields(0)->AsInteger(), 11);

  // The conversion error comes from the server, so it arrives as EMSError.
  q->SQL().SetText(QStringLiteral("insert into #e values ('not a number')"));
  EXPECT_THROW(q->Execute(), EMSError);
}

// With no SQLUpdate text, Post raises an error naming SQLUpdate. Cancel then restores 'one'.
TEST_F(MSDataSetServer, PostsAndDeletesThroughTheStatementsOfEachType) {
  conn->ExecSQL(QStringLiteral("create table ds_edit (id int, name varchar(20))"));
  conn->ExecSQL(QStringLiteral("insert into ds_edit values (1, 'one')"));
  q->SQL().SetText(QStringLiteral("select id, name from ds_edit order by id"));
  q->Open();

  // No statement for the change: a clear error, nothing stored.
  q->Edit();
  q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("uno"));
  try {
    q->Post();
    FAIL() << "posting without SQLUpdate must raise";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().contains(QLatin1String("SQLUpdate"))) << e.Message().toStdString();
  }
  q->Cancel();
  EXPECT_EQ(q->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("one"));

  QStringList steps;
  // Records the statement type and parameter count for each change. The update has three: id, name
  // and OLD_id.
  q->BeforeUpdateExecute = [&](TDataSet*, TStatementTypes t, TParams& p) {
    steps << QStringLiteral("before %1 %2").arg(t.Contains(TStatementType::stUpdate) ? "update" : "other").arg(p.Count());
  };
  q->AfterUpdateExecute = [&](TDataSet*, TStatementTypes, TParams&) { steps << QStringLiteral("after"); };
  q->SQLUpdate().SetText(QStringLiteral("update ds_edit set id = :id, name = :name where id = :OLD_id"));
  q->SQLInsert().SetText(QStringLiteral("insert into ds_edit (id, name) values (:id, :name)"));
  q->SQLDelete().SetText(QStringLiteral("delete from ds_edit where id = :OLD_id"));
  // The refresh returns upper(name), so reading "SIX" back proves it ran after the insert.
  q->SQLRefresh().SetText(QStringLiteral("select upper(name) as name from ds_edit where id = :id"));
  // roAfterInsert is what makes SQLRefresh run after each insert.
  q->RefreshOptions().Include(TRefreshOption::roAfterInsert);

  q->Edit();
  q->FieldByName(QStringLiteral("id"))->SetAsInteger(5);
  q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("five"));
  q->Post();
  EXPECT_EQ(steps, QStringList({"before update 3", "after"}));
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select name from ds_edit where id = 5")).ToString(), QStringLiteral("five"));

  q->Append();
  q->FieldByName(QStringLiteral("id"))->SetAsInteger(6);
  q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("six"));
  q->Post();
  EXPECT_EQ(q->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("SIX"));   // read back after insert

  q->First();
  // The first row is the edited id 5, so deleting it leaves only id 6 on the server.
  q->Delete();
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select count(*) from ds_edit")).ToInt(), 1);

  // Strict update: a change that finds no row raises.
  conn->ExecSQL(QStringLiteral("delete from ds_edit"));
  // All rows were removed behind the dataset's back, so the update matches nothing and Post
  // raises.
  q->Edit();
  q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("gone"));
  EXPECT_THROW(q->Post(), EDatabaseError);
  q->Cancel();
}

// The cross join of ds_rows four times gives 10000 rows with 2000 characters of padding each. At
// FetchRows 10 that is about 1000 fetches, so most rows are still unread when the session is
// killed.
TEST_F(MSDataSetServer, ALostSessionWhileFetchingClosesTheDataSet) {
  conn->ExecSQL(QStringLiteral("create table #many (n int, pad varchar(2000))"));
  conn->ExecSQL(QStringLiteral(
      "insert into #many select a.n * 1000 + b.n * 100 + c.n * 10 + d.n, replicate('x', 2000) "
      "from ds_rows a, ds_rows b, ds_rows c, ds_rows d"));
  const int spid = conn->SPID();   // asked before the cursor keeps the session busy
  q->SQL().SetText(QStringLiteral("select n, pad from #many"));
  q->SetFetchAll(false);
  q->SetFetchRows(10);
  q->Open();
  ASSERT_TRUE(q->Active());
  // The KILL must come from another session, because this one is held by the open cursor.
  NewConnection()->ExecSQL(QStringLiteral("KILL %1").arg(spid));
  // Gives the server time to end the killed session before the next fetch.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool raised = false;
  try {
    while (!q->Eof()) q->Next();
  } catch (const Exception& e) {
    raised = true;
    EXPECT_EQ(e.ClassName(), QStringLiteral("EMSError")) << e.Message().toStdString();
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(q->Active());
}

}  // namespace
