// TvxSQL dataset helpers: guarded state changes, the current record as text, one
// column collected or summed over filtered records, copies into in-memory tables and
// the modified-field test. Field texts are the fields' AsString.

#include <QStringList>

#include "lib/vxLibSQL.h"
#include "lib/vxLibStr.h"
#include "lib/vxLibVrn.h"
#include "platform/VirtualTable.h"

namespace {

// A null dataset counts as not editing, and so does every state other than dsEdit and dsInsert,
// for example browse or inactive.
bool isEditing(const TDataSet* d) {
  return d && (d->State() == TDataSetState::dsEdit || d->State() == TDataSetState::dsInsert);
}

// The field types whose values DatasetFieldsAndValuesToText writes without quotes.
bool writtenAsNumber(TFieldType t) {
  switch (t) {
    // Float and currency values are written bare along with the integer types; strings, dates,
    // booleans and every other type fall to the default branch and get quoted.
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftFloat:
    case TFieldType::ftCurrency: case TFieldType::ftLargeint: case TFieldType::ftByte:
      return true;
    default:
      return false;
  }
}

QStringList itemsOf(const QString& AText, QChar ADelimiter) {
  // The TStringList only lives for this call; its items are copied out as a QStringList.
  TStringList list;
  TvxStr::ItemsToList(AText, ADelimiter, list);
  return list.ToStringList();
}

// The fields of ADataset in order, or those AFields names (item list, ignoring case).
QVector<TField*> chosenFields(const TDataSet* ADataset, const QString& AFields, QChar ADelimiter) {
  // An empty AFields means every field, so the list is only split when there are names to split.
  const QStringList names = AFields.isEmpty() ? QStringList() : itemsOf(AFields, ADelimiter);
  QVector<TField*> out;
  for (int i = 0; i < ADataset->FieldCount(); ++i) {
    TField* f = ADataset->Fields(i);
    // The order follows the dataset, not AFields. With fields A, B, C and AFields "c;a" the result
    // is A then C. A name that matches no field is dropped without notice, and a name listed twice
    // still yields its field once.
    if (AFields.isEmpty() || names.contains(f->FieldName(), Qt::CaseInsensitive)) out << f;
  }
  return out;
}

// Runs AWork with the dataset's filter set to AFilter and switched on, then puts the
// dataset's own filter back, also when AWork fails.
template <typename Work>
void underFilter(TDataSet* ADataset, const QString& AFilter, Work AWork) {
  // The filter text and the Filtered switch are saved separately because both are overwritten
  // below.
  const QString savedFilter = ADataset->Filter();
  const bool savedFiltered = ADataset->Filtered();
  auto restore = [&] {
    // Filtering is switched off before the old text goes back, so the saved text is set while no
    // filter is active, and only then does Filtered return to its saved value.
    ADataset->SetFiltered(false);
    ADataset->SetFilter(savedFilter);
    ADataset->SetFiltered(savedFiltered);
  };
  try {
    ADataset->SetFilter(AFilter);
    ADataset->SetFiltered(true);
    AWork();
  } catch (...) {
    // The filter is restored and the same exception is rethrown, so the caller sees the original
    // failure.
    restore();
    throw;
  }
  restore();
}

// Visits every record that passes AFilter with controls disabled, then returns to the
// record that was current (when it still exists) and enables controls again.
template <typename Visit>
void forEachFiltered(TDataSet* ADataSet, const QString& AFilter, Visit AVisit) {
  // Controls stay disabled for the whole walk, so attached controls don't follow each record the
  // loop moves through.
  ADataSet->DisableControls();
  // The bookmark is taken before AFilter is applied, so it marks the record that is current in the
  // caller's own view.
  const TBookmark where = ADataSet->GetBookmark();
  auto putBack = [&] {
    // putBack runs only after underFilter has restored the filter, so the bookmark is sought in
    // the caller's own view.
    if (ADataSet->BookmarkValid(where)) ADataSet->GotoBookmark(where);
    ADataSet->EnableControls();
  };
  try {
    underFilter(ADataSet, AFilter, [&] {
      // The walk starts at First. If no record passes AFilter, AVisit is never called.
      for (ADataSet->First(); !ADataSet->Eof(); ADataSet->Next()) AVisit();
    });
  } catch (...) {
    putBack();
    throw;
  }
  putBack();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Guarded state changes

bool TvxSQL::DatasetIsEditing(const TDataSet* ADataset) { return isEditing(ADataset); }

bool TvxSQL::DatasetPost(TDataSet* ADataset) {
  // Post is only called while editing or inserting. A null dataset or any other state returns
  // false without touching the dataset.
  if (!isEditing(ADataset)) return false;
  ADataset->Post();
  return true;
}

bool TvxSQL::DatasetEdit(TDataSet* ADataset) {
  // An edit or insert already in progress is left alone and returns false, as does a null dataset.
  // True means Edit was called.
  if (!ADataset || isEditing(ADataset)) return false;
  ADataset->Edit();
  return true;
}

bool TvxSQL::DatasetClose(TDataSet* ADataset) {
  // A null or already closed dataset gives false. True means Close was called.
  if (!ADataset || !ADataset->Active()) return false;
  ADataset->Close();
  return true;
}

bool TvxSQL::DatasetOpen(TDataSet* ADataset) {
  // An already open dataset gives false, so the result says whether this call opened it.
  if (!ADataset || ADataset->Active()) return false;
  ADataset->Open();
  return ADataset->Active();   // a query dataset may drop its failure and stay closed
}

bool TvxSQL::DatasetRefresh(TDataSet* ADataset, bool AOpen) {
  if (!ADataset) return false;
  // With AOpen false, a closed dataset stays closed and the result is false. With AOpen true, the
  // result is DatasetOpen's answer, that is, whether the dataset is open afterwards.
  if (!ADataset->Active()) return AOpen && DatasetOpen(ADataset);
  ADataset->Refresh();
  return true;
}

// ---------------------------------------------------------------------------------------
// The current record as text

QString TvxSQL::DatasetFieldNames(const TDataSet* ADataset, QChar ADelimiter, QChar AQuotechar) {
  if (!ADataset) return QString();
  const QStringList names = ADataset->FieldNames();
  // A null AQuotechar selects plain joining. DataSetCopyAndOpen relies on this to split the names
  // back at ';'.
  return AQuotechar.isNull() ? names.join(ADelimiter) : TStrings::WriteDelimited(names, ADelimiter, AQuotechar, true);
}

QString TvxSQL::DatasetFieldsAndValuesToText(const TDataSet* ADataset, const QString& AFields, QChar ADelimiter) {
  if (!ADataset) return QString();
  QStringList entries;
  for (const TField* f : chosenFields(ADataset, AFields, ADelimiter)) {
    // Each entry reads Name=Value. Numeric types are written as their AsString; all others go
    // through TvxStr::QuotedStr.
    const QString value = writtenAsNumber(f->DataType()) ? f->AsString() : TvxStr::QuotedStr(f->AsString());
    entries << QStringLiteral("%1=%2").arg(f->FieldName(), value);
  }
  // ADelimiter both splits AFields and separates the entries, and the entries are written with '"'
  // as the quote character.
  return TStrings::WriteDelimited(entries, ADelimiter, u'"', false);
}

QString TvxSQL::DatasetValuesToText(TDataSet* ADataset, const QString& AFields, QChar ADelimiter,
                                    const QString& AFilter) {
  if (!ADataset) return QString();
  QStringList texts;
  auto read = [&] {
    // Only one record is read: whichever is current while AFilter is in force, or the caller's
    // current record when there is no filter.
    for (const TField* f : chosenFields(ADataset, AFields, ADelimiter)) texts << f->AsString();
  };
  if (AFilter.isEmpty()) read();
  else underFilter(ADataset, AFilter, read);
  // Values are joined exactly as they are, with no quoting.
  return texts.join(ADelimiter);
}

// ---------------------------------------------------------------------------------------
// One column over filtered records

QString TvxSQL::DatasetValuesForField(TDataSet* ADataSet, const QString& AField, const QString& AFilter,
                                      QChar ADelimiter, bool AQuote) {
  QStringList values;
  // Values come in dataset order under AFilter. If no record passes, the result is an empty
  // string.
  forEachFiltered(ADataSet, AFilter, [&] { values << ADataSet->FieldByName(AField)->AsString(); });
  const QString joined = values.join(ADelimiter);
  // With AQuote set, the joined text is handed to NQuoteItems with the same delimiter.
  return AQuote ? NQuoteItems(joined, ADelimiter) : joined;
}

double TvxSQL::DatasetSumForField(TDataSet* ADataSet, const QString& AField, const QString& AFilter) {
  double sum = 0;
  // Adds AsFloat for each record that passes AFilter. For example, values 2.5, 4 and 1 sum to 7.5.
  // If no record passes, the result is 0.
  forEachFiltered(ADataSet, AFilter, [&] { sum += ADataSet->FieldByName(AField)->AsFloat(); });
  return sum;
}

// ---------------------------------------------------------------------------------------
// Copies into in-memory tables

void TvxSQL::DataSetCopyAndOpen(TDataSet* ADataSetFrom, TVirtualTable* ADataSetTo) {
  // The source is opened if needed and is left open afterwards.
  if (!ADataSetFrom->Active()) ADataSetFrom->Open();
  ADataSetTo->Close();
  // When the source is itself a virtual table, Assign copies it whole and the field-by-field copy
  // is skipped. The source's controls and position are then left untouched.
  if (auto* table = dynamic_cast<TVirtualTable*>(ADataSetFrom)) {
    ADataSetTo->Assign(table);
    ADataSetTo->Open();
    return;
  }
  // Otherwise the target's fields are dropped and rebuilt from the source's field list.
  ADataSetTo->DeleteFields();
  ADataSetFrom->DisableControls();
  ADataSetTo->DisableControls();
  const TBookmark where = ADataSetFrom->GetBookmark();
  auto putBack = [&] {
    ADataSetTo->EnableControls();
    // Controls are enabled again before the source moves back to its bookmark, on both the normal
    // and the failing path.
    ADataSetFrom->EnableControls();
    if (ADataSetFrom->BookmarkValid(where)) ADataSetFrom->GotoBookmark(where);
  };
  try {
    for (int i = 0; i < ADataSetFrom->FieldCount(); ++i) {
      const TField* f = ADataSetFrom->Fields(i);
      // String fields of size 256 or more become memo fields with size 0. A string field of size
      // 300 becomes ftMemo, while one of size 255 keeps its own type and size.
      const bool memo = IsStringType(f->DataType()) && f->Size() >= 256;
      ADataSetTo->FieldDefs().Add(f->FieldName(), memo ? TFieldType::ftMemo : f->DataType(), memo ? 0 : f->Size(),
                                  f->Required());
    }
    // The target is only opened once every field definition has been added.
    ADataSetTo->Open();
    // The names are joined with ';' and no quote character, then split at ';' again.
    const QStringList names = DatasetFieldNames(ADataSetFrom, u';', QChar()).split(u';');
    for (ADataSetFrom->First(); !ADataSetFrom->Eof(); ADataSetFrom->Next()) {
      ADataSetTo->Append();
      // Values are matched by field name, so each target field receives the source field of the
      // same name.
      for (const QString& name : names) ADataSetTo->FieldByName(name)->SetValue(ADataSetFrom->FieldByName(name)->Value());
      ADataSetTo->Post();
    }
    // The target is left on its first record. The source returns to its bookmark in putBack.
    ADataSetTo->First();
  } catch (...) {
    putBack();
    throw;
  }
  putBack();
}

void TvxSQL::DataSetCopyAndOpen(TVirtualTable* ADataSetFrom, TVirtualTable* ADataSetTo) {
  ADataSetTo->Close();
  // The five handlers are saved and cleared, so Assign and Open run without them.
  const auto afterOpen = ADataSetTo->AfterOpen, beforePost = ADataSetTo->BeforePost,
             afterPost = ADataSetTo->AfterPost, beforeScroll = ADataSetTo->BeforeScroll,
             afterScroll = ADataSetTo->AfterScroll;
  auto restore = [&] {
    ADataSetTo->AfterOpen = afterOpen;
    ADataSetTo->BeforePost = beforePost;
    ADataSetTo->AfterPost = afterPost;
    ADataSetTo->BeforeScroll = beforeScroll;
    ADataSetTo->AfterScroll = afterScroll;
  };
  ADataSetTo->AfterOpen = ADataSetTo->BeforePost = ADataSetTo->AfterPost = ADataSetTo->BeforeScroll =
      ADataSetTo->AfterScroll = nullptr;
  try {
    ADataSetTo->Assign(ADataSetFrom);
    ADataSetTo->Open();
  } catch (...) {
    // On failure the handlers are put back, but neither AfterOpen nor AfterScroll is called.
    restore();
    throw;
  }
  // AfterOpen is called by hand while the other handlers are still cleared, so any post or scroll
  // it causes runs without them.
  if (afterOpen) afterOpen(ADataSetTo);
  restore();
  // AfterScroll is called last, with every handler back in place.
  if (afterScroll) afterScroll(ADataSetTo);
}

// ---------------------------------------------------------------------------------------
// Fields

bool TvxSQL::DatasetFieldValue(const TDataSet* ADataset, const QString& AFieldName, Variant& AValue) {
  // AValue is cleared before any check, so every false return leaves it as an empty string rather
  // than the caller's old value.
  AValue = QString();
  // An inactive or empty dataset gives false even when the field exists.
  if (!ADataset || !ADataset->Active() || ADataset->IsEmpty()) return false;
  const TField* f = ADataset->FindField(AFieldName);
  if (!f) return false;
  AValue = f->Value();
  return true;
}

bool TvxSQL::IsFieldModified(const TField* AField) {
  if (!AField) return false;
  const TDataSet* d = AField->DataSet();
  // A blob field in an inserted record counts as modified when it is not null and, if it is a
  // TBlobField, holds at least one byte. A blob-type field of another class is judged on the null
  // test alone.
  if (AField->IsBlob() && d && d->State() == TDataSetState::dsInsert) {
    const auto* blob = dynamic_cast<const TBlobField*>(AField);
    return !AField->IsNull() && (!blob || blob->BlobSize() > 0);
  }
  // All other fields, and blobs outside insert, count as modified when TvxVrn::AreSame finds
  // NewValue and OldValue different.
  return !TvxVrn::AreSame({AField->NewValue(), AField->OldValue()});
}

bool TvxSQL::DatasetFindMissingFields(const TDataSet* ADataset, const QString& AFields, QChar ADelimiter,
                                      QString& AFieldsNotFound) {
  AFieldsNotFound.clear();
  // A null or inactive dataset gives false and leaves AFieldsNotFound empty.
  if (!ADataset || !ADataset->Active()) return false;
  for (const QString& name : itemsOf(AFields, ADelimiter))
    if (!ADataset->FindField(name)) AFieldsNotFound = TvxStr::AddToText(name, AFieldsNotFound, QString(ADelimiter));
  return !AFieldsNotFound.isEmpty();
}
