// The connection pool with real worker threads (no server: acquiring a connection
// never opens it).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "component/vxdatabase/vxDatabase.h"
#include "platform/DebugOutput.h"

namespace {

// The clock for thread release times, counted in days as TDateTime, so one second is 1/86400.
// Tests move gNow to age released connections without waiting.
std::atomic<double> gNow{46000.25};
TDateTime FakeNow() { return gNow.load(); }
constexpr double kSecond = 1.0 / 86400.0;

// A worker thread that runs a function and then holds until told to end.
class TWorker : public TvxThreadBase {
public:
  // The thread starts from the constructor and belongs to thread group `group`.
  TWorker(int group, std::function<void()> body, bool hold = false)
      : TvxThreadBase(true, group), FBody(std::move(body)), FHold(hold) {
    Start();
  }
  // Terminate then WaitFor makes resetting a worker end its thread before returning. Tests rely on
  // this to release a connection at a known point.
  ~TWorker() override {
    Terminate();
    WaitFor();
  }
  // With hold set, the thread outlives its body until Terminate, so the connection it acquired
  // stays in use.
  void Execute() override {
    FBody();
    while (FHold && !Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

private:
  std::function<void()> FBody;
  bool FHold;
};

// Collects the lines of the debug-output channel.
class DebugLines {
public:
  // Replaces the debug sink and keeps the previous one, which the destructor puts back. Lines come
  // from worker threads, hence the mutex.
  DebugLines() {
    FPrevious = DebugOutput::SetSink([this](const QString& line) {
      std::lock_guard<std::mutex> l(FMutex);
      FLines << line;
    });
  }
  ~DebugLines() { DebugOutput::SetSink(FPrevious); }
  // Counts lines that start with prefix; the pool's messages checked here begin with two spaces.
  int Count(const QString& prefix) {
    std::lock_guard<std::mutex> l(FMutex);
    int n = 0;
    for (const QString& s : FLines) n += s.startsWith(prefix);
    return n;
  }

private:
  std::mutex FMutex;
  QStringList FLines;
  DebugOutput::Sink FPrevious;
};

class ConnectionPool : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake clock and cleared stored values (such as a stored maximum) give each test the same
    // start.
    SetThreadInfoClock(&FakeNow);
    TvxMSConnectionPool::ClearStoredValues();
    db = std::make_unique<TvxDatabase>();
    db->SetServer(QStringLiteral("127.0.0.1,1"));
    db->SetDatabaseName(QStringLiteral("master"));
    db->SetUsername(QStringLiteral("sa"));
    db->SetPassword(QStringLiteral("secret"));
  }
  void TearDown() override {
    // The component goes first, then every thread group is terminated, and only then is the real
    // clock restored.
    db.reset();
    ThreadPool().TreadsTerminate(TvxThreadPool::AllGroups);
    SetThreadInfoClock(nullptr);
    TvxMSConnectionPool::ClearStoredValues();   // other suites of this program use the default
  }
  TvxMSConnectionPool& Pool() { return *db->ConnectionPool(); }
  // The worker does not hold, so after WaitFor its thread has ended and the returned connection is
  // released but still in the pool.
  TvxMSConnection* AcquireOnWorker(int group = 1) {
    TvxMSConnection* c = nullptr;
    TWorker w(group, [&] { c = db->IntConnectionMS(); });
    w.WaitFor();
    return c;
  }
  std::unique_ptr<TvxDatabase> db;
};

// The main thread gets the same connection on every call. It is the pool's main connection, not
// counted among worker connections and not listed for release.
TEST_F(ConnectionPool, TheMainThreadAlwaysGetsItsOneConnection) {
  TvxMSConnection* a = db->IntConnectionMS();
  TvxMSConnection* b = db->IntConnectionMS();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Pool().MainConnection(), a);
  EXPECT_EQ(Pool().WorkerConnectionCount(), 0);
  EXPECT_FALSE(a->Connected());
  EXPECT_EQ(a->Owner(), db.get());
  EXPECT_FALSE(ThreadPool().IsListedForRelease(a));
}

// Acquiring copies the component's settings into the connection. Because it is not connected,
// settings changed later are copied again by the next acquire.
TEST_F(ConnectionPool, AcquiringAppliesTheComponentsSettings) {
  TvxMSConnection* c = db->IntConnectionMS();
  EXPECT_EQ(c->Server(), QStringLiteral("127.0.0.1,1"));
  EXPECT_EQ(c->Database(), QStringLiteral("master"));
  EXPECT_EQ(c->Username(), QStringLiteral("sa"));
  EXPECT_EQ(c->Password(), QStringLiteral("secret"));
  EXPECT_EQ(c->IsolationLevel(), TMSIsolationLevel::ilReadUncommitted);
  EXPECT_FALSE(c->AutoTranslate());
  EXPECT_EQ(c->DefaultLockTimeout(), 10000);
  EXPECT_EQ(c->ConnectionTimeout(), 20);
  EXPECT_EQ(c->Authentication(), TMSAuthentication::auServer);
  EXPECT_FALSE(c->ApplicationName().isEmpty());
  EXPECT_EQ(c->Provider(), MSAccess::TMSProvider::prAuto);
  EXPECT_EQ(c->Encryption(), TMSEncryption::enRequire);
  db->SetUseWindowsAuthentication(true);
  db->SetPassword(QStringLiteral("changed"));
  db->SetEncryption(TMSEncryption::enRequest);
  c = db->IntConnectionMS();
  EXPECT_EQ(c->Authentication(), TMSAuthentication::auWindows);
  EXPECT_EQ(c->Encryption(), TMSEncryption::enRequest);
  EXPECT_EQ(c->Password(), QStringLiteral("changed"));   // not connected: the new password goes over
}

// After the first acquire the component's password is empty, but the pool keeps "secret" for later
// worker connections.
TEST_F(ConnectionPool, ClearPasswordAfterConnectMovesThePasswordIntoThePool) {
  db->SetClearPasswordAfterConnect(true);
  TvxMSConnection* c = db->IntConnectionMS();
  EXPECT_EQ(db->Password(), QString());
  EXPECT_EQ(c->Password(), QStringLiteral("secret"));
  TvxMSConnection* w = AcquireOnWorker();
  EXPECT_EQ(w->Password(), QStringLiteral("secret"));
}

// Both calls on holding worker a return one connection. Worker b and the main thread each get
// another, and only the two worker connections are counted.
TEST_F(ConnectionPool, AWorkerKeepsItsConnectionAndOthersGetTheirOwn) {
  TvxMSConnection *first = nullptr, *second = nullptr, *other = nullptr;
  std::atomic<bool> gotFirst{false};
  TWorker a(1, [&] {
    first = db->IntConnectionMS();
    second = db->IntConnectionMS();
    gotFirst = true;
  }, true);
  while (!gotFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TWorker b(1, [&] { other = db->IntConnectionMS(); });
  b.WaitFor();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_NE(first, db->IntConnectionMS());
  EXPECT_EQ(Pool().WorkerConnectionCount(), 2);
  EXPECT_TRUE(ThreadPool().IsListedForRelease(first));
}

// An ended worker's connection goes to the next worker, which logs one "Reused" line and keeps the
// count at 1.
TEST_F(ConnectionPool, AReleasedConnectionIsReusedByTheNextWorker) {
  DebugLines lines;
  TvxMSConnection* first = AcquireOnWorker();   // the worker ends: its connection is released
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->ThreadInfo().IsReleased());
  EXPECT_EQ(lines.Count(QStringLiteral("  Reused connection(")), 0);
  TvxMSConnection* again = AcquireOnWorker();
  EXPECT_EQ(again, first);
  EXPECT_EQ(Pool().WorkerConnectionCount(), 1);
  EXPECT_EQ(lines.Count(QStringLiteral("  Reused connection(")), 1);
}

// Ten holding workers fill the pool, so an eleventh must wait. It logs one "Waiting" line and gets
// the connection released by the fourth worker, leaving the count at 10.
TEST_F(ConnectionPool, AtTheMaximumTheNextWorkerWaitsUntilOneIsReleased) {
  DebugLines lines;
  std::atomic<int> holding{0};
  std::vector<std::unique_ptr<TWorker>> busy;
  QVector<TvxMSConnection*> held(10, nullptr);
  for (int i = 0; i < 10; ++i)
    busy.push_back(std::make_unique<TWorker>(1, [&, i] {
      held[i] = db->IntConnectionMS();
      ++holding;
    }, true));
  while (holding < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Pool().BusyConnectionCount(), 10);

  std::atomic<TvxMSConnection*> eleventh{nullptr};
  TWorker waiting(1, [&] { eleventh = db->IntConnectionMS(); });
  // Gives the waiting line up to 500 × 2 ms = 1 s to appear.
  for (int i = 0; i < 500 && lines.Count(QStringLiteral("  Waiting for connection(")) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(lines.Count(QStringLiteral("  Waiting for connection(")), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));   // two or more 100 ms steps
  EXPECT_EQ(eleventh.load(), nullptr);

  busy[3].reset();   // the fourth worker ends; its connection is released
  waiting.WaitFor();
  // The waiter receives exactly the connection the fourth worker held.
  EXPECT_EQ(eleventh.load(), held[3]);
  EXPECT_EQ(Pool().WorkerConnectionCount(), 10);
  EXPECT_EQ(lines.Count(QStringLiteral("  Reused connection(")), 1);
}

// With a stored maximum of 1 the second worker waits until the holder ends. After clearing, the
// stored maximum reads -1.
TEST_F(ConnectionPool, AStoredMaximumReplacesTheDefault) {
  TvxMSConnectionPool::SetStoredMaxConnections(1);
  DebugLines lines;
  std::atomic<bool> has{false};
  auto holder = std::make_unique<TWorker>(1, [&] {
    db->IntConnectionMS();
    has = true;
  }, true);
  while (!has) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> done{false};
  TWorker second(1, [&] {
    db->IntConnectionMS();
    done = true;
  });
  for (int i = 0; i < 500 && lines.Count(QStringLiteral("  Waiting for connection(")) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(done.load());
  holder.reset();
  second.WaitFor();
  EXPECT_TRUE(done.load());
  TvxMSConnectionPool::ClearStoredValues();
  EXPECT_EQ(TvxMSConnectionPool::StoredMaxConnections(), -1);
}

// Each case starts from a cleared pool and the same clock. A connection released 0 s or 119 s ago
// stays; at 121 s FreeUnusedConnections frees it.
TEST_F(ConnectionPool, ReleasedConnectionsExpireAfterMoreThanTwoMinutes) {
  const struct {
    double seconds;
    int left;
  } cases[] = {{0, 1}, {119, 1}, {121, 0}};
  for (const auto& c : cases) {
    gNow = 46000.25;
    db->ClearConnectionPool();
    AcquireOnWorker();
    ASSERT_EQ(Pool().WorkerConnectionCount(), 1);
    gNow = 46000.25 + c.seconds * kSecond;
    Pool().FreeUnusedConnections();
    EXPECT_EQ(Pool().WorkerConnectionCount(), c.left) << c.seconds;
  }
}

// One worker's connections from two components form a single released group of 2. Expiring through
// one pool frees both pools' connections.
TEST_F(ConnectionPool, AWorkersConnectionsOfTwoComponentsExpireTogether) {
  TvxDatabase other;
  TvxMSConnection *a = nullptr, *b = nullptr;
  {
    TWorker w(1, [&] {
      a = db->IntConnectionMS();
      b = other.IntConnectionMS();
    });
    w.WaitFor();
  }
  EXPECT_EQ(ThreadPool().ReleasedGroupSizes(), QVector<int>{2});
  gNow = gNow + 121 * kSecond;
  Pool().FreeUnusedConnections();
  EXPECT_EQ(Pool().WorkerConnectionCount(), 0);
  EXPECT_EQ(other.ConnectionPool()->WorkerConnectionCount(), 0);
}

// Clear(2) frees group 2's idle connection at once and only marks g2, which its thread keeps
// using. Group 3 is untouched. Ending w2 then frees g2: the count goes 3, 2, 1.
TEST_F(ConnectionPool, ClearFreesIdleConnectionsAtOnceAndHeldOnesWhenTheirThreadsEnd) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, usedAfterClear{false};
  TvxMSConnection *g2 = nullptr, *g3 = nullptr;
  auto w2 = std::make_unique<TWorker>(2, [&] {
    g2 = db->IntConnectionMS();
    ++ready;
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still this thread's connection after the Clear below, and still alive.
    usedAfterClear = db->IntConnectionMS() == g2 && g2->ThreadInfo().FGroup == 2;
  }, true);
  TWorker w3(3, [&] {
    g3 = db->IntConnectionMS();
    ++ready;
  }, true);
  while (ready < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // g2 is still held, so this group 2 worker gets a second connection.
  TvxMSConnection* idle2 = AcquireOnWorker(2);   // its worker has ended: released
  EXPECT_NE(idle2, g2);
  EXPECT_EQ(Pool().WorkerConnectionCount(), 3);

  Pool().Clear(2);
  EXPECT_EQ(Pool().WorkerConnectionCount(), 2) << "the idle connection of group 2 is freed at once";
  EXPECT_TRUE(g2->FreeWhenReleased());
  EXPECT_FALSE(g3->FreeWhenReleased()) << "group 3 is left alone";
  go = true;
  w2.reset();   // the holder ends: its connection goes with it
  EXPECT_TRUE(usedAfterClear.load());
  EXPECT_EQ(Pool().WorkerConnectionCount(), 1);

  // The count stays at 1 after this Clear because w3 still holds g3.
  Pool().Clear(1000);
  EXPECT_EQ(Pool().WorkerConnectionCount(), 1) << "w3 still holds its connection";
  EXPECT_TRUE(ThreadPool().IsListedForRelease(g3));
  EXPECT_NE(AcquireOnWorker(3), g3) << "a connection marked by Clear is never handed out again";
}

// Acquiring while holding the thread pool's lock throws EvxLockOrderError instead of taking the
// pool's lock.
TEST_F(ConnectionPool, ThePoolsLockIsNeverTakenUnderTheThreadPoolsLock) {
  std::atomic<bool> refused{false};
  TWorker w(1, [&] {
    ThreadPool().Lock();
    try {
      db->IntConnectionMS();
    } catch (const EvxLockOrderError&) {
      refused = true;
    }
    ThreadPool().Unlock();
  });
  w.WaitFor();
  EXPECT_TRUE(refused.load());
  // The regular paths (create, find, reuse, expire, clear) keep the order.
  EXPECT_NO_THROW({
    AcquireOnWorker();
    AcquireOnWorker();
    gNow = gNow + 200 * kSecond;
    Pool().FreeUnusedConnections();
    AcquireOnWorker();
    db->ClearConnectionPool();
  });
}

// After Disconnect the component refuses to connect. Worker connections are kept while their
// threads live, and each is freed when its thread ends.
TEST_F(ConnectionPool, DisconnectOnTheMainThreadFreesWorkerConnectionsOnceTheirThreadsEnd) {
  std::atomic<int> has{0};
  auto w1 = std::make_unique<TWorker>(1, [&] {
    db->IntConnectionMS();
    ++has;
  }, true);
  auto w2 = std::make_unique<TWorker>(2, [&] {
    db->IntConnectionMS();
    ++has;
  }, true);
  while (has < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Pool().WorkerConnectionCount(), 2);
  db->Disconnect(QStringLiteral("bye"));
  EXPECT_FALSE(db->CanConnect());
  EXPECT_EQ(Pool().WorkerConnectionCount(), 2) << "both workers may still be inside a statement";
  w1.reset();
  EXPECT_EQ(Pool().WorkerConnectionCount(), 1);
  w2.reset();
  EXPECT_EQ(Pool().WorkerConnectionCount(), 0);
}

// A plain std::thread's connection is released when the thread ends. With a maximum of 1, the next
// thread gets the same connection.
TEST_F(ConnectionPool, AnyThreadGivesItsConnectionBackWhenItEnds) {
  // Threads that are not the library's: plain std::thread.
  TvxMSConnectionPool::SetStoredMaxConnections(1);
  TvxMSConnection *first = nullptr, *second = nullptr;
  std::thread([&] { first = db->IntConnectionMS(); }).join();
  EXPECT_TRUE(first->ThreadInfo().IsReleased());
  std::thread([&] { second = db->IntConnectionMS(); }).join();
  EXPECT_EQ(second, first) << "at the maximum of one, the ended thread's connection is reused";
  EXPECT_EQ(Pool().WorkerConnectionCount(), 1);
}

TEST_F(ConnectionPool, AThreadWaitsForABusyPoolWithoutItsLockAndNotForever) {
  TvxMSConnectionPool::SetStoredMaxConnections(1);
  // The wait limit is set to 2, matching "2 s" in the expected message, and restored at the end.
  const int savedWait = vxConnectionWaitTimeout.exchange(2);
  DebugLines lines;
  std::atomic<bool> has{false};
  TWorker holder(1, [&] {
    db->IntConnectionMS();
    has = true;
  }, true);
  while (!has) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QString error;
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    try {
      db->IntConnectionMS();
    } catch (const EvxConnectionWaitTimeout& e) {
      error = e.Message();
    }
    waited = true;
  });
  while (lines.Count(QStringLiteral("  Waiting for connection(")) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The main thread's timer work and Clear do not queue behind the waiting thread:
  // they are done while it still waits.
  Pool().FreeUnusedConnections();
  // The waiter has not finished, so FreeUnusedConnections and Clear ran without waiting for it.
  // Group 5 has no connections here.
  Pool().Clear(5);
  EXPECT_FALSE(waited.load());
  // The waiter ends only through the timeout exception, as the holder never releases.
  waiter.join();
  EXPECT_EQ(error, QStringLiteral("No database connection became free within 2 s: all 1 connections of the pool are in "
                                  "use by other threads"));
  vxConnectionWaitTimeout = savedWait;
}

}  // namespace
