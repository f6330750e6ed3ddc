// The spreadsheet pack: every field type written to both workbook formats and read back
// by independent readers (openpyxl for XML workbooks, freexl for binary ones), cell
// styles, the row limit, where files land, damaged files, and the import.

#include <freexl.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <cmath>
#include <functional>

#include "platform/Dataset.h"
#include "platform/workbook/BiffWriter.h"
#include "platform/workbook/WorkbookExport.h"
#include "platform/workbook/WorkbookImport.h"
#include "platform/workbook/WorkbookReader.h"
#include "tests/lib/TestSupport.h"
#include "tests/support/Folders.h"

namespace {

// A cell as an independent reader saw it.
struct ReadCell {
  // Kind "n" also covers Booleans and whole numbers read by freexl, which has no Boolean kind of
  // its own here; a cell missing from a sheet reads back as this default, with empty Kind and zero
  // Number.
  QString Kind;   // s, n, b, d, or empty for a styled blank
  double Number = 0;
  QString Text;
  // Holds the reader's whole JSON object for the cell, so style keys such as bold or fill sit next
  // to kind, value, row and col.
  QJsonObject Style;   // XML workbooks only
};
using ReadSheet = QMap<QPair<int, int>, ReadCell>;

// Runs the Python reader script on the workbook, waits up to 60 seconds, and expects exit code 0,
// showing its standard error otherwise. Standard output is parsed as one JSON object; output that
// is not valid JSON gives an empty object, so callers then find no cells.
QJsonObject RunOpenpyxl(const QString& path) {
  QProcess p;
  p.start(QStringLiteral(VX_PYTHON3), {QStringLiteral(VX_READ_XLSX_SCRIPT), path});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Turns the script's "cells" array into a map keyed by (row, col) as the script numbers them; the
// tests look up the title row at row 0.
ReadSheet ReadWithOpenpyxl(const QString& path) {
  ReadSheet sheet;
  for (const QJsonValue& v : RunOpenpyxl(path)[u"cells"].toArray()) {
    const QJsonObject c = v.toObject();
    ReadCell cell;
    cell.Kind = c[u"kind"].toString();
    // Only strings keep text. Booleans become 1 or 0, and every other kind, including dates and
    // styled blanks, takes the value as a double, which is 0 when there is none.
    if (cell.Kind == u"s") cell.Text = c[u"value"].toString();
    else if (cell.Kind == u"b") cell.Number = c[u"value"].toBool() ? 1 : 0;
    else cell.Number = c[u"value"].toDouble();
    // The full object is kept, not just the style keys, so a test can read any property the script
    // reports.
    cell.Style = c;
    sheet.insert({c[u"row"].toInt(), c[u"col"].toInt()}, cell);
  }
  return sheet;
}

// freexl's C interface, without our reader in between. Dates come as texts; they are
// turned into serial numbers of the 1900 date system to the second.
double SerialOf(const char* text, int type) {
  // Starting at 1899-12-30 gives a time-only cell zero days, because only hours, minutes and
  // seconds are parsed for it. Fields that sscanf cannot parse keep these defaults.
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
  if (type == FREEXL_CELL_TIME) std::sscanf(text, "%d:%d:%d", &h, &mi, &s);
  else std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  // Example: "1900-01-15 08:00:00" is 16 days after 1899-12-30, and 8 hours adds 28800 / 86400 =
  // 0.333, giving 16.333.
  const double days = type == FREEXL_CELL_TIME ? 0 : QDate(1899, 12, 30).daysTo(QDate(y, mo, d));
  double serial = days + (h * 3600 + mi * 60 + s) / 86400.0;
  // Continuing the example, 16.333 is below 61 and becomes 15.333, which is the value FirstRow
  // expects for adTimeStamp (early - 1). A date of 1900-03-01 is 61 days on and stays 61.
  if (type != FREEXL_CELL_TIME && serial < 61) serial -= 1;   // the 1900 date system's leap day
  return serial;
}

// Reads only the first worksheet, visiting every cell inside the reported dimensions. Cells whose
// type is not handled below are left out of the map, so a blank reads back with empty Kind.
ReadSheet ReadWithFreexl(const QString& path) {
  ReadSheet sheet;
  const void* h = nullptr;
  EXPECT_EQ(freexl_open(QFile::encodeName(path).constData(), &h), FREEXL_OK);
  // When open fails there is no handle to close; the EXPECT above has already recorded the
  // failure, and the caller gets an empty sheet.
  if (!h) return sheet;
  unsigned rows = 0;
  unsigned short cols = 0;
  EXPECT_EQ(freexl_select_active_worksheet(h, 0), FREEXL_OK);
  EXPECT_EQ(freexl_worksheet_dimensions(h, &rows, &cols), FREEXL_OK);
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v;
      EXPECT_EQ(freexl_get_cell_value(h, r, c, &v), FREEXL_OK);
      ReadCell cell;
      switch (v.type) {
        // Whole numbers and doubles both become kind "n", so a test can compare them without
        // knowing which cell type the writer chose.
        case FREEXL_CELL_INT: cell.Kind = QStringLiteral("n"); cell.Number = v.value.int_value; break;
        case FREEXL_CELL_DOUBLE: cell.Kind = QStringLiteral("n"); cell.Number = v.value.double_value; break;
        case FREEXL_CELL_TEXT: case FREEXL_CELL_SST_TEXT:
          cell.Kind = QStringLiteral("s");
          cell.Text = QString::fromUtf8(v.value.text_value);
          break;
        case FREEXL_CELL_DATE: case FREEXL_CELL_DATETIME: case FREEXL_CELL_TIME:
          cell.Kind = QStringLiteral("d");
          // The text and the cell type are both passed, because a time is parsed without a date
          // part and gets no leap-day correction.
          cell.Number = SerialOf(v.value.text_value, v.type);
          break;
        // This continue applies to the inner column loop, so the insert below is skipped for that
        // cell.
        default: continue;
      }
      sheet.insert({static_cast<int>(r), c}, cell);
    }
  // The handle is closed only on the path where open succeeded.
  freexl_close(h);
  return sheet;
}

// ---- A dataset with every field type ----

struct FieldCase {
  const char* Name;
  TFieldType Type;
  int Size;
};
// Column order in the exported sheet follows this array, because FillAllTypes adds the field defs
// in this order and the tests address columns by field index.
const FieldCase kFields[] = {
    {"acString", TFieldType::ftString, 40},     {"acWide", TFieldType::ftWideString, 40},
    {"acFixed", TFieldType::ftFixedChar, 4},    {"acGuid", TFieldType::ftGuid, 38},
    {"acMemo", TFieldType::ftMemo, 0},          {"acWideMemo", TFieldType::ftWideMemo, 0},
    {"anShortint", TFieldType::ftShortint, 0},  {"anByte", TFieldType::ftByte, 0},
    {"anSmallint", TFieldType::ftSmallint, 0},  {"anWord", TFieldType::ftWord, 0},
    {"anInteger", TFieldType::ftInteger, 0},    {"anLongWord", TFieldType::ftLongWord, 0},
    {"anLargeint", TFieldType::ftLargeint, 0},  {"anAutoInc", TFieldType::ftAutoInc, 0},
    {"abBoolean", TFieldType::ftBoolean, 0},    {"anFloat", TFieldType::ftFloat, 0},
    {"anSingle", TFieldType::ftSingle, 0},      {"anExtended", TFieldType::ftExtended, 0},
    {"anCurrency", TFieldType::ftCurrency, 0},  {"anBCD", TFieldType::ftBCD, 0},
    {"anFMTBcd", TFieldType::ftFMTBcd, 0},      {"adDate", TFieldType::ftDate, 0},
    {"adTime", TFieldType::ftTime, 0},          {"adDateTime", TFieldType::ftDateTime, 0},
    {"adTimeStamp", TFieldType::ftTimeStamp, 0}, {"abBlob", TFieldType::ftBlob, 0},
    {"abBytes", TFieldType::ftBytes, 8},        {"abVarBytes", TFieldType::ftVarBytes, 8},
    {"abGraphic", TFieldType::ftGraphic, 0},    {"avVariant", TFieldType::ftVariant, 0},
};

// The first row's values and what each cell must read back as (kind, number or text).
struct Expected {
  // The value written into the first record.
  Variant Value;
  // The kind the reader must report; empty means the cell must be blank, as for the blob and byte
  // fields.
  QString Kind;
  // Compared for kinds n, b and d; a date holds the day count the reader must give, within the
  // format's tolerance.
  double Number;
  QString Text;
};

// acWideMemo carries this text through both formats, and the binary length test writes a wide text
// of the same length as its largest accepted one.
const QString kLongWide = QString(8221, QChar(0x0416));   // the longest a binary workbook holds

// Both FillAllTypes and the checks read this one map by field name, so a value and its expectation
// cannot drift apart.
QMap<QString, Expected> FirstRow() {
  const TDateTime date = DateTime::EncodeDate(2024, 3, 5);
  const TDateTime time = DateTime::EncodeTime(14, 7, 9, 0);
  // This timestamp lies before the 1900 system's leap day, so its expected serial is one less than
  // the TDateTime.
  const TDateTime early = DateTime::EncodeDate(1900, 1, 15) + DateTime::EncodeTime(8, 0, 0, 0);
  return {
      {"acString", {Variant("Zoë's list"), "s", 0, "Zoë's list"}},
      {"acWide", {Variant(u"Ĳssel – Ωmega ✓"), "s", 0, u"Ĳssel – Ωmega ✓"_qs}},
      {"acFixed", {Variant("AB"), "s", 0, "AB"}},
      {"acGuid", {Variant("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), "s", 0, "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}},
      {"acMemo", {Variant("line 1\nline 2"), "s", 0, "line 1\nline 2"}},
      {"acWideMemo", {Variant(kLongWide), "s", 0, kLongWide}},
      {"anShortint", {Variant(-5), "n", -5, {}}},
      {"anByte", {Variant(200), "n", 200, {}}},
      {"anSmallint", {Variant(-32000), "n", -32000, {}}},
      {"anWord", {Variant(65000), "n", 65000, {}}},
      {"anInteger", {Variant(2147483647), "n", 2147483647, {}}},
      {"anLongWord", {Variant(int64_t(2000000000)), "n", 2000000000.0, {}}},
      {"anLargeint", {Variant(int64_t(1234567890123)), "n", 1234567890123.0, {}}},
      {"anAutoInc", {Variant(7), "n", 7, {}}},
      {"abBoolean", {Variant(true), "b", 1, {}}},
      {"anFloat", {Variant(3.14159265358979), "n", 3.14159265358979, {}}},
      {"anSingle", {Variant(0.5), "n", 0.5, {}}},
      {"anExtended", {Variant(-1.5e-300), "n", -1.5e-300, {}}},
      {"anCurrency", {Variant(1234.5678), "n", 1234.5678, {}}},
      {"anBCD", {Variant(99.99), "n", 99.99, {}}},
      {"anFMTBcd", {Variant(0.1), "n", 0.1, {}}},
      {"adDate", {Variant::FromDate(date), "d", date, {}}},
      {"adTime", {Variant::FromDate(time), "d", time, {}}},
      {"adDateTime", {Variant::FromDate(date + time), "d", date + time, {}}},
      {"adTimeStamp", {Variant::FromDate(early), "d", early - 1, {}}},   // the 1900 system's count
      {"abBlob", {Variant(QByteArray("\x01\x02", 2)), "", 0, {}}},
      {"abBytes", {Variant(QByteArray("abc")), "", 0, {}}},
      {"abVarBytes", {Variant(QByteArray("de")), "", 0, {}}},
      {"abGraphic", {Variant(QByteArray("\x89PNG")), "", 0, {}}},
      {"avVariant", {Variant(42), "n", 42, {}}},
  };
}

// Rows: every value; every field Null; a date before 1900 (written as text).
void FillAllTypes(TDataSet& ds) {
  // Three records follow: every value, then one with no field set so all are Null, then one with
  // only adDate set.
  for (const FieldCase& f : kFields) ds.FieldDefs().Add(QString::fromLatin1(f.Name), f.Type, f.Size);
  ds.Open();
  const auto first = FirstRow();
  ds.Append();
  for (auto it = first.begin(); it != first.end(); ++it) ds.FieldByName(it.key())->SetValue(it.value().Value);
  ds.Post();
  ds.Append();
  ds.Post();
  ds.Append();
  // A date in 1850 lies before the 1900 date system can count, so the exporters must write it as
  // text.
  ds.FieldByName(QStringLiteral("adDate"))->SetValue(Variant::FromDate(DateTime::EncodeDate(1850, 1, 1)));
  ds.Post();
}

struct FormatCase {
  const char* Name;
  std::function<std::unique_ptr<TWorkbookExport>()> Make;
  std::function<ReadSheet(const QString&)> Read;
  bool BooleansAsNumbers;   // freexl reads Boolean cells as 0 and 1
  // One second is 1 / 86400 of a day, which is the value used for xls below.
  double DateTolerance;     // days; freexl reads dates to the second
};

const FormatCase kFormats[] = {
    {"xlsx", [] { return std::make_unique<TXLSXExport>(); }, ReadWithOpenpyxl, false, 1e-9},
    {"xls", [] { return std::make_unique<TXLSExport>(); }, ReadWithFreexl, true, 1.0 / 86400},
};

// Lets gtest print the format's name in messages instead of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.Name; }

class EveryFieldType : public ::testing::TestWithParam<FormatCase> {
protected:
  // Writes "all.xlsx" or "all.xls" into the test's own folder with the current format's exporter,
  // then returns the path.
  QString Export(TDataSet& ds) {
    auto exp = GetParam().Make();
    exp->FileName = folder.File(QStringLiteral("all.") + GetParam().Name);
    exp->DataSet = &ds;
    exp->Execute();
    return exp->FileName;
  }
  // gtest builds a new fixture for each test, so each test gets an empty folder.
  vxtest::TempFolder folder;
};

TEST_P(EveryFieldType, ReadsBackWithAnIndependentReader) {
  TDataSet ds;
  FillAllTypes(ds);
  ds.RecNo();
  // The cursor is left on record 2 before the export so the test can tell whether the export
  // restores it.
  ds.SetRecNo(2);
  const QString file = Export(ds);
  EXPECT_EQ(ds.RecNo(), 2) << "the cursor goes back where it was";
  // The folder must hold exactly the one file, so any working file the exporter uses must be gone
  // when Execute returns.
  EXPECT_EQ(folder.Entries(), QStringList{QFileInfo(file).fileName()}) << "nothing but the file asked for";

  const ReadSheet sheet = GetParam().Read(file);
  auto at = [&sheet](int r, int c) { return sheet.value(qMakePair(r, c)); };
  const auto first = FirstRow();
  // Sheet row 0 is the title row, row 1 the first record, row 2 the all-Null record, and row 3 the
  // pre-1900 record.
  for (int c = 0; c < ds.FieldCount(); ++c) {
    const QString name = ds.Fields(c)->FieldName();
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(sheet.contains(qMakePair(0, c)));
    EXPECT_EQ(at(0, c).Text, name) << "title row";
    const Expected& e = first[name];
    const ReadCell got = at(1, c);
    // A blob-type cell may come back as a styled blank from openpyxl or be absent from freexl's
    // map; both give an empty Kind.
    if (e.Kind.isEmpty()) {
      EXPECT_TRUE(got.Kind.isEmpty()) << got.Kind.toStdString();
      continue;
    }
    // The xls reader reports a Boolean as kind "n", but its Number must still be 1.
    const bool asNumber = e.Kind == u"b" && GetParam().BooleansAsNumbers;
    EXPECT_EQ(got.Kind, asNumber ? QStringLiteral("n") : e.Kind);
    if (e.Kind == u"s") EXPECT_EQ(got.Text, e.Text);
    else if (e.Kind == u"d") EXPECT_NEAR(got.Number, e.Number, GetParam().DateTolerance);
    else EXPECT_EQ(got.Number, e.Number);
    EXPECT_TRUE(at(2, c).Kind.isEmpty()) << "a Null value gives an empty cell";
  }
  const int adDate = ds.FieldByName(QStringLiteral("adDate"))->Index();
  ds.Last();
  // Last moves the cursor to the 1850 record, so DisplayText below gives the text the exporter
  // should have written.
  EXPECT_EQ(at(3, adDate).Kind, QStringLiteral("s")) << "a date before 1900 is written as text";
  EXPECT_EQ(at(3, adDate).Text, ds.FieldByName(QStringLiteral("adDate"))->DisplayText());
}

// The target dataset copies only the fields the import is expected to fill back: blob fields other
// than the two memo types, and the fixed and variable byte fields, are left out.
TEST_P(EveryFieldType, ImportsBackIntoTheSameFields) {
  TDataSet source;
  FillAllTypes(source);
  const QString file = Export(source);

  TDataSet target;
  TStringList mappings;
  for (int c = 0; c < source.FieldCount(); ++c) {
    const TField* f = source.Fields(c);
    if (f->IsBlob() && f->DataType() != TFieldType::ftMemo && f->DataType() != TFieldType::ftWideMemo) continue;
    if (f->DataType() == TFieldType::ftBytes || f->DataType() == TFieldType::ftVarBytes) continue;
    target.FieldDefs().Add(f->FieldName(), f->DataType(), f->Size());
    // Each mapping reads "field=column" with a 1-based column number, so field index 0 maps to
    // column 1.
    mappings.Add(f->FieldName() + u'=' + QString::number(c + 1));
  }
  target.Open();
  TWorkbookImport imp;
  imp.SourceFileName = file;
  imp.DataSet = &target;
  imp.Mappings = &mappings;
  // Rows here are 1-based sheet rows, so row 2 is the first record, just below the title row.
  imp.RowFirst = 2;
  imp.RowLast = 2;
  EXPECT_EQ(imp.Execute(), 1);
  ASSERT_EQ(target.RecordCount(), 1);
  target.First();
  source.First();
  for (int c = 0; c < target.FieldCount(); ++c) {
    const TField* f = target.Fields(c);
    SCOPED_TRACE(f->FieldName().toStdString());
    const Variant want = source.FieldByName(f->FieldName())->Value();
    // Dates go through the same tolerance as the read-back test. Every other field, including the
    // long wide memo and the GUID, must come back as the same value.
    if (want.Type() == VarType::Date) EXPECT_NEAR(f->AsDateTime(), want.ToDate(), GetParam().DateTolerance);
    else EXPECT_TRUE(f->Value().SameValue(want)) << f->AsString().toStdString() << " vs " << want.ToString().toStdString();
  }
}

// The format name becomes the test-name suffix, as in ImportsBackIntoTheSameFields/xls.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFieldType, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Styles and the cell-parameter event (checked through openpyxl) ----

TEST(WorkbookExport, CellParamsChangeLookTextAndType) {
  // Two records with two fields each, so the callback should run 4 times; the title row never
  // reaches it.
  vxtest::TempFolder folder;
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("acName"), TFieldType::ftString, 20);
  ds.FieldDefs().Add(QStringLiteral("anQty"), TFieldType::ftInteger);
  ds.Open();
  ds.AppendRecord({Variant("12,5"), Variant(3)});
  ds.AppendRecord({Variant("plain"), Variant(4)});
  // With a decimal comma set process-wide, "12,5" forced to a number cell reads as 12.5.
  ScopedFormatSettings comma([] {
    TFormatSettings s = TFormatSettings::Invariant();
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
    return s;
  }());
  TXLSXExport exp;
  exp.FileName = folder.File(QStringLiteral("styled.xlsx"));
  exp.DataSet = &ds;
  // openpyxl reports this text as the workbook's comments property, as checked below.
  exp.KeyGenerator = QStringLiteral("Add users");
  int calls = 0;
  exp.OnGetCellParams = [&](TWorkbookExport* sender, TField* field, QString& text, TCellFont& font, TAlignment& align,
                            TCellColor& background, TCellType& type) {
    EXPECT_EQ(sender, &exp);
    ++calls;
    // The Qty column gets bold italic text, a font color, a background and centering. The name
    // column's first text becomes a number, and its other text is replaced and marked as a number.
    if (field->FieldName() == u"anQty") {
      font.Bold = true;
      font.Italic = true;
      font.Color = 0x0000FF;
      background = 0xFFCC00;
      align = TAlignment::taCenter;
    } else if (text == u"12,5") {
      type = TCellType::ctNumber;   // read by the process-wide decimal comma
    } else {
      // Marked as a number but not numeric, this text must still be written as text, as checked
      // below.
      text = QStringLiteral("not a number");
      type = TCellType::ctNumber;
    }
  };
  exp.Execute();
  EXPECT_EQ(calls, 4) << "once per data cell";

  const QJsonObject book = RunOpenpyxl(exp.FileName);
  EXPECT_EQ(book[u"comments"].toString(), QStringLiteral("Add users"));
  QMap<QPair<int, int>, QJsonObject> cells;
  for (const QJsonValue& v : book[u"cells"].toArray())
    cells.insert({v[u"row"].toInt(), v[u"col"].toInt()}, v.toObject());
  auto cell = [&cells](int r, int c) { return cells.value(qMakePair(r, c)); };
  // The exporter makes the title row bold on its own; the callback never saw it.
  EXPECT_TRUE(cell(0, 0)[u"bold"].toBool()) << "the title row is bold";
  EXPECT_EQ(cell(1, 0)[u"kind"].toString(), QStringLiteral("n"));
  EXPECT_EQ(cell(1, 0)[u"value"].toDouble(), 12.5);
  EXPECT_EQ(cell(2, 0)[u"value"].toString(), QStringLiteral("not a number")) << "stays text";
  const QJsonObject qty = cell(1, 1);
  EXPECT_EQ(qty[u"value"].toDouble(), 3);
  EXPECT_TRUE(qty[u"bold"].toBool());
  EXPECT_TRUE(qty[u"italic"].toBool());
  // The color is compared as the six hex digits openpyxl reports, here 0000FF for 0x0000FF.
  EXPECT_EQ(qty[u"color"].toString(), QStringLiteral("0000FF"));
  EXPECT_EQ(qty[u"fill"].toString(), QStringLiteral("FFCC00"));
  EXPECT_EQ(qty[u"align"].toString(), QStringLiteral("center"));
  // Only the Qty cells set a background, so a name cell must carry no fill at all.
  EXPECT_TRUE(cell(1, 0)[u"fill"].isNull()) << "no fill unless asked";
}

TEST(WorkbookExport, AutoFitSizesColumnsByTheirLongestText) {
  // Column A holds 40 'x' characters and column B holds one 'y' under the one-letter title "b", so
  // an autofit should size A above 40 and B below 10.
  vxtest::TempFolder folder;
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("a"), TFieldType::ftString, 60);
  ds.FieldDefs().Add(QStringLiteral("b"), TFieldType::ftString, 60);
  ds.Open();
  ds.AppendRecord({Variant(QString(40, u'x')), Variant("y")});
  for (bool fit : {true, false}) {
    SCOPED_TRACE(fit);
    TXLSXExport exp;
    // arg(fit) gives "fit1.xlsx" and "fit0.xlsx", so the two passes do not overwrite each other.
    exp.FileName = folder.File(QStringLiteral("fit%1.xlsx").arg(fit));
    exp.DataSet = &ds;
    exp.AutoFitColumns = fit;
    exp.Execute();
    const QJsonObject widths = RunOpenpyxl(exp.FileName)[u"widths"].toObject();
    if (fit) {
      EXPECT_GT(widths[u"A"].toDouble(), 40);
      EXPECT_LT(widths[u"B"].toDouble(), 10);
    } else {
      // Without autofit the script reports no column widths at all, so none may be written.
      EXPECT_TRUE(widths.isEmpty());
    }
  }
}

// ---- Limits, places and failures ----

TEST(WorkbookExport, BinaryWorkbookRefusesMoreRowsThanItHoldsAndWritesNothing) {
  // 65536 records plus the title row make 65537 rows, one more than the 65536 the message names.
  vxtest::TempFolder folder;
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("n"), TFieldType::ftInteger);
  ds.Open();
  for (int i = 0; i < 65536; ++i) ds.AppendRecord({Variant(i)});   // with the title: one row too many
  TXLSExport exp;
  exp.FileName = folder.File(QStringLiteral("big.xls"));
  exp.DataSet = &ds;
  try {
    exp.Execute();
    FAIL() << "no error";
  } catch (const EWorkbookError& e) {
    EXPECT_TRUE(e.Message().contains(u"65536 rows")) << e.what();
  }
  // The error must leave no file behind, not even a partial one.
  EXPECT_TRUE(folder.Entries().isEmpty());
}

TEST(WorkbookExport, LargeBinaryWorkbookNeedsMoreThanTheHeadersAllocationTable) {
  // 65,535 rows of 8 numbers make a stream of about 9 MB, past the 109 allocation
  // table sectors the container's header can name.
  vxtest::TempFolder folder;
  // The writer is used directly with no dataset. Each value r * 8 + c + 0.25 is unique, so a
  // misplaced cell would show up.
  TBiffWriter w(folder.File(QStringLiteral("large.xls")));
  for (int r = 0; r < 65535; ++r)
    for (int c = 0; c < 8; ++c) w.WriteNumber(r, c, r * 8 + c + 0.25, -1);
  w.Close();
  const ReadSheet sheet = ReadWithFreexl(w.FileName());
  // 65535 * 8 = 524280 cells must all come back; the last cell holds 65534 * 8 + 7 + 0.25 =
  // 524279.25.
  EXPECT_EQ(sheet.size(), 65535 * 8);
  EXPECT_EQ(sheet.value(qMakePair(65534, 7)).Number, 65534 * 8 + 7 + 0.25);
}

TEST(WorkbookExport, BinaryWorkbookTextsUpToWhatFreexlReadsBack) {
  // Long texts among short ones, so that they start anywhere in the string table's records.
  vxtest::TempFolder folder;
  // These lengths are the largest accepted: 16444 one-byte characters or 8221 wide ones.
  const QString latin = QString(16444, u'a'), wide = QString(8221, QChar(0x0416));
  TBiffWriter w(folder.File(QStringLiteral("long.xls")));
  for (int r = 0; r < 12; ++r) {
    w.WriteText(r, 0, QStringLiteral("short %1").arg(r), -1);
    // Row r drops r characters from the end: row 0 writes the full wide text, row 1 the Latin text
    // with 16443 characters, and so on.
    w.WriteText(r, 1, (r % 2 ? latin : wide).chopped(r), -1);   // each a different string
  }
  // One character over either limit must throw. Close and read-back still work afterwards, so a
  // refused text leaves the writer usable.
  EXPECT_THROW(w.WriteText(12, 0, latin + u'a', -1), EWorkbookError);
  EXPECT_THROW(w.WriteText(12, 0, wide + QChar(0x0416), -1), EWorkbookError);
  w.Close();
  const ReadSheet sheet = ReadWithFreexl(w.FileName());
  for (int r = 0; r < 12; ++r) EXPECT_EQ(sheet.value(qMakePair(r, 1)).Text, (r % 2 ? latin : wide).chopped(r)) << r;
  // A short text after eleven long ones must still be read back correctly.
  EXPECT_EQ(sheet.value(qMakePair(11, 0)).Text, QStringLiteral("short 11"));
}

TEST(WorkbookExport, ReadOnlyFolderRaisesAndLeavesNothing) {
  vxtest::TempFolder folder;
  // The subfolder starts writable and is made read-only only while each export runs.
  QDir(folder.Path()).mkdir(QStringLiteral("ro"));
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("n"), TFieldType::ftInteger);
  ds.Open();
  ds.AppendRecord({Variant(1)});
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.Name);
    auto exp = f.Make();
    exp->FileName = folder.File(QStringLiteral("ro/out.") + f.Name);
    exp->DataSet = &ds;
    // Declared after the exporter, so it ends first in each pass and restores the folder's mode
    // and the user before the next format.
    vxtest::ReadOnlyFolder ro(folder.File(QStringLiteral("ro")));
    try {
      exp->Execute();
      ADD_FAILURE() << "no error";
    } catch (const EWorkbookError& e) {
      // The message must name the file that could not be written.
      EXPECT_TRUE(e.Message().contains(exp->FileName)) << e.what();
    }
  }
  EXPECT_TRUE(folder.Entries(QStringLiteral("ro")).isEmpty());
}

// Three cases are checked in order: no FileName, no DataSet, and a DataSet that was never opened.
TEST(WorkbookExport, MissingFileNameOrDatasetAndClosedDatasetRaise) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("n"), TFieldType::ftInteger);
  TXLSXExport exp;
  exp.DataSet = &ds;
  EXPECT_THROW(exp.Execute(), EWorkbookError);
  exp.FileName = QStringLiteral("/nonexistent/x.xlsx");
  exp.DataSet = nullptr;
  EXPECT_THROW(exp.Execute(), EWorkbookError);
  exp.DataSet = &ds;
  // The path's folder does not exist, yet a closed dataset must raise EDatabaseError, so the
  // dataset is checked before any file is opened.
  EXPECT_THROW(exp.Execute(), EDatabaseError);
}

// ---- Reading damaged files ----

struct DamageCase {
  const char* Name;
  const char* Extension;
  std::function<QByteArray(const QByteArray&)> Damage;
};

// Taken by value, so the caller's bytes stay as they were. XOR with a nonzero mask always changes
// the middle byte.
QByteArray FlipMiddleByte(QByteArray b) {
  b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x5A);
  return b;
}

// Each case turns a good export into damaged bytes: half an XML workbook, one changed byte, the
// first 1024 bytes of a binary one, a binary one whose last 512 bytes are overwritten, plain
// semicolon text under an .xlsx name, and an archive whose workbook part is renamed.
const DamageCase kDamage[] = {
    {"TruncatedXml", "xlsx", [](const QByteArray& b) { return b.left(b.size() / 2); }},
    {"CorruptedXml", "xlsx", FlipMiddleByte},
    {"TruncatedBinary", "xls", [](const QByteArray& b) { return b.left(1024); }},
    {"BinaryWithBrokenAllocationTable",
     "xls",
     [](const QByteArray& b) {
       QByteArray d = b;
       std::memset(d.data() + d.size() - 512, 0x7F, 512);   // the allocation table sector
       return d;
     }},
    {"NotAWorkbookAtAll", "xlsx", [](const QByteArray&) { return QByteArray("acUserID;acSubject\nx;y\n"); }},
    {"ZipWithoutWorkbook", "xlsx", [](const QByteArray& b) {
       // The same archive with its workbook part renamed.
       QByteArray d = b;
       // "xl/" is three characters, so i + 3 is the 'w', which becomes "xl/Workbook.xml". Every
       // occurrence is changed, and the length stays the same, so the archive's offsets remain
       // valid.
       for (int i = d.indexOf("xl/workbook.xml"); i >= 0; i = d.indexOf("xl/workbook.xml", i + 1)) d[i + 3] = 'W';
       return d;
     }},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.Name; }

// The fixture has no state; each test builds its own folder and datasets.
class DamagedWorkbook : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedWorkbook, IsRefusedWithTheFileNamed) {
  vxtest::TempFolder folder;
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("acText"), TFieldType::ftString, 200);
  ds.Open();
  // 200 rows, each holding "row N " repeated ten times.
  for (int i = 0; i < 200; ++i) ds.AppendRecord({Variant(QStringLiteral("row %1 ").arg(i).repeated(10))});
  std::unique_ptr<TWorkbookExport> exp;
  // The exporter matches the case's extension, so the damage is applied to a workbook of the
  // format that case describes.
  if (QByteArray(GetParam().Extension) == "xls") exp = std::make_unique<TXLSExport>();
  else exp = std::make_unique<TXLSXExport>();
  exp->FileName = folder.File(QStringLiteral("good.") + GetParam().Extension);
  exp->DataSet = &ds;
  exp->Execute();
  QFile good(exp->FileName);
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QString bad = folder.File(QStringLiteral("bad.") + GetParam().Extension);
  QFile out(bad);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(GetParam().Damage(good.readAll()));
  out.close();

  TDataSet target;
  target.FieldDefs().Add(QStringLiteral("acText"), TFieldType::ftString, 200);
  target.Open();
  TWorkbookImport imp;
  imp.SourceFileName = bad;
  imp.DataSet = &target;
  try {
    imp.Execute();
    FAIL() << "no error";
  } catch (const EWorkbookError& e) {
    // The message must name the damaged file, and no record may reach the target dataset.
    EXPECT_TRUE(e.Message().contains(bad)) << e.what();
  }
  EXPECT_EQ(target.RecordCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedWorkbook, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Import ----

// An XML workbook written by openpyxl: names, ages, a date and a flag, with a blank row.
QString WriteWithOpenpyxl(const QString& path) {
  // The script writes a header row, Ann with a datetime and True, an all-None row, Bob with a
  // fractional age and a plain date, and Čeněk with no date or flag.
  const char* script = R"(
import datetime, sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(["Name", "Age", "Born", "Admin"])
ws.append(["Ann", 41, datetime.datetime(1983, 5, 17, 6, 30), True])
ws.append([None, None, None, None])
ws.append(["Bob", 29.5, datetime.date(1995, 1, 2), False])
ws.append(["Čeněk", 3, None, None])
wb.save(sys.argv[1])
)";
  QProcess p;
  // With -c, the script sees the path as sys.argv[1].
  p.start(QStringLiteral(VX_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(script), path});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // Returns the path it was given so the call can be used directly in an assignment.
  return path;
}

class Import : public ::testing::Test {
protected:
  // The four fields follow the sheet's column order. With no Mappings set, the first test shows
  // the columns filling the fields in that order, and RowFirst 2 skips the header row.
  void SetUp() override {
    ds.FieldDefs().Add(QStringLiteral("acName"), TFieldType::ftWideString, 20);
    ds.FieldDefs().Add(QStringLiteral("anAge"), TFieldType::ftFloat);
    ds.FieldDefs().Add(QStringLiteral("adBorn"), TFieldType::ftDateTime);
    ds.FieldDefs().Add(QStringLiteral("abAdmin"), TFieldType::ftBoolean);
    ds.Open();
    imp.SourceFileName = WriteWithOpenpyxl(folder.File(QStringLiteral("people.xlsx")));
    imp.DataSet = &ds;
    imp.RowFirst = 2;
  }
  // Walks the dataset from the first record, so the cursor ends past the last record.
  QStringList Names() {
    QStringList n;
    for (ds.First(); !ds.Eof(); ds.Next()) n << ds.FieldByName(QStringLiteral("acName"))->AsString();
    return n;
  }
  vxtest::TempFolder folder;
  TDataSet ds;
  TWorkbookImport imp;
};

TEST_F(Import, ReadsRowsOfAnotherWritersWorkbookSkippingBlankOnes) {
  // Sheet rows 2, 4 and 5 give three records; the blank row 3 is skipped.
  EXPECT_EQ(imp.Execute(), 3);
  EXPECT_EQ(Names(), (QStringList{"Ann", "Bob", "Čeněk"}));
  ds.First();
  EXPECT_EQ(ds.FieldByName(QStringLiteral("anAge"))->AsFloat(), 41);
  EXPECT_NEAR(ds.FieldByName(QStringLiteral("adBorn"))->AsDateTime(),
              DateTime::EncodeDate(1983, 5, 17) + DateTime::EncodeTime(6, 30, 0, 0), 1e-9);
  EXPECT_TRUE(ds.FieldByName(QStringLiteral("abAdmin"))->AsBoolean());
  ds.Next();
  EXPECT_EQ(ds.FieldByName(QStringLiteral("anAge"))->AsFloat(), 29.5);
  // A plain date from the sheet must come back exactly, with no time part.
  EXPECT_EQ(ds.FieldByName(QStringLiteral("adBorn"))->AsDateTime(), DateTime::EncodeDate(1995, 1, 2));
  EXPECT_FALSE(ds.FieldByName(QStringLiteral("abAdmin"))->AsBoolean());
  ds.Next();
  // Čeněk's empty date cell becomes Null, not a zero date.
  EXPECT_TRUE(ds.FieldByName(QStringLiteral("adBorn"))->IsNull());
}

TEST_F(Import, MappingsRowRangeAndCopyMode) {
  TStringList map;
  // A column may be given by letter ("B") or by 1-based number ("1").
  map.Add(QStringLiteral("anAge=B"));
  map.Add(QStringLiteral("acName=1"));
  imp.Mappings = &map;
  imp.RowFirst = 4;
  imp.RowLast = 4;
  ds.AppendRecord({Variant("old"), Variant(1.0), Variant::Null(), Variant(false)});
  // In copy mode the "old" record added above must be gone, leaving only the one imported row.
  imp.Mode = TImportMode::imCopy;
  EXPECT_EQ(imp.Execute(), 1);
  EXPECT_EQ(Names(), QStringList{"Bob"});
  ds.First();
  EXPECT_EQ(ds.FieldByName(QStringLiteral("anAge"))->AsFloat(), 29.5);
  // The sheet has a date in this row, but an unmapped field stays Null.
  EXPECT_TRUE(ds.FieldByName(QStringLiteral("adBorn"))->IsNull()) << "unmapped";
}

TEST_F(Import, RefusesWhatItCannotDoBeforeTouchingTheDataset) {
  ds.AppendRecord({Variant("kept"), Variant(1.0), Variant::Null(), Variant(false)});
  TStringList badMap;
  badMap.Add(QStringLiteral("acName=?"));
  // Each change starts from a working import and alters one setting: an unsupported table type, an
  // unsupported mode, a mapping whose column is "?", or a missing source file.
  const std::function<void()> cases[] = {
      [&] { imp.TableType = TTableTypeImport::teText; },
      [&] { imp.TableType = TTableTypeImport::teODS; },
      [&] { imp.Mode = TImportMode::imUpdate; },
      [&] { imp.Mode = TImportMode::imAppendNewOnly; },
      [&] { imp.Mappings = &badMap; },
      [&] { imp.SourceFileName = folder.File(QStringLiteral("missing.xlsx")); },
  };
  for (const auto& change : cases) {
    // The import is copied by value, so the next case starts again from the fixture's working
    // settings.
    TWorkbookImport saved = imp;
    change();
    EXPECT_THROW(imp.Execute(), EWorkbookError);
    // The refusal must happen before any record is added or removed, so "kept" is still the only
    // record.
    EXPECT_EQ(Names(), QStringList{"kept"});
    imp = saved;
  }
}

TEST_F(Import, AValueTheFieldCannotHoldRaisesAndDropsTheRow) {
  TStringList map;
  // Column A holds names, which a float field cannot take.
  map.Add(QStringLiteral("anAge=A"));   // names into a number field
  imp.Mappings = &map;
  EXPECT_THROW(imp.Execute(), EDatabaseError);
  // The failed row is not posted, and the dataset is left browsing instead of in the middle of an
  // insert.
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
}

}  // namespace
