#pragma once
// `addusers create --targets FILE [--parallel N]`: create (or its dry run) in many
// databases in one run. Each target runs the one-target command (ConsoleCommands) from
// its own user table on a worker thread of the library's thread pool, at most N at a
// time and one at a time per server (logins are server-wide); a target that fails (no connection, no table) does not stop the others. The
// confirmation is asked once for all targets. Ctrl-C stops every running target before
// its next user and starts no other.
//
// The file: one target a line, the server (HOST or HOST,PORT), blanks, the database;
// blank lines and lines starting with # are skipped.

#include <QString>
#include <QVector>

#include "app/ConsoleCommands.h"

namespace ConsoleTargets {
constexpr int MaxParallel = 8;

struct TTarget {
  QString Server, Database;
};
// The targets of a file; error tells why when it cannot be read or a line is not a target.
QVector<TTarget> Read(const QString& file, QString& error);

// Runs create on every target of options.TargetsFile; returns the exit status (the
// worst of the targets').
int Run(const TConsoleOptions& options, const TProvisioningCommands& settings);
}  // namespace ConsoleTargets
