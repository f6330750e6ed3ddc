#pragma once
// A bare TDS client for the stand-in's tests: what no driver sends on request (packet
// status bits, unknown parameter types, hand-made transaction-manager requests) and
// what no driver shows (the DONE flags of a reply). It logs in without encryption,
// sends packets with any status, and reads a reply as the list of its tokens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/tds/Packets.h"
#include "tools/standin/tds/Requests.h"
#include "tools/standin/tds/Tokens.h"
#include "tools/standin/tds/Wire.h"

namespace standin::test {

// A LOGIN7 record (TDS 7.4, packet size 4096) for user, password and database.
inline std::string makeLogin7(const std::u16string& user, const std::u16string& pw, const std::u16string& db) {
  tds::ByteWriter fixed, data;
  std::vector<std::pair<size_t, size_t>> fields;   // offset in data, chars
  auto add = [&](const std::u16string& s, bool password) {
    size_t off = data.size();
    tds::ByteWriter t;
    t.utf16(s);
    if (password)
      for (char& c : t.buf) {
        uint8_t x = uint8_t(c);
        x = uint8_t((x << 4) | (x >> 4));
        c = char(x ^ 0xA5);
      }
    data.raw(t.buf);
    fields.push_back({off, s.size()});
  };
  add(u"host", false); add(user, false); add(pw, true); add(u"app", false); add(u"srv", false);
  add(u"", false); add(u"lib", false); add(u"", false); add(db, false);
  fixed.u32le(0);
  fixed.u32le(0x74000004);
  fixed.u32le(4096);
  fixed.u32le(0); fixed.u32le(1234); fixed.u32le(0);
  fixed.u8(0xE0); fixed.u8(0x03); fixed.u8(0); fixed.u8(0x18);
  fixed.u32le(0); fixed.u32le(0x409);
  const size_t base = 94;
  for (size_t i = 0; i < 9; ++i) {
    fixed.u16le(uint16_t(base + fields[i].first));
    fixed.u16le(uint16_t(fields[i].second));
  }
  fixed.raw(std::string(6, '\0'));   // MAC
  fixed.u16le(0); fixed.u16le(0);    // SSPI
  fixed.u16le(0); fixed.u16le(0);    // AtchDBFile
  fixed.u16le(0); fixed.u16le(0);    // ChangePassword
  fixed.u32le(0);                    // cbSSPILong
  std::string all = fixed.buf + data.buf;
  uint32_t n = uint32_t(all.size());
  std::memcpy(&all[0], &n, 4);
  return all;
}

// ALL_HEADERS with a transaction descriptor of 0 and one outstanding request.
inline std::string allHeaders() {
  tds::ByteWriter w;
  w.u32le(22); w.u32le(18); w.u16le(2); w.u64le(0); w.u32le(1);
  return w.buf;
}

// A SQL batch payload (with ALL_HEADERS).
inline std::string batchPayload(const std::u16string& sql) {
  tds::ByteWriter w;
  w.raw(allHeaders());
  w.utf16(sql);
  return w.buf;
}

struct Token {
  uint8_t type = 0;
  std::string body;      // ERROR/INFO/ENVCHANGE/LOGINACK: the bytes after the length
  uint16_t status = 0;   // DONE, DONEPROC, DONEINPROC
  uint16_t curCmd = 0;
  uint64_t rows = 0;
  int number() const {   // ERROR/INFO: the message number
    return body.size() >= 4 ? int(uint32_t(uint8_t(body[0])) | (uint32_t(uint8_t(body[1])) << 8) |
                                  (uint32_t(uint8_t(body[2])) << 16) | (uint32_t(uint8_t(body[3])) << 24))
                            : 0;
  }
  std::u16string text() const {   // ERROR/INFO: the message text
    tds::ByteReader r(body);
    r.skip(6);
    return r.usVarchar();
  }
  uint8_t envType() const { return body.empty() ? 0 : uint8_t(body[0]); }
};

// The tokens of a reply, up to the first one this reader does not know (a result set:
// tests that read replies this way send no queries that return rows).
inline std::vector<Token> scanTokens(const std::string& reply) {
  std::vector<Token> out;
  tds::ByteReader r(reply);
  while (!r.atEnd()) {
    Token t;
    t.type = r.u8();
    switch (t.type) {
      case tds::TOK_ERROR: case tds::TOK_INFO: case tds::TOK_ENVCHANGE: case tds::TOK_LOGINACK:
        t.body = r.bytes(r.u16le());
        break;
      case tds::TOK_DONE: case tds::TOK_DONEPROC: case tds::TOK_DONEINPROC:
        t.status = r.u16le();
        t.curCmd = r.u16le();
        t.rows = r.u64le();
        break;
      case tds::TOK_RETURNSTATUS:
        r.u32le();
        break;
      default:
        out.push_back(t);
        return out;
    }
    out.push_back(t);
  }
  return out;
}

class RawTds {
public:
  ~RawTds() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects, sends PRELOGIN (encryption not supported) and LOGIN7. Returns the login reply.
  std::vector<Token> login(uint16_t port, const std::u16string& user, const std::u16string& pw) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tds::ByteWriter pre;   // ENCRYPTION option only
    pre.u8(0x01); pre.u16be(6); pre.u16be(1); pre.u8(0xFF); pre.u8(tds::ENCRYPT_NOT_SUP);
    send(tds::PKT_PRELOGIN, tds::ST_EOM, pre.buf);
    reply();
    send(tds::PKT_LOGIN7, tds::ST_EOM, makeLogin7(user, pw, u"master"));
    return scanTokens(reply());
  }

  // One packet of type and status with payload.
  void send(uint8_t type, uint8_t status, const std::string& payload) {
    std::string p(8, '\0');
    p[0] = char(type);
    p[1] = char(status);
    p[2] = char(uint8_t((payload.size() + 8) >> 8));
    p[3] = char(uint8_t(payload.size() + 8));
    p[6] = char(packetId_++);
    p += payload;
    ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL);
  }

  // The payload of the next reply message (what arrived before the server closed or
  // the receive timed out, when it did).
  std::string reply() {
    std::string out;
    for (;;) {
      std::string header = readExact(8);
      if (header.size() < 8) return out;
      size_t len = (size_t(uint8_t(header[2])) << 8) | uint8_t(header[3]);
      if (len < 8) return out;
      out += readExact(len - 8);
      if (uint8_t(header[1]) & tds::ST_EOM) return out;
    }
  }

  std::vector<Token> request(uint8_t type, uint8_t status, const std::string& payload) {
    send(type, status, payload);
    return scanTokens(reply());
  }
  std::vector<Token> batch(const std::u16string& sql, uint8_t status = tds::ST_EOM) {
    return request(tds::PKT_BATCH, status, batchPayload(sql));
  }

private:
  std::string readExact(size_t n) {
    std::string s;
    char buf[4096];
    while (s.size() < n) {
      ssize_t k = ::recv(fd_, buf, std::min(sizeof buf, n - s.size()), 0);
      if (k <= 0) break;
      s.append(buf, size_t(k));
    }
    return s;
  }

  int fd_ = -1;
  uint8_t packetId_ = 1;
};

// The texts of the INFO tokens (PRINT output) of a reply.
inline std::vector<std::u16string> infoTexts(const std::vector<Token>& tokens) {
  std::vector<std::u16string> out;
  for (const Token& t : tokens)
    if (t.type == tds::TOK_INFO) out.push_back(t.text());
  return out;
}

inline bool hasEnvChange(const std::vector<Token>& tokens, uint8_t type) {
  for (const Token& t : tokens)
    if (t.type == tds::TOK_ENVCHANGE && t.envType() == type) return true;
  return false;
}

}  // namespace standin::test
