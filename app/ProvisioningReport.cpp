/*
 * Turns the outcomes of "Create users" into counts by kind and builds the confirmation question
 * and the report text. TCreateSummary::Of counts once; Message and Counts present the same six
 * numbers in the same order.
 */
#include "app/ProvisioningReport.h"

#include <QStringList>
#include <algorithm>

// One counter per kind, so the six counts add up to the number of outcomes.
TCreateSummary TCreateSummary::Of(const QVector<TUserOutcome>& outcomes) {
  TCreateSummary s;
  for (const TUserOutcome& o : outcomes) {
    switch (o.OutcomeKind) {
      case TUserOutcome::Kind::Created: ++s.Created; break;
      case TUserOutcome::Kind::AlreadyThere: ++s.AlreadyThere; break;
      case TUserOutcome::Kind::RolesChanged: ++s.RolesChanged; break;
      case TUserOutcome::Kind::Failed: ++s.Failed; break;
      case TUserOutcome::Kind::Skipped: ++s.Skipped; break;
      case TUserOutcome::Kind::NotProcessed: ++s.NotProcessed; break;
    }
  }
  return s;
}

QString TCreateSummary::Message() const {
  return QStringLiteral("Operation completed !\nCreated: %1, already there: %2, roles changed: %3, failed: %4, "
                        "skipped: %5, not processed: %6.")
      .arg(Created)
      .arg(AlreadyThere)
      .arg(RolesChanged)
      .arg(Failed)
      .arg(Skipped)
      .arg(NotProcessed);
}

QVector<std::pair<QString, int>> TCreateSummary::Counts() const {
  return {{QStringLiteral("created"), Created},        {QStringLiteral("already_there"), AlreadyThere},
          {QStringLiteral("roles_changed"), RolesChanged}, {QStringLiteral("failed"), Failed},
          {QStringLiteral("skipped"), Skipped},        {QStringLiteral("not_processed"), NotProcessed}};
}

namespace ProvisioningReport {

QString ConfirmText(const TCreatePlan& plan) {
  const int users = plan.ToProcess();
  // For example, 10 marked rows of which 2 have a skip reason give "8 user(s)" and a note that 2
  // will be skipped; Administrators counts only the administrators among the 8.
  const int skipped = static_cast<int>(plan.Entries.size()) - users;
  QString text = QStringLiteral("Create logins and users on the server %1, in the database %2:\n\n"
                                "%3 user(s), %4 of them administrators (and so members of the server role %5).")
                     .arg(plan.Target.Server, plan.Target.DatabaseName)
                     .arg(users)
                     .arg(plan.Administrators())
                     .arg(TUserProvisioning::ServerRole);
  // The line about skipped users appears only when some are skipped.
  if (skipped > 0) text += QStringLiteral("\n%1 marked user(s) will be skipped; the report tells why.").arg(skipped);
  return text + QStringLiteral("\n\nGo on?");
}

QString DetailsHeader() { return QStringLiteral("Marked users that were not provisioned, and why (you can copy this list):"); }

QString KindText(TUserOutcome::Kind kind) {
  switch (kind) {
    case TUserOutcome::Kind::Created: return QStringLiteral("created");
    case TUserOutcome::Kind::AlreadyThere: return QStringLiteral("already there");
    case TUserOutcome::Kind::RolesChanged: return QStringLiteral("roles changed");
    case TUserOutcome::Kind::Failed: return QStringLiteral("failed");
    case TUserOutcome::Kind::Skipped: return QStringLiteral("skipped");
    case TUserOutcome::Kind::NotProcessed: return QStringLiteral("not processed");
  }
  // Reached only for a value that is none of the enumerators.
  return QString();
}

QString Details(const QVector<TUserOutcome>& outcomes) {
  // The width comes from the outcomes that are listed, so ids "ab" and "abcde" make "ab" padded to
  // five characters; leftJustified pads and never cuts.
  qsizetype width = 0;
  for (const TUserOutcome& o : outcomes)
    if (!o.Provisioned()) width = std::max(width, o.UserId.size());
  QStringList lines;
  for (const TUserOutcome& o : outcomes)
    if (!o.Provisioned())
      lines << QStringLiteral("%1  %2: %3").arg(o.UserId.leftJustified(width), KindText(o.OutcomeKind), o.Detail);
  // Empty when every outcome was provisioned; there is no newline after the last line.
  return lines.join(u'\n');
}

}  // namespace ProvisioningReport
