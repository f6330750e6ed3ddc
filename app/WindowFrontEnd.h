#pragma once
// The window as the commands' front end: messages and the confirmation in message
// boxes, the server work on a worker thread behind a window-modal progress dialog
// whose Cancel stops the command, the outcome in a report.
//
// While the work runs the event loop goes on (the window repaints, Cancel reacts). After
// Cancel the window waits StopGraceMs for the server to confirm the stop; a server that
// does not answer is left behind: the command ends for the window at once and its
// worker ends by itself when the driver gives up (the statement timeout).

#include <QString>

#include "app/ProvisioningCommands.h"

class QWidget;

class TWindowFrontEnd : public IProvisioningFrontEnd {
public:
  static constexpr int StopGraceMs = TCommandControl::StopGraceMs;

  explicit TWindowFrontEnd(QWidget* AWindow) : FWindow(AWindow) {}

  void Tell(const QString& message) override;
  bool ConfirmCreate(const TCreatePlan& plan) override;
  bool RunServerWork(const QString& caption, const std::function<void()>& work,
                     const std::shared_ptr<TCommandControl>& control) override;
  void ShowOutcomes(const QVector<TUserOutcome>& outcomes) override;

  // Whether a command's work is running (the window takes no other command meanwhile).
  bool Busy() const { return FBusy; }

private:
  QWidget* FWindow;
  bool FBusy = false;
};
