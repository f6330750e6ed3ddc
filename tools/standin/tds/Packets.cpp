/*
 * Turns the raw byte stream into whole client messages and cuts reply payloads into packets.
 * next() reads 8-byte headers and their bodies through readExact, which loops over the readSome
 * callback; it checks each header and appends bodies until a packet carries EOM. framePackets
 * stamps each packet with a running id that the caller keeps between calls.
 */
#include "tools/standin/tds/Packets.h"

#include "tools/standin/tds/Wire.h"

namespace standin::tds {

namespace {
// Only the listed types are accepted; PKT_REPLY is absent, so next() rejects a message of that
// type as unknown.
bool knownType(uint8_t t) {
  switch (t) {
    case PKT_BATCH: case PKT_RPC: case PKT_ATTENTION: case PKT_BULK: case PKT_FEDAUTH:
    case PKT_TM: case PKT_LOGIN7: case PKT_SSPI: case PKT_PRELOGIN:
      return true;
    default:
      return false;
  }
}
}  // namespace

bool MessageReader::readExact(uint8_t* buf, size_t n, bool eofOk) {
  size_t got = 0;
  while (got < n) {
    size_t k = readSome_(buf + got, n - got);
    if (k == 0) {
      // The end of the stream is clean only before the first byte of a header; anywhere later it
      // means the stream was cut.
      if (got == 0 && eofOk) return false;
      throw StreamCut("connection closed in the middle of a packet");
    }
    if (k > n - got) throw ProtocolError("reader returned too many bytes");
    got += k;
  }
  return true;
}

bool MessageReader::next(ClientMessage& m) {
  m = ClientMessage{};
  bool first = true;
  for (;;) {
    uint8_t h[8];
    if (!readExact(h, 8, first)) return false;
    uint8_t type = h[0], status = h[1];
    size_t len = (size_t(h[2]) << 8) | h[3];
    if (!knownType(type)) throw ProtocolError("unknown packet type");
    if (len < 8) throw ProtocolError("packet length below the header size");
    if (status & ~(ST_EOM | ST_IGNORE | ST_RESETCONNECTION | ST_RESETSKIPTRAN)) throw ProtocolError("bad packet status");
    if (first) {
      m.type = type;
      m.status = status & (ST_RESETCONNECTION | ST_RESETSKIPTRAN);
    } else if (type != m.type) {
      throw ProtocolError("packet type changed inside a message");
    }
    size_t body = len - 8;
    if (m.payload.size() + body > maxMessage_) throw ProtocolError("message too long");
    size_t old = m.payload.size();
    m.payload.resize(old + body);
    if (body && !readExact(reinterpret_cast<uint8_t*>(&m.payload[old]), body, false)) return false;
    first = false;
    if (status & ST_EOM) {
      m.status |= status & (ST_EOM | ST_IGNORE);
      return true;
    }
    if (type == PKT_ATTENTION) throw ProtocolError("attention packet without EOM");
  }
}

std::string framePackets(uint8_t type, uint16_t spid, const std::string& payload, size_t packetSize,
                         bool eom, uint8_t& packetId) {
  // Sizes outside 512 to 32767 are clamped. With 4096, bodies hold 4088 bytes, so a 10000-byte
  // payload becomes packets of 4088, 4088 and 1824 bytes, and packetId, a uint8_t, wraps after
  // 255.
  if (packetSize < 512) packetSize = 512;
  if (packetSize > 32767) packetSize = 32767;
  size_t chunk = packetSize - 8;
  std::string out;
  out.reserve(payload.size() + (payload.size() / chunk + 1) * 8);
  size_t off = 0;
  // The do-while sends an empty payload as one header-only packet.
  do {
    size_t n = std::min(chunk, payload.size() - off);
    bool last = off + n >= payload.size();
    size_t len = n + 8;
    out.push_back(char(type));
    out.push_back(char(last && eom ? ST_EOM : 0));
    out.push_back(char(uint8_t(len >> 8)));
    out.push_back(char(uint8_t(len)));
    out.push_back(char(uint8_t(spid >> 8)));
    out.push_back(char(uint8_t(spid)));
    out.push_back(char(packetId++));
    out.push_back(0);
    out.append(payload, off, n);
    off += n;
  } while (off < payload.size());
  return out;
}

}  // namespace standin::tds
