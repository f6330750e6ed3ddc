#pragma once
// Decoding of client messages: PRELOGIN, LOGIN7, SQL batch, RPC and transaction
// manager requests. Every decoder is bounded and throws ProtocolError on bad input.

#include <optional>
#include <string>
#include <vector>

#include "tools/standin/engine/EngineApi.h"

namespace standin::tds {

// PRELOGIN ENCRYPTION values.
enum : uint8_t { ENCRYPT_OFF = 0, ENCRYPT_ON = 1, ENCRYPT_NOT_SUP = 2, ENCRYPT_REQ = 3 };

struct Prelogin {
  bool hasEncryption = false;
  uint8_t encryption = 0;
  bool mars = false;
};
Prelogin parsePrelogin(const std::string& payload);
// Reply payload: VERSION, ENCRYPTION (the given value), INSTOPT 00, THREADID empty, MARS 00.
std::string buildPreloginReply(uint8_t encryption = ENCRYPT_NOT_SUP);

// The server's encryption setting (--tls), in PRELOGIN terms: Off = encryption not
// supported; On = the server's ENCRYPT_OFF: the login packet is encrypted, the rest
// only when the client asks; Require = the server's ENCRYPT_ON: the whole connection.
enum class TlsMode { Off, On, Require };

// What a connection does about encryption after PRELOGIN (TDS 7.x).
struct EncryptionChoice {
  enum Wire { None, LoginOnly, Full, Refuse };
  uint8_t reply = ENCRYPT_NOT_SUP;   // the server's PRELOGIN ENCRYPTION value
  Wire wire = None;                  // Refuse: the reply is sent, then the connection closed
};
// SQL Server's answer to the client's ENCRYPTION value under the server's setting.
// A client that sends none is taken as one that cannot encrypt.
EncryptionChoice chooseEncryption(TlsMode server, const Prelogin& client);

struct Login7 {
  LoginRequest request;
  uint32_t tdsVersion = 0;
  uint32_t packetSize = 4096;
  uint8_t optionFlags1 = 0, optionFlags2 = 0, typeFlags = 0, optionFlags3 = 0;
  u16 language;
};
Login7 parseLogin7(const std::string& payload);
u16 decodeLoginPassword(const std::string& bytes);   // un-XOR and swap nibbles

// ALL_HEADERS (TDS 7.2+): returns the transaction descriptor it carried (0 when none).
struct AllHeaders {
  uint64_t transactionDescriptor = 0;
  uint32_t outstandingRequests = 1;
};

struct BatchRequest {
  AllHeaders headers;
  u16 sql;
};
BatchRequest parseBatch(const std::string& payload, bool allHeaders);

struct RpcCall {
  u16 name;              // the procedure name, or the name of a well-known ProcID
  uint16_t procId = 0;   // 0 when sent by name
  uint16_t options = 0;
  std::vector<RpcParam> params;
  // Set when a parameter has a type the stand-in does not know (error 8009): its
  // length is unknown, so decoding stops there; this call is the last and does not run.
  std::optional<Message> error;
};
struct RpcRequest {
  AllHeaders headers;
  std::vector<RpcCall> calls;   // several when batched with 0x80 / 0xFF separators
};
RpcRequest parseRpc(const std::string& payload, bool allHeaders);
u16 wellKnownProcName(uint16_t id);   // empty for an unknown id

struct TmCall {
  AllHeaders headers;
  uint16_t type = 0;          // 5 begin, 7 commit, 8 rollback, 9 save, other: unsupported
  TmRequest request = TmRequest::Begin;
  bool supported = false;
  u16 name;                   // sent with a byte count (not a character count)
  uint8_t isolation = 0;
  bool beginAfter = false;    // commit/rollback with fBeginXact
  uint8_t newIsolation = 0;
  u16 newName;
};
TmCall parseTm(const std::string& payload, bool allHeaders);

}  // namespace standin::tds
