/*
 * Tests for the dynamic value type Variant and for the routines that turn floats and integers into
 * text and back. They cover how Empty and Null differ, how each integer kind wraps to its width,
 * how text converts under the active format settings, exact currency, equality across kinds and
 * the cases where it raises, copy-on-write arrays, and general, precision-limited and
 * pattern-driven float text. ScopedFormatSettings installs the settings that text conversions read
 * for one scope, so each test that parses or prints decimals first sets the invariant ones.
 */
#include <climits>

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/FloatText.h"
#include "platform/Variant.h"

namespace {

// Starts from the invariant settings and swaps the separators to a decimal comma and thousands
// point, so ConversionsFromText can show that a point then stops being a decimal separator.
TFormatSettings decimalComma() {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.DateSeparator = u'.';
  fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  return fs;
}

TEST(Variant, EmptyAndNullAreDistinct) {
  const Variant empty;
  const Variant null = Variant::Null();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(null.IsEmpty());
  // SameValue keeps the two states apart: each equals only another value of its own state.
  EXPECT_FALSE(empty.SameValue(null));
  EXPECT_TRUE(empty.SameValue(Variant()));
  EXPECT_TRUE(null.SameValue(Variant::Null()));
  // Empty converts to neutral values; Null refuses.
  EXPECT_EQ(empty.ToString(), QString());
  EXPECT_EQ(empty.ToInt64(), 0);
  EXPECT_THROW(null.ToString(), EVariantError);
  EXPECT_THROW(null.ToInt64(), EVariantError);
}

TEST(Variant, IntegerKindsKeepTheirWidth) {
  struct Case { VarType kind; int64_t in; int64_t out; };
  // Each case gives the input, the kind and the value expected after wrapping to that kind's
  // width: ShortInt 200 becomes 200-256 = -56, Byte 300 keeps its low 8 bits as 44, SmallInt 40000
  // becomes 40000-65536 = -25536, Word -1 becomes 65535, Integer 2^32 becomes 0 and LongWord -1
  // becomes 4294967295.
  const Case cases[] = {
      {VarType::ShortInt, 200, -56}, {VarType::Byte, 300, 44},       {VarType::SmallInt, 40000, -25536},
      {VarType::Word, -1, 65535},     {VarType::Integer, 1LL << 32, 0}, {VarType::LongWord, -1, 4294967295LL},
      {VarType::Int64, -5, -5},
  };
  for (const Case& c : cases) {
    // FromInt stores the int64 under the given kind, and the expected values show it cut to that
    // kind's width in two's complement.
    const Variant v = Variant::FromInt(c.in, c.kind);
    EXPECT_EQ(v.Type(), c.kind);
    EXPECT_EQ(v.ToInt64(), c.out) << v.TypeName().toStdString();
    EXPECT_TRUE(v.IsOrdinal());
    EXPECT_TRUE(v.IsNumeric());
  }
}

TEST(Variant, ConversionsFromText) {
  ScopedFormatSettings point(TFormatSettings::Invariant());
  EXPECT_EQ(Variant("42").ToInt64(), 42);
  // Blanks are skipped and the '$' prefix reads the rest as hexadecimal, so 1F gives 31.
  EXPECT_EQ(Variant(" $1F ").ToInt64(), 31);
  EXPECT_DOUBLE_EQ(Variant("2.5").ToDouble(), 2.5);
  EXPECT_EQ(Variant("2.5").ToInt64(), 2);   // banker's rounding of the number
  // 3.5 goes up to the even 4 while 2.5 goes down to the even 2, so together the two lines show
  // the tie rule rather than truncation.
  EXPECT_EQ(Variant("3.5").ToInt64(), 4);
  EXPECT_TRUE(Variant("true").ToBool());
  EXPECT_FALSE(Variant("0").ToBool());
  EXPECT_THROW(Variant("abc").ToDouble(), EVariantError);
  EXPECT_THROW(Variant("yes").ToBool(), EVariantError);
  {
    ScopedFormatSettings comma(decimalComma());
    EXPECT_DOUBLE_EQ(Variant("2,5").ToDouble(), 2.5);
    EXPECT_EQ(Variant(2.5).ToString(), QStringLiteral("2,5"));
    // The thousands point set in decimalComma is not accepted when parsing, so grouped text
    // raises.
    EXPECT_THROW(Variant("1.000,5").ToDouble(), EVariantError);
    // Under a decimal comma a point is no decimal separator.
    for (const char* text : {"2.5", ".5", "1.0"}) {
      EXPECT_THROW(Variant(text).ToDouble(), EVariantError) << text;
      double d = 0;
      // TryTextToFloat takes the decimal separator as an argument and reports failure by returning
      // false instead of raising.
      EXPECT_FALSE(TryTextToFloat(QString::fromLatin1(text), u',', d)) << text;
    }
  }
  EXPECT_EQ(Variant(2.5).ToString(), QStringLiteral("2.5"));
}

TEST(Variant, CurrencyIsExact) {
  ScopedFormatSettings point(TFormatSettings::Invariant());
  // Currency holds the value times 10000, so 1234.5678 prints exactly, Currency{-12500} prints as
  // -1.25, Currency{30000} prints as 3 with its zeros dropped, and 7 becomes 70000.
  const Variant c(Currency::FromDouble(1234.5678));
  EXPECT_EQ(c.ToString(), QStringLiteral("1234.5678"));
  EXPECT_EQ(Variant(Currency{-12500}).ToString(), QStringLiteral("-1.25"));
  EXPECT_EQ(Variant(Currency{30000}).ToString(), QStringLiteral("3"));
  EXPECT_EQ(Variant(7).ToCurrency().Scaled, 70000);
  // A double beyond the range of the scaled integer raises instead of wrapping.
  EXPECT_THROW(Currency::FromDouble(1e300), EVariantError);
}

TEST(Variant, BooleanIsMinusOneAsNumber) {
  EXPECT_EQ(Variant(true).ToInt64(), -1);
  EXPECT_EQ(Variant(false).ToInt64(), 0);
  EXPECT_EQ(Variant(true).ToString(), QStringLiteral("True"));
}

TEST(Variant, SameValueAcrossKinds) {
  ScopedFormatSettings point(TFormatSettings::Invariant());
  struct Case { Variant a, b; bool same; };
  const Case cases[] = {
      {Variant(1), Variant(int64_t(1)), true},
      {Variant(1), Variant(1.0), true},
      {Variant("1"), Variant(1), true},
      {Variant("1.0"), Variant(1), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("abc"), Variant("abc"), true},
      {Variant(""), Variant(), false},
      {Variant(""), Variant::Null(), false},
      {Variant(0), Variant(), false},
      {Variant(QByteArray("ab")), Variant(QByteArray("ab")), true},
      {Variant(QByteArray("ab")), Variant(QByteArray("ac")), false},
      {Variant(QVector<Variant>{1, "x"}), Variant(QVector<Variant>{1, "x"}), true},
      {Variant(QVector<Variant>{1, "x"}), Variant(QVector<Variant>{1}), false},
      {Variant(true), Variant(true), true},
      {Variant(Currency{10000}), Variant(1), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.SameValue(c.b), c.same) << c.a.TypeName().toStdString() << " vs " << c.b.TypeName().toStdString();
    EXPECT_EQ(c.b.SameValue(c.a), c.same);
  }
}

// Equality reads a text as the other value's kind and raises when it is not one.
TEST(Variant, SameValueRaisesForValuesThatCannotBeCompared) {
  ScopedFormatSettings point(TFormatSettings::Invariant());
  struct Case { const char* name; Variant a, b; };
  // Each text here cannot be read as the other value's kind; "1,5" fails because the invariant
  // settings take only a point.
  const Case cases[] = {
      {"text against an integer", Variant("abc"), Variant(1)},
      {"text against a double", Variant("1,5"), Variant(1.5)},
      {"text against currency", Variant("x"), Variant(Currency{10000})},
      {"text against a date", Variant("not a date"), Variant::FromDate(45000)},
      {"text against a Boolean", Variant("yes"), Variant(true)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.a.SameValue(c.b), EVariantError) << c.name;
    // operator== raises just as SameValue does, and here it is called with the operands swapped.
    EXPECT_THROW((void)(c.b == c.a), EVariantError) << c.name;
  }
  EXPECT_TRUE(Variant("true").SameValue(Variant(true)));
  // Text against a date is read as the date's serial number.
  EXPECT_TRUE(Variant("45000").SameValue(Variant::FromDate(45000)));
  // Text compared with Null gives false instead of raising.
  EXPECT_FALSE(Variant("abc").SameValue(Variant::Null()));
}

TEST(Variant, ArraysCopyOnWrite) {
  Variant a(QVector<Variant>{1, 2, 3});
  Variant b = a;
  // Writing through b leaves a unchanged, so the two copies share storage only until one of them
  // is written.
  b.SetArrayItem(0, 9);
  EXPECT_EQ(a.ArrayItem(0).ToInt(), 1);
  EXPECT_EQ(b.ArrayItem(0).ToInt(), 9);
  EXPECT_EQ(a.ArrayHighBound(), 2);
  // Three items give a high bound of 2, so index 3 is out of range and raises.
  EXPECT_THROW(a.ArrayItem(3), EVariantError);
  // A byte array acts as an array whose items are Byte variants.
  const Variant bytes(QByteArray("\x01\xff", 2));
  EXPECT_EQ(bytes.ArrayItem(1).ToInt(), 255);
  EXPECT_EQ(bytes.ArrayItem(1).Type(), VarType::Byte);
}

TEST(FloatText, GeneralFormat) {
  struct Case { double v; const char* text; };
  // General format keeps at most 15 significant digits. 1/3 gives fifteen threes, and 0.1+0.2
  // prints as 0.3. The 15-digit integer stays plain, while the 16-digit one and 1E15 switch to
  // exponent form. 0.0001 stays plain, while 0.00001 becomes 1E-5.
  const Case cases[] = {
      {0, "0"},        {1, "1"},           {-1.5, "-1.5"},          {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},     {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"}, {1234567890123456.0, "1.23456789012346E15"},
      {1e15, "1E15"},  {1e20, "1E20"},     {0.0001, "0.0001"},      {0.00001, "1E-5"},
      {-0.000012345, "-1.2345E-5"},         {100, "100"},            {99999.5, "99999.5"},
      {0.1 + 0.2, "0.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.v, u'.'), QString::fromLatin1(c.text)) << c.text;
  EXPECT_EQ(FloatToText(1.5, u','), QStringLiteral("1,5"));
}

// Integers: the plain form read directly, everything else as Qt reads it.
TEST(FloatText, TextToInt) {
  struct Case { const char* text; bool ok; int value; };
  const Case cases[] = {
      {"42", true, 42},         {"-7", true, -7},           {"007", true, 7},       {"-0", true, 0},
      {"999999999", true, 999999999},   {"1234567890", true, 1234567890},   {"-2147483648", true, INT_MIN},
      {"2147483648", false, 0}, {"", false, 0},             {"-", false, 0},        {"12a", false, 0},
      {"1.5", false, 0},        {"--1", false, 0},
  };
  for (const Case& c : cases) {
    // ok starts as the opposite of the expected result, so a call that never sets it fails the
    // check.
    bool ok = !c.ok;
    const int v = TextToInt(QString::fromLatin1(c.text), &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Fewer digits round the exact binary value; an exact half goes to the even digit.
TEST(FloatText, PrecisionRoundsTheExactValue) {
  struct Case { double v; int precision; const char* text; };
  // 0.125 and 0.375 are exact binary halves and go to the even digit. 0.15 is stored slightly
  // below 0.15, so it gives 0.1. 999.5 rounds to 1000, which has more digits than 3 and so takes
  // exponent form. Precision 0 yields one digit, and a request for 30 yields 18 significant
  // digits.
  const Case cases[] = {
      {0.125, 2, "0.12"},   {0.375, 2, "0.38"},   {2.5, 1, "2"},        {3.5, 1, "4"},
      {0.15, 1, "0.1"},     {9.96, 2, "10"},      {999.5, 3, "1E3"},    {-0.000125, 2, "-0.00013"},
      {1234.5678, 30, "1234.56780000000003"},     {1234.5678, 0, "1E3"},
      {5e-324, 15, "4.94065645841247E-324"},      {1.7976931348623157e308, 15, "1.79769313486232E308"},
      {-1e-5, 15, "-1E-5"}, {123456789012345678.0, 18, "123456789012345680"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FloatToText(c.v, u'.', c.precision), QString::fromLatin1(c.text)) << c.v << " / " << c.precision;
  // Appended text is the same text.
  QString out = QStringLiteral("x=");
  // The decimal separator may be any QChar, and the text is appended after what the string already
  // holds.
  AppendFloatText(out, -2.5e-7, QChar(0x066B));
  EXPECT_EQ(out, QStringLiteral("x=-2") + QChar(0x066B) + QStringLiteral("5E-7"));
}

TEST(FloatText, FormatPatterns) {
  struct Case { const char* pattern; double v; const char* text; };
  // Patterns take up to three sections separated by ';', for positive, negative and zero. A value
  // that rounds to zero at the pattern's decimals takes the zero section or loses its sign. 2.675
  // and 1.005 round up to 2.68 and 1.01 even though their binary values lie just below the half,
  // so patterns do not round the exact binary value the way precision does. A bare "#" prints 0 as
  // an empty text.
  const Case cases[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89"}, {"#,##0.00", 0, "0.00"},   {"#,##0.00", -1234.5, "-1,234.50"},
      {"0.###", 2.5, "2.5"},                     {"0.###", 2, "2"},          {"000", 7, "007"},
      {"#.##", 0.5, ".5"},                       {"0.00;(0.00)", -3, "(3.00)"}, {"0;-0;'zero'", 0, "zero"},
      {"0.00E+00", 12345, "1.23E+04"},          {"0.0", -0.01, "0.0"},      {"\"$\"#,##0", 1500, "$1,500"},
      {"0.00E+00", 9.999, "1.00E+01"},           {"0.00", 0.125, "0.13"},    {"0.00", 2.675, "2.68"},
      {"0.00", 1.005, "1.01"},                    {"0.00;-0.00;\"zero\"", -0.001, "zero"}, {"#", 0, ""},
      {"0.000E-00", 0.00012345, "1.235E-04"},     {"#,##0", 999999.5, "1,000,000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(QString::fromLatin1(c.pattern), c.v, u'.', u','), QString::fromLatin1(c.text)) << c.pattern;
  // Both separators are arguments, so a decimal comma with a thousands point needs no change to
  // the settings.
  EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234.5, u',', u'.'), QStringLiteral("1.234,50"));
}

}  // namespace
