// The database component's own SQL: statements with parameters, one-value queries,
// the server's transaction count, named transactions with their trail for the
// transaction log saver, identity values and existence tests.

#include <QDateTime>
#include <atomic>
#include <memory>

#include "component/log/vxMeasureTimeFunct.h"
#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "component/vxdatabase/vxScript.h"
#include "component/vxdatabase/vxStoredProc.h"
#include "lib/vxLibSQL.h"
#include "platform/odbc/MSDataSet.h"

namespace {
// Numbers the texts handed to the transaction log saver: one counter for the process,
// raised by every successful StartTransaction.
std::atomic<int> gTransactionCounter{0};

// The SQL quoting rule: single quotes doubled, the whole enclosed in single quotes.
QString Quoted(const QString& s) {
  // Each quote is doubled so the text stays one literal: O'Brien becomes 'O''Brien'.
  QString r = s;
  r.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + r + QLatin1Char('\'');
}

// "Declare @t varchar(<length + 1>) = '<name>'; <verb> transaction @t;" The name goes
// in as a quoted literal, never as part of the statement's own text.
QString TransactionStatement(const QString& AVerb, const QString& AName) {
  // The variable is sized from the unquoted name plus one: Begin with Save gives Declare @t
  // varchar(5) = 'Save'; Begin transaction @t; A quote in the name is doubled in the literal but
  // counted once.
  return QStringLiteral("Declare @t varchar(%1) = %2; %3 transaction @t;")
      .arg(AName.size() + 1)
      .arg(Quoted(AName), AVerb);
}

// Each text carries the counter as it stands at the call, so the Begin text saved after the
// increment shows the new number.
void SaveTransText(const QString& AText) { TSaveTransLogThread::ExecuteThreaded(gTransactionCounter.load(), AText); }

QString TempdbPrefixed(const QString& AObjectName) {
  // Local temporary tables live in tempdb, so Object_ID is asked for tempdb..#Work rather than
  // #Work; other names pass unchanged.
  return AObjectName.startsWith(QLatin1Char('#')) ? QStringLiteral("tempdb..") + AObjectName : AObjectName;
}

// Opens a dataset, runs AUse when the result has rows, frees it whatever happens.
template <typename F>
bool WithFirstRow(TvxDataset* ds, const QString& ASQL, F AUse) {
  // The guard owns the dataset before anything can throw, so it is freed on every path; callers
  // must not touch ds afterwards.
  std::unique_ptr<TvxDataset> guard(ds);
  ds->SQL().SetText(ASQL);
  ds->Open();
  if (ds->RecordCount() <= 0) return false;
  AUse(ds);
  return true;
}
}  // namespace

int TvxDatabase::TransactionCounter() { return gTransactionCounter.load(); }

TvxDataset* TvxDatabase::CreateDataset(TComponent* AOwner) {
  // Only ctSDAC yields a dataset, and callers below treat nullptr as no answer. No record count
  // query and fetch all rows are fixed here; only the fetch count comes from DatasetSettings.
  if (FConnectionType != ctSDAC) return nullptr;
  auto* ds = new TvxDataset(AOwner ? AOwner : this);
  ds->SetDatabase(this);
  ds->SetQueryRecCount(false);
  ds->SetFetchAll(true);
  ds->SetFetchRows(FDatasetSettings.FetchCount());
  return ds;
}

TvxScript* TvxDatabase::CreateScript(TComponent* AOwner) {
  // CreatingFor holds this component's connection type only while the TvxScript constructor runs;
  // the destructor resets it even when the constructor throws, so no later script sees a stale
  // type.
  struct Creating {
    explicit Creating(TvxconnType AType) { vxScriptDetail::CreatingFor = AType; }
    ~Creating() { vxScriptDetail::CreatingFor.reset(); }
  } creating(FConnectionType);
  auto* script = new TvxScript(AOwner ? AOwner : this);
  script->SetDatabase(this);
  return script;
}

TvxStoredProc* TvxDatabase::CreateStoredProc(TComponent* AOwner) {
  auto* proc = new TvxStoredProc(AOwner ? AOwner : this);
  proc->SetDatabase(this);
  return proc;
}

void TvxDatabase::ExecScript(const QString& ASQL, bool) {
  // Blank text or a closed connection returns quietly; the wait cursor is undone and the script
  // freed also when Execute throws.
  if (ASQL.trimmed().isEmpty() || !Connected()) return;
  TSQLWaitCursor cursor(FVisualActive);
  std::unique_ptr<TvxScript> script(CreateScript(nullptr));
  if (TStringList* sql = script->SQL()) sql->SetText(ASQL);
  script->Execute();
}

// ---------------------------------------------------------------------------
// Statements

bool TvxDatabase::ExecSQL(const QString& ASQL, const QVector<Variant>& Params) {
  if (ASQL.trimmed().isEmpty()) return false;
  if (!Connected()) return false;
  if (TraceSQL) LogOperation(this, QStringLiteral("BeforeExecSQL"), QStringLiteral("SQL --> ") + ASQL);
  // The 32-bit tick marks the start for both hook calls; the millisecond count gives the elapsed
  // time.
  const uint32_t startTick = SystemTickCount32();
  CallOperationTraceHook(this, QStringLiteral("Before ExecSQL"), ASQL, 0, startTick);
  const int64_t start = TickCountMs();
  const bool cursor = FVisualActive;
  if (cursor) SQLWaitCursorOn();
  QString text = ASQL;
  try {
    // NConvert rewrites text in place, and the After trace shows the converted text. Only ctSDAC
    // sends it; other types still answer true.
    TvxSQL::NConvert(text, QStringLiteral("ExecSQL"));
    if (FConnectionType == ctSDAC) {
      // ":name" parameters take the values in order of their first use.
      const TParsedSQL parsed = ParseSQLParams(text);
      // Names holds each parameter once, Positions every occurrence: with a = :x or b = :y or c =
      // :x and Params {1, 2}, names are x, y and the server gets 1, 2, 1. Extra Params are
      // ignored; with Params {1} this throws No value for parameter 'y'.
      const QStringList names = parsed.Names();
      if (Params.size() < names.size())
        throw EDatabaseError(QStringLiteral("No value for parameter '%1'").arg(names.at(Params.size())));
      QVector<Variant> values;
      values.reserve(parsed.Positions.size());
      for (const QString& p : parsed.Positions) {
        int i = -1;
        for (int k = 0; k < names.size() && i < 0; ++k)
          if (names[k].compare(p, Qt::CaseInsensitive) == 0) i = k;
        values << (i >= 0 ? Params[i] : Variant::Null());
      }
      IntConnectionMS()->ExecSQL(parsed.Text, values);
    }
  } catch (...) {
    // On failure the cursor goes off and the error propagates; no After trace or hook runs.
    if (cursor) SQLWaitCursorOff();
    throw;
  }
  if (cursor) SQLWaitCursorOff();
  if (TraceSQL) LogOperation(this, QStringLiteral("AfterExecSQL"), QStringLiteral("SQL --> ") + text);
  CallOperationTraceHook(this, QStringLiteral("After ExecSQL"), QStringLiteral("0"), TickCountMs() - start, startTick);
  return true;
}

bool TvxDatabase::ExecSQLNoParam(const QString& ASQL) { return ExecSQL(ASQL, {}); }

// ---------------------------------------------------------------------------
// One-value queries. A failing statement or connection is dropped by the dataset,
// which then has no rows: the default answers.

int TvxDatabase::GetIntValue(const QString& ASQL, int ADefaultValue) {
  // Made directly rather than through CreateDataset, so it runs for every connection type and
  // copies VisualActive; GetStringValue does the same without copying VisualActive.
  auto* ds = new TvxDataset(nullptr);
  ds->SetDatabase(this);
  ds->SetVisualActive(FVisualActive);
  int result = ADefaultValue;
  WithFirstRow(ds, ASQL, [&](TvxDataset* d) { result = d->Fields(0)->AsInteger(); });
  return result;
}

QString TvxDatabase::GetStringValue(const QString& ASQL, const QString& ADefaultValue) {
  auto* ds = new TvxDataset(nullptr);
  ds->SetDatabase(this);
  QString result = ADefaultValue;
  WithFirstRow(ds, ASQL, [&](TvxDataset* d) { result = d->Fields(0)->AsString(); });
  return result;
}

// The default is not used: no rows give an empty string. The first column of every row is joined
// with CR LF, but a separator only follows non-empty text, so rows empty and b give just b.
QString TvxDatabase::GetStringValues(const QString& ASQL, const QString&) {
  auto* ds = new TvxDataset(nullptr);
  ds->SetDatabase(this);
  QString result;
  WithFirstRow(ds, ASQL, [&](TvxDataset* d) {
    for (d->First(); !d->Eof(); d->Next()) {
      if (!result.isEmpty()) result += QLatin1String("\r\n");
      result += d->Fields(0)->AsString();
    }
  });
  return result;
}

// False for a connection type other than ctSDAC and for an empty result, with AValue left as it
// was; the other Find methods match.
bool TvxDatabase::FindIntValue(const QString& ASQL, int& AValue) {
  TvxDataset* ds = CreateDataset(nullptr);
  if (!ds) return false;
  return WithFirstRow(ds, ASQL, [&](TvxDataset* d) { AValue = d->Fields(0)->AsInteger(); });
}

bool TvxDatabase::FindStringValue(const QString& ASQL, QString& AValue) {
  TvxDataset* ds = CreateDataset(nullptr);
  if (!ds) return false;
  return WithFirstRow(ds, ASQL, [&](TvxDataset* d) { AValue = d->Fields(0)->AsString(); });
}

bool TvxDatabase::FindDoubleValue(const QString& ASQL, double& AValue) {
  TvxDataset* ds = CreateDataset(nullptr);
  if (!ds) return false;
  return WithFirstRow(ds, ASQL, [&](TvxDataset* d) { AValue = d->Fields(0)->AsFloat(); });
}

bool TvxDatabase::FindBoolValue(const QString& ASQL, bool& AValue) {
  TvxDataset* ds = CreateDataset(nullptr);
  if (!ds) return false;
  return WithFirstRow(ds, ASQL, [&](TvxDataset* d) { AValue = d->Fields(0)->AsBoolean(); });
}

double TvxDatabase::GetDoubleValue(const QString& ASQL, double ADefaultValue) {
  double result = ADefaultValue;
  return FindDoubleValue(ASQL, result) ? result : ADefaultValue;
}

TDateTime TvxDatabase::GetDateTimeValue(const QString& ASQL, TDateTime ADefaultValue) {
  TvxDataset* ds = CreateDataset(nullptr);
  if (!ds) return ADefaultValue;
  TDateTime result = ADefaultValue;
  WithFirstRow(ds, ASQL, [&](TvxDataset* d) { result = d->Fields(0)->AsDateTime(); });
  return result;
}

bool TvxDatabase::GetBoolValue(const QString& ASQL, bool ADefaultValue) {
  bool result = ADefaultValue;
  return FindBoolValue(ASQL, result) ? result : ADefaultValue;
}

// ---------------------------------------------------------------------------
// Transactions

int TvxDatabase::TransactionCount() {
  // -1 for another type or a closed connection, 0 when no row comes back; InTransaction reads both
  // as no transaction.
  if (FConnectionType != ctSDAC || !Connected()) return -1;
  return GetIntValue(QStringLiteral("select @@TRANCOUNT"), 0);
}

bool TvxDatabase::InTransaction() { return TransactionCount() > 0; }

bool TvxDatabase::StartTransaction(const QString& AName) {
  if (AName.trimmed().isEmpty())
    throw Exception(QStringLiteral("Transaction must have a name! Please add a name for the transaction!"));
  if (!Connected()) {
    SaveTransText(QStringLiteral("ERR - Not connected: StartTransact failed - ") + AName);
    return false;
  }
  // Any open transaction on the session, even one begun outside these methods, refuses a second
  // named one.
  if (InTransaction()) {
    SaveTransText(QStringLiteral("Opened Transaction(%1). Overlapped StartTransaction (%2)!, TransactionCount = %3")
                      .arg(FOpenedTransactionName, AName)
                      .arg(TransactionCount()));
    return false;
  }
  FOpenedTransactionName = AName;
  const QString statement = TransactionStatement(QStringLiteral("Begin"), AName);
  ExecSQLNoParam(statement);
  // Raised only after the Begin statement ran, so a throwing statement is not counted.
  ++gTransactionCounter;
  SaveTransText(statement);
  return true;
}

void TvxDatabase::Commit(const QString& AName) {
  // A blank name commits the one StartTransaction opened. Unlike Rollback, refusals throw after
  // being logged; for a type other than ctSDAC InTransaction is false, so Commit always throws
  // there.
  const QString name = AName.trimmed().isEmpty() ? FOpenedTransactionName : AName;
  if (!Connected()) {
    const QString text = QStringLiteral("ERR - Not connected: Commit failed - ") + name;
    SaveTransText(text);
    throw Exception(text);
  }
  if (!InTransaction()) {
    const QString text = QStringLiteral("Transaction(%1) not started! Commit not possible. TransactionCount = %2")
                             .arg(name)
                             .arg(TransactionCount());
    SaveTransText(text);
    throw Exception(text);
  }
  const QString statement = TransactionStatement(QStringLiteral("Commit"), name);
  ExecSQLNoParam(statement);
  FOpenedTransactionName.clear();
  SaveTransText(statement);
}

bool TvxDatabase::Rollback(const QString& AName) {
  const QString name = AName.trimmed().isEmpty() ? FOpenedTransactionName : AName;
  if (!Connected()) {
    SaveTransText(QStringLiteral("ERR - Not connected: Commit failed - ") + name);
    return false;
  }
  if (!InTransaction()) {
    SaveTransText(QStringLiteral("Transaction(%1) not started! RollBack not possible! TransactionCount = %2")
                      .arg(name)
                      .arg(TransactionCount()));
    return false;
  }
  const QString statement = TransactionStatement(QStringLiteral("Rollback"), name);
  // A named rollback the server rejects is logged and retried unnamed, which rolls back every
  // nesting level; an error from the retry propagates and leaves the name set.
  try {
    ExecSQLNoParam(statement);
  } catch (const Exception& e) {
    SaveTransText(QStringLiteral("Transaction(%1) Rollback error: %2!").arg(name, e.Message()));
    ExecSQLNoParam(QStringLiteral("Rollback transaction;"));
  }
  FOpenedTransactionName.clear();
  SaveTransText(statement);
  return true;
}

// ---------------------------------------------------------------------------
// Identity and existence

int TvxDatabase::LastIdentity(const QString& ATableName) {
  // Made once and owned by this component; later calls reuse it.
  if (!FDatasetIdentityInsert) FDatasetIdentityInsert = new TvxDataset(this);
  TvxDataset* ds = FDatasetIdentityInsert;
  // Runs on this component's connection for the calling thread.
  ds->SetDatabase(this);
  if (ds->Active()) ds->Close();
  QString text = QStringLiteral("Select SCOPE_IDENTITY() as IdentitySessionScope, @@IDENTITY as IdentitySession");
  // With a table name, Ident_Current gives that table's last identity from any session.
  if (!ATableName.isEmpty()) text += QStringLiteral(", Ident_Current(") + Quoted(ATableName) + QStringLiteral(") as IdentCurrent");
  ds->SQL().SetText(text);
  int result = 0;
  try {
    ds->Open();
    // Without a table, SCOPE_IDENTITY of this scope is preferred; when it reads 0, @@IDENTITY of
    // the whole session is taken.
    if (ATableName.isEmpty()) {
      result = ds->FieldByName(QStringLiteral("IdentitySessionScope"))->AsInteger();
      if (result == 0) result = ds->FieldByName(QStringLiteral("IdentitySession"))->AsInteger();
    } else {
      result = ds->FieldByName(QStringLiteral("IdentCurrent"))->AsInteger();
    }
  } catch (...) {
    // Closed on both paths, so each call starts from a closed dataset.
    ds->Close();
    throw;
  }
  ds->Close();
  return result;
}

bool TvxDatabase::ObjectExists(const QString& AObjectName) {
  // A failing query reads as the default 0, so it also answers false.
  if (!Connected()) return false;
  const QString name = TempdbPrefixed(AObjectName);
  if (FConnectionType != ctSDAC) return false;
  return GetIntValue(QStringLiteral("if Object_ID(") + Quoted(name) + QStringLiteral(") is null select 0 else select 1"),
                     0) > 0;
}

// Same query as ObjectExists, but the answer is read from the column named Cnt.
bool TvxDatabase::ObjectExistsAndValid(const QString& AObjectName) {
  if (FConnectionType != ctSDAC || !Connected()) return false;
  const QString name = TempdbPrefixed(AObjectName);
  auto* ds = new TvxDataset(nullptr);
  ds->SetDatabase(this);
  bool result = false;
  WithFirstRow(ds,
               QStringLiteral("if Object_ID(") + Quoted(name) + QStringLiteral(") is null select 0 Cnt else select 1 Cnt"),
               [&](TvxDataset* d) { result = d->FieldByName(QStringLiteral("Cnt"))->AsInteger() > 0; });
  return result;
}
