/*
 * Tests of the provisioning report. TCreateSummary::Of counts the outcomes by kind into the
 * "Operation completed !" sentence and says whether every user was provisioned.
 * ProvisioningReport::Details lists only the rows that were not provisioned, one per line. Each
 * line holds the id padded to the longest id, two blanks, then the kind and its reason.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "app/ProvisioningReport.h"

namespace {

using K = TUserOutcome::Kind;

// The longest id is 150 characters, so every id is padded to 150, the two blanks sit at 150-151
// and the outcome starts at 152. Created, already-there and roles-changed rows are left out: seven
// outcomes give four lines, and the two not-processed rows count as 2.
TEST(ProvisioningReport, TheSentenceCarriesEveryCountAndTheRowsStayAligned) {
  const QString longId(150, u'w');
  const QVector<TUserOutcome> outcomes{
      {QStringLiteral("ann"), K::Created, QStringLiteral("login created")},
      {QStringLiteral("bob"), K::AlreadyThere, QStringLiteral("roles unchanged")},
      {QStringLiteral("cy"), K::RolesChanged, QStringLiteral("added to XQAdminRole")},
      {longId, K::Failed, QStringLiteral("Password validation failed.")},
      {QStringLiteral("sa"), K::Skipped, QStringLiteral("the server administrator login is never changed")},
      {QStringLiteral("dee"), K::NotProcessed, QStringLiteral("connection lost")},
      {QStringLiteral("eve"), K::NotProcessed, QStringLiteral("stopped")},
  };
  const TCreateSummary s = TCreateSummary::Of(outcomes);
  EXPECT_EQ(s.Message(), QStringLiteral("Operation completed !\nCreated: 1, already there: 1, roles changed: 1, "
                                        "failed: 1, skipped: 1, not processed: 2."));
  EXPECT_FALSE(s.AllProvisioned());
  const QStringList lines = ProvisioningReport::Details(outcomes).split(u'\n');
  ASSERT_EQ(lines.size(), 4) << "only the rows that were not provisioned";
  EXPECT_EQ(lines[0], longId + QStringLiteral("  failed: Password validation failed."));
  EXPECT_EQ(lines[1], QStringLiteral("sa").leftJustified(150) + QStringLiteral("  skipped: the server administrator login is never changed"));
  EXPECT_EQ(lines[2], QStringLiteral("dee").leftJustified(150) + QStringLiteral("  not processed: connection lost"));
  for (const QString& l : lines) {
    EXPECT_EQ(l.mid(150, 2), QStringLiteral("  ")) << l.toStdString();
    EXPECT_NE(l.at(152), u' ') << "the outcome column starts at the same place in every row";
  }
}

// An empty list counts as all provisioned, gives zero for every count and yields empty details.
TEST(ProvisioningReport, NothingMarkedStillSaysHowMany) {
  const TCreateSummary s = TCreateSummary::Of({});
  EXPECT_TRUE(s.AllProvisioned());
  EXPECT_EQ(s.Message(), QStringLiteral("Operation completed !\nCreated: 0, already there: 0, roles changed: 0, "
                                        "failed: 0, skipped: 0, not processed: 0."));
  EXPECT_EQ(ProvisioningReport::Details({}), QString());
}

}  // namespace
