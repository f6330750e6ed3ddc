/*
 * Forwards a stored procedure component to its owned platform dataset and adds work around it.
 * Before any call that needs the server, the bound database's per-thread connection is attached
 * and, if closed, opened. Setting the procedure name may widen string parameters and always
 * snapshots the parameters for RestoreParams. ExecProc and Execute share RunTraced for the cursor,
 * the connection and both traces, and differ only in what the run lambda does with errors.
 * TvxParamsInterface reads the same parameter list through a shifted index and a mapped name.
 */
#include "component/vxdatabase/vxStoredProc.h"

#include "common/vxCommonFunct.h"
#include "component/log/vxMeasureTimeFunct.h"
#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "lib/vxLib.h"
#include "lib/vxLibVrn.h"

namespace {
// The platform's name for the return-value parameter, compared after upper-casing.
const QString kResult = QStringLiteral("RESULT");

// A copy of every parameter, values included (TParams itself shares its items).
void CopyParams(const TParams& ASource, TParams& ADest) {
  // Cleared first, so a new procedure's snapshot holds nothing of the previous one.
  ADest.Clear();
  for (int i = 0; i < ASource.Count(); ++i) {
    const TParam& s = ASource.Items(i);
    // Add makes an entry with name and direction, and the assignment then copies the rest into
    // that new item, value included.
    ADest.Add(s.Name(), s.ParamType()) = s;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// TvxParamsInterface

int TvxParamsInterface::Count() const { return FStoredProc->Params().Count(); }

int TvxParamsInterface::MapIndex(int Index) {
  TParams& params = FStoredProc->Params();
  // Example: with [@a, RESULT], index 1 maps to 0 (@a); with [RESULT, @a], index 1 stays 1 (@a).
  // Index 0 and an empty list are never shifted.
  if (Index > 0 && params.Count() > 0 && params.Items(0).Name().toUpper() != kResult) return Index - 1;
  return Index;
}

TParam& TvxParamsInterface::Items(int Index) {
  const int i = MapIndex(Index);
  TParams& params = FStoredProc->Params();
  // The message names the caller's index, not the mapped one.
  if (i < 0 || i >= params.Count())
    throw EDatabaseError(QStringLiteral("Parameter index %1 out of range").arg(Index));
  return params.Items(i);
}

void TvxParamsInterface::SetItems(int Index, const TParam& Value) { Items(Index) = Value; }

QString TvxParamsInterface::MapName(const QString& Value) {
  // Any other name passes unchanged, in its own letter case.
  return Value.toUpper() == QLatin1String("RETURN_VALUE") ? kResult : Value;
}

TParam& TvxParamsInterface::ParamByName(const QString& Value) { return FStoredProc->ParamByName(MapName(Value)); }

TParam* TvxParamsInterface::FindParam(const QString& Value) { return FStoredProc->FindParam(MapName(Value)); }

// ---------------------------------------------------------------------------
// TvxStoredProc

TvxStoredProc::TvxStoredProc(TComponent* AOwner) : TComponent(AOwner) {
  FDataset = new TvxMSStoredProc(this);
  SetTrimVarChar(true);
  SetTrimFixedChar(true);
  FParamsInterface = std::make_unique<TvxParamsInterface>(this);
  if (auto* db = dynamic_cast<TvxDatabase*>(AOwner)) SetDatabase(db);
  else FDatabase = DefaultDatabase;
}

TvxStoredProc::~TvxStoredProc() {
  Destroying();
  // Drops the notification link so the database no longer reports to a component that is gone.
  if (FDatabase) RemoveFreeNotification(FDatabase);
  FDatabase = nullptr;
}

void TvxStoredProc::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Only removals are handled.
  if (Operation != TOperation::opRemove) return;
  if (AComponent == FDatabase) FDatabase = nullptr;
  if (AComponent == FDataset) FDataset = nullptr;
}

void TvxStoredProc::SetDatabase(TvxDatabase* Value) {
  // The same database again: nothing is rebound or reconnected.
  if (Value == FDatabase) return;
  if (FDatabase) RemoveFreeNotification(FDatabase);
  FDatabase = Value;
  // Registers for notification so that Notification clears FDatabase when the database is
  // destroyed.
  if (Value) FreeNotification(Value);
  EnsureConnection();
}

void TvxStoredProc::EnsureConnection() {
  if (!FDatabase) return;
  // A connection already on the dataset is kept, even one from another database; only the open
  // step then applies.
  if (!FDataset->Connection()) FDataset->SetConnection(FDatabase->IntConnectionMS());
  // Connect runs only on a closed connection, and its errors reach the caller.
  if (TMSConnection* c = FDataset->Connection(); c && !c->Connected()) c->Connect();
}

void TvxStoredProc::SetStoredProcName(const QString& Value) {
  EnsureConnection();
  // Decided before the name is set: widening happens only in Unicode mode and only if the dataset
  // had no parameters beforehand.
  const bool widen = FDataset->Params().Count() == 0 && RedirectedFunctions()->IsUnicode();
  FDataset->SetStoredProcName(Value);
  if (widen) {
    TParams& params = FDataset->Params();
    for (int i = 0; i < params.Count(); ++i) {
      TParam& p = params.Items(i);
      // ftString becomes ftWideString and ftMemo becomes ftWideMemo; other types are untouched.
      if (p.DataType() == TFieldType::ftString) p.SetDataType(TFieldType::ftWideString);
      else if (p.DataType() == TFieldType::ftMemo) p.SetDataType(TFieldType::ftWideMemo);
    }
  }
  // The snapshot is taken after any widening.
  CopyParams(FDataset->Params(), FParamsFirst);
}

void TvxStoredProc::RestoreParams() {
  for (int i = 0; i < FParamsFirst.Count(); ++i) {
    const TParam& first = FParamsFirst.Items(i);
    // Only values come back, matched by name; snapshot parameters the dataset no longer has are
    // skipped, and types stay as they are.
    if (TParam* p = FDataset->FindParam(first.Name())) p->SetValue(first.Value());
  }
}

bool TvxStoredProc::ParamSmallDateTime(const QString& AParamName, const Variant& AValue) {
  TParam* p = FDataset->FindParam(AParamName);
  if (!p || p->DataType() != TFieldType::ftDateTime) return false;
  // A value whose float conversion gives 0 is written as NULL, as are empty and null values.
  if (!AValue.IsEmptyOrNull() && vxLib().Vrn().ToFloat(AValue, 0) != 0) p->SetValue(Variant::FromDate(AValue.ToDate()));
  else p->SetValue(Variant::Null());
  return true;
}

QString TvxStoredProc::ParamsText() {
  QStringList entries;
  TParams& params = FDataset->Params();
  for (int i = 0; i < params.Count(); ++i)
    entries << QLatin1Char('@') + params.Items(i).Name() + QStringLiteral(" := ") + params.Items(i).AsString();
  // Example: "@a := 1" and "@b := x" joined by CR LF.
  return entries.join(QStringLiteral("\r\n"));
}

void TvxStoredProc::SetFetchAll(bool Value) {
  // Without a bound database, or with one lacking multiple active result sets, fetch-all is forced
  // on whatever Value asks.
  FDataset->SetFetchAll(FDatabase && FDatabase->MultipleActiveResultSets() ? Value : true);
}

void TvxStoredProc::SetActive(bool Value) {
  // The connection is ensured only when opening; closing goes straight to the dataset.
  if (Value) EnsureConnection();
  FDataset->SetActive(Value);
}

void TvxStoredProc::Open() {
  TSQLWaitCursor cursor(FVisualActive);
  EnsureConnection();
  FDataset->Open();
}

bool TvxStoredProc::OpenNext() {
  TSQLWaitCursor cursor(FVisualActive);
  // No connection check here: it follows an earlier Open.
  return FDataset->OpenNext();
}

void TvxStoredProc::Last() {
  TSQLWaitCursor cursor(FVisualActive);
  FDataset->Last();
}

void TvxStoredProc::Prepare() {
  EnsureConnection();
  FDataset->Prepare();
}

void TvxStoredProc::PrepareSQL() {
  EnsureConnection();
  FDataset->PrepareSQL();
}

void TvxStoredProc::RunTraced(const QString& ABefore, const QString& ABeforeHook, const QString& AAfter,
                              const QString& AAfterHook, const std::function<int()>& ARun) {
  // The cursor stays for the whole call, through both traces.
  TSQLWaitCursor cursor(FVisualActive);
  EnsureConnection();
  const QString name = StoredProcName();
  if (TraceSQL)
    LogOperation(this, ABefore, QStringLiteral("Sp. name --> ") + name + QStringLiteral("\r\nParameters -->") + ParamsText());
  const uint32_t startTick = SystemTickCount32();
  if (OperationTraceHook)
    CallOperationTraceHook(this, ABeforeHook + name, name + QLatin1Char('(') + ParamsText() + QLatin1Char(')'), 0,
                           startTick);
  const int64_t start = TickCountMs();
  // An exception from ARun passes the after-trace by, so a failed run shows only the before
  // entries.
  const int count = ARun();
  if (TraceSQL) LogOperation(this, AAfter, QStringLiteral("Sp. name --> ") + name);
  // Elapsed milliseconds are counted from just before ARun; the same startTick given to the before
  // call is passed again.
  CallOperationTraceHook(this, AAfterHook + name, QStringLiteral("records: ") + QString::number(count),
                         TickCountMs() - start, startTick);
}

void TvxStoredProc::ExecProc() {
  RunTraced(QStringLiteral("BeforeExecProc"), QStringLiteral("Before ExecProc "), QStringLiteral("AfterExecProc"),
            QStringLiteral("After ExecProc "), [this] {
              FDataset->ExecProc();
              // The count goes only into the after-trace.
              return FDataset->RecordCount();
            });
}

void TvxStoredProc::Execute() {
  RunTraced(QStringLiteral("BeforeExecute"), QStringLiteral("Before Execute "), QStringLiteral("AfterExecute"),
            QStringLiteral("After Execute "), [this] {
              // The parameters as they were sent, for the report of a failure.
              const QString text = QStringLiteral("Sp. name --> ") + StoredProcName() +
                                   QStringLiteral("\r\nParameters -->") + ParamsText();
              try {
                // Fetch-all is forced on whenever a database is bound, since SetFetchAll(true)
                // always yields true.
                if (FDatabase) SetFetchAll(true);
                FDataset->Execute();
                return FDataset->RecordCount();
              } catch (const Exception& e) {
                // The last argument is empty when the error will be rethrown and "Hidden
                // Exception" when it is swallowed.
                CallOperationErrorHook(e, this, QStringLiteral("On Execute SQL: ") + text, 0, 0,
                                       FDontHandleException ? QString() : QStringLiteral("Hidden Exception"));
                if (FDontHandleException) throw;
                // A swallowed error is logged, and Execute returns normally with a count of 0 in
                // the after-trace.
                LogException(&e, this, QStringLiteral("OnExecute. ") + text, QString());
              }
              return 0;
            });
}
