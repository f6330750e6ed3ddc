#pragma once
// The server connection of the library and the pool that hands one connection to
// each thread.
//
// TvxMSConnection is one SQL Server session. It refuses to open while its database
// component does not allow connecting, impersonates the component's ExecuteAs user
// after the login, learns the server's id of the session, records the last error,
// informational message and loss of the session, and is bound to one thread
// (IvxThreadedObject) so that the pool and the thread pool can hand it on.
//
// After the driver has reconnected, GetDisconnectMessage explains the loss of the previous
// session from the server's connectivity ring buffer (the newest entry for that session's
// id, kept as ConnectionLostRingBuffer): the caller's format with the entry's local time
// and its six disconnect flags as "True" / "False"; empty before any reconnect (nothing is
// asked of the server then) or when the server recorded nothing for that session (a client
// that disconnected normally). Errors of the statement propagate.
//
// TvxMSConnectionPool gives the main thread one fixed connection and each worker
// thread a connection bound to it, reusing connections that ended threads have
// released, and makes a thread wait once the maximum of busy worker connections is
// reached: without holding the pool's lock, and at most vxConnectionWaitTimeout
// seconds. A pool made on the main thread frees connections released for more than two
// minutes on a timer. Every thread's connections are released when it ends, also for threads
// that are not the library's. Clear frees only connections no other thread holds; a
// held one is freed once its thread has ended.
// Lock order: the pool's lock, then the thread pool's lock.

#include <QHash>
#include <QString>
#include <QUuid>
#include <atomic>
#include <memory>
#include <mutex>

#include "component/thread/vxBaseComponents.h"
#include "component/thread/vxThread.h"
#include "component/vxdatabase/vxDatabaseBase.h"
#include "component/vxdatabase/vxRingBufferConnectivity.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/odbc/MSConnection.h"

class QTimer;

// Raised when code holding the thread pool's lock asks the connection pool for its
// lock, the order that could deadlock.
VX_EXCEPTION_CLASS(EvxLockOrderError, Exception)
// Raised when a thread waited vxConnectionWaitTimeout seconds for a connection of a
// pool whose connections all stayed busy.
VX_EXCEPTION_CLASS(EvxConnectionWaitTimeout, EDatabaseError)

// Unit-level settings given to every pooled connection.
extern std::atomic<int> vxDefaultLockTimeout;   // milliseconds, 10000
extern std::atomic<int> vxConnectionTimeout;    // seconds, 20
extern std::atomic<int> vxConnectionWaitTimeout;  // seconds a thread waits for a busy pool, 60

// Which worker connection belongs to which thread: a hint the pool checks against the
// connection's own binding, so that a thread finds its connection without walking the list.
struct TvxConnectionIndex {
  std::mutex Mutex;
  QHash<uint32_t, class TvxMSConnection*> ByThread;
  class TvxMSConnection* Find(uint32_t tid);
  void Set(uint32_t tid, class TvxMSConnection* c);
  void Forget(class TvxMSConnection* c);
};

class TvxMSConnection : public TMSConnection, public IvxThreadedObject {
public:
  explicit TvxMSConnection(TComponent* AOwner);
  ~TvxMSConnection() override;

  // IvxThreadedObject
  TvxThreadInfo ThreadInfo() override;
  TComponent* ComponentRef() override { return this; }
  void ReleaseFromThread() override;
  void AttachToThread(const TvxThreadInfo& AThreadInfo) override;

  const QUuid& ConnectionId() const { return FConnectionId; }
  const QUuid& ConnectionIdLost() const { return FConnectionIdLost; }
  TConnLostCause ConnLostCause() const { return FConnLostCause; }
  TDateTime ConnectionLostTime() const { return FConnectionLostTime; }
  TRetryMode RetryMode() const { return FRetryMode; }
  void SetRetryMode(TRetryMode v) { FRetryMode = v; }
  const QString& ErrorMessage() const { return FErrorMessage; }
  int ErrorCode() const { return FErrorCode; }
  const QString& InfoMessageErrorMessage() const { return FInfoMessageErrorMessage; }
  int InfoMessageErrorCode() const { return FInfoMessageErrorCode; }
  const QString& ExecuteAs() const { return FExecuteAs; }
  void SetExecuteAs(const QString& v) { FExecuteAs = v; }
  const QString& ExecuteAsRevert() const { return FExecuteAsRevert; }
  // p_message takes seven string arguments: the entry's time ("ddddd t"), then
  // PhysicalConnectionIsKilled, DisconnectDueToReadError, NetworkErrorFoundInInputStream,
  // ErrorFoundBeforeLogin, SessionIsKilled and NormalDisconnect.
  QString GetDisconnectMessage(const QString& p_message);
  // The entry the last GetDisconnectMessage found; null when it found none.
  const TRingBufferConnectivity* ConnectionLostRingBuffer() const { return FConnectionLostRingBuffer.get(); }
  void SetExecuteAsRevert(const QString& v) { FExecuteAsRevert = v; }

  void SetPoolIndex(std::shared_ptr<TvxConnectionIndex> AIndex) { FPoolIndex = std::move(AIndex); }
  // Set by the pool's Clear while another thread holds the connection: the pool frees
  // it once that thread has released it, and never hands it out again.
  bool FreeWhenReleased() const { return FFreeWhenReleased.load(); }
  void SetFreeWhenReleased() { FFreeWhenReleased = true; }

  QString ClassName() const override { return QStringLiteral("TvxMSConnection"); }

protected:
  void DoConnect() override;
  void DoDisconnect() override;

private:
  void HandleConnectionLost(TComponent* Sender, TComponent* Component, TConnLostCause ConnLostCause,
                            TRetryMode& RetryMode);
  void HandleError(TComponent* Sender, EMSError& E, bool& Fail);
  void HandleInfoMessage(TComponent* Sender, const EMSError& E);
  void LoadConnectionLostRingBuffer(const QUuid& AConnectionId);

  mutable std::mutex FThreadInfoMutex;   // the thread pool releases bindings from other threads
  TvxThreadInfo FThreadInfo;
  QUuid FConnectionId;
  QUuid FConnectionIdLost;
  TConnLostCause FConnLostCause = TConnLostCause::clUnknown;
  TDateTime FConnectionLostTime = 0;
  TRetryMode FRetryMode = TRetryMode::rmRaise;
  QString FErrorMessage;
  int FErrorCode = 0;
  QString FInfoMessageErrorMessage;
  int FInfoMessageErrorCode = 0;
  std::unique_ptr<TRingBufferConnectivity> FConnectionLostRingBuffer;
  QString FExecuteAs, FExecuteAsRevert;
  std::shared_ptr<TvxConnectionIndex> FPoolIndex;
  std::atomic<bool> FFreeWhenReleased{false};
};

class TvxMSConnectionPool : public TComponent {
public:
  explicit TvxMSConnectionPool(TvxDatabaseBase* AOwner);
  ~TvxMSConnectionPool() override;

  std::recursive_mutex& CriticalSection() { return FCriticalSection; }
  // The calling thread's connection, with the component's settings applied when it
  // is not connected. Nothing only while the pool is being destroyed.
  void AcquireConnection(TvxMSConnection*& AConnection);
  TvxMSConnection* AcquireConnection() {
    TvxMSConnection* c = nullptr;
    AcquireConnection(c);
    return c;
  }
  // The calling thread's connection when it has one; never makes one.
  TvxMSConnection* ExistingConnection();
  // Frees the worker connections of a thread group (1000: all) that no other thread
  // holds, marks the held ones to be freed once their threads have ended, and marks the
  // main connection's session id unknown.
  void Clear(int AThreadGroup);
  // The timer's work: frees connections released for more than two minutes, together
  // with everything released with them.
  void FreeUnusedConnections();

  // The stored maximum of busy worker connections; -1 means the default of 10.
  static void ClearStoredValues();
  static int StoredMaxConnections();
  static void SetStoredMaxConnections(int AMax);
  static constexpr int DefaultMaxConnections = 10;
  static constexpr int FreeTimerInterval = 120000;

  TvxMSConnection* MainConnection() const { return FMSConnection; }
  int WorkerConnectionCount();
  int BusyConnectionCount();

  QString ClassName() const override { return QStringLiteral("TvxMSConnectionPool"); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  class TLock;
  class TTimerHold;
  enum class TSearch { Found, CreateNew, Wait };
  TvxMSConnection* AcquireWorkerConnection();
  TvxMSConnection* NewConnection();
  TSearch FindConnectionForThread(TvxMSConnection*& AConnection);
  bool FindAttached(TvxMSConnection*& AConnection);
  bool ReuseReleased(TvxMSConnection*& AConnection);
  // Frees the connections Clear marked once their threads have released them.
  void FreeClearedConnections();
  static int MaxConnections();
  void ApplySettings(TvxMSConnection* C);
  static QString ClientApplicationName();

  TvxDatabaseBase* FDatabase;
  // Guards FListConnections, FListConnectionsCustom, FIsFreeUnusedConnections and the
  // making of connections; never held while a thread waits for a busy pool.
  std::recursive_mutex FCriticalSection;
  QTimer* FTimerConnectionFree = nullptr;
  std::atomic<int> FTimerHold{0};
  bool FIsFreeUnusedConnections = false;
  std::mutex FPasswordMutex;
  QString FPassword;
  bool FPasswordTaken = false;
  TvxMSConnection* FMSConnection = nullptr;
  TvxComponentList FListConnections{false};
  TvxComponentList FListConnectionsCustom{false};
  std::shared_ptr<TvxConnectionIndex> FIndex = std::make_shared<TvxConnectionIndex>();
  std::atomic<bool> FDestroying{false};
};
