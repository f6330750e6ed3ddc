// The SQL text functions of TdbFunctions. They are shallow by design (substring search
// apart from the WHERE / ORDER BY clause operations); the cases below pin both what
// they get right and the shallow results their contract states.

#include <gtest/gtest.h>

#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "platform/odbc/MSDataSet.h"

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using F = TdbFunctions;

TEST(SqlRemoveEnters, PairsBecomeBlanksLoneBreaksStay) {
  EXPECT_EQ(F::sqlRemoveEnters(" SELECT a\r\nFROM t\nWHERE b = 1\r\n\r\n"), QStringLiteral("SELECT a FROM t\nWHERE b = 1"));
}

TEST(SelectList, ReadAndSubstitute) {
  EXPECT_EQ(F::sqlGetSelectFromSQL("SELECT a, b\r\nFROM t"), QStringLiteral("a, b"));
  EXPECT_EQ(F::sqlGetSelectFromSQL("SELECT DISTINCT TOP 5 a FROM t"), QStringLiteral("DISTINCT TOP 5 a"));
  EXPECT_EQ(F::sqlGetSelectFromSQL("SELECT (SELECT MAX(x) FROM t2) AS m FROM t1"), QStringLiteral("(SELECT MAX(x)"));
  EXPECT_EQ(F::sqlGetSelectFromSQL("SELECT 1"), QString());
  EXPECT_EQ(F::sqlGetSelectFromSQL("  "), QString());
  EXPECT_EQ(F::sqlSubstituteSelectFields("SELECT DISTINCT a\r\nFROM t", "x, y"), QStringLiteral("SELECT x, y FROM t"));
  EXPECT_EQ(F::sqlSubstituteSelectFields("SELECT 1", "x"), QStringLiteral("SELECT 1"));
  // " FROM" without a blank behind it finds a column named FromDate.
  EXPECT_EQ(F::sqlSubstituteSelectFields("SELECT a, FromDate FROM t", "x"), QStringLiteral("SELECT x FromDate FROM t"));
}

TEST(SqlMakeTopQuery, SetsTheLimit) {
  const struct {
    const char* sql;
    int records;
    const char* expected;
  } cases[] = {
      {"SELECT a FROM t", 10, "SELECT TOP 10 a FROM t"},
      {"SELECT DISTINCT a FROM t", 10, "SELECT DISTINCT TOP 10 a FROM t"},
      {"SELECT TOP 5 a FROM t", 10, "SELECT TOP 10 a FROM t"},
      {"select top 5 percent a\r\nfrom t", 10, "SELECT TOP 10 percent a from t"},
      {"SELECT TOP (5) a FROM t", 0, "SELECT TOP 0 a FROM t"},
      {"SELECT a FROM t", -3, "SELECT TOP -3 a FROM t"},
      {"  ", 10, "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(F::sqlMakeTopQuery(c.sql, c.records), QString::fromUtf8(c.expected)) << c.sql;
}

TEST(SqlGetTableNameFromSQL, FirstNameAfterFrom) {
  const struct {
    const char* sql;
    const char* table;
  } cases[] = {
      {"SELECT * FROM dbo.Users u WHERE u.Id = 1", "dbo.Users"},
      {"SELECT a FROM t1,t2", "t1"},
      {"SELECT * FROM [dbo].[tXQ_User]", "[dbo].[tXQ_User]"},
      {"SELECT a\r\nFROM\r\nt", "t"},
      {"SELECT 1", ""},
      {"SELECT (SELECT MAX(x) FROM t2) AS m FROM t1", "t2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(F::sqlGetTableNameFromSQL(c.sql), QString::fromUtf8(c.table)) << c.sql;
}

TEST(SqlAddWhere, AppendsWithAnd) {
  EXPECT_EQ(F::sqlAddWhere("SELECT a FROM t", ""), QStringLiteral("SELECT a FROM t"));
  EXPECT_EQ(F::sqlAddWhere("SELECT a FROM t ORDER BY a", "b = 1"), QStringLiteral("SELECT a FROM t WHERE b = 1 ORDER BY a"));
  EXPECT_EQ(F::sqlAddWhere("SELECT a FROM t WHERE a = 1 OR c = 2", "b = 1"),
            QStringLiteral("SELECT a FROM t WHERE a = 1 OR c = 2 AND b = 1"));
  // Keywords inside strings are no clauses; a condition ending in a line comment does
  // not swallow the added one.
  EXPECT_EQ(F::sqlAddWhere("SELECT a FROM t WHERE s = 'ORDER BY' -- why\r\nORDER BY a", "b = 1"),
            QStringLiteral("SELECT a FROM t WHERE s = 'ORDER BY' -- why\r\n AND b = 1\r\nORDER BY a"));
}

TEST(SqlRemoveWhereCondition, RemovesEveryConditionOnTheField) {
  const struct {
    const char* sql;
    const char* field;
    const char* expected;
  } cases[] = {
      {"SELECT a FROM t WHERE Status = 1 AND Kind = 2", "Status", "SELECT a FROM t WHERE Kind = 2"},
      {"SELECT a FROM t WHERE Status = 1\r\nORDER BY a", "status", "SELECT a FROM t ORDER BY a"},
      {"SELECT a FROM t WHERE StatusText = 'x' AND t.Status = 1 AND Status<>2", "Status",
       "SELECT a FROM t WHERE StatusText = 'x' AND t.Status = 1"},
      {"SELECT a FROM t WHERE Status IN (1,2) or Kind = 1 OR Status LIKE 'a%' AND Status>=3", "Status",
       "SELECT a FROM t WHERE Kind = 1"},
      {"SELECT a FROM t", "Status", "SELECT a FROM t"},
      {"", "Status", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(F::sqlRemoveWhereCondition(c.sql, c.field), QString::fromUtf8(c.expected)) << c.sql;
}

TEST(SqlExtractWhereCondition, ExtractsOrDrops) {
  const QString sql = QStringLiteral("SELECT a FROM t WHERE Status = 1 AND Kind = 2 AND Code = :Code");
  EXPECT_EQ(F::sqlExtractWhereCondition(sql, "Kind", true), QStringLiteral("Kind = 2"));
  EXPECT_EQ(F::sqlExtractWhereCondition(sql, "Kind", false), QStringLiteral("Status = 1 AND Code = :Code"));
  EXPECT_EQ(F::sqlExtractWhereCondition(sql, ":code", true), QStringLiteral("Code = :Code"));
  EXPECT_EQ(F::sqlExtractWhereCondition(sql, "Status", false), QStringLiteral("Kind = 2 AND Code = :Code"));
  // OR does not separate conditions here.
  EXPECT_EQ(F::sqlExtractWhereCondition("SELECT a FROM t WHERE Kind = 1 OR b = 2", "Kind", true),
            QStringLiteral("Kind = 1 OR b = 2"));
}

QString describe(const F::TSortFields& fields) {
  QStringList out;
  for (const auto& f : fields) out << f.Fieldname + (f.Ascending ? "+" : "-");
  return out.join(u' ');
}

TEST(SqlGetOrderList, EndsWithTheKeyField) {
  const struct {
    const char* sql;
    const char* key;
    const char* expected;
  } cases[] = {
      {"SELECT a FROM t ORDER BY Name, Created DESC", "Id", "Name+ Created- Id+"},
      {"SELECT a FROM t ORDER BY Name DESC", "Id", "Name- Id-"},
      {"SELECT a FROM t ORDER BY Name, id, Created", "Id", "Name+ id+"},
      {"SELECT a FROM t ORDER BY Id, Name", "Id", "Id+ Name+"},
      {"SELECT a FROM t", "Id", ""},
      {"SELECT a FROM t ORDER BY ISNULL(a, 0) DESC, b ASC", "", "ISNULL(a, 0)- b ASC+"},
      {"SELECT a FROM t WHERE s = 'ORDER BY x' ORDER BY a", "", "a+"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(F::sqlGetOrderList(c.sql, c.key)), QString::fromUtf8(c.expected)) << c.sql;
}

TEST(SqlSetOrder, WritesTheEntries) {
  EXPECT_EQ(F::sqlSetOrder("SELECT a FROM t ORDER BY x", {{"", true, "Name"}, {"", false, "Id"}}),
            QStringLiteral("SELECT a FROM t ORDER BY Name, Id DESC"));
  EXPECT_EQ(F::sqlSetOrder("SELECT a\r\nFROM t", {{"special", true, "Name"}}), QStringLiteral("SELECT a\r\nFROM t\r\nORDER BY Name"));
  EXPECT_EQ(F::sqlSetOrder("SELECT a FROM t ORDER BY x", {}), QStringLiteral("SELECT a FROM t"));
}

TEST(SqlSetOrderInvert, TogglesOneColumn) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t ORDER BY F"},
      {"SELECT a FROM t ORDER BY F", "SELECT a FROM t ORDER BY F DESC"},
      {"SELECT a FROM t ORDER BY f DESC", "SELECT a FROM t ORDER BY F"},
      {"SELECT a FROM t ORDER BY G, F", "SELECT a FROM t ORDER BY F DESC"},
      {"SELECT a FROM t ORDER BY UserF", "SELECT a FROM t ORDER BY F DESC"},   // a name ending in F counts
  };
  for (const auto& c : cases) EXPECT_EQ(F::sqlSetOrderInvert(c.sql, "F"), QString::fromUtf8(c.expected)) << c.sql;
  EXPECT_EQ(F::sqlSetOrderInvert("SELECT a FROM t", ""), QStringLiteral("SELECT a FROM t"));
}

TEST(RemoveEmpty, KeepsEntriesWithASortText) {
  const F::TSortFields fields{{"", true, "a"}, {"", true, ""}, {"x", false, ""}, {"", false, "b"}};
  EXPECT_EQ(describe(F::RemoveEmpty(fields)), QStringLiteral("a+ - b-"));
}

TEST(DatasetForms, ReadTheQueryDatasetsText) {
  TMSQuery q;
  q.SQL().SetText(QStringLiteral("SELECT a, b\r\nFROM t\r\nORDER BY a"));
  EXPECT_EQ(F::SQLOf(&q), QStringLiteral("SELECT a, b\r\nFROM t\r\nORDER BY a"));
  EXPECT_EQ(F::sqlGetSelectFromSQL(&q), QStringLiteral("a, b"));
  EXPECT_EQ(F::sqlGetTableNameFromSQL(&q), QStringLiteral("t"));
  EXPECT_EQ(F::sqlSetOrderInvert(&q, "a"), QStringLiteral("SELECT a, b FROM t ORDER BY a DESC"));
  EXPECT_EQ(describe(F::sqlGetOrderList(&q, "Id")), QStringLiteral("a+ Id+"));
  EXPECT_EQ(q.SQL().Text(), QStringLiteral("SELECT a, b\r\nFROM t\r\nORDER BY a\r\n"));   // unchanged
  TDataSet plain;
  EXPECT_EQ(F::SQLOf(&plain), QString());
  EXPECT_EQ(F::sqlRemoveEnters(&plain), QString());
}

TEST(IsRecordExists, WithoutATableOrADatabaseIsFalse) {
  EXPECT_FALSE(F::IsRecordExists("", "a = 1"));
  EXPECT_FALSE(F::IsRecordExists("tXQ_User", ""));   // no default database component
}

}  // namespace
