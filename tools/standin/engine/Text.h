/*
 * Declares the engine's text helpers. foldChar upper-cases ASCII, Latin-1, Latin Extended-A, Greek
 * and Cyrillic letters by fixed offsets, and lowerChar does the reverse. key and compare both fold
 * through foldChar, so equal keys and a compare of 0 agree.
 */
#pragma once
// Text helpers of the engine: UTF-8/UTF-16 conversion and the default collation's
// case-insensitive, trailing-blank-insensitive comparison.
#include <cstdint>
#include <string>

namespace standin::text {

using u16 = std::u16string;

u16 fromUtf8(const std::string& s);
std::string toUtf8(const u16& s);
inline u16 w(const char* s) { return fromUtf8(s); }

inline char16_t foldChar(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  // In Latin Extended-A, an odd code point is the lower case of the even one below it: 0x101 maps
  // to 0x100.
  if (c >= 0x100 && c < 0x180 && (c & 1)) return char16_t(c - 1);
  // The final sigma 0x3C2 is left as it is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  // 0x450 to 0x45F map down by 0x50 to 0x400 to 0x40F.
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}
inline char16_t lowerChar(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  if (c >= 0x100 && c < 0x180 && !(c & 1)) return char16_t(c + 1);
  if (c >= 0x391 && c <= 0x3A9) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

// The collation key: upper-cased, trailing blanks removed. Equal keys mean equal texts.
inline u16 key(const u16& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == u' ') --n;
  u16 r(n, u'\0');
  for (size_t i = 0; i < n; ++i) r[i] = foldChar(s[i]);
  return r;
}
int compare(const u16& a, const u16& b);   // collation order, -1/0/1
inline bool equal(const u16& a, const u16& b) { return compare(a, b) == 0; }

u16 upper(const u16& s);
u16 lower(const u16& s);
std::string upperAscii(const std::string& s);
u16 num(int64_t v);

struct KeyHash {
  // Hashes the exact code units, so strings equal by collation hash alike only after key() has
  // been applied to them.
  size_t operator()(const u16& k) const noexcept { return std::hash<u16>()(k); }
};

}  // namespace standin::text
