// Number entry of the query dataset's fields: normalisation of typed number text
// under a decimal-comma and a decimal-point setting, the conversions built on it, and
// installing and removing the handlers on a dataset's fields.

#include <gtest/gtest.h>

#include "component/vxdatabase/vxFieldServices.h"
#include "platform/Dataset.h"
#include "platform/FormatSettings.h"

namespace {

TFormatSettings Separators(QChar decimal, QChar thousand) {
  TFormatSettings s = TFormatSettings::Invariant();
  s.DecimalSeparator = decimal;
  s.ThousandSeparator = thousand;
  return s;
}

// The same typed texts under both settings: the second setting is the first with the
// separators swapped, so each case gives its text for both.
struct EntryCase {
  const char* name;
  bool integerField;
  QString typedComma;   // decimal comma, thousand full stop
  QString typedPoint;   // decimal point, thousand comma
  bool converts;
  double stored;
};

class NumberEntry : public ::testing::TestWithParam<EntryCase> {};

// A float and an integer field of an in-memory dataset, with the handlers installed.
class EntryDataSet {
public:
  EntryDataSet() {
    ds.FieldDefs().Add(QStringLiteral("F"), TFieldType::ftFloat);
    ds.FieldDefs().Add(QStringLiteral("I"), TFieldType::ftInteger);
    ds.Open();
    InstallNumberEntryHandlers(&ds, helpers);
    ds.Append();
  }
  TField* Field(bool integer) { return ds.FieldByName(integer ? QStringLiteral("I") : QStringLiteral("F")); }

  TDataSet ds;
  TSetTextHelperList helpers;
};

void CheckEntry(const EntryCase& c, const QString& typed) {
  EntryDataSet d;
  TField* f = d.Field(c.integerField);
  if (!c.converts) {
    EXPECT_THROW(f->SetText(typed), Exception) << typed.toStdString();
    return;
  }
  f->SetText(typed);
  EXPECT_DOUBLE_EQ(f->AsFloat(), c.stored) << typed.toStdString();
}

TEST_P(NumberEntry, UnderDecimalComma) {
  ScopedFormatSettings s(Separators(u',', u'.'));
  CheckEntry(GetParam(), GetParam().typedComma);
}

TEST_P(NumberEntry, UnderDecimalPoint) {
  ScopedFormatSettings s(Separators(u'.', u','));
  CheckEntry(GetParam(), GetParam().typedPoint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberEntry,
    ::testing::Values(
        EntryCase{"both_separators", false, "1.234,56", "1,234.56", true, 1234.56},
        EntryCase{"decimal_only", false, "1,5", "1.5", true, 1.5},
        EntryCase{"thousand_only", false, "1.5", "1,5", true, 15},
        EntryCase{"rightmost_wins", false, "1,234.5", "1.234,5", true, 1234.5},
        EntryCase{"integer_drops_all", true, "1.234,56", "1,234.56", true, 123456},
        EntryCase{"trailing_minus", false, "12-", "12-", true, -12},
        EntryCase{"parentheses", false, "(12)", "(12)", true, -12},
        EntryCase{"trailing_plus", false, "12+", "12+", true, 12},
        EntryCase{"leading_plus", false, "+12", "+12", true, 12},
        EntryCase{"blanks_around_minus", false, "  -  12 ", "  -  12 ", true, -12},
        EntryCase{"letters_cut", false, "kg 12,5 ", "kg 12.5 ", true, 12.5},
        EntryCase{"no_number", false, "abc", "abc", false, 0}),
    [](const ::testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

TEST(NumberText, NormalisesAndTrims) {
  ScopedFormatSettings s(Separators(u',', u'.'));
  const struct {
    QString in;
    bool integerOnly;
    QString out;
  } cases[] = {
      {QStringLiteral("1.234,56"), false, QStringLiteral("1234,56")},
      {QStringLiteral("1.5"), false, QStringLiteral("15")},
      {QStringLiteral("1.234,56"), true, QStringLiteral("123456")},
      {QStringLiteral("+12"), false, QStringLiteral("+12")},
      {QStringLiteral("abc"), false, QStringLiteral("c")},
      {QStringLiteral("12ab"), false, QStringLiteral("12")},
      {QStringLiteral(""), false, QStringLiteral("")},
      {QStringLiteral("-"), false, QStringLiteral("")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NormalizeNumberText(c.in, c.integerOnly), c.out) << c.in.toStdString();
  EXPECT_EQ(TrimToNumber(QStringLiteral("x")), QStringLiteral("x"));   // one character is never cut at the front
  EXPECT_EQ(TrimToNumber(QStringLiteral("ab12cd")), QStringLiteral("12"));
  EXPECT_EQ(EnsureMinus(QStringLiteral(" 7")), QStringLiteral("-7"));
  EXPECT_EQ(EnsureMinus(QStringLiteral("-7")), QStringLiteral("-7"));
}

TEST(NumberText, ClassConversions) {
  ScopedFormatSettings s(Separators(u',', u'.'));
  EXPECT_DOUBLE_EQ(StrToFloatFix(QStringLiteral("1.234,5")).ToDouble(), 1234.5);
  EXPECT_EQ(StrToIntFix(QStringLiteral("(1.234)")).ToInt(), -1234);
  EXPECT_THROW(StrToFloatFix(QStringLiteral("abc")), EConvertError);
  EXPECT_THROW(StrToIntFix(QStringLiteral("x")), EConvertError);
}

TEST(NumberEntryHandlers, KeepOwnHandlersAndClearFlags) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("F"), TFieldType::ftFloat);
  ds.FieldDefs().Add(QStringLiteral("S"), TFieldType::ftString, 10);
  ds.FieldDefs().Add(QStringLiteral("C"), TFieldType::ftCurrency);
  ds.Open();
  TField* f = ds.FieldByName(QStringLiteral("F"));
  TField* str = ds.FieldByName(QStringLiteral("S"));
  TField* cur = ds.FieldByName(QStringLiteral("C"));
  f->SetRequired(true);
  str->SetReadOnly(true);
  QString seen;
  cur->OnSetText = [&](TField* field, const QString& text) {
    seen = text;
    field->SetAsString(text);
  };
  ScopedFormatSettings s(Separators(u',', u'.'));
  TSetTextHelperList helpers;
  InstallNumberEntryHandlers(&ds, helpers);
  EXPECT_FALSE(f->Required());
  EXPECT_FALSE(str->ReadOnly());
  EXPECT_TRUE(IsFixedSetText(f->OnSetText));
  EXPECT_FALSE(str->OnSetText);   // not a number field
  EXPECT_TRUE(IsFixedSetText(cur->OnSetText));
  ds.Append();
  cur->SetText(QStringLiteral("1.000,25"));
  EXPECT_EQ(seen, QStringLiteral("1000,25"));   // the own handler gets the normalised text
  EXPECT_DOUBLE_EQ(cur->AsFloat(), 1000.25);
  ds.Cancel();

  RemoveNumberEntryHandlers(&ds, helpers, true);
  EXPECT_FALSE(f->OnSetText);
  ASSERT_TRUE(cur->OnSetText);
  EXPECT_FALSE(IsFixedSetText(cur->OnSetText));
  EXPECT_TRUE(helpers.empty());
}

}  // namespace
