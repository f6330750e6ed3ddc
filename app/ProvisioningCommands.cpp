/*
 * Runs the tool's commands: each one checks its input, builds a plan from the list where needed,
 * and hands its server work to the front end's RunServerWork as a lambda. The lambda shares a
 * TCommandControl and its result vector with the command through shared pointers, so both outlive
 * a front end that gave up waiting. FListServer and FListDatabase change only after a read of the
 * users that was neither failed nor stopped, and they fix where "Create users" runs. After a run
 * that reached the server, the list is read again with its marks kept.
 */
#include "app/ProvisioningCommands.h"

namespace {

// Both names are trimmed and compared without regard to case, so " Srv1 " and "srv1" are the same.
bool SameName(const QString& a, const QString& b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

// The outcomes of a run the front end stopped waiting for: what the run recorded, the
// user it was working on (its state unknown), and the rest not processed.
QVector<TUserOutcome> AbandonedOutcomes(const TCreatePlan& plan, const TCommandControl& control) {
  // Keeps what the run recorded; each plan entry from that count on gets exactly one more outcome,
  // so 5 entries with 2 recorded add entries 2, 3 and 4.
  QVector<TUserOutcome> outcomes = control.Outcomes();
  const QString inFlight = control.Progress().UserId;
  for (qsizetype i = outcomes.size(); i < plan.Entries.size(); ++i) {
    const TCreatePlan::TEntry& e = plan.Entries[i];
    if (!e.SkipReason.isEmpty()) {
      outcomes << TUserOutcome{e.UserId, TUserOutcome::Kind::Skipped, e.SkipReason};
    } else if (i == control.Outcomes().size() && !inFlight.isEmpty() && e.UserId == inFlight) {
      outcomes << TUserOutcome{e.UserId, TUserOutcome::Kind::NotProcessed,
                               QStringLiteral("stopped while its batch ran; the server %1 did not answer the stop, so "
                                              "whether %2 was changed is not known: fill the list again to see it")
                                   .arg(plan.Target.Server, e.UserId)};
    } else {
      outcomes << TUserOutcome{e.UserId, TUserOutcome::Kind::NotProcessed, QStringLiteral("stopped")};
    }
  }
  return outcomes;
}

}  // namespace

// A failure to read the words is kept in WordsError rather than raised, so the tool still starts
// and only "Create users" raises it; the timeout and the encryption fall back to their defaults
// themselves.
void TProvisioningCommands::LoadSettings() {
  try {
    Words = TLoginPasswordWords::Load();
  } catch (const Exception& e) {
    WordsError = e.Message();
  }
  StatementTimeout = ToolSettings::StatementTimeout();
  Encryption = ToolSettings::Encryption();
}

bool TProvisioningCommands::IsSystemDatabase(const QString& name) {
  static const QStringList system{QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                                  QStringLiteral("tempdb")};
  // Trimmed and case-insensitive: " MSDB " counts as a system database.
  return system.contains(name.trimmed(), Qt::CaseInsensitive);
}

bool TProvisioningCommands::ReadUsers(const TLogonData& logon, bool keepMarks) {
  auto control = TCommandControl::Create();
  auto rows = std::make_shared<QVector<TUserRow>>();
  const int timeout = StatementTimeout;
  // The work keeps what it uses: a front end may stop waiting for it.
  const auto work = [logon, timeout, control, rows] { *rows = TUserProvisioning::ReadUsers(logon, timeout, *control); };
  try {
    // On false the work still runs on its own, so nothing it returns is used and the list stays as
    // it was.
    if (!FFrontEnd.RunServerWork(QStringLiteral("Reading the users from %1...").arg(logon.Server), work, control)) {
      FFrontEnd.Tell(QStringLiteral("The server %1 did not answer the stop: the list is unchanged.").arg(logon.Server));
      return false;
    }
  } catch (const EFillUsersFailed& e) {
    if (control->StopRequested()) return false;   // stopped by the administrator: nothing to tell
    // Only EFillUsersFailed is caught here; any other error, such as a failed connect, reaches the
    // caller.
    FFrontEnd.Tell(QStringLiteral("Operation failed! Error: ") + e.Message());
    return false;
  }
  // A stop the work answered by returning normally still leaves the list unchanged.
  if (control->StopRequested()) return false;
  TUserProvisioning::ShowUsers(*rows, FList, keepMarks);
  // Recorded only after the rows are shown, so a failed fill keeps the origin of the earlier list.
  FListServer = logon.Server.trimmed();
  FListDatabase = logon.DatabaseName.trimmed();
  return true;
}

void TProvisioningCommands::Fill(const TLogonData& logon) {
  if (logon.DatabaseName.trimmed().isEmpty()) {
    FFrontEnd.Tell(QStringLiteral("Type the database name: the users are read from that database."));
    return;
  }
  // keepMarks false: every row of the new list is marked.
  ReadUsers(WithSettings(logon), false);
}

std::shared_ptr<TCreatePlan> TProvisioningCommands::PlanCreate(const TLogonData& logon, TLogonData& target, bool& filled) {
  target = WithSettings(logon);
  filled = !FListDatabase.isEmpty();
  if (filled) {
    // A filled list must be used against the server and database it came from; the target then
    // takes the stored, trimmed names instead of the typed ones.
    if (!SameName(logon.Server, FListServer) || !SameName(logon.DatabaseName, FListDatabase)) {
      FFrontEnd.Tell(QStringLiteral("The list was filled from the database %1 on the server %2, and the logon fields "
                                    "now name another one. Fill the list again before \"Create users\".")
                         .arg(FListDatabase, FListServer));
      return nullptr;
    }
    target.Server = FListServer;
    target.DatabaseName = FListDatabase;
  }
  auto plan = std::make_shared<TCreatePlan>(TUserProvisioning::PlanCreate(target, FList));
  // The database checks apply only when something will be sent: a plan whose entries are all
  // skipped passes even with no database name.
  if (plan->ToProcess() > 0) {
    if (target.DatabaseName.trimmed().isEmpty()) {
      FFrontEnd.Tell(QStringLiteral("Type the database name: the users are created in that database."));
      return nullptr;
    }
    // A list that did not come from a system database never reaches one.
    if (!filled && IsSystemDatabase(target.DatabaseName)) {
      FFrontEnd.Tell(QStringLiteral("%1 is a database of SQL Server itself: fill the list from it first if you "
                                    "really mean to create users there.")
                         .arg(target.DatabaseName.trimmed()));
      return nullptr;
    }
  }
  return plan;
}

void TProvisioningCommands::Create(const TLogonData& logon, const QString& typedPassword) {
  // Posts a check box still in edit so that its latest mark is part of the plan.
  if (FList->State() != TDataSetState::dsBrowse) FList->Post();
  if (!Words.IsValid())
    throw Exception(WordsError.isEmpty() ? QStringLiteral("The fixed words of the login password are not set") : WordsError);
  if (typedPassword.isEmpty()) {
    FFrontEnd.Tell(QStringLiteral("Type the password of the new logins in \"User password\": it is the middle part "
                                  "of every new login's password."));
    return;
  }
  TLogonData target;
  bool filled = false;
  const std::shared_ptr<TCreatePlan> plan = PlanCreate(logon, target, filled);
  if (!plan) return;
  // With nothing to process no confirmation is asked; the run still connects, which checks the
  // logon.
  if (plan->ToProcess() > 0 && !FFrontEnd.ConfirmCreate(*plan)) return;

  auto control = TCommandControl::Create();
  auto outcomes = std::make_shared<QVector<TUserOutcome>>();
  // The work takes copies of the words and the timeout, so it never reads this object after the
  // front end stopped waiting.
  const TLoginPasswordWords words = Words;
  const int timeout = StatementTimeout;
  const auto work = [plan, words, typedPassword, timeout, control, outcomes] {
    *outcomes = TUserProvisioning::CreateUsers(*plan, words, typedPassword, timeout, *control);
  };
  const bool ended = FFrontEnd.RunServerWork(QStringLiteral("Connecting to %1...").arg(target.Server), work, control);
  if (!ended) *outcomes = AbandonedOutcomes(*plan, *control);
  // False when the front end gave up, or when any NotProcessed detail is other than "stopped",
  // such as the in-flight message or the run's lost-connection reason.
  const bool serverAnswered = ended && std::none_of(outcomes->begin(), outcomes->end(), [](const TUserOutcome& o) {
    return o.OutcomeKind == TUserOutcome::Kind::NotProcessed && o.Detail != QLatin1String("stopped");
  });
  // The roles as the server now has them, when anything was sent and the server is there.
  if (filled && plan->ToProcess() > 0 && serverAnswered) {
    try {
      ReadUsers(target, true);
    } catch (const Exception& e) {
      // ReadUsers handles its own fill failures; this catches any other error, and the outcomes
      // are shown all the same.
      FFrontEnd.Tell(QStringLiteral("The list could not be read again: ") + e.Message());
    }
  }
  FFrontEnd.ShowOutcomes(*outcomes);
}

void TProvisioningCommands::DryRunCreate(const TLogonData& logon) {
  if (FList->State() != TDataSetState::dsBrowse) FList->Post();
  TLogonData target;
  bool filled = false;
  // The same plan checks as Create, but no password, no words and no confirmation; a stop or a
  // give-up shows nothing.
  const std::shared_ptr<TCreatePlan> plan = PlanCreate(logon, target, filled);
  if (!plan) return;
  auto control = TCommandControl::Create();
  auto expected = std::make_shared<QVector<TUserOutcome>>();
  const int timeout = StatementTimeout;
  const auto work = [plan, timeout, control, expected] {
    *expected = TUserProvisioning::ExpectedOutcomes(*plan, timeout, *control);
  };
  if (!FFrontEnd.RunServerWork(QStringLiteral("Reading the catalog of %1...").arg(target.Server), work, control) ||
      control->StopRequested())
    return;
  FFrontEnd.ShowExpected(*plan, *expected);
}
