// The datetimeoffset type: literals, conversions and styles, comparison by instant, its
// functions and its errors. text, ntext and image: their columns keep their types and
// take no comparison but LIKE and IS NULL, no sorting or grouping.
#include "tests/tools/engine/EngineFixture.h"

namespace standin::test {
namespace {

using EngineTypes = EngineFixture;

// One statement and the exact text its single row is expected to render as; several columns are
// written joined by " | ", as in "1 | 1".
struct ExprCase { const char* sql; const char* expected; };

// Each ExprCase becomes its own test instance of this parameterized fixture.
class DateTimeOffsetTest : public EngineFixture, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(DateTimeOffsetTest, EvaluatesLikeSqlServer) {
  // Streaming the SQL into the assertion makes a failure name the statement it came from.
  EXPECT_EQ(one(GetParam().sql), GetParam().expected) << GetParam().sql;
}

// Worked numbers behind these cases: .9999999 at scale 0 rounds past midnight to the next day; a
// bare date gets 00:00:00 +00:00 and a bare time 1900-01-01; style 127 shifts to UTC, so 10:00
// +05:30 prints 04:30Z; 10:00 +05:00 is 05:00 UTC, so it equals 05:00 +00:00 and sorts before
// 08:00 +00:00; DATEDIFF(day) between 23:00 -02:00 and 00:30 +00:00 is 0, both being September 12
// in UTC; a month added to January 31 clamps to February 28.
INSTANTIATE_TEST_SUITE_P(DateTimeOffset, DateTimeOffsetTest, ::testing::Values(
    // literals, scales and the text form
    ExprCase{"SELECT CAST('2001-09-11 10:00:00.1234567 +05:30' AS datetimeoffset)", "2001-09-11 10:00:00.1234567 +05:30"},
    ExprCase{"SELECT CAST('2001-09-11 10:00:00.1234567 -08:00' AS datetimeoffset(3))", "2001-09-11 10:00:00.123 -08:00"},
    ExprCase{"SELECT CAST('2001-09-11 23:59:59.9999999 +01:00' AS datetimeoffset(0))", "2001-09-12 00:00:00 +01:00"},
    ExprCase{"SELECT CAST('2001-09-11T10:00:00Z' AS datetimeoffset(0)), CAST('2001-09-11T10:00:00-03:00' AS datetimeoffset(0))",
             "2001-09-11 10:00:00 +00:00 | 2001-09-11 10:00:00 -03:00"},
    ExprCase{"SELECT CAST('2001-09-11' AS datetimeoffset(0)), CAST('10:30 +02:00' AS datetimeoffset(0))",
             "2001-09-11 00:00:00 +00:00 | 1900-01-01 10:30:00 +02:00"},
    // to and from the other date and time types: the local part, +00:00 the other way
    ExprCase{"DECLARE @d datetimeoffset = '2001-09-11 10:00:00.5 +05:30'; SELECT CAST(@d AS datetime2(1)), CAST(@d AS date), CAST(@d AS time(0))",
             "2001-09-11 10:00:00.5 | 2001-09-11 | 10:00:00"},
    ExprCase{"SELECT CAST(CAST('2001-09-11 10:00:00.5 +05:30' AS datetimeoffset) AS datetime)", "2001-09-11 10:00:00.500"},
    ExprCase{"SELECT CAST(CAST('2001-09-11 10:00' AS datetime) AS datetimeoffset(3)), CAST(CAST('10:00' AS time(0)) AS datetimeoffset(0))",
             "2001-09-11 10:00:00.000 +00:00 | 1900-01-01 10:00:00 +00:00"},
    ExprCase{"SELECT CAST('2001-09-11 10:00 +05:30' AS datetime2(0)), CAST('2001-09-11 10:00 +05:30' AS date)", "2001-09-11 10:00:00 | 2001-09-11"},
    // styles
    ExprCase{"DECLARE @d datetimeoffset(3) = '2001-09-11 10:00:00.123 +05:30'; SELECT CONVERT(varchar(40), @d, 126), CONVERT(varchar(40), @d, 127)",
             "2001-09-11T10:00:00.123+05:30 | 2001-09-11T04:30:00.123Z"},
    ExprCase{"DECLARE @d datetimeoffset(0) = '2001-09-11 10:00 -04:00'; SELECT CONVERT(varchar(40), @d, 120), CONVERT(varchar(40), @d, 112), CONVERT(varchar(40), @d, 100)",
             "2001-09-11 10:00:00 -04:00 | 20010911 | Sep 11 2001 10:00AM -04:00"},
    // comparison, grouping and ordering by the instant in UTC
    ExprCase{"SELECT IIF(CAST('2001-09-11 10:00 +05:00' AS datetimeoffset) = CAST('2001-09-11 05:00 +00:00' AS datetimeoffset), 1, 0), "
             "IIF(CAST('2001-09-11 10:00 +05:00' AS datetimeoffset) < '2001-09-11 06:00', 1, 0)", "1 | 1"},
    ExprCase{"SELECT COUNT(DISTINCT d) FROM (VALUES (CAST('2001-01-01 10:00 +01:00' AS datetimeoffset)), (CAST('2001-01-01 09:00 +00:00' AS datetimeoffset))) t(d)", "1"},
    ExprCase{"SELECT TOP 1 d FROM (VALUES (CAST('2001-01-01 10:00 +05:00' AS datetimeoffset(0))), (CAST('2001-01-01 08:00 +00:00' AS datetimeoffset(0)))) t(d) ORDER BY d",
             "2001-01-01 10:00:00 +05:00"},
    // functions
    ExprCase{"SELECT TODATETIMEOFFSET(CAST('2007-08-30 15:51:34.703' AS datetime2(3)), '-07:00'), TODATETIMEOFFSET(CAST('2007-08-30 15:52' AS datetime2(0)), -120)",
             "2007-08-30 15:51:34.703 -07:00 | 2007-08-30 15:52:00 -02:00"},
    ExprCase{"SELECT SWITCHOFFSET(CAST('1998-09-20 07:45:50.7134500 -05:00' AS datetimeoffset), '-08:00')", "1998-09-20 04:45:50.7134500 -08:00"},
    ExprCase{"DECLARE @d datetimeoffset = '2007-05-10 00:00:01.1234567 +05:10'; SELECT DATEPART(tzoffset, @d), DATENAME(tz, @d), DATEPART(hour, @d), DATEPART(tz, CAST('2007-05-10' AS datetime2))",
             "310 | +05:10 | 0 | 0"},
    ExprCase{"SELECT DATEPART(tz, '2007-05-10 00:00:01 -02:30')", "-150"},
    ExprCase{"SELECT DATEADD(hour, 20, CAST('2001-09-11 10:00 +05:30' AS datetimeoffset(0))), DATEADD(month, 1, CAST('2001-01-31 10:00 -01:00' AS datetimeoffset(0)))",
             "2001-09-12 06:00:00 +05:30 | 2001-02-28 10:00:00 -01:00"},
    ExprCase{"SELECT DATEDIFF(hour, CAST('2001-09-11 10:00 +05:00' AS datetimeoffset), CAST('2001-09-11 10:00 +00:00' AS datetimeoffset)), "
             "DATEDIFF(day, CAST('2001-09-11 23:00 -02:00' AS datetimeoffset), CAST('2001-09-12 00:30 +00:00' AS datetimeoffset))", "5 | 0"},
    ExprCase{"SELECT DATEPART(tz, SYSDATETIMEOFFSET()), IIF(ABS(DATEDIFF(second, SYSDATETIMEOFFSET(), SYSUTCDATETIME())) < 5, 1, 0)", "0 | 1"},
    ExprCase{"SELECT TRY_CAST('2001-09-11 10:00 +14:01' AS datetimeoffset), TRY_CAST(1 AS datetimeoffset)", "NULL | NULL"}
), [](const ::testing::TestParamInfo<ExprCase>& i) { return StatementCaseName("", i.param.sql); });

// An error case: the statement, the error number it must raise and the message text expected with
// it.
struct ErrorCase { const char* sql; int number; const char* text; };

// Errors of the types' rules, over a table of text, ntext and image columns.
class TypeErrorTest : public EngineFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TypeErrorTest, ReportsSqlServersError) {
  // Every TypeErrorTest case, in either suite, first creates and fills the lob table, so the
  // LegacyLob statements find their columns; the DateTimeOffset statements don't use it.
  ok("CREATE TABLE lob (id int PRIMARY KEY, t text NULL, n ntext NULL, i image NULL); INSERT INTO lob VALUES (1, 'abc', N'ünï', 0x0102)");
  auto r = run(GetParam().sql);
  // Ends the test when nothing was raised, before the message comparison.
  ASSERT_FALSE(r.errorNumbers().empty()) << GetParam().sql;
  // Only the first error is compared, in the form "number: text", e.g. "241: Conversion failed
  // when converting ...".
  EXPECT_EQ(r.firstError(), std::to_string(GetParam().number) + ": " + GetParam().text);
}

std::string errorCaseName(const ::testing::TestParamInfo<ErrorCase>& i) {
  // Names start with "E" and the expected number, e.g. E529, so the number shows in each generated
  // test name.
  return StatementCaseName("E" + std::to_string(i.param.number), i.param.sql);
}

// An offset beyond ±14:00 fails (+14:01 gives NULL under TRY_CAST above), as does September 31;
// 0001-01-01 00:00 +01:00 is 0000-12-31 23:00 in UTC, before the first valid day; 9999-12-31 23:00
// switched to +02:00 would read 01:00 on a day after 9999-12-31, hence 9813. An offset string cast
// to datetime fails although datetime2 and date accept it.
INSTANTIATE_TEST_SUITE_P(DateTimeOffset, TypeErrorTest, ::testing::Values(
    ErrorCase{"SELECT CAST('2001-09-11 10:00 +15:00' AS datetimeoffset)", 241, "Conversion failed when converting date and/or time from character string."},
    ErrorCase{"SELECT CAST('2001-09-31 10:00 +01:00' AS datetimeoffset)", 241, "Conversion failed when converting date and/or time from character string."},
    ErrorCase{"SELECT CAST('0001-01-01 00:00 +01:00' AS datetimeoffset)", 241, "Conversion failed when converting date and/or time from character string."},
    ErrorCase{"SELECT CAST('2001-09-11 10:00 +05:30' AS datetime)", 241, "Conversion failed when converting date and/or time from character string."},
    ErrorCase{"SELECT CAST(5 AS datetimeoffset)", 529, "Explicit conversion from data type int to datetimeoffset is not allowed."},
    ErrorCase{"SELECT CAST(SYSDATETIMEOFFSET() AS int)", 529, "Explicit conversion from data type datetimeoffset to int is not allowed."},
    ErrorCase{"SELECT TODATETIMEOFFSET(SYSDATETIME(), '+14:30')", 9812, "The timezone provided to builtin function todatetimeoffset is invalid."},
    ErrorCase{"SELECT SWITCHOFFSET(SYSDATETIMEOFFSET(), 900)", 9812, "The timezone provided to builtin function switchoffset is invalid."},
    ErrorCase{"SELECT SWITCHOFFSET(CAST('9999-12-31 23:00 +00:00' AS datetimeoffset), '+02:00')", 9813,
              "The timezone provided to builtin function switchoffset would cause the datetimeoffset to overflow the range of valid date range in either UTC or local time."},
    ErrorCase{"SELECT DATEPART(tz, GETDATE())", 9810, "The datepart tzoffset is not supported by date function datepart for data type datetime."},
    ErrorCase{"SELECT SYSDATETIMEOFFSET() + 1", 206, "Operand type clash: datetimeoffset is incompatible with int"}
), errorCaseName);

// A datetimeoffset column keeps each row's offset, finds rows by instant and describes
// itself with its scale in the catalog.
TEST_F(EngineTypes, DateTimeOffsetColumnKeepsOffsetsAndDescribesItself) {
  ok("CREATE TABLE dto (id int PRIMARY KEY, at datetimeoffset(3) NOT NULL)");
  // At scale 3, .1239 rounds to .124 and row 3's bare 04:30 gains .000.
  ok("INSERT INTO dto VALUES (1, '2001-09-11 10:00:00.1239 +05:30'), (2, '2001-09-11 04:30:00.123 +00:00'), (3, '2001-09-11 04:30 -01:00')");
  // Sorting goes by instant, not local text: row 2 is 04:30:00.123 UTC, row 1 is 10:00:00.124
  // minus 05:30, 04:30:00.124 UTC, and row 3 is 04:30 plus 01:00, 05:30 UTC, giving ids 2, 1, 3.
  EXPECT_EQ(rows("SELECT id, at FROM dto ORDER BY at, id"),
            (std::vector<std::string>{"2 | 2001-09-11 04:30:00.123 +00:00", "1 | 2001-09-11 10:00:00.124 +05:30", "3 | 2001-09-11 04:30:00.000 -01:00"}));
  // A literal without an offset compares as +00:00, so it matches only row 1, whose instant is
  // 04:30:00.124 UTC; row 2 is one millisecond earlier.
  EXPECT_EQ(one("SELECT COUNT(*) FROM dto WHERE at = '2001-09-11 04:30:00.124'"), "1");
  // systypes is joined on the type id to turn the column's system_type_id into the name
  // datetimeoffset; scale 3 is the declared one.
  EXPECT_EQ(one("SELECT t.name, c.max_length, c.precision, c.scale FROM sys.columns c JOIN systypes t ON t.xtype = c.system_type_id "
                "WHERE c.object_id = OBJECT_ID('dto') AND c.name = 'at'"),
            "datetimeoffset | 9 | 30 | 3");
  auto r = run("SELECT at FROM dto WHERE id = 1");
  ASSERT_EQ(r.sets.size(), 1u);
  // The result's column metadata, not only its rendered text, must carry the datetimeoffset type
  // and scale 3.
  EXPECT_EQ(r.sets[0].cols[0].type.type, SqlType::DateTimeOffset);
  EXPECT_EQ(r.sets[0].cols[0].type.scale, 3);
}

// Comparing a text, ntext or image operand with =, <> or > raises 402, naming both types and the
// operator; ORDER BY by name or by ordinal 1 and GROUP BY raise 306.
INSTANTIATE_TEST_SUITE_P(LegacyLob, TypeErrorTest, ::testing::Values(
    ErrorCase{"SELECT id FROM lob WHERE t = 'abc'", 402, "The data types text and varchar are incompatible in the equal to operator."},
    ErrorCase{"SELECT id FROM lob WHERE N'x' <> n", 402, "The data types nvarchar and ntext are incompatible in the not equal to operator."},
    ErrorCase{"SELECT id FROM lob WHERE i > 0x01", 402, "The data types image and varbinary are incompatible in the greater than operator."},
    ErrorCase{"SELECT id FROM lob ORDER BY t", 306, "The text, ntext, and image data types cannot be compared or sorted, except when using IS NULL or LIKE operator."},
    ErrorCase{"SELECT n FROM lob ORDER BY 1", 306, "The text, ntext, and image data types cannot be compared or sorted, except when using IS NULL or LIKE operator."},
    ErrorCase{"SELECT COUNT(*) FROM lob GROUP BY i", 306, "The text, ntext, and image data types cannot be compared or sorted, except when using IS NULL or LIKE operator."}
), errorCaseName);

TEST_F(EngineTypes, LegacyLobColumnsKeepTheirTypesAndTakeLikeAndIsNull) {
  // Row 2 is all NULL so IS NULL has a row to find.
  ok("CREATE TABLE lob (id int PRIMARY KEY, t text NULL, n ntext NULL, i image NULL);"
     "INSERT INTO lob VALUES (1, 'abc', N'ünï', 0x0102), (2, NULL, NULL, NULL)");
  // LIKE 'a%' picks row 1 and IS NULL row 2; DATALENGTH counts bytes: 'abc' is 3, N'ünï' is 3
  // characters of 2 bytes each, 6, and 0x0102 is 2.
  EXPECT_EQ(rows("SELECT id, DATALENGTH(t), DATALENGTH(n), DATALENGTH(i) FROM lob WHERE t LIKE 'a%' OR t IS NULL ORDER BY id"),
            (std::vector<std::string>{"1 | 3 | 6 | 2", "2 | NULL | NULL | NULL"}));
  // Casting to varchar, nvarchar and varbinary lets the values be concatenated; CONVERT style 1
  // prints the bytes with a 0x prefix.
  EXPECT_EQ(one("SELECT CAST(t AS varchar(10)) + '|' + CAST(n AS nvarchar(10)) + '|' + CONVERT(varchar(10), CAST(i AS varbinary(10)), 1) FROM lob WHERE id = 1"),
            "abc|ünï|0x0102");
  auto r = run("SELECT t, n, i FROM lob WHERE id = 1");
  ASSERT_EQ(r.sets.size(), 1u);
  ASSERT_EQ(r.sets[0].cols.size(), 3u);
  // Selected as they are, the columns must report Text, NText and Image rather than a converted
  // type.
  EXPECT_EQ(r.sets[0].cols[0].type.type, SqlType::Text);
  EXPECT_EQ(r.sets[0].cols[1].type.type, SqlType::NText);
  EXPECT_EQ(r.sets[0].cols[2].type.type, SqlType::Image);
  // Only columns after id are listed, in column order; each of the three expects its own system
  // type id and a max_length of 16.
  EXPECT_EQ(rows("SELECT c.name, c.system_type_id, c.max_length FROM sys.columns c WHERE c.object_id = OBJECT_ID('lob') AND c.column_id > 1 ORDER BY c.column_id"),
            (std::vector<std::string>{"t | 35 | 16", "n | 99 | 16", "i | 34 | 16"}));
}

}  // namespace
}  // namespace standin::test
