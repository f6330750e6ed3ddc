#include "platform/SqlClauses.h"

#include "platform/SqlDialectParser.h"

namespace {

bool isLineBreak(QChar c) { return c == u'\r' || c == u'\n'; }

// Characters that run together into one word.
bool isWordChar(QChar c) {
  return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == u'_' || c == u'@' || c == u'#' || c == u'$';
}

// The text without blanks at either end, as the tokenizer sees them (so a blank that
// belongs to an unterminated string or comment stays).
QString trimmed(const QString& s) {
  const TSqlTokenParser t(s);
  return t.Span(0, t.Count(), true);
}

// Text to write right after a written piece so that its last token neither runs into
// the next character nor, being a line comment, comments out the rest of the line.
// ATail is the end of the piece from a token start on (the whole piece, or the part
// the caller gave, which is all that needs reading again).
QString separatorAfter(const QString& ATail, const QString& AText, int AAt) {
  if (AAt >= AText.size() || ATail.isEmpty()) return QString();
  const QChar next = AText[AAt];
  const TSqlTokenParser joined(ATail + next);
  const TSqlToken& last = joined[joined.Count() - 2];
  if (last.Unterminated) return QString();
  if (last.Start < ATail.size())
    return last.Kind == TSqlTokenKind::LineComment ? QStringLiteral("\r\n") : QStringLiteral(" ");
  // A number running into a word («2ORDER») reads, but is written apart.
  return isWordChar(ATail.back()) && isWordChar(next) ? QStringLiteral(" ") : QString();
}

// The text with [AFrom, ATo) replaced by AHead + ATail, kept apart from its neighbours.
QString replaced(const QString& AText, int AFrom, int ATo, const QString& AHead, const QString& ATail) {
  const QString& first = AHead.isEmpty() ? ATail : AHead;
  const bool blankBefore = AFrom > 0 && !first.isEmpty() && isWordChar(AText[AFrom - 1]) && isWordChar(first[0]);
  QString out;
  out.reserve(AText.size() - (ATo - AFrom) + AHead.size() + ATail.size() + 3);
  out += QStringView(AText).left(AFrom);
  if (blankBefore) out += u' ';
  out += AHead;
  out += ATail;
  out += separatorAfter(ATail, AText, ATo);
  out += QStringView(AText).mid(ATo);
  return out;
}

QString clauseContent(const QString& ASQL, TSqlClauseKind AKind, bool AOmitComments) {
  const TSqlDialectParser p(ASQL);
  const TSqlClause* c = p.Clause(AKind);
  return c ? p.ContentOf(*c, !AOmitComments) : QString();
}

// Removes a clause with its keyword and the blanks in front of it. After a line comment
// the clause's own line break goes too, and one is put back when more follows on the
// line, so that the comment cannot swallow it.
QString removeClause(const TSqlDialectParser& p, const TSqlClause& c) {
  const TSqlTokenParser& tk = p.Tokens();
  const QString& text = p.Text();
  int before = c.Keyword - 1;
  while (before >= 0 && tk[before].Kind == TSqlTokenKind::Blank) --before;
  const int from = before >= 0 ? tk[before].End() : 0;
  const int to = p.ContentEnd(c);
  const bool lineBreak = before >= 0 && tk[before].Kind == TSqlTokenKind::LineComment && to < text.size() &&
                         !isLineBreak(text[to]);
  return text.left(from) + (lineBreak ? QStringLiteral("\r\n") : QString()) + text.mid(to);
}

// Inserts "APrefix content" after token AAfter; the prefix turns into a line break when
// that token is a line comment.
QString insertClause(const TSqlDialectParser& p, int AAfter, const QString& APrefix, const QString& AContent) {
  const TSqlToken& t = p.Tokens()[AAfter];
  const QString prefix = t.Kind == TSqlTokenKind::LineComment && !APrefix.startsWith(u'\r')
                             ? QStringLiteral("\r\n") + APrefix.trimmed() + u' '
                             : APrefix;
  return replaced(p.Text(), t.End(), t.End(), prefix, AContent);
}

// Writes the content of a clause: replaces it, removes the clause for an empty content
// or inserts "keyword content" after token AInsertAfter when the clause is missing.
QString writeClause(const TSqlDialectParser& p, TSqlClauseKind AKind, const QString& AKeyword, int AInsertAfter,
                    const QString& AContent) {
  const QString& text = p.Text();
  if (!p.Query()) return text;
  const TSqlClause* c = p.Clause(AKind);
  if (c) {
    if (AContent.isEmpty()) return removeClause(p, *c);
    const int from = p.ContentStart(*c), to = p.ContentEnd(*c);
    if (QStringView(text).mid(from, to - from) == AContent) return text;
    return replaced(text, from, to, QString(), AContent);
  }
  if (AContent.isEmpty()) return text;
  const QStringView head = QStringView(text).left(p.Tokens()[AInsertAfter].End());
  const bool multiLine = head.contains(u'\r') || head.contains(u'\n');
  return insertClause(p, AInsertAfter, (multiLine ? QStringLiteral("\r\n") : QStringLiteral(" ")) + AKeyword + u' ',
                      AContent);
}

}  // namespace

namespace SqlClauses {

QString GetWhere(const QString& ASQL, bool AOmitComments) {
  return clauseContent(ASQL, TSqlClauseKind::Where, AOmitComments);
}

QString GetOrderBy(const QString& ASQL, bool AOmitComments) {
  return clauseContent(ASQL, TSqlClauseKind::OrderBy, AOmitComments);
}

QString GetFrom(const QString& ASQL, bool AOmitComments) {
  return clauseContent(ASQL, TSqlClauseKind::From, AOmitComments);
}

QString SetWhere(const QString& ASQL, const QString& ACondition) {
  const TSqlDialectParser p(ASQL);
  return writeClause(p, TSqlClauseKind::Where, QStringLiteral("WHERE"), p.WhereInsertAfter(),
                     trimmed(ACondition));
}

QString SetOrderBy(const QString& ASQL, const QString& AList) {
  // The list's own ";" separators become ","; one inside a string or name stays.
  const TSqlTokenParser list(AList);
  QString fields = list.Text();
  for (int i = 0; i < list.Count(); ++i)
    if (list[i].Depth == 0 && list.IsSymbol(i, u';')) fields[list[i].Start] = u',';
  fields = trimmed(fields);
  const TSqlDialectParser p(ASQL);
  return writeClause(p, TSqlClauseKind::OrderBy, QStringLiteral("ORDER BY"), p.OrderByInsertAfter(), fields);
}

QString AddWhere(const QString& ASQL, const QString& ACondition, bool AOmitComments) {
  const QString condition = trimmed(ACondition);
  if (condition.isEmpty()) return ASQL;
  const TSqlDialectParser p(ASQL);
  if (!p.Query()) return ASQL;
  const TSqlClause* c = p.Clause(TSqlClauseKind::Where);
  if (!c) return insertClause(p, p.WhereInsertAfter(), QStringLiteral("\r\nWHERE "), condition);
  const int from = p.ContentStart(*c), to = p.ContentEnd(*c);
  const QString old = p.ContentOf(*c, !AOmitComments);
  if (old.isEmpty()) return replaced(ASQL, from, to, QString(), condition);
  // Comments kept, the old condition ends where its last token ends.
  const TSqlTokenParser& tk = p.Tokens();
  int last = c->ContentTo - 1;
  while (last >= c->ContentFrom && tk[last].Kind == TSqlTokenKind::Blank) --last;
  const bool lineComment = !AOmitComments && tk[last].Kind == TSqlTokenKind::LineComment;
  return replaced(ASQL, from, to, u'(' + old + (lineComment ? QStringLiteral("\r\n) AND ") : QStringLiteral(") AND ")),
                  condition);
}

}  // namespace SqlClauses
