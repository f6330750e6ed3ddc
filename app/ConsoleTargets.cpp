#include "app/ConsoleTargets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <mutex>

#include "app/ConsoleTerminal.h"
#include "app/WorkerJob.h"

namespace ConsoleTargets {

namespace {

constexpr int kPollMs = 20;

// One target's run, shared by the main thread and the target's worker.
//
// Lock: FLock guards FControl and FStop; the worker writes Results, Messages and
// Status before its job finishes and the main thread reads them only after.
class TTargetRun {
public:
  explicit TTargetRun(TTarget ATarget) : Target(std::move(ATarget)) {}
  const TTarget Target;
  std::shared_ptr<TWorkerJob> Job;
  QVector<TConsoleResult> Results;
  QStringList Messages;
  int Status = ExitStatus::Done;

  // The main thread: the target's worker has ended, so its results may be read.
  bool Ended() const { return Job && Job->Finished(); }
  // The target's last result once it has ended; null otherwise.
  const TConsoleResult* LastResult() const { return Ended() && !Results.isEmpty() ? &Results.last() : nullptr; }

  // The worker: the command it now runs; false when the target was stopped already.
  bool Begin(const std::shared_ptr<TCommandControl>& control) {
    std::lock_guard<std::mutex> l(FLock);
    FControl = control;
    if (FStop) control->RequestStop();
    return !FStop;
  }
  // The main thread: stop the target before its next user.
  void Stop() {
    std::lock_guard<std::mutex> l(FLock);
    FStop = true;
    if (FControl) FControl->RequestStop();
  }

private:
  std::mutex FLock;
  std::shared_ptr<TCommandControl> FControl;   // guarded by FLock
  bool FStop = false;                          // guarded by FLock
};

// A target's front end on its worker: the server work runs right there (the worker is
// the front end's thread), results are kept for the summary, messages name the target.
class TTargetFrontEnd : public TConsoleFrontEnd {
public:
  TTargetFrontEnd(TTargetRun& ARun, TOutputFormat format)
      : TConsoleFrontEnd(format, true, QStringLiteral("%1 %2: ").arg(ARun.Target.Server, ARun.Target.Database)), FRun(ARun) {}

  bool RunServerWork(const QString& caption, const std::function<void()>& work,
                     const std::shared_ptr<TCommandControl>& control) override {
    (void)caption;
    if (!FRun.Begin(control)) NoteStopped();
    work();
    return true;
  }
  void Print(const TConsoleResult& result) override { FRun.Results << result; }

private:
  TTargetRun& FRun;
};

void RunTarget(TTargetRun& run, const TConsoleOptions& options, const TProvisioningCommands& settings) {
  TTargetFrontEnd frontEnd(run, options.Format);
  TLogonData logon = options.Logon;
  logon.Server = run.Target.Server;
  logon.DatabaseName = run.Target.Database;
  ConsoleCommands::Run(options, logon, settings, frontEnd);
  run.Messages = frontEnd.Messages();
  run.Status = frontEnd.Status();
}

QString ConfirmText(const QVector<TTarget>& targets, const TConsoleOptions& o) {
  QStringList lines;
  for (const TTarget& t : targets) lines << QStringLiteral("  %1  %2").arg(t.Server, t.Database);
  const QString whom = o.All ? QStringLiteral("every user of each database's table tXQ_User")
                             : QStringLiteral("the users %1").arg(o.Only.join(QStringLiteral(", ")));
  return QStringLiteral("Create logins and users for %1 (administrators also join the server role %2), in %3 database(s):\n%4\n\nGo on? [y/N] ")
      .arg(whom, TUserProvisioning::ServerRole)
      .arg(targets.size())
      .arg(lines.join(u'\n'));
}

// The key of a target's server: logins are server-wide, so two targets on one server
// never run at the same time (both could find a login missing and both create it).
QString ServerKey(const TTarget& t) { return t.Server.trimmed().toCaseFolded(); }

// Runs the targets, at most options.Parallel at a time and one at a time per server,
// until all ended or Ctrl-C and a stop the servers did not confirm in time; false in
// that last case.
bool RunAll(const QVector<std::shared_ptr<TTargetRun>>& runs, const TConsoleOptions& options, const TProvisioningCommands& settings) {
  QElapsedTimer sinceStop;
  for (;;) {
    QSet<QString> busy;
    for (const auto& r : runs)
      if (r->Job && !r->Job->Finished()) busy.insert(ServerKey(r->Target));
    bool waiting = false;   // a target not started yet
    for (const auto& run : runs) {
      if (run->Job || sinceStop.isValid()) continue;
      waiting = true;
      if (busy.size() >= options.Parallel || busy.contains(ServerKey(run->Target))) continue;
      busy.insert(ServerKey(run->Target));
      run->Job = TWorkerJob::Start([run, options, &settings] { RunTarget(*run, options, settings); });
    }
    if (busy.isEmpty() && !waiting) return true;
    if (ConsoleTerminal::Interrupted(kPollMs) && !sinceStop.isValid()) {
      fputs("addusers: stopping every target before its next user...\n", stderr);
      sinceStop.start();
      for (const auto& r : runs) r->Stop();
    }
    if (sinceStop.isValid() && sinceStop.elapsed() > TCommandControl::StopGraceMs) return false;
  }
}

// A target's status in words.
QString StatusText(const TTargetRun& run) {
  if (!run.Job) return QStringLiteral("not processed: stopped");
  if (!run.Ended()) return QStringLiteral("not processed: the server did not answer the stop");
  if (run.Status == ExitStatus::Done) return QStringLiteral("done");
  return (run.Status == ExitStatus::Incomplete ? QStringLiteral("incomplete") : QStringLiteral("failed")) +
         (run.Messages.isEmpty() ? QString() : QStringLiteral(": ") + run.Messages.last());
}

int TargetStatus(const TTargetRun& run) {
  return run.Ended() ? run.Status : static_cast<int>(ExitStatus::Incomplete);
}

void PrintAll(const QVector<std::shared_ptr<TTargetRun>>& runs, TOutputFormat format) {
  QByteArray out;
  if (format == TOutputFormat::Json) {
    QJsonArray targets;
    for (const auto& run : runs) {
      QJsonObject o{{QStringLiteral("server"), run->Target.Server},
                    {QStringLiteral("database"), run->Target.Database},
                    {QStringLiteral("status"), StatusText(*run)},
                    {QStringLiteral("exit_status"), TargetStatus(*run)}};
      if (const TConsoleResult* last = run->LastResult()) {
        const QJsonObject result = ConsoleOutput::ToJson(*last);
        for (auto it = result.begin(); it != result.end(); ++it) o.insert(it.key(), it.value());
      }
      targets.append(o);
    }
    out = QJsonDocument(QJsonObject{{QStringLiteral("targets"), targets}}).toJson(QJsonDocument::Indented);
  } else if (format == TOutputFormat::Csv) {
    // One table: the target's server and database before each row.
    TConsoleResult all;
    for (const auto& run : runs) {
      const TConsoleResult* last = run->LastResult();
      if (!last) continue;
      const TConsoleResult& r = *last;
      if (all.Columns.isEmpty()) all.Columns = QStringList{QStringLiteral("server"), QStringLiteral("database")} + r.Columns;
      for (const QVariantList& row : r.Rows) all.Rows << (QVariantList{run->Target.Server, run->Target.Database} + row);
    }
    out = ConsoleOutput::Render(all, format);
  } else {
    for (const auto& run : runs) {
      out += QStringLiteral("== %1 %2: %3\n").arg(run->Target.Server, run->Target.Database, StatusText(*run)).toUtf8();
      if (const TConsoleResult* last = run->LastResult()) out += ConsoleOutput::Render(*last, format);
    }
  }
  fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
  fflush(stdout);
  // The summary per target where standard output is a CSV or JSON file.
  if (format == TOutputFormat::Table) return;
  for (const auto& run : runs) {
    const TConsoleResult* last = run->LastResult();
    const QString summary = last ? last->Summary : QString();
    fprintf(stderr, "addusers: %s %s: %s%s\n", qPrintable(run->Target.Server), qPrintable(run->Target.Database),
            qPrintable(StatusText(*run)), summary.isEmpty() ? "" : qPrintable(QStringLiteral(". ") + summary));
  }
}

}  // namespace

QVector<TTarget> Read(const QString& file, QString& error) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    error = QStringLiteral("cannot read the targets file %1: %2").arg(file, f.errorString());
    return {};
  }
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QVector<TTarget> targets;
  int lineNo = 0;
  while (!f.atEnd()) {
    ++lineNo;
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList parts = line.split(blanks);
    if (parts.size() != 2) {
      error = QStringLiteral("%1 line %2: a target is a server (HOST or HOST,PORT), blanks and a database: %3")
                  .arg(file)
                  .arg(lineNo)
                  .arg(line);
      return {};
    }
    targets << TTarget{parts[0], parts[1]};
  }
  if (targets.isEmpty()) error = QStringLiteral("the targets file %1 names no target").arg(file);
  return targets;
}

int Run(const TConsoleOptions& options, const TProvisioningCommands& settings) {
  QString error;
  const QVector<TTarget> targets = Read(options.TargetsFile, error);
  if (!error.isEmpty()) {
    fprintf(stderr, "addusers: %s\n", qPrintable(error));
    return ExitStatus::Usage;
  }
  if (options.Sends() && !options.Yes) {
    const std::optional<QString> answer = ConsoleTerminal::Ask(ConfirmText(targets, options), false);
    const QString a = answer.value_or(QString()).trimmed().toLower();
    if (a != QLatin1String("y") && a != QLatin1String("yes")) {
      fputs("addusers: not confirmed: nothing was changed\n", stderr);
      return ExitStatus::Incomplete;
    }
  }
  QVector<std::shared_ptr<TTargetRun>> runs;
  for (const TTarget& t : targets) runs << std::make_shared<TTargetRun>(t);
  RunAll(runs, options, settings);
  PrintAll(runs, options.Format);
  int status = ExitStatus::Done;
  for (const auto& run : runs) status = std::max(status, TargetStatus(*run));
  return status;
}

}  // namespace ConsoleTargets
