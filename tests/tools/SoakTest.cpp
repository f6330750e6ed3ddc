// A bounded soak of a running sqlstandin (started by the CTest fixture): sessions mix
// transactions that commit or roll back, deletes, catalog changes inside transactions,
// updates of two shared rows in either order (deadlocks) and KILLs of each other, for a
// fixed number of rounds. Each session keeps what it knows about its own work; at the
// end every committed row must be there and no rolled-back one, every transaction must
// be all or nothing (its ledger row with its rows), and the shared totals must equal the
// committed ledger. A transaction whose COMMIT was cut by a KILL is in doubt: either is
// right, but all or nothing. STANDIN_SOAK_SESSIONS and STANDIN_SOAK_ROUNDS set the size.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/OdbcUtil.h"

namespace standin::test {
namespace {

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): the tests never change the environment
  return v && *v ? std::atoi(v) : fallback;
}

enum class Fate { Present, Absent, Either };   // what the end must find

struct Stats {
  std::atomic<int> commits{0}, rollbacks{0}, deadlocks{0}, kills{0}, killed{0}, inDoubt{0}, catalog{0};
};

// What one session knows about its own work.
struct Ledger {
  std::map<int, Fate> rows;                         // row id
  std::map<int, Fate> txns;                         // ledger row (txn id)
  std::map<int, std::vector<int>> txnRows;          // rows a transaction inserted
  std::map<std::string, Fate> tables, logins;
  std::string problem;                              // set when a request hung or failed oddly
};

class Worker {
public:
  Worker(int id, int sessions, const std::string& cs, std::vector<std::atomic<int>>& spids, Stats& stats)
      : id_(id), sessions_(sessions), cs_(cs), spids_(spids), stats_(stats), rng_(uint32_t(1000 + id)) {}

  void run(int rounds) {
    for (int round = 0; round < rounds && ledger.problem.empty(); ++round) {
      if (!connected()) continue;
      int pick = int(rng_() % 100);
      if (pick < 40) writeTxn();
      else if (pick < 55) deleteTxn();
      else if (pick < 65) autocommitInsert();
      else if (pick < 75) tableTxn();
      else if (pick < 82) loginTxn();
      else if (pick < 92) killSomeone();
      else readOwnRows();
    }
    if (db_) spids_[size_t(id_)] = 0;
  }

  Ledger ledger;

private:
  // A connection to work on; a new one after a KILL.
  bool connected() {
    if (db_ && !dead_) return true;
    db_ = std::make_unique<Odbc>();
    dead_ = false;
    if (!db_->connect(cs_)) {
      ledger.problem = "cannot connect: " + db_->error;
      return false;
    }
    SQLSetConnectAttr(db_->dbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(60), 0);
    auto r = db_->exec("SELECT @@SPID");
    if (r.rows.empty()) { dead_ = true; return false; }
    spids_[size_t(id_)] = std::atoi(r.rows[0][0].c_str());
    return true;
  }

  // Runs a batch; returns the first error number (0: none, -1: the connection is gone).
  int exec(const std::string& sql) {
    OdbcResult r = db_->exec(sql);
    if (r.ok() && r.messages.empty()) return 0;
    for (auto& m : r.messages) {
      if (m.rfind("01", 0) == 0) continue;   // informational
      if (m.rfind("08", 0) == 0) { dead_ = true; return -1; }
      if (m.rfind("HYT00", 0) == 0) { ledger.problem = "a request waited 60 s: " + sql; return -1; }
      int native = std::atoi(m.c_str() + m.find(' ') + 1);
      if (native == 1205) ++stats_.deadlocks;
      if (native > 0 && native != 3621) return native;
    }
    if (r.ok()) return 0;
    SQLUINTEGER isDead = SQL_CD_FALSE;
    SQLGetConnectAttr(db_->dbc, SQL_ATTR_CONNECTION_DEAD, &isDead, 0, nullptr);
    if (isDead == SQL_CD_TRUE) { dead_ = true; return -1; }
    return 50000;
  }

  // Ends the open transaction by COMMIT or ROLLBACK: its fate.
  Fate finish(bool ok) {
    if (!ok) {
      if (!dead_) exec("IF @@TRANCOUNT > 0 ROLLBACK");
      ++stats_.rollbacks;
      return Fate::Absent;
    }
    bool commit = rng_() % 4 != 0;
    int rc = exec(commit ? "COMMIT" : "ROLLBACK");
    if (rc == 0) {
      commit ? ++stats_.commits : ++stats_.rollbacks;
      return commit ? Fate::Present : Fate::Absent;
    }
    if (rc == -1 && commit) { ++stats_.inDoubt; ++stats_.killed; return Fate::Either; }
    if (!dead_) exec("IF @@TRANCOUNT > 0 ROLLBACK");
    ++stats_.rollbacks;
    return Fate::Absent;
  }

  void writeTxn() {
    int txn = id_ * 100000 + ++seq_;
    int k = 1 + int(rng_() % 3);
    int first = 1 + int(rng_() % 2);
    std::string sql = "BEGIN TRAN; INSERT INTO soak_rows VALUES ";
    std::vector<int> ids;
    for (int j = 0; j < k; ++j) {
      ids.push_back(txn * 10 + j);
      sql += (j ? ", (" : "(") + std::to_string(ids.back()) + ", " + std::to_string(id_) + ", " + std::to_string(j) + ")";
    }
    sql += "; UPDATE soak_hot SET total = total + " + std::to_string(k) + " WHERE id = " + std::to_string(first) +
           "; UPDATE soak_hot SET total = total + " + std::to_string(k) + " WHERE id = " + std::to_string(3 - first) +
           "; INSERT INTO soak_ledger VALUES (" + std::to_string(txn) + ", " + std::to_string(k) + ")";
    Fate f = finish(exec(sql) == 0);
    ledger.txns[txn] = f;
    ledger.txnRows[txn] = ids;
    for (int r : ids) ledger.rows[r] = f;
  }

  void deleteTxn() {
    std::vector<int> mine;
    for (auto& [r, f] : ledger.rows) if (f == Fate::Present) mine.push_back(r);
    if (mine.empty()) return;
    int row = mine[rng_() % mine.size()];
    Fate f = finish(exec("BEGIN TRAN; DELETE FROM soak_rows WHERE id = " + std::to_string(row)) == 0);
    ledger.rows[row] = f == Fate::Present ? Fate::Absent : f == Fate::Absent ? Fate::Present : Fate::Either;
  }

  void autocommitInsert() {
    int row = (id_ * 100000 + ++seq_) * 10;
    int rc = exec("INSERT INTO soak_rows VALUES (" + std::to_string(row) + ", " + std::to_string(id_) + ", 0)");
    ledger.rows[row] = rc == 0 ? Fate::Present : rc == -1 ? Fate::Either : Fate::Absent;
  }

  void tableTxn() {
    std::string name = "soak_ddl_" + std::to_string(id_) + "_" + std::to_string(++seq_);
    ++stats_.catalog;
    ledger.tables[name] = finish(exec("BEGIN TRAN; CREATE TABLE " + name + " (x int); INSERT INTO " + name + " VALUES (1)") == 0);
  }

  void loginTxn() {
    std::string name = "soak_login_" + std::to_string(id_) + "_" + std::to_string(++seq_);
    ++stats_.catalog;
    ledger.logins[name] = finish(exec("BEGIN TRAN; CREATE LOGIN " + name + " WITH PASSWORD = 'x', CHECK_POLICY = OFF") == 0);
  }

  void killSomeone() {
    int other = int(rng_() % uint32_t(sessions_));
    int spid = spids_[size_t(other)];
    if (other == id_ || spid == 0) return;
    if (exec("KILL " + std::to_string(spid)) == 0) ++stats_.kills;
  }

  // A READ COMMITTED count of the own rows sees only committed ones.
  void readOwnRows() {
    OdbcResult r = db_->exec("SELECT COUNT(*) FROM soak_rows WHERE owner = " + std::to_string(id_));
    if (r.rows.empty()) {
      exec("SELECT 1");   // notices a dead connection
      return;
    }
    int n = std::atoi(r.rows[0][0].c_str()), present = 0, either = 0;
    for (auto& [row, f] : ledger.rows) {
      present += f == Fate::Present;
      either += f == Fate::Either;
    }
    if (n < present || n > present + either)
      ledger.problem = "read " + std::to_string(n) + " own rows, " + std::to_string(present) + " are committed";
  }

  const int id_, sessions_;
  const std::string cs_;
  std::vector<std::atomic<int>>& spids_;
  Stats& stats_;
  std::mt19937 rng_;
  std::unique_ptr<Odbc> db_;
  bool dead_ = false;
  int seq_ = 0;
};

std::set<std::string> column(Odbc& db, const std::string& sql) {
  std::set<std::string> out;
  for (auto& r : db.exec(sql).rows) out.insert(r[0]);
  return out;
}

bool allowed(Fate f, bool found) { return f == Fate::Either || (f == Fate::Present) == found; }

TEST(Soak, CommittedWorkStaysAndRolledBackWorkGoes) {
  const char* port = std::getenv("STANDIN_PORT");  // NOLINT(concurrency-mt-unsafe): read before any thread
  const char* pw = std::getenv("STANDIN_SA_PASSWORD");  // NOLINT(concurrency-mt-unsafe)
  if (!port || !pw) GTEST_SKIP() << "STANDIN_PORT is not set (run through the CTest fixture)";
  const std::string cs = connString(std::atoi(port), pw);
  const int sessions = envInt("STANDIN_SOAK_SESSIONS", 16), rounds = envInt("STANDIN_SOAK_ROUNDS", 40);

  Odbc admin;
  ASSERT_TRUE(admin.connect(cs)) << admin.error;
  auto setup = admin.exec(
      "CREATE TABLE soak_rows (id int NOT NULL PRIMARY KEY, owner int NOT NULL, val int NOT NULL);"
      "CREATE TABLE soak_ledger (txn int NOT NULL PRIMARY KEY, delta int NOT NULL);"
      "CREATE TABLE soak_hot (id int NOT NULL PRIMARY KEY, total int NOT NULL);"
      "INSERT INTO soak_hot VALUES (1, 0), (2, 0)");
  ASSERT_TRUE(setup.ok()) << setup.allMessages();

  Stats stats;
  std::vector<std::atomic<int>> spids(static_cast<size_t>(sessions));
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < sessions; ++i) workers.push_back(std::make_unique<Worker>(i, sessions, cs, spids, stats));
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w, rounds] { w->run(rounds); });
  for (auto& t : threads) t.join();
  std::printf("soak: %d sessions x %d rounds: %d commits, %d rollbacks, %d deadlock victims, %d KILLs, %d in doubt, %d catalog transactions\n",
              sessions, rounds, stats.commits.load(), stats.rollbacks.load(), stats.deadlocks.load(), stats.kills.load(),
              stats.inDoubt.load(), stats.catalog.load());

  // every session's work is over (killed ones too) before the check reads
  for (int i = 0; i < 500; ++i) {
    auto r = admin.exec("SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE session_id <> @@SPID AND open_transaction_count > 0");
    if (!r.rows.empty() && r.rows[0][0] == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::set<std::string> rows = column(admin, "SELECT id FROM soak_rows");
  std::set<std::string> txns = column(admin, "SELECT txn FROM soak_ledger");
  std::set<std::string> tables = column(admin, "SELECT name FROM sys.tables WHERE name LIKE 'soak[_]ddl[_]%'");
  std::set<std::string> logins = column(admin, "SELECT name FROM sys.server_principals WHERE name LIKE 'soak[_]login[_]%'");
  std::set<std::string> known;
  for (auto& w : workers) {
    const Ledger& l = w->ledger;
    EXPECT_EQ(l.problem, "");
    for (auto& [row, f] : l.rows) {
      bool found = rows.count(std::to_string(row)) > 0;
      EXPECT_TRUE(allowed(f, found)) << "row " << row << (found ? " is there" : " is missing");
    }
    for (auto& [row, f] : l.rows) known.insert(std::to_string(row));
    for (auto& [txn, f] : l.txns) {
      bool found = txns.count(std::to_string(txn)) > 0;
      EXPECT_TRUE(allowed(f, found)) << "transaction " << txn << (found ? " is there" : " is missing");
      if (f != Fate::Either) continue;
      for (int r : l.txnRows.at(txn))   // all or nothing
        EXPECT_EQ(rows.count(std::to_string(r)) > 0, found) << "transaction " << txn << " is half there (row " << r << ")";
    }
    for (auto& [name, f] : l.tables) EXPECT_TRUE(allowed(f, tables.count(name) > 0)) << "table " << name;
    for (auto& [name, f] : l.logins) EXPECT_TRUE(allowed(f, logins.count(name) > 0)) << "login " << name;
  }
  for (auto& r : rows) EXPECT_TRUE(known.count(r)) << "row " << r << " that no session inserted";
  auto totals = admin.exec("SELECT (SELECT total FROM soak_hot WHERE id = 1), (SELECT total FROM soak_hot WHERE id = 2), "
                           "(SELECT ISNULL(SUM(delta), 0) FROM soak_ledger)");
  ASSERT_EQ(totals.rows.size(), 1u) << totals.allMessages();
  EXPECT_EQ(totals.rows[0][0], totals.rows[0][2]);
  EXPECT_EQ(totals.rows[0][1], totals.rows[0][2]);

  std::string cleanup = "DROP TABLE soak_rows; DROP TABLE soak_ledger; DROP TABLE soak_hot;";
  for (auto& t : tables) cleanup += " DROP TABLE " + t + ";";
  for (auto& l : logins) cleanup += " DROP LOGIN " + l + ";";
  auto done = admin.exec(cleanup);
  EXPECT_TRUE(done.ok()) << done.allMessages();
}

}  // namespace
}  // namespace standin::test
