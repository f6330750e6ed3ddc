#pragma once
// TvxSQL: SQL text helpers. This part holds the process-wide Unicode switch and the
// field-type rewrite that data components consult when they create fields.

#include "lib/vxLibBase.h"
#include "platform/Dataset.h"

class TvxSQL : public TvxLibBase {
public:
  TvxSQL();
  ~TvxSQL() override;

  // The Unicode mode: one value for the whole process, off at start. Every instance
  // reads and writes the same switch.
  bool IsUnicode() const { return GetIsUnicode(); }
  void SetIsUnicode(bool value);
  static bool GetIsUnicode();

  // In Unicode mode ftString becomes ftWideString; every other type is kept.
  static TFieldType NDataType(TFieldType ADataType);
  // In Unicode mode gives every field definition of the dataset the type NDataType
  // chooses, keeping its size; returns how many changed (0 outside Unicode mode).
  static int NDatasetFields(TDataSet* ADataset);
};
