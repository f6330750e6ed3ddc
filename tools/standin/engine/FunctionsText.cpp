// Built-in string functions.
#include "tools/standin/engine/Functions.h"
#include "tools/standin/engine/Text.h"

#include <cstdio>

namespace standin::eng {

using text::w;

namespace {

// Result-type callbacks receive the argument types; this one and nvarchar4000 ignore them and
// return a fixed type.
TypeInfo intType(const ArgTypes&) { return types::kInt; }
TypeInfo nvarchar4000(const ArgTypes&) { return types::nvarchar(4000); }

// The result type of functions that return a piece of their first argument.
TypeInfo sameString(const ArgTypes& a) {
  // A non-string first argument, such as an int passed to LEFT, is reported as varchar(8000).
  // Fixed-length types become their varying form with the same length, so char(10) gives
  // varchar(10).
  TypeInfo t = a.at(0);
  if (!isStringType(t.type)) t = types::varchar(8000);
  if (t.type == SqlType::Char) t.type = SqlType::VarChar;
  if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
  return t;
}
// ... and of those whose result may grow (REPLACE, STUFF, REPLICATE).
TypeInfo grownString(const ArgTypes& a) {
  TypeInfo t = sameString(a);
  // The string kind of sameString is kept, but the length is widened to the type's cap, so REPLACE
  // on a varchar(10) argument reports varchar(8000).
  t.length = isUnicodeType(t.type) ? 4000 : 8000;
  return t;
}

Value len(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul);
  if (nul) return Value{};
  // Only trailing spaces are dropped, and UTF-16 units are counted: 'ab  ' gives 2 and '  ab'
  // gives 4.
  size_t k = s.size();
  while (k > 0 && s[k - 1] == u' ') --k;
  return int64_t(k);
}

// The byte count is chosen by the variant alternative of the value, refined by its declared type.
// A NULL argument is returned as it is. Alternative 1 maps bigint to 8, smallint to 2, tinyint and
// bit to 1, and anything else to 4. Alternative 6 reports 8, and any alternative not listed
// reports 16.
Value dataLength(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return v;
  TypeInfo t = c.typeOf(0, v);
  switch (v.index()) {
    case 1: return int64_t(t.type == SqlType::BigInt ? 8 : t.type == SqlType::SmallInt ? 2 : (t.type == SqlType::TinyInt || t.type == SqlType::Bit) ? 1 : 4);
    case 2: return int64_t(t.type == SqlType::Real ? 4 : 8);
    case 3: return int64_t(t.type == SqlType::Money ? 8 : t.type == SqlType::SmallMoney ? 4 : 17);
    // Text counts 2 bytes per unit for Unicode types, so N'abc' gives 6 and 'abc' gives 3.
    case 4: return int64_t(std::get<u16>(v).size() * (isUnicodeType(t.type) ? 2 : 1));
    case 5: return int64_t(std::get<Bytes>(v).size());
    case 6: return int64_t(8);
    default: return int64_t(16);
  }
}

// LEFT and RIGHT share this body and are told apart by c.name. A length past the end is clamped:
// RIGHT('hello', 2) takes m=2 and returns substr(3), which is "lo". A negative length raises error
// 536.
Value leftRight(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  int64_t k = c.integer(1, nul); if (nul) return Value{};
  bool left = c.name == "LEFT";
  if (k < 0) raise(536, 16, w("Invalid length parameter passed to the ") + w(left ? "left" : "right") + w(" function."));
  size_t m = std::min<size_t>(size_t(k), s.size());
  return left ? s.substr(0, m) : s.substr(s.size() - m);
}

// A NULL start or length yields NULL before the value itself is checked. Binary values
// (alternative 5) are sliced as bytes, and anything else is first converted to text. A start below
// 1 still uses up length: SUBSTRING('abcdef', 0, 3) gives b=-1 and e=2, b is clamped to 0, and the
// result is "ab".
Value substring(FnCall& c) {
  bool nul;
  Value v = c.arg(0);
  int64_t start = c.integer(1, nul); if (nul) return Value{};
  int64_t len = c.integer(2, nul); if (nul) return Value{};
  if (isNull(v)) return v;
  if (len < 0) raise(537, 16, w("Invalid length parameter passed to the LEFT or SUBSTRING function."));
  int64_t b = start - 1, e = b + len;
  if (b < 0) b = 0;
  if (v.index() == 5) {
    const Bytes& by = std::get<Bytes>(v);
    if (e <= b || b >= int64_t(by.size())) return Bytes();
    return by.substr(size_t(b), size_t(std::min<int64_t>(e, int64_t(by.size())) - b));
  }
  u16 s = toText(v, c.typeOf(0, v));
  if (e <= b || b >= int64_t(s.size())) return u16();
  return s.substr(size_t(b), size_t(std::min<int64_t>(e, int64_t(s.size())) - b));
}

// The case mapping is done by text::upper or text::lower, picked by the called name.
Value upperLower(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  return c.name == "UPPER" ? text::upper(s) : text::lower(s);
}

// The second argument is a set of characters, not a substring: any of its characters is stripped.
// RTRIM skips the left scan and LTRIM skips the right scan. TRIM does both, and its registration
// allows only one argument. The e > b guard makes a string made only of trim characters yield an
// empty string.
Value trim(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  u16 chars = u" ";
  if (c.count() > 1) { chars = c.text(1, nul); if (nul) return Value{}; }
  size_t b = 0, e = s.size();
  if (c.name != "RTRIM") while (b < e && chars.find(s[b]) != u16::npos) ++b;
  if (c.name != "LTRIM") while (e > b && chars.find(s[e - 1]) != u16::npos) --e;
  return s.substr(b, e - b);
}

// The string is reversed unit by unit over its UTF-16 code units.
Value reverse(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  return u16(s.rbegin(), s.rend());
}

// A NULL or negative count yields NULL. A negative declared length lifts the cap to 2^30 units;
// otherwise the cap is 4000 for Unicode and 8000 for other types. Copies stop once the cap is
// reached and the overshoot is cut. For example, REPLICATE('abc', 3000) on varchar stops after
// 2667 copies (8001 units) and trims to 8000.
Value replicate(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  int64_t k = c.integer(1, nul); if (nul || k < 0) return Value{};
  TypeInfo t = c.argType(0);
  size_t cap = t.length < 0 ? size_t(1) << 30 : isUnicodeType(t.type) ? 4000 : 8000;
  u16 r;
  for (int64_t i = 0; i < k && r.size() < cap; ++i) r += s;
  if (r.size() > cap) r.resize(cap);
  return r;
}

Value space(FnCall& c) {
  bool nul;
  // A NULL or negative count gives NULL, and the result is capped at 8000 spaces.
  int64_t k = c.integer(0, nul); if (nul || k < 0) return Value{};
  return u16(size_t(std::min<int64_t>(k, 8000)), u' ');
}

Value replace(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  u16 find = c.text(1, nul); if (nul) return Value{};
  u16 rep = c.text(2, nul); if (nul) return Value{};
  // An empty search string returns the input unchanged, which also prevents an endless loop of
  // zero-width matches.
  if (find.empty()) return s;
  // Matching is case-insensitive, done by comparing upper-cased copies, while output is copied
  // from the original so unmatched text keeps its case. Matches do not overlap: REPLACE('aAa',
  // 'a', 'b') gives 'bbb'.
  u16 fk = text::upper(find), sk = text::upper(s);
  u16 out;
  size_t i = 0;
  while (i < s.size()) {
    if (sk.compare(i, fk.size(), fk) == 0) { out += rep; i += fk.size(); }
    else out.push_back(s[i++]);
  }
  return out;
}

Value stuff(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  int64_t start = c.integer(1, nul); if (nul) return Value{};
  int64_t len = c.integer(2, nul); if (nul) return Value{};
  u16 rep = c.text(3, nul);
  // A start outside 1..length, or a negative length, gives NULL. For example, STUFF('abcdef', 2,
  // 3, 'XY') has b=1 and e=4, giving 'a' + 'XY' + 'ef' = 'aXYef'.
  if (start < 1 || start > int64_t(s.size()) || len < 0) return Value{};
  size_t b = size_t(start - 1);
  size_t e = std::min(s.size(), b + size_t(len));
  return s.substr(0, b) + rep + s.substr(e);
}

Value charIndex(FnCall& c) {
  bool nul;
  u16 find = c.text(0, nul); if (nul) return Value{};
  u16 s = c.text(1, nul); if (nul) return Value{};
  int64_t start = 1;
  // A start below 1 counts as 1.
  if (c.count() > 2) { start = c.integer(2, nul); if (nul) return Value{}; if (start < 1) start = 1; }
  if (find.empty()) return int64_t(0);
  u16 fk = text::upper(find), sk = text::upper(s);
  // The search is case-insensitive and the result is 1-based, with 0 meaning not found or a start
  // past the end. CHARINDEX('c', 'abcabc', 4) searches from index 3, finds 5, and returns 6.
  size_t p = size_t(start - 1) <= sk.size() ? sk.find(fk, size_t(start - 1)) : u16::npos;
  return int64_t(p == u16::npos ? 0 : p + 1);
}

Value patIndex(FnCall& c) {
  bool nul;
  u16 pat = c.text(0, nul); if (nul) return Value{};
  u16 s = c.text(1, nul); if (nul) return Value{};
  // the first position where the pattern (without its leading %) matches
  u16 inner = pat;
  // Only a leading % allows the match to start after position 1. Every start i and length n is
  // tried, and i+1 is returned for the first substring that matches the rest of the pattern
  // completely. PATINDEX('%b%', 'abc') fails at i=0 and matches 'b' at i=1, returning 2.
  bool lead = !inner.empty() && inner[0] == u'%';
  if (lead) inner = inner.substr(1);
  for (size_t i = 0; i <= s.size(); ++i) {
    for (size_t n = 0; i + n <= s.size(); ++n)
      if (likeMatch(s.substr(i, n), inner, 0)) return int64_t(i + 1);
    if (!lead) break;
  }
  return int64_t(0);
}

Value concat(FnCall& c) {
  bool nul;
  u16 r;
  // NULL arguments are skipped rather than making the result NULL: CONCAT('a', NULL, 'b') gives
  // 'ab'.
  for (size_t i = 0; i < c.count(); ++i) { u16 x = c.text(i, nul); if (!nul) r += x; }
  return r;
}

Value concatWs(FnCall& c) {
  bool nul;
  u16 sep = c.text(0, nul);
  u16 r;
  bool first = true;
  for (size_t i = 1; i < c.count(); ++i) {
    u16 x = c.text(i, nul);
    if (nul) continue;
    // The separator goes only between non-NULL values, so CONCAT_WS('-', 'a', NULL, 'b') gives
    // 'a-b'.
    if (!first) r += sep;
    r += x;
    first = false;
  }
  return r;
}

Value charOf(FnCall& c) {
  bool nul;
  int64_t k = c.integer(0, nul); if (nul) return Value{};
  // CHAR accepts 0..255 and NCHAR accepts 0..65535; anything outside that range gives NULL.
  if (k < 0 || k > (c.name == "CHAR" ? 255 : 65535)) return Value{};
  return u16(1, char16_t(k));
}

Value codeOf(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul || s.empty()) return Value{};
  // ASCII keeps the low 8 bits of the first unit, and UNICODE returns the whole unit.
  return int64_t(c.name == "ASCII" ? (s[0] & 0xFF) : s[0]);
}

Value str(FnCall& c) {
  bool nul;
  Value v = c.arg(0); if (isNull(v)) return v;
  // The value is converted to float and formatted with width len (default 10) and decimals dec
  // (default 0). The width is capped at 300 and the decimals at 16 to fit the buffer.
  double x = std::get<double>(convert(v, c.typeOf(0, v), types::kFloat));
  int64_t len = c.count() > 1 ? c.integer(1, nul) : 10, dec = c.count() > 2 ? c.integer(2, nul) : 0;
  char b[400];
  std::snprintf(b, sizeof b, "%*.*f", int(std::min<int64_t>(len, 300)), int(std::min<int64_t>(dec, 16)), x);
  std::string r = b;
  // Output wider than len turns into len asterisks. STR(123.456, 5, 2) formats "123.46", which is
  // 6 characters, so "*****" is returned.
  if (int64_t(r.size()) > len) r = std::string(size_t(std::max<int64_t>(len, 0)), '*');
  return text::fromUtf8(r);
}

Value quoteName(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  char16_t q = u'[';
  if (c.count() > 1) { u16 qs = c.text(1, nul); if (nul || qs.empty()) return Value{}; q = qs[0]; }
  char16_t open, close;
  // Either character of a bracket pair picks that pair. Any other quote character gives NULL.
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
  // Input longer than 128 units gives NULL. Each closing character inside the input is doubled, so
  // QUOTENAME('a]b') gives '[a]]b]'.
  if (s.size() > 128) return Value{};
  u16 r(1, open);
  for (char16_t ch : s) { r.push_back(ch); if (ch == close) r.push_back(ch); }
  r.push_back(close);
  return r;
}

Value parseName(FnCall& c) {
  bool nul;
  u16 s = c.text(0, nul); if (nul) return Value{};
  int64_t part = c.integer(1, nul); if (nul) return Value{};
  if (part < 1 || part > 4) return Value{};
  // split from the right, honouring [..] and ".." quoting
  std::vector<u16> parts;
  u16 cur;
  bool ok = true;
  // Dots split the name except inside [..] or ".." quoting, where a doubled closer stands for one
  // literal closer.
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t ch = s[i];
    if (ch == u'[' || ch == u'"') {
      char16_t cl = ch == u'[' ? u']' : u'"';
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == cl) {
          if (i + 1 < s.size() && s[i + 1] == cl) { cur.push_back(cl); i += 2; continue; }
          closed = true;
          break;
        }
        cur.push_back(s[i++]);
      }
      if (!closed) ok = false;
      // After a quoted segment, only a dot may follow. An unclosed quote leaves i at the end, and
      // the outer ++i then ends the loop.
      if (i + 1 < s.size() && s[i + 1] != u'.') ok = false;
      continue;
    }
    if (ch == u'.') { parts.push_back(cur); cur.clear(); continue; }
    cur.push_back(ch);
  }
  parts.push_back(cur);
  // More than four segments, a malformed quote, or a part beyond the count gives NULL. Parts count
  // from the right: PARSENAME('db.[a.b].t', 2) takes parts[1], which is 'a.b'. An empty selected
  // part is also NULL.
  if (!ok || parts.size() > 4 || size_t(part) > parts.size()) return Value{};
  u16 r = parts[parts.size() - size_t(part)];
  if (r.empty()) return Value{};
  return r;
}

Value formatMessageFn(FnCall& c) {
  bool nul;
  u16 fmt = c.text(0, nul);
  std::vector<Value> args;
  std::vector<TypeInfo> types;
  // Each remaining argument is passed along with its own type, so formatMessage can render it.
  for (size_t i = 1; i < c.count(); ++i) { Value v = c.arg(i); types.push_back(c.typeOf(i, v)); args.push_back(std::move(v)); }
  return formatMessage(fmt, args, types);
}

}  // namespace

// Each entry gives the name, minimum and maximum argument counts (-1 meaning no maximum), the
// result-type callback and the body. Bodies shared by several names compare c.name with these
// exact uppercase spellings.
void addTextFunctions(std::vector<ScalarFunction>& out) {
  auto sysname = [](const ArgTypes&) { return types::kSysname; };
  out.insert(out.end(), {
      {"LEN", 1, 1, intType, len},
      {"DATALENGTH", 1, 1, intType, dataLength},
      {"LEFT", 2, 2, sameString, leftRight},
      {"RIGHT", 2, 2, sameString, leftRight},
      {"SUBSTRING", 3, 3, sameString, substring},
      {"UPPER", 1, 1, sameString, upperLower},
      {"LOWER", 1, 1, sameString, upperLower},
      {"LTRIM", 1, 2, sameString, trim},
      {"RTRIM", 1, 2, sameString, trim},
      {"TRIM", 1, 1, sameString, trim},
      {"REVERSE", 1, 1, sameString, reverse},
      {"REPLICATE", 2, 2, grownString, replicate},
      {"SPACE", 1, 1, [](const ArgTypes&) { return types::varchar(8000); }, space},
      {"REPLACE", 3, 3, grownString, replace},
      {"STUFF", 4, 4, grownString, stuff},
      {"CHARINDEX", 2, 3, intType, charIndex},
      {"PATINDEX", 2, 2, intType, patIndex},
      {"CONCAT", 2, -1, nvarchar4000, concat},
      {"CONCAT_WS", 3, -1, nvarchar4000, concatWs},
      {"CHAR", 1, 1, [](const ArgTypes&) { return types::chr(1); }, charOf},
      {"NCHAR", 1, 1, [](const ArgTypes&) { return TypeInfo{SqlType::NChar, 1, 0, 0}; }, charOf},
      {"ASCII", 1, 1, intType, codeOf},
      {"UNICODE", 1, 1, intType, codeOf},
      {"STR", 1, 3, nvarchar4000, str},
      {"QUOTENAME", 1, 2, [](const ArgTypes&) { return types::nvarchar(258); }, quoteName},
      {"PARSENAME", 2, 2, sysname, parseName},
      {"FORMATMESSAGE", 1, 254, nvarchar4000, formatMessageFn},
  });
}

}  // namespace standin::eng
