#pragma once
// The in-memory table: a dataset whose rows live only in memory, defined by its
// field definitions or by persistent fields declared by a form.
//
// TVirtualTable is the plain table; TvxVirtualTableBase adds one policy: in Unicode
// mode (of the SQL helper, or as the host's hooks answer IsUnicode), string field
// definitions become wide before field objects are created from them, as long as the
// table has never been opened.

#include "platform/Dataset.h"

class TVirtualTable : public TDataSet {
public:
  explicit TVirtualTable(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}

  // Copies the structure (field definitions from the source's fields) and every row
  // of another dataset; the source's cursor is put back where it was.
  virtual void Assign(TDataSet* Source);
  // Creates field objects from the definitions now, before the table is opened.
  void CreateTableFields();

  QString ClassName() const override { return QStringLiteral("TVirtualTable"); }

protected:
  void InternalInitFieldDefs() override;
};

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
