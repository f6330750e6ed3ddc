#include <gtest/gtest.h>

#include "TestSupport.h"
#include "lib/vxLibSQL.h"

namespace {

using vxtest::UnicodeMode;

// ---- clause wrappers ----

TEST(ClauseWrappers, GoThroughTheParser) {
  TvxSQL sql;
  const QString s = QStringLiteral("SELECT a FROM t /* x */ WHERE b = 'WHERE' ORDER BY a /* y */, b");
  EXPECT_EQ(sql.GetFrom(s, true), QStringLiteral("t"));
  EXPECT_EQ(sql.GetFrom(s, false), QStringLiteral("t /* x */"));
  EXPECT_EQ(sql.GetWhere(s, false), QStringLiteral("b = 'WHERE'"));
  EXPECT_EQ(sql.GetOrderBy(s), QStringLiteral("a , b"));   // comments always left out
  EXPECT_EQ(sql.SetWhere(s, "c = 1", true), QStringLiteral("SELECT a FROM t /* x */ WHERE c = 1 ORDER BY a /* y */, b"));
  EXPECT_EQ(sql.AddWhere(s, "c = 1", false),
            QStringLiteral("SELECT a FROM t /* x */ WHERE (b = 'WHERE') AND c = 1 ORDER BY a /* y */, b"));
  EXPECT_EQ(sql.SetOrderBy(s, "c;d"), QStringLiteral("SELECT a FROM t /* x */ WHERE b = 'WHERE' ORDER BY c,d"));
}

TEST(ClauseWrappers, AddOrderByAppendsMissingEntries) {
  TvxSQL sql;
  EXPECT_EQ(sql.AddOrderBy("SELECT a FROM t", "b, c"), QStringLiteral("SELECT a FROM t ORDER BY b, c"));
  EXPECT_EQ(sql.AddOrderBy("SELECT a FROM t ORDER BY Name, Id DESC", "name, Name DESC, , Kind"),
            QStringLiteral("SELECT a FROM t ORDER BY Name, Id DESC, Name DESC, Kind"));
}

// ---- TOP ----

struct TopCase {
  const char* name;
  QString sql;
  int value;
  QString expected;
};
void PrintTo(const TopCase& c, std::ostream* os) { *os << c.name; }

class AddTopX : public testing::TestWithParam<TopCase> {};

TEST_P(AddTopX, AddsReplacesOrRemoves) {
  EXPECT_EQ(TvxSQL::AddTopX(GetParam().sql, GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AddTopX,
    testing::Values(TopCase{"Adds", "SELECT a FROM t", 10, "SELECT TOP 10 a FROM t"},
                    TopCase{"Replaces", "select top 5 a from t", 10, "SELECT TOP 10 a from t"},
                    TopCase{"ReplacesParenthesised", "SELECT TOP(5) a FROM t", 3, "SELECT TOP 3 a FROM t"},
                    TopCase{"AfterDistinct", "SELECT DISTINCT a FROM t", 7, "SELECT DISTINCT TOP 7 a FROM t"},
                    TopCase{"Removes", "SELECT TOP 5 a FROM t", 0, "SELECT a FROM t"},
                    TopCase{"RemovesNothing", "SELECT a FROM t", 0, "SELECT a FROM t"},
                    TopCase{"MinusOneKeeps", "SELECT TOP 5 a FROM t", -1, "SELECT TOP 5 a FROM t"},
                    TopCase{"NotASelect", "EXEC p", 10, "EXEC p"},
                    TopCase{"ColumnStartingWithTopTakenForALimit", "SELECT TopLevel FROM t", 10,
                            "SELECT TOP 10 FROM t"}),
    [](const testing::TestParamInfo<TopCase>& i) { return std::string(i.param.name); });

TEST(GetTopX, ReadsTheLimit) {
  EXPECT_EQ(TvxSQL::GetTopX("select  top 25 a from t"), 25);
  EXPECT_EQ(TvxSQL::GetTopX("SELECT a FROM t"), 0);
  EXPECT_EQ(TvxSQL::GetTopX("UPDATE t SET a = 1"), 0);
  EXPECT_THROW(TvxSQL::GetTopX("SELECT TOP (10) a FROM t"), EConvertError);
}

TEST(NormalizeWhiteSpace, TabsAndLineBreaksBecomeBlanks) {
  EXPECT_EQ(TvxSQL::NormalizeWhiteSpace("a\tb\r\nc  d"), QStringLiteral("a b  c  d"));
}

// ---- select list ----

TEST(SelectList, LimitResultRows) {
  TvxSQL sql;
  QString s = QStringLiteral("SELECT DISTINCT a\r\nFROM t");
  EXPECT_EQ(sql.LimitResultRowsTo(s, 5, false), QStringLiteral("SELECT DISTINCT TOP 5 a  FROM t"));
  EXPECT_EQ(s, QStringLiteral("SELECT DISTINCT a\r\nFROM t"));   // not persisted
  s = QStringLiteral("SET NOCOUNT ON; select 'SELECT' x from t");
  EXPECT_EQ(sql.LimitResultRowsTo(s, 2, true), QStringLiteral("SET NOCOUNT ON; select TOP 2 'SELECT' x from t"));
  EXPECT_EQ(s, QStringLiteral("SET NOCOUNT ON; select TOP 2 'SELECT' x from t"));
  QString none = QStringLiteral("EXEC p");
  EXPECT_EQ(sql.LimitResultRowsTo(none, 2, true), QStringLiteral("EXEC p"));
}

TEST(SelectList, FieldsInSelect) {
  TvxSQL sql;
  EXPECT_EQ(sql.GetFieldsInSelect("SELECT a, b FROM t"), QStringLiteral("a, b"));
  EXPECT_EQ(sql.GetFieldsInSelect("SELECT TOP 3 a,\r\n\tb FROM t"), QStringLiteral("TOP 3 a,   b"));
  EXPECT_EQ(sql.GetFieldsInSelect("SELECT (SELECT MAX(x) FROM t2) AS m, [from] FROM t1"),
            QStringLiteral("(SELECT MAX(x) FROM t2) AS m, [from]"));
  EXPECT_EQ(sql.GetFieldsInSelect("SELECT 1"), QString());
}

TEST(SelectList, AddFields) {
  TvxSQL sql;
  QString s = QStringLiteral("SELECT a, b FROM t");
  EXPECT_EQ(sql.AddFieldsToSelect(s, "b, c", false, false), QStringLiteral("SELECT a, b, c FROM t"));
  EXPECT_EQ(sql.AddFieldsToSelect(s, "x", true, true), QStringLiteral("SELECT x FROM t"));
  EXPECT_EQ(s, QStringLiteral("SELECT x FROM t"));
  s = QStringLiteral("SELECT DISTINCT a FROM t WHERE s = 'FROM'");
  EXPECT_EQ(sql.AddFieldsToSelect(s, "A, b", false, false), QStringLiteral("SELECT DISTINCT a, b FROM t WHERE s = 'FROM'"));
}

// ---- WHERE criteria ----

TEST(WhereContainsCriterion, NamesOutsideStringsAndSubqueries) {
  TvxSQL sql;
  const struct {
    const char* sql;
    const char* field;
    bool contains;
  } cases[] = {
      {"SELECT a FROM t WHERE Kind = 1", "kind", true},
      {"SELECT a FROM t WHERE Status = 1", "Kind", false},
      {"SELECT a FROM t WHERE s = 'Kind'", "Kind", false},
      {"SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE Kind = 1)", "Kind", false},
      {"SELECT a FROM t WHERE t.Kind = 1", "Kind", false},
      {"SELECT a FROM t WHERE t.Kind = 1", "t.kind", true},
      {"SELECT a FROM t WHERE [Kind] = 1 -- Other", "[Kind]", true},
      {"SELECT a FROM t WHERE x = 1 -- Kind", "Kind", false},
      {"SELECT Kind FROM t ORDER BY Kind", "Kind", false},
      {"SELECT a FROM t WHERE x = 1 GROUP BY Kind", "Kind", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sql.WhereContainsCriterion(c.sql, c.field), c.contains) << c.sql;
}

struct ReplaceCase {
  const char* name;
  QString sql;
  QString field;
  QString criterion;
  QString expected;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceWhereCriterion : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceWhereCriterion, ReplacesOrRemoves) {
  TvxSQL sql;
  QString s = GetParam().sql;
  EXPECT_EQ(sql.ReplaceWhereCriterion(s, GetParam().field, GetParam().criterion, false), GetParam().expected);
  EXPECT_EQ(s, GetParam().sql);
  sql.ReplaceWhereCriterion(s, GetParam().field, GetParam().criterion, true);
  EXPECT_EQ(s, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Criteria, ReplaceWhereCriterion,
    testing::Values(
        ReplaceCase{"Equals", "SELECT a FROM t WHERE Kind = 1", "Kind", "Kind IN (3,4)", "SELECT a FROM t WHERE Kind IN (3,4)"},
        ReplaceCase{"Comparisons", "SELECT a FROM t WHERE x <= 2 AND Kind >= -5 AND y = 3", "kind", "Kind > 0",
                    "SELECT a FROM t WHERE x <= 2 AND Kind > 0 AND y = 3"},
        ReplaceCase{"Parameter", "SELECT a FROM t WHERE Kind <> :Kind ORDER BY a", "Kind", "Kind = 2",
                    "SELECT a FROM t WHERE Kind = 2 ORDER BY a"},
        ReplaceCase{"FunctionOperand", "SELECT a FROM t WHERE Kind = dbo.f(1, ')') AND b = 1", "Kind", "Kind = 2",
                    "SELECT a FROM t WHERE Kind = 2 AND b = 1"},
        ReplaceCase{"Like", "SELECT a FROM t WHERE Name LIKE 'A%' ESCAPE '!'", "Name", "Name = 'B'",
                    "SELECT a FROM t WHERE Name = 'B'"},
        ReplaceCase{"NotLike", "SELECT a FROM t WHERE Name NOT LIKE N'A%' OR b = 1", "Name", "1 = 1",
                    "SELECT a FROM t WHERE 1 = 1 OR b = 1"},
        ReplaceCase{"Between", "SELECT a FROM t WHERE d BETWEEN :lo AND :hi AND e = 1", "d", "d = 0",
                    "SELECT a FROM t WHERE d = 0 AND e = 1"},
        ReplaceCase{"NotBetween", "SELECT a FROM t WHERE d NOT BETWEEN 1 AND 2", "d", "d = 0",
                    "SELECT a FROM t WHERE d = 0"},
        ReplaceCase{"In", "SELECT a FROM t WHERE Kind IN (1, (2), ')') AND b = 1", "Kind", "Kind = 5",
                    "SELECT a FROM t WHERE Kind = 5 AND b = 1"},
        ReplaceCase{"NotInSubquery", "SELECT a FROM t WHERE Kind NOT IN (SELECT k FROM u WHERE Kind = 1)", "Kind",
                    "Kind = 5", "SELECT a FROM t WHERE Kind = 5"},
        ReplaceCase{"IsNull", "SELECT a FROM t WHERE Kind IS NULL AND b = 1", "Kind", "Kind = 1",
                    "SELECT a FROM t WHERE Kind = 1 AND b = 1"},
        ReplaceCase{"IsNotNull", "SELECT a FROM t WHERE Kind IS NOT NULL", "Kind", "Kind = 1",
                    "SELECT a FROM t WHERE Kind = 1"},
        ReplaceCase{"OnlyFirstOccurrence", "SELECT a FROM t WHERE Kind = 1 OR Kind = 2", "Kind", "Kind = 3",
                    "SELECT a FROM t WHERE Kind = 3 OR Kind = 2"},
        ReplaceCase{"UnknownOperatorLeavesText", "SELECT a FROM t WHERE Kind != 1", "Kind", "Kind = 3",
                    "SELECT a FROM t WHERE Kind != 1"},
        ReplaceCase{"FieldOnlyInString", "SELECT a FROM t WHERE s = 'Kind = 1'", "Kind", "", "SELECT a FROM t WHERE s = 'Kind = 1'"},
        ReplaceCase{"NoWhere", "SELECT Kind FROM t", "Kind", "", "SELECT Kind FROM t"},
        ReplaceCase{"RemoveOnlyCriterion", "SELECT a FROM t WHERE Kind = 1 ORDER BY a", "Kind", "",
                    "SELECT a FROM t ORDER BY a"},
        ReplaceCase{"RemoveParenthesisedCriterion", "SELECT a FROM t WHERE (Kind = 1)", "Kind", "", "SELECT a FROM t"},
        ReplaceCase{"RemoveDoublyParenthesised", "SELECT a FROM t WHERE b = 2 AND ((Kind = 1))", "Kind", "",
                    "SELECT a FROM t WHERE b = 2"},
        ReplaceCase{"RemoveFirstOfTwo", "SELECT a FROM t WHERE Kind = 1 AND b = 2", "Kind", "",
                    "SELECT a FROM t WHERE b = 2"},
        ReplaceCase{"RemoveLastOfTwo", "SELECT a FROM t WHERE b = 2 OR Kind = 1 ORDER BY a", "Kind", "",
                    "SELECT a FROM t WHERE b = 2 ORDER BY a"},
        ReplaceCase{"RemoveInsideGroup", "SELECT a FROM t WHERE c = 3 AND (Kind = 1 OR b = 2)", "Kind", "",
                    "SELECT a FROM t WHERE c = 3 AND (b = 2)"},
        ReplaceCase{"RemoveWithNot", "SELECT a FROM t WHERE b = 2 AND NOT Kind = 1", "Kind", "",
                    "SELECT a FROM t WHERE b = 2"},
        ReplaceCase{"RemoveFromUpdate", "UPDATE t SET a = 1 WHERE Kind = 1", "Kind", "", "UPDATE t SET a = 1"}),
    [](const testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });

// ---- table name ----

TEST(GetTableName, SimpleFromClauses) {
  TvxSQL sql;
  const struct {
    const char* sql;
    const char* table;
  } cases[] = {
      {"SELECT * FROM Users u", "Users"},
      {"SELECT * FROM Users", "Users"},
      {"SELECT * FROM a, b", ""},
      {"SELECT * FROM (SELECT 1 x) d", ""},
      {"SELECT * FROM Users AS u", "Users AS u"},
      {"SELECT * FROM a JOIN b ON a.id = b.id", "a JOIN b ON a.id = b.id"},
      {"SELECT * FROM [Order Details] od WHERE 1 = 1", "[Order Details]"},
      {"SELECT * FROM [a,b] x", "[a,b]"},
      {"SELECT * FROM dbo.Users /* all */ u", "dbo.Users"},
      {"SELECT 1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sql.GetTableName(c.sql), QString::fromUtf8(c.table)) << c.sql;
    QString name;
    EXPECT_EQ(sql.FindTableName(c.sql, name), *c.table != 0) << c.sql;
    EXPECT_EQ(name, QString::fromUtf8(c.table));
  }
}

// ---- conditions from lists ----

TEST(GenerateWhereCondition, QuotesCharacterColumnsOnly) {
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "acName;anQty", "Smith;5", " AND ", u';'),
            QStringLiteral("acName='Smith' AND anQty=5"));
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("u.", "acName;;anQty;adDate", "'it''s';-2;'20240101'", " OR ", u';'),
            QStringLiteral("u.acName='it''s' OR u.anQty=-2 OR u.adDate=20240101"));
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "anId", ":id", " AND ", u';'), QStringLiteral("anId=:id"));
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "anId", "NULL", " AND ", u';'), QStringLiteral("anId=NULL"));
}

TEST(GenerateWhereCondition, ValuesCannotAddSQL) {
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "anQty", "5 OR 1=1", " AND ", u';'),
            QStringLiteral("anQty='5 OR 1=1'"));
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "anQty", "'5'; DROP TABLE t --", " AND ", u'|'),
            QStringLiteral("anQty='''5''; DROP TABLE t --'"));
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "acName", "'x' OR 'a'='a'", " AND ", u';'),
            QStringLiteral("acName='''x'' OR ''a''=''a'''"));
}

TEST(GenerateWhereCondition, NationalLiteralsInUnicodeMode) {
  const UnicodeMode on(true);
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "acName;acCode;anQty", "Smith;'x';N'5'", " AND ", u';'),
            QStringLiteral("acName=N'Smith' AND acCode=N'x' AND anQty=5"));
}

TEST(GenerateWhereCondition, CountsMustMatch) {
  vxtest::DebugCapture debug;
  EXPECT_EQ(TvxSQL::GenerateWhereCondition("", "acName;anQty", "Smith", " AND ", u';'), QString());
  EXPECT_EQ(debug.Lines,
            QStringList{"Count of values and fields do not match: ListFields.Count = ListValues.Count"});
}

TEST(FieldConditionForItems, OneConditionPerItem) {
  EXPECT_EQ(TvxSQL::FieldConditionForItems("Kind", " OR ", "1;2", u';'), QStringLiteral("Kind = 1 OR Kind = 2"));
  EXPECT_EQ(TvxSQL::FieldConditionForItems("Code", " OR ", "'a';b c", u';'),
            QStringLiteral("Code = 'a' OR Code = 'b c'"));
  EXPECT_EQ(TvxSQL::FieldConditionForItems("Kind", " OR ", "", u';'), QString());
}

TEST(Wildcards, DetectedAndAdded) {
  for (const char* s : {"a%", "[a]", "a_b", "]"}) EXPECT_TRUE(TvxSQL::HasWildcard(s)) << s;
  EXPECT_FALSE(TvxSQL::HasWildcard("abc"));
  TvxSQL sql;
  EXPECT_EQ(sql.FilterWithWildcard(Variant("Smi"), false), QStringLiteral("Smi%"));
  EXPECT_EQ(sql.FilterWithWildcard(Variant("Smi"), true), QStringLiteral("%Smi%"));
  EXPECT_EQ(sql.FilterWithWildcard(Variant("Sm_th"), true), QStringLiteral("Sm_th"));
  EXPECT_EQ(sql.FilterWithWildcard(Variant("  "), false), QStringLiteral("%"));
  EXPECT_EQ(sql.FilterWithWildcard(Variant::Null(), true), QStringLiteral("%%"));
  EXPECT_EQ(sql.FilterWithWildcard(Variant(12), false), QStringLiteral("12%"));
}

TEST(ParserType, TheAccessLayersParserByDefault) {
  TvxSQL sql;
  EXPECT_EQ(sql.ParserType(), sqpSDAC);
  sql.ChangeParser(sqpSDAC);
  EXPECT_EQ(sql.GetWhere("SELECT a FROM t WHERE b = 1", false), QStringLiteral("b = 1"));
}

}  // namespace
