// TvxSQL statement builders. The clause wrappers, the select-list positions and the
// WHERE criterion walk rest on the access layer's parsers (platform/SqlDialectParser.h,
// platform/SqlTokenParser.h), so they act on the first query of the text and never
// take a word inside a string, a comment, a bracketed name or a subquery for a clause
// or a field. AddTopX / GetTopX, the comma merges of AddOrderBy and AddFieldsToSelect,
// and the condition builders work on the text as it stands, as their contracts say.

#include <QStringList>

#include "lib/vxLibSQL.h"
#include "lib/vxLibStr.h"
#include "lib/vxLibVrn.h"
#include "platform/DebugOutput.h"
#include "platform/SqlClauses.h"
#include "platform/SqlDialectParser.h"

namespace {

using K = TSqlKeyword;

QString trimLeft(const QString& s) {
  int i = 0;
  while (i < s.size() && s[i].unicode() <= u' ') ++i;
  return s.mid(i);
}

QString trimRight(const QString& s) {
  int e = s.size();
  while (e > 0 && s[e - 1].unicode() <= u' ') --e;
  return s.left(e);
}

// Comma-separated entries, trimmed, empty ones dropped (no regard for parentheses).
QStringList commaEntries(const QString& AText) {
  QStringList out;
  for (const QString& s : AText.split(u','))
    if (!TvxStr::Trim(s).isEmpty()) out << TvxStr::Trim(s);
  return out;
}

// AList followed by the entries of AMore it does not hold yet (ignoring case).
QString mergeEntries(const QString& AList, const QString& AMore) {
  QStringList entries = commaEntries(AList);
  for (const QString& e : commaEntries(AMore))
    if (!entries.contains(e, Qt::CaseInsensitive)) entries << e;
  return entries.join(QStringLiteral(", "));
}

QString persisted(QString& ASQL, const QString& AResult, bool APersist) {
  if (APersist) ASQL = AResult;
  return AResult;
}

// Where the select list of the first query stands: right after SELECT (or after
// DISTINCT following it), and where its FROM keyword starts (-1 without one).
struct SelectList {
  int After = -1;
  int FromStart = -1;
};

SelectList selectList(const TSqlDialectParser& p) {
  SelectList r;
  const TSqlTokenParser& tk = p.Tokens();
  if (!p.Query() || !tk[p.Query()->QueryStart].Is(K::kwSelect)) return r;
  const int select = p.Query()->QueryStart;
  const int next = tk.NextCode(select + 1);
  r.After = tk[next].Is(K::kwDistinct) ? tk[next].End() : tk[select].End();
  if (const TSqlClause* from = p.Clause(TSqlClauseKind::From)) r.FromStart = tk[from->Keyword].Start;
  return r;
}

// A name as written in a condition: words and quoted names joined by "." («t.[Kind]»).
// Returns the index of its last token, or -1 when token i does not start one.
int nameEnd(const TSqlTokenParser& tk, int i) {
  auto isPart = [&](int k) {
    return tk[k].Kind == TSqlTokenKind::QuotedName || (tk[k].Kind == TSqlTokenKind::Word && tk[k].Keyword == K::kwNone);
  };
  if (!isPart(i)) return -1;
  while (tk.IsSymbol(i + 1, u'.') && isPart(i + 2)) i += 2;
  return i;
}

// The token that closes the group token i opens ("(" or CASE); -1 when it stays open.
int groupEnd(const TSqlTokenParser& tk, int i) {
  const int depth = tk[i].Depth;
  const bool paren = tk.IsSymbol(i, u'(');
  for (int k = i + 1; k < tk.Count() - 1; ++k) {
    if (tk[k].Depth != depth) continue;
    if (paren ? tk.IsSymbol(k, u')') : tk[k].CaseEnd) return k;
    if (tk[k].Depth < depth) return -1;
  }
  return -1;
}

// The last token of one operand starting at code token i: a literal, a :parameter, a
// name or function call, a parenthesised expression or a CASE, with an optional sign.
int operandEnd(const TSqlTokenParser& tk, int i) {
  if (tk.IsSymbol(i, u'-') || tk.IsSymbol(i, u'+')) i = tk.NextCode(i + 1);
  const TSqlToken& t = tk[i];
  if (tk.IsSymbol(i, u':')) {
    const int name = tk.NextCode(i + 1);
    return tk[name].Kind == TSqlTokenKind::Word ? name : -1;
  }
  if (tk.IsSymbol(i, u'(') || t.Is(K::kwCase)) return groupEnd(tk, i);
  if (t.Kind == TSqlTokenKind::Number || t.Kind == TSqlTokenKind::String || t.Is(K::kwNull)) return i;
  if (t.Kind == TSqlTokenKind::Word && t.Keyword != K::kwNone) return -1;
  const int last = nameEnd(tk, i);
  if (last < 0) return -1;
  const int call = tk.NextCode(last + 1);
  return tk.IsSymbol(call, u'(') ? groupEnd(tk, call) : last;
}

// The last token of the criterion whose operator starts at code token op, or -1.
int criterionEnd(const TSqlTokenParser& tk, int op) {
  static const QStringList comparisons{"=", "<>", "<", ">", "<=", ">="};
  if (tk[op].Kind == TSqlTokenKind::Symbol)
    return comparisons.contains(tk.TextOf(op).toString()) ? operandEnd(tk, tk.NextCode(op + 1)) : -1;
  int word = op;
  if (tk[op].Is(K::kwNot)) word = tk.NextCode(op + 1);
  switch (tk[word].Keyword) {
    case K::kwLike: {
      const int pattern = operandEnd(tk, tk.NextCode(word + 1));
      const int escape = pattern < 0 ? -1 : tk.NextCode(pattern + 1);
      return escape >= 0 && tk[escape].Is(K::kwEscape) ? operandEnd(tk, tk.NextCode(escape + 1)) : pattern;
    }
    case K::kwBetween: {
      const int low = operandEnd(tk, tk.NextCode(word + 1));
      if (low < 0) return -1;
      const int andWord = tk.NextCode(low + 1);
      return tk[andWord].Is(K::kwAnd) ? operandEnd(tk, tk.NextCode(andWord + 1)) : -1;
    }
    case K::kwIn: {
      const int open = tk.NextCode(word + 1);
      return tk.IsSymbol(open, u'(') ? groupEnd(tk, open) : -1;
    }
    case K::kwIs: {
      if (word != op) return -1;   // "NOT IS" is no operator
      int next = tk.NextCode(word + 1);
      if (tk[next].Is(K::kwNot)) next = tk.NextCode(next + 1);
      return tk[next].Is(K::kwNull) ? next : -1;
    }
    default: return -1;
  }
}

// The first name in the WHERE clause of the first query, outside its subqueries, that
// equals AFieldName ignoring case: [first token, last token]; {-1, -1} when none.
std::pair<int, int> findCriterionField(const TSqlDialectParser& p, const QString& AFieldName) {
  const TSqlClause* where = p.Clause(TSqlClauseKind::Where);
  if (!where || AFieldName.isEmpty()) return {-1, -1};
  const TSqlTokenParser& tk = p.Tokens();
  const int queryDepth = tk[where->Keyword].QueryDepth;
  for (int i = where->ContentFrom; i < where->ContentTo; ++i) {
    if (!tk[i].IsCode() || tk[i].QueryDepth != queryDepth) continue;
    const int last = nameEnd(tk, i);
    if (last < 0) continue;
    if (QStringView(p.Text()).mid(tk[i].Start, tk[last].End() - tk[i].Start).compare(AFieldName, Qt::CaseInsensitive) ==
        0)
      return {i, last};
    i = last;
  }
  return {-1, -1};
}

// Cuts the criterion [from, to] (token indices) out of the text together with the
// AND / OR that joins it to its neighbour (the one behind it, else the one in front,
// with a NOT in front of the criterion).
QString cutCriterion(const TSqlDialectParser& p, int from, int to) {
  const TSqlTokenParser& tk = p.Tokens();
  auto isJoin = [&](int k) { return k >= 0 && (tk[k].Is(K::kwAnd) || tk[k].Is(K::kwOr)); };
  int before = tk.PriorCode(from - 1);
  while (before >= 0 && tk[before].Is(K::kwNot)) {
    from = before;
    before = tk.PriorCode(from - 1);
  }
  const int after = tk.NextCode(to + 1);
  int cutFrom = tk[from].Start, cutTo = tk[to].End();
  if (isJoin(after)) {
    cutTo = tk[tk.NextCode(after + 1)].Start;
  } else if (isJoin(before)) {
    const int ahead = tk.PriorCode(before - 1);
    cutFrom = ahead >= 0 ? tk[ahead].End() : tk[before].Start;
  }
  return p.Text().left(cutFrom) + p.Text().mid(cutTo);
}

// What a value text is when it is one SQL literal: a string ('...' or N'...'), or another
// literal (a number with an optional sign, NULL, an @variable or a :parameter).
enum class Literal { None, String, Other };

Literal literalKind(const QString& AText) {
  const TSqlTokenParser tk(AText);
  QVector<int> code;
  for (int k = 0; k < tk.Count() - 1; ++k) {
    if (tk[k].IsComment() || tk[k].Unterminated) return Literal::None;
    if (tk[k].IsCode()) code << k;
  }
  if (code.size() == 1) {
    const TSqlToken& t = tk[code[0]];
    if (t.Kind == TSqlTokenKind::String) return Literal::String;
    const bool other = t.Kind == TSqlTokenKind::Number || t.Is(K::kwNull) ||
                       (t.Kind == TSqlTokenKind::Word && tk.TextOf(t).startsWith(u'@'));
    return other ? Literal::Other : Literal::None;
  }
  if (code.size() == 2) {
    const bool signedNumber = (tk.IsSymbol(code[0], u'-') || tk.IsSymbol(code[0], u'+')) &&
                              tk[code[1]].Kind == TSqlTokenKind::Number;
    const bool parameter = tk.IsSymbol(code[0], u':') && tk[code[1]].Kind == TSqlTokenKind::Word &&
                           tk[code[1]].Start == tk[code[0]].End();
    if (signedNumber || parameter) return Literal::Other;
  }
  return Literal::None;
}

// A value for a non-character column: one literal as it stands, anything else as an
// SQL string literal.
QString literalValue(const QString& AValue) {
  const TSqlTokenParser tk(AValue);
  const QString text = tk.Span(0, tk.Count(), true);
  switch (literalKind(text)) {
    case Literal::String: return TvxSQL::NPrefix(text);
    case Literal::Other: return text;
    default: return TvxSQL::NQuote(AValue);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Clause wrappers

QString TvxSQL::GetFrom(const QString& ASQL, bool AOmitComment) const {
  return FParserType == sqpSDAC ? SqlClauses::GetFrom(ASQL, AOmitComment) : QString();
}

QString TvxSQL::GetWhere(const QString& ASQL, bool AOmitComment) const {
  return FParserType == sqpSDAC ? SqlClauses::GetWhere(ASQL, AOmitComment) : QString();
}

QString TvxSQL::SetWhere(const QString& ASQL, const QString& ACondition, bool) const {
  return FParserType == sqpSDAC ? SqlClauses::SetWhere(ASQL, ACondition) : QString();
}

QString TvxSQL::AddWhere(const QString& ASQL, const QString& ACondition, bool AOmitComment) const {
  return FParserType == sqpSDAC ? SqlClauses::AddWhere(ASQL, ACondition, AOmitComment) : QString();
}

QString TvxSQL::GetOrderBy(const QString& ASQL) const {
  return FParserType == sqpSDAC ? SqlClauses::GetOrderBy(ASQL, true) : QString();
}

QString TvxSQL::SetOrderBy(const QString& ASQL, const QString& AFields) const {
  return FParserType == sqpSDAC ? SqlClauses::SetOrderBy(ASQL, AFields) : QString();
}

QString TvxSQL::AddOrderBy(const QString& ASQL, const QString& AFields) const {
  const QString order = GetOrderBy(ASQL);
  return SetOrderBy(ASQL, order.isEmpty() ? AFields : mergeEntries(order, AFields));
}

// ---------------------------------------------------------------------------------------
// TOP limits by text inspection

namespace {
// R after "TOP": the old count and what precedes its first blank dropped, trimmed on the
// right; it keeps the blank that followed the count.
QString afterOldCount(const QString& R) {
  const QString rest = trimLeft(R.mid(3));
  const int blank = rest.indexOf(u' ');
  return trimRight(blank < 0 ? QString() : rest.mid(blank));
}
}  // namespace

QString TvxSQL::AddTopX(const QString& ASQL, int AVAlue) {
  const bool select = ASQL.toUpper().startsWith(u"SELECT");
  if (AVAlue == -1 || !select) return ASQL;
  const QString R = trimLeft(ASQL.mid(6));
  const QString upper = R.toUpper();
  if (AVAlue == 0) return upper.startsWith(u"TOP") ? QStringLiteral("SELECT") + afterOldCount(R) : ASQL;
  if (upper.startsWith(u"TOP")) return QStringLiteral("SELECT TOP %1").arg(AVAlue) + afterOldCount(R);
  if (upper.startsWith(u"DISTINCT"))
    return QStringLiteral("SELECT DISTINCT TOP %1 ").arg(AVAlue) + trimLeft(R.mid(8));
  return ASQL.left(6) + QStringLiteral(" TOP %1").arg(AVAlue) + ASQL.mid(6);
}

int TvxSQL::GetTopX(const QString& ASQL) {
  if (!ASQL.toUpper().startsWith(u"SELECT")) return 0;
  const QString R = trimLeft(ASQL.mid(6));
  if (!R.toUpper().startsWith(u"TOP")) return 0;
  const QString rest = trimLeft(R.mid(3));
  const int blank = rest.indexOf(u' ');
  const QString count = trimRight(blank < 0 ? rest : rest.left(blank));
  bool ok = false;
  const int n = count.toInt(&ok);
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(count));
  return n;
}

QString TvxSQL::NormalizeWhiteSpace(const QString& S) {
  QString out = S;
  for (QChar& c : out)
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  return out;
}

// ---------------------------------------------------------------------------------------
// Select list

QString TvxSQL::LimitResultRowsTo(QString& ASQL, int ALimit, bool APersistChanges) const {
  const SelectList s = selectList(TSqlDialectParser(ASQL));
  if (s.After < 0) return ASQL;
  return persisted(ASQL, NormalizeWhiteSpace(ASQL.left(s.After) + QStringLiteral(" TOP %1").arg(ALimit) + ASQL.mid(s.After)),
                   APersistChanges);
}

QString TvxSQL::GetFieldsInSelect(const QString& ASQL) const {
  const SelectList s = selectList(TSqlDialectParser(ASQL));
  if (s.After < 0 || s.FromStart < 0) return QString();
  return TvxStr::Trim(NormalizeWhiteSpace(ASQL.mid(s.After, s.FromStart - s.After)));
}

QString TvxSQL::AddFieldsToSelect(QString& ASQL, const QString& aFields, bool aReplaceExisting,
                                  bool aPersistChanges) const {
  const SelectList s = selectList(TSqlDialectParser(ASQL));
  if (s.After < 0 || s.FromStart < 0) return ASQL;
  const QString current = TvxStr::Trim(NormalizeWhiteSpace(ASQL.mid(s.After, s.FromStart - s.After)));
  const QString fields = aReplaceExisting || current.isEmpty() ? aFields : mergeEntries(current, aFields);
  return persisted(ASQL, NormalizeWhiteSpace(ASQL.left(s.After) + u' ' + fields + u' ' + ASQL.mid(s.FromStart)),
                   aPersistChanges);
}

// ---------------------------------------------------------------------------------------
// WHERE criteria

bool TvxSQL::WhereContainsCriterion(const QString& ASQL, const QString& AFieldName) const {
  return findCriterionField(TSqlDialectParser(ASQL), AFieldName).first >= 0;
}

QString TvxSQL::ReplaceWhereCriterion(QString& ASQL, const QString& aFieldName, const QString& aNewCriterion,
                                      bool aPersistChanges) const {
  const TSqlDialectParser p(ASQL);
  const TSqlTokenParser& tk = p.Tokens();
  auto [from, field] = findCriterionField(p, aFieldName);
  if (from < 0) return ASQL;
  int to = criterionEnd(tk, tk.NextCode(field + 1));
  if (to < 0) return ASQL;
  if (!aNewCriterion.isEmpty())
    return persisted(ASQL, ASQL.left(tk[from].Start) + aNewCriterion + ASQL.mid(tk[to].End()), aPersistChanges);
  // Parentheses around nothing but the criterion go with it.
  for (int before = tk.PriorCode(from - 1), after = tk.NextCode(to + 1);
       before >= 0 && tk.IsSymbol(before, u'(') && tk.IsSymbol(after, u')') && groupEnd(tk, before) == after;
       before = tk.PriorCode(from - 1), after = tk.NextCode(to + 1)) {
    from = before;
    to = after;
  }
  static const QString dummy = QStringLiteral("DaDummyNonExistingField = 42");
  const QString probe = ASQL.left(tk[from].Start) + dummy + ASQL.mid(tk[to].End());
  if (SqlClauses::GetWhere(probe, true) == dummy) return persisted(ASQL, SqlClauses::SetWhere(probe, QString()), aPersistChanges);
  return persisted(ASQL, cutCriterion(p, from, to), aPersistChanges);
}

// ---------------------------------------------------------------------------------------
// Table name

QString TvxSQL::GetTableName(const QString& ASQL) const {
  const QString from = GetFrom(ASQL, true);
  const TSqlTokenParser tk(from);
  int words = 0, firstWordEnd = 0;
  bool select = false, comma = false;
  for (int i = 0; i < tk.Count() - 1; ++i) {
    const TSqlToken& t = tk[i];
    select = select || t.Is(K::kwSelect);
    comma = comma || (t.Depth == 0 && tk.IsSymbol(i, u','));
    // A word is a run of tokens that no blank at depth 0 interrupts.
    if (t.IsCode() && (i == 0 || (tk[i - 1].Kind == TSqlTokenKind::Blank && tk[i - 1].Depth == 0))) ++words;
    if (words == 1 && t.IsCode()) firstWordEnd = t.End();
  }
  if (select || comma) return QString();   // a derived table, or several tables
  return words == 2 ? from.left(firstWordEnd) : from;
}

bool TvxSQL::FindTableName(const QString& ASQL, QString& ATableName) const {
  ATableName = TvxStr::Trim(GetTableName(ASQL));
  return !ATableName.isEmpty();
}

// ---------------------------------------------------------------------------------------
// Conditions from item lists

QString TvxSQL::GenerateWhereCondition(const QString& ASynonym, const QString& AFields, const QString& AValues,
                                       const QString& AOperator, QChar ADelimiter) {
  TStringList fields, values;
  TvxStr::ItemsToList(TvxStr::ItemsRemoveEmpty(AFields, ADelimiter), ADelimiter, fields);
  TvxStr::ItemsToList(TvxStr::ItemsRemoveEmpty(AValues, ADelimiter), ADelimiter, values);
  if (fields.Count() != values.Count()) {
    OutputDebugString(QStringLiteral("Count of values and fields do not match: ListFields.Count = ListValues.Count"));
    return QString();
  }
  QString result;
  for (int i = 0; i < fields.Count(); ++i) {
    const QString name = ASynonym + fields.Strings(i);
    QString value = values.Strings(i);
    if (name.startsWith(u"ac", Qt::CaseInsensitive)) {
      const TSqlTokenParser tk(value);
      const QString text = tk.Span(0, tk.Count(), true);
      value = literalKind(text) == Literal::String ? NPrefix(text) : NQuote(value);
    } else {
      value = literalValue(NIsQuoted(value) || TvxStr::IsQuoted(value) ? NDeQuote(value) : value);
    }
    result = TvxStr::AddToText(QStringLiteral("%1=%2").arg(name, value), result, AOperator);
  }
  return result;
}

QString TvxSQL::FieldConditionForItems(const QString& AFieldName, const QString& AOperator, const QString& AItems,
                                       QChar ADelimiter) {
  TStringList items;
  TvxStr::ItemsToList(AItems, ADelimiter, items);
  QString result;
  for (int i = 0; i < items.Count(); ++i)
    result = TvxStr::AddToText(AFieldName + QStringLiteral(" = ") + literalValue(items.Strings(i)), result, AOperator);
  return result;
}

bool TvxSQL::HasWildcard(const QString& AText) {
  for (QChar c : AText)
    if (c == u'%' || c == u'[' || c == u']' || c == u'_') return true;
  return false;
}

QString TvxSQL::FilterWithWildcard(const Variant& AFilter, bool ABothSides) const {
  QString text = TvxVrn::IsEmpty(AFilter, true) ? QString() : FVrn->ToStr(AFilter);
  if (HasWildcard(text)) return text;
  text += u'%';
  return ABothSides ? u'%' + text : text;
}
