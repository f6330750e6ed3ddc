#pragma once
// The old binary workbook format (.xls), written by our own code as BIFF8 (the
// format of Excel 97 and later, which every reader of Excel 7 files reads too; its
// texts are Unicode, where Excel 7's would lose every character outside the ANSI
// code page) in a compound file with one "Workbook" stream.
//
// What is written: the workbook globals (code page UTF-16, the 1900 date system,
// fonts, number formats, cell formats, a palette for the colours in use, one
// worksheet entry, the shared string table) and one worksheet (column widths,
// dimensions, the cells as NUMBER, LABELSST, BOOLERR and BLANK records, the window).
// Not written: row records and their index (readers rebuild them), document
// properties (so no generator note), the shared string table's index (EXTSST).
//
// Texts are limited to what freexl reads back: 16,444 characters when every character
// is in Latin-1, 8,221 otherwise (a string split over more than two records of the
// string table is lost to freexl); a longer text raises EWorkbookError.
//
// Every file is checked before it reaches the disk: the finished bytes are read back
// by freexl, an independent reader, from an anonymous in-memory file, and every cell
// must come back as written. Only then is the file written, through QSaveFile, at the
// name the caller gave; when the check fails nothing is written and EWorkbookError
// is raised.

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QVector>

#include "platform/workbook/WorkbookWriter.h"

class TBiffWriter : public TWorkbookWriter {
public:
  explicit TBiffWriter(const QString& AFileName, const QString& ASheetName = QStringLiteral("Sheet1"));

  int MaxRows() const override { return 65536; }
  int MaxColumns() const override { return 256; }
  TCellFont DefaultFont() const override;

  void WriteBlank(int ARow, int ACol, int AStyle) override;
  void WriteText(int ARow, int ACol, const QString& AText, int AStyle) override;
  void WriteNumber(int ARow, int ACol, double AValue, int AStyle) override;
  void WriteBoolean(int ARow, int ACol, bool AValue, int AStyle) override;
  void SetColumnWidth(int ACol, double AWidth) override;
  void SetGenerator(const QString&) override {}
  void Close() override;

  // The finished file's bytes without writing it (for the check and for tests).
  QByteArray Build() const;

protected:
  int CreateStyle(const TCellStyle& AStyle) override;

private:
  struct TXF {
    int Font;
    int Format;
    TCellStyle Style;
    int FillColor;   // palette index; 0 when there is no fill
  };
  // What a cell should read back as.
  struct TExpected {
    int Row;
    int Col;
    TCellType Type;
    double Number;   // the number, the Boolean as 0 or 1, or the string's index
    TCellNumberFormat Format;
  };

  int FontIndex(const TCellFont& AFont);
  int ColorIndex(TCellColor AColor);
  int Xf(int AStyle) const { return AStyle < 0 ? kDefaultXf : AStyle; }
  void Cell(quint16 AType, int ARow, int ACol, int AStyle, int AExtra);
  void Track(int ARow, int ACol);
  QByteArray Globals(quint32 ASheetOffset) const;
  QByteArray Sheet() const;
  void Verify(const QByteArray& AFile) const;

  static constexpr int kDefaultXf = 15;

  QString FSheetName;
  QVector<TCellFont> FFonts;       // the fonts after the four every workbook starts with
  QVector<TXF> FXfs;               // cell formats from kDefaultXf + 1 on
  QVector<TCellColor> FPalette;    // colours in use, palette slots 8, 9, ...
  QStringList FStrings;            // the shared string table
  QHash<QString, int> FStringIndex;
  quint32 FStringRefs = 0;
  QByteArray FCells;               // cell records in the order written
  QVector<TExpected> FExpected;
  QHash<int, double> FWidths;
  int FRowMin = -1, FRowMax = -1, FColMin = -1, FColMax = -1;
  bool FClosed = false;
};
