#pragma once
// TDS packets: reassembly of client messages (bounded, validated) and framing of
// replies at the negotiated packet size.

#include <cstdint>
#include <functional>
#include <string>

namespace standin::tds {

enum : uint8_t {
  PKT_BATCH = 0x01, PKT_RPC = 0x03, PKT_REPLY = 0x04, PKT_ATTENTION = 0x06, PKT_BULK = 0x07,
  PKT_FEDAUTH = 0x08, PKT_TM = 0x0E, PKT_LOGIN7 = 0x10, PKT_SSPI = 0x11, PKT_PRELOGIN = 0x12
};

enum : uint8_t { ST_EOM = 0x01, ST_IGNORE = 0x02, ST_RESETCONNECTION = 0x08, ST_RESETSKIPTRAN = 0x10 };

struct ClientMessage {
  uint8_t type = 0;
  uint8_t status = 0;      // status of the last packet (EOM, IGNORE, ...) or'ed with the first's reset bits
  std::string payload;
};

class MessageReader {
public:
  // readSome reads up to n bytes into buf, returns the count, 0 at end of stream;
  // it throws on a socket error.
  explicit MessageReader(std::function<size_t(uint8_t* buf, size_t n)> readSome,
                         size_t maxMessage = 64u << 20)
      : readSome_(std::move(readSome)), maxMessage_(maxMessage) {}

  // Reads one whole message. Returns false at a clean end of stream (between
  // messages); throws ProtocolError on malformed packets or a stream cut mid-packet.
  bool next(ClientMessage& m);

private:
  bool readExact(uint8_t* buf, size_t n, bool eofOk);
  std::function<size_t(uint8_t*, size_t)> readSome_;
  size_t maxMessage_;
};

// Frames payload as packets of at most packetSize bytes. The last packet gets EOM
// when eom is set. packetId counts on from its value.
std::string framePackets(uint8_t type, uint16_t spid, const std::string& payload, size_t packetSize,
                         bool eom, uint8_t& packetId);

}  // namespace standin::tds
