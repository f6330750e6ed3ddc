/*
 * Checks the variant helpers of TvxVrn against tables of values and expected answers: the kind
 * predicates, defaults for Null, conversions to text, character, integer, float and boolean,
 * coalescing, neighbour comparison, and array building and set operations. Parameterised suites
 * name each row, and plain tables print the variant's type name on failure so a failing row can be
 * found. Cases that depend on the decimal separator run inside a ScopedFormatSettings built from
 * the shared DecimalPoint or DecimalComma settings.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "lib/vxLibVrn.h"
#include "platform/Streams.h"

namespace {

// Wraps a list into one array variant so rows can write arrays inline; an empty list still gives a
// value that IsArray accepts (see EmptyVariantArray).
Variant arr(const QVector<Variant>& items) { return Variant(items); }

// One row of the kind table: the expected answer of every predicate for one value, with IsEmpty
// expected twice, with trimming and without, so blank text shows the difference.
struct KindCase {
  const char* name;
  Variant value;
  // The rows below fill these six flags by position, so adding or reordering a flag means editing
  // every row.
  bool isNumber, isString, isBoolean, isArray, isEmptyTrim, isEmptyNoTrim;
};

class VrnKinds : public testing::TestWithParam<KindCase> {};

// Each value is checked against all six predicates at once, so a row fails if any one answer
// differs.
TEST_P(VrnKinds, Tests) {
  const KindCase& c = GetParam();
  EXPECT_EQ(TvxVrn::IsNumber(c.value), c.isNumber);
  EXPECT_EQ(TvxVrn::IsString(c.value), c.isString);
  EXPECT_EQ(TvxVrn::IsBoolean(c.value), c.isBoolean);
  EXPECT_EQ(TvxVrn::IsArray(c.value), c.isArray);
  EXPECT_EQ(TvxVrn::IsEmpty(c.value, true), c.isEmptyTrim);
  EXPECT_EQ(TvxVrn::IsEmpty(c.value, false), c.isEmptyNoTrim);
}

// Blank text and tab, CR and LF are empty only when trimming; Null and unassigned are empty both
// ways; a date is neither a number nor a string; a byte array is not a variant array.
INSTANTIATE_TEST_SUITE_P(
    Values, VrnKinds,
    testing::Values(
        KindCase{"Empty", Variant(), false, false, false, false, true, true},
        KindCase{"Null", Variant::Null(), false, false, false, false, true, true},
        KindCase{"EmptyText", Variant(""), false, true, false, false, true, true},
        KindCase{"Blanks", Variant("   "), false, true, false, false, true, false},
        KindCase{"ControlChars", Variant("\t\r\n"), false, true, false, false, true, false},
        KindCase{"PaddedText", Variant(" a "), false, true, false, false, false, false},
        KindCase{"NumericText", Variant("5"), false, true, false, false, false, false},
        KindCase{"Zero", Variant(0), true, false, false, false, false, false},
        KindCase{"Int64", Variant(int64_t{5}), true, false, false, false, false, false},
        KindCase{"Byte", Variant::FromInt(7, VarType::Byte), true, false, false, false, false, false},
        KindCase{"Word", Variant::FromInt(7, VarType::Word), true, false, false, false, false, false},
        KindCase{"UInt64", Variant(uint64_t{7}), true, false, false, false, false, false},
        KindCase{"Single", Variant::FromSingle(1.5f), true, false, false, false, false, false},
        KindCase{"Double", Variant(1.5), true, false, false, false, false, false},
        KindCase{"Currency", Variant(Currency{15000}), true, false, false, false, false, false},
        KindCase{"DateIsNotANumber", Variant::FromDate(1), false, false, false, false, false, false},
        KindCase{"False", Variant(false), false, false, true, false, false, false},
        KindCase{"VariantArray", arr({1, 2}), false, false, false, true, false, false},
        KindCase{"EmptyVariantArray", arr({}), false, false, false, true, false, false},
        KindCase{"ByteArrayIsNotAVariantArray", Variant(QByteArray("ab")), false, false, false, false, false, false}),
    vxtest::CaseName<KindCase>);

// Only Null and unassigned values are replaced by the default; empty text comes back unchanged
// even though IsEmpty treats it as empty.
TEST(VrnIsNull, DefaultForNullAndEmptyOnly) {
  EXPECT_EQ(TvxVrn::IsNull(Variant::Null(), 5), Variant(5));
  EXPECT_EQ(TvxVrn::IsNull(Variant(), 5), Variant(5));
  EXPECT_EQ(TvxVrn::IsNull(Variant(3), 5), Variant(3));
  EXPECT_EQ(TvxVrn::IsNull(Variant(""), 5), Variant(""));
}

// The conversions are called on an object, so each test gets a fresh TvxVrn.
class VrnConversions : public testing::Test {
protected:
  TvxVrn vrn;
};

TEST_F(VrnConversions, ToStr) {
  // Blank, Null, unassigned and empty text give the default "x", but " a " is kept with its
  // blanks. Array items are joined with no separator, a Byte item 65 becomes "A", a Null item adds
  // nothing, and an empty array gives "" rather than the default.
  const ScopedFormatSettings fs(vxtest::DecimalPoint());
  const struct {
    Variant v;
    const char* expected;
  } cases[] = {
      {Variant(true), "T"},      {Variant(false), "F"},       {Variant("   "), "x"},
      {Variant::Null(), "x"},    {Variant(), "x"},            {Variant(""), "x"},
      {Variant(5), "5"},         {Variant(1.5), "1.5"},       {Variant(" a "), " a "},
      {arr({Variant::FromInt(65, VarType::Byte), "b", 1}), "Ab1"},
      {Variant(QByteArray("hi")), "hi"},
      {arr({}), ""},
      {arr({Variant::Null(), true}), "T"},
  };
  // The rows have no names, so the variant's type name identifies a failing one.
  for (const auto& c : cases) EXPECT_EQ(vrn.ToStr(c.v, "x"), c.expected) << c.v.TypeName().toStdString();
  // Opened while the point settings are still alive; the expectation relies on the newer scope
  // winning, so 1.5 becomes "1,5".
  const ScopedFormatSettings comma(vxtest::DecimalComma());
  EXPECT_EQ(vrn.ToStr(Variant(1.5), "x"), "1,5");
}

TEST_F(VrnConversions, ToChar) {
  // The default comes back for empty text and Null; otherwise the first character of the text
  // form, so true gives 'T' from "T".
  EXPECT_EQ(vrn.ToChar(Variant(""), u'd'), QChar(u'd'));
  EXPECT_EQ(vrn.ToChar(Variant::Null(), u'd'), QChar(u'd'));
  EXPECT_EQ(vrn.ToChar(Variant("xyz"), u'd'), QChar(u'x'));
  EXPECT_EQ(vrn.ToChar(Variant(true), u'd'), QChar(u'T'));
  // A null QChar default is returned as it is.
  EXPECT_EQ(vrn.ToChar(Variant(), QChar()), QChar());
}

// Ties round to even: 3.5 gives 4, 2.5 gives 2, -2.5 gives -2. Text must be a whole number, though
// a leading blank is allowed. 5000000000 does not fit an int and gives the default.
// Currency{25000} is 2.5, which rounds to 2, and a date of 2.75 gives 3.
TEST_F(VrnConversions, ToInt) {
  const struct {
    Variant v;
    int expected;
  } cases[] = {
      {Variant(true), 1},          {Variant(false), 0},           {Variant("12"), 12},
      {Variant(" 12"), 12},        {Variant("abc"), -9},          {Variant("1.5"), -9},
      {Variant(""), -9},           {Variant::Null(), -9},         {Variant(), -9},
      {Variant(3.5), 4},           {Variant(2.5), 2},             {Variant(-2.5), -2},
      {Variant(int64_t{5000000000}), -9},                          {Variant(Currency{25000}), 2},
      {Variant(QByteArray("x")), -9},                              {Variant::FromDate(2.75), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(vrn.ToInt(c.v, -9), c.expected) << c.v.TypeName().toStdString();
}

// The comma block closes before the point settings start, so each text is parsed under one setting
// only.
TEST_F(VrnConversions, ToFloatUnderBothLocales) {
  {
    const ScopedFormatSettings fs(vxtest::DecimalComma());
    EXPECT_EQ(vrn.ToFloat(Variant("1,5"), -9), 1.5);
  }
  const ScopedFormatSettings fs(vxtest::DecimalPoint());
  EXPECT_EQ(vrn.ToFloat(Variant("1.5"), -9), 1.5);
  EXPECT_EQ(vrn.ToFloat(Variant("x"), -9), -9);
  EXPECT_EQ(vrn.ToFloat(Variant::Null(), -9), -9);
  EXPECT_EQ(vrn.ToFloat(Variant(), -9), -9);
  // Currency holds ten-thousandths, so 15000 reads as 1.5.
  EXPECT_EQ(vrn.ToFloat(Variant(Currency{15000}), -9), 1.5);
  EXPECT_EQ(vrn.ToFloat(Variant(3), -9), 3);
  EXPECT_EQ(vrn.ToFloat(arr({1}), -9), -9);
}

// The default decides only for Null and unassigned. Unrecognised text such as "yes", and empty
// text, give false even when the default is true; any non-zero number gives true.
TEST_F(VrnConversions, ToBoolean) {
  const struct {
    Variant v;
    bool def;
    bool expected;
  } cases[] = {
      {Variant("True"), false, true}, {Variant("1"), false, true},  {Variant(""), true, false},
      {Variant("yes"), true, false},  {Variant::Null(), true, true}, {Variant(), true, true},
      {Variant(0), true, false},      {Variant(2), false, true},    {Variant(true), false, true},
      {Variant(0.0), true, false},    {arr({1}), true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(vrn.ToBoolean(c.v, c.def), c.expected) << c.v.TypeName().toStdString();
}

// The first item not empty after trimming wins, so "  " is skipped and 0 is kept. An index of 2
// yields the third item; 5, past the end, yields the default. With no default the result is empty.
TEST_F(VrnConversions, Coalesce) {
  EXPECT_EQ(vrn.Coalesce({Variant::Null(), Variant("  "), Variant(5)}, Variant("d"), -1), Variant(5));
  EXPECT_EQ(vrn.Coalesce({Variant::Null(), Variant("")}, Variant("d"), -1), Variant("d"));
  EXPECT_EQ(vrn.Coalesce({Variant(1), Variant(2), Variant(3)}, Variant("d"), 2), Variant(3));
  EXPECT_EQ(vrn.Coalesce({Variant(1), Variant(2)}, Variant("d"), 5), Variant("d"));
  EXPECT_EQ(vrn.Coalesce({Variant(0), Variant(2)}, Variant("d"), -1), Variant(0));
  EXPECT_TRUE(vrn.Coalesce({Variant::Null(), Variant(" ")}).IsEmpty());
  EXPECT_EQ(vrn.Coalesce({Variant(), Variant("a")}), Variant("a"));
}

struct SameCase {
  const char* name;
  QVector<Variant> values;
  bool expected;
};

class VrnAreSame : public testing::TestWithParam<SameCase> {};

// Neighbours are compared. Null, blank and unassigned match each other, 1 matches "1", case
// matters, Null differs from 0, and arrays are compared item by item, nested ones included.
TEST_P(VrnAreSame, NeighboursCompared) { EXPECT_EQ(TvxVrn::AreSame(GetParam().values), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Values, VrnAreSame,
    testing::Values(SameCase{"AllEqual", {1, 1, 1}, true}, SameCase{"NullAndEmptyText", {Variant::Null(), ""}, true},
                    SameCase{"NullBlankAndEmpty", {Variant::Null(), "  ", Variant()}, true},
                    SameCase{"None", {}, true}, SameCase{"One", {7}, true}, SameCase{"Different", {1, 2}, false},
                    SameCase{"LastDiffers", {1, 1, 2}, false}, SameCase{"CaseMatters", {"a", "A"}, false},
                    SameCase{"NumberAndItsText", {1, "1"}, true}, SameCase{"NullAndZero", {Variant::Null(), 0}, false},
                    SameCase{"SameArrays", {arr({1, 2}), arr({1, 2})}, true},
                    SameCase{"ArraysOfDifferentBounds", {arr({1, 2}), arr({1, 2, 3})}, false},
                    SameCase{"ArrayAndScalar", {arr({1}), 1}, false},
                    SameCase{"ScalarAndArray", {1, arr({1})}, false},
                    SameCase{"NestedEmptiesAreSame", {arr({Variant::Null(), 1}), arr({" ", 1})}, true},
                    SameCase{"NestedDiffer", {arr({arr({1})}), arr({arr({2})})}, false}),
    vxtest::CaseName<SameCase>);

// Reads from index 0 up to the high bound, so it suits arrays with a low bound of 0; an empty
// array yields nothing.
QVector<Variant> items(const Variant& a) {
  QVector<Variant> out;
  for (int i = 0; i <= a.ArrayHighBound(); ++i) out << a.ArrayItem(i);
  return out;
}

TEST(VrnArrays, AddUpIntersectAndMembership) {
  // Items of the second array not in the first are appended, taken from its last item backwards:
  // {3,1,4} adds 4 then 3. Each item is checked against the first array only, so {2,2} adds both
  // 2s.
  EXPECT_EQ(items(TvxVrn::ArraysAddUp(arr({1, 2}), arr({3, 1, 4}))), (QVector<Variant>{1, 2, 4, 3}));
  EXPECT_EQ(items(TvxVrn::ArraysAddUp(arr({1}), arr({2, 2}))), (QVector<Variant>{1, 2, 2}));
  EXPECT_EQ(items(TvxVrn::ArraysAddUp(arr({}), arr({"a", "b"}))), (QVector<Variant>{"b", "a"}));
  // Every item of the second array that is found in the first is kept, duplicates included.
  EXPECT_EQ(items(TvxVrn::ArraysIntersect(arr({1, 2}), arr({2, 3, 2}))), (QVector<Variant>{2, 2}));
  EXPECT_EQ(items(TvxVrn::ArraysIntersect(arr({1}), arr({2}))).size(), 0);
  EXPECT_TRUE(TvxVrn::ItemInArray(2, arr({1, 2})));
  EXPECT_FALSE(TvxVrn::ItemInArray(3, arr({1, 2})));
  // Membership compares by value, so text "2" matches the number 2.
  EXPECT_TRUE(TvxVrn::ItemInArray("2", arr({1, 2})));
  EXPECT_FALSE(TvxVrn::ItemInArray(1, arr({})));
  // Values that cannot be compared raise to the caller.
  EXPECT_THROW(TvxVrn::ItemInArray("abc", arr({1, 2})), EVariantError);
  EXPECT_THROW(TvxVrn::ArraysAddUp(arr({1}), arr({"abc"})), EVariantError);
  EXPECT_THROW(TvxVrn::ArraysIntersect(arr({"abc"}), arr({2})), EVariantError);
  EXPECT_EQ(TvxVrn::ArraySize(arr({1, 2, 3})), 3);
  EXPECT_EQ(TvxVrn::ArraySize(arr({})), 0);
  // For a byte array the size is its byte count.
  EXPECT_EQ(TvxVrn::ArraySize(Variant(QByteArray("abcd"))), 4);
  const Variant built = TvxVrn::Array2VarArray({"x", 2});
  EXPECT_TRUE(TvxVrn::IsArray(built));
  EXPECT_EQ(items(built), (QVector<Variant>{"x", 2}));
  Variant v = 5;
  // ArrayEmpty replaces even a scalar with an empty array.
  TvxVrn::ArrayEmpty(v);
  EXPECT_TRUE(TvxVrn::IsArray(v));
  EXPECT_EQ(TvxVrn::ArraySize(v), 0);
}

// A null stream and an empty stream both give an empty variant, not an empty array.
TEST(VrnArrays, Stream2VarArray) {
  EXPECT_TRUE(TvxVrn::Stream2VarArray(nullptr).IsEmpty());
  TMemoryStream empty;
  EXPECT_TRUE(TvxVrn::Stream2VarArray(&empty).IsEmpty());
  TMemoryStream five;
  five.WriteBytes(QByteArray("\x01\x02\x03\x04\xFF", 5));
  const Variant v = TvxVrn::Stream2VarArray(&five);
  EXPECT_EQ(v.ArrayLowBound(), 0);
  EXPECT_EQ(v.ArrayHighBound(), 4);
  // 0xFF reads as 255, so bytes are unsigned, and each item is typed Byte with a low bound of 0.
  EXPECT_EQ(v.ArrayItem(4).ToInt(), 255);
  EXPECT_EQ(v.ArrayItem(0).Type(), VarType::Byte);
}

// A scalar is formatted as text and Null gives "". Byte items become characters (104, 105 give
// "hi"), while the integer 104 stays "104". The blank item is dropped and the nested array is
// flattened.
TEST(VrnArrays, VarArrayToStr) {
  TvxVrn vrn;
  EXPECT_EQ(vrn.VarArrayToStr(Variant(5)), "5");
  EXPECT_EQ(vrn.VarArrayToStr(Variant::Null()), "");
  EXPECT_EQ(vrn.VarArrayToStr(arr({Variant::FromInt(104, VarType::Byte), Variant::FromInt(105, VarType::Byte)})), "hi");
  EXPECT_EQ(vrn.VarArrayToStr(arr({104, " ", arr({"x", "y"})})), "104xy");
}

}  // namespace
