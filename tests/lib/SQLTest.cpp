#include <gtest/gtest.h>

#include <QRegularExpression>

#include "TestSupport.h"
#include "lib/vxLib.h"
#include "lib/vxLibSQL.h"

namespace {

using vxtest::UnicodeMode;

// ---- the switch ----

TEST(UnicodeSwitch, OffAtStartAndSharedByAllInstances) {
  TvxSQL a, b;
  EXPECT_FALSE(a.IsUnicode());
  a.SetIsUnicode(true);
  EXPECT_TRUE(b.IsUnicode());
  EXPECT_TRUE(vxLib().SQL().IsUnicode());
  b.SetIsUnicode(false);
  EXPECT_FALSE(a.IsUnicode());
}

// ---- literal helpers, each row checked with the switch off and on ----

struct LiteralCase {
  const char* name;
  std::function<QString()> call;
  QString off;
  QString on;
};

class LiteralHelpers : public testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralHelpers, OffAndOn) {
  {
    const UnicodeMode mode(false);
    EXPECT_EQ(GetParam().call(), GetParam().off);
  }
  const UnicodeMode mode(true);
  EXPECT_EQ(GetParam().call(), GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LiteralHelpers,
    testing::Values(
        LiteralCase{"NQuotePlain", [] { return TvxSQL::NQuote("abc"); }, "'abc'", "N'abc'"},
        LiteralCase{"NQuoteInnerQuote", [] { return TvxSQL::NQuote("it's"); }, "'it''s'", "N'it''s'"},
        LiteralCase{"NQuoteEmpty", [] { return TvxSQL::NQuote(""); }, "''", "N''"},
        LiteralCase{"NPrefixQuoted", [] { return TvxSQL::NPrefix("'x'"); }, "'x'", "N'x'"},
        LiteralCase{"NPrefixEmpty", [] { return TvxSQL::NPrefix(""); }, "", ""},
        LiteralCase{"NPrefixBlank", [] { return TvxSQL::NPrefix("  "); }, "  ", "  "},
        LiteralCase{"NPrefixUnquoted", [] { return TvxSQL::NPrefix("x'"); }, "x'", "x'"},
        LiteralCase{"NQuoteItems", [] { return TvxSQL::NQuoteItems("a,b", u','); }, "'a','b'", "N'a',N'b'"},
        LiteralCase{"NQuoteItemsAlreadyQuoted", [] { return TvxSQL::NQuoteItems("'a',b", u','); }, "'a','b'",
                    "N'a',N'b'"},
        LiteralCase{"NPrefixIn", [] { return TvxSQL::NPrefixIn("'a',b,,'c'", u','); }, "'a',b,,'c'", "N'a',b,N'c'"},
        LiteralCase{"NDeQuoteItemsNational", [] { return TvxSQL::NDeQuoteItems("N'a',N'b'", u','); }, "N'a',N'b'",
                    "a,b"},
        LiteralCase{"NDeQuoteItemsPlain", [] { return TvxSQL::NDeQuoteItems("'a','b'", u','); }, "a,b", "a,b"},
        LiteralCase{"NDeQuoteItemsKeepsEmpty", [] { return TvxSQL::NDeQuoteItems("'a',,N'it''s'", u','); },
                    "a,N'it''s'", "a,,it's"},
        LiteralCase{"NDeQuoteItemsUnquoted", [] { return TvxSQL::NDeQuoteItems("x,'y'", u','); }, "x,y", "x,y"},
        LiteralCase{"NDeQuoteNational", [] { return TvxSQL::NDeQuote("N'a'"); }, "a", "a"},
        LiteralCase{"NDeQuoteLowerN", [] { return TvxSQL::NDeQuote("n'x'"); }, "x", "x"},
        LiteralCase{"NDeQuoteQuotedNumber", [] { return TvxSQL::NDeQuote("'5'"); }, "5", "5"},
        LiteralCase{"NDeQuoteInner", [] { return TvxSQL::NDeQuote("'it''s'"); }, "it's", "it's"},
        LiteralCase{"NDeQuoteOneLevelOnly", [] { return TvxSQL::NDeQuote("'''a'''"); }, "'a'", "'a'"},
        LiteralCase{"NDeQuoteUnquoted", [] { return TvxSQL::NDeQuote("5"); }, "5", "5"},
        LiteralCase{"NDeQuoteUnterminated", [] { return TvxSQL::NDeQuote("N'x"); }, "N'x", "N'x"},
        LiteralCase{"NDeQuoteNotOneLiteral", [] { return TvxSQL::NDeQuote("'a'+'b'"); }, "'a'+'b'", "'a'+'b'"},
        LiteralCase{"NDeQuoteEmpty", [] { return TvxSQL::NDeQuote(""); }, "", ""}),
    [](const testing::TestParamInfo<LiteralCase>& i) { return std::string(i.param.name); });

TEST(NIsQuoted, DependsOnTheMode) {
  const struct {
    const char* text;
    bool off, on;
  } cases[] = {{"'x'", true, false}, {"N'x'", false, true}, {"n'x'", false, true},
               {"N", false, false},  {"", false, false},    {"x", false, false}};
  for (const auto& c : cases) {
    {
      const UnicodeMode mode(false);
      EXPECT_EQ(TvxSQL::NIsQuoted(c.text), c.off) << c.text;
    }
    const UnicodeMode mode(true);
    EXPECT_EQ(TvxSQL::NIsQuoted(c.text), c.on) << c.text;
  }
}

// ---- NConvert ----

struct ConvertCase {
  const char* name;
  QString sql;
  QString expected;
  int count;
};

class NConvertTable : public testing::TestWithParam<ConvertCase> {};

TEST_P(NConvertTable, RewritesAndCounts) {
  const ConvertCase& c = GetParam();
  {
    const UnicodeMode mode(false);
    QString sql = c.sql;
    EXPECT_EQ(TvxSQL::NConvert(sql, "test"), 0);
    EXPECT_EQ(sql, c.sql);
  }
  const UnicodeMode mode(true);
  QString sql = c.sql;
  EXPECT_EQ(TvxSQL::NConvert(sql, "test"), c.count);
  EXPECT_EQ(sql, c.expected);
  // A converted batch has nothing left to convert except types above 4000, which were
  // capped already: running it again changes nothing.
  QString again = sql;
  EXPECT_EQ(TvxSQL::NConvert(again, "test"), 0);
  EXPECT_EQ(again, sql);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, NConvertTable,
    testing::Values(
        ConvertCase{"DeclareList", "declare @a varchar(50), @b char(2), @c varchar(8000); select 1",
                    "declare @a Nvarchar(50), @b char(2), @c Nvarchar(Max); select 1", 2},
        ConvertCase{"TypeAtTheVeryEnd", "declare @a varchar(10)", "declare @a varchar(10)", 0},
        ConvertCase{"TypeFollowedByOneCharacter", "declare @a varchar(10);", "declare @a Nvarchar(10);", 1},
        ConvertCase{"TypeFollowedByABlank", "declare @a varchar(10) ", "declare @a Nvarchar(10) ", 1},
        ConvertCase{"CastAndConvert", "select cast(x as varchar(10)), convert(varchar(5), y)",
                    "select cast(x as Nvarchar(10)), convert(Nvarchar(5), y)", 2},
        ConvertCase{"TableVariable", "declare @t table(a varchar(20), b int) insert @t values ('x', 1)",
                    "declare @t table(a Nvarchar(20), b int) insert @t values ('x', 1)", 1},
        ConvertCase{"TableWithBlankBeforeParenthesis", "declare @t table (a varchar(20), b int) select 1",
                    "declare @t table (a varchar(20), b int) select 1", 0},
        ConvertCase{"TableColumnWithCommaInType", "declare @t table(a decimal(10,2), b varchar(10)) select 1",
                    "declare @t table(a decimal(10,2), b Nvarchar(10)) select 1", 1},
        ConvertCase{"UnclosedTable", "declare @t table(a varchar(10)", "declare @t table(a varchar(10)", 0},
        ConvertCase{"CharAbove4000", "declare @x char(5000); select 1", "declare @x Nchar(4000); select 1", 1},
        ConvertCase{"SizesAndMax", "declare @a VARCHAR(MAX), @b varchar(4), @c varchar(4001) , @d char(5) ;",
                    "declare @a NVARCHAR(MAX), @b varchar(4), @c Nvarchar(Max) , @d Nchar(5) ;", 3},
        ConvertCase{"SizeNotANumber", "declare @a varchar(n), @b char(-5);", "declare @a varchar(n), @b char(-5);", 0},
        ConvertCase{"NationalTypesStay", "declare @a nvarchar(10), @b nchar(10);",
                    "declare @a nvarchar(10), @b nchar(10);", 0},
        ConvertCase{"UpperCaseKeyword", "DECLARE @a Varchar(10) = 'x'", "DECLARE @a NVarchar(10) = 'x'", 1},
        ConvertCase{"CommentsAndLineBreaks",
                    "declare /* c */ @a /* t */ varchar(10) -- x\r\n, @b char(10)\nselect 1",
                    "declare /* c */ @a /* t */ Nvarchar(10) -- x\r\n, @b Nchar(10)\nselect 1", 2},
        ConvertCase{"TabIsNotWhiteSpace", "declare\t@a varchar(10); select 1", "declare\t@a varchar(10); select 1", 0},
        ConvertCase{"SecondDeclareAfterOtherText",
                    "declare @a int; select 1; declare @b varchar(10), @c varchar(5);",
                    "declare @a int; select 1; declare @b Nvarchar(10), @c Nvarchar(5);", 2},
        ConvertCase{"UnterminatedComment", "declare @a /* varchar(10)", "declare @a /* varchar(10)", 0},
        ConvertCase{"ProcedureParameters", "create procedure p(@a varchar(10), @b char(20)) as select 1",
                    "create procedure p(@a Nvarchar(10), @b Nchar(20)) as select 1", 2},
        ConvertCase{"ProcedureLastParameterKeepsItsType",
                    "create procedure p(@a varchar(10),@b varchar(10),@c varchar(10))as select 1",
                    "create procedure p(@a Nvarchar(10),@b Nvarchar(10),@c Nvarchar(10))as select 1", 3},
        ConvertCase{"ProcedureWithoutParenthesis", "create procedure p @a varchar(10) as select 1",
                    "create procedure p @a varchar(10) as select 1", 0},
        ConvertCase{"OnlyTheFirstProcedure",
                    "create procedure p(@a varchar(10)) as select 1 create procedure q(@b varchar(10)) as select 2",
                    "create procedure p(@a Nvarchar(10)) as select 1 create procedure q(@b varchar(10)) as select 2", 1},
        ConvertCase{"FunctionParameters",
                    "create function f(@a varchar(10)) returns varchar(20) as begin return @a end",
                    "create function f(@a Nvarchar(10)) returns varchar(20) as begin return @a end", 1},
        ConvertCase{"ReturnsTable", "create function f() returns @t table(c char(10)) as begin return end",
                    "create function f() returns @t table(c Nchar(10)) as begin return end", 1},
        ConvertCase{"CastTwoBlanks", "select cast(x as  char(10))", "select cast(x as  Nchar(10))", 1},
        ConvertCase{"ConvertWithBlank", "select CONVERT( varchar(5), y)", "select CONVERT( Nvarchar(5), y)", 1},
        ConvertCase{"CastWithoutSize", "select x as varchar", "select x as Nvarchar", 1},
        ConvertCase{"CastSizeNotCapped", "select cast(x as varchar(9000))", "select cast(x as Nvarchar(9000))", 1},
        ConvertCase{"CharFunctionStays", "select 'as' + char(65), char(66)", "select 'as' + char(65), char(66)", 0},
        ConvertCase{"AsNeedsABlankBefore", "select x as(char(5))", "select x as(char(5))", 0},
        ConvertCase{"VarcharInsideName", "select my_varchar from t", "select my_varchar from t", 0},
        ConvertCase{"Empty", "", "", 0},
        ConvertCase{"NoKeywords", "select 1", "select 1", 0}),
    [](const testing::TestParamInfo<ConvertCase>& i) { return std::string(i.param.name); });

TEST(NConvertTrace, OneLineWithCallerAndCount) {
  const UnicodeMode mode(true);
  vxtest::DebugCapture debug;
  QString sql = "declare @x char(5000), @y varchar(10); select 1";
  EXPECT_EQ(TvxSQL::NConvert(sql, "TvxDataset.DoBeforeOpen"), 2);
  ASSERT_EQ(debug.Lines.size(), 2);
  EXPECT_EQ(debug.Lines[0], "char(4001) or grater can not be converted to NChar(");
  const QRegularExpression line(
      "^\\S.*: TvxDataset\\.DoBeforeOpen SQL changed: NConvert replacements count = 2$");
  EXPECT_TRUE(line.match(debug.Lines[1]).hasMatch()) << debug.Lines[1].toStdString();
  debug.Lines.clear();
  QString plain = "select 1";
  EXPECT_EQ(TvxSQL::NConvert(plain, "x"), 0);
  EXPECT_TRUE(debug.Lines.isEmpty());
}

// ---- types and parameters ----

TEST(SQLDataType, VariantKinds) {
  const struct {
    Variant v;
    TFieldType plain;
  } cases[] = {
      {Variant(), TFieldType::ftString},
      {Variant::Null(), TFieldType::ftString},
      {Variant("x"), TFieldType::ftString},
      {Variant::FromInt(1, VarType::SmallInt), TFieldType::ftSmallint},
      {Variant(1), TFieldType::ftInteger},
      {Variant::FromInt(1, VarType::ShortInt), TFieldType::ftInteger},
      {Variant::FromInt(1, VarType::Byte), TFieldType::ftInteger},
      {Variant::FromInt(1, VarType::LongWord), TFieldType::ftInteger},
      {Variant(int64_t{1}), TFieldType::ftInteger},
      {Variant::FromSingle(1), TFieldType::ftFloat},
      {Variant(1.5), TFieldType::ftFloat},
      {Variant(Currency{1}), TFieldType::ftCurrency},
      {Variant::FromDate(1), TFieldType::ftDateTime},
      {Variant(true), TFieldType::ftBoolean},
      {Variant::FromInt(1, VarType::Word), TFieldType::ftWord},
      {Variant(uint64_t{1}), TFieldType::ftVariant},
      {Variant(QVector<Variant>{1}), TFieldType::ftVariant},
      {Variant(QByteArray("x")), TFieldType::ftVariant},
  };
  for (const auto& c : cases) {
    {
      const UnicodeMode mode(false);
      EXPECT_EQ(TvxSQL::DataType(c.v), c.plain) << c.v.TypeName().toStdString();
    }
    const UnicodeMode mode(true);
    EXPECT_EQ(TvxSQL::DataType(c.v), c.plain == TFieldType::ftString ? TFieldType::ftWideString : c.plain)
        << c.v.TypeName().toStdString();
  }
  EXPECT_EQ(TvxSQL::NDataType(TFieldType::ftMemo), TFieldType::ftMemo);
}

TEST(WriteParam, StringsFollowTheMode) {
  TParam p("p");
  {
    const UnicodeMode mode(false);
    TvxSQL::WriteParamString(p, QString("\u20AC \u4E2D"));
    EXPECT_EQ(p.DataType(), TFieldType::ftString);
    EXPECT_EQ(p.AsString(), QString("\u20AC ?"));
  }
  const UnicodeMode mode(true);
  TvxSQL::WriteParamString(p, QString("\u20AC \u4E2D"));
  EXPECT_EQ(p.DataType(), TFieldType::ftWideString);
  EXPECT_EQ(p.AsString(), QString("\u20AC \u4E2D"));
}

TEST(WriteParam, ValuesByParameterType) {
  const UnicodeMode mode(false);
  TParam number("n");
  number.SetDataType(TFieldType::ftInteger);
  TvxSQL::WriteParamValue(number, Variant(5));
  EXPECT_EQ(number.DataType(), TFieldType::ftInteger);
  EXPECT_EQ(number.Value().Type(), VarType::Integer);

  TParam text("t");
  text.SetDataType(TFieldType::ftString);
  TvxSQL::WriteParamValue(text, Variant(5));
  EXPECT_EQ(text.Value().Type(), VarType::String);
  EXPECT_EQ(text.AsString(), "5");
  TvxSQL::WriteParamValue(text, Variant::Null());
  EXPECT_TRUE(text.Value().IsNull());
  EXPECT_EQ(text.DataType(), TFieldType::ftString);

  TParam wide("w");
  wide.SetDataType(TFieldType::ftWideString);
  TvxSQL::WriteParamValue(wide, Variant(QString("\u4E2D")));
  EXPECT_EQ(wide.DataType(), TFieldType::ftString);  // outside Unicode mode strings go as ANSI
  EXPECT_EQ(wide.AsString(), "?");
}

TEST(WriteParam, FromFields) {
  TDataSet ds;
  ds.FieldDefs().Add("name", TFieldType::ftString, 20);
  ds.FieldDefs().Add("qty", TFieldType::ftInteger);
  ds.Open();
  ds.AppendRecord({Variant(QString("caf\u00E9")), Variant(7)});
  TParam p("p");
  p.SetDataType(TFieldType::ftString);
  {
    const UnicodeMode mode(true);
    TvxSQL::WriteParamValue(p, ds.FieldByName("name"));
    EXPECT_EQ(p.DataType(), TFieldType::ftWideString);
    EXPECT_EQ(p.AsString(), QString("caf\u00E9"));
  }
  TParam q("q");
  q.SetDataType(TFieldType::ftInteger);
  TvxSQL::WriteParamValue(q, ds.FieldByName("qty"));
  EXPECT_EQ(q.AsInteger(), 7);
  TvxSQL::WriteParamString(q, ds.FieldByName("qty"));
  EXPECT_EQ(q.DataType(), TFieldType::ftString);
  EXPECT_EQ(q.AsString(), "7");
}

TEST(NDatasetFields, ChangesStringDefinitionsKeepingSizes) {
  TDataSet ds;
  ds.FieldDefs().Add("a", TFieldType::ftString, 10);
  ds.FieldDefs().Add("b", TFieldType::ftInteger);
  ds.FieldDefs().Add("c", TFieldType::ftString, 20);
  {
    const UnicodeMode mode(false);
    EXPECT_EQ(TvxSQL::NDatasetFields(&ds), 0);
    EXPECT_EQ(ds.FieldDefs().Items(0).DataType, TFieldType::ftString);
  }
  const UnicodeMode mode(true);
  EXPECT_EQ(TvxSQL::NDatasetFields(&ds), 2);
  EXPECT_EQ(ds.FieldDefs().Items(0).DataType, TFieldType::ftWideString);
  EXPECT_EQ(ds.FieldDefs().Items(0).Size, 10);
  EXPECT_EQ(ds.FieldDefs().Items(1).DataType, TFieldType::ftInteger);
  EXPECT_EQ(ds.FieldDefs().Items(2).Size, 20);
  EXPECT_EQ(TvxSQL::NDatasetFields(&ds), 0);
  EXPECT_EQ(TvxSQL::NDatasetFields(nullptr), 0);
}

// ---- the library instance ----

TEST(LibraryInstance, OneInstanceWithItsHelpers) {
  TvxLib& lib = vxLib();
  EXPECT_EQ(&lib, &vxLib());
  EXPECT_EQ(lib.Str().ItemCount("a;b", u';'), 2);
  EXPECT_EQ(lib.Convert().ToStr(true), "T");
  EXPECT_EQ(lib.Vrn().ToStr(Variant(5), ""), "5");
  EXPECT_EQ(TvxLib::EmptyStr(), "");
  EXPECT_EQ(lib.ClassName(), "TvxLib");
}

}  // namespace
