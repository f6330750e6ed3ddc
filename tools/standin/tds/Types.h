#pragma once
// TYPE_INFO and value codecs: encoding of result columns, rows and return values,
// decoding of RPC parameters. Every SqlType of EngineApi.h is handled both ways.

#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/tds/Wire.h"

namespace standin::tds {

// Wire type codes.
enum : uint8_t {
  TY_NULL = 0x1F, TY_INT1 = 0x30, TY_BIT = 0x32, TY_INT2 = 0x34, TY_INT4 = 0x38,
  TY_DATETIM4 = 0x3A, TY_FLT4 = 0x3B, TY_MONEY = 0x3C, TY_DATETIME = 0x3D, TY_FLT8 = 0x3E,
  TY_MONEY4 = 0x7A, TY_INT8 = 0x7F, TY_GUID = 0x24, TY_INTN = 0x26, TY_DECIMAL = 0x37,
  TY_NUMERIC = 0x3F, TY_BITN = 0x68, TY_DECIMALN = 0x6A, TY_NUMERICN = 0x6C, TY_FLTN = 0x6D,
  TY_MONEYN = 0x6E, TY_DATETIMN = 0x6F, TY_DATEN = 0x28, TY_TIMEN = 0x29, TY_DATETIME2N = 0x2A,
  TY_DATETIMEOFFSETN = 0x2B, TY_CHAR = 0x2F, TY_VARCHAR = 0x27, TY_BINARY = 0x2D, TY_VARBINARY = 0x25,
  TY_BIGVARBIN = 0xA5, TY_BIGVARCHR = 0xA7, TY_BIGBINARY = 0xAD, TY_BIGCHAR = 0xAF,
  TY_NVARCHAR = 0xE7, TY_NCHAR = 0xEF, TY_XML = 0xF1, TY_UDT = 0xF0, TY_TEXT = 0x23,
  TY_IMAGE = 0x22, TY_NTEXT = 0x63, TY_SSVARIANT = 0x62, TY_TVP = 0xF3
};

// The collation reported at login and used on every character column:
// SQL_Latin1_General_CP1_CI_AS (LCID 0x0409, flags 0xD0, sort id 0x34).
extern const uint8_t kCollation[5];

// Days from 0001-01-01 to 1900-01-01.
constexpr int64_t kDaysTo1900 = 693595;
constexpr int64_t kTicksPerDay = 864000000000LL;   // 100 ns ticks

// Clamps lengths, precisions and scales and maps the legacy LOB types to (max) types.
TypeInfo normalizeType(const TypeInfo& t);
// The type of a result column: text, ntext and image stay themselves (COLMETADATA and
// rows carry them in their legacy form, with text pointers); others as normalizeType.
TypeInfo columnType(const TypeInfo& t);

// SQL Server describes a NOT NULL column of a fixed-length type (int, bit, float,
// money, datetime and their kin) with the type's fixed-length code (INT4, BIT, ...) and
// a nullable one with the variable-length code (INTN, BITN, ...). Returns the
// fixed-length code, or 0 for a type that has none (decimal, dates, strings, ...).
uint8_t fixedLengthCode(SqlType t);

// TYPE_INFO and value of a column or parameter (t normalized). A NOT NULL column
// (nullable false) of a type with a fixed-length code uses that code, and its values
// carry no length prefix; NULL values of it travel only in an NBCROW's bitmap.
void encodeTypeInfo(ByteWriter& w, const TypeInfo& t, bool nullable = true);
void encodeValue(ByteWriter& w, const TypeInfo& t, const Value& v, bool nullable = true);

// A TYPE_INFO whose type code the stand-in does not know. What follows cannot be
// read (its length is unknown), but the stream is not broken by the client: SQL Server
// answers such a parameter with error 8009 and the session goes on.
struct UnknownTypeError : ProtocolError {
  explicit UnknownTypeError(uint8_t c) : ProtocolError("unknown data type"), code(c) {}
  uint8_t code;
};

// Decodes one TYPE_INFO and the value that follows (an RPC parameter).
void decodeTypeAndValue(ByteReader& r, TypeInfo& type, Value& value);

// Value coercions used by the encoder (best effort between kinds).
bool valueIsNull(const Value& v);
std::u16string valueToText(const Value& v);

}  // namespace standin::tds
