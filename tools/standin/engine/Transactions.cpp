// Transactions: the locks a statement and a transaction take, the end of a statement
// (outside a transaction it commits), rollback through the undo log, and BEGIN,
// COMMIT, ROLLBACK and SAVE TRANSACTION.
//
// A statement reads the catalog under a shared catalog lock (S), or an update lock (U)
// when it may change it; the first change takes the exclusive lock (X), which stays to
// the end of the transaction. Table and row locks follow the isolation level
// (Select.cpp, Dml.cpp). While a request waits for a table or row lock it gives up its
// statement's catalog lock and takes it again afterwards.
#include "tools/standin/engine/Exec.h"

#include <mutex>

namespace standin::eng {

namespace {

const LockResource kCatalog = LockResource::catalog();

SqlError lockTimeoutError() {
  SqlError e;
  e.number = 1222;
  e.severity = 16;
  e.state = 51;
  e.text = w("Lock request time out period exceeded.");
  return e;
}

}  // namespace

void undoTo(SessionImpl& s, size_t mark) {
  EngineImpl& e = s.eng;
  while (s.undo.size() > mark) {
    UndoRecord& r = s.undo.back();
    if (changesCatalog(r)) {
      std::unique_lock<std::shared_mutex> latch(e.catalogLatch);
      undo(r, e);
    } else {
      undo(r, e);
    }
    s.undo.pop_back();
  }
  s.locks.logUsed = s.undo.size();
}

void rollbackAll(SessionImpl& s) {
  undoTo(s, 0);
  s.trancount = 0;
  s.doomed = false;
  s.savepoints.clear();
  s.eng.locks.releaseAll(s.locks);
  s.statementCatalog = s.transactionCatalog = LockMode::None;
}

void endSession(SessionImpl& s) {
  if (s.ended) return;
  rollbackAll(s);
  for (auto& [k, t] : s.temps->byName) t->dropped = true;
  s.temps->byName.clear();
  s.temps->procs.clear();
  s.ended = true;
}

// ---------------- locks of statements and transactions ----------------

void Exec::catalogRead() {
  if (s.statementCatalog != LockMode::None || s.transactionCatalog != LockMode::None) return;
  lock(kCatalog, LockMode::S, LockDuration::Statement);
  s.statementCatalog = LockMode::S;
}

void Exec::catalogIntent() {
  if (s.transactionCatalog == LockMode::X || s.statementCatalog == LockMode::U) return;
  if (s.statementCatalog == LockMode::S &&
      e.locks.tryAcquire(s.locks, kCatalog, LockMode::U, LockDuration::Statement) != LockManager::Grant::WouldWait) {
    s.statementCatalog = LockMode::U;
    return;
  }
  // holding S while waiting for U would deadlock with another reader doing the same
  if (s.statementCatalog != LockMode::None) e.locks.release(s.locks, kCatalog);
  s.statementCatalog = LockMode::None;
  lock(kCatalog, LockMode::U, LockDuration::Statement);
  s.statementCatalog = LockMode::U;
}

void Exec::catalogWrite() {
  if (s.transactionCatalog == LockMode::X) return;
  if (s.statementCatalog == LockMode::S &&
      e.locks.tryAcquire(s.locks, kCatalog, LockMode::X, LockDuration::Transaction) == LockManager::Grant::WouldWait) {
    e.locks.release(s.locks, kCatalog);
    s.statementCatalog = LockMode::None;
  }
  lock(kCatalog, LockMode::X, LockDuration::Transaction);
  s.transactionCatalog = LockMode::X;
}

void Exec::changeCatalog(const std::function<void()>& change) {
  catalogWrite();
  std::unique_lock<std::shared_mutex> latch(e.catalogLatch);
  change();
}

bool Exec::lock(const LockResource& res, LockMode mode, LockDuration d) {
  auto g = e.locks.tryAcquire(s.locks, res, mode, d);
  if (g != LockManager::Grant::WouldWait) return g == LockManager::Grant::New;
  LockMode catalog = LockMode::None;
  if (res.kind != LockResource::Catalog && s.statementCatalog != LockMode::None) {
    catalog = s.statementCatalog;
    e.locks.release(s.locks, kCatalog);
    s.statementCatalog = LockMode::None;
  }
  bool fresh = false;
  try {
    fresh = e.locks.acquire(s.locks, res, mode, d, s.lockTimeoutMs,
                            [this] { return s.cancelRequested.load() || s.killed.load(); });
  } catch (const LockWaitFailed& f) {
    if (f.why == LockWaitFailed::Cancelled) throw Cancelled{};
    if (f.why == LockWaitFailed::Timeout) throw lockTimeoutError();
    deadlockVictim();
  }
  if (catalog != LockMode::None) {
    lock(kCatalog, catalog, LockDuration::Statement);
    s.statementCatalog = catalog;
  }
  return fresh;
}

// 1205: the transaction is rolled back at once, so that the other side goes on, and the
// batch ends (a TRY block catches it, with the transaction already gone).
void Exec::deadlockVictim() {
  bool open = s.trancount > 0;
  rollbackAll(s);
  if (open) sink.transactionRolledBack(s.descriptor);
  SqlError err;
  err.number = 1205;
  err.severity = 13;
  err.state = 51;
  err.text = w("Transaction (Process ID ") + text::num(s.spid_) +
             w(") was deadlocked on lock resources with another process and has been chosen as the deadlock victim. Rerun the transaction.");
  err.abortsBatch = true;
  throw err;
}

void Exec::endStatement() {
  if (s.trancount == 0) {
    // outside a transaction a finished statement is committed
    s.undo.clear();
    s.locks.logUsed = 0;
    e.locks.releaseAll(s.locks);
    s.statementCatalog = s.transactionCatalog = LockMode::None;
    return;
  }
  e.locks.releaseStatement(s.locks);
  s.statementCatalog = LockMode::None;
  s.locks.logUsed = s.undo.size();
}

// ---------------- BEGIN, COMMIT, ROLLBACK, SAVE ----------------

void Exec::beginTran(const u16& name) {
  if (s.trancount == 0) {
    s.descriptor = e.newDescriptor();
    s.tranName = name;
    s.savepoints.clear();
    ++s.trancount;
    sink.transactionBegun(s.descriptor);
    return;
  }
  ++s.trancount;
}

void Exec::commitTran() {
  if (s.trancount == 0) raise(3902, 16, w("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  if (s.doomed)
    raise(3930, 16, w("The current transaction cannot be committed and cannot support operations that write to the log file. Roll back the transaction."));
  if (--s.trancount == 0) {
    s.undo.clear();
    s.savepoints.clear();
    sink.transactionCommitted(s.descriptor);
  }
}

void Exec::rollbackTran(const u16& name, bool hasName) {
  if (s.trancount == 0) raise(3903, 16, w("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  if (hasName && name != s.tranName) {
    // a savepoint of that name (names are case sensitive); the locks stay
    for (size_t i = s.savepoints.size(); i-- > 0;) {
      if (s.savepoints[i].first == name) {
        undoTo(s, s.savepoints[i].second);
        s.savepoints.resize(i + 1);
        return;
      }
    }
    raise(6401, 16, w("Cannot roll back ") + name + w(". No transaction or savepoint of that name was found."));
  }
  rollbackAll(s);
  sink.transactionRolledBack(s.descriptor);
}

void Exec::saveTran(const u16& name) {
  if (s.trancount == 0) raise(628, 16, w("Cannot issue SAVE TRANSACTION when there is no active transaction."));
  s.savepoints.push_back({name, s.undo.size()});
}

}  // namespace standin::eng
