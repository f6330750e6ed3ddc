/*
 * Runs one parsed command against one database through a TProvisioningCommands that takes over the
 * settings already loaded. orphans goes straight to TUserProvisioning::Orphans on a worker. fill
 * and create first read the users into an in-memory table shaped like the window's list; fill
 * prints it, and create marks every row or only the named ids before the dry run or the real
 * create. Exceptions from the commands become status-2 failures on the front end.
 */
#include "app/ConsoleCommands.h"

#include <QSet>
#include <memory>

#include "component/vxdatabase/vxVirtualTable.h"

namespace ConsoleCommands {

namespace {

// The flag value the list stores for true; any other value counts as false.
const QString kT = QStringLiteral("T");

// The user list as the window keeps it (ids of any length reach the plan whole).
std::unique_ptr<TvxVirtualTable> NewUserList() {
  auto list = std::make_unique<TvxVirtualTable>(nullptr);
  // UserName is twice the id size because it holds the id followed by the subject.
  constexpr int kIdSize = 4000;
  list->FieldDefs().Add(QStringLiteral("Marked"), TFieldType::ftString, 1);
  list->FieldDefs().Add(QStringLiteral("UserName"), TFieldType::ftString, 2 * kIdSize);
  list->FieldDefs().Add(QStringLiteral("XQAdmin"), TFieldType::ftString, 1);
  list->FieldDefs().Add(QStringLiteral("XQUser"), TFieldType::ftString, 1);
  list->FieldDefs().Add(QStringLiteral("UserId"), TFieldType::ftString, kIdSize);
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
    r.Rows << QVariantList{id->AsString(), subject, admin->AsString() == kT, user->AsString() == kT};
  }
  r.Summary = QStringLiteral("%1 user(s)").arg(r.Rows.size());
  frontEnd.Print(r);
}

// Marks only the users named (compared as the server compares names); false, with
// nothing changed on the server, when one is not in the list.
bool MarkOnly(TDataSet* list, const QStringList& ids, TConsoleFrontEnd& frontEnd) {
  // Example: --only ABC matches a row whose id is abc, because both sides are case-folded.
  QSet<QString> wanted, found;
  for (const QString& id : ids) wanted.insert(id.toCaseFolded());
  TField* id = list->FieldByName(QStringLiteral("UserId"));
  TField* marked = list->FieldByName(QStringLiteral("Marked"));
  for (list->First(); !list->Eof(); list->Next()) {
    const QString key = id->AsString().toCaseFolded();
    // Every row is rewritten, so a user not named is unmarked whatever Fill left in its flag.
    list->Edit();
    marked->SetAsString(wanted.contains(key) ? kT : QStringLiteral("F"));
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
    // A relink counts only when a login of the same name exists and it did not fail; the bools add
    // as 0 or 1.
    relinked += relink && o.LoginOfSameName && !o.RelinkFailed;
  }
  r.Summary = QStringLiteral("Orphaned users: %1").arg(orphans.size());
  r.Counts = {{QStringLiteral("orphaned"), static_cast<int>(orphans.size())}};
  if (relink) {
    r.Summary += QStringLiteral(", relinked: %1, failed or not processed: %2.").arg(relinked).arg(failed);
    r.Counts << std::pair{QStringLiteral("relinked"), relinked} << std::pair{QStringLiteral("failed"), failed};
  }
  frontEnd.Print(r);
  // Printed first, then any failed relink raises the status to 1.
  if (failed > 0) frontEnd.Fail(QStringLiteral("%1 orphaned user(s) could not be relinked").arg(failed), ExitStatus::Incomplete);
}

void Orphans(const TLogonData& logon, bool relink, int timeout, TConsoleFrontEnd& frontEnd) {
  auto control = TCommandControl::Create();
  // Control and result are captured by shared_ptr, so a worker still running after an unanswered
  // stop writes into live objects.
  auto orphans = std::make_shared<QVector<TOrphanedUser>>();
  const auto work = [logon, relink, timeout, control, orphans] {
    *orphans = TUserProvisioning::Orphans(logon, relink, timeout, *control);
  };
  // False means the stop grace ran out with the worker still running; nothing is printed then.
  if (!frontEnd.RunServerWork(QStringLiteral("Reading the orphaned users..."), work, control)) {
    frontEnd.Fail(QStringLiteral("the server %1 did not answer the stop").arg(logon.Server), ExitStatus::Incomplete);
    return;
  }
  PrintOrphans(*orphans, relink, frontEnd);
}

}  // namespace

void Run(const TConsoleOptions& o, const TLogonData& logon, const TProvisioningCommands& settings, TConsoleFrontEnd& frontEnd) {
  const std::unique_ptr<TvxVirtualTable> list = NewUserList();
  TProvisioningCommands commands(frontEnd, list.get());
  commands.Words = settings.Words;
  commands.WordsError = settings.WordsError;
  commands.StatementTimeout = settings.StatementTimeout;
  commands.Encryption = settings.Encryption;
  try {
    if (o.Command == QLatin1String("orphans")) {
      // Orphans bypasses commands, so the settings' encryption reaches it through this copy of the
      // logon.
      TLogonData withSettings = logon;
      withSettings.Encryption = commands.Encryption;
      Orphans(withSettings, o.Relink, commands.StatementTimeout, frontEnd);
      return;
    }
    commands.Fill(logon);
    // A Ctrl-C during the read that caused no failure of its own still makes the status 1.
    if (frontEnd.Stopped() && !frontEnd.Failed())
      frontEnd.Fail(QStringLiteral("stopped while the users were read: nothing was changed"), ExitStatus::Incomplete);
    if (frontEnd.Failed() || commands.ListDatabase().isEmpty()) return;   // told already
    // The else chain stops at MarkOnly's false, so an unknown id never reaches the dry run or the
    // create.
    if (o.Command == QLatin1String("fill")) PrintUsers(list.get(), frontEnd);
    else if (!o.All && !MarkOnly(list.get(), o.Only, frontEnd)) return;
    else if (o.DryRun) commands.DryRunCreate(logon);
    else commands.Create(logon, o.TypedPassword);
  } catch (const Exception& e) {
    // Any exception from the commands becomes a status-2 message, trimmed of surrounding
    // whitespace.
    frontEnd.Fail(e.Message().trimmed(), ExitStatus::Usage);
  }
}

}  // namespace ConsoleCommands
