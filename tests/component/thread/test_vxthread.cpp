// Worker threads, the thread pool, thread bindings and the component list.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "component/thread/vxBaseComponents.h"
#include "component/thread/vxThread.h"

namespace {

// A settable clock for the binding times (days, like the date-time values).
std::atomic<double> gFakeNow{45000.5};
// Returns whatever gFakeNow holds. SetUp installs it as the thread-info clock, so release and
// visit times come from this variable, and a test moves time by assigning to gFakeNow.
TDateTime FakeNow() { return gFakeNow.load(); }
// One second expressed in days. For example, 120 * kSecond is about 0.00139, which is added to
// gFakeNow to move the clock two minutes.
constexpr double kSecond = 1.0 / 86400.0;

// A threaded object as the pool expects one: bound to its creating thread, and
// registering itself when it is bound to another thread.
class TFakeThreaded : public TComponent, public IvxThreadedObject {
public:
  // Binds the new object to the thread that constructs it, by going through AttachToThread. When
  // that binding differs from the stored info, the object is registered with the pool. The tests
  // expect objects made on a worker to end up in a released group when the worker ends, and
  // objects made on the main thread never to be listed.
  explicit TFakeThreaded(std::atomic<int>* freed = nullptr) : FFreed(freed) {
    TvxThreadInfo info;
    info.AttachToCurrentThread();
    AttachToThread(info);
  }
  // Counts the destruction into FFreed when a counter was given. The tests read this counter to
  // see how many objects the pool itself deleted.
  ~TFakeThreaded() override {
    if (FFreed) ++*FFreed;
  }
  // Returns a copy taken under FMutex, because the pool and the worker threads read and change
  // FInfo from different threads.
  TvxThreadInfo ThreadInfo() override {
    std::lock_guard<std::mutex> l(FMutex);
    return FInfo;
  }
  TComponent* ComponentRef() override { return this; }
  // Release clears the thread id and the last-visit time but keeps the group, as
  // ThreadInfoOperations checks.
  void ReleaseFromThread() override {
    std::lock_guard<std::mutex> l(FMutex);
    FInfo.Release();
  }
  // The thread comparison and the assignment both happen under FMutex. The pool is called only
  // after the lock is dropped: std::mutex is not recursive, and the pool may call back into
  // ThreadInfo or ReleaseFromThread on this object.
  void AttachToThread(const TvxThreadInfo& AInfo) override {
    bool same;
    {
      std::lock_guard<std::mutex> l(FMutex);
      same = TvxThreadInfo::SameThread(AInfo, FInfo);
      FInfo.Assign(AInfo);
    }
    // Registers only when the object is moving to a different thread, so binding it again to the
    // same thread adds no second registration.
    if (!same) ThreadPool().RemoveObjectWhenThreadIsDestroyed(this);
  }

private:
  std::mutex FMutex;
  TvxThreadInfo FInfo;
  std::atomic<int>* FFreed;
};

// A worker that runs a function, then (unless told to stop) waits until released.
class TWorker : public TvxThreadBase {
public:
  // group is the pool group the thread is counted under, as ThreadCount(group) shows. With
  // holdUntilTerminated set, Execute keeps the thread alive after the body, polling Terminated
  // every 5 ms, so it stays in the pool until someone terminates it.
  TWorker(int group, std::function<void(TWorker&)> body, bool holdUntilTerminated = false)
      : TvxThreadBase(true, group), FBody(std::move(body)), FHold(holdUntilTerminated) {}
  // Terminate must come before WaitFor. Otherwise a holding worker never leaves its polling loop,
  // and WaitFor would wait forever.
  ~TWorker() override {
    Terminate();
    WaitFor();
  }
  // Passes the worker itself to the body, so the body can poll Terminated or call StopWhilePaused.
  void Execute() override {
    if (FBody) FBody(*this);
    while (FHold && !Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

private:
  std::function<void(TWorker&)> FBody;
  bool FHold;
};

// Each test starts and ends with every pool group terminated, so no threads or kept objects carry
// over from one test to the next.
class ThreadPoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetThreadInfoClock(&FakeNow);
    // Clears whatever an earlier test or suite left in the pool.
    ThreadPool().TreadsTerminate(TvxThreadPool::AllGroups);
  }
  void TearDown() override {
    ThreadPool().TreadsTerminate(TvxThreadPool::AllGroups);
    // The default clock comes back only after the pool has been emptied.
    SetThreadInfoClock(nullptr);
  }
  // Runs one worker of the group that creates n objects, and ends it.
  static QVector<TFakeThreaded*> RunWorkerCreating(int group, int n, std::atomic<int>* freed = nullptr) {
    // The lambda captures made and n by reference. This holds because WaitFor returns before this
    // function does. The pool may later free the returned objects (see the expiry and terminate
    // tests), so the caller's pointers are valid only until then.
    QVector<TFakeThreaded*> made;
    auto* w = new TWorker(group, [&](TWorker&) {
      for (int i = 0; i < n; ++i) made << new TFakeThreaded(freed);
    });
    w->Start();
    // The worker does not hold, so its thread ends right after the body. Deleting it then releases
    // the objects it created as one group.
    w->WaitFor();
    delete w;
    return made;
  }
};

// ---------------------------------------------------------------------------

TEST_F(ThreadPoolTest, ThreadInfoExpiresStrictlyAfterTwoMinutes) {
  // Expiry is strict: a binding released exactly 120 s ago is not yet expired, while 120.5 s is.
  // Zero seconds checks a fresh release.
  const struct {
    double secondsReleased;
    bool expired;
  } cases[] = {{0, false}, {119, false}, {120, false}, {120.5, true}, {121, true}, {3600, true}};
  for (const auto& c : cases) {
    // The clock is reset for every case, because the previous case moved it.
    gFakeNow = 45000.5;
    TvxThreadInfo info;
    info.AttachToCurrentThread();
    EXPECT_FALSE(info.IsExpired());
    info.Release();
    EXPECT_TRUE(info.IsReleased());
    // The release time was taken from the clock at Release (45000.5). Only the clock moves here,
    // for example by 120.5 * kSecond.
    gFakeNow = 45000.5 + c.secondsReleased * kSecond;
    EXPECT_EQ(info.IsExpired(), c.expired) << c.secondsReleased;
  }
}

// Attaching takes the current thread id, group 1 (the main thread's group) and the clock time as
// the last visit.
TEST_F(ThreadPoolTest, ThreadInfoOperations) {
  TvxThreadInfo a;
  a.AttachToCurrentThread();
  EXPECT_EQ(a.FId, CurrentThreadId());
  EXPECT_EQ(a.FGroup, 1);
  EXPECT_EQ(a.FTimeLastVisit, FakeNow());
  // Release zeroes the id and the last-visit time but keeps the group.
  a.Release();
  EXPECT_EQ(a.FId, 0u);
  EXPECT_EQ(a.FGroup, 1);   // kept on release
  EXPECT_EQ(a.FTimeLastVisit, 0);
  TvxThreadInfo b;
  b.FId = 99;
  b.FGroup = 5;
  b.FTimeReleased = 3;
  // Assign copies the id and the group. Because b carries a nonzero id, the copy counts as
  // attached, and its released time is reset to 0.
  a.Assign(b);
  EXPECT_EQ(a.FId, 99u);
  EXPECT_EQ(a.FGroup, 5);
  EXPECT_EQ(a.FTimeReleased, 0);   // Touch of an attached info
  EXPECT_TRUE(TvxThreadInfo::SameThread(a, b));
  // Clear goes further than Release: the group becomes -1.
  a.Clear();
  EXPECT_EQ(a.FGroup, -1);
  EXPECT_TRUE(a.IsReleased());
}

TEST_F(ThreadPoolTest, GroupsAndCountsOfRegisteredThreads) {
  // Both the main thread and an id the pool does not know report group 1.
  EXPECT_EQ(ThreadPool().RetunThreadGroup(CurrentThreadId()), 1);   // the main thread
  EXPECT_EQ(ThreadPool().RetunThreadGroup(123456789u), 1);           // no such thread
  std::atomic<uint32_t> idSeen{0};
  std::atomic<int> groupSeen{0};
  // The worker stores its group last, after its id, so the wait loop below ends only once both
  // values are set. Holding keeps all three workers registered while the counts are checked.
  TWorker a(7, [&](TWorker&) {
    idSeen = CurrentThreadId();
    groupSeen = ThreadPool().RetunThreadGroup(CurrentThreadId());
  }, true);
  // b and c are never started, yet the counts below include them, so a worker is counted from its
  // construction on.
  TWorker b(7, nullptr, true), c(8, nullptr, true);
  a.Start();
  while (groupSeen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(groupSeen.load(), 7);
  const struct {
    int group, count;
  } cases[] = {{7, 2}, {8, 1}, {9, 0}, {TvxThreadPool::AllGroups, 3}};
  for (const auto& k : cases) EXPECT_EQ(ThreadPool().ThreadCount(k.group), k.count) << k.group;
  // ThreadCount with no argument counts the same as AllGroups.
  EXPECT_EQ(ThreadPool().ThreadCount(), ThreadPool().ThreadCount(TvxThreadPool::AllGroups));
}

// With no threads the report is empty. Each distinct description appears once with its count, in
// order of first appearance, and entries are joined by \r. A description containing a quote is
// wrapped in quotes with its inner quotes doubled, and the whole "text=count" entry goes inside
// those quotes. Workers that were never started are reported too.
TEST_F(ThreadPoolTest, ThreadReportCountsDescriptionsInFirstSeenOrder) {
  EXPECT_EQ(ThreadPool().ThreadReport(), QString());
  TWorker l1(1, nullptr), s1(1, nullptr), l2(1, nullptr), q(1, nullptr);
  l1.SetThreadDescription(QStringLiteral("Loader"));
  s1.SetThreadDescription(QStringLiteral("Saver"));
  l2.SetThreadDescription(QStringLiteral("Loader"));
  q.SetThreadDescription(QStringLiteral("Log \"x\" writer"));
  EXPECT_EQ(ThreadPool().ThreadReport(),
            QStringLiteral("Loader=2\rSaver=1\r\"Log \"\"x\"\" writer=1\""));
}

// An object bound to the main thread stays unlisted and bound, and a worker that made no objects
// leaves no released group behind.
TEST_F(ThreadPoolTest, ObjectsOfTheMainThreadAreNeverListed) {
  std::atomic<int> freed{0};
  TFakeThreaded mainObject(&freed);
  EXPECT_FALSE(ThreadPool().IsListedForRelease(&mainObject));
  RunWorkerCreating(3, 0);
  EXPECT_EQ(ThreadPool().ReleasedGroupCount(), 0);   // a worker without objects leaves nothing
  EXPECT_FALSE(mainObject.ThreadInfo().IsReleased());
  EXPECT_EQ(freed.load(), 0);
}

// The two objects made on one worker are released together as one group of 2. They are not counted
// among the objects to release.
TEST_F(ThreadPoolTest, AnEndedWorkersObjectsFormOneGroupThatMovesTogether) {
  const QVector<TFakeThreaded*> objs = RunWorkerCreating(4, 2);
  ASSERT_EQ(objs.size(), 2);
  EXPECT_EQ(ThreadPool().ReleasedGroupSizes(), QVector<int>{2});
  EXPECT_TRUE(objs[0]->ThreadInfo().IsReleased());
  EXPECT_TRUE(objs[1]->ThreadInfo().IsReleased());
  EXPECT_EQ(ThreadPool().ObjectsToReleaseCount(), 0);

  // Binding one of them to a new worker moves both.
  std::atomic<uint32_t> newId{0};
  // Binding just objs[1] to the new worker moves its whole group. Afterwards both objects carry
  // the new thread id, the released-group list is empty, and both are counted under
  // ObjectsToReleaseCount.
  TWorker w(4, [&](TWorker&) {
    newId = CurrentThreadId();
    TvxThreadInfo info;
    info.AttachToCurrentThread();
    objs[1]->AttachToThread(info);
  });
  w.Start();
  w.WaitFor();
  EXPECT_EQ(objs[0]->ThreadInfo().FId, newId.load());
  EXPECT_EQ(objs[1]->ThreadInfo().FId, newId.load());
  EXPECT_EQ(ThreadPool().ReleasedGroupCount(), 0);
  EXPECT_EQ(ThreadPool().ObjectsToReleaseCount(), 2);
}

// Moving the clock 121 s past the release expires the group. MatchAndFreeReleasedObject then
// deletes both objects (freed goes to 2) and answers true; the pointers in objs dangle after that
// call.
TEST_F(ThreadPoolTest, AnExpiredGroupIsFreedWhole) {
  std::atomic<int> freed{0};
  const QVector<TFakeThreaded*> objs = RunWorkerCreating(5, 2, &freed);
  gFakeNow = gFakeNow + 121 * kSecond;
  ASSERT_TRUE(objs[0]->ThreadInfo().IsExpired());
  EXPECT_TRUE(ThreadPool().MatchAndFreeReleasedObject(objs[0]));
  EXPECT_EQ(freed.load(), 2);
  EXPECT_EQ(ThreadPool().ReleasedGroupCount(), 0);
  // An object bound to the main thread is never listed, so the answer is false.
  TFakeThreaded other;
  EXPECT_FALSE(ThreadPool().MatchAndFreeReleasedObject(&other));
}

// Deleting a listed object directly shrinks its group from 3 to 2, with no call to the pool from
// the test.
TEST_F(ThreadPoolTest, AnObjectDestroyedWhileListedLeavesTheListsByItself) {
  const QVector<TFakeThreaded*> objs = RunWorkerCreating(6, 3);
  delete objs[1];
  EXPECT_EQ(ThreadPool().ReleasedGroupSizes(), QVector<int>{2});
}

// Groups 10 and 11 each get a kept released group of one object, and each also gets a holding
// worker.
TEST_F(ThreadPoolTest, TerminatingAGroupStopsItsThreadsAndFreesItsObjectsOnly) {
  std::atomic<int> freed{0};
  RunWorkerCreating(10, 1, &freed);   // a kept group of group 10
  RunWorkerCreating(11, 1, &freed);   // a kept group of group 11
  std::atomic<bool> started{false};
  auto* running = new TWorker(10, [&](TWorker&) { started = true; }, true);
  auto* other = new TWorker(11, nullptr, true);
  running->Start();
  other->Start();
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Group 10's thread and its kept object go, and group 11's stay: freed becomes 1 and one
  // released group is left. The pool destroys the worker itself, so the test does not delete
  // running.
  ThreadPool().TreadsTerminate(10);   // destroys `running`
  EXPECT_EQ(ThreadPool().ThreadCount(10), 0);
  EXPECT_EQ(ThreadPool().ThreadCount(11), 1);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(ThreadPool().ReleasedGroupCount(), 1);
  // Terminating all groups destroys the remaining worker and frees group 11's object, which brings
  // freed to 2.
  ThreadPool().TreadsTerminate(TvxThreadPool::AllGroups);   // destroys `other`
  EXPECT_EQ(ThreadPool().ThreadCount(), 0);
  EXPECT_EQ(ThreadPool().ReleasedGroupCount(), 0);
  EXPECT_EQ(ThreadPool().ObjectsToReleaseCount(), 0);
  EXPECT_EQ(freed.load(), 2);
}

// The worker takes the pool's lock over and over. If termination held that lock while waiting for
// the thread to end, the worker would block and TreadsTerminate would never return.
TEST_F(ThreadPoolTest, TerminatingAThreadThatNeedsThePoolLockDoesNotDeadlock) {
  // The worker keeps asking the pool (its lock) until it is told to end.
  auto* w = new TWorker(12, [](TWorker& self) {
    while (!self.Terminated()) ThreadPool().RetunThreadGroup(CurrentThreadId());
  });
  w->Start();
  // Gives the worker time to be inside its loop of pool calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ThreadPool().TreadsTerminate(12);
  EXPECT_EQ(ThreadPool().ThreadCount(12), 0);
}

// A self-freeing worker is counted from its construction, leaves the pool on its own when it ends,
// and its object becomes a released group of one.
TEST_F(ThreadPoolTest, ASelfFreeingThreadLeavesThePoolAndReleasesItsObjects) {
  TFakeThreaded* made = nullptr;
  auto* w = new TWorker(13, [&](TWorker&) { made = new TFakeThreaded(); });
  w->SetFreeOnTerminate(true);
  EXPECT_EQ(ThreadPool().ThreadCount(13), 1);
  w->Start();
  // Polls for up to about 2 s (1000 × 2 ms) until the thread has freed itself.
  for (int i = 0; i < 1000 && ThreadPool().ThreadCount(13) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ThreadPool().ThreadCount(13), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->ThreadInfo().IsReleased());
  EXPECT_EQ(ThreadPool().ReleasedGroupSizes(), QVector<int>{1});
}

// Both workers call StopWhilePaused on every pass, so pausing a stops b too through the shared
// event, while Paused reports only the thread's own flag.
TEST_F(ThreadPoolTest, PausingOneThreadOfAClassHoldsAllOfItAndTerminateReleases) {
  std::atomic<int> passes{0};
  auto body = [&](TWorker& self) {
    while (!self.Terminated()) {
      self.StopWhilePaused();
      ++passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  TWorker a(20, body), b(20, body);
  a.Start();
  b.Start();
  while (passes < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  a.PreparePause(true);
  EXPECT_TRUE(a.Paused());
  EXPECT_FALSE(b.Paused());   // own flag, shared event
  // The first 30 ms let passes already in progress finish. The 60 ms after that must show no
  // progress at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int held = passes.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(passes.load(), held);   // both hold at the shared event
  // Terminating either worker releases the shared event. Both loops then run again and end, so
  // passes grows beyond held.
  b.Terminate();                    // termination resumes (the event is shared)
  a.Terminate();
  a.WaitFor();
  b.WaitFor();
  EXPECT_GT(passes.load(), held);
  // On a terminated thread, PreparePause has no effect and StopWhilePaused returns at once, so the
  // test does not hang here.
  a.PreparePause(true);             // a terminated thread cannot be paused again
  a.StopWhilePaused();              // returns at once
}

// ---------------------------------------------------------------------------

TEST(ComponentList, NoDuplicatesAndDropsDestroyedMembers) {
  // A non-owning list. Add returns the index, and adding a member again returns its existing index
  // without a second entry. Inserting b, which is already present, leaves the count at 2 and
  // leaves a at index 0.
  TvxComponentList list(false);
  auto* a = new TComponent();
  auto* b = new TComponent();
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(b), 1);
  EXPECT_EQ(list.Add(a), 0);
  list.Insert(0, b);
  EXPECT_EQ(list.Count(), 2);
  // The list notices the destruction and turns a's slot into nullptr, without shrinking. Pack then
  // removes the empty slots.
  delete a;
  EXPECT_EQ(list.Items(0), nullptr);
  list.Pack();
  EXPECT_EQ(list.Count(), 1);
  // Extract takes b out and hands it back without freeing it, so the test deletes it itself.
  EXPECT_EQ(list.Extract(b), b);
  EXPECT_EQ(list.Count(), 0);
  delete b;
}

// An owning list frees on Remove (freed becomes 1) and frees what it still holds when it is
// destroyed. Extract hands ownership back to the caller.
TEST(ComponentList, AnOwningListFreesWhatItRemovesOrClears) {
  struct Probe : TComponent {
    explicit Probe(int* n) : FN(n) {}
    ~Probe() override { ++*FN; }
    int* FN;
  };
  int freed = 0;
  {
    TvxComponentList list;   // owning by default
    EXPECT_TRUE(list.OwnsObjects());
    auto* a = new Probe(&freed);
    auto* b = new Probe(&freed);
    auto* c = new Probe(&freed);
    list.Add(a);
    list.Add(b);
    list.Add(c);
    list.Remove(a);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(list.Extract(b), b);
    delete b;
    EXPECT_EQ(freed, 2);
  }
  EXPECT_EQ(freed, 3);   // c went with the list
}

// The test body runs on the main thread, and a fresh std::thread is not the main thread.
TEST(MainThread, IsKnown) {
  EXPECT_TRUE(IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

}  // namespace
