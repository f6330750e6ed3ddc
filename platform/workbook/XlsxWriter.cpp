#include "platform/workbook/XlsxWriter.h"

#include <xlsxwriter.h>

#include <QFileInfo>

namespace {
// The number formats every spreadsheet knows by index.
constexpr uint8_t kCurrencyFormat = 4;   // #,##0.00
constexpr uint8_t kDateFormat = 14;      // the reader's short date
constexpr uint8_t kTimeFormat = 21;      // h:mm:ss
const char* const kDateTimeFormat = "yyyy-mm-dd hh:mm:ss";

uint8_t Alignment(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return LXW_ALIGN_RIGHT;
    case TAlignment::taCenter: return LXW_ALIGN_CENTER;
    default: return LXW_ALIGN_LEFT;
  }
}
}  // namespace

TXlsxWriter::TXlsxWriter(const QString& AFileName, const QString& ASheetName) : TWorkbookWriter(AFileName) {
  const QByteArray name = QFileInfo(AFileName).absoluteFilePath().toUtf8();
  FWorkbook = workbook_new(name.constData());
  if (!FWorkbook) Fail(QStringLiteral("out of memory"));
  FSheet = workbook_add_worksheet(FWorkbook, ASheetName.toUtf8().constData());
  if (!FSheet) Fail(QStringLiteral("the worksheet cannot be added"));
}

TXlsxWriter::~TXlsxWriter() {
  if (FWorkbook) lxw_workbook_free(FWorkbook);
}

TCellFont TXlsxWriter::DefaultFont() const {
  TCellFont f;
  f.Name = QStringLiteral(LXW_DEFAULT_FONT_NAME);
  f.Size = 11;   // libxlsxwriter's default
  return f;
}

void TXlsxWriter::Check(int AError) const {
  if (AError != LXW_NO_ERROR) Fail(QString::fromUtf8(lxw_strerror(static_cast<lxw_error>(AError))));
}

int TXlsxWriter::CreateStyle(const TCellStyle& AStyle) {
  lxw_format* f = workbook_add_format(FWorkbook);
  if (!f) Fail(QStringLiteral("out of memory"));
  const TCellFont def = DefaultFont();
  if (AStyle.Font.Name != def.Name && !AStyle.Font.Name.isEmpty())
    format_set_font_name(f, AStyle.Font.Name.toUtf8().constData());
  if (AStyle.Font.Size != def.Size && AStyle.Font.Size > 0) format_set_font_size(f, AStyle.Font.Size);
  if (AStyle.Font.Color != clNoColor) format_set_font_color(f, static_cast<lxw_color_t>(AStyle.Font.Color));
  if (AStyle.Font.Bold) format_set_bold(f);
  if (AStyle.Font.Italic) format_set_italic(f);
  if (AStyle.Font.Underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
  if (AStyle.Font.StrikeOut) format_set_font_strikeout(f);
  if (AStyle.AlignmentSet) format_set_align(f, Alignment(AStyle.Alignment));
  if (AStyle.Background != clNoColor) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, static_cast<lxw_color_t>(AStyle.Background));
  }
  switch (AStyle.NumberFormat) {
    case TCellNumberFormat::nfGeneral: break;
    case TCellNumberFormat::nfCurrency: format_set_num_format_index(f, kCurrencyFormat); break;
    case TCellNumberFormat::nfDate: format_set_num_format_index(f, kDateFormat); break;
    case TCellNumberFormat::nfTime: format_set_num_format_index(f, kTimeFormat); break;
    case TCellNumberFormat::nfDateTime: format_set_num_format(f, kDateTimeFormat); break;
  }
  FFormats.append(f);
  return FFormats.size() - 1;
}

void TXlsxWriter::WriteBlank(int ARow, int ACol, int AStyle) {
  CheckCell(ARow, ACol);
  // A blank without a style is no cell at all.
  if (AStyle >= 0) Check(worksheet_write_blank(FSheet, ARow, static_cast<lxw_col_t>(ACol), Format(AStyle)));
}

void TXlsxWriter::WriteText(int ARow, int ACol, const QString& AText, int AStyle) {
  CheckCell(ARow, ACol);
  if (AText.isEmpty()) return WriteBlank(ARow, ACol, AStyle);
  FText = AText.toUtf8();
  Check(worksheet_write_string(FSheet, ARow, static_cast<lxw_col_t>(ACol), FText.constData(), Format(AStyle)));
}

void TXlsxWriter::WriteNumber(int ARow, int ACol, double AValue, int AStyle) {
  CheckCell(ARow, ACol);
  Check(worksheet_write_number(FSheet, ARow, static_cast<lxw_col_t>(ACol), AValue, Format(AStyle)));
}

void TXlsxWriter::WriteBoolean(int ARow, int ACol, bool AValue, int AStyle) {
  CheckCell(ARow, ACol);
  Check(worksheet_write_boolean(FSheet, ARow, static_cast<lxw_col_t>(ACol), AValue ? 1 : 0, Format(AStyle)));
}

void TXlsxWriter::SetColumnWidth(int ACol, double AWidth) {
  Check(worksheet_set_column(FSheet, static_cast<lxw_col_t>(ACol), static_cast<lxw_col_t>(ACol), AWidth, nullptr));
}

void TXlsxWriter::Close() {
  lxw_doc_properties props{};
  if (!FGenerator.isEmpty()) {
    props.comments = FGenerator.data();
    workbook_set_properties(FWorkbook, &props);
  }
  lxw_workbook* wb = FWorkbook;
  FWorkbook = nullptr;   // workbook_close frees it, whatever it returns
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) Fail(QString::fromUtf8(lxw_strerror(err)));
}
