/*
 * Provides kernel thread ids, a replaceable clock, a wrapper over std::thread, pausable threads
 * that register with a pool, and the process-wide pool that tracks them and the objects bound to
 * them. A threaded object registered on a non-main thread is listed in FObjectsToRelease; when its
 * thread leaves the pool, or a foreign thread's thread_local ends, ReleaseThreadObjects moves that
 * thread's objects into a kept group in FReleasedObjects. A later registration that matches a kept
 * group reattaches the whole group to the new thread, or MatchAndFreeReleasedObject frees it.
 * TreadsTerminate ends threads and frees their bound objects, and the pool's bookkeeping runs
 * under its lock.
 */
#include "component/thread/vxThread.h"

#include <QDateTime>
#include <limits>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/syscall.h>
#include <typeinfo>
#include <unistd.h>

#include <cxxabi.h>

// ---------------------------------------------------------------------------
// Thread ids and the clock

uint32_t CurrentThreadId() {
  // thread_local, so the gettid system call runs once per thread; the value is the kernel thread
  // id, not std::thread::id.
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

bool IsMainThread() {
  // On Linux the main thread's id is the process id.
  return CurrentThreadId() == static_cast<uint32_t>(::getpid());
}

namespace {
// Null means wall-clock time; SetThreadInfoClock lets a caller supply the time used by
// TvxThreadInfo.
std::atomic<TvxThreadClock> gClock{nullptr};
// Compared in days by IsExpired: 120 / 86400 ≈ 0.00139 days.
constexpr double kExpirySeconds = 120.0;
// Per-thread nesting depth of the pool lock, so LockHeldByCurrentThread answers only for the
// calling thread.
thread_local int tPoolLockDepth = 0;
}  // namespace

void SetThreadInfoClock(TvxThreadClock AClock) { gClock = AClock; }

// ---------------------------------------------------------------------------
// TvxThreadInfo

TDateTime TvxThreadInfo::Now() {
  if (TvxThreadClock c = gClock.load()) return c();
  // Every binding is touched on every acquisition: the local offset is looked up once
  // a minute instead of on each call (a time-zone lookup reads the zone file).
  static std::atomic<int64_t> offsetMs{0};
  static std::atomic<int64_t> offsetAtMs{std::numeric_limits<int64_t>::min()};
  const int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
  // The offset is refreshed at most once per 60000 ms. For example, nowMs 0 with a +1 h offset
  // (3600000 ms) gives 25569 + 3600000 / 86400000 ≈ 25569.0417 days.
  if (nowMs - offsetAtMs.load(std::memory_order_relaxed) > 60000) {
    // offsetFromUtc is in seconds and is converted to milliseconds.
    offsetMs = int64_t(QDateTime::fromMSecsSinceEpoch(nowMs).offsetFromUtc()) * 1000;
    offsetAtMs = nowMs;
  }
  // Days since 1899-12-30 (the Unix epoch is day 25569).
  return 25569.0 + double(nowMs + offsetMs.load(std::memory_order_relaxed)) / DateTime::MSecsPerDay;
}

bool TvxThreadInfo::IsExpired() const {
  // Expired only once released and more than 120 s after the release time, for example after a
  // release at day 100.0, from about 100.00139 on.
  return IsReleased() && (Now() - FTimeReleased) > kExpirySeconds / 86400.0;
}

// The group comes from the pool's id-to-group map and is 1 for an id that no running library
// thread registered.
void TvxThreadInfo::AttachToCurrentThread() {
  FId = CurrentThreadId();
  FGroup = ThreadPool().RetunThreadGroup(FId);
  Touch();
}

void TvxThreadInfo::Touch() {
  // An unattached info (id 0) is left alone, so a released one keeps its release time.
  if (!IsAttached()) return;
  FTimeLastVisit = Now();
  FTimeReleased = 0;
}

void TvxThreadInfo::Assign(const TvxThreadInfo& AOther) {
  FId = AOther.FId;
  FGroup = AOther.FGroup;
  FTimeReleased = AOther.FTimeReleased;
  FTimeLastVisit = AOther.FTimeLastVisit;
  // After copying, an attached info is marked visited now and not released.
  Touch();
}

// FGroup is kept, so MatchReleasedObjects can still pair the released objects with a later
// registration of the same group.
void TvxThreadInfo::Release() {
  FId = 0;
  FTimeReleased = Now();
  FTimeLastVisit = 0;
}

void TvxThreadInfo::Clear() {
  FId = 0;
  FGroup = -1;
  FTimeReleased = 0;
  FTimeLastVisit = Now();
}

// ---------------------------------------------------------------------------
// TThread

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {}

// A self-freeing thread reaches this on its own thread and cannot join itself, so it detaches; any
// other caller sets the terminated flag and joins.
TThread::~TThread() {
  std::lock_guard<std::mutex> lock(FJoinMutex);
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    FThread.detach();
  } else {
    FTerminated = true;
    FThread.join();
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> lock(FJoinMutex);
  // exchange makes Start run once; later calls return at once.
  if (FStarted.exchange(true)) return;
  // The lambda runs Run on the new thread, and Run may delete this object.
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  FThreadID = CurrentThreadId();
  ThreadStarted();
  try {
    Execute();
  } catch (...) {
    // An exception ends the thread; it does not end the program.
  }
  // Runs even when Execute threw, so pool bookkeeping in DoTerminate always happens once the
  // thread gets here.
  DoTerminate();
  if (FFreeOnTerminate) {
    {
      // Start has finished with FThread once this lock is ours.
      std::lock_guard<std::mutex> lock(FJoinMutex);
      // Detaching first leaves FThread unjoinable, so the destructor reached through delete this
      // takes the early return instead of joining itself.
      FThread.detach();
    }
    FFinished = true;
    delete this;
    return;
  }
  FFinished = true;
}

// Only sets the flag, which Execute has to poll; TerminatedSet lets subclasses react.
void TThread::Terminate() {
  FTerminated = true;
  TerminatedSet();
}

void TThread::WaitFor() {
  std::lock_guard<std::mutex> lock(FJoinMutex);
  // A call from the thread itself is skipped, since a thread cannot join itself.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// ---------------------------------------------------------------------------
// Pause events, one per thread class, shared like named events of equal name.

class TvxThreadBase::TPauseEvent {
public:
  void Set() {
    std::lock_guard<std::mutex> l(m);
    signalled = true;
    cv.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> l(m);
    signalled = false;
  }
  // The predicate guards against spurious wake-ups; with the event set, Wait returns at once.
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return signalled; });
  }

private:
  std::mutex m;
  std::condition_variable cv;
  // A manual-reset event that starts set, so no thread blocks until Reset is called.
  bool signalled = true;
};

namespace {
std::mutex gEventTableMutex;
// The table holds weak pointers: an entry expires when the last object of that class drops its
// event, and the next lookup replaces it.
std::map<QString, std::weak_ptr<void>>& EventTable() {
  static std::map<QString, std::weak_ptr<void>> table;
  return table;
}
}  // namespace

// The demangled dynamic type name, falling back to the mangled one when demangling fails; every
// object of the same most-derived class therefore shares one pause event.
QString TvxThreadBase::PauseEventName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                         std::free);
  return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}

// Not done in the constructor: during base construction typeid(*this) gives the base class, not
// the final one.
std::shared_ptr<TvxThreadBase::TPauseEvent> TvxThreadBase::PauseEvent() {
  // Made on first use, when the object is complete and its class name is known.
  std::call_once(FEventOnce, [this] {
    const QString name = PauseEventName();
    std::lock_guard<std::mutex> lock(gEventTableMutex);
    std::weak_ptr<void>& slot = EventTable()[name];
    // Every slot is only ever filled with a TPauseEvent, stored just below.
    std::shared_ptr<TPauseEvent> ev = std::static_pointer_cast<TPauseEvent>(slot.lock());
    if (!ev) {
      ev = std::make_shared<TPauseEvent>();
      slot = ev;
    }
    FEventPause = ev;
  });
  return FEventPause;
}

// ---------------------------------------------------------------------------
// TvxThreadBase

TvxThreadBase::TvxThreadBase(bool ACreateSuspended, int AThreadGroup)
    : TThread(ACreateSuspended), FThreadGroup(AThreadGroup) {
  // Registered at construction, before the thread starts, so TreadsTerminate can see it.
  ThreadPool().AddThread(this);
}

TvxThreadBase::~TvxThreadBase() {
  // The thread ends before its objects are released: a connection is never handed
  // on while its thread may still use it. The pause event lives as long as this
  // object, so no wait can outlast it.
  if (Started() && !Finished()) {
    // Terminate sets the pause event, so a thread waiting in StopWhilePaused wakes and can finish
    // before WaitFor joins it.
    Terminate();
    WaitFor();
  }
  // RemoveThread runs once per thread, so this does nothing for a thread already removed by
  // DoTerminate.
  ThreadPool().RemoveThread(this);
}

void TvxThreadBase::Terminate() {
  PreparePause(false);
  TThread::Terminate();
}

void TvxThreadBase::TerminatedSet() { PreparePause(false); }

// A terminated thread always gets the event set, so it never blocks. As the event is shared per
// class, pausing or resuming one object affects every thread of its class.
void TvxThreadBase::PreparePause(bool APause) {
  FPaused = APause;
  const auto ev = PauseEvent();
  if (!APause || Terminated()) ev->Set();
  else ev->Reset();
}

// Threads call this at their own pause points; it blocks while the class's event is reset.
void TvxThreadBase::StopWhilePaused() { PauseEvent()->Wait(); }

QString TvxThreadBase::ThreadDescription() const {
  // The description and custom id are read from other threads (ThreadReport), so they are guarded.
  std::lock_guard<std::mutex> l(FFieldsMutex);
  return FThreadDescription;
}

void TvxThreadBase::SetThreadDescription(const QString& v) {
  std::lock_guard<std::mutex> l(FFieldsMutex);
  FThreadDescription = v;
}

Variant TvxThreadBase::CustomID() const {
  std::lock_guard<std::mutex> l(FFieldsMutex);
  return FCustomID;
}

void TvxThreadBase::SetCustomID(const Variant& v) {
  std::lock_guard<std::mutex> l(FFieldsMutex);
  FCustomID = v;
}

// Runs on the new thread after FThreadID is set, so the pool maps the real kernel id to the group.
void TvxThreadBase::ThreadStarted() { ThreadPool().ThreadRunning(this); }

void TvxThreadBase::DoTerminate() {
  // A thread that frees itself leaves the pool while it is still whole.
  if (FreeOnTerminate()) ThreadPool().RemoveThread(this);
}

// ---------------------------------------------------------------------------
// TvxThreadPool

namespace {
class TPoolLock {
public:
  explicit TPoolLock(TvxThreadPool& p) : FPool(p) { FPool.Lock(); }
  ~TPoolLock() { FPool.Unlock(); }

private:
  TvxThreadPool& FPool;
};
}  // namespace

TvxThreadPool::TvxThreadPool(TComponent* AOwner) : TComponent(AOwner) {}

TvxThreadPool::~TvxThreadPool() {
  TPoolLock lock(*this);
  FObjectsToRelease.Clear();
  for (TvxComponentList* g : FReleasedObjects) delete g;
  FReleasedObjects.clear();
}

// Calls nest (MatchAndAttachReleasedObjects locks, then MatchReleasedObjects locks again), so the
// depth counts levels.
void TvxThreadPool::Lock() {
  FLock.lock();
  ++tPoolLockDepth;
}

void TvxThreadPool::Unlock() {
  --tPoolLockDepth;
  FLock.unlock();
}

bool TvxThreadPool::LockHeldByCurrentThread() const { return tPoolLockDepth > 0; }

// Null slots left by TreadsTerminate are not counted.
int TvxThreadPool::ThreadCount() {
  TPoolLock lock(*this);
  int n = 0;
  for (TvxThreadBase* t : FListThreads)
    if (t) ++n;
  return n;
}

int TvxThreadPool::ThreadCount(int AThreadGroup) {
  TPoolLock lock(*this);
  int n = 0;
  for (TvxThreadBase* t : FListThreads)
    if (t && (AThreadGroup == AllGroups || t->ThreadGroup() == AThreadGroup)) ++n;
  return n;
}

int TvxThreadPool::RetunThreadGroup(uint32_t AThreadId) {
  TPoolLock lock(*this);
  return FGroupsById.value(AThreadId, 1);
}

// Counts are gathered under the lock and formatted outside it. For example, threads "Load",
// "Load", "Sync x" give Load=2 and "Sync x=1", quoted because of the space, joined by character
// 13; quotes inside are doubled.
QString TvxThreadPool::ThreadReport() {
  QVector<std::pair<QString, int>> counts;
  {
    TPoolLock lock(*this);
    for (TvxThreadBase* t : FListThreads) {
      if (!t) continue;
      const QString d = t->ThreadDescription();
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == d; });
      if (it == counts.end()) counts.append({d, 1});
      else ++it->second;
    }
  }
  QStringList entries;
  for (const auto& [d, n] : counts) {
    QString e = d + QLatin1Char('=') + QString::number(n);
    bool quote = false;
    for (QChar c : e)
      if (c.unicode() <= 32 || c == QLatin1Char('"')) quote = true;
    if (quote) e = QLatin1Char('"') + QString(e).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    entries << e;
  }
  return entries.join(QChar(13));
}

void TvxThreadPool::AddThread(TvxThreadBase* AThread) {
  TPoolLock lock(*this);
  if (!FListThreads.contains(AThread)) FListThreads.append(AThread);
}

// Only listed threads are mapped; the id-to-group map is how library threads are told apart from
// foreign ones.
void TvxThreadPool::ThreadRunning(TvxThreadBase* AThread) {
  TPoolLock lock(*this);
  if (FListThreads.contains(AThread)) FGroupsById.insert(AThread->ThreadID(), AThread->ThreadGroup());
}

// FUnregistered makes removal happen once per thread, and null slots are swept out too. A thread
// that never started has id 0 and has no objects to release.
void TvxThreadPool::RemoveThread(TvxThreadBase* AThread) {
  TPoolLock lock(*this);
  if (AThread->FUnregistered) return;
  AThread->FUnregistered = true;
  const qsizetype i = FListThreads.indexOf(AThread);
  if (i >= 0) FListThreads.removeAt(i);
  FListThreads.removeAll(nullptr);
  const uint32_t id = AThread->ThreadID();
  if (id != 0) {
    FGroupsById.remove(id);
    ReleaseThreadObjects(id);
  }
}

// Pack first drops slots of destroyed objects. The walk runs backwards so Extract does not shift
// unvisited indices; the objects of other threads stay listed. The new group owns its members, and
// an empty group is discarded.
void TvxThreadPool::ReleaseThreadObjects(uint32_t AThreadId) {
  TPoolLock lock(*this);
  FObjectsToRelease.Pack();
  if (FObjectsToRelease.Count() == 0) return;
  auto* group = new TvxComponentList(true);
  for (int i = FObjectsToRelease.Count() - 1; i >= 0; --i) {
    TComponent* c = FObjectsToRelease.Items(i);
    auto* obj = dynamic_cast<IvxThreadedObject*>(c);
    if (!obj || obj->ThreadInfo().FId != AThreadId) continue;
    obj->ReleaseFromThread();
    group->Add(c);
    FObjectsToRelease.Extract(c);
  }
  if (group->Count() > 0) FReleasedObjects.append(group);
  else delete group;
}

namespace {
// Releases the objects bound to a thread that is not one of the library's when that
// thread ends: the only moment anyone learns that it ended. (The library's threads
// release theirs when they leave the pool.)
struct TThreadEndRelease {
  uint32_t FId = 0;
  ~TThreadEndRelease() {
    if (FId != 0) ThreadPool().ReleaseThreadObjects(FId);
  }
};
// A thread_local destructor runs on the ending thread; FId is set only for threads the pool does
// not know.
thread_local TThreadEndRelease tThreadEndRelease;
}  // namespace

// Objects on the main thread are never listed.
void TvxThreadPool::RemoveObjectWhenThreadIsDestroyed(IvxThreadedObject* AThreadedObject) {
  if (IsMainThread() || !AThreadedObject) return;
  TPoolLock lock(*this);
  // The library's own threads release their objects when they leave the pool.
  if (!FGroupsById.contains(CurrentThreadId())) tThreadEndRelease.FId = CurrentThreadId();
  FObjectsToRelease.Add(AThreadedObject->ComponentRef());
  // A new registration may at once take over a kept group it matches.
  MatchAndAttachReleasedObjects(AThreadedObject);
}

// A group matches when one of its members has the same group number and the same component as the
// object; the newest groups are searched first. A matched group leaves FReleasedObjects and the
// caller owns it.
bool TvxThreadPool::MatchReleasedObjects(IvxThreadedObject* AThreadedObject, TvxComponentList*& AListReleased) {
  AListReleased = nullptr;
  TPoolLock lock(*this);
  const TvxThreadInfo info = AThreadedObject->ThreadInfo();
  TComponent* ref = AThreadedObject->ComponentRef();
  for (qsizetype g = FReleasedObjects.size() - 1; g >= 0; --g) {
    TvxComponentList* group = FReleasedObjects[g];
    if (!group) continue;
    group->Pack();
    for (int m = group->Count() - 1; m >= 0; --m) {
      auto* member = dynamic_cast<IvxThreadedObject*>(group->Items(m));
      if (!member) continue;
      if (member->ThreadInfo().FGroup == info.FGroup && member->ComponentRef() == ref) {
        FReleasedObjects.removeAt(g);
        AListReleased = group;
        return true;
      }
    }
  }
  return false;
}

// Every member is attached to the current thread with a fresh info; the group is made non-owning
// before it is deleted, so the members survive.
void TvxThreadPool::MatchAndAttachReleasedObjects(IvxThreadedObject* AThreadedObject) {
  TPoolLock lock(*this);
  TvxComponentList* group = nullptr;
  if (!MatchReleasedObjects(AThreadedObject, group)) return;
  TvxThreadInfo info;
  info.AttachToCurrentThread();
  for (TComponent* c : group->ToVector())
    if (auto* obj = dynamic_cast<IvxThreadedObject*>(c)) obj->AttachToThread(info);
  group->SetOwnsObjects(false);
  delete group;
}

// Clearing the owning group frees its members.
bool TvxThreadPool::MatchAndFreeReleasedObject(IvxThreadedObject* AThreadedObject) {
  TPoolLock lock(*this);
  TvxComponentList* group = nullptr;
  if (!MatchReleasedObjects(AThreadedObject, group)) return false;
  group->Clear();
  delete group;
  return true;
}

void TvxThreadPool::TreadsTerminate(int AThreadGroup) {
  const bool all = AThreadGroup == AllGroups;
  // 1. Threads. They are told to end under the lock, but waited for outside it: a
  //    thread that needs the lock to finish (binding a connection right now) would
  //    otherwise wait for us while we wait for it. The walk works on a snapshot.
  QVector<TvxThreadBase*> toDestroy;
  {
    TPoolLock lock(*this);
    for (qsizetype i = 0; i < FListThreads.size(); ++i) {
      TvxThreadBase* t = FListThreads[i];
      if (!t || t->FBeingTerminated || (!all && t->ThreadGroup() != AThreadGroup)) continue;
      try {
        const bool freesItself = t->FreeOnTerminate();
        t->Terminate();
        // A self-freeing thread's slot is nulled; when it ends it calls RemoveThread, which finds
        // it unlisted.
        if (freesItself) FListThreads[i] = nullptr;
        else {
          // Marked so that a second call does not delete the same thread again.
          t->FBeingTerminated = true;
          toDestroy << t;
        }
      } catch (...) {
        FListThreads[i] = nullptr;
      }
    }
  }
  for (TvxThreadBase* t : toDestroy) {
    try {
      // Deleting runs ~TvxThreadBase, which waits for the thread and then has RemoveThread move
      // its objects into a kept group that the steps below collect.
      delete t;
    } catch (...) {
    }
  }

  // 2.-5. Objects bound to the selected threads and kept groups.
  TPoolLock lock(*this);
  // An owning list: Add skips duplicates, so a component found both pending and in a group is
  // collected once, and Clear frees what was collected.
  TvxComponentList collected(true);
  auto collect = [&](TComponent* c) {
    if (c && !c->IsDestroying()) collected.Add(c);
  };
  auto selected = [&](TComponent* c) {
    if (all) return true;
    auto* obj = dynamic_cast<IvxThreadedObject*>(c);
    return obj && obj->ThreadInfo().FGroup == AThreadGroup;
  };
  for (int i = 0; i < FObjectsToRelease.Count(); ++i) {
    try {
      TComponent* c = FObjectsToRelease.Items(i);
      if (c && selected(c)) collect(c);
    } catch (...) {
      FObjectsToRelease.SetItem(i, nullptr);
    }
  }
  for (qsizetype g = FReleasedObjects.size() - 1; g >= 0; --g) {
    TvxComponentList* group = FReleasedObjects[g];
    try {
      if (!group) {
        FReleasedObjects.removeAt(g);
        continue;
      }
      group->Pack();
      if (group->Count() == 0) {
        FReleasedObjects.removeAt(g);
        delete group;
        continue;
      }
      bool sel = all;
      // A group is selected when any of its members belongs to the requested group.
      for (int m = 0; !sel && m < group->Count(); ++m) sel = selected(group->Items(m));
      if (!sel) continue;
      for (TComponent* c : group->ToVector()) collect(c);
      FReleasedObjects.removeAt(g);
      // Non-owning before deletion, because its members now belong to collected.
      group->SetOwnsObjects(false);
      delete group;
    } catch (...) {
      FReleasedObjects.removeAt(g);
      delete group;
    }
  }
  try {
    // Removed from the pending list without being freed, so collected.Clear is what frees them.
    for (TComponent* c : collected.ToVector()) FObjectsToRelease.Extract(c);
    collected.Clear();
  } catch (...) {
  }
  if (all) {
    FListThreads.clear();
    FGroupsById.clear();
    // Made non-owning, so whatever is still listed is dropped without being freed.
    FObjectsToRelease.SetOwnsObjects(false);
    FObjectsToRelease.Clear();
    const QVector<TvxComponentList*> groups = std::exchange(FReleasedObjects, {});
    for (TvxComponentList* g : groups) delete g;
  }
}

// Always returns true once TreadsTerminate has finished.
bool TvxThreadPool::StopAllThreads(bool ASilent, int AThreadGroup) {
  TreadsTerminate(AThreadGroup);
  return true;
}

// Pack first, so slots of destroyed components are not counted.
int TvxThreadPool::ObjectsToReleaseCount() {
  TPoolLock lock(*this);
  FObjectsToRelease.Pack();
  return FObjectsToRelease.Count();
}

int TvxThreadPool::ReleasedGroupCount() {
  TPoolLock lock(*this);
  return FReleasedObjects.size();
}

// Each group is packed before it is measured, so the sizes leave out destroyed members.
QVector<int> TvxThreadPool::ReleasedGroupSizes() {
  TPoolLock lock(*this);
  QVector<int> sizes;
  for (TvxComponentList* g : FReleasedObjects) {
    g->Pack();
    sizes << g->Count();
  }
  return sizes;
}

bool TvxThreadPool::IsListedForRelease(TComponent* AComponent) {
  TPoolLock lock(*this);
  return FObjectsToRelease.Contains(AComponent);
}

TvxThreadPool& ThreadPool() {
  // Lives until the process ends: worker threads and connections that outlive the
  // application object may still call into it while they wind down.
  static TvxThreadPool* pool = new TvxThreadPool(nullptr);
  return *pool;
}
