// Tests of a running sqlstandin (real engine), started by the CTest fixture:
// KILL from another session closes the victim's socket, hostile input closes only
// the session that sent it, many sessions work at once, and the protocol details a
// driver hides (DONE flags, connection reset, unknown parameter types, streaming).
// Reads STANDIN_PORT and STANDIN_SA_PASSWORD from the environment.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "tests/tools/OdbcUtil.h"
#include "tests/tools/RawTds.h"
#include "tools/standin/tds/Types.h"

using namespace standin;

namespace {

int port() { return test::standinPort(); }
std::string password() { return test::standinPassword(); }
std::string cs() { return test::connString(port(), password()); }

class Live : public ::testing::Test {
protected:
  void SetUp() override {
    if (port() == 0) GTEST_SKIP() << "STANDIN_PORT is not set (run through the CTest fixture)";
  }
};

std::string spidOf(test::Odbc& o) {
  auto r = o.exec("SELECT @@SPID");
  EXPECT_TRUE(r.ok()) << r.allMessages();
  return r.rows.empty() ? "" : r.rows[0][0];
}

bool connectionDead(test::Odbc& o) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLGetConnectAttr(o.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return dead == SQL_CD_TRUE;
}

TEST_F(Live, KillClosesTheIdleVictimsSocket) {
  test::Odbc victim, killer;
  ASSERT_TRUE(victim.connect(cs())) << victim.error;
  ASSERT_TRUE(killer.connect(cs())) << killer.error;
  std::string spid = spidOf(victim);
  ASSERT_FALSE(spid.empty());
  EXPECT_NE(spid, spidOf(killer));
  auto k = killer.exec("KILL " + spid);
  ASSERT_TRUE(k.ok()) << k.allMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto r = victim.exec("SELECT 1");
  EXPECT_FALSE(r.ok() && r.rows.size() == 1) << "the killed session still answers";
  r = victim.exec("SELECT 1");
  EXPECT_TRUE(connectionDead(victim));
  auto again = killer.exec("SELECT 2");
  ASSERT_EQ(again.rows.size(), 1u) << again.allMessages();
}

TEST_F(Live, KillStopsARunningStatement) {
  test::Odbc victim, killer;
  ASSERT_TRUE(victim.connect(cs())) << victim.error;
  ASSERT_TRUE(killer.connect(cs())) << killer.error;
  std::string spid = spidOf(victim);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    killer.exec("KILL " + spid);
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = victim.exec("DECLARE @i int = 0; WHILE @i < 20000000 SET @i = @i + 1");   // tens of seconds
  auto took = std::chrono::steady_clock::now() - t0;
  t.join();
  EXPECT_FALSE(r.ok());
  EXPECT_LT(took, std::chrono::seconds(10));
  victim.exec("SELECT 1");
  EXPECT_TRUE(connectionDead(victim));
}

int rawConnect() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) { ::close(fd); return -1; }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool closedByPeer(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// A valid PRELOGIN, then random bytes in place of LOGIN7; random packets after a
// real login are covered by sending garbage on an ODBC session's own socket below.
TEST_F(Live, HostileBytesCloseOnlyThatSession) {
  test::Odbc bystander;
  ASSERT_TRUE(bystander.connect(cs())) << bystander.error;
  std::mt19937 rng(7);
  for (int i = 0; i < 100; ++i) {
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    std::string junk;
    switch (i % 4) {
      case 0: junk = std::string("\x12\x01\xFF\xFF\x00\x00\x00\x00", 8); break;         // claims 65535 bytes
      case 1: junk = std::string("\x01\x01\x00\x10\x00\x00\x01\x00", 8) + std::string(8, 'A'); break;   // batch before login
      case 2: junk = std::string("\x10\x01\x00\x64\x00\x00\x01\x00", 8) + std::string(92, '\xFF'); break;   // LOGIN7 garbage
      default:
        junk.resize(1 + rng() % 600);
        for (char& c : junk) c = char(rng());
    }
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closedByPeer(fd)) << "iteration " << i;
    ::close(fd);
  }
  auto r = bystander.exec("SELECT 5");
  ASSERT_EQ(r.rows.size(), 1u) << r.allMessages();
  EXPECT_EQ(r.rows[0][0], "5");
  test::Odbc fresh;
  ASSERT_TRUE(fresh.connect(cs())) << fresh.error;
}

// A client that asks for a large result and never reads it must not hold up others.
TEST_F(Live, ANonReadingClientDoesNotBlockOthers) {
  test::Odbc hog;
  ASSERT_TRUE(hog.connect(cs())) << hog.error;
  auto setup = hog.exec(
      "CREATE TABLE #big (s varchar(max));"
      "DECLARE @i int = 0;"
      "WHILE @i < 200 BEGIN INSERT INTO #big VALUES (REPLICATE(CAST('x' AS varchar(max)), 100000)); SET @i = @i + 1; END");
  ASSERT_TRUE(setup.ok()) << setup.allMessages();
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, hog.dbc, &st);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT s FROM #big", SQL_NTS)))
      << test::diagText(SQL_HANDLE_STMT, st);
  // 20 MB are now queued for the hog, far beyond the socket buffers.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    test::Odbc o;
    ASSERT_TRUE(o.connect(cs())) << o.error;
    auto r = o.exec("SELECT 12");
    ASSERT_EQ(r.rows.size(), 1u) << r.allMessages();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(Live, ManyConcurrentSessions) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      test::Odbc o;
      if (!o.connect(cs())) return;
      for (int k = 0; k < 10; ++k) {
        auto r = o.exec("SELECT " + std::to_string(t * 100 + k));
        if (r.rows.size() == 1 && r.rows[0][0] == std::to_string(t * 100 + k)) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 12 * 10);
}

// ------------------------------------------------------------------ protocol details

using test::RawTds;
using test::Token;

bool loggedIn(RawTds& c) {
  for (const Token& t : c.login(uint16_t(port()), u"sa", tds::utf8ToUtf16(password())))
    if (t.type == tds::TOK_LOGINACK) return true;
  return false;
}

// An RPC by name with at most one NVARCHAR parameter.
std::string rpcPayload(const std::u16string& proc, const std::u16string& param = {}, const std::u16string& value = {}) {
  tds::ByteWriter w;
  w.raw(test::allHeaders());
  w.u16le(uint16_t(proc.size()));
  w.utf16(proc);
  w.u16le(0);
  if (!param.empty()) {
    w.bVarchar(param);
    w.u8(0);
    w.u8(tds::TY_NVARCHAR);
    w.u16le(8000);
    w.raw(tds::kCollation, 5);
    w.u16le(uint16_t(value.size() * 2));
    w.utf16(value);
  }
  return w.buf;
}

const Token* lastOf(const std::vector<Token>& tokens, uint8_t type) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
    if (it->type == type) return &*it;
  return nullptr;
}

// The DONEPROC that ends an RPC says whether the call failed.
// The driver's catalog functions run sp_tables and sp_columns on the server (an ODBC
// pattern escapes with a backslash; the driver turns that into LIKE's brackets).
TEST_F(Live, CatalogFunctionsOfTheDriverListTablesAndColumns) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  auto made = o.exec("USE tempdb; CREATE TABLE dbo.live_catalog (id int NOT NULL, name nvarchar(30) NULL)");
  ASSERT_TRUE(made.ok()) << made.allMessages();
  auto catalogCall = [&](const std::function<SQLRETURN(SQLHSTMT)>& call) {
    SQLHSTMT st = o.statement();
    test::OdbcResult r;
    r.rc = call(st);
    test::Odbc::collect(st, r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
  };
  auto tables = catalogCall([](SQLHSTMT st) {
    return SQLTables(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"live\\_catalog", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS);
  });
  ASSERT_EQ(tables.rows.size(), 1u) << tables.allMessages();
  EXPECT_EQ(std::vector<std::string>(tables.rows[0].begin(), tables.rows[0].begin() + 4),
            (std::vector<std::string>{"tempdb", "dbo", "live_catalog", "TABLE"}));
  auto columns = catalogCall([](SQLHSTMT st) {
    return SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"live_catalog", SQL_NTS, nullptr, 0);
  });
  ASSERT_EQ(columns.rows.size(), 2u) << columns.allMessages();
  // COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, NULLABLE, ORDINAL_POSITION
  auto described = [](const std::vector<std::string>& row) {
    return row[3] + " " + row[4] + " " + row[5] + " " + row[6] + " " + row[10] + " " + row[16];
  };
  EXPECT_EQ(described(columns.rows[0]), "id 4 int 10 0 1");
  EXPECT_EQ(described(columns.rows[1]), "name -9 nvarchar 30 1 2");
  EXPECT_TRUE(o.exec("DROP TABLE dbo.live_catalog").ok());
}

// SQLGetTypeInfo runs sp_datatype_info_100 with ODBC 3's codes: every type ordered by
// DATA_TYPE, or the types of one code with the identity variant after the plain type.
TEST_F(Live, TypeInfoOfTheDriverListsTheServersTypes) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  std::string thirdColumn;
  auto typeInfo = [&](SQLSMALLINT type) {
    SQLHSTMT st = o.statement();
    test::OdbcResult r;
    r.rc = SQLGetTypeInfo(st, type);
    SQLCHAR name[64] = {0};
    SQLSMALLINT nameLength = 0, dataType = 0, decimals = 0, nullable = 0;
    SQLULEN size = 0;
    if (SQL_SUCCEEDED(r.rc)) SQLDescribeCol(st, 3, name, sizeof name, &nameLength, &dataType, &size, &decimals, &nullable);
    thirdColumn = reinterpret_cast<const char*>(name);
    test::Odbc::collect(st, r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
  };
  auto all = typeInfo(SQL_ALL_TYPES);
  ASSERT_TRUE(SQL_SUCCEEDED(all.rc)) << all.allMessages();
  EXPECT_EQ(thirdColumn, "COLUMN_SIZE");   // the driver's ODBC 3 name of PRECISION
  std::map<std::string, std::string> codes;
  int previous = -1000;
  for (auto& row : all.rows) {
    codes[row[0]] = row[1];
    EXPECT_LE(previous, std::stoi(row[1])) << row[0];
    previous = std::stoi(row[1]);
  }
  EXPECT_EQ(codes["int"], "4");
  EXPECT_EQ(codes["nvarchar"], "-9");
  EXPECT_EQ(codes["datetime"], "93");
  EXPECT_EQ(codes["date"], "91");
  EXPECT_EQ(codes["varbinary"], "-3");
  auto ints = typeInfo(SQL_INTEGER);
  ASSERT_EQ(ints.rows.size(), 2u) << ints.allMessages();
  // TYPE_NAME, DATA_TYPE, COLUMN_SIZE, NULLABLE, AUTO_UNIQUE_VALUE
  auto described = [](const std::vector<std::string>& row) {
    return row[0] + " " + row[1] + " " + row[2] + " " + row[6] + " " + row[11];
  };
  EXPECT_EQ(described(ints.rows[0]), "int 4 10 1 0");
  EXPECT_EQ(described(ints.rows[1]), "int identity 4 10 0 1");
}

TEST_F(Live, DoneProcOfAFailedRpcCarriesTheErrorFlag) {
  RawTds c;
  ASSERT_TRUE(loggedIn(c));
  struct Case { const char* name; std::string payload; bool fails; };
  const Case cases[] = {
      {"missing procedure", rpcPayload(u"no_such_procedure"), true},
      {"failing statement", rpcPayload(u"sp_executesql", u"@stmt", u"RAISERROR('boom', 16, 1)"), true},
      {"succeeding statement", rpcPayload(u"sp_executesql", u"@stmt", u"PRINT 'fine'"), false},
  };
  for (const Case& k : cases) {
    auto tokens = c.request(tds::PKT_RPC, tds::ST_EOM, k.payload);
    const Token* done = lastOf(tokens, tds::TOK_DONEPROC);
    ASSERT_NE(done, nullptr) << k.name;
    EXPECT_EQ((done->status & tds::DONE_ERROR) != 0, k.fails) << k.name;
    EXPECT_EQ(lastOf(tokens, tds::TOK_ERROR) != nullptr, k.fails) << k.name;
  }
}

TEST_F(Live, ResetConnectionRestoresTheSessionAndRollsBackUnlessSkipTran) {
  RawTds c;
  ASSERT_TRUE(loggedIn(c));
  auto setup = c.batch(u"CREATE TABLE #r (n int); SET NOCOUNT ON; BEGIN TRANSACTION; USE tempdb; DECLARE @x int; SELECT @x = 1");
  ASSERT_EQ(lastOf(setup, tds::TOK_ERROR), nullptr) << tds::utf16ToUtf8(lastOf(setup, tds::TOK_ERROR)->text());
  EXPECT_EQ(lastOf(setup, tds::TOK_DONE)->status & tds::DONE_COUNT, 0) << "NOCOUNT is on";
  const char16_t* state =
      u"PRINT CONCAT(@@TRANCOUNT, ' ', DB_NAME(), ' ', CASE WHEN OBJECT_ID('tempdb..#r') IS NULL THEN 'gone' ELSE 'there' END)";

  auto kept = c.batch(state, tds::ST_EOM | tds::ST_RESETSKIPTRAN);
  EXPECT_EQ(test::infoTexts(kept), std::vector<std::u16string>{u"1 master gone"});
  EXPECT_TRUE(test::hasEnvChange(kept, tds::ENV_RESETACK));
  EXPECT_TRUE(test::hasEnvChange(kept, tds::ENV_DATABASE));
  EXPECT_FALSE(test::hasEnvChange(kept, 10)) << "RESETCONNECTIONSKIPTRAN keeps the transaction";
  auto counted = c.batch(u"DECLARE @x int; SELECT @x = 1");
  EXPECT_NE(lastOf(counted, tds::TOK_DONE)->status & tds::DONE_COUNT, 0) << "NOCOUNT went back to off";

  auto reset = c.batch(state, tds::ST_EOM | tds::ST_RESETCONNECTION);
  EXPECT_EQ(test::infoTexts(reset), std::vector<std::u16string>{u"0 master gone"});
  EXPECT_TRUE(test::hasEnvChange(reset, 10)) << "RESETCONNECTION rolls the transaction back";
  EXPECT_TRUE(test::hasEnvChange(reset, tds::ENV_RESETACK));
}

// SQL Server drops a pooled connection whose reset finds an impersonated context.
TEST_F(Live, ResetUnderExecuteAsDropsTheConnection) {
  RawTds c;
  ASSERT_TRUE(loggedIn(c));
  auto setup = c.batch(u"EXECUTE AS LOGIN = 'sa'");
  ASSERT_EQ(lastOf(setup, tds::TOK_ERROR), nullptr) << tds::utf16ToUtf8(lastOf(setup, tds::TOK_ERROR)->text());
  auto reset = c.batch(u"PRINT 'never'", tds::ST_EOM | tds::ST_RESETCONNECTION);
  ASSERT_NE(lastOf(reset, tds::TOK_ERROR), nullptr);
  EXPECT_EQ(lastOf(reset, tds::TOK_ERROR)->number(), 18059);
  EXPECT_TRUE(test::infoTexts(reset).empty()) << "the request did not run";
  EXPECT_TRUE(c.batch(u"PRINT 'closed'").empty()) << "the connection is gone";
}

TEST_F(Live, UnknownParameterTypeGetsError8009AndTheSessionGoesOn) {
  RawTds c;
  ASSERT_TRUE(loggedIn(c));
  tds::ByteWriter w;
  w.raw(test::allHeaders());
  w.u16le(0xFFFF); w.u16le(10); w.u16le(0);   // sp_executesql
  w.bVarchar(u"@stmt"); w.u8(0); w.u8(tds::TY_UDT); w.raw(std::string(40, '\x07'));
  auto tokens = c.request(tds::PKT_RPC, tds::ST_EOM, w.buf);
  ASSERT_NE(lastOf(tokens, tds::TOK_ERROR), nullptr);
  EXPECT_EQ(lastOf(tokens, tds::TOK_ERROR)->number(), 8009);
  EXPECT_EQ(test::infoTexts(c.batch(u"PRINT 'still here'")), std::vector<std::u16string>{u"still here"});
}

// ------------------------------------------------------------------ through the driver

TEST_F(Live, EncryptOptionOfTheSessionFollowsTheLogin) {
  for (auto [extra, expected] : {std::pair{"", "FALSE"}, std::pair{"Encryption=require;", "TRUE"}}) {
    test::Odbc o;
    ASSERT_TRUE(o.connect(test::connString(port(), password(), extra))) << o.error;
    auto r = o.exec("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID");
    ASSERT_EQ(r.rows.size(), 1u) << r.allMessages();
    EXPECT_EQ(r.rows[0][0], expected) << extra;
  }
}

// MS-TDS: every attention is acknowledged by a DONE with the ATTN flag in a message of
// its own, whether it stops a running request, one that has not started yet (it came
// in right behind it) or arrives when no request runs. A request that has not started
// when its attention arrives does not run (a ten-minute WAITFOR would hold the reply).
TEST_F(Live, EveryAttentionIsAcknowledgedAndStopsTheRequestBeforeIt) {
  RawTds c;
  ASSERT_TRUE(loggedIn(c));
  auto isAck = [](const std::vector<Token>& tokens) {
    return tokens.size() == 1 && tokens[0].type == tds::TOK_DONE && tokens[0].status == tds::DONE_ATTN;
  };
  c.send(tds::PKT_ATTENTION, tds::ST_EOM, "");
  EXPECT_TRUE(isAck(test::scanTokens(c.reply()))) << "an attention between requests";
  for (int round = 0; round < 5; ++round) {
    c.send(tds::PKT_BATCH, tds::ST_EOM, test::batchPayload(u"WAITFOR DELAY '00:10:00'; SELECT 1 AS never"));
    c.send(tds::PKT_ATTENTION, tds::ST_EOM, "");
    const auto reply = test::scanTokens(c.reply());
    ASSERT_FALSE(reply.empty()) << "round " << round << ": the request was not stopped";
    EXPECT_EQ(lastOf(reply, tds::TOK_COLMETADATA), nullptr) << "round " << round;
    EXPECT_TRUE(isAck(test::scanTokens(c.reply()))) << "round " << round;
  }
  // The token scan stops at the result's column metadata: its presence says the
  // statement ran instead of being stopped by a flag left raised.
  const auto after = c.batch(u"SELECT 2 AS two");
  EXPECT_NE(lastOf(after, tds::TOK_COLMETADATA), nullptr) << "the session goes on uncancelled";
}

// Result sets reach the client while the loop runs; a cancel then stops it.
TEST_F(Live, ALongRunOfResultsStreamsAndACancelStopsIt) {
  test::Odbc o;
  ASSERT_TRUE(o.connect(cs())) << o.error;
  SQLHSTMT st = o.statement(20);   // a reply sent only at the end of the loop times out
  SQLRETURN rc = SQLExecDirect(
      st, (SQLCHAR*)"DECLARE @i int = 0; WHILE @i < 100000000 BEGIN SELECT @i AS i; SET @i = @i + 1; END", SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << test::diagText(SQL_HANDLE_STMT, st);
  // Each SELECT is a result set, and the driver shows its DONE's count as a result of its own.
  for (int i = 0; i < 50;) {
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    if (cols == 1) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << "result " << i << " " << test::diagText(SQL_HANDLE_STMT, st);
      SQLINTEGER v = -1;
      SQLGetData(st, 1, SQL_C_SLONG, &v, 0, nullptr);
      EXPECT_EQ(v, i++);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLMoreResults(st))) << "after result " << i;
  }
  EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(st))) << test::diagText(SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  auto r = o.exec("SELECT 13");
  ASSERT_EQ(r.rows.size(), 1u) << r.allMessages();
  EXPECT_EQ(r.rows[0][0], "13");
}

}  // namespace
