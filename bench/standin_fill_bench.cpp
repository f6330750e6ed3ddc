// The stand-in engine running the provisioning tool's two statements: the fill query
// over large user tables and the per-user batch, through the Engine API.
#include "bench/EngineSession.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using standin::u16;

const char* kFill =
    " select  U.acUserID,U.acSubject,  MAX(IIF(C.name = 'XQAdminRole','T','F')) XQAdmin,  MAX(IIF(C.name = 'XQUserRole','T','F')) XQUser"
    " from tXQ_User U  outer apply (select DR.name                from sys.database_role_members DRM"
    "                join sys.database_principals DP on DRM.member_principal_id=DP.principal_id"
    "               join sys.database_principals DR on DRM.role_principal_id=DR.principal_id"
    "               where DP.name=U.acUserID COLLATE DATABASE_DEFAULT"
    "               and DR.name in ('XQAdminRole','XQUserRole')) C where U.acUserID<>''"
    " group by U.acUserID,U.acSubject order by U.acUserID";

std::string quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) { r.push_back(c); if (c == '\'') r.push_back('\''); }
  return r + "'";
}

std::string userBatch(const std::string& id, bool admin) {
  const char* tmpl =
      "\r\nDECLARE @command nvarchar(max);\r\n"
      "IF NOT EXISTS(SELECT TOP(1) 0 FROM sys.server_principals WHERE NAME = @principal_name)\r\n"
      "BEGIN\r\n\tSET @command = N'CREATE LOGIN ' + @principal_name + N' WITH PASSWORD = N' + QUOTENAME(@principal_password,N'''') + N';'\r\n"
      "\tEXEC(@command);\r\nEND;\r\n"
      "IF NOT EXISTS(SELECT TOP(1) 0 FROM sys.database_principals WHERE name = @principal_name)\r\n"
      "BEGIN\r\n\tSET @command = N'CREATE USER ' + @principal_name + N';'\r\n\tEXEC(@command);\r\nEND;\r\n\r\n"
      "EXEC sp_change_users_login 'Update_One', @principal_name, @principal_name;\r\n\r\n"
      "IF (@is_XQAdmin = 1)\r\nBEGIN\r\n"
      "\tEXEC sys.sp_addrolemember @rolename= 'XQAdminRole', @membername = @principal_name;\r\n"
      " EXEC sp_addsrvrolemember @loginame=@principal_name,@rolename='XQServerAdminRole'\r\n"
      "END ELSE\r\nBEGIN\r\n"
      " IF IS_ROLEMEMBER('XQAdminRole', @principal_name) = 1 EXEC sys.sp_droprolemember @rolename= 'XQAdminRole', @membername = @principal_name;\r\n"
      " IF IS_SRVROLEMEMBER('XQServerAdminRole', @principal_name) = 1 EXEC sp_dropsrvrolemember @loginame=@principal_name,@rolename='XQServerAdminRole'\r\n"
      "\tEXEC sys.sp_addrolemember @rolename = 'XQUserRole', @membername = @principal_name;\r\nEND;";
  return std::string("EXEC sys.sp_executesql N") + quote(tmpl) + "\r\n,\tN'@principal_name sysname\r\n,\t@principal_password sysname\r\n,\t@is_XQAdmin bit'\r\n,\tN" +
         quote(id) + "\r\n,\tN'Ab_Secret_Xy'\r\n,\t" + (admin ? "1" : "0") + "\r\n;";
}

struct World {
  std::unique_ptr<standin::Engine> engine;
  std::unique_ptr<standin::Session> session;
  void run(const std::string& sql, CountingSink& sink) { session->executeBatch(standin::text::fromUtf8(sql), sink); }
};

// n users in tXQ_User; half of them database users (with logins), a tenth of all in each role.
World makeWorld(int n) {
  World w;
  w.engine = standin::createEngine(kBenchSaPassword);
  w.session = loginSa(*w.engine);
  CountingSink sink;
  w.run("CREATE DATABASE XQApp", sink);
  w.run("USE XQApp; CREATE TABLE tXQ_User (acUserID varchar(30) NOT NULL PRIMARY KEY, acSubject nvarchar(60) NULL);"
        "CREATE ROLE XQAdminRole; CREATE ROLE XQUserRole;", sink);
  w.run("DECLARE @i int = 0; WHILE @i < " + std::to_string(n) +
            " BEGIN INSERT INTO tXQ_User VALUES ('u' + RIGHT('000000' + CAST(@i AS varchar(10)), 6), N'User ' + CAST(@i AS nvarchar(10)));"
            " IF @i % 2 = 0 BEGIN"
            "   DECLARE @name sysname = 'u' + RIGHT('000000' + CAST(@i AS varchar(10)), 6);"
            "   EXEC('CREATE LOGIN ' + @name + ' WITH PASSWORD = ''x'', CHECK_POLICY = OFF; CREATE USER ' + @name);"
            "   IF @i % 10 = 0 EXEC sp_addrolemember 'XQAdminRole', @name;"
            "   IF @i % 10 = 2 EXEC sp_addrolemember 'XQUserRole', @name;"
            " END;"
            " SET @i += 1 END",
        sink);
  if (sink.errors) std::abort();
  return w;
}

void BM_FillQuery(benchmark::State& state) {
  World w = makeWorld(int(state.range(0)));
  for (auto _ : state) {
    CountingSink sink;
    w.run(kFill, sink);
    if (sink.rows != size_t(state.range(0)) || sink.errors) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(sink.rows);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FillQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->Complexity(benchmark::oNLogN);

void BM_UserBatches(benchmark::State& state) {
  World w = makeWorld(int(state.range(0)));
  CountingSink setup;
  w.run("CREATE SERVER ROLE XQServerAdminRole", setup);
  int round = 0;
  for (auto _ : state) {
    CountingSink sink;
    for (int i = 0; i < 1000; ++i) {
      // every other batch creates a new login and user, the others update existing ones
      std::string id = i % 2 ? "nb" + std::to_string(round) + "_" + std::to_string(i) : "u" + std::string(6 - std::to_string(i * 2).size(), '0') + std::to_string(i * 2);
      w.run(userBatch(id, i % 10 == 0), sink);
    }
    ++round;
    if (sink.errors) state.SkipWithError("batch failed");
  }
  state.counters["batches/s"] = benchmark::Counter(1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UserBatches)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
