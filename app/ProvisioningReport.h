#pragma once
// What "Create users" asks before it starts (the confirmation) and tells when it ends:
// the sentence "Operation completed !" with the counts of every kind of outcome, and the
// marked users that were not provisioned with the reason for each, in aligned columns.

#include <QString>
#include <QVector>
#include <utility>

#include "app/CommandControl.h"
#include "app/UserProvisioning.h"

struct TCreateSummary {
  int Created = 0, AlreadyThere = 0, RolesChanged = 0, Failed = 0, Skipped = 0, NotProcessed = 0;
  static TCreateSummary Of(const QVector<TUserOutcome>& outcomes);
  // "Operation completed !" and a line of the counts.
  QString Message() const;
  bool AllProvisioned() const { return Failed == 0 && Skipped == 0 && NotProcessed == 0; }
  // The counts by name ("created", "already_there", ... "not_processed"), in the order of Message.
  QVector<std::pair<QString, int>> Counts() const;
};

namespace ProvisioningReport {
// The question asked once before "Create users" sends anything: the server, the
// database and the counts; it ends with "Go on?".
QString ConfirmText(const TCreatePlan& plan);
// Introduces the rows of Details.
QString DetailsHeader();
// One line per outcome that is not a success: the user id, padded to the longest one,
// then "failed: ", "skipped: " or "not processed: " and the reason.
QString Details(const QVector<TUserOutcome>& outcomes);
// The word of an outcome's kind ("created", "failed", "not processed"...).
QString KindText(TUserOutcome::Kind kind);
}  // namespace ProvisioningReport
