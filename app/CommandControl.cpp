/*
 * Carries a stop request from a front end to a running command and copies progress and outcomes
 * between them. RequestStop sets an atomic flag once and hands the driver cancel to a self-freeing
 * thread. That thread cancels the running connection's statements under FLock and then wakes
 * WaitForStopSent. Progress and outcomes are copied in and out under the same lock, so readers get
 * snapshots.
 */
#include "app/CommandControl.h"

#include <chrono>

#include "component/thread/vxThread.h"
#include "platform/odbc/MSConnection.h"

// Sends the driver's cancel for a stop request. The control lives as long as this
// thread needs it.
class TCancelThread : public TThread {
public:
  explicit TCancelThread(std::shared_ptr<TCommandControl> AControl) : TThread(false), FControl(std::move(AControl)) {
    SetFreeOnTerminate(true);
  }

protected:
  void Execute() override { FControl->CancelRunningStatements(); }

private:
  std::shared_ptr<TCommandControl> FControl;
};

void TCommandControl::RequestStop() {
  // exchange returns the previous value, so only the first request launches a cancel thread and
  // repeated requests return here.
  if (FStop.exchange(true)) return;
  // shared_from_this is valid because the private constructor leaves Create, which always builds a
  // shared_ptr, as the only way to make one.
  TThread::Launch<TCancelThread>(shared_from_this());
}

void TCommandControl::CancelRunningStatements() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FConnection) FConnection->CancelStatements();
    FStopSent = true;
  }
  FStopSentChanged.notify_all();
}

bool TCommandControl::WaitForStopSent(int ms) {
  std::unique_lock<std::mutex> lock(FLock);
  return FStopSentChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStopSent; });
}

void TCommandControl::SetRunningConnection(TMSConnection* AConnection) {
  std::lock_guard<std::mutex> lock(FLock);
  FConnection = AConnection;
}

void TCommandControl::SetProgress(int done, int total, const QString& userId) {
  std::lock_guard<std::mutex> lock(FLock);
  FProgress = TProgress{done, total, userId};
}

TCommandControl::TProgress TCommandControl::Progress() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FProgress;
}

void TCommandControl::RecordOutcome(const TUserOutcome& outcome) {
  std::lock_guard<std::mutex> lock(FLock);
  FOutcomes.append(outcome);
}

QVector<TUserOutcome> TCommandControl::Outcomes() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOutcomes;
}
