#pragma once
// TBlobStream: the stored value of a blob field in the current record as bytes in
// memory (text fields as UTF-8). What TDataSet::CreateBlobStream hands out unless a
// dataset keeps blobs in a form of its own.
//
// Reading streams start with the stored value; bmWrite starts empty (the field is
// emptied even when nothing is written); bmReadWrite starts with the value. A writing
// stream checks at creation that the field can be edited now and stores its bytes in
// the record when flushed, or when freed (which swallows what fails: call Flush to
// hear about it).

#include "platform/Dataset.h"
#include "platform/Streams.h"

class TBlobStream : public TBytesStream {
public:
  TBlobStream(TField* AField, TBlobStreamMode AMode);
  ~TBlobStream() override;
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  void Flush() override;

private:
  TField* FField;
  bool FModified = false;
};
