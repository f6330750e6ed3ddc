/*
 * Applies a process-wide Unicode switch to SQL text, field types and parameters. When the switch
 * is on, quoted literals get an N prefix, ftString types become ftWideString, and string
 * parameters are written as wide strings instead of narrowed ANSI text. The switch is one atomic
 * flag shared by every instance, and the static helpers read it on each call, so changing it
 * between calls changes later results. Each instance creates its conversion, string and variant
 * helper objects in DoInit and releases them in DoUnInit.
 */
#include "lib/vxLibSQL.h"

#include <atomic>

#include "lib/vxLibAnsi.h"
#include "lib/vxLibConvert.h"
#include "lib/vxLibStr.h"
#include "lib/vxLibVrn.h"

namespace {
// Read without a lock by design: it is set once by the host before any work starts.
std::atomic<bool> gUnicodeMode{false};

// Either case of N followed by a quote; "N'" alone already matches.
inline bool startsWithNQuote(const QString& s) {
  return s.size() >= 2 && (s[0] == u'N' || s[0] == u'n') && s[1] == u'\'';
}
}  // namespace

// The constructor calls DoInit directly, so TvxSQL's own version runs and not one from a derived
// class.
TvxSQL::TvxSQL() { DoInit(); }
TvxSQL::~TvxSQL() { DoUnInit(); }

void TvxSQL::DoInit() {
  FParserType = sqpSDAC;
  FConvert = std::make_unique<TvxConvert>();
  FStr = std::make_unique<TvxStr>();
  FVrn = std::make_unique<TvxVrn>();
}

void TvxSQL::DoUnInit() {
  // Released in the reverse order of their creation in DoInit.
  FVrn.reset();
  FStr.reset();
  FConvert.reset();
}

// Relaxed ordering is enough because only the flag's own value is read.
bool TvxSQL::GetIsUnicode() { return gUnicodeMode.load(std::memory_order_relaxed); }
void TvxSQL::SetIsUnicode(bool value) { gUnicodeMode.store(value, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------
// National literals

QString TvxSQL::NPrefix(const QString& AText) {
  // With the mode on, "'abc'" becomes "N'abc'", while "abc" and "N'abc'" come back unchanged
  // because they do not start with a quote; with the mode off every text is unchanged.
  if (GetIsUnicode() && !TvxStr::IsEmpty(AText) && AText.startsWith(u'\'')) return u'N' + AText;
  return AText;
}

QString TvxSQL::NQuote(const QString& AText) { return NPrefix(TvxStr::QuotedStr(AText)); }

QString TvxSQL::NDeQuote(const QString& AText) {
  QString s = AText;
  // The N is dropped only when the text also ends with a quote, so "N'abc" keeps its N and is
  // returned whole, since it does not then start with a quote.
  if (startsWithNQuote(s) && s.endsWith(u'\'')) s.remove(0, 1);
  if (s.startsWith(u'\'')) s = TvxStr::DequotedStr(s, u'\'');
  return s;
}

bool TvxSQL::NIsQuoted(const QString& AText) {
  // With the mode on, "'abc'" counts as not quoted; with it off, "N'abc'" counts as not quoted.
  if (GetIsUnicode()) return startsWithNQuote(AText);
  return AText.startsWith(u'\'');
}

QString TvxSQL::NQuoteItems(const QString& AText, QChar ADelimiter) {
  const QString quoted = TvxStr::ItemsQuote(AText, ADelimiter);
  return GetIsUnicode() ? NPrefixIn(quoted, ADelimiter) : quoted;
}

QString TvxSQL::NPrefixIn(const QString& AText, QChar ADelimiter) {
  if (!GetIsUnicode()) return AText;
  // Each item goes through NPrefix on its own, so an item without a leading quote stays bare in
  // the rebuilt list.
  TStringList items;
  TvxStr::ItemsToList(AText, ADelimiter, items);
  QString out;
  const QString d(ADelimiter);
  for (int i = 0; i < items.Count(); ++i) out = TvxStr::AddToText(NPrefix(items.Strings(i)), out, d);
  return out;
}

QString TvxSQL::NDeQuoteItems(const QString& AText, QChar ADelimiter) {
  // In Unicode mode each item is unquoted like NDeQuote and the items are rejoined with the
  // delimiter placed only between them; an empty list gives an empty text.
  if (!GetIsUnicode()) return TvxStr::ItemsDeQuote(AText, ADelimiter);
  TStringList items;
  TvxStr::ItemsToList(AText, ADelimiter, items);
  QString out;
  for (int i = 0; i < items.Count(); ++i) {
    QString s = items.Strings(i);
    if (startsWithNQuote(s) && s.endsWith(u'\'')) s.remove(0, 1);
    if (s.startsWith(u'\'')) s = TvxStr::DequotedStr(s, u'\'');
    if (i > 0) out += ADelimiter;
    out += s;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Types and parameters

TFieldType TvxSQL::NDataType(TFieldType ADataType) {
  // Only ftString changes; every other type, ftWideString included, passes through.
  if (GetIsUnicode() && ADataType == TFieldType::ftString) return TFieldType::ftWideString;
  return ADataType;
}

int TvxSQL::NDatasetFields(TDataSet* ADataset) {
  if (!GetIsUnicode() || !ADataset) return 0;
  int changed = 0;
  // The loop works through references, so the dataset's own definitions change; only DataType is
  // written, so each definition keeps its size.
  for (TFieldDef& d : ADataset->FieldDefs()) {
    const TFieldType t = NDataType(d.DataType);
    if (t != d.DataType) {
      d.DataType = t;
      ++changed;
    }
  }
  return changed;
}

TFieldType TvxSQL::DataType(const Variant& AValue) {
  TFieldType t;
  // Empty and Null map like String, to ftString, which becomes ftWideString in Unicode mode; Int64
  // and LongWord fall into ftInteger. An unlisted type gives ftString if it reports IsStr, and
  // ftVariant otherwise.
  switch (AValue.Type()) {
    case VarType::Empty: case VarType::Null: case VarType::String:
      t = TFieldType::ftString;
      break;
    case VarType::SmallInt: t = TFieldType::ftSmallint; break;
    case VarType::Integer: case VarType::ShortInt: case VarType::Byte: case VarType::LongWord:
    case VarType::Int64:
      t = TFieldType::ftInteger;
      break;
    case VarType::Single: case VarType::Double: t = TFieldType::ftFloat; break;
    case VarType::Currency: t = TFieldType::ftCurrency; break;
    case VarType::Date: t = TFieldType::ftDateTime; break;
    case VarType::Boolean: t = TFieldType::ftBoolean; break;
    case VarType::Word: t = TFieldType::ftWord; break;
    default:
      t = AValue.IsStr() ? TFieldType::ftString : TFieldType::ftVariant;
      break;
  }
  return NDataType(t);
}

void TvxSQL::WriteParamString(TParam& AParam, const QString& AValue) {
  if (GetIsUnicode()) AParam.SetAsWideString(AValue);
  else AParam.SetAsString(vxAnsi::Narrow(AValue));
}

// AField is dereferenced without a check, so it must not be null; the same holds for the Variant
// overload of WriteParamValue below.
void TvxSQL::WriteParamString(TParam& AParam, const TField* AField) { WriteParamString(AParam, AField->AsString()); }

void TvxSQL::WriteParamValue(TParam& AParam, const Variant& AValue) {
  const TFieldType t = AParam.DataType();
  // Non-string parameters take the variant as it is, null included.
  if (t != TFieldType::ftString && t != TFieldType::ftWideString) {
    AParam.SetValue(AValue);
    return;
  }
  if (AValue.IsEmptyOrNull()) {
    // A null stays null: it is not the empty string.
    AParam.Clear();
    return;
  }
  // The text form goes through WriteParamString, so outside Unicode mode it is narrowed to ANSI.
  WriteParamString(AParam, AValue.ToString());
}

void TvxSQL::WriteParamValue(TParam& AParam, const TField* AField) { WriteParamValue(AParam, AField->Value()); }
