// Logins, users, roles, permissions and the provisioning tool's two statements.
#include "tests/tools/engine/EngineFixture.h"

namespace standin::test {
namespace {

class ToolFlow : public EngineFixture {
protected:
  void SetUp() override {
    createAppDatabase();
    // The row with an empty id never shows in fill, which skips acUserID = ''.
    ok("USE XQApp; INSERT INTO tXQ_User VALUES ('zoe', N'Zoe Z'), ('adam', N'Adam A'), ('bea', N'Bea B'), ('', N'nobody')");
  }
  // Runs in XQApp only because SetUp left sa's session there.
  std::vector<std::string> fill() { return rows(kFillQuery); }
  void provision(const std::string& id, bool admin, const std::string& pw = "Pre_Secret_Suf") {
    // Errors are discarded; tests check the outcome through catalog views and logins.
    run(userBatch(id, pw, admin));   // errors are swallowed by the tool; checked through the catalog
  }
};

TEST_F(ToolFlow, FillListsUsersInIdOrderWithRoleFlags) {
  // No role members yet, so every flag is F; rows are ordered by acUserID.
  EXPECT_EQ(fill(), (std::vector<std::string>{"adam | Adam A | F | F", "bea | Bea B | F | F", "zoe | Zoe Z | F | F"}));
  provision("adam", true);
  provision("bea", false);
  // An admin gets T in XQAdmin, a non-admin T in XQUser, and an unprovisioned user keeps F | F.
  EXPECT_EQ(fill(), (std::vector<std::string>{"adam | Adam A | T | F", "bea | Bea B | F | T", "zoe | Zoe Z | F | F"}));
  auto r = run(kFillQuery);
  ASSERT_EQ(r.sets.size(), 1u);
  std::vector<std::string> names;
  for (auto& c : r.sets[0].cols) names.push_back(text::toUtf8(c.name));
  // Column names come from the select list's aliases.
  EXPECT_EQ(names, (std::vector<std::string>{"acUserID", "acSubject", "XQAdmin", "XQUser"}));
}

TEST_F(ToolFlow, BatchCreatesLoginUserAndMemberships) {
  auto r = run(userBatch("adam", "Pre_Secret_Suf", true));
  EXPECT_EQ(r.firstError(), "");
  // The new login is a SQL login, of type 'S'.
  EXPECT_EQ(one("SELECT COUNT(*) FROM sys.server_principals WHERE name = 'adam' AND type = 'S'"), "1");
  EXPECT_EQ(one("SELECT IS_ROLEMEMBER('XQAdminRole', 'adam'), IS_ROLEMEMBER('XQUserRole', 'adam'), IS_SRVROLEMEMBER('XQServerAdminRole', 'adam')"), "1 | 0 | 1");
  EXPECT_TRUE(connect("adam", "Pre_Secret_Suf", "XQApp") != nullptr);
  // demotion: leaves both admin roles, joins the user role
  provision("adam", false);
  EXPECT_EQ(one("SELECT IS_ROLEMEMBER('XQAdminRole', 'adam'), IS_ROLEMEMBER('XQUserRole', 'adam'), IS_SRVROLEMEMBER('XQServerAdminRole', 'adam')"), "0 | 1 | 0");
}

TEST_F(ToolFlow, ExistingLoginKeepsItsPassword) {
  ok("CREATE LOGIN bea WITH PASSWORD = 'Old_Passw0rd'");
  // The login exists, so the batch skips CREATE LOGIN and does not touch the password.
  provision("bea", false, "New_Passw0rd!");
  EXPECT_TRUE(connect("bea", "Old_Passw0rd", "XQApp") != nullptr);
  EXPECT_TRUE(connect("bea", "New_Passw0rd!", "XQApp") == nullptr);
  // A wrong password gives the same number and text as any failed login.
  EXPECT_EQ(lastLoginError.number, 18456);
  EXPECT_EQ(lastLoginError.text, u"Login failed for user 'bea'.");
}

TEST_F(ToolFlow, OrphanedUserIsRelinkedByTheBatch) {
  provision("zoe", false);
  // The user zoe is left mapped to the dropped login.
  ok("DROP LOGIN zoe; CREATE LOGIN zoe WITH PASSWORD = 'Str0ng_Pa55!'");
  // Report lists the user with its sid, read here from sys.database_principals in CONVERT style 1.
  EXPECT_EQ(rows("EXEC sp_change_users_login 'Report'"), std::vector<std::string>{"zoe | " + one("SELECT CONVERT(varchar(100), sid, 1) FROM sys.database_principals WHERE name = 'zoe'")});
  EXPECT_TRUE(connect("zoe", "Str0ng_Pa55!", "XQApp") == nullptr);   // no user mapped to the new login
  EXPECT_EQ(lastLoginError.number, 4060);
  // Login and user both exist now, so only the batch's sp_change_users_login 'Update_One' call has
  // an effect.
  provision("zoe", false);
  EXPECT_TRUE(rows("EXEC sp_change_users_login 'Report'").empty());
  EXPECT_TRUE(connect("zoe", "Str0ng_Pa55!", "XQApp") != nullptr);
}

TEST_F(ToolFlow, UserIdWithQuoteFailsInsideTheDynamicStatement) {
  // quoteSql makes the literal hold o'neil, but the template joins that name into the CREATE LOGIN
  // text, where the quote breaks the dynamic statement.
  auto r = run(userBatch("o'neil", "Pre_Secret_Suf", false));
  EXPECT_FALSE(r.errorNumbers().empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM sys.server_principals WHERE name = 'o''neil'"), "0");
}

TEST_F(ToolFlow, WeakPasswordIsRefusedByPolicy) {
  auto r = run(userBatch("adam", "abc", false));
  auto e = r.errorNumbers();
  // 15116 only has to appear somewhere among the errors, not first.
  EXPECT_NE(std::find(e.begin(), e.end(), 15116), e.end());
  EXPECT_EQ(one("SELECT COUNT(*) FROM sys.server_principals WHERE name = 'adam'"), "0");
}

TEST_F(ToolFlow, FillMatchesNamesWithoutRegardToCase) {
  provision("adam", true);
  // The row's id changes case after the user was provisioned.
  ok("UPDATE tXQ_User SET acUserID = 'ADAM' WHERE acUserID = 'adam'");
  EXPECT_EQ(fill().front(), "ADAM | Adam A | T | F");
}

// A statement and the first error number it must raise for a login without roles.
struct PermCase { const char* sql; int number; };

class LimitedLogin : public EngineFixture, public ::testing::WithParamInterface<PermCase> {};

TEST_P(LimitedLogin, GetsSqlServersPermissionError) {
  createAppDatabase();
  // The trailing USE master moves 'sa' out of XQApp; clerk's own session opens in XQApp.
  ok("CREATE LOGIN clerk WITH PASSWORD = 'Str0ng_Pa55!'; USE XQApp; CREATE USER clerk; USE master");
  auto s = connect("clerk", "Str0ng_Pa55!", "XQApp");
  ASSERT_TRUE(s != nullptr);
  auto r = run(GetParam().sql, s.get());
  ASSERT_FALSE(r.errorNumbers().empty()) << GetParam().sql;
  // Only the first error is compared; later ones are ignored.
  EXPECT_EQ(r.errorNumbers().front(), GetParam().number) << r.firstError();
}

INSTANTIATE_TEST_SUITE_P(Permissions, LimitedLogin, ::testing::Values(
    PermCase{"CREATE LOGIN newbie WITH PASSWORD = 'Str0ng_Pa55!'", 15247},
    PermCase{"CREATE USER clerk2 WITHOUT LOGIN", 15247},
    PermCase{"EXEC sp_addrolemember 'XQAdminRole', 'clerk'", 15151},
    PermCase{"EXEC sp_addsrvrolemember 'clerk', 'sysadmin'", 15151},
    PermCase{"KILL 1", 6102},
    PermCase{"CREATE DATABASE nope", 262},
    PermCase{"SELECT * FROM tXQ_User", 229},
    PermCase{"EXEC sp_change_users_login 'Report'", 15247},
    PermCase{"EXECUTE AS USER = 'dbo'", 15517}
), [](const ::testing::TestParamInfo<PermCase>& i) {
  // Names cases such as Error15247_CREATE_LOGIN_newbie_WITH_PASSWORD_Str0ng_Pa55.
  return StatementCaseName("Error" + std::to_string(i.param.number), i.param.sql);
});

TEST_F(EngineFixture, LoginFailures) {
  EXPECT_TRUE(connect("sa", "wrong") == nullptr);
  EXPECT_EQ(lastLoginError.number, 18456);
  EXPECT_EQ(lastLoginError.severity, 14);
  EXPECT_TRUE(connect("ghost", "x") == nullptr);
  // An unknown login gets the same 18456 as a wrong password.
  EXPECT_EQ(lastLoginError.number, 18456);
  EXPECT_TRUE(connect("sa", kSaPassword, "nodb") == nullptr);
  EXPECT_EQ(lastLoginError.number, 4060);
  ok("CREATE LOGIN offline_l WITH PASSWORD = 'Str0ng_Pa55!'; ALTER LOGIN offline_l DISABLE");
  EXPECT_TRUE(connect("offline_l", "Str0ng_Pa55!") == nullptr);
  EXPECT_EQ(lastLoginError.number, 18470);
  EXPECT_EQ(lastLoginError.text, U("Login failed for user 'offline_l'. Reason: The account is disabled."));
}

// A fixed server role takes new members only from its own members and sysadmin.
TEST_F(EngineFixture, SecurityAdminMayCreateLoginsAndFillOnlyItsOwnFixedRole) {
  // sec joins securityadmin, while sa creates the user-defined server role sec_team.
  ok("CREATE LOGIN sec WITH PASSWORD = 'Str0ng_Pa55!'; EXEC sp_addsrvrolemember 'sec', 'securityadmin'; CREATE SERVER ROLE sec_team");
  auto s = connect("sec", "Str0ng_Pa55!");
  ASSERT_TRUE(s);
  ok("CREATE LOGIN made_by_sec WITH PASSWORD = 'Str0ng_Pa55!'", s.get());
  // Fixed roles sec is not a member of refuse new members, by either statement form.
  EXPECT_EQ(errorOf("ALTER SERVER ROLE sysadmin ADD MEMBER made_by_sec", s.get()), 15151);
  EXPECT_EQ(errorOf("ALTER SERVER ROLE dbcreator ADD MEMBER made_by_sec", s.get()), 15151);
  EXPECT_EQ(errorOf("EXEC sp_addsrvrolemember 'made_by_sec', 'processadmin'", s.get()), 15151);
  ok("ALTER SERVER ROLE securityadmin ADD MEMBER made_by_sec", s.get());
  // The user-defined role accepts the member without sec belonging to it.
  ok("ALTER SERVER ROLE sec_team ADD MEMBER made_by_sec", s.get());
  EXPECT_EQ(one("SELECT IS_SRVROLEMEMBER('securityadmin', 'made_by_sec'), IS_SRVROLEMEMBER('dbcreator', 'made_by_sec'), "
                "IS_SRVROLEMEMBER('sec_team', 'made_by_sec')"), "1 | 0 | 1");
}

TEST_F(EngineFixture, DatabaseRolesGrantWhatTheirNamesSay) {
  createAppDatabase();
  ok("CREATE LOGIN acc WITH PASSWORD = 'Str0ng_Pa55!'; CREATE LOGIN secu WITH PASSWORD = 'Str0ng_Pa55!'; CREATE LOGIN pl WITH PASSWORD = 'Str0ng_Pa55!';"
     "USE XQApp; CREATE USER acc; CREATE USER secu; CREATE USER pl; EXEC sp_addrolemember 'db_accessadmin', 'acc'; EXEC sp_addrolemember 'db_securityadmin', 'secu'");
  auto acc = connect("acc", "Str0ng_Pa55!", "XQApp");
  auto secu = connect("secu", "Str0ng_Pa55!", "XQApp");
  // db_accessadmin may create users but gets 15247 on CREATE ROLE.
  ok("CREATE USER ghost_user WITHOUT LOGIN", acc.get());
  EXPECT_EQ(errorOf("CREATE ROLE r_by_acc", acc.get()), 15247);
  ok("CREATE ROLE r_by_secu; EXEC sp_addrolemember 'XQUserRole', 'pl'", secu.get());
  // db_securityadmin may fill a user-defined role but not db_owner.
  EXPECT_EQ(errorOf("EXEC sp_addrolemember 'db_owner', 'pl'", secu.get()), 15151);
  EXPECT_EQ(one("USE XQApp; SELECT IS_ROLEMEMBER('XQUserRole', 'pl')"), "1");
}

TEST_F(EngineFixture, ExecuteAsUserChangesTheSecurityContextUntilRevert) {
  createAppDatabase();
  ok("CREATE LOGIN imp WITH PASSWORD = 'Str0ng_Pa55!'; USE XQApp; CREATE USER imp");
  // The impersonation lasts past this batch, so the next one still runs as imp.
  EXPECT_EQ(one("EXECUTE AS USER = 'imp'; SELECT USER_NAME(), SUSER_SNAME(), IS_ROLEMEMBER('db_owner')"), "imp | imp | 0");
  EXPECT_EQ(errorOf("CREATE LOGIN under_imp WITH PASSWORD = 'Str0ng_Pa55!'"), 15247);
  // REVERT restores the context; ORIGINAL_LOGIN stays sa throughout.
  EXPECT_EQ(one("REVERT; SELECT USER_NAME(), ORIGINAL_LOGIN()"), "dbo | sa");
}

TEST_F(EngineFixture, KillClosesTheOtherSession) {
  ok("CREATE LOGIN victim WITH PASSWORD = 'Str0ng_Pa55!'");
  bool closed = false;
  auto v = connect("victim", "Str0ng_Pa55!", "", [&] { closed = true; });
  ASSERT_TRUE(v);
  // A session may not KILL itself.
  EXPECT_EQ(errorOf("KILL " + std::to_string(sa->spid())), 6104);
  ok("KILL " + std::to_string(v->spid()));
  // The closer passed to connect ran when the session was killed.
  EXPECT_TRUE(closed);
  // A second KILL of the same spid gives a different error, 6106.
  EXPECT_EQ(errorOf("KILL " + std::to_string(v->spid())), 6106);
  EXPECT_FALSE(run("SELECT 1", v.get()).errorNumbers().empty());
}

TEST_F(EngineFixture, DroppedAndRecreatedLoginLeavesUserOrphanedUntilAutoFix) {
  createAppDatabase();
  // Dropping and recreating the login leaves the XQApp user orphaned.
  ok("CREATE LOGIN orph WITH PASSWORD = 'Str0ng_Pa55!'; USE XQApp; CREATE USER orph; USE master; DROP LOGIN orph; CREATE LOGIN orph WITH PASSWORD = 'Str0ng_Pa55!'");
  EXPECT_EQ(rows("USE XQApp; EXEC sp_change_users_login 'Report'").size(), 1u);
  auto r = run("USE XQApp; EXEC sp_change_users_login 'Auto_Fix', 'orph'");
  EXPECT_EQ(r.firstError(), "");
  // The message checked is the second of the procedure's info messages.
  EXPECT_EQ(r.infos().at(1), "The row for user 'orph' will be fixed by updating its login link to a login already in existence.");
  EXPECT_TRUE(rows("USE XQApp; EXEC sp_change_users_login 'Report'").empty());
  // Update_One with a user that does not exist fails with 15291.
  EXPECT_EQ(errorOf("USE XQApp; EXEC sp_change_users_login 'Update_One', 'nouser', 'orph'"), 15291);
}

}  // namespace
}  // namespace standin::test
