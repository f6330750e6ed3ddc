/*
 * Writes a dataset in the library's XML form and reads it back. DatasetToXMLFile writes the field
 * definitions, then every row through WriteValue, into a QSaveFile that replaces the target only
 * on commit. TXmlDatasetReader parses the whole byte array into Defs, Names and Rows and raises
 * through RaiseFileFormatError. XMLFileToDataset touches the dataset only after that parse
 * succeeds, then hands the rows to AppendRows. Writer and reader share Format, Version and
 * IsDateKind, so both agree on each value's text form.
 */
#include "component/vxdatabase/vxDatasetXml.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "component/vxdatabase/vxDatasetFiles.h"
#include "platform/Dataset.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"

namespace vxDatasetXml {

namespace {

const QString Format = QStringLiteral("vxdataset");
const QString Version = QStringLiteral("1");

// Rejects control characters below U+0020 other than tab and LF (so CR fails), the noncharacters
// U+FFFE and U+FFFF, and any surrogate not in a high-low pair. A valid pair advances past both
// units.
bool XmlCanCarry(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c < 0x20 && c != u'\t' && c != u'\n') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate()) return false;
      ++i;
    } else if (QChar::isLowSurrogate(c)) {
      return false;
    }
  }
  return true;
}

bool IsDateKind(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime ||
         t == TFieldType::ftTimeStamp;
}

void WriteValue(QXmlStreamWriter& w, TField* f) {
  w.writeStartElement(QStringLiteral("V"));
  if (f->IsNull()) {
    w.writeAttribute(QStringLiteral("null"), QStringLiteral("true"));
  } else if (f->IsBlob() || f->DataType() == TFieldType::ftBytes || f->DataType() == TFieldType::ftVarBytes) {
    QByteArray bytes;
    if (auto* blob = dynamic_cast<TBlobField*>(f)) {
      TMemoryStream m;
      blob->SaveToStream(m);
      bytes = m.Data();
    } else {
      bytes = f->AsBytes();
    }
    w.writeCharacters(QString::fromLatin1(bytes.toBase64()));
  } else {
    const Variant v = f->Value();
    QString text;
    // Time-only fields get the full date-and-time form too, since the date part is always
    // requested.
    if (IsDateKind(f->DataType())) text = vxDatasetFiles::IsoDateTimeText(v.ToDate());
    else if (v.Type() == VarType::Boolean) text = v.ToBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (v.Type() == VarType::Double || v.Type() == VarType::Single) text = QString::number(v.ToDouble(), 'g', 17);
    else {
      // Other values, currency among them, convert under invariant settings so that they carry a
      // decimal point whatever the user's locale.
      ScopedFormatSettings point(TFormatSettings::Invariant());
      text = v.ToString();
    }
    if (XmlCanCarry(text)) {
      w.writeCharacters(text);
    } else {
      w.writeAttribute(QStringLiteral("enc"), QStringLiteral("base64"));
      w.writeCharacters(QString::fromLatin1(text.toUtf8().toBase64()));
    }
  }
  w.writeEndElement();
}

}  // namespace

void DatasetToXMLFile(TDataSet* ADataset, const QString& AFileName, const QString& ARootName) {
  if (ARootName.isEmpty()) throw Exception(QStringLiteral("DatasetToXMLFile: rootTag must not be empty"));
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly))
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
  QXmlStreamWriter w(&file);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(1);
  w.writeStartDocument();
  w.writeStartElement(ARootName);
  w.writeAttribute(QStringLiteral("format"), Format);
  w.writeAttribute(QStringLiteral("version"), Version);
  w.writeStartElement(QStringLiteral("Fields"));
  for (int i = 0; i < ADataset->FieldCount(); ++i) {
    const TField* f = ADataset->Fields(i);
    w.writeEmptyElement(QStringLiteral("Field"));
    w.writeAttribute(QStringLiteral("name"), f->FieldName());
    w.writeAttribute(QStringLiteral("type"), FieldTypeName(f->DataType()));
    w.writeAttribute(QStringLiteral("size"), QString::number(f->Size()));
    w.writeAttribute(QStringLiteral("precision"), QString::number(f->Precision()));
    w.writeAttribute(QStringLiteral("required"), f->Required() ? QStringLiteral("true") : QStringLiteral("false"));
  }
  w.writeEndElement();
  w.writeStartElement(QStringLiteral("Rows"));
  ADataset->DisableControls();
  // Any exception re-enables controls and propagates; the uncommitted QSaveFile then leaves the
  // target file as it was.
  try {
    ADataset->First();
    while (!ADataset->Eof()) {
      w.writeStartElement(QStringLiteral("Row"));
      for (int i = 0; i < ADataset->FieldCount(); ++i) WriteValue(w, ADataset->Fields(i));
      w.writeEndElement();
      ADataset->Next();
    }
  } catch (...) {
    ADataset->EnableControls();
    throw;
  }
  ADataset->EnableControls();
  w.writeEndDocument();
  // When the writer has an error, commit is not attempted, so the temporary file is discarded.
  if (w.hasError() || !file.commit())
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, file.errorString()));
}

namespace {

class TXmlDatasetReader {
public:
  TXmlDatasetReader(const QString& AFileName, const QByteArray& AData) : FFileName(AFileName), FXml(AData) {}

  // The required order is a root with matching format and version, then Fields with only Field
  // children, then Rows with only Row children. What follows Rows is scanned only for XML errors.
  void Read() {
    if (!NextStart()) Damaged(QStringLiteral("no root element"));
    if (FXml.attributes().value(QStringLiteral("format")) != Format)
      Damaged(QStringLiteral("the root element is not a dataset of this library"));
    if (FXml.attributes().value(QStringLiteral("version")) != Version)
      Damaged(QStringLiteral("unknown version \"%1\"").arg(FXml.attributes().value(QStringLiteral("version"))));
    Expect(QStringLiteral("Fields"));
    while (NextStart(QStringLiteral("Field"))) ReadField();
    Expect(QStringLiteral("Rows"));
    while (NextStart(QStringLiteral("Row"))) ReadRow();
    while (!FXml.atEnd()) FXml.readNext();
    if (FXml.hasError()) Damaged(FXml.errorString());
  }

  TFieldDefs Defs;
  QStringList Names;
  QVector<TRecord> Rows;

private:
  [[noreturn]] void Damaged(const QString& AWhat) const {
    RaiseFileFormatError(FFileName, QStringLiteral("line %1, column %2").arg(FXml.lineNumber()).arg(FXml.columnNumber()),
                         AWhat);
  }

  // The next start element inside the current one; false at its end. With AName, any
  // other element is an error.
  bool NextStart(const QString& AName = QString()) {
    // Comments, processing instructions and whitespace-only text are passed over. Both exits after
    // the loop raise, so the function never falls off its end.
    while (!FXml.atEnd()) {
      const auto token = FXml.readNext();
      if (token == QXmlStreamReader::StartElement) {
        if (!AName.isEmpty() && FXml.name() != AName)
          Damaged(QStringLiteral("<%1> where <%2> belongs").arg(FXml.name(), AName));
        return true;
      }
      if (token == QXmlStreamReader::EndElement) return false;
      if (token == QXmlStreamReader::Characters && !FXml.isWhitespace())
        Damaged(QStringLiteral("text where an element belongs"));
    }
    if (FXml.hasError()) Damaged(FXml.errorString());
    Damaged(QStringLiteral("the file ends early"));
  }

  void Expect(const QString& AName) {
    if (!NextStart(AName)) Damaged(QStringLiteral("<%1> is missing").arg(AName));
  }

  int IntAttribute(const QString& AName) {
    bool ok = false;
    const int v = FXml.attributes().value(AName).toInt(&ok);
    // A missing attribute fails toInt and raises like a negative one.
    if (!ok || v < 0) Damaged(QStringLiteral("attribute %1 is not a count").arg(AName));
    return v;
  }

  void ReadField() {
    const QString name = FXml.attributes().value(QStringLiteral("name")).toString();
    const QString typeName = FXml.attributes().value(QStringLiteral("type")).toString();
    if (name.isEmpty()) Damaged(QStringLiteral("a field without name"));
    if (Defs.IndexOf(name) >= 0) Damaged(QStringLiteral("field %1 appears twice").arg(name));
    TFieldType type = TFieldType::ftUnknown;
    // Maps the text back by comparing it with FieldTypeName of each type in the enum range. A name
    // matching none leaves ftUnknown and raises.
    for (int t = int(TFieldType::ftUnknown); t <= int(TFieldType::ftVariant); ++t)
      if (FieldTypeName(TFieldType(t)) == typeName) type = TFieldType(t);
    if (type == TFieldType::ftUnknown) Damaged(QStringLiteral("unknown field type \"%1\"").arg(typeName));
    // Only the exact text "true" makes a field required.
    TFieldDef& d = Defs.Add(name, type, IntAttribute(QStringLiteral("size")),
                            FXml.attributes().value(QStringLiteral("required")) == QLatin1String("true"));
    d.Precision = IntAttribute(QStringLiteral("precision"));
    Names.append(name);
    // Returns false at the Field end tag, so any child element is an error.
    if (NextStart()) Damaged(QStringLiteral("<Field> holds an element"));
  }

  void ReadRow() {
    TRecord row;
    while (NextStart(QStringLiteral("V"))) {
      // Tested before appending, so an extra value fails at once; each value is typed by the
      // definition at its position. With 3 fields and 2 values, the row fails with "2 values for 3
      // fields".
      if (row.size() >= Defs.Count()) Damaged(QStringLiteral("more values than fields"));
      row.append(ReadValue(Defs.Items(int(row.size())).DataType));
    }
    if (row.size() != Defs.Count()) Damaged(QStringLiteral("%1 values for %2 fields").arg(row.size()).arg(Defs.Count()));
    Rows.append(row);
  }

  Variant ReadValue(TFieldType t) {
    // Attributes are read first because readElementText moves the reader to the end tag. A nested
    // element makes it fail.
    const bool isNull = FXml.attributes().value(QStringLiteral("null")) == QLatin1String("true");
    const bool base64 = FXml.attributes().value(QStringLiteral("enc")) == QLatin1String("base64");
    const QString text = FXml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (FXml.hasError()) Damaged(FXml.errorString());
    if (isNull) return Variant::Null();
    const bool binary = IsBlobType(t) || t == TFieldType::ftBytes || t == TFieldType::ftVarBytes;
    // Binary types are always Base64. On other types, enc="base64" yields the decoded UTF-8 text,
    // not parsed by type.
    if (binary || base64) {
      const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) Damaged(QStringLiteral("bad Base64"));
      if (binary) return *decoded;
      return QString::fromUtf8(*decoded);
    }
    if (IsDateKind(t)) {
      TDateTime dt = 0;
      if (!DateTime::TryStrToDateTime(text, dt, TFormatSettings::Invariant()))
        Damaged(QStringLiteral("\"%1\" is not a date").arg(text));
      return Variant::FromDate(dt);
    }
    if (t == TFieldType::ftBoolean) {
      if (text != QLatin1String("true") && text != QLatin1String("false"))
        Damaged(QStringLiteral("\"%1\" is not true or false").arg(text));
      return text == QLatin1String("true");
    }
    if (IsNumericType(t)) {
      bool ok = false;
      const double d = text.toDouble(&ok);
      if (!ok) Damaged(QStringLiteral("\"%1\" is not a number").arg(text));
      const qlonglong i = text.toLongLong(&ok);
      if (ok) return Variant(int64_t(i));
      if (t == TFieldType::ftCurrency || t == TFieldType::ftBCD) {
        ScopedFormatSettings point(TFormatSettings::Invariant());
        return Variant(text).ToCurrency();
      }
      return d;
    }
    // Any other type keeps its text for the field to convert.
    return text;
  }

  QString FFileName;
  QXmlStreamReader FXml;
};

}  // namespace

void XMLFileToDataset(const QString& AFileName, TDataSet* ADataset) {
  // The whole file is parsed before the dataset is touched, so a damaged file leaves it unchanged.
  TXmlDatasetReader reader(AFileName, vxDatasetFiles::ReadWholeFile(AFileName));
  reader.Read();
  // Fields are defined from the file only when the dataset has neither definitions nor fields; the
  // dataset is then closed, given the file's definitions, and reopened below.
  if (ADataset->FieldDefs().IsEmpty() && ADataset->FieldCount() == 0) {
    ADataset->Close();
    for (const TFieldDef& d : reader.Defs) ADataset->FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required).Precision = d.Precision;
  }
  if (!ADataset->Active()) ADataset->Open();
  // Rows are matched to fields by the file's names, and fields the dataset lacks are skipped.
  vxDatasetFiles::AppendRows(ADataset, AFileName, reader.Names, reader.Rows);
}

}  // namespace vxDatasetXml
