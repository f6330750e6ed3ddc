#include "app/WorkerJob.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <utility>

#include "component/thread/vxThread.h"
#include "component/vxdatabase/vxConnection.h"

namespace {
// The jobs still running, for the end of the process.
std::mutex gRunningLock;
std::condition_variable gRunningChanged;
int gRunning = 0;   // guarded by gRunningLock
}  // namespace

// A library worker thread that runs one job and frees itself; the connections the job
// takes are released with it.
class TWorkerJobThread : public TvxThreadBase {
public:
  explicit TWorkerJobThread(std::shared_ptr<TWorkerJob> AJob) : TvxThreadBase(true, TWorkerJob::ThreadGroup), FJob(std::move(AJob)) {
    SetFreeOnTerminate(true);
    SetThreadDescription(QStringLiteral("Command"));
  }

protected:
  void Execute() override { FJob->Run(); }

private:
  std::shared_ptr<TWorkerJob> FJob;
};

std::shared_ptr<TWorkerJob> TWorkerJob::Start(std::function<void()> work) {
  auto job = std::make_shared<TWorkerJob>();
  job->FWork = std::move(work);
  {
    std::lock_guard<std::mutex> l(gRunningLock);
    ++gRunning;
  }
  (new TWorkerJobThread(job))->Start();
  return job;
}

void TWorkerJob::Run() {
  try {
    FWork();
  } catch (...) {
    std::lock_guard<std::mutex> l(FLock);
    FError = std::current_exception();
  }
  FWork = nullptr;   // what the work kept alive goes on this thread
  FFinished = true;
  std::lock_guard<std::mutex> l(gRunningLock);
  --gRunning;
  gRunningChanged.notify_all();
}

void TWorkerJob::RethrowError() const {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> l(FLock);
    error = FError;
  }
  if (error) std::rethrow_exception(error);
}

bool TWorkerJob::WaitForAll(int milliseconds) {
  std::unique_lock<std::mutex> l(gRunningLock);
  return gRunningChanged.wait_for(l, std::chrono::milliseconds(milliseconds), [] { return gRunning == 0; });
}

int TWorkerJob::EndProcess(int code, int statementTimeout) {
  const int bound = 2 * (std::max(statementTimeout, vxConnectionTimeout.load()) + 5) * 1000;
  if (!WaitForAll(bound)) std::_Exit(code);
  return code;
}
