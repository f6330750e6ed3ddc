/*
 * Writes a dataset to a spreadsheet workbook, or reads one into a dataset, by copying the caller's
 * settings onto a format-specific exporter or onto the import object and running it. Export
 * chooses the binary or the XML exporter by the file name's upper-cased suffix. Both exporters and
 * the import object are created in the constructors and kept for the object's life, so repeated
 * Execute calls reuse them. The static Execute overloads fill a temporary object and run its
 * instance Execute, and TvxExprt passes a record's fields to them.
 */
#include "lib/vxLibExprt.h"

#include <QFileInfo>

#include "platform/workbook/WorkbookImport.h"

namespace {
// Both instance Execute methods call this first, so a missing name or dataset raises before any
// exporter or import setting is touched.
void CheckArguments(const QString& AFileName, const TDataSet* ADataSet) {
  if (AFileName.isEmpty()) throw Exception(QStringLiteral("file name is missing"));
  if (!ADataSet) throw Exception(QStringLiteral("dataset is missing"));
}

// QFileInfo takes the text after the last dot, so "a.tar.xlsx" gives "XLSX", "Book.Xls" gives
// "XLS", and a name with no dot gives an empty text.
QString UpperExtension(const QString& AFileName) { return QFileInfo(AFileName).suffix().toUpper(); }
}  // namespace

// ---- Export ----

TvxXQExportToXLS::TvxXQExportToXLS() : FXLS(std::make_unique<TXLSExport>()), FXLSX(std::make_unique<TXLSXExport>()) {}
TvxXQExportToXLS::~TvxXQExportToXLS() = default;

void TvxXQExportToXLS::Execute() {
  CheckArguments(FileName, DataSet);
  const QString ext = UpperExtension(FileName);
  TWorkbookExport* exporter = nullptr;
  if (ext == u"XLS") {
    // Only the binary exporter gets a fixed version and the instance and sheet flags; the XML
    // exporter is never given them.
    FXLS->ExcelVersion = TExcelVersion::evExcel7;
    FXLS->UseCurrentInstance = UseCurrentInstance;
    FXLS->DeleteDefaultSheets = DeleteDefaultSheets;
    FXLS->OnGetCellParams = OnGetCellParams;
    exporter = FXLS.get();
  } else if (ext == u"XLSX") {
    // With OnGetCellParams empty, the XML exporter gets an empty handler even when
    // OnGetCellParamsX is set.
    FXLSX->OnGetCellParams = OnGetCellParams ? OnGetCellParamsX : TvxGetCellParamsEvent();
    exporter = FXLSX.get();
  } else {
    // Any other suffix, such as "CSV" or none, returns here after the argument check, without
    // writing or raising.
    return;
  }
  exporter->FileName = FileName;
  exporter->AddTitle = AddTitle;
  exporter->AutoFitColumns = AutoFitColumns;
  exporter->DataSet = DataSet;
  // The static_cast converts by numeric value, so vxcsDataSet (1) becomes the TColumnSource whose
  // value is 1.
  exporter->ColumnSource = static_cast<TColumnSource>(ColumnSource);
  // An empty KeyGenerator leaves the exporter's value as it was, so a value set in an earlier run
  // on the same object is used again.
  if (!KeyGenerator.isEmpty()) exporter->KeyGenerator = KeyGenerator;
  exporter->Execute();
}

void TvxXQExportToXLS::Execute(const QString& aFileName, TDataSet* aDataSet, bool aAddTitle, bool aAutoFitColumns,
                               TvxColumnSource aColumnSource, const QString& aKeyGenerator, bool aUseCurrentInstance,
                               bool aDeleteDefaultSheets, const TvxGetCellParamsEvent& aOnGetCellParams,
                               const TvxGetCellParamsEvent& aOnGetCellParamsX) {
  // The temporary object and its two exporters are destroyed when this call returns.
  TvxXQExportToXLS e;
  e.FileName = aFileName;
  e.DataSet = aDataSet;
  e.AddTitle = aAddTitle;
  e.AutoFitColumns = aAutoFitColumns;
  e.ColumnSource = aColumnSource;
  e.KeyGenerator = aKeyGenerator;
  e.UseCurrentInstance = aUseCurrentInstance;
  e.DeleteDefaultSheets = aDeleteDefaultSheets;
  e.OnGetCellParams = aOnGetCellParams;
  e.OnGetCellParamsX = aOnGetCellParamsX;
  e.Execute();
}

// ---- Import ----

TvxXQImportFromXLS::TvxXQImportFromXLS() : FWizard(std::make_unique<TWorkbookImport>()) {}
TvxXQImportFromXLS::~TvxXQImportFromXLS() = default;

void TvxXQImportFromXLS::Execute() {
  CheckArguments(SourceFileName, DataSet);
  constexpr int kOldLastRow = 16384, kXmlLastRow = 1048576;
  // This overwrites the RowLast member itself, so after an XLSX import the object holds 1048576,
  // and a later binary import on the same object reads to that row.
  if (UpperExtension(SourceFileName) == u"XLSX" && RowLast == kOldLastRow) RowLast = kXmlLastRow;
  FWizard->SourceFileName = SourceFileName;
  // The import's table type and mode are converted by numeric value, like the column source in
  // export.
  FWizard->TableType = static_cast<TTableTypeImport>(TableType);
  FWizard->RowFirst = RowFirst;
  FWizard->RowLast = RowLast;
  // A null Mappings leaves the import object's mappings as they were, which on a reused object
  // means those of the previous run.
  if (Mappings) FWizard->Mappings = Mappings;
  FWizard->DataSet = DataSet;
  FWizard->Mode = static_cast<TImportMode>(Mode);
  FWizard->Execute();
}

void TvxXQImportFromXLS::Execute(const QString& aSourceFileName, TDataSet* aDataSet, TStrings* aMappings,
                                 int aRowFirst, int aRowLast, TvxImportMode aMode, TvxTableTypeImport aTableType) {
  TvxXQImportFromXLS i;
  i.SourceFileName = aSourceFileName;
  i.DataSet = aDataSet;
  i.Mappings = aMappings;
  i.RowFirst = aRowFirst;
  i.RowLast = aRowLast;
  i.Mode = aMode;
  i.TableType = aTableType;
  i.Execute();
}

// ---- The helper object ----

void TvxExprt::ToExcel(const QString& aFileName, TDataSet* aDataSet, const TvxExportXLSRec& r) {
  // Forwards the record's fields in the static Execute's parameter order.
  TvxXQExportToXLS::Execute(aFileName, aDataSet, r.AddTitle, r.AutoFitColumns, r.ColumnSource, r.KeyGenerator,
                            r.UseCurrentInstance, r.DeleteDefaultSheets, r.OnGetCellParams, r.OnGetCellParamsX);
}

void TvxExprt::FromExcel(const QString& aFileName, TDataSet* aDataSet, const TvxImportXLSRec& r) {
  TvxXQImportFromXLS::Execute(aFileName, aDataSet, r.Mappings, r.RowFirst, r.RowLast, r.Mode, r.TableType);
}
