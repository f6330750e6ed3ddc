#pragma once
// The command line's commands on one target, through the window's commands
// (TProvisioningCommands) with a console front end: what `addusers fill|create|orphans`
// do once the options are parsed and the passwords read (CommandLine), and what each
// target of `create --targets` does on its worker (ConsoleTargets).

#include <QString>
#include <QStringList>

#include "app/ConsoleFrontEnd.h"

struct TConsoleOptions {
  QString Command;        // fill, create, orphans
  TLogonData Logon;       // the password too, once read
  TOutputFormat Format = TOutputFormat::Table;
  bool All = false, DryRun = false, Yes = false, PasswordStdin = false, Relink = false;
  QStringList Only;       // create: the users named
  QString TypedPassword;  // create: the "User password"
  QString TargetsFile;    // create: the targets, one a line
  int Parallel = 1;       // create --targets: targets at a time
  bool Sends() const { return Command == QLatin1String("create") && !DryRun; }
};

namespace ConsoleCommands {
// Runs the options' command on logon's server and database with the settings of
// settings (words, timeout, encryption), telling frontEnd; errors reach frontEnd too.
void Run(const TConsoleOptions& options, const TLogonData& logon, const TProvisioningCommands& settings,
         TConsoleFrontEnd& frontEnd);
}  // namespace ConsoleCommands
