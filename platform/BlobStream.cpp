/*
 * Presents a blob field's value in the current record as a byte stream held in memory. The
 * constructor first checks that the field has a dataset. For any mode other than bmRead it also
 * checks that the field can be edited now. It then either starts empty and marked modified
 * (bmWrite) or loads the stored bytes. Write and SetSize set the modified flag, and Flush writes
 * the buffer back through SetFieldValue: as text for memo types, as bytes otherwise.
 */
#include "platform/BlobStream.h"

namespace {
QByteArray StoredBytes(TField* AField) {
  const Variant v = AField->DataSet()->GetFieldValue(AField);
  if (v.IsEmptyOrNull()) return QByteArray();
  // A string value is handed out as its UTF-8 bytes, so memo text and binary data both reach the
  // stream as raw bytes.
  return v.IsStr() ? v.StrRef().toUtf8() : v.ToByteArray();
}

TField* CheckedField(TField* AField) {
  if (!AField || !AField->DataSet())
    throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(AField ? AField->DisplayLabel() : QString()));
  return AField;
}
}  // namespace

TBlobStream::TBlobStream(TField* AField, TBlobStreamMode AMode) : FField(CheckedField(AField)) {
  if (AMode != TBlobStreamMode::bmRead) FField->DataSet()->CheckEditState(FField);
  if (AMode == TBlobStreamMode::bmWrite) FModified = true;
  else FData = StoredBytes(FField);
}

TBlobStream::~TBlobStream() {
  try {
    Flush();
  } catch (...) {
    // Freed without Flush: nobody is left to tell.
  }
}

int64_t TBlobStream::Write(const void* buffer, int64_t count) {
  FModified = true;
  return TBytesStream::Write(buffer, count);
}

void TBlobStream::SetSize(int64_t newSize) {
  FModified = true;
  TBytesStream::SetSize(newSize);
}

void TBlobStream::Flush() {
  // The flag is cleared before storing, so if SetFieldValue throws, the destructor's own Flush
  // does not try again.
  if (!FModified) return;
  FModified = false;
  const bool text = FField->DataType() == TFieldType::ftMemo || FField->DataType() == TFieldType::ftWideMemo;
  FField->DataSet()->SetFieldValue(FField, text ? Variant(QString::fromUtf8(FData)) : Variant(FData));
}
