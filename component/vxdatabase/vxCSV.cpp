/*
 * Moves a dataset's rows to and from a delimited text file. Export walks the dataset from its
 * first record and writes one line per record: the record number followed by the row's values.
 * Import reads the whole file and converts it from the ANSI code page. It takes the first record
 * as the column names and appends one dataset record for each further record. Both keep the
 * dataset's controls disabled for the whole run through a scope guard.
 */
#include "component/vxdatabase/vxCSV.h"

#include "component/vxdatabase/vxDatasetFiles.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "lib/vxLibAnsi.h"
#include "lib/vxLibStr.h"
#include "platform/Dataset.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

namespace {

// Re-enables the dataset's controls however the work ends.
class ControlsDisabled {
public:
  // Disable and enable are paired by the object's lifetime, so an exception from a write, a read
  // or an append still re-enables the controls.
  explicit ControlsDisabled(TDataSet* ADataset) : FDataset(ADataset) { FDataset->DisableControls(); }
  ~ControlsDisabled() { FDataset->EnableControls(); }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
  TDataSet* FDataset;
};

}  // namespace

void TvxCSV::ExportDatsetToCSV() {
  vxDatasetFiles::TAnsiLineWriter out(FFileName);
  ControlsDisabled controls(FDataset);
  const QString d(FDelimiter);
  if (FAddHeader) out.WriteLine(QStringLiteral("<header>") + d + TdbFunctions::DatasetColumnNamesToText(FDataset, FDelimiter));
  FDataset->First();
  while (!FDataset->Eof()) {
    QString& line = out.Line();
    vxDatasetFiles::AppendInteger(line, FDataset->RecNo());
    line += FDelimiter;
    vxDatasetFiles::AppendRowText(line, FDataset, FDelimiter);
    out.EndLine();
    FDataset->Next();
  }
  out.Close();
}

void TvxCSV::ImportDatasetFromCSV() {
  const QString text = vxAnsi::ToUnicode(vxDatasetFiles::ReadWholeFile(FFileName));
  ControlsDisabled controls(FDataset);
  // An empty file returns here with the dataset unchanged; the guard above still re-enables the
  // controls on the way out.
  if (text.isEmpty()) return;
  qsizetype pos = 0;
  int line = 1;
  QList<QStringView> items;
  auto readRecord = [&]() {
    const int first = line;
    if (!vxDatasetFiles::ReadRawRecord(text, pos, FDelimiter, u'\'', items, line))
      RaiseFileFormatError(FFileName, QStringLiteral("line %1").arg(first),
                                   QStringLiteral("the file ends inside a quoted value"));
    return first;
  };
  // The first record is read as the column list even when the file was written without a header,
  // so a headerless file loses its first data row to the names.
  readRecord();
  TStringList columns;
  // Names are dequoted before FieldsNamed pairs each column with the dataset field of that name.
  for (QStringView item : items) columns.Add(TvxStr::DequotedStr(item, u'\''));
  const QVector<TField*> fields = vxDatasetFiles::FieldsNamed(FDataset, columns);
  int added = 0;
  while (pos < text.size()) {
    // first is the line where this record starts, so an error names its opening line even when a
    // quoted value spans several lines.
    const int first = readRecord();
    try {
      if (vxDatasetFiles::AppendItems(items, FDataset, fields)) ++added;
    } catch (const Exception& e) {
      throw EDatabaseError(QStringLiteral("Import of \"%1\" stopped at line %2 after %3 records: %4")
                               .arg(FFileName)
                               .arg(first)
                               .arg(added)
                               .arg(e.Message()));
    }
  }
}
