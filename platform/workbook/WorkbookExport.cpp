/*
 * Exports a dataset's rows into one worksheet through a writer that each subclass chooses. Execute
 * builds one column description per visible field, holding the cell type, the number format, a
 * style when the format is not general, and a running width. It then writes an optional bold title
 * row and walks the dataset from its first row, calling WriteCell for each column. WriteCell picks
 * the cell type from the value and the field, lets OnGetCellParams adjust it, and either writes
 * the field's value or passes changed text to WriteEdited. Widths grow as cells are written and
 * are set on the writer just before Close.
 */
#include "platform/workbook/WorkbookExport.h"

#include <QLocale>
#include <QVector>

#include "platform/FloatText.h"
#include "platform/workbook/BiffWriter.h"
#include "platform/workbook/XlsxWriter.h"

namespace {
// Caps the width after the one-character padding is added.
constexpr double kMaxColumnWidth = 255;

// Variant fields map to blank here; WriteCell decides their type from each value instead.
TCellType CellTypeOf(TFieldType t) {
  switch (t) {
    case TFieldType::ftBoolean: return TCellType::ctBoolean;
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
      return TCellType::ctDateTime;
    case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftBlob: case TFieldType::ftGraphic:
    case TFieldType::ftUnknown:
    case TFieldType::ftVariant:   // a variant field's cells are decided by each value
      return TCellType::ctBlank;
    default: return IsNumericType(t) ? TCellType::ctNumber : TCellType::ctText;
  }
}

TCellNumberFormat NumberFormatOf(TFieldType t) {
  switch (t) {
    case TFieldType::ftCurrency: case TFieldType::ftBCD: return TCellNumberFormat::nfCurrency;
    case TFieldType::ftDate: return TCellNumberFormat::nfDate;
    case TFieldType::ftTime: return TCellNumberFormat::nfTime;
    case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: return TCellNumberFormat::nfDateTime;
    default: return TCellNumberFormat::nfGeneral;
  }
}

// What a variant field's value is written as.
TCellType CellTypeOfValue(const Variant& v, TCellNumberFormat& format) {
  switch (v.Type()) {
    case VarType::Boolean: return TCellType::ctBoolean;
    case VarType::Date: format = TCellNumberFormat::nfDateTime; return TCellType::ctDateTime;
    case VarType::String: return TCellType::ctText;
    case VarType::Empty: case VarType::Null: case VarType::Array: case VarType::ByteArray: return TCellType::ctBlank;
    default: return TCellType::ctNumber;
  }
}

// A field's text as the user sees it; for a memo its content rather than "(MEMO)".
QString ShownText(const TField* f) { return f->IsBlob() ? f->AsString() : f->DisplayText(); }

// Character widths assumed for the date (10), time (8) and date-time (19) formats.
int DateTimeWidth(TCellNumberFormat f) { return f == TCellNumberFormat::nfDate ? 10 : f == TCellNumberFormat::nfTime ? 8 : 19; }

// Restores the dataset's cursor and lets bound views refresh again, however the export ends.
class TCursorKeeper {
public:
  // The bookmark is taken before controls are disabled. The destructor swallows a failing
  // GotoBookmark, so EnableControls still runs.
  explicit TCursorKeeper(TDataSet* ds) : FDataSet(ds), FBookmark(ds->GetBookmark()) { ds->DisableControls(); }
  ~TCursorKeeper() {
    try {
      if (FDataSet->BookmarkValid(FBookmark)) FDataSet->GotoBookmark(FBookmark);
    } catch (const Exception&) {
      // the row went away meanwhile; the cursor stays where the export left it
    }
    FDataSet->EnableControls();
  }

private:
  TDataSet* FDataSet;
  TBookmark FBookmark;
};
}  // namespace

struct TWorkbookExport::TColumn {
  TField* Field;
  TCellType Type;
  TCellNumberFormat Format;
  // Width is the length, in characters, of the longest text seen so far, starting with the title
  // label.
  int Style;   // the column's plain style, -1 for the workbook's default
  int Width;
};

void TWorkbookExport::Execute() {
  if (FileName.isEmpty()) throw EWorkbookError(QStringLiteral("No file name to export to"));
  if (!DataSet) throw EWorkbookError(QStringLiteral("No dataset to export"));
  DataSet->CheckActive();
  std::unique_ptr<TWorkbookWriter> writer = CreateWriter();
  writer->SetGenerator(KeyGenerator);

  QVector<TColumn> columns;
  for (int i = 0; i < DataSet->FieldCount(); ++i) {
    TField* f = DataSet->Fields(i);
    if (!f->Visible()) continue;
    // Style stays -1 (the writer's default) unless the field needs a number format.
    TColumn c{f, CellTypeOf(f->DataType()), NumberFormatOf(f->DataType()), -1, 0};
    if (c.Format != TCellNumberFormat::nfGeneral) {
      TCellStyle s;
      s.Font = writer->DefaultFont();
      s.NumberFormat = c.Format;
      c.Style = writer->Style(s);
    }
    columns.append(c);
  }

  int row = 0;
  if (AddTitle) {
    TCellStyle title;
    title.Font = writer->DefaultFont();
    title.Font.Bold = true;
    const int style = writer->Style(title);
    for (int c = 0; c < columns.size(); ++c) {
      const QString label = columns[c].Field->DisplayLabel();
      writer->WriteText(row, c, label, style);
      columns[c].Width = label.size();
    }
    ++row;
  }

  {
    TCursorKeeper keep(DataSet);
    // The row counter advances together with Next, so data starts below the title row when there
    // is one.
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next(), ++row)
      for (int c = 0; c < columns.size(); ++c) WriteCell(*writer, row, c, columns[c]);
  }

  if (AutoFitColumns)
    for (int c = 0; c < columns.size(); ++c) writer->SetColumnWidth(c, qMin(kMaxColumnWidth, columns[c].Width + 1.0));
  writer->Close();
}

void TWorkbookExport::WriteCell(TWorkbookWriter& AWriter, int ARow, int ACol, TColumn& AColumn) {
  TField* f = AColumn.Field;
  const Variant v = f->Value();
  TCellNumberFormat format = AColumn.Format;
  // An Empty or Null value is blank whatever the field type. A variant field decides its type from
  // the value and may set format to nfDateTime.
  TCellType type = v.IsEmptyOrNull() ? TCellType::ctBlank
                   : f->DataType() == TFieldType::ftVariant ? CellTypeOfValue(v, format)
                                                            : AColumn.Type;
  int style = AColumn.Style;

  if (OnGetCellParams) {
    // The handler gets an empty text for a Null value, otherwise the text the field shows.
    const QString shown = v.IsEmptyOrNull() ? QString() : ShownText(f);
    QString text = shown;
    TCellFont font = AWriter.DefaultFont();
    const TAlignment shownAlignment = f->Alignment();
    TAlignment alignment = shownAlignment;
    TCellColor background = clNoColor;
    const TCellType shownType = type;
    OnGetCellParams(this, f, text, font, alignment, background, type);
    TCellStyle s;
    s.Font = font;
    // AlignmentSet is true only when the handler changed the alignment; otherwise the style keeps
    // the writer's default alignment.
    s.AlignmentSet = alignment != shownAlignment;
    s.Alignment = alignment;
    s.Background = background;
    // A cell that the handler turns into a date-time while its format is general gets nfDateTime;
    // for example, a string field switched to ctDateTime. Numbers and date-times keep the column's
    // format, and every other type uses general.
    s.NumberFormat = type == TCellType::ctDateTime && format == TCellNumberFormat::nfGeneral ? TCellNumberFormat::nfDateTime
                     : type == TCellType::ctDateTime || type == TCellType::ctNumber             ? format
                                                                                                 : TCellNumberFormat::nfGeneral;
    style = AWriter.Style(s);
    // If neither the text nor the type changed, the value is written from the field below, with
    // the handler's style. Otherwise the edited text is parsed by WriteEdited.
    if (text != shown || type != shownType) {
      WriteEdited(AWriter, ARow, ACol, text, type, style, s.NumberFormat, AColumn.Width);
      return;
    }
  }

  switch (type) {
    case TCellType::ctBlank: AWriter.WriteBlank(ARow, ACol, style); break;
    case TCellType::ctText: {
      const QString text = ShownText(f);
      AWriter.WriteText(ARow, ACol, text, style);
      AColumn.Width = qMax(AColumn.Width, static_cast<int>(text.size()));
      break;
    }
    case TCellType::ctNumber: {
      const double d = v.ToDouble();
      AWriter.WriteNumber(ARow, ACol, d, style);
      // Number widths are measured only when AutoFitColumns is set, using FloatToText with '.' as
      // the decimal separator.
      if (AutoFitColumns) AColumn.Width = qMax(AColumn.Width, static_cast<int>(FloatToText(d, u'.').size()));
      break;
    }
    case TCellType::ctBoolean:
      AWriter.WriteBoolean(ARow, ACol, v.ToBool(), style);
      AColumn.Width = qMax(AColumn.Width, 5);
      break;
    case TCellType::ctDateTime: {
      double serial = 0;
      // When SerialFromDateTime fails, the field's display text is written as a text cell instead.
      if (Workbook::SerialFromDateTime(v.ToDate(), serial)) {
        AWriter.WriteNumber(ARow, ACol, serial, style);
        AColumn.Width = qMax(AColumn.Width, DateTimeWidth(format));
      } else {
        const QString text = f->DisplayText();
        AWriter.WriteText(ARow, ACol, text, style);
        AColumn.Width = qMax(AColumn.Width, static_cast<int>(text.size()));
      }
      break;
    }
  }
}

// A cell whose text or type the handler changed: the text read as the type, or as
// text when it does not read as one.
void TWorkbookExport::WriteEdited(TWorkbookWriter& AWriter, int ARow, int ACol, const QString& AText, TCellType AType,
                                  int AStyle, TCellNumberFormat AFormat, int& AWidth) {
  // The trimmed text is used only for parsing. A failed parse, or a text cell, writes the
  // untrimmed AText.
  const QString text = AText.trimmed();
  bool ok = false;
  switch (AType) {
    case TCellType::ctBlank:
      AWriter.WriteBlank(ARow, ACol, AStyle);
      return;
    case TCellType::ctNumber: {
      QString c = text;
      // Converts the number to C locale form: with '.' as the thousand separator and ',' as the
      // decimal separator, "1.234,5" becomes "1234.5", which reads as 1234.5.
      c.remove(FormatSettings().ThousandSeparator).replace(FormatSettings().DecimalSeparator, u'.');
      const double d = QLocale::c().toDouble(c, &ok);
      if (ok) AWriter.WriteNumber(ARow, ACol, d, AStyle);
      break;
    }
    case TCellType::ctDateTime: {
      TDateTime dt = 0;
      double serial = 0;
      ok = DateTime::TryStrToDateTime(text, dt) && Workbook::SerialFromDateTime(dt, serial);
      if (ok) AWriter.WriteNumber(ARow, ACol, serial, AStyle);
      if (ok) AWidth = qMax(AWidth, DateTimeWidth(AFormat));
      break;
    }
    case TCellType::ctBoolean: {
      const QString l = text.toLower();
      // Accepts only these six words, in any letter case; anything else falls back to a text cell.
      ok = l == u"true" || l == u"t" || l == u"1" || l == u"false" || l == u"f" || l == u"0";
      if (ok) AWriter.WriteBoolean(ARow, ACol, l == u"true" || l == u"t" || l == u"1", AStyle);
      break;
    }
    case TCellType::ctText: ok = true; break;
  }
  if (!ok) AWriter.WriteText(ARow, ACol, AText, AStyle);
  // The width always grows by the edited text's length, even when the cell was written as a number
  // or a Boolean.
  AWidth = qMax(AWidth, static_cast<int>(AText.size()));
}

// The binary export always uses TBiffWriter; ExcelVersion is not consulted here.
std::unique_ptr<TWorkbookWriter> TXLSExport::CreateWriter() const { return std::make_unique<TBiffWriter>(FileName); }

std::unique_ptr<TWorkbookWriter> TXLSXExport::CreateWriter() const { return std::make_unique<TXlsxWriter>(FileName); }
