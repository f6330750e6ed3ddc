#pragma once
// The pack's dataset exporters: TXLSExport writes the old binary workbook format
// (TBiffWriter), TXLSXExport the XML workbook format (TXlsxWriter).
//
// Execute writes one worksheet: a title row of the fields' display labels in bold
// when AddTitle is set, then one row per dataset row from the first, one column per
// visible field. Cells take their type from the field: texts (string, GUID and memo
// fields, as the field shows them), numbers (integer, float, currency and BCD
// fields; currency and BCD with two decimals), dates and times (with a date, time or
// date-and-time format; a date before 1900, which the workbook's date system cannot
// hold, as text), Booleans; Null values and binary fields give empty cells.
// OnGetCellParams, when assigned, is asked for every data cell: it may change the
// text, font, alignment, background and cell type; a changed text or type is read
// back into the cell's value by the type (numbers and dates by the process-wide
// format settings; a text that does not read as the type stays text).
// AutoFitColumns sets every column's width from its longest text. The dataset's
// cursor is back where it was afterwards and bound views are not refreshed meanwhile.
// Errors (the format's row or column limit, a file that cannot be written) raise
// EWorkbookError; the file is then not written.

#include <QString>
#include <functional>
#include <memory>

#include "platform/Dataset.h"
#include "platform/workbook/WorkbookTypes.h"
#include "platform/workbook/WorkbookWriter.h"

class TWorkbookExport;
using TGetCellParamsEvent = std::function<void(TWorkbookExport* Sender, TField* Field, QString& Text, TCellFont& AFont,
                                               TAlignment& Alignment, TCellColor& Background, TCellType& CellType)>;

class TWorkbookExport {
public:
  virtual ~TWorkbookExport() = default;

  QString FileName;
  bool AddTitle = true;
  bool AutoFitColumns = true;
  TDataSet* DataSet = nullptr;
  TColumnSource ColumnSource = TColumnSource::csDataSet;
  // A note about the program that wrote the file (the XML format's document comments).
  QString KeyGenerator;
  TGetCellParamsEvent OnGetCellParams;

  void Execute();

protected:
  virtual std::unique_ptr<TWorkbookWriter> CreateWriter() const = 0;

private:
  struct TColumn;
  void WriteCell(TWorkbookWriter& AWriter, int ARow, int ACol, TColumn& AColumn);
  void WriteEdited(TWorkbookWriter& AWriter, int ARow, int ACol, const QString& AText, TCellType AType, int AStyle,
                   TCellNumberFormat AFormat, int& AWidth);
};

class TXLSExport : public TWorkbookExport {
public:
  TExcelVersion ExcelVersion = TExcelVersion::evExcel97;
  // Settings for exporting through a running spreadsheet program; none exists here,
  // so both are kept and have no effect.
  bool UseCurrentInstance = false;
  bool DeleteDefaultSheets = false;

protected:
  std::unique_ptr<TWorkbookWriter> CreateWriter() const override;
};

class TXLSXExport : public TWorkbookExport {
protected:
  std::unique_ptr<TWorkbookWriter> CreateWriter() const override;
};
