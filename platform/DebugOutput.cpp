#include "platform/DebugOutput.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
DebugOutput::Sink& currentSink() {
  static DebugOutput::Sink s;
  return s;
}
std::atomic<bool> sinkSet{false};
}  // namespace

namespace DebugOutput {

Sink SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  Sink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  sinkSet = static_cast<bool>(currentSink());
  return previous;
}

void Write(const QString& line) {
  if (!sinkSet.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (currentSink()) currentSink()(line);
}

bool Enabled() { return sinkSet.load(std::memory_order_relaxed); }

}  // namespace DebugOutput
