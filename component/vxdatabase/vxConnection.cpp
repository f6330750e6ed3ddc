/*
 * Keeps one SQL Server connection for the main thread and a bounded list of connections for worker
 * threads, each bound to one thread through its thread info. A worker asking for a connection
 * tries the per-thread index first. Then it tries a connection still bound to it, then a released
 * one. It makes a new one only while fewer than MaxConnections are busy; otherwise it polls until
 * the wait timeout. Released connections are freed when the thread pool reports their group
 * expired, driven by a main-thread timer, and Clear marks connections held by other threads to be
 * freed once released. After login each connection may impersonate a user and records its
 * session's connection id, so a later lost connection can be explained from the server's
 * connectivity ring buffer.
 */
#include "component/vxdatabase/vxConnection.h"

#include "component/vxdatabase/vxMSQuery.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>
#include <utility>

#include "common/vxCommonFunct.h"
#include "component/log/vxMeasureTimeFunct.h"
#include "platform/DebugOutput.h"
#include "platform/TextFormat.h"
#include "platform/odbc/MSStatement.h"

// Lock timeout given to each connection by ApplySettings; it is read on each call, so a change
// reaches only connections set up afterwards.
std::atomic<int> vxDefaultLockTimeout{10000};
// Login timeout handed to each unconnected connection in ApplySettings.
std::atomic<int> vxConnectionTimeout{20};
// Seconds a worker thread keeps polling for a free connection before AcquireWorkerConnection
// throws.
std::atomic<int> vxConnectionWaitTimeout{60};

namespace {
// Process-wide override of the connection limit, shared by every pool; -1 means unset, and
// MaxConnections then uses DefaultMaxConnections.
std::atomic<int> gStoredMaxConnections{-1};

// A user name as an N'...' literal: every single quote doubled.
QString QuotedUnicodeLiteral(const QString& s) {
  // Example: O'Brien becomes N'O''Brien', so the quote inside the name cannot end the literal
  // early.
  QString q = s;
  q.replace(QLatin1String("'"), QLatin1String("''"));
  return QStringLiteral("N'") + q + QLatin1Char('\'');
}
}  // namespace

// ---------------------------------------------------------------------------
// TvxConnectionIndex

TvxMSConnection* TvxConnectionIndex::Find(uint32_t tid) {
  // Returns nullptr for a thread without an entry; callers still check the connection's own
  // binding, since an entry can outlive it.
  std::lock_guard<std::mutex> l(Mutex);
  return ByThread.value(tid, nullptr);
}

void TvxConnectionIndex::Set(uint32_t tid, TvxMSConnection* c) {
  std::lock_guard<std::mutex> l(Mutex);
  // One entry per connection: a connection handed to another thread leaves its old key.
  for (auto it = ByThread.begin(); it != ByThread.end();)
    it = it.value() == c ? ByThread.erase(it) : std::next(it);
  ByThread.insert(tid, c);
}

// Removes every key mapping to c; the connection's destructor calls it so the index keeps no
// pointer to a freed connection.
void TvxConnectionIndex::Forget(TvxMSConnection* c) {
  std::lock_guard<std::mutex> l(Mutex);
  for (auto it = ByThread.begin(); it != ByThread.end();)
    it = it.value() == c ? ByThread.erase(it) : std::next(it);
}

// ---------------------------------------------------------------------------
// TvxMSConnection

TvxMSConnection::TvxMSConnection(TComponent* AOwner) : TMSConnection(AOwner) {
  // These handlers only record state on this object; ApplySettings may later replace OnError with
  // the database component's handler.
  OnConnectionLost = [this](TComponent* s, TComponent* c, TConnLostCause cause, TRetryMode& mode) {
    HandleConnectionLost(s, c, cause, mode);
  };
  OnError = [this](TComponent* s, EMSError& e, bool& fail) { HandleError(s, e, fail); };
  OnInfoMessage = [this](TComponent* s, const EMSError& e) { HandleInfoMessage(s, e); };
  // A fresh info names the current thread, whose id is never 0, so unless the stored binding
  // already names it, AttachToThread registers the connection with the thread pool.
  TvxThreadInfo info;
  info.AttachToCurrentThread();
  AttachToThread(info);
}

TvxMSConnection::~TvxMSConnection() {
  // Leave the pool's index before anything else of this object goes.
  if (FPoolIndex) FPoolIndex->Forget(this);
}

// Returned by copy under the mutex, so callers test a consistent snapshot; the binding may change
// right after.
TvxThreadInfo TvxMSConnection::ThreadInfo() {
  std::lock_guard<std::mutex> l(FThreadInfoMutex);
  return FThreadInfo;
}

// Clears the thread id but keeps the group and stamps the release time, which makes the connection
// a candidate for ReuseReleased and for expiry.
void TvxMSConnection::ReleaseFromThread() {
  std::lock_guard<std::mutex> l(FThreadInfoMutex);
  FThreadInfo.Release();
}

// Only a change of thread registers with the thread pool; reattaching to the same thread, as
// FindConnectionForThread does on each hit, just refreshes the stored info.
void TvxMSConnection::AttachToThread(const TvxThreadInfo& AThreadInfo) {
  bool same;
  {
    std::lock_guard<std::mutex> l(FThreadInfoMutex);
    same = TvxThreadInfo::SameThread(AThreadInfo, FThreadInfo);
    FThreadInfo.Assign(AThreadInfo);
  }
  if (!same) ThreadPool().RemoveObjectWhenThreadIsDestroyed(this);
}

// Keeps the time and cause for diagnostics and hands the driver the retry mode configured on this
// connection.
void TvxMSConnection::HandleConnectionLost(TComponent*, TComponent*, TConnLostCause cause, TRetryMode& mode) {
  mode = FRetryMode;
  FConnectionLostTime = DateTime::Now();
  FConnLostCause = cause;
}

// Every driver error, not only a lost link, stamps FConnectionLostTime; fail is left as the driver
// passed it.
void TvxMSConnection::HandleError(TComponent*, EMSError& E, bool&) {
  FConnectionLostTime = DateTime::Now();
  FErrorCode = E.ErrorCode();
  FErrorMessage = E.Message();
}

void TvxMSConnection::HandleInfoMessage(TComponent*, const EMSError& E) {
  FInfoMessageErrorCode = E.ErrorCode();
  FInfoMessageErrorMessage = E.Message();
}

void TvxMSConnection::DoConnect() {
  auto* owner = dynamic_cast<TvxDatabaseBase*>(Owner());
  // 1. Not allowed to connect: end silently.
  if (owner && !owner->CanConnect()) Abort();
  // 2. The login.
  TMSConnection::DoConnect();
  // 3. Impersonation. The name goes in as a literal, quoted, in a batch of its own: a
  //    parameter would run the statement through sp_executesql, whose impersonation
  //    ends with it. A failure is not reported; the user is dropped for good.
  if (owner) {
    const QString user = owner->ExecuteAs();
    if (!user.trimmed().isEmpty()) {
      // OnError is detached during impersonation so a failure reaches only the catch below and not
      // the assigned handler; it is put back in both paths.
      const TErrorEvent handler = std::exchange(OnError, TErrorEvent());
      try {
        ExecSQL(QStringLiteral("EXECUTE AS USER=") + QuotedUnicodeLiteral(user));
      } catch (...) {
        owner->SetExecuteAs(QString());
      }
      OnError = handler;
    }
  }
  // 4. The previous session's id.
  FConnectionIdLost = FConnectionId;
  // 5.-6. This session's id. Servers without the view or its column (207, 208) leave it.
  const TErrorEvent handler = std::exchange(OnError, TErrorEvent());
  try {
    TvxMSQuery query;
    query.SetConnection(this);
    query.SetFetchAll(true);
    query.SQL().SetText(QStringLiteral("SELECT connection_id FROM sys.dm_exec_requests connection WHERE session_id = ") +
                        QString::number(SPID()));
    query.Open();
    // No row or a NULL column gives a null QUuid. At the next connect that becomes
    // FConnectionIdLost, and GetDisconnectMessage then returns an empty string.
    FConnectionId = query.RecordCount() > 0 && !query.Fields(0)->IsNull()
                        ? QUuid::fromString(query.Fields(0)->AsString())
                        : QUuid();
    OnError = handler;
  } catch (EMSError& e) {
    // The handler is restored before it is offered the error. With fail left true the error is
    // rethrown; if the handler clears fail, the connect ends through Abort.
    OnError = handler;
    if (e.ErrorCode() == 207 || e.ErrorCode() == 208) return;
    bool fail = true;
    if (OnError) OnError(this, e, fail);
    if (fail) throw;
    Abort();
  } catch (...) {
    OnError = handler;
    throw;
  }
}

void TvxMSConnection::DoDisconnect() { TMSConnection::DoDisconnect(); }

namespace {
// The columns of the ring-buffer statement: name, path in the entry's XML, SQL type.
struct TRingBufferColumn {
  const char* Name;
  const char* Path;
  const char* Type;
};
// One output column per entry, in this order, both in the outer SELECT and inside the CROSS APPLY.
constexpr TRingBufferColumn kRingBufferColumns[] = {
    {"id", "(Record/@id)[1]", "int"},
    {"type", "(Record/@type)[1]", "varchar(50)"},
    {"RecordType", "(Record/ConnectivityTraceRecord/RecordType)[1]", "varchar(50)"},
    {"RecordSource", "(Record/ConnectivityTraceRecord/RecordSource)[1]", "varchar(50)"},
    {"Spid", "(Record/ConnectivityTraceRecord/Spid)[1]", "int"},
    {"SniConnectionId", "(Record/ConnectivityTraceRecord/SniConnectionId)[1]", "uniqueidentifier"},
    {"ClientConnectionId", "(Record/ConnectivityTraceRecord/ClientConnectionId)[1]", "uniqueidentifier"},
    {"SniProvider", "(Record/ConnectivityTraceRecord/SniProvider)[1]", "int"},
    {"OSError", "(Record/ConnectivityTraceRecord/OSError)[1]", "int"},
    {"SniConsumerError", "(Record/ConnectivityTraceRecord/SniConsumerError)[1]", "int"},
    {"State", "(Record/ConnectivityTraceRecord/State)[1]", "int"},
    {"RemoteHost", "(Record/ConnectivityTraceRecord/RemoteHost)[1]", "varchar(50)"},
    {"RemotePort", "(Record/ConnectivityTraceRecord/RemotePort)[1]", "varchar(50)"},
    {"LocalHost", "(Record/ConnectivityTraceRecord/LocalHost)[1]", "varchar(50)"},
    {"LocalPort", "(Record/ConnectivityTraceRecord/LocalPort)[1]", "varchar(50)"},
    {"RecordTime", "(Record/ConnectivityTraceRecord/RecordTime)[1]", "datetime"},
    {"TotalLoginTimeInMilliseconds", "(Record/ConnectivityTraceRecord/LoginTimers/TotalLoginTimeInMilliseconds)[1]", "bigint"},
    {"LoginTaskEnqueuedInMilliseconds", "(Record/ConnectivityTraceRecord/LoginTimers/LoginTaskEnqueuedInMilliseconds)[1]",
     "bigint"},
    {"NetworkWritesInMilliseconds", "(Record/ConnectivityTraceRecord/LoginTimers/NetworkWritesInMilliseconds)[1]", "bigint"},
    {"NetworkReadsInMilliseconds", "(Record/ConnectivityTraceRecord/LoginTimers/NetworkReadsInMilliseconds)[1]", "bigint"},
    {"SslProcessingInMilliseconds", "(Record/ConnectivityTraceRecord/LoginTimers/SslProcessingInMilliseconds)[1]", "bigint"},
    {"SspiProcessingInMilliseconds", "(Record/ConnectivityTraceRecord/LoginTimers/SspiProcessingInMilliseconds)[1]", "bigint"},
    {"LoginTriggerAndResourceGovernorProcessingInMilliseconds",
     "(Record/ConnectivityTraceRecord/LoginTimers/LoginTriggerAndResourceGovernorProcessingInMilliseconds)[1]", "bigint"},
    {"TdsInputBufferError", "(Record/ConnectivityTraceRecord/TdsBuffersInformation/TdsInputBufferError)[1]", "int"},
    {"TdsOutputBufferError", "(Record/ConnectivityTraceRecord/TdsBuffersInformation/TdsOutputBufferError)[1]", "int"},
    {"TdsInputBufferBytes", "(Record/ConnectivityTraceRecord/TdsBuffersInformation/TdsInputBufferBytes)[1]", "int"},
    {"PhysicalConnectionIsKilled", "(Record/ConnectivityTraceRecord/TdsDisconnectFlags/PhysicalConnectionIsKilled)[1]", "int"},
    {"DisconnectDueToReadError", "(Record/ConnectivityTraceRecord/TdsDisconnectFlags/DisconnectDueToReadError)[1]", "int"},
    {"NetworkErrorFoundInInputStream", "(Record/ConnectivityTraceRecord/TdsDisconnectFlags/NetworkErrorFoundInInputStream)[1]",
     "int"},
    {"ErrorFoundBeforeLogin", "(Record/ConnectivityTraceRecord/TdsDisconnectFlags/ErrorFoundBeforeLogin)[1]", "int"},
    {"SessionIsKilled", "(Record/ConnectivityTraceRecord/TdsDisconnectFlags/SessionIsKilled)[1]", "int"},
    {"NormalDisconnect", "(Record/ConnectivityTraceRecord/TdsDisconnectFlags/NormalDisconnect)[1]", "int"},
};

// The ring-buffer statement up to the id it looks for: the newest entries of the
// connectivity ring buffer, each entry's XML taken apart into the columns above.
QString RingBufferStatement() {
  // created_date and the raw XML record come first, then one column per table entry.
  QString select = QStringLiteral("SELECT\n\tring_buffer_connectivity.created_date,\n\tring_buffer_connectivity.record");
  QString values;
  for (const TRingBufferColumn& c : kRingBufferColumns) {
    select += QStringLiteral(",\n\tring_buffer_connectivity_property.%1").arg(QLatin1String(c.Name));
    // The first value gets no leading comma, e.g.
    // "ring_buffer_connectivity.record.value('(Record/@id)[1]', 'int') as id"; every later one
    // starts with ",".
    values += QStringLiteral("%1\n\t\tring_buffer_connectivity.record.value('%2', '%3') as %4")
                  .arg(values.isEmpty() ? QString() : QStringLiteral(","), QLatin1String(c.Path), QLatin1String(c.Type),
                       QLatin1String(c.Name));
  }
  // The text ends with "SniConnectionId = " so the caller appends the quoted id and the ORDER BY
  // clause.
  return select + QStringLiteral(
                      "\nFROM (\n\tSELECT timestamp as created_date, CAST(record as xml) as record\n"
                      "\tFROM sys.dm_os_ring_buffers ring_buffer\n"
                      "\tWHERE ring_buffer.ring_buffer_type = 'RING_BUFFER_CONNECTIVITY'\n"
                      ") ring_buffer_connectivity\n"
                      "CROSS APPLY (\n\tSELECT") +
         values + QStringLiteral("\n) ring_buffer_connectivity_property\nWHERE\n\tSniConnectionId = ");
}
}  // namespace

void TvxMSConnection::LoadConnectionLostRingBuffer(const QUuid& AConnectionId) {
  TvxMSQuery query;
  query.SetConnection(this);
  query.SetFetchAll(true);
  // The id goes in as an upper-case braced string literal, and quotes are doubled so the literal
  // stays closed.
  QString id = AConnectionId.toString(QUuid::WithBraces).toUpper();
  id.replace(QLatin1String("'"), QLatin1String("''"));
  query.SQL().SetText(RingBufferStatement() + QLatin1Char('\'') + id + QLatin1Char('\'') +
                      QStringLiteral("\nORDER BY\n\tring_buffer_connectivity.created_date DESC\n;"));
  query.Open();
  // No entry for that id drops any earlier result, so GetDisconnectMessage returns an empty
  // string.
  if (query.IsEmpty()) {
    FConnectionLostRingBuffer.reset();
    return;
  }
  // The first row is the newest entry; a row that cannot be read leaves the previous one.
  query.First();
  auto entry = std::make_unique<TRingBufferConnectivity>();
  entry->Assign(&query);
  FConnectionLostRingBuffer = std::move(entry);
}

QString TvxMSConnection::GetDisconnectMessage(const QString& p_message) {
  // Works only after a reconnect has moved the lost session's id into FConnectionIdLost; it
  // queries the server over this connection, so the connection must work again.
  if (FConnectionIdLost.isNull()) return QString();
  LoadConnectionLostRingBuffer(FConnectionIdLost);
  const TRingBufferConnectivity* e = FConnectionLostRingBuffer.get();
  if (!e) return QString();
  auto flag = [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); };
  // p_message takes seven arguments in this order: the record time, then the six disconnect flags
  // as True or False.
  return Format(p_message, {DateTime::Format(QStringLiteral("ddddd t"), e->RecordTime()), flag(e->PhysicalConnectionIsKilled()),
                            flag(e->DisconnectDueToReadError()), flag(e->NetworkErrorFoundInInputStream()),
                            flag(e->ErrorFoundBeforeLogin()), flag(e->SessionIsKilled()), flag(e->NormalDisconnect())});
}

// ---------------------------------------------------------------------------
// TvxMSConnectionPool

class TvxMSConnectionPool::TLock {
public:
  // Refuses when the caller already holds the thread pool's lock, enforcing the order connection
  // pool first, thread pool second; TLocks nest on one thread here, e.g. NewConnection inside
  // AcquireWorkerConnection.
  explicit TLock(TvxMSConnectionPool& p) : FPool(p) {
    if (ThreadPool().LockHeldByCurrentThread())
      throw EvxLockOrderError(QStringLiteral("The connection pool's lock was asked for under the thread pool's lock"));
    FPool.FCriticalSection.lock();
  }
  ~TLock() { FPool.FCriticalSection.unlock(); }

private:
  TvxMSConnectionPool& FPool;
};

// Keeps the free-unused timer from running while connections are searched or made.
// (A GUI timer cannot be stopped from a worker thread, so it is held, not stopped.)
class TvxMSConnectionPool::TTimerHold {
public:
  // A counter, so nested holds from AcquireWorkerConnection, FindConnectionForThread and
  // NewConnection stack; the timer callback acts only when it is back at 0.
  explicit TTimerHold(TvxMSConnectionPool& p) : FPool(p) { ++FPool.FTimerHold; }
  ~TTimerHold() { --FPool.FTimerHold; }

private:
  TvxMSConnectionPool& FPool;
};

TvxMSConnectionPool::TvxMSConnectionPool(TvxDatabaseBase* AOwner) : TComponent(AOwner), FDatabase(AOwner) {
  // The free-unused timer is a GUI timer of the main thread. A component made on a worker
  // thread has none: its released connections go with Clear or with the component.
  if (QCoreApplication::instance() && IsMainThread()) {
    FTimerConnectionFree = new QTimer();
    FTimerConnectionFree->setInterval(FreeTimerInterval);
    // The callback runs on the main thread and skips any tick that arrives while a hold is active.
    QObject::connect(FTimerConnectionFree, &QTimer::timeout, [this] {
      if (FTimerHold.load() == 0) FreeUnusedConnections();
    });
    FTimerConnectionFree->start();
  }
}

TvxMSConnectionPool::~TvxMSConnectionPool() {
  // FDestroying makes AcquireConnection and NewConnection hand out nothing during teardown;
  // Clear(1000) covers every group, and its errors are swallowed so the destructor does not throw.
  FDestroying = true;
  try {
    Clear(1000);
  } catch (...) {
  }
  if (FMSConnection) RemoveFreeNotification(FMSConnection);
  FMSConnection = nullptr;
  delete FTimerConnectionFree;
}

// Resets the shared override so every pool uses DefaultMaxConnections again.
void TvxMSConnectionPool::ClearStoredValues() { gStoredMaxConnections = -1; }
int TvxMSConnectionPool::StoredMaxConnections() { return gStoredMaxConnections.load(); }
void TvxMSConnectionPool::SetStoredMaxConnections(int AMax) { gStoredMaxConnections = AMax; }

void TvxMSConnectionPool::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Drops the main-thread pointer when that connection is destroyed elsewhere, so
  // AcquireConnection makes a new one instead of returning it.
  if (Operation == TOperation::opRemove && AComponent == FMSConnection) FMSConnection = nullptr;
}

QString TvxMSConnectionPool::ClientApplicationName() {
  // Computed once per process from the executable's file name, or from the application name where
  // /proc/self/exe does not resolve, e.g. "vxLib myapp"; trimming turns an empty name into
  // "vxLib".
  static const QString name = [] {
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    exe = exe.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(exe).fileName();
    return QStringLiteral("vxLib %1").arg(exe).trimmed();
  }();
  return name;
}

// The main thread always gets the single FMSConnection, made on first call; workers go through the
// pool. Settings are applied only to a connection not yet connected, so an open one keeps its
// login.
void TvxMSConnectionPool::AcquireConnection(TvxMSConnection*& AConnection) {
  AConnection = nullptr;
  if (FDestroying) return;
  if (IsMainThread()) {
    // The main thread's path takes no lock.
    if (!FMSConnection) {
      FMSConnection = NewConnection();
      if (FMSConnection) FreeNotification(FMSConnection);
    }
    AConnection = FMSConnection;
  } else {
    AConnection = AcquireWorkerConnection();
  }
  if (AConnection && !AConnection->Connected()) ApplySettings(AConnection);
}

TvxMSConnection* TvxMSConnectionPool::AcquireWorkerConnection() {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed on entry, so vxConnectionWaitTimeout bounds the whole wait, not each
  // round.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(vxConnectionWaitTimeout.load());
  // Logs the wait once per call rather than on every polling round.
  bool announced = false;
  for (;;) {
    {
      TTimerHold hold(*this);
      TLock lock(*this);
      TvxMSConnection* c = nullptr;
      switch (FindConnectionForThread(c)) {
        case TSearch::Found: return c;
        case TSearch::CreateNew:
          c = NewConnection();
          if (c) {
            // Only worker connections join the list and the index; the constructor has already
            // bound the new connection to this thread.
            FListConnections.Add(c);
            FIndex->Set(CurrentThreadId(), c);
          }
          return c;
        case TSearch::Wait: break;
      }
      if (!announced) {
        OutputDebugString(QStringLiteral("  Waiting for connection(%1) Count: %2. ")
                              .arg(CurrentThreadId())
                              .arg(FListConnections.Count()));
        announced = true;
      }
    }
    // Waiting holds no lock: the timer, Clear and threads giving connections back go on.
    if (Clock::now() >= deadline)
      throw EvxConnectionWaitTimeout(
          QStringLiteral("No database connection became free within %1 s: all %2 connections of the pool are in "
                         "use by other threads")
              .arg(vxConnectionWaitTimeout.load())
              .arg(MaxConnections()));
    SleepMeasured(100, this);
  }
}

// Never creates a connection: returns the thread's own, or nullptr when it has none or its
// connection is marked to be freed; the search may bind a released connection to this thread on
// the way.
TvxMSConnection* TvxMSConnectionPool::ExistingConnection() {
  if (IsMainThread()) return FMSConnection;
  TLock lock(*this);
  TvxMSConnection* c = nullptr;
  return FindConnectionForThread(c) == TSearch::Found && !c->FreeWhenReleased() ? c : nullptr;
}

// Returns nullptr once destruction has begun; the connection is made with the database component
// as owner and gets the index so its destructor can leave it.
TvxMSConnection* TvxMSConnectionPool::NewConnection() {
  if (FDestroying) return nullptr;
  TTimerHold hold(*this);
  TLock lock(*this);
  auto* c = new TvxMSConnection(FDatabase);
  c->SetPoolIndex(FIndex);
  c->SetApplicationName(ClientApplicationName());
  const TRedirectedFunctions* rf = RedirectedFunctions();
  // A Unicode build always uses the native client provider; otherwise the provider comes from the
  // redirected functions.
  const TMSProvider provider = rf->IsUnicode() ? prNativeClient : rf->SQLProvider();
  c->SetProvider(static_cast<MSAccess::TMSProvider>(provider));
  return c;
}

// Example: a stored -1 gives DefaultMaxConnections; a stored 5 gives 5.
int TvxMSConnectionPool::MaxConnections() {
  return StoredMaxConnections() == -1 ? DefaultMaxConnections : StoredMaxConnections();
}

TvxMSConnectionPool::TSearch TvxMSConnectionPool::FindConnectionForThread(TvxMSConnection*& AConnection) {
  TTimerHold hold(*this);
  TLock lock(*this);
  const uint32_t tid = CurrentThreadId();
  // A thread keeps its connection until it ends, so the index answers almost always;
  // the connection's own binding decides whether the answer still holds.
  if (TvxMSConnection* c = FIndex->Find(tid)) {
    // A released connection (FId 0) can still sit under this thread's key and falls through to the
    // searches below; Touch refreshes the visit time on a hit.
    TvxThreadInfo info = c->ThreadInfo();
    if (info.FId == tid) {
      info.Touch();
      c->AttachToThread(info);
      AConnection = c;
      return TSearch::Found;
    }
  }
  // Connections marked by Clear go first, so they are neither reused nor counted as busy below.
  FreeClearedConnections();
  // A connection still bound to this thread wins over a released one, so a thread does not end up
  // holding two.
  if (FindAttached(AConnection) || ReuseReleased(AConnection)) {
    FIndex->Set(tid, AConnection);
    return TSearch::Found;
  }
  // Example: with a limit of 10 and 10 listed connections bound to threads, the caller must wait;
  // released ones do not count as busy.
  return BusyConnectionCount() < MaxConnections() ? TSearch::CreateNew : TSearch::Wait;
}

bool TvxMSConnectionPool::FindAttached(TvxMSConnection*& AConnection) {
  FListConnections.Pack();
  TvxThreadInfo me;
  me.AttachToCurrentThread();
  for (TComponent* item : FListConnections.ToVector()) {
    auto* c = dynamic_cast<TvxMSConnection*>(item);
    // Matches by thread id only, then reattaches with a fresh info of the calling thread, which
    // replaces the stored binding.
    if (c && TvxThreadInfo::SameThread(c->ThreadInfo(), me)) {
      c->AttachToThread(me);
      AConnection = c;
      return true;
    }
  }
  return false;
}

// Takes the first released connection not marked for freeing, in list order; binding it to a
// different thread registers it with the thread pool again.
bool TvxMSConnectionPool::ReuseReleased(TvxMSConnection*& AConnection) {
  for (TComponent* item : FListConnections.ToVector()) {
    auto* c = dynamic_cast<TvxMSConnection*>(item);
    if (!c || c->FreeWhenReleased() || !c->ThreadInfo().IsReleased()) continue;
    TvxThreadInfo me;
    me.AttachToCurrentThread();
    c->AttachToThread(me);
    OutputDebugString(QStringLiteral("  Reused connection(%1) Count: %2. ").arg(me.FId).arg(FListConnections.Count()));
    AConnection = c;
    return true;
  }
  return false;
}

// Frees connections that Clear marked while another thread held them, once their binding shows
// them released; a marked connection still bound stays for a later call.
void TvxMSConnectionPool::FreeClearedConnections() {
  TLock lock(*this);
  FListConnections.Pack();
  for (TComponent* item : FListConnections.ToVector()) {
    auto* c = dynamic_cast<TvxMSConnection*>(item);
    if (!c || !c->FreeWhenReleased()) continue;
    // Under the thread pool's lock no thread can take the connection between the test
    // and the free.
    ThreadPool().Lock();
    const bool released = c->ThreadInfo().IsReleased();
    if (released) {
      FListConnections.Extract(c);
      try {
        // Deleting also removes the connection from the pool index through its destructor.
        delete c;
      } catch (...) {
      }
    }
    ThreadPool().Unlock();
  }
}

// Counts listed connections bound to some thread; released ones can be reused and do not count,
// and the main thread's connection is not in the list.
int TvxMSConnectionPool::BusyConnectionCount() {
  TLock lock(*this);
  FreeClearedConnections();
  int n = 0;
  for (TComponent* item : FListConnections.ToVector())
    if (auto* c = dynamic_cast<TvxMSConnection*>(item); c && !c->ThreadInfo().IsReleased()) ++n;
  return n;
}

int TvxMSConnectionPool::WorkerConnectionCount() {
  TLock lock(*this);
  FreeClearedConnections();
  return FListConnections.Count();
}

void TvxMSConnectionPool::ApplySettings(TvxMSConnection* C) {
  TvxDatabaseBase* db = FDatabase;
  // 1. Password hand-over: from now on the password lives in the pool.
  QString password;
  {
    std::lock_guard<std::mutex> l(FPasswordMutex);
    const QString dbPassword = db->Password();
    // The password is taken from the component on first use or when the component shows a new
    // non-empty one. Example: "a" taken, then the component cleared to empty, keeps "a"; setting
    // "b" replaces it.
    if ((!FPasswordTaken || (!dbPassword.isEmpty() && dbPassword != FPassword)) && !C->Connected()) {
      FPassword = dbPassword;
      FPasswordTaken = true;
      if (db->ClearPasswordAfterConnect()) db->SetPassword(QString());
    }
    password = FPassword;
  }
  // 2. Login settings.
  if (C->Username() != db->Username()) C->SetUsername(db->Username());
  if (C->Password() != password) C->SetPassword(password);
  if (C->Server() != db->Server()) C->SetServer(db->Server());
  if (C->Database() != db->DatabaseName()) C->SetDatabase(db->DatabaseName());
  if (C->Encryption() != db->Encryption()) C->SetEncryption(db->Encryption());
  if (C->LoginPrompt() != db->ConnectionPrompt()) C->SetLoginPrompt(db->ConnectionPrompt());
  // 3.-6. Session options.
  if (C->IsolationLevel() != TMSIsolationLevel::ilReadUncommitted) C->SetIsolationLevel(TMSIsolationLevel::ilReadUncommitted);
  if (C->MultipleActiveResultSets() != db->Mars()) C->SetMultipleActiveResultSets(db->Mars());
  if (C->AutoTranslate()) C->SetAutoTranslate(false);
  if (C->DefaultLockTimeout() != vxDefaultLockTimeout) C->SetDefaultLockTimeout(vxDefaultLockTimeout);
  if (C->ConnectionTimeout() != vxConnectionTimeout) C->SetConnectionTimeout(vxConnectionTimeout);
  // 7. The component's events, where assigned.
  if (db->AfterConnect()) C->AfterConnect = db->AfterConnect();
  if (db->BeforeConnect()) C->BeforeConnect = db->BeforeConnect();
  if (db->AfterDisconnect()) C->AfterDisconnect = db->AfterDisconnect();
  if (db->BeforeDisconnect()) C->BeforeDisconnect = db->BeforeDisconnect();
  if (db->OnError()) C->OnError = db->OnError();
  // 8. Authentication.
  C->SetAuthentication(db->UseWindowsAuthentication() ? TMSAuthentication::auWindows : TMSAuthentication::auServer);
}

void TvxMSConnectionPool::FreeUnusedConnections() {
  // A flag stops re-entry. The timer is paused only when this call runs on the timer's own thread,
  // since a QTimer can be stopped only from its thread, and it is restarted at the end.
  if (FIsFreeUnusedConnections) return;
  TLock lock(*this);
  FIsFreeUnusedConnections = true;
  const bool timerWasActive = FTimerConnectionFree && FTimerConnectionFree->isActive() &&
                              FTimerConnectionFree->thread() == QThread::currentThread();
  if (timerWasActive) FTimerConnectionFree->stop();
  FreeClearedConnections();
  const QVector<TComponent*> copy = FListConnections.ToVector();
  for (TComponent* item : copy) {
    // An error on one connection is swallowed so the rest are still examined.
    try {
      // A connection freed with an earlier one's group has left the list already.
      if (!FListConnections.Contains(item)) continue;
      auto* c = dynamic_cast<TvxMSConnection*>(item);
      // Expired means released for more than two minutes; the thread pool then frees the
      // connection's whole released group.
      if (c && c->ThreadInfo().IsExpired()) ThreadPool().MatchAndFreeReleasedObject(c);
    } catch (...) {
    }
  }
  FListConnections.Pack();
  if (timerWasActive) FTimerConnectionFree->start();
  FIsFreeUnusedConnections = false;
}

// Group 1000 clears every group, any other value only connections whose binding names it;
// connections held by another thread are marked and freed later, the rest are taken off the list
// and deleted.
void TvxMSConnectionPool::Clear(int AThreadGroup) {
  {
    TLock lock(*this);
    const uint32_t me = CurrentThreadId();
    for (TvxComponentList* list : {&FListConnections, &FListConnectionsCustom}) {
      list->Pack();
      // Walks backwards so Delete and Extract do not shift indexes still to be visited.
      for (int i = list->Count() - 1; i >= 0; --i) {
        TComponent* item = list->Items(i);
        try {
          auto* c = dynamic_cast<TvxMSConnection*>(item);
          // An item that is not a connection is only removed from the list.
          if (!c) {
            list->Delete(i);
            continue;
          }
          if (AThreadGroup != 1000 && c->ThreadInfo().FGroup != AThreadGroup) continue;
          // Another thread may be inside a statement on it: it goes when that thread ends.
          ThreadPool().Lock();
          const uint32_t holder = c->ThreadInfo().FId;
          if (holder != 0 && holder != me) c->SetFreeWhenReleased();
          else list->Extract(c);
          ThreadPool().Unlock();
          if (!c->FreeWhenReleased()) delete c;
        } catch (...) {
          list->Delete(i);
        }
      }
      list->Pack();
    }
  }
  if (FMSConnection) FMSConnection->MarkSPIDUnknown();
}
