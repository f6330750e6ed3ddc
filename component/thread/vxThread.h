#pragma once
// Worker threads, the process-wide thread pool, and the binding of threaded objects
// (server connections) to the thread that uses them.
//
// - An object bound to the main thread is never tracked.
// - An object bound to a worker thread is listed; when that worker ends, all
//   objects bound to it are released together as one group and kept. This holds for
//   any thread, also one that is not a TvxThreadBase: its objects are released when
//   the thread exits.
// - When one member of a kept group is bound to a new worker thread, the whole
//   group moves to that thread.
// - A group whose members stay released for more than two minutes is freed (the
//   connection pool asks for it through MatchAndFreeReleasedObject).
//
// Lock order: the connection pool's lock first, then the thread pool's lock; the
// thread pool never takes the connection pool's lock.

#include <QHash>
#include <QString>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "component/thread/vxBaseComponents.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

// The system id of the calling thread (never 0).
uint32_t CurrentThreadId();
// Whether the calling thread is the program's main thread.
bool IsMainThread();

// The clock of thread bindings (release and visit times). Tests install their own to
// age bindings without waiting; nullptr restores the wall clock.
using TvxThreadClock = TDateTime (*)();
void SetThreadInfoClock(TvxThreadClock AClock);

// Binds an object to a thread; passed by value.
struct TvxThreadInfo {
  uint32_t FId = 0;            // thread the owner is bound to; 0 = released
  int32_t FGroup = -1;         // thread group of that thread; kept on release
  TDateTime FTimeReleased = 0; // moment of release; 0 while bound
  TDateTime FTimeLastVisit = 0;

  static TDateTime Now();
  bool IsAttached() const { return FId != 0; }
  bool IsReleased() const { return FId == 0; }
  // Released for strictly more than two minutes.
  bool IsExpired() const;
  void AttachToCurrentThread();
  void Touch();
  void Assign(const TvxThreadInfo& AOther);
  static bool SameThread(const TvxThreadInfo& a, const TvxThreadInfo& b) { return a.FId == b.FId; }
  void Release();
  void Clear();
};

// What the thread pool needs of an object bound to a thread.
class IvxThreadedObject {
public:
  virtual ~IvxThreadedObject() = default;
  virtual TvxThreadInfo ThreadInfo() = 0;
  // The object itself; identity of threaded objects is decided by this value.
  virtual TComponent* ComponentRef() = 0;
  virtual void ReleaseFromThread() = 0;
  // Takes the info; when it names another thread than before, the object registers
  // with ThreadPool().RemoveObjectWhenThreadIsDestroyed.
  virtual void AttachToThread(const TvxThreadInfo& AThreadInfo) = 0;
};

// The platform thread: Execute runs on a thread of its own once Start is called.
// Terminate only asks (Terminated turns true); WaitFor waits for Execute to end.
// A thread that frees itself on termination deletes itself after Execute.
// The destructor of a thread that still runs terminates it and waits; a descendant
// whose Execute uses its own members waits in its own destructor (WaitFor) first.
class TThread {
public:
  explicit TThread(bool ACreateSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Constructs a thread and starts it unless it was created suspended: in C++ a base
  // constructor cannot start a thread that runs the derived class's Execute.
  template <class T, class... Args>
  static T* Launch(Args&&... args) {
    T* t = new T(std::forward<Args>(args)...);
    if (t->CreatedSuspended() == false) t->Start();
    return t;
  }

  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  void WaitFor();
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  bool CreatedSuspended() const { return FCreateSuspended; }
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool v) { FFreeOnTerminate = v; }
  // System id of the thread once it runs; 0 before.
  uint32_t ThreadID() const { return FThreadID.load(); }

protected:
  virtual void Execute() = 0;
  // Called by Terminate after the flag is set.
  virtual void TerminatedSet() {}
  // On the thread itself: before Execute, and after it (also after an exception).
  virtual void ThreadStarted() {}
  virtual void DoTerminate() {}

private:
  void Run();

  bool FCreateSuspended;
  std::atomic<bool> FTerminated{false}, FStarted{false}, FFinished{false}, FFreeOnTerminate{false};
  std::atomic<uint32_t> FThreadID{0};
  std::mutex FJoinMutex;
  std::thread FThread;
};

class TvxThreadPool;

// A pausable, grouped worker thread that registers itself with the thread pool.
class TvxThreadBase : public TThread {
public:
  TvxThreadBase(bool ACreateSuspended, int AThreadGroup);
  // Terminates and waits for the thread, then unregisters it, which releases the
  // objects bound to it.
  ~TvxThreadBase() override;

  void Terminate();
  // Pause (true) or resume (false). All threads of one class share one pause event:
  // pausing one holds all of them at their next StopWhilePaused.
  void PreparePause(bool APause);
  // Called by the thread's own work where it may pause; waits while paused.
  void StopWhilePaused();
  bool Paused() const { return FPaused.load(); }
  int ThreadGroup() const { return FThreadGroup; }
  QString ThreadDescription() const;
  void SetThreadDescription(const QString& v);
  Variant CustomID() const;
  void SetCustomID(const Variant& v);
  // COM does not exist on this platform: kept for descendants, does nothing.
  virtual void InitializeCOM(bool AInit) {}
  // The key of the shared pause event; the class name of the thread object.
  virtual QString PauseEventName() const;

protected:
  void TerminatedSet() override;
  void ThreadStarted() override;
  void DoTerminate() override;

private:
  friend class TvxThreadPool;
  class TPauseEvent;
  std::shared_ptr<TPauseEvent> PauseEvent();

  std::atomic<bool> FPaused{false};
  std::shared_ptr<TPauseEvent> FEventPause;
  std::once_flag FEventOnce;
  const int FThreadGroup;
  mutable std::mutex FFieldsMutex;
  QString FThreadDescription;
  Variant FCustomID;
  bool FUnregistered = false;   // guarded by the pool lock
  bool FBeingTerminated = false;  // guarded by the pool lock
};

// The registry of worker threads and of the objects bound to them.
class TvxThreadPool : public TComponent {
public:
  static constexpr int AllGroups = 1000;

  explicit TvxThreadPool(TComponent* AOwner = nullptr);
  ~TvxThreadPool() override;

  int ThreadCount();
  int ThreadCount(int AThreadGroup);
  // Group of the registered thread with that id; 1 for any other thread.
  int RetunThreadGroup(uint32_t AThreadId);
  QString ThreadReport();
  void TreadsTerminate(int AThreadGroup);
  bool StopAllThreads(bool ASilent, int AThreadGroup);

  void AddThread(TvxThreadBase* AThread);
  void RemoveThread(TvxThreadBase* AThread);
  void ReleaseThreadObjects(uint32_t AThreadId);
  void RemoveObjectWhenThreadIsDestroyed(IvxThreadedObject* AThreadedObject);
  bool MatchReleasedObjects(IvxThreadedObject* AThreadedObject, TvxComponentList*& AListReleased);
  void MatchAndAttachReleasedObjects(IvxThreadedObject* AThreadedObject);
  bool MatchAndFreeReleasedObject(IvxThreadedObject* AThreadedObject);

  // The pool lock (re-entrant).
  void Lock();
  void Unlock();
  bool LockHeldByCurrentThread() const;

  // Snapshots for diagnostics and tests.
  int ObjectsToReleaseCount();
  int ReleasedGroupCount();
  QVector<int> ReleasedGroupSizes();
  bool IsListedForRelease(TComponent* AComponent);

  QString ClassName() const override { return QStringLiteral("TvxThreadPool"); }

private:
  friend class TvxThreadBase;
  void ThreadRunning(TvxThreadBase* AThread);

  std::recursive_mutex FLock;
  QVector<TvxThreadBase*> FListThreads;
  QHash<uint32_t, int> FGroupsById;
  TvxComponentList FObjectsToRelease{false};
  QVector<TvxComponentList*> FReleasedObjects;
};

// The single thread pool, created on first use.
TvxThreadPool& ThreadPool();
