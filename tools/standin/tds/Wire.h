/*
 * ByteReader moves a cursor over a buffer it does not own and checks every read against the end,
 * throwing ProtocolError instead of reading past it. ByteWriter appends to its own string buffer.
 * Both use little-endian order except u16be and u32be. A writer can record size() before a
 * placeholder and later fill it in with patchU16le once the real value is known.
 */
#pragma once
// Bounded little-/big-endian byte reading and writing for the TDS front end.
// ByteReader never trusts a length: every read checks what is left and throws
// ProtocolError, which closes only the session that sent the bytes.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace standin::tds {

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The stream ended inside a packet: the client went away, it did not send anything wrong.
struct StreamCut : ProtocolError {
  using ProtocolError::ProtocolError;
};

class ByteReader {
public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size), begin_(data) {}
  explicit ByteReader(std::string_view s)
      : ByteReader(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

  size_t remaining() const { return size_t(end_ - p_); }
  // Counts the bytes consumed since construction, measured from the buffer start kept in begin_.
  size_t offset() const { return size_t(p_ - begin_); }
  bool atEnd() const { return p_ >= end_; }

  // Compares n with what is left rather than advancing the pointer first, so no pointer past end_
  // is ever formed.
  void need(size_t n) const {
    if (n > remaining()) throw ProtocolError("truncated data");
  }
  uint8_t u8() { need(1); return *p_++; }
  uint8_t peek() const { need(1); return *p_; }
  uint16_t u16le() { need(2); uint16_t v = uint16_t(p_[0] | (p_[1] << 8)); p_ += 2; return v; }
  uint16_t u16be() { need(2); uint16_t v = uint16_t((p_[0] << 8) | p_[1]); p_ += 2; return v; }
  uint32_t u32le() {
    need(4);
    uint32_t v = uint32_t(p_[0]) | (uint32_t(p_[1]) << 8) | (uint32_t(p_[2]) << 16) | (uint32_t(p_[3]) << 24);
    p_ += 4;
    return v;
  }
  // Reads the low word first, and each half is checked separately: if only four bytes remain, the
  // cursor has moved by four when the second read throws.
  uint64_t u64le() { uint64_t lo = u32le(); uint64_t hi = u32le(); return lo | (hi << 32); }
  // Byte i fills bits 8*i upward, so bytes 01 02 03 with n = 3 give 0x030201.
  uint64_t uleN(size_t n) {   // little-endian unsigned of n (<= 8) bytes
    need(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p_[i]) << (8 * i);
    p_ += n;
    return v;
  }
  std::string bytes(size_t n) {
    need(n);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  void skip(size_t n) { need(n); p_ += n; }
  // Comparing against remaining()/2 lets an odd trailing byte count as missing: with 5 bytes left,
  // 3 characters need 6 bytes, 5/2 is 2, and the call throws.
  std::u16string utf16(size_t chars) {
    if (chars > remaining() / 2) throw ProtocolError("truncated UTF-16 text");
    std::u16string s(chars, u'\0');
    for (size_t i = 0; i < chars; ++i) s[i] = char16_t(p_[2 * i] | (p_[2 * i + 1] << 8));
    p_ += 2 * chars;
    return s;
  }
  // The length prefix counts UTF-16 characters, not bytes.
  std::u16string bVarchar() { uint8_t n = u8(); return utf16(n); }
  std::u16string usVarchar() { uint16_t n = u16le(); return utf16(n); }

private:
  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* begin_;
};

class ByteWriter {
public:
  std::string buf;

  size_t size() const { return buf.size(); }
  void u8(uint8_t v) { buf.push_back(char(v)); }
  void u16le(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
  void u16be(uint16_t v) { u8(uint8_t(v >> 8)); u8(uint8_t(v)); }
  void u32le(uint32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i))); }
  void u32be(uint32_t v) { for (int i = 3; i >= 0; --i) u8(uint8_t(v >> (8 * i))); }
  void u64le(uint64_t v) { for (int i = 0; i < 8; ++i) u8(uint8_t(v >> (8 * i))); }
  void leN(uint64_t v, size_t n) { for (size_t i = 0; i < n; ++i) u8(uint8_t(v >> (8 * i))); }
  void raw(std::string_view s) { buf.append(s.data(), s.size()); }
  void raw(const void* p, size_t n) { buf.append(static_cast<const char*>(p), n); }
  void utf16(const std::u16string& s) {
    for (char16_t c : s) u16le(uint16_t(c));
  }
  // B_VARCHAR: byte length in characters (text cut at 255 characters).
  void bVarchar(const std::u16string& s) {
    // A 300-character string writes the length 255 and then its first 255 characters; the rest is
    // dropped.
    size_t n = s.size() > 255 ? 255 : s.size();
    u8(uint8_t(n));
    for (size_t i = 0; i < n; ++i) u16le(uint16_t(s[i]));
  }
  // US_VARCHAR: ushort length in characters.
  void usVarchar(const std::u16string& s) {
    size_t n = s.size() > 65535 ? 65535 : s.size();
    u16le(uint16_t(n));
    for (size_t i = 0; i < n; ++i) u16le(uint16_t(s[i]));
  }
  // Does no bounds check, so at and at + 1 must already be inside buf.
  void patchU16le(size_t at, uint16_t v) {
    buf[at] = char(uint8_t(v));
    buf[at + 1] = char(uint8_t(v >> 8));
  }
};

}  // namespace standin::tds
