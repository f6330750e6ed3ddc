// Tests of the stand-in's TDS front end: codecs, packet reader, request decoders,
// a bounded random test of everything that reads client bytes, and an in-process
// server over the fake engine driven through the FreeTDS ODBC driver and raw sockets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/tools/FakeEngine.h"
#include "tests/tools/OdbcUtil.h"
#include "tests/tools/RawTds.h"
#include "tools/standin/tds/Packets.h"
#include "tools/standin/tds/Requests.h"
#include "tools/standin/tds/Server.h"
#include "tools/standin/tds/Text.h"
#include "tools/standin/tds/Tokens.h"
#include "tools/standin/tds/Types.h"

using namespace standin;
using namespace standin::tds;

namespace {

// The fake engine's sa password, used by every live connection in this file.
const char* kPassword = "FrontEnd_Pw1";

// ------------------------------------------------------------------ codecs

Value roundTrip(const TypeInfo& in, const Value& v, TypeInfo* outType = nullptr) {
  // Encodes the type info and the value, decodes both with decodeTypeAndValue, and returns the
  // decoded value, plus the decoded type when asked.
  ByteWriter w;
  // The normalized type is what goes on the wire, so the expectations follow it; for example,
  // Numeric(10,2) rescales a scale-3 value.
  TypeInfo t = normalizeType(in);
  encodeTypeInfo(w, t);
  encodeValue(w, t, v);
  ByteReader r(w.buf);
  TypeInfo back;
  Value out;
  decodeTypeAndValue(r, back, out);
  // Leftover bytes would mean the encoder and decoder disagree on a length.
  EXPECT_TRUE(r.atEnd()) << "bytes left after the value";
  if (outType) *outType = back;
  return out;
}

// Each integer width at its extreme, then a NULL Int, which must decode as null rather than 0.
TEST(TdsCodec, IntegersRoundTrip) {
  EXPECT_EQ(std::get<int64_t>(roundTrip({SqlType::TinyInt}, int64_t(255))), 255);
  EXPECT_EQ(std::get<int64_t>(roundTrip({SqlType::SmallInt}, int64_t(-32768))), -32768);
  EXPECT_EQ(std::get<int64_t>(roundTrip({SqlType::Int}, int64_t(-2147483647 - 1))), -2147483647 - 1);
  EXPECT_EQ(std::get<int64_t>(roundTrip({SqlType::BigInt}, int64_t(INT64_MIN))), INT64_MIN);
  EXPECT_EQ(std::get<int64_t>(roundTrip({SqlType::Bit}, int64_t(1))), 1);
  EXPECT_TRUE(valueIsNull(roundTrip({SqlType::Int}, std::monostate{})));
}

TEST(TdsCodec, DecimalMoneyFloat) {
  // A 21-digit unscaled value, which needs __int128 and the full precision of 38.
  auto d = std::get<Decimal>(roundTrip({SqlType::Decimal, 0, 38, 6}, Decimal{-(__int128)123456789012345678LL * 1000, 6}));
  EXPECT_TRUE(d.unscaled == -(__int128)123456789012345678LL * 1000 && d.scale == 6);
  auto d2 = std::get<Decimal>(roundTrip({SqlType::Numeric, 0, 10, 2}, Decimal{12345, 3}));   // rescaled 12.345 -> 12.35
  EXPECT_TRUE(d2.unscaled == 1235 && d2.scale == 2);
  // Money at -922337203685477.0000, kept as unscaled × 10000.
  auto m = std::get<Decimal>(roundTrip({SqlType::Money}, Decimal{-__int128{922337203685477LL} * 10000, 4}));
  EXPECT_TRUE(m.unscaled == -(__int128)922337203685477LL * 10000);
  // SmallMoney at -214748.3648, its unscaled minimum.
  auto sm = std::get<Decimal>(roundTrip({SqlType::SmallMoney}, Decimal{-2147483648LL, 4}));
  EXPECT_TRUE(sm.unscaled == -2147483648LL);
  EXPECT_DOUBLE_EQ(std::get<double>(roundTrip({SqlType::Float}, 0.1)), 0.1);
  // Real comes back as a double, so it is compared as a float.
  EXPECT_FLOAT_EQ(float(std::get<double>(roundTrip({SqlType::Real}, 2.5))), 2.5f);
}

TEST(TdsCodec, DatesAndTimes) {
  DateTimeValue dt{738944, (13 * 3600 + 45 * 60 + 30) * 10000000LL + 1234567};
  auto d2 = std::get<DateTimeValue>(roundTrip({SqlType::DateTime2, 0, 0, 7}, dt));
  EXPECT_EQ(d2.days, dt.days);
  EXPECT_EQ(d2.ticks, dt.ticks);
  // At scale 3 the 1234567 sub-second ticks come back as 1230000, i.e. .123.
  auto d3 = std::get<DateTimeValue>(roundTrip({SqlType::DateTime2, 0, 0, 3}, dt));
  EXPECT_EQ(d3.ticks, (13 * 3600 + 45 * 60 + 30) * 10000000LL + 1230000);
  auto dtm = std::get<DateTimeValue>(roundTrip({SqlType::DateTime}, dt));   // 1/300 s: .123 -> .1233333
  EXPECT_EQ(dtm.days, dt.days);
  // 33334 ticks is just over 1/300 s, datetime's resolution.
  EXPECT_NEAR(double(dtm.ticks), double(dt.ticks), 33334);
  auto sdt = std::get<DateTimeValue>(roundTrip({SqlType::SmallDateTime}, dt));   // rounds to 13:46
  // 600000000 ticks make a minute, so 13:45:30.12 rounds up to 13:46.
  EXPECT_EQ(sdt.ticks, (13 * 60 + 46) * 600000000LL);
  auto date = std::get<DateTimeValue>(roundTrip({SqlType::Date}, dt));
  EXPECT_EQ(date.days, dt.days);
  EXPECT_EQ(date.ticks, 0);
  auto time = std::get<DateTimeValue>(roundTrip({SqlType::Time, 0, 0, 7}, dt));
  EXPECT_EQ(time.ticks, dt.ticks);
  // datetime at 23:59:59.999 rounds to the next day
  auto next = std::get<DateTimeValue>(roundTrip({SqlType::DateTime}, DateTimeValue{738944, kTicksPerDay - 10000}));
  EXPECT_EQ(next.days, 738945);
  EXPECT_EQ(next.ticks, 0);
}

// datetimeoffset: the wire carries the instant in UTC (crossing midnight here) and the
// offset, and reads back as the local time with that offset; the length follows the scale.
TEST(TdsCodec, DateTimeOffsetTravelsAsUtcAndOffset) {
  // 02:15:00.1234567 at an offset of +330 minutes, on day 738944.
  const DateTimeOffsetValue local{DateTimeValue{738944, (2 * 3600 + 15 * 60) * 10000000LL + 1234567}, 330};
  ByteWriter w;
  encodeValue(w, {SqlType::DateTimeOffset, 0, 0, 3}, local);
  ASSERT_EQ(w.buf.size(), 1u + 4 + 3 + 2);   // length, time (scale 3), date, offset
  EXPECT_EQ(uint8_t(w.buf[0]), 9);
  // The time part is read little-endian in scale-3 units, i.e. milliseconds.
  uint32_t utcUnits = uint8_t(w.buf[1]) | uint8_t(w.buf[2]) << 8 | uint8_t(w.buf[3]) << 16 | uint32_t(uint8_t(w.buf[4])) << 24;
  // (20 × 3600 + 45 × 60) × 1000 + 123 = 74700123.
  EXPECT_EQ(utcUnits, uint32_t((20 * 3600 + 45 * 60) * 1000 + 123));   // 02:15:00.123 +05:30 is 20:45:00.123 UTC the day before
  // The UTC date is one day earlier, 738943.
  EXPECT_EQ(uint32_t(uint8_t(w.buf[5]) | uint8_t(w.buf[6]) << 8 | uint8_t(w.buf[7]) << 16), 738943u);
  EXPECT_EQ(int16_t(uint8_t(w.buf[8]) | uint8_t(w.buf[9]) << 8), 330);
  TypeInfo back;
  // At scale 7 the value reads back as the original local time and offset, not as UTC.
  auto v = std::get<DateTimeOffsetValue>(roundTrip({SqlType::DateTimeOffset, 0, 0, 7}, local, &back));
  EXPECT_EQ(back.type, SqlType::DateTimeOffset);
  EXPECT_EQ(back.scale, 7);
  EXPECT_EQ(v.local.days, local.local.days);
  EXPECT_EQ(v.local.ticks, local.local.ticks);
  EXPECT_EQ(v.offsetMinutes, 330);
  // A negative offset of -840 minutes at scale 0 keeps the local day.
  auto negative = std::get<DateTimeOffsetValue>(roundTrip({SqlType::DateTimeOffset, 0, 0, 0}, DateTimeOffsetValue{DateTimeValue{738944, 0}, -840}));
  EXPECT_EQ(negative.local.days, 738944);
  EXPECT_EQ(negative.offsetMinutes, -840);
  EXPECT_TRUE(valueIsNull(roundTrip({SqlType::DateTimeOffset, 0, 0, 7}, std::monostate{})));
}

TEST(TdsCodec, TextBinaryGuidXmlVariant) {
  u16 text = utf8ToUtf16("caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::VarChar, 20}, text)), text);   // CP1252 has é and €
  // char(8) pads "ab" with six spaces.
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::Char, 8}, u16(u"ab"))), u16(u"ab      "));
  u16 wide = utf8ToUtf16("\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80");
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::NVarChar, 20}, wide)), wide);
  // 100000 characters through nvarchar(max); back.length stays -1, so the max form survives the
  // trip.
  u16 longText(100000, u'q');
  TypeInfo back;
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::NVarChar, -1}, longText, &back)), longText);
  EXPECT_EQ(back.length, -1);
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::VarChar, -1}, u16(20000, u'a'))), u16(20000, u'a'));
  // An empty max string stays empty, distinct from the NULL in the next line.
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::NVarChar, -1}, u16())), u16());
  EXPECT_TRUE(valueIsNull(roundTrip({SqlType::NVarChar, -1}, std::monostate{})));
  EXPECT_TRUE(valueIsNull(roundTrip({SqlType::VarChar, 10}, std::monostate{})));
  EXPECT_EQ(std::get<Bytes>(roundTrip({SqlType::VarBinary, 10}, Bytes("\x00\x01\xFF", 3))), Bytes("\x00\x01\xFF", 3));
  // binary(4) pads the single byte with zeros.
  EXPECT_EQ(std::get<Bytes>(roundTrip({SqlType::Binary, 4}, Bytes("\x01", 1))), Bytes("\x01\x00\x00\x00", 4));
  Bytes big(70000, '\x5A');
  EXPECT_EQ(std::get<Bytes>(roundTrip({SqlType::VarBinary, -1}, big)), big);
  Guid g = {0x6F, 0x96, 0x19, 0xFF, 0x8B, 0x86, 0xD0, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  EXPECT_EQ(std::get<Guid>(roundTrip({SqlType::UniqueIdentifier}, g)), g);
  EXPECT_EQ(valueToText(g), u16(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"));
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::Xml}, u16(u"<a/>"))), u16(u"<a/>"));
  // sql_variant carries its base type, so an integer and a string each come back as their own
  // alternative.
  EXPECT_EQ(std::get<int64_t>(roundTrip({SqlType::SqlVariant}, int64_t(42))), 42);
  EXPECT_EQ(std::get<u16>(roundTrip({SqlType::SqlVariant}, u16(u"v"))), u16(u"v"));
  EXPECT_TRUE(valueIsNull(roundTrip({SqlType::SqlVariant}, std::monostate{})));
}

TEST(TdsCodec, GuidWireOrder) {
  Guid g = {0x6F, 0x96, 0x19, 0xFF, 0x8B, 0x86, 0xD0, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  ByteWriter w;
  encodeValue(w, {SqlType::UniqueIdentifier}, g);
  // One length byte plus 16 value bytes.
  ASSERT_EQ(w.buf.size(), 17u);
  EXPECT_EQ(uint8_t(w.buf[1]), 0xFF);   // first group little-endian on the wire
  // The fourth value byte on the wire is the Guid's first byte, so the first group is reversed.
  EXPECT_EQ(uint8_t(w.buf[4]), 0x6F);
  // The eighth value byte onward keep their order: Guid byte 8 is value byte 9.
  EXPECT_EQ(uint8_t(w.buf[9]), 0xB4);
}

TEST(TdsTokens, LastDoneLosesMoreAndFinalDoneIsAdded) {
  TokenWriter w(u"S");
  w.done(DoneKind::Done, true, 3, false, 0xC1);
  w.done(DoneKind::Done, true, 4, false, 0xC1);
  std::string out = w.finish();
  // Two DONE tokens of 13 bytes each; finish adds nothing because the reply already ends with a
  // DONE.
  ASSERT_EQ(out.size(), 26u);
  EXPECT_EQ(uint8_t(out[0]), TOK_DONE);
  EXPECT_EQ(uint8_t(out[1]) & DONE_MORE, DONE_MORE);
  // Byte 14 is the second DONE's status, right after its token byte at 13.
  EXPECT_EQ(uint8_t(out[14]) & DONE_MORE, 0);
  TokenWriter w2(u"S");
  w2.columns({Column{u"a", {SqlType::Int}}});
  w2.row({int64_t(1)});
  std::string out2 = w2.finish();
  // A reply ending in a row gets a final DONE from finish, so the last 13 bytes start with
  // TOK_DONE.
  EXPECT_EQ(uint8_t(out2[out2.size() - 13]), TOK_DONE);
}

TEST(TdsTokens, NullRowsUseNbcRow) {
  TokenWriter w(u"S");
  w.columns({Column{u"a", {SqlType::Int}}, Column{u"b", {SqlType::NVarChar, 5}}});
  size_t before = w.finish().size();
  (void)before;
  TokenWriter w2(u"S");
  w2.columns({Column{u"a", {SqlType::Int}}, Column{u"b", {SqlType::NVarChar, 5}}});
  // Metadata plus the final DONE; minus 13 bytes, this is where a row token starts.
  std::string meta = w2.finish();
  TokenWriter w3(u"S");
  w3.columns({Column{u"a", {SqlType::Int}}, Column{u"b", {SqlType::NVarChar, 5}}});
  w3.row({std::monostate{}, u16(u"x")});
  std::string out = w3.finish();
  size_t rowAt = meta.size() - 13;
  EXPECT_EQ(uint8_t(out[rowAt]), TOK_NBCROW);
  // The first column's bit is the lowest bit.
  EXPECT_EQ(uint8_t(out[rowAt + 1]), 0x01);   // bitmap: column 1 is NULL
}

TEST(TdsTokens, OversizedReplyStopsWithAnError) {
  bool stopped = false;
  // The reply is capped at 1000 bytes, and the callback records that the writer stopped the
  // request.
  TokenWriter w(u"S", [&] { stopped = true; }, 1000);
  w.columns({Column{u"a", {SqlType::NVarChar, 100}}});
  for (int i = 0; i < 100; ++i) w.row({u16(50, u'x')});
  w.done(DoneKind::Done, true, 100, false, 0xC1);
  std::string out = w.finish();
  EXPECT_TRUE(stopped);
  // 100 rows of 50 characters would far exceed 1400 bytes, so the output is cut near the limit.
  EXPECT_LT(out.size(), 1400u);
  EXPECT_TRUE(w.sawError());
  // The writer ends the reply with a single DONE carrying SRVERROR.
  auto tokens = test::scanTokens(out.substr(out.size() - 13));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].status, DONE_SRVERROR) << "the result is to be discarded";
}

// ------------------------------------------------------------------ DONE tokens

struct DoneCase {
  const char* name;
  DoneKind kind;
  bool hasCount;
  bool error;
  uint8_t token;
  // The status expected on the reply's last DONE; the first DONE must add DONE_MORE.
  uint16_t status;   // without MORE
  // The row count expected in each token: 7 with a count, 0 without.
  uint64_t rows;
};

void PrintTo(const DoneCase& c, std::ostream* os) { *os << c.name; }

class TdsDoneFlags : public ::testing::TestWithParam<DoneCase> {};

// The engine's done() as one token; MORE on every DONE but the reply's last.
TEST_P(TdsDoneFlags, EncodeTheEnginesDone) {
  const DoneCase& c = GetParam();
  TokenWriter w(u"S");
  // The same done twice, so one token has a successor (MORE) and the other does not.
  w.done(c.kind, c.hasCount, 7, c.error, 0xC1);
  w.done(c.kind, c.hasCount, 7, c.error, 0xC1);
  auto tokens = test::scanTokens(w.finish());
  ASSERT_EQ(tokens.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tokens[i].type, c.token);
    EXPECT_EQ(tokens[i].curCmd, 0xC1);
    EXPECT_EQ(tokens[i].rows, c.rows);
  }
  EXPECT_EQ(tokens[0].status, c.status | DONE_MORE);
  EXPECT_EQ(tokens[1].status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TdsDoneFlags,
    ::testing::Values(DoneCase{"StatementWithCount", DoneKind::Done, true, false, TOK_DONE, DONE_COUNT, 7},
                      DoneCase{"StatementWithoutCount", DoneKind::Done, false, false, TOK_DONE, DONE_FINAL, 0},
                      DoneCase{"FailedStatement", DoneKind::Done, false, true, TOK_DONE, DONE_ERROR, 0},
                      DoneCase{"FailedStatementWithCount", DoneKind::Done, true, true, TOK_DONE, DONE_ERROR | DONE_COUNT, 7},
                      DoneCase{"StatementInProcedure", DoneKind::DoneInProc, true, false, TOK_DONEINPROC, DONE_COUNT, 7},
                      DoneCase{"ProcedureEnd", DoneKind::DoneProc, false, false, TOK_DONEPROC, DONE_FINAL, 0},
                      DoneCase{"FailedProcedure", DoneKind::DoneProc, false, true, TOK_DONEPROC, DONE_ERROR, 0}),
    [](const ::testing::TestParamInfo<DoneCase>& i) { return std::string(i.param.name); });

TEST(TdsTokens, FinalDoneCarriesTheErrorOfAReplyThatEndsWithoutOne) {
  TokenWriter w(u"S");
  Message m;
  m.number = 50000;
  m.severity = 16;
  m.text = u"x";
  // A severity-16 message with no done, so finish must add an error DONE itself.
  w.message(m);
  auto tokens = test::scanTokens(w.finish());
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].type, TOK_DONE);
  EXPECT_EQ(tokens[1].status, DONE_ERROR);
}

// ------------------------------------------------------------------ streaming

// A reply of a result (rows of 30 bytes) and a message. The request is cancelled before
// row cancelAt; the DONE counts countRows (all rows when negative).
void writeResult(TokenWriter& w, int rows, std::atomic<bool>* cancel = nullptr, int cancelAt = -1, int countRows = -1) {
  w.columns({Column{u"n", {SqlType::Int}}, Column{u"s", {SqlType::NVarChar, 10}}});
  for (int i = 0; i < rows; ++i) {
    // The flag is raised just before row cancelAt is written, so that row and every later one come
    // after the cancel.
    if (cancel && i == cancelAt) *cancel = true;
    w.row({int64_t(i), u16(10, u'a')});
  }
  // A negative countRows reports all rows; otherwise the DONE claims countRows whatever was
  // written.
  w.done(DoneKind::Done, true, uint64_t(countRows < 0 ? rows : countRows), false, 0xC1);
  Message m;
  m.number = 0;
  m.text = u"after";
  w.message(m);
}

// Streaming in 100-byte packets must give exactly the buffered reply's bytes.
TEST(TdsTokens, StreamedReplyIsTheBufferedReplyInWholePackets) {
  TokenWriter buffered(u"S");
  writeResult(buffered, 300);
  std::string whole = buffered.finish();

  TokenWriter streaming(u"S");
  std::string sent;
  std::vector<size_t> flushes;
  streaming.stream(
      100,
      [&](std::string&& packets) {
        flushes.push_back(packets.size());
        sent += packets;
        // Returning true means the client took the packets.
        return true;
      },
      nullptr);
  writeResult(streaming, 300);
  size_t beforeFinish = sent.size();
  sent += streaming.finish();
  EXPECT_EQ(sent, whole);
  EXPECT_GT(beforeFinish, whole.size() - 200) << "all but the tail went out before the end";
  // Every flush is whole 100-byte packets; only finish may send a short tail.
  for (size_t n : flushes) EXPECT_EQ(n % 100, 0u);
}

TEST(TdsTokens, RowsAreDroppedOnceTheRequestIsCancelled) {
  std::atomic<bool> cancel{false};
  TokenWriter streaming(u"S");
  std::string sent;
  // The writer checks this flag before each row.
  streaming.stream(100, [&](std::string&& p) { sent += p; return true; }, &cancel);
  writeResult(streaming, 300, &cancel, 40);
  sent += streaming.finish();

  TokenWriter expected(u"S");
  // Rows 0 to 39 are written, while the DONE still counts 300, as in the streamed reply.
  writeResult(expected, 40, nullptr, -1, 300);
  EXPECT_EQ(sent, expected.finish()) << "rows from the 41st on are dropped, the other tokens stay";
}

TEST(TdsTokens, AReplyTheClientDoesNotTakeStopsTheRequest) {
  bool stopped = false;
  TokenWriter w(u"S", [&] { stopped = true; });
  int flushes = 0;
  // The third flush is refused, as when a client stops reading.
  w.stream(100, [&](std::string&&) { return ++flushes < 3; }, nullptr);
  writeResult(w, 300);
  std::string tail = w.finish();
  EXPECT_TRUE(stopped);
  EXPECT_LT(flushes, 6) << "rows stop after the refusal (300 rows would take 90 packets)";
  EXPECT_TRUE(w.sawError());
  // The last 13 bytes hold the closing DONE.
  auto last = test::scanTokens(tail.substr(tail.size() - 13));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].status, DONE_SRVERROR);
}

// ------------------------------------------------------------------ fixed-length types

struct FixedCase {
  const char* name;
  TypeInfo type;
  Value value;
  // The expected one-byte type code of the NOT NULL column.
  uint8_t code;      // TYPE_INFO of a NOT NULL column
  size_t bytes;      // its value, without a length byte
};

void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class TdsFixedLength : public ::testing::TestWithParam<FixedCase> {};

TEST_P(TdsFixedLength, NotNullColumnsUseTheFixedLengthType) {
  const FixedCase& c = GetParam();
  ByteWriter info, value, nullableInfo;
  // false asks for the NOT NULL encoding.
  encodeTypeInfo(info, c.type, false);
  encodeValue(value, c.type, c.value, false);
  encodeTypeInfo(nullableInfo, c.type, true);
  // The type info is just the code: there is no length byte.
  EXPECT_EQ(info.buf, std::string(1, char(c.code)));
  EXPECT_EQ(value.buf.size(), c.bytes);
  // Only the first byte is compared, since the nullable form adds a length after the code.
  EXPECT_NE(uint8_t(nullableInfo.buf[0]), c.code) << "a nullable column keeps the variable-length type";

  // A fixed-length value follows its code directly, and the decoder must read exactly these bytes
  // back.
  std::string wire = info.buf + value.buf;
  ByteReader r(wire);
  TypeInfo back;
  Value decoded;
  decodeTypeAndValue(r, back, decoded);
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(back.type, c.type.type);
  EXPECT_EQ(valueToText(decoded), valueToText(c.value));
}

// A whole minute, so both smalldatetime and datetime hold it exactly.
const DateTimeValue kMinute{738944, (13 * 3600 + 45 * 60) * 10000000LL};

INSTANTIATE_TEST_SUITE_P(
    Types, TdsFixedLength,
    ::testing::Values(FixedCase{"TinyInt", {SqlType::TinyInt}, int64_t(200), TY_INT1, 1},
                      FixedCase{"SmallInt", {SqlType::SmallInt}, int64_t(-300), TY_INT2, 2},
                      FixedCase{"Int", {SqlType::Int}, int64_t(-70000), TY_INT4, 4},
                      FixedCase{"BigInt", {SqlType::BigInt}, int64_t(5000000000LL), TY_INT8, 8},
                      FixedCase{"Bit", {SqlType::Bit}, int64_t(1), TY_BIT, 1},
                      FixedCase{"Real", {SqlType::Real}, 2.5, TY_FLT4, 4},
                      FixedCase{"Float", {SqlType::Float}, -0.125, TY_FLT8, 8},
                      FixedCase{"SmallMoney", {SqlType::SmallMoney}, Decimal{-12345, 4}, TY_MONEY4, 4},
                      FixedCase{"Money", {SqlType::Money}, Decimal{__int128{922337203685477LL} * 10000, 4}, TY_MONEY, 8},
                      FixedCase{"SmallDateTime", {SqlType::SmallDateTime}, kMinute, TY_DATETIM4, 4},
                      FixedCase{"DateTime", {SqlType::DateTime}, kMinute, TY_DATETIME, 8}),
    [](const ::testing::TestParamInfo<FixedCase>& i) { return std::string(i.param.name); });

TEST(TdsFixedLength, TypesWithoutAFixedLengthCodeStayVariable) {
  for (TypeInfo t : {TypeInfo{SqlType::Decimal, 0, 10, 2}, TypeInfo{SqlType::UniqueIdentifier}, TypeInfo{SqlType::Date},
                     TypeInfo{SqlType::NVarChar, 10}}) {
    ByteWriter notNull, nullable;
    encodeTypeInfo(notNull, t, false);
    encodeTypeInfo(nullable, t, true);
    // These types have no fixed-length code, so NOT NULL changes nothing.
    EXPECT_EQ(notNull.buf, nullable.buf) << "type " << int(t.type);
  }
}

TEST(TdsFixedLength, ANullInANotNullColumnTravelsInTheBitmap) {
  TokenWriter w(u"S");
  Column c{u"a", {SqlType::Int}};
  c.nullable = false;
  w.columns({c});
  std::string meta = w.finish();
  TokenWriter w2(u"S");
  w2.columns({c});
  w2.row({std::monostate{}});
  std::string out = w2.finish();
  size_t rowAt = meta.size() - 13;
  EXPECT_EQ(uint8_t(out[rowAt]), TOK_NBCROW);
  // The one-column bitmap is one byte, so the row adds only two bytes.
  EXPECT_EQ(out.size(), meta.size() + 2) << "NBCROW and its bitmap, no value";
}

// ------------------------------------------------------------------ packets

MessageReader bufferReader(const std::string& data, size_t& pos) {
  // Serves bytes from the string; it returns 0 at the end, which the reader takes as end of
  // stream.
  return MessageReader([&data, &pos](uint8_t* b, size_t n) {
    size_t k = std::min(n, data.size() - pos);
    std::memcpy(b, data.data() + pos, k);  // NOLINT(bugprone-not-null-terminated-result): bytes, not text
    // pos is shared by reference, so the caller can see how far reading got.
    pos += k;
    return k;
  });
}

TEST(TdsPackets, ReassemblesAndSplits) {
  std::string body(10000, 'x');
  uint8_t id = 0;
  // With 8-byte headers, 4096-byte packets carry 4088 payload bytes each, so 10000 bytes take
  // three packets and id ends at 3.
  std::string framed = framePackets(PKT_BATCH, 0, body, 4096, true, id);
  EXPECT_EQ(id, 3);
  // Byte 1 is the first packet's status, without the end-of-message bit.
  EXPECT_EQ(uint8_t(framed[1]), 0);   // not last
  size_t pos = 0;
  MessageReader r = bufferReader(framed, pos);
  ClientMessage m;
  ASSERT_TRUE(r.next(m));
  EXPECT_EQ(m.type, PKT_BATCH);
  EXPECT_EQ(m.payload, body);
  EXPECT_FALSE(r.next(m));   // clean end of stream
}

TEST(TdsPackets, RejectsMalformedHeaders) {
  auto bad = [](std::string bytes) {
    size_t pos = 0;
    MessageReader r = bufferReader(bytes, pos);
    ClientMessage m;
    EXPECT_THROW(r.next(m), ProtocolError) << "input of " << bytes.size() << " bytes";
  };
  bad(std::string("\x01\x01\x00\x04\x00\x00\x01\x00", 8));             // length below header
  bad(std::string("\x99\x01\x00\x08\x00\x00\x01\x00", 8));             // unknown type
  bad(std::string("\x01\x01\x00\x20\x00\x00\x01\x00zz", 10));          // cut in the middle
  bad(std::string("\x01\x00\x00\x09\x00\x00\x01\x00z\x03\x01\x00\x09\x00\x00\x01\x00z", 18));   // type changes
  bad(std::string("\x01\xF1\x00\x08\x00\x00\x01\x00", 8));             // bad status bits
}

using test::allHeaders;
using test::makeLogin7;

TEST(TdsRequests, Login7) {
  // The helper fills in client PID 1234 and the TDS version checked below.
  Login7 l = parseLogin7(makeLogin7(u"sa", u"p\u00e4ss", u"tempdb"));
  EXPECT_EQ(l.request.user, u"sa");
  EXPECT_EQ(l.request.password, u"p\u00e4ss");
  EXPECT_EQ(l.request.database, u"tempdb");
  EXPECT_EQ(l.request.clientPid, 1234u);
  EXPECT_EQ(l.tdsVersion, 0x74000004u);
  std::string bad = makeLogin7(u"sa", u"x", u"db");
  bad[40] = char(0xF0);   // user name offset outside the record
  EXPECT_THROW(parseLogin7(bad), ProtocolError);
}

TEST(TdsRequests, RpcByIdWithNamedAndPositionalParameters) {
  ByteWriter w;
  // 0xFFFF selects a call by procedure id; id 10 is expected to come back named sp_executesql,
  // followed by option flags 0.
  w.raw(allHeaders());
  w.u16le(0xFFFF); w.u16le(10); w.u16le(0);
  // @stmt NTEXT, then an unnamed INTN, then a named NVARCHAR output
  w.u8(0); w.u8(0); w.u8(TY_NTEXT); w.u32le(0x7FFFFFFF); w.raw(kCollation, 5);
  u16 sql = u"SELECT @P1"; w.u32le(uint32_t(sql.size() * 2)); w.utf16(sql);
  // INTN with a maximum length of 4, an actual length of 4, and the value 42.
  w.u8(0); w.u8(0); w.u8(TY_INTN); w.u8(4); w.u8(4); w.u32le(42);
  // Status 1 marks @o as output. A maximum of 40 bytes is read back as length 20 in characters.
  w.bVarchar(u"@o"); w.u8(1); w.u8(TY_NVARCHAR); w.u16le(40); w.raw(kCollation, 5); w.u16le(4); w.utf16(u"hi");
  // 0xFF separates calls within one RPC request.
  w.u8(0xFF);   // a second RPC by name
  // The name length counts characters, so 10 for sp_execute.
  w.u16le(10); w.utf16(u"sp_execute"); w.u16le(0);
  RpcRequest r = parseRpc(w.buf, true);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].name, u"sp_executesql");
  ASSERT_EQ(r.calls[0].params.size(), 3u);
  EXPECT_EQ(std::get<u16>(r.calls[0].params[0].value), sql);
  EXPECT_EQ(r.calls[0].params[0].type.type, SqlType::NText);
  EXPECT_EQ(std::get<int64_t>(r.calls[0].params[1].value), 42);
  EXPECT_EQ(r.calls[0].params[2].name, u"@o");
  EXPECT_TRUE(r.calls[0].params[2].output);
  EXPECT_EQ(r.calls[0].params[2].type.length, 20);
  EXPECT_EQ(r.calls[1].name, u"sp_execute");
}

TEST(TdsRequests, TransactionManager) {
  ByteWriter w;
  w.raw(allHeaders());
  // Type 7 (commit), an empty name, the begin-after flag 1, a 0 byte, and an empty new name.
  w.u16le(7); w.u8(0); w.u8(1); w.u8(0); w.u8(0);
  TmCall t = parseTm(w.buf, true);
  EXPECT_TRUE(t.supported);
  EXPECT_EQ(t.request, TmRequest::Commit);
  EXPECT_TRUE(t.beginAfter);
}

// Transaction names come with a byte count (tedious sends "tx1" as 6 bytes).
TEST(TdsRequests, TransactionManagerNamesAreCountedInBytes) {
  // Wraps a body in headers and a request type, then parses it.
  auto tm = [](uint16_t type, auto&& body) {
    ByteWriter w;
    w.raw(allHeaders());
    w.u16le(type);
    body(w);
    return parseTm(w.buf, true);
  };
  auto name = [](ByteWriter& w, const u16& n) {
    // The length byte counts bytes, twice the character count.
    w.u8(uint8_t(n.size() * 2));
    w.utf16(n);
  };
  // Type 5 is begin; its isolation byte 2 comes before the name.
  TmCall begin = tm(5, [&](ByteWriter& w) { w.u8(2); name(w, u"tx1"); });
  EXPECT_EQ(begin.request, TmRequest::Begin);
  EXPECT_EQ(begin.name, u"tx1");
  EXPECT_EQ(begin.isolation, 2);
  // Type 9 is save, with only a name.
  TmCall save = tm(9, [&](ByteWriter& w) { name(w, u"sp1"); });
  EXPECT_EQ(save.request, TmRequest::Save);
  EXPECT_EQ(save.name, u"sp1");
  // Type 8 is rollback; the 0 byte after the name means no new transaction.
  TmCall rollback = tm(8, [&](ByteWriter& w) { name(w, u"sp1"); w.u8(0); });
  EXPECT_EQ(rollback.request, TmRequest::Rollback);
  EXPECT_EQ(rollback.name, u"sp1");
  EXPECT_FALSE(rollback.beginAfter);
  // A commit's layout: name, begin-after flag, a 0 byte, then the new transaction's name.
  TmCall commit = tm(7, [&](ByteWriter& w) { name(w, u"tx1"); w.u8(1); w.u8(0); name(w, u"tx2"); });
  EXPECT_EQ(commit.name, u"tx1");
  EXPECT_TRUE(commit.beginAfter);
  EXPECT_EQ(commit.newName, u"tx2");
  // A byte count of 3 cannot be UTF-16, so the parse must fail.
  EXPECT_THROW(tm(9, [&](ByteWriter& w) { w.u8(3); w.raw("abc"); }), ProtocolError);
}

// A parameter of a type the stand-in does not know: SQL Server's 8009 for that call,
// the calls before it run.
TEST(TdsRequests, UnknownParameterTypeIsError8009) {
  ByteWriter w;
  w.raw(allHeaders());
  // Call "good", named with a character count, with one INTN parameter of value 7.
  w.u16le(4); w.utf16(u"good"); w.u16le(0);
  w.bVarchar(u"@a"); w.u8(0); w.u8(TY_INTN); w.u8(4); w.u8(4); w.u32le(7);
  // This separator must also start a second call.
  w.u8(0x80);
  w.u16le(3); w.utf16(u"bad"); w.u16le(0);
  // @a is a NULL INTN (actual length 0), which is valid.
  w.bVarchar(u"@a"); w.u8(0); w.u8(TY_INTN); w.u8(4); w.u8(0);
  // @b is the unknown type; the error names it as parameter 2 and reports 0xF0.
  w.bVarchar(u"@b"); w.u8(0); w.u8(TY_UDT); w.raw(std::string(20, '\x33'));
  RpcRequest r = parseRpc(w.buf, true);
  ASSERT_EQ(r.calls.size(), 2u);
  // The first call parses cleanly; only the call holding the bad type carries the error.
  EXPECT_FALSE(r.calls[0].error);
  ASSERT_EQ(r.calls[0].params.size(), 1u);
  ASSERT_TRUE(r.calls[1].error);
  EXPECT_EQ(r.calls[1].error->number, 8009);
  EXPECT_EQ(r.calls[1].error->severity, 16);
  EXPECT_EQ(utf16ToUtf8(r.calls[1].error->text),
            "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. "
            "Parameter 2 (\"@b\"): Data type 0xF0 is unknown.");
}

struct EncryptionCase {
  const char* name;
  TlsMode server;
  int client;   // the client's ENCRYPTION value, -1 for none
  uint8_t reply;
  EncryptionChoice::Wire wire;
};

void PrintTo(const EncryptionCase& c, std::ostream* os) { *os << c.name; }

class TdsEncryption : public ::testing::TestWithParam<EncryptionCase> {};

TEST_P(TdsEncryption, AnswersAsSqlServer) {
  const EncryptionCase& c = GetParam();
  Prelogin p;
  // A client value of -1 means the prelogin has no ENCRYPTION option at all.
  p.hasEncryption = c.client >= 0;
  p.encryption = uint8_t(c.client < 0 ? 0 : c.client);
  EncryptionChoice choice = chooseEncryption(c.server, p);
  EXPECT_EQ(choice.reply, c.reply);
  EXPECT_EQ(choice.wire, c.wire);
}

using W = EncryptionChoice::Wire;
INSTANTIATE_TEST_SUITE_P(
    Matrix, TdsEncryption,
    ::testing::Values(EncryptionCase{"OffAnswersOff", TlsMode::Off, ENCRYPT_OFF, ENCRYPT_NOT_SUP, W::None},
                      EncryptionCase{"OffAnswersOn", TlsMode::Off, ENCRYPT_ON, ENCRYPT_NOT_SUP, W::None},
                      EncryptionCase{"OnEncryptsTheLoginOfOff", TlsMode::On, ENCRYPT_OFF, ENCRYPT_OFF, W::LoginOnly},
                      EncryptionCase{"OnEncryptsAllOfOn", TlsMode::On, ENCRYPT_ON, ENCRYPT_ON, W::Full},
                      EncryptionCase{"OnEncryptsAllOfReq", TlsMode::On, ENCRYPT_REQ, ENCRYPT_ON, W::Full},
                      EncryptionCase{"OnLeavesNotSupPlain", TlsMode::On, ENCRYPT_NOT_SUP, ENCRYPT_NOT_SUP, W::None},
                      EncryptionCase{"OnLeavesSilentClientPlain", TlsMode::On, -1, ENCRYPT_NOT_SUP, W::None},
                      EncryptionCase{"RequireEncryptsAllOfOff", TlsMode::Require, ENCRYPT_OFF, ENCRYPT_REQ, W::Full},
                      EncryptionCase{"RequireEncryptsAllOfOn", TlsMode::Require, ENCRYPT_ON, ENCRYPT_ON, W::Full},
                      EncryptionCase{"RequireRefusesNotSup", TlsMode::Require, ENCRYPT_NOT_SUP, ENCRYPT_REQ, W::Refuse},
                      EncryptionCase{"ClientCertificateBitIgnored", TlsMode::On, 0x81, ENCRYPT_ON, W::Full}),
    [](const ::testing::TestParamInfo<EncryptionCase>& i) { return std::string(i.param.name); });

// A bounded random test of every decoder of client bytes: random and mutated input
// must either decode or raise ProtocolError, never crash or hang.
TEST(TdsRandom, DecodersSurviveRandomInput) {
  // A fixed seed makes every run see the same inputs.
  std::mt19937 rng(20261213);
  std::vector<std::string> seeds;
  // The seeds are valid inputs of each kind: a LOGIN7, an RPC with many parameter types, a batch,
  // and a prelogin message.
  seeds.push_back(makeLogin7(u"sa", u"pw", u"master"));
  {
    // One call by id 13, followed by six parameters.
    ByteWriter w; w.raw(allHeaders()); w.u16le(0xFFFF); w.u16le(13); w.u16le(0);
    w.u8(0); w.u8(1); w.u8(TY_INTN); w.u8(4); w.u8(0);
    // NVARCHAR(max) in chunks: total 4 bytes, one chunk of 4 holding "ab", then the zero
    // terminator.
    w.u8(0); w.u8(0); w.u8(TY_NVARCHAR); w.u16le(0xFFFF); w.raw(kCollation, 5); w.u64le(4); w.u32le(4); w.utf16(u"ab"); w.u32le(0);
    // DECIMALN with maximum length 17, precision 38 and scale 2, then a 5-byte value: sign 1 and
    // 1234.
    w.u8(0); w.u8(0); w.u8(TY_DECIMALN); w.u8(17); w.u8(38); w.u8(2); w.u8(5); w.u8(1); w.u32le(1234);
    w.u8(0); w.u8(0); w.u8(TY_DATETIME2N); w.u8(7); w.u8(8); w.raw(std::string(8, '\x01'));
    // sql_variant with maximum 8016 and actual length 6: the base type INT4, 0 property bytes, and
    // the 4-byte value 9.
    w.u8(0); w.u8(0); w.u8(TY_SSVARIANT); w.u32le(8016); w.u32le(6); w.u8(TY_INT4); w.u8(0); w.u32le(9);
    // XML without a schema, sent in chunks: total 2, one chunk of 2 holding "x", then the
    // terminator.
    w.u8(0); w.u8(0); w.u8(TY_XML); w.u8(0); w.u64le(2); w.u32le(2); w.utf16(u"x"); w.u32le(0);
    seeds.push_back(w.buf);
  }
  {
    ByteWriter w; w.raw(allHeaders()); w.utf16(u"SELECT 1");
    seeds.push_back(w.buf);
  }
  seeds.push_back(buildPreloginReply());
  size_t decoded = 0, rejected = 0;
  for (int iter = 0; iter < 30000; ++iter) {
    std::string input;
    // A third of the inputs are pure noise of up to 299 bytes; the rest are seeds mutated 1 to 8
    // times.
    if (iter % 3 == 0) {
      input.resize(rng() % 300);
      for (char& c : input) c = char(rng());
    } else {
      input = seeds[rng() % seeds.size()];
      int flips = 1 + int(rng() % 8);
      for (int k = 0; k < flips && !input.empty(); ++k) {
        switch (rng() % 4) {
          case 0: input[rng() % input.size()] = char(rng()); break;
          // The input may shrink to zero bytes, which ends the mutations early.
          case 1: input.resize(rng() % (input.size() + 1)); break;
          case 2: input.insert(rng() % (input.size() + 1), 1 + rng() % 8, char(rng())); break;
          case 3: input[rng() % input.size()] = char(0xFF); break;
        }
      }
    }
    auto attempt = [&](auto&& fn) {
      // Only ProtocolError counts as a rejection; any other exception escapes and fails the test.
      try { fn(); ++decoded; } catch (const ProtocolError&) { ++rejected; }
    };
    // Every decoder gets every input, including ones meant for another decoder.
    attempt([&] { parseLogin7(input); });
    attempt([&] { parsePrelogin(input); });
    attempt([&] { parseRpc(input, true); });
    attempt([&] { parseRpc(input, false); });
    attempt([&] { parseBatch(input, true); });
    attempt([&] { parseTm(input, true); });
    attempt([&] {
      std::string framed = input;
      size_t pos = 0;
      MessageReader r = bufferReader(framed, pos);
      ClientMessage m;
      // Reads messages until a clean end or an error.
      while (r.next(m)) {}
    });
  }
  // Both outcomes must happen, so the inputs reach both the success and the error paths.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(rejected, 0u);
}

// ------------------------------------------------------------------ live server over the fake engine

// The front end over the fake engine, in this process, on a free loopback port.
struct FakeServer {
  explicit FakeServer(ServerOptions options = {})
      : engine(fake::createFakeEngine(utf8ToUtf16(kPassword))), server(*engine, std::move(options)) {
    // listen() is called before the thread starts, so the port is known as soon as construction
    // returns.
    port = server.listen();
    thread = std::thread([this] { server.run(); });
  }
  ~FakeServer() {
    // The server stops and its thread is joined before closeAll, so no new session starts while it
    // runs.
    server.stop();
    thread.join();
    EXPECT_EQ(server.closeAll(5000), 0u);
  }
  std::unique_ptr<Engine> engine;
  Server server;
  uint16_t port = 0;
  std::thread thread;
};

class LiveFake : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // One server shared by every LiveFake test, each test using its own connections.
    fake_ = new FakeServer;
    port_ = fake_->port;
  }
  static void TearDownTestSuite() { delete fake_; }
  std::string cs(const std::string& extra = "") { return test::connString(port_, kPassword, extra); }

  static int rawConnect() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 if the connect fails; the tests assert on that.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) { ::close(fd); return -1; }
    // A 5 s receive timeout bounds closedByPeer.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  // Reads until the peer closes (returns true) or the timeout (false).
  static bool closedByPeer(int fd) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) return true;
      // A timeout comes back as an error other than ECONNRESET and counts as still open; a reset
      // counts as closed.
      if (n < 0) return errno == ECONNRESET;
    }
  }
  void expectServerHealthy() {
    // Opens a fresh connection, so a hung accept or login shows up here.
    test::Odbc o;
    ASSERT_TRUE(o.connect(cs())) << o.error;
    auto r = o.exec("SELECT 7 AS seven");
    ASSERT_TRUE(r.ok()) << r.allMessages();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], "7");
  }

  static FakeServer* fake_;
  static uint16_t port_;
};
FakeServer* LiveFake::fake_;
uint16_t LiveFake::port_;

TEST_F(LiveFake, LoginQueryPrintError) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  auto r = o.exec("SELECT 1 AS one");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "1");
  r = o.exec("PRINT 'hi there'");
  EXPECT_NE(r.allMessages().find("hi there"), std::string::npos);
  r = o.exec("RAISERROR('bad thing', 16, 1)");
  // Severity 16 makes the driver return SQL_ERROR.
  EXPECT_EQ(r.rc, SQL_ERROR);
  EXPECT_NE(r.allMessages().find("50000 [FreeTDS][SQL Server]bad thing"), std::string::npos) << r.allMessages();
}

TEST_F(LiveFake, WrongPasswordIs18456) {
  test::Odbc o;
  EXPECT_FALSE(o.connect(test::connString(port_, "nope")));
  EXPECT_NE(o.error.find("18456"), std::string::npos) << o.error;
}

TEST_F(LiveFake, EveryResultTypeDecodesInTheDriver) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  // The fake's types command sends a 27-column result: one value row and one NULL row.
  auto r = o.exec("types");
  ASSERT_TRUE(r.ok()) << r.allMessages();
  ASSERT_EQ(r.rows.size(), 2u);
  const auto& v = r.rows[0];
  ASSERT_EQ(v.size(), 27u);
  EXPECT_EQ(v[0], "255");
  EXPECT_EQ(v[1], "-32768");
  EXPECT_EQ(v[2], "-2147483648");
  EXPECT_EQ(v[3], "9223372036854775807");
  EXPECT_EQ(v[4], "1");
  // Unscaled -1234567 at scale 2.
  EXPECT_EQ(v[5], "-12345.67");
  // 123456789012 × 10^6 + 5 at scale 6.
  EXPECT_EQ(v[6], "123456789012.000005");
  EXPECT_EQ(v[7], "123456789.0123");
  EXPECT_EQ(v[8], "-214.7483");
  // A float 0.1 may print with more digits, so only the prefix is checked.
  EXPECT_EQ(v[9].substr(0, 3), "0.1");
  EXPECT_EQ(v[10], "2.5");
  // datetime text shows three decimals, so .1234567 appears as .123.
  EXPECT_EQ(v[11], "2024-02-29 13:45:30.123");
  EXPECT_EQ(v[12], "2024-02-29 13:45:00");
  EXPECT_EQ(v[13], "2024-02-29 13:45:30.1234567");
  EXPECT_EQ(v[14], "2024-02-29");
  EXPECT_EQ(v[15], "13:45:30.123");
  // char(5) pads "ab" to five characters.
  EXPECT_EQ(v[16], "ab   ");
  EXPECT_EQ(v[17], "caf\xC3\xA9 \xE2\x82\xAC");
  // nchar(3) pads two characters with one space.
  EXPECT_EQ(v[18], "\xC5\x81\xC3\xB3 ");
  EXPECT_EQ(v[19], "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80");
  EXPECT_EQ(v[20], std::string(9000, 'v'));
  EXPECT_EQ(v[21], std::string(10000, 'x'));
  EXPECT_EQ(v[22], "01020000");   // binary(4) is padded
  EXPECT_EQ(v[23], "0a0b00ff");
  // 70000 bytes shown as hex take 140000 characters.
  EXPECT_EQ(v[24].size(), 140000u);
  EXPECT_EQ(v[25], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(v[26], "<a b=\"1\">t</a>");
  for (auto& n : r.rows[1]) EXPECT_EQ(n, "NULL");
}

TEST_F(LiveFake, SmallPacketSizeSplitsReplies) {
  test::Odbc o;
  // 512-byte packets split the 2000-row reply into many packets.
  ASSERT_TRUE(o.connect(cs("PacketSize=512"))) << o.error;
  auto r = o.exec("ROWS 2000");
  ASSERT_TRUE(r.ok()) << r.allMessages();
  ASSERT_EQ(r.rows.size(), 2000u);
  EXPECT_EQ(r.rows[1999][1], "row 1999");
}

// The fake echoes RPC parameters as columns, so each bound value comes back as a column in bind
// order.
TEST_F(LiveFake, RpcParametersRoundTrip) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  SQLINTEGER i = -5;
  SQLBIGINT bi = 1LL << 40;
  char vc[] = "h\xC3\xA9llo";
  SQLWCHAR nvc[] = {0x4F60, 0x597D, 0};
  double f = 3.25;
  SQL_NUMERIC_STRUCT num{};
  // The little-endian bytes 0x39, 0x30 form 0x3039 = 12345, which is 123.45 at scale 2.
  num.precision = 10; num.scale = 2; num.sign = 1; num.val[0] = 0x39; num.val[1] = 0x30;   // 123.45
  // The fraction is in nanoseconds, so 500000000 is .5 s.
  SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 45, 30, 500000000};
  SQL_DATE_STRUCT d{2023, 12, 31};
  unsigned char bin[] = {1, 2, 3};
  SQLGUID g{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
  unsigned char bit = 1;
  // Strings are null-terminated, the binary value is 3 bytes, and nullInd marks a NULL.
  SQLLEN lenNts = SQL_NTS, lenBin = 3, nullInd = SQL_NULL_DATA, zero = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &zero);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &bi, 0, &zero);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vc, 0, &lenNts);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, nvc, 0, &lenNts);
  SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f, 0, &zero);
  SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &num, 0, &zero);
  SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, &ts, 0, &zero);
  SQLBindParameter(st, 8, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, &zero);
  SQLBindParameter(st, 9, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 10, 0, bin, 0, &lenBin);
  SQLBindParameter(st, 10, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 16, 0, &g, 0, &zero);
  SQLBindParameter(st, 11, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, &bit, 0, &zero);
  // The same variable as parameter 1, but the NULL indicator sends NULL.
  SQLBindParameter(st, 12, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &nullInd);
  test::OdbcResult r;
  r.rc = SQLExecDirect(st, (SQLCHAR*)"SELECT ?,?,?,?,?,?,?,?,?,?,?,?", SQL_NTS);
  test::Odbc::collect(st, r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  ASSERT_TRUE(r.ok()) << r.allMessages();
  ASSERT_EQ(r.rows.size(), 1u);
  const auto& v = r.rows[0];
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0], "-5");
  EXPECT_EQ(v[1], "1099511627776");
  EXPECT_EQ(v[2], "h\xC3\xA9llo");
  EXPECT_EQ(v[3], "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(v[4], "3.25");
  EXPECT_EQ(v[5], "123.45");
  // Compared only up to milliseconds.
  EXPECT_EQ(v[6].substr(0, 23), "2024-02-29 13:45:30.500");
  EXPECT_EQ(v[7], "2023-12-31");
  EXPECT_EQ(v[8], "010203");
  EXPECT_EQ(v[9], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(v[10], "1");
  EXPECT_EQ(v[11], "NULL");
}

TEST_F(LiveFake, PreparedStatementsGetHandles) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"SELECT ? AS x", SQL_NTS)));
  SQLINTEGER v = 0;
  SQLLEN zero = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &zero);
  for (v = 1; v <= 3; ++v) {   // sp_prepexec, then sp_execute with the handle
    test::OdbcResult r;
    r.rc = SQLExecute(st);
    test::Odbc::collect(st, r);
    ASSERT_TRUE(r.ok()) << r.allMessages();
    ASSERT_EQ(r.rows.size(), 1u);
    // The fake does not look up the handle, so each execute echoes the value bound at that moment.
    EXPECT_EQ(r.rows[0][0], std::to_string(v));
    SQLFreeStmt(st, SQL_CLOSE);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(LiveFake, ProcedureOutputParametersAndReturnStatus) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  SQLINTEGER ret = 0, io = 41;
  SQLLEN retInd = 0, ioInd = 0;
  SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &retInd);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &io, 0, &ioInd);
  // fake_proc returns status 7 and adds 1 to the integer output parameter.
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"{?=call dbo.fake_proc(?)}", SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << rc << " " << test::diagText(SQL_HANDLE_STMT, st);
  // Output parameters and the return status are complete only after every result is consumed.
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  EXPECT_EQ(ret, 7);
  EXPECT_EQ(io, 42);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(LiveFake, TransactionsThroughTheTransactionManager) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  // With autocommit off, SQLEndTran's commit and rollback reach the fake's transactionManager.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(o.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)))
      << test::diagText(SQL_HANDLE_DBC, o.dbc);
  EXPECT_TRUE(o.exec("SELECT 1").ok());
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_COMMIT))) << test::diagText(SQL_HANDLE_DBC, o.dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_ROLLBACK))) << test::diagText(SQL_HANDLE_DBC, o.dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(o.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)));
  // With autocommit on again, the batch path's BEGIN TRANSACTION and COMMIT branches are used.
  EXPECT_TRUE(o.exec("BEGIN TRANSACTION").ok());
  EXPECT_TRUE(o.exec("COMMIT").ok());
  auto r = o.exec("SELECT 3");
  ASSERT_EQ(r.rows.size(), 1u);
}

TEST_F(LiveFake, CancelStopsALongStatementAndTheSessionGoesOn) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  std::thread canceller([st] {
    // Cancels 300 ms into the 20 s wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SQLCancel(st);
  });
  auto t0 = std::chrono::steady_clock::now();
  // The fake waits until the cancel arrives, or 30 s.
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"WAITFOR DELAY '00:00:20'", SQL_NTS);
  auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  // HY008 is ODBC's operation-cancelled state.
  EXPECT_NE(test::diagText(SQL_HANDLE_STMT, st).find("HY008"), std::string::npos);
  // Far below the requested 20 s, so the cancel really ended the wait.
  EXPECT_LT(took, std::chrono::seconds(5));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // The same connection must still work after the cancel.
  auto r = o.exec("SELECT 9");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "9");
}

TEST_F(LiveFake, QueryTimeoutCancels) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  // A 1 s timeout; the driver cancels the wait and reports HYT00.
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"WAITFOR DELAY '00:00:20'", SQL_NTS);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_NE(test::diagText(SQL_HANDLE_STMT, st).find("HYT00"), std::string::npos);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  auto r = o.exec("SELECT 10");
  ASSERT_EQ(r.rows.size(), 1u);
}

TEST_F(LiveFake, MalformedPacketsCloseOnlyThatSession) {
  test::Odbc other;
  ASSERT_TRUE(other.connect(cs())) << other.error;
  std::mt19937 rng(42);
  // Sixty raw connections cycle through three kinds of bad input.
  for (int i = 0; i < 60; ++i) {
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    std::string junk;
    if (i % 3 == 0) {
      junk = std::string("\x12\x01\x00\x04\x00\x00\x00\x00", 8);   // length below the header
    } else if (i % 3 == 1) {
      junk = std::string("\x10\x01\x00\x20\x00\x00\x01\x00", 8) + std::string(24, '\xEE');   // LOGIN7 garbage
    } else {
      junk.resize(8 + rng() % 200);
      for (char& c : junk) c = char(rng());
    }
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The server must close each bad connection.
    EXPECT_TRUE(closedByPeer(fd)) << "iteration " << i;
    ::close(fd);
  }
  // The connection opened before the junk still works.
  auto r = other.exec("SELECT 11");
  ASSERT_EQ(r.rows.size(), 1u);
  expectServerHealthy();
}

TEST_F(LiveFake, SilentAndNonReadingClientsDoNotBlockOthers) {
  // Holds a connection open without ever sending a prelogin or login.
  int silent = rawConnect();   // connects and says nothing
  ASSERT_GE(silent, 0);
  // A client that asks for a large result and never reads it.
  test::Odbc hog;
  ASSERT_TRUE(hog.connect(cs())) << hog.error;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, hog.dbc, &st);
  // 300000 rows are requested and never fetched, so their reply backs up on this connection.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"ROWS 300000", SQL_NTS)));
  auto t0 = std::chrono::steady_clock::now();
  // Five new sessions must still answer promptly, all within 10 s.
  for (int i = 0; i < 5; ++i) expectServerHealthy();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  ::close(silent);
}

TEST_F(LiveFake, ManyConcurrentSessions) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      test::Odbc o;
      if (!o.connect(cs())) return;
      for (int k = 0; k < 20; ++k) {
        // Each query's value t × 100 + k is unique, so a reply delivered to the wrong session
        // would fail the check.
        auto r = o.exec("SELECT " + std::to_string(t * 100 + k));
        if (r.rows.size() == 1 && r.rows[0][0] == std::to_string(t * 100 + k)) ++good;
      }
    });
  for (auto& th : threads) th.join();
  // Every thread must log in, and all 320 replies must match.
  EXPECT_EQ(good.load(), 16 * 20);
}

// ------------------------------------------------------------------ protocol details, raw

bool loggedIn(const std::vector<test::Token>& tokens) {
  // A reply logs in only if it holds a LOGINACK.
  for (const auto& t : tokens)
    if (t.type == TOK_LOGINACK) return true;
  return false;
}

TEST_F(LiveFake, IgnoredMessageIsAnsweredWithASingleDoneError) {
  test::RawTds c;
  ASSERT_TRUE(loggedIn(c.login(port_, u"sa", utf8ToUtf16(kPassword))));
  std::string payload = test::batchPayload(u"PRINT 'never'");
  // 30 bytes without end-of-message leave the message open.
  c.send(PKT_BATCH, 0, payload.substr(0, 30));   // the client starts a message...
  // The last 4 bytes come with end-of-message and the ignore bit, so the server drops the whole
  // message.
  auto tokens = c.request(PKT_BATCH, ST_EOM | ST_IGNORE, payload.substr(30, 4));   // ...and gives it up
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].type, TOK_DONE);
  EXPECT_EQ(tokens[0].status, DONE_ERROR);
  // The session goes on normally afterwards.
  EXPECT_EQ(test::infoTexts(c.batch(u"PRINT 'still here'")), std::vector<u16>{u"still here"});
}

TEST_F(LiveFake, AttentionIsAcknowledgedInAMessageOfItsOwn) {
  test::RawTds c;
  ASSERT_TRUE(loggedIn(c.login(port_, u"sa", utf8ToUtf16(kPassword))));
  c.send(PKT_BATCH, ST_EOM, test::batchPayload(u"WAITFOR DELAY '00:00:20'"));
  // Gives the batch time to start its wait before the attention arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.send(PKT_ATTENTION, ST_EOM, "");
  auto reply = test::scanTokens(c.reply());
  ASSERT_FALSE(reply.empty());
  // The first message is the cancelled request's own reply, without the ATTN bit.
  EXPECT_EQ(reply.back().status & DONE_ATTN, 0) << "the cancelled request's own reply";
  auto ack = test::scanTokens(c.reply());
  // The acknowledgement is a separate message holding one DONE with ATTN.
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].type, TOK_DONE);
  EXPECT_EQ(ack[0].status, DONE_ATTN);
}

TEST_F(LiveFake, ResetConnectionIsAcknowledgedAndRollsBackUnlessSkipTran) {
  test::RawTds c;
  ASSERT_TRUE(loggedIn(c.login(port_, u"sa", utf8ToUtf16(kPassword))));
  // The BEGIN TRANSACTION reply carries an ENVCHANGE of type 8.
  EXPECT_TRUE(test::hasEnvChange(c.batch(u"BEGIN TRANSACTION"), 8));
  // Reset with the skip-transaction bit reaches the fake's reset with the transaction kept.
  auto kept = c.batch(u"PRINT 'kept'", ST_EOM | ST_RESETSKIPTRAN);
  EXPECT_TRUE(test::hasEnvChange(kept, ENV_RESETACK));
  EXPECT_FALSE(test::hasEnvChange(kept, 10)) << "RESETCONNECTIONSKIPTRAN keeps the transaction";
  EXPECT_EQ(test::infoTexts(kept), std::vector<u16>{u"kept"});
  // A plain reset rolls back, so the fake reports the rollback before the batch runs.
  auto reset = c.batch(u"PRINT 'reset'", ST_EOM | ST_RESETCONNECTION);
  EXPECT_TRUE(test::hasEnvChange(reset, ENV_RESETACK));
  EXPECT_TRUE(test::hasEnvChange(reset, 10)) << "RESETCONNECTION rolls it back";
  EXPECT_EQ(test::infoTexts(reset), std::vector<u16>{u"reset"}) << "the request runs after the reset";
  // Without a reset bit there is no reset acknowledgement.
  EXPECT_FALSE(test::hasEnvChange(c.batch(u"PRINT 'plain'"), ENV_RESETACK));
}

TEST_F(LiveFake, UnknownParameterTypeGetsError8009AndTheSessionGoesOn) {
  test::RawTds c;
  ASSERT_TRUE(loggedIn(c.login(port_, u"sa", utf8ToUtf16(kPassword))));
  ByteWriter w;
  w.raw(allHeaders());
  w.u16le(9); w.utf16(u"fake_proc"); w.u16le(0);
  w.bVarchar(u"@t"); w.u8(0); w.u8(TY_TVP); w.raw(std::string(30, '\x01'));
  auto tokens = c.request(PKT_RPC, ST_EOM, w.buf);
  // One ERROR and one DONEPROC with the error bit, and nothing from fake_proc itself.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].type, TOK_ERROR);
  EXPECT_EQ(tokens[0].number(), 8009);
  EXPECT_EQ(tokens[1].type, TOK_DONEPROC);
  EXPECT_EQ(tokens[1].status, DONE_ERROR);
  EXPECT_EQ(test::infoTexts(c.batch(u"PRINT 'still here'")), std::vector<u16>{u"still here"});
}

// ------------------------------------------------------------------ streaming and types through the driver

TEST_F(LiveFake, ALongResultArrivesWhileItIsProducedAndACancelEndsIt) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st = o.statement(10);   // "stream" goes on for 30 s: a reply sent only at its end times out
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"STREAM", SQL_NTS))) << test::diagText(SQL_HANDLE_STMT, st);
  // 100 rows arrive while the fake is still producing them.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << "row " << i;
  // The cancel ends the stream, and the session must then take a new query.
  EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(st))) << test::diagText(SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  auto r = o.exec("SELECT 9");
  ASSERT_EQ(r.rows.size(), 1u) << r.allMessages();
  EXPECT_EQ(r.rows[0][0], "9");
}

TEST_F(LiveFake, NotNullColumnsOfFixedLengthTypesDecodeInTheDriver) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  auto r = o.exec("NOTNULL");
  ASSERT_TRUE(r.ok()) << r.allMessages();
  ASSERT_EQ(r.rows.size(), 1u);
  // The driver's text for each fixed-length type: smallmoney with 4 decimals, money padded to 4,
  // smalldatetime without fractions, and datetime with 3.
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"200", "-300", "-70000", "5000000000", "1", "2.5", "-0.125", "-1.2345",
                                                 "922337203685477.0000", "2024-02-29 13:45:00", "2024-02-29 13:45:00.000"}));
  SQLHSTMT st = o.statement();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"NOTNULL", SQL_NTS)));
  SQLCHAR name[32];
  SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = -1;
  SQLULEN size = 0;
  // Column 3 is the Int column.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(st, 3, name, sizeof name, &nameLen, &type, &size, &digits, &nullable)));
  EXPECT_EQ(type, SQL_INTEGER);
  // The driver must see the column as NOT NULL, which the fixed-length code conveys.
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// ------------------------------------------------------------------ TLS

// The encoded password of a LOGIN7 (what crosses the wire when the login is not encrypted).
std::string loginPasswordBytes(const u16& pw) {
  std::string login = makeLogin7(u"sa", pw, u"master");
  ByteReader r(login);
  // Bytes 44 to 47 of the LOGIN7 fixed part hold the password's offset and character count.
  r.skip(44);
  uint16_t off = r.u16le(), chars = r.u16le();
  // Each character is two bytes.
  return login.substr(off, size_t(chars) * 2);
}

// Forwards one connection to port and keeps what the client sent.
class RecordingProxy {
public:
  explicit RecordingProxy(uint16_t target) : target_(target) {
    // The address is left with port 0, so bind picks a free loopback port, which getsockname reads
    // back.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 1) != 0)
      throw std::runtime_error("the test proxy cannot listen on a loopback port");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { forward(); });
  }
  ~RecordingProxy() {
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
  }
  // What the client sent; complete once its connection has ended.
  std::string clientBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, while the forwarding thread may still be appending.
    return sent_;
  }
  uint16_t port = 0;

private:
  void forward() {
    // Only one connection is ever forwarded.
    int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(target_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buf[16384];
      // The loop ends when poll times out after 10 s, when poll fails, or when either side closes.
      for (bool open = true; open && ::poll(fds, 2, 10000) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          if (!fds[i].revents) continue;
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          if (n <= 0) { open = false; break; }
          // Only client-to-server bytes are kept; server bytes are forwarded but not recorded.
          if (i == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.append(buf, size_t(n));
          }
          ::send(fds[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL);
        }
      }
    }
    ::close(server);
    ::close(client);
  }
  uint16_t target_;
  int listenFd_ = -1;
  std::thread thread_;
  std::mutex mutex_;   // guards sent_
  std::string sent_;
};

struct TlsCase {
  const char* name;
  TlsMode server;
  const char* client;      // FreeTDS "Encryption=" of the connection string
  bool connects;
  // The fake's encrypt_option answer: TRUE only when the whole connection is encrypted.
  const char* encrypted;   // the session's view: the whole connection over TLS
  // True when the password's plain bytes do not appear among the client's bytes.
  bool passwordHidden;     // the LOGIN7 travelled inside TLS
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class TlsModes : public ::testing::TestWithParam<TlsCase> {
protected:
  static void SetUpTestSuite() {
    // One server per mode, stored at index int(m) and shared by every case.
    for (TlsMode m : {TlsMode::Off, TlsMode::On, TlsMode::Require}) {
      ServerOptions o;
      o.tls = m;
      servers_[int(m)] = new FakeServer(o);
    }
  }
  static void TearDownTestSuite() {
    for (FakeServer*& s : servers_) {
      delete s;
      s = nullptr;
    }
  }
  static FakeServer* servers_[3];
};
FakeServer* TlsModes::servers_[3];

TEST_P(TlsModes, FreeTdsConnectsAsToSqlServer) {
  const TlsCase& c = GetParam();
  std::string clientBytes;
  {
    // Each case gets its own proxy in front of the server for its mode.
    RecordingProxy proxy(servers_[int(c.server)]->port);
    test::Odbc o;
    bool ok = o.connect(test::connString(proxy.port, kPassword, std::string("Encryption=") + c.client + ";"));
    ASSERT_EQ(ok, c.connects) << o.error;
    if (ok) {
      auto r = o.exec("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID");
      ASSERT_EQ(r.rows.size(), 1u) << r.allMessages();
      EXPECT_EQ(r.rows[0][0], c.encrypted);
      // Disconnecting first means the recording holds everything the client sent.
      SQLDisconnect(o.dbc);
      o.connected = false;
      clientBytes = proxy.clientBytes();
    }
  }
  if (c.connects) {
    // Finding the plain password bytes means the LOGIN7 crossed the wire unencrypted.
    EXPECT_EQ(clientBytes.find(loginPasswordBytes(utf8ToUtf16(kPassword))) == std::string::npos, c.passwordHidden);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, TlsModes,
    ::testing::Values(TlsCase{"ServerOffClientOff", TlsMode::Off, "off", true, "FALSE", false},
                      TlsCase{"ServerOffClientRequest", TlsMode::Off, "request", true, "FALSE", false},
                      TlsCase{"ServerOffClientRequire", TlsMode::Off, "require", false, "", false},
                      TlsCase{"ServerOnClientOff", TlsMode::On, "off", true, "FALSE", false},
                      TlsCase{"ServerOnClientRequest", TlsMode::On, "request", true, "FALSE", true},
                      TlsCase{"ServerOnClientRequire", TlsMode::On, "require", true, "TRUE", true},
                      TlsCase{"ServerRequireClientOff", TlsMode::Require, "off", false, "", false},
                      TlsCase{"ServerRequireClientRequest", TlsMode::Require, "request", true, "TRUE", true},
                      TlsCase{"ServerRequireClientRequire", TlsMode::Require, "require", true, "TRUE", true}),
    [](const ::testing::TestParamInfo<TlsCase>& i) { return std::string(i.param.name); });

}  // namespace
