#pragma once
// TokenWriter: the ResultSink the engine reports to. It turns each call into TDS
// tokens in a buffer, and the connection sends the buffer as one reply message after
// the engine has returned. Nothing is written to the socket from inside a sink call:
// the engine may hold its lock there, and a client that does not read must not hold
// up the other sessions. A reply larger than the limit stops taking rows, asks the
// engine to stop (onOverflow) and ends with an error.

#include <functional>
#include <string>
#include <vector>

#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/tds/Wire.h"

namespace standin::tds {

enum : uint8_t {
  TOK_COLMETADATA = 0x81, TOK_ROW = 0xD1, TOK_NBCROW = 0xD2, TOK_ERROR = 0xAA, TOK_INFO = 0xAB,
  TOK_DONE = 0xFD, TOK_DONEPROC = 0xFE, TOK_DONEINPROC = 0xFF, TOK_ENVCHANGE = 0xE3,
  TOK_LOGINACK = 0xAD, TOK_RETURNSTATUS = 0x79, TOK_RETURNVALUE = 0xAC, TOK_ORDER = 0xA9
};

enum : uint16_t {
  DONE_FINAL = 0x00, DONE_MORE = 0x01, DONE_ERROR = 0x02, DONE_INXACT = 0x04, DONE_COUNT = 0x10,
  DONE_ATTN = 0x20, DONE_SRVERROR = 0x100
};

class TokenWriter : public ResultSink {
public:
  TokenWriter(std::u16string serverName, std::function<void()> onOverflow = {},
              size_t limitBytes = size_t(1) << 30);

  // ResultSink
  void columns(const std::vector<Column>& cols) override;
  void row(const std::vector<Value>& values) override;
  void message(const Message& m) override;
  void done(DoneKind kind, bool hasCount, uint64_t rowCount, bool error, uint16_t curCmd) override;
  void databaseChanged(const u16& newDb, const u16& oldDb) override;
  void transactionBegun(uint64_t descriptor) override;
  void transactionCommitted(uint64_t descriptor) override;
  void transactionRolledBack(uint64_t descriptor) override;
  void returnStatus(int32_t status) override;
  void returnValue(int ordinal, const u16& name, const TypeInfo& type, const Value& v) override;

  // Tokens of the login reply.
  void envChangeText(uint8_t type, const u16& newValue, const u16& oldValue);
  void envChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue);
  void loginAck(uint32_t tdsVersion, const u16& progName, uint8_t major, uint8_t minor, uint16_t build);
  void doneRaw(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rows);

  // Ends the reply: the last DONE loses MORE, or a final DONE is appended when the
  // last token is not a DONE. Returns the bytes not yet flushed.
  std::string finish();

  bool sawError() const { return sawError_; }
  size_t errorCount() const { return errorCount_; }
  std::vector<Message> messages;   // every message, kept for the seed/script runner

private:
  void beginToken();

  std::u16string serverName_;
  std::function<void()> onOverflow_;
  size_t limitBytes_;
  bool overflow_ = false;
  ByteWriter w_;
  size_t lastTokenStart_ = 0;
  long lastDoneStatus_ = -1;   // offset in w_ of the last DONE token's status, -1 when none
  bool lastTokenIsDone_ = false;
  std::vector<TypeInfo> colTypes_;
  bool sawError_ = false;
  size_t errorCount_ = 0;
};

}  // namespace standin::tds
