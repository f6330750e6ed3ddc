/*
 * Turns the program's arguments into a TConsoleOptions, reads the passwords, and hands the command
 * to ConsoleCommands::Run for one server or ConsoleTargets::Run for a targets file. Run answers
 * help first; Parse then checks the option combinations and returns an error text instead of
 * throwing. RunCommand creates the front end that collects the exit status, asks for the
 * passwords, loads the settings once and ends through TWorkerJob::EndProcess. Wanted decides
 * beforehand whether this path or the window runs.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "app/ConsoleCommands.h"
#include "app/ConsoleTargets.h"
#include "app/ConsoleTerminal.h"
#include "app/WorkerJob.h"

namespace CommandLine {

namespace {

const char* const kHelp = R"(Usage:
  addusers [--server S] [--database D] [--user U]     the window, those logon fields filled
  addusers fill    --server S --database D --user U [--format F]
  addusers create  --server S --database D --user U (--all | --only ID...) [--dry-run] [--yes] [--format F]
  addusers orphans --server S --database D --user U [--relink] [--format F]
  addusers create  --targets FILE [--parallel N] --user U (--all | --only ID...) [--dry-run] [--yes] [--format F]

Commands (the window's commands, without a window or a display):
  fill      prints the users of the table tXQ_User with their roles (user_id, subject, XQAdmin, XQUser)
  create    creates the login, the database user and the role memberships of every user of the
            table (--all) or of the users named (--only ID...; --only may be repeated); an
            administrator is one the table's roles make one (XQAdmin), as in the window
  orphans   lists the database's SQL users whose SID matches no login; --relink links each to
            the login of the same name where one exists

Options:
  --server HOST[,PORT]   SQL Server instance
  --database NAME        the application's database
  --user LOGIN           administrative SQL login
  --format F             table (the default), csv or json, on standard output
  --all                  create: every user of the table
  --only ID...           create: only these users
  --dry-run              create: send nothing that changes the server; print per user the batch
                         that would be sent (password masked) and what it would do
  --yes                  create: answer the confirmation (server, database, counts); without it
                         create asks on the terminal, and refuses when there is none
  --relink               orphans: link each orphaned user to the login of its name
  --targets FILE         create: in many databases, one target a line: HOST[,PORT], blanks,
                         DATABASE (# starts a comment); each from its own table, with a
                         summary per target; one failing target does not stop the others
  --parallel N           create --targets: N targets at a time (1 to 8; 1 by default)
  --password-stdin       read the passwords from standard input, one line each: the login's
                         password, then (create) the "User password"
  -h, --help             this text

Passwords are never taken from the command line or the environment: they are asked on the
terminal with echo off, or read from standard input with --password-stdin. The fixed words
around the "User password", the statement timeout and the encryption come from the settings
file (addusers.ini beside the program, or the file named by ADDUSERS_SETTINGS).

Progress goes to standard error. Ctrl-C stops before the next user; the rest are reported
as not processed.

Exit status: 0 every user provisioned or skipped with a reason (a dry run that read the
catalog; a listing); 1 a user failed or was not processed (Ctrl-C, a lost connection), or
the users could not be read; 2 bad usage, a refusal or a failed connection.
)";

const QStringList kCommands{QStringLiteral("fill"), QStringLiteral("create"), QStringLiteral("orphans")};

// Parses the arguments; an error message when they are not a valid command.
QString Parse(const QStringList& arguments, TConsoleOptions& o) {
  QCommandLineParser p;
  // Single-dash words such as -server are read as the long option of that name.
  p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Value options take an argument and flags take none; neither carries a description because
  // kHelp holds the usage text.
  const auto value = [](const char* name) { return QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")); };
  const auto flag = [](const char* name) { return QCommandLineOption(QString::fromLatin1(name)); };
  const QCommandLineOption server = value("server"), database = value("database"), user = value("user"),
                           format = value("format"), only = value("only"), targets = value("targets"),
                           parallel = value("parallel");
  const QCommandLineOption all = flag("all"), dryRun = flag("dry-run"), yes = flag("yes"), stdinPw = flag("password-stdin"),
                           relink = flag("relink");
  p.addOptions({server, database, user, format, only, targets, parallel, all, dryRun, yes, stdinPw, relink});
  // Unknown options or a value option without its value fail here, with QCommandLineParser's own
  // message.
  if (!p.parse(arguments)) return p.errorText();
  QStringList positional = p.positionalArguments();
  // value(0) does not throw on an empty list, so a missing command reaches the same message.
  if (positional.isEmpty() || !kCommands.contains(positional[0]))
    return QStringLiteral("unknown command %1: fill, create or orphans").arg(positional.value(0));
  // takeFirst removes the command, so what remains are only the extra ids of --only.
  o.Command = positional.takeFirst();
  o.Logon.Server = p.value(server).trimmed();
  o.Logon.DatabaseName = p.value(database).trimmed();
  o.Logon.Username = p.value(user).trimmed();
  o.TargetsFile = p.value(targets);
  // A targets file names server and database per line, so only --user is required here; without it
  // all three logon fields are.
  if (p.isSet(targets)) {
    if (o.Command != QLatin1String("create")) return QStringLiteral("--targets is an option of create");
    if (p.isSet(server) || p.isSet(database)) return QStringLiteral("--targets takes the place of --server and --database");
    if (o.Logon.Username.isEmpty()) return QStringLiteral("create --targets needs --user");
  } else if (o.Logon.Server.isEmpty() || o.Logon.DatabaseName.isEmpty() || o.Logon.Username.isEmpty()) {
    return QStringLiteral("%1 needs --server, --database and --user").arg(o.Command);
  }
  if (p.isSet(parallel)) {
    bool number = false;
    // Example: --parallel x or --parallel 9 fails the number check; --parallel 4 without --targets
    // fails with the earlier message first.
    o.Parallel = p.value(parallel).toInt(&number);
    if (!p.isSet(targets)) return QStringLiteral("--parallel goes with --targets");
    if (!number || o.Parallel < 1 || o.Parallel > ConsoleTargets::MaxParallel)
      return QStringLiteral("--parallel takes a number from 1 to %1").arg(ConsoleTargets::MaxParallel);
  }
  // Without --format the table format is assumed; an unknown value gives nullopt and is quoted
  // back.
  const std::optional<TOutputFormat> f = ConsoleOutput::ParseFormat(p.isSet(format) ? p.value(format) : QStringLiteral("table"));
  if (!f) return QStringLiteral("unknown format %1: table, csv or json").arg(p.value(format));
  o.Format = *f;
  o.All = p.isSet(all);
  o.DryRun = p.isSet(dryRun);
  o.Yes = p.isSet(yes);
  o.PasswordStdin = p.isSet(stdinPw);
  o.Relink = p.isSet(relink);
  // "--only a b c": the ids after the first are positional arguments.
  if (p.isSet(only)) o.Only = p.values(only) + positional;
  else if (!positional.isEmpty()) return QStringLiteral("unexpected argument %1").arg(positional[0]);
  const bool create = o.Command == QLatin1String("create");
  // Equality catches both mistakes: --all with --only is true == true, and neither is false ==
  // false.
  if (create && o.All == p.isSet(only)) return QStringLiteral("create needs either --all or --only ID...");
  // For fill and orphans the create-only options are refused rather than ignored.
  if (!create && (o.All || p.isSet(only) || o.DryRun || o.Yes)) return QStringLiteral("--all, --only, --dry-run and --yes are options of create");
  if (o.Command != QLatin1String("orphans") && o.Relink) return QStringLiteral("--relink is an option of orphans");
  return QString();
}

// A password from standard input or the terminal; nothing when there is none (the front
// end was told why).
std::optional<QString> ReadPassword(const TConsoleOptions& o, const QString& prompt, TConsoleFrontEnd& frontEnd) {
  // With --password-stdin each call consumes the next line, so the order of calls in RunCommand
  // fixes the order of lines: the login's password, then the User password.
  if (o.PasswordStdin) {
    std::optional<QString> line = ConsoleTerminal::ReadStandardInputLine();
    // An end of input caused by Ctrl-C is not reported here; the caller's incomplete() then turns
    // the untouched status into 1.
    if (!line && !ConsoleTerminal::WasInterrupted())
      frontEnd.Fail(QStringLiteral("standard input ended before the %1").arg(prompt), ExitStatus::Usage);
    return line;
  }
  if (!ConsoleTerminal::HasTerminal()) {
    frontEnd.Fail(QStringLiteral("no terminal to ask for the %1 on: give it on standard input with --password-stdin").arg(prompt),
                  ExitStatus::Usage);
    return std::nullopt;
  }
  // Example: the prompt "password of admin on host1" is asked as "Password of admin on host1: ".
  std::optional<QString> typed = ConsoleTerminal::Ask(prompt.left(1).toUpper() + prompt.mid(1) + QStringLiteral(": "), true);
  return typed;
}

int RunCommand(TConsoleOptions o) {
  TConsoleFrontEnd frontEnd(o.Format, o.Yes);
  // Checked before any password is read, so a script without --yes and without a terminal fails at
  // once.
  if (o.Sends() && !o.Yes && !ConsoleTerminal::HasTerminal()) {
    frontEnd.Fail(QStringLiteral("create asks before it changes anything and there is no terminal to ask on: add --yes"),
                  ExitStatus::Usage);
    return frontEnd.Status();
  }
  // A status still at Done becomes Incomplete, so a read that ended without a Fail exits 1, while
  // a usage failure keeps its 2.
  const auto incomplete = [&frontEnd] { return frontEnd.Status() == ExitStatus::Done ? ExitStatus::Incomplete : frontEnd.Status(); };
  // With --targets the prompt cannot name a single server.
  const QString where = o.TargetsFile.isEmpty() ? o.Logon.Server : QStringLiteral("the targets");
  const std::optional<QString> password = ReadPassword(o, QStringLiteral("password of %1 on %2").arg(o.Logon.Username, where), frontEnd);
  if (!password) return incomplete();
  o.Logon.Password = *password;
  if (o.Sends()) {
    const std::optional<QString> typed = ReadPassword(o, QStringLiteral("\"User password\" of the new logins"), frontEnd);
    if (!typed) return incomplete();
    if (typed->isEmpty()) {
      frontEnd.Fail(QStringLiteral("the \"User password\" is empty: it is the middle part of every new login's password"),
                    ExitStatus::Usage);
      return frontEnd.Status();
    }
    o.TypedPassword = *typed;
  }
  // The warning is printed but does not stop the run.
  const QString warning = ToolSettings::PermissionWarning();
  if (!warning.isEmpty()) fprintf(stderr, "addusers: %s\n", qPrintable(warning));

  // Built without a list only to load the settings once; ConsoleCommands::Run copies them into its
  // own commands for each target.
  TProvisioningCommands settings(frontEnd, nullptr);
  settings.LoadSettings();
  // For one server the comma operator runs the command and then reads the status its front end
  // collected; ConsoleTargets::Run returns its own status.
  const int status = o.TargetsFile.isEmpty() ? (ConsoleCommands::Run(o, o.Logon, settings, frontEnd), frontEnd.Status())
                                             : ConsoleTargets::Run(o, settings);
  return TWorkerJob::EndProcess(status, settings.StatementTimeout);
}

}  // namespace

// Example: "addusers fill ..." or any argument that is -h, --help, -help or -? picks the command
// line; "addusers --server x" or no argument picks the window.
bool Wanted(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "-h" || a == "--help" || a == "-help" || a == "-?") return true;
  }
  return argc > 1 && argv[1][0] != '-';
}

int Run(int argc, char** argv) {
  ConsoleTerminal::Install();   // before any thread exists
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("addusers"));
  const QStringList arguments = QCoreApplication::arguments();
  // Help is checked on the raw arguments before Parse, so it wins even next to invalid options.
  if (arguments.contains(QStringLiteral("-h")) || arguments.contains(QStringLiteral("--help")) ||
      arguments.contains(QStringLiteral("-help")) || arguments.contains(QStringLiteral("-?"))) {
    fputs(kHelp, stdout);
    return ExitStatus::Done;
  }
  TConsoleOptions options;
  const QString error = Parse(arguments, options);
  if (!error.isEmpty()) {
    fprintf(stderr, "addusers: %s (addusers --help tells the usage)\n", qPrintable(error));
    return ExitStatus::Usage;
  }
  return RunCommand(options);
}

}  // namespace CommandLine
