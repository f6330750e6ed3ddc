/*
 * Implements the in-memory data layer: field-type helpers, field definitions, typed fields that
 * check and format values, parameters, a row store with stable row ids, and TDataSet with its
 * cursor, filter, edit buffer and link notifications. A write flows through TField::SetValue, then
 * the subclass Normalize, then WriteValue, then TDataSet::SetFieldValue. That last call writes
 * into the edit buffer, or into the stored row while calculated fields run, and fires validation,
 * change and link events. Opening builds or binds fields to slots. Navigation moves FCurrent
 * through DoScroll, and Edit or Insert fill FEditBuffer until Post or Cancel returns to browse
 * state.
 */
#include "platform/Dataset.h"

#include <cmath>
#include <limits>

#include "platform/BlobStream.h"
#include "platform/FloatText.h"

// ---------------------------------------------------------------------------
// Types

QString FieldTypeName(TFieldType t) {
  // Indexed by the enum's underlying value, so these names must stay in exactly the order of
  // TFieldType's members.
  static const char* const names[] = {
      "Unknown", "String", "FixedChar", "WideString", "FixedWideChar",
      "Shortint", "Byte", "Smallint", "Word", "Integer", "LongWord", "Largeint", "AutoInc",
      "Boolean",
      "Float", "Single", "Extended", "Currency", "BCD", "FMTBcd",
      "Date", "Time", "DateTime", "TimeStamp",
      "Bytes", "VarBytes", "Blob", "Memo", "WideMemo", "Graphic",
      "Guid", "Variant"};
  return QString::fromLatin1(names[static_cast<int>(t)]);
}

bool IsStringType(TFieldType t) {
  switch (t) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
    // ftGuid counts as a string type, so CreateField always passes its Size and BindFields treats
    // it as text in the type check.
    case TFieldType::ftFixedWideChar: case TFieldType::ftGuid:
      return true;
    default:
      return false;
  }
}

bool IsBlobType(TFieldType t) {
  switch (t) {
    // ftBytes and ftVarBytes are not blob types here, even though TBlobField::Normalize handles
    // ftBytes.
    case TFieldType::ftBlob: case TFieldType::ftMemo: case TFieldType::ftWideMemo: case TFieldType::ftGraphic:
      return true;
    default:
      return false;
  }
}

bool IsNumericType(TFieldType t) {
  switch (t) {
    case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftSmallint: case TFieldType::ftWord:
    case TFieldType::ftInteger: case TFieldType::ftLongWord: case TFieldType::ftLargeint: case TFieldType::ftAutoInc:
    case TFieldType::ftFloat: case TFieldType::ftSingle: case TFieldType::ftExtended: case TFieldType::ftCurrency:
    case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Field definitions

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
  TFieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.Required = required;
  // FieldNo is 1-based and equals the definition's position when added: the third Add gives
  // FieldNo 3.
  d.FieldNo = FItems.size() + 1;
  FItems.append(d);
  // The reference points into FItems and can be invalidated by a later Add that grows the vector.
  return FItems.last();
}

int TFieldDefs::IndexOf(const QString& name) const {
  for (int i = 0; i < FItems.size(); ++i)
    if (FItems[i].Name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name) {
  const int i = IndexOf(name);
  // The pointer is only good until FItems next changes.
  return i < 0 ? nullptr : &FItems[i];
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TComponent* AOwner, TFieldType type) : TComponent(AOwner), FDataType(type) {}

TField::~TField() {
  // Leaving the dataset here keeps FFields from holding a pointer to a freed field.
  if (FDataSet) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* ds) {
  if (ds == FDataSet) return;
  // Both the old and the new dataset must be closed; the old one is checked and left before the
  // new one is checked.
  if (FDataSet) {
    FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (ds) {
    ds->CheckInactive();
    ds->AddField(this);
  }
}

// Linear search through the dataset's list; -1 when the field is not attached.
int TField::Index() const { return FDataSet ? FDataSet->FFields.indexOf(const_cast<TField*>(this)) : -1; }

// Reading without a dataset gives Null, while writing without one throws.
Variant TField::Value() const { return FDataSet ? ReadValue() : Variant::Null(); }

void TField::SetValue(const Variant& v) {
  if (!FDataSet) throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(DisplayLabel()));
  // An unassigned variant is stored as Null. Any other value goes through the subclass Normalize,
  // which may convert, truncate or throw before anything is written.
  WriteValue(v.IsEmpty() ? Variant::Null() : Normalize(v));
}

// ReadValue and WriteValue are the virtual ends of the value path; TBlobField overrides both to go
// through a blob stream.
Variant TField::ReadValue() const { return FDataSet->GetFieldValue(this); }

void TField::WriteValue(Variant v) { FDataSet->SetFieldValue(this, std::move(v)); }

// The stored value is NULL exactly when the value is: no blob stream needed.
bool TField::IsNull() const { return !FDataSet || FDataSet->GetFieldValue(this).IsEmptyOrNull(); }

// Comes from the stored row, not the edit buffer, so during Edit it is the value before the
// changes, and during Insert it is Null.
Variant TField::OldValue() const { return FDataSet ? FDataSet->GetFieldOldValue(this) : Variant::Null(); }

QString TField::AsString() const {
  const Variant v = Value();
  // Null and unassigned become an empty string; other values use the subclass FormatValue with the
  // Plain kind.
  return v.IsEmptyOrNull() ? QString() : FormatValue(v, TextKind::Plain);
}

void TField::SetAsString(const QString& v) {
  if (!FDataSet) throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(DisplayLabel()));
  // Unlike SetValue, even an empty string reaches Normalize, where typed fields turn blank text
  // into Null.
  Variant value(v);
  WriteValue(Normalize(value));
}

int TField::AsInteger() const {
  const int64_t v = AsLargeInt();
  // A value outside the int range throws instead of wrapping; for example, 3000000000 from a
  // LongWord field.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw EDatabaseError(QStringLiteral("Value of field '%1' is out of the integer range").arg(DisplayLabel()));
  return static_cast<int>(v);
}
void TField::SetAsInteger(int v) { SetValue(Variant(v)); }

int64_t TField::AsLargeInt() const {
  const Variant v = Value();
  if (v.IsEmptyOrNull()) return 0;
  try {
    // Variant errors become EDatabaseError naming the field. ConversionError always throws, so the
    // catch never falls off the end without a value.
    return v.ToInt64();
  } catch (const EVariantError&) {
    ConversionError(v.ToString(), "integer");
  }
}
void TField::SetAsLargeInt(int64_t v) { SetValue(Variant(v)); }

double TField::AsFloat() const {
  const Variant v = Value();
  if (v.IsEmptyOrNull()) return 0;
  try {
    return v.ToDouble();
  } catch (const EVariantError&) {
    ConversionError(v.ToString(), "floating point");
  }
}
void TField::SetAsFloat(double v) { SetValue(Variant(v)); }

Currency TField::AsCurrency() const {
  const Variant v = Value();
  // A Null value reads as a value-initialised Currency.
  if (v.IsEmptyOrNull()) return Currency{};
  try {
    return v.ToCurrency();
  } catch (const EVariantError&) {
    ConversionError(v.ToString(), "floating point");
  }
}
void TField::SetAsCurrency(Currency v) { SetValue(Variant(v)); }

TDateTime TField::AsDateTime() const {
  const Variant v = Value();
  // A Null value reads as 0 rather than throwing.
  if (v.IsEmptyOrNull()) return 0;
  try {
    return v.ToDate();
  } catch (const EVariantError&) {
    throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(v.ToString()));
  }
}
void TField::SetAsDateTime(TDateTime v) { SetValue(Variant::FromDate(v)); }

bool TField::AsBoolean() const {
  const Variant v = Value();
  if (v.IsEmptyOrNull()) return false;
  try {
    return v.ToBool();
  } catch (const EVariantError&) {
    ConversionError(v.ToString(), "boolean");
  }
}
void TField::SetAsBoolean(bool v) { SetValue(Variant(v)); }

QByteArray TField::AsBytes() const {
  const Variant v = Value();
  return v.IsEmptyOrNull() ? QByteArray() : v.ToByteArray();
}
void TField::SetAsBytes(const QByteArray& v) { SetValue(Variant(v)); }

void TField::SetText(const QString& v) {
  // When OnSetText is assigned it replaces the normal path entirely; the handler must store the
  // value itself.
  if (OnSetText) OnSetText(this, v);
  else SetAsString(v);
}

QString TField::GetTextVia(bool display) const {
  // OnGetText replaces formatting; display chooses between the Display and Edit kinds for the
  // default path.
  if (OnGetText) {
    QString text;
    OnGetText(const_cast<TField*>(this), text, display);
    return text;
  }
  const Variant v = Value();
  return v.IsEmptyOrNull() ? QString() : FormatValue(v, display ? TextKind::Display : TextKind::Edit);
}

// The base class stores any value unchanged; typed subclasses override this to convert and check.
Variant TField::Normalize(const Variant& v) const { return v; }

QString TField::FormatValue(const Variant& v, TextKind) const { return v.ToString(); }

// Always throws, with the text, the target kind and the field's label in the message.
void TField::ConversionError(const QString& text, const char* kind) const {
  throw EDatabaseError(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                           .arg(text, QString::fromLatin1(kind), DisplayLabel()));
}

// Typed fields -------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner, TFieldType t) : TField(AOwner, t) {
  // Used only when no size is set yet: 38 for GUID fields, 20 for other strings.
  if (Size() == 0) SetSize(t == TFieldType::ftGuid ? 38 : 20);
}

Variant TStringField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  // Text within the size is returned as it is; a Size of 0 or less means no limit.
  if (v.IsStr() && (Size() <= 0 || v.StrRef().size() <= Size())) return v;
  QString s = v.ToString();
  // Longer text is cut without an error: with Size 20, a 25-character string keeps its first 20
  // characters.
  if (Size() > 0 && s.size() > Size()) s.truncate(Size());
  return Variant(s);
}

QString TNumericField::FormatValue(const Variant& v, TextKind kind) const {
  // Plain text ignores formats. Edit text uses EditFormat, or DisplayFormat when EditFormat is
  // empty.
  if (kind == TextKind::Plain) return v.ToString();
  const QString& pattern = kind == TextKind::Display || EditFormat().isEmpty() ? DisplayFormat() : EditFormat();
  if (pattern.isEmpty()) return v.ToString();
  const TFormatSettings& fs = FormatSettings();
  // Formats the value as a double with the field's own separators.
  return FormatFloat(pattern, v.ToDouble(), fs.DecimalSeparator, fs.ThousandSeparator);
}

TIntegerField::TIntegerField(TComponent* AOwner, TFieldType t) : TNumericField(AOwner, t) {
  SetAlignment(TAlignment::taRightJustify);
}

int64_t TIntegerField::MinValue() const {
  // The range comes from the data type; ftInteger, ftAutoInc and any other type fall to the 32-bit
  // signed range.
  switch (DataType()) {
    case TFieldType::ftShortint: return -128;
    case TFieldType::ftByte: case TFieldType::ftWord: case TFieldType::ftLongWord: return 0;
    case TFieldType::ftSmallint: return -32768;
    case TFieldType::ftLargeint: return std::numeric_limits<int64_t>::min();
    default: return std::numeric_limits<int32_t>::min();
  }
}

int64_t TIntegerField::MaxValue() const {
  switch (DataType()) {
    case TFieldType::ftShortint: return 127;
    case TFieldType::ftByte: return 255;
    case TFieldType::ftSmallint: return 32767;
    case TFieldType::ftWord: return 65535;
    case TFieldType::ftLongWord: return 4294967295LL;
    case TFieldType::ftLargeint: return std::numeric_limits<int64_t>::max();
    default: return std::numeric_limits<int32_t>::max();
  }
}

Variant TIntegerField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  int64_t i;
  if (v.IsStr()) {
    // Text is trimmed; blank text becomes Null, and text that is not a whole integer throws.
    const QString t = v.ToString().trimmed();
    if (t.isEmpty()) return Variant::Null();
    bool ok = false;
    i = t.toLongLong(&ok);
    if (!ok) ConversionError(t, "integer");
  } else {
    try {
      i = v.ToInt64();
    } catch (const EVariantError&) {
      ConversionError(v.TypeName(), "integer");
    }
  }
  // For example, 300 written to an ftByte field fails, because 255 is its maximum, and the message
  // names the range 0 to 255.
  if (i < MinValue() || i > MaxValue())
    throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                             .arg(i).arg(DisplayLabel()).arg(MinValue()).arg(MaxValue()));
  // Only ftLargeint keeps a plain 64-bit variant; every other type goes through FromInt with
  // VarType::Integer.
  return DataType() == TFieldType::ftLargeint ? Variant(i) : Variant::FromInt(i, VarType::Integer);
}

TFloatField::TFloatField(TComponent* AOwner, TFieldType t) : TNumericField(AOwner, t) {
  SetAlignment(TAlignment::taRightJustify);
  // New float fields start with a precision of 15.
  SetPrecision(15);
}

Variant TFloatField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  if (v.IsStr() && v.ToString().trimmed().isEmpty()) return Variant::Null();
  try {
    const double d = v.ToDouble();
    // ftSingle values are rounded through float and then stored as double, so 0.1 is stored as
    // float's nearest value; other types keep full double precision.
    return DataType() == TFieldType::ftSingle ? Variant(static_cast<double>(static_cast<float>(d))) : Variant(d);
  } catch (const EVariantError&) {
    ConversionError(v.IsStr() ? v.ToString() : v.TypeName(), "floating point");
  }
}

TCurrencyField::TCurrencyField(TComponent* AOwner, TFieldType t) : TNumericField(AOwner, t) {
  SetAlignment(TAlignment::taRightJustify);
}

Variant TCurrencyField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  // Blank text becomes Null instead of failing conversion.
  if (v.IsStr() && v.ToString().trimmed().isEmpty()) return Variant::Null();
  try {
    return Variant(v.ToCurrency());
  } catch (const EVariantError&) {
    ConversionError(v.IsStr() ? v.ToString() : v.TypeName(), "floating point");
  }
}

TBooleanField::TBooleanField(TComponent* AOwner, TFieldType t) : TField(AOwner, t) {}

Variant TBooleanField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  if (v.IsStr()) {
    const QString t = v.ToString().trimmed();
    if (t.isEmpty()) return Variant::Null();
    // The framework accepts any prefix of "True" or "False", in any case.
    if (QStringLiteral("true").startsWith(t, Qt::CaseInsensitive)) return Variant(true);
    if (QStringLiteral("false").startsWith(t, Qt::CaseInsensitive)) return Variant(false);
    // ConversionError throws, so text that matches neither word never falls through to ToBool.
    ConversionError(t, "boolean");
  }
  try {
    return Variant(v.ToBool());
  } catch (const EVariantError&) {
    ConversionError(v.TypeName(), "boolean");
  }
}

QString TBooleanField::FormatValue(const Variant& v, TextKind) const {
  // Every kind of text shows a boolean as True or False.
  return v.ToBool() ? QStringLiteral("True") : QStringLiteral("False");
}

TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType t) : TField(AOwner, t) {}

Variant TDateTimeField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  TDateTime dt;
  if (v.IsStr()) {
    const QString t = v.ToString().trimmed();
    if (t.isEmpty()) return Variant::Null();
    if (!DateTime::TryStrToDateTime(t, dt)) {
      // A bare time is accepted by time fields.
      TDateTime day;
      // On retry, a time field puts a fixed date in front of the text, so a bare time such as
      // 14:30 parses.
      if (DataType() == TFieldType::ftTime && DateTime::TryStrToDateTime(QStringLiteral("1899-12-30 ") + t, day)) dt = day;
      else throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(t));
    }
  } else {
    try {
      dt = v.ToDate();
    } catch (const EVariantError&) {
      throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(v.TypeName()));
    }
  }
  // Date fields keep the whole days and time fields the fraction: 45000.75 becomes 45000 for a
  // date and 0.75 for a time. A negative value such as -1.25 gives the time 0.25.
  if (DataType() == TFieldType::ftDate) dt = std::trunc(dt);
  else if (DataType() == TFieldType::ftTime) dt = std::fabs(dt - std::trunc(dt));
  return Variant::FromDate(dt);
}

QString TDateTimeField::FormatValue(const Variant& v, TextKind kind) const {
  const TDateTime dt = v.ToDate();
  // DisplayFormat applies only to Display text; Edit and Plain text use the default for the type.
  if (kind == TextKind::Display && !DisplayFormat().isEmpty()) return DateTime::Format(DisplayFormat(), dt);
  switch (DataType()) {
    case TFieldType::ftDate: return DateTime::DateToStr(dt);
    case TFieldType::ftTime: return DateTime::TimeToStr(dt);
    default: return DateTime::DateTimeToStr(dt);
  }
}

TBlobField::TBlobField(TComponent* AOwner, TFieldType t) : TField(AOwner, t) {}

Variant TBlobField::Normalize(const Variant& v) const {
  if (v.IsNull()) return v;
  const bool text = DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftWideMemo;
  // Memo fields always store text; a byte array is decoded as UTF-8 first.
  if (text) return v.Type() == VarType::ByteArray ? Variant(QString::fromUtf8(v.ToByteArray())) : Variant(v.ToString());
  QByteArray bytes = v.IsStr() ? v.ToString().toUtf8() : v.ToByteArray();
  // ftBytes is padded with NUL bytes or cut to Size: with Size 4, "ab" becomes "ab" plus two NULs,
  // and "abcdef" becomes "abcd".
  if ((DataType() == TFieldType::ftBytes) && Size() > 0) bytes = bytes.leftJustified(Size(), '\0', true);
  return Variant(bytes);
}

QString TBlobField::FormatValue(const Variant& v, TextKind kind) const {
  const bool text = DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftWideMemo;
  // Outside Display, binary data is read as Latin-1, so each byte becomes exactly one character.
  if (kind != TextKind::Display) return text ? v.ToString() : QString::fromLatin1(v.ToByteArray());
  const bool empty = text ? v.ToString().isEmpty() : v.ToByteArray().isEmpty();
  QString label = DataType() == TFieldType::ftGraphic ? QStringLiteral("Graphic")
                  : text                               ? QStringLiteral("Memo")
                                                       : QStringLiteral("Blob");
  if (DataType() == TFieldType::ftWideMemo) label = QStringLiteral("WideMemo");
  // An empty memo shows "(Memo)" and a non-empty one "(MEMO)"; ftWideMemo overrides the label to
  // "WideMemo".
  return u'(' + (empty ? label : label.toUpper()) + u')';
}

int TBlobField::BlobSize() const {
  const Variant v = Value();
  if (v.IsEmptyOrNull()) return 0;
  // Text is counted at two bytes per UTF-16 unit: "abc" gives 6.
  return v.IsStr() ? v.ToString().size() * 2 : v.ToByteArray().size();
}

Variant TBlobField::ReadValue() const {
  // A Null value is returned at once, with no stream. Other values are read through
  // CreateBlobStream, so a dataset that keeps blobs its own way is used for reads too.
  if (IsNull()) return Variant::Null();
  const std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  s->SetPosition(0);
  const QByteArray bytes = s->ReadBytes();
  return IsText() ? Variant(QString::fromUtf8(bytes)) : Variant(bytes);
}

void TBlobField::WriteValue(Variant v) {
  // Null bypasses the stream and is stored directly; a bmWrite stream would store an empty value
  // instead.
  if (v.IsNull()) {
    TField::WriteValue(std::move(v));
    return;
  }
  const std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  s->WriteBytes(v.IsStr() ? v.ToString().toUtf8() : v.ToByteArray());
  // The explicit Flush lets a failure to store reach the caller, rather than being swallowed when
  // the stream is freed.
  s->Flush();
}

void TBlobField::LoadFromStream(TStream& Stream) {
  // Reads the whole stream from its start, whatever its current position.
  Stream.SetPosition(0);
  const QByteArray bytes = Stream.ReadBytes();
  SetValue(IsText() ? Variant(QString::fromUtf8(bytes)) : Variant(bytes));
}

void TBlobField::SaveToStream(TStream& Stream) const {
  const Variant v = Value();
  // A Null value writes nothing; the target stream is neither cleared nor rewound.
  if (!v.IsEmptyOrNull()) Stream.WriteBytes(v.IsStr() ? v.ToString().toUtf8() : v.ToByteArray());
}

TField* CreateFieldOfType(TFieldType type, TComponent* owner) {
  // Each supported type maps to its own field class; ftUnknown leaves the switch and reaches the
  // throw.
  switch (type) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: return new TStringField(owner, type);
    case TFieldType::ftWideString: case TFieldType::ftFixedWideChar: return new TWideStringField(owner, type);
    case TFieldType::ftGuid: return new TGuidField(owner, type);
    case TFieldType::ftShortint: return new TShortintField(owner, type);
    case TFieldType::ftByte: return new TByteField(owner, type);
    case TFieldType::ftSmallint: return new TSmallintField(owner, type);
    case TFieldType::ftWord: return new TWordField(owner, type);
    case TFieldType::ftInteger: return new TIntegerField(owner, type);
    case TFieldType::ftLongWord: return new TLongWordField(owner, type);
    case TFieldType::ftLargeint: return new TLargeintField(owner, type);
    case TFieldType::ftAutoInc: return new TAutoIncField(owner, type);
    case TFieldType::ftBoolean: return new TBooleanField(owner, type);
    case TFieldType::ftFloat: return new TFloatField(owner, type);
    case TFieldType::ftSingle: return new TSingleField(owner, type);
    case TFieldType::ftExtended: return new TExtendedField(owner, type);
    case TFieldType::ftFMTBcd: return new TFMTBCDField(owner, type);
    case TFieldType::ftCurrency: return new TCurrencyField(owner, type);
    case TFieldType::ftBCD: return new TBCDField(owner, type);
    case TFieldType::ftDate: return new TDateField(owner, type);
    case TFieldType::ftTime: return new TTimeField(owner, type);
    case TFieldType::ftDateTime: return new TDateTimeField(owner, type);
    case TFieldType::ftTimeStamp: return new TSQLTimeStampField(owner, type);
    case TFieldType::ftBytes: return new TBytesField(owner, type);
    case TFieldType::ftVarBytes: return new TVarBytesField(owner, type);
    case TFieldType::ftBlob: return new TBlobField(owner, type);
    case TFieldType::ftMemo: return new TMemoField(owner, type);
    case TFieldType::ftWideMemo: return new TWideMemoField(owner, type);
    case TFieldType::ftGraphic: return new TGraphicField(owner, type);
    case TFieldType::ftVariant: return new TVariantField(owner, type);
    case TFieldType::ftUnknown: break;
  }
  throw EDatabaseError(QStringLiteral("Field type %1 is not supported").arg(FieldTypeName(type)));
}

// ---------------------------------------------------------------------------
// Parameters

void TParam::SetValue(const Variant& v) {
  FValue = v;
  // FValue is always replaced, but the type is only inferred while still unknown. So after 5 and
  // then "x", the parameter stays ftInteger.
  if (FDataType != TFieldType::ftUnknown || v.IsEmptyOrNull()) return;
  switch (v.Type()) {
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: FDataType = TFieldType::ftInteger; break;
    case VarType::LongWord: case VarType::Int64: case VarType::UInt64: FDataType = TFieldType::ftLargeint; break;
    case VarType::Single: case VarType::Double: FDataType = TFieldType::ftFloat; break;
    case VarType::Currency: FDataType = TFieldType::ftCurrency; break;
    case VarType::Date: FDataType = TFieldType::ftDateTime; break;
    case VarType::Boolean: FDataType = TFieldType::ftBoolean; break;
    case VarType::String: FDataType = TFieldType::ftString; break;
    case VarType::ByteArray: case VarType::Array: FDataType = TFieldType::ftBlob; break;
    default: break;
  }
}

void TParam::AssignField(const TField* f) {
  // AutoInc columns become plain Integer parameters; size and precision are copied as they are.
  FDataType = f->DataType() == TFieldType::ftAutoInc ? TFieldType::ftInteger : f->DataType();
  FSize = f->Size();
  FPrecision = f->Precision();
  // The stored form: what the dataset keeps is what goes back to its source.
  FValue = f->DataSet() ? f->DataSet()->GetFieldValue(f) : Variant::Null();
}

TParam& TParams::Add(const QString& name, TParamType type) {
  // Each parameter lives in a shared_ptr, so the reference returned stays valid when FItems grows.
  FItems.append(std::make_shared<TParam>(name, type));
  return *FItems.last();
}

TParam* TParams::FindParam(const QString& name) {
  for (auto& p : FItems)
    if (p->Name().compare(name, Qt::CaseInsensitive) == 0) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const QString& name) {
  TParam* p = FindParam(name);
  if (!p) throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
  return *p;
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& s : source.FItems) {
    // Only parameters found here by name are overwritten, each as a whole object; source
    // parameters with no match are ignored.
    if (TParam* p = FindParam(s->Name())) *p = *s;
  }
}

// ---------------------------------------------------------------------------
// Record store

int TRecordStore::Insert(int index, TRecord values) {
  // Any out-of-range index appends: both -1 and Count()+5 insert at the end.
  if (index < 0 || index > FRows.size()) index = FRows.size();
  // Each row gets a new id from FNextId, so bookmarks keep finding it when inserts and deletes
  // shift its position.
  FRows.insert(index, Row{FNextId++, std::move(values)});
  return index;
}

int TRecordStore::IndexOfId(uint64_t id, int hint) const {
  // The hint, a last known position, is tried first; only a miss scans all rows.
  if (hint >= 0 && hint < FRows.size() && FRows[hint].Id == id) return hint;
  for (int i = 0; i < FRows.size(); ++i)
    if (FRows[i].Id == id) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
  // Marks the dataset as destroying before closing, so handlers and links that run during the
  // close can tell.
  Destroying();
  try {
    if (Active()) {
      ClearBuffers();
      CloseCursor();
      FState = TDataSetState::dsInactive;
    }
  } catch (...) {
    // A dataset being destroyed has nobody left to report to.
  }
  for (TDataSource* s : FDataSources) s->SetDataSet(nullptr);
  DestroyDefaultFields();
  // Fields still here are not owned by the dataset; they are only unlinked, so their destructors
  // do not call RemoveField on a freed dataset.
  for (TField* f : FFields) f->FDataSet = nullptr;
  FFields.clear();
}

void TDataSet::DatabaseError(const QString& message) const {
  // With a name, the message gets a prefix: "Orders: Field 'ID' not found".
  throw EDatabaseError(Name().isEmpty() ? message : Name() + QStringLiteral(": ") + message);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
}

void TDataSet::AddField(TField* f) {
  FFields.append(f);
  f->FDataSet = this;
}

void TDataSet::RemoveField(TField* f) {
  FFields.removeAll(f);
  f->FDataSet = nullptr;
}

TField* TDataSet::FindField(const QString& name) const {
  for (TField* f : FFields)
    if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f;
  return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const {
  TField* f = FindField(name);
  // DatabaseError throws, so FieldByName never returns null.
  if (!f) DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
  return f;
}

QStringList TDataSet::FieldNames() const {
  QStringList names;
  for (TField* f : FFields) names << f->FieldName();
  return names;
}

TField* TFieldDef::CreateField(TDataSet* ADataSet) const {
  ADataSet->CheckInactive();
  // The dataset is the owner, which is how DestroyDefaultFields later knows which fields it may
  // delete.
  TField* f = CreateFieldOfType(DataType, ADataSet);
  f->SetFieldName(Name);
  // The component name joins the dataset and column names: "Query1" and "ID" give "Query1ID".
  f->SetName(ADataSet->Name() + Name);
  // String types take Size even when it is 0, replacing TStringField's default of 20, and so get
  // no length limit.
  if (Size > 0 || IsStringType(DataType)) f->SetSize(Size);
  if (Precision > 0) f->SetPrecision(Precision);
  f->SetRequired(Required);
  f->SetReadOnly(ReadOnly);
  f->SetOrigin(Origin);
  f->SetDataSet(ADataSet);
  return f;
}

void TDataSet::CreateFields() {
  for (const TFieldDef& d : FFieldDefs)
    if (!d.Hidden) d.CreateField(this);
}

void TDataSet::DestroyDefaultFields() {
  if (!FDefaultFields) return;
  // Works on a copy, because each delete runs ~TField, which removes the field from FFields.
  const QVector<TField*> fields = FFields;
  for (TField* f : fields) {
    if (f->Owner() == this) delete f;   // removes itself from FFields
  }
  FDefaultFields = false;
}

void TDataSet::BindFields() {
  // Data fields take the position of their definition; calculated and lookup fields
  // get slots after the data columns.
  FSlotCount = FFieldDefs.Count();
  for (TField* f : FFields) {
    if (f->FieldKind() == TFieldKind::fkData) {
      // Matched case-insensitively by name; the slot is the definition's index and FieldNo is
      // taken from the definition.
      const int i = FFieldDefs.IndexOf(f->FieldName());
      if (i < 0) DatabaseError(QStringLiteral("Field '%1' not found").arg(f->FieldName()));
      const TFieldDef& d = FFieldDefs.Items(i);
      f->FFieldNo = d.FieldNo;
      f->FSlot = i;
      // A persistent field of another kind than its column cannot read it.
      if (IsStringType(f->DataType()) != IsStringType(d.DataType) && d.DataType != TFieldType::ftUnknown &&
          !(IsBlobType(d.DataType) && IsStringType(f->DataType())) && f->DataType() != TFieldType::ftVariant) {
        // Only a mismatch between string and non-string counts. An Integer field on a Float column
        // passes, as does a String field on a Memo column. An Integer field on a String column
        // throws, and ftUnknown columns and Variant fields are never checked.
        DatabaseError(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                          .arg(f->FieldName(), FieldTypeName(f->DataType()), FieldTypeName(d.DataType)));
      }
    } else {
      f->FFieldNo = -1;
      // Each calculated or lookup field gets the next slot after the columns: with 5 definitions
      // the first gets slot 5 and the next slot 6.
      f->FSlot = FSlotCount++;
    }
  }
}

void TDataSet::SetActive(bool value) {
  // Asking for the current state does nothing, so open and close handlers never run twice.
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    // If OpenCursor throws, DoAfterOpen is skipped and the dataset stays inactive.
    OpenCursor();
    DoAfterOpen();
  } else {
    DoBeforeClose();
    ClearBuffers();
    CloseCursor();
    SetState(TDataSetState::dsInactive);
    DataEvent(deActiveChange);
    DoAfterClose();
  }
}

void TDataSet::OpenCursor() {
  try {
    // Field definitions come first, so CreateFields and BindFields see the columns; default fields
    // are made only when no persistent field exists.
    InternalInitFieldDefs();
    if (FFields.isEmpty()) {
      CreateFields();
      FDefaultFields = true;
    }
    BindFields();
    InternalOpen();
    FState = TDataSetState::dsBrowse;
    ResetCursorAfterLoad();
  } catch (...) {
    // On any failure the state is reset and the cursor closed, with the close's own errors
    // swallowed, so the first exception is the one that reaches the caller.
    FState = TDataSetState::dsInactive;
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  // deActiveChange goes out only after a successful open.
  DataEvent(deActiveChange);
}

void TDataSet::ResetCursorAfterLoad() {
  // The cursor lands on the first row the filter accepts, fetching rows as needed; Eof is set only
  // when no row is accepted.
  FCurrent = NextAcceptedRow(-1);
  FBof = true;
  FEof = FCurrent < 0;
}

void TDataSet::CloseCursor() {
  InternalClose();
  FStore.Clear();
  FCurrent = -1;
  FBof = FEof = true;
  // Default fields are freed on close, so the next open builds them again from fresh definitions.
  DestroyDefaultFields();
}

void TDataSet::ClearBuffers() {
  FEditBuffer.clear();
  FInsertAt = -1;
  FModified = false;
}

void TDataSet::SetState(TDataSetState s) {
  if (s == FState) return;
  FState = s;
  // Every real change of state clears FModified.
  FModified = false;
  DataEvent(deUpdateState);
}

bool TDataSet::EnsureFetched(int index) {
  // Fetches until the index exists: with 5 rows loaded, index 9 fetches until there are 10 rows or
  // the source runs out, which returns false.
  while (FStore.Count() <= index) {
    if (!FetchMoreRows()) return false;
  }
  return true;
}

void TDataSet::FetchAll() {
  while (FetchMoreRows()) {
  }
}

bool TDataSet::IsEmpty() const {
  if (!Active()) return true;
  // A record being inserted makes the dataset not empty, even when the store has no rows.
  if (FState == TDataSetState::dsInsert) return false;
  // The const_cast is needed because finding an accepted row may fetch more rows.
  return const_cast<TDataSet*>(this)->NextAcceptedRow(-1) < 0;
}

int TDataSet::RecNo() const {
  if (!Active() || FState == TDataSetState::dsInsert || FCurrent < 0) return -1;
  // The 1-based position in the store, counting rows the filter hides.
  return FCurrent + 1;
}

void TDataSet::SetRecNo(int value) {
  CheckActive();
  CheckBrowseMode();
  // The value is clamped to the fetched rows: 0 becomes 1, and 50 becomes 30 when only 30 rows
  // exist. The filter is not consulted.
  if (value < 1) value = 1;
  EnsureFetched(value - 1);
  if (FStore.Count() == 0) return;
  if (value > FStore.Count()) value = FStore.Count();
  DoScroll([&] {
    FCurrent = value - 1;
    FBof = FEof = false;
  });
}

int TDataSet::RecordCount() const {
  if (!Active()) return 0;
  // Counts only rows already fetched; with a filter, only the accepted ones among them.
  if (!FFilterExpression) return FStore.Count();
  int count = 0;
  for (int row = 0; row < FStore.Count(); ++row) count += RowAccepted(row);
  return count;
}

void TDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  // Reloads nothing; it only tells the links that the data changed.
  DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------------------
// Filtering

void TDataSet::SetFilter(const QString& AFilter) { ApplyFilter(AFilter, FFiltered, FFilterOptions); }
void TDataSet::SetFiltered(bool AValue) { ApplyFilter(FFilter, AValue, FFilterOptions); }
void TDataSet::SetFilterOptions(TFilterOptions AValue) { ApplyFilter(FFilter, FFiltered, AValue); }

void TDataSet::ApplyFilter(const QString& AFilter, bool AFiltered, TFilterOptions AOptions) {
  if (AFilter == FFilter && AFiltered == FFiltered && AOptions == FFilterOptions) return;
  std::unique_ptr<TFilterExpression> expression;
  // An expression is built only when filtering is on and the text is not blank; without one every
  // row is accepted. A syntax error thrown here leaves all state untouched.
  if (AFiltered && !AFilter.trimmed().isEmpty()) expression = std::make_unique<TFilterExpression>(AFilter, AOptions);
  // Pending edits are posted or cancelled before the filter changes.
  if (Active()) CheckBrowseMode();
  std::swap(FFilterExpression, expression);
  try {
    if (Active()) First();   // also finds a field name the dataset does not have
  } catch (...) {
    // On failure the old expression is put back and the properties stay as they were, so the
    // previous filter remains in force.
    std::swap(FFilterExpression, expression);
    throw;
  }
  FFilter = AFilter;
  FFiltered = AFiltered;
  FFilterOptions = AOptions;
}

bool TDataSet::RowAccepted(int row) const {
  if (!FFilterExpression) return true;
  const TRecord& r = FStore.At(row);
  return FFilterExpression->Accepts(*this, [&r](const TField* f) {
    // A field with no slot, or one beyond the row's length, reads Null inside the filter.
    return f->FSlot >= 0 && f->FSlot < r.size() ? r[f->FSlot] : Variant::Null();
  });
}

int TDataSet::NextAcceptedRow(int row) {
  do {
    // The row is incremented first, so starting at -1 tests row 0; the result is -1 once fetching
    // runs out.
    if (!EnsureFetched(++row)) return -1;
  } while (!RowAccepted(row));
  return row;
}

int TDataSet::PriorAcceptedRow(int row) const {
  // Does not fetch: starting from Count() finds the last accepted row among those already loaded.
  do --row;
  while (row >= 0 && !RowAccepted(row));
  return row;
}

void TDataSet::DoScroll(const std::function<void()>& move) {
  if (BeforeScroll) BeforeScroll(this);
  move();
  // Calculated fields run after each move in dsCalcFields state, so their writes go into the
  // stored row; the old state comes back even if the handler throws.
  if (OnCalcFields && FCurrent >= 0) {
    const TDataSetState saved = FState;
    FState = TDataSetState::dsCalcFields;
    try {
      OnCalcFields(this);
    } catch (...) {
      FState = saved;
      throw;
    }
    FState = saved;
  }
  if (AfterScroll) AfterScroll(this);
  DataEvent(deDataSetScroll);
}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  DoScroll([&] { ResetCursorAfterLoad(); });
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  DoScroll([&] {
    // All rows are fetched first, so the cursor reaches the true last row, not just the last one
    // loaded.
    FetchAll();
    FCurrent = PriorAcceptedRow(FStore.Count());
    FEof = true;
    FBof = FCurrent < 0;
  });
}

void TDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  // Next at Eof is a no-op, with no scroll events.
  if (FEof) return;
  DoScroll([&] {
    const int next = NextAcceptedRow(FCurrent);
    if (next >= 0) {
      FCurrent = next;
      FBof = false;
    } else {
      // When no later row is accepted, the cursor stays where it was and only Eof is set.
      FEof = true;
    }
  });
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (FBof) return;
  DoScroll([&] {
    const int prior = PriorAcceptedRow(FCurrent);
    if (prior >= 0) {
      FCurrent = prior;
      FEof = false;
    } else {
      FBof = true;
    }
  });
}

int TDataSet::MoveBy(int distance) {
  // Counts rows actually passed: from the first of 3 rows, MoveBy(5) returns 2. Each step fires
  // its own scroll events.
  int moved = 0;
  while (distance > 0 && !Eof()) {
    Next();
    if (!Eof()) ++moved;
    --distance;
  }
  while (distance < 0 && !Bof()) {
    Prior();
    if (!Bof()) --moved;
    ++distance;
  }
  return moved;
}

const TRecord* TDataSet::CurrentRecord() const {
  switch (FState) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // During Edit and Insert, fields read the buffer, so changes not yet posted are visible.
      return &FEditBuffer;
    case TDataSetState::dsInactive:
      return nullptr;
    default:
      // No current row, as in an empty dataset, gives null, which GetFieldValue turns into Null.
      return FCurrent >= 0 && FCurrent < FStore.Count() ? &FStore.At(FCurrent) : nullptr;
  }
}

Variant TDataSet::GetFieldValue(const TField* f) const {
  const TRecord* r = CurrentRecord();
  // Unbound fields and rows shorter than the slot read Null.
  if (!r || f->FSlot < 0 || f->FSlot >= r->size()) return Variant::Null();
  return (*r)[f->FSlot];
}

Variant TDataSet::GetFieldValueAt(int row, const TField* f) const {
  if (!Active() || f->FSlot < 0) return Variant::Null();
  // Rows are numbered as they appear with the new record in place: inserting at 2, row 2 reads the
  // buffer and row 3 reads stored row 2.
  const bool editingThis = (FState == TDataSetState::dsEdit && row == FCurrent) ||
                           (FState == TDataSetState::dsInsert && row == FInsertAt);
  if (editingThis) return f->FSlot < FEditBuffer.size() ? FEditBuffer[f->FSlot] : Variant::Null();
  if (FState == TDataSetState::dsInsert && row > FInsertAt) --row;   // rows after the new one shift down
  if (row < 0 || row >= FStore.Count()) return Variant::Null();
  const TRecord& r = FStore.At(row);
  return f->FSlot < r.size() ? r[f->FSlot] : Variant::Null();
}

Variant TDataSet::GetFieldOldValue(const TField* f) const {
  // During Insert there is no old row, so the old value is Null.
  if (FState == TDataSetState::dsInsert || FCurrent < 0 || FCurrent >= FStore.Count() || f->FSlot < 0)
    return Variant::Null();
  const TRecord& r = FStore.At(FCurrent);
  return f->FSlot < r.size() ? r[f->FSlot] : Variant::Null();
}

void TDataSet::CheckEditState(const TField* f) const {
  CheckActive();
  // While calculated fields run, only calculated and lookup fields may be written; data fields are
  // rejected.
  if (FState == TDataSetState::dsCalcFields) {
    if (!f->Calculated() && f->FieldKind() != TFieldKind::fkLookup)
      DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->DisplayLabel()));
    return;
  }
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
  // ReadOnly is checked only outside the dsCalcFields state.
  if (f->ReadOnly()) DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->DisplayLabel()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TBlobStream>(Field, Mode);
}

void TDataSet::SetFieldValue(TField* f, Variant v) {
  CheckEditState(f);
  if (f->FSlot < 0) DatabaseError(QStringLiteral("Field '%1' is not bound").arg(f->FieldName()));
  if (FState == TDataSetState::dsCalcFields) {
    // Calculated values go straight into the stored row, widened to FSlotCount because a loaded
    // row may hold only data columns. FModified is not touched.
    TRecord& r = FStore.At(FCurrent);
    if (r.size() < FSlotCount) r.resize(FSlotCount);
    r[f->FSlot] = std::move(v);
    return;
  }
  if (FEditBuffer.size() < FSlotCount) FEditBuffer.resize(FSlotCount);
  FEditBuffer[f->FSlot] = std::move(v);
  // OnValidate and OnChange run after the buffer holds the new value; deFieldChange goes out last.
  FModified = true;
  if (f->OnValidate) f->OnValidate(f);
  if (f->OnChange) f->OnChange(f);
  DataEvent(deFieldChange, f);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
    // Changes are posted and untouched edits are dropped. A failing Post throws and stops the
    // caller's move.
    if (FModified) Post();
    else Cancel();
  }
}

void TDataSet::Append() {
  CheckActive();
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(this);
  if (BeforeScroll) BeforeScroll(this);
  // All rows are fetched so the new record's position falls after every row.
  FetchAll();
  FEditBuffer = TRecord(FSlotCount, Variant::Null());
  FInsertAt = FStore.Count();
  SetState(TDataSetState::dsInsert);
  FEof = true;
  FBof = false;
  if (OnNewRecord) OnNewRecord(this);
  // Values set by OnNewRecord do not count as changes, so an untouched new record is cancelled,
  // not posted, by CheckBrowseMode.
  FModified = false;
  if (AfterInsert) AfterInsert(this);
  if (AfterScroll) AfterScroll(this);
}

void TDataSet::Insert() {
  CheckActive();
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(this);
  if (BeforeScroll) BeforeScroll(this);
  FEditBuffer = TRecord(FSlotCount, Variant::Null());
  // The new record goes before the current row, or at position 0 when there is none.
  FInsertAt = FCurrent >= 0 ? FCurrent : 0;
  SetState(TDataSetState::dsInsert);
  if (OnNewRecord) OnNewRecord(this);
  FModified = false;
  if (AfterInsert) AfterInsert(this);
  if (AfterScroll) AfterScroll(this);
}

void TDataSet::Edit() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  // Editing an empty dataset starts an insert instead.
  if (IsEmpty()) {
    Insert();
    return;
  }
  DoBeforeEdit();
  FEditBuffer = FStore.At(FCurrent);
  // The copy is widened because a loaded row may be shorter than FSlotCount.
  if (FEditBuffer.size() < FSlotCount) FEditBuffer.resize(FSlotCount);
  SetState(TDataSetState::dsEdit);
  if (AfterEdit) AfterEdit(this);
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : FFields) {
    // Checks only required data fields that are not read-only; IsNull reads the edit buffer here.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && f->IsNull())
      DatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayLabel()));
  }
}

void TDataSet::Post() {
  CheckActive();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
  DoBeforePost();
  CheckRequiredFields();
  const bool inserting = FState == TDataSetState::dsInsert;
  if (inserting) {
    // InternalPost runs before the store changes, so if it throws, the dataset stays in edit state
    // with the buffer intact.
    InternalPost(true, FEditBuffer, nullptr);
    // The new row gets its id at FInsertAt and becomes the current row.
    FCurrent = FStore.Insert(FInsertAt, std::move(FEditBuffer));
  } else {
    // InternalPost receives the new values and the stored row they replace.
    InternalPost(false, FEditBuffer, &FStore.At(FCurrent));
    FStore.At(FCurrent) = std::move(FEditBuffer);
  }
  ClearBuffers();
  FBof = FEof = false;
  SetState(TDataSetState::dsBrowse);
  DataEvent(deDataSetChange);
  DoAfterPost();
}

void TDataSet::Cancel() {
  CheckActive();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  if (BeforeCancel) BeforeCancel(this);
  const bool wasInsert = FState == TDataSetState::dsInsert;
  ClearBuffers();
  SetState(TDataSetState::dsBrowse);
  if (wasInsert) {
    // After a cancelled insert the cursor is back on its old row; Bof holds at the first row or
    // when there is none.
    FBof = FCurrent <= 0;
    FEof = FCurrent < 0;
  }
  DataEvent(deDataSetChange);
  if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a record that was never posted only cancels it.
  if (FState == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
  CheckBrowseMode();
  DoBeforeDelete();
  if (BeforeScroll) BeforeScroll(this);
  InternalDelete(FStore.At(FCurrent));
  FStore.Remove(FCurrent);
  // If the last row was deleted and no more can be fetched, the cursor moves to the new last row,
  // or to -1 when none are left.
  if (FCurrent >= FStore.Count() && !EnsureFetched(FCurrent)) FCurrent = FStore.Count() - 1;
  // If the row now under the cursor is filtered out, the cursor looks forward first, then back.
  if (FCurrent >= 0 && !RowAccepted(FCurrent)) {
    const int next = NextAcceptedRow(FCurrent);
    FCurrent = next >= 0 ? next : PriorAcceptedRow(FCurrent);
  }
  // Deleting the only row leaves FCurrent at -1, so Bof and Eof are both true.
  FBof = FCurrent <= 0;
  FEof = FCurrent < 0;
  DataEvent(deDataSetChange);
  DoAfterDelete();
  if (AfterScroll) AfterScroll(this);
}

void TDataSet::AppendRecord(const QVector<Variant>& values) {
  Append();
  // Values are matched to fields by position in FFields; extra values are ignored.
  for (int i = 0; i < values.size() && i < FFields.size(); ++i) FFields[i]->SetValue(values[i]);
  Post();
}

TBookmark TDataSet::GetBookmark() const {
  if (!Active() || FCurrent < 0 || FCurrent >= FStore.Count()) return {};
  // A bookmark holds the row's stable id and its current position, used as a hint.
  return TBookmark{FStore.IdAt(FCurrent), FCurrent};
}

bool TDataSet::BookmarkValid(const TBookmark& b) const {
  return Active() && b.IsValid() && FStore.IndexOfId(b.Id, b.Hint) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& b) {
  CheckActive();
  CheckBrowseMode();
  // Finds the row by id even after inserts and deletes have shifted positions; a row that was
  // deleted throws.
  const int i = b.IsValid() ? FStore.IndexOfId(b.Id, b.Hint) : -1;
  if (i < 0) DatabaseError(QStringLiteral("Record not found"));
  DoScroll([&] {
    FCurrent = i;
    FBof = FEof = false;
  });
}

bool TDataSet::Locate(const QString& keyFields, const QVector<Variant>& keyValues, bool caseInsensitive) {
  CheckActive();
  CheckBrowseMode();
  QVector<TField*> fields;
  // Names are separated by semicolons, empty parts are skipped, and an unknown name throws.
  for (const QString& n : keyFields.split(u';', Qt::SkipEmptyParts)) fields << FieldByName(n.trimmed());
  if (fields.size() != keyValues.size()) DatabaseError(QStringLiteral("Wrong number of key values"));
  FetchAll();
  for (int row = 0; row < FStore.Count(); ++row) {
    if (!RowAccepted(row)) continue;
    const TRecord& r = FStore.At(row);
    bool match = true;
    for (int k = 0; k < fields.size() && match; ++k) {
      // QVector::value gives a default-constructed Variant for a slot past the row's end or for
      // -1.
      const Variant& have = r.value(fields[k]->FSlot);
      const Variant& want = keyValues[k];
      // The comparison ignores case only when both values are strings; other pairs use SameValue.
      if (caseInsensitive && have.IsStr() && want.IsStr())
        match = have.ToString().compare(want.ToString(), Qt::CaseInsensitive) == 0;
      else
        match = have.SameValue(want);
    }
    if (match) {
      DoScroll([&] {
        FCurrent = row;
        FBof = FEof = false;
      });
      return true;
    }
  }
  return false;
}

void TDataSet::EnableControls() {
  // Only the outermost EnableControls flushes, sending one deDataSetChange in place of every event
  // held back; extra calls are ignored.
  if (FDisableCount > 0 && --FDisableCount == 0 && FEventPending) {
    FEventPending = false;
    DataEvent(deDataSetChange);
  }
}

void TDataSet::DataEvent(int kind, TField* field) {
  if (FDataSources.isEmpty()) return;
  if (FDisableCount > 0) {
    FEventPending = true;
    return;
  }
  // Works on a copy, so a handler can add or remove sources while links are told.
  const QVector<TDataSource*> sources = FDataSources;
  for (TDataSource* s : sources) s->NotifyLinks(kind, field);
}

void TDataSet::AddDataSource(TDataSource* s) {
  if (!FDataSources.contains(s)) FDataSources.append(s);
}

void TDataSet::RemoveDataSource(TDataSource* s) { FDataSources.removeAll(s); }

// ---------------------------------------------------------------------------
// Data sources and links

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* s) {
  // Any real change of source, even to none, calls ActiveChanged.
  if (s == FDataSource) return;
  if (FDataSource) FDataSource->RemoveLink(this);
  FDataSource = s;
  if (s) s->AddLink(this);
  ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

bool TDataLink::Active() const { return DataSet() && DataSet()->Active(); }

TDataSource::~TDataSource() {
  Destroying();
  SetDataSet(nullptr);
  // Works on a copy, because SetDataSource removes each link from FLinks.
  const QVector<TDataLink*> links = FLinks;
  for (TDataLink* l : links) l->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ds) {
  if (ds == FDataSet) return;
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = ds;
  if (ds) ds->AddDataSource(this);
  NotifyLinks(deActiveChange, nullptr);
}

void TDataSource::NotifyLinks(int kind, TField* field) {
  const QVector<TDataLink*> links = FLinks;
  for (TDataLink* l : links) {
    switch (kind) {
      case deActiveChange: l->ActiveChanged(); break;
      case deDataSetChange: l->DataSetChanged(); break;
      // Scroll events always pass a distance of 0.
      case deDataSetScroll: l->DataSetScrolled(0); break;
      case deUpdateState: l->EditingChanged(); break;
      // Record and field changes both reach RecordChanged; the field is null for a change to the
      // whole record.
      case deRecordChange: case deFieldChange: l->RecordChanged(field); break;
      default: break;
    }
  }
}
