// The types of SQL Server 2008 and later through the real ODBC driver against a running
// sqlstandin: datetimeoffset read as text and as the driver's offset structure, and sent
// as a parameter and an output parameter of a procedure (an RPC and its RETURNVALUE);
// text, ntext and image columns described as the long types and read as characters,
// wide characters and bytes.
// FreeTDS (1.3) takes no SQL_C_SS_TIMESTAMPOFFSET: it hands a datetimeoffset to the
// application as that type's structure through SQL_C_BINARY, and converts text without
// an offset to it (at +00:00).
// Reads STANDIN_PORT and STANDIN_SA_PASSWORD from the environment.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/tools/OdbcUtil.h"

namespace {

// The driver-specific datetimeoffset SQL type and structure of SQL Server's ODBC drivers,
// which FreeTDS implements (not in unixODBC's headers).
constexpr SQLSMALLINT kSqlSsTimestampOffset = -155;
struct TimestampOffset {
  SQLSMALLINT year;
  SQLUSMALLINT month, day, hour, minute, second;
  SQLUINTEGER fraction;   // nanoseconds
  SQLSMALLINT timezone_hour, timezone_minute;
};

class LiveTypes : public ::testing::Test {
protected:
  void SetUp() override {
    if (standin::test::standinPort() == 0) GTEST_SKIP() << "STANDIN_PORT is not set (run through the CTest fixture)";
    ASSERT_TRUE(o.connect(standin::test::connString(standin::test::standinPort(), standin::test::standinPassword()))) << o.error;
  }
  standin::test::Odbc o;
};

std::string text(const TimestampOffset& t) {
  char b[80];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u %+d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                unsigned(t.fraction), t.timezone_hour, t.timezone_minute);
  return b;
}

TEST_F(LiveTypes, DateTimeOffsetColumnReadsAsTextAndAsTheOffsetStructure) {
  SQLHSTMT st = o.statement();
  const char* sql = "SELECT CAST('2001-09-11 10:00:00.1234567 +05:30' AS datetimeoffset), "
                    "CAST('1999-12-31 23:59:59.5 -08:00' AS datetimeoffset(1)), CAST(NULL AS datetimeoffset(0))";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) << standin::test::diagText(SQL_HANDLE_STMT, st);
  SQLCHAR name[32];
  SQLSMALLINT nameLength, type, digits, nullable;
  SQLULEN size;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(st, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable)));
  EXPECT_EQ(type, kSqlSsTimestampOffset);
  EXPECT_EQ(digits, 1);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
  char buf[64];
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)));
  EXPECT_STREQ(buf, "2001-09-11 10:00:00.1234567 +05:30");
  TimestampOffset t{};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_BINARY, &t, sizeof t, &ind))) << standin::test::diagText(SQL_HANDLE_STMT, st);
  EXPECT_EQ(ind, SQLLEN(sizeof t));
  EXPECT_EQ(text(t), "1999-12-31 23:59:59.500000000 -8:0");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_BINARY, &t, sizeof t, &ind)));
  EXPECT_EQ(ind, SQL_NULL_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(LiveTypes, DateTimeOffsetParameterAndOutputParameterOfAProcedure) {
  auto made = o.exec("USE tempdb; IF OBJECT_ID('dbo.dto_shift') IS NOT NULL DROP PROCEDURE dbo.dto_shift; "
                     "EXEC ('CREATE PROCEDURE dbo.dto_shift @in datetimeoffset(3), @out datetimeoffset(3) OUTPUT, @tz int OUTPUT AS "
                     "SELECT @out = SWITCHOFFSET(@in, ''-02:00''), @tz = DATEPART(tz, @out)')");
  ASSERT_TRUE(made.ok()) << made.allMessages();
  SQLHSTMT st = o.statement();
  char in[] = "2001-09-11 10:00:00.123";
  TimestampOffset out{};
  SQLINTEGER tz = 0;
  SQLLEN inLength = SQL_NTS, outLength = SQL_NULL_DATA, tzLength = SQL_NULL_DATA;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, kSqlSsTimestampOffset, 30, 3, in,
                                             sizeof in, &inLength)))
      << standin::test::diagText(SQL_HANDLE_STMT, st);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_BINARY, kSqlSsTimestampOffset, 30, 3, &out,
                                             sizeof out, &outLength)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &tz, 0, &tzLength)));
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"{call dbo.dto_shift(?, ?, ?)}", SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << standin::test::diagText(SQL_HANDLE_STMT, st);
  while (SQL_SUCCEEDED(SQLMoreResults(st))) {
  }
  EXPECT_EQ(tz, -120);
  EXPECT_EQ(outLength, SQLLEN(sizeof out));
  EXPECT_EQ(text(out), "2001-09-11 08:00:00.123000000 -2:0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  EXPECT_TRUE(o.exec("DROP PROCEDURE dbo.dto_shift").ok());
}

TEST_F(LiveTypes, TextNtextAndImageColumnsReadAsTheLongTypes) {
  auto made = o.exec("USE tempdb; IF OBJECT_ID('dbo.live_lob') IS NOT NULL DROP TABLE dbo.live_lob; "
                     "CREATE TABLE dbo.live_lob (id int PRIMARY KEY, t text NULL, n ntext NULL, i image NULL); "
                     "INSERT INTO dbo.live_lob VALUES (1, REPLICATE('ab', 3000), N'ünï', 0x00FF10), (2, NULL, NULL, NULL)");
  ASSERT_TRUE(made.ok()) << made.allMessages();
  SQLHSTMT st = o.statement();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT t, n, i FROM dbo.live_lob ORDER BY id", SQL_NTS)))
      << standin::test::diagText(SQL_HANDLE_STMT, st);
  SQLSMALLINT expected[] = {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY};
  for (SQLUSMALLINT c = 1; c <= 3; ++c) {
    SQLCHAR name[32];
    SQLSMALLINT nameLength, type, digits, nullable;
    SQLULEN size;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(st, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable)));
    EXPECT_EQ(type, expected[c - 1]) << name;
  }
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
  // the text in pieces as characters, the ntext as wide characters, the image as bytes
  std::string text;
  char piece[1000];
  SQLLEN ind = 0;
  for (SQLRETURN rc; SQL_SUCCEEDED(rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind));) {
    text += piece;
    if (rc == SQL_SUCCESS) break;
  }
  EXPECT_EQ(text.size(), 6000u);
  EXPECT_EQ(text.substr(5996), "abab");
  SQLWCHAR wide[16] = {0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_WCHAR, wide, sizeof wide, &ind)));
  EXPECT_EQ(ind, 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"ünï");
  unsigned char bytes[8] = {0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_BINARY, bytes, sizeof bytes, &ind)));
  EXPECT_EQ(ind, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), std::string("\x00\xFF\x10", 3));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
  for (SQLUSMALLINT c = 1; c <= 3; ++c) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, c, SQL_C_BINARY, bytes, sizeof bytes, &ind)));
    EXPECT_EQ(ind, SQL_NULL_DATA) << c;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  EXPECT_TRUE(o.exec("DROP TABLE dbo.live_lob").ok());
}

}  // namespace
