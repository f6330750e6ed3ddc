/*
 * Checks TvxConvert's conversions and the platform's FloatToText that its number text builds on.
 * Floats are written with 15 significant digits and switch to exponent form outside 0.0001 to
 * 1e15. Text is parsed to bool, int, number and date, and dates are written as SQL literals.
 * Format strings are applied with either the object's own settings or the process-wide ones, which
 * ScopedFormatSettings swaps for the length of a scope. Base64 and day-fraction time conversions
 * follow. Most checks are tables run through TestWithParam and named by vxtest::CaseName.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "lib/vxLibConvert.h"
#include "platform/FloatText.h"

namespace {

using vxtest::DecimalComma;
using vxtest::DecimalPoint;

// ---- the platform's float text, which every number conversion here builds on ----

struct FloatTextCase {
  // Suffix for the generated test name.
  const char* name;
  // The double to write.
  double value;
  // Expected text with a point separator.
  const char* point;
  // Expected text with a comma separator.
  const char* comma;
};

class FloatTextTable : public testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatTextTable, FifteenDigitsAndExponentForm) {
  const FloatTextCase& c = GetParam();
  // The separator is passed on each call, so neither locale setting takes part.
  EXPECT_EQ(FloatToText(c.value, u'.'), QString::fromUtf8(c.point)) << c.value;
  EXPECT_EQ(FloatToText(c.value, u','), QString::fromUtf8(c.comma)) << c.value;
}

// 1e14 and 15-digit integers stay plain, while 0.00001 and 1e15 go to exponent form, written
// without a plus sign or leading zeros. 999999999999999.9 rounds at 15 digits to 1000000000000000
// and so prints 1E15. A 17-digit integer keeps 15 significant digits, and 0.3's binary error is
// hidden by the rounding.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatTextTable,
    testing::Values(FloatTextCase{"Zero", 0, "0", "0"}, FloatTextCase{"One", 1, "1", "1"},
                    FloatTextCase{"MinusThree", -3, "-3", "-3"}, FloatTextCase{"OneTenth", 0.1, "0.1", "0,1"},
                    FloatTextCase{"OneDecimal", 1234.5, "1234.5", "1234,5"},
                    FloatTextCase{"MinusHalf", -0.5, "-0.5", "-0,5"},
                    FloatTextCase{"OneThirdRoundsDown", 1.0 / 3, "0.333333333333333", "0,333333333333333"},
                    FloatTextCase{"TwoThirdsRoundsUp", 2.0 / 3, "0.666666666666667", "0,666666666666667"},
                    FloatTextCase{"SmallestPlain", 0.0001, "0.0001", "0,0001"},
                    FloatTextCase{"LargestNegativeExponent", 0.00001, "1E-5", "1E-5"},
                    FloatTextCase{"NegativeExponentWithDecimals", 1.5e-7, "1.5E-7", "1,5E-7"},
                    FloatTextCase{"LargestPlain", 1e14, "100000000000000", "100000000000000"},
                    FloatTextCase{"FifteenDigits", 123456789012345, "123456789012345", "123456789012345"},
                    FloatTextCase{"SmallestExponent", 1e15, "1E15", "1E15"},
                    FloatTextCase{"RoundsIntoExponent", 999999999999999.9, "1E15", "1E15"},
                    FloatTextCase{"LargeExponent", 1e20, "1E20", "1E20"},
                    FloatTextCase{"ExponentWithDecimals", 1.5e20, "1.5E20", "1,5E20"},
                    FloatTextCase{"SeventeenDigitsRounded", 12345678901234567.0, "1.23456789012346E16",
                                  "1,23456789012346E16"},
                    FloatTextCase{"BinaryFractionRounded", 0.3, "0.3", "0,3"},
                    FloatTextCase{"Hundred", 100, "100", "100"}),
    vxtest::CaseName<FloatTextCase>);

// ---- ToBool, ToStr, ToChar, ToInt ----

struct BoolCase {
  // Suffix for the generated test name.
  const char* name;
  // The text passed to ToBool.
  const char* text;
  // Expected result.
  bool expected;
};

class ToBoolTable : public testing::TestWithParam<BoolCase> {};

// True when the text starts with t or T or is exactly "1". Nothing is trimmed, so " T" and " 1"
// are false, and "10" is false.
TEST_P(ToBoolTable, StartsWithTOrEqualsOne) {
  EXPECT_EQ(TvxConvert::ToBool(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, ToBoolTable,
                         testing::Values(BoolCase{"True", "True", true}, BoolCase{"LowerT", "t", true},
                                         BoolCase{"UpperT", "T", true}, BoolCase{"One", "1", true},
                                         BoolCase{"AnyWordStartingWithT", "tomorrow", true},
                                         BoolCase{"Yes", "yes", false}, BoolCase{"Ten", "10", false},
                                         BoolCase{"Zero", "0", false}, BoolCase{"Empty", "", false},
                                         BoolCase{"BlankBeforeT", " T", false}, BoolCase{"F", "F", false},
                                         BoolCase{"BlankBeforeOne", " 1", false}),
                         vxtest::CaseName<BoolCase>);

TEST(ConvertToStr, BooleansAndCharacters) {
  // Booleans become "T"/"F" through ToStr and "1"/"0" through ToStrNum.
  EXPECT_EQ(TvxConvert::ToStr(true), "T");
  EXPECT_EQ(TvxConvert::ToStr(false), "F");
  EXPECT_EQ(TvxConvert::ToStrNum(true), "1");
  EXPECT_EQ(TvxConvert::ToStrNum(false), "0");
  EXPECT_EQ(TvxConvert::ToInt(true), 1);
  EXPECT_EQ(TvxConvert::ToInt(false), 0);
  // ToChar returns the first character, or the given default for an empty string.
  EXPECT_EQ(TvxConvert::ToChar("abc", u'x'), QChar(u'a'));
  EXPECT_EQ(TvxConvert::ToChar("", u'x'), QChar(u'x'));
}

TEST(ConvertToStr, NumbersUseTheObjectsOwnSeparator) {
  TvxConvert c;
  // The process-wide settings must not matter.
  const ScopedFormatSettings global(DecimalPoint());
  c.SetFormatSettings(DecimalComma());
  EXPECT_EQ(c.ToStr(1.5), "1,5");
  EXPECT_EQ(c.ToStr(42), "42");
  // A 16-digit int64 goes through the 15-digit float text: 9007199254740993 rounds to
  // 9,00719925474099E15. The 15-digit value below stays plain.
  EXPECT_EQ(c.ToStr(int64_t{9007199254740993}), "9,00719925474099E15");
  EXPECT_EQ(c.ToStr(int64_t{123456789012345}), "123456789012345");
  c.SetFormatSettings(DecimalPoint());
  EXPECT_EQ(c.ToStr(1.5), "1.5");
  // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
  // int.
  EXPECT_EQ(c.ToStr(-2147483647 - 1), "-2147483648");
}

struct IntCase {
  const char* name;
  const char* text;
  int expected;  // -7 is the default
};

class ToIntTable : public testing::TestWithParam<IntCase> {};

TEST_P(ToIntTable, ThirtyTwoBitOrDefault) {
  // Each case passes -7 as the default that ToInt returns on failure.
  EXPECT_EQ(TvxConvert::ToInt(QString::fromUtf8(GetParam().text), -7), GetParam().expected) << GetParam().text;
}

// A leading blank is accepted and a trailing one is not. Hex takes $ or 0x and is read as 32-bit
// unsigned: $FFFFFFFF wraps to -1, while 33 bits fall back to the default. Decimal text is
// range-checked exactly at both int limits.
INSTANTIATE_TEST_SUITE_P(Texts, ToIntTable,
                         testing::Values(IntCase{"Positive", "42", 42}, IntCase{"Negative", "-42", -42},
                                         IntCase{"PlusSign", "+5", 5}, IntCase{"LeadingBlank", " 42", 42},
                                         IntCase{"TrailingBlank", "42 ", -7}, IntCase{"Empty", "", -7},
                                         IntCase{"Decimal", "1.5", -7}, IntCase{"Letters", "abc", -7},
                                         IntCase{"DollarHex", "$1F", 31}, IntCase{"ZeroXHex", "0x10", 16},
                                         IntCase{"HexWrapsToMinusOne", "$FFFFFFFF", -1},
                                         IntCase{"HexBeyond32Bits", "$100000000", -7},
                                         IntCase{"Largest", "2147483647", 2147483647},
                                         IntCase{"BeyondLargest", "2147483648", -7},
                                         IntCase{"Smallest", "-2147483648", -2147483647 - 1},
                                         IntCase{"BeyondSmallest", "-2147483649", -7},
                                         IntCase{"SignAlone", "-", -7}, IntCase{"DollarAlone", "$", -7}),
                         vxtest::CaseName<IntCase>);

// ---- locale-dependent conversions, run under both settings ----

struct LocaleCase {
  // Suffix for the generated test name.
  const char* name;
  // The settings the test runs under.
  TFormatSettings settings;
};

class UnderLocale : public testing::TestWithParam<LocaleCase> {
protected:
  // Chooses the expected text for the settings being run.
  bool comma() const { return GetParam().settings.DecimalSeparator == u','; }
};

INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale,
                         testing::Values(LocaleCase{"DecimalPoint", DecimalPoint()},
                                         LocaleCase{"DecimalComma", DecimalComma()}),
                         vxtest::CaseName<LocaleCase>);

// FloatToStrSQL writes a point whatever the process-wide separator, and uses the same digit and
// exponent rules as FloatToText.
TEST_P(UnderLocale, FloatToStrSQLAlwaysWritesAPoint) {
  const ScopedFormatSettings s(GetParam().settings);
  const struct {
    double v;
    const char* sql;
  } cases[] = {{0.1, "0.1"}, {-3, "-3"}, {1234.5, "1234.5"}, {0, "0"},
               {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {-0.25, "-0.25"}, {1.0 / 3, "0.333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(TvxConvert::FloatToStrSQL(c.v), c.sql) << c.v;
}

// Only the process-wide decimal separator parses: the other one falls back to the default.
// Surrounding blanks and a leading separator (".5") are accepted. Inner blanks, NAN, INF and
// out-of-range exponents such as 1e999 give the default.
TEST_P(UnderLocale, ToNumReadsTheProcessWideSeparatorOnly) {
  const ScopedFormatSettings s(GetParam().settings);
  const double d = -1;
  EXPECT_EQ(TvxConvert::ToNum(comma() ? "1,5" : "1.5", d), 1.5);
  EXPECT_EQ(TvxConvert::ToNum(comma() ? "1.5" : "1,5", d), d);
  EXPECT_EQ(TvxConvert::ToNum(" 2 ", d), 2);
  EXPECT_EQ(TvxConvert::ToNum("-1e3", d), -1000);
  EXPECT_EQ(TvxConvert::ToNum(comma() ? ",5" : ".5", d), 0.5);
  for (const char* bad : {"", "x", "1e", "--1", "1 000", "1.2.3", "NAN", "INF", "1e999"})
    EXPECT_EQ(TvxConvert::ToNum(bad, d), d) << bad;
}

// The local form is day.month.year under the comma settings and month/day/year under the point
// settings, while the ISO form parses under both. 12:00 adds 0.5 of a day.
TEST_P(UnderLocale, ToDateTimeFollowsTheProcessWideDateOrder) {
  const ScopedFormatSettings s(GetParam().settings);
  const TDateTime d = DateTime::EncodeDate(2024, 3, 5);
  EXPECT_EQ(TvxConvert::ToDateTime(comma() ? "5.3.2024" : "3/5/2024", -1), d);
  EXPECT_DOUBLE_EQ(TvxConvert::ToDateTime("2024-03-05 12:00", -1), d + 0.5);
  EXPECT_EQ(TvxConvert::ToDateTime("not a date", -1), -1);
  EXPECT_EQ(TvxConvert::ToDateTime("", -1), -1);
}

// Dates are written as yyyymmdd and any time part is dropped. 0, 0.75 and -0.5 all give 19000101.
TEST_P(UnderLocale, DatesAsSQLLiteralsIgnoreTheLocale) {
  const ScopedFormatSettings s(GetParam().settings);
  const TDateTime day = DateTime::EncodeDate(2024, 3, 5);
  const struct {
    TDateTime v;
    const char* sql;
  } dates[] = {{0, "19000101"}, {0.75, "19000101"}, {-0.5, "19000101"},
               {DateTime::EncodeDate(2000, 1, 1), "20000101"}, {-1, "18991229"}, {day + 0.999, "20240305"}};
  for (const auto& c : dates) EXPECT_EQ(TvxConvert::DateToStrSQL(c.v), c.sql) << c.v;
  const struct {
    TDateTime v;
    const char* sql;
  } times[] = {{day + DateTime::EncodeTime(14, 7, 9, 45), "20240305 14:7:9:45"},
               {day, "20240305"},
               {day + DateTime::EncodeTime(0, 0, 0, 500), "20240305 0:0:0:500"},
               {day + DateTime::EncodeTime(23, 59, 59, 999), "20240305 23:59:59:999"},
               {0.5, "19000101 12:0:0:0"},
               {0, "19000101"}};
  // Date and time are written as "yyyymmdd h:m:s:ms" without zero padding. An exact midnight drops
  // the time, while 500 ms alone is enough to keep it.
  for (const auto& c : times) EXPECT_EQ(TvxConvert::DateTimeToStrSQL(c.v), c.sql) << c.v;
}

// The process-wide settings are set to the opposite separator, so the output can only come from
// the object's settings.
TEST_P(UnderLocale, FormatNumUsesTheObjectsSettings) {
  TvxConvert c;
  c.SetFormatSettings(GetParam().settings);
  const ScopedFormatSettings other(comma() ? DecimalPoint() : DecimalComma());
  const struct {
    const char* format;
    double v;
    const char* point;
    const char* comma;
  } cases[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89", "1.234.567,89"},
      {"#,##0.00", 999.999, "1,000.00", "1.000,00"},
      {"#,##0", -1234, "-1,234", "-1.234"},
      {"0.00", 0, "0.00", "0,00"},
      {"0.###", 1.5, "1.5", "1,5"},
      {"0.###", 2, "2", "2"},
      {"000", 7, "007", "007"},
      {"0.00;(0.00)", -5, "(5.00)", "(5,00)"},
      {"0.00;(0.00);zero", 0, "zero", "zero"},
      {"$#,##0.00", 1234.5, "$1,234.50", "$1.234,50"},
      {"0.0", -0.04, "0.0", "0,0"},
      {"0.00E+00", 12345, "1.23E+04", "1,23E+04"},
      {"", 1.5, "1.5", "1,5"},
  };
  // 999.999 rounds at two decimals into a carry to 1,000.00. ";" sections give the negative and
  // zero forms. -0.04 with "0.0" prints with no minus sign, and an empty format falls back to
  // plain number text.
  for (const auto& k : cases)
    EXPECT_EQ(c.FormatNum(k.format, k.v), comma() ? k.comma : k.point) << k.format << " " << k.v;
}

TEST(ConvertFormatNum, ExplicitSeparatorsAndZeroForUnchanged) {
  // The thousand separator is passed first and the decimal separator second, on each call.
  EXPECT_EQ(TvxConvert::FormatNum("#,##0.00", u'\'', u'.', 1234.5), "1'234.50");
  EXPECT_EQ(TvxConvert::FormatNum("#,##0.00", u'.', u',', 1234.5), "1.234,50");
  const TFormatSettings system = TFormatSettings::FromSystemLocale();
  // A null QChar for both separators takes the system locale's decimal separator.
  EXPECT_EQ(TvxConvert::FormatNum("0.0", QChar(), QChar(), 2.5), QString("2") + system.DecimalSeparator + "5");
}

TEST(ConvertSeparators, ZeroLeavesASeparatorAlone) {
  TFormatSettings fs = DecimalPoint();
  // A null QChar leaves that separator as it was: the comma thousand separator stays while the
  // decimal becomes ';'.
  TvxConvert::ChangeNumSeparators(QChar(), u';', fs);
  EXPECT_EQ(fs.ThousandSeparator, QChar(u','));
  EXPECT_EQ(fs.DecimalSeparator, QChar(u';'));
  TvxConvert::ChangeNumSeparators(u' ', QChar(), fs);
  EXPECT_EQ(fs.ThousandSeparator, QChar(u' '));
  EXPECT_EQ(fs.DecimalSeparator, QChar(u';'));
  TvxConvert::ChangeDateSeparator(QChar(), fs);
  EXPECT_EQ(fs.DateSeparator, QChar(u'/'));
  TvxConvert::ChangeDateSeparator(u'-', fs);
  EXPECT_EQ(fs.DateSeparator, QChar(u'-'));

  TvxConvert c;
  c.SetFormatSettings(DecimalPoint());
  // The object form changes only its own settings, and its ToStr follows them at once.
  c.ChangeNumSeparators(u'.', u',');
  EXPECT_EQ(c.FormatSettings().DecimalSeparator, QChar(u','));
  EXPECT_EQ(c.ToStr(0.5), "0,5");
  c.ChangeDateSeparator(u'.');
  EXPECT_EQ(c.FormatSettings().DateSeparator, QChar(u'.'));
}

TEST(ConvertTextToFloat, SeparatorsPerCall) {
  double v = -1;
  // The arguments are thousand separator, decimal separator, text and result. Surrounding blanks
  // and exponents are accepted.
  EXPECT_TRUE(TvxConvert::TextToFloat(u',', u'.', "1234.5", v));
  EXPECT_EQ(v, 1234.5);
  EXPECT_TRUE(TvxConvert::TextToFloat(u'.', u',', " 12,5 ", v));
  EXPECT_EQ(v, 12.5);
  EXPECT_TRUE(TvxConvert::TextToFloat(u'.', u',', "-1,5E2", v));
  EXPECT_EQ(v, -150);
  v = -1;
  // Thousand separators are rejected in the input, so with '.' as thousand separator "1.5" fails
  // too. A failed parse leaves v at -1.
  for (const char* bad : {"1,234.5", "12.5x", "", "abc", "1.5"}) {
    EXPECT_FALSE(TvxConvert::TextToFloat(u'.', u',', bad, v)) << bad;
    EXPECT_EQ(v, -1) << bad;
  }
  Currency cur{0};
  EXPECT_TRUE(TvxConvert::TextToFloat(u',', u'.', "12.34567", cur));
  // Currency keeps four decimals scaled: 12.34567 becomes 123456.7 and rounds to 123457. 1e300 is
  // out of its range, so the parse fails.
  EXPECT_EQ(cur.Scaled, 123457);
  EXPECT_FALSE(TvxConvert::TextToFloat(u',', u'.', "1e300", cur));
}

// Month names come from the object's settings. Index 11 is December, and a fraction of a day does
// not change the month.
TEST(ConvertLongMonthName, FromTheObjectsSettings) {
  TvxConvert c;
  TFormatSettings fs = DecimalPoint();
  c.SetFormatSettings(fs);
  EXPECT_EQ(c.LongMonthName(DateTime::EncodeDate(2024, 3, 5)), "March");
  fs.LongMonthNames[11] = QStringLiteral("Dezember");
  c.SetFormatSettings(fs);
  EXPECT_EQ(c.LongMonthName(DateTime::EncodeDate(1999, 12, 31) + 0.9), "Dezember");
}

// ---- Base64 ----

struct EncodeCase {
  // Suffix for the generated test name.
  const char* name;
  // The raw bytes.
  QByteArray bytes;
  // Their Base64 text.
  const char* text;
};

class Base64Encode : public testing::TestWithParam<EncodeCase> {};

// Covers the QByteArray and pointer forms of both directions. The pointer decode takes strlen, so
// it stops at the text's end.
TEST_P(Base64Encode, EncodesAndDecodesBack) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(TvxConvert::Encode(c.bytes), c.text);
  EXPECT_EQ(TvxConvert::Encode(c.bytes.constData(), c.bytes.size()), c.text);
  EXPECT_EQ(TvxConvert::Decode(QString::fromLatin1(c.text)), c.bytes);
  EXPECT_EQ(TvxConvert::Decode(c.text, static_cast<int>(strlen(c.text))), c.bytes);
}

// One byte gives two characters plus "==" and two bytes give three plus "=". The last two cases
// check '/' and '+' in the alphabet and that a NUL byte is encoded.
INSTANTIATE_TEST_SUITE_P(Bytes, Base64Encode,
                         testing::Values(EncodeCase{"Empty", "", ""}, EncodeCase{"OneByte", "a", "YQ=="},
                                         EncodeCase{"TwoBytes", "ab", "YWI="}, EncodeCase{"ThreeBytes", "abc", "YWJj"},
                                         EncodeCase{"FourBytes", "abcd", "YWJjZA=="},
                                         EncodeCase{"HighBytesAndNul", QByteArray("\xFF\xFE\x00", 3), "//4A"},
                                         EncodeCase{"PlusSigns", QByteArray("\xFB\xEF\xBE", 3), "++++"}),
                         vxtest::CaseName<EncodeCase>);

TEST(Base64EncodeText, OneBytePerCharacter) {
  // Each character is taken as one byte, so U+00FF becomes the single byte 0xFF, and decoding
  // reverses it.
  EXPECT_EQ(TvxConvert::EncodeText(QStringLiteral("abc")), "YWJj");
  EXPECT_EQ(TvxConvert::EncodeText(QString(QChar(0xFF))), "/w==");
  EXPECT_EQ(TvxConvert::DecodeText("/w=="), QString(QChar(0xFF)));
}

// Suffix for the generated test name.
struct DecodeCase {
  const char* name;
  // Text to decode.
  QString text;
  // Bytes expected back.
  QByteArray expected;
};

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

// Decoding stops at the first character outside the alphabet, '=' included, and decodes what came
// before it. Two characters before a stop give one byte and one character gives none. Text without
// a stop whose length is not a multiple of four gives nothing ("YWJ", "YWJjZ").
TEST_P(Base64Decode, StopsAtTheFirstCharacterOutsideTheAlphabet) {
  EXPECT_EQ(TvxConvert::Decode(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Decode,
    testing::Values(DecodeCase{"LengthThree", "YWJ", ""}, DecodeCase{"LengthFive", "YWJjZ", ""},
                    DecodeCase{"Empty", "", ""}, DecodeCase{"TwoBytes", "YWI=", "ab"},
                    DecodeCase{"StopAtThirdKeepsOne", "YW=j", "a"}, DecodeCase{"StopAtSecondKeepsNone", "Y===", ""},
                    DecodeCase{"StopAtFirstKeepsNone", "====", ""},
                    DecodeCase{"NothingAfterTheStopIsRead", "YWI=YWJj", "ab"},
                    DecodeCase{"FullGroupsThenPadding", "YWJj====", "abc"},
                    DecodeCase{"BlankStops", "YWJj YWJ", "abc"},
                    DecodeCase{"WideCharacterStops", QString("YWJ") + QChar(0x20AC), "ab"},
                    DecodeCase{"NulStops", QString("YW") + QChar(0) + "j", "a"},
                    DecodeCase{"LineBreakStops", "YWJj\nYWJ", "abc"}),
    vxtest::CaseName<DecodeCase>);

TEST(Base64Decode, PointerFormTakesTheLengthInBytes) {
  // The length counts bytes of the text: 4 makes one whole group, 3 makes none, and a null pointer
  // gives empty output in either direction.
  EXPECT_EQ(TvxConvert::Decode("YWJjYWJj", 4), "abc");
  EXPECT_EQ(TvxConvert::Decode("YWJjYWJj", 3), "");
  EXPECT_EQ(TvxConvert::Decode(nullptr, 4), "");
  EXPECT_EQ(TvxConvert::Encode("abcdef", 3), "YWJj");
  EXPECT_EQ(TvxConvert::Encode(nullptr, 3), "");
}

// ---- times ----

TEST(ConvertTimes, MillisecondsSecondsAndBack) {
  // There are 86,400,000 ms in a day, so 43,200,000 is 0.5 and negative values give negative days.
  EXPECT_DOUBLE_EQ(TvxConvert::MiliSecondsToTime(43200000), 0.5);
  EXPECT_DOUBLE_EQ(TvxConvert::MiliSecondsToTime(-86400000), -1);
  EXPECT_DOUBLE_EQ(TvxConvert::SecondsToTime(3600), 1.0 / 24);
  // Beyond 2 147 483 seconds a 32-bit product would wrap; the result stays right.
  EXPECT_DOUBLE_EQ(TvxConvert::SecondsToTime(3000000), 3000000.0 / 86400);
  const struct {
    double seconds;
    int expected;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {0.499, 0}, {86400, 86400}, {-1.5, -2}, {59.9994, 60}};
  for (const auto& c : cases)
    EXPECT_EQ(TvxConvert::TimeToSeconds(c.seconds / 86400.0), c.expected) << c.seconds;
  // Whole seconds survive the round trip exactly, up to 1,000,000.
  for (int s : {0, 1, 59, 3599, 86399, 1000000})
    EXPECT_EQ(TvxConvert::TimeToSeconds(TvxConvert::SecondsToTime(s)), s) << s;
}

}  // namespace
