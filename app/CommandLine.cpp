#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>
#include <cstdio>

#include "app/ConsoleFrontEnd.h"
#include "app/ConsoleTerminal.h"
#include "app/WorkerJob.h"
#include "component/vxdatabase/vxVirtualTable.h"

namespace CommandLine {

namespace {

const char* const kHelp = R"(Usage:
  addusers [--server S] [--database D] [--user U]     the window, those logon fields filled
  addusers fill    --server S --database D --user U [--format F]
  addusers create  --server S --database D --user U (--all | --only ID...) [--dry-run] [--yes] [--format F]
  addusers orphans --server S --database D --user U [--relink] [--format F]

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

struct TOptions {
  QString Command;
  TLogonData Logon;
  TOutputFormat Format = TOutputFormat::Table;
  bool All = false, DryRun = false, Yes = false, PasswordStdin = false, Relink = false;
  QStringList Only;
};

// Parses the arguments; an error message when they are not a valid command.
QString Parse(const QStringList& arguments, TOptions& o) {
  QCommandLineParser p;
  p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const auto value = [](const char* name) { return QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")); };
  const auto flag = [](const char* name) { return QCommandLineOption(QString::fromLatin1(name)); };
  const QCommandLineOption server = value("server"), database = value("database"), user = value("user"),
                           format = value("format"), only = value("only");
  const QCommandLineOption all = flag("all"), dryRun = flag("dry-run"), yes = flag("yes"), stdinPw = flag("password-stdin"),
                           relink = flag("relink");
  p.addOptions({server, database, user, format, only, all, dryRun, yes, stdinPw, relink});
  if (!p.parse(arguments)) return p.errorText();
  QStringList positional = p.positionalArguments();
  if (positional.isEmpty() || !kCommands.contains(positional[0]))
    return QStringLiteral("unknown command %1: fill, create or orphans").arg(positional.value(0));
  o.Command = positional.takeFirst();
  o.Logon.Server = p.value(server).trimmed();
  o.Logon.DatabaseName = p.value(database).trimmed();
  o.Logon.Username = p.value(user).trimmed();
  if (o.Logon.Server.isEmpty() || o.Logon.DatabaseName.isEmpty() || o.Logon.Username.isEmpty())
    return QStringLiteral("%1 needs --server, --database and --user").arg(o.Command);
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
  if (create && o.All == p.isSet(only)) return QStringLiteral("create needs either --all or --only ID...");
  if (!create && (o.All || p.isSet(only) || o.DryRun || o.Yes)) return QStringLiteral("--all, --only, --dry-run and --yes are options of create");
  if (o.Command != QLatin1String("orphans") && o.Relink) return QStringLiteral("--relink is an option of orphans");
  return QString();
}

// A password from standard input or the terminal; nothing when there is none (the front
// end was told why).
std::optional<QString> ReadPassword(const TOptions& o, const QString& prompt, TConsoleFrontEnd& frontEnd) {
  if (o.PasswordStdin) {
    std::optional<QString> line = ConsoleTerminal::ReadStandardInputLine();
    if (!line && !ConsoleTerminal::WasInterrupted())
      frontEnd.Fail(QStringLiteral("standard input ended before the %1").arg(prompt), ExitStatus::Usage);
    return line;
  }
  if (!ConsoleTerminal::HasTerminal()) {
    frontEnd.Fail(QStringLiteral("no terminal to ask for the %1 on: give it on standard input with --password-stdin").arg(prompt),
                  ExitStatus::Usage);
    return std::nullopt;
  }
  std::optional<QString> typed = ConsoleTerminal::Ask(prompt.left(1).toUpper() + prompt.mid(1) + QStringLiteral(": "), true);
  return typed;
}

// The user list as the window keeps it.
TvxVirtualTable* NewUserList(TComponent* owner) {
  auto* list = new TvxVirtualTable(owner);
  const int idSize = 4000;
  list->FieldDefs().Add(QStringLiteral("Marked"), TFieldType::ftString, 1);
  list->FieldDefs().Add(QStringLiteral("UserName"), TFieldType::ftString, 2 * idSize);
  list->FieldDefs().Add(QStringLiteral("XQAdmin"), TFieldType::ftString, 1);
  list->FieldDefs().Add(QStringLiteral("XQUser"), TFieldType::ftString, 1);
  list->FieldDefs().Add(QStringLiteral("UserId"), TFieldType::ftString, idSize);
  list->Open();
  return list;
}

void PrintUsers(TDataSet* list, TConsoleFrontEnd& frontEnd) {
  TConsoleResult r;
  r.Columns = QStringList{QStringLiteral("user_id"), QStringLiteral("subject"), QStringLiteral("XQAdmin"), QStringLiteral("XQUser")};
  TField* id = list->FieldByName(QStringLiteral("UserId"));
  TField* shown = list->FieldByName(QStringLiteral("UserName"));
  TField* admin = list->FieldByName(QStringLiteral("XQAdmin"));
  TField* user = list->FieldByName(QStringLiteral("XQUser"));
  for (list->First(); !list->Eof(); list->Next()) {
    // The shown text is "<id> - <subject>" (TUserProvisioning::ShownText).
    const QString subject = shown->AsString().mid(id->AsString().size() + 3);
    r.Rows << QVariantList{id->AsString(), subject, admin->AsString() == QLatin1String("T"), user->AsString() == QLatin1String("T")};
  }
  r.Summary = QStringLiteral("%1 user(s)").arg(r.Rows.size());
  frontEnd.Print(r);
}

// Marks only the users --only names; false (the front end told which) when one is not in the list.
bool MarkOnly(TDataSet* list, const QStringList& ids, TConsoleFrontEnd& frontEnd) {
  QSet<QString> wanted, found;
  for (const QString& id : ids) wanted.insert(id.toCaseFolded());
  TField* id = list->FieldByName(QStringLiteral("UserId"));
  TField* marked = list->FieldByName(QStringLiteral("Marked"));
  for (list->First(); !list->Eof(); list->Next()) {
    const QString key = id->AsString().toCaseFolded();
    list->Edit();
    marked->SetAsString(wanted.contains(key) ? QStringLiteral("T") : QStringLiteral("F"));
    list->Post();
    if (wanted.contains(key)) found.insert(key);
  }
  list->First();
  QStringList missing;
  for (const QString& i : ids)
    if (!found.contains(i.toCaseFolded())) missing << i;
  if (missing.isEmpty()) return true;
  frontEnd.Fail(QStringLiteral("not a user of the table tXQ_User: %1; nothing was changed").arg(missing.join(QStringLiteral(", "))),
                ExitStatus::Usage);
  return false;
}

void PrintOrphans(const QVector<TOrphanedUser>& orphans, bool relink, TConsoleFrontEnd& frontEnd) {
  TConsoleResult r;
  r.Columns = QStringList{QStringLiteral("user_id"), QStringLiteral("sid"), QStringLiteral("login_of_same_name")};
  if (relink) r.Columns << QStringLiteral("relink");
  int relinked = 0, failed = 0;
  for (const TOrphanedUser& o : orphans) {
    QVariantList row{o.Name, o.Sid, o.LoginOfSameName};
    if (relink) row << o.Relinked;
    r.Rows << row;
    failed += o.RelinkFailed;
    relinked += relink && o.LoginOfSameName && !o.RelinkFailed;
  }
  r.Summary = QStringLiteral("Orphaned users: %1").arg(orphans.size());
  r.Counts = {{QStringLiteral("orphaned"), static_cast<int>(orphans.size())}};
  if (relink) {
    r.Summary += QStringLiteral(", relinked: %1, failed or not processed: %2.").arg(relinked).arg(failed);
    r.Counts << std::pair{QStringLiteral("relinked"), relinked} << std::pair{QStringLiteral("failed"), failed};
  }
  frontEnd.Print(r);
  if (failed > 0) frontEnd.Fail(QStringLiteral("%1 orphaned user(s) could not be relinked").arg(failed), ExitStatus::Incomplete);
}

void Orphans(const TOptions& o, const TLogonData& logon, int timeout, TConsoleFrontEnd& frontEnd) {
  auto control = TCommandControl::Create();
  auto orphans = std::make_shared<QVector<TOrphanedUser>>();
  const bool relink = o.Relink;
  const auto work = [logon, relink, timeout, control, orphans] {
    *orphans = TUserProvisioning::Orphans(logon, relink, timeout, *control);
  };
  if (!frontEnd.RunServerWork(QStringLiteral("Reading the orphaned users..."), work, control)) {
    frontEnd.Fail(QStringLiteral("the server %1 did not answer the stop").arg(logon.Server), ExitStatus::Incomplete);
    return;
  }
  PrintOrphans(*orphans, relink, frontEnd);
}

int RunCommand(const TOptions& o) {
  TConsoleFrontEnd frontEnd(o.Format, o.Yes);
  const bool sends = o.Command == QLatin1String("create") && !o.DryRun;
  if (sends && !o.Yes && !ConsoleTerminal::HasTerminal()) {
    frontEnd.Fail(QStringLiteral("create asks before it changes anything and there is no terminal to ask on: add --yes"),
                  ExitStatus::Usage);
    return frontEnd.Status();
  }
  TLogonData logon = o.Logon;
  const std::optional<QString> password =
      ReadPassword(o, QStringLiteral("password of %1 on %2").arg(logon.Username, logon.Server), frontEnd);
  if (!password) return frontEnd.Status() == ExitStatus::Done ? ExitStatus::Incomplete : frontEnd.Status();
  logon.Password = *password;
  QString typedPassword;
  if (sends) {
    const std::optional<QString> typed = ReadPassword(o, QStringLiteral("\"User password\" of the new logins"), frontEnd);
    if (!typed) return frontEnd.Status() == ExitStatus::Done ? ExitStatus::Incomplete : frontEnd.Status();
    if (typed->isEmpty()) {
      frontEnd.Fail(QStringLiteral("the \"User password\" is empty: it is the middle part of every new login's password"),
                    ExitStatus::Usage);
      return frontEnd.Status();
    }
    typedPassword = *typed;
  }
  const QString warning = ToolSettings::PermissionWarning();
  if (!warning.isEmpty()) fprintf(stderr, "addusers: %s\n", qPrintable(warning));

  TComponent owner(nullptr);
  TvxVirtualTable* list = NewUserList(&owner);
  TProvisioningCommands commands(frontEnd, list);
  commands.LoadSettings();
  try {
    if (o.Command == QLatin1String("orphans")) {
      logon.Encryption = commands.Encryption;
      Orphans(o, logon, commands.StatementTimeout, frontEnd);
    } else {
      commands.Fill(logon);
      if (frontEnd.Failed() || frontEnd.Stopped() || commands.ListDatabase().isEmpty()) {
        // told already
      } else if (o.Command == QLatin1String("fill")) {
        PrintUsers(list, frontEnd);
      } else if (o.All || MarkOnly(list, o.Only, frontEnd)) {
        if (o.DryRun) commands.DryRunCreate(logon);
        else commands.Create(logon, typedPassword);
      }
    }
  } catch (const Exception& e) {
    frontEnd.Fail(e.Message().trimmed(), ExitStatus::Usage);
  }
  return TWorkerJob::EndProcess(frontEnd.Status(), commands.StatementTimeout);
}

}  // namespace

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
  if (arguments.contains(QStringLiteral("-h")) || arguments.contains(QStringLiteral("--help")) ||
      arguments.contains(QStringLiteral("-help")) || arguments.contains(QStringLiteral("-?"))) {
    fputs(kHelp, stdout);
    return ExitStatus::Done;
  }
  TOptions options;
  const QString error = Parse(arguments, options);
  if (!error.isEmpty()) {
    fprintf(stderr, "addusers: %s (addusers --help tells the usage)\n", qPrintable(error));
    return ExitStatus::Usage;
  }
  return RunCommand(options);
}

}  // namespace CommandLine
