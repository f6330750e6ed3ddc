/*
 * Imports spreadsheet rows into a dataset. Execute checks the settings and opens the sheet before
 * it touches the dataset. It then builds the field-to-column mappings and, in copy mode, empties
 * the dataset. After that it appends one record for each sheet row that has at least one non-empty
 * mapped cell. Controls stay disabled throughout and are enabled again on both the normal and the
 * error path.
 */
#include "platform/workbook/WorkbookImport.h"

#include <QVector>

#include "platform/workbook/WorkbookReader.h"

namespace {
// Every refusal raises EWorkbookError with the same "Cannot import:" prefix.
[[noreturn]] void Refuse(const QString& AWhy) { throw EWorkbookError(QStringLiteral("Cannot import: %1").arg(AWhy)); }

// A blank cell becomes Null, and Execute then leaves that field unset. A Boolean cell is true for
// any non-zero number.
Variant ValueOf(const TSheetCell& c) {
  switch (c.Type) {
    case TCellType::ctText: return Variant(c.Text);
    case TCellType::ctNumber: return Variant(c.Number);
    case TCellType::ctDateTime: return Variant::FromDate(c.Number);
    case TCellType::ctBoolean: return Variant(c.Number != 0);
    case TCellType::ctBlank: break;
  }
  return Variant::Null();
}
}  // namespace

QVector<TWorkbookImport::TMapping> TWorkbookImport::ColumnMappings() const {
  QVector<TMapping> result;
  // Without mappings, the non-calculated fields take columns 0, 1, 2, … in order. The index is the
  // result's size, so a skipped calculated field leaves no gap.
  if (!Mappings || Mappings->Count() == 0) {
    for (int i = 0; i < DataSet->FieldCount(); ++i)
      if (!DataSet->Fields(i)->Calculated()) result.append({DataSet->Fields(i), static_cast<int>(result.size())});
    return result;
  }
  for (int i = 0; i < Mappings->Count(); ++i) {
    const QString field = Mappings->Names(i).trimmed();
    const QString column = Mappings->ValueFromIndex(i).trimmed();
    if (field.isEmpty() && column.isEmpty()) continue;
    bool isNumber = false;
    // A number is 1-based: "3" gives column 2, and "0" gives -1, which is refused. Anything else
    // is read as column letters.
    int index = column.toInt(&isNumber) - 1;
    if (!isNumber) index = Workbook::ColumnIndex(column);
    if (field.isEmpty() || index < 0)
      Refuse(QStringLiteral("the mapping \"%1\" is not of the form FieldName=Column").arg(Mappings->Strings(i)));
    result.append({DataSet->FieldByName(field), index});
  }
  return result;
}

int TWorkbookImport::Execute() {
  if (TableType != TTableTypeImport::teXLS)
    Refuse(QStringLiteral("%1 files are not supported; only binary and XML workbooks are read").arg(TableTypeName(TableType)));
  if (Mode != TImportMode::imAppend && Mode != TImportMode::imCopy)
    Refuse(QStringLiteral("the mode \"%1\" is not supported; only append and copy are").arg(ImportModeName(Mode)));
  if (SourceFileName.isEmpty()) Refuse(QStringLiteral("no file name"));
  if (!DataSet) Refuse(QStringLiteral("no dataset"));

  const std::unique_ptr<TSheetReader> sheet = TSheetReader::Open(SourceFileName);
  if (!DataSet->Active()) DataSet->Open();
  const QVector<TMapping> mappings = ColumnMappings();

  DataSet->DisableControls();
  int imported = 0;
  try {
    if (Mode == TImportMode::imCopy)
      for (DataSet->First(); !DataSet->IsEmpty();) DataSet->Delete();
    // RowFirst and RowLast are 1-based and inclusive, while r is 0-based. With RowFirst 2 and a
    // 10-row sheet, r runs from 1 to 9.
    const int last = qMin(RowLast, sheet->RowCount());
    for (int r = qMax(RowFirst, 1) - 1; r < last; ++r) {
      QVector<Variant> values;
      bool any = false;
      for (const TMapping& m : mappings) {
        values.append(ValueOf(sheet->Cell(r, m.Column)));
        any = any || !values.last().IsNull();
      }
      // Rows with no value are skipped and are not counted.
      if (!any) continue;
      DataSet->Append();
      try {
        for (int i = 0; i < mappings.size(); ++i)
          if (!values[i].IsNull()) mappings[i].Field->SetValue(values[i]);
        DataSet->Post();
      } catch (...) {
        // Cancel discards the half-filled record before the error passes on. Rows posted earlier
        // stay in the dataset.
        DataSet->Cancel();
        throw;
      }
      ++imported;
    }
  } catch (...) {
    DataSet->EnableControls();
    throw;
  }
  DataSet->EnableControls();
  return imported;
}
