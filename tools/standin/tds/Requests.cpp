/*
 * Decodes the payloads of the client's login and request messages into plain structs, and builds
 * the server's PRELOGIN reply. Each decoder reads the payload through a ByteReader, caps counts
 * and lengths, and throws ProtocolError where the data does not fit. The batch, RPC and
 * transaction-manager decoders first consume ALL_HEADERS when the caller says it is present.
 * chooseEncryption only maps PRELOGIN encryption values and leaves the TLS work to its caller.
 */
#include "tools/standin/tds/Requests.h"

#include <cstdio>

#include "tools/standin/tds/Text.h"
#include "tools/standin/tds/Types.h"
#include "tools/standin/tds/Wire.h"

namespace standin::tds {

Prelogin parsePrelogin(const std::string& payload) {
  Prelogin p;
  ByteReader r(payload);
  // Options are read until the 0xFF terminator, at most 65 of them. Each option is a token, a
  // big-endian offset from the payload's start and a length. A repeated token overwrites the
  // earlier value.
  for (int guard = 0;; ++guard) {
    if (guard > 64) throw ProtocolError("too many PRELOGIN options");
    uint8_t token = r.u8();
    if (token == 0xFF) break;
    uint16_t off = r.u16be();
    uint16_t len = r.u16be();
    if (size_t(off) + len > payload.size()) throw ProtocolError("PRELOGIN option outside the packet");
    if (token == 0x01 && len >= 1) { p.hasEncryption = true; p.encryption = uint8_t(payload[off]); }
    if (token == 0x04 && len >= 1) p.mars = payload[off] != 0;
  }
  return p;
}

std::string buildPreloginReply(uint8_t encryption) {
  struct Opt { uint8_t token; std::string data; };
  const Opt opts[] = {
      {0x00, std::string("\x10\x00\x0F\xA0\x00\x00", 6)},   // version 16.0.4000.0
      {0x01, std::string(1, char(encryption))},
      {0x02, std::string("\x00", 1)},                        // INSTOPT
      {0x03, std::string()},                                 // THREADID
      {0x04, std::string("\x00", 1)},                        // MARS off
  };
  ByteWriter head, data;
  // Offsets point past the option table. Five options of five bytes plus the terminator give 26,
  // so ENCRYPTION lands at 32 after the 6 version bytes, INSTOPT at 33, and the empty THREADID and
  // MARS both at 34.
  size_t base = std::size(opts) * 5 + 1;
  for (const Opt& o : opts) {
    head.u8(o.token);
    head.u16be(uint16_t(base + data.size()));
    head.u16be(uint16_t(o.data.size()));
    data.raw(o.data);
  }
  head.u8(0xFF);
  return head.buf + data.buf;
}

EncryptionChoice chooseEncryption(TlsMode server, const Prelogin& client) {
  using W = EncryptionChoice::Wire;
  // The client-certificate variants (0x80 and up) ask for the same encryption.
  uint8_t c = client.hasEncryption ? uint8_t(client.encryption & 0x7F) : uint8_t(ENCRYPT_NOT_SUP);
  // Examples: under On, a client sending ENCRYPT_OFF gets ENCRYPT_OFF and LoginOnly. Under
  // Require, the same client gets ENCRYPT_REQ and Full, and one sending no value gets ENCRYPT_REQ
  // and Refuse.
  bool wants = c == ENCRYPT_ON || c == ENCRYPT_REQ;
  switch (server) {
    case TlsMode::Off:
      return {ENCRYPT_NOT_SUP, W::None};   // a client that wants encryption gives up
    case TlsMode::On:
      if (c == ENCRYPT_NOT_SUP) return {ENCRYPT_NOT_SUP, W::None};
      return wants ? EncryptionChoice{ENCRYPT_ON, W::Full} : EncryptionChoice{ENCRYPT_OFF, W::LoginOnly};
    case TlsMode::Require:
      if (c == ENCRYPT_NOT_SUP) return {ENCRYPT_REQ, W::Refuse};
      return wants ? EncryptionChoice{ENCRYPT_ON, W::Full} : EncryptionChoice{ENCRYPT_REQ, W::Full};
  }
  // Reached only for a TlsMode value outside the three enumerators.
  return {ENCRYPT_NOT_SUP, W::None};
}

u16 decodeLoginPassword(const std::string& bytes) {
  std::string b = bytes;
  for (char& c : b) {
    // The XOR is applied before the nibble swap; for example 0xB3 becomes 0x16, then 0x61.
    uint8_t x = uint8_t(c) ^ 0xA5;
    c = char(uint8_t((x << 4) | (x >> 4)));
  }
  if (b.size() % 2) throw ProtocolError("odd password length");
  ByteReader r(b);
  return r.utf16(b.size() / 2);
}

Login7 parseLogin7(const std::string& payload) {
  // The fixed part is 94 bytes. The reads below consume exactly its first 36, which is where the
  // table of offset/length pairs begins.
  if (payload.size() < 94) throw ProtocolError("LOGIN7 shorter than its fixed part");
  ByteReader r(payload);
  Login7 l;
  uint32_t total = r.u32le();
  // total is the record length the client states and may be shorter than the payload; the fields
  // are bounded by it.
  if (total > payload.size() || total < 94) throw ProtocolError("bad LOGIN7 length");
  l.tdsVersion = r.u32le();
  l.packetSize = r.u32le();
  r.u32le();                              // client program version
  l.request.clientPid = r.u32le();
  r.u32le();                              // connection id
  l.optionFlags1 = r.u8();
  l.optionFlags2 = r.u8();
  l.typeFlags = r.u8();
  l.optionFlags3 = r.u8();
  r.u32le();                              // time zone
  r.u32le();                              // LCID
  // Each field is a little-endian offset from the payload's start and a length in UTF-16
  // characters, read at a fixed position. A zero length yields an empty string without checking
  // the offset. Example: offset 100 with 5 characters takes payload bytes 100 to 109.
  auto field = [&](size_t at, bool password = false) -> u16 {
    ByteReader f(reinterpret_cast<const uint8_t*>(payload.data()) + at, 4);
    uint16_t off = f.u16le(), chars = f.u16le();
    if (chars == 0) return {};
    if (size_t(off) + size_t(chars) * 2 > total) throw ProtocolError("LOGIN7 field outside the record");
    std::string bytes = payload.substr(off, size_t(chars) * 2);
    if (password) return decodeLoginPassword(bytes);
    ByteReader t(bytes);
    return t.utf16(chars);
  };
  l.request.hostName = field(36);
  l.request.user = field(40);
  l.request.password = field(44, true);
  l.request.appName = field(48);
  l.request.serverName = field(52);
  l.language = field(64);
  l.request.language = l.language;
  l.request.database = field(68);
  if (l.request.user.size() > 128 || l.request.database.size() > 128) throw ProtocolError("LOGIN7 name too long");
  return l;
}

namespace {

// A transaction name of a transaction-manager request: a byte count, then UTF-16.
u16 tmName(ByteReader& r) {
  uint8_t bytes = r.u8();
  if (bytes % 2) throw ProtocolError("odd byte count of a transaction name");
  return r.utf16(bytes / 2);
}

AllHeaders readAllHeaders(ByteReader& r) {
  AllHeaders h;
  size_t start = r.offset();
  uint32_t total = r.u32le();
  // The total counts its own 4 bytes and must fit in what is left.
  if (total < 4 || total - 4 > r.remaining()) throw ProtocolError("bad ALL_HEADERS length");
  while (r.offset() - start < total) {
    uint32_t len = r.u32le();
    // Each header's length counts its 4-byte length and 2-byte type, so it is at least 6.
    if (len < 6 || r.offset() - 4 - start + len > total) throw ProtocolError("bad header length");
    uint16_t type = r.u16le();
    // Type 2 needs 18 bytes: 6 of header, an 8-byte descriptor and a 4-byte request count. Extra
    // bytes are skipped, as are headers of other types. Example: a total of 22 holding one such
    // header of 18 ends the loop after exactly 22 bytes.
    if (type == 2 && len >= 18) {
      h.transactionDescriptor = r.u64le();
      h.outstandingRequests = r.u32le();
      r.skip(len - 18);
    } else {
      r.skip(len - 6);
    }
  }
  return h;
}

}  // namespace

BatchRequest parseBatch(const std::string& payload, bool allHeaders) {
  ByteReader r(payload);
  BatchRequest b;
  if (allHeaders) b.headers = readAllHeaders(r);
  if (r.remaining() % 2) throw ProtocolError("odd byte count of a SQL batch");
  b.sql = r.utf16(r.remaining() / 2);
  return b;
}

u16 wellKnownProcName(uint16_t id) {
  switch (id) {
    case 1: return u"sp_cursor";
    case 2: return u"sp_cursoropen";
    case 3: return u"sp_cursorprepare";
    case 4: return u"sp_cursorexecute";
    case 5: return u"sp_cursorprepexec";
    case 6: return u"sp_cursorunprepare";
    case 7: return u"sp_cursorfetch";
    case 8: return u"sp_cursoroption";
    case 9: return u"sp_cursorclose";
    case 10: return u"sp_executesql";
    case 11: return u"sp_prepare";
    case 12: return u"sp_execute";
    case 13: return u"sp_prepexec";
    case 14: return u"sp_prepexecrpc";
    case 15: return u"sp_unprepare";
    default: return {};
  }
}

namespace {
// The ordinal is 1-based. The 8-byte buffer holds "0x", two hex digits and the terminator.
Message unknownTypeError(size_t ordinal, const u16& name, uint8_t code) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", unsigned(code));
  Message m;
  m.number = 8009;
  m.severity = 16;
  m.text = u"The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. Parameter " +
           utf8ToUtf16(std::to_string(ordinal)) + u" (\"" + name + u"\"): Data type " + utf8ToUtf16(hex) + u" is unknown.";
  return m;
}
}  // namespace

RpcRequest parseRpc(const std::string& payload, bool allHeaders) {
  ByteReader r(payload);
  RpcRequest req;
  if (allHeaders) req.headers = readAllHeaders(r);
  for (;;) {
    if (req.calls.size() >= 1000) throw ProtocolError("too many RPCs in one request");
    RpcCall call;
    // A length of 0xFFFF means a 2-byte ProcID follows instead of a name; only ids 1 to 15 are
    // accepted.
    uint16_t nameLen = r.u16le();
    if (nameLen == 0xFFFF) {
      call.procId = r.u16le();
      call.name = wellKnownProcName(call.procId);
      if (call.name.empty()) throw ProtocolError("unknown RPC procedure id");
    } else {
      if (nameLen == 0 || nameLen > 1024) throw ProtocolError("bad RPC name length");
      call.name = r.utf16(nameLen);
    }
    call.options = r.u16le();
    bool another = false;
    // Parameters run until the payload ends or a separator byte (0x80 or 0xFF) is consumed, which
    // starts another call.
    while (!r.atEnd()) {
      uint8_t b = r.peek();
      if (b == 0x80 || b == 0xFF) { r.u8(); another = true; break; }   // batch separator
      if (call.params.size() >= 2100) throw ProtocolError("too many RPC parameters");
      RpcParam p;
      p.name = r.bVarchar();
      uint8_t status = r.u8();
      // Only bit 0x01 of the status byte is kept.
      p.output = (status & 0x01) != 0;
      try {
        decodeTypeAndValue(r, p.type, p.value);
      } catch (const UnknownTypeError& e) {
        call.error = unknownTypeError(call.params.size() + 1, p.name, e.code);
        req.calls.push_back(std::move(call));
        return req;
      }
      call.params.push_back(std::move(p));
    }
    req.calls.push_back(std::move(call));
    if (!another) break;
    if (r.atEnd()) break;   // trailing separator
  }
  return req;
}

TmCall parseTm(const std::string& payload, bool allHeaders) {
  ByteReader r(payload);
  TmCall t;
  if (allHeaders) t.headers = readAllHeaders(r);
  // The request type is a little-endian u16, and each supported type reads its fields in a fixed
  // order.
  t.type = r.u16le();
  switch (t.type) {
    case 5:   // TM_BEGIN_XACT
      t.supported = true;
      t.request = TmRequest::Begin;
      t.isolation = r.u8();
      t.name = tmName(r);
      break;
    case 7:   // TM_COMMIT_XACT
    case 8:   // TM_ROLLBACK_XACT
      t.supported = true;
      t.request = t.type == 7 ? TmRequest::Commit : TmRequest::Rollback;
      t.name = tmName(r);
      // The flags byte after the name is optional. When bit 0x01 is set, it is followed by an
      // isolation level and a name for the transaction begun afterwards.
      if (!r.atEnd()) {
        uint8_t flags = r.u8();
        t.beginAfter = (flags & 0x01) != 0;
        if (t.beginAfter) {
          t.newIsolation = r.u8();
          t.newName = tmName(r);
        }
      }
      break;
    case 9:   // TM_SAVE_XACT
      t.supported = true;
      t.request = TmRequest::Save;
      t.name = tmName(r);
      break;
    default:
      break;   // DTC requests: answered with an error
  }
  return t;
}

}  // namespace standin::tds
