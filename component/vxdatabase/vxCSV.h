#pragma once
// TvxCSV: a dataset to and from the library's delimited text file.
//
// The file, in the ANSI code page (lib/vxLibAnsi.h), CR LF after every line:
//   with AddHeader:  <header>;'Name1';'Name2'...      (TdbFunctions::DatasetColumnNamesToText)
//   every record:    RecNo;value1;value2...            (TdbFunctions::DatasetRowToText)
// with ";" standing for Delimiter. The record number sits in the column of "<header>",
// so the names line up with the values. Strings are single-quoted with inner quotes
// doubled and may hold the delimiter and line breaks; NULL stands unquoted; blobs are
// Base64.
//
// The import always takes the first record of the file as the list of column names
// (whatever AddHeader says) and appends one dataset record per further record through
// TdbFunctions::TextToDatasetRow: columns that name no field ("<header>", the record
// numbers) are skipped, records with another number of items are passed over. A file
// that ends inside a quoted string raises EFileFormatError naming the line; a value
// the dataset refuses stops the import with an error naming the line and how many
// records went in.

#include <QString>

class TDataSet;

class TvxCSV {
public:
  TvxCSV() = default;

  TDataSet* Dataset() const { return FDataset; }
  void SetDataset(TDataSet* v) { FDataset = v; }
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& v) { FFileName = v; }
  QChar Delimiter() const { return FDelimiter; }
  void SetDelimiter(QChar v) { FDelimiter = v; }
  bool AddHeader() const { return FAddHeader; }
  void SetAddHeader(bool v) { FAddHeader = v; }

  // Writes the file from the first record; the cursor ends after the last one.
  void ExportDatsetToCSV();
  void ImportDatasetFromCSV();

private:
  TDataSet* FDataset = nullptr;
  QString FFileName;
  QChar FDelimiter = u';';
  bool FAddHeader = false;
};
