/*
 * Tests the string list. The cases cover reading and writing delimited text under different
 * delimiter, quote and strictness settings, comma text and line text, and name=value lines. They
 * also cover sorted lists with each duplicate policy, objects attached to lines, index range
 * errors and a UTF-8 file round trip.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/StringList.h"
#include "platform/Streams.h"

// Readable failure messages for Qt strings.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QStringList items(const TStrings& l) { return l.ToStringList(); }

struct ReadCase {
  const char* name;
  QString text;
  QChar delimiter;
  QChar quote;
  bool strict;
  QStringList expected;
};

class DelimitedRead : public testing::TestWithParam<ReadCase> {};

TEST_P(DelimitedRead, ReadsItems) {
  const ReadCase& c = GetParam();
  TStringList l;
  l.SetDelimiter(c.delimiter);
  l.SetQuoteChar(c.quote);
  l.SetStrictDelimiter(c.strict);
  // This item is added first to show that SetDelimitedText replaces the existing content, since no
  // expected list contains it.
  l.Add(QStringLiteral("left over"));
  l.SetDelimitedText(c.text);
  EXPECT_EQ(items(l), c.expected);
}

// A null quote character turns quoting off.
const QChar kNoQuote(0);

// Strict mode splits only at the delimiter and keeps blanks and NUL. Non-strict mode also splits
// at blanks and NUL, and drops the empty item after a trailing "a, ". A quote closes an item, so
// "'a'b;c" gives a, b, c. A quote inside an unquoted item stays literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedRead,
    testing::Values(
        ReadCase{"Empty", "", u';', u'"', true, {}},
        ReadCase{"One", "a", u';', u'"', true, {"a"}},
        ReadCase{"EmptyMiddle", "a;;b", u';', u'"', true, {"a", "", "b"}},
        ReadCase{"TrailingDelimiter", "a;", u';', u'"', true, {"a", ""}},
        ReadCase{"TwoTrailingDelimiters", "a;;", u';', u'"', true, {"a", "", ""}},
        ReadCase{"LeadingDelimiter", ";a", u';', u'"', true, {"", "a"}},
        ReadCase{"OnlyDelimiter", ";", u';', u'"', true, {"", ""}},
        ReadCase{"StrictKeepsBlanks", " a ; b\t", u';', u'"', true, {" a ", " b\t"}},
        ReadCase{"QuotedWithDelimiter", "'a;b';c", u';', u'\'', true, {"a;b", "c"}},
        ReadCase{"DoubledQuote", "'it''s';x", u';', u'\'', true, {"it's", "x"}},
        ReadCase{"UnterminatedQuote", "'a;b", u';', u'\'', true, {"a;b"}},
        ReadCase{"TextAfterClosingQuote", "'a'b;c", u';', u'\'', true, {"a", "b", "c"}},
        ReadCase{"EmptyQuoted", "''", u';', u'\'', true, {""}},
        ReadCase{"QuoteInsideUnquotedItem", "a'b;c", u';', u'\'', true, {"a'b", "c"}},
        ReadCase{"NoQuoteChar", "'a;b'", u';', kNoQuote, true, {"'a", "b'"}},
        ReadCase{"NonStrictSplitsAtBlanks", " a b ,c", u',', u'"', false, {"a", "b", "c"}},
        ReadCase{"NonStrictQuotedBlank", "\"a b\", c", u',', u'"', false, {"a b", "c"}},
        ReadCase{"NonStrictTrailingDelimiter", "a, ", u',', u'"', false, {"a"}},
        ReadCase{"NonStrictNulIsSeparator", QString("a") + QChar(0) + "b", u',', u'"', false, {"a", "b"}},
        ReadCase{"StrictKeepsNul", QString("a") + QChar(0) + "b", u',', u'"', true,
                 {QString("a") + QChar(0) + "b"}}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

struct WriteCase {
  const char* name;
  QStringList items;
  QChar delimiter;
  QChar quote;
  bool strict;
  QString expected;
};

class DelimitedWrite : public testing::TestWithParam<WriteCase> {};

// The round trip is skipped without a quote character, because an item such as "a,b" would read
// back as two items.
TEST_P(DelimitedWrite, WritesAndReadsBack) {
  const WriteCase& c = GetParam();
  TStringList l(c.items);
  l.SetDelimiter(c.delimiter);
  l.SetQuoteChar(c.quote);
  l.SetStrictDelimiter(c.strict);
  EXPECT_EQ(l.DelimitedText(), c.expected);
  if (!c.quote.isNull()) {
    TStringList back;
    back.SetDelimiter(c.delimiter);
    back.SetQuoteChar(c.quote);
    back.SetStrictDelimiter(c.strict);
    back.SetDelimitedText(l.DelimitedText());
    EXPECT_EQ(items(back), c.items);
  }
}

// A single empty item is written as "''" so that it survives reading back; without a quote it
// becomes "" and reads back as no item. Two empty items need only ";". Non-strict mode quotes
// items that hold blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedWrite,
    testing::Values(
        WriteCase{"Empty", {}, u';', u'"', true, ""},
        WriteCase{"OneEmptyItem", {""}, u';', u'\'', true, "''"},
        WriteCase{"OneEmptyItemNoQuote", {""}, u';', kNoQuote, true, ""},
        WriteCase{"TwoEmptyItems", {"", ""}, u';', u'"', true, ";"},
        WriteCase{"Plain", {"a", "b"}, u';', u'"', true, "a;b"},
        WriteCase{"ItemWithDelimiter", {"a;b", "c"}, u';', u'\'', true, "'a;b';c"},
        WriteCase{"ItemWithQuote", {"it's"}, u';', u'\'', true, "'it''s'"},
        WriteCase{"StrictBlankNotQuoted", {" a "}, u',', u'"', true, " a "},
        WriteCase{"NonStrictBlankQuoted", {" a ", "b"}, u',', u'"', false, "\" a \",b"},
        WriteCase{"EmptyInside", {"a", "", "b"}, u',', u'"', true, "a,,b"},
        WriteCase{"TrailingEmpty", {"a", ""}, u',', u'"', true, "a,"},
        WriteCase{"NoQuoteCharWritesAsIs", {"a,b"}, u',', kNoQuote, true, "a,b"}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// CommaText ignores the delimiter, quote and strictness settings. It splits at blanks and commas
// and honours double quotes. On writing, it quotes only the item that holds a comma.
TEST(StringListCommaText, UsesCommaAndDoubleQuoteWhateverTheSettings) {
  TStringList l;
  l.SetDelimiter(u';');
  l.SetQuoteChar(u'\'');
  l.SetStrictDelimiter(true);
  l.SetCommaText(QStringLiteral("a b,\"c,d\";e"));
  // The text after the closing quote is an item of its own.
  EXPECT_EQ(items(l), (QStringList{"a", "b", "c,d", ";e"}));
  EXPECT_EQ(l.CommaText(), QStringLiteral("a,b,\"c,d\",;e"));
}

// CRLF, a lone CR and a lone LF each end a line, and a final break adds no empty item. Text writes
// CRLF after every item, including the last, and "\n" alone reads as one empty item.
TEST(StringListText, SplitsAtEveryLineBreakKind) {
  TStringList l;
  l.SetText(QStringLiteral("a\r\nb\rc\nd\n\ne\r\n"));
  EXPECT_EQ(items(l), (QStringList{"a", "b", "c", "d", "", "e"}));
  EXPECT_EQ(l.Text(), QStringLiteral("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"));
  l.SetText(QString());
  EXPECT_EQ(l.Count(), 0);
  l.SetText(QStringLiteral("\n"));
  EXPECT_EQ(items(l), QStringList{""});
}

// Names match case-insensitively, so "server" finds "Server". A line without "=" has no name, and
// a name containing "=" finds nothing. SetValues replaces an existing line, appends a new one at
// index 4, and deletes the line when the value is empty, taking the count from 5 to 4.
TEST(StringListValues, NameValueLines) {
  TStringList l(QStringList{"Server=db1", "User=sa", "Flag", "Empty="});
  EXPECT_EQ(l.Values("server"), "db1");
  EXPECT_EQ(l.Values("Empty"), "");
  EXPECT_EQ(l.Values("Flag"), "");
  EXPECT_EQ(l.IndexOfName("USER"), 1);
  EXPECT_EQ(l.IndexOfName("Flag"), -1);
  EXPECT_EQ(l.Names(0), "Server");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.ValueFromIndex(1), "sa");
  l.SetValues("User", "admin");
  EXPECT_EQ(l.Strings(1), "User=admin");
  l.SetValues("Port", "1433");
  EXPECT_EQ(l.Strings(4), "Port=1433");
  l.SetValues("Server", "");
  EXPECT_EQ(l.IndexOfName("Server"), -1);
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Values("a=b"), "");
}

struct SortedCase {
  const char* name;
  TDuplicates dup;
  bool caseSensitive;
  QStringList adds;
  QStringList expected;
};

class StringListSorted : public testing::TestWithParam<SortedCase> {};

// With case-insensitive comparison, dupIgnore keeps the first "b" and drops the later "B".
// dupAccept keeps both equal items next to each other.
TEST_P(StringListSorted, AddKeepsOrderAndHandlesDuplicates) {
  const SortedCase& c = GetParam();
  TStringList l;
  l.SetSorted(true);
  l.SetDuplicates(c.dup);
  l.SetCaseSensitive(c.caseSensitive);
  for (const QString& s : c.adds) l.Add(s);
  EXPECT_EQ(items(l), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringListSorted,
    testing::Values(SortedCase{"IgnoreKeepsFirst", dupIgnore, false, {"b", "a", "B"}, {"a", "b"}},
                    SortedCase{"Accept", dupAccept, false, {"b", "a", "b"}, {"a", "b", "b"}},
                    SortedCase{"Many", dupIgnore, false, {"d", "c", "a", "b", "c", "e", "A"},
                               {"a", "b", "c", "d", "e"}}),
    [](const testing::TestParamInfo<SortedCase>& i) { return std::string(i.param.name); });

// Under case-sensitive comparison "b" and "B" are distinct, while the second "b" is still dropped
// as a duplicate. Find lands on the exact-case item.
TEST(StringListSorted, CaseSensitiveFindsTheExactCase) {
  TStringList l;
  l.SetSorted(true);
  l.SetCaseSensitive(true);
  l.Add("b");
  l.Add("B");
  l.Add("b");
  EXPECT_EQ(l.Count(), 2);  // the order of b and B follows the locale
  int i = -1;
  EXPECT_TRUE(l.Find("B", i));
  EXPECT_EQ(l.Strings(i), "B");
  EXPECT_TRUE(l.Find("b", i));
  EXPECT_EQ(l.Strings(i), "b");
}

// dupError raises on "X" because the default comparison here is case-insensitive. A sorted list
// also refuses Insert and SetStrings at an explicit index, and each refusal leaves the count at 1.
TEST(StringListSorted, DuplicateErrorAndSortedRestrictions) {
  TStringList l;
  l.SetSorted(true);
  l.SetDuplicates(dupError);
  l.Add("x");
  EXPECT_THROW(l.Add("X"), EStringListError);
  EXPECT_THROW(l.Insert(0, "a"), EStringListError);
  EXPECT_THROW(l.SetStrings(0, "a"), EStringListError);
  EXPECT_EQ(l.Count(), 1);
}

// SetSorted(true) sorts the existing items. A failed Find reports the insertion point, so "d"
// gives 2 and "zz" gives 3, one past the end.
TEST(StringListSorted, FindReportsInsertionPoint) {
  TStringList l(QStringList{"c", "a", "e"});
  l.SetSorted(true);
  EXPECT_EQ(items(l), (QStringList{"a", "c", "e"}));
  int i = -1;
  EXPECT_FALSE(l.Find("d", i));
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(l.Find("C", i));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(l.IndexOf("E"), 2);
  EXPECT_EQ(l.IndexOf("z"), -1);
  EXPECT_FALSE(l.Find("zz", i));
  EXPECT_EQ(i, 3);
}

// Objects move with their strings through insert, sort and delete.
TEST(StringListObjects, ObjectsTravelWithTheirLines) {
  int a = 1, b = 2, c = 3;
  TStringList l;
  l.AddObject("b", &b);
  l.AddObject("a", &a);
  l.InsertObject(0, "c", &c);
  EXPECT_EQ(l.Objects(0), &c);
  l.SetSorted(true);
  EXPECT_EQ(items(l), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(l.Objects(0), &a);
  EXPECT_EQ(l.Objects(2), &c);
  EXPECT_EQ(l.IndexOfObject(&b), 1);
  l.Delete(0);
  EXPECT_EQ(l.Objects(0), &b);
}

// Valid indexes run from 0 to Count-1, and Insert also accepts Count, which appends.
TEST(StringListIndex, OutOfRangeRaisesListError) {
  TStringList l(QStringList{"a"});
  EXPECT_THROW(l.Strings(1), EListError);
  EXPECT_THROW(l.Strings(-1), EListError);
  EXPECT_THROW(l.Delete(1), EListError);
  EXPECT_THROW(l.Insert(2, "x"), EListError);
  l.Insert(1, "b");
  EXPECT_EQ(items(l), (QStringList{"a", "b"}));
  l.Exchange(0, 1);
  EXPECT_EQ(items(l), (QStringList{"b", "a"}));
  l.Move(0, 1);
  EXPECT_EQ(items(l), (QStringList{"a", "b"}));
}

// The lines include non-ASCII letters, an empty line and a name=value line. A missing file raises
// EStreamError.
TEST(StringListFiles, SaveAndLoadRoundTripUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("l.txt");
  TStringList l(QStringList{"äöü", "", "x=y"});
  l.SaveToFile(file);
  TStringList back;
  back.LoadFromFile(file);
  EXPECT_EQ(items(back), items(l));
  EXPECT_THROW(back.LoadFromFile(dir.filePath("missing.txt")), EStreamError);
}

}  // namespace
