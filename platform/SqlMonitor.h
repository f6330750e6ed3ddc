#pragma once
// The access layer's SQL monitor: every connection and dataset reports what it sends
// and what happens (prepare, execute, fetch, error, connect, transaction...) through
// SqlMonitor::Trace; an active TMSSQLMonitor receives each event in its OnSQL handler.
// With no active monitor a trace costs one atomic read.

#include <QString>
#include <functional>

#include "platform/Component.h"

enum class TDATraceFlag {
  tfQPrepare, tfQExecute, tfQFetch, tfError, tfStmt, tfConnect, tfTransact,
  tfBlob, tfService, tfMisc, tfParams, tfObjDestroy, tfPool
};

class TMSSQLMonitor : public TComponent {
public:
  using TOnSQLEvent = std::function<void(TComponent* Sender, const QString& Text, TDATraceFlag Flag)>;

  explicit TMSSQLMonitor(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TMSSQLMonitor() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);
  TOnSQLEvent OnSQL;

  QString ClassName() const override { return QStringLiteral("TMSSQLMonitor"); }

private:
  bool FActive = false;
};

namespace SqlMonitor {
// True while at least one monitor is active: callers may skip composing the text.
bool Active();
// Hands one event to every active monitor. Sender may be null.
void Trace(TComponent* Sender, const QString& Text, TDATraceFlag Flag);
}  // namespace SqlMonitor
