#pragma once
// Services the query dataset applies to its fields.
//
// Number entry: text typed into a numeric field is normalised before the field
// converts it, so that "1.234,56", "(12)", "12-" and thousand separators are read the
// way a user means them whatever the locale. The dataset installs FixedSetText on its
// number fields when it opens (keeping a handler the field had in a TSetTextHelper,
// which FixedSetText then calls with the normalised text) and removes it again before
// it closes.
//
// Rebuilding: before each open the dataset can drop its data fields and create them
// anew from the statement's columns, keeping each field's formats, label, origin and
// handlers by name (TSavedFieldSettings).
//
// Compression: which fields may keep their blobs compressed (IsCompressibleField).

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

#include "platform/Dataset.h"
#include "platform/Variant.h"

// Keeps the set-text handler a field had before the dataset replaced it.
class TSetTextHelper {
public:
  TSetTextHelper(TField* AField, TField::TFieldSetTextEvent AOldOnSetText)
      : FOldOnSetText(std::move(AOldOnSetText)), FField(AField) {}
  const TField::TFieldSetTextEvent& OldOnSetText() const { return FOldOnSetText; }
  TField* Field() const { return FField; }

private:
  TField::TFieldSetTextEvent FOldOnSetText;
  TField* FField;
};

using TSetTextHelperList = std::vector<std::unique_ptr<TSetTextHelper>>;

// The text with every character that cannot belong to a number cut from both ends
// (the front search stops before the last character). Allowed: ( ) + - 0-9 E and the
// thousand and decimal separators of the process's format settings.
QString TrimToNumber(const QString& S);
// TrimToNumber, then a leading "-" when it has none.
QString EnsureMinus(const QString& S);
// Separators: with IntegerOnly all go; otherwise only the rightmost can stay, as the
// decimal separator (a text with thousand separators only loses them all). Signs: a
// trailing "+" goes, a trailing or leading "-" and accounting parentheses make the
// number negative.
QString NormalizeNumberText(const QString& AText, bool IntegerOnly);

// NormalizeNumberText, then the conversion with the process's format settings;
// EConvertError for a text that is still no number.
Variant StrToFloatFix(const QString& AText);
Variant StrToIntFix(const QString& AText);

// Field types whose typed text is normalised, and those that take integers only.
bool IsNumberEntryField(const TField* AField);
bool IsIntegerOnlyField(const TField* AField);

// The set-text handler installed on number fields. Comparable through
// IsFixedSetText, so that installing twice keeps one.
struct TFixedSetText {
  TSetTextHelperList* Helpers;
  void operator()(TField* Sender, const QString& Text) const;
};
bool IsFixedSetText(const TField::TFieldSetTextEvent& AHandler);

// Normalises Text and hands it to the field's saved handler, or assigns it as the
// field's text value.
void FixedSetText(TSetTextHelperList& AHelpers, TField* Sender, const QString& Text);

// After open: every field becomes not required and writable; writable number data
// fields get FixedSetText, their own handler kept in AHelpers.
void InstallNumberEntryHandlers(TDataSet* ADataSet, TSetTextHelperList& AHelpers);
// Before close: fields with a helper get their handler back (when AFloatFormatFix),
// then no field keeps FixedSetText.
void RemoveNumberEntryHandlers(TDataSet* ADataSet, TSetTextHelperList& AHelpers, bool AFloatFormatFix);

// ---- rebuilding data fields ----

// Formats a field keeps across a rebuild (which ones depends on its type).
struct TMyFormats {
  QString editFormat;
  QString dispFormat;
};

// Settings a field keeps across a rebuild.
struct TMyEvents {
  QString displayLabel;
  QString origin;
  TField::TFieldNotifyEvent onChange;
  TField::TFieldSetTextEvent onSetText;
  TField::TFieldGetTextEvent onGetText;
  TField::TFieldNotifyEvent onValidate;
};

class TSavedFieldSettings {
public:
  // Saves the settings of every data field (from the last to the first) and frees
  // the field; calculated and lookup fields stay.
  void SaveAndFreeDataFields(TDataSet* ADataSet);
  // Gives a new field what was saved under its name (compared without case).
  void Restore(TField* AField) const;

private:
  QHash<QString, TMyFormats> FFormats;   // by lower-case field name
  QHash<QString, TMyEvents> FEvents;
};

// ---- blob compression ----

// Blob, memo and graphic fields.
bool IsCompressibleField(const TField* AField);
