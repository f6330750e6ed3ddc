// TdbFunctions: rows as text, Base64 of blobs, the INSERT file and the delimited file
// without header.

#include <charconv>

#include "component/vxdatabase/vxCSV.h"
#include "component/vxdatabase/vxDatasetFiles.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "lib/vxLibConvert.h"
#include "lib/vxLibStr.h"
#include "platform/Dataset.h"
#include "platform/DateTime.h"
#include "platform/FloatText.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

namespace {

// String types whose text is quoted on output and dequoted on input; other types go bare.
bool IsQuotedStringType(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
         t == TFieldType::ftFixedWideChar;
}

// Blob fields give their stream content, any other field its raw bytes.
QByteArray BlobContent(TField* AField) {
  if (auto* blob = dynamic_cast<TBlobField*>(AField)) {
    TMemoryStream m;
    blob->SaveToStream(m);
    return m.Data();
  }
  return AField->AsBytes();
}

// The locale text of a date, time or date-time field, appended to AOut.
void AppendDateTimeText(QString& AOut, TField* AField) {
  // Dates use the short date format, times the long time format, other types the "c" format, all
  // from the current settings.
  const TFormatSettings& fs = FormatSettings();
  const TDateTime v = AField->AsDateTime();
  switch (AField->DataType()) {
    case TFieldType::ftDate: DateTime::AppendFormatted(AOut, fs.ShortDateFormat, v, fs); break;
    case TFieldType::ftTime: DateTime::AppendFormatted(AOut, fs.LongTimeFormat, v, fs); break;
    default: DateTime::AppendFormatted(AOut, u"c", v, fs); break;
  }
}

QString DateTimeText(TField* AField) {
  QString out;
  AppendDateTimeText(out, AField);
  return out;
}

bool IsDateTimeType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime ||
         t == TFieldType::ftTimeStamp;
}

[[noreturn]] void NotA(QStringView AText, const char* AKind) {
  throw EConvertError(QStringLiteral("'%1' is not a valid %2 value").arg(AText, QLatin1String(AKind)));
}

}  // namespace

void vxDatasetFiles::AppendInteger(QString& AOut, int AValue) {
  char buf[16];
  // Sixteen chars hold any int, at most 11 with its sign; to_chars writes no terminator, so the
  // view ends at r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  AOut += QLatin1StringView(buf, r.ptr);
}

void vxDatasetFiles::AppendFieldText(QString& AOut, TField* AField, QChar AQuoteChar) {
  // NULL is written unquoted, so a string holding "NULL" comes out quoted and reads back as text,
  // not null.
  if (AField->IsNull()) {
    AOut += QLatin1StringView("NULL");
    return;
  }
  if (AField->IsBlob()) {
    // Blob bytes go out encoded; TextToDatasetField decodes them through UUEncodedStringToStream.
    AOut += TvxConvert::Encode(BlobContent(AField));
    return;
  }
  const TFieldType t = AField->DataType();
  if (IsQuotedStringType(t)) TvxStr::AppendQuoted(AOut, AField->AsString(), AQuoteChar);
  else if (t == TFieldType::ftSmallint || t == TFieldType::ftInteger) vxDatasetFiles::AppendInteger(AOut, AField->AsInteger());
  else if (t == TFieldType::ftFloat) AppendFloatText(AOut, AField->AsFloat(), FormatSettings().DecimalSeparator);
  else if (IsDateTimeType(t)) AppendDateTimeText(AOut, AField);
  else AOut += AField->AsString();
}

void vxDatasetFiles::AppendRowText(QString& AOut, TDataSet* ADataset, QChar ADelimiter) {
  for (int i = 0; i < ADataset->FieldCount(); ++i) {
    if (i > 0) AOut += ADelimiter;
    // Strings in a row are always single-quoted.
    AppendFieldText(AOut, ADataset->Fields(i), u'\'');
  }
}

QString TdbFunctions::DatasetFieldToText(TField* AField, QChar AQuoteChar) {
  QString out;
  vxDatasetFiles::AppendFieldText(out, AField, AQuoteChar);
  return out;
}

QString TdbFunctions::DatasetRowToText(TDataSet* ADataset, QChar ADelimiter) {
  QString out;
  vxDatasetFiles::AppendRowText(out, ADataset, ADelimiter);
  return out;
}

QString TdbFunctions::DatasetColumnNamesToText(TDataSet* ADataset, QChar ADelimiter) {
  QString out;
  for (int i = 0; i < ADataset->FieldCount(); ++i) {
    if (i > 0) out += ADelimiter;
    out += TvxStr::QuotedStr(ADataset->Fields(i)->FieldName(), u'\'');
  }
  return out;
}

void TdbFunctions::TextToDatasetField(QStringView AText, TField* AField, QChar AQuoteChar) {
  // Empty text as well as NULL clears the field, so an empty unquoted item reads as null.
  if (AText.isEmpty() || AText == u"NULL") {
    AField->Clear();
    return;
  }
  if (AField->IsBlob()) {
    TMemoryStream m;
    UUEncodedStringToStream(AText.toString(), m);
    vxDatasetFiles::AssignFieldValue(AField, m.Data());
    return;
  }
  const TFieldType t = AField->DataType();
  if (IsQuotedStringType(t)) {
    AField->SetAsString(TvxStr::DequotedStr(AText, AQuoteChar));
  } else if (t == TFieldType::ftSmallint || t == TFieldType::ftInteger) {
    bool ok = false;
    const int v = TextToInt(AText, &ok);
    // Text that is not a whole number raises EConvertError naming the text.
    if (!ok) NotA(AText, "integer");
    AField->SetAsInteger(v);
  } else if (t == TFieldType::ftFloat) {
    double v = 0;
    if (!TryTextToFloat(AText, FormatSettings().DecimalSeparator, v)) NotA(AText, "floating point");
    AField->SetAsFloat(v);
  } else {
    // Other types, dates included, take the text through a Variant and leave conversion to the
    // field.
    AField->SetValue(Variant(AText.toString()));
  }
}

void TdbFunctions::TextToDatasetRow(const QString& AText, TDataSet* ADataset, const TStringList& AColumns,
                                    QChar ADelimiter) {
  QList<QStringView> items;
  qsizetype pos = 0;
  int lines = 0;
  // Only the first record of AText is read, with single quotes; pos and lines are not used
  // afterwards.
  vxDatasetFiles::ReadRawRecord(AText, pos, ADelimiter, u'\'', items, lines);
  // Items are matched to AColumns by position; an unknown column name yields a null field whose
  // item is skipped, and an item count that differs from AColumns appends nothing.
  vxDatasetFiles::AppendItems(items, ADataset, vxDatasetFiles::FieldsNamed(ADataset, AColumns));
}

QVector<TField*> vxDatasetFiles::FieldsNamed(TDataSet* ADataset, const TStringList& ANames) {
  QVector<TField*> fields;
  fields.reserve(ANames.Count());
  // The order of ANames is kept, with a null entry where no field has the name.
  for (int i = 0; i < ANames.Count(); ++i) fields.append(ADataset->FindField(ANames.Strings(i)));
  return fields;
}

bool vxDatasetFiles::AppendItems(const QList<QStringView>& AItems, TDataSet* ADataset, const QVector<TField*>& AFields) {
  // A count mismatch leaves the dataset untouched and returns false.
  if (AItems.size() != AFields.size()) return false;
  ADataset->Append();
  try {
    for (qsizetype i = 0; i < AItems.size(); ++i)
      if (TField* f = AFields[i]) TdbFunctions::TextToDatasetField(AItems[i], f, u'\'');
    ADataset->Post();
  } catch (...) {
    // A failing value cancels the new record before the exception goes on, so the dataset is not
    // left appending.
    ADataset->Cancel();
    throw;
  }
  return true;
}

QString TdbFunctions::StreamToUUEncodedString(TStream& Avalue) {
  // The whole stream is encoded from its start, whatever its position was.
  Avalue.SetPosition(0);
  return TvxConvert::Encode(Avalue.ReadBytes());
}

void TdbFunctions::UUEncodedStringToStream(const QString& AString, TMemoryStream& AValue) {
  AValue.Clear();
  AValue.WriteBytes(TvxConvert::Decode(AString));
  // Rewound so the caller reads the decoded bytes from the start.
  AValue.SetPosition(0);
}

// ---- INSERT file ----

namespace {

// The value of one field for an INSERT line; empty when the field is left out.
QString InsertValue(TField* f) {
  // Leaving a field out drops it from both the column list and the value list of that INSERT.
  if (f->IsNull() || f->IsBlob()) return QString();
  switch (f->DataType()) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftLargeint:
      return f->Value().ToString();
    case TFieldType::ftFloat:
      // Always a decimal point: a locale comma would split the value in two.
      return FloatToText(f->AsFloat(), u'.');
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime:
      return TvxStr::QuotedStr(DateTimeText(f));
    default:
      return TvxStr::QuotedStr(f->AsString());
  }
}

}  // namespace

bool TdbFunctions::ExportDatasetToSQL(TDataSet* ADataset, const QString& AFileName, const QString& ATableName) {
  ADataset->DisableControls();
  vxDatasetFiles::TAnsiLineWriter out(AFileName);
  ADataset->First();
  while (!ADataset->Eof()) {
    QString names, values;
    for (int i = 0; i < ADataset->FieldCount(); ++i) {
      TField* f = ADataset->Fields(i);
      const QString v = InsertValue(f);
      // An empty value means a null or blob field, and its column is skipped.
      if (v.isEmpty()) continue;
      if (!names.isEmpty()) {
        names += QLatin1String(", ");
        values += QLatin1String(", ");
      }
      names += f->FieldName();
      values += v;
    }
    // A record with every field left out writes no line.
    if (!names.isEmpty())
      out.WriteLine(QStringLiteral("INSERT INTO ") + ATableName + u'(' + names + QStringLiteral(") VALUES (") +
                    values + QStringLiteral(");"));
    ADataset->Next();
  }
  out.Close();
  ADataset->EnableControls();
  // Returns true whenever it completes.
  return true;
}

namespace {
TvxCSV CsvWithoutHeader(TDataSet* ADataset, const QString& AFileName, QChar ADelimiter) {
  // Only dataset, delimiter and file name are set; everything else keeps TvxCSV's defaults.
  TvxCSV csv;
  csv.SetDataset(ADataset);
  csv.SetDelimiter(ADelimiter);
  csv.SetFileName(AFileName);
  return csv;
}
}  // namespace

bool TdbFunctions::ExportDatasetToTXT(TDataSet* ADataset, const QString& AFileName, QChar Delimiter) {
  CsvWithoutHeader(ADataset, AFileName, Delimiter).ExportDatsetToCSV();
  return true;
}

void TdbFunctions::ImportDatasetFromTxt(TDataSet* ADataset, const QString& AFileName, QChar ADelimiter) {
  CsvWithoutHeader(ADataset, AFileName, ADelimiter).ImportDatasetFromCSV();
}
