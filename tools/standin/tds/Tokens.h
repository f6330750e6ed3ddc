#pragma once
// TokenWriter: the ResultSink the engine reports to. It turns each call into TDS
// tokens. Buffered (the default) it keeps the whole reply until finish(); streaming
// (stream()) it hands the bytes of every whole packet to a flush function as soon as
// they are there, so a long result reaches the client while it is produced and an
// attention cuts it short. The flush function must not wait for the client: the
// engine may hold its lock during a sink call, and a client that does not read must
// not hold up the other sessions (the connection queues what the socket does not take).
//
// Once the request is cancelled (the flag given to stream()), rows are dropped: the
// client discards everything up to the attention acknowledgment anyway. A reply the
// client does not take (more than limitBytes buffered, or a flush refused) stops taking
// rows, asks the engine to stop (onOverflow) and ends with an error.
//
// DONE tokens: every DONE/DONEPROC/DONEINPROC carries DONE_MORE except the last one of
// the reply; the last is held back until the next token or finish() decides which.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/tds/Wire.h"

namespace standin::tds {

enum : uint8_t {
  TOK_COLMETADATA = 0x81, TOK_COLINFO = 0xA5, TOK_ROW = 0xD1, TOK_NBCROW = 0xD2, TOK_ERROR = 0xAA, TOK_INFO = 0xAB,
  TOK_DONE = 0xFD, TOK_DONEPROC = 0xFE, TOK_DONEINPROC = 0xFF, TOK_ENVCHANGE = 0xE3,
  TOK_LOGINACK = 0xAD, TOK_RETURNSTATUS = 0x79, TOK_RETURNVALUE = 0xAC, TOK_ORDER = 0xA9
};

enum : uint16_t {
  DONE_FINAL = 0x00, DONE_MORE = 0x01, DONE_ERROR = 0x02, DONE_INXACT = 0x04, DONE_COUNT = 0x10,
  DONE_ATTN = 0x20, DONE_SRVERROR = 0x100
};

// ENVCHANGE types the front end sends itself.
enum : uint8_t { ENV_DATABASE = 1, ENV_LANGUAGE = 2, ENV_PACKETSIZE = 4, ENV_COLLATION = 7, ENV_RESETACK = 18 };

class TokenWriter : public ResultSink {
public:
  // Receives the bytes of one or more whole packets (a multiple of the packet payload
  // size); returns false when the reply cannot be delivered (the connection is dead or
  // the client leaves too much unread).
  using Flush = std::function<bool(std::string&& packets)>;

  TokenWriter(std::u16string serverName, std::function<void()> onOverflow = {},
              size_t limitBytes = size_t(1) << 30);

  // Streams from now on: packetPayload is the packet size less its header. Rows are
  // dropped while *cancelled is set (may be null).
  void stream(size_t packetPayload, Flush flush, const std::atomic<bool>* cancelled);

  // ResultSink
  void columns(const std::vector<Column>& cols) override;
  void columnsWithoutMetadata(const std::vector<Column>& cols) override;
  void row(const std::vector<Value>& values) override;
  void message(const Message& m) override;
  void done(DoneKind kind, bool hasCount, uint64_t rowCount, bool error, uint16_t curCmd) override;
  void databaseChanged(const u16& newDb, const u16& oldDb) override;
  void languageChanged(const u16& newLanguage, const u16& oldLanguage) override;
  void transactionBegun(uint64_t descriptor) override;
  void transactionCommitted(uint64_t descriptor) override;
  void transactionRolledBack(uint64_t descriptor) override;
  void returnStatus(int32_t status) override;
  void returnValue(int ordinal, const u16& name, const TypeInfo& type, const Value& v) override;

  // Tokens of the login reply and of the front end's own answers.
  void envChangeText(uint8_t type, const u16& newValue, const u16& oldValue);
  void envChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue);
  void loginAck(uint32_t tdsVersion, const u16& progName, uint8_t major, uint8_t minor, uint16_t build);
  // A DONE-family token; MORE is added when another token follows.
  void doneRaw(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rows);

  // Ends the reply: the last DONE goes out without MORE, or a final DONE is appended
  // when the last token is not a DONE. Returns the bytes not yet flushed.
  std::string finish();

  bool sawError() const { return sawError_; }
  size_t errorCount() const { return errorCount_; }
  std::vector<Message> messages;   // every message, kept for the seed/script runner

private:
  struct Done {
    uint8_t token;
    uint16_t status;
    uint16_t curCmd;
    uint64_t rows;
  };
  struct ColumnCodec {
    TypeInfo type;
    bool nullable;
  };

  void beginToken();   // writes the held-back DONE, with MORE
  void endToken();     // hands whole packets to the flush function
  void writeDone(const Done& d, bool more);
  void overflow();

  std::u16string serverName_;
  std::function<void()> onOverflow_;
  size_t limitBytes_;
  bool overflow_ = false;
  ByteWriter w_;
  std::optional<Done> pendingDone_;
  std::vector<ColumnCodec> columns_;
  bool sawError_ = false;
  size_t errorCount_ = 0;

  size_t packetPayload_ = 0;   // 0: buffered
  Flush flush_;
  const std::atomic<bool>* cancelled_ = nullptr;
};

}  // namespace standin::tds
