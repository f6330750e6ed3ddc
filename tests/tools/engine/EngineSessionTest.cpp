// What the engine tells a client beyond rows: the DONE of every statement, statements
// described without running (sp_prepare, sp_describe_first_result_set, SET FMTONLY),
// and the session's own objects and settings.
#include "tests/tools/engine/EngineFixture.h"

namespace standin::test {
namespace {

using Session_ = EngineFixture;

// One parameterized case: name becomes the test's name, sql is the batch, and dones is the exact
// ordered list of completion tokens expected. A ':2' suffix appears where a statement updated or
// returned dn's two rows.
struct DoneCase {
  const char* name;
  const char* sql;
  std::vector<std::string> dones;
};

class DoneTest : public EngineFixture, public ::testing::WithParamInterface<DoneCase> {};

// Both procedures exist for every case: dn_quiet turns NOCOUNT on before a DECLARE, a SET, an
// UPDATE and a SELECT, and dn_loud has a DECLARE, a SET and a PRINT. SetAndDeclare's four
// statements give three DONEs because the DECLARE sends none. IF and WHILE send nothing of their
// own, and the WHILE body never runs. Each procedure yields two DONEINPROC and one DONEPROC, and
// none of dn_quiet's carries a count.
TEST_P(DoneTest, EveryStatementButADeclarationEndsWithADone) {
  ok("CREATE TABLE dn (a int); INSERT INTO dn VALUES (1), (2)");
  ok("CREATE PROCEDURE dn_quiet AS BEGIN SET NOCOUNT ON; DECLARE @v int; SET @v = 1; UPDATE dn SET a = a; SELECT @v END");
  ok("CREATE PROCEDURE dn_loud AS BEGIN DECLARE @v int; SET @v = 1; PRINT 'x' END");
  auto r = run(GetParam().sql);
  EXPECT_EQ(r.firstError(), "");
  EXPECT_EQ(r.dones, GetParam().dones);
}

INSTANTIATE_TEST_SUITE_P(Statements, DoneTest, ::testing::Values(
    DoneCase{"Ddl", "CREATE TABLE dn2 (a int); DROP TABLE dn2", {"DONE", "DONE"}},
    DoneCase{"SetAndDeclare", "SET NOCOUNT OFF; DECLARE @x int; SET @x = 1; PRINT 'p'", {"DONE", "DONE", "DONE"}},
    DoneCase{"Transaction", "BEGIN TRAN; UPDATE dn SET a = a; COMMIT", {"DONE", "DONE:2", "DONE"}},
    DoneCase{"ControlOfFlowSendsOnlyItsStatements", "IF 1 = 1 BEGIN SELECT a FROM dn END; WHILE 1 = 0 PRINT 'no'", {"DONE:2"}},
    DoneCase{"NocountSparesProcedureStatements", "EXEC dn_quiet", {"DONEINPROC", "DONEINPROC", "DONEPROC"}},
    DoneCase{"ProcedureStatements", "EXEC dn_loud", {"DONEINPROC", "DONEINPROC", "DONEPROC"}}),
    [](const ::testing::TestParamInfo<DoneCase>& i) { return std::string(i.param.name); });

// Builds an unnamed NVarChar(4000) RPC argument, the form used here for statement texts and
// parameter declaration lists.
RpcParam textParam(const char16_t* v) {
  RpcParam p;
  p.value = u16(v);
  p.type = TypeInfo{SqlType::NVarChar, 4000, 0, 0};
  return p;
}

// sp_prepare takes the handle slot, the declarations and the statement, in that order. Only the
// batch's SELECT has columns, so one empty set is expected. Its types come from the table (id not
// nullable, name varchar(20)) and from @n + 1 (int).
TEST_F(Session_, PrepareSendsTheStatementsColumnsAndRunsNothing) {
  ok("CREATE TABLE pr (id int NOT NULL, name varchar(20))");
  RecordingSink sink;
  std::vector<RpcParam> p{RpcParam{}, textParam(u"@n int"),
                          textParam(u"INSERT INTO pr VALUES (@n, 'x'); SELECT id, name, @n + 1 AS nx FROM pr WHERE id > @n")};
  // The handle slot is an int marked as output and given no value.
  p[0].type = types::kInt; p[0].output = true;
  sa->executeRpc(u"sp_prepare", p, sink);
  ASSERT_EQ(sink.firstError(), "");
  ASSERT_EQ(sink.sets.size(), 1u);
  const auto& cols = sink.sets[0].cols;
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, u"id");
  EXPECT_FALSE(cols[0].nullable);
  EXPECT_EQ(cols[1].type.type, SqlType::VarChar);
  EXPECT_EQ(cols[1].type.length, 20);
  EXPECT_EQ(cols[2].type.type, SqlType::Int);
  EXPECT_TRUE(sink.sets[0].rows.empty());
  // The empty table shows that the prepared INSERT never ran.
  EXPECT_EQ(one("SELECT COUNT(*) FROM pr"), "0");
  // No DONE is sent for each statement, only the one ending the RPC.
  EXPECT_EQ(sink.dones, std::vector<std::string>{"DONEPROC"});
}

// Here the statement comes first and the declarations second. The UPDATE is skipped, and the
// SELECT inside the IF is described although @flag has no value. @label takes its declared
// varchar(10). name + N'!' has no name, so it shows NULL, and it grows to nvarchar(31), whose
// max_length 62 is 31 characters at two bytes each.
TEST_F(Session_, DescribeFirstResultSetTypesColumnsAndParameters) {
  ok("CREATE TABLE df (id int IDENTITY(1,1) NOT NULL, amount decimal(12,2), name nvarchar(30), born datetime2)");
  RecordingSink sink;
  std::vector<RpcParam> p{textParam(u"UPDATE df SET name = name; IF @flag = 1 SELECT id, amount, @label AS label, name + N'!', born FROM df"),
                          textParam(u"@flag bit, @label varchar(10)")};
  sa->executeRpc(u"sys.sp_describe_first_result_set", p, sink);
  ASSERT_EQ(sink.firstError(), "");
  ASSERT_EQ(sink.sets.size(), 1u);
  const auto& rs = sink.sets[0];
  std::vector<std::string> wanted{"is_hidden", "column_ordinal", "name", "is_nullable", "system_type_id", "system_type_name",
                                  "max_length", "precision", "scale", "collation_name"};
  for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(text::toUtf8(rs.cols.at(i).name), wanted[i]);
  EXPECT_EQ(rs.cols.size(), 39u);
  std::vector<std::string> brief;
  for (auto& r : rs.rows) {
    std::string line;
    // Only the first nine columns are compared, which leaves collation_name out.
    for (size_t i = 0; i < 9; ++i) line += (i ? " | " : "") + show(r[i], rs.cols[i].type);
    brief.push_back(line);
  }
  EXPECT_EQ(brief, (std::vector<std::string>{
                       "0 | 1 | id | 0 | 56 | int | 4 | 10 | 0",
                       "0 | 2 | amount | 1 | 106 | decimal(12,2) | 9 | 12 | 2",
                       "0 | 3 | label | 1 | 167 | varchar(10) | 10 | 0 | 0",
                       "0 | 4 | NULL | 1 | 231 | nvarchar(31) | 62 | 0 | 0",
                       "0 | 5 | born | 1 | 42 | datetime2(7) | 8 | 27 | 7"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM df"), "0");

  RecordingSink none;
  std::vector<RpcParam> q{textParam(u"UPDATE df SET name = name")};
  sa->executeRpc(u"sp_describe_first_result_set", q, none);
  ASSERT_EQ(none.sets.size(), 1u);
  EXPECT_TRUE(none.sets[0].rows.empty());

  auto missing = run("EXEC sp_describe_first_result_set N'SELECT id FROM no_such_table'");
  EXPECT_EQ(missing.firstError(), "208: Invalid object name 'no_such_table'.");
}

// With FMTONLY on, the INSERT and the DELETE loop change nothing. Both IF branches send their
// columns, even the false one, which gives the empty sets for id and v. The WHILE condition sends
// no set, so the count after FMTONLY OFF is the third set and still shows the one original row.
TEST_F(Session_, FmtOnlySendsColumnsAndRunsNothing) {
  ok("CREATE TABLE fo (id int, v varchar(5)); INSERT INTO fo VALUES (1, 'a')");
  auto r = run("SET FMTONLY ON; INSERT INTO fo VALUES (2, 'b'); IF 1 = 0 SELECT id FROM fo ELSE SELECT v FROM fo;"
               "WHILE (SELECT COUNT(*) FROM fo) > 0 DELETE FROM fo; SET FMTONLY OFF; SELECT COUNT(*) FROM fo");
  ASSERT_EQ(r.firstError(), "");
  ASSERT_EQ(r.sets.size(), 3u);
  EXPECT_EQ(r.sets[0].cols.at(0).name, u"id");
  EXPECT_TRUE(r.sets[0].rows.empty());
  EXPECT_EQ(r.sets[1].cols.at(0).name, u"v");
  EXPECT_TRUE(r.sets[1].rows.empty());
  EXPECT_EQ(rowsOf(r.sets[2]), std::vector<std::string>{"1"});
}

// A # procedure is found only by its own session; another session gets 2812 for it.
TEST_F(Session_, TemporaryProceduresBelongToTheirSession) {
  ok("CREATE PROCEDURE #mine AS SELECT 'mine'");
  EXPECT_EQ(one("EXEC #mine"), "mine");
  EXPECT_EQ(one("USE tempdb; SELECT CASE WHEN OBJECT_ID('#mine') IS NULL THEN 0 ELSE 1 END"), "1");
  {
    auto other = connect("sa", kSaPassword);
    EXPECT_EQ(errorOf("EXEC #mine", other.get()), 2812);
    ok("CREATE PROCEDURE #mine AS SELECT 'theirs'", other.get());   // the same name, its own procedure
    EXPECT_EQ(one("EXEC #mine", other.get()), "theirs");
  }
  EXPECT_EQ(one("EXEC #mine"), "mine");
  // a rolled back CREATE and DROP leave the list as it was
  ok("BEGIN TRAN");
  ok("CREATE PROCEDURE #tx AS SELECT 1");
  ok("DROP PROCEDURE #mine; ROLLBACK");
  // The CREATE inside the rolled-back transaction left no #tx behind, and the DROP of #mine was
  // undone.
  EXPECT_EQ(errorOf("EXEC #tx"), 2812);
  EXPECT_EQ(one("EXEC #mine"), "mine");
  // a new session after the end of one does not find its procedures
  sa = connect("sa", kSaPassword);
  EXPECT_EQ(errorOf("EXEC #mine"), 2812);
}

TEST_F(Session_, SettingsTakeEffectAndAreReported) {
  EXPECT_EQ(one("SELECT @@OPTIONS, @@DATEFIRST, @@TEXTSIZE, @@LANGUAGE"), "5496 | 7 | 2147483647 | us_english");
  // Each SET moves one @@OPTIONS bit: NOCOUNT ON adds 512, XACT_ABORT ON adds 16384,
  // QUOTED_IDENTIFIER OFF removes 256 and ANSI_NULL_DFLT_ON OFF removes 1024. Together they turn
  // 5496 into 21112.
  EXPECT_EQ(one("SET NOCOUNT ON; SET XACT_ABORT ON; SET QUOTED_IDENTIFIER OFF; SET ANSI_NULL_DFLT_ON OFF; SELECT @@OPTIONS"),
            std::to_string(5496 + 512 + 16384 - 256 - 1024));
  ok("SET NOCOUNT OFF; SET XACT_ABORT OFF; SET QUOTED_IDENTIFIER ON; SET ANSI_NULL_DFLT_ON ON");
  // 1999-01-01 is a Friday: day 6 counted from Sunday, day 3 from Wednesday
  EXPECT_EQ(one("SET DATEFIRST 3; SELECT @@DATEFIRST, DATEPART(dw, '1999-01-01'), DATENAME(dw, '1999-01-01')"), "3 | 3 | Friday");
  // SET LANGUAGE British sends an info message and a language event, and it moves DATEFIRST to 1,
  // as the SELECT in the same batch shows.
  auto british = run("SET LANGUAGE British; SELECT @@LANGUAGE, @@DATEFIRST");
  EXPECT_EQ(british.infos(), std::vector<std::string>{"Changed language setting to British."});
  EXPECT_NE(std::find(british.events.begin(), british.events.end(), "lang:British"), british.events.end());   // ENVCHANGE 2
  EXPECT_EQ(rowsOf(british.sets.at(0)), std::vector<std::string>{"British | 1"});
  EXPECT_EQ(one("SELECT language, date_format, date_first FROM sys.dm_exec_sessions WHERE session_id = @@SPID"), "British | dmy | 1");
  // TEXTSIZE counts bytes and limits only max types. varchar(max) keeps 4 characters,
  // nvarchar(max) at two bytes per character keeps 2, and the plain literal keeps all 8.
  EXPECT_EQ(one("SET TEXTSIZE 4; SELECT @@TEXTSIZE, CAST('abcdefgh' AS varchar(max)), CAST(N'abcdefgh' AS nvarchar(max)), 'abcdefgh'"),
            "4 | abcd | ab | abcdefgh");
  // SET TEXTSIZE 0 reads back as 4096, not 0.
  EXPECT_EQ(one("SET TEXTSIZE 0; SELECT @@TEXTSIZE"), "4096");
  // a procedure's SET NOCOUNT ends with it
  ok("CREATE PROCEDURE quiet AS SET NOCOUNT ON");
  // Masking @@OPTIONS with 512 isolates the NOCOUNT bit.
  auto r = run("EXEC quiet; SELECT @@OPTIONS & 512");
  ASSERT_FALSE(r.sets.empty());
  EXPECT_EQ(rowsOf(r.sets[0]), std::vector<std::string>{"0"});
}

// The login's language sets the session's language and its DATEFIRST, here 1. After SET LANGUAGE
// us_english, reset(false, sink) brings back the login's Deutsch instead of keeping the SET.
TEST_F(Session_, TheLoginLanguageIsTheSessions) {
  LoginRequest req;
  req.user = u"sa"; req.password = U(kSaPassword); req.language = u"Deutsch";
  Message err;
  auto s = engine->login(req, err, [] {});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->language(), u"Deutsch");
  EXPECT_EQ(one("SELECT @@LANGUAGE, @@DATEFIRST", s.get()), "Deutsch | 1");
  RecordingSink sink;
  ok("SET LANGUAGE us_english", s.get());
  s->reset(false, sink);
  EXPECT_EQ(one("SELECT @@LANGUAGE", s.get()), "Deutsch");
}

}  // namespace
}  // namespace standin::test
