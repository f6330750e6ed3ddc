#pragma once
// A writer of one worksheet into a workbook file. The exporters feed it cells row by
// row (rows in ascending order, columns in any order within a row), then column
// widths, then Close() writes the file. Destroying a writer that was not closed
// writes nothing.

#include <QHash>
#include <QString>
#include <QVector>

#include "platform/workbook/WorkbookTypes.h"

class TWorkbookWriter {
public:
  explicit TWorkbookWriter(const QString& AFileName) : FFileName(AFileName) {}
  virtual ~TWorkbookWriter() = default;
  TWorkbookWriter(const TWorkbookWriter&) = delete;
  TWorkbookWriter& operator=(const TWorkbookWriter&) = delete;

  const QString& FileName() const { return FFileName; }
  virtual int MaxRows() const = 0;
  virtual int MaxColumns() const = 0;
  // The font a cell gets unless told otherwise.
  virtual TCellFont DefaultFont() const = 0;
  // A handle for a style; equal styles share one.
  int Style(const TCellStyle& AStyle);

  virtual void WriteBlank(int ARow, int ACol, int AStyle) = 0;
  virtual void WriteText(int ARow, int ACol, const QString& AText, int AStyle) = 0;
  virtual void WriteNumber(int ARow, int ACol, double AValue, int AStyle) = 0;
  virtual void WriteBoolean(int ARow, int ACol, bool AValue, int AStyle) = 0;
  // Width in characters of the default font.
  virtual void SetColumnWidth(int ACol, double AWidth) = 0;
  // A note about the program that wrote the file, where the format has room for one.
  virtual void SetGenerator(const QString& AText) = 0;
  // Writes the file; raises EWorkbookError naming the file when it cannot.
  virtual void Close() = 0;

  // Checks a cell address against the format's limits (EWorkbookError).
  void CheckCell(int ARow, int ACol) const;

protected:
  // Makes the format's own form of a new style; returns its handle.
  virtual int CreateStyle(const TCellStyle& AStyle) = 0;
  [[noreturn]] void Fail(const QString& AWhy) const;

private:
  QString FFileName;
  QHash<TCellStyle, int> FStyles;
};
