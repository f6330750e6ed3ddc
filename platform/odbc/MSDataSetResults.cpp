// The results of a call of TCustomMSDataSet: result sets one after another, row counts,
// informational messages, output parameters, errors of statements in the middle of a
// batch, preparation and cancelling.

#include <sql.h>
#include <sqlext.h>

#include "platform/SqlMonitor.h"
#include "platform/odbc/MSDataSet.h"
#include "platform/odbc/MSParams.h"
#include "platform/odbc/MSStatement.h"

namespace {
// Failures after which the call cannot go on: the session is gone, the call was
// cancelled or ran out of time.
bool EndsTheCall(const QVector<TMSErrorItem>& AErrors) {
  for (const TMSErrorItem& e : AErrors)
    if (e.SQLState == QLatin1String("HY008") || e.SQLState == QLatin1String("HYT00") ||
        e.SQLState.startsWith(QLatin1String("08")))
      return true;
  return false;
}

// A batch can hold many failing statements; past this many the rest is given up.
constexpr int kMaxErrorsRead = 1000;
}  // namespace

void TCustomMSDataSet::BreakExec() {
  std::lock_guard<std::mutex> lock(FRunningLock);
  if (FRunning) FRunning->Cancel();
}

void TCustomMSDataSet::DropStatement(bool AUnprepare) {
  FStatementReady = false;
  FEndOfRows = true;
  FNextResultSet = false;
  if (!FStatement) return;
  // The statement handle is kept for the next call (allocating one per call costs as
  // much as a small call itself); a prepared one stays prepared.
  if (!AUnprepare) {
    FStatement->Close();
    return;
  }
  std::unique_ptr<TMSStatement> gone;
  {
    std::lock_guard<std::mutex> lock(FRunningLock);
    if (FRunning == FStatement.get()) FRunning = nullptr;
    gone = std::move(FStatement);
  }
  // Freed outside the lock: freeing a statement with pending results waits for the server.
}

TMSStatement& TCustomMSDataSet::CallStatement() {
  DropStatement();
  if (!FStatement) FStatement = std::make_unique<TMSStatement>(FConnection);
  ApplyCommandTimeout(*FStatement);
  return *FStatement;
}

void TCustomMSDataSet::Prepare() {
  CheckConnection();
  if (Active()) Close();
  UpdateCallText();
  FPrepared = true;
  TMSStatement& st = CallStatement();
  const TMSCall call = BuildCall(ParsedSQL(), Params());
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, FSQL.Text(), TDATraceFlag::tfQPrepare);
  try {
    st.Prepare(call.Text);
  } catch (...) {
    FPrepared = false;
    DropStatement(true);
    throw;
  }
}

void TCustomMSDataSet::UnPrepare() {
  if (Active()) return;
  FPrepared = false;
  DropStatement(true);
}

void TCustomMSDataSet::StartCall(TMSStatement& AStatement) {
  FRowCounts.clear();
  FMessages.clear();
  FNextMessages.clear();
  FNextResultSet = false;
  FRowsAffected = -1;
  UpdateCallText();
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, FSQL.Text(), TDATraceFlag::tfStmt);
  FOutputTargets = RunStatement(AStatement, ParsedSQL(), Params());
}

bool TCustomMSDataSet::SeekResultSet(TMSStatement& AStatement, TParams& AParams, const QStringList& ATargets,
                                     bool AAdvance, QVector<int64_t>& ACounts, QVector<TMSErrorItem>& AMessages) {
  TRunningCall running(this, &AStatement);
  for (;;) {
    if (AAdvance && !AStatement.MoreResults()) {
      AMessages += AStatement.TakeMessages();
      TakeOutputs(AStatement, ATargets, AParams);
      return false;
    }
    AAdvance = true;
    AMessages += AStatement.TakeMessages();
    if (AStatement.ColumnCount() > 0) return true;
    if (AStatement.RowsAffected() >= 0) ACounts << AStatement.RowsAffected();
  }
}

void TCustomMSDataSet::DrainCall(TMSStatement& AStatement, TParams& AParams, const QStringList& ATargets,
                                 bool AAdvance, QVector<int64_t>& ACounts, QVector<TMSErrorItem>& AMessages) {
  while (SeekResultSet(AStatement, AParams, ATargets, AAdvance, ACounts, AMessages)) {
    TRunningCall running(this, &AStatement);
    while (AStatement.Fetch()) {
    }
    AAdvance = true;
  }
}

void TCustomMSDataSet::FinishFailedCall(TMSStatement* AStatement, const EMSError& AError) {
  QVector<TMSErrorItem> items = AError.Errors();
  if (items.isEmpty()) throw AError;
  const bool own = AStatement == FStatement.get();
  QVector<int64_t> counts;
  QVector<TMSErrorItem> messages;
  for (int failures = 0; AStatement && AStatement->Handle() && !EndsTheCall(items) && failures < kMaxErrorsRead;
       ++failures) {
    try {
      DrainCall(*AStatement, own ? Params() : FParams, own ? FOutputTargets : QStringList(), true, counts, messages);
      break;
    } catch (const EMSError& e) {
      if (e.Errors().isEmpty() || EndsTheCall(e.Errors())) {
        items += e.Errors();
        break;
      }
      items += e.Errors();
    }
  }
  // Whatever the driver still holds of the call goes (FreeTDS may stop reading a call
  // whose first statement failed while the server still sends the rest).
  if (AStatement) AStatement->Close();
  if (own) {
    FRowCounts += counts;
    FMessages += messages;
    FRowsAffected = FRowCounts.isEmpty() ? -1 : 0;
    for (int64_t c : FRowCounts) FRowsAffected += c;
  }
  throw EMSError(items);
}

void TCustomMSDataSet::EndOfResultSet() {
  FMessages += FStatement->TakeMessages();
  QVector<TMSErrorItem> messages;
  if (SeekResultSet(*FStatement, Params(), FOutputTargets, true, FRowCounts, messages)) {
    FNextResultSet = true;
    FNextMessages = messages;
    return;
  }
  // Trailing messages belong to the last result set; every row is here, so the
  // connection is free for other statements.
  FMessages += messages;
  DropStatement();
}

bool TCustomMSDataSet::OpenNext() {
  if (!Active() || !FStatement) {
    if (Active()) Close();
    return false;
  }
  if (!FEndOfRows) {
    // The rest of the current result set is skipped.
    TRunningCall running(this, FStatement.get());
    try {
      while (FStatement->Fetch()) {
      }
      FEndOfRows = true;
      EndOfResultSet();
    } catch (const EMSError& e) {
      try {
        FinishFailedCall(FStatement.get(), e);
      } catch (...) {
        FailWhileFetching();
        throw;
      }
    }
  }
  if (!FNextResultSet) {
    Close();
    return false;
  }
  const QVector<TMSErrorItem> messages = FNextMessages;
  FOpeningNext = true;
  try {
    Close();
    FStatementReady = true;
    FNextResultSet = false;
    FMessages = messages;
    Open();
  } catch (...) {
    FOpeningNext = false;
    throw;
  }
  FOpeningNext = false;
  return Active();
}

void TCustomMSDataSet::StoreInRecord(TRecord& AValues, const QString& AFieldName, Variant AValue) const {
  const int slot = FieldDefs().IndexOf(AFieldName);
  if (slot < 0 || slot >= AValues.size()) return;
  const TFieldType t = FieldDefs().Items(slot).DataType;
  if (!AValue.IsNull() && (t == TFieldType::ftCurrency || t == TFieldType::ftBCD)) AValue = Variant(AValue.ToCurrency());
  AValues[slot] = AValue;
}
