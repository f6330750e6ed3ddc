#include <zip.h>

#include <QFile>
#include <QXmlStreamReader>
#include <memory>

#include "platform/workbook/WorkbookReader.h"

namespace {
// No part of a workbook we read may unpack to more than this.
constexpr zip_uint64_t kMaxPartSize = 512ull * 1024 * 1024;
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

QString ZipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  const QString text = QString::fromUtf8(zip_error_strerror(&e));
  zip_error_fini(&e);
  return text;
}

// "B12" -> row 11, column 1. False when the text is not a cell reference.
bool ParseReference(QStringView ref, int& row, int& col) {
  int i = 0;
  while (i < ref.size() && ref[i].isLetter()) ++i;
  if (i == 0 || i == ref.size()) return false;
  col = Workbook::ColumnIndex(ref.left(i).toString());
  bool ok = false;
  row = ref.mid(i).toInt(&ok) - 1;
  return ok && col >= 0 && col < kMaxColumns && row >= 0 && row < kMaxRows;
}

// Whether a number format shows a date or a time: built-in ids, or a pattern with
// day, month, year, hour or second parts outside quoted texts and colour brackets.
bool IsDateFormatCode(const QString& code) {
  bool quoted = false;
  for (int i = 0; i < code.size(); ++i) {
    const QChar c = code[i];
    if (c == u'"') { quoted = !quoted; continue; }
    if (quoted) continue;
    if (c == u'\\' || c == u'_' || c == u'*') { ++i; continue; }
    if (c == u'[') {
      const int end = code.indexOf(u']', i);
      const QString inner = code.mid(i + 1, end - i - 1).toLower();
      if (inner == u"h" || inner == u"hh" || inner == u"m" || inner == u"mm" || inner == u"s" || inner == u"ss") return true;
      if (end < 0) break;
      i = end;
      continue;
    }
    switch (c.toLower().unicode()) {
      case u'd': case u'm': case u'y': case u'h': case u's': return true;
      default: break;
    }
  }
  return false;
}

bool IsBuiltInDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58); }

// The attribute of a namespaced name such as r:id, whatever its prefix.
QString NamespacedAttribute(const QXmlStreamAttributes& attrs, QStringView name) {
  for (const QXmlStreamAttribute& a : attrs)
    if (a.name() == name && !a.namespaceUri().isEmpty()) return a.value().toString();
  return QString();
}

// Part names in relationships are relative to the folder of the part that names them.
QString ResolveTarget(const QString& folder, const QString& target) {
  if (target.startsWith(u'/')) return target.mid(1);
  return folder + target;
}
}  // namespace

TXlsxReader::TXlsxReader(const QString& AFileName) : FName(AFileName) {
  int err = 0;
  ZipPtr zip(zip_open(QFile::encodeName(AFileName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!zip) Fail(ZipErrorText(err));

  auto part = [&](const QString& name, bool required) -> QByteArray {
    const QByteArray n = name.toUtf8();
    zip_stat_t st;
    if (zip_stat(zip.get(), n.constData(), 0, &st) != 0) {
      if (required) Fail(QStringLiteral("the part %1 is missing").arg(name));
      return QByteArray();
    }
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPartSize) Fail(QStringLiteral("the part %1 is too large").arg(name));
    zip_file_t* f = zip_fopen_index(zip.get(), st.index, 0);
    if (!f) Fail(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(zip.get()))));
    QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(f, data.data(), st.size);
    char extra;
    const bool ok = got == static_cast<zip_int64_t>(st.size) && zip_fread(f, &extra, 1) == 0;
    const QString why = ok ? QString() : QString::fromUtf8(zip_file_strerror(f));
    zip_fclose(f);
    if (!ok) Fail(QStringLiteral("the part %1 cannot be unpacked (%2)").arg(name, why));
    return data;
  };

  // The first sheet named by the workbook, and where its strings and styles are.
  QString sheetId;
  {
    QXmlStreamReader xml(part(QStringLiteral("xl/workbook.xml"), true));
    while (sheetId.isEmpty() && !xml.atEnd())
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sheet")
        sheetId = NamespacedAttribute(xml.attributes(), u"id");
    if (xml.hasError()) Fail(QStringLiteral("xl/workbook.xml: %1").arg(xml.errorString()));
    if (sheetId.isEmpty()) Fail(QStringLiteral("it holds no worksheet"));
  }
  QString sheetPart, stringsPart, stylesPart;
  {
    QXmlStreamReader xml(part(QStringLiteral("xl/_rels/workbook.xml.rels"), true));
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Relationship") continue;
      const QXmlStreamAttributes a = xml.attributes();
      const QString target = ResolveTarget(QStringLiteral("xl/"), a.value(QLatin1String("Target")).toString());
      const QStringView type = a.value(QLatin1String("Type"));
      if (a.value(QLatin1String("Id")) == sheetId) sheetPart = target;
      else if (type.endsWith(u"/sharedStrings")) stringsPart = target;
      else if (type.endsWith(u"/styles")) stylesPart = target;
    }
    if (xml.hasError()) Fail(QStringLiteral("xl/_rels/workbook.xml.rels: %1").arg(xml.errorString()));
    if (sheetPart.isEmpty()) Fail(QStringLiteral("the first worksheet's part is not named"));
  }
  if (!stringsPart.isEmpty()) ReadSharedStrings(part(stringsPart, true));
  if (!stylesPart.isEmpty()) ReadStyles(part(stylesPart, true));
  ReadSheet(part(sheetPart, true));
}

void TXlsxReader::Fail(const QString& AWhy) const {
  throw EWorkbookError(QStringLiteral("Cannot read the workbook \"%1\": %2").arg(FName, AWhy));
}

void TXlsxReader::ReadSharedStrings(const QByteArray& AXml) {
  QXmlStreamReader xml(AXml);
  QString current;
  int phonetic = 0;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        if (xml.name() == u"si") current.clear();
        else if (xml.name() == u"rPh") ++phonetic;
        else if (xml.name() == u"t" && phonetic == 0) current += xml.readElementText();
        break;
      case QXmlStreamReader::EndElement:
        if (xml.name() == u"si") FSharedStrings.append(current);
        else if (xml.name() == u"rPh") --phonetic;
        break;
      default: break;
    }
  }
  if (xml.hasError()) Fail(QStringLiteral("shared strings: %1").arg(xml.errorString()));
}

void TXlsxReader::ReadStyles(const QByteArray& AXml) {
  QXmlStreamReader xml(AXml);
  QHash<int, bool> customDate;
  bool inCellXfs = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::EndElement && xml.name() == u"cellXfs") inCellXfs = false;
    if (token != QXmlStreamReader::StartElement) continue;
    const QXmlStreamAttributes a = xml.attributes();
    if (xml.name() == u"numFmt") {
      customDate.insert(a.value(QLatin1String("numFmtId")).toInt(), IsDateFormatCode(a.value(QLatin1String("formatCode")).toString()));
    } else if (xml.name() == u"cellXfs") {
      inCellXfs = true;
    } else if (inCellXfs && xml.name() == u"xf") {
      const int id = a.value(QLatin1String("numFmtId")).toInt();
      FDateStyles.append(customDate.contains(id) ? customDate.value(id) : IsBuiltInDateFormat(id));
    }
  }
  if (xml.hasError()) Fail(QStringLiteral("styles: %1").arg(xml.errorString()));
}

void TXlsxReader::ReadSheet(const QByteArray& AXml) {
  QXmlStreamReader xml(AXml);
  int row = -1, nextCol = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"row") {
      bool ok = false;
      const int r = xml.attributes().value(QLatin1String("r")).toInt(&ok) - 1;
      row = ok ? r : row + 1;
      if (row < 0 || row >= kMaxRows) Fail(QStringLiteral("a row number is out of range"));
      nextCol = 0;
      continue;
    }
    if (xml.name() != u"c") continue;
    const QXmlStreamAttributes a = xml.attributes();
    int r = row < 0 ? 0 : row, col = nextCol;
    const QStringView ref = a.value(QLatin1String("r"));
    if (!ref.isEmpty() && !ParseReference(ref, r, col)) Fail(QStringLiteral("the cell reference %1 is not valid").arg(ref));
    const QStringView type = a.value(QLatin1String("t"));
    const int style = a.value(QLatin1String("s")).toInt();
    QString value;
    bool hasValue = false;
    while (xml.readNextStartElement()) {   // the cell's children: v, f, is
      if (xml.name() == u"v") {
        value = xml.readElementText();
        hasValue = true;
      } else if (xml.name() == u"is") {
        while (xml.readNextStartElement()) {
          if (xml.name() == u"t") value += xml.readElementText();
          else if (xml.name() == u"r") {
            while (xml.readNextStartElement()) {
              if (xml.name() == u"t") value += xml.readElementText(); else xml.skipCurrentElement();
            }
          } else xml.skipCurrentElement();
        }
        hasValue = true;
      } else {
        xml.skipCurrentElement();
      }
    }
    nextCol = col + 1;
    if (!hasValue) continue;
    TSheetCell cell;
    if (type == u"s") {
      bool ok = false;
      const int i = value.toInt(&ok);
      if (!ok || i < 0 || i >= FSharedStrings.size()) Fail(QStringLiteral("cell %1 names a shared string that does not exist").arg(ref));
      cell.Type = TCellType::ctText;
      cell.Text = FSharedStrings[i];
    } else if (type == u"str" || type == u"inlineStr" || type == u"e") {
      cell.Type = TCellType::ctText;
      cell.Text = value;
    } else if (type == u"b") {
      cell.Type = TCellType::ctBoolean;
      cell.Number = value.trimmed() == u"1" ? 1 : 0;
    } else if (type == u"d") {
      const QDateTime dt = QDateTime::fromString(value, Qt::ISODateWithMs);
      if (!dt.isValid()) Fail(QStringLiteral("cell %1 holds a date that is not valid").arg(ref));
      cell.Type = TCellType::ctDateTime;
      cell.Number = DateTime::FromQDateTime(dt);
    } else {
      bool ok = false;
      cell.Number = value.toDouble(&ok);
      if (!ok) Fail(QStringLiteral("cell %1 holds a number that is not valid").arg(ref));
      const bool date = style >= 0 && style < FDateStyles.size() && FDateStyles[style];
      cell.Type = date ? TCellType::ctDateTime : TCellType::ctNumber;
      if (date) cell.Number = Workbook::DateTimeFromSerial(cell.Number);
    }
    FCells.insert(static_cast<quint64>(r) << 16 | static_cast<quint64>(col), cell);
    FRowCount = qMax(FRowCount, r + 1);
    FColumns = qMax(FColumns, col + 1);
  }
  if (xml.hasError()) Fail(QStringLiteral("worksheet: %1").arg(xml.errorString()));
}

TSheetCell TXlsxReader::Cell(int ARow, int ACol) const {
  if (ARow < 0 || ACol < 0) return TSheetCell();
  return FCells.value(static_cast<quint64>(ARow) << 16 | static_cast<quint64>(ACol));
}

std::unique_ptr<TSheetReader> TSheetReader::Open(const QString& AFileName) {
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EWorkbookError(QStringLiteral("Cannot read the workbook \"%1\": %2").arg(AFileName, f.errorString()));
  const QByteArray head = f.read(8);
  f.close();
  if (head.startsWith("PK\x03\x04")) return std::make_unique<TXlsxReader>(AFileName);
  if (head == QByteArray::fromHex("D0CF11E0A1B11AE1")) return std::make_unique<TXlsReader>(AFileName);
  throw EWorkbookError(
      QStringLiteral("Cannot read the workbook \"%1\": it is neither a binary nor an XML workbook").arg(AFileName));
}
