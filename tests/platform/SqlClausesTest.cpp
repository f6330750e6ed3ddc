// The clause operations on statements as applications write them, hostile ones
// included: clause keywords inside strings, comments, bracketed and quoted names,
// CASE ... END, subqueries and derived tables.

#include <gtest/gtest.h>

#include "platform/SqlClauses.h"
#include "platform/SqlTokenParser.h"

// Prints a QString in gtest messages as its text between double quotes, so leading and trailing
// blanks show.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace SqlClauses;

// One statement and the clauses expected from it. An empty expected text means the clause is not
// found at the statement's top level.
struct ReadCase {
  const char* name;
  QString sql;
  QString where, orderBy, from;   // as read with comments kept
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Each test below runs once per ReadCase and is named after its name field.
class ClauseReaders : public testing::TestWithParam<ReadCase> {};

// Passing false keeps comments in the returned text, as the expected values in the table show.
TEST_P(ClauseReaders, ReadWhereOrderByAndFrom) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(GetWhere(c.sql, false), c.where);
  // ORDER BY is read only at the statement's own level. In WindowFunction the ORDER BY inside OVER
  // (...) is skipped and "a" is read.
  EXPECT_EQ(GetOrderBy(c.sql, false), c.orderBy);
  EXPECT_EQ(GetFrom(c.sql, false), c.from);
}

// Read a clause and write it back: the statement is unchanged.
TEST_P(ClauseReaders, RoundTripLeavesTheStatementUnchanged) {
  // Writing back the text just read must reproduce the statement character for character, so the
  // writers keep the surrounding blanks, line breaks and comments. Where no clause exists, writing
  // an empty one leaves the text as it was.
  const QString& sql = GetParam().sql;
  EXPECT_EQ(SetWhere(sql, GetWhere(sql, false)), sql);
  EXPECT_EQ(SetOrderBy(sql, GetOrderBy(sql, false)), sql);
}

// Write a clause: it reads back as written, and nothing else of the statement changes
// (removing it again gives what removing the original clause gives).
TEST_P(ClauseReaders, WrittenClausesReadBackAndChangeNothingElse) {
  const QString& sql = GetParam().sql;
  // A statement counts as a query when it has a FROM, or when it starts with SELECT 1 like the
  // NoFrom case, which has a WHERE but no FROM.
  const bool query = !GetParam().from.isEmpty() || sql.startsWith(u"SELECT 1");
  // A new clause written in front of an unterminated comment would take it in.
  if (TSqlTokenParser(sql).HasUnterminated()) return;
  // Text that is no query, such as an EXEC call, comes back from both writers unchanged.
  if (!query) {
    EXPECT_EQ(SetWhere(sql, "zz = 1"), sql);
    EXPECT_EQ(SetOrderBy(sql, "zz"), sql);
    return;
  }
  // The new condition holds a national string with WHERE inside it, so reading it back shows that
  // keywords in strings are skipped. The ORDER BY read next must match the original one.
  const QString withWhere = SetWhere(sql, "zz = N'WHERE'");
  EXPECT_EQ(GetWhere(withWhere, false), QStringLiteral("zz = N'WHERE'"));
  EXPECT_EQ(GetOrderBy(withWhere, false), GetParam().orderBy);
  // Removing the written WHERE gives the same text as removing the original one, so the write
  // changed nothing outside the clause; the same check follows for ORDER BY.
  EXPECT_EQ(SetWhere(withWhere, ""), SetWhere(sql, ""));
  const QString withOrder = SetOrderBy(sql, "[zz] DESC");
  EXPECT_EQ(GetOrderBy(withOrder, false), QStringLiteral("[zz] DESC"));
  EXPECT_EQ(GetWhere(withOrder, false), GetParam().where);
  EXPECT_EQ(SetOrderBy(withOrder, ""), SetOrderBy(sql, ""));
  // After removal the clause is not found and reads as an empty QString.
  EXPECT_EQ(GetWhere(SetWhere(sql, ""), false), QString());
  EXPECT_EQ(GetOrderBy(SetOrderBy(sql, ""), false), QString());
}

// FROM runs to the next top-level clause and keeps table hints such as WITH (NOLOCK) and FOR
// SYSTEM_TIME. Keywords inside strings, bracketed or double-quoted names, comments, parentheses
// and CASE ... END do not count. A line comment at a clause's end stays in it, but the line break
// does not. With UNION, WHERE and FROM come from the first block and ORDER BY from the end. With
// two statements, clauses come from the first, and a leading SET NOCOUNT ON; is passed over. ORDER
// BY stops at OFFSET, OPTION and FOR XML, and an unterminated comment hides the rest.
INSTANTIATE_TEST_SUITE_P(
    Statements, ClauseReaders,
    testing::Values(
        ReadCase{"Plain", "SELECT a, b FROM dbo.tXQ_User WHERE acUserID = 'x' ORDER BY a", "acUserID = 'x'", "a",
                 "dbo.tXQ_User"},
        ReadCase{"ToolsRoleQuery",
                 " select  U.acUserID,U.acSubject,  MAX(IIF(C.name = 'XQAdminRole','T','F')) XQAdmin from tXQ_User U"
                 "  outer apply (select DR.name from sys.database_role_members DRM join sys.database_principals DR on "
                 "DRM.role_principal_id=DR.principal_id where DR.name in ('XQAdminRole','XQUserRole')) C "
                 "where U.acUserID<>'' group by U.acUserID,U.acSubject order by U.acUserID",
                 "U.acUserID<>''", "U.acUserID",
                 "tXQ_User U  outer apply (select DR.name from sys.database_role_members DRM join "
                 "sys.database_principals DR on DRM.role_principal_id=DR.principal_id where DR.name in "
                 "('XQAdminRole','XQUserRole')) C"},
        ReadCase{"KeywordsInString", "SELECT a FROM t WHERE acName = 'x WHERE y ORDER BY z' ORDER BY a",
                 "acName = 'x WHERE y ORDER BY z'", "a", "t"},
        ReadCase{"NationalStringWithDoubledQuote", "SELECT a FROM t WHERE n = N'it''s FROM here' AND k = 1",
                 "n = N'it''s FROM here' AND k = 1", "", "t"},
        ReadCase{"BracketedNames", "SELECT [from], [order by] FROM [where] WHERE [group] = 1", "[group] = 1", "",
                 "[where]"},
        ReadCase{"QuotedNames", "SELECT \"WHERE\" FROM \"ORDER\" ORDER BY \"GROUP\"", "", "\"GROUP\"", "\"ORDER\""},
        ReadCase{"LineComments", "SELECT a FROM t -- WHERE x = 1\r\nWHERE b = 2 -- ORDER BY c\r\nORDER BY a",
                 "b = 2 -- ORDER BY c", "a", "t -- WHERE x = 1"},
        ReadCase{"NestedBlockComment", "SELECT a /* FROM x /* nested WHERE */ ORDER BY */ FROM t WHERE c = 1", "c = 1",
                 "", "t"},
        ReadCase{"SubqueryInSelectList",
                 "SELECT (SELECT MAX(x) FROM t2 WHERE t2.id = t1.id) AS m FROM t1 WHERE t1.k = 1 ORDER BY m DESC",
                 "t1.k = 1", "m DESC", "t1"},
        ReadCase{"SubqueryInWhere",
                 "SELECT a FROM t WHERE id IN (SELECT id FROM u WHERE k = 1 ORDER BY id OFFSET 0 ROWS) AND b = 2",
                 "id IN (SELECT id FROM u WHERE k = 1 ORDER BY id OFFSET 0 ROWS) AND b = 2", "", "t"},
        ReadCase{"NestedSubqueries",
                 "SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a IN (SELECT a FROM v WHERE (v.b = "
                 "')')) ORDER BY 1) ORDER BY a",
                 "EXISTS (SELECT 1 FROM u WHERE u.a IN (SELECT a FROM v WHERE (v.b = ')')) ORDER BY 1)", "a", "t"},
        ReadCase{"DerivedTable", "SELECT x.a FROM (SELECT a FROM t WHERE b = 1) x WHERE x.a > 0",
                 "x.a > 0", "", "(SELECT a FROM t WHERE b = 1) x"},
        ReadCase{"CaseExpressions",
                 "SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END AS k FROM t WHERE CASE b WHEN 1 THEN 0 END = 0 "
                 "ORDER BY CASE WHEN c IS NULL THEN 1 ELSE 0 END, c",
                 "CASE b WHEN 1 THEN 0 END = 0", "CASE WHEN c IS NULL THEN 1 ELSE 0 END, c", "t"},
        ReadCase{"GroupByHaving",
                 "SELECT k, COUNT(*) FROM t WHERE a > 1 GROUP BY k HAVING COUNT(*) > 2 ORDER BY k", "a > 1", "k",
                 "t"},
        ReadCase{"Union", "SELECT a FROM t WHERE x = 1 UNION ALL SELECT a FROM u WHERE y = 2 ORDER BY a", "x = 1", "a",
                 "t"},
        ReadCase{"Cte", "WITH c AS (SELECT a FROM t WHERE z = 0 ORDER BY a OFFSET 0 ROWS) SELECT a FROM c WHERE a > 1",
                 "a > 1", "", "c"},
        ReadCase{"WindowFunction",
                 "SELECT a, ROW_NUMBER() OVER (PARTITION BY b ORDER BY c) AS rn FROM t ORDER BY a", "", "a", "t"},
        ReadCase{"QueryHint", "SELECT a FROM t WHERE b = 1 ORDER BY a OPTION (RECOMPILE)", "b = 1", "a", "t"},
        ReadCase{"ForXml", "SELECT a FROM t ORDER BY a FOR XML PATH(''), ROOT('r')", "", "a", "t"},
        ReadCase{"TableHint", "SELECT a FROM t WITH (NOLOCK) WHERE b = 1", "b = 1", "", "t WITH (NOLOCK)"},
        ReadCase{"TemporalTable", "SELECT a FROM t FOR SYSTEM_TIME AS OF '2020-01-01' WHERE b = 1", "b = 1", "",
                 "t FOR SYSTEM_TIME AS OF '2020-01-01'"},
        ReadCase{"OffsetFetch", "SELECT a FROM t ORDER BY a, b DESC OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY", "",
                 "a, b DESC", "t"},
        ReadCase{"UpdateWithFrom", "UPDATE t SET a = 'WHERE' FROM t JOIN u ON u.id = t.id WHERE u.k = 1", "u.k = 1",
                 "", "t JOIN u ON u.id = t.id"},
        ReadCase{"Delete", "DELETE FROM t WHERE a = 1 OPTION (MAXDOP 1)", "a = 1", "", "t"},
        ReadCase{"InsertSelect", "INSERT INTO t (a) SELECT a FROM u WHERE b = 1", "b = 1", "", "u"},
        ReadCase{"AfterSetNocount", "SET NOCOUNT ON; SELECT a FROM t WHERE b = 1", "b = 1", "", "t"},
        ReadCase{"FirstOfTwoStatements", "SELECT a FROM t WHERE b = 1 SELECT c FROM u WHERE d = 2 ORDER BY c", "b = 1",
                 "", "t"},
        ReadCase{"VariablesAndParameters", "SELECT @x = a FROM t WHERE b = @y AND c = :c ORDER BY a", "b = @y AND c = :c",
                 "a", "t"},
        ReadCase{"KeywordPrefixesInNames", "SELECT fromDate, orderNo FROM tOrders WHERE whereabouts = 1",
                 "whereabouts = 1", "", "tOrders"},
        ReadCase{"MultiLine", "SELECT a,\r\n  b\r\nFROM t\r\nWHERE a = 1\r\n  AND b = 2\r\nORDER BY a\r\n",
                 "a = 1\r\n  AND b = 2", "a", "t"},
        ReadCase{"NoFrom", "SELECT 1 WHERE 1 = 0", "1 = 0", "", ""},
        ReadCase{"NoQuery", "EXEC sp_who 'WHERE'", "", "", ""},
        ReadCase{"UnterminatedComment", "SELECT a FROM t WHERE b = 1 /* ORDER BY a", "b = 1", "", "t"}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(ClauseReaders, CommentsLeftOut) {
  const QString sql = QStringLiteral("SELECT a FROM t /* x */ -- y\r\nWHERE b = 1 /* c */ AND d = 2 -- e\r\nORDER BY a");
  EXPECT_EQ(GetFrom(sql, true), QStringLiteral("t"));
  EXPECT_EQ(GetWhere(sql, true), QStringLiteral("b = 1 AND d = 2"));
  EXPECT_EQ(GetWhere(sql, false), QStringLiteral("b = 1 /* c */ AND d = 2 -- e"));
}

// Selects the writer a WriteCase runs. The last two both call AddWhere, with its third argument
// false and true respectively.
enum class Op { SetWhere, SetOrderBy, AddWhere, AddWhereOmittingComments };

// argument is the clause text handed to the writer, and expected is the whole statement it must
// return.
struct WriteCase {
  const char* name;
  Op op;
  QString sql;
  QString argument;
  QString expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ClauseWriters : public testing::TestWithParam<WriteCase> {};

TEST_P(ClauseWriters, Write) {
  const WriteCase& c = GetParam();
  switch (c.op) {
    case Op::SetWhere: EXPECT_EQ(SetWhere(c.sql, c.argument), c.expected); break;
    case Op::SetOrderBy: EXPECT_EQ(SetOrderBy(c.sql, c.argument), c.expected); break;
    // With true, AddWhere drops the comments of the existing condition before wrapping it, as the
    // AppendedOmittingComments case shows.
    case Op::AddWhere: EXPECT_EQ(AddWhere(c.sql, c.argument, false), c.expected); break;
    case Op::AddWhereOmittingComments: EXPECT_EQ(AddWhere(c.sql, c.argument, true), c.expected); break;
  }
}

// A new WHERE goes in front of GROUP BY, ORDER BY, OPTION, a semicolon, a trailing comment or
// UNION. It also goes after a table hint even with no blank, and on a line of its own when clauses
// stand on their own lines. A condition ending in a line comment gets a line break, so the next
// clause is not commented out, and a blank argument removes the clause. SetOrderBy turns
// semicolons outside strings into commas. AddWhere puts the old condition in parentheses before
// AND, and without a WHERE it starts one on a new line.
INSTANTIATE_TEST_SUITE_P(
    Statements, ClauseWriters,
    testing::Values(
        WriteCase{"WhereReplaced", Op::SetWhere, "SELECT a FROM t WHERE b = 1 ORDER BY a", "c = 2",
                  "SELECT a FROM t WHERE c = 2 ORDER BY a"},
        WriteCase{"WhereInsertedInFrontOfOrderBy", Op::SetWhere, "SELECT a FROM t ORDER BY a", "c = 2",
                  "SELECT a FROM t WHERE c = 2 ORDER BY a"},
        WriteCase{"WhereInsertedOnALineOfItsOwn", Op::SetWhere, "SELECT a\r\nFROM t\r\nGROUP BY a", "c = 2",
                  "SELECT a\r\nFROM t\r\nWHERE c = 2\r\nGROUP BY a"},
        WriteCase{"WhereInsertedBeforeSemicolon", Op::SetWhere, "SELECT a FROM t; SELECT b FROM u", "c = 2",
                  "SELECT a FROM t WHERE c = 2; SELECT b FROM u"},
        WriteCase{"WhereInsertedBeforeTrailingComment", Op::SetWhere, "SELECT a FROM t -- all rows", "c = 2",
                  "SELECT a FROM t WHERE c = 2 -- all rows"},
        WriteCase{"WhereInsertedAfterCommentBeforeOrderBy", Op::SetWhere, "SELECT a FROM t /* all */ ORDER BY a",
                  "c = 2", "SELECT a FROM t /* all */ WHERE c = 2 ORDER BY a"},
        WriteCase{"WhereInsertedIntoFirstBlockOfUnion", Op::SetWhere, "SELECT a FROM t UNION SELECT a FROM u", "c = 2",
                  "SELECT a FROM t WHERE c = 2 UNION SELECT a FROM u"},
        WriteCase{"WhereInsertedAfterHintWithoutBlank", Op::SetWhere, "SELECT a FROM t WITH(NOLOCK)ORDER BY a",
                  "c = 2", "SELECT a FROM t WITH(NOLOCK) WHERE c = 2 ORDER BY a"},
        WriteCase{"WhereInsertedIntoUpdate", Op::SetWhere, "UPDATE t SET a = 1 OPTION (MAXDOP 1)", "c = 2",
                  "UPDATE t SET a = 1 WHERE c = 2 OPTION (MAXDOP 1)"},
        WriteCase{"WhereNotTakenFromString", Op::SetWhere, "SELECT a FROM t WHERE s = 'ORDER BY x' ORDER BY a",
                  "k = 1", "SELECT a FROM t WHERE k = 1 ORDER BY a"},
        WriteCase{"WhereOfSubqueryUntouched", Op::SetWhere, "SELECT (SELECT 1 FROM u WHERE x = 1) y FROM t", "c = 2",
                  "SELECT (SELECT 1 FROM u WHERE x = 1) y FROM t WHERE c = 2"},
        WriteCase{"WhereEndingInLineCommentGetsLineBreak", Op::SetWhere, "SELECT a FROM t ORDER BY a",
                  "c = 2 -- note", "SELECT a FROM t WHERE c = 2 -- note\r\n ORDER BY a"},
        WriteCase{"WhereRemoved", Op::SetWhere, "SELECT a FROM t WHERE b = 1 ORDER BY a", "",
                  "SELECT a FROM t ORDER BY a"},
        WriteCase{"WhereRemovedKeepsLineComment", Op::SetWhere, "SELECT a FROM t -- all\r\nWHERE b = 1\r\nORDER BY a",
                  "  ", "SELECT a FROM t -- all\r\nORDER BY a"},
        WriteCase{"WhereOfTextWithoutQuery", Op::SetWhere, "EXEC p", "c = 2", "EXEC p"},
        WriteCase{"OrderByReplacedSemicolonsBecomeCommas", Op::SetOrderBy, "SELECT a FROM t ORDER BY a DESC", "b;c",
                  "SELECT a FROM t ORDER BY b,c"},
        WriteCase{"OrderBySemicolonInStringKept", Op::SetOrderBy, "SELECT a FROM t",
                  "CASE WHEN s = ';' THEN 0 END;b", "SELECT a FROM t ORDER BY CASE WHEN s = ';' THEN 0 END,b"},
        WriteCase{"OrderByInsertedBeforeOption", Op::SetOrderBy, "SELECT a FROM t OPTION (RECOMPILE)", "a",
                  "SELECT a FROM t ORDER BY a OPTION (RECOMPILE)"},
        WriteCase{"OrderByInsertedAfterLastBlock", Op::SetOrderBy, "SELECT a FROM t UNION SELECT a FROM u", "a",
                  "SELECT a FROM t UNION SELECT a FROM u ORDER BY a"},
        WriteCase{"OrderByInsertedOnALineOfItsOwn", Op::SetOrderBy, "SELECT a\r\nFROM t\r\n", "a",
                  "SELECT a\r\nFROM t\r\nORDER BY a\r\n"},
        WriteCase{"OrderByOfSubqueryUntouched", Op::SetOrderBy,
                  "SELECT a FROM t WHERE id IN (SELECT TOP 1 id FROM u ORDER BY id)", "a",
                  "SELECT a FROM t WHERE id IN (SELECT TOP 1 id FROM u ORDER BY id) ORDER BY a"},
        WriteCase{"OrderByRemoved", Op::SetOrderBy, "SELECT a FROM t ORDER BY a", "", "SELECT a FROM t"},
        WriteCase{"AppendedWithoutWhere", Op::AddWhere, "SELECT a FROM t ORDER BY a", "c = 2",
                  "SELECT a FROM t\r\nWHERE c = 2 ORDER BY a"},
        WriteCase{"AppendedToWhere", Op::AddWhere, "SELECT a FROM t WHERE x = 1 OR y = 2 ORDER BY a", "c = 2",
                  "SELECT a FROM t WHERE (x = 1 OR y = 2) AND c = 2 ORDER BY a"},
        WriteCase{"AppendedAfterLineComment", Op::AddWhere, "SELECT a FROM t WHERE x = 1 -- only x\r\nORDER BY a",
                  "c = 2", "SELECT a FROM t WHERE (x = 1 -- only x\r\n) AND c = 2\r\nORDER BY a"},
        WriteCase{"AppendedOmittingComments", Op::AddWhereOmittingComments,
                  "SELECT a FROM t WHERE x = 1 /* a */ -- only x\r\nORDER BY a", "c = 2",
                  "SELECT a FROM t WHERE (x = 1) AND c = 2\r\nORDER BY a"},
        WriteCase{"AppendedNothing", Op::AddWhere, "SELECT a FROM t WHERE x = 1", " ", "SELECT a FROM t WHERE x = 1"}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

}  // namespace
