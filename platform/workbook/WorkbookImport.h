#pragma once
// The pack's import: reads the first worksheet of a spreadsheet file into a dataset
// without showing a dialog.
//
// Supported: the table type teXLS, which reads old binary workbooks (.xls, through
// freexl) and XML workbooks (.xlsx), told apart by the file's content; the modes
// imAppend (every row is appended) and imCopy (the dataset is emptied first). Every
// other table type and the key-based modes (update, append-update, delete,
// append-new-only: nothing names their key fields) are refused with EWorkbookError
// before the file is read.
//
// Rows RowFirst to RowLast (1-based, as the sheet numbers them) are read; rows whose
// mapped cells are all empty are skipped. Mappings, when given, hold one
// "FieldName=Column" line per field, the column as letters (A, B, ..., AA) or as a
// 1-based number; without them the dataset's fields take the columns in order. Cells
// go into the fields as text, number, date-time or Boolean and the field converts
// them; a value a field cannot hold raises the field's error, with the row dropped.

#include <QString>

#include "platform/Dataset.h"
#include "platform/StringList.h"
#include "platform/workbook/WorkbookTypes.h"

class TWorkbookImport {
public:
  QString SourceFileName;
  TTableTypeImport TableType = TTableTypeImport::teXLS;
  int RowFirst = 1;
  int RowLast = 65536;
  TStrings* Mappings = nullptr;   // not owned
  TDataSet* DataSet = nullptr;    // not owned
  TImportMode Mode = TImportMode::imAppend;

  // Returns the number of rows imported.
  int Execute();

private:
  struct TMapping {
    TField* Field;
    int Column;
  };
  QVector<TMapping> ColumnMappings() const;
};
