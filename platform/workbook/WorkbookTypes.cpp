#include "platform/workbook/WorkbookTypes.h"

#include <QHashFunctions>
#include <cmath>

namespace {
const char* const kTableTypeNames[] = {
    "Paradox", "dBase", "Text", "HTML", "XLS", "WKS", "Quattro", "XML", "Access", "Word", "ADO",
    "SPSS", "ADT", "DBISAM", "Clarion", "Clipboard", "WAB", "VCalendar", "ODS", "Outlook", "Skype"};
const char* const kImportModeNames[] = {"append", "update", "append and update", "delete", "copy",
                                        "append new only"};
}  // namespace

QString TableTypeName(TTableTypeImport t) { return QString::fromLatin1(kTableTypeNames[static_cast<int>(t)]); }
QString ImportModeName(TImportMode m) { return QString::fromLatin1(kImportModeNames[static_cast<int>(m)]); }

size_t qHash(const TCellStyle& s, size_t seed) {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, s.Font.Name);
  seed = combine(seed, s.Font.Size);
  seed = combine(seed, s.Font.Color);
  seed = combine(seed, (s.Font.Bold ? 1 : 0) | (s.Font.Italic ? 2 : 0) | (s.Font.Underline ? 4 : 0) |
                           (s.Font.StrikeOut ? 8 : 0) | (s.AlignmentSet ? 16 : 0));
  seed = combine(seed, s.AlignmentSet ? static_cast<int>(s.Alignment) : -1);
  seed = combine(seed, s.Background);
  return combine(seed, static_cast<int>(s.NumberFormat));
}

namespace Workbook {
// TDateTime of 1 March 1900, the first day on which both counts agree.
constexpr double kFirstSharedDay = 61;

bool SerialFromDateTime(TDateTime ADateTime, double& ASerial) {
  if (!std::isfinite(ADateTime)) return false;
  if (ADateTime >= kFirstSharedDay || (ADateTime >= 0 && ADateTime < 1)) {
    ASerial = ADateTime;   // from March 1900 on, or a time of day alone
    return true;
  }
  if (ADateTime >= 2) {
    ASerial = ADateTime - 1;   // 1 January to 28 February 1900
    return true;
  }
  return false;
}

TDateTime DateTimeFromSerial(double ASerial) {
  if (ASerial >= kFirstSharedDay || ASerial < 1) return ASerial;
  return ASerial + 1;   // so the 29 February that never was (60) reads as 1 March
}

QString ColumnName(int AColumn) {
  QString name;
  for (int n = AColumn + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar(u'A' + (n - 1) % 26));
  return name;
}

int ColumnIndex(const QString& AName) {
  if (AName.isEmpty() || AName.size() > 3) return -1;
  int n = 0;
  for (QChar c : AName) {
    const char16_t u = c.toUpper().unicode();
    if (u < u'A' || u > u'Z') return -1;
    n = n * 26 + (u - u'A' + 1);
  }
  return n - 1;
}
}  // namespace Workbook
