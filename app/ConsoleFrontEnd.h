#pragma once
// The command line as the commands' front end: messages on standard error, the
// confirmation on the terminal (or --yes), the server work on a worker thread while the
// main thread shows progress on standard error and passes Ctrl-C on as a stop, results
// on standard output in the chosen format. It keeps the process's exit status:
//
//   0  every user provisioned or skipped with a reason (a dry run that read the catalog)
//   1  a user failed or was not processed (Ctrl-C, a lost connection), a failed read
//   2  bad usage, a refusal, a failed connection

#include <QString>
#include <QStringList>
#include <utility>

#include "app/ConsoleOutput.h"
#include "app/ProvisioningCommands.h"

namespace ExitStatus {
constexpr int Done = 0, Incomplete = 1, Usage = 2;
}

class TConsoleFrontEnd : public IProvisioningFrontEnd {
public:
  // Messages start with prefix (a target's name) when it is given.
  TConsoleFrontEnd(TOutputFormat AFormat, bool AAssumeYes, QString APrefix = QString())
      : FFormat(AFormat), FAssumeYes(AAssumeYes), FPrefix(std::move(APrefix)) {}

  void Tell(const QString& message) override;
  bool ConfirmCreate(const TCreatePlan& plan) override;
  bool RunServerWork(const QString& caption, const std::function<void()>& work,
                     const std::shared_ptr<TCommandControl>& control) override;
  void ShowOutcomes(const QVector<TUserOutcome>& outcomes) override;
  void ShowExpected(const TCreatePlan& plan, const QVector<TUserOutcome>& expected) override;

  // Writes a result on standard output (a CSV's summary on standard error).
  virtual void Print(const TConsoleResult& result);
  // An error of the command line itself (status 2) or of the work (status 1).
  void Fail(const QString& message, int status);

  // Whether Ctrl-C stopped a command, or a message told of a failure.
  bool Stopped() const { return FStopped; }
  bool Failed() const { return FStatus != ExitStatus::Done; }
  // A stop counts where no outcome tells what it left undone.
  int Status() const { return FStopped && !FOutcomesShown && FStatus == ExitStatus::Done ? ExitStatus::Incomplete : FStatus; }
  // Everything told on standard error, in order.
  const QStringList& Messages() const { return FMessages; }

  // The result rows of "Create users" and of its dry run.
  static TConsoleResult OutcomeResult(const QVector<TUserOutcome>& outcomes);
  static TConsoleResult ExpectedResult(const TCreatePlan& plan, const QVector<TUserOutcome>& expected);
  // The login password as a dry run shows it in a batch.
  static const QString MaskedPassword;

protected:
  void NoteStopped() { FStopped = true; }
  TOutputFormat Format() const { return FFormat; }

private:
  TOutputFormat FFormat;
  bool FAssumeYes;
  QString FPrefix;
  bool FStopped = false, FOutcomesShown = false;
  int FStatus = ExitStatus::Done;
  QStringList FMessages;
};
