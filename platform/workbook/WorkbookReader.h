#pragma once
// Readers of the first worksheet of a workbook file. TSheetReader::Open tells the two
// formats apart by their first bytes (a compound file or a zip archive), whatever the
// file's extension says, and refuses anything else.
//
//  - TXlsReader: old binary workbooks (BIFF5 and BIFF8 in a compound file) through
//    freexl. freexl gives dates as texts to the second, so date cells lose their
//    milliseconds; Boolean cells read as the numbers 0 and 1.
//  - TXlsxReader: XML workbooks through libzip (which checks the archive's structure
//    and every entry's checksum) and QXmlStreamReader: the first sheet named by
//    xl/workbook.xml, the shared strings, and the cell formats of xl/styles.xml that
//    mark numbers as dates or times.
//
// A damaged or unreadable file raises EWorkbookError naming the file and what is wrong.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <memory>

#include "platform/workbook/WorkbookTypes.h"

class TSheetReader {
public:
  virtual ~TSheetReader() = default;
  // Rows and columns up to the last one that holds a cell.
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  // The cell at a 0-based address; blank outside the sheet.
  virtual TSheetCell Cell(int ARow, int ACol) const = 0;

  static std::unique_ptr<TSheetReader> Open(const QString& AFileName);
};

class TXlsReader : public TSheetReader {
public:
  explicit TXlsReader(const QString& AFileName);
  // Reads bytes held in memory (through an anonymous in-memory file); AName names it in errors.
  TXlsReader(const QByteArray& AFile, const QString& AName);
  ~TXlsReader() override;

  int RowCount() const override { return static_cast<int>(FRows); }
  int ColumnCount() const override { return FColumns; }
  TSheetCell Cell(int ARow, int ACol) const override;

private:
  void OpenPath(const QString& APath);
  [[noreturn]] void Fail(int ACode) const;

  QString FName;
  const void* FHandle = nullptr;
  unsigned FRows = 0;
  unsigned short FColumns = 0;
};

class TXlsxReader : public TSheetReader {
public:
  explicit TXlsxReader(const QString& AFileName);

  int RowCount() const override { return FRowCount; }
  int ColumnCount() const override { return FColumns; }
  TSheetCell Cell(int ARow, int ACol) const override;

private:
  void ReadSharedStrings(const QByteArray& AXml);
  void ReadStyles(const QByteArray& AXml);
  void ReadSheet(const QByteArray& AXml);
  [[noreturn]] void Fail(const QString& AWhy) const;

  QString FName;
  QVector<QString> FSharedStrings;
  QVector<bool> FDateStyles;   // by cell format index
  QHash<quint64, TSheetCell> FCells;   // by row << 16 | column
  int FRowCount = 0;
  int FColumns = 0;
};
