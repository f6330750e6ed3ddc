// TdbFunctions: the SQL text functions and IsRecordExists (see vxDbFunctions.h for
// what is shallow about them by design).

#include <QRegularExpression>
#include <QStringList>

#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "lib/vxLibStr.h"
#include "platform/SqlClauses.h"
#include "platform/SqlTokenParser.h"
#include "platform/odbc/MSDataSet.h"

namespace {

// Line separator used both to join SQL lines and to split WHERE conditions; sqlRemoveEnters turns
// only this pair into blanks.
const QString kCrLf = QStringLiteral("\r\n");

// Upper case of A-Z only, so that positions stay those of the original text.
QString asciiUpper(const QString& s) {
  QString u = s;
  for (QChar& c : u)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
  return u;
}

// 1-based position of ANeedle in the upper-cased text, 0 when absent.
int keywordPos(const QString& AText, const QString& ANeedle) { return asciiUpper(AText).indexOf(ANeedle) + 1; }

bool startsWithCI(const QString& s, const QString& prefix) { return s.startsWith(prefix, Qt::CaseInsensitive); }

// The lines of a text as a string list reads them (split at CR LF, CR or LF).
QStringList linesOf(const QString& AText) {
  if (AText.isEmpty()) return {};
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = AText.split(breaks);
  // A break at the end gives no empty last line: "a\r\nb\r\n" yields "a" and "b".
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The lines, each followed by CR LF, passed through sqlRemoveEnters, without a leading
// connective (AND, and OR when AAlsoOr).
QString joinConditions(const QStringList& ALines, bool AAlsoOr) {
  QString text;
  // Joining with CR LF and then flattening gives one line, e.g. "AND x=1", "OR y=2" become "x=1 OR
  // y=2" when AAlsoOr is set.
  for (const QString& line : ALines) text += line + kCrLf;
  text = TdbFunctions::sqlRemoveEnters(text);
  if (startsWithCI(text, QStringLiteral("AND "))) return TvxStr::Trim(text.mid(4));
  if (AAlsoOr && startsWithCI(text, QStringLiteral("OR "))) return TvxStr::Trim(text.mid(3));
  return text;
}

// The condition text after its connective, trimmed.
QString conditionOf(const QString& ALine, bool AAlsoOr) {
  if (startsWithCI(ALine, QStringLiteral("AND "))) return TvxStr::Trim(ALine.mid(4));
  if (AAlsoOr && startsWithCI(ALine, QStringLiteral("OR "))) return TvxStr::Trim(ALine.mid(3));
  return ALine;
}

// The condition tests the field: it starts with the name followed by a blank, "<", "="
// or ">" (ignoring case).
bool testsField(const QString& ACondition, const QString& AFieldname) {
  // A name that is only a prefix does not match: for AFieldname "ID", "ID=5" and "ID <3" match,
  // "IDX=5" does not, and a condition no longer than the name never does.
  if (AFieldname.isEmpty() || !startsWithCI(ACondition, AFieldname) || ACondition.size() <= AFieldname.size())
    return false;
  const QChar next = ACondition[AFieldname.size()];
  return next == u' ' || next == u'<' || next == u'=' || next == u'>';
}

void logError(const Exception& e, const QString& AOperation) { LogException(&e, nullptr, AOperation, QString()); }

}  // namespace

QString TdbFunctions::SQLOf(const TDataSet* ADataset) {
  // Only a TCustomMSDataSet carries SQL; any other dataset, or null, yields an empty string, which
  // the string overloads treat as no SQL.
  const auto* query = dynamic_cast<const TCustomMSDataSet*>(ADataset);
  return query ? query->SQL().ToStringList().join(kCrLf) : QString();
}

QString TdbFunctions::sqlRemoveEnters(const QString& ASQL) {
  // Only CR LF pairs become blanks; a lone CR or LF stays in the text.
  return TvxStr::Trim(QString(ASQL).replace(kCrLf, QStringLiteral(" ")));
}

QString TdbFunctions::sqlRemoveEnters(const TDataSet* ADataset) { return sqlRemoveEnters(SQLOf(ADataset)); }

QString TdbFunctions::sqlGetSelectFromSQL(const QString& ASQL) {
  const QString s = sqlRemoveEnters(ASQL);
  if (s.isEmpty()) return QString();
  const int p = keywordPos(s, QStringLiteral(" FROM"));
  // p is the 1-based position of " FROM" and the first seven characters are taken as "SELECT ": in
  // "SELECT a, b FROM t" p is 12 and mid(7, 4) gives "a, b"; p of 8 or less gives an empty result.
  return p > 8 ? TvxStr::Trim(s.mid(7, p - 8)) : QString();
}

QString TdbFunctions::sqlGetSelectFromSQL(const TDataSet* ADataset) { return sqlGetSelectFromSQL(SQLOf(ADataset)); }

QString TdbFunctions::sqlSubstituteSelectFields(const QString& ASQL, const QString& ANewFields) {
  const QString s = sqlRemoveEnters(ASQL);
  if (s.isEmpty()) return ASQL;
  const int p = keywordPos(s, QStringLiteral(" FROM"));
  // Without FROM, or with empty SQL, ASQL comes back unchanged, line breaks included.
  if (p == 0) return ASQL;
  // mid(p) starts just past the blank before FROM: "SELECT a FROM t" has p 9, so the result is
  // "SELECT " + ANewFields + " FROM t", built from the flattened text.
  return QStringLiteral("SELECT ") + ANewFields + u' ' + s.mid(p);
}

QString TdbFunctions::sqlMakeTopQuery(const QString& ASQL, int ARecords) {
  const QString s = sqlRemoveEnters(ASQL);
  if (s.isEmpty()) return ASQL;
  QString head = s;
  const int c = keywordPos(s, QStringLiteral(" FROM "));
  if (c > 0) head = s.left(c - 1);
  bool distinct = false;
  if (startsWithCI(head, QStringLiteral("SELECT "))) {
    head = TvxStr::Trim(head.mid(7));
    if (startsWithCI(head, QStringLiteral("DISTINCT "))) {
      head = TvxStr::Trim(head.mid(9));
      distinct = true;
    }
  }
  if (startsWithCI(head, QStringLiteral("TOP "))) {
    // Skips the count of an existing TOP: "TOP 10 a, b" has its blank at 6 and becomes "a, b".
    const int blank = head.indexOf(u' ', 5);   // at or after the sixth character
    if (blank >= 0) head = head.mid(blank + 1);
  }
  const QString top = QStringLiteral("TOP %1 ").arg(ARecords);
  // A DISTINCT found is put back before the new TOP: "SELECT DISTINCT TOP 10 a FROM t" with 20
  // becomes "SELECT DISTINCT TOP 20 a FROM t"; without FROM the SQL is returned unchanged.
  return sqlSubstituteSelectFields(ASQL, (distinct ? QStringLiteral("DISTINCT ") : QString()) + top + head);
}

QString TdbFunctions::sqlGetTableNameFromSQL(const QString& sSQL) {
  QString result;
  try {
    const QString s = sqlRemoveEnters(sSQL);
    const int p = keywordPos(s, QStringLiteral(" FROM "));
    if (p == 0) return result;
    // p + 5 is the first character after " FROM ", at most 1024 characters are looked at, and the
    // name ends at the first comma or blank: "SELECT * FROM t1 x, t2" gives "t1".
    const QString rest = TvxStr::Trim(s.mid(p + 5, 1024));
    for (QChar c : rest) {
      if (c == u',' || c == u' ') break;
      result += c;
    }
  } catch (const Exception& e) {
    logError(e, QStringLiteral("sqlGetTableNameFromSQL:'") + sSQL + u'\'');
  }
  return result;
}

QString TdbFunctions::sqlGetTableNameFromSQL(const TDataSet* ADataset) { return sqlGetTableNameFromSQL(SQLOf(ADataset)); }

QString TdbFunctions::sqlAddWhere(const QString& ASQL, const QString& ACondition) {
  if (ACondition.isEmpty()) return ASQL;
  QString where = TvxStr::Trim(SqlClauses::GetWhere(ASQL, false));
  // A condition ending in a line comment would comment out what follows it.
  if (SqlEndsInLineComment(where)) where += kCrLf;
  // The new condition is joined to the existing WHERE text with AND, as is; with no WHERE yet it
  // becomes the whole clause.
  if (!where.isEmpty()) where += QStringLiteral(" AND ");
  return SqlClauses::SetWhere(ASQL, where + ACondition);
}

QString TdbFunctions::sqlRemoveWhereCondition(const QString& ASQL, const QString& AFieldname) {
  const QString s = sqlRemoveEnters(ASQL);
  if (s.isEmpty()) return QString();
  QString where = SqlClauses::GetWhere(s, false);
  where.replace(QStringLiteral(" AND "), kCrLf + QStringLiteral("AND "), Qt::CaseInsensitive);
  where.replace(QStringLiteral(" OR "), kCrLf + QStringLiteral("OR "), Qt::CaseInsensitive);
  // After the two replacements, "a=1 AND b=2 OR c=3" is three lines: "a=1", "AND b=2", "OR c=3",
  // matched without regard to case.
  QStringList kept;
  for (const QString& line : linesOf(where))
    if (!testsField(conditionOf(line, true), AFieldname)) kept << line;
  // For field b the kept lines give "a=1 OR c=3"; the result is the flattened SQL with that WHERE.
  return SqlClauses::SetWhere(s, joinConditions(kept, true));
}

QString TdbFunctions::sqlRemoveWhereCondition(const TDataSet* ADataset, const QString& AFieldname) {
  return sqlRemoveWhereCondition(SQLOf(ADataset), AFieldname);
}

QString TdbFunctions::sqlExtractWhereCondition(const QString& aSQL, const QString& aFieldname, bool aReturnExtracted) {
  const QString s = sqlRemoveEnters(aSQL);
  if (s.isEmpty()) return QString();
  QString where = SqlClauses::GetWhere(s, false);
  where.replace(QStringLiteral(" AND "), kCrLf + QStringLiteral("AND "), Qt::CaseInsensitive);
  // Only AND splits conditions here, so "a=1 OR b=2" stays one condition and is matched by its
  // first field.
  QStringList kept;
  for (const QString& line : linesOf(where)) {
    const QString condition = conditionOf(line, false);
    // A name starting with ":" is a parameter and matches conditions ending in it, as ":ID"
    // matches "x = :ID"; other names must start the condition.
    const bool match = aFieldname.startsWith(u':') ? condition.endsWith(aFieldname, Qt::CaseInsensitive)
                                                   : testsField(condition, aFieldname);
    // aReturnExtracted picks the matching lines, otherwise the rest; only the WHERE conditions are
    // returned, not the whole SQL.
    if (match == aReturnExtracted) kept << line;
  }
  return joinConditions(kept, false);
}

TdbFunctions::TSortFields TdbFunctions::sqlGetOrderList(const QString& aSQL, const QString& aPKFieldname) {
  TSortFields result;
  const QString s = sqlRemoveEnters(aSQL);
  if (s.isEmpty()) return result;
  QString list = TvxStr::Trim(SqlClauses::GetOrderBy(s, false));
  if (list.isEmpty()) return result;
  // Commas inside parentheses («ISNULL(a, 0)») do not separate entries.
  int depth = 0;
  // Nested commas are masked as "~" for the split; each entry turns them back below.
  for (QChar& c : list) {
    if (c == u'(') ++depth;
    else if (c == u')') --depth;
    else if (c == u',' && depth > 0) c = u'~';
  }
  for (const QString& item : list.split(u',')) {
    QString entry = TvxStr::Trim(item);
    depth = 0;
    for (QChar& c : entry) {
      if (c == u'(') ++depth;
      else if (c == u')') --depth;
      else if (c == u'~' && depth > 0) c = u',';
    }
    TSortField f;
    // Only a trailing " DESC" marks descending and is cut off; an " ASC" suffix stays in
    // Fieldname.
    f.Ascending = !entry.endsWith(QStringLiteral(" DESC"), Qt::CaseInsensitive);
    f.Fieldname = f.Ascending ? entry : entry.left(entry.size() - 5);
    result << f;
  }
  if (aPKFieldname.isEmpty()) return result;
  int key = -1;
  for (int i = 0; i < result.size() && key < 0; ++i)
    if (result[i].Fieldname.compare(aPKFieldname, Qt::CaseInsensitive) == 0) key = i;
  // The key column ends the list: "a, id DESC, b" with key "id" keeps a and id DESC; when absent
  // it is added with the first entry's direction; when it is first, every entry is kept.
  if (key < 0) result << TSortField{QString(), result.first().Ascending, aPKFieldname};
  else if (key > 0) result.resize(key + 1);
  return result;
}

TdbFunctions::TSortFields TdbFunctions::sqlGetOrderList(const TDataSet* aDataset, const QString& aPKFieldname) {
  return sqlGetOrderList(SQLOf(aDataset), aPKFieldname);
}

QString TdbFunctions::sqlSetOrder(const QString& ASQL, const TSortFields& aSortFields) {
  QStringList entries;
  // Builds "a, b DESC" from the entries; an empty list passes empty text to SetOrderBy.
  for (const TSortField& f : aSortFields) entries << f.Fieldname + (f.Ascending ? QString() : QStringLiteral(" DESC"));
  return SqlClauses::SetOrderBy(ASQL, entries.join(QStringLiteral(", ")));
}

QString TdbFunctions::sqlSetOrder(const TDataSet* ADataset, const TSortFields& aSortFields) {
  return sqlSetOrder(SQLOf(ADataset), aSortFields);
}

QString TdbFunctions::sqlSetOrderInvert(const QString& ASQL, const QString& AFieldname) {
  const QString s = sqlRemoveEnters(ASQL);
  if (s.isEmpty() || AFieldname.isEmpty()) return ASQL;
  const QString order = asciiUpper(SqlClauses::GetOrderBy(s, false) + u' ');
  const QString field = asciiUpper(AFieldname);
  // The field counts as ascending when followed by a blank but not by " DESC", and the blank added
  // to order catches a field at its end; an order list "name" with field "name" yields "name
  // DESC", anything else plain ascending, and this one field replaces the whole ORDER BY.
  const bool descending = order.contains(field + u' ') && !order.contains(field + QStringLiteral(" DESC"));
  return SqlClauses::SetOrderBy(s, AFieldname + (descending ? QStringLiteral(" DESC") : QString()));
}

QString TdbFunctions::sqlSetOrderInvert(const TDataSet* ADataset, const QString& AFieldname) {
  return sqlSetOrderInvert(SQLOf(ADataset), AFieldname);
}

TdbFunctions::TSortFields TdbFunctions::RemoveEmpty(const TSortFields& AFields) {
  TSortFields result;
  for (const TSortField& f : AFields)
    if (!(f.cr_SpecialOrder.isEmpty() ? f.Fieldname : f.cr_SpecialOrder).isEmpty()) result << f;
  return result;
}

bool TdbFunctions::IsRecordExists(const QString& cFrom, const QString& cWhere) {
  if (cFrom.isEmpty()) return false;
  // cFrom and cWhere are put into the query as given, and the server returns 1 or 0 as one value.
  QString query = QStringLiteral(" select   case when (select count(*) from ") + cFrom;
  if (!cWhere.isEmpty()) query += QStringLiteral(" where ") + cWhere;
  query += QStringLiteral(" ) > 0 then 1 else 0 end ");
  try {
    // With no DefaultDatabase, or on any error, the answer is false; errors are logged first.
    return DefaultDatabase && DefaultDatabase->GetIntValue(query, 0) == 1;
  } catch (const Exception& e) {
    logError(e, QStringLiteral("IsRecordExists"));
  } catch (const std::exception& e) {
    logError(Exception(QString::fromUtf8(e.what())), QStringLiteral("IsRecordExists"));
  }
  return false;
}
