#pragma once
// Spreadsheet export and import of datasets.
//
// TvxXQExportToXLS writes a dataset to a workbook chosen by the file's extension:
// ".xls" the old binary format (written by our own BIFF8 writer and checked by
// reading it back with freexl before it is written), ".xlsx" the XML format
// (libxlsxwriter); any other extension writes nothing and raises nothing.
// TvxXQImportFromXLS reads the first worksheet of a workbook into a dataset. Both sit
// on our stand-in of the export and import pack (platform/workbook): see
// WorkbookExport.h for the layout written and WorkbookImport.h for what the import
// supports (table type vxteXLS, which reads both workbook formats, and the modes
// vximAppend and vximCopy; every other table type and mode is refused with a clear
// error). TvxExprt offers both as two calls taking their settings in one record.
//
// Settings that have no counterpart here are kept and have no effect:
// ColumnSource (every source means the dataset's visible fields), UseCurrentInstance
// and DeleteDefaultSheets (no running spreadsheet program is used). KeyGenerator is
// stored in the XML workbook's document comments; the binary workbook has no place
// for it.

#include <QString>
#include <memory>

#include "lib/vxLibBase.h"
#include "platform/Dataset.h"
#include "platform/StringList.h"
#include "platform/workbook/WorkbookExport.h"

class TWorkbookImport;

enum TvxColumnSource { vxcsDBGrid, vxcsDataSet, vxcsDataEngine };
enum TvxImportMode { vximAppend, vximUpdate, vximAppendUpdate, vximDelete, vximCopy, vximAppendNewOnly };
enum TvxTableTypeImport {
  vxteParadox, vxteDBase, vxteText, vxteHTML, vxteXLS, vxteWKS, vxteQuattro, vxteXML, vxteAccess, vxteWord,
  vxteADO, vxteSPSS, vxteADT, vxteDBISAM, vxteClarion, vxteClipboard, vxteWAB, vxteVCalendar, vxteODS,
  vxteOutlook, vxteSkype
};

// Lets the caller change a cell's text, font, alignment, background and type while it
// is written; Sender is the pack's exporter.
using TvxGetCellParamsEvent = TGetCellParamsEvent;

struct TvxExportXLSRec {
  bool AddTitle = true;
  bool AutoFitColumns = true;
  TvxColumnSource ColumnSource = vxcsDataSet;
  QString KeyGenerator;
  bool UseCurrentInstance = false;
  bool DeleteDefaultSheets = false;
  TvxGetCellParamsEvent OnGetCellParams;
  TvxGetCellParamsEvent OnGetCellParamsX;
};

struct TvxImportXLSRec {
  TStrings* Mappings = nullptr;   // "FieldName=Column" lines; not owned
  int RowFirst = 2;
  int RowLast = 16384;
  TvxImportMode Mode = vximAppend;
  TvxTableTypeImport TableType = vxteXLS;
};

class TvxXQExportToXLS {
public:
  TvxXQExportToXLS();
  ~TvxXQExportToXLS();
  TvxXQExportToXLS(const TvxXQExportToXLS&) = delete;
  TvxXQExportToXLS& operator=(const TvxXQExportToXLS&) = delete;

  QString FileName;
  TDataSet* DataSet = nullptr;   // not owned
  bool AddTitle = true;
  bool AutoFitColumns = true;
  TvxColumnSource ColumnSource = vxcsDataSet;
  QString KeyGenerator;
  bool UseCurrentInstance = false;
  bool DeleteDefaultSheets = false;
  // The binary exporter's handler; the XML exporter takes OnGetCellParamsX instead,
  // and only while OnGetCellParams is assigned.
  TvxGetCellParamsEvent OnGetCellParams;
  TvxGetCellParamsEvent OnGetCellParamsX;

  // Raises Exception("file name is missing") / ("dataset is missing") before writing.
  void Execute();
  static void Execute(const QString& aFileName, TDataSet* aDataSet, bool aAddTitle = true, bool aAutoFitColumns = true,
                      TvxColumnSource aColumnSource = vxcsDataSet, const QString& aKeyGenerator = QString(),
                      bool aUseCurrentInstance = false, bool aDeleteDefaultSheets = false,
                      const TvxGetCellParamsEvent& aOnGetCellParams = {},
                      const TvxGetCellParamsEvent& aOnGetCellParamsX = {});

private:
  std::unique_ptr<TXLSExport> FXLS;
  std::unique_ptr<TXLSXExport> FXLSX;
};

class TvxXQImportFromXLS {
public:
  TvxXQImportFromXLS();
  ~TvxXQImportFromXLS();
  TvxXQImportFromXLS(const TvxXQImportFromXLS&) = delete;
  TvxXQImportFromXLS& operator=(const TvxXQImportFromXLS&) = delete;

  QString SourceFileName;
  TDataSet* DataSet = nullptr;    // not owned
  TvxTableTypeImport TableType = vxteXLS;
  int RowFirst = 2;
  int RowLast = 16384;
  TvxImportMode Mode = vximAppend;
  TStrings* Mappings = nullptr;   // not owned

  // Raises Exception("file name is missing") / ("dataset is missing") before reading;
  // an XML workbook with RowLast 16384 is read to row 1048576.
  void Execute();
  static void Execute(const QString& aSourceFileName, TDataSet* aDataSet, TStrings* aMappings, int aRowFirst,
                      int aRowLast, TvxImportMode aMode, TvxTableTypeImport aTableType);

private:
  std::unique_ptr<TWorkbookImport> FWizard;
};

class TvxExprt : public TvxLibBase {
public:
  TvxExprt() { DoInit(); }
  ~TvxExprt() override { DoUnInit(); }

  static void ToExcel(const QString& aFileName, TDataSet* aDataSet, const TvxExportXLSRec& AExportXLSRec);
  static void FromExcel(const QString& aFileName, TDataSet* aDataSet, const TvxImportXLSRec& AImportXLSRec);
};
