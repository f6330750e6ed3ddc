#pragma once
// dBASE IV tables with their memo file, written and read by the library itself.
//
// FILE.dbf: a 32-byte header (version 0x8B with memo fields, else 0x03; date of the
// last update; record count; header and record sizes, little-endian), one 32-byte
// descriptor per column (name of up to 10 bytes, type letter, width, decimal count),
// 0x0D, the records (a deletion flag, then every column's text padded to its width)
// and 0x1A. FILE.dbt: 512-byte blocks; block 0 holds the next free block; a memo
// starts at a block with FF FF 08 00, its length including those 8 bytes (LE32), then
// its bytes, 0x1F, and zeros to the end of the block. Text is in the ANSI code page.
//
// How fields are written: strings as C of the field's size (over 254 characters: a
// memo); integers as N 11 (large ones N 20); floats as N 20 with the field's precision
// as decimal count (10 when it has none) and up to 15 significant digits; currency as
// N 20.4, exact; booleans as L; dates as D; date-times and times as C text in the ISO
// form "yyyy-mm-dd hh:nn:ss.zzz" / "hh:nn:ss.zzz", which date-time fields read back;
// blobs and memos (and a field named "BMP") as M. dBASE IV has no NULL: an empty N, D
// or L reads as NULL, a memo without block as NULL and one with an empty block as an
// empty value, while a C column reads as text without its trailing blanks, so a NULL
// string comes back empty. Names are cut to 10 bytes (made unique with a digit).
//
// The importer's column types: C string, N/F integer (no decimals, width up to 11) or
// float, D date, L boolean, M memo.
//
// Reading checks everything against the file's size: a damaged or truncated file
// raises EFileFormatError naming the file and the record, column or block.

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "platform/Dataset.h"

// The importer's column types.
enum TSMIFieldType { itString, itInteger, itFloat, itDateTime, itDate, itTime, itBoolean, itMemo };

struct TSMIColumn {
  QString FieldName;
  TSMIFieldType DataType = itString;
  int Size = 0;
};
using TSMIColumns = QVector<TSMIColumn>;

// Writes a dataset as a dBASE IV table (AFileName) with its memo file beside it when
// it has memo columns. The cursor ends after the last record.
class TDbfExport {
public:
  explicit TDbfExport(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  void Execute(const QString& AFileName);

private:
  TDataSet* FDataSet;
};

// Reads a dBASE IV table into a dataset: the structure event sees the file's columns
// (and may define the dataset from them; the dataset is opened afterwards), then the
// columns map to the dataset's fields by name and every record from FirstRow (1-based,
// deleted ones skipped) is appended.
class TDbfImport {
public:
  using TStructureEvent = std::function<void(TDbfImport* Sender, TSMIColumns& Columns)>;

  int FirstRow = 1;
  QString SourceFileName;
  TDataSet* DataSet = nullptr;
  TStructureEvent OnCreateStructure;

  // The column name each field reads from, by column position ("" when none).
  const QStringList& Mappings() const { return FMappings; }
  void ClearMappings() { FMappings.clear(); }
  // One mapping per column, to the dataset's field of the same name.
  void CreateMappings(const TSMIColumns& Columns);
  void Execute();

private:
  QStringList FMappings;
};

// Answers the importer's structure event for one dataset.
class TDBFEventHelper {
public:
  explicit TDBFEventHelper(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TDataSet* DataSet() const { return FDataSet; }
  // Defines the dataset from the columns when it has no field definitions; then opens
  // it and rebuilds the importer's mappings.
  void DoCreateStructure(TDbfImport* Sender, TSMIColumns& Columns);

private:
  TDataSet* FDataSet;
};
