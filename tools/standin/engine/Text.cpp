/*
 * Converts between UTF-8 and UTF-16 and builds the collation's comparison and case mapping on
 * foldChar and lowerChar. fromUtf8 decodes each sequence by its lead byte and splits code points
 * at or above 0x10000 into surrogate pairs. toUtf8 joins a high and low surrogate pair back into
 * one code point before encoding.
 */
#include "tools/standin/engine/Text.h"

namespace standin::text {

u16 fromUtf8(const std::string& s) {
  u16 r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp; int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else { r.push_back(0xFFFD); ++i; continue; }
    // A sequence cut off by the end of the input yields a single U+FFFD and ends decoding.
    if (i + n > s.size()) { r.push_back(0xFFFD); break; }
    // Takes the low six bits of each continuation byte.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // U+1F600 becomes 0xF600 after the subtraction, which gives the high surrogate 0xD83D and the
    // low surrogate 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r.push_back(char16_t(0xD800 + (cp >> 10)));
      r.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(char16_t(cp));
    }
  }
  return r;
}

std::string toUtf8(const u16& s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A surrogate without its partner is encoded on its own as a three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) r.push_back(char(cp));
    else if (cp < 0x800) { r.push_back(char(0xC0 | (cp >> 6))); r.push_back(char(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) {
      r.push_back(char(0xE0 | (cp >> 12))); r.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      r.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      r.push_back(char(0xF0 | (cp >> 18))); r.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      r.push_back(char(0x80 | ((cp >> 6) & 0x3F))); r.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return r;
}

int compare(const u16& a, const u16& b) {
  size_t na = a.size(), nb = b.size();
  while (na > 0 && a[na - 1] == u' ') --na;
  while (nb > 0 && b[nb - 1] == u' ') --nb;
  // Trailing blanks are ignored and characters are folded: "abc " equals "ABC". When one text is a
  // prefix of the other, the shorter sorts first: "ab" against "abc" gives -1.
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    char16_t x = foldChar(a[i]), y = foldChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

u16 upper(const u16& s) {
  u16 r(s);
  for (auto& c : r) c = foldChar(c);
  return r;
}
u16 lower(const u16& s) {
  u16 r(s);
  for (auto& c : r) c = lowerChar(c);
  return r;
}
std::string upperAscii(const std::string& s) {
  std::string r(s);
  for (auto& c : r) if (c >= 'a' && c <= 'z') c = char(c - 32);
  return r;
}
u16 num(int64_t v) { return fromUtf8(std::to_string(v)); }

}  // namespace standin::text
