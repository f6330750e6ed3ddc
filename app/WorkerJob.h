#pragma once
// A command's server work on a worker thread of the library's thread pool, so that the
// front end that started it stays responsive. The job owns nothing of its starter: the
// work keeps alive whatever it uses (shared pointers, copies), so a front end may stop
// waiting for a job whose server does not answer and let it end on its own.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class TWorkerJob {
public:
  // The thread group of the tool's command threads.
  static constexpr int ThreadGroup = 12;

  // Runs work on a new worker thread.
  static std::shared_ptr<TWorkerJob> Start(std::function<void()> work);
  bool Finished() const { return FFinished.load(); }
  // Once finished: raises what the work raised, if anything.
  void RethrowError() const;
  // Waits up to milliseconds for every job still running (at the end of the process);
  // true when none is left.
  static bool WaitForAll(int milliseconds);
  // The end of the process with exit status code: a command whose server stopped
  // answering may still run on its worker; it ends when the driver gives up (its
  // statement and login timeouts), so wait for that, not longer, then leave at once.
  static int EndProcess(int code, int statementTimeout);

private:
  friend class TWorkerJobThread;
  void Run();

  std::function<void()> FWork;
  std::atomic<bool> FFinished{false};
  mutable std::mutex FLock;
  std::exception_ptr FError;   // guarded by FLock
};
