// What the engine tells a client beyond rows: the DONE of every statement, statements
// described without running (sp_prepare, sp_describe_first_result_set, SET FMTONLY),
// and the session's own objects and settings.
#include "tests/tools/engine/EngineFixture.h"

namespace standin::test {
namespace {

using Session_ = EngineFixture;

struct DoneCase {
  const char* name;
  const char* sql;
  std::vector<std::string> dones;
};

class DoneTest : public EngineFixture, public ::testing::WithParamInterface<DoneCase> {};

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

RpcParam textParam(const char16_t* v) {
  RpcParam p;
  p.value = u16(v);
  p.type = TypeInfo{SqlType::NVarChar, 4000, 0, 0};
  return p;
}

TEST_F(Session_, PrepareSendsTheStatementsColumnsAndRunsNothing) {
  ok("CREATE TABLE pr (id int NOT NULL, name varchar(20))");
  RecordingSink sink;
  std::vector<RpcParam> p{RpcParam{}, textParam(u"@n int"),
                          textParam(u"INSERT INTO pr VALUES (@n, 'x'); SELECT id, name, @n + 1 AS nx FROM pr WHERE id > @n")};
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
  EXPECT_EQ(one("SELECT COUNT(*) FROM pr"), "0");
  EXPECT_EQ(sink.dones, std::vector<std::string>{"DONEPROC"});
}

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

}  // namespace
}  // namespace standin::test
