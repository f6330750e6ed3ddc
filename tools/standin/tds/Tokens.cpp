#include "tools/standin/tds/Tokens.h"

#include "tools/standin/tds/Types.h"

namespace standin::tds {

TokenWriter::TokenWriter(std::u16string serverName, std::function<void()> onOverflow, size_t limitBytes)
    : serverName_(std::move(serverName)), onOverflow_(std::move(onOverflow)), limitBytes_(limitBytes) {}

void TokenWriter::beginToken() {
  // A new token follows: the previous DONE, if it was last, now needs MORE (it was
  // written with MORE already), so only the bookkeeping changes.
  lastTokenStart_ = w_.size();
  lastTokenIsDone_ = false;
}

void TokenWriter::columns(const std::vector<Column>& cols) {
  beginToken();
  colTypes_.clear();
  w_.u8(TOK_COLMETADATA);
  if (cols.empty()) { w_.u16le(0xFFFF); return; }
  w_.u16le(uint16_t(cols.size()));
  for (const Column& c : cols) {
    TypeInfo t = normalizeType(c.type);
    colTypes_.push_back(t);
    w_.u32le(0);   // user type
    uint16_t flags = 0;
    if (c.nullable) flags |= 0x0001;
    if (c.identity) flags |= 0x0010;
    else flags |= 0x0008;   // updateable: read/write
    w_.u16le(flags);
    encodeTypeInfo(w_, t);
    w_.bVarchar(c.name);
  }
}

void TokenWriter::row(const std::vector<Value>& values) {
  if (overflow_) return;
  if (w_.size() > limitBytes_) {
    overflow_ = true;
    if (onOverflow_) onOverflow_();
    return;
  }
  beginToken();
  size_t n = colTypes_.size();
  bool anyNull = false;
  for (size_t i = 0; i < n; ++i)
    if (i >= values.size() || valueIsNull(values[i])) anyNull = true;
  static const Value kNull;
  if (!anyNull) {
    w_.u8(TOK_ROW);
    for (size_t i = 0; i < n; ++i) encodeValue(w_, colTypes_[i], values[i]);
    return;
  }
  w_.u8(TOK_NBCROW);
  std::string bitmap((n + 7) / 8, '\0');
  for (size_t i = 0; i < n; ++i)
    if (i >= values.size() || valueIsNull(values[i])) bitmap[i / 8] = char(uint8_t(bitmap[i / 8]) | (1u << (i % 8)));
  w_.raw(bitmap);
  for (size_t i = 0; i < n; ++i)
    if (!(i >= values.size() || valueIsNull(values[i]))) encodeValue(w_, colTypes_[i], values[i]);
}

void TokenWriter::message(const Message& m) {
  beginToken();
  messages.push_back(m);
  bool error = m.severity > 10;
  if (error) { sawError_ = true; ++errorCount_; }
  ByteWriter body;
  body.u32le(uint32_t(m.number));
  body.u8(uint8_t(m.state));
  body.u8(uint8_t(m.severity));
  body.usVarchar(m.text);
  body.bVarchar(serverName_);
  body.bVarchar(m.procedure);
  body.u32le(uint32_t(m.line));
  w_.u8(error ? TOK_ERROR : TOK_INFO);
  w_.u16le(uint16_t(body.size()));
  w_.raw(body.buf);
}

void TokenWriter::doneRaw(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rows) {
  beginToken();
  w_.u8(token);
  lastDoneStatus_ = long(w_.size());
  w_.u16le(uint16_t(status | DONE_MORE));
  w_.u16le(curCmd);
  w_.u64le(rows);
  lastTokenIsDone_ = true;
}

void TokenWriter::done(DoneKind kind, bool hasCount, uint64_t rowCount, bool error, uint16_t curCmd) {
  uint16_t status = 0;
  if (hasCount) status |= DONE_COUNT;
  if (error) status |= DONE_ERROR;
  uint8_t tok = kind == DoneKind::Done ? TOK_DONE : kind == DoneKind::DoneProc ? TOK_DONEPROC : TOK_DONEINPROC;
  doneRaw(tok, status, curCmd, hasCount ? rowCount : 0);
}

void TokenWriter::envChangeText(uint8_t type, const u16& newValue, const u16& oldValue) {
  beginToken();
  ByteWriter body;
  body.u8(type);
  body.bVarchar(newValue);
  body.bVarchar(oldValue);
  w_.u8(TOK_ENVCHANGE);
  w_.u16le(uint16_t(body.size()));
  w_.raw(body.buf);
}

void TokenWriter::envChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue) {
  beginToken();
  ByteWriter body;
  body.u8(type);
  body.u8(uint8_t(newValue.size()));
  body.raw(newValue);
  body.u8(uint8_t(oldValue.size()));
  body.raw(oldValue);
  w_.u8(TOK_ENVCHANGE);
  w_.u16le(uint16_t(body.size()));
  w_.raw(body.buf);
}

void TokenWriter::databaseChanged(const u16& newDb, const u16& oldDb) { envChangeText(1, newDb, oldDb); }

namespace {
std::string descriptorBytes(uint64_t d) {
  ByteWriter w;
  w.u64le(d);
  return w.buf;
}
}  // namespace

void TokenWriter::transactionBegun(uint64_t descriptor) { envChangeBytes(8, descriptorBytes(descriptor), {}); }
void TokenWriter::transactionCommitted(uint64_t descriptor) { envChangeBytes(9, {}, descriptorBytes(descriptor)); }
void TokenWriter::transactionRolledBack(uint64_t descriptor) { envChangeBytes(10, {}, descriptorBytes(descriptor)); }

void TokenWriter::returnStatus(int32_t status) {
  beginToken();
  w_.u8(TOK_RETURNSTATUS);
  w_.u32le(uint32_t(status));
}

void TokenWriter::returnValue(int ordinal, const u16& name, const TypeInfo& type, const Value& v) {
  beginToken();
  TypeInfo t = normalizeType(type);
  w_.u8(TOK_RETURNVALUE);
  w_.u16le(uint16_t(ordinal));
  w_.bVarchar(name);
  w_.u8(0x01);   // output parameter
  w_.u32le(0);   // user type
  w_.u16le(0x0001);
  encodeTypeInfo(w_, t);
  encodeValue(w_, t, v);
}

void TokenWriter::loginAck(uint32_t tdsVersion, const u16& progName, uint8_t major, uint8_t minor, uint16_t build) {
  beginToken();
  ByteWriter body;
  body.u8(1);   // SQL_TSQL
  body.u32be(tdsVersion);
  body.bVarchar(progName);
  body.u8(major);
  body.u8(minor);
  body.u8(uint8_t(build >> 8));
  body.u8(uint8_t(build));
  w_.u8(TOK_LOGINACK);
  w_.u16le(uint16_t(body.size()));
  w_.raw(body.buf);
}

std::string TokenWriter::finish() {
  if (overflow_) {
    Message m;
    m.number = 50000;
    m.severity = 16;
    m.text = u"The result is larger than the stand-in can buffer; the request was stopped.";
    message(m);
  }
  if (lastTokenIsDone_ && lastDoneStatus_ >= 0) {
    size_t at = size_t(lastDoneStatus_);
    uint16_t st = uint16_t(uint8_t(w_.buf[at]) | (uint8_t(w_.buf[at + 1]) << 8));
    w_.patchU16le(at, uint16_t(st & ~DONE_MORE));
  } else {
    doneRaw(TOK_DONE, sawError_ ? DONE_ERROR : DONE_FINAL, 0, 0);
    w_.patchU16le(size_t(lastDoneStatus_), uint16_t(sawError_ ? DONE_ERROR : DONE_FINAL));
  }
  std::string out = std::move(w_.buf);
  w_.buf.clear();
  lastDoneStatus_ = -1;
  lastTokenIsDone_ = false;
  return out;
}

}  // namespace standin::tds
