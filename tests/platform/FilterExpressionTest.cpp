/*
 * Tests dataset filtering by expression. A fixture builds five rows in an in-memory TDataSet, and
 * a table of cases sets TFilterOptions and a filter text and lists the Ids that pass. The
 * remaining tests cover syntax errors with their positions, and how navigation, deletion, posting
 * and bad filters behave while filtering is on. A comparison involving a null is unknown, and an
 * unknown row does not pass.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "platform/Dataset.h"
#include "platform/FilterExpression.h"

namespace {

// Five products held in memory; row 4 has nulls in every column but Id.
class Products : public ::testing::Test {
protected:
  // Field definitions go in before Open; each row is then appended through Append, field writes
  // and Post.
  void SetUp() override {
    ds.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
    ds.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("Price"), TFieldType::ftFloat);
    ds.FieldDefs().Add(QStringLiteral("Made"), TFieldType::ftDate);
    ds.FieldDefs().Add(QStringLiteral("In Stock"), TFieldType::ftBoolean);
    ds.Open();
    add(1, "Apple", 1.5, DateTime::EncodeDate(2024, 1, 31), true);
    add(2, "apricot", 12, DateTime::EncodeDate(2023, 6, 1), false);
    add(3, "Banana 'ripe'", 0.25, DateTime::EncodeDate(2024, 2, 29), true);
    add(4, Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null());
    add(5, "Cherry", 100, DateTime::EncodeDate(2022, 12, 24), false);
  }
  void add(int id, const Variant& name, const Variant& price, const Variant& made, const Variant& inStock) {
    ds.Append();
    ds.Fields(0)->SetAsInteger(id);
    ds.Fields(1)->SetValue(name);
    ds.Fields(2)->SetValue(price);
    // The date is written only when present, so row 4's Made column keeps its null.
    if (!made.IsNull()) ds.Fields(3)->SetAsDateTime(made.ToDouble());
    ds.Fields(4)->SetValue(inStock);
    ds.Post();
  }
  // Walks from First to Eof, so with filtering on only passing rows are listed; it leaves the
  // cursor at Eof.
  QString ids() {
    QStringList out;
    for (ds.First(); !ds.Eof(); ds.Next()) out << ds.Fields(0)->AsString();
    return out.join(u',');
  }
  TDataSet ds;
};

struct FilterCase {
  const char* name;
  QString filter;
  TFilterOptions options;
  QString ids;   // the rows that pass, in order
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTable : public Products, public testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTable, RowsThatPass) {
  ds.SetFilterOptions(GetParam().options);
  ds.SetFilter(GetParam().filter);
  ds.SetFiltered(true);
  EXPECT_EQ(ids(), GetParam().ids);
  // The number of Ids is the number of commas plus one, so "2,5" gives 2, and an empty list gives
  // 0; RecordCount must therefore count only passing rows.
  EXPECT_EQ(ds.RecordCount(), GetParam().ids.isEmpty() ? 0 : GetParam().ids.count(u',') + 1);
}

// Price >= '12' passes 100 because the text becomes a number, whereas as text "100" sorts below
// "12". A trailing * makes a prefix compare unless foNoPartialCompare is set. Row 4's nulls keep
// it out of <>, NOT IN and NOT (Price > 10), while OR with Id = 4 lets it through. AND binds
// tighter than OR, so Id = 1 OR (Id = 2 AND Price > 100) passes only row 1. Names with a blank go
// in brackets or double quotes, and a bare boolean field is a condition.
INSTANTIATE_TEST_SUITE_P(
    Expressions, FilterTable,
    testing::Values(
        FilterCase{"Blank", "  ", {}, "1,2,3,4,5"},
        FilterCase{"NumberEquals", "Id = 3", {}, "3"},
        FilterCase{"NumberAgainstText", "Price >= '12'", {}, "2,5"},
        FilterCase{"FloatRange", "Price > 1 AND Price < 100", {}, "1,2"},
        FilterCase{"NotEqualSkipsNull", "Price <> 12", {}, "1,3,5"},
        FilterCase{"TextCaseSensitive", "Name = 'apple'", {}, ""},
        FilterCase{"TextCaseInsensitive", "Name = 'apple'", foCaseInsensitive, "1"},
        FilterCase{"QuoteInText", "Name = 'Banana ''ripe'''", {}, "3"},
        FilterCase{"PartialCompare", "Name = 'A*'", {}, "1"},
        FilterCase{"PartialCompareIgnoringCase", "Name = 'a*'", foCaseInsensitive, "1,2"},
        FilterCase{"NoPartialCompare", "Name = 'A*'", foNoPartialCompare, ""},
        FilterCase{"PartialNotEqual", "Name <> 'A*'", {}, "2,3,5"},
        FilterCase{"Like", "Name LIKE '%an%'", {}, "3"},
        FilterCase{"LikeOneCharacter", "Name LIKE '_pple'", {}, "1"},
        FilterCase{"NotLike", "NOT Name LIKE '%e%' OR Id = 1", {}, "1,2"},
        FilterCase{"NotLikeOperator", "Name NOT LIKE '%e%'", {}, "2"},
        FilterCase{"In", "Id IN (1, 5, 7)", {}, "1,5"},
        FilterCase{"NotInSkipsNull", "Price NOT IN (1.5, 12)", {}, "3,5"},
        FilterCase{"IsNull", "Name IS NULL", {}, "4"},
        FilterCase{"IsNotNull", "Made IS NOT NULL AND Id > 2", {}, "3,5"},
        FilterCase{"Dates", "Made >= '2024-01-01'", {}, "1,3"},
        FilterCase{"BooleanField", "[In Stock]", {}, "1,3"},
        FilterCase{"BooleanCompare", "\"In Stock\" = FALSE", {}, "2,5"},
        FilterCase{"NotUnknownIsUnknown", "NOT (Price > 10)", {}, "1,3"},
        FilterCase{"OrWithUnknown", "Price > 10 OR Id = 4", {}, "2,4,5"},
        FilterCase{"Precedence", "Id = 1 OR Id = 2 AND Price > 100", {}, "1"},
        FilterCase{"Parentheses", "(Id = 1 OR Id = 2) AND Price > 1", {}, "1,2"},
        FilterCase{"Functions", "UPPER(Name) = 'CHERRY' OR LOWER(TRIM(Name)) = 'apple'", {}, "1,5"},
        FilterCase{"NegativeNumber", "-Price < -50", {}, "5"},
        FilterCase{"KeywordInsideText", "Name = 'x AND Id = 1' OR Id = 2", {}, "2"},
        FilterCase{"Comment", "Id = 2 /* OR Id = 3 */", {}, "2"}),
    [](const testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

// Positions count characters from 1. In "Id = 1 Name" the N is the eighth, and a missing operand
// at the end, as in "Id =", points just past its four characters, at 5.
TEST(FilterSyntax, ErrorsNameThePosition) {
  const struct {
    const char* filter;
    const char* message;
  } cases[] = {
      {"Id =", "Invalid filter expression at position 5: value expected"},
      {"Id = 1 Name", "Invalid filter expression at position 8: unexpected \"Name\""},
      {"(Id = 1", "Invalid filter expression at position 8: \")\" expected"},
      {"Id IN 1", "Invalid filter expression at position 7: \"(\" expected"},
      {"Name IS 'x'", "Invalid filter expression at position 9: NULL expected"},
      {"Name = 'open", "Invalid filter expression at position 8: unterminated text"},
      {"AND Id = 1", "Invalid filter expression at position 1: value expected before \"AND\""},
  };
  for (const auto& c : cases) {
    try {
      TFilterExpression e(QString::fromUtf8(c.filter), {});
      ADD_FAILURE() << c.filter;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message().toStdString(), c.message) << c.filter;
    }
  }
  // Nesting 300 deep, by parentheses or by repeated unary minus, is refused with EDatabaseError.
  EXPECT_THROW(TFilterExpression(QString(300, u'(') + "1", {}), EDatabaseError);
  EXPECT_THROW(TFilterExpression(QStringLiteral("- ").repeated(300) + "1", {}), EDatabaseError);
}

// Rows 2 and 4 pass. Next past the last passing row sets Eof but keeps row 4 current, Prior before
// the first sets Bof, and Locate searches only passing rows, so Id 3 is not found.
TEST_F(Products, NavigationSeesOnlyPassingRows) {
  ds.SetFilter(QStringLiteral("Id <> 1 AND Id <> 3 AND Id <> 5"));
  ds.SetFiltered(true);
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 2);   // switching the filter on moved to the first row
  ds.Next();
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 4);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 4);
  ds.Prior();
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 2);
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  ds.Last();
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 4);
  EXPECT_FALSE(ds.Locate(QStringLiteral("Id"), {Variant(3)}));
  EXPECT_TRUE(ds.Locate(QStringLiteral("Id"), {Variant(2)}));
  ds.SetFiltered(false);
  EXPECT_EQ(ids(), QStringLiteral("1,2,3,4,5"));
}

// With no passing row the dataset reads as empty: Eof is set, fields read null and the count is 0.
TEST_F(Products, NoPassingRowMeansEmpty) {
  ds.SetFilter(QStringLiteral("Id > 10"));
  ds.SetFiltered(true);
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Fields(0)->IsNull());
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.Edit();   // an empty dataset starts an insert instead
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.Cancel();
  EXPECT_TRUE(ds.Eof());
}

TEST_F(Products, DeleteMovesToAPassingRow) {
  ds.SetFilter(QStringLiteral("Id >= 4"));
  ds.SetFiltered(true);
  ds.Delete();   // row 4; row 5 follows
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 5);
  ds.Delete();   // nothing passes after it: the last passing row before it (none)
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  ds.SetFiltered(false);
  EXPECT_EQ(ids(), QStringLiteral("1,2,3"));
}

// Row 1 fails the filter after Post yet stays current, as the first check shows; ids() then walks
// again and skips it.
TEST_F(Products, PostedRowLeavesTheFilterWhenTheCursorMoves) {
  ds.SetFilter(QStringLiteral("Price < 2"));
  ds.SetFiltered(true);
  EXPECT_EQ(ids(), QStringLiteral("1,3"));
  ds.First();
  ds.Edit();
  ds.Fields(2)->SetAsFloat(50);
  ds.Post();   // no longer passes but stays current until the cursor moves
  EXPECT_EQ(ds.Fields(0)->AsInteger(), 1);
  EXPECT_EQ(ids(), QStringLiteral("3"));
}

// While filtering is on, SetFilter checks the text at once, including its field names, and a
// failure keeps the old filter and its rows. While filtering is off, the text is stored unchecked
// and checked when SetFiltered(true) is called, which then throws and leaves filtering off.
TEST_F(Products, BadFilterChangesNothing) {
  ds.SetFilter(QStringLiteral("Id = 2"));
  ds.SetFiltered(true);
  EXPECT_THROW(ds.SetFilter(QStringLiteral("Id = ")), EDatabaseError);
  EXPECT_THROW(ds.SetFilter(QStringLiteral("Missing = 1")), EDatabaseError);
  EXPECT_EQ(ds.Filter(), QStringLiteral("Id = 2"));
  EXPECT_EQ(ids(), QStringLiteral("2"));
  ds.SetFiltered(false);
  ds.SetFilter(QStringLiteral("Id = "));   // not checked while filtering is off
  EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(ids(), QStringLiteral("1,2,3,4,5"));
}

}  // namespace
