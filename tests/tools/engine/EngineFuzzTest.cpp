// Hostile input: random token soup and mutated valid statements must never crash the
// engine; every batch ends with a DONE and errors come as messages.
#include "tests/tools/engine/EngineFixture.h"

#include <random>
#include <set>

namespace standin::test {
namespace {

// Includes lone quotes, brackets and comment openers and closers, so random batches often leave
// strings and comments unterminated.
const char* kTokens[] = {
    "SELECT", "FROM", "WHERE", "(", ")", ",", "'", "N'x'", "[", "]", "@v", "@@SPID", "1", "2.5", "1e400", "0x",
    "*", "+", "-", "/", "%", "=", "<>", "AND", "OR", "NOT", "IN", "EXISTS", "CASE", "WHEN", "THEN", "END", "BEGIN",
    "IF", "ELSE", "WHILE", "DECLARE", "SET", "EXEC", "INSERT", "INTO", "VALUES", "UPDATE", "DELETE", "CREATE", "TABLE",
    "LOGIN", "USER", "ROLE", "DROP", "TRAN", "COMMIT", "ROLLBACK", "TOP", "ORDER", "BY", "GROUP", "JOIN", "ON", "APPLY",
    "OUTER", "CROSS", "sys.database_principals", "t", "x", "int", "nvarchar(max)", ";", "--", "/*", "*/", "\n", ".",
    "..", "#t", "NULL", "IS", "LIKE", "CAST", "AS", "CONVERT", "COLLATE", "DATABASE_DEFAULT", "TRY", "CATCH", "THROW",
    "RAISERROR", "PRINT", "RETURN", "sp_executesql", "QUOTENAME", "IIF", "MAX", "COUNT", "UNION", "ALL", "DISTINCT"};

TEST_F(EngineFixture, RandomTokenSoupNeverCrashes) {
  ok("CREATE TABLE t (x int, y nvarchar(10)); INSERT INTO t VALUES (1, N'a'), (2, NULL)");
  // A fixed seed makes each batch repeat from run to run; the ASSERT prints the batch that failed.
  std::mt19937 rng(20240601);
  const size_t n = sizeof kTokens / sizeof kTokens[0];
  for (int i = 0; i < 3000; ++i) {
    std::string sql;
    // Each batch holds 1 to 25 tokens, each followed by a space.
    int len = 1 + int(rng() % 25);
    for (int k = 0; k < len; ++k) { sql += kTokens[rng() % n]; sql += ' '; }
    auto r = run(sql);
    // Checks only that the request produced events, not that it succeeded.
    ASSERT_FALSE(r.events.empty()) << sql;   // every request ends with a DONE
  }
  // After 3000 batches, 'sa' must still answer a plain query on t.
  EXPECT_EQ(one("SELECT COUNT(*) FROM t WHERE x IS NOT NULL") != "<no rows>", true);
}

TEST_F(EngineFixture, MutatedToolBatchesNeverCrash) {
  createAppDatabase();
  // The user batch and the fill query run together as one batch.
  std::string base = userBatch("fuzz", "Fuzz_Pw_1234", true) + "\n" + kFillQuery;
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string sql = base;
    // Each copy gets 1 to 4 edits: cut up to 8 characters, insert one of nine punctuation-like
    // characters, or overwrite with printable ASCII.
    int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // The base is far longer than the at most 32 characters cut, so sql.size() never reaches
      // zero here.
      size_t p = rng() % sql.size();
      switch (rng() % 3) {
        case 0: sql.erase(p, 1 + rng() % 8); break;
        case 1: sql.insert(p, 1, "'()[];,@x"[rng() % 9]); break;
        default: sql[p] = char(32 + rng() % 95); break;
      }
    }
    // The prefix makes each mutated batch run in the application database.
    auto r = run("USE XQApp; " + sql);
    ASSERT_FALSE(r.events.empty());
  }
  // deep nesting is refused, not a stack overflow
  auto r = run("SELECT " + std::string(5000, '(') + "1" + std::string(5000, ')'));
  EXPECT_FALSE(r.errorNumbers().empty());
}

// Mutated XML and path expressions: every outcome is a value or one of SQL Server's
// errors for them, never a crash or another kind of failure.
TEST_F(EngineFixture, MutatedXmlAndPathsGiveValuesOrXmlErrors) {
  // The document mixes an entity, a comment, CDATA and a processing instruction; the path picks
  // the text of the i element with id 2.
  const std::string doc = "<r a=\"1\"><i id=\"2\">x &amp; y</i><!--c--><i><![CDATA[<z>]]></i><?p d?></r>";
  const std::string path = "(/r/i[@id=\"2\"]/text())[1]";
  std::mt19937 rng(1905);
  auto mutate = [&](std::string s) {
    // The !s.empty() check keeps rng() % s.size() from dividing by zero once cuts empty the
    // string.
    for (int k = 1 + int(rng() % 3); k > 0 && !s.empty(); --k) {
      size_t p = rng() % s.size();
      switch (rng() % 3) {
        case 0: s.erase(p, 1 + rng() % 4); break;
        case 1: s.insert(p, 1, "<>/&;\"=[]()@*.x1"[rng() % 17]); break;
        default: s[p] = char(32 + rng() % 95); break;
      }
    }
    std::string quoted;
    // Doubles quotes that overwrites may produce, so the text stays inside the N'...' literal.
    for (char c : s) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted;
  };
  const std::set<int> expected = {9400, 9410, 9411, 9413, 9420, 9421, 9436, 9437, 9438, 9448, 9455, 2209, 2389};
  for (int i = 0; i < 600; ++i) {
    // Even iterations mutate only the path and odd ones only the document.
    const bool onPath = i % 2 == 0;
    auto r = run("SELECT CAST(N'" + (onPath ? doc : mutate(doc)) + "' AS xml).value(N'" + (onPath ? mutate(path) : path) +
                 "', 'nvarchar(20)')");
    ASSERT_FALSE(r.events.empty());
    // The error numbers in the set above, 102 and 105 are the only ones accepted.
    for (int e : r.errorNumbers()) EXPECT_TRUE(expected.count(e) || e == 102 || e == 105) << e;
  }
}

}  // namespace
}  // namespace standin::test
