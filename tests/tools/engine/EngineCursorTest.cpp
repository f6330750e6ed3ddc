// API server cursors of the engine: what sp_cursoropen and sp_cursorfetch report, how the
// fetch buffer moves, what keyset and static cursors see of other sessions' changes, whose
// cursors they are, and SQL Server's errors.
#include "tests/tools/engine/EngineFixture.h"

namespace standin::test {
namespace {

using types::kInt;

class EngineCursor : public EngineFixture {
protected:
  void SetUp() override {
    ok("USE tempdb; CREATE TABLE dbo.cur (id int PRIMARY KEY, name varchar(10) NULL);"
       "INSERT INTO dbo.cur VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  }
  // Opens a cursor in a batch variable @c and runs 'then' in the same batch.
  RecordingSink withCursor(int scrollopt, const std::string& then, Session* s = nullptr, const std::string& query = "SELECT id, name FROM dbo.cur ORDER BY id") {
    return run("USE tempdb; DECLARE @c int, @s int = " + std::to_string(scrollopt) + ", @cc int = 1, @n int;"
               "EXEC sp_cursoropen @c OUTPUT, N'" + query + "', @s OUTPUT, @cc OUTPUT, @n OUTPUT;" + then, s);
  }
  static std::vector<std::string> lastRows(const RecordingSink& r) {
    return r.sets.empty() ? std::vector<std::string>{} : rowsOf(r.sets.back());
  }
};

// sp_cursoropen by RPC: the columns with a hidden ROWSTAT last and no rows, then the
// status and the output parameters, as the driver reads them.
TEST_F(EngineCursor, OpenByRpcSendsColumnsAndOutputParameters) {
  std::vector<RpcParam> p(5);
  p[0].type = kInt; p[0].output = true;
  p[1].type = TypeInfo{SqlType::NVarChar, 4000, 0, 0}; p[1].value = u16(u"SELECT id, name FROM dbo.cur WHERE id > 3");
  p[2].type = kInt; p[2].value = int64_t(1); p[2].output = true;
  p[3].type = kInt; p[3].value = int64_t(0x2001); p[3].output = true;
  p[4].type = kInt; p[4].value = int64_t(0); p[4].output = true;
  RecordingSink sink;
  sa->executeRpc(u"sp_cursoropen", p, sink);
  ASSERT_EQ(sink.firstError(), "");
  ASSERT_EQ(sink.sets.size(), 1u);
  ASSERT_EQ(sink.sets[0].cols.size(), 3u);
  EXPECT_FALSE(sink.sets[0].cols[1].hidden);
  EXPECT_EQ(text::toUtf8(sink.sets[0].cols[2].name), "ROWSTAT");
  EXPECT_TRUE(sink.sets[0].cols[2].hidden);
  EXPECT_TRUE(sink.sets[0].rows.empty());
  EXPECT_EQ(sink.statuses, std::vector<int32_t>{0});
  ASSERT_EQ(sink.returns.size(), 4u);
  const int64_t handle = std::get<int64_t>(sink.returns[0].value);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(std::get<int64_t>(sink.returns[1].value), 1);   // keyset, as asked
  EXPECT_EQ(std::get<int64_t>(sink.returns[2].value), 1);   // read-only
  EXPECT_EQ(std::get<int64_t>(sink.returns[3].value), 2);   // rows in the keyset
  EXPECT_EQ(sink.dones, (std::vector<std::string>{"DONEINPROC", "DONEPROC"}));

  std::vector<RpcParam> f(4);
  for (auto& x : f) x.type = kInt;
  f[0].value = handle; f[1].value = int64_t(2); f[2].value = int64_t(0); f[3].value = int64_t(5);
  RecordingSink fetched;
  sa->executeRpcWithOptions(u"sp_cursorfetch", f, Session::kRpcNoMetadata, fetched);
  ASSERT_EQ(fetched.firstError(), "");
  ASSERT_EQ(fetched.sets.size(), 1u);
  EXPECT_EQ(rowsOf(fetched.sets[0]), (std::vector<std::string>{"4 | d | 1", "5 | e | 1"}));
  EXPECT_EQ(fetched.dones, (std::vector<std::string>{"DONEINPROC", "DONEPROC"}));
}

// How each fetch type moves the buffer of a static cursor over rows 1..5; each case runs
// its fetches on a fresh cursor and shows the rows of the last one.
struct FetchCase {
  const char* name;
  const char* fetches;     // EXEC sp_cursorfetch @c, ... ; statements
  std::vector<std::string> rows;
  int status;              // the last fetch's return status
};

class EngineCursorFetch : public EngineCursor, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(EngineCursorFetch, MovesTheBuffer) {
  const FetchCase& c = GetParam();
  auto r = withCursor(8, std::string(c.fetches) + "; DECLARE @st int; EXEC @st = sp_cursorfetch @c, 128; SELECT @st");
  ASSERT_EQ(r.firstError(), "") << c.fetches;
  ASSERT_GE(r.sets.size(), 3u);
  // the REFRESH after the fetches shows the same buffer again
  EXPECT_EQ(rowsOf(r.sets[r.sets.size() - 3]), c.rows) << c.fetches;
  EXPECT_EQ(rowsOf(r.sets[r.sets.size() - 2]), c.rows) << "refresh after " << c.fetches;
  ASSERT_GE(r.statuses.size(), 3u);
  EXPECT_EQ(r.statuses[r.statuses.size() - 2], c.status) << c.fetches;   // before the REFRESH's
}

const FetchCase kFetchCases[] = {
    {"first", "EXEC sp_cursorfetch @c, 1, 0, 2", {"1 | a | 1", "2 | b | 1"}, 0},
    {"next_from_before", "EXEC sp_cursorfetch @c, 2, 0, 1", {"1 | a | 1"}, 0},
    {"next_after_a_buffer", "EXEC sp_cursorfetch @c, 1, 0, 2; EXEC sp_cursorfetch @c, 2, 0, 2", {"3 | c | 1", "4 | d | 1"}, 0},
    {"next_cut_at_the_end", "EXEC sp_cursorfetch @c, 16, 4, 1; EXEC sp_cursorfetch @c, 2, 0, 3", {"5 | e | 1"}, 0},
    {"next_past_the_end", "EXEC sp_cursorfetch @c, 8, 0, 1; EXEC sp_cursorfetch @c, 2, 0, 1", {}, 0},
    {"last", "EXEC sp_cursorfetch @c, 8, 0, 2", {"4 | d | 1", "5 | e | 1"}, 0},
    {"prev", "EXEC sp_cursorfetch @c, 16, 4, 1; EXEC sp_cursorfetch @c, 4, 0, 2", {"2 | b | 1", "3 | c | 1"}, 0},
    {"prev_adjusted_to_the_first_row", "EXEC sp_cursorfetch @c, 16, 2, 1; EXEC sp_cursorfetch @c, 4, 0, 3", {"1 | a | 1", "2 | b | 1", "3 | c | 1"}, 2},
    {"prev_from_the_first_row", "EXEC sp_cursorfetch @c, 1, 0, 1; EXEC sp_cursorfetch @c, 4, 0, 1", {}, 0},
    {"prev_from_after_the_end", "EXEC sp_cursorfetch @c, 16, 9, 1; EXEC sp_cursorfetch @c, 4, 0, 1", {"5 | e | 1"}, 0},
    {"absolute", "EXEC sp_cursorfetch @c, 16, 3, 2", {"3 | c | 1", "4 | d | 1"}, 0},
    {"absolute_from_the_end", "EXEC sp_cursorfetch @c, 16, -2, 1", {"4 | d | 1"}, 0},
    {"absolute_zero", "EXEC sp_cursorfetch @c, 16, 0, 1", {}, 0},
    {"relative_forward", "EXEC sp_cursorfetch @c, 16, 2, 1; EXEC sp_cursorfetch @c, 32, 2, 1", {"4 | d | 1"}, 0},
    {"relative_backward", "EXEC sp_cursorfetch @c, 16, 5, 1; EXEC sp_cursorfetch @c, 32, -3, 1", {"2 | b | 1"}, 0},
    {"relative_from_before", "EXEC sp_cursorfetch @c, 32, 2, 1", {"2 | b | 1"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Types, EngineCursorFetch, ::testing::ValuesIn(kFetchCases),
                         [](const ::testing::TestParamInfo<FetchCase>& i) { return std::string(i.param.name); });

TEST_F(EngineCursor, InfoTellsThePositionAndTheRowCount) {
  auto r = withCursor(1,
                      "DECLARE @row int, @rows int; EXEC sp_cursorfetch @c, 256, @row OUTPUT, @rows OUTPUT; SELECT @row, @rows;"
                      "EXEC sp_cursorfetch @c, 16, 3, 1; EXEC sp_cursorfetch @c, 256, @row OUTPUT, @rows OUTPUT; SELECT @row, @rows;"
                      "EXEC sp_cursorfetch @c, 8, 0, 0; EXEC sp_cursorfetch @c, 256, @row OUTPUT, @rows OUTPUT; SELECT @row, @rows");
  ASSERT_EQ(r.firstError(), "");
  std::vector<std::string> infos;
  for (auto& set : r.sets)
    if (set.cols.size() == 2 && set.cols[0].name.empty()) infos.push_back(rowsOf(set).at(0));
  EXPECT_EQ(infos, (std::vector<std::string>{"0 | 5", "3 | 5", "-1 | 5"}));
}

// Another session changes rows after the open: a keyset cursor reads them as they are
// (a deleted row and a row whose key changed come back missing), a static one does not.
TEST_F(EngineCursor, KeysetSeesOtherSessionsChangesStaticDoesNot) {
  auto other = connect("sa", kSaPassword, "tempdb");
  auto open = [&](int scrollopt) {
    auto r = run("DECLARE @c int, @s int = " + std::to_string(scrollopt) + ", @cc int = 1, @n int;"
                 "EXEC sp_cursoropen @c OUTPUT, N'SELECT id, name FROM dbo.cur ORDER BY id', @s OUTPUT, @cc OUTPUT, @n OUTPUT;"
                 "SELECT @c, @s");
    return rowsOf(r.sets.back()).at(0);
  };
  std::string keyset = open(1), snapshot = open(8);
  EXPECT_EQ(keyset.substr(keyset.find(" | ")), " | 1");
  ok("USE tempdb; UPDATE dbo.cur SET name = 'x' WHERE id = 2; DELETE FROM dbo.cur WHERE id = 3;"
     "UPDATE dbo.cur SET id = 40 WHERE id = 4; INSERT INTO dbo.cur VALUES (0, 'new')", other.get());
  auto fetchAll = [&](const std::string& handle) {
    return rows("EXEC sp_cursorfetch " + handle.substr(0, handle.find(" | ")) + ", 1, 0, 10");
  };
  EXPECT_EQ(fetchAll(keyset), (std::vector<std::string>{"1 | a | 1", "2 | x | 1", "0 | NULL | 2", "0 | NULL | 2", "5 | e | 1"}));
  EXPECT_EQ(fetchAll(snapshot), (std::vector<std::string>{"1 | a | 1", "2 | b | 1", "3 | c | 1", "4 | d | 1", "5 | e | 1"}));
}

// A keyset fetch reads under the session's isolation level: under READ COMMITTED it waits
// for another transaction's change (LOCK_TIMEOUT 0 ends the wait with 1222), under READ
// UNCOMMITTED it reads it. The keysets are read under READ UNCOMMITTED.
TEST_F(EngineCursor, KeysetFetchReadsUnderTheIsolationLevel) {
  auto other = connect("sa", kSaPassword, "tempdb");
  ok("BEGIN TRAN; UPDATE dbo.cur SET name = 'dirty' WHERE id = 1", other.get());
  auto fetchUnder = [&](const std::string& level) {
    return run("SET LOCK_TIMEOUT 0; SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED;"
               "DECLARE @c int, @s int = 1, @cc int = 1, @n int;"
               "EXEC sp_cursoropen @c OUTPUT, N'SELECT name FROM dbo.cur ORDER BY id', @s OUTPUT, @cc OUTPUT, @n OUTPUT;"
               "SET TRANSACTION ISOLATION LEVEL " + level + "; EXEC sp_cursorfetch @c, 1, 0, 1;"
               "SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
  };
  EXPECT_EQ(fetchUnder("READ COMMITTED").errorNumbers(), std::vector<int>{1222});
  auto dirty = fetchUnder("READ UNCOMMITTED");
  EXPECT_EQ(dirty.firstError(), "");
  EXPECT_EQ(lastRows(dirty), std::vector<std::string>{"dirty | 1"});
  ok("ROLLBACK", other.get());
}

// A cursor belongs to its session: another session does not find it, and a reset of the
// connection closes it.
TEST_F(EngineCursor, BelongsToItsSessionAndEndsWithAReset) {
  auto r = withCursor(8, "SELECT @c");
  const std::string handle = lastRows(r).at(0);
  auto other = connect("sa", kSaPassword, "tempdb");
  EXPECT_EQ(errorOf("EXEC sp_cursorfetch " + handle, other.get()), 16909);
  EXPECT_EQ(errorOf("EXEC sp_cursorfetch " + handle + ", 1, 0, 1"), 0);
  RecordingSink resetSink;
  ASSERT_TRUE(sa->reset(false, resetSink));
  EXPECT_EQ(errorOf("EXEC sp_cursorfetch " + handle + ", 1, 0, 1"), 16909);
}

TEST_F(EngineCursor, TypesAsSqlServerConvertsThem) {
  ok("USE tempdb; CREATE TABLE dbo.heap (v int NULL); INSERT INTO dbo.heap VALUES (1), (2)");
  struct Case { int asked; const char* query; const char* got; };
  const Case cases[] = {
      {1, "SELECT id FROM dbo.cur", "1 | 1 | 5"},                             // keyset: the table has a primary key
      {1, "SELECT v FROM dbo.heap", "8 | 1 | 2"},                             // no unique key: static
      {1, "SELECT COUNT(*) FROM dbo.cur", "8 | 1 | 1"},                       // an aggregate has no keyset
      {2, "SELECT id FROM dbo.cur", "1 | 1 | 5"},                             // dynamic as keyset
      {4, "SELECT id FROM dbo.cur", "4 | 1 | -1"},                            // forward-only: row count unknown
      {0x10, "SELECT id FROM dbo.cur", "16 | 1 | -1"},                        // fast forward
      {8, "SELECT id FROM dbo.cur", "8 | 1 | 5"},
  };
  for (const Case& c : cases) {
    auto r = withCursor(c.asked, "SELECT @s, @cc, @n", nullptr, c.query);
    ASSERT_EQ(r.firstError(), "") << c.query;
    EXPECT_EQ(lastRows(r).at(0), c.got) << c.asked << " " << c.query;
  }
}

struct ErrorCase {
  const char* name;
  int scrollopt;
  const char* then;
  int error;
  const char* text;
  const char* query = "SELECT id, name FROM dbo.cur ORDER BY id";
};

class EngineCursorError : public EngineCursor, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EngineCursorError, ReportsSqlServersError) {
  const ErrorCase& c = GetParam();
  auto r = withCursor(c.scrollopt, c.then, nullptr, c.query);
  ASSERT_EQ(r.errorNumbers(), std::vector<int>{c.error}) << r.firstError();
  EXPECT_EQ(r.firstError(), std::to_string(c.error) + ": " + c.text);
}

const ErrorCase kErrorCases[] = {
    {"unknown_handle", 8, "EXEC sp_cursorfetch 12345, 2, 0, 1", 16909,
     "sp_cursorfetch: The cursor identifier value provided (3039) is not valid."},
    {"closed_handle", 8, "EXEC sp_cursorclose @c; EXEC sp_cursorclose @c", 16909,
     "sp_cursorclose: The cursor identifier value provided (abcdef1) is not valid."},
    {"bad_fetch_type", 8, "EXEC sp_cursorfetch @c, 3, 0, 1", 16902,
     "sp_cursorfetch: The value of parameter 'fetchtype' is invalid."},
    {"no_rows_to_fetch", 8, "EXEC sp_cursorfetch @c, 2, 0, 0", 16902,
     "sp_cursorfetch: The value of parameter 'nrows' is invalid."},
    {"forward_only_last", 4, "EXEC sp_cursorfetch @c, 8, 0, 1", 16911,
     "sp_cursorfetch: The fetch type LAST cannot be used with forward only cursors."},
    {"fast_forward_first", 0x10, "EXEC sp_cursorfetch @c, 1, 0, 1", 16911,
     "sp_cursorfetch: The fetch type FIRST cannot be used with forward only cursors."},
    {"bad_option_code", 8, "EXEC sp_cursoroption @c, 9, 0", 16902,
     "sp_cursoroption: The value of parameter 'code' is invalid."},
    {"not_acceptable", 0x8001 | 0x10000, "", 16955, "Could not create an acceptable cursor.", "SELECT COUNT(*) FROM dbo.cur"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EngineCursorError, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// A statement that is not one SELECT opens no cursor: with ALLOW_DIRECT it runs as it is
// (16954 says so, the handle is 0), without it the open fails.
TEST_F(EngineCursor, OtherStatementsRunDirectlyOnlyWhenAllowed) {
  auto direct = run("DECLARE @c int = 7, @s int = 8, @cc int = 8193, @n int;"
                    "EXEC sp_cursoropen @c OUTPUT, N'UPDATE dbo.cur SET name = ''z'' WHERE id = 1', @s OUTPUT, @cc OUTPUT, @n OUTPUT;"
                    "SELECT @c, name FROM dbo.cur WHERE id = 1");
  EXPECT_EQ(direct.firstError(), "");
  EXPECT_EQ(direct.infos(), std::vector<std::string>{"Executing SQL directly; no cursor."});
  EXPECT_EQ(lastRows(direct), std::vector<std::string>{"0 | z"});
  auto refused = run("USE tempdb; DECLARE @c int, @s int = 8, @cc int = 1, @n int;"
                     "EXEC sp_cursoropen @c OUTPUT, N'DELETE FROM dbo.cur', @s OUTPUT, @cc OUTPUT, @n OUTPUT");
  EXPECT_EQ(refused.errorNumbers(), std::vector<int>{16937});
  EXPECT_EQ(one("USE tempdb; SELECT COUNT(*) FROM dbo.cur"), "5");
}

}  // namespace
}  // namespace standin::test
