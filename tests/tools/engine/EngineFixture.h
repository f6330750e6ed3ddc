/*
 * Gives each test a fresh engine with one logged-in 'sa' session, plus helpers that run batches
 * and read back rows, first errors and login failures. Every helper goes through run, which
 * records a batch into a RecordingSink on 'sa' or on a session the caller passes in. The rest
 * builds statements for the provisioning tool: its fill query, and a per-user batch that quoteSql
 * wraps into a sys.sp_executesql call. A session's current database carries over between batches,
 * so createAppDatabase leaves 'sa' in XQApp.
 */
#pragma once
#include "tests/tools/engine/RecordingSink.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace standin::test {

// Every SQL text and login field goes through this UTF-8 to u16 conversion.
inline u16 U(const std::string& s) { return text::fromUtf8(s); }

// Names a case of a table of statements by its statement: its words joined by '_', cut
// at 72 characters (enough to tell the cases of a table apart), after a prefix such as
// the error number the case expects.
inline std::string StatementCaseName(const std::string& prefix, const char* sql) {
  std::string name = prefix;
  // With a prefix, the first word is joined to it by '_'; with an empty prefix the name starts
  // with the statement's first letter or digit.
  bool gap = !name.empty();
  for (const char* c = sql; *c && name.size() < 72; ++c) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      // A run of spaces and punctuation becomes one '_', and only when another letter or digit
      // follows, so trailing punctuation adds nothing; "Error15247" with "CREATE LOGIN x" gives
      // "Error15247_CREATE_LOGIN_x".
      if (gap && !name.empty()) name += '_';
      name += *c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

// An engine with one 'sa' session in master.
class EngineFixture : public ::testing::Test {
protected:
  // The same password creates the engine and logs 'sa' in, and tests reuse it for more 'sa'
  // sessions.
  static constexpr const char* kSaPassword = "Sa_Str0ng_Pw";
  // Each connect overwrites this, even a successful one, so read it right after the connect under
  // test.
  Message lastLoginError;
  // engine is declared before sa, so it exists when sa's connect runs and outlives sa at
  // destruction.
  std::unique_ptr<Engine> engine = createEngine(U(kSaPassword));
  std::unique_ptr<Session> sa = connect("sa", kSaPassword);

  std::unique_ptr<Session> connect(const std::string& user, const std::string& password, const std::string& db = "",
                                   std::function<void()> closer = [] {}) {
    LoginRequest r;
    r.user = U(user); r.password = U(password); r.database = U(db); r.appName = u"engine-test";
    Message err;
    // A failed login returns null and leaves the reason in err; closer goes to the engine, and the
    // kill test shows it runs when the session is killed.
    auto s = engine->login(r, err, std::move(closer));
    lastLoginError = err;
    return s;
  }

  RecordingSink run(const std::string& sql, Session* s = nullptr) {
    // Without a session the batch runs on 'sa'.
    RecordingSink sink;
    (s ? s : sa.get())->executeBatch(U(sql), sink);
    return sink;
  }
  // Runs a batch that must succeed and returns its result sets' rows.
  std::vector<std::string> rows(const std::string& sql, Session* s = nullptr) {
    auto r = run(sql, s);
    // EXPECT rather than ASSERT, so the rows are still returned after a failure.
    EXPECT_EQ(r.firstError(), "") << sql;
    if (r.sets.empty()) return {};
    // Only the last result set is kept; earlier sets of the batch are dropped.
    return rowsOf(r.sets.back());
  }
  std::string one(const std::string& sql, Session* s = nullptr) {
    auto r = rows(sql, s);
    // "<no rows>" tells an empty result apart from a row whose text is empty.
    return r.empty() ? "<no rows>" : r[0];
  }
  void ok(const std::string& sql, Session* s = nullptr) {
    auto r = run(sql, s);
    EXPECT_EQ(r.firstError(), "") << sql;
  }
  int errorOf(const std::string& sql, Session* s = nullptr) {
    auto r = run(sql, s);
    auto e = r.errorNumbers();
    // 0 means the batch reported no error.
    return e.empty() ? 0 : e.front();
  }

  // The application database with its user table and roles, as the tool expects it.
  void createAppDatabase() {
    ok("CREATE DATABASE XQApp");
    // The USE here switches sa's session to XQApp for the rest of the test, which later
    // unqualified queries rely on.
    ok("USE XQApp; CREATE TABLE tXQ_User (acUserID varchar(30) NOT NULL PRIMARY KEY, acSubject nvarchar(60) NULL);"
       "CREATE ROLE XQAdminRole; CREATE ROLE XQUserRole; CREATE SERVER ROLE XQServerAdminRole;");
  }
};

// The statement of "Fill users from Users table".
inline const char* kFillQuery =
    " select  U.acUserID,U.acSubject,  MAX(IIF(C.name = 'XQAdminRole','T','F')) XQAdmin,  MAX(IIF(C.name = 'XQUserRole','T','F')) XQUser"
    " from tXQ_User U  outer apply (select DR.name                from sys.database_role_members DRM"
    "                join sys.database_principals DP on DRM.member_principal_id=DP.principal_id"
    "               join sys.database_principals DR on DRM.role_principal_id=DR.principal_id"
    "               where DP.name=U.acUserID COLLATE DATABASE_DEFAULT"
    "               and DR.name in ('XQAdminRole','XQUserRole')) C where U.acUserID<>''"
    " group by U.acUserID,U.acSubject order by U.acUserID";

inline std::string quoteSql(const std::string& s) {
  std::string r = "'";
  // Doubles each single quote, so o'neil becomes 'o''neil'.
  for (char c : s) { r.push_back(c); if (c == '\'') r.push_back('\''); }
  return r + "'";
}

// The per-user batch of "Create users".
inline std::string userBatch(const std::string& userId, const std::string& password, bool admin) {
  // Logins and users are created only when missing, so an existing login keeps its password. The
  // password goes through QUOTENAME, while the name is joined into CREATE LOGIN and CREATE USER as
  // given.
  const char* tmpl =
      "\r\nDECLARE @command nvarchar(max);\r\n"
      "IF NOT EXISTS(SELECT TOP(1) 0 FROM sys.server_principals WHERE NAME = @principal_name)\r\n"
      "BEGIN\r\n"
      "\tSET @command = N'CREATE LOGIN ' + @principal_name + N' WITH PASSWORD = N' + QUOTENAME(@principal_password,N'''') + N';'\r\n"
      "\tEXEC(@command);\r\n"
      "END;\r\n"
      "IF NOT EXISTS(SELECT TOP(1) 0 FROM sys.database_principals WHERE name = @principal_name)\r\n"
      "BEGIN\r\n"
      "\tSET @command = N'CREATE USER ' + @principal_name + N';'\r\n"
      "\tEXEC(@command);\r\n"
      "END;\r\n"
      "\r\n"
      "EXEC sp_change_users_login 'Update_One', @principal_name, @principal_name;\r\n"
      "\r\n"
      "IF (@is_XQAdmin = 1)\r\n"
      "BEGIN\r\n"
      "\tEXEC sys.sp_addrolemember @rolename= 'XQAdminRole', @membername = @principal_name;\r\n"
      " EXEC sp_addsrvrolemember @loginame=@principal_name,@rolename='XQServerAdminRole'\r\n"
      "END ELSE\r\n"
      "BEGIN\r\n"
      " IF IS_ROLEMEMBER('XQAdminRole', @principal_name) = 1 EXEC sys.sp_droprolemember @rolename= 'XQAdminRole', @membername = @principal_name;\r\n"
      " IF IS_SRVROLEMEMBER('XQServerAdminRole', @principal_name) = 1 EXEC sp_dropsrvrolemember @loginame=@principal_name,@rolename='XQServerAdminRole'\r\n"
      "\tEXEC sys.sp_addrolemember @rolename = 'XQUserRole', @membername = @principal_name;\r\n"
      "END;";
  // Gives EXEC sys.sp_executesql N'<template>', the declaration of three parameters, then N'<id>',
  // N'<password>' and 1 or 0 for admin, each on its own CRLF-tab line.
  return std::string("EXEC sys.sp_executesql N") + quoteSql(tmpl) + "\r\n,\tN'@principal_name sysname" +
         "\r\n,\t@principal_password sysname" + "\r\n,\t@is_XQAdmin bit'" + "\r\n,\tN" + quoteSql(userId) +
         "\r\n,\tN" + quoteSql(password) + "\r\n,\t" + (admin ? "1" : "0") + "\r\n;";
}

}  // namespace standin::test
