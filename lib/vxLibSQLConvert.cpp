// NConvert: the rewrite of a T-SQL batch for Unicode columns.
//
// Three kinds of pass run in turn, each on the text the previous one produced:
//  - declaration pass for "declare" and for "returns": lists such as
//    «declare @a varchar(10), @b char(5)» and «returns @t table (...)» heads;
//  - parameter pass for "procedure" ... "as" and "function" ... "returns": the
//    parameter list in parentheses of the first such header;
//  - cast pass for "char" and "varchar": a type preceded by "as " (CAST) or by
//    "Convert(".
// Keywords are searched in a lower-cased copy, so they ignore case and also match inside
// longer words. A type text T at position S is converted when it starts with "char(" or
// "varchar(" and has a ")": sizes 5..4000 and "max" get "N" inserted at S, sizes above
// 4000 become «Nvarchar(Max)» / «Nchar(4000)», sizes 1..4 and other texts stay.
//
// Each pass scans its input from left to right and copies it to a new text, applying
// its edits on the way; positions therefore always refer to the pass's input and never
// need shifting, and a batch is rewritten in time proportional to its length.
//
// Departures from a literal position-shifting walk, chosen so that no type is lost:
//  - the declaration walk examines the text up to its last character, and a type ends
//    as soon as the character after it is seen, so «declare @a varchar(10);» at the end
//    of a batch converts; a type that is the very end of the text stays as it is;
//  - the end of a procedure or function parameter list ("as" / "returns") follows
//    the insertions made before it, so the last parameter keeps its conversion;
//  - a "," inside parentheses of a table column type («decimal(10,2)») does not end
//    the column.

#include <QDateTime>

#include "lib/vxLibConvert.h"
#include "lib/vxLibSQL.h"
#include "platform/DateTime.h"
#include "platform/DebugOutput.h"

namespace {

class Pass {
public:
  explicit Pass(const QString& src) : s(src), l(src.toLower()), n(src.size()) {}

  const QString& s;  // the pass's input
  const QString l;   // its lower-cased copy for searches
  const int n;
  int changes = 0;

  // White space is blank, CR and LF (not TAB); comments are /* ... */ and -- to the
  // end of the line. Returns the position after everything skipped.
  int skip(int p) const {
    for (;;) {
      const int start = p;
      while (p < n && (s[p] == u' ' || s[p] == u'\r' || s[p] == u'\n')) ++p;
      if (p + 1 < n && s[p] == u'/' && s[p + 1] == u'*') {
        const int e = s.indexOf(QLatin1String("*/"), p + 2);
        p = e < 0 ? n : e + 2;
      } else if (p + 1 < n && s[p] == u'-' && s[p + 1] == u'-') {
        p += 2;
        while (p < n && s[p] != u'\r' && s[p] != u'\n') ++p;
        if (p < n && s[p] == u'\r') {
          ++p;
          if (p < n && s[p] == u'\n') ++p;
        } else if (p < n) {
          ++p;
        }
      }
      if (p == start) return p;
    }
  }

  // Converts the type text s[S, S+len) when it is a char or varchar type.
  void convertType(int S, int len) {
    const QStringView t = QStringView(l).mid(S, len);
    int open;
    bool isVarchar;
    if (t.startsWith(u"varchar(")) {
      isVarchar = true;
      open = 7;
    } else if (t.startsWith(u"char(")) {
      isVarchar = false;
      open = 4;
    } else {
      return;
    }
    const int close = t.indexOf(u')', open + 1);
    if (close < 0) return;
    const QString sizeText = t.mid(open + 1, close - open - 1).toString();
    const int size = TvxConvert::StrToIntDef(sizeText, -1);
    if (size <= 4000) {
      if (size > 4 || sizeText == QLatin1String("max")) insertN(S);
      return;
    }
    if (!isVarchar) OutputDebugString(QStringLiteral("char(4001) or grater can not be converted to NChar("));
    replace(S, close + 1, isVarchar ? QStringLiteral("Nvarchar(Max)") : QStringLiteral("Nchar(4000)"));
  }

  void insertN(int at) {
    copyTo(at);
    out += u'N';
    ++changes;
  }

  void replace(int at, int len, const QString& with) {
    copyTo(at);
    out += with;
    copied = at + len;
    ++changes;
  }

  QString result() {
    if (changes == 0) return s;
    copyTo(n);
    return out;
  }

private:
  void copyTo(int at) {
    if (out.isEmpty()) out.reserve(n + n / 16 + 16);
    out.append(QStringView(s).mid(copied, at - copied));
    copied = at;
  }
  QString out;
  int copied = 0;
};

bool isAsciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// ---- declaration pass -------------------------------------------------------------------

// The column list after "table(": p is just after the "(". Returns where the walk goes on.
int tableColumns(Pass& x, int p) {
  const QString& s = x.s;
  const int n = x.n;
  const int q = x.skip(p);
  int depth = 1, i = q, close = -1;
  while (i < n) {
    const int j = x.skip(i);
    if (j > i) {
      i = j;
      continue;
    }
    if (s[i] == u'(') {
      ++depth;
    } else if (s[i] == u')' && --depth == 0) {
      close = i;
      break;
    }
    ++i;
  }
  if (close < 0) return n;
  int c = q;
  while (c < close) {
    int nameEnd = c;
    while (nameEnd < close && x.skip(nameEnd) == nameEnd) ++nameEnd;
    if (nameEnd >= close) break;
    const int typeStart = x.skip(nameEnd);
    int end = typeStart, d = 0;
    while (end < close && !(d == 0 && s[end] == u',')) {
      if (s[end] == u'(') ++d;
      else if (s[end] == u')') --d;
      ++end;
    }
    x.convertType(typeStart, end - typeStart);
    if (end >= close) break;
    c = x.skip(end + 1);
  }
  return close + 1;
}

void declarationPass(Pass& x, const QString& K) {
  enum State { AfterKeyword, BeforeName, InName, InType, AfterType };
  const QString& s = x.s;
  const int n = x.n;
  int start = 0;
  for (;;) {
    const int k = x.l.indexOf(K, start);
    if (k < 0) return;
    int p = k + K.size();
    State state = AfterKeyword;
    int typeStart = 0;
    bool listEnded = false;
    // The type ran from typeStart to typeEnd; the walk goes on at next.
    auto typeDone = [&](int typeEnd, int next) {
      if (QStringView(x.l).mid(typeStart, typeEnd - typeStart) == u"table(") {
        next = tableColumns(x, typeEnd);
      } else {
        x.convertType(typeStart, typeEnd - typeStart);
      }
      p = x.skip(next);
      state = AfterType;
    };
    while (p < n && !listEnded) {
      switch (state) {
        case AfterKeyword: {
          const int q = x.skip(p);
          if (q > p) state = BeforeName;
          p = q > p ? q : p + 1;
          break;
        }
        case BeforeName:
        case InName: {
          if (s[p] == u'@') {
            state = InName;
            ++p;
            break;
          }
          const int q = x.skip(p);
          if (q > p) {
            typeStart = q;
            state = InType;
          }
          p = q > p ? q : p + 1;
          break;
        }
        case InType: {
          if (s[p] == u',' || s[p] == u';') {
            typeDone(p, p);
            break;
          }
          const int q = x.skip(p);
          if (q > p) {
            typeDone(p, q);
            break;
          }
          ++p;
          if (p - typeStart == 6 && QStringView(x.l).mid(typeStart, 6) == u"table(") typeDone(p, p);
          break;
        }
        case AfterType:
          if (s[p] == u',') {
            state = AfterKeyword;
            ++p;
          } else {
            listEnded = true;
          }
          break;
      }
    }
    if (!listEnded) return;  // the walk reached the end of the text
    start = p;
  }
}

// ---- parameter pass ---------------------------------------------------------------------

void parameterPass(Pass& x, const QString& P, const QString& E) {
  const QString& s = x.s;
  const int p = x.l.indexOf(P);
  if (p < 0) return;
  const int e = x.l.indexOf(E);
  if (e <= p) return;
  const int open = x.l.indexOf(u'(', p + P.size());
  if (open < 0 || open >= e) return;
  int i = x.skip(open + 1);
  while (i < e) {
    if (s[i] != u'@') {
      const int q = x.skip(i);
      i = q > i ? q : i + 1;
      continue;
    }
    ++i;
    while (i < e && x.skip(i) == i) ++i;  // the name
    if (i >= e) break;
    const int typeStart = x.skip(i);
    int t = typeStart;
    while (t < e && s[t] != u',' && x.skip(t) == t) ++t;
    x.convertType(typeStart, t - typeStart);
    i = t;
  }
}

// ---- cast pass --------------------------------------------------------------------------

void castPass(Pass& x, const QString& W) {
  const QString& s = x.s;
  for (int X = x.l.indexOf(W); X >= 0; X = x.l.indexOf(W, X + W.size())) {
    if (X == 0) continue;
    // The word before W: non-letters (blanks dropped), then letters. Only "as" and
    // "convert(" matter, so the walk stops once the word cannot be one of them.
    QString word;
    int j = X - 1;
    int marks = 0;
    while (j >= 0 && !isAsciiLetter(s[j]) && marks <= 1) {
      if (s[j] != u' ') {
        word.prepend(s[j]);
        ++marks;
      }
      --j;
    }
    if (marks > 1) continue;
    int letters = 0;
    while (j >= 0 && isAsciiLetter(s[j]) && letters <= 7) {
      word.prepend(s[j]);
      ++letters;
      --j;
    }
    const QString w = word.toLower();
    if ((w == QLatin1String("as") && s[X - 1] == u' ') || w == QLatin1String("convert(")) x.insertN(X);
  }
}

template <class F>
int runPass(QString& sql, F&& body) {
  Pass x(sql);
  body(x);
  if (x.changes > 0) sql = x.result();
  return x.changes;
}

}  // namespace

int TvxSQL::NConvert(QString& ASQL, const QString& ACall) {
  if (!GetIsUnicode()) return 0;
  int count = 0;
  count += runPass(ASQL, [](Pass& x) { declarationPass(x, QStringLiteral("declare")); });
  count += runPass(ASQL, [](Pass& x) { declarationPass(x, QStringLiteral("returns")); });
  count += runPass(ASQL, [](Pass& x) { parameterPass(x, QStringLiteral("procedure"), QStringLiteral("as")); });
  count += runPass(ASQL, [](Pass& x) { parameterPass(x, QStringLiteral("function"), QStringLiteral("returns")); });
  count += runPass(ASQL, [](Pass& x) { castPass(x, QStringLiteral("char")); });
  count += runPass(ASQL, [](Pass& x) { castPass(x, QStringLiteral("varchar")); });
  if (count > 0 && DebugOutput::Enabled())
    OutputDebugString(QStringLiteral("%1: %2 SQL changed: NConvert replacements count = %3")
                          .arg(DateTime::TimeToStr(DateTime::Now()), ACall, QString::number(count)));
  return count;
}
