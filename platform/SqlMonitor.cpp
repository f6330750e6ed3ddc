#include "platform/SqlMonitor.h"

#include <QVector>
#include <atomic>
#include <mutex>

namespace {
std::mutex gMonitorsMutex;
QVector<TMSSQLMonitor*> gMonitors;
std::atomic<int> gActiveCount{0};
}  // namespace

TMSSQLMonitor::~TMSSQLMonitor() { SetActive(false); }

void TMSSQLMonitor::SetActive(bool value) {
  if (value == FActive) return;
  std::lock_guard<std::mutex> lock(gMonitorsMutex);
  FActive = value;
  if (value) gMonitors.append(this);
  else gMonitors.removeAll(this);
  gActiveCount = gMonitors.size();
}

namespace SqlMonitor {

bool Active() { return gActiveCount.load(std::memory_order_relaxed) > 0; }

void Trace(TComponent* Sender, const QString& Text, TDATraceFlag Flag) {
  if (!Active()) return;
  QVector<TMSSQLMonitor*> monitors;
  {
    std::lock_guard<std::mutex> lock(gMonitorsMutex);
    monitors = gMonitors;
  }
  for (TMSSQLMonitor* m : monitors)
    if (m->OnSQL) m->OnSQL(Sender, Text, Flag);
}

}  // namespace SqlMonitor
