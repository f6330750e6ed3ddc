// Sessions side by side: each session's transaction undoes only its own changes,
// readers wait for writers (READ COMMITTED) or not (READ UNCOMMITTED), lock waits end
// by LOCK_TIMEOUT, deadlock, cancel or KILL, and no request holds the engine for others.
// A request that must not wait sets LOCK_TIMEOUT 0, so it fails at once (1222) instead
// of hanging; one that must wait runs on a thread of its own (LOCK_TIMEOUT -1).
#include "tests/tools/engine/EngineFixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace standin::test {
namespace {

// a and b do the work; watcher runs only the polls of blocked and running, so those queries never
// wait on a busy session.
class Concurrency : public EngineFixture {
protected:
  std::unique_ptr<Session> a = connect("sa", kSaPassword);
  std::unique_ptr<Session> b = connect("sa", kSaPassword);
  std::unique_ptr<Session> watcher = connect("sa", kSaPassword);

  // Each test starts from table ct with the rows (1, 10) and (2, 20).
  void SetUp() override { ok("CREATE TABLE ct (id int NOT NULL PRIMARY KEY, v int NULL); INSERT INTO ct VALUES (1, 10), (2, 20)"); }

  // launch::async runs the request on a thread of its own, so the caller can go on while the
  // request waits; get() on the future waits for it to end. sql is captured by value, so the
  // thread keeps its own copy of the string.
  std::future<RecordingSink> background(Session* s, const std::string& sql) {
    return std::async(std::launch::async, [this, s, sql] { return run(sql, s); });
  }
  // Waits (a bounded number of polls) until a session's request waits for another's lock.
  bool blocked(Session* s) {
    for (int i = 0; i < 1000; ++i) {
      if (one("SELECT COUNT(*) FROM sys.dm_exec_requests WHERE session_id = " + std::to_string(s->spid()) +
              " AND blocking_session_id <> 0", watcher.get()) == "1")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits until a session's request is running (it is in a WAITFOR or a loop).
  bool running(Session* s) {
    for (int i = 0; i < 1000; ++i) {
      if (one("SELECT COUNT(*) FROM sys.dm_exec_requests WHERE session_id = " + std::to_string(s->spid()), watcher.get()) == "1")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// b's insert of row 4 and update of row 2 would fail with 1222 under LOCK_TIMEOUT 0 if a's open
// insert blocked them. a's rollback then removes only row 3.
TEST_F(Concurrency, RollbackUndoesOnlyItsOwnRows) {
  ok("BEGIN TRAN; INSERT INTO ct VALUES (3, 30)", a.get());
  ok("SET LOCK_TIMEOUT 0; INSERT INTO ct VALUES (4, 40)", b.get());
  ok("UPDATE ct SET v = 21 WHERE id = 2", b.get());
  ok("ROLLBACK", a.get());
  EXPECT_EQ(rows("SELECT id, v FROM ct ORDER BY id"), (std::vector<std::string>{"1 | 10", "2 | 21", "4 | 40"}));
}

TEST_F(Concurrency, DropWaitsForTheTransactionAndItsRollbackFindsTheTable) {
  ok("BEGIN TRAN; INSERT INTO ct VALUES (3, 30); DELETE FROM ct WHERE id = 1", a.get());
  EXPECT_EQ(errorOf("SET LOCK_TIMEOUT 0; DROP TABLE ct", b.get()), 1222);
  // The DROP can finish only after the ROLLBACK has put row 1 back and removed row 3 in the table
  // that still exists.
  auto drop = background(b.get(), "SET LOCK_TIMEOUT -1; DROP TABLE ct");
  ASSERT_TRUE(blocked(b.get()));
  ok("ROLLBACK", a.get());
  EXPECT_EQ(drop.get().firstError(), "");
  EXPECT_EQ(one("SELECT OBJECT_ID('ct')"), "NULL");
}

TEST_F(Concurrency, ReadCommittedWaitsForUncommittedRowsAndReadUncommittedSeesThem) {
  ok("BEGIN TRAN; INSERT INTO ct VALUES (3, 30); UPDATE ct SET v = 11 WHERE id = 1", a.get());
  EXPECT_EQ(errorOf("SET LOCK_TIMEOUT 0; SELECT COUNT(*) FROM ct", b.get()), 1222);
  // This read sees a's uncommitted changes: 3 rows, and 11 + 20 + 30 = 61.
  EXPECT_EQ(one("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; SELECT COUNT(*), SUM(v) FROM ct", b.get()), "3 | 61");
  // Level 1 in sys.dm_exec_sessions is READ UNCOMMITTED.
  EXPECT_EQ(one("SELECT transaction_isolation_level FROM sys.dm_exec_sessions WHERE session_id = @@SPID", b.get()), "1");
  // a row no other transaction changed is read by key without waiting
  EXPECT_EQ(one("SET TRANSACTION ISOLATION LEVEL READ COMMITTED; SET LOCK_TIMEOUT 0; SELECT v FROM ct WHERE id = 2", b.get()), "20");
  auto count = background(b.get(), "SET LOCK_TIMEOUT -1; SELECT COUNT(*), SUM(v) FROM ct");
  ASSERT_TRUE(blocked(b.get()));
  ok("ROLLBACK", a.get());
  auto r = count.get();
  ASSERT_EQ(r.firstError(), "");
  // After the rollback the read sees only committed data: 2 rows, and 10 + 20 = 30.
  EXPECT_EQ(rowsOf(r.sets.back()), std::vector<std::string>{"2 | 30"});
}

TEST_F(Concurrency, SerializableKeepsOthersFromChangingWhatItRead) {
  ok("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; BEGIN TRAN; SELECT COUNT(*) FROM ct", a.get());
  // The COUNT(*) under SERIALIZABLE keeps a's range lock until COMMIT, so even an insert of a new
  // key must wait.
  EXPECT_EQ(errorOf("SET LOCK_TIMEOUT 0; INSERT INTO ct VALUES (5, 50)", b.get()), 1222);
  ok("COMMIT", a.get());
  ok("INSERT INTO ct VALUES (5, 50)", b.get());
}

TEST_F(Concurrency, LockTimeoutEndsTheStatementButNotTheTransaction) {
  ok("BEGIN TRAN; UPDATE ct SET v = 11 WHERE id = 1", a.get());
  // b waits 100 ms for row 1, which a holds, and gets 1222. The batch goes on: b's transaction
  // stays open, its update of row 2 is kept, and the final SELECT still runs.
  auto r = run("SET LOCK_TIMEOUT 100; BEGIN TRAN; UPDATE ct SET v = 22 WHERE id = 2; UPDATE ct SET v = 12 WHERE id = 1; SELECT @@TRANCOUNT, @@LOCK_TIMEOUT",
               b.get());
  ASSERT_EQ(r.errorNumbers(), std::vector<int>{1222});
  EXPECT_EQ(r.firstError(), "1222: Lock request time out period exceeded.");
  EXPECT_EQ(rowsOf(r.sets.back()), std::vector<std::string>{"1 | 100"});
  ok("ROLLBACK", a.get());
  ok("COMMIT", b.get());
  // a rolled back row 1 to 10, and b committed 22 on row 2.
  EXPECT_EQ(rows("SELECT v FROM ct ORDER BY id"), (std::vector<std::string>{"10", "22"}));
}

TEST_F(Concurrency, DeadlockChoosesTheLowPriorityVictimAndRollsItBack) {
  ok("BEGIN TRAN; UPDATE ct SET v = 11 WHERE id = 1", a.get());
  ok("SET DEADLOCK_PRIORITY LOW; BEGIN TRAN; UPDATE ct SET v = 22 WHERE id = 2", b.get());
  auto first = background(a.get(), "UPDATE ct SET v = 21 WHERE id = 2");
  ASSERT_TRUE(blocked(a.get()));
  // This request closes the cycle: a waits for row 2, which b holds, and b now asks for row 1,
  // which a holds. b set DEADLOCK_PRIORITY LOW, so it is the victim: the batch stops before its
  // SELECT, and b's transaction is rolled back, which lets a's waiting update finish.
  auto r = run("UPDATE ct SET v = 12 WHERE id = 1; SELECT 'not reached'", b.get());
  ASSERT_EQ(r.errorNumbers(), std::vector<int>{1205});
  EXPECT_EQ(r.firstError(), "1205: Transaction (Process ID " + std::to_string(b->spid()) +
                                ") was deadlocked on lock resources with another process and has been chosen as the deadlock victim. Rerun the transaction.");
  EXPECT_TRUE(r.sets.empty());
  EXPECT_EQ(first.get().firstError(), "");
  EXPECT_EQ(one("SELECT @@TRANCOUNT", b.get()), "0");
  ok("COMMIT", a.get());
  EXPECT_EQ(rows("SELECT v FROM ct ORDER BY id"), (std::vector<std::string>{"11", "21"}));
}

TEST_F(Concurrency, KillEndsARunningRequestAndRollsBackItsTransaction) {
  ok("BEGIN TRAN; INSERT INTO ct VALUES (3, 30)", a.get());
  // A 10-minute WAITFOR keeps the request running until the KILL ends it.
  auto waiting = background(a.get(), "WAITFOR DELAY '00:10:00'");
  ASSERT_TRUE(running(a.get()));
  ok("KILL " + std::to_string(a->spid()));
  auto r = waiting.get();
  ASSERT_FALSE(r.errorNumbers().empty());
  EXPECT_EQ(r.errorNumbers().front(), 596);
  EXPECT_EQ(one("SELECT COUNT(*) FROM ct"), "2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE session_id = " + std::to_string(a->spid())), "0");
  // The killed session is gone, so any further request on it fails.
  EXPECT_EQ(run("SELECT 1", a.get()).errorNumbers(), std::vector<int>{3980});
}

TEST_F(Concurrency, KillAndCancelEndALockWait) {
  ok("BEGIN TRAN; UPDATE ct SET v = 11 WHERE id = 1", a.get());
  auto cancelled = background(b.get(), "SELECT v FROM ct WHERE id = 1");
  ASSERT_TRUE(blocked(b.get()));
  // A cancel ends the lock wait with no error and no rows, and b's session stays usable, as the
  // next read shows.
  b->cancelRequested = true;
  auto r = cancelled.get();
  EXPECT_TRUE(r.errorNumbers().empty()) << r.firstError();
  EXPECT_TRUE(r.sets.empty());
  EXPECT_EQ(one("SELECT v FROM ct WHERE id = 2", b.get()), "20");
  auto killed = background(b.get(), "SELECT v FROM ct WHERE id = 1");
  ASSERT_TRUE(blocked(b.get()));
  ok("KILL " + std::to_string(b->spid()));
  EXPECT_EQ(killed.get().errorNumbers().front(), 596);
  ok("COMMIT", a.get());
}

TEST_F(Concurrency, ARunningRequestDoesNotHoldUpOtherSessions) {
  auto loop = background(a.get(), "WAITFOR DELAY '00:10:00'");
  ASSERT_TRUE(running(a.get()));
  EXPECT_EQ(one("SELECT 1", b.get()), "1");
  EXPECT_TRUE(connect("sa", kSaPassword) != nullptr);
  // A zero wait that times out shows the WAITFOR was still running while b and the new login were
  // served.
  EXPECT_EQ(loop.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  a->cancelRequested = true;
  EXPECT_TRUE(loop.get().errorNumbers().empty());
}

TEST_F(Concurrency, WaitforChecksItsTime) {
  // A 25-hour delay is rejected; a 10 ms delay passes, and the batch goes on to its SELECT.
  EXPECT_EQ(errorOf("WAITFOR DELAY '25:00'"), 148);
  EXPECT_EQ(one("WAITFOR DELAY '00:00:00.010'; SELECT 'after'"), "after");
}

}  // namespace
}  // namespace standin::test
