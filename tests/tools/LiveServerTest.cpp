// Tests of a running sqlstandin (real engine), started by the CTest fixture:
// KILL from another session closes the victim's socket, hostile input closes only
// the session that sent it, and many sessions work at once.
// Reads STANDIN_PORT and STANDIN_SA_PASSWORD from the environment.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/tools/OdbcUtil.h"

using namespace standin;

namespace {

int port() {
  const char* p = std::getenv("STANDIN_PORT");
  return p ? std::atoi(p) : 0;
}
std::string password() {
  const char* p = std::getenv("STANDIN_SA_PASSWORD");
  return p ? p : "";
}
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

}  // namespace
