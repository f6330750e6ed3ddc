/*
 * Normalises number text typed into fields, installs and removes the set-text handler that applies
 * it, keeps field settings across a rebuild of the data fields, and names the compressible field
 * types. TrimToNumber, EnsureMinus and NormalizeNumberText form one pipeline that StrToFloatFix,
 * StrToIntFix and FixedSetText all start from. Each installed TFixedSetText holds a pointer to the
 * caller's helper list, so that list has to outlive every field carrying the handler.
 * InstallNumberEntryHandlers is paired with RemoveNumberEntryHandlers, which hands saved handlers
 * back. TSavedFieldSettings is filled by SaveAndFreeDataFields and then queried by Restore for
 * each recreated field, keyed by lower-case name.
 */
#include "component/vxdatabase/vxFieldServices.h"

#include "platform/FormatSettings.h"

namespace {
// Upper-case E is kept for exponents, while a lower-case e counts as a foreign character.
bool IsAllowedNumberChar(QChar c, QChar thousand, QChar decimal) {
  return c == u'(' || c == u')' || c == u'+' || c == u'-' || (c >= u'0' && c <= u'9') || c == u'E' ||
         c == thousand || c == decimal;
}
}  // namespace

QString TrimToNumber(const QString& S) {
  if (S.isEmpty()) return S;
  const QChar thousand = FormatSettings().ThousandSeparator;
  const QChar decimal = FormatSettings().DecimalSeparator;
  const qsizetype last = S.size() - 1;
  qsizetype i = 0;
  while (i < last && !IsAllowedNumberChar(S.at(i), thousand, decimal)) ++i;
  qsizetype j = last;
  while (j > i && !IsAllowedNumberChar(S.at(j), thousand, decimal)) --j;
  return S.mid(i, j - i + 1);
}

QString EnsureMinus(const QString& S) {
  const QString t = TrimToNumber(S);
  if (!t.isEmpty() && !t.startsWith(u'-')) return u'-' + t;
  return t;
}

QString NormalizeNumberText(const QString& AText, bool IntegerOnly) {
  const QChar thousand = FormatSettings().ThousandSeparator;
  const QChar decimal = FormatSettings().DecimalSeparator;
  QString s = AText.trimmed();
  // In integer mode the loop starts as if a separator had already been seen, so every separator is
  // deleted: "12,5" becomes "125".
  bool separatorSeen = IntegerOnly;
  const bool both = AText.contains(decimal) && AText.contains(thousand);
  for (qsizetype i = s.size() - 1; i >= 0; --i) {
    const QChar c = s.at(i);
    if (c != thousand && c != decimal) continue;
    if (separatorSeen) {
      s.remove(i, 1);
      continue;
    }
    // When both kinds occur, the rightmost one is taken as the decimal whichever kind it is: with
    // "." for thousands and "," for decimals, "1,234.56" becomes "1234,56".
    if (both) s[i] = decimal;
    else if (c == thousand) s.remove(i, 1);
    separatorSeen = true;
  }
  // Each sign rule strips its sign and rebuilds through EnsureMinus, which trims again, so "- 12",
  // "12-" and "(12)" all give "-12".
  if (!s.isEmpty()) {
    s = TrimToNumber(s);
    if (s.endsWith(u'+')) s.chop(1);
    else if (s.endsWith(u'-')) s = EnsureMinus(s.left(s.size() - 1));
    else if (s.startsWith(u'-')) s = EnsureMinus(s.mid(1));
    else if (s.endsWith(u')') && s.startsWith(u'(')) s = EnsureMinus(s.mid(1, s.size() - 2));
  }
  return s;
}

Variant StrToFloatFix(const QString& AText) {
  const QString n = NormalizeNumberText(AText, false);
  QString t = n;
  const QChar decimal = FormatSettings().DecimalSeparator;
  bool ok = !t.contains(u'.') || decimal == u'.';
  if (ok) {
    t.replace(decimal, u'.');
    // This call only sets ok; the value is parsed again for the result.
    t.toDouble(&ok);
  }
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(n));
  return Variant(t.toDouble());
}

Variant StrToIntFix(const QString& AText) {
  const QString n = NormalizeNumberText(AText, true);
  bool ok = false;
  // toInt reads base 10 and fails on anything outside the int range, so "3000000000" raises
  // EConvertError.
  const int v = n.toInt(&ok);
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(n));
  return Variant(v);
}

bool IsNumberEntryField(const TField* AField) {
  // The two lists overlap only in integer and large integer: small, word and byte fields get no
  // handler, and float, currency and BCD fields keep their decimal separator.
  switch (AField->DataType()) {
    case TFieldType::ftInteger: case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD:
    case TFieldType::ftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsIntegerOnlyField(const TField* AField) {
  switch (AField->DataType()) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftLargeint:
    case TFieldType::ftByte:
      return true;
    default:
      return false;
  }
}

void TFixedSetText::operator()(TField* Sender, const QString& Text) const { FixedSetText(*Helpers, Sender, Text); }

bool IsFixedSetText(const TField::TFieldSetTextEvent& AHandler) {
  // target<> is non-null only when the stored callable is exactly a TFixedSetText, which lets
  // installation skip fields that are already wrapped.
  return AHandler && AHandler.target<TFixedSetText>() != nullptr;
}

void FixedSetText(TSetTextHelperList& AHelpers, TField* Sender, const QString& Text) {
  const QString n = NormalizeNumberText(Text, IsIntegerOnlyField(Sender));
  // Only the first helper for the field counts; if it has no handler, the loop stops and the text
  // goes straight to the field.
  for (const auto& h : AHelpers) {
    if (h->Field() != Sender) continue;
    if (h->OldOnSetText()) {
      h->OldOnSetText()(Sender, n);
      return;
    }
    break;
  }
  Sender->SetAsString(n);
}

void InstallNumberEntryHandlers(TDataSet* ADataSet, TSetTextHelperList& AHelpers) {
  AHelpers.clear();
  for (int i = 0; i < ADataSet->FieldCount(); ++i) {
    TField* f = ADataSet->Fields(i);
    f->SetRequired(false);
    // The read-only test runs before SetReadOnly(false) below, so a field that was read-only
    // becomes writable but gets no normalising handler.
    if (IsNumberEntryField(f) && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData) {
      if (!f->OnSetText) {
        f->OnSetText = TFixedSetText{&AHelpers};
      } else if (!IsFixedSetText(f->OnSetText)) {
        auto helper = std::make_unique<TSetTextHelper>(f, f->OnSetText);
        AHelpers.push_back(std::move(helper));
        f->OnSetText = TFixedSetText{&AHelpers};
      }
    }
    f->SetReadOnly(false);
  }
}

void RemoveNumberEntryHandlers(TDataSet* ADataSet, TSetTextHelperList& AHelpers, bool AFloatFormatFix) {
  // Restoring first means the second loop clears only the fields that were given TFixedSetText
  // without a saved handler.
  if (AFloatFormatFix) {
    for (const auto& h : AHelpers)
      if (h->Field()) h->Field()->OnSetText = h->OldOnSetText();
    AHelpers.clear();
  }
  for (int i = 0; i < ADataSet->FieldCount(); ++i) {
    TField* f = ADataSet->Fields(i);
    if (IsFixedSetText(f->OnSetText)) f->OnSetText = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Rebuilding data fields

namespace {
// Which formats a type keeps: the edit mask of strings, the display and edit formats of
// numbers, the display format and edit mask of dates and times.
enum class TFormatKind { None, Mask, Numeric, DateTime };

TFormatKind FormatKindOf(TFieldType t) {
  switch (t) {
    case TFieldType::ftString: case TFieldType::ftWideString: return TFormatKind::Mask;
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftFloat:
    case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftLargeint: case TFieldType::ftFMTBcd:
    case TFieldType::ftByte:
      return TFormatKind::Numeric;
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime: return TFormatKind::DateTime;
    default: return TFormatKind::None;
  }
}
}  // namespace

void TSavedFieldSettings::SaveAndFreeDataFields(TDataSet* ADataSet) {
  // Walking backwards keeps the indices still to visit valid if freeing a field takes it out of
  // the dataset's list.
  for (int i = ADataSet->FieldCount() - 1; i >= 0; --i) {
    TField* f = ADataSet->Fields(i);
    if (f->FieldKind() != TFieldKind::fkData) continue;
    // Because QHash::insert replaces, two fields whose names differ only in case keep the settings
    // of the lower index, which is visited last.
    const QString key = f->FieldName().toLower();
    switch (FormatKindOf(f->DataType())) {
      case TFormatKind::Mask: FFormats.insert(key, {f->EditMask(), QString()}); break;
      case TFormatKind::Numeric: FFormats.insert(key, {f->EditFormat(), f->DisplayFormat()}); break;
      case TFormatKind::DateTime: FFormats.insert(key, {f->EditMask(), f->DisplayFormat()}); break;
      case TFormatKind::None: break;
    }
    // Labels, origin and handlers are saved for every data field, including types whose formats
    // are not kept.
    FEvents.insert(key, {f->DisplayLabel(), f->Origin(), f->OnChange, f->OnSetText, f->OnGetText, f->OnValidate});
    delete f;
  }
}

void TSavedFieldSettings::Restore(TField* AField) const {
  const QString key = AField->FieldName().toLower();
  if (const auto e = FEvents.constFind(key); e != FEvents.cend()) {
    AField->SetDisplayLabel(e->displayLabel);
    AField->SetOrigin(e->origin);
    AField->OnChange = e->onChange;
    AField->OnSetText = e->onSetText;
    AField->OnGetText = e->onGetText;
    AField->OnValidate = e->onValidate;
  }
  const auto f = FFormats.constFind(key);
  if (f == FFormats.cend()) return;
  // Formats follow the new field's type, not the saved one: a string rebuilt as an integer gets
  // its old edit mask as its edit format and an empty display format.
  switch (FormatKindOf(AField->DataType())) {
    case TFormatKind::Mask: AField->SetEditMask(f->editFormat); break;
    case TFormatKind::Numeric:
      AField->SetDisplayFormat(f->dispFormat);
      AField->SetEditFormat(f->editFormat);
      break;
    case TFormatKind::DateTime:
      AField->SetDisplayFormat(f->dispFormat);
      AField->SetEditMask(f->editFormat);
      break;
    case TFormatKind::None: break;
  }
}

// ---------------------------------------------------------------------------
// Blob compression

bool IsCompressibleField(const TField* AField) {
  switch (AField->DataType()) {
    case TFieldType::ftBlob: case TFieldType::ftMemo: case TFieldType::ftGraphic: return true;
    default: return false;
  }
}
