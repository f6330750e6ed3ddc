/*
 * Encodes engine results as a TDS token stream in the ByteWriter w_. Every token method follows
 * the same pattern: beginToken writes any parked DONE with MORE set, the token is appended, and
 * endToken hands whole packets to flush_ when streaming. done and doneRaw only park a DONE in
 * pendingDone_, so whether MORE is set is decided by whatever follows. columns and
 * columnsWithoutMetadata replace the per-column codecs that row encodes with, so each result's
 * rows must follow its metadata call. finish adds the overflow error and the closing DONE and
 * returns the unflushed tail.
 */
#include "tools/standin/tds/Tokens.h"

#include "tools/standin/tds/Types.h"

namespace standin::tds {

TokenWriter::TokenWriter(std::u16string serverName, std::function<void()> onOverflow, size_t limitBytes)
    : serverName_(std::move(serverName)), onOverflow_(std::move(onOverflow)), limitBytes_(limitBytes) {}

// Calls endToken at once so that bytes buffered before streaming began, such as the login reply,
// go out as soon as they fill a packet.
void TokenWriter::stream(size_t packetPayload, Flush flush, const std::atomic<bool>* cancelled) {
  packetPayload_ = packetPayload;
  flush_ = std::move(flush);
  cancelled_ = cancelled;
  endToken();
}

void TokenWriter::beginToken() {
  if (!pendingDone_) return;
  writeDone(*pendingDone_, true);
  pendingDone_.reset();
}

void TokenWriter::endToken() {
  // Does nothing unless streaming and at least one full payload is buffered. With a payload of
  // 4088 and 10000 bytes buffered, n = 10000 - 1824 = 8176: two packets are flushed and 1824 bytes
  // stay for the next call.
  if (!flush_ || packetPayload_ == 0 || w_.size() < packetPayload_) return;
  size_t n = w_.size() - w_.size() % packetPayload_;
  std::string packets = w_.buf.substr(0, n);
  w_.buf.erase(0, n);
  // The packets have been removed from w_ whether or not the flush succeeds; a refusal marks the
  // reply as overflowed.
  if (!flush_(std::move(packets))) overflow();
}

void TokenWriter::overflow() {
  // The flag latches, so onOverflow_ fires at most once per reply.
  if (overflow_) return;
  overflow_ = true;
  if (onOverflow_) onOverflow_();
}

void TokenWriter::columns(const std::vector<Column>& cols) {
  beginToken();
  // Each result set replaces the codecs that row uses.
  columns_.clear();
  w_.u8(TOK_COLMETADATA);
  // An empty column list is sent as the count 0xFFFF with no column data.
  if (cols.empty()) {
    w_.u16le(0xFFFF);
    endToken();
    return;
  }
  w_.u16le(uint16_t(cols.size()));
  for (const Column& c : cols) {
    // columnType keeps text, ntext and image in their legacy form; the same TypeInfo is stored so
    // each row encodes the way its metadata declared.
    TypeInfo t = columnType(c.type);
    columns_.push_back({t, c.nullable});
    w_.u32le(0);   // user type
    uint16_t flags = 0;
    if (c.nullable) flags |= 0x0001;
    if (c.identity) flags |= 0x0010;
    else flags |= 0x0008;   // updateable: read/write
    if (c.hidden) flags |= 0x2000;
    w_.u16le(flags);
    encodeTypeInfo(w_, t, c.nullable);
    w_.bVarchar(c.name);
  }
  // Clients learn which columns are hidden (the ROWSTAT column of a cursor) from COLINFO's
  // status 0x10; its columns name no table (no TABNAME precedes it).
  bool anyHidden = false;
  for (const Column& c : cols) anyHidden = anyHidden || c.hidden;
  if (anyHidden) {
    w_.u8(TOK_COLINFO);
    // Three bytes per column: its number, its table number and its status.
    w_.u16le(uint16_t(3 * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      w_.u8(uint8_t(i + 1));   // column number
      w_.u8(0);                // no table
      w_.u8(cols[i].hidden ? 0x10 : 0);
    }
  }
  endToken();
}

// The codecs come from normalizeType, so legacy large types are encoded as their max forms. Only
// the 0xFFFF count is sent, and no column descriptions go on the wire.
void TokenWriter::columnsWithoutMetadata(const std::vector<Column>& cols) {
  beginToken();
  columns_.clear();
  for (const Column& c : cols) columns_.push_back({normalizeType(c.type), c.nullable});
  w_.u8(TOK_COLMETADATA);
  w_.u16le(0xFFFF);
  endToken();
}

void TokenWriter::row(const std::vector<Value>& values) {
  // Rows are dropped silently once the reply has overflowed or the request is cancelled; the rest
  // of the reply still goes out.
  if (overflow_ || (cancelled_ && cancelled_->load())) return;
  // The limit is checked before the row is written, so the buffer can pass limitBytes_ by the row
  // that crosses it.
  if (!flush_ && w_.size() > limitBytes_) {
    overflow();
    return;
  }
  beginToken();
  size_t n = columns_.size();
  // A row with fewer values than columns counts its missing trailing values as NULL.
  auto isNull = [&](size_t i) { return i >= values.size() || valueIsNull(values[i]); };
  bool anyNull = false;
  for (size_t i = 0; i < n; ++i) anyNull = anyNull || isNull(i);
  // Without NULLs a plain ROW is sent. Here every index is below values.size(), because a missing
  // value would have counted as NULL.
  if (!anyNull) {
    w_.u8(TOK_ROW);
    for (size_t i = 0; i < n; ++i) encodeValue(w_, columns_[i].type, values[i], columns_[i].nullable);
  } else {
    w_.u8(TOK_NBCROW);
    // One bit per column, lowest bit first. With 10 columns where columns 0 and 9 are NULL, the
    // two bytes are 0x01 and 0x02, and only the other eight values follow.
    std::string bitmap((n + 7) / 8, '\0');
    for (size_t i = 0; i < n; ++i)
      if (isNull(i)) bitmap[i / 8] = char(uint8_t(bitmap[i / 8]) | (1u << (i % 8)));
    w_.raw(bitmap);
    for (size_t i = 0; i < n; ++i)
      if (!isNull(i)) encodeValue(w_, columns_[i].type, values[i], columns_[i].nullable);
  }
  endToken();
}

void TokenWriter::message(const Message& m) {
  beginToken();
  messages.push_back(m);
  // Severity above 10 becomes an ERROR token and counts toward sawError_ and errorCount_; anything
  // lower becomes an INFO token.
  bool error = m.severity > 10;
  if (error) { sawError_ = true; ++errorCount_; }
  // The body is built separately because its length has to precede it as a 16-bit field.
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
  endToken();
}

void TokenWriter::writeDone(const Done& d, bool more) {
  w_.u8(d.token);
  // MORE is set or cleared here no matter what the stored status holds.
  w_.u16le(uint16_t(more ? (d.status | DONE_MORE) : (d.status & ~DONE_MORE)));
  w_.u16le(d.curCmd);
  w_.u64le(d.rows);
}

void TokenWriter::doneRaw(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rows) {
  beginToken();
  // The DONE is only parked, not written; the next beginToken or finish writes it. Calling doneRaw
  // twice in a row writes the first DONE with MORE.
  pendingDone_ = Done{token, status, curCmd, rows};
}

void TokenWriter::done(DoneKind kind, bool hasCount, uint64_t rowCount, bool error, uint16_t curCmd) {
  uint16_t status = 0;
  if (hasCount) status |= DONE_COUNT;
  if (error) status |= DONE_ERROR;
  uint8_t tok = kind == DoneKind::Done ? TOK_DONE : kind == DoneKind::DoneProc ? TOK_DONEPROC : TOK_DONEINPROC;
  // Without hasCount the row count goes out as 0 and DONE_COUNT stays clear.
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
  endToken();
}

void TokenWriter::envChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue) {
  beginToken();
  ByteWriter body;
  body.u8(type);
  // Each value is prefixed by a single-byte length.
  body.u8(uint8_t(newValue.size()));
  body.raw(newValue);
  body.u8(uint8_t(oldValue.size()));
  body.raw(oldValue);
  w_.u8(TOK_ENVCHANGE);
  w_.u16le(uint16_t(body.size()));
  w_.raw(body.buf);
  endToken();
}

void TokenWriter::databaseChanged(const u16& newDb, const u16& oldDb) { envChangeText(ENV_DATABASE, newDb, oldDb); }
void TokenWriter::languageChanged(const u16& newLanguage, const u16& oldLanguage) {
  envChangeText(ENV_LANGUAGE, newLanguage, oldLanguage);
}

namespace {
// The descriptor as eight little-endian bytes.
std::string descriptorBytes(uint64_t d) {
  ByteWriter w;
  w.u64le(d);
  return w.buf;
}
}  // namespace

// A begin carries only the new descriptor; commit and rollback carry only the old one, with an
// empty new value.
void TokenWriter::transactionBegun(uint64_t descriptor) { envChangeBytes(8, descriptorBytes(descriptor), {}); }
void TokenWriter::transactionCommitted(uint64_t descriptor) { envChangeBytes(9, {}, descriptorBytes(descriptor)); }
void TokenWriter::transactionRolledBack(uint64_t descriptor) { envChangeBytes(10, {}, descriptorBytes(descriptor)); }

void TokenWriter::returnStatus(int32_t status) {
  beginToken();
  w_.u8(TOK_RETURNSTATUS);
  w_.u32le(uint32_t(status));
  endToken();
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
  endToken();
}

void TokenWriter::loginAck(uint32_t tdsVersion, const u16& progName, uint8_t major, uint8_t minor, uint16_t build) {
  beginToken();
  ByteWriter body;
  body.u8(1);   // SQL_TSQL
  // The TDS version is written big-endian, unlike the other integers in this token, and the build
  // number's high byte comes first.
  body.u32be(tdsVersion);
  body.bVarchar(progName);
  body.u8(major);
  body.u8(minor);
  body.u8(uint8_t(build >> 8));
  body.u8(uint8_t(build));
  w_.u8(TOK_LOGINACK);
  w_.u16le(uint16_t(body.size()));
  w_.raw(body.buf);
  endToken();
}

std::string TokenWriter::finish() {
  // message() writes any parked DONE with MORE and sets sawError_, so this error is always
  // followed by the final DONE.
  if (overflow_) {
    Message m;
    m.number = 50000;
    m.severity = 16;
    m.text = u"The result is larger than the stand-in can buffer; the request was stopped.";
    message(m);
  }
  // When a DONE is already parked it becomes the last token with its own status and only MORE
  // cleared. Otherwise the status is chosen: overflow gives SRVERROR, any error gives ERROR, and
  // FINAL is used only when neither occurred.
  if (!pendingDone_) {
    // MS-TDS: SRVERROR in place of ERROR when the result must be discarded.
    uint16_t status = overflow_ ? DONE_SRVERROR : sawError_ ? DONE_ERROR : DONE_FINAL;
    pendingDone_ = Done{TOK_DONE, status, 0, 0};
  }
  writeDone(*pendingDone_, false);
  pendingDone_.reset();
  // The buffer is moved out and cleared, so a second finish returns only a fresh closing DONE.
  std::string out = std::move(w_.buf);
  w_.buf.clear();
  return out;
}

}  // namespace standin::tds
