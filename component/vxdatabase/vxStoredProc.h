#pragma once
// TvxStoredProc: runs a stored procedure of a database component. A plain component
// that owns the platform's stored procedure dataset (TvxMSStoredProc) and forwards to
// it; what it adds:
// - binding to a TvxDatabase whose connection for the calling thread it takes and
//   opens before the first operation that needs the server (and it forgets the
//   component when that one is destroyed);
// - in Unicode mode the string and memo parameters read from the server become wide;
// - a snapshot of the parameters taken when the procedure name is set (RestoreParams);
// - ExecProc and Execute traced like the query dataset's open (TraceSQL,
//   OperationTraceHook); ExecProc lets every error through, Execute reports a failure
//   (OperationErrorHook, LogException) and drops it unless DontHandleException;
// - the SQL-wait cursor while VisualActive.
//
//   TvxStoredProc* p = db->CreateStoredProc();
//   p->SetStoredProcName("dbo.p_order_total");   // parameters come from the server
//   p->ParamByName("order_id").SetAsInteger(12);
//   p->ExecProc();
//   Currency total = p->ParamByName("total").Value().ToCurrency();
//
// TvxParamsInterface is a view of the parameters in which index 1 is always the first
// parameter that is not the return value, and "RETURN_VALUE" names the return value
// (the platform's "RESULT").

#include <QString>
#include <memory>

#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/odbc/MSStoredProc.h"

class TvxDatabase;
class TvxStoredProc;

// The platform's stored procedure dataset as the library derives from it.
class TvxMSStoredProcBase : public TMSStoredProc {
public:
  using TMSStoredProc::TMSStoredProc;
  QString ClassName() const override { return QStringLiteral("TvxMSStoredProcBase"); }
};

class TvxMSStoredProc : public TvxMSStoredProcBase {
public:
  using TvxMSStoredProcBase::TvxMSStoredProcBase;
  QString ClassName() const override { return QStringLiteral("TvxMSStoredProc"); }
};

class TvxParamsInterface {
public:
  explicit TvxParamsInterface(TvxStoredProc* AStoredProc) : FStoredProc(AStoredProc) {}
  int Count() const;
  // Index > 0 skips a return value that is not first (see the top).
  TParam& Items(int Index);
  void SetItems(int Index, const TParam& Value);
  // RETURN_VALUE (any letter case) stands for RESULT; raises when absent.
  TParam& ParamByName(const QString& Value);
  TParam* FindParam(const QString& Value);

private:
  int MapIndex(int Index);
  static QString MapName(const QString& Value);
  TvxStoredProc* FStoredProc;
};

class TvxStoredProc : public TComponent {
public:
  explicit TvxStoredProc(TComponent* AOwner = nullptr);
  ~TvxStoredProc() override;

  // --- binding ---
  TvxDatabase* Database() const { return FDatabase; }
  void SetDatabase(TvxDatabase* Value);

  // --- the procedure and its parameters ---
  const QString& StoredProcName() const { return FDataset->StoredProcName(); }
  void SetStoredProcName(const QString& Value);
  TParams& Params() { return FDataset->Params(); }
  TParam* FindParam(const QString& AName) { return FDataset->FindParam(AName); }
  TParam& ParamByName(const QString& AName) { return FDataset->ParamByName(AName); }
  TvxParamsInterface& ParamsInterface() { return *FParamsInterface; }
  // The parameters as they were right after the last SetStoredProcName.
  const TParams& ParamsFirst() const { return FParamsFirst; }
  void RestoreParams();
  // Sets a date-time parameter, a zero, empty or null value as NULL; false (and nothing
  // changed) when the parameter is missing or not of type date-time.
  bool ParamSmallDateTime(const QString& AParamName, const Variant& AValue);
  void SetParamAsCursor(const QString&) {}
  // "@name := value" per parameter, CR LF between them.
  QString ParamsText();

  // --- running ---
  void ExecProc();
  void Execute();
  void Open();
  bool OpenNext();
  void Prepare();
  void PrepareSQL();
  void UnPrepare() { FDataset->UnPrepare(); }
  bool Prepared() const { return FDataset->Prepared(); }
  void BreakExec() { FDataset->BreakExec(); }
  bool Active() const { return FDataset->Active(); }
  void SetActive(bool Value);
  void Close() { FDataset->Close(); }

  // --- the rows ---
  void First() { FDataset->First(); }
  void Next() { FDataset->Next(); }
  void Last();
  bool Bof() const { return FDataset->Bof(); }
  bool Eof() const { return FDataset->Eof(); }
  int RecordCount() const { return FDataset->RecordCount(); }
  int RecNo() const { return FDataset->RecNo(); }
  bool Fetched() const { return FDataset->Fetched(); }
  bool IsEmpty() const { return !FDataset->Active() || FDataset->IsEmpty(); }
  int FieldCount() const { return FDataset->FieldCount(); }
  TField* Fields(int i) const { return FDataset->Fields(i); }
  TField* FieldByName(const QString& AName) const { return FDataset->FieldByName(AName); }
  TField* FindField(const QString& AName) const { return FDataset->FindField(AName); }
  TFieldDefs& FieldDefList() { return FDataset->FieldDefs(); }
  // The procedure dataset, whatever the name.
  TDataSet* GetResultAsDataset(const QString&) { return FDataset; }
  TvxMSStoredProc* Dataset() const { return FDataset; }

  // --- forwarded settings ---
  bool FetchAll() const { return FDataset->FetchAll(); }
  // Only a database with multiple active result sets lets fetch-all go off.
  void SetFetchAll(bool Value);
  int FetchRows() const { return FDataset->FetchRows(); }
  void SetFetchRows(int v) { FDataset->SetFetchRows(v); }
  bool CachedUpdates() const { return FDataset->CachedUpdates(); }
  void SetCachedUpdates(bool v) { FDataset->SetCachedUpdates(v); }
  bool Debug() const { return FDataset->Debug(); }
  void SetDebug(bool v) { FDataset->SetDebug(v); }
  bool ReadOnly() const { return FDataset->ReadOnly(); }
  void SetReadOnly(bool v) { FDataset->SetReadOnly(v); }
  bool UniDirectional() const { return FDataset->UniDirectional(); }
  void SetUniDirectional(bool v) { FDataset->SetUniDirectional(v); }
  TRefreshOptions& RefreshOptions() { return FDataset->RefreshOptions(); }
  TMSDataSetOptions& Options() { return FDataset->Options(); }
  TStringList& SQLInsert() { return FDataset->SQLInsert(); }
  TStringList& SQLUpdate() { return FDataset->SQLUpdate(); }
  TStringList& SQLDelete() { return FDataset->SQLDelete(); }
  TStringList& SQLRefresh() { return FDataset->SQLRefresh(); }
  void SetSQLInsert(const TStrings& v) { FDataset->SQLInsert().Assign(v); }
  void SetSQLUpdate(const TStrings& v) { FDataset->SQLUpdate().Assign(v); }
  void SetSQLDelete(const TStrings& v) { FDataset->SQLDelete().Assign(v); }
  void SetSQLRefresh(const TStrings& v) { FDataset->SQLRefresh().Assign(v); }
  TMSCursorType MSCursorType() const { return FDataset->CursorType(); }
  void SetMSCursorType(TMSCursorType v) { FDataset->SetCursorType(v); }
  int CommandTimeout() const { return FDataset->CommandTimeout(); }
  void SetCommandTimeout(int v) { FDataset->SetCommandTimeout(v); }
  int MSCommandTimeout() const { return CommandTimeout(); }
  void SetMSCommandTimeout(int v) { SetCommandTimeout(v); }
  const QString& MSUpdatingTable() const { return FDataset->UpdatingTable(); }
  void SetMSUpdatingTable(const QString& v) { FDataset->SetUpdatingTable(v); }
  bool TrimFixedChar() const { return FDataset->Options().TrimFixedChar; }
  // Always sets true.
  void SetTrimFixedChar(bool) { FDataset->Options().TrimFixedChar = true; }
  bool TrimVarChar() const { return FDataset->Options().TrimVarChar; }
  // Always sets true.
  void SetTrimVarChar(bool) { FDataset->Options().TrimVarChar = true; }
  // Kept for forms of the other database product; no effect.
  bool ORAAutoCommit() const { return FDummy; }
  void SetORAAutoCommit(bool v) { FDummy = v; }
  bool ORALocalUpdate() const { return FDummy; }
  void SetORALocalUpdate(bool v) { FDummy = v; }
  bool ORANonBlocking() const { return FDummy; }
  void SetORANonBlocking(bool v) { FDummy = v; }
  QString ORASQLLock() const { return QString(); }
  void SetORASQLLock(const QString&) {}
  bool DontHandleException() const { return FDontHandleException; }
  void SetDontHandleException(bool v) { FDontHandleException = v; }
  bool VisualActive() const { return FVisualActive; }
  void SetVisualActive(bool v) { FVisualActive = v; }

  QString ClassName() const override { return QStringLiteral("TvxStoredProc"); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  // Gives the dataset the bound database's connection for this thread and opens it.
  void EnsureConnection();
  // ExecProc and Execute: cursor, connection, the before-trace; ARun runs and gives the
  // record count; then the after-trace.
  void RunTraced(const QString& ABefore, const QString& ABeforeHook, const QString& AAfter,
                 const QString& AAfterHook, const std::function<int()>& ARun);

  TParams FParamsFirst;
  bool FDummy = false;
  TvxDatabase* FDatabase = nullptr;
  TvxMSStoredProc* FDataset = nullptr;   // owned as a component of this one
  std::unique_ptr<TvxParamsInterface> FParamsInterface;
  bool FDontHandleException = false;
  bool FVisualActive = true;
};
