// Bounded random inputs for the properties the SQL fuzz target checks
// (fuzz/SqlFuzzChecks.h), so that they run in every build: the token parser, the dialect
// parser, the clause operations, the statement builders and the filter expression.
// Inputs are built from the tokens the parsers react to; the seed is fixed, so a
// failure repeats. A crash, a hang (the test's timeout) or an unexpected exception fails.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "fuzz/SqlFuzzChecks.h"

namespace {

class SqlRandomInput : public testing::Test, protected vxtest::RandomText {
protected:
  SqlRandomInput() : RandomText(20260417) {}
  // Either a plain SELECT with random pieces between its clauses, or token soup.
  QString statement() {
    static const QStringList soup{
        "SELECT ", "FROM ", "WHERE ", "ORDER ", "BY ", "GROUP ", "HAVING ", "UNION ", "ALL ", "WITH ", "AS ",
        "CASE ", "WHEN ", "THEN ", "ELSE ", "END ", "AND ", "OR ", "NOT ", "IN ", "LIKE ", "BETWEEN ", "IS ",
        "NULL ", "TOP ", "DISTINCT ", "INTO ", "OPTION ", "FOR ", "OFFSET ", "ROWS ", "FETCH ", "SET ", "UPDATE ",
        "DELETE ", "INSERT ", "VALUES ", "EXEC ", "DECLARE ", "IF ", "BEGIN ", "(", ")", ",", ";", ".", "=", "<>",
        "-", "--", "/*", "*/", "'", "''", "N'", "\"", "[", "]", "]]", " ", "\r\n", "\t", "a", "t", "Kind", "@v",
        ":p", "1", "2.5", "0x1F", "#t", "é", "*", "+", "\n"};
    if (below(2) == 0) return fromTokens(soup, 40);
    static const QStringList pieces{"a", "t.Kind", "Kind = 1", "'x WHERE y'", "[ORDER BY]", "/* FROM */",
                                    "-- WHERE\r\n", "(SELECT b FROM u WHERE c = 1)", "CASE WHEN a THEN 1 END",
                                    "N'it''s'", "Kind IN (1, 2)", "Kind IS NULL", " AND ", " OR ", ", "};
    QString s = QStringLiteral("SELECT ") + fromTokens(pieces, 3) + QStringLiteral(" FROM t ") + fromTokens(pieces, 2);
    if (below(2)) s += QStringLiteral(" WHERE ") + fromTokens(pieces, 4);
    if (below(3) == 0) s += QStringLiteral(" GROUP BY a");
    if (below(2)) s += QStringLiteral(" ORDER BY ") + fromTokens(pieces, 2);
    if (below(3) == 0) s += QStringLiteral(" OPTION (RECOMPILE)");
    return s;
  }
};

TEST_F(SqlRandomInput, ParsersAndClauseOperationsHoldTheirProperties) {
  for (int i = 0; i < 4000; ++i) {
    const QString sql = statement();
    for (const QString& error : {vxfuzz::CheckTokens(sql), vxfuzz::CheckStatements(sql),
                                 vxfuzz::CheckClauseRoundTrips(sql), vxfuzz::CheckBuilders(sql)})
      ASSERT_EQ(error, QString()) << sql.toStdString();
  }
}

TEST_F(SqlRandomInput, FilterExpressionsParseOrFailCleanly) {
  TDataSet rows;
  rows.FieldDefs().Add(QStringLiteral("Kind"), TFieldType::ftInteger);
  rows.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 10);
  rows.FieldDefs().Add(QStringLiteral("Day"), TFieldType::ftDate);
  rows.Open();
  rows.AppendRecord({Variant(1), Variant("a*"), Variant::FromDate(45000)});
  rows.AppendRecord({Variant::Null(), Variant::Null(), Variant::Null()});
  const QStringList tokens{"Kind", "Name", "Day", "[Name]", "\"Kind\"", "Missing", " = ", " <> ", " < ", " >= ",
                           " LIKE ", " NOT ", " IN ", " IS ", " NULL ", " AND ", " OR ", "(", ")", ",", "'a*'",
                           "'2023-03-15'", "'x''y'", "1", "-", "2.5", "TRUE", "UPPER(", "TRIM(", "%", "_", " ",
                           "'", "[", "/*"};
  for (int i = 0; i < 4000; ++i) {
    const QString text = fromTokens(tokens, 16);
    ASSERT_EQ(vxfuzz::CheckFilter(text, rows), QString()) << text.toStdString();
  }
}

}  // namespace
