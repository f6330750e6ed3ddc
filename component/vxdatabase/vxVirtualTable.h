#pragma once
// The library's in-memory table. TVirtualTable (platform/VirtualTable.h) is the plain
// table; TvxVirtualTableBase adds one policy: in Unicode mode, string field
// definitions become wide before field objects are created from them, as long as the
// table has never been opened.

#include "platform/VirtualTable.h"

class TvxVirtualTableBase : public TVirtualTable {
public:
  explicit TvxVirtualTableBase(TComponent* AOwner = nullptr);

  // True only while the conversion is wanted and the table is not active.
  bool ChangeToUnicode() const { return FChangeToUnicode && !Active(); }
  void SetChangeToUnicode(bool value) { FChangeToUnicode = value; }

  void Assign(TDataSet* Source) override;
  void SetActive(bool Value) override;

  QString ClassName() const override { return QStringLiteral("TvxVirtualTableBase"); }

protected:
  void CreateFields() override;

private:
  bool FChangeToUnicode;
};

class TvxVirtualTable : public TvxVirtualTableBase {
public:
  using TvxVirtualTableBase::TvxVirtualTableBase;
  QString ClassName() const override { return QStringLiteral("TvxVirtualTable"); }
};
