/*
 * Implements the window front end: the confirmation and outcome texts come from
 * ProvisioningReport, and RunServerWork starts the work as a TWorkerJob and spins a local event
 * loop. A 20 ms timer polls the job, the Cancel state and the command's progress until the job
 * finishes or the stop grace runs out. FBusy is set only while that loop runs.
 */
#include "app/WindowFrontEnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QProgressDialog>
#include <QTimer>

#include "app/ProvisioningReport.h"
#include "app/WorkerJob.h"
#include "platform/gui/Dialogs.h"

namespace {
// The progress dialog's text is cut in the middle beyond this width: a long user id
// never makes the dialog grow past the screen.
constexpr int kLabelWidth = 420;
// Pace of the poll: progress, Cancel and the job's end are noticed within about this long.
constexpr int kPollMs = 20;

QString Elided(const QWidget* w, const QString& text) {
  return QFontMetrics(w->font()).elidedText(text, Qt::ElideMiddle, kLabelWidth);
}
}  // namespace

void TWindowFrontEnd::Tell(const QString& message) { ShowMessage(message); }

bool TWindowFrontEnd::ConfirmCreate(const TCreatePlan& plan) { return Dialogs::Confirm(ProvisioningReport::ConfirmText(plan)); }

bool TWindowFrontEnd::RunServerWork(const QString& caption, const std::function<void()>& work,
                                    const std::shared_ptr<TCommandControl>& control) {
  FBusy = true;
  // A range of 0..0 shows a busy bar until the command reports a Total.
  QProgressDialog progress(Elided(FWindow, caption), QStringLiteral("Cancel"), 0, 0, FWindow);
  progress.setObjectName(QStringLiteral("CommandProgress"));
  progress.setWindowTitle(FWindow->windowTitle());
  progress.setWindowModality(Qt::WindowModal);
  // Without these, reaching the maximum would reset or close the dialog while the loop still runs.
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setMinimumDuration(0);
  progress.setMinimumWidth(kLabelWidth + 40);
  progress.show();
  QApplication::setOverrideCursor(Qt::BusyCursor);

  QObject::connect(&progress, &QProgressDialog::canceled, &progress, [control] { control->RequestStop(); });
  const std::shared_ptr<TWorkerJob> job = TWorkerJob::Start(work);
  bool abandoned = false;
  QElapsedTimer sinceStop;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kPollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (job->Finished()) {
      loop.quit();
      return;
    }
    // The flag is checked here too, so a Cancel is not missed if the signal fired before the
    // connection took effect.
    if (progress.wasCanceled()) control->RequestStop();
    if (control->StopRequested()) {
      // The first tick after a stop request starts the clock; the loop is left on the first tick
      // past StopGraceMs.
      if (!sinceStop.isValid()) {
        sinceStop.start();
        progress.setLabelText(QStringLiteral("Stopping..."));
      } else if (sinceStop.elapsed() > StopGraceMs) {
        abandoned = true;
        loop.quit();
      }
      return;
    }
    const TCommandControl::TProgress p = control->Progress();
    if (p.Total > 0) {
      progress.setMaximum(p.Total);
      progress.setValue(p.Done);
      // Done=2, Total=5 shows "User 3 of 5"; min keeps Done=5 at "User 5 of 5".
      progress.setLabelText(
          Elided(&progress, QStringLiteral("User %1 of %2: %3").arg(std::min(p.Done + 1, p.Total)).arg(p.Total).arg(p.UserId)));
    }
  });
  poll.start();
  loop.exec();
  poll.stop();
  QApplication::restoreOverrideCursor();
  QObject::disconnect(&progress, &QProgressDialog::canceled, nullptr, nullptr);   // closing it is no stop
  progress.close();
  FBusy = false;
  // An abandoned job keeps running and its error, if any, is never raised here.
  if (abandoned) return false;
  // Raised after FBusy is cleared, so a failing command still frees the window.
  job->RethrowError();
  return true;
}

void TWindowFrontEnd::ShowOutcomes(const QVector<TUserOutcome>& outcomes) {
  const TCreateSummary summary = TCreateSummary::Of(outcomes);
  // Only a fully provisioned run gets a plain message; otherwise a report with per-user details.
  if (summary.AllProvisioned()) ShowMessage(summary.Message());
  else
    Dialogs::ShowReport(summary.Message() + QStringLiteral("\n\n") + ProvisioningReport::DetailsHeader(),
                        ProvisioningReport::Details(outcomes));
}
