#pragma once
// Properties of the SQL parsers, the clause operations, the statement builders and the
// filter expression that must hold for any input, shared by the libFuzzer target
// (sql_fuzz.cpp) and the bounded random-input test (SqlRandomInputTest.cpp). Each check
// returns an empty text when the properties hold and a description otherwise; an
// exception other than the documented ones escapes to the caller, which counts it as a
// failure too.

#include <QString>

#include "lib/vxLibSQL.h"
#include "platform/Dataset.h"
#include "platform/FilterExpression.h"
#include "platform/SqlClauses.h"
#include "platform/SqlDialectParser.h"
#include "platform/SqlTokenParser.h"

namespace vxfuzz {

// The tokens cover the text in order without gaps; nesting stays within range.
inline QString CheckTokens(const QString& sql) {
  const TSqlTokenParser p(sql);
  int at = 0;
  for (int i = 0; i < p.Count(); ++i) {
    const TSqlToken& t = p[i];
    if (t.Start != at) return QStringLiteral("gap or overlap at token %1").arg(i);
    if (t.Length <= 0 && t.Kind != TSqlTokenKind::End) return QStringLiteral("empty token %1").arg(i);
    if (t.Depth < 0 || t.QueryDepth < 0 || t.QueryDepth > t.Depth + 1) return QStringLiteral("bad nesting at %1").arg(i);
    at = t.End();
  }
  if (at != sql.size() || p[p.Count() - 1].Kind != TSqlTokenKind::End) return QStringLiteral("tokens do not end the text");
  return QString();
}

// Statements follow one another; clauses lie inside their statement in order.
inline QString CheckStatements(const QString& sql) {
  const TSqlDialectParser p(sql);
  int after = 0;
  for (const TSqlStatement& s : p.Statements()) {
    if (s.First < after || s.Last < s.First) return QStringLiteral("statements out of order");
    int clauseAfter = s.First;
    for (const TSqlClause& c : s.Clauses) {
      if (c.Keyword < clauseAfter || c.ContentFrom <= c.Keyword || c.ContentTo < c.ContentFrom ||
          c.ContentTo > s.Last + 1)
        return QStringLiteral("clause out of place");
      clauseAfter = c.ContentFrom;
    }
    after = s.Last + 1;
  }
  return QString();
}

// Reading a clause and writing it back changes nothing; a written clause reads back as
// written, and removing it is removing the original clause.
inline QString CheckClauseRoundTrips(const QString& sql) {
  const TSqlDialectParser p(sql);
  const TSqlClause* where = p.Clause(TSqlClauseKind::Where);
  const TSqlClause* order = p.Clause(TSqlClauseKind::OrderBy);
  // An empty clause reads as none, and writing none removes it.
  if (!(where && p.ContentOf(*where, true).isEmpty()) &&
      SqlClauses::SetWhere(sql, SqlClauses::GetWhere(sql, false)) != sql)
    return QStringLiteral("WHERE round trip changed the text");
  if (!(order && p.ContentOf(*order, true).isEmpty()) &&
      SqlClauses::SetOrderBy(sql, SqlClauses::GetOrderBy(sql, false)) != sql)
    return QStringLiteral("ORDER BY round trip changed the text");
  // Text appended to an unterminated string, name or comment, or after a parenthesis
  // or CASE left open, lands inside it.
  const TSqlTokenParser& tk = p.Tokens();
  if (!p.Query() || tk.HasUnterminated() || tk[tk.Count() - 1].Depth > 0) return QString();
  const QString withWhere = SqlClauses::SetWhere(sql, QStringLiteral("zz = N'x;y'"));
  if (SqlClauses::GetWhere(withWhere, false) != QStringLiteral("zz = N'x;y'"))
    return QStringLiteral("written WHERE reads back as \"%1\" from: %2").arg(SqlClauses::GetWhere(withWhere, false), withWhere);
  const QString withOrder = SqlClauses::SetOrderBy(sql, QStringLiteral("[zz];yy DESC"));
  if (SqlClauses::GetOrderBy(withOrder, false) != QStringLiteral("[zz],yy DESC"))
    return QStringLiteral("written ORDER BY reads back as \"%1\" from: %2")
        .arg(SqlClauses::GetOrderBy(withOrder, false), withOrder);
  // Removing the written clause is removing the clause the text had (a text with two
  // WHERE clauses keeps its second either way).
  if (SqlClauses::GetWhere(SqlClauses::SetWhere(withWhere, QString()), false) !=
      SqlClauses::GetWhere(SqlClauses::SetWhere(sql, QString()), false))
    return QStringLiteral("removing the written WHERE left another");
  const QString added = SqlClauses::AddWhere(withWhere, QStringLiteral("yy = 2"), false);
  if (SqlClauses::GetWhere(added, false) != QStringLiteral("(zz = N'x;y') AND yy = 2"))
    return QStringLiteral("appended WHERE reads back as \"%1\"").arg(SqlClauses::GetWhere(added, false));
  return QString();
}

// The builders take any text: they may leave it unchanged but never fail, except
// GetTopX's conversion error for a limit that is not a number.
inline QString CheckBuilders(const QString& sql) {
  TvxSQL b;
  QString s = sql;
  b.LimitResultRowsTo(s, 5, true);
  b.AddFieldsToSelect(s, QStringLiteral("x, y"), false, true);
  b.GetFieldsInSelect(s);
  b.WhereContainsCriterion(s, QStringLiteral("Kind"));
  QString r = sql;
  b.ReplaceWhereCriterion(r, QStringLiteral("Kind"), QString(), true);
  b.ReplaceWhereCriterion(r, QStringLiteral("a"), QStringLiteral("a = 1"), true);
  QString table;
  b.FindTableName(sql, table);
  b.AddOrderBy(sql, QStringLiteral("a, b"));
  TvxSQL::AddTopX(sql, 3);
  TvxSQL::AddTopX(sql, 0);
  try {
    TvxSQL::GetTopX(sql);
  } catch (const EConvertError&) {
  }
  // Values never add SQL of their own: each condition stays one comparison.
  const QString where = TvxSQL::GenerateWhereCondition(QString(), QStringLiteral("acA;anB"), sql, QStringLiteral(" AND "), u';');
  if (!where.isEmpty() && SqlClauses::GetWhere(QStringLiteral("SELECT 1 WHERE ") + where, false) != where)
    return QStringLiteral("condition escaped its clause: ") + where;
  TvxSQL::FieldConditionForItems(QStringLiteral("K"), QStringLiteral(" OR "), sql, u'|');
  return QString();
}

// A filter text either parses or raises EDatabaseError; a parsed filter tests rows or
// raises EDatabaseError for a field the dataset lacks.
inline QString CheckFilter(const QString& text, TDataSet& rows) {
  std::unique_ptr<TFilterExpression> e;
  try {
    e = std::make_unique<TFilterExpression>(text, foCaseInsensitive);
  } catch (const EDatabaseError&) {
    return QString();
  }
  try {
    for (rows.First(); !rows.Eof(); rows.Next())
      e->Accepts(rows, [](const TField* f) { return f->Value(); });
  } catch (const EDatabaseError&) {
  }
  return QString();
}

}  // namespace vxfuzz
