#pragma once
// What a front end (the window, a command line) and a command it runs share, possibly
// across threads: the command's progress and the outcomes it has recorded so far, and
// the front end's request to stop. Every member may be called from any thread.
//
// Locks: FLock guards the fields below it. While holding it, CancelRunningStatements
// takes the running connection's statements' lock (TMSConnection::CancelStatements);
// nothing takes FLock while holding that one.

#include <QString>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class TMSConnection;

// What "Create users" did for one marked row of the list.
struct TUserOutcome {
  enum class Kind { Created, AlreadyThere, RolesChanged, Failed, Skipped, NotProcessed };
  QString UserId;
  Kind OutcomeKind = Kind::NotProcessed;
  QString Detail;   // what was done, or why not (never a password)
  bool Provisioned() const {
    return OutcomeKind == Kind::Created || OutcomeKind == Kind::AlreadyThere || OutcomeKind == Kind::RolesChanged;
  }
};

class TCommandControl : public std::enable_shared_from_this<TCommandControl> {
public:
  // How long a front end waits for the server to confirm a stop before it leaves the
  // command's worker behind (it ends by itself when the driver gives up).
  static constexpr int StopGraceMs = 2000;

  static std::shared_ptr<TCommandControl> Create() { return std::shared_ptr<TCommandControl>(new TCommandControl); }

  // --- the front end ---
  // The command stops before its next user, and the server is asked to cancel the
  // statement that is running. Returns at once: the cancel travels on a thread of its
  // own, since a server that does not answer would hold its sender.
  void RequestStop();
  bool StopRequested() const { return FStop.load(); }

  struct TProgress {
    int Done = 0, Total = 0;   // users finished, users to process
    QString UserId;            // the user being processed
  };
  TProgress Progress() const;
  QVector<TUserOutcome> Outcomes() const;

  // --- the command ---
  // The connection whose statements a stop cancels; the command sets nullptr before it
  // frees the connection.
  void SetRunningConnection(TMSConnection* AConnection);
  // Waits at most ms for a stop request's cancel to have been sent, so that what the
  // command does after seeing the stop (reading back the user in flight) is not cancelled
  // by it. Answers whether it was sent.
  bool WaitForStopSent(int ms);
  void SetProgress(int done, int total, const QString& userId);
  void RecordOutcome(const TUserOutcome& outcome);

private:
  TCommandControl() = default;
  friend class TCancelThread;
  void CancelRunningStatements();

  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  TMSConnection* FConnection = nullptr;   // guarded by FLock
  bool FStopSent = false;                 // guarded by FLock; FStopSentChanged tells it
  std::condition_variable FStopSentChanged;
  TProgress FProgress;                    // guarded by FLock
  QVector<TUserOutcome> FOutcomes;        // guarded by FLock
};
