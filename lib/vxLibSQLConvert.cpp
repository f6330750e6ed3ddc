// NConvert: the rewrite of a T-SQL batch for Unicode columns.
//
// Three kinds of pass run in turn, each on the text the previous one produced:
//  - declaration pass for "declare" and for "returns": lists such as
//    «declare @a varchar(10), @b char(5)» and «returns @t table (...)» heads;
//  - parameter pass for "procedure" ... "as" and "function" ... "returns": the
//    parameter list in parentheses of the first such header;
//  - cast pass for "char" and "varchar": a type preceded by "as " (CAST) or by
//    "Convert(".
// Keyword searches ignore the case of A-Z and also match inside longer words. A type
// text T at position S is converted when it starts with "char(" or "varchar(" (any
// case) and has a ")": sizes 5..4000 and "max" get "N" inserted at S, sizes above 4000
// become «Nvarchar(Max)» / «Nchar(4000)», sizes 1..4 and other texts stay. The
// debug output gets one line per batch that changed (and one per char type above 4000).
//
// Each pass scans its input from left to right and copies it to a new text, applying
// its edits on the way; positions therefore always refer to the pass's input and never
// need shifting, and a batch is rewritten in time proportional to its length.
//
// Choices made so that no type is lost:
//  - the declaration walk examines the text up to its last character, and a type ends
//    as soon as the character after it is seen, so «declare @a varchar(10);» at the end
//    of a batch converts; a type that is the very end of the text stays as it is;
//  - the end of a procedure or function parameter list ("as" / "returns") is where it
//    stands in the pass's input, so insertions before it never cut the last type short;
//  - a "," inside parentheses of a table column type («decimal(10,2)») does not end
//    the column.

#include "lib/vxLibConvert.h"
#include "lib/vxLibSQL.h"
#include "platform/DateTime.h"
#include "platform/DebugOutput.h"

namespace {

class Pass {
public:
  Pass(const QString& src, QString& buffer) : s(src), n(src.size()), out(buffer) { out.resize(0); }

  const QString& s;  // the pass's input
  const int n;
  int changes = 0;

  // Keyword searches ignore the case of A-Z only (keywords are lower-case ASCII), so
  // positions match the text one to one.
  static char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
  bool matchAt(int pos, QStringView kw) const {
    if (pos < 0 || pos + kw.size() > n) return false;
    for (qsizetype i = 0; i < kw.size(); ++i)
      if (lower(s[pos + i].unicode()) != kw[i].unicode()) return false;
    return true;
  }
  int find(QStringView kw, int from) const {
    const char16_t first = kw[0].unicode();
    const char16_t firstUpper = (first >= u'a' && first <= u'z') ? static_cast<char16_t>(first - 32) : first;
    const char16_t* d = reinterpret_cast<const char16_t*>(s.constData());
    for (int i = from < 0 ? 0 : from, last = n - static_cast<int>(kw.size()); i <= last; ++i)
      if ((d[i] == first || d[i] == firstUpper) && matchAt(i, kw)) return i;
    return -1;
  }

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
    const QStringView t = QStringView(s).mid(S, len);
    int open;
    bool isVarchar;
    if (matchAt(S, u"varchar(") && len >= 8) {
      isVarchar = true;
      open = 7;
    } else if (matchAt(S, u"char(") && len >= 5) {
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
      if (size > 4 || sizeText.compare(QLatin1String("max"), Qt::CaseInsensitive) == 0) insertN(S);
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

  // The rewritten text (in the buffer given at construction) once there were changes.
  void finish() { copyTo(n); }

private:
  void copyTo(int at) {
    if (out.capacity() < n + 16) out.reserve(n + n / 16 + 16);
    out.append(QStringView(s).mid(copied, at - copied));
    copied = at;
  }
  QString& out;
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

void declarationPass(Pass& x, QStringView K) {
  enum State { AfterKeyword, BeforeName, InName, InType, AfterType };
  const QString& s = x.s;
  const int n = x.n;
  int start = 0;
  for (;;) {
    const int k = x.find(K, start);
    if (k < 0) return;
    int p = k + K.size();
    State state = AfterKeyword;
    int typeStart = 0;
    bool listEnded = false;
    // The type ran from typeStart to typeEnd; the walk goes on at next.
    auto typeDone = [&](int typeEnd, int next) {
      if (typeEnd - typeStart == 6 && x.matchAt(typeStart, u"table(")) {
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
          if (p - typeStart == 6 && x.matchAt(typeStart, u"table(")) typeDone(p, p);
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

void parameterPass(Pass& x, QStringView P, QStringView E) {
  const QString& s = x.s;
  const int p = x.find(P, 0);
  if (p < 0) return;
  const int e = x.find(E, 0);
  if (e <= p) return;
  const int open = s.indexOf(u'(', p + P.size());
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

void castPass(Pass& x, QStringView W) {
  const QString& s = x.s;
  for (int X = x.find(W, 0); X >= 0; X = x.find(W, X + W.size())) {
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

// Runs one pass over sql; when it changed something, the result goes into the spare
// buffer and the two swap, so the buffers are reused from pass to pass.
template <class F>
int runPass(QString& sql, QString& spare, F&& body) {
  Pass x(sql, spare);
  body(x);
  if (x.changes == 0) return 0;
  x.finish();
  std::swap(sql, spare);
  return x.changes;
}

}  // namespace

int TvxSQL::NConvert(QString& ASQL, const QString& ACall) {
  if (!GetIsUnicode()) return 0;
  int count = 0;
  QString spare;
  count += runPass(ASQL, spare, [](Pass& x) { declarationPass(x, u"declare"); });
  count += runPass(ASQL, spare, [](Pass& x) { declarationPass(x, u"returns"); });
  count += runPass(ASQL, spare, [](Pass& x) { parameterPass(x, u"procedure", u"as"); });
  count += runPass(ASQL, spare, [](Pass& x) { parameterPass(x, u"function", u"returns"); });
  count += runPass(ASQL, spare, [](Pass& x) { castPass(x, u"char"); });
  count += runPass(ASQL, spare, [](Pass& x) { castPass(x, u"varchar"); });
  if (count > 0 && DebugOutput::Enabled())
    OutputDebugString(QStringLiteral("%1: %2 SQL changed: NConvert replacements count = %3")
                          .arg(DateTime::TimeToStr(DateTime::Now()), ACall, QString::number(count)));
  return count;
}
