#pragma once
// Helpers the file exports and imports of TdbFunctions share: ANSI text output, the
// error for damaged files, and filling a dataset from rows read whole from a file.

#include <QFile>
#include <QString>
#include <QVector>

#include "platform/Dataset.h"

class TStringList;

namespace vxDatasetFiles {

// "yyyy-mm-dd hh:nn:ss.zzz" (or only the time), which date-time fields read back.
QString IsoDateTimeText(TDateTime ADateTime, bool AWithDate = true);

// The whole file; raises EFOpenError when it cannot be read.
QByteArray ReadWholeFile(const QString& AFileName);

// Lines in the ANSI code page (lib/vxLibAnsi.h), each ended by CR LF, converted and
// written in blocks. Raises EFCreateError / EWriteError when the file cannot be written.
class TAnsiLineWriter {
public:
  explicit TAnsiLineWriter(const QString& AFileName);
  ~TAnsiLineWriter();
  TAnsiLineWriter(const TAnsiLineWriter&) = delete;
  TAnsiLineWriter& operator=(const TAnsiLineWriter&) = delete;
  void WriteLine(const QString& ALine);
  // The line being built: append to it, then EndLine.
  QString& Line() { return FBuffer; }
  void EndLine();
  // Writes what is buffered and closes the file; errors propagate.
  void Close();

private:
  void WriteBuffered();
  QFile FFile;
  QString FBuffer;
};

// TdbFunctions::DatasetFieldToText and DatasetRowToText appended to AOut.
void AppendInteger(QString& AOut, int AValue);
void AppendFieldText(QString& AOut, TField* AField, QChar AQuoteChar);
void AppendRowText(QString& AOut, TDataSet* ADataset, QChar ADelimiter);

// A value for a field: blobs through a memory stream (so the dataset's blob stream,
// compressed or not, stores it), everything else as a variant the field converts.
void AssignFieldValue(TField* AField, const Variant& AValue);

// Rows read from a file, named by ANames, appended and posted to ADataset (fields it
// lacks are skipped) with its controls disabled. A value the dataset refuses raises
// EDatabaseError naming the file, the record and the field, and how many rows went in.
void AppendRows(TDataSet* ADataset, const QString& AFileName, const QStringList& ANames,
                const QVector<TRecord>& ARows);

}  // namespace vxDatasetFiles

namespace vxDatasetFiles {
// Reads one record of delimited text from APos: items separated by ADelimiter, each
// kept as written (quotes included), as views into AText. A record ends at a line break (CR LF, LF or CR)
// outside quotes, or at the end of the text; APos moves past it. An item that starts
// with AQuote runs to its closing quote (doubled quotes inside); line breaks inside
// count into ALines. False when the text ends inside a quote.
bool ReadRawRecord(const QString& AText, qsizetype& APos, QChar ADelimiter, QChar AQuote, QList<QStringView>& AItems,
                   int& ALines);
// The fields of ADataset named by ANames, in order; null where it has none of the name.
QVector<TField*> FieldsNamed(TDataSet* ADataset, const TStringList& ANames);
// The second half of TdbFunctions::TextToDatasetRow, on items read already and the
// fields they go to (FieldsNamed): false (and nothing done) when their numbers differ.
bool AppendItems(const QList<QStringView>& AItems, TDataSet* ADataset, const QVector<TField*>& AFields);
}  // namespace vxDatasetFiles
