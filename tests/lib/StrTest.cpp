#include <iconv.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "lib/vxLibAnsi.h"
#include "lib/vxLibStr.h"

namespace {

const QChar kDefault;  // the default quote character: the double quote

QStringList listOf(const QString& text, QChar d, QChar q = kDefault) {
  TStringList l;
  TvxStr::ItemsToList(text, d, q, l);
  return l.ToStringList();
}

// ---- reading item lists ----

struct CountCase {
  const char* name;
  const char* text;
  QChar d, q;
  int count;
  QStringList items;
};

class ItemReading : public testing::TestWithParam<CountCase> {};

TEST_P(ItemReading, CountItemsAndAccess) {
  const CountCase& c = GetParam();
  EXPECT_EQ(TvxStr::ItemCount(c.text, c.d, c.q), c.count);
  EXPECT_EQ(listOf(c.text, c.d, c.q), c.items);
  EXPECT_EQ(TvxStr::ItemFirst(c.text, c.d, c.q), c.items.value(0));
  EXPECT_EQ(TvxStr::ItemLast(c.text, c.d, c.q), c.items.isEmpty() ? QString() : c.items.last());
  for (int i = 0; i <= c.count; ++i) {
    EXPECT_EQ(TvxStr::ItemAtIndex(c.text, i, c.d, c.q), c.items.value(i));
    EXPECT_EQ(TvxStr::ItemAtIndex1(c.text, i + 1, c.d, c.q), c.items.value(i));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ItemReading,
    testing::Values(CountCase{"Empty", "", u';', kDefault, 0, {}}, CountCase{"One", "a", u';', kDefault, 1, {"a"}},
                    CountCase{"TrailingDelimiter", "a;", u';', kDefault, 2, {"a", ""}},
                    CountCase{"LeadingDelimiter", ";a", u';', kDefault, 2, {"", "a"}},
                    CountCase{"EmptyMiddle", "a;;b", u';', kDefault, 3, {"a", "", "b"}},
                    CountCase{"Three", "a;b;c", u';', kDefault, 3, {"a", "b", "c"}},
                    CountCase{"BlanksKept", " a ; b ", u';', kDefault, 2, {" a ", " b "}},
                    CountCase{"QuotedDelimiter", "'a;b';c", u';', u'\'', 2, {"a;b", "c"}},
                    CountCase{"DefaultQuoteIsDouble", "\"a;b\";c", u';', kDefault, 2, {"a;b", "c"}},
                    CountCase{"OtherQuoteIsText", "'a;b';c", u';', kDefault, 3, {"'a", "b'", "c"}},
                    CountCase{"DoubledQuote", "'it''s'", u';', u'\'', 1, {"it's"}},
                    CountCase{"UnterminatedQuote", "\"open;x", u';', kDefault, 1, {"open;x"}},
                    CountCase{"TextAfterClosingQuote", "\"a\"b;c", u';', kDefault, 3, {"a", "b", "c"}},
                    CountCase{"ControlCharactersKept", "x\ty\n,z", u',', kDefault, 2, {"x\ty\n", "z"}}),
    vxtest::CaseName<CountCase>);

TEST(ItemAtIndex, SpecificCasesAndNegativeIndex) {
  EXPECT_EQ(TvxStr::ItemAtIndex("a;b;c", 1, u';'), "b");
  EXPECT_EQ(TvxStr::ItemAtIndex("a;b", 5, u';'), "");
  EXPECT_EQ(TvxStr::ItemAtIndex1("a;b", 1, u';'), "a");
  EXPECT_EQ(TvxStr::ItemAtIndex("", -1, u';'), "");
  EXPECT_THROW(TvxStr::ItemAtIndex("a;b", -1, u';'), EListError);
  EXPECT_THROW(TvxStr::ItemAtIndex1("a;b", 0, u';'), EListError);
  // Quote characters given as a number use its low 16 bits.
  EXPECT_EQ(TvxStr::ItemAtIndex("'a;b';c", 0, u';', QChar(0x10027)), "a;b");
}

// ---- writing item lists back ----

TEST(ItemWriting, QuotesOnlyWhatNeedsIt) {
  QString text = "'a;b';c";
  EXPECT_EQ(TvxStr::ItemAtIndexRemove(text, 5, u';', u'\''), "");
  EXPECT_EQ(text, "'a;b';c");
  text = "x;'a;b';c";
  EXPECT_EQ(TvxStr::ItemAtIndexRemove(text, 0, u';', u'\''), "x");
  EXPECT_EQ(text, "'a;b';c");
  text = "it's;x";
  EXPECT_EQ(TvxStr::ItemAtIndexRemove(text, 1, u';', u'\''), "x");
  EXPECT_EQ(text, "'it''s'");
  text = "a;";
  EXPECT_EQ(TvxStr::ItemAtIndexRemove(text, 0, u';'), "a");
  EXPECT_EQ(text, "\"\"");  // one empty item is written as two quotes
  EXPECT_EQ(TvxStr::ItemCount(text, u';'), 1);
  EXPECT_EQ(TvxStr::ItemAtIndexRemove(text, 0, u';'), "");
  EXPECT_EQ(text, "");
  text = "a;b";
  EXPECT_THROW(TvxStr::ItemAtIndexRemove(text, -1, u';'), EListError);
  EXPECT_EQ(text, "a;b");
}

struct ListOpCase {
  const char* name;
  const char* text;
  QChar d;
  const char* removeDuplicates;
  const char* removeEmpty;
};

class ItemListOps : public testing::TestWithParam<ListOpCase> {};

TEST_P(ItemListOps, RemoveDuplicatesAndEmpty) {
  const ListOpCase& c = GetParam();
  EXPECT_EQ(TvxStr::ItemsRemoveDuplicates(c.text, c.d), c.removeDuplicates);
  EXPECT_EQ(TvxStr::ItemsRemoveEmpty(c.text, c.d), c.removeEmpty);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ItemListOps,
    testing::Values(ListOpCase{"Spec", "b;a;B", u';', "a;b", "b;a;B"},
                    ListOpCase{"Blanks", "a; ;b", u';', " ;a;b", "a;b"},
                    ListOpCase{"EmptyItems", ";a;;a", u';', ";a", "a;a"},
                    ListOpCase{"Empty", "", u';', "", ""},
                    ListOpCase{"QuotedKept", "\"x,y\",x,\"x,y\"", u',', "x,\"x,y\"", "\"x,y\",x,\"x,y\""}),
    vxtest::CaseName<ListOpCase>);

TEST(ItemListOps, IndexExistsAndSameItems) {
  EXPECT_EQ(TvxStr::ItemIndex("B", "a;b;c", u';'), 1);
  EXPECT_EQ(TvxStr::ItemIndex("d", "a;b;c", u';'), -1);
  EXPECT_EQ(TvxStr::ItemIndex("", "a;;c", u';'), 1);
  EXPECT_TRUE(TvxStr::ItemExists("C", "a;b;c", u';'));
  EXPECT_FALSE(TvxStr::ItemExists("a;b", "a;b", u';'));

  QString a = "c;a;b", b = "B;C;A";
  EXPECT_TRUE(TvxStr::Items1and2Same(a, b, u';'));
  EXPECT_EQ(a, "a;b;c");
  a = "a;b";
  b = "a;c";
  EXPECT_FALSE(TvxStr::Items1and2Same(a, b, u';'));
  a = "a";
  b = "a;b";
  EXPECT_FALSE(TvxStr::Items1and2Same(a, b, u';'));
  a = "a;A";
  b = "a";
  EXPECT_THROW(TvxStr::Items1and2Same(a, b, u';'), EStringListError);
}

TEST(ItemListOps, TrimQuoteDequoteAndLength) {
  EXPECT_EQ(TvxStr::ItemsTrim(" a , b ,c", u','), "a,b,c");
  TStringList sorted(QStringList{" b", "a ", " c "});
  sorted.SetSorted(true);
  TvxStr::ItemsTrim(sorted);
  EXPECT_TRUE(sorted.Sorted());
  EXPECT_EQ(sorted.ToStringList(), (QStringList{"a", "b", "c"}));

  const struct {
    const char* in;
    const char* quoted;
    const char* dequoted;
  } cases[] = {{"a,b", "'a','b'", "a,b"},
               {"'a','b'", "'a','b'", "a,b"},
               {"it's", "'it''s'", "it's"},
               {"a,,b", "'a','','b'", "a,b"},
               {"'''a'''", "'a'", "a"},
               {"", "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(TvxStr::ItemsQuote(c.in, u','), c.quoted) << c.in;
    EXPECT_EQ(TvxStr::ItemsDeQuote(c.in, u','), c.dequoted) << c.in;
  }
  EXPECT_EQ(TvxStr::ItemsDeQuote("'a','b'", u','), "a,b");

  QString items = "aa;bb;cc;dd";
  EXPECT_EQ(TvxStr::ItemsToLength(items, 7, u';'), "aa;bb");
  EXPECT_EQ(items, "cc;dd");
  items = "abcdef;x";
  EXPECT_EQ(TvxStr::ItemsToLength(items, 7, u';'), "");
  EXPECT_EQ(items, "abcdef;x");
  items = "a;b";
  EXPECT_EQ(TvxStr::ItemsToLength(items, 100, u';'), "a;b");
  EXPECT_EQ(items, "");
}

// ---- ItemNext ----

struct NextCase {
  const char* name;
  QString text;
  QString delimiter;
  bool result;
  QString next;
  QString rest;
};

class ItemNextTable : public testing::TestWithParam<NextCase> {};

TEST_P(ItemNextTable, CutsTheFirstItem) {
  const NextCase& c = GetParam();
  QString text = c.text, next = "junk";
  EXPECT_EQ(TvxStr::ItemNext(text, c.delimiter, next), c.result);
  EXPECT_EQ(next, c.next);
  EXPECT_EQ(text, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ItemNextTable,
    testing::Values(NextCase{"Plain", "x;y", ";", true, "x", "y"},
                    NextCase{"QuotedDelimiter", "\"a;b\";c", ";", true, "a;b", "c"},
                    NextCase{"EscapedQuote", "a\\\"b;c", ";", true, "a\"b", "c"},
                    NextCase{"OtherBackslash", "a\\b;c", ";", true, "a\\b", "c"},
                    NextCase{"NoDelimiter", "abc", ";", true, "abc", ""},
                    NextCase{"MultiCharDelimiter", "a OR b OR c", " OR ", true, "a", "b OR c"},
                    NextCase{"CaseSensitiveDelimiter", "a or b", " OR ", true, "a or b", ""},
                    NextCase{"Blank", "   ", ";", false, "", "   "},
                    NextCase{"Empty", "", ";", false, "", ""},
                    NextCase{"LeadingDelimiter", ";y", ";", true, "", "y"},
                    NextCase{"UnclosedQuote", "\"a;b", ";", true, "a;b", ""}),
    vxtest::CaseName<NextCase>);

TEST(ItemNextWithDelimiter, KeepsTheDelimiter) {
  const struct {
    const char* text;
    const char* d;
    bool result;
    const char* next;
    const char* rest;
  } cases[] = {{"ab;cd", ";", true, "ab;", "cd"},
               {";cd", ";", true, ";cd", ""},
               {"abc", ";", true, "abc", ""},
               {"  ", ";", false, "  ", ""},
               {"a--b--c", "--", true, "a--", "b--c"}};
  for (const auto& c : cases) {
    QString text = c.text, next;
    EXPECT_EQ(TvxStr::ItemNextWithDelimiter(text, c.d, next), c.result) << c.text;
    EXPECT_EQ(next, c.next) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// ---- AddToText ----

TEST(AddToText, JoinsOnlyNonBlankParts) {
  const struct {
    const char* add;
    const char* text;
    const char* d;
    bool before;
    const char* expected;
  } cases[] = {{"b", "a", ", ", false, "a, b"}, {"b", "a", ", ", true, "b, a"}, {" ", "a", ",", false, "a"},
               {"", "a", ",", false, "a"},       {"b", "", ",", false, "b"},    {"b", " ", ",", false, "b"},
               {"x", "a", " OR ", false, "a OR x"}, {" b ", "a", ";", false, "a; b "}};
  for (const auto& c : cases)
    EXPECT_EQ(TvxStr::AddToText(c.add, c.text, c.d, c.before), c.expected) << c.add << "|" << c.text;
  QString text = "a";
  EXPECT_EQ(TvxStr::AddToText(QStringList{"b", " ", "c"}, text, ","), "a,b,c");
  EXPECT_EQ(text, "a,b,c");
  text.clear();
  EXPECT_EQ(TvxStr::AddToText(QStringList{"b", "c"}, text, ",", true), "c,b");
}

TEST(ArrayToDelimted, ElementsAsText) {
  TvxStr str;
  const ScopedFormatSettings fs(vxtest::DecimalComma());
  EXPECT_EQ(str.ArrayToDelimted(Variant(QVector<Variant>{1, "  ", 2.5, true, Variant::Null()}), u';'), "1;2,5;T");
  EXPECT_EQ(str.ArrayToDelimted(Variant("x"), u';'), "x");
}

// ---- operators ----

class CompareOperators : public testing::Test {
protected:
  TvxStr str;
  vxtest::DebugCapture debug;
};

TEST_F(CompareOperators, TextAndNumberTable) {
  const ScopedFormatSettings fs(vxtest::DecimalPoint());
  const struct {
    const char* a;
    const char* op;
    const char* b;
    bool asText;
    bool asNumber;
  } cases[] = {
      {"10", "<", "9", true, false},   {"10", ">", "9", false, true},   {"abc", "=", "ABC", true, true},
      {"", "=", "", true, true},       {"", "=", "x", false, true},     {"", "<>", "x", true, false},
      {"abc", "<>", "abd", true, false}, {"a", "<=", "a", true, true},   {"B", "<", "a", true, false},
      {"1.5", "=", "1.50", false, true}, {"x", "=", "y", false, true},  {"2", ">=", "10", true, false},
      {"é", "=", "É", false, true},   {"anything", " ", "else", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str.CompareValueOperatorValue(c.a, c.op, c.b, false), c.asText) << c.a << c.op << c.b;
    EXPECT_EQ(str.CompareValueOperatorValue(c.a, c.op, c.b, true), c.asNumber) << c.a << c.op << c.b;
  }
  EXPECT_TRUE(debug.Lines.isEmpty());
}

TEST_F(CompareOperators, UnknownOperatorIsFalseAndTraced) {
  for (const char* op : {"LIKE", "==", "", " =", "<>="}) {
    EXPECT_FALSE(str.CompareValueOperatorValue("a", op, "a", false)) << op;
    EXPECT_FALSE(str.CompareValueOperatorValue("1", op, "1", true)) << op;
  }
  ASSERT_EQ(debug.Lines.size(), 10);
  EXPECT_EQ(debug.Lines.first(), "Add support for AOperator! LIKE");
}

TEST(CompareOperatorsLocale, NumbersUnderADecimalComma) {
  const ScopedFormatSettings fs(vxtest::DecimalComma());
  TvxStr str;
  EXPECT_TRUE(str.CompareValueOperatorValue("1,5", "<", "2", true));
  EXPECT_TRUE(str.CompareValueOperatorValue("1.5", "=", "-1", true));  // not a number here
}

TEST(FindValueOperatorValue, SplitsConditions) {
  const struct {
    const char* cond;
    bool result;
    const char* name;
    const char* op;
    const char* value;
  } cases[] = {{"Amount>=100", true, "Amount", ">=", "100"}, {" a = b ", true, "a", "=", "b"},
               {"a=b<c", true, "a", "=<", "bc"},            {"a=", false, "a", "=", ""},
               {"=5", false, "", "=", "5"},                  {"abc", false, "abc", "", ""},
               {"x<>y", true, "x", "<>", "y"},               {"", false, "", "", ""}};
  for (const auto& c : cases) {
    QString name = "j", op = "j", value = "j";
    EXPECT_EQ(TvxStr::FindValueOperatorValue(c.cond, name, op, value), c.result) << c.cond;
    EXPECT_EQ(name, c.name) << c.cond;
    EXPECT_EQ(op, c.op) << c.cond;
    EXPECT_EQ(value, c.value) << c.cond;
  }
  EXPECT_TRUE(TvxStr::IsOperatorChar(u'<'));
  EXPECT_FALSE(TvxStr::IsOperatorChar(u'!'));
}

TEST(StrCoalesceAndIsEmpty, FirstNonBlank) {
  EXPECT_EQ(TvxStr::Coalesce({"", " ", "x", "y"}, "d"), Variant("x"));
  EXPECT_EQ(TvxStr::Coalesce({"", " "}, "d"), Variant("d"));
  EXPECT_EQ(TvxStr::Coalesce({"a", "b"}, "d", 1), Variant("b"));
  EXPECT_TRUE(TvxStr::IsEmpty(" \t"));
  EXPECT_FALSE(TvxStr::IsEmpty(" ", false));
  EXPECT_TRUE(TvxStr::IsEmpty("", false));
}

// ---- searching ----

TEST(ItemIndexInArray, LastKindDecides) {
  const QStringList arr{"Alpha", "beta", "GAMMA", "alphabet"};
  const struct {
    const char* text;
    TvxSearchKinds kinds;
    int start;
    int expected;
  } cases[] = {
      {"alpha", {}, -1, 0},
      {"alpha", sckCaseSensitive, -1, -1},
      {"Alpha", sckCaseSensitive, -1, 0},
      {"alp", sckStartsWith, -1, 0},
      {"alp", sckStartsWith, 1, 3},
      {"alp", TvxSearchKinds(sckStartsWith) | sckCaseSensitive, -1, 3},
      {"ETA", sckEndsWith, -1, 1},
      {"amm", sckContains, -1, 2},
      {"amm", TvxSearchKinds(sckContains) | sckCaseSensitive, -1, -1},
      {"alp", TvxSearchKinds(sckStartsWith) | sckEquals, -1, -1},      // equals decides
      {"beta", TvxSearchKinds(sckStartsWith) | sckEquals, -1, 1},
      {"bet", TvxSearchKinds(sckStartsWith) | sckEndsWith, -1, 3},     // ends-with decides: alphaBET
      {"x", sckContains, -1, -1},
      {"alpha", {}, 9, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TvxStr::ItemIndexInArray(c.text, arr, c.kinds, c.start), c.expected)
        << c.text << " kinds " << int(c.kinds) << " from " << c.start;
  EXPECT_TRUE(TvxStr::ItemInArray("gamma", arr, {}));
  EXPECT_FALSE(TvxStr::ItemInArray("delta", arr, {}));
  // Without sckCaseSensitive the equality ignores the case of A-Z only.
  EXPECT_EQ(TvxStr::ItemIndexInArray("ÄB", QStringList{"äb"}, {}), -1);
  EXPECT_EQ(TvxStr::ItemIndexInArray("ÄB", QStringList{"äb"}, sckStartsWith), 0);
  EXPECT_TRUE(TvxStr::ItemInArray(QChar(u'b'), QVector<QChar>{u'a', u'b'}));
  EXPECT_FALSE(TvxStr::ItemInArray(QChar(u'a'), QVector<QChar>{u'a', u'b'}, 1));
}

TEST(StrPos, CountsInTheRest) {
  const struct {
    const char* sub;
    const char* str;
    int skip;
    int expected;
  } cases[] = {{"b", "abcb", 2, 2}, {"b", "abcb", 0, 2}, {"b", "abcb", 4, 0}, {"x", "abc", 0, 0},
               {"", "abc", 0, 0},   {"c", "abc", -3, 3}, {"cb", "abcb", 1, 2}, {"a", "abcb", 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(TvxStr::Pos(c.sub, c.str, c.skip), c.expected) << c.sub << c.str << c.skip;
  EXPECT_EQ(TvxStr::Pos("€", "a€"), 2);
  EXPECT_EQ(TvxStr::FirstDifferentChar("0012x", "012"), QChar(u'x'));
  EXPECT_EQ(TvxStr::FirstDifferentChar("0012", "012"), QChar());
  EXPECT_EQ(TvxStr::FirstDifferentChar("€", "€"), QChar(0x20AC));
}

TEST(RegularExpressionFilters, PcreSyntax) {
  EXPECT_TRUE(TvxStr::MatchesFilter("acNaturalPerson", "acNaturalPerson*"));
  EXPECT_TRUE(TvxStr::MatchesFilter("acNaturalPerso", "acNaturalPerson*"));  // "*" repeats the "n"
  EXPECT_FALSE(TvxStr::MatchesFilter("acnaturalperson", "acNaturalPerson*"));
  EXPECT_TRUE(TvxStr::MatchesFilter("acnaturalperson", "acNaturalPerson*", roIgnoreCase));
  EXPECT_TRUE(TvxStr::MatchesFilter("GDPR:Name", "GDPR*(:)?"));
  EXPECT_TRUE(TvxStr::MatchesFilter("a\nb", "^b$", roMultiLine));
  EXPECT_FALSE(TvxStr::MatchesFilter("a\nb", "^b$"));
  EXPECT_THROW(TvxStr::MatchesFilter("x", "(unclosed"), ERegularExpressionError);

  TStringList l(QStringList{"acName", "GDPRacName", "anId", "gdpr:x"});
  TvxStr::ListFilter(l, "^gdpr");
  EXPECT_EQ(l.ToStringList(), (QStringList{"GDPRacName", "gdpr:x"}));
  TvxStr::ListFilter(l, "  ");
  EXPECT_EQ(l.Count(), 2);
  EXPECT_THROW(TvxStr::ListFilter(l, "[z-a]"), ERegularExpressionError);
}

// ---- cutting and padding ----

TEST(CutAndPad, Table) {
  EXPECT_EQ(TvxStr::CutOrReplicate("abc", 5, true, u'*', true), "abc**");
  EXPECT_EQ(TvxStr::CutOrReplicate("abc", 5, true, u'*', false), "**abc");
  EXPECT_EQ(TvxStr::CutOrReplicate("abcdef", 3, true, u'*', true), "abc");
  EXPECT_EQ(TvxStr::CutOrReplicate("abcdef", 3, false, u'*', true), "def");
  EXPECT_EQ(TvxStr::AddLeadingZeros("123", 5), "00123");
  EXPECT_EQ(TvxStr::AddLeadingZeros("1234567", 5), "12345");
  EXPECT_EQ(TvxStr::AddLeadingZeros("", 2), "00");
  EXPECT_EQ(TvxStr::AddLeadingChars("7", u' ', 3), "  7");
  EXPECT_EQ(TvxStr::FixLengthStrL("abcdef", 3, u'#', false), "###");
  EXPECT_EQ(TvxStr::FixLengthStrL("abcdef", 3, u'#', true), "abc");
  EXPECT_EQ(TvxStr::FixLengthStrL("ab", 4, u'#', false), "ab##");
  EXPECT_EQ(TvxStr::FixLengthStrL("ab", 4, u'#', true), "ab##");
  EXPECT_EQ(TvxStr::ReplaceShorterOrReplicate("abcdef", 2, true, u'-', true), "--");
  EXPECT_EQ(TvxStr::ReplaceShorterOrReplicate("ab", 3, true, u'-', false), "-ab");
  EXPECT_EQ(TvxStr::CutToLength("abcdef", 2, true), "ab");
  EXPECT_EQ(TvxStr::CutToLength("abcdef", 2, false), "ef");
  EXPECT_EQ(TvxStr::CutToLength("ab", 5, false), "ab");
  EXPECT_EQ(TvxStr::CutToLength("ab", -1, false), "");
  EXPECT_EQ(TvxStr::ReplicateChars(u'x', 3), "xxx");
  EXPECT_EQ(TvxStr::ReplicateChars(u'x', 0), "");
  EXPECT_EQ(TvxStr::ReplicateChars(u'x', -2), "");
}

TEST(SuppressLeadingChars, RunShrinksToOne) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"00", "0"}, {"000123", "0123"}, {"0123", "0123"}, {"123", "123"}, {"", ""}, {"0", "0"}, {"0000", "0"}};
  for (const auto& c : cases) EXPECT_EQ(TvxStr::SuppressLeadingChars(c.in, u'0'), c.out) << c.in;
}

// ---- quoting and replacing ----

TEST(DeQuoute, Levels) {
  const struct {
    const char* in;
    bool result;
    const char* out;
  } cases[] = {{"'''a'''", true, "a"},   {"'a'", true, "a"},     {"a", false, "a"},
               {"'it''s'", true, "it's"}, {"'a'b'", true, "'a'b'"}, {"'open", true, "'open"},
               {"''", true, ""},          {"'", true, "'"},        {"\"a\"", false, "\"a\""},
               {"''''", true, "'"}};
  for (const auto& c : cases) {
    QString s = c.in;
    EXPECT_EQ(TvxStr::DeQuoute(s, u'\''), c.result) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
  QString s = "'x'";
  EXPECT_TRUE(TvxStr::DeQuoute(s, u'"'));  // starts with a single quote, but no '"' pair to remove
  EXPECT_EQ(s, "'x'");
  EXPECT_TRUE(TvxStr::IsQuoted("'x"));
  EXPECT_FALSE(TvxStr::IsQuoted("x'"));
}

TEST(StrReplace, FlagsAndVariantTexts) {
  TvxStr str;
  EXPECT_EQ(str.Replace("a-b-A", "a", "x", rfReplaceAll), "x-b-A");
  EXPECT_EQ(str.Replace("a-b-A", "a", "x", TReplaceFlags(rfReplaceAll) | rfIgnoreCase), "x-b-x");
  EXPECT_EQ(str.Replace("A-a", "a", "x", rfIgnoreCase), "x-a");
  EXPECT_EQ(str.Replace("a-a", "a", "x", {}), "x-a");
  EXPECT_EQ(str.Replace("n=1", 1, 2, {}), "n=2");
  EXPECT_EQ(str.Replace("a b", " ", "_", rfReplaceAll), "a_b");
  EXPECT_EQ(str.Replace("abc", "", "x", rfReplaceAll), "abc");
  EXPECT_EQ(str.Replace("abc", Variant::Null(), "x", rfReplaceAll), "abc");
  EXPECT_EQ(str.Replace("abc", "b", Variant::Null(), rfReplaceAll), "ac");
}

TEST(ToRichText, Escapes) {
  EXPECT_EQ(TvxStr::ToRichText("a\\b{c}"), "a\\\\b\\{c\\}");
  EXPECT_EQ(TvxStr::ToRichText(QString("x") + QChar(0xE9) + QChar(0x80) + QChar(0xFF)), "x\\'e9\\'80\\'ff");
  EXPECT_EQ(TvxStr::ToRichText(QString(QChar(0x20AC)) + QChar(0x7F)), QString(QChar(0x20AC)) + QChar(0x7F));
}

// ---- process, clipboard and files ----

TResStringRec sGreeting(u"Hello");

TEST(HookResourceString, LaterLoadsYieldTheNewText) {
  EXPECT_EQ(LoadResString(&sGreeting), "Hello");
  {
    TvxStr str;
    QString text = "Servus";
    str.HookResourceString(&sGreeting, text);
    text = "changed afterwards";
    EXPECT_EQ(str.ResourceStrings().ToStringList(), QStringList{"Servus"});
  }
  // The text outlives the helper that installed it.
  EXPECT_EQ(LoadResString(&sGreeting), "Servus");
  TvxStr other;
  other.HookResourceString(&sGreeting, "Hi");
  other.HookResourceString(&sGreeting, "Hi");
  EXPECT_EQ(other.ResourceStrings().Count(), 2);
  EXPECT_EQ(sGreeting.Load(), "Hi");
}

TEST(CopyToClipboard, NoGuiApplicationNoCopy) { EXPECT_FALSE(TvxStr::CopyToClipboard("x")); }

class FileHelpers : public testing::Test {
protected:
  QTemporaryDir dir;
  QByteArray bytesOf(const QString& f) {
    QFile file(f);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }
};

TEST_F(FileHelpers, StringToFileWritesAnsiAndAppendsAfterALineBreak) {
  const QString f = dir.filePath("out.txt");
  TvxStr::StringToFile(QString("caf") + QChar(0xE9), f, false);
  EXPECT_EQ(bytesOf(f), QByteArray("caf\xE9"));
  TvxStr::StringToFile(QString("\u20AC\u4E2D"), f, false);
  EXPECT_EQ(bytesOf(f), QByteArray("caf\xE9\r\n\x80?"));
  TvxStr::StringToFile("new", f, true);
  EXPECT_EQ(bytesOf(f), QByteArray("new"));
  EXPECT_THROW(TvxStr::StringToFile("x", dir.filePath("missing/dir/f.txt"), true), EStreamError);
}

TEST_F(FileHelpers, FileToStringReadsUtf8) {
  EXPECT_EQ(TvxStr::FileToString(dir.filePath("none.txt")), "");
  const QString f = dir.filePath("in.txt");
  QFile file(f);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QString("Grüße €").toUtf8());
  file.close();
  EXPECT_EQ(TvxStr::FileToString(f), "Grüße €");
}

TEST(AnsiCodePage, SettingChangesTheBytes) {
  EXPECT_EQ(vxAnsi::CodePage(), "WINDOWS-1252");
  EXPECT_EQ(vxAnsi::FromUnicode(QString(QChar(0x20AC))), QByteArray("\x80"));
  EXPECT_EQ(vxAnsi::ToUnicode(QByteArray("\x80\x81")), QString(QChar(0x20AC)) + QChar(0xFFFD));
  vxAnsi::SetCodePage("ISO-8859-15");
  EXPECT_EQ(vxAnsi::FromUnicode(QString(QChar(0x20AC))), QByteArray("\xA4"));
  EXPECT_EQ(vxAnsi::Narrow(QString("\U0001F600x")), "?x");
  vxAnsi::SetCodePage("WINDOWS-1252");
  EXPECT_THROW(vxAnsi::SetCodePage("NO-SUCH-PAGE"), EConvertError);
  EXPECT_EQ(vxAnsi::CodePage(), "WINDOWS-1252");
}

namespace {
// iconv's own answer for one character or byte, converted alone: the oracle the
// library's conversion tables of single-byte code pages must agree with.
QByteArray IconvOne(iconv_t cd, QByteArray AIn, const QByteArray& AUndefined) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* in = AIn.data();
  size_t inLeft = static_cast<size_t>(AIn.size());
  char* o = out;
  size_t outLeft = sizeof out;
  const bool failed = iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1);
  iconv(cd, nullptr, nullptr, &o, &outLeft);
  return failed ? AUndefined : QByteArray(out, static_cast<qsizetype>(o - out));
}

class AnsiSingleByte : public testing::TestWithParam<const char*> {
protected:
  void SetUp() override { vxAnsi::SetCodePage(QString::fromLatin1(GetParam())); }
  void TearDown() override { vxAnsi::SetCodePage("WINDOWS-1252"); }
};
}  // namespace

// Every byte and every character of the basic plane, in one text each, convert as iconv
// converts them one by one.
TEST_P(AnsiSingleByte, EveryCharacterAsIconvConvertsIt) {
  const iconv_t decode = iconv_open("UTF-16LE", GetParam());
  const iconv_t encode = iconv_open(GetParam(), "UTF-16LE");
  QByteArray bytes;
  QString expectedText;
  for (int b = 0; b < 256; ++b) {
    bytes += static_cast<char>(b);
    const char16_t replacement = 0xFFFD;
    const QByteArray u = IconvOne(decode, QByteArray(1, static_cast<char>(b)),
                                  QByteArray(reinterpret_cast<const char*>(&replacement), 2));
    expectedText += QString(reinterpret_cast<const QChar*>(u.constData()), u.size() / 2);
  }
  EXPECT_EQ(vxAnsi::ToUnicode(bytes), expectedText);
  QString text;
  QByteArray expectedBytes;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (QChar::isSurrogate(c)) continue;
    const char16_t u = static_cast<char16_t>(c);
    text += QChar(u);
    expectedBytes += IconvOne(encode, QByteArray(reinterpret_cast<const char*>(&u), 2), "?");
  }
  iconv_close(decode);
  iconv_close(encode);
  EXPECT_EQ(vxAnsi::FromUnicode(text), expectedBytes);
  // A character outside the plane is one "?", and so is half of one.
  EXPECT_EQ(vxAnsi::FromUnicode(QString::fromUcs4(U"a\U0001F600b")), "a?b");
  EXPECT_EQ(vxAnsi::FromUnicode(QString(QChar(0xD800)) + u'x' + QChar(0xDC00)), "?x?");
}

INSTANTIATE_TEST_SUITE_P(CodePages, AnsiSingleByte,
                         testing::Values("WINDOWS-1252", "CP1251", "KOI8-R", "ISO-8859-7", "CP850"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           QString name = QString::fromLatin1(info.param);
                           name.remove(u'-');
                           return name.toStdString();
                         });

// Code pages with characters of several bytes, or that join a letter and its accent,
// still convert through iconv.
TEST(AnsiCodePage, MultiByteAndComposingPages) {
  vxAnsi::SetCodePage("UTF-8");
  EXPECT_EQ(vxAnsi::FromUnicode(QString::fromUtf8("é€")), QByteArray("\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(vxAnsi::ToUnicode("\xC3\xA9"), QString::fromUtf8("é"));
  vxAnsi::SetCodePage("CP1258");
  const QByteArray ah = vxAnsi::FromUnicode(QString(QChar(0x1EA0)));  // A with dot below: A + accent
  EXPECT_EQ(ah.size(), 2);
  EXPECT_EQ(vxAnsi::ToUnicode(ah), QString(QChar(0x1EA0)));
  vxAnsi::SetCodePage("WINDOWS-1252");
}

TEST(IsAlphaNumeric, AsciiLettersAndDigitsOnly) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"abc123", true}, {"ABC", true}, {"", false}, {"a b", false}, {"a_b", false}, {"é", false}, {"9", true}};
  for (const auto& c : cases) EXPECT_EQ(TvxStr::IsAlphaNumeric(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(IsTextUnicode, StatisticalVerdict) {
  EXPECT_FALSE(TvxStr::IsTextUnicode(""));
  EXPECT_TRUE(TvxStr::IsTextUnicode("plain ascii text"));                    // ASCII16
  EXPECT_TRUE(TvxStr::IsTextUnicode(QString(QChar(0x4100)) + QChar(0x4200)));  // reverse ASCII16
  EXPECT_TRUE(TvxStr::IsTextUnicode(QString::fromUtf8("Привет мир")));     // low bytes vary, high bytes do not
  // High bytes vary as much as low bytes: not recognisable.
  EXPECT_FALSE(TvxStr::IsTextUnicode(QString(QChar(0x0101)) + QChar(0x0202) + QChar(0x0303)));
  // One unit outside ASCII gives no statistics.
  EXPECT_FALSE(TvxStr::IsTextUnicode(QString(QChar(0x1234))));
}

}  // namespace
