#pragma once
// The XML workbook format (.xlsx) through libxlsxwriter: one worksheet, cells as
// given, styles as libxlsxwriter formats, the generator note as the document's
// comments. libxlsxwriter keeps its worksheet data in anonymous temporary files
// (tmpfile) and creates the workbook file itself only when it is closed.

#include <QByteArray>
#include <QVector>

#include "platform/workbook/WorkbookWriter.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

class TXlsxWriter : public TWorkbookWriter {
public:
  explicit TXlsxWriter(const QString& AFileName, const QString& ASheetName = QStringLiteral("Sheet1"));
  ~TXlsxWriter() override;

  int MaxRows() const override { return 1048576; }
  int MaxColumns() const override { return 16384; }
  TCellFont DefaultFont() const override;

  void WriteBlank(int ARow, int ACol, int AStyle) override;
  void WriteText(int ARow, int ACol, const QString& AText, int AStyle) override;
  void WriteNumber(int ARow, int ACol, double AValue, int AStyle) override;
  void WriteBoolean(int ARow, int ACol, bool AValue, int AStyle) override;
  void SetColumnWidth(int ACol, double AWidth) override;
  void SetGenerator(const QString& AText) override { FGenerator = AText.toUtf8(); }
  void Close() override;

protected:
  int CreateStyle(const TCellStyle& AStyle) override;

private:
  void Check(int AError) const;
  lxw_format* Format(int AStyle) const { return AStyle < 0 ? nullptr : FFormats[AStyle]; }

  lxw_workbook* FWorkbook = nullptr;
  lxw_worksheet* FSheet = nullptr;
  QVector<lxw_format*> FFormats;   // owned by the workbook
  QByteArray FGenerator;
  QByteArray FText;                // reused for each text cell
};
