#pragma once
// The dataset and field model every data component builds on.
//
// A TDataSet holds its rows in memory (TRecordStore) and walks them with a cursor.
// Subclasses supply where rows come from and where changes go through a few
// virtual steps: InternalInitFieldDefs / InternalOpen (define the columns, load or
// start fetching rows), FetchMoreRows (rows fetched on demand), InternalPost and
// InternalDelete (apply a change elsewhere before it is taken into memory), and
// InternalClose. The public operations (Open, First, Next, Append, Post, ...) run
// the framework's state machine around those steps and fire the before/after
// events. Fields are TField objects owned by the dataset (or, for persistent
// fields declared by a form, by the form) and read or write the current record.
//
// States: dsInactive (closed), dsBrowse (cursor on a stored row or on nothing),
// dsEdit (the current row is copied into an edit buffer), dsInsert (a new row in
// the edit buffer, not yet stored). Post stores the buffer; Cancel drops it.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/FilterExpression.h"
#include "platform/Variant.h"

enum class TFieldType {
  ftUnknown,
  ftString, ftFixedChar, ftWideString, ftFixedWideChar,
  ftShortint, ftByte, ftSmallint, ftWord, ftInteger, ftLongWord, ftLargeint, ftAutoInc,
  ftBoolean,
  ftFloat, ftSingle, ftExtended, ftCurrency, ftBCD, ftFMTBcd,
  ftDate, ftTime, ftDateTime, ftTimeStamp,
  ftBytes, ftVarBytes, ftBlob, ftMemo, ftWideMemo, ftGraphic,
  ftGuid, ftVariant
};

QString FieldTypeName(TFieldType t);
bool IsStringType(TFieldType t);    // single-byte or wide, fixed or variable, and GUID
bool IsBlobType(TFieldType t);      // blob, memo, wide memo, graphic
bool IsNumericType(TFieldType t);   // integer kinds, float kinds, currency, BCD

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TDataSet;
class TField;
class TDataSource;
class TStream;

// How a blob stream of a field is opened (TDataSet::CreateBlobStream).
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// ---------------------------------------------------------------------------
// Field definitions: the columns a dataset offers, before field objects exist.

class TFieldDef {
public:
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;          // characters for strings, bytes for byte fields, digits after the point for BCD
  int Precision = 0;     // total digits for BCD
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  int FieldNo = 0;       // 1-based position among the definitions
  QString Origin;        // "table.column" where the column comes from, when known

  // The field of this column, owned by and added to ADataSet (which must be closed);
  // its component name is the dataset's name followed by the column name.
  TField* CreateField(TDataSet* ADataSet) const;
};

class TFieldDefs {
public:
  int Count() const { return FItems.size(); }
  TFieldDef& Items(int i) { return FItems[i]; }
  const TFieldDef& Items(int i) const { return FItems[i]; }
  TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
  int IndexOf(const QString& name) const;            // case-insensitive, -1 when absent
  TFieldDef* Find(const QString& name);              // null when absent
  void Clear() { FItems.clear(); }
  bool IsEmpty() const { return FItems.isEmpty(); }
  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  QVector<TFieldDef> FItems;
};

// ---------------------------------------------------------------------------
// Fields.

class TField : public TComponent {
public:
  using TFieldGetTextEvent = std::function<void(TField* Sender, QString& Text, bool DisplayText)>;
  using TFieldSetTextEvent = std::function<void(TField* Sender, const QString& Text)>;
  using TFieldNotifyEvent = std::function<void(TField* Sender)>;

  explicit TField(TComponent* AOwner = nullptr, TFieldType type = TFieldType::ftUnknown);
  ~TField() override;

  // Binding.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* ds);

  // Description.
  const QString& FieldName() const { return FFieldName; }
  void SetFieldName(const QString& v) { FFieldName = v; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType t) { FDataType = t; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind k) { FFieldKind = k; }
  int FieldNo() const { return FFieldNo; }
  int Index() const;                                   // position in the dataset's field list
  int Size() const { return FSize; }
  void SetSize(int v) { FSize = v; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int v) { FPrecision = v; }
  bool Required() const { return FRequired; }
  void SetRequired(bool v) { FRequired = v; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { FVisible = v; }
  QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const QString& v) { FDisplayLabel = v; }
  int DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }
  void SetDisplayWidth(int v) { FDisplayWidth = v; }
  const QString& Origin() const { return FOrigin; }
  void SetOrigin(const QString& v) { FOrigin = v; }
  const QString& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const QString& v) { FDisplayFormat = v; }
  const QString& EditFormat() const { return FEditFormat; }
  void SetEditFormat(const QString& v) { FEditFormat = v; }
  const QString& EditMask() const { return FEditMask; }
  void SetEditMask(const QString& v) { FEditMask = v; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment a) { FAlignment = a; }
  bool IsBlob() const { return IsBlobType(FDataType); }
  bool Calculated() const { return FFieldKind == TFieldKind::fkCalculated || FFieldKind == TFieldKind::fkInternalCalc; }

  // The value of the current record.
  Variant Value() const;
  void SetValue(const Variant& v);
  bool IsNull() const;
  void Clear() { SetValue(Variant::Null()); }
  Variant OldValue() const;   // value as stored before the pending edit; Null while inserting
  Variant NewValue() const { return Value(); }

  QString AsString() const;
  void SetAsString(const QString& v);
  int AsInteger() const;
  void SetAsInteger(int v);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t v);
  double AsFloat() const;
  void SetAsFloat(double v);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency v);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);
  QByteArray AsBytes() const;
  void SetAsBytes(const QByteArray& v);
  Variant AsVariant() const { return Value(); }
  void SetAsVariant(const Variant& v) { SetValue(v); }

  // Text as shown (DisplayText) or edited (Text): through OnGetText when assigned.
  QString DisplayText() const { return GetTextVia(true); }
  QString Text() const { return GetTextVia(false); }
  // Editing by text: through OnSetText when assigned, else SetAsString.
  void SetText(const QString& v);

  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

  QString ClassName() const override { return QStringLiteral("TField"); }

protected:
  // Converts a value to the field's own storage type; raises EDatabaseError for a value
  // the field cannot hold. Null stays Null.
  virtual Variant Normalize(const Variant& v) const;
  // How a stored value becomes text: plain (AsString), for editing (Text: EditFormat,
  // else DisplayFormat) or for showing (DisplayText: DisplayFormat). No OnGetText here.
  enum class TextKind { Plain, Edit, Display };
  virtual QString FormatValue(const Variant& v, TextKind kind) const;
  virtual int DefaultDisplayWidth() const { return FSize > 0 ? FSize : 10; }
  [[noreturn]] void ConversionError(const QString& text, const char* kind) const;
  // Where the value of the current record comes from and goes to (a normalized value);
  // the defaults use the record itself.
  virtual Variant ReadValue() const;
  virtual void WriteValue(Variant v);

private:
  friend class TDataSet;
  QString GetTextVia(bool display) const;

  TDataSet* FDataSet = nullptr;
  QString FFieldName;
  TFieldType FDataType;
  TFieldKind FFieldKind = TFieldKind::fkData;
  int FFieldNo = 0;
  int FSlot = -1;          // position of the value in a record
  int FSize = 0;
  int FPrecision = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  QString FDisplayLabel;
  int FDisplayWidth = 0;
  QString FOrigin;
  QString FDisplayFormat;
  QString FEditFormat;
  QString FEditMask;
  TAlignment FAlignment = TAlignment::taLeftJustify;
};

// Typed fields. Each keeps its values in one storage kind and converts on the way in.
#define VX_FIELD_CLASS(Name, Base, Type)                                              \
  class Name : public Base {                                                          \
  public:                                                                             \
    explicit Name(TComponent* AOwner = nullptr, TFieldType t = TFieldType::Type)      \
        : Base(AOwner, t) {}                                                          \
    QString ClassName() const override { return QStringLiteral(#Name); }              \
  };

class TStringField : public TField {
public:
  explicit TStringField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftString);
  bool FixedChar() const { return DataType() == TFieldType::ftFixedChar || DataType() == TFieldType::ftFixedWideChar; }
  QString ClassName() const override { return QStringLiteral("TStringField"); }

protected:
  Variant Normalize(const Variant& v) const override;
};
VX_FIELD_CLASS(TWideStringField, TStringField, ftWideString)
VX_FIELD_CLASS(TGuidField, TStringField, ftGuid)

class TNumericField : public TField {
public:
  using TField::TField;
  QString ClassName() const override { return QStringLiteral("TNumericField"); }

protected:
  QString FormatValue(const Variant& v, TextKind kind) const override;
};

class TIntegerField : public TNumericField {
public:
  explicit TIntegerField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftInteger);
  QString ClassName() const override { return QStringLiteral("TIntegerField"); }
  int64_t MinValue() const;
  int64_t MaxValue() const;

protected:
  Variant Normalize(const Variant& v) const override;
};
VX_FIELD_CLASS(TSmallintField, TIntegerField, ftSmallint)
VX_FIELD_CLASS(TShortintField, TIntegerField, ftShortint)
VX_FIELD_CLASS(TByteField, TIntegerField, ftByte)
VX_FIELD_CLASS(TWordField, TIntegerField, ftWord)
VX_FIELD_CLASS(TLongWordField, TIntegerField, ftLongWord)
VX_FIELD_CLASS(TLargeintField, TIntegerField, ftLargeint)
VX_FIELD_CLASS(TAutoIncField, TIntegerField, ftAutoInc)

class TFloatField : public TNumericField {
public:
  explicit TFloatField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftFloat);
  QString ClassName() const override { return QStringLiteral("TFloatField"); }

protected:
  Variant Normalize(const Variant& v) const override;
};
VX_FIELD_CLASS(TSingleField, TFloatField, ftSingle)
VX_FIELD_CLASS(TExtendedField, TFloatField, ftExtended)
VX_FIELD_CLASS(TFMTBCDField, TFloatField, ftFMTBcd)

class TCurrencyField : public TNumericField {
public:
  explicit TCurrencyField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftCurrency);
  QString ClassName() const override { return QStringLiteral("TCurrencyField"); }

protected:
  Variant Normalize(const Variant& v) const override;
};
VX_FIELD_CLASS(TBCDField, TCurrencyField, ftBCD)

class TBooleanField : public TField {
public:
  explicit TBooleanField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftBoolean);
  QString ClassName() const override { return QStringLiteral("TBooleanField"); }

protected:
  Variant Normalize(const Variant& v) const override;
  QString FormatValue(const Variant& v, TextKind kind) const override;
};

class TDateTimeField : public TField {
public:
  explicit TDateTimeField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftDateTime);
  QString ClassName() const override { return QStringLiteral("TDateTimeField"); }

protected:
  Variant Normalize(const Variant& v) const override;
  QString FormatValue(const Variant& v, TextKind kind) const override;
};
VX_FIELD_CLASS(TDateField, TDateTimeField, ftDate)
VX_FIELD_CLASS(TTimeField, TDateTimeField, ftTime)
VX_FIELD_CLASS(TSQLTimeStampField, TDateTimeField, ftTimeStamp)

// The value of a blob field travels through its dataset's blob stream
// (TDataSet::CreateBlobStream), so a dataset can keep blobs in a stored form of its own
// (compressed, say); NULL stays NULL without a stream. Text fields take their text as
// UTF-8 bytes there.
class TBlobField : public TField {
public:
  explicit TBlobField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftBlob);
  QString ClassName() const override { return QStringLiteral("TBlobField"); }
  int BlobSize() const;
  bool IsText() const { return DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftWideMemo; }
  // The content: the whole of a stream, or written at a stream's position.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

protected:
  Variant Normalize(const Variant& v) const override;
  QString FormatValue(const Variant& v, TextKind kind) const override;
  Variant ReadValue() const override;
  void WriteValue(Variant v) override;
};
VX_FIELD_CLASS(TGraphicField, TBlobField, ftGraphic)
VX_FIELD_CLASS(TBytesField, TBlobField, ftBytes)
VX_FIELD_CLASS(TVarBytesField, TBlobField, ftVarBytes)
VX_FIELD_CLASS(TMemoField, TBlobField, ftMemo)
VX_FIELD_CLASS(TWideMemoField, TBlobField, ftWideMemo)

class TVariantField : public TField {
public:
  explicit TVariantField(TComponent* AOwner = nullptr, TFieldType t = TFieldType::ftVariant) : TField(AOwner, t) {}
  QString ClassName() const override { return QStringLiteral("TVariantField"); }
};

// Creates the field object that fits a type (TStringField for strings, ...).
TField* CreateFieldOfType(TFieldType type, TComponent* owner);

// ---------------------------------------------------------------------------
// Parameters of a statement or procedure.

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
  TParam() = default;
  TParam(const QString& name, TParamType type = TParamType::ptInput) : FName(name), FParamType(type) {}

  const QString& Name() const { return FName; }
  void SetName(const QString& v) { FName = v; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType t) { FDataType = t; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType t) { FParamType = t; }
  int Size() const { return FSize; }
  void SetSize(int v) { FSize = v; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int v) { FPrecision = v; }
  int NumericScale() const { return FNumericScale; }
  void SetNumericScale(int v) { FNumericScale = v; }

  const Variant& Value() const { return FValue; }
  // Assigning a value leaves the data type alone unless it is still unknown, when it
  // is taken from the value.
  void SetValue(const Variant& v);
  bool IsNull() const { return FValue.IsEmptyOrNull(); }
  void Clear() { FValue = Variant::Null(); }

  QString AsString() const { return FValue.IsEmptyOrNull() ? QString() : FValue.ToString(); }
  void SetAsString(const QString& v) { FDataType = TFieldType::ftString; FValue = v; }
  void SetAsWideString(const QString& v) { FDataType = TFieldType::ftWideString; FValue = v; }
  void SetAsMemo(const QString& v) { FDataType = TFieldType::ftMemo; FValue = v; }
  void SetAsWideMemo(const QString& v) { FDataType = TFieldType::ftWideMemo; FValue = v; }
  int AsInteger() const { return FValue.IsEmptyOrNull() ? 0 : FValue.ToInt(); }
  void SetAsInteger(int v) { FDataType = TFieldType::ftInteger; FValue = v; }
  int64_t AsLargeInt() const { return FValue.IsEmptyOrNull() ? 0 : FValue.ToInt64(); }
  void SetAsLargeInt(int64_t v) { FDataType = TFieldType::ftLargeint; FValue = v; }
  double AsFloat() const { return FValue.IsEmptyOrNull() ? 0 : FValue.ToDouble(); }
  void SetAsFloat(double v) { FDataType = TFieldType::ftFloat; FValue = v; }
  void SetAsCurrency(Currency v) { FDataType = TFieldType::ftCurrency; FValue = v; }
  TDateTime AsDateTime() const { return FValue.IsEmptyOrNull() ? 0 : FValue.ToDate(); }
  void SetAsDateTime(TDateTime v) { FDataType = TFieldType::ftDateTime; FValue = Variant::FromDate(v); }
  bool AsBoolean() const { return !FValue.IsEmptyOrNull() && FValue.ToBool(); }
  void SetAsBoolean(bool v) { FDataType = TFieldType::ftBoolean; FValue = v; }
  void SetAsBytes(const QByteArray& v) { FDataType = TFieldType::ftBlob; FValue = v; }

  // Takes type and value from a field (used when a field's value feeds a statement).
  void AssignField(const TField* f);

private:
  QString FName;
  TFieldType FDataType = TFieldType::ftUnknown;
  TParamType FParamType = TParamType::ptInput;
  int FSize = 0;
  int FPrecision = 0;
  int FNumericScale = 0;
  Variant FValue;
};

class TParams {
public:
  int Count() const { return FItems.size(); }
  TParam& Items(int i) { return *FItems[i]; }
  const TParam& Items(int i) const { return *FItems[i]; }
  TParam& Add(const QString& name, TParamType type = TParamType::ptInput);
  TParam* FindParam(const QString& name);            // case-insensitive
  TParam& ParamByName(const QString& name);          // raises EDatabaseError when absent
  void Clear() { FItems.clear(); }
  // Keeps the values of parameters whose names survive, for a re-parsed statement.
  void AssignValues(const TParams& source);

private:
  QVector<std::shared_ptr<TParam>> FItems;
};

// ---------------------------------------------------------------------------
// Records and their store.

using TRecord = QVector<Variant>;

// Rows held in memory in cursor order. Removing at either end is cheap, so emptying a
// table from its first row is linear in its size.
class TRecordStore {
public:
  int Count() const { return FRows.size(); }
  const TRecord& At(int i) const { return FRows[i].Values; }
  TRecord& At(int i) { return FRows[i].Values; }
  uint64_t IdAt(int i) const { return FRows[i].Id; }
  int Insert(int index, TRecord values);       // returns the index
  void Remove(int index) { FRows.removeAt(index); }
  void Clear() { FRows.clear(); }
  int IndexOfId(uint64_t id, int hint) const;  // -1 when gone
  void Reserve(int n) { FRows.reserve(n); }

private:
  struct Row {
    uint64_t Id;
    TRecord Values;
  };
  QList<Row> FRows;
  uint64_t FNextId = 1;
};

// A bookmark names one stored row and survives inserts and deletes of others.
struct TBookmark {
  uint64_t Id = 0;
  int Hint = -1;
  bool IsValid() const { return Id != 0; }
};

// ---------------------------------------------------------------------------
// The dataset.

class TDataSet : public TComponent {
public:
  using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;

  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;

  // Structure.
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  int FieldCount() const { return FFields.size(); }
  TField* Fields(int i) const { return FFields.at(i); }
  TField* FindField(const QString& name) const;      // case-insensitive; null when absent
  TField* FieldByName(const QString& name) const;    // raises "Field 'X' not found"
  QStringList FieldNames() const;
  // Fields created by the dataset from its definitions (not persistent ones).
  bool DefaultFields() const { return FDefaultFields; }

  // State.
  TDataSetState State() const { return FState; }
  bool Active() const { return FState != TDataSetState::dsInactive; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Modified() const { return FModified; }

  // Navigation.
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const;
  int RecNo() const;                    // 1-based; -1 while inserting or when empty
  void SetRecNo(int value);
  virtual int RecordCount() const;      // rows held so far (all of them once fetched)

  // Editing.
  void Append();
  void Insert();
  void Edit();
  // Virtual so that a dataset can bracket posting (e.g. with a transaction of its own).
  virtual void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();               // posts a pending edit, or cancels an unmodified insert
  void AppendRecord(const QVector<Variant>& values);

  // Bookmarks.
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& b);
  bool BookmarkValid(const TBookmark& b) const;

  // Shows the rows anew. Rows held in memory are current already; a dataset whose rows
  // come from elsewhere reads them again and returns to the same row number.
  virtual void Refresh();

  // Filtering. While Filtered is on and Filter is not blank, navigation, Locate, IsEmpty
  // and RecordCount see only the rows the expression accepts (platform/FilterExpression.h;
  // RecNo and bookmarks still count and name stored rows);
  // changing either on an open dataset moves to the first such row. Setting an invalid
  // expression while filtering (or switching filtering on with one) raises
  // EDatabaseError and changes nothing.
  const QString& Filter() const { return FFilter; }
  void SetFilter(const QString& AFilter);
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool AValue);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions AValue);

  // Locate: the first row whose fields (';'-separated names) equal the values.
  bool Locate(const QString& keyFields, const QVector<Variant>& keyValues, bool caseInsensitive = false);

  // Bound views.
  void DisableControls() { ++FDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;

  QString ClassName() const override { return QStringLiteral("TDataSet"); }

  // Raised for operations that need an open dataset.
  void CheckActive() const;
  void CheckInactive() const;
  // Raised when the field cannot take a value now (not editing, read-only).
  void CheckEditState(const TField* f) const;
  // The value of a blob field in the current record as a stream (the caller owns it).
  // Writing streams store what was written when flushed or freed.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Raises EDatabaseError with the framework's prefix "Name: " when the dataset has a name.
  [[noreturn]] void DatabaseError(const QString& message) const;

  // The value of a field in any row (0-based), as a view shows it: the pending edit for
  // the current row while editing, else the stored row. Null past the rows held.
  Variant GetFieldValueAt(int row, const TField* f) const;
  // The row a view should show while a new row is being inserted (-1 otherwise).
  int InsertingAt() const { return FState == TDataSetState::dsInsert ? FInsertAt : -1; }

  // Called by fields.
  Variant GetFieldValue(const TField* f) const;
  void SetFieldValue(TField* f, Variant v);
  Variant GetFieldOldValue(const TField* f) const;

  // Bound data sources (maintained by TDataSource).
  void AddDataSource(TDataSource* s);
  void RemoveDataSource(TDataSource* s);

protected:
  // Steps for subclasses. The defaults keep rows in memory only.
  virtual void InternalInitFieldDefs() {}
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  // Makes more rows available at the end of the store; false when there are no more.
  virtual bool FetchMoreRows() { return false; }
  // Applies a posted row elsewhere (a server) before it is stored; raising stops the post.
  virtual void InternalPost(bool inserting, TRecord& values, const TRecord* oldValues) {}
  virtual void InternalDelete(const TRecord& values) {}
  // Creates the field objects for the definitions when no persistent fields exist.
  virtual void CreateFields();
  // Steps around open and close that subclasses extend (each runs the matching event).
  virtual void DoBeforeOpen() { if (BeforeOpen) BeforeOpen(this); }
  virtual void DoAfterOpen() { if (AfterOpen) AfterOpen(this); }
  virtual void DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
  virtual void DoAfterClose() { if (AfterClose) AfterClose(this); }
  virtual void DoBeforeEdit() { if (BeforeEdit) BeforeEdit(this); }
  virtual void DoBeforePost() { if (BeforePost) BeforePost(this); }
  virtual void DoAfterPost() { if (AfterPost) AfterPost(this); }
  virtual void DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
  virtual void DoAfterDelete() { if (AfterDelete) AfterDelete(this); }
  // The whole open sequence; subclasses may wrap it.
  virtual void OpenCursor();
  virtual void CloseCursor();

  TRecordStore& Store() { return FStore; }
  const TRecordStore& Store() const { return FStore; }
  // Fetches until the store holds index, or no more rows come.
  bool EnsureFetched(int index);
  void FetchAll();
  void SetState(TDataSetState s);
  // Tells bound views that the rows or the current row changed.
  void DataEvent(int kind, TField* field = nullptr);
  void ResetCursorAfterLoad();

private:
  friend class TField;
  void BindFields();
  void AddField(TField* f);
  void RemoveField(TField* f);
  void DestroyDefaultFields();
  const TRecord* CurrentRecord() const;
  void CheckRequiredFields();
  // Filtering: whether a stored row passes, and the next / prior row that does (-1: none).
  void ApplyFilter(const QString& AFilter, bool AFiltered, TFilterOptions AOptions);
  bool RowAccepted(int row) const;
  int NextAcceptedRow(int row);
  int PriorAcceptedRow(int row) const;
  void DoScroll(const std::function<void()>& move);
  void ClearBuffers();

  TFieldDefs FFieldDefs;
  QVector<TField*> FFields;
  bool FDefaultFields = false;
  TDataSetState FState = TDataSetState::dsInactive;
  TRecordStore FStore;
  int FCurrent = -1;           // index of the current stored row, -1 when none
  bool FEof = true;
  bool FBof = true;
  TRecord FEditBuffer;         // the row being edited or inserted
  int FInsertAt = -1;          // where an inserted row goes
  bool FModified = false;
  int FDisableCount = 0;
  bool FEventPending = false;
  QVector<TDataSource*> FDataSources;
  int FSlotCount = 0;
  QString FFilter;
  bool FFiltered = false;
  TFilterOptions FFilterOptions;
  std::unique_ptr<TFilterExpression> FFilterExpression;   // set while filtering with a non-blank filter
};

// ---------------------------------------------------------------------------
// Data sources and links: how views learn about changes of a dataset.

enum TDataEventKind { deDataSetChange, deRecordChange, deDataSetScroll, deUpdateState, deFieldChange, deActiveChange };

class TDataLink {
public:
  virtual ~TDataLink();
  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* s);
  TDataSet* DataSet() const;
  bool Active() const;

  // What a view overrides.
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled(int distance) {}
  virtual void RecordChanged(TField* field) {}
  virtual void EditingChanged() {}

private:
  friend class TDataSource;
  TDataSource* FDataSource = nullptr;
};

class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TDataSource() override;
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* ds);
  QString ClassName() const override { return QStringLiteral("TDataSource"); }

  void NotifyLinks(int kind, TField* field);
  void AddLink(TDataLink* l) { FLinks.append(l); }
  void RemoveLink(TDataLink* l) { FLinks.removeAll(l); }

private:
  TDataSet* FDataSet = nullptr;
  QVector<TDataLink*> FLinks;
};
