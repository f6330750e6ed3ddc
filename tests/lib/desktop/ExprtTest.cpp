// TvxXQExportToXLS, TvxXQImportFromXLS and TvxExprt: their checks, the choice of
// format by extension, which cell-parameter handler each format gets, the rows an
// import reads, and the library instance's helpers.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "lib/vxLib.h"
#include "tests/lib/TestSupport.h"
#include "tests/support/Folders.h"

namespace {

// Each test gets an open dataset with a string and an integer field holding three records, from
// "user 0"/20 to "user 2"/22, and a fresh temporary folder for the workbooks.
class Exprt : public ::testing::Test {
protected:
  void SetUp() override {
    ds.FieldDefs().Add(QStringLiteral("acName"), TFieldType::ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("anAge"), TFieldType::ftInteger);
    ds.Open();
    for (int i = 0; i < 3; ++i) ds.AppendRecord({Variant(QStringLiteral("user %1").arg(i)), Variant(20 + i)});
  }
  // Counts the cells a handler sees.
  TvxGetCellParamsEvent Counter(int& calls) {
    // The lambda holds calls by reference, so the counter passed in must outlive the export that
    // calls the handler.
    return [&calls](TWorkbookExport*, TField*, QString&, TCellFont&, TAlignment&, TCellColor&, TCellType&) { ++calls; };
  }
  vxtest::TempFolder folder;
  TDataSet ds;
};

// Both the instance form and the static form check their inputs, and the message text is compared
// word for word.
TEST_F(Exprt, MissingFileNameOrDatasetRaisePlainMessages) {
  TvxXQExportToXLS e;
  e.DataSet = &ds;
  try {
    e.Execute();
    FAIL();
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), QStringLiteral("file name is missing"));
  }
  try {
    TvxXQExportToXLS::Execute(folder.File(QStringLiteral("a.xlsx")), nullptr);
    FAIL();
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), QStringLiteral("dataset is missing"));
  }
  TvxXQImportFromXLS i;
  i.DataSet = &ds;
  // The import fails alike, first with no source file name set and then with a null dataset in the
  // static form.
  EXPECT_THROW(i.Execute(), Exception);
  EXPECT_THROW(TvxXQImportFromXLS::Execute(QStringLiteral("x.xls"), nullptr, nullptr, 2, 16384, vximAppend, vxteXLS),
               Exception);
  // Every check fails before any file is written.
  EXPECT_TRUE(folder.Entries().isEmpty());
}

// Only .xlsx and .xls names produce a workbook; any other extension, or none, returns without
// error and writes nothing.
TEST_F(Exprt, OtherExtensionsWriteNothing) {
  for (const char* name : {"report.csv", "report", "report.xlsm"})
    EXPECT_NO_THROW(TvxXQExportToXLS::Execute(folder.File(QString::fromLatin1(name)), &ds)) << name;
  EXPECT_TRUE(folder.Entries().isEmpty());
}

TEST_F(Exprt, EachFormatGetsItsCellParamsHandler) {
  struct Case {
    const char* File;
    bool Plain, X;       // which handlers are assigned
    int PlainCalls, XCalls;
  };
  const Case cases[] = {
      {"a.xlsx", false, true, 0, 0},   // X alone: no handler
      {"b.xlsx", true, true, 0, 6},
      {"c.xlsx", true, false, 0, 0},
      {"d.XLS", true, true, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    int plain = 0, x = 0;
    TvxXQExportToXLS e;
    e.FileName = folder.File(QString::fromLatin1(c.File));
    e.DataSet = &ds;
    if (c.Plain) e.OnGetCellParams = Counter(plain);
    if (c.X) e.OnGetCellParamsX = Counter(x);
    e.Execute();
    EXPECT_EQ(plain, c.PlainCalls);
    EXPECT_EQ(x, c.XCalls);
    // Each case writes its file, whichever handlers are set.
    EXPECT_TRUE(QFile::exists(e.FileName));
  }
}

// The instance helper must pass AutoFitColumns on to the .xlsx writer as well.
TEST_F(Exprt, ClassFormHandsAutoFitToTheXmlWorkbookToo) {
  const QString file = folder.File(QStringLiteral("nofit.xlsx"));
  TvxExportXLSRec rec;
  rec.AutoFitColumns = false;
  vxLib().Exprt().ToExcel(file, &ds, rec);
  QProcess p;
  // The Python script reads the workbook and prints JSON; an empty "widths" object means no column
  // widths were written.
  p.start(QStringLiteral(VX_PYTHON3), {QStringLiteral(VX_READ_XLSX_SCRIPT), file});
  // Sixty seconds bounds the wait for the script.
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_TRUE(QJsonDocument::fromJson(p.readAllStandardOutput()).object()[u"widths"].toObject().isEmpty());
}

TEST_F(Exprt, ImportReadsTheRowsOfTheRecord) {
  for (const char* name : {"data.xlsx", "data.xls"}) {
    SCOPED_TRACE(name);
    const QString file = folder.File(QString::fromLatin1(name));
    // The export writes a title row of field names above the three records, and the import is
    // expected to skip that row.
    TvxExprt::ToExcel(file, &ds, TvxExportXLSRec());
    TvxXQImportFromXLS i;
    TDataSet target;
    target.FieldDefs().Add(QStringLiteral("acName"), TFieldType::ftString, 20);
    target.FieldDefs().Add(QStringLiteral("anAge"), TFieldType::ftInteger);
    i.SourceFileName = file;
    i.DataSet = &target;
    i.Execute();
    // RowLast, left unset here, defaults to the last row of the format: 1048576 for .xlsx and
    // 16384 for .xls.
    EXPECT_EQ(i.RowLast, QByteArray(name).endsWith("xlsx") ? 1048576 : 16384);
    EXPECT_EQ(target.RecordCount(), 3) << "rows 2 on: the title row is left out";
    target.First();
    EXPECT_EQ(target.FieldByName(QStringLiteral("acName"))->AsString(), QStringLiteral("user 0"));
    EXPECT_EQ(target.FieldByName(QStringLiteral("anAge"))->AsInteger(), 20);
  }
  TvxImportXLSRec rec;
  // Asking for ODS while the file is an .xlsx workbook throws EWorkbookError instead of reading
  // it.
  rec.TableType = vxteODS;
  TDataSet target;
  target.FieldDefs().Add(QStringLiteral("acName"), TFieldType::ftString, 20);
  EXPECT_THROW(vxLib().Exprt().FromExcel(folder.File(QStringLiteral("data.xlsx")), &target, rec), EWorkbookError);
}

// vxLib() returns one shared library object, and Dialogs() gives back the same helper each time,
// compared here by address.
TEST(Library, HoldsTheDesktopHelpers) {
  TvxLib& lib = vxLib();
  EXPECT_FALSE(lib.Shell().TempPath().isEmpty());
  EXPECT_EQ(lib.Comp().NameOrClassName(&lib), QStringLiteral("TvxLib"));
  EXPECT_EQ(TvxDialogs::QtFilter(QStringLiteral("All|*.*")), QStringLiteral("All (*)"));
  EXPECT_EQ(&lib.Dialogs(), &vxLib().Dialogs());
}

}  // namespace
