#pragma once
// Values of the engine: conversion between SQL Server types, comparison in the
// default collation, arithmetic and text forms.
#include "tools/standin/engine/EngineApi.h"

#include <string>

namespace standin {

// An error raised while running a statement, with SQL Server's number and class.
struct SqlError {
  int number = 0;
  int severity = 16;
  int state = 1;
  u16 text;
  bool abortsBatch = false;   // ends the batch (conversion errors, unknown objects...)
  u16 procedure;
  int line = 0;
  int nest = -1;              // nest level where it was raised
};

[[noreturn]] void raise(int number, int severity, const u16& text, bool abortsBatch = false, int state = 1);

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

const char* typeName(SqlType t);
bool isStringType(SqlType t);
bool isUnicodeType(SqlType t);
bool isIntegerType(SqlType t);
bool isNumericType(SqlType t);
bool isDateType(SqlType t);
int typePrecedence(SqlType t);
TypeInfo typeOfValue(const Value& v);       // a natural type for a value without declared type
// The type a value is handled as: its declared type when the value's representation
// fits that type, otherwise the value's natural type (a NULL keeps the declared type).
TypeInfo valueType(const Value& v, const TypeInfo& declared);
u16 typeDisplay(const TypeInfo& t);          // nvarchar(128), decimal(10,2)...

// Text of a value as CAST(v AS nvarchar) gives it. 'src' refines the form (bit, dates, money).
u16 toText(const Value& v, const TypeInfo& src, int style = 0);
// Converts a value to a type, raising SQL Server's conversion errors. 'tryOnly' returns NULL instead.
Value convert(const Value& v, const TypeInfo& src, const TypeInfo& dst, int style = 0, bool tryOnly = false);

// Comparison after converting to the higher-precedence type; strings in the default collation.
int compareValues(const Value& a, const TypeInfo& ta, const Value& b, const TypeInfo& tb);
// The common type of two operands (for comparison, arithmetic, CASE results).
TypeInfo commonType(const TypeInfo& a, const TypeInfo& b);

// Arithmetic: op is one of + - * / % & | ^. Result type is written to 'rt'.
Value arith(const std::string& op, const Value& a, const TypeInfo& ta, const Value& b, const TypeInfo& tb, TypeInfo& rt);

// Types the engine names often.
namespace types {
inline constexpr TypeInfo kTinyInt{SqlType::TinyInt, 1, 3, 0};
inline constexpr TypeInfo kSmallInt{SqlType::SmallInt, 2, 5, 0};
inline constexpr TypeInfo kInt{SqlType::Int, 4, 10, 0};
inline constexpr TypeInfo kBigInt{SqlType::BigInt, 8, 19, 0};
inline constexpr TypeInfo kBit{SqlType::Bit, 1, 1, 0};
inline constexpr TypeInfo kFloat{SqlType::Float, 8, 53, 0};
inline constexpr TypeInfo kDateTime{SqlType::DateTime, 8, 23, 3};
inline constexpr TypeInfo kDateTime2{SqlType::DateTime2, 8, 27, 7};
inline constexpr TypeInfo kDate{SqlType::Date, 3, 10, 0};
inline constexpr TypeInfo kGuid{SqlType::UniqueIdentifier, 16, 0, 0};
inline constexpr TypeInfo kVariant{SqlType::SqlVariant, 8016, 0, 0};
inline constexpr TypeInfo kSysname{SqlType::NVarChar, 128, 0, 0};
inline constexpr TypeInfo kIdentity{SqlType::Numeric, 17, 38, 0};   // @@IDENTITY, SCOPE_IDENTITY()
constexpr TypeInfo nvarchar(int n) { return TypeInfo{SqlType::NVarChar, n, 0, 0}; }
constexpr TypeInfo varchar(int n) { return TypeInfo{SqlType::VarChar, n, 0, 0}; }
constexpr TypeInfo varbinary(int n) { return TypeInfo{SqlType::VarBinary, n, 0, 0}; }
constexpr TypeInfo chr(int n) { return TypeInfo{SqlType::Char, n, 0, 0}; }
}  // namespace types

bool isDecimalType(SqlType t);   // decimal, numeric, money, smallmoney
bool isBinaryType(SqlType t);    // binary, varbinary, image

// Date helpers
bool parseDateTime(const u16& s, DateTimeValue& out, bool& hasDate, bool& hasTime);
DateTimeValue nowLocal();
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);
constexpr int64_t kTicksPerDay = 864000000000LL;

// datetimeoffset(scale): its length in bytes and precision follow the scale.
TypeInfo dateTimeOffsetType(int scale);
DateTimeValue utcOf(const DateTimeOffsetValue& v);
DateTimeOffsetValue atOffset(const DateTimeValue& utc, int offsetMinutes);   // the instant seen at an offset
bool inDateRange(const DateTimeValue& d);                                    // 0001-01-01 to 9999-12-31
// An offset written {+|-}hh:mm, within -14:00 and +14:00, in minutes.
bool parseOffset(const u16& s, int& minutes);
u16 offsetText(int minutes);                                                 // +05:30
// A date and time with an optional trailing offset (none: +00:00; no date: 1900-01-01).
bool parseDateTimeOffset(const u16& s, DateTimeOffsetValue& out, bool& hasOffset);

u16 guidText(const Guid& g);
bool parseGuid(const u16& s, Guid& g);
Guid newGuid();

double decimalToDouble(const Decimal& d);
Decimal decimalFromDouble(double v, int scale);
Decimal rescale(const Decimal& d, int scale);   // rounds half away from zero
u16 decimalText(const Decimal& d);

// A hashable key of a value: equal keys mean equal values under the default collation.
std::string valueKey(const Value& v);

}  // namespace standin
