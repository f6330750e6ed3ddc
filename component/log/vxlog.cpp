/*
 * Writes application log entries into the SQLite store. Operation and SQL-monitor entries become
 * literal insert statements: AddToBuffer queues them, and a one-second timer on the application
 * thread sends the queue to LogStoreExec as one batch. Exception entries skip the queue and are
 * written at once as one parameterised insert through LogStoreExecParams. AppLog creates the one
 * TvxLog on first use, while LogFileName is set. LogFinalize deletes it and the monitor, either
 * when the application object is destroyed or at program end. LogFileName, LogAppName, LogBuildNo
 * and LogOperations control what is written.
 */
#include "component/log/vxlog.h"

#include <cxxabi.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "component/log/vxLogSQLite.h"
#include "component/log/vxMeasureTimeFunct.h"
#include "platform/DebugOutput.h"

QString LogFileName;
QString LogAppName;
QString LogBuildNo;
bool LogOperations = false;
TLogExceptionHook LogExceptionHook;
QPointer<QWidget> LogPreviewForm;
TLogFlushErrorHook LogFlushErrorHook;

namespace {

std::mutex gInstanceLock;
TvxLog* gLog = nullptr;
TMSSQLMonitor* gMonitor = nullptr;

const QString kNil = QStringLiteral("<nil>");
const QString kMonitorControl = QStringLiteral("SQL monitor");

// V adds a trailing comma for all values but the last, and V_ gives that last value.
QString V(const QString& text) { return LogSQLValue(text, true); }
QString V_(const QString& text) { return LogSQLValue(text, false); }

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// The widgets can only be read on the thread that runs the user interface.
QApplication* GuiApplication() {
  // Null off the GUI thread and in an application without widgets. Every screen read goes through
  // this check.
  return IsMainThread() ? qobject_cast<QApplication*>(QCoreApplication::instance()) : nullptr;
}

QString ActiveControlName() {
  if (!GuiApplication()) return QString();
  QWidget* control = QApplication::focusWidget();
  return control ? control->objectName() : QString();
}

// Control and form the user was working in, for an exception entry.
void ReadScreenContext(QString& ControlName, QString& FormName) {
  if (!GuiApplication()) return;
  if (QWidget* control = QApplication::focusWidget()) {
    ControlName = control->objectName();
    // When the focused widget has no name, the name falls back first to its parent widget's name,
    // then to its QObject parent's name, and finally to its class name.
    if (ControlName.isEmpty() && control->parentWidget()) ControlName = control->parentWidget()->objectName();
    if (ControlName.isEmpty() && control->parent()) ControlName = control->parent()->objectName();
    if (ControlName.isEmpty()) ControlName = QString::fromLatin1(control->metaObject()->className());
    // Walks up the parents. The first TFrame descendant gives its class name, and the first
    // top-level window gives its object name. The walk stops before the application object.
    for (QObject* c = control; c; c = c->parent()) {
      if (c == QCoreApplication::instance()) break;
      if (c->inherits("TFrame")) {
        FormName = QString::fromLatin1(c->metaObject()->className());
        break;
      }
      QWidget* w = qobject_cast<QWidget*>(c);
      if (w && w->isWindow()) {
        FormName = w->objectName();
        break;
      }
    }
  }
  // When the focus gave no form, for example because nothing has focus, the active window is used.
  if (FormName.isEmpty())
    if (QWidget* form = QApplication::activeWindow()) FormName = form->objectName();
}

QString Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, freed here with std::free. When demangling fails,
  // the raw type name is returned.
  const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return QString::fromLatin1(status == 0 && text ? text.get() : name);
}

// Class name of the exception being handled on this thread; empty when none is.
QString HandledExceptionClassName() {
  // There is no current exception outside a catch block. Rethrowing lets the catch clauses sort
  // out its kind.
  std::exception_ptr current = std::current_exception();
  if (!current) return QString();
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    return e.ClassName();
  } catch (const std::exception& e) {
    return Demangle(typeid(e).name());
  } catch (...) {
    return QStringLiteral("<Unknown exception>");
  }
}

QString OwnerName(TComponent* Sender) {
  return Sender && Sender->Owner() ? Sender->Owner()->Name() : kNil;
}

QString MonitorCategory(TDATraceFlag flag) {
  switch (flag) {
    case TDATraceFlag::tfQPrepare: return QStringLiteral("Prepare");
    case TDATraceFlag::tfQExecute: return QStringLiteral("Execute");
    case TDATraceFlag::tfQFetch: return QStringLiteral("Fetch");
    case TDATraceFlag::tfError: return QStringLiteral("Error");
    case TDATraceFlag::tfStmt: return QStringLiteral("Statement");
    case TDATraceFlag::tfConnect: return QStringLiteral("Connect");
    case TDATraceFlag::tfTransact: return QStringLiteral("Transact");
    case TDATraceFlag::tfBlob: return QStringLiteral("Blob");
    case TDATraceFlag::tfService: return QStringLiteral("Service");
    case TDATraceFlag::tfMisc: return QStringLiteral("Misc");
    case TDATraceFlag::tfParams: return QStringLiteral("Params");
    // An unknown flag gives an empty category, which LogSQLValue writes as NULL.
    default: return QString();
  }
}

// LogBuildNo for column BuildNo: as an integer when it is one; otherwise as the queued
// entries write it (the text, or NULL when empty), so that an entry is never lost to
// a build number setting.
Variant BuildNoValue() {
  bool ok = false;
  // For example, "123" is bound as the integer 123, "1.2a" as text, and an empty setting as NULL.
  const int buildNo = LogBuildNo.toInt(&ok);
  if (ok) return Variant(buildNo);
  return LogBuildNo.isEmpty() ? Variant::Null() : Variant(LogBuildNo);
}

// True when a temporary file can be created in the folder and deleted again.
bool FolderWritable(const QString& fileName) {
  QDir folder = QFileInfo(fileName).absoluteDir();
  if (!folder.exists()) return false;
  // QTemporaryFile replaces the XXXXXX part with a unique name, so the probe never overwrites an
  // existing file.
  QTemporaryFile probe(folder.filePath(QStringLiteral("qztXXXXXX")));
  if (!probe.open()) return false;
  probe.close();
  return probe.remove();
}

}  // namespace

// ---- Literals and the switch ----

QString LogSQLValue(const QString& Text, bool WithComma) {
  QString value = Text;
  // NUL characters are removed first, so a text that held only NULs also becomes NULL.
  value.remove(QChar(0));
  QString result;
  if (value.isEmpty()) {
    result = QStringLiteral("NULL");
  } else {
    // Single quotes are doubled to make a SQL literal. For example, O'Brien becomes 'O''Brien',
    // followed by a comma when WithComma is set.
    value.replace(QLatin1Char('\''), QLatin1String("''"));
    result.reserve(value.size() + 3);
    result += QLatin1Char('\'');
    result += value;
    result += QLatin1Char('\'');
  }
  if (WithComma) result += QLatin1Char(',');
  return result;
}

// ---- TvxLog ----

TvxLog::TvxLog() {
  // The store is opened only when the folder accepts files. Failures are swallowed, so this
  // constructor never raises. The store then stays closed, and flushes drop their batches.
  if (!LogFileName.isEmpty() && FolderWritable(LogFileName)) {
    try {
      LogStoreOpen();
    } catch (...) {
    }
  }
  FTimer = new QTimer();
  FTimer->setInterval(1000);
  QCoreApplication* app = QCoreApplication::instance();
  // The timer is moved to the application thread, so its timeouts run in that thread's event loop
  // whichever thread created the log.
  if (app && FTimer->thread() != app->thread()) FTimer->moveToThread(app->thread());
  // The timer is the connection's context object, so the connection ends when the timer is
  // destroyed.
  QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { TimerFlush(); });
}

TvxLog::~TvxLog() {
  // A QObject may only be deleted on its own thread. From any other thread, deletion is posted to
  // the timer's thread.
  if (FTimer->thread() == QThread::currentThread()) delete FTimer;
  else FTimer->deleteLater();
}

void TvxLog::Show() {
  if (LogFileName.isEmpty()) return;
  if (QWidget* form = GetPreviewForm(nullptr)) form->show();
}

QWidget* TvxLog::GetPreviewForm(TComponent* /*AOwner*/) {
  if (LogFileName.isEmpty()) return nullptr;
  QWidget* form = LogPreviewForm.data();
  // Raises only when a log file is configured. Without one, no form is needed.
  if (!form) throw Exception(QStringLiteral("Internal error: Log preview form not registered"));
  form->setWindowTitle(LogFileName);
  FPreview = form;
  return form;
}

void TvxLog::SetSQLMonitorEnabled(bool value) {
  FSQLMonitorEnabled = value;
  if (LogFileName.isEmpty()) return;
  std::lock_guard<std::mutex> lock(gInstanceLock);
  if (value) {
    if (!gMonitor) {
      gMonitor = new TMSSQLMonitor(nullptr);
      gMonitor->OnSQL = [](TComponent* Sender, const QString& Text, TDATraceFlag Flag) {
        // Goes through AppLog on each call, so after LogFinalize, or with no file name set, events
        // are dropped.
        if (TvxLog* log = AppLog()) log->SQLMonitorEvent(Sender, Text, Flag);
      };
    }
    gMonitor->SetActive(true);
  } else if (gMonitor) {
    // Turning monitoring off keeps the monitor object and only deactivates it.
    gMonitor->SetActive(false);
  }
}

void TvxLog::SQLMonitorEvent(TComponent* Sender, const QString& Text, TDATraceFlag Flag) {
  if (LogFileName.isEmpty()) return;
  AddMonitorEntry(Sender, MonitorCategory(Flag), Text);
}

void TvxLog::AddMonitorEntry(TComponent* Sender, const QString& Category, const QString& SQLText) {
  // Checks the flag, not the monitor, so events are dropped even while the monitor is still
  // active.
  if (LogFileName.isEmpty() || !FSQLMonitorEnabled) return;
  const QString formName = OwnerName(Sender);
  const QString senderName = Sender ? Sender->Name() : QString();
  if (LogWinDbg())
    OutputDebugString(V(formName) + V(kMonitorControl) + V(senderName) + V(Category) + V_(SQLText));
  // Every value except the tick count passes through LogSQLValue. Each statement ends with "; ",
  // so the queued statements can be joined into one batch.
  AddToBuffer(QStringLiteral(" insert into log (FormName, ControlName, SenderName, TickCount, Operation, SenderProp) "
                             " values (") +
              V(formName) + V(kMonitorControl) + V(senderName) + QString::number(TickCount32()) +
              QStringLiteral(", ") + V(Category) + V_(SQLText) + QStringLiteral("); "));
}

void TvxLog::AddOperation(TComponent* Sender, const QString& Operation, const QString& Detail) {
  const QString formName = OwnerName(Sender);
  const QString controlName = ActiveControlName();
  const QString senderName = Sender ? Sender->ClassName() : QString();
  const QString objectName = Sender ? Sender->Name() : QString();
  if (LogWinDbg())
    OutputDebugString(V(formName) + V(controlName) + V(senderName) + V(objectName) + V(Operation) + V_(Detail));
  AddToBuffer(QStringLiteral(" insert into log (FormName, ControlName, SenderName, ObjectName, AppName, BuildNo, "
                             "TickCount, Operation, SenderProp)  values (") +
              V(formName) + V(controlName) + V(senderName) + V(objectName) + V(LogAppName) + V(LogBuildNo) +
              QString::number(TickCount32()) + QStringLiteral(", ") + V(Operation) + V_(Detail) +
              QStringLiteral("); "));
}

int TvxLog::AddToLog_Simple(const QString& AUnitName, const QString& ASenderName, const QString& AObjectName,
                            const QString& AExceptObject, const QString& AErrorMessage, const QString& AFullMessage,
                            const QString& Operation) {
  if (LogFileName.isEmpty()) return 0;
  if (LogWinDbg())
    OutputDebugString(V(AUnitName) + V(AExceptObject) + V(ASenderName) + V(AObjectName) + V(AErrorMessage) +
                      V(AFullMessage) + V_(Operation));
  AddToBuffer(QStringLiteral(" insert into log (FormName, ControlName, SenderName, ObjectName, AppName, BuildNo, "
                             "TickCount, Error, SenderProp, Operation)  values (") +
              V(AUnitName) + V(AExceptObject) + V(ASenderName) + V(AObjectName) + V(LogAppName) + V(LogBuildNo) +
              QString::number(TickCount32()) + QStringLiteral(", ") + V(AErrorMessage) + V(AFullMessage) +
              V_(Operation) + QStringLiteral("); "));
  // Always returns 0.
  return 0;
}

void TvxLog::AddToBuffer(const QString& Statement) {
  bool arm = false;
  {
    QMutexLocker lock(&FBufferLock);
    // When the queue is full, new statements are dropped without notice until the next flush
    // empties it.
    if (FBuffer.size() >= LogMaxQueuedStatements) return;
    FBuffer.append(Statement);
    // Only the first statement after a flush starts the timer. Later ones find FArmed set and post
    // nothing.
    if (!FArmed) {
      FArmed = true;
      arm = true;
    }
  }
  // Without an application object there is no event loop, so the statements stay queued until
  // FlushBuffer is called directly.
  if (!arm || !QCoreApplication::instance()) return;
  if (FTimer->thread() == QThread::currentThread()) FTimer->start();
  else QMetaObject::invokeMethod(FTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void TvxLog::FlushBuffer() {
  QString batch;
  {
    QMutexLocker lock(&FBufferLock);
    FArmed = false;
    // Clearing FArmed and stopping the timer inside the lock means the next AddToBuffer starts the
    // timer again.
    if (FTimer->thread() == QThread::currentThread()) FTimer->stop();
    else QMetaObject::invokeMethod(FTimer, &QTimer::stop, Qt::QueuedConnection);
    if (FBuffer.isEmpty()) return;
    qsizetype size = 0;
    // Two extra characters per statement for the "\r\n" separator.
    for (const QString& s : FBuffer) size += s.size() + 2;
    batch.reserve(size);
    for (const QString& s : FBuffer) {
      batch += s;
      batch += QLatin1String("\r\n");
    }
    FBuffer.clear();
  }
  // Without a store there is nowhere to write: the batch is dropped.
  if (!LogStoreIsOpen()) return;
  // The queue is already emptied at this point. When a statement fails, the ones before it stay
  // committed, that one and the ones after it are lost, and the error goes to the caller.
  LogStoreExec(batch);
}

void TvxLog::TimerFlush() {
  try {
    FlushBuffer();
  } catch (const Exception& e) {
    // Only errors of type Exception are caught here. Without a hook, they go to debug output.
    if (LogFlushErrorHook) LogFlushErrorHook(e);
    else OutputDebugString(QStringLiteral("Log flush failed: ") + e.Message());
  }
}

int TvxLog::QueuedCount() const {
  QMutexLocker lock(&FBufferLock);
  return FBuffer.size();
}

bool TvxLog::FlushPending() const {
  QMutexLocker lock(&FBufferLock);
  return FArmed;
}

int TvxLog::FillErrorLocal(const Exception* E, TComponent* Sender, QString cOperation, const QString& aBugReport) {
  if (LogFileName.isEmpty()) return 0;
  QString FormName, ControlName, SenderName, ObjectName, ExceptObject, Error, SenderProp;

  ReadScreenContext(ControlName, FormName);

  if (!Sender) {
    SenderName = QStringLiteral("<No sender>");
  } else {
    SenderName = Sender->ClassName();
    ObjectName = Sender->Name();
  }

  const QString handled = HandledExceptionClassName();
  if (E) {
    // Inside a catch block, the class of the exception being handled is used in place of E's own
    // class.
    ExceptObject = handled.isEmpty() ? E->ClassName() : handled;
    Error = E->Message();
  }

  if (Sender) {
    try {
      const QString className = Sender->ClassName();
      const auto* details = dynamic_cast<const IvxLogSender*>(Sender);
      auto appendSQL = [&](const QStringList& lines) {
        SenderProp += QLatin1String("SQL --> ");
        for (const QString& line : lines) SenderProp += line + QLatin1String("\r\n");
      };
      // Class names are compared case-insensitively. For TIvraHelper, the operation text moves
      // into SenderProp and the operation itself becomes "ExecStep".
      if (className.compare(QLatin1String("TIvraHelper"), Qt::CaseInsensitive) == 0) {
        SenderProp = cOperation;
        cOperation = QStringLiteral("ExecStep");
      } else if (className.compare(QLatin1String("TvxDataset"), Qt::CaseInsensitive) == 0) {
        const QString table = details ? details->LogUpdatingTable() : QString();
        if (!table.isEmpty()) SenderProp += QLatin1String("TableName --> ") + table + QLatin1String("\r\n");
        else SenderProp += QLatin1String("DataSet --> ") + Sender->Name() + QLatin1String("\r\n");
        appendSQL(details ? details->LogSQLLines() : QStringList());
      } else if (className.compare(QLatin1String("TvxScript"), Qt::CaseInsensitive) == 0) {
        appendSQL(details ? details->LogSQLLines() : QStringList());
      } else if (details && details->LogIsStoredProc()) {
        SenderProp += QLatin1String("SP name --> ") + details->LogStoredProcName();
      }
      if (!aBugReport.isEmpty()) {
        if (!SenderProp.isEmpty()) SenderProp += QLatin1String("\r\n");
        SenderProp += QLatin1String("Bug Report --> ") + aBugReport;
      }
    } catch (const Exception& e) {
      // A failure while reading the sender's details replaces the reported exception's class and
      // message in the entry.
      ExceptObject = e.ClassName();
      Error = e.Message();
    }
  }

  const bool isAbort = ExceptObject.compare(QLatin1String("EAbort"), Qt::CaseInsensitive) == 0;
  if (LogWinDbg() && (!E || (!handled.isEmpty() && !isAbort)))
    OutputDebugString(V(FormName) + V(ControlName) + V(SenderName) + V(ObjectName) + V(cOperation) +
                      V(ExceptObject) + V(Error) + V_(SenderProp));
  // EAbort exceptions never reach the store.
  if (isAbort) return 0;

  // Written at once, not queued. LogStoreExecParams never raises, so a failed write leaves no
  // trace.
  LogStoreExecParams(
      QStringLiteral(" insert into log (FormName, ControlName, SenderName, ObjectName, AppName, BuildNo, TickCount, "
                     "Operation, ExceptObject, Error, SenderProp) values (:FormName, :ControlName, :SenderName, "
                     ":ObjectName, :AppName, :BuildNo, :TickCount, :Operation, :ExceptObject, :Error, :SenderProp) "),
      {Variant(FormName), Variant(ControlName), Variant(SenderName), Variant(ObjectName), Variant(LogAppName),
       BuildNoValue(), Variant::FromInt(TickCount32(), VarType::LongWord), Variant(cOperation),
       Variant(ExceptObject), Variant(Error), Variant(SenderProp)});
  return 0;
}

// ---- Unit-level routines ----

TvxLog* AppLog() {
  if (LogFileName.isEmpty()) return nullptr;
  std::lock_guard<std::mutex> lock(gInstanceLock);
  if (!gLog) {
    // Created under gInstanceLock, so concurrent first calls still produce one instance.
    gLog = new TvxLog();
    // The timer must go while the application object still exists.
    static bool postRoutineAdded = false;
    if (!postRoutineAdded && QCoreApplication::instance()) {
      // qAddPostRoutine runs LogFinalize when the QCoreApplication is destroyed. The static flag
      // keeps the routine from being registered twice.
      qAddPostRoutine(LogFinalize);
      postRoutineAdded = true;
    }
  }
  return gLog;
}

void LogException(const Exception* E, TComponent* Sender, const QString& Operation, const QString& BugReport) {
  // Callers report a failure from inside their own handlers: a failure of the report
  // must not replace the one being reported.
  try {
    if (LogExceptionHook) {
      // A set hook replaces local logging completely, even when LogFileName is empty.
      LogExceptionHook(E, Sender, Operation, BugReport);
      return;
    }
    if (LogFileName.isEmpty()) return;
    if (TvxLog* log = AppLog()) log->FillErrorLocal(E, Sender, Operation, BugReport);
  } catch (const std::exception& e) {
    // A failure while writing the entry only reaches debug output.
    OutputDebugString(QStringLiteral("Log exception entry failed: ") + QString::fromUtf8(e.what()));
  }
}

void LogOperation(TComponent* Sender, const QString& Operation, const QString& Detail) {
  // Operation entries are written only while LogOperations is set.
  if (LogFileName.isEmpty() || !LogOperations) return;
  if (TvxLog* log = AppLog()) log->AddOperation(Sender, Operation, Detail);
}

void LogFinalize() {
  TvxLog* log;
  TMSSQLMonitor* monitor;
  {
    std::lock_guard<std::mutex> lock(gInstanceLock);
    // The pointers are taken and cleared under the lock, then deleted after it is released, since
    // AppLog and SetSQLMonitorEnabled take the same non-recursive mutex.
    log = gLog;
    monitor = gMonitor;
    gLog = nullptr;
    gMonitor = nullptr;
  }
  delete log;
  delete monitor;
  // With no file name, AppLog returns null and the logging routines do nothing.
  LogFileName.clear();
  LogAppName.clear();
  LogBuildNo.clear();
}

namespace {
// Finalises the log when the program ends without an application object.
struct TLogFinalizer {
  // Runs when static objects are destroyed. If the post routine has already run, both pointers are
  // null and the call only clears the settings again.
  ~TLogFinalizer() { LogFinalize(); }
} gLogFinalizer;
}  // namespace
