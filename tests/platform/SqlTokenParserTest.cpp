/*
 * Tests the SQL tokenizer and the statement splitter built on it. The lexing cases render each
 * token as kind and text through describe and also check that the tokens tile the whole text. The
 * nesting tests check the Depth, QueryDepth and CaseEnd fields. The span test rebuilds text with
 * comments kept or dropped. The statement cases check where a batch is split and which statement
 * Query() returns.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "platform/SqlDialectParser.h"
#include "platform/SqlTokenParser.h"

// Give gtest readable failure messages for Qt strings and string lists, which it could not
// otherwise print.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
static void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(QStringLiteral(" | ")).toStdString(); }

namespace {

// "kind:text" for every token but blanks and the end, to compare whole token lists.
QStringList describe(const QString& sql) {
  // Indexed by the integer value of TSqlTokenKind, so the order here must match the enum's
  // declaration order. A new kind added without a name here would misprint or read past the array.
  static const char* const kinds[] = {"blank", "line", "block", "str", "qname", "num", "word", "sym", "end"};
  const TSqlTokenParser p(sql);
  QStringList out;
  for (const TSqlToken& t : p.Tokens()) {
    if (t.Kind == TSqlTokenKind::Blank || t.Kind == TSqlTokenKind::End) continue;
    // Unterminated tokens get "..." appended, so "a = 'open" yields "str:'open...".
    out << QString::fromLatin1(kinds[static_cast<int>(t.Kind)]) + u':' + p.TextOf(t).toString() +
               (t.Unterminated ? QStringLiteral("...") : QString());
  }
  return out;
}

struct LexCase {
  const char* name;
  QString sql;
  QStringList tokens;
};

void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class Lexing : public testing::TestWithParam<LexCase> {};

TEST_P(Lexing, SplitsIntoTokens) {
  EXPECT_EQ(describe(GetParam().sql), GetParam().tokens);
  // The tokens cover the text without gaps or overlaps.
  const TSqlTokenParser p(GetParam().sql);
  // The loop includes the Blank and End tokens. Each token must start where the previous one
  // ended, and the End token must sit exactly at the end of the text.
  int at = 0;
  for (const TSqlToken& t : p.Tokens()) {
    EXPECT_EQ(t.Start, at);
    at = t.End();
  }
  EXPECT_EQ(at, GetParam().sql.size());
}

// The first field of each case also names the generated test, so names must be unique and made of
// letters, digits or underscores. The "aN'b'" case shows that N only marks a national string at a
// word start. "12abc" splits into a number and a word, and "1--2" shows that a double dash always
// opens a line comment.
INSTANTIATE_TEST_SUITE_P(
    Texts, Lexing,
    testing::Values(
        LexCase{"NationalStringWithDoubledQuotes", "N'it''s FROM here'x", {"str:N'it''s FROM here'", "word:x"}},
        LexCase{"LowerCaseNationalPrefix", "n'a'", {"str:n'a'"}},
        LexCase{"NameEndingInNIsNotNational", "aN'b'", {"word:aN", "str:'b'"}},
        LexCase{"BracketNameWithDoubledBracket", "[a]]b WHERE]", {"qname:[a]]b WHERE]"}},
        LexCase{"DoubleQuotedName", "\"ORDER \"\"BY\"\"\".x", {"qname:\"ORDER \"\"BY\"\"\"", "sym:.", "word:x"}},
        LexCase{"NestedBlockComment", "/* a /* b */ WHERE */x", {"block:/* a /* b */ WHERE */", "word:x"}},
        LexCase{"LineCommentStopsAtLineBreak", "a -- WHERE\r\nb", {"word:a", "line:-- WHERE", "word:b"}},
        LexCase{"UnterminatedString", "a = 'open", {"word:a", "sym:=", "str:'open..."}},
        LexCase{"UnterminatedBlockComment", "a /* /* */", {"word:a", "block:/* /* */..."}},
        LexCase{"UnterminatedBracket", "[x", {"qname:[x..."}},
        LexCase{"VariablesAndTempTables", "@@ROWCOUNT+@a_1 #t ##g", {"word:@@ROWCOUNT", "sym:+", "word:@a_1",
                                                                     "word:#t", "word:##g"}},
        LexCase{"Numbers", "1.5e-3 .5 0x1F 12abc", {"num:1.5e-3", "num:.5", "num:0x1F", "num:12", "word:abc"}},
        LexCase{"TwoCharacterSymbols", "a<=b<>c!=d::e>=f", {"word:a", "sym:<=", "word:b", "sym:<>", "word:c",
                                                            "sym:!=", "word:d", "sym:::", "word:e", "sym:>=",
                                                            "word:f"}},
        LexCase{"ParameterMarker", "id=:id", {"word:id", "sym:=", "sym::", "word:id"}},
        LexCase{"MinusBeforeDashIsAComment", "1--2", {"num:1", "line:--2"}},
        LexCase{"UnicodeWords", "ŽivotnýPríklad = 'é'", {"word:ŽivotnýPríklad", "sym:=", "str:'é'"}},
        LexCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<LexCase>& i) { return std::string(i.param.name); });

// Depth counts both parentheses and CASE nesting: CASE sits at 0, WHEN at 1, and a inside
// parentheses within the CASE at 2. QueryDepth counts only subqueries, so b inside (SELECT ...) is
// at 1 while a inside plain parentheses stays at 0.
TEST(Nesting, ParenthesesCaseAndSubqueries) {
  const QString sql = QStringLiteral("SELECT CASE WHEN (a) IN (SELECT b FROM t) THEN 1 END x FROM t");
  const TSqlTokenParser p(sql);
  // Finds the n-th token with the given text by counting occurrence down. On a miss it records a
  // failure and returns the last token, so the test goes on without a dangling reference.
  auto token = [&](const QString& text, int occurrence = 0) -> const TSqlToken& {
    for (const TSqlToken& t : p.Tokens())
      if (p.TextOf(t) == text && occurrence-- == 0) return t;
    ADD_FAILURE() << text.toStdString();
    return p.Tokens().last();
  };
  EXPECT_EQ(token("CASE").Depth, 0);
  EXPECT_EQ(token("WHEN").Depth, 1);
  EXPECT_EQ(token("a").Depth, 2);
  EXPECT_EQ(token("b").Depth, 2);
  EXPECT_EQ(token("b").QueryDepth, 1);
  EXPECT_EQ(token("a").QueryDepth, 0);
  EXPECT_EQ(token("FROM", 0).QueryDepth, 1);
  EXPECT_EQ(token("END").Depth, 0);
  EXPECT_TRUE(token("END").CaseEnd);
  EXPECT_EQ(token("FROM", 1).Depth, 0);
}

// Extra closing parentheses and a stray END must not drive Depth below zero, and the list must
// still end with the End token.
TEST(Nesting, UnbalancedParenthesesStayInRange) {
  const TSqlTokenParser p(QStringLiteral(")) a ((b END) c"));
  for (const TSqlToken& t : p.Tokens()) EXPECT_GE(t.Depth, 0);
  EXPECT_EQ(p[p.Count() - 1].Kind, TSqlTokenKind::End);
}

TEST(Span, CommentsKeptOrLeftOut) {
  const TSqlTokenParser p(QStringLiteral("  a/*x*/b -- c\r\n = 1 /* d */  "));
  EXPECT_EQ(p.Span(0, p.Count(), true), QStringLiteral("a/*x*/b -- c\r\n = 1 /* d */"));
  EXPECT_EQ(p.Span(0, p.Count(), false), QStringLiteral("a b = 1"));
}

// ---- statements ----

struct StatementCase {
  const char* name;
  QString sql;
  QStringList statements;   // the first word of each statement
  int query;                // index of the statement the clause operations act on, -1: none
};

void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

class Statements : public testing::TestWithParam<StatementCase> {};

TEST_P(Statements, SplitsTheBatch) {
  const TSqlDialectParser p(GetParam().sql);
  QStringList firsts;
  for (const TSqlStatement& s : p.Statements()) firsts << p.Tokens().TextOf(s.First).toString();
  EXPECT_EQ(firsts, GetParam().statements);
  // The index comes from pointer distance, which assumes that Query() points into the Statements()
  // array.
  const int query = p.Query() ? static_cast<int>(p.Query() - p.Statements().constData()) : -1;
  EXPECT_EQ(query, GetParam().query);
}

// The expected query index shows which statement the clause operations target. "Semicolons" picks
// the SELECT at 1 and creates no empty statement for ";;". "IfElse" picks the first SELECT at 1.
// "InsertValues" picks the SELECT after it, while "InsertSelect" picks the INSERT itself. A SELECT
// inside DECLARE CURSOR or a CREATE PROCEDURE body gives -1.
INSTANTIATE_TEST_SUITE_P(
    Batches, Statements,
    testing::Values(
        StatementCase{"Semicolons", "SET NOCOUNT ON; SELECT a FROM t;;", {"SET", "SELECT"}, 1},
        StatementCase{"NoSemicolons", "SELECT a FROM t SELECT b FROM u", {"SELECT", "SELECT"}, 0},
        StatementCase{"Union", "SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT SELECT 1", {"SELECT"}, 0},
        StatementCase{"Cte", "WITH c (x) AS (SELECT 1) SELECT x FROM c", {"WITH"}, 0},
        StatementCase{"InsertSelect", "INSERT INTO t (a) SELECT a FROM u SELECT 1", {"INSERT", "SELECT"}, 0},
        StatementCase{"InsertValues", "INSERT t VALUES (1) SELECT 1", {"INSERT", "SELECT"}, 1},
        StatementCase{"InsertExec", "INSERT t EXEC p DELETE FROM t", {"INSERT", "DELETE"}, 1},
        StatementCase{"UpdateSet", "UPDATE t SET a = 1 SET @x = 2", {"UPDATE", "SET"}, 0},
        StatementCase{"IfElse", "IF @a = 1 SELECT 1 ELSE SELECT 2", {"IF", "SELECT", "ELSE", "SELECT"}, 1},
        StatementCase{"CaseEndIsNotABlockEnd", "SELECT CASE WHEN a = 1 THEN 2 ELSE 3 END FROM t END", {"SELECT", "END"},
                      0},
        StatementCase{"CursorForSelectForUpdate",
                      "DECLARE c CURSOR FOR SELECT a FROM t FOR UPDATE OF a OPEN c", {"DECLARE", "OPEN"}, -1},
        StatementCase{"RoutineBodyRunsToTheEnd", "CREATE PROCEDURE p AS SELECT 1; SELECT 2", {"CREATE"}, -1},
        StatementCase{"CreateTableEndsNormally", "CREATE TABLE t (a int) SELECT 1", {"CREATE", "SELECT"}, 1},
        StatementCase{"DropIfExists", "DROP TABLE IF EXISTS t SELECT 1", {"DROP", "SELECT"}, 1},
        StatementCase{"HintIsNotACte", "SELECT a FROM t WITH (NOLOCK) WITH c AS (SELECT 1 x) SELECT x FROM c",
                      {"SELECT", "WITH"}, 0},
        StatementCase{"TopWithTies", "SELECT TOP (1) WITH TIES (a) FROM t ORDER BY a", {"SELECT"}, 0},
        StatementCase{"OffsetFetch", "SELECT a FROM t ORDER BY a OFFSET 1 ROWS FETCH NEXT 1 ROWS ONLY", {"SELECT"}, 0},
        StatementCase{"MergeRunsToSemicolon",
                      "MERGE t USING u ON t.a = u.a WHEN MATCHED THEN UPDATE SET b = 1 WHEN NOT MATCHED THEN "
                      "INSERT (a) VALUES (u.a); SELECT 1",
                      {"MERGE", "SELECT"}, 1},
        StatementCase{"KeywordsInsideStringsAndComments", "PRINT 'SELECT 1' /* SELECT 2 */ -- SELECT 3", {"PRINT"},
                      -1},
        StatementCase{"Nothing", " ; -- only a comment", {}, -1}),
    [](const testing::TestParamInfo<StatementCase>& i) { return std::string(i.param.name); });

}  // namespace
