#pragma once
// The lock manager: logical locks that transactions hold on the catalog, on tables
// and on rows, in SQL Server's modes (IS, IX, S, SIX, U, X), granted first come first
// served, with conversions, waits that end by timeout, cancel or deadlock, and a
// deadlock detector that chooses a victim as SQL Server does (lowest DEADLOCK_PRIORITY,
// then the cheapest transaction to roll back).
//
// Lock order (the engine never waits for a lock while holding a latch or a mutex):
//   1. the catalog lock, 2. table locks, 3. row locks. A request waiting for a table or
//   row lock first gives up its statement's catalog lock (Transactions.cpp), so that a
//   catalog change waiting for that table cannot close a cycle with it.
// Mutex order: Engine::sessionsMu -> Session::requestMu (try only) -> Session::infoMu ->
//   catalog latch -> table latch -> LockManager::mu_ (a leaf: nothing is taken under it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin::eng {

enum class LockMode : uint8_t { None, IS, IX, S, SIX, U, X };

const char* lockModeName(LockMode m);        // "S", "IX"...
bool compatible(LockMode held, LockMode requested);
LockMode strongest(LockMode a, LockMode b);  // the weakest mode that covers both
bool covers(LockMode held, LockMode requested);

// What a lock is on: the catalog, a table (by its lock id) or a row of a table.
struct LockResource {
  enum Kind : uint8_t { Catalog, Table, Row } kind = Catalog;
  uint64_t table = 0;
  int64_t row = 0;
  bool operator==(const LockResource& o) const { return kind == o.kind && table == o.table && row == o.row; }
  static LockResource catalog() { return LockResource{}; }
  static LockResource ofTable(uint64_t t) { return LockResource{Table, t, 0}; }
  static LockResource ofRow(uint64_t t, int64_t r) { return LockResource{Row, t, r}; }
};

struct LockResourceHash {
  size_t operator()(const LockResource& r) const noexcept {
    return std::hash<uint64_t>()((uint64_t(r.kind) << 60) ^ (r.table * 0x9E3779B97F4A7C15ULL) ^ uint64_t(r.row));
  }
};

// How long a lock is kept: to the end of the statement or of the transaction.
enum class LockDuration : uint8_t { Statement, Transaction };

// Why a wait ended without the lock.
struct LockWaitFailed {
  enum Why { Timeout, Deadlock, Cancelled } why;
};

class LockManager;

// A holder of locks: one per session (its transactions hold their locks through it).
// Fields marked 'mu_' are guarded by the lock manager's mutex.
class LockOwner {
public:
  explicit LockOwner(uint16_t spid) : spid(spid) {}
  LockOwner(const LockOwner&) = delete;
  LockOwner& operator=(const LockOwner&) = delete;

  const uint16_t spid;
  std::atomic<int> deadlockPriority{0};   // -10 .. 10 (LOW -5, NORMAL 0, HIGH 5)
  std::atomic<size_t> logUsed{0};         // undo records of the open transaction: the cost of rolling it back

private:
  friend class LockManager;
  struct Held { LockMode txn = LockMode::None, stmt = LockMode::None; };
  std::unordered_map<LockResource, Held, LockResourceHash> held_;   // mu_
  const LockResource* waitingFor_ = nullptr;                        // mu_
  LockMode waitMode_ = LockMode::None;                              // mu_
  bool granted_ = false, victim_ = false, interrupted_ = false;      // mu_
  std::condition_variable cv_;                                      // waited on with mu_
};

// A snapshot of one owner's wait, for sys.dm_exec_requests.
struct WaitInfo {
  bool waiting = false;
  uint16_t blockedBy = 0;        // a session that holds a conflicting lock
  std::string waitType;          // LCK_M_S, LCK_M_X...
};

class LockManager {
public:
  // Grants 'mode' on 'res' (or converts what the owner holds to cover it) without
  // waiting. Returns false when it would have to wait.
  enum class Grant { New, Held, WouldWait };
  Grant tryAcquire(LockOwner& o, const LockResource& res, LockMode mode, LockDuration d);
  // The same, waiting while conflicting locks are held: at most timeoutMs (-1: no
  // limit), and while 'cancelled' returns false (polled every few milliseconds).
  // Throws LockWaitFailed. Returns true when the lock is new to the owner.
  bool acquire(LockOwner& o, const LockResource& res, LockMode mode, LockDuration d, int64_t timeoutMs,
               const std::function<bool()>& cancelled);
  // Gives up one lock (a row read at READ COMMITTED), the statement's locks, or all.
  void release(LockOwner& o, const LockResource& res);
  void releaseStatement(LockOwner& o);
  void releaseAll(LockOwner& o);
  // Wakes the owner's wait so that it checks its 'cancelled' condition now (KILL).
  void interrupt(LockOwner& o);

  LockMode heldMode(LockOwner& o, const LockResource& res);
  // Whether another owner holds a lock on 'res' that 'mode' conflicts with.
  bool heldByOthers(LockOwner& o, const LockResource& res, LockMode mode);
  WaitInfo waitInfo(LockOwner& o);

private:
  struct GrantEntry { LockOwner* owner; LockMode mode; };
  struct Waiter { LockOwner* owner; LockMode mode; LockDuration duration; bool conversion; };
  struct Entry {
    std::vector<GrantEntry> granted;
    std::deque<Waiter> waiting;
  };

  bool grantable(const Entry& e, const LockOwner* o, LockMode mode, bool conversion) const;
  void grant(Entry& e, const LockResource& res, LockOwner& o, LockMode mode, LockDuration d);
  void setGranted(Entry& e, LockOwner& o, LockMode mode);
  void downgrade(const LockResource& res, LockOwner& o, LockMode mode);
  void wakeWaiters(const LockResource& res, Entry& e);
  void removeWaiter(Entry& e, LockOwner& o);
  std::vector<LockOwner*> blockers(const LockResource& res, const Entry& e, const LockOwner& w) const;
  LockOwner* findDeadlock(LockOwner& start);   // the victim of a cycle through 'start', or null

  std::mutex mu_;
  std::unordered_map<LockResource, Entry, LockResourceHash> table_;   // mu_
};

}  // namespace standin::eng
