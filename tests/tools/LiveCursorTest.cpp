// Server cursors through the real ODBC driver: a statement whose cursor type is static or
// keyset-driven makes the FreeTDS driver open an API server cursor (sp_cursoropen) and
// scroll it with sp_cursorfetch. A static cursor is a snapshot; a keyset cursor shows
// another connection's committed update and shows a deleted row as missing (the driver
// keeps the row in the rowset with the dummy values the server sends for it).
// Reads STANDIN_PORT and STANDIN_SA_PASSWORD from the environment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/OdbcUtil.h"

using namespace standin;

namespace {

int port() { return test::standinPort(); }
std::string cs() { return test::connString(port(), test::standinPassword()); }

// One fetch of a scroll and what it must bring: the id of the row, or no row.
struct Scroll {
  const char* name;
  SQLSMALLINT orientation;
  SQLLEN offset;
  int id;   // 0: SQL_NO_DATA
};

const Scroll kScrolls[] = {
    {"first", SQL_FETCH_FIRST, 0, 1},       {"last", SQL_FETCH_LAST, 0, 5},
    {"absolute 3", SQL_FETCH_ABSOLUTE, 3, 3}, {"prior", SQL_FETCH_PRIOR, 0, 2},
    {"relative +2", SQL_FETCH_RELATIVE, 2, 4}, {"next", SQL_FETCH_NEXT, 0, 5},
    {"next past the end", SQL_FETCH_NEXT, 0, 0}, {"prior from after the end", SQL_FETCH_PRIOR, 0, 5},
    {"absolute -2", SQL_FETCH_ABSOLUTE, -2, 4}, {"relative before the start", SQL_FETCH_RELATIVE, -9, 0},
    {"next from before the start", SQL_FETCH_NEXT, 0, 1},
};

class LiveCursor : public ::testing::TestWithParam<SQLULEN> {
protected:
  void SetUp() override {
    if (port() == 0) GTEST_SKIP() << "STANDIN_PORT is not set (run through the CTest fixture)";
    ASSERT_TRUE(main_.connect(cs())) << main_.error;
    ASSERT_TRUE(other_.connect(cs())) << other_.error;
    auto made = main_.exec(
        "USE tempdb; IF OBJECT_ID('dbo.live_cursor') IS NOT NULL DROP TABLE dbo.live_cursor;"
        "CREATE TABLE dbo.live_cursor (id int PRIMARY KEY, name varchar(10) NULL);"
        "INSERT INTO dbo.live_cursor VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
    ASSERT_TRUE(made.ok()) << made.allMessages();
    ASSERT_TRUE(other_.exec("USE tempdb").ok());
  }
  void TearDown() override {
    if (st_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    if (port() != 0) main_.exec("DROP TABLE dbo.live_cursor");
  }
  // Opens the cursor of the test's type over the table, one row per fetch.
  void open() {
    st_ = main_.statement();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(GetParam()), 0)));
    SQLBindCol(st_, 1, SQL_C_SLONG, &id_, 0, &idInd_);
    SQLBindCol(st_, 2, SQL_C_CHAR, name_, sizeof name_, &nameInd_);
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)"SELECT id, name FROM dbo.live_cursor ORDER BY id", SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << test::diagText(SQL_HANDLE_STMT, st_);
  }
  // The row a fetch brought as "id name" ("id NULL"), or "no data".
  std::string fetch(SQLSMALLINT orientation, SQLLEN offset) {
    SQLRETURN rc = SQLFetchScroll(st_, orientation, offset);
    if (rc == SQL_NO_DATA) return "no data";
    if (!SQL_SUCCEEDED(rc)) return "error " + test::diagText(SQL_HANDLE_STMT, st_);
    return std::to_string(id_) + " " + (nameInd_ == SQL_NULL_DATA ? std::string("NULL") : std::string(name_));
  }

  test::Odbc main_, other_;
  SQLHSTMT st_ = SQL_NULL_HSTMT;
  SQLINTEGER id_ = 0;
  SQLLEN idInd_ = 0, nameInd_ = 0;
  char name_[16] = {0};
};

TEST_P(LiveCursor, ScrollsEveryWay) {
  open();
  for (const Scroll& s : kScrolls) {
    std::string expected = s.id ? std::to_string(s.id) + " " + std::string(1, char('a' + s.id - 1)) : "no data";
    EXPECT_EQ(fetch(s.orientation, s.offset), expected) << s.name;
  }
}

// Another connection updates row 3 and deletes row 4 after the cursor was opened.
TEST_P(LiveCursor, SeesOtherConnectionsChangesOnlyWhenKeyset) {
  open();
  EXPECT_EQ(fetch(SQL_FETCH_FIRST, 0), "1 a");
  auto changed = other_.exec("UPDATE dbo.live_cursor SET name = 'changed' WHERE id = 3; DELETE FROM dbo.live_cursor WHERE id = 4");
  ASSERT_TRUE(changed.ok()) << changed.allMessages();
  const bool keyset = GetParam() == SQL_CURSOR_KEYSET_DRIVEN;
  EXPECT_EQ(fetch(SQL_FETCH_ABSOLUTE, 3), keyset ? "3 changed" : "3 c");
  // the missing row keeps its place: NULL where the column allows it, 0 for the key
  EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0), keyset ? "0 NULL" : "4 d");
  EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0), "5 e");
  EXPECT_EQ(fetch(SQL_FETCH_LAST, 0), "5 e");
}

INSTANTIATE_TEST_SUITE_P(Types, LiveCursor, ::testing::Values(SQLULEN(SQL_CURSOR_STATIC), SQLULEN(SQL_CURSOR_KEYSET_DRIVEN)),
                         [](const ::testing::TestParamInfo<SQLULEN>& info) {
                           return info.param == SQL_CURSOR_STATIC ? std::string("Static") : std::string("Keyset");
                         });

}  // namespace
