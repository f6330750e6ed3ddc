#pragma once
// The two commands of the tool as every front end runs them: the window's buttons, and
// a command line. The commands check their input, keep the list and the server and
// database it was filled from, ask for confirmation, and hand the server work to the
// front end to run; the front end only shows things and runs work (IProvisioningFrontEnd).

#include <QString>
#include <functional>
#include <memory>

#include "app/UserProvisioning.h"

// What a front end supplies to the commands. Everything is called on the front end's
// thread, except that RunServerWork's work may run on another one.
class IProvisioningFrontEnd {
public:
  virtual ~IProvisioningFrontEnd() = default;
  // A refusal or a notice; the command ends.
  virtual void Tell(const QString& message) = 0;
  // Asked once before "Create users" sends anything; false: nothing is done.
  virtual bool ConfirmCreate(const TCreatePlan& plan) = 0;
  // Runs work to its end while showing control's progress under caption, passing on a
  // stop request (control->RequestStop). Returns false when the front end gave up
  // waiting after a stop the server did not answer: the work ends by itself later. An
  // error of the work is raised here.
  virtual bool RunServerWork(const QString& caption, const std::function<void()>& work,
                             const std::shared_ptr<TCommandControl>& control) = 0;
  // The outcome of "Create users", one entry per marked row.
  virtual void ShowOutcomes(const QVector<TUserOutcome>& outcomes) = 0;
  // What "Create users" would do (a dry run), one entry per marked row of the plan.
  virtual void ShowExpected(const TCreatePlan& plan, const QVector<TUserOutcome>& expected) { (void)plan; ShowOutcomes(expected); }
};

class TProvisioningCommands {
public:
  // The list is the front end's: fields Marked, UserName, UserId, XQAdmin, XQUser.
  TProvisioningCommands(IProvisioningFrontEnd& AFrontEnd, TDataSet* AList) : FFrontEnd(AFrontEnd), FList(AList) {}

  // Settings: the fixed words of new logins' passwords (when they could not be read,
  // WordsError says why and "Create users" raises it) and the statements' timeout.
  TLoginPasswordWords Words;
  QString WordsError;
  int StatementTimeout = ToolSettings::DefaultStatementTimeout;
  TMSEncryption Encryption = TMSEncryption::enRequire;   // given to every command's logon
  // Takes the settings above from the tool's settings file (ToolSettings).
  void LoadSettings();

  // "Fill users from Users table": replaces the list with the users of the logon's
  // database, every row marked; the list remembers that server and database.
  void Fill(const TLogonData& logon);
  // "Create users" for the marked rows, on the server and database the list came from;
  // afterwards the list shows the roles as the server has them (marks kept).
  void Create(const TLogonData& logon, const QString& typedPassword);
  // "Create users" as a dry run: what it would do to each marked row, read from the
  // catalog; nothing that changes the server is sent, nothing is confirmed.
  void DryRunCreate(const TLogonData& logon);

  // The server and database the list was filled from; empty before the first fill.
  const QString& ListServer() const { return FListServer; }
  const QString& ListDatabase() const { return FListDatabase; }
  // Whether the database is one of SQL Server's own (master, model, msdb, tempdb).
  static bool IsSystemDatabase(const QString& name);

private:
  // The logon with the sessions' settings.
  TLogonData WithSettings(TLogonData logon) const {
    logon.Encryption = Encryption;
    return logon;
  }

  // Reads the users on the front end's worker; false when the front end gave up.
  bool ReadUsers(const TLogonData& logon, bool keepMarks);
  // The plan of "Create users" on the list's server and database; nothing when the
  // command refused (the front end was told why). target gets the logon to run it with.
  std::shared_ptr<TCreatePlan> PlanCreate(const TLogonData& logon, TLogonData& target, bool& filled);

  IProvisioningFrontEnd& FFrontEnd;
  TDataSet* FList;
  QString FListServer, FListDatabase;
};
