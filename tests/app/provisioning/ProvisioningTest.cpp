// "Fill users from Users table" and "Create users" driven through the real window
// against the SQL Server stand-in. Every test checks the server's catalog afterwards
// through a separate connection, not only what the window says.

#include "tests/app/provisioning/ProvisioningFixture.h"
#include "tests/app/provisioning/ServerProxy.h"

namespace {

TEST_F(Provisioning, FillListsEveryUserInIdOrderMarkedWithTheServersRoleFlags) {
  addUsers({QStringLiteral("zoe"), QStringLiteral("adam"), QStringLiteral("bea"), QString()});
  provision(QStringLiteral("bea"), QStringLiteral("Bea-pw-1"), QStringLiteral("XQAdminRole"));
  provision(QStringLiteral("zoe"), QStringLiteral("Zoe-pw-1"), QStringLiteral("XQUserRole"));
  ASSERT_EQ(members(QStringLiteral("XQAdminRole")), (QStringList{"bea"}));
  fill();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
  EXPECT_EQ(list(), (QStringList{"T|adam - Subject of adam|F|F", "T|bea - Subject of bea|T|F",
                                 "T|zoe - Subject of zoe|F|T"}));
  EXPECT_EQ(form->UsersTable->RecNo(), 1);
  // Filling again replaces the rows rather than adding to them.
  fill();
  EXPECT_EQ(list().size(), 3);
}

TEST_F(Provisioning, CreateProvisionsMarkedUsersAndLeavesTheOthersAlone) {
  addUsers({QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cid")});
  fill();
  setRow(QStringLiteral("ben"), "Marked", "F");
  setRow(QStringLiteral("cid"), "XQAdmin", "T");
  create();
  expectCompleted({2, 0, 0, 0, 0, 0});
  EXPECT_EQ(logins(), (QStringList{"ann", "cid"}));
  EXPECT_EQ(users(), (QStringList{"ann", "cid"}));
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"ann"}));
  EXPECT_EQ(members(QStringLiteral("XQAdminRole")), (QStringList{"cid"}));
  EXPECT_EQ(serverAdmins(), (QStringList{"cid"}));
  EXPECT_TRUE(canLogIn(QStringLiteral("ann"), QStringLiteral("Pref-Typed9-Suf")));
  // The grid shows the roles as the server now has them, the marks as they were.
  EXPECT_EQ(list(), (QStringList{"T|ann - Subject of ann|F|T", "F|ben - Subject of ben|F|F", "T|cid - Subject of cid|T|F"}));
}

TEST_F(Provisioning, AnExistingLoginKeepsItsPasswordAndOnlyGetsTheRelinkAndRoles) {
  addUsers({QStringLiteral("dora")});
  provision(QStringLiteral("dora"), QStringLiteral("Old-pw-77"), QStringLiteral("XQUserRole"));
  // Drop and recreate the login: the database user is orphaned until it is re-linked.
  sql(db, QStringLiteral("DROP LOGIN dora"));
  sql(db, QStringLiteral("CREATE LOGIN dora WITH PASSWORD = N'Old-pw-77', CHECK_POLICY = OFF"));
  fill();
  create();
  expectCompleted({0, 1, 0, 0, 0, 0});
  EXPECT_TRUE(canLogIn(QStringLiteral("dora"), QStringLiteral("Old-pw-77")));
  EXPECT_FALSE(canLogIn(QStringLiteral("dora"), QStringLiteral("Pref-Typed9-Suf")));
  EXPECT_EQ(column(db, QStringLiteral("EXEC sp_change_users_login 'Report'")), QStringList()) << "no orphan left";
}

TEST_F(Provisioning, ClearingXQAdminMovesAnAdministratorToTheUserRole) {
  addUsers({QStringLiteral("eve")});
  fill();
  setRow(QStringLiteral("eve"), "XQAdmin", "T");
  create();
  ASSERT_EQ(serverAdmins(), (QStringList{"eve"}));
  fill();
  EXPECT_EQ(list(), (QStringList{"T|eve - Subject of eve|T|F"}));
  setRow(QStringLiteral("eve"), "XQAdmin", "F");
  create();
  EXPECT_EQ(members(QStringLiteral("XQAdminRole")), QStringList());
  EXPECT_EQ(serverAdmins(), QStringList());
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"eve"}));
}

TEST_F(Provisioning, AnEmptyListStillConnectsAndCompletes) {
  create();
  expectCompleted({0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(questions.isEmpty()) << "nothing to confirm";
  form->fPassword->setText(QStringLiteral("wrong"));
  create();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages[1].contains(QStringLiteral("Login failed for user 'sa'"))) << messages[1].toStdString();
}

TEST_F(Provisioning, AWrongPasswordShowsTheLoginErrorAndLeavesTheListAlone) {
  addUsers({QStringLiteral("fred")});
  fill();
  sql(db, QStringLiteral("INSERT INTO tXQ_User VALUES ('gina', N'G')"));
  form->fPassword->setText(QStringLiteral("not the password"));
  fill();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("Login failed for user 'sa'"))) << messages[0].toStdString();
  EXPECT_FALSE(messages[0].contains(QStringLiteral("not the password")));
  EXPECT_EQ(list(), (QStringList{"T|fred - Subject of fred|F|F"}));
}

TEST_F(Provisioning, AFailedFillStatementIsToldAndLeavesTheListAsItWas) {
  addUsers({QStringLiteral("hal")});
  fill();
  sql(db, QStringLiteral("DROP TABLE tXQ_User"));
  fill();
  EXPECT_EQ(messages, (QStringList{"Operation failed! Error: Invalid object name 'tXQ_User'."}));
  EXPECT_EQ(list(), (QStringList{"T|hal - Subject of hal|F|F"}));
}

TEST_F(Provisioning, AUserTheServerRefusesIsReportedWhileTheOthersAreProvisioned) {
  // The typed password contains "kim": the server's policy refuses a password that
  // holds the login's name, for kim only.
  addUsers({QStringLiteral("ida"), QStringLiteral("kim"), QStringLiteral("lea")});
  form->fPasswordUser->setText(QStringLiteral("-kim9-"));
  fill();
  create();
  ASSERT_EQ(reports.size(), 1) << messages.join(u'|').toStdString();
  EXPECT_TRUE(reports[0].startsWith(QStringLiteral("kim  failed: "))) << reports[0].toStdString();
  EXPECT_TRUE(reports[0].contains(QStringLiteral("Password validation failed"))) << reports[0].toStdString();
  EXPECT_FALSE(reports[0].contains(QStringLiteral("-kim9-"))) << "never a password in the report";
  EXPECT_EQ(logins(), (QStringList{"ida", "lea"}));
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"ida", "lea"}));
}

TEST_F(Provisioning, HostileUserIdsCreateExactlyThosePrincipalsAndRunNothingElse) {
  const QStringList ids{QStringLiteral("o'hara"), QStringLiteral("x]y"), QStringLiteral("x; DROP TABLE tXQ_User; --"),
                        QStringLiteral("jo smith")};
  addUsers(ids);
  fill();
  create();
  expectCompleted({4, 0, 0, 0, 0, 0});
  QStringList expected = ids;
  std::sort(expected.begin(), expected.end());
  QStringList got = logins();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(column(db, QStringLiteral("SELECT COUNT(*) FROM tXQ_User")), (QStringList{"4"})) << "the table is still there";
  QStringList inRole = members(QStringLiteral("XQUserRole"));
  std::sort(inRole.begin(), inRole.end());
  EXPECT_EQ(inRole, expected);
}

TEST_F(Provisioning, SaIsNeverTouchedButUsersStartingWithSaAre) {
  addUsers({QStringLiteral("sa"), QStringLiteral("sandra")});
  fill();
  create();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0], QStringLiteral("sa  skipped: the server administrator login is never changed"));
  EXPECT_EQ(users(), (QStringList{"sandra"}));
  EXPECT_EQ(members(QStringLiteral("XQUserRole")), (QStringList{"sandra"}));
}

TEST_F(Provisioning, CancelStopsTheRunningBatchAndTheRestAndTellsWhatBecameOfEach) {
  addUsers({QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3")});
  TServerProxy proxy(server->Port());
  logOnThrough(proxy.Server());
  fill();
  // u1's batch waits at the proxy: it is running when Cancel is pressed.
  proxy.HoldRequestWith(QStringLiteral("u1"));
  TProbe probe([&] {
    if (!proxy.Triggered() || !progress()) return false;
    pressCancel();
    proxy.Release();
    return true;
  });
  create();
  const QStringList lines = reportLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("u2  not processed: stopped"))) << lines.join(u'|').toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("u3  not processed: stopped"))) << lines.join(u'|').toStdString();
  // The server may have finished u1 before the cancel reached it: the report says which.
  const bool u1Done = logins().contains(QStringLiteral("u1"));
  EXPECT_EQ(lines.contains(QStringLiteral("u1  not processed: stopped")), !u1Done) << lines.join(u'|').toStdString();
  EXPECT_EQ(users().contains(QStringLiteral("u1")), u1Done) << "never half done";
  EXPECT_FALSE(logins().contains(QStringLiteral("u2")));
  EXPECT_FALSE(logins().contains(QStringLiteral("u3")));
}

}  // namespace
