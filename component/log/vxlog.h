#pragma once
// The application log: what the data-access layer does and what goes wrong in it,
// written as rows of the local log store (vxLogSQLite). Operation, simple and SQL
// monitor entries become literal insert statements, queued in memory and written in
// one batch at most a second later by a timer on the main thread; exception entries
// are written at once in their own transaction. With the command-line switch -WINDBG
// (or /WINDBG) every entry is also mirrored to the debug-output channel.
//
// The whole log is switched on by LogFileName: while it is empty every routine returns
// at once and no log instance exists.

#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Component.h"
#include "platform/DebugOutput.h"
#include "platform/Exceptions.h"
#include "platform/SqlMonitor.h"

class QTimer;
class QWidget;

// ---- Settings a host program assigns (all empty or off at start) ----

// Full path of the log store file; empty = log off. Also the caption of the preview form.
extern QString LogFileName;
// Written to column AppName.
extern QString LogAppName;
// Build number as decimal text, written to column BuildNo.
extern QString LogBuildNo;
// Operation entries are written only while this is true.
extern bool LogOperations;
// When assigned, LogException calls it instead of writing the entry itself.
using TLogExceptionHook =
    std::function<void(const Exception* E, TComponent* Sender, const QString& Operation, const QString& BugReport)>;
extern TLogExceptionHook LogExceptionHook;
// The form that shows the log, registered by the host program.
extern QPointer<QWidget> LogPreviewForm;
// Where a failing batch write of the flush timer is reported; when unassigned, its
// message goes to the debug-output channel.
using TLogFlushErrorHook = std::function<void(const Exception& E)>;
extern TLogFlushErrorHook LogFlushErrorHook;
// Most statements the queue holds; further entries are dropped until the next flush.
constexpr int LogMaxQueuedStatements = 100000;

// Implemented by the data-access components whose failures an exception entry
// describes: the query dataset (class TvxDataset: updating table, SQL lines), the
// script (class TvxScript: SQL lines) and the stored procedure with its descendants.
class IvxLogSender {
public:
  virtual ~IvxLogSender() = default;
  // Table the dataset is updating, empty when none.
  virtual QString LogUpdatingTable() const { return QString(); }
  // SQL text as lines.
  virtual QStringList LogSQLLines() const { return QStringList(); }
  // True for a stored procedure component and its descendants.
  virtual bool LogIsStoredProc() const { return false; }
  virtual QString LogStoredProcName() const { return QString(); }
};

class TvxLog {
public:
  TvxLog();
  virtual ~TvxLog();
  TvxLog(const TvxLog&) = delete;
  TvxLog& operator=(const TvxLog&) = delete;

  // Shows the registered preview form, non-modally.
  void Show();
  // The registered preview form with LogFileName as caption; raises when none is registered.
  QWidget* GetPreviewForm(TComponent* AOwner);
  // Writes an exception entry at once; always 0.
  int FillErrorLocal(const Exception* E, TComponent* Sender, QString cOperation, const QString& aBugReport);
  // Queues an entry whose columns the caller supplies; always 0.
  int AddToLog_Simple(const QString& AUnitName, const QString& ASenderName, const QString& AObjectName,
                      const QString& AExceptObject, const QString& AErrorMessage, const QString& AFullMessage,
                      const QString& Operation);

  bool SQLMonitorEnabled() const { return FSQLMonitorEnabled; }
  void SetSQLMonitorEnabled(bool value);
  bool Clearing() const { return FClearing; }
  void SetClearing(bool value) { FClearing = value; }

  void AddOperation(TComponent* Sender, const QString& Operation, const QString& Detail);
  void AddMonitorEntry(TComponent* Sender, const QString& Category, const QString& SQLText);
  void SQLMonitorEvent(TComponent* Sender, const QString& Text, TDATraceFlag Flag);
  void AddToBuffer(const QString& Statement);
  // Writes everything queued as one batch (the timer does this on the main thread).
  // A failing write propagates; the batch is gone either way.
  void FlushBuffer();

  // Statements waiting for the next flush, and whether the flush timer is armed.
  int QueuedCount() const;
  bool FlushPending() const;

private:
  void TimerFlush();

  QList<QPointer<QWidget>> FPreviews;
  QPointer<QWidget> FPreview;
  std::atomic<bool> FSQLMonitorEnabled{false};
  bool FClearing = false;
  QTimer* FTimer = nullptr;
  mutable QMutex FBufferLock;
  QStringList FBuffer;
  bool FArmed = false;
};

// The log instance, created on first call; null while LogFileName is empty.
TvxLog* AppLog();
// Writes an exception entry (or hands it to LogExceptionHook). Never raises: a failure
// of the entry goes to the debug-output channel.
void LogException(const Exception* E, TComponent* Sender, const QString& Operation, const QString& BugReport = QString());
// Queues an operation entry while the log is on and LogOperations is true.
void LogOperation(TComponent* Sender, const QString& Operation, const QString& Detail);
// Text as an SQL literal: NUL characters removed, NULL when nothing is left, otherwise
// quoted with single quotes doubled; "," appended when WithComma.
QString LogSQLValue(const QString& Text, bool WithComma);

// The debugger-mirror switch is the debug-output channel's (platform/DebugOutput.h):
// with it every entry is mirrored there, and the channel writes to standard error
// unless a sink is installed.
// True when an argument, after a leading "-" or "/", is WINDBG in any letter case.
inline bool HasWinDbgSwitch(const QStringList& Arguments) { return DebugOutput::HasSwitch(Arguments); }
// Replaces the program's arguments (without the program name) the switch is looked for in.
inline void SetLogCommandLineArguments(const QStringList& Arguments) { DebugOutput::SetArguments(Arguments); }
// True when the running program was started with the switch.
inline bool LogWinDbg() { return DebugOutput::SwitchOn(); }

// Frees the log instance (dropping what is queued) and the SQL monitor, and clears
// LogFileName, LogAppName and LogBuildNo. The store connection stays (LogStoreClose).
void LogFinalize();
