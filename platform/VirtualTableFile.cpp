// The in-memory table's file, version 1. Integers little-endian; a text is a 32-bit
// byte count and its UTF-8 bytes.
//
//   "VXVTD\r\n\x1A"  8 bytes: name, and line-break bytes that text-mode copies would alter
//   u16 version (1), u16 flags (bit 0: field definitions present)
//   with definitions: u32 count, then per field: text name, text type name
//                     (FieldTypeName), i32 size, i32 precision, u8 required
//   u32 field count of the rows, u32 row count
//   per row, per field: u8 kind, then
//     0 null | 1 text | 2 i64 | 3 f64 | 4 currency (i64, value * 10000)
//     5 date-time (f64 days since 1899-12-30) | 6 boolean (u8) | 7 bytes (u32 count, bytes)

#include <QFile>
#include <QSaveFile>
#include <cstring>

#include "platform/Streams.h"
#include "platform/VirtualTable.h"

namespace {

// The opening bytes of every table file; Expect checks them before anything else is read.
constexpr char Magic[8] = {'V', 'X', 'V', 'T', 'D', '\r', '\n', '\x1A'};
constexpr uint16_t FileVersion = 1;
// One of these bytes comes before each stored value. kKinds only counts the kinds and is never
// written.
enum Kind : uint8_t { kNull, kText, kInt, kFloat, kCurrency, kDate, kBool, kBytes, kKinds };

// Collects the whole file in memory; SaveToFile writes it out only once it is complete.
class TWriter {
public:
  QByteArray Data;
  template <class T>
  void Put(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    Data.append(b, sizeof(T));   // little-endian hosts only (static_assert below)
  }
  void PutBytes(const QByteArray& b) {
    // Texts and byte arrays are written as a 32-bit length followed by the bytes, the layout
    // GetBytes reads back.
    Put<uint32_t>(uint32_t(b.size()));
    Data += b;
  }
  void PutValue(const Variant& v) {
    // Empty and Null are both stored as kNull, so both load as Null. Single is widened to double,
    // and every integer kind other than UInt64 goes to the default case as an i64.
    switch (v.Type()) {
      case VarType::Empty: case VarType::Null: Put<uint8_t>(kNull); break;
      case VarType::String: Put<uint8_t>(kText); PutBytes(v.StrRef().toUtf8()); break;
      case VarType::Single: case VarType::Double: Put<uint8_t>(kFloat); Put<double>(v.ToDouble()); break;
      case VarType::Currency: Put<uint8_t>(kCurrency); Put<int64_t>(v.ToCurrency().Scaled); break;
      case VarType::Date: Put<uint8_t>(kDate); Put<double>(v.ToDate()); break;
      case VarType::Boolean: Put<uint8_t>(kBool); Put<uint8_t>(v.ToBool() ? 1 : 0); break;
      case VarType::ByteArray: case VarType::Array: Put<uint8_t>(kBytes); PutBytes(v.ToByteArray()); break;
      // UInt64 is written as decimal text because values above the int64 range would not fit the
      // i64 slot, so it loads back as a String.
      case VarType::UInt64: Put<uint8_t>(kText); PutBytes(v.ToString().toUtf8()); break;
      default: Put<uint8_t>(kInt); Put<int64_t>(v.ToInt64()); break;
    }
  }
};
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the table file is written in host order");

class TReader {
public:
  TReader(const QString& AFileName, QByteArray AData) : FFileName(AFileName), FData(std::move(AData)) {}

  [[noreturn]] void Damaged(const QString& AWhat) const {
    RaiseFileFormatError(FFileName, QStringLiteral("byte %1").arg(FPos), AWhat);
  }
  // The n < 0 test rejects a negative count before the sum is compared with the data size.
  void Need(qint64 n) const {
    if (n < 0 || FPos + n > FData.size()) Damaged(QStringLiteral("the file ends early"));
  }
  template <class T>
  T Get() {
    Need(sizeof(T));
    T v;
    std::memcpy(&v, FData.constData() + FPos, sizeof(T));
    FPos += sizeof(T);
    return v;
  }
  QByteArray GetBytes() {
    const uint32_t n = Get<uint32_t>();
    Need(n);
    QByteArray b = FData.mid(FPos, n);
    FPos += n;
    return b;
  }
  void Expect(const char* AMagic, int ASize) {
    Need(ASize);
    // The magic is compared at offset 0, so Expect must be the first read.
    if (std::memcmp(FData.constData(), AMagic, size_t(ASize)) != 0) Damaged(QStringLiteral("not a table file"));
    FPos += ASize;
  }
  Variant GetValue() {
    const qint64 at = FPos;
    switch (Get<uint8_t>()) {
      case kNull: return Variant::Null();
      case kText: return QString::fromUtf8(GetBytes());
      case kInt: return Variant(Get<int64_t>());
      case kFloat: return Get<double>();
      case kCurrency: return Currency{Get<int64_t>()};
      case kDate: return Variant::FromDate(Get<double>());
      case kBool: return Get<uint8_t>() != 0;
      case kBytes: return GetBytes();
      // The position goes back to the kind byte so that the error names where the bad value
      // starts.
      default: FPos = at; Damaged(QStringLiteral("unknown value kind"));
    }
  }
  bool AtEnd() const { return FPos == FData.size(); }
  qint64 Remaining() const { return FData.size() - FPos; }

private:
  QString FFileName;
  QByteArray FData;
  qint64 FPos = 0;
};

// Maps a stored type name back by trying every type between ftUnknown and ftVariant; ftUnknown
// means no match.
TFieldType TypeOfName(const QString& AName) {
  for (int t = int(TFieldType::ftUnknown) + 1; t <= int(TFieldType::ftVariant); ++t)
    if (FieldTypeName(TFieldType(t)) == AName) return TFieldType(t);
  return TFieldType::ftUnknown;
}

}  // namespace

void TVirtualTable::SaveToFile(const QString& AFileName, bool AStoreFields) {
  TWriter w;
  w.Data.append(Magic, sizeof(Magic));
  w.Put<uint16_t>(FileVersion);
  w.Put<uint16_t>(AStoreFields ? 1 : 0);
  if (AStoreFields) {
    w.Put<uint32_t>(uint32_t(FieldCount()));
    for (int i = 0; i < FieldCount(); ++i) {
      const TField* f = Fields(i);
      w.PutBytes(f->FieldName().toUtf8());
      w.PutBytes(FieldTypeName(f->DataType()).toUtf8());
      w.Put<int32_t>(f->Size());
      w.Put<int32_t>(f->Precision());
      w.Put<uint8_t>(f->Required() ? 1 : 0);
    }
  }
  // The row width is written even without definitions, so a load can check it against the table's
  // own fields.
  w.Put<uint32_t>(uint32_t(FieldCount()));
  w.Put<uint32_t>(uint32_t(Active() ? Store().Count() : 0));
  if (Active()) {
    QVector<TField*> fields;
    for (int i = 0; i < FieldCount(); ++i) fields.append(Fields(i));
    // Values are written row by row, each row in field order, which is the order LoadFromFile
    // assigns them in.
    for (int r = 0; r < Store().Count(); ++r)
      for (const TField* f : fields) w.PutValue(GetFieldValueAt(r, f));
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves any existing file untouched.
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(w.Data) != w.Data.size() || !file.commit())
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
}

void TVirtualTable::LoadFromFile(const QString& AFileName, bool ALoadFields) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
  // The whole file is read and parsed into defs and rows before the table is touched, so damage
  // found anywhere leaves the table as it was.
  TReader r(AFileName, file.readAll());
  r.Expect(Magic, sizeof(Magic));
  if (r.Get<uint16_t>() != FileVersion) r.Damaged(QStringLiteral("unknown version"));
  const bool hasFields = (r.Get<uint16_t>() & 1) != 0;
  TFieldDefs defs;
  if (hasFields) {
    const uint32_t n = r.Get<uint32_t>();
    for (uint32_t i = 0; i < n; ++i) {
      const QString name = QString::fromUtf8(r.GetBytes());
      const QString typeName = QString::fromUtf8(r.GetBytes());
      const TFieldType type = TypeOfName(typeName);
      // Names must be non-empty and unique in the file, checked against the definitions read so
      // far.
      if (name.isEmpty() || defs.IndexOf(name) >= 0) r.Damaged(QStringLiteral("field name \"%1\" empty or repeated").arg(name));
      if (type == TFieldType::ftUnknown) r.Damaged(QStringLiteral("unknown field type \"%1\"").arg(typeName));
      const int32_t size = r.Get<int32_t>();
      const int32_t precision = r.Get<int32_t>();
      if (size < 0 || precision < 0) r.Damaged(QStringLiteral("negative size or precision"));
      TFieldDef& d = defs.Add(name, type, size, r.Get<uint8_t>() != 0);
      d.Precision = precision;
    }
  }
  const uint32_t columns = r.Get<uint32_t>();
  // When the file carries definitions, each row must hold exactly one value per definition.
  if (hasFields && columns != uint32_t(defs.Count())) r.Damaged(QStringLiteral("row width differs from the fields"));
  const uint32_t rowCount = r.Get<uint32_t>();
  // Every value takes at least its kind byte: a count the file cannot hold is damage.
  if (qint64(rowCount) * qMax<qint64>(columns, 1) > r.Remaining()) r.Damaged(QStringLiteral("%1 rows announced").arg(rowCount));
  QVector<TRecord> rows;
  for (uint32_t i = 0; i < rowCount; ++i) {
    TRecord row;
    for (uint32_t c = 0; c < columns; ++c) row.append(r.GetValue());
    rows.append(std::move(row));
  }
  if (!r.AtEnd()) r.Damaged(QStringLiteral("bytes after the last row"));

  Close();
  // The file's definitions replace the table's only when they are asked for and present. Otherwise
  // the table keeps its fields, and the file's width must match them.
  if (ALoadFields && hasFields) {
    DeleteFields();
    FieldDefs() = defs;
  }
  Open();
  // The width is checked after Open, against the fields the open table actually has.
  if (int(columns) != FieldCount()) DatabaseError(QStringLiteral("The file \"%1\" has %2 columns, the table %3").arg(AFileName).arg(columns).arg(FieldCount()));
  DisableControls();
  try {
    for (const TRecord& row : rows) {
      Append();
      for (int c = 0; c < FieldCount(); ++c) Fields(c)->SetValue(row[c]);
      Post();
    }
  } catch (...) {
    // A pending insert is cancelled, controls are re-enabled, and the table is closed and reopened
    // before the error propagates, so no half-entered row stays in insert state.
    if (State() == TDataSetState::dsInsert) Cancel();
    EnableControls();
    Close();
    Open();
    throw;
  }
  EnableControls();
  First();
}
