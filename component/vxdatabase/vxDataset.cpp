/*
 * Extends the platform's query dataset with the library's policies: binding to a database
 * component, traced and hooked opening, an optional per-post transaction, row-level-security
 * impersonation, compressed blob streams and copying settings to another dataset. Opening runs
 * SetActive, then SetActiveTraced, then the base class, which calls DoBeforeOpen, OpenCursor and
 * DoAfterOpen in turn. DoBeforeOpen disables controls, and they are enabled again in DoAfterOpen
 * or in the failure path of any of the three steps. The module-level hooks and TraceSQL are shared
 * by every dataset, and each Call... helper does nothing while its hook is unassigned.
 */
#include "component/vxdatabase/vxDataset.h"

#include <chrono>

#include "common/vxCommonFunct.h"
#include "component/log/vxMeasureTime.h"
#include "component/log/vxMeasureTimeFunct.h"
#include "component/vxdatabase/vxDatabase.h"
#include "lib/vxLibSQL.h"

bool TraceSQL = false;
TOperationTraceHook OperationTraceHook;
TOperationErrorHook OperationErrorHook;
TBeforeEditHook BeforeEditHook;
TUpdateErrorHook UpdateErrorHook;
bool UpdateErrorHookOff = false;

void CallOperationTraceHook(TComponent* Sender, const QString& Operation, const QString& Text, int64_t ElapsedMs,
                            uint32_t StartTick) {
  if (OperationTraceHook) OperationTraceHook(Sender, Operation, Text, ElapsedMs, StartTick);
}

void CallOperationErrorHook(const Exception& E, TComponent* Sender, const QString& Text, int64_t ElapsedMs,
                            uint32_t StartTick, const QString& Caption) {
  if (OperationErrorHook) OperationErrorHook(E, Sender, Text, ElapsedMs, StartTick, Caption);
}

// Only the hooks' StartTick argument comes from here; elapsed times use TickCountMs differences,
// so the 32-bit wrap does not affect them.
uint32_t SystemTickCount32() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------------------
// TvxDataset

TvxDataset::TvxDataset(TComponent* AOwner) : TvxDatasetBase(AOwner) {
  // SetViewUpdate deletes this object when it is replaced, and Notification clears the pointer
  // when the object is removed.
  FViewUpdate = new TvxDatasetViewUpdate(this);
  FSQLLock = std::make_unique<TStringList>();
  // These defaults match the header setters, which keep QueryRecCount false and both trim options
  // true.
  SetCursorType(TMSCursorType::ctDefaultResultSet);
  Options().ReturnParams = true;
  Options().QueryIdentity = true;
  Options().QueryRecCount = false;
  Options().StrictUpdate = false;
  Options().TrimFixedChar = true;
  Options().TrimVarChar = true;
  // The base setter is called directly; the override here refuses only false values, which need a
  // bound database that allows them.
  TvxDatasetBase::SetFetchAll(true);
  if (TvxDatabase* def = DefaultDatabase) SetDatabase(def);
}

TvxDataset::~TvxDataset() {
  Destroying();
  // Closing here (not in the base) gives persistent fields their own handlers back.
  try {
    // Errors from Close are swallowed so the rest of the teardown still runs.
    if (Active()) Close();
  } catch (...) {
  }
  FFieldsChangePKey.reset();
  FHelperList.clear();
  // Deregistering keeps the database from notifying a dataset that no longer exists.
  if (FDatabase) RemoveFreeNotification(FDatabase);
  FDatabase = nullptr;
}

void TvxDataset::SetDatabase(TvxDatabase* Value) {
  if (FDatabase && FDatabase != Value) RemoveFreeNotification(FDatabase);
  FDatabase = Value;
  if (!Value) return;
  FreeNotification(Value);
  // The connection is fetched again on every bind, so rebinding to the same database picks up that
  // database's current connection.
  SetConnection(Value->IntConnectionMS());
}

void TvxDataset::Notification(TComponent* AComponent, TOperation Operation) {
  TvxDatasetBase::Notification(AComponent, Operation);
  // Only removals matter: the pointers are cleared so later calls never reach a freed database or
  // view-update object.
  if (Operation != TOperation::opRemove) return;
  if (AComponent == FDatabase) FDatabase = nullptr;
  if (AComponent == FViewUpdate) FViewUpdate = nullptr;
}

void TvxDataset::SetUpdatingTable(const QString& v) {
  FUpdatingTable = v;
  TvxDatasetBase::SetUpdatingTable(v);
}

void TvxDataset::SetIgnoreSQL(TStatementTypes v) {
  FIgnoreSQL = v;
  // Ignoring inserts also turns on refresh after insert; clearing stInsert later leaves
  // roAfterInsert set.
  if (v.Contains(TStatementType::stInsert)) RefreshOptions().Include(TRefreshOption::roAfterInsert);
}

void TvxDataset::SetViewUpdate(TvxDatasetViewUpdate* v) {
  if (v == FViewUpdate) return;
  delete FViewUpdate;
  FViewUpdate = v;
  if (v && v->Owner() != this) InsertComponent(v);
}

void TvxDataset::SetFetchAll(bool Value) {
  // true is always accepted; false is accepted only when a bound database reports
  // AllowFetchAllFalse, and is otherwise ignored silently.
  if (Value || (FDatabase && FDatabase->AllowFetchAllFalse())) TvxDatasetBase::SetFetchAll(Value);
}

void TvxDataset::SetParam(const QString& AParamName, const QString& AParamValue) {
  TParam& p = ParamByName(AParamName);
  // The parameter is made an input before its value is set, whatever type it had.
  p.SetParamType(TParamType::ptInput);
  p.SetAsString(AParamValue);
}

void TvxDataset::SetParam(const QString& AParamName, int AParamValue) {
  TParam& p = ParamByName(AParamName);
  p.SetParamType(TParamType::ptInput);
  p.SetAsInteger(AParamValue);
}

void TvxDataset::UnPrepare() {
  // Errors while unpreparing are swallowed.
  try {
    TvxDatasetBase::UnPrepare();
  } catch (...) {
  }
}

// --- opening and closing -------------------------------------------------------

void TvxDataset::SetActive(bool Value) {
  // The RLS identity wraps both opening and closing, and it is reverted on failure before the
  // exception is rethrown.
  if (!FExecuteAs_RLS_ALL) {
    SetActiveTraced(Value);
    return;
  }
  SwitchExecuteAsRLS(true);
  try {
    SetActiveTraced(Value);
  } catch (...) {
    SwitchExecuteAsRLS(false);
    throw;
  }
  SwitchExecuteAsRLS(false);
}

void TvxDataset::SetActiveTraced(bool Value) {
  // Tracing applies only to a real closed-to-open change, so activating an open dataset or closing
  // one is not traced.
  const bool opening = Value && !Active();
  uint32_t startTick = 0;
  int64_t start = 0;
  if (opening) {
    if (TraceSQL) LogOperation(this, QStringLiteral("BeforeOpen"), QStringLiteral("SQL --> ") + SQL().Text());
    startTick = SystemTickCount32();
    CallOperationTraceHook(this, QStringLiteral("Before Open"), SQL().Text(), 0, startTick);
    start = TickCountMs();
  }
  // The statement is captured before the base call so the error report shows the text that was
  // actually run.
  const QString openText = Value ? SQL().Text() : QString();
  try {
    TvxDatasetBase::SetActive(Value);
  } catch (const Exception& e) {
    // A failure of the after-open step comes with the cursor open: nothing stays open.
    if (Value && Active()) {
      try {
        TvxDatasetBase::SetActive(false);
      } catch (...) {
      }
    }
    // The error hook fires for failed closes as well as failed opens; its caption is empty when
    // the exception is rethrown and "Hidden Exception" when it is not.
    CallOperationErrorHook(e, this, QStringLiteral("On Open SQL: ") + openText, 0, 0,
                           FDontHandleException ? QString() : QStringLiteral("Hidden Exception"));
    // A failed close is swallowed without a log entry. A failed open is rethrown only with
    // DontHandleException; otherwise it is logged and the dataset stays closed.
    if (Value) {
      if (FDontHandleException) throw;
      LogException(&e, this, QStringLiteral("OnOpen. SQL --> ") + openText, QString());
    }
  }
  if (opening) {
    if (TraceSQL) LogOperation(this, QStringLiteral("AfterOpen"), QStringLiteral("SQL --> ") + SQL().Text());
    // The elapsed time is the difference of two TickCountMs readings: a start of 1000 and an end
    // of 1250 give 250.
    CallOperationTraceHook(this, QStringLiteral("After Open"), QStringLiteral("Records: ") + QString::number(RecordCount()),
                           TickCountMs() - start, startTick);
  }
}

void TvxDataset::DoBeforeOpen() {
  // Every exit path must pair this with EnableControls: DoAfterOpen on success, and the catch
  // blocks here, in OpenCursor and in DoAfterOpen on failure.
  DisableControls();
  try {
    TMeasureTime::Add(this, QStringLiteral("(DoBeforeOpen)"), SQL().Text(), mtiDataset, true);
    TvxDatabase* def = DefaultDatabase;
    // The default database is connected and bound only for a closed dataset that has no database
    // of its own.
    if (!Active() && !FDatabase && def) {
      def->SetConnected(true);
      SetDatabase(def);
    }
    QString text = SQL().Text();
    // The SQL text is written back only when NConvert reports at least one change.
    if (TvxSQL::NConvert(text, QStringLiteral("TvxDataset.DoBeforeOpen")) > 0) SQL().SetText(text);
    if (FDatabase) {
      // The database's policy overrides the dataset's own setting. faFalse still goes through the
      // SetFetchAll override, so it is ignored unless the database allows it.
      switch (FDatabase->ModifyFetchAll()) {
        case faFalse: SetFetchAll(false); break;
        case faTrue: SetFetchAll(true); break;
        case faDontModify: break;
      }
      if (FRebuildFields) RebuildFields();
    }
    // Persistent single-byte string fields keep matching their columns in Unicode mode.
    if (RedirectedFunctions()->IsUnicode() && FieldCount() > 0 && DataTypeMap().Count() == 0) {
      DataTypeMap().AddDBTypeRule(MSDataTypes::msVarchar, TFieldType::ftString);
      DataTypeMap().AddDBTypeRule(MSDataTypes::msChar, TFieldType::ftString);
      DataTypeMap().AddDBTypeRule(MSDataTypes::msText, TFieldType::ftMemo);
    }
    TvxDatasetBase::DoBeforeOpen();
  } catch (...) {
    EnableControls();
    throw;
  }
}

void TvxDataset::OpenCursor() {
  // The flag is read once so the cursor is always switched off if it was switched on, even if
  // VisualActive changes during the open.
  const bool cursor = FVisualActive;
  if (cursor) SQLWaitCursorOn();
  try {
    TvxDatasetBase::OpenCursor();
  } catch (...) {
    // DoAfterOpen will not run after this failure, so controls are re-enabled here.
    EnableControls();
    if (cursor) SQLWaitCursorOff();
    throw;
  }
  if (cursor) SQLWaitCursorOff();
}

void TvxDataset::DoAfterOpen() {
  try {
    TvxDatasetBase::DoAfterOpen();
    TMeasureTime::Add(this, QStringLiteral("(DoAfterOpen)"), SQL().Text(), mtiDataset, true);
    if (FViewUpdate) FViewUpdate->ApplyIUDSQLToOwnerDataset();
    TMeasureTime::Add(this, QStringLiteral("(DoAfterOpen)"), QStringLiteral("ApplyIUDSQLToOwnerDataset"), mtiDataset,
                      true);
    // The helpers are not installed at design time; FHelperList records them so DoBeforeClose can
    // remove them.
    if (FFloatFormatFix && !(ComponentState() & csDesigning)) {
      TMeasureTime::Add(this, QStringLiteral("(DoAfterOpen)"), QStringLiteral("FloatFormatFix"), mtiDataset, true);
      InstallNumberEntryHandlers(this, FHelperList);
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TvxDataset::DoBeforeClose() {
  TvxDatasetBase::DoBeforeClose();
  RemoveNumberEntryHandlers(this, FHelperList, FFloatFormatFix);
}

void TvxDataset::DoBeforeEdit() {
  if (BeforeEditHook) BeforeEditHook(this);
  TvxDatasetBase::DoBeforeEdit();
}

void TvxDataset::CreateFields() {
  TvxDatasetBase::CreateFields();
  // Field names are upper-cased only while a database is bound.
  if (FDatabase && FFieldNamesToUpperCase)
    for (int i = 0; i < FieldCount(); ++i) Fields(i)->SetFieldName(Fields(i)->FieldName().toUpper());
}

void TvxDataset::RebuildFields() {
  TSavedFieldSettings saved;
  // The existing data fields are freed and their settings saved; the field definitions are then
  // read again from the server's description of the statement.
  saved.SaveAndFreeDataFields(this);
  FieldDefs().Clear();
  UpdateFieldDefs();
  for (TFieldDef& d : FieldDefs()) {
    // Hidden columns get no field, and every created field is writable and not required.
    if (d.Hidden) continue;
    d.Required = false;
    d.ReadOnly = false;
    if (FFieldNamesToUpperCase) d.Name = d.Name.toUpper();
    saved.Restore(d.CreateField(this));
  }
}

// --- blob compression --------------------------------------------------------------

void TvxDataset::SetCompressionAlg(TvxCompressionAlgorithm v) {
  // The check runs before the value is stored, so a refused algorithm leaves the previous one in
  // place.
  CheckCompressionAlg(v);
  FCompressionAlg = v;
}

std::unique_ptr<TStream> TvxDataset::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  bool compress = FCompressBlobs;
  TvxCompressionAlgorithm alg = FCompressionAlg;
  TvxCompressionLevel level = FCompressionLevel;
  // The event can change all three options for each field separately.
  if (OnGetCompressionOptions) OnGetCompressionOptions(Field, compress, alg, level);
  const bool writing = Mode == TBlobStreamMode::bmWrite;
  // Non-compressible fields, and writes with compression off, get the plain stream. Reads of
  // compressible fields always go through the wrapper, so stored compressed values are decoded; a
  // bmReadWrite request with compression off also stays plain.
  if (!CanCompressField(Field) || (Mode != TBlobStreamMode::bmRead && !compress))
    return TvxDatasetBase::CreateBlobStream(Field, Mode);
  // Refused before the field's stream exists: a write stream empties the field.
  if (Mode == TBlobStreamMode::bmReadWrite)
    DatabaseError(QStringLiteral("Field '%1': a compressed blob is read or written whole, not through one "
                                 "read-write stream").arg(Field->DisplayLabel()));
  if (writing && Field->DataType() == TFieldType::ftMemo)
    DatabaseError(QStringLiteral("Field '%1' holds text: its content cannot be stored compressed")
                      .arg(Field->DisplayLabel()));
  // The algorithm is checked again here because the event may have chosen one that differs from
  // CompressionAlg.
  if (writing) CheckCompressionAlg(alg);
  // The wrapper owns the field's stream from here on, also when it fails to load.
  auto stream = std::unique_ptr<TCBlobStream>(
      new TCBlobStream(TvxDatasetBase::CreateBlobStream(Field, Mode).release(), writing, true));
  if (writing) {
    stream->SetCompressed(true);
    stream->SetCompressionAlg(alg);
    stream->SetCompressionLevel(level);
  }
  return stream;
}

// --- executing and posting -------------------------------------------------------

void TvxDataset::Execute() {
  const bool cursor = FVisualActive;
  if (cursor) SQLWaitCursorOn();
  // Undoes the RLS switch and the wait cursor. On failure, errors raised here are swallowed so the
  // original exception propagates.
  auto finish = [&] {
    if (FExecuteAs_RLS_ALL) SwitchExecuteAsRLS(false);
    if (cursor) SQLWaitCursorOff();
  };
  try {
    if (FExecuteAs_RLS_ALL) SwitchExecuteAsRLS(true);
    TvxDatasetBase::Execute();
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

void TvxDataset::Post() {
  static const QString kName = QStringLiteral("TvxDataset.Post");
  // A transaction is opened only when auto-transact is on, a database is bound and no transaction
  // is already running; otherwise the post joins the caller's transaction.
  const bool ownTransaction = FAutoTransactOnPost && FDatabase && !FDatabase->InTransaction();
  if (ownTransaction) FDatabase->StartTransaction(kName);
  try {
    TvxDatasetBase::Post();
  } catch (...) {
    if (ownTransaction) FDatabase->Rollback(kName);
    // AfterPostEx runs on both paths, with true after a failure and false after success.
    DoAfterPostEx(this, true);
    throw;
  }
  if (ownTransaction) FDatabase->Commit(kName);
  DoAfterPostEx(this, false);
}

void TvxDataset::DoAfterPostEx(TDataSet* Sender, bool AFromError) {
  if (AfterPostEx) AfterPostEx(Sender, AFromError);
}

void TvxDataset::DoBeforePost() {
  TMeasureTime::Add(this, QStringLiteral("(DoBeforePost)"), SQL().Text(), mtiDataset, true);
  if (FViewUpdate) (void)FViewUpdate->LastModifiedFields();
  // Changed keys are marked before the base post builds the update, and the modify statements are
  // applied to the dataset afterwards.
  DetectKeyChange();
  TvxDatasetBase::DoBeforePost();
  if (FViewUpdate) FViewUpdate->ApplyIUDSQLToOwnerDataset();
}

void TvxDataset::DoAfterPost() {
  TvxDatasetBase::DoAfterPost();
  TMeasureTime::Add(this, QStringLiteral("(DoAfterPost)"), QString(), mtiDataset, true);
}

void TvxDataset::DoBeforeUpdateExecute(TStatementTypes StatementTypes, TParams& AParams) {
  TvxDatasetBase::DoBeforeUpdateExecute(StatementTypes, AParams);
  if (StatementTypes.Contains(TStatementType::stInsert))
    if (TParam* p = AParams.FindParam(QStringLiteral("anQId"))) p->SetParamType(TParamType::ptInputOutput);
}

void TvxDataset::DoAfterUpdateExecute(TStatementTypes StatementTypes, TParams& AParams) {
  // Key-change procedures run only for updates in edit state when bit 32 of Tag is set: a Tag of
  // 33 gives 33 & 32 = 32, so they run.
  if (StatementTypes.Contains(TStatementType::stUpdate) && (Tag() & KeyChangedTag) && State() == TDataSetState::dsEdit)
    RunKeyChangeProcedures();
  TvxDatasetBase::DoAfterUpdateExecute(StatementTypes, AParams);
}

std::unique_ptr<TMSDataSetService> TvxDataset::CreateDataSetService() {
  return std::make_unique<TvxDataSetService>(this);
}

// --- identity, row-level security, copying -----------------------------------------

int TvxDataset::GetIdentity(const QString& ATable) {
  if (FDatabase) {
    // An empty table name falls back to the view-update object's update table.
    const QString name = ATable.isEmpty() && FViewUpdate ? FViewUpdate->TableForUpdate() : ATable;
    return FDatabase->LastIdentity(name);
  }
  TvxDatabase* def = DefaultDatabase;
  if (!def) return -1;
  // Without a bound database the default one is asked, trying SCOPE_IDENTITY first and then
  // @@IDENTITY when that gives 0. The result is -1 when there is no default database.
  int result = def->GetIntValue(QStringLiteral("Select SCOPE_IDENTITY()"), -1);
  if (result == 0) result = def->GetIntValue(QStringLiteral("Select @@IDENTITY"), -1);
  return result;
}

void TvxDataset::SwitchExecuteAsRLS(bool On) {
  bool switchOn = false;
  try {
    // A value that fails to convert counts as off, so nothing is sent unless RLSSwitchValue is
    // true.
    switchOn = !RLSSwitchValue.IsEmptyOrNull() && RLSSwitchValue.ToBool();
  } catch (const Exception&) {
    switchOn = false;
  }
  if (!switchOn) return;
  // The dataset's own database when bound, else the default one.
  TvxDatabase* db = FDatabase ? FDatabase : DefaultDatabase.load();
  if (!db) return;
  // EXECUTE AS and REVERT must run on the same connection, so callers pair On and Off around one
  // operation.
  if (TvxMSConnection* c = db->IntConnectionMS())
    c->ExecSQL(On ? QStringLiteral(" EXECUTE AS USER = 'RLS_ALL'; ") : QStringLiteral(" REVERT; "));
}

void TvxDataset::AssignTo(TvxDataset* Dest) const {
  if (!Dest || Dest == this) return;
  // The const_cast is needed because the statement and option accessors are non-const.
  auto* self = const_cast<TvxDataset*>(this);
  // The platform's part: statements, parameter values, options.
  Dest->SQL().Assign(self->SQL());
  Dest->SQLInsert().Assign(self->SQLInsert());
  Dest->SQLUpdate().Assign(self->SQLUpdate());
  Dest->SQLDelete().Assign(self->SQLDelete());
  Dest->SQLRefresh().Assign(self->SQLRefresh());
  Dest->Params().AssignValues(self->Params());
  Dest->Options() = Options();
  Dest->SetParamCheck(ParamCheck());
  Dest->SetFetchRows(FetchRows());
  Dest->SetReadOnly(ReadOnly());
  Dest->SetRefreshOptions(self->RefreshOptions());
  Dest->SetCommandTimeout(CommandTimeout());
  // The library's part.
  Dest->FUpdatingTable = FUpdatingTable;
  Dest->FKeyFields = FKeyFields;
  Dest->FPrimaryColNames.Assign(FPrimaryColNames);
  Dest->FCached = FCached;
  Dest->FRequestLive = FRequestLive;
  Dest->FLocateInsert = FLocateInsert;
  Dest->FAddRowidToSQL = FAddRowidToSQL;
  Dest->FSlTag.Assign(FSlTag);
  Dest->FORACompatibility = FORACompatibility;
  Dest->FAutoCalcFields = FAutoCalcFields;
  Dest->FRITable = FRITable;
  Dest->FDontHandleException = FDontHandleException;
  Dest->FLastError = FLastError;
  Dest->FRebuildFields = FRebuildFields;
  Dest->FFieldNamesToUpperCase = FFieldNamesToUpperCase;
  Dest->FIgnoreSQL = FIgnoreSQL;
  Dest->FFloatFormatFix = FFloatFormatFix;
  Dest->FAbortPost = FAbortPost;
  Dest->FAbortDelete = FAbortDelete;
  Dest->AfterPostEx = AfterPostEx;
  Dest->FAutoTransactOnPost = FAutoTransactOnPost;
  Dest->FTransactionCount = FTransactionCount;
  // The key-change list is copied only when both datasets already have one; none is created for
  // Dest.
  if (FFieldsChangePKey && Dest->FFieldsChangePKey) Dest->FFieldsChangePKey->Assign(*FFieldsChangePKey);
  Dest->FSQLLock->Assign(*FSQLLock);
  Dest->OnGetCompressionOptions = OnGetCompressionOptions;
  Dest->FCompressBlobs = FCompressBlobs;
  Dest->FCompressionAlg = FCompressionAlg;
  Dest->FCompressionLevel = FCompressionLevel;
  Dest->FVisualActive = FVisualActive;
  if (FViewUpdate && Dest->FViewUpdate) FViewUpdate->AssignTo(Dest->FViewUpdate);
  // Field definitions are copied only to a closed destination.
  if (!Dest->Active()) Dest->FieldDefs() = FieldDefs();
  // Dest always ends up bound to the default database, not to this dataset's database.
  Dest->SetDatabase(DefaultDatabase);
}
