// Built-in scalar functions and @@ variables.
#include "tools/standin/engine/Exec.h"

#include <cmath>
#include <random>

namespace standin::eng {

namespace {
const TypeInfo kInt{SqlType::Int, 4, 10, 0};
const TypeInfo kBigInt{SqlType::BigInt, 8, 19, 0};
const TypeInfo kFloat{SqlType::Float, 8, 53, 0};
const TypeInfo kDateTime{SqlType::DateTime, 8, 23, 3};
const TypeInfo kNMax{SqlType::NVarChar, -1, 0, 0};

// Picks the type used to interpret a runtime value. The declared static type is kept when the
// value is NULL or when the variant alternative fits its family: 1 is integer, 2 is float/real, 3
// is decimal/money, 4 is string, 5 is binary and 6 is date. Otherwise the type is inferred from
// the value itself, so a string held by an int-typed expression is treated as a string.
TypeInfo fx(const Value& v, const TypeInfo& t) {
  if (isNull(v)) return t;
  if (v.index() == 1 && isIntegerType(t.type)) return t;
  if (v.index() == 4 && isStringType(t.type)) return t;
  if (v.index() == 3 && (t.type == SqlType::Decimal || t.type == SqlType::Numeric || t.type == SqlType::Money || t.type == SqlType::SmallMoney)) return t;
  if (v.index() == 6 && isDateType(t.type)) return t;
  if (v.index() == 2 && (t.type == SqlType::Float || t.type == SqlType::Real)) return t;
  if (v.index() == 5 && (t.type == SqlType::VarBinary || t.type == SqlType::Binary || t.type == SqlType::Image)) return t;
  return typeOfValue(v);
}

const char* kVersion = "16.0.1000.6";

// Matching ignores case. The bare letters are checked after the full names, so "Y" means day of
// year, "W" means weekday, "N" means minute and "M" means month. An unknown part returns an empty
// string, which callers turn into error 155.
std::string datePart(const u16& p) {
  std::string s = text::upperAscii(text::toUtf8(p));
  if (s == "YEAR" || s == "YY" || s == "YYYY") return "Y";
  if (s == "QUARTER" || s == "QQ" || s == "Q") return "Q";
  if (s == "MONTH" || s == "MM" || s == "M") return "M";
  if (s == "DAYOFYEAR" || s == "DY" || s == "Y") return "DY";
  if (s == "DAY" || s == "DD" || s == "D") return "D";
  if (s == "WEEK" || s == "WK" || s == "WW") return "WK";
  if (s == "WEEKDAY" || s == "DW" || s == "W") return "DW";
  if (s == "HOUR" || s == "HH") return "H";
  if (s == "MINUTE" || s == "MI" || s == "N") return "MI";
  if (s == "SECOND" || s == "SS" || s == "S") return "S";
  if (s == "MILLISECOND" || s == "MS") return "MS";
  if (s == "MICROSECOND" || s == "MCS") return "MCS";
  if (s == "NANOSECOND" || s == "NS") return "NS";
  return "";
}
}  // namespace

// The name arrives without the @@ prefix and is compared against upper-case spellings. Most
// entries are fixed constants. IDENTITY is NULL until the session records an identity value, and
// an unknown name raises 137 in the same way as an undeclared variable.
Value Exec::globalVar(const std::string& n) {
  if (n == "TRANCOUNT") return int64_t(s.trancount);
  if (n == "ROWCOUNT") return s.rowcount;
  if (n == "ERROR") return int64_t(s.lastError);
  if (n == "IDENTITY") return s.lastIdentity ? *s.lastIdentity : Value{};
  if (n == "SPID") return int64_t(s.spid_);
  if (n == "VERSION")
    return w("Microsoft SQL Server 2022 (RTM) - ") + w(kVersion) + w(" (X64) \n\tStand-in engine\n\tDeveloper Edition (64-bit) on Linux");
  if (n == "SERVERNAME") return e.serverName();
  if (n == "SERVICENAME") return u16(u"MSSQLSERVER");
  if (n == "NESTLEVEL") return int64_t(nest());
  if (n == "LANGUAGE") return s.language;
  if (n == "DATEFIRST") return int64_t(7);
  if (n == "MAX_PRECISION") return int64_t(38);
  if (n == "TEXTSIZE") return int64_t(-1);
  if (n == "LOCK_TIMEOUT") return int64_t(-1);
  if (n == "FETCH_STATUS") return int64_t(-1);
  if (n == "PROCID") return int64_t(0);
  if (n == "OPTIONS") return int64_t(5496);
  if (n == "DBTS") return Bytes(8, '\0');
  if (n == "MAX_CONNECTIONS") return int64_t(32767);
  if (n == "CONNECTIONS") return int64_t(e.sessions.size());
  raise(137, 15, w("Must declare the scalar variable \"@@") + text::fromUtf8(n) + u"\".", true);
}

// Dispatches on the function name through a chain of comparisons, where each branch checks its
// arity with need and returns. Arguments are evaluated only when a branch reads them, so for
// example ISNULL never evaluates its second argument when the first is non-NULL. A name that
// matches no branch ends in error 195.
Value Exec::callFunc(const FuncExpr* f, const EvalCtx& c) {
  const std::string& n = f->name;
  auto nargs = f->args.size();
  // The message quotes only the lower bound, even when the allowed range is wider.
  auto need = [&](size_t lo, size_t hi) {
    if (nargs < lo || nargs > hi) {
      u16 fn = text::fromUtf8(n);
      raise(174, 15, w("The ") + text::lower(fn) + w(" function requires ") + text::num(int64_t(lo)) + w(" argument(s)."), true);
    }
  };
  auto arg = [&](size_t i) { return eval(f->args[i].get(), c); };
  // Types each argument through fx, using the static type that analysis recorded on the argument
  // expression.
  auto argT = [&](size_t i, const Value& v) { return fx(v, f->args[i]->st); };
  // Like FnCall::text, but bound to this call's arguments. On NULL it returns an empty string, so
  // the flag must be checked.
  auto str = [&](size_t i, bool& null) -> u16 {
    Value v = arg(i);
    null = isNull(v);
    return null ? u16() : toText(v, argT(i, v));
  };
  // Converts through bigint. NULL gives 0 with the flag set.
  auto num = [&](size_t i, bool& null) -> int64_t {
    Value v = arg(i);
    null = isNull(v);
    if (null) return 0;
    return std::get<int64_t>(convert(v, argT(i, v), kBigInt));
  };
  auto resultString = [&](u16 s2) -> Value { return s2; };
  bool nul = false;

  // The replacement is converted to the first argument's static type, so ISNULL(intCol, '5')
  // yields an int. This conversion is skipped when the first argument is a literal or a
  // sql_variant, and the replacement is then returned as is.
  if (n == "ISNULL") {
    need(2, 2);
    Value v = arg(0);
    if (!isNull(v)) return v;
    Value d = arg(1);
    if (isNull(d)) return d;
    TypeInfo target = f->args[0]->st;
    if (target.type == SqlType::SqlVariant || (f->args[0]->kind == ExprKind::Literal)) return d;
    return convert(d, argT(1, d), target);
  }
  // The first non-NULL argument is converted to the call's own result type, and the later
  // arguments are never evaluated. If every argument is NULL, the result is NULL.
  if (n == "COALESCE") {
    if (nargs < 2) raise(189, 15, w("The coalesce function requires 2 to 254 arguments."), true);
    for (size_t i = 0; i < nargs; ++i) {
      Value v = arg(i);
      if (!isNull(v)) return f->st.type == SqlType::SqlVariant ? v : convert(v, argT(i, v), f->st);
    }
    return Value{};
  }
  // Gives NULL only when both sides are non-NULL and compare equal using their own types. In every
  // other case the first value is returned unchanged.
  if (n == "NULLIF") {
    need(2, 2);
    Value a = arg(0), b = arg(1);
    if (!isNull(a) && !isNull(b) && compareValues(a, argT(0, a), b, argT(1, b)) == 0) return Value{};
    return a;
  }
  if (n == "IIF") {
    need(3, 3);
    // An unknown (NULL) condition counts as false, so the third argument is chosen.
    bool t = pred(f->args[0].get(), c) == Tri::True;
    Value v = arg(t ? 1 : 2);
    if (isNull(v) || f->st.type == SqlType::SqlVariant) return v;
    return convert(v, argT(t ? 1 : 2, v), f->st);
  }
  // Argument 0 is the index, so index 1 selects args[1]. For example, CHOOSE(2,'a','b') has nargs
  // 3, and i=2 < 3 returns 'b'. A NULL index, or one below 1 or at least nargs, gives NULL.
  if (n == "CHOOSE") {
    if (nargs < 2) raise(174, 15, w("The choose function requires 2 argument(s)."), true);
    int64_t i = num(0, nul);
    if (nul || i < 1 || i >= int64_t(nargs)) return Value{};
    return arg(size_t(i));
  }
  // Only trailing spaces are dropped, so 'ab  ' has length 2 and '  ab' has length 4.
  if (n == "LEN") {
    need(1, 1);
    u16 s2 = str(0, nul);
    if (nul) return Value{};
    size_t k = s2.size();
    while (k > 0 && s2[k - 1] == u' ') --k;
    return int64_t(k);
  }
  // The byte size comes from the variant alternative refined by the type. Unicode string types
  // count 2 bytes per character, non-money decimals count 17, dates count 8, and any other
  // alternative counts 16.
  if (n == "DATALENGTH") {
    need(1, 1);
    Value v = arg(0);
    if (isNull(v)) return v;
    TypeInfo t = argT(0, v);
    switch (v.index()) {
      case 1: return int64_t(t.type == SqlType::BigInt ? 8 : t.type == SqlType::SmallInt ? 2 : (t.type == SqlType::TinyInt || t.type == SqlType::Bit) ? 1 : 4);
      case 2: return int64_t(t.type == SqlType::Real ? 4 : 8);
      case 3: return int64_t(t.type == SqlType::Money ? 8 : t.type == SqlType::SmallMoney ? 4 : 17);
      case 4: return int64_t(std::get<u16>(v).size() * (isUnicodeType(t.type) ? 2 : 1));
      case 5: return int64_t(std::get<Bytes>(v).size());
      case 6: return int64_t(8);
      default: return int64_t(16);
    }
  }
  // A negative length raises 536, and a length past the end is clamped. For example,
  // RIGHT('abc',5) gives m=3 and returns the whole string.
  if (n == "LEFT" || n == "RIGHT") {
    need(2, 2);
    u16 s2 = str(0, nul); if (nul) return Value{};
    int64_t k = num(1, nul); if (nul) return Value{};
    if (k < 0) raise(536, 16, w("Invalid length parameter passed to the ") + text::fromUtf8(n == "LEFT" ? "left" : "right") + w(" function."));
    size_t m = std::min<size_t>(size_t(k), s2.size());
    return n == "LEFT" ? s2.substr(0, m) : s2.substr(s2.size() - m);
  }
  // Start and length are read before the NULL test on the string, so their NULLs take priority.
  // Start is 1-based, and a start below 1 uses up part of the length: SUBSTRING('abcd',0,3) gives
  // b=-1 and e2=2, clamps b to 0, and returns 'ab'. Binary values are cut as bytes.
  if (n == "SUBSTRING") {
    need(3, 3);
    Value v = arg(0);
    int64_t start = num(1, nul); if (nul) return Value{};
    int64_t len = num(2, nul); if (nul) return Value{};
    if (isNull(v)) return v;
    if (len < 0) raise(537, 16, w("Invalid length parameter passed to the LEFT or SUBSTRING function."));
    int64_t b = start - 1, e2 = b + len;
    if (b < 0) b = 0;
    if (v.index() == 5) {
      const Bytes& by = std::get<Bytes>(v);
      if (e2 <= b || b >= int64_t(by.size())) return Bytes();
      return by.substr(size_t(b), size_t(std::min<int64_t>(e2, int64_t(by.size())) - b));
    }
    u16 s2 = toText(v, argT(0, v));
    if (e2 <= b || b >= int64_t(s2.size())) return u16();
    return s2.substr(size_t(b), size_t(std::min<int64_t>(e2, int64_t(s2.size())) - b));
  }
  if (n == "UPPER" || n == "LOWER") {
    need(1, 1);
    u16 s2 = str(0, nul); if (nul) return Value{};
    return n == "UPPER" ? text::upper(s2) : text::lower(s2);
  }
  if (n == "LTRIM" || n == "RTRIM" || n == "TRIM") {
    // TRIM here accepts one argument, while LTRIM and RTRIM take an optional second argument.
    // Every character of that argument is stripped, not the argument as a sequence.
    need(1, n == "TRIM" ? 1 : 2);
    u16 s2 = str(0, nul); if (nul) return Value{};
    u16 chars = u" ";
    if (nargs > 1) { chars = str(1, nul); if (nul) return Value{}; }
    size_t b = 0, e2 = s2.size();
    if (n != "RTRIM") while (b < e2 && chars.find(s2[b]) != u16::npos) ++b;
    // The e2 > b guard makes a fully stripped string end up empty instead of crossing the front
    // index.
    if (n != "LTRIM") while (e2 > b && chars.find(s2[e2 - 1]) != u16::npos) --e2;
    return s2.substr(b, e2 - b);
  }
  if (n == "REVERSE") { need(1, 1); u16 s2 = str(0, nul); if (nul) return Value{}; return u16(s2.rbegin(), s2.rend()); }
  // The result is capped at 4000 characters for Unicode types and 8000 otherwise, or at 1<<30 when
  // the static length is negative. Whole copies are appended until the cap is reached, and the
  // overshoot is then cut: 'abc' repeated 3000 times as non-Unicode stops at 2667 copies (8001
  // characters) and is trimmed to 8000. A NULL or negative count gives NULL.
  if (n == "REPLICATE") {
    need(2, 2);
    u16 s2 = str(0, nul); if (nul) return Value{};
    int64_t k = num(1, nul); if (nul || k < 0) return Value{};
    u16 r;
    size_t cap = isUnicodeType(f->args[0]->st.type) ? 4000 : 8000;
    if (f->args[0]->st.length < 0) cap = 1 << 30;
    for (int64_t i = 0; i < k && r.size() < cap; ++i) r += s2;
    if (r.size() > cap) r.resize(cap);
    return r;
  }
  // Negative or NULL counts give NULL, and the result is capped at 8000 spaces.
  if (n == "SPACE") { need(1, 1); int64_t k = num(0, nul); if (nul || k < 0) return Value{}; return u16(size_t(std::min<int64_t>(k, 8000)), u' '); }
  // Matching ignores case by comparing upper-cased copies, but the output is built from the
  // original characters and the replacement. Matches are found left to right without overlap, and
  // an empty search string returns the input unchanged.
  if (n == "REPLACE") {
    need(3, 3);
    u16 s2 = str(0, nul); if (nul) return Value{};
    u16 find = str(1, nul); if (nul) return Value{};
    u16 rep = str(2, nul); if (nul) return Value{};
    if (find.empty()) return s2;
    u16 fk = text::upper(find), sk = text::upper(s2);
    u16 out;
    size_t i = 0;
    while (i < s2.size()) {
      if (sk.compare(i, fk.size(), fk) == 0) { out += rep; i += fk.size(); }
      else out.push_back(s2[i++]);
    }
    return out;
  }
  // A start outside 1..length, or a negative length, gives NULL. A NULL replacement acts as empty.
  // For example, STUFF('abcdef',2,3,'XY') gives b=1 and e2=4, producing 'a'+'XY'+'ef'.
  if (n == "STUFF") {
    need(4, 4);
    u16 s2 = str(0, nul); if (nul) return Value{};
    int64_t start = num(1, nul); if (nul) return Value{};
    int64_t len = num(2, nul); if (nul) return Value{};
    u16 rep = str(3, nul);
    if (start < 1 || start > int64_t(s2.size()) || len < 0) return Value{};
    size_t b = size_t(start - 1);
    size_t e2 = std::min(s2.size(), b + size_t(len));
    return s2.substr(0, b) + rep + s2.substr(e2);
  }
  // Matching ignores case, and a start below 1 is raised to 1. The result is a 1-based position,
  // or 0 when the text is not found, the search string is empty, or the start lies past the end.
  if (n == "CHARINDEX") {
    need(2, 3);
    u16 find = str(0, nul); if (nul) return Value{};
    u16 s2 = str(1, nul); if (nul) return Value{};
    int64_t start = 1;
    if (nargs > 2) { start = num(2, nul); if (nul) return Value{}; if (start < 1) start = 1; }
    if (find.empty()) return int64_t(0);
    u16 fk = text::upper(find), sk = text::upper(s2);
    size_t p = size_t(start - 1) <= sk.size() ? sk.find(fk, size_t(start - 1)) : u16::npos;
    return int64_t(p == u16::npos ? 0 : p + 1);
  }
  // Tries every substring that begins at each position and returns the 1-based start of the first
  // one that likeMatch accepts. Without a leading % in the pattern, only position 1 is tried.
  if (n == "PATINDEX") {
    need(2, 2);
    u16 pat = str(0, nul); if (nul) return Value{};
    u16 s2 = str(1, nul); if (nul) return Value{};
    // find the first position where the pattern (without its leading %) matches
    u16 inner = pat;
    bool lead = !inner.empty() && inner[0] == u'%';
    if (lead) inner = inner.substr(1);
    for (size_t i = 0; i <= s2.size(); ++i) {
      for (size_t len = 0; i + len <= s2.size(); ++len) {
        if (likeMatch(s2.substr(i, len) + (inner.size() && inner.back() == u'%' ? u16() : u16()), inner, 0)) return int64_t(i + 1);
      }
      if (!lead) break;
    }
    return int64_t(0);
  }
  // NULL arguments contribute nothing, so the result is never NULL.
  if (n == "CONCAT") {
    if (nargs < 2) raise(189, 15, w("The concat function requires 2 to 254 arguments."), true);
    u16 r;
    for (size_t i = 0; i < nargs; ++i) { u16 x = str(i, nul); if (!nul) r += x; }
    return r;
  }
  // The separator goes only between non-NULL values, so NULLs leave no doubled separators. A NULL
  // separator acts as empty.
  if (n == "CONCAT_WS") {
    if (nargs < 3) raise(189, 15, w("The concat_ws function requires 3 to 254 arguments."), true);
    u16 sep = str(0, nul);
    u16 r; bool first = true;
    for (size_t i = 1; i < nargs; ++i) { u16 x = str(i, nul); if (nul) continue; if (!first) r += sep; r += x; first = false; }
    return r;
  }
  // The code is used directly as one UTF-16 code unit. CHAR allows 0..255 and NCHAR allows
  // 0..65535, and any other value gives NULL.
  if (n == "CHAR" || n == "NCHAR") {
    need(1, 1);
    int64_t k = num(0, nul); if (nul) return Value{};
    if (k < 0 || k > (n == "CHAR" ? 255 : 65535)) return Value{};
    return u16(1, char16_t(k));
  }
  // ASCII keeps only the low byte of the first code unit, while UNICODE returns the whole unit. An
  // empty string gives NULL.
  if (n == "ASCII" || n == "UNICODE") {
    need(1, 1);
    u16 s2 = str(0, nul); if (nul || s2.empty()) return Value{};
    return int64_t(n == "ASCII" ? (s2[0] & 0xFF) : s2[0]);
  }
  // The value goes through float and is printed right-aligned. Length defaults to 10 and decimals
  // to 0, with decimals capped at 16. If the text is wider than the length, it becomes that many
  // asterisks: STR(123456,3) gives "123456", which is 6 wide, and becomes "***".
  if (n == "STR") {
    need(1, 3);
    Value v = arg(0); if (isNull(v)) return v;
    double x = std::get<double>(convert(v, argT(0, v), kFloat));
    int64_t len = nargs > 1 ? num(1, nul) : 10, dec = nargs > 2 ? num(2, nul) : 0;
    char b[400];
    std::snprintf(b, sizeof b, "%*.*f", int(len), int(std::min<int64_t>(dec, 16)), x);
    std::string r = b;
    if (int64_t(r.size()) > len) r = std::string(size_t(len), '*');
    return text::fromUtf8(r);
  }
  // The quote comes from the first character of argument 2, and either bracket half selects the
  // pair. The closing character is doubled inside the text, so 'a]b' becomes '[a]]b]'. Inputs over
  // 128 characters, or unknown quote characters, give NULL.
  if (n == "QUOTENAME") {
    need(1, 2);
    u16 s2 = str(0, nul); if (nul) return Value{};
    char16_t q = u'[';
    if (nargs > 1) { u16 qs = str(1, nul); if (nul || qs.empty()) return Value{}; q = qs[0]; }
    char16_t open, close;
    switch (q) {
      case u'[': case u']': open = u'['; close = u']'; break;
      case u'"': open = close = u'"'; break;
      case u'\'': open = close = u'\''; break;
      case u'(': case u')': open = u'('; close = u')'; break;
      case u'<': case u'>': open = u'<'; close = u'>'; break;
      case u'{': case u'}': open = u'{'; close = u'}'; break;
      case u'`': open = close = u'`'; break;
      default: return Value{};
    }
    if (s2.size() > 128) return Value{};
    u16 r(1, open);
    for (char16_t ch : s2) { r.push_back(ch); if (ch == close) r.push_back(ch); }
    r.push_back(close);
    return r;
  }
  // Splits on dots outside quotes and counts parts from the right. For example, 'srv.db.dbo.t'
  // with part 2 gives 'dbo'. More than four parts, an unclosed quote, a missing part, or an empty
  // part gives NULL.
  if (n == "PARSENAME") {
    need(2, 2);
    u16 s2 = str(0, nul); if (nul) return Value{};
    int64_t part = num(1, nul); if (nul) return Value{};
    if (part < 1 || part > 4) return Value{};
    // split from the right, honouring [..] and ".." quoting
    std::vector<u16> parts;
    u16 cur;
    bool ok = true;
    for (size_t i = 0; i < s2.size(); ++i) {
      char16_t ch = s2[i];
      if (ch == u'[' || ch == u'"') {
        char16_t cl = ch == u'[' ? u']' : u'"';
        ++i;
        bool closed = false;
        while (i < s2.size()) {
          if (s2[i] == cl) {
            // A doubled closing character inside a quoted run stands for one literal character.
            if (i + 1 < s2.size() && s2[i + 1] == cl) { cur.push_back(cl); i += 2; continue; }
            closed = true; break;
          }
          cur.push_back(s2[i++]);
        }
        if (!closed) ok = false;
        // After a quoted run, the next character must be a dot or the end of the string.
        if (i + 1 < s2.size() && s2[i + 1] != u'.') ok = false;
        continue;
      }
      if (ch == u'.') { parts.push_back(cur); cur.clear(); continue; }
      cur.push_back(ch);
    }
    parts.push_back(cur);
    if (!ok || parts.size() > 4) return Value{};
    if (size_t(part) > parts.size()) return Value{};
    u16 r = parts[parts.size() - size_t(part)];
    if (r.empty()) return Value{};
    return r;
  }
  if (n == "NEWID") { need(0, 0); return newGuid(); }
  // All of these read nowLocal. GETDATE and GETUTCDATE are converted down to datetime precision,
  // and the others return the full-precision value.
  if (n == "GETDATE" || n == "GETUTCDATE" || n == "SYSDATETIME" || n == "SYSUTCDATETIME" || n == "CURRENT_TIMESTAMP") {
    need(0, 0);
    DateTimeValue d = nowLocal();
    if (n == "GETDATE" || n == "GETUTCDATE") return convert(d, TypeInfo{SqlType::DateTime2, 8, 27, 7}, kDateTime);
    return d;
  }
  if (n == "YEAR" || n == "MONTH" || n == "DAY") {
    need(1, 1);
    Value v = arg(0); if (isNull(v)) return v;
    // Any input is first converted to datetime, then the day count is split into year, month and
    // day.
    auto d = std::get<DateTimeValue>(convert(v, argT(0, v), kDateTime));
    int64_t y; unsigned m, dd;
    civilFromDays(d.days, y, m, dd);
    return int64_t(n == "YEAR" ? y : n == "MONTH" ? m : dd);
  }
  if (n == "DATEADD" || n == "DATEDIFF" || n == "DATEPART" || n == "DATENAME" || n == "DATEDIFF_BIG") {
    need(n == "DATEPART" || n == "DATENAME" ? 2 : 3, n == "DATEPART" || n == "DATENAME" ? 2 : 3);
    const Expr* pe = f->args[0].get();
    // The datepart is written as a bare identifier, which the parser produces as a column
    // reference, and its last name part is used. Any other expression gives an empty name and
    // raises 155.
    u16 pn = pe->kind == ExprKind::Column ? static_cast<const ColumnExpr*>(pe)->parts.back() : u16();
    std::string part = datePart(pn);
    if (part.empty()) raise(155, 15, w("'") + pn + w("' is not a recognized ") + text::lower(text::fromUtf8(n)) + w(" option."), true);
    TypeInfo dtT{SqlType::DateTime2, 8, 27, 7};
    // Date-typed values keep their type. Strings are read as datetime2 and other types as
    // datetime. The returned type is the one DATEADD converts its result back to.
    auto toDt = [&](size_t i, bool& isn) -> std::pair<DateTimeValue, TypeInfo> {
      Value v = arg(i); isn = isNull(v);
      if (isn) return {DateTimeValue{}, dtT};
      TypeInfo t = argT(i, v);
      if (!isDateType(t.type)) t = isStringType(t.type) ? dtT : kDateTime;
      return {std::get<DateTimeValue>(convert(v, argT(i, v), t.type == SqlType::DateTime ? kDateTime : dtT)), t};
    };
    if (n == "DATEADD") {
      int64_t k = num(1, nul); if (nul) return Value{};
      bool isn; auto [d, t] = toDt(2, isn); if (isn) return Value{};
      int64_t y; unsigned m, dd;
      civilFromDays(d.days, y, m, dd);
      // Counts months since year 0, then clamps the day to the target month's length. For example,
      // January 31 plus 1 month gives February 28, or February 29 in a leap year.
      auto addMonths = [&](int64_t months) {
        int64_t total = y * 12 + (m - 1) + months;
        int64_t ny = total / 12; unsigned nm = unsigned(total % 12) + 1;
        static const unsigned md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        unsigned lim = md[nm - 1] + ((nm == 2 && ((ny % 4 == 0 && ny % 100 != 0) || ny % 400 == 0)) ? 1 : 0);
        d.days = daysFromCivil(ny, nm, std::min(dd, lim));
      };
      // Uses floor division, so a negative total borrows whole days and ticks stay in [0,
      // kTicksPerDay). The multipliers below treat 10,000,000 ticks as one second, and nanoseconds
      // are divided by 100.
      auto addTicks = [&](int64_t ticks) {
        int64_t t2 = d.ticks + ticks;
        int64_t dayShift = t2 >= 0 ? t2 / kTicksPerDay : -((-t2 + kTicksPerDay - 1) / kTicksPerDay);
        d.days += dayShift;
        d.ticks = t2 - dayShift * kTicksPerDay;
      };
      if (part == "Y") addMonths(k * 12);
      else if (part == "Q") addMonths(k * 3);
      else if (part == "M") addMonths(k);
      else if (part == "D" || part == "DY" || part == "DW") d.days += k;
      else if (part == "WK") d.days += 7 * k;
      else if (part == "H") addTicks(k * 36000000000LL);
      else if (part == "MI") addTicks(k * 600000000LL);
      else if (part == "S") addTicks(k * 10000000LL);
      else if (part == "MS") addTicks(k * 10000LL);
      else if (part == "MCS") addTicks(k * 10LL);
      else addTicks(k / 100);
      // The result must lie between day 0 and 9999-12-31, or error 517 is raised. It is then
      // converted back to the input's type.
      if (d.days < 0 || d.days > daysFromCivil(9999, 12, 31))
        raise(517, 16, w("Adding a value to a 'datetime' column caused an overflow."));
      return convert(d, dtT, t);
    }
    // Counts boundaries crossed, not elapsed periods, so with part Y, December 31 to January 1
    // gives 1.
    if (n == "DATEDIFF" || n == "DATEDIFF_BIG") {
      bool n1, n2;
      auto a = toDt(1, n1).first; auto b = toDt(2, n2).first;
      if (n1 || n2) return Value{};
      int64_t ya, yb; unsigned ma, mb, da, db;
      civilFromDays(a.days, ya, ma, da); civilFromDays(b.days, yb, mb, db);
      int64_t r;
      auto ticks = [](const DateTimeValue& x) { return (__int128)x.days * kTicksPerDay + x.ticks; };
      if (part == "Y") r = yb - ya;
      else if (part == "Q") r = (yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3);
      else if (part == "M") r = (yb * 12 + mb) - (ya * 12 + ma);
      else if (part == "D" || part == "DY" || part == "DW") r = b.days - a.days;
      else if (part == "WK") r = ((b.days + 1) / 7) - ((a.days + 1) / 7);
      else {
        int64_t unit = part == "H" ? 36000000000LL : part == "MI" ? 600000000LL : part == "S" ? 10000000LL : part == "MS" ? 10000LL : 10LL;
        // Ticks are computed in 128 bits so that days times ticks per day cannot overflow. Floor
        // division makes negative instants count boundaries the same way as positive ones.
        auto floorDiv = [&](__int128 x) { return x >= 0 ? x / unit : -((-x + unit - 1) / unit); };
        __int128 rr = floorDiv(ticks(b)) - floorDiv(ticks(a));
        // Only DATEDIFF is limited to 32 bits and raises 535. DATEDIFF_BIG returns the full 64-bit
        // count.
        if (n == "DATEDIFF" && (rr > INT32_MAX || rr < INT32_MIN))
          raise(535, 16, w("The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is too large. Try to use datediff with a less precise datepart."));
        r = int64_t(rr);
      }
      return r;
    }
    // DATEPART and DATENAME both read argument 1. Sub-second parts come from ticks, and the rest
    // come from whole seconds or calendar fields.
    bool isn; auto d = toDt(1, isn).first; if (isn) return Value{};
    int64_t y; unsigned m, dd;
    civilFromDays(d.days, y, m, dd);
    int64_t secs = d.ticks / 10000000LL;
    int64_t r;
    if (part == "Y") r = y;
    else if (part == "Q") r = (m - 1) / 3 + 1;
    else if (part == "M") r = m;
    else if (part == "D") r = dd;
    else if (part == "DY") r = d.days - daysFromCivil(y, 1, 1) + 1;
    else if (part == "DW") r = (d.days + 1) % 7 + 1;
    else if (part == "WK") { int64_t jan1 = daysFromCivil(y, 1, 1); r = (d.days - jan1 + (jan1 + 1) % 7) / 7 + 1; }
    else if (part == "H") r = secs / 3600;
    else if (part == "MI") r = secs / 60 % 60;
    else if (part == "S") r = secs % 60;
    else if (part == "MS") r = d.ticks / 10000 % 1000;
    else if (part == "MCS") r = d.ticks / 10 % 1000000;
    else r = d.ticks % 10000000 * 100;
    // Only month and weekday get names. Every other part is returned as its number in text form.
    if (n == "DATENAME") {
      static const char* months[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"};
      static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
      if (part == "M") return w(months[m - 1]);
      if (part == "DW") return w(days[r - 1]);
      return text::num(r);
    }
    return r;
  }
  // Adds the month offset, takes the first day of the following month, and steps back one day. For
  // example, 2024-02-10 gives total=24290, which is March 2024, so the result is February 29. The
  // time is always 0.
  if (n == "EOMONTH") {
    need(1, 2);
    Value v = arg(0); if (isNull(v)) return v;
    auto d = std::get<DateTimeValue>(convert(v, argT(0, v), TypeInfo{SqlType::Date, 3, 10, 0}));
    int64_t y; unsigned m, dd;
    civilFromDays(d.days, y, m, dd);
    int64_t add = nargs > 1 ? num(1, nul) : 0;
    int64_t total = y * 12 + (m - 1) + add + 1;
    return DateTimeValue{daysFromCivil(total / 12, unsigned(total % 12) + 1, 1) - 1, 0};
  }
  // The parts are formatted as yyyy-mm-dd text and parsed, so a date such as 2023-02-30 fails to
  // parse and raises 289.
  if (n == "DATEFROMPARTS") {
    need(3, 3);
    int64_t y = num(0, nul); if (nul) return Value{};
    int64_t m = num(1, nul); if (nul) return Value{};
    int64_t d = num(2, nul); if (nul) return Value{};
    DateTimeValue out; bool hd, ht;
    char b[32]; std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d);
    if (!parseDateTime(text::fromUtf8(b), out, hd, ht)) raise(289, 16, w("Cannot construct data type date, some of the arguments have values which are not valid."));
    return out;
  }
  // Behaviour depends on the variant alternative. For integers, CEILING and FLOOR return the value
  // unchanged, and ABS raises 8115 only for the int minimum when the type is int. Other
  // alternatives raise 8117.
  if (n == "ABS" || n == "CEILING" || n == "FLOOR" || n == "SIGN") {
    need(1, 1);
    Value v = arg(0); if (isNull(v)) return v;
    TypeInfo t = argT(0, v);
    if (v.index() == 1) {
      int64_t x = std::get<int64_t>(v);
      if (n == "ABS") { if (t.type == SqlType::Int && x == INT32_MIN) raise(8115, 16, w("Arithmetic overflow error converting expression to data type int.")); return x < 0 ? -x : x; }
      if (n == "SIGN") return int64_t(x > 0 ? 1 : x < 0 ? -1 : 0);
      return x;
    }
    if (v.index() == 2) {
      double x = std::get<double>(v);
      return n == "ABS" ? std::fabs(x) : n == "CEILING" ? std::ceil(x) : n == "FLOOR" ? std::floor(x) : double(x > 0 ? 1 : x < 0 ? -1 : 0);
    }
    if (v.index() == 3) {
      Decimal d = std::get<Decimal>(v);
      if (n == "ABS") { if (d.unscaled < 0) d.unscaled = -d.unscaled; return d; }
      if (n == "SIGN") return Decimal{d.unscaled > 0 ? 1 : d.unscaled < 0 ? -1 : 0, 0};
      // Dividing by 10^scale truncates toward zero, and the remainder's sign fixes the result. For
      // example, -1.5 (unscaled -15, scale 1) gives q=-1 and r=-5, so FLOOR returns -2 and CEILING
      // returns -1, both at scale 0.
      __int128 p = 1; for (int i = 0; i < d.scale; ++i) p *= 10;
      __int128 q = d.unscaled / p, r = d.unscaled % p;
      if (n == "CEILING" && r > 0) ++q;
      if (n == "FLOOR" && r < 0) --q;
      return Decimal{q, 0};
    }
    raise(8117, 16, w("Operand data type ") + w(typeName(t.type)) + w(" is invalid for ") + text::lower(text::fromUtf8(n)) + w(" function."), true);
  }
  // Ties round away from zero, and a non-zero third argument truncates instead. Integers change
  // only for negative digits: ROUND(1250,-2) gives p=100, q=12 and r=50, which rounds up to 1300.
  // Decimals keep their scale and zero the dropped digits: 1.25 at 1 digit gives 1.30.
  if (n == "ROUND") {
    need(2, 3);
    Value v = arg(0); if (isNull(v)) return v;
    int64_t digits = num(1, nul); if (nul) return Value{};
    bool trunc = nargs > 2 && num(2, nul) != 0;
    if (v.index() == 1) {
      if (digits >= 0) return v;
      int64_t p = 1; for (int64_t i = 0; i < -digits && i < 18; ++i) p *= 10;
      int64_t x = std::get<int64_t>(v), q = x / p, r = x % p;
      if (!trunc && (r >= p / 2 || r <= -p / 2) && r != 0) q += x < 0 ? -1 : 1;
      return q * p;
    }
    if (v.index() == 2) {
      double x = std::get<double>(v), p = std::pow(10.0, double(digits));
      return trunc ? std::trunc(x * p) / p : std::round(x * p) / p;
    }
    if (v.index() == 3) {
      Decimal d = std::get<Decimal>(v);
      if (digits >= d.scale) return d;
      int drop = int(d.scale - digits);
      __int128 p = 1; for (int i = 0; i < drop && i < 38; ++i) p *= 10;
      __int128 q = d.unscaled / p, r = d.unscaled % p;
      if (!trunc && (r * 2 >= p || r * 2 <= -p)) q += d.unscaled < 0 ? -1 : 1;
      return Decimal{q * p, d.scale};
    }
    return v;
  }
  if (n == "POWER" || n == "SQRT" || n == "EXP" || n == "LOG" || n == "LOG10" || n == "PI" || n == "RAND" || n == "SQUARE") {
    if (n == "PI") { need(0, 0); return 3.14159265358979323846; }
    if (n == "RAND") {
      // One generator, shared by every call with a fixed starting seed, so the sequence is
      // repeatable. A seed argument reseeds it before drawing. Results lie in [0,1).
      static std::mt19937_64 rng{12345};
      if (nargs == 1) { int64_t seed = num(0, nul); rng.seed(uint64_t(seed)); }
      return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    }
    need(n == "POWER" ? 2 : 1, n == "POWER" || n == "LOG" ? 2 : 1);
    Value v = arg(0); if (isNull(v)) return v;
    double x = std::get<double>(convert(v, argT(0, v), kFloat));
    // The float result is converted back to int or bigint for integer input, and to the input's
    // decimal type for decimal input. Float input stays float.
    if (n == "POWER") {
      Value pv = arg(1); if (isNull(pv)) return pv;
      double p = std::get<double>(convert(pv, argT(1, pv), kFloat));
      double r = std::pow(x, p);
      TypeInfo t = argT(0, v);
      if (v.index() == 1) return convert(r, kFloat, t.type == SqlType::BigInt ? kBigInt : kInt);
      if (v.index() == 3) return convert(r, kFloat, t);
      return r;
    }
    if (n == "SQRT") { if (x < 0) raise(3623, 16, w("An invalid floating point operation occurred.")); return std::sqrt(x); }
    if (n == "SQUARE") return x * x;
    if (n == "EXP") return std::exp(x);
    // LOG and LOG10 require a positive value, otherwise 3623 is raised. LOG with a base argument
    // divides natural logarithms.
    if (x <= 0) raise(3623, 16, w("An invalid floating point operation occurred."));
    if (n == "LOG10") return std::log10(x);
    if (nargs > 1) { Value bv = arg(1); double b = std::get<double>(convert(bv, argT(1, bv), kFloat)); return std::log(x) / std::log(b); }
    return std::log(x);
  }
  // NULL gives 0. Alternatives 1 to 3 count as numeric and binary or date values do not. Strings
  // are tried as float with the last argument true, and a NULL result means 0.
  if (n == "ISNUMERIC") {
    need(1, 1);
    Value v = arg(0); if (isNull(v)) return int64_t(0);
    if (v.index() != 4) return int64_t(v.index() <= 3 ? 1 : 0);
    Value r = convert(v, argT(0, v), TypeInfo{SqlType::Float, 8, 53, 0}, 0, true);
    return int64_t(isNull(r) ? 0 : 1);
  }
  if (n == "ISDATE") {
    need(1, 1);
    Value v = arg(0); if (isNull(v)) return int64_t(0);
    // Non-dates also go through the try-conversion to datetime, so only values that convert count
    // as 1.
    Value r = convert(v, argT(0, v), kDateTime, 0, true);
    return int64_t(isNull(r) ? 0 : 1);
  }
  if (n == "TRY_PARSE" || n == "PARSE" || n == "FORMAT" || n == "TRANSLATE" || n == "STRING_ESCAPE" || n == "SOUNDEX" || n == "DIFFERENCE" || n == "CHECKSUM" || n == "BINARY_CHECKSUM" || n == "HASHBYTES" || n == "COMPRESS")
    raise(40512, 16, w("The stand-in does not support the function ") + text::fromUtf8(n) + u".", true);

  // ---- catalog and security functions ----
  if (n == "OBJECT_ID") {
    // A type argument of U, V or P must match a table, view or procedure in the named or current
    // database. Names beginning with # pass U without a lookup, and any other type code gives
    // NULL.
    need(1, 2);
    u16 nm = str(0, nul); if (nul) return Value{};
    int64_t id = objectIdOf(nm);
    if (id == 0) return Value{};
    if (nargs > 1) {
      u16 ty = text::key(str(1, nul));
      std::vector<u16> parts = splitName(nm);
      std::shared_ptr<Database> d = parts.size() >= 3 && !parts[parts.size() - 3].empty() ? e.findDb(parts[parts.size() - 3]) : e.findDb(s.db);
      u16 k = text::key(parts.back());
      bool ok = (ty == u"U" && (parts.back()[0] == u'#' || (d && d->tables.count(k)))) || (ty == u"V" && d && d->views.count(k)) ||
                (ty == u"P" && d && d->procs.count(k));
      if (!ok) return Value{};
    }
    return id;
  }
  // Searches tables, views and procedures of the database, then the session's temp tables, and
  // returns the first object whose id matches. An unknown database id gives NULL.
  if (n == "OBJECT_NAME") {
    need(1, 2);
    int64_t id = num(0, nul); if (nul) return Value{};
    std::shared_ptr<Database> d = e.findDb(s.db);
    if (nargs > 1) {
      int64_t dbid = num(1, nul);
      d = nullptr;
      for (auto& [k, db] : e.databases) if (db->id == dbid) d = db;
    }
    if (!d) return Value{};
    for (auto& [k, t] : d->tables) if (t->objectId == id) return t->name;
    for (auto& [k, v] : d->views) if (v->objectId == id) return v->name;
    for (auto& [k, p] : d->procs) if (p->objectId == id) return p->name;
    for (auto& [k, t] : s.tempTables) if (t->objectId == id) return t->name;
    return Value{};
  }
  if (n == "DB_NAME") {
    need(0, 1);
    if (nargs == 0) return curDb()->name;
    int64_t id = num(0, nul); if (nul) return Value{};
    for (auto& [k, db] : e.databases) if (db->id == id) return db->name;
    return Value{};
  }
  if (n == "DB_ID") {
    need(0, 1);
    if (nargs == 0) return int64_t(curDb()->id);
    u16 nm = str(0, nul); if (nul) return Value{};
    auto d = e.findDb(nm);
    return d ? Value{int64_t(d->id)} : Value{};
  }
  // A binary argument is looked up as a SID and anything else as a numeric principal id. With no
  // argument, the effective login is used.
  if (n == "SUSER_SNAME" || n == "SUSER_NAME") {
    need(0, 1);
    if (nargs == 1) {
      Value v = arg(0); if (isNull(v)) return v;
      if (v.index() == 5) { auto it = e.loginsBySid.find(std::get<Bytes>(v)); return it == e.loginsBySid.end() ? Value{} : Value{it->second->name}; }
      int64_t id = std::get<int64_t>(convert(v, argT(0, v), kBigInt));
      auto it = e.serverPrincipals.find(int(id));
      return it == e.serverPrincipals.end() ? Value{} : Value{it->second->name};
    }
    auto l = effLogin();
    return l ? Value{l->name} : Value{};
  }
  if (n == "SUSER_SID") {
    need(0, 1);
    std::shared_ptr<Login> l = nargs ? e.findLogin(str(0, nul)) : effLogin();
    return l ? Value{l->sid} : Value{};
  }
  if (n == "SUSER_ID") {
    need(0, 1);
    std::shared_ptr<Login> l = nargs ? e.findLogin(str(0, nul)) : effLogin();
    return l ? Value{int64_t(l->id)} : Value{};
  }
  // Returns the session's own login, not the effective login, and an empty string when there is
  // none.
  if (n == "ORIGINAL_LOGIN") { need(0, 0); return s.login ? s.login->name : u16(); }
  if (n == "USER_NAME") {
    need(0, 1);
    auto d = curDb();
    if (nargs == 1) {
      int64_t id = num(0, nul); if (nul) return Value{};
      auto it = d->principals.find(int(id));
      return it == d->principals.end() ? Value{} : Value{it->second->name};
    }
    auto u = effUser(*d);
    return u ? Value{u->name} : Value{};
  }
  if (n == "USER_ID" || n == "DATABASE_PRINCIPAL_ID") {
    need(0, 1);
    auto d = curDb();
    if (nargs == 1) {
      u16 nm = str(0, nul); if (nul) return Value{};
      auto p = d->principal(nm);
      return p ? Value{int64_t(p->id)} : Value{};
    }
    auto u = effUser(*d);
    return u ? Value{int64_t(u->id)} : Value{};
  }
  if (n == "SCHEMA_NAME") { need(0, 1); return u16(u"dbo"); }
  if (n == "SCHEMA_ID") { need(0, 1); return int64_t(1); }
  // The named role must be a principal of type R, or the result is NULL. Asking about another
  // principal is allowed only for dbo, holders of either listed role, or the principal itself, and
  // otherwise gives NULL. A principal is never reported as a member of itself.
  if (n == "IS_ROLEMEMBER" || n == "IS_MEMBER") {
    need(1, n == "IS_MEMBER" ? 1 : 2);
    auto d = curDb();
    u16 rn = str(0, nul); if (nul) return Value{};
    auto role = d->principal(rn);
    if (!role || role->type != 'R') return Value{};
    std::shared_ptr<DbPrincipal> who;
    if (nargs > 1) {
      u16 pn = str(1, nul); if (nul) return Value{};
      who = d->principal(pn);
      if (!who) return Value{};
      // other principals are visible to those who may see them
      auto me = effUser(*d);
      if (!(isDbo(*d) || hasDbRole(*d, 16385) || hasDbRole(*d, 16386) || (me && me->id == who->id))) return Value{};
    } else {
      who = effUser(*d);
      if (!who) return int64_t(0);
      if (who->id == 1 && (role->id == 16384 || role->id == 0)) return int64_t(1);
    }
    if (who->id == role->id) return int64_t(0);
    return int64_t(roleMember(*d, who->id, role->id) ? 1 : 0);
  }
  // When the innermost context is a user context, the result is 0. Role id 2 reports 1 for every
  // login, and other roles are resolved through srvRoleMember.
  if (n == "IS_SRVROLEMEMBER") {
    need(1, 2);
    u16 rn = str(0, nul); if (nul) return Value{};
    auto role = e.findLogin(rn);
    if (!role || role->type != 'R') return Value{};
    std::shared_ptr<Login> who;
    if (nargs > 1) {
      u16 ln = str(1, nul); if (nul) return Value{};
      who = e.findLogin(ln);
      if (!who) return Value{};
    } else {
      if (!s.contexts.empty() && s.contexts.back().isUser) return int64_t(0);
      who = effLogin();
      if (!who) return int64_t(0);
    }
    if (role->id == 2) return int64_t(1);
    return int64_t(srvRoleMember(who->id, role->id) ? 1 : 0);
  }
  if (n == "HAS_DBACCESS") {
    need(1, 1);
    auto d = e.findDb(str(0, nul));
    if (!d) return Value{};
    return int64_t(effUser(*d) ? 1 : 0);
  }
  // Fixed descriptive values, with NULL for any unlisted property.
  if (n == "SERVERPROPERTY") {
    need(1, 1);
    std::string p = text::upperAscii(text::toUtf8(str(0, nul)));
    if (p == "PRODUCTVERSION") return w(kVersion);
    if (p == "PRODUCTMAJORVERSION") return u16(u"16");
    if (p == "PRODUCTMINORVERSION") return u16(u"0");
    if (p == "PRODUCTLEVEL") return u16(u"RTM");
    if (p == "EDITION") return u16(u"Developer Edition (64-bit)");
    if (p == "ENGINEEDITION") return int64_t(3);
    if (p == "SERVERNAME" || p == "MACHINENAME") return e.serverName();
    if (p == "INSTANCENAME") return Value{};
    if (p == "COLLATION") return u16(u"SQL_Latin1_General_CP1_CI_AS");
    if (p == "ISINTEGRATEDSECURITYONLY" || p == "ISCLUSTERED" || p == "ISSINGLEUSER" || p == "ISHADRENABLED") return int64_t(0);
    return Value{};
  }
  if (n == "DATABASEPROPERTYEX") {
    need(2, 2);
    auto d = e.findDb(str(0, nul));
    if (!d) return Value{};
    std::string p = text::upperAscii(text::toUtf8(str(1, nul)));
    if (p == "COLLATION") return u16(u"SQL_Latin1_General_CP1_CI_AS");
    if (p == "STATUS") return u16(u"ONLINE");
    if (p == "UPDATEABILITY") return u16(u"READ_WRITE");
    if (p == "USERACCESS") return u16(u"MULTI_USER");
    if (p == "RECOVERY") return u16(u"FULL");
    return Value{};
  }
  if (n == "SCOPE_IDENTITY") {
    need(0, 0);
    // Reads the current frame, so unlike @@IDENTITY it sees only identities set at this level.
    return frame().scopeIdentity ? *frame().scopeIdentity : Value{};
  }
  // Lookup errors are turned into NULL, as are tables without an identity column. IDENT_CURRENT
  // reports the seed until an identity value has been used, and results are decimals of scale 0.
  if (n == "IDENT_CURRENT" || n == "IDENT_SEED" || n == "IDENT_INCR") {
    need(1, 1);
    u16 nm = str(0, nul); if (nul) return Value{};
    std::vector<u16> parts = splitName(nm);
    std::shared_ptr<TableDef> t;
    try { t = findTable(parts, nullptr, false); } catch (SqlError&) { return Value{}; }
    if (!t || t->identityCol < 0) return Value{};
    if (n == "IDENT_SEED") return Decimal{t->identSeed, 0};
    if (n == "IDENT_INCR") return Decimal{t->identIncr, 0};
    return Decimal{t->identUsed ? t->identCurrent : t->identSeed, 0};
  }
  if (n == "APP_NAME") { need(0, 0); return s.appName; }
  if (n == "HOST_NAME") { need(0, 0); return s.hostName; }
  if (n == "HOST_ID") { need(0, 0); return text::num(s.clientPid); }
  // Returns 0 with no open transaction, -1 when the transaction is doomed, and 1 otherwise.
  if (n == "XACT_STATE") { need(0, 0); return int64_t(s.trancount == 0 ? 0 : s.doomed ? -1 : 1); }
  // These read the innermost caught error, so outside a CATCH block they give NULL. An empty
  // procedure name also gives NULL.
  if (n == "ERROR_NUMBER" || n == "ERROR_MESSAGE" || n == "ERROR_SEVERITY" || n == "ERROR_STATE" || n == "ERROR_LINE" || n == "ERROR_PROCEDURE") {
    need(0, 0);
    if (catchStack.empty()) return Value{};
    const SqlError& er = catchStack.back();
    if (n == "ERROR_NUMBER") return int64_t(er.number);
    if (n == "ERROR_MESSAGE") return er.text;
    if (n == "ERROR_SEVERITY") return int64_t(er.severity);
    if (n == "ERROR_STATE") return int64_t(er.state);
    if (n == "ERROR_LINE") return int64_t(er.line);
    return er.procedure.empty() ? Value{} : Value{er.procedure};
  }
  if (n == "FORMATMESSAGE") {
    if (nargs < 1) raise(174, 15, w("The formatmessage function requires 1 argument(s)."), true);
    u16 fmt = str(0, nul);
    std::vector<Value> args; std::vector<TypeInfo> types;
    for (size_t i = 1; i < nargs; ++i) { Value v = arg(i); args.push_back(v); types.push_back(argT(i, v)); }
    return formatMessage(fmt, args, types);
  }
  // Returns the declared length, doubled for Unicode types with a positive length. Int and bigint
  // are fixed at 4 and 8, and a negative length is returned as it stands.
  if (n == "COL_LENGTH") {
    need(2, 2);
    std::vector<u16> parts = splitName(str(0, nul));
    u16 cn = str(1, nul);
    std::shared_ptr<TableDef> t;
    try { t = findTable(parts, nullptr, false); } catch (SqlError&) { return Value{}; }
    if (!t) return Value{};
    for (auto& col : t->cols)
      if (text::equal(col.name, cn)) {
        int len = col.type.length;
        if (isUnicodeType(col.type.type) && len > 0) len *= 2;
        if (col.type.type == SqlType::Int) len = 4;
        if (col.type.type == SqlType::BigInt) len = 8;
        return int64_t(len);
      }
    return Value{};
  }
  if (n == "STRING_AGG" || n == "COUNT" || n == "SUM" || n == "AVG" || n == "MIN" || n == "MAX" || n == "COUNT_BIG")
    raise(147, 15, w("An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference."), true);
  (void)resultString; (void)kNMax;
  // Any name that no branch matched, including aggregates evaluated as scalars above, ends here.
  raise(195, 15, w("'") + text::fromUtf8(n) + w("' is not a recognized built-in function name."), true);
}

}  // namespace standin::eng
