/*
 * Carries out the provisioning commands' front-end calls on a console. Fail is the path by which
 * messages reach standard error and raise the status through std::max; ShowOutcomes instead sets
 * it from the outcomes. RunServerWork starts the work on a TWorkerJob and polls every 20 ms,
 * turning Ctrl-C into a stop and drawing progress until the job ends or the stop grace runs out.
 * Results are rendered by ConsoleOutput to standard output.
 */
#include "app/ConsoleFrontEnd.h"

#include <QElapsedTimer>
#include <cstdio>

#include "app/ConsoleTerminal.h"
#include "app/ProvisioningReport.h"
#include "app/WorkerJob.h"

const QString TConsoleFrontEnd::MaskedPassword = QStringLiteral("********");

namespace {

constexpr int kPollMs = 20;
// A bar on a terminal appears once a command has run this long.
constexpr int kBarAfterMs = 1000;
constexpr int kBarWidth = 30;
// Without a terminal, one line per this many users.
constexpr int kLineEvery = 100;

// One line on standard error (one call: lines of several targets' threads never mix).
void ToStandardError(const QString& text) {
  const QByteArray line = QStringLiteral("addusers: %1\n").arg(text).toLocal8Bit();
  fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  fflush(stderr);
}

// Progress of a running command on standard error: a bar redrawn in place on a
// terminal, otherwise a line per hundred users.
class TProgressLine {
public:
  TProgressLine() : FBar(ConsoleTerminal::StandardErrorIsTerminal()) { FSince.start(); }
  ~TProgressLine() {
    // Ends the bar's line so the next message starts on a fresh line.
    if (FDrawn) fputs("\n", stderr);
  }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  void Show(const TCommandControl::TProgress& p) {
    if (p.Total <= 0) return;
    if (!FBar) {
      // Catches up on every hundred passed; e.g. going from 0 to 250 done prints the lines for 100
      // and 200.
      for (; FLines < p.Done / kLineEvery; ++FLines)
        fprintf(stderr, "addusers: %d of %d users done\n", (FLines + 1) * kLineEvery, p.Total);
      return;
    }
    // Nothing is drawn in the first second, and afterwards only when Done has moved.
    if (FSince.elapsed() < kBarAfterMs || p.Done == FLastDone) return;
    FLastDone = p.Done;
    // Widened before multiplying; e.g. 30 * 45 / 90 gives 15 filled marks.
    const int filled = static_cast<int>(static_cast<long long>(kBarWidth) * p.Done / p.Total);
    const QString bar = QString(filled, u'#') + QString(kBarWidth - filled, u'.');
    // The carriage return redraws the same line; the id is padded and cut to 24 columns so a
    // shorter id covers a longer one.
    fprintf(stderr, "\r[%s] %d/%d %-24.24s", qPrintable(bar), p.Done, p.Total, qPrintable(p.UserId));
    fflush(stderr);
    FDrawn = true;
  }

private:
  const bool FBar;
  QElapsedTimer FSince;
  int FLines = 0, FLastDone = -1;
  bool FDrawn = false;
};

}  // namespace

void TConsoleFrontEnd::Tell(const QString& message) { Fail(message, ExitStatus::Incomplete); }

void TConsoleFrontEnd::Fail(const QString& message, int status) {
  FMessages << message;
  ToStandardError(FPrefix + message);
  // The worst status wins: a later 1 does not lower an earlier 2.
  FStatus = std::max(FStatus, status);
}

bool TConsoleFrontEnd::ConfirmCreate(const TCreatePlan& plan) {
  if (FAssumeYes) return true;
  const QString question = ProvisioningReport::ConfirmText(plan);
  const std::optional<QString> answer = ConsoleTerminal::Ask(question + QStringLiteral(" [y/N] "), false);
  if (!answer) {
    // No answer because of Ctrl-C is a stop (1); no answer otherwise means no terminal (2).
    if (ConsoleTerminal::WasInterrupted()) {
      NoteStopped();
      Fail(QStringLiteral("stopped: nothing was changed"), ExitStatus::Incomplete);
    } else {
      Fail(QStringLiteral("create asks before it changes anything and there is no terminal to ask on: add --yes"),
           ExitStatus::Usage);
    }
    return false;
  }
  const QString a = answer->trimmed().toLower();
  // Anything else, including an empty answer, declines.
  if (a == QLatin1String("y") || a == QLatin1String("yes")) return true;
  Fail(QStringLiteral("not confirmed: nothing was changed"), ExitStatus::Incomplete);
  return false;
}

bool TConsoleFrontEnd::RunServerWork(const QString& caption, const std::function<void()>& work,
                                     const std::shared_ptr<TCommandControl>& control) {
  (void)caption;   // the bar and the lines tell the counts; a script needs no caption
  TProgressLine progress;
  const std::shared_ptr<TWorkerJob> job = TWorkerJob::Start(work);
  QElapsedTimer sinceStop;
  while (!job->Finished()) {
    // Interrupted waits up to kPollMs, which paces the loop; the stop is requested only once.
    if (ConsoleTerminal::Interrupted(kPollMs) && !control->StopRequested()) {
      NoteStopped();
      ToStandardError(QStringLiteral("stopping before the next user..."));
      control->RequestStop();
    }
    if (control->StopRequested()) {
      // The grace clock starts on the first pass after the stop; no progress is drawn while it
      // runs.
      if (!sinceStop.isValid()) sinceStop.start();
      else if (sinceStop.elapsed() > TCommandControl::StopGraceMs) return false;
      continue;
    }
    progress.Show(control->Progress());
  }
  job->RethrowError();
  return true;
}

TConsoleResult TConsoleFrontEnd::OutcomeResult(const QVector<TUserOutcome>& outcomes) {
  TConsoleResult r;
  r.Columns = QStringList{QStringLiteral("user_id"), QStringLiteral("outcome"), QStringLiteral("detail")};
  for (const TUserOutcome& o : outcomes) r.Rows << QVariantList{o.UserId, ProvisioningReport::KindText(o.OutcomeKind), o.Detail};
  const TCreateSummary summary = TCreateSummary::Of(outcomes);
  // section(u'\n', 1) drops the message's first line and keeps the rest.
  r.Summary = summary.Message().section(u'\n', 1);
  r.Counts = summary.Counts();
  return r;
}

TConsoleResult TConsoleFrontEnd::ExpectedResult(const TCreatePlan& plan, const QVector<TUserOutcome>& expected) {
  TConsoleResult r;
  r.Columns = QStringList{QStringLiteral("user_id"), QStringLiteral("expected"), QStringLiteral("detail"), QStringLiteral("batch")};
  r.BlockColumn = 3;
  // Plan entries and expected outcomes are paired by index, up to the shorter list.
  for (qsizetype i = 0; i < expected.size() && i < plan.Entries.size(); ++i) {
    const TCreatePlan::TEntry& e = plan.Entries[i];
    const TUserOutcome& o = expected[i];
    // A skipped entry shows no batch; the others show theirs with the masked password.
    const QString batch = e.SkipReason.isEmpty() ? TUserProvisioning::UserBatch(e.UserId, MaskedPassword, e.Admin) : QString();
    r.Rows << QVariantList{o.UserId, ProvisioningReport::KindText(o.OutcomeKind), o.Detail, batch};
  }
  const TCreateSummary summary = TCreateSummary::Of(expected);
  r.Summary = QStringLiteral("Dry run, nothing was changed. Expected: ") + summary.Message().section(u'\n', 1);
  r.Counts = summary.Counts();
  return r;
}

void TConsoleFrontEnd::ShowOutcomes(const QVector<TUserOutcome>& outcomes) {
  Print(OutcomeResult(outcomes));
  FOutcomesShown = true;
  const TCreateSummary summary = TCreateSummary::Of(outcomes);
  // Replaces the status: any failed or not-processed user gives 1, otherwise 0.
  FStatus = summary.Failed + summary.NotProcessed > 0 ? ExitStatus::Incomplete : ExitStatus::Done;
}

void TConsoleFrontEnd::ShowExpected(const TCreatePlan& plan, const QVector<TUserOutcome>& expected) {
  Print(ExpectedResult(plan, expected));
}

void TConsoleFrontEnd::Print(const TConsoleResult& result) {
  const QByteArray out = ConsoleOutput::Render(result, FFormat);
  fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
  fflush(stdout);
  // With CSV, standard output holds only the rows, so the summary goes to standard error.
  if (FFormat == TOutputFormat::Csv && !result.Summary.isEmpty()) ToStandardError(result.Summary);
}
