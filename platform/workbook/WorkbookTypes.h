#pragma once
// Our stand-in for the spreadsheet export and import pack: the types its exporters,
// writers, readers and the import share.
//
// A cell holds nothing, a text, a number, a date-time (kept as a number of the
// workbook's date system) or a Boolean. A cell's look is a TCellStyle: font,
// alignment, background and the number format that tells a date from a plain number.
// Colours are 0xRRGGBB; clNoColor means "none" (no fill, the automatic font colour).

#include <QHash>
#include <QString>
#include <cstdint>

#include "platform/Dataset.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

// Errors of the pack: a file that cannot be written or read, a damaged workbook, a
// setting the pack does not support. The message names the file.
VX_EXCEPTION_CLASS(EWorkbookError, Exception)

// Where an exporter takes its columns from (all three mean the dataset's visible
// fields here: the pack has no grid or data engine to ask).
enum class TColumnSource { csDBGrid, csDataSet, csDataEngine };

enum class TImportMode { imAppend, imUpdate, imAppendUpdate, imDelete, imCopy, imAppendNewOnly };

// The file kinds the import wizard knows by name. Only teXLS (binary and XML
// workbooks) is read; see WorkbookImport.h.
enum class TTableTypeImport {
  teParadox, teDBase, teText, teHTML, teXLS, teWKS, teQuattro, teXML, teAccess, teWord, teADO,
  teSPSS, teADT, teDBISAM, teClarion, teClipboard, teWAB, teVCalendar, teODS, teOutlook, teSkype
};
QString TableTypeName(TTableTypeImport t);
QString ImportModeName(TImportMode m);

// The binary exporter's workbook versions. evExcel7 and later are written as BIFF8.
enum class TExcelVersion { evExcel5, evExcel7, evExcel97 };

enum class TCellType { ctBlank, ctText, ctNumber, ctDateTime, ctBoolean };

// How a number cell is shown: General, two decimals with thousand separators, or as a
// date, a time of day, or both.
enum class TCellNumberFormat { nfGeneral, nfCurrency, nfDate, nfTime, nfDateTime };

using TCellColor = int32_t;
constexpr TCellColor clNoColor = -1;

struct TCellFont {
  QString Name;
  double Size = 10;
  TCellColor Color = clNoColor;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  bool operator==(const TCellFont& o) const {
    return Name == o.Name && Size == o.Size && Color == o.Color && Bold == o.Bold && Italic == o.Italic &&
           Underline == o.Underline && StrikeOut == o.StrikeOut;
  }
};

struct TCellStyle {
  TCellFont Font;
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool AlignmentSet = false;   // false: the spreadsheet's own (texts left, numbers right)
  TCellColor Background = clNoColor;
  TCellNumberFormat NumberFormat = TCellNumberFormat::nfGeneral;
  bool operator==(const TCellStyle& o) const {
    return Font == o.Font && AlignmentSet == o.AlignmentSet && (!AlignmentSet || Alignment == o.Alignment) &&
           Background == o.Background && NumberFormat == o.NumberFormat;
  }
};
size_t qHash(const TCellStyle& s, size_t seed = 0);

// One cell as a reader returns it. DateTime cells carry a TDateTime in Number.
struct TSheetCell {
  TCellType Type = TCellType::ctBlank;
  double Number = 0;
  QString Text;
  bool IsBlank() const { return Type == TCellType::ctBlank; }
};

namespace Workbook {
// Workbooks count days from 1900-01-01 = 1 with a 29 February 1900 that never was;
// TDateTime counts from 1899-12-30 = 0. From 1 March 1900 on both agree. False for a
// moment the 1900 date system cannot hold (before 1900; 31 December 1899 at any time).
bool SerialFromDateTime(TDateTime ADateTime, double& ASerial);
TDateTime DateTimeFromSerial(double ASerial);
// "A", "B", ..., "Z", "AA", ... for 0, 1, ...; and back (-1 for a text that is not a column).
QString ColumnName(int AColumn);
int ColumnIndex(const QString& AName);
}  // namespace Workbook
