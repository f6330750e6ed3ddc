#include "platform/SqlTokenParser.h"

#include <string_view>
#include <unordered_map>

namespace {

using K = TSqlKeyword;

K keywordOf(QStringView word) {
  static const std::unordered_map<std::string_view, K> table{
      {"SELECT", K::kwSelect},       {"DISTINCT", K::kwDistinct},     {"ALL", K::kwAll},
      {"TOP", K::kwTop},             {"INTO", K::kwInto},             {"FROM", K::kwFrom},
      {"WHERE", K::kwWhere},         {"GROUP", K::kwGroup},           {"HAVING", K::kwHaving},
      {"WINDOW", K::kwWindow},       {"ORDER", K::kwOrder},           {"BY", K::kwBy},
      {"OFFSET", K::kwOffset},       {"FETCH", K::kwFetch},           {"ROW", K::kwRow},
      {"ROWS", K::kwRows},           {"FOR", K::kwFor},               {"OPTION", K::kwOption},
      {"UNION", K::kwUnion},         {"EXCEPT", K::kwExcept},         {"INTERSECT", K::kwIntersect},
      {"WITH", K::kwWith},           {"AS", K::kwAs},                 {"OUTPUT", K::kwOutput},
      {"VALUES", K::kwValues},       {"CASE", K::kwCase},             {"END", K::kwEnd},
      {"ELSE", K::kwElse},           {"SYSTEM_TIME", K::kwSystemTime}, {"TIES", K::kwTies},
      {"ROLLUP", K::kwRollup},       {"CUBE", K::kwCube},             {"CHECK", K::kwCheck},
      {"AND", K::kwAnd},             {"OR", K::kwOr},                 {"NOT", K::kwNot},
      {"LIKE", K::kwLike},           {"IN", K::kwIn},                 {"BETWEEN", K::kwBetween},
      {"IS", K::kwIs},               {"NULL", K::kwNull},             {"ESCAPE", K::kwEscape},
      {"EXISTS", K::kwExists},       {"SET", K::kwSet},               {"UPDATE", K::kwUpdate},
      {"DELETE", K::kwDelete},       {"INSERT", K::kwInsert},         {"MERGE", K::kwMerge},
      {"DECLARE", K::kwDeclare},     {"IF", K::kwIf},                 {"WHILE", K::kwWhile},
      {"BEGIN", K::kwBegin},         {"EXEC", K::kwExec},             {"EXECUTE", K::kwExecute},
      {"CREATE", K::kwCreate},       {"ALTER", K::kwAlter},           {"DROP", K::kwDrop},
      {"TRUNCATE", K::kwTruncate},   {"PRINT", K::kwPrint},           {"RETURN", K::kwReturn},
      {"USE", K::kwUse},             {"GRANT", K::kwGrant},           {"REVOKE", K::kwRevoke},
      {"DENY", K::kwDeny},           {"COMMIT", K::kwCommit},         {"ROLLBACK", K::kwRollback},
      {"SAVE", K::kwSave},           {"RAISERROR", K::kwRaiserror},   {"WAITFOR", K::kwWaitfor},
      {"GOTO", K::kwGoto},           {"BREAK", K::kwBreak},           {"CONTINUE", K::kwContinue},
      {"OPEN", K::kwOpen},           {"CLOSE", K::kwClose},           {"DEALLOCATE", K::kwDeallocate},
      {"BULK", K::kwBulk},           {"DBCC", K::kwDbcc},             {"KILL", K::kwKill},
      {"BACKUP", K::kwBackup},       {"RESTORE", K::kwRestore},       {"REVERT", K::kwRevert},
      {"CHECKPOINT", K::kwCheckpoint},
  };
  constexpr int kLongest = 12;
  if (word.size() > kLongest) return K::kwNone;
  char upper[kLongest];
  for (qsizetype i = 0; i < word.size(); ++i) {
    const char16_t c = word[i].unicode();
    if (c >= u'a' && c <= u'z') upper[i] = static_cast<char>(c - 32);
    else if (c < 0x80) upper[i] = static_cast<char>(c);
    else return K::kwNone;
  }
  const auto it = table.find(std::string_view(upper, static_cast<size_t>(word.size())));
  return it == table.end() ? K::kwNone : it->second;
}

// Each test answers ASCII characters by range and asks Unicode only above them.
bool isBlank(QChar c) { return c.unicode() <= u' ' || (c.unicode() >= 0x80 && c.isSpace()); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(QChar c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isWordStart(QChar c) {
  if (c.unicode() < 0x80) return isAsciiLetter(c) || c == u'_' || c == u'@' || c == u'#';
  return c.isLetter() || c.isMark() || c.isSurrogate();
}
bool isWordChar(QChar c) {
  if (c.unicode() < 0x80) return isAsciiLetter(c) || isDigit(c) || c == u'_' || c == u'@' || c == u'#' || c == u'$';
  return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
}

// The end of a quoted run that starts at `open` (the opening character) and closes with
// `close`, a doubled closing character standing for one. Sets `unterminated` when the
// text ends first.
int quotedEnd(const QString& s, int open, QChar close, bool& unterminated) {
  const int n = s.size();
  for (int i = open + 1; i < n; ++i) {
    if (s[i] != close) continue;
    if (i + 1 < n && s[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  unterminated = true;
  return n;
}

int blockCommentEnd(const QString& s, int open, bool& unterminated) {
  const int n = s.size();
  int level = 0;
  for (int i = open; i + 1 < n; ++i) {
    if (s[i] == u'/' && s[i + 1] == u'*') {
      ++level;
      ++i;
    } else if (s[i] == u'*' && s[i + 1] == u'/') {
      ++i;
      if (--level == 0) return i + 1;
    }
  }
  unterminated = true;
  return n;
}

int digitsEnd(const QString& s, int i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

int numberEnd(const QString& s, int i) {
  const int n = s.size();
  if (s[i] == u'0' && i + 1 < n && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    i += 2;
    while (i < n && isHexDigit(s[i])) ++i;
    return i;
  }
  i = digitsEnd(s, i);
  if (i < n && s[i] == u'.') i = digitsEnd(s, i + 1);
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    int j = i + 1;
    if (j < n && (s[j] == u'+' || s[j] == u'-')) ++j;
    if (j < n && isDigit(s[j])) i = digitsEnd(s, j);
  }
  return i;
}

bool isTwoCharSymbol(QChar a, QChar b) {
  switch (a.unicode()) {
    case u'<': return b == u'=' || b == u'>';
    case u'>': return b == u'=';
    case u'!': return b == u'=' || b == u'<' || b == u'>';
    case u':': return b == u':';
    default: return false;
  }
}

}  // namespace

TSqlTokenParser::TSqlTokenParser(const QString& ASQL) : FText(ASQL) {
  Tokenize();
  Nest();
}

void TSqlTokenParser::Tokenize() {
  const QString& s = FText;
  const int n = s.size();
  FTokens.reserve(n / 3 + 2);
  int i = 0;
  while (i < n) {
    TSqlToken t;
    t.Start = i;
    const QChar c = s[i];
    const QChar next = i + 1 < n ? s[i + 1] : QChar();
    int end;
    if (isBlank(c)) {
      t.Kind = TSqlTokenKind::Blank;
      end = i + 1;
      while (end < n && isBlank(s[end])) ++end;
    } else if (c == u'-' && next == u'-') {
      t.Kind = TSqlTokenKind::LineComment;
      end = i + 2;
      while (end < n && s[end] != u'\r' && s[end] != u'\n') ++end;
    } else if (c == u'/' && next == u'*') {
      t.Kind = TSqlTokenKind::BlockComment;
      end = blockCommentEnd(s, i, t.Unterminated);
    } else if (c == u'\'') {
      t.Kind = TSqlTokenKind::String;
      end = quotedEnd(s, i, u'\'', t.Unterminated);
    } else if ((c == u'N' || c == u'n') && next == u'\'') {
      t.Kind = TSqlTokenKind::String;
      end = quotedEnd(s, i + 1, u'\'', t.Unterminated);
    } else if (c == u'"' || c == u'[') {
      t.Kind = TSqlTokenKind::QuotedName;
      end = quotedEnd(s, i, c == u'[' ? QChar(u']') : c, t.Unterminated);
    } else if (isDigit(c) || (c == u'.' && isDigit(next))) {
      t.Kind = TSqlTokenKind::Number;
      end = numberEnd(s, i);
    } else if (isWordStart(c)) {
      t.Kind = TSqlTokenKind::Word;
      end = i + 1;
      while (end < n && isWordChar(s[end])) ++end;
      t.Keyword = keywordOf(QStringView(s).mid(i, end - i));
    } else {
      t.Kind = TSqlTokenKind::Symbol;
      end = i + (i + 1 < n && isTwoCharSymbol(c, next) ? 2 : 1);
    }
    t.Length = end - i;
    FUnterminated = FUnterminated || t.Unterminated;
    FTokens.append(t);
    i = end;
  }
  TSqlToken last;
  last.Kind = TSqlTokenKind::End;
  last.Start = n;
  FTokens.append(last);
}

void TSqlTokenParser::Nest() {
  struct Group {
    bool Paren;
    bool Subquery;
    bool AwaitingFirst;
  };
  QVector<Group> stack;
  int openParens = 0;
  int queryDepth = 0;
  auto pop = [&] {
    if (stack.last().Subquery) --queryDepth;
    if (stack.last().Paren) --openParens;
    stack.removeLast();
  };
  for (int i = 0; i < FTokens.size(); ++i) {
    TSqlToken& t = FTokens[i];
    if (t.IsCode() && !stack.isEmpty() && stack.last().AwaitingFirst) {
      Group& g = stack.last();
      g.AwaitingFirst = false;
      g.Subquery = t.Is(K::kwSelect) || t.Is(K::kwWith);
      if (g.Subquery) ++queryDepth;
    }
    if (t.Kind == TSqlTokenKind::Symbol && t.Length == 1 && FText[t.Start] == u')' && openParens > 0) {
      while (!stack.last().Paren) pop();
      pop();
    } else if (t.Is(K::kwEnd) && !stack.isEmpty() && !stack.last().Paren) {
      pop();
      t.CaseEnd = true;
    }
    t.Depth = stack.size();
    t.QueryDepth = queryDepth;
    if (t.Kind == TSqlTokenKind::Symbol && t.Length == 1 && FText[t.Start] == u'(') {
      stack.append(Group{true, false, true});
      ++openParens;
    } else if (t.Is(K::kwCase)) {
      stack.append(Group{false, false, false});
    }
  }
}

bool TSqlTokenParser::IsSymbol(int i, QChar c) const {
  const TSqlToken& t = FTokens[i];
  return t.Kind == TSqlTokenKind::Symbol && t.Length == 1 && FText[t.Start] == c;
}

int TSqlTokenParser::NextCode(int i) const {
  const int last = FTokens.size() - 1;
  if (i < 0) i = 0;
  while (i < last && !FTokens[i].IsCode()) ++i;
  return qMin(i, last);
}

int TSqlTokenParser::PriorCode(int i) const {
  if (i >= FTokens.size()) i = FTokens.size() - 1;
  while (i >= 0 && !FTokens[i].IsCode()) --i;
  return i;
}

QString TSqlTokenParser::Span(int AFrom, int ATo, bool AWithComments) const {
  AFrom = qMax(AFrom, 0);
  ATo = qMin(ATo, FTokens.size());
  auto kept = [&](int i) { return FTokens[i].IsCode() || (AWithComments && FTokens[i].IsComment()); };
  int first = AFrom, last = ATo - 1;
  while (first < ATo && !kept(first)) ++first;
  while (last >= first && !kept(last)) --last;
  if (first > last) return QString();
  if (AWithComments) return FText.mid(FTokens[first].Start, FTokens[last].End() - FTokens[first].Start);
  // A left-out comment takes the blanks behind it along when blanks stand in front of
  // it, and becomes one blank when code touches it on both sides.
  QString out;
  out.reserve(FTokens[last].End() - FTokens[first].Start);
  for (int i = first; i <= last; ++i) {
    const TSqlToken& t = FTokens[i];
    if (!t.IsComment()) {
      out += TextOf(t);
      continue;
    }
    const bool blankBefore = FTokens[i - 1].Kind == TSqlTokenKind::Blank;
    if (blankBefore) {
      while (FTokens[i + 1].Kind == TSqlTokenKind::Blank || FTokens[i + 1].IsComment()) ++i;
    } else if (FTokens[i + 1].Kind != TSqlTokenKind::Blank && !FTokens[i + 1].IsComment()) {
      out += u' ';
    }
  }
  return out;
}

bool SqlEndsInLineComment(const QString& AText) {
  const TSqlTokenParser p(AText);
  return p.Count() >= 2 && p[p.Count() - 2].Kind == TSqlTokenKind::LineComment;
}
