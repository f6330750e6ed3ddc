// Expressions, queries, data changes, transactions, procedures and RPCs of the engine.
#include "tests/tools/engine/EngineFixture.h"

namespace standin::test {
namespace {

using Engine_ = EngineFixture;

// One single-row case: sql is the batch, and expected is the row as one() renders it, with columns
// joined by ' | ' and NULL spelled out.
struct ExprCase { const char* sql; const char* expected; };

class ScalarTest : public EngineFixture, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(ScalarTest, EvaluatesLikeSqlServer) {
  EXPECT_EQ(one(GetParam().sql), GetParam().expected) << GetParam().sql;
}

// -7 / 2 truncates toward zero to -3. 1 NOT IN (2, NULL) is unknown, so the result is 'no'. 'abc'
// equals 'ABC  ' when case and trailing spaces are ignored. SUBSTRING from 0 for 3 covers
// positions 0 to 2 and yields 'he'. An eight-digit number converted to varchar(5) gives '*'.
// DATEDIFF counts two month boundaries from January 31 to March 1. The WHILE skips even values,
// adds 1, 3, 5 and 7 to reach 16, and breaks at 9. The recursive CTE counts 1 to 5, which sum to
// 15.
INSTANTIATE_TEST_SUITE_P(Expressions, ScalarTest, ::testing::Values(
    ExprCase{"SELECT 7 / 2, 7 % 3, -7 / 2", "3 | 1 | -3"},
    ExprCase{"SELECT 1.5 * 2, 10 / 4.0", "3.0 | 2.500000"},
    ExprCase{"SELECT 'a' + 'b', N'x' + NULL", "ab | NULL"},
    ExprCase{"SELECT CASE WHEN NULL = NULL THEN 'eq' WHEN 1 IN (2, NULL) THEN 'in' ELSE 'unknown' END", "unknown"},
    ExprCase{"SELECT CASE WHEN 1 NOT IN (2, NULL) THEN 'yes' ELSE 'no' END", "no"},
    ExprCase{"SELECT IIF('abc' = 'ABC  ', 1, 0)", "1"},
    ExprCase{"SELECT IIF('abc' LIKE 'A_C', 1, 0), IIF('a%c' LIKE 'a[%]c', 1, 0), IIF('abc' LIKE '[^a]%', 1, 0)", "1 | 1 | 0"},
    ExprCase{"SELECT ISNULL(NULL, 'z'), COALESCE(NULL, NULL, 3), NULLIF(4, 4)", "z | 3 | NULL"},
    ExprCase{"SELECT LEN('ab  '), DATALENGTH(N'ab'), LEFT('hello', 2), RIGHT('hello', 3), SUBSTRING('hello', 0, 3)", "2 | 4 | he | llo | he"},
    ExprCase{"SELECT UPPER('aé'), LOWER('AB'), LTRIM('  x'), RTRIM('x  ') + '|', REPLACE('aXbx', 'x', '-')", "AÉ | ab | x | x| | a-b-"},
    ExprCase{"SELECT CHARINDEX('B', 'abcb'), CHARINDEX('b', 'abcb', 3), REPLICATE('ab', 3), STUFF('abcdef', 2, 3, 'X')", "2 | 4 | ababab | aXef"},
    ExprCase{"SELECT QUOTENAME('a]b'), QUOTENAME('it''s', ''''), QUOTENAME('x', '\"')", "[a]]b] | 'it''s' | \"x\""},
    ExprCase{"SELECT PARSENAME('srv.db.dbo.t', 1), PARSENAME('srv.db.dbo.t', 3), PARSENAME('[a.b].c', 2), PARSENAME('a.b', 3)", "t | db | a.b | NULL"},
    ExprCase{"SELECT CAST('42' AS int) + 1, CAST(3.7 AS int), CONVERT(varchar(5), 12345678), CAST(1 AS bit)", "43 | 3 | * | 1"},
    ExprCase{"SELECT CONVERT(varchar(10), CAST('2024-02-29T13:45:00' AS datetime), 120)", "2024-02-29"},
    ExprCase{"SELECT DATEADD(day, 1, CAST('2024-02-28' AS date)), DATEDIFF(month, '2024-01-31', '2024-03-01'), DATEPART(year, CAST('2023-05-06' AS date))", "2024-02-29 | 2 | 2023"},
    ExprCase{"SELECT CAST(CAST('2024-01-01 10:00:00.123' AS datetime) AS varchar(30))", "Jan  1 2024 10:00AM"},
    ExprCase{"SELECT CONCAT('a', NULL, 1), CONCAT_WS('-', 'a', NULL, 'b')", "a1 | a-b"},
    ExprCase{"SELECT ABS(-3), CEILING(1.2), FLOOR(-1.2), ROUND(2.345, 2), POWER(2, 10), SIGN(-5)", "3 | 2 | -2 | 2.350 | 1024 | -1"},
    ExprCase{"SELECT 5 & 3, 5 | 3, 5 ^ 3, ~0", "1 | 7 | 6 | -1"},
    ExprCase{"SELECT CAST(SERVERPROPERTY('ProductVersion') AS varchar(30)), convert(tinyint, parsename(cast(serverproperty('ProductVersion') as varchar(30)), 4))", "16.0.1000.6 | 16"},
    ExprCase{"SELECT DB_NAME(), SUSER_SNAME(), USER_NAME(), IS_SRVROLEMEMBER('sysadmin'), IS_ROLEMEMBER('db_owner')", "master | sa | dbo | 1 | 1"},
    ExprCase{"SELECT TRY_CAST('x' AS int), ISNUMERIC('12.5'), ISDATE('2024-13-01')", "NULL | 1 | 0"},
    ExprCase{"SELECT CAST(0x41 AS varchar(2)), CONVERT(varbinary(4), 'AB'), CAST(258 AS binary(2))", "A | 0x4142 | 0x0102"},
    ExprCase{"SELECT CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uniqueidentifier)", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
    ExprCase{"SELECT CAST(12.5 AS money) * 2, CAST(1e3 AS float) / 8", "25.0000 | 125"},
    ExprCase{"DECLARE @a int = 5, @b nvarchar(3) = N'abcdef'; SET @a += 2; SELECT @a, @b", "7 | abc"},
    ExprCase{"DECLARE @i int = 0, @s int = 0; WHILE @i < 10 BEGIN SET @i += 1; IF @i % 2 = 0 CONTINUE; IF @i > 7 BREAK; SET @s += @i END; SELECT @s", "16"},
    ExprCase{"DECLARE @v varchar(10); SELECT @v = 'x' + @v; SELECT ISNULL(@v, 'null')", "null"},
    ExprCase{"DECLARE @v varchar(20) = ''; SELECT @v = @v + x FROM (VALUES ('a'), ('b'), ('c')) t(x); SELECT @v", "abc"},
    ExprCase{"DECLARE @v varchar(20) = '', @n int = 0; SELECT @n = @n + 1, @v = @v + x FROM (VALUES ('b'), ('a'), ('c')) t(x) ORDER BY x DESC; SELECT @v, @n", "cba | 3"},
    ExprCase{"SELECT (SELECT MAX(v) FROM (VALUES (1), (5), (3)) t(v)), (SELECT COUNT(*) FROM (VALUES (1), (NULL)) t(v) WHERE v IS NULL)", "5 | 1"},
    ExprCase{"SELECT EXISTS_TEST = CASE WHEN EXISTS (SELECT 1 WHERE 1 = 0) THEN 1 ELSE 0 END", "0"},
    ExprCase{"WITH n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) SELECT COUNT(*), SUM(i) FROM n", "5 | 15"}
), [](const ::testing::TestParamInfo<ExprCase>& i) { return StatementCaseName("", i.param.sql); });

// number is the first error the batch must report. text, when not null, is the full message,
// checked in the form 'number: text'; when null, only the number is checked.
struct ErrorCase { const char* sql; int number; const char* text; };

class ErrorTest : public EngineFixture, public ::testing::WithParamInterface<ErrorCase> {};

// Each case runs after e_t is created with key PK_e_t and the row (1, 'a'), so the duplicate key,
// NOT NULL and five-character truncation cases have something to hit. The ASSERT stops before
// front() when a batch reported no error.
TEST_P(ErrorTest, ReportsSqlServersError) {
  ok("CREATE TABLE dbo.e_t (id int NOT NULL CONSTRAINT PK_e_t PRIMARY KEY, name varchar(5) NOT NULL)");
  ok("INSERT INTO dbo.e_t VALUES (1, 'a')");
  auto r = run(GetParam().sql);
  ASSERT_FALSE(r.errorNumbers().empty()) << GetParam().sql;
  EXPECT_EQ(r.errorNumbers().front(), GetParam().number) << r.firstError();
  if (GetParam().text) {
    EXPECT_EQ(r.firstError(), std::to_string(GetParam().number) + ": " + GetParam().text);
  }
}

// 'toolong' into varchar(5) reports its first five characters, 'toolo'. The password
// 'X1_pw_named_X' contains the login's own name and gets the same number as the too-simple one.
// The scalar subquery in the last case returns the two rows 1 and 2.
INSTANTIATE_TEST_SUITE_P(Errors, ErrorTest, ::testing::Values(
    ErrorCase{"SELECT 1 +", 102, "Incorrect syntax near '+'."},
    ErrorCase{"SELECT 1 FROM e_t WHERE id = = 1", 102, "Incorrect syntax near '='."},
    ErrorCase{"SELECT @nope", 137, "Must declare the scalar variable \"@nope\"."},
    ErrorCase{"SELECT nope FROM e_t", 207, "Invalid column name 'nope'."},
    ErrorCase{"SELECT * FROM missing_table", 208, "Invalid object name 'missing_table'."},
    ErrorCase{"SELECT CAST('abc' AS int)", 245, "Conversion failed when converting the varchar value 'abc' to data type int."},
    ErrorCase{"INSERT INTO e_t (id) VALUES (2)", 515, "Cannot insert the value NULL into column 'name', table 'master.dbo.e_t'; column does not allow nulls. INSERT fails."},
    ErrorCase{"INSERT INTO e_t VALUES (1, 'b')", 2627, "Violation of PRIMARY KEY constraint 'PK_e_t'. Cannot insert duplicate key in object 'dbo.e_t'. The duplicate key value is (1)."},
    ErrorCase{"INSERT INTO e_t VALUES (3, 'toolong')", 2628, "String or binary data would be truncated in table 'master.dbo.e_t', column 'name'. Truncated value: 'toolo'."},
    ErrorCase{"CREATE TABLE e_t (x int)", 2714, "There is already an object named 'e_t' in the database."},
    ErrorCase{"COMMIT", 3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    ErrorCase{"BEGIN TRAN a; ROLLBACK TRAN b", 6401, "Cannot roll back b. No transaction or savepoint of that name was found."},
    ErrorCase{"SELECT 1 / 0", 8134, "Divide by zero error encountered."},
    ErrorCase{"CREATE LOGIN sa WITH PASSWORD = 'Xy_12345678'", 15025, "The server principal 'sa' already exists."},
    ErrorCase{"CREATE ROLE db_owner", 15023, "User, group, or role 'db_owner' already exists in the current database."},
    ErrorCase{"CREATE LOGIN pw_short WITH PASSWORD = 'Ab1'", 15116, nullptr},
    ErrorCase{"CREATE LOGIN pw_simple WITH PASSWORD = 'abcdefgh12'", 15118, "Password validation failed. The password does not meet the operating system policy requirements because it is not complex enough."},
    ErrorCase{"CREATE LOGIN pw_named WITH PASSWORD = 'X1_pw_named_X'", 15118, nullptr},
    ErrorCase{"DROP LOGIN nobody", 15151, "Cannot drop the login 'nobody', because it does not exist or you do not have permission."},
    ErrorCase{"EXECUTE AS USER = 'nobody'", 15517, "Cannot execute as the database principal because the principal \"nobody\" does not exist, this type of principal cannot be impersonated, or you do not have permission."},
    ErrorCase{"EXEC sp_addrolemember 'NoRole', 'dbo'", 15151, "Cannot alter the role 'NoRole', because it does not exist or you do not have permission."},
    ErrorCase{"EXEC no_such_proc", 2812, "Could not find stored procedure 'no_such_proc'."},
    ErrorCase{"RAISERROR('custom %s %d', 16, 1, 'text', 42)", 50000, "custom text 42"},
    ErrorCase{"THROW 50001, 'thrown', 1", 50001, "thrown"},
    ErrorCase{"MERGE e_t USING e_t s ON 1 = 1 WHEN MATCHED THEN DELETE;", 40512, nullptr},
    ErrorCase{"SELECT nofunc(1)", 195, nullptr},
    ErrorCase{"SELECT dbo.nofunc(1)", 4121, "Cannot find either column \"dbo\" or the user-defined function or aggregate \"dbo.nofunc\", or the name is ambiguous."},
    ErrorCase{"SELECT name, COUNT(*) FROM e_t GROUP BY id", 8120, "Column 'e_t.name' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause."},
    ErrorCase{"EXEC sp_who", 40512, "The stand-in does not support the system procedure 'sp_who'."},
    ErrorCase{"SELECT (SELECT id FROM e_t UNION ALL SELECT 2)", 512, nullptr}
), [](const ::testing::TestParamInfo<ErrorCase>& i) {
  // Test names come from StatementCaseName, with an Error prefix followed by the expected number.
  return StatementCaseName("Error" + std::to_string(i.param.number), i.param.sql);
});

// CHECK_POLICY = OFF lets a one-character password through, where policy rejects even 'Ab1' with
// 15116, and the new login can connect with it.
TEST_F(Engine_, CheckPolicyOffAcceptsAnyPassword) {
  ok("CREATE LOGIN lax WITH PASSWORD = 'a', CHECK_POLICY = OFF");
  EXPECT_TRUE(connect("lax", "a") != nullptr);
}

// Three kinds of failure are tested. Divide by zero is a statement error: the first SELECT sends
// its columns with no rows, and 'after' still runs. A failed conversion ends the batch, leaving
// one empty set, and 'after' never arrives. A syntax error stops the batch before anything runs,
// so there are no sets and only error 156.
TEST_F(Engine_, StatementErrorLetsTheBatchGoOnButBatchAbortStopsIt) {
  // a run-time error comes after its result's columns
  auto r = run("SELECT 1/0; SELECT 'after'");
  ASSERT_EQ(r.sets.size(), 2u);
  EXPECT_TRUE(r.sets[0].rows.empty());
  EXPECT_EQ(rowsOf(r.sets[1]), std::vector<std::string>{"after"});
  r = run("SELECT CAST('x' AS int); SELECT 'after'");
  ASSERT_EQ(r.sets.size(), 1u);
  EXPECT_TRUE(r.sets[0].rows.empty());
  r = run("SELECT 1 SELECT FROM");   // a syntax error runs nothing
  EXPECT_TRUE(r.sets.empty());
  EXPECT_EQ(r.errorNumbers(), std::vector<int>{156});
}

// The rows a streaming query produced before a run-time error reach the client before
// the error; a query that sorts or groups has produced none.
TEST_F(Engine_, RunTimeErrorFollowsTheRowsProducedBeforeIt) {
  // The third row has v = 0. A plain scan sends rows 1 and 2 (10 / 1 and 10 / 2) before id 3
  // fails. Sorting by v and summing both need every row first, so the error comes before any row.
  // Each query still sends one set of columns and the single 8134.
  ok("CREATE TABLE rt (id int PRIMARY KEY, v int); INSERT INTO rt VALUES (1, 1), (2, 2), (3, 0), (4, 4)");
  struct Case { const char* sql; std::vector<std::string> rows; };
  for (const Case& c : {Case{"SELECT id, 10 / v FROM rt", {"1 | 10", "2 | 5"}},
                        Case{"SELECT id, 10 / v FROM rt ORDER BY v DESC", {}},
                        Case{"SELECT SUM(10 / v) FROM rt", {}}}) {
    auto r = run(c.sql);
    ASSERT_EQ(r.sets.size(), 1u) << c.sql;
    EXPECT_EQ(rowsOf(r.sets[0]), c.rows) << c.sql;
    EXPECT_EQ(r.errorNumbers(), std::vector<int>{8134}) << c.sql;
  }
  EXPECT_TRUE(run("SELECT nope FROM rt").sets.empty());   // a binding error comes before any result
}

TEST_F(Engine_, TablesJoinsGroupingAndOrdering) {
  ok("CREATE TABLE d (id int PRIMARY KEY, name nvarchar(20)); CREATE TABLE emp (id int IDENTITY(1,1) PRIMARY KEY, dept int NULL, name varchar(20), pay decimal(10,2));"
     "INSERT INTO d VALUES (1, N'Sales'), (2, N'Dev'), (3, N'Empty');"
     "INSERT INTO emp (dept, name, pay) VALUES (1, 'ann', 100.50), (2, 'bob', 200), (2, 'cid', 300), (NULL, 'dan', 50)");
  // The LEFT JOIN keeps Empty with COUNT(e.id) 0 and SUM NULL. Dev sums 200 + 300 to 500.00. dan,
  // whose dept is NULL, joins no department.
  EXPECT_EQ(rows("SELECT d.name, COUNT(e.id), SUM(e.pay) FROM d LEFT JOIN emp e ON e.dept = d.id GROUP BY d.name ORDER BY d.name"),
            (std::vector<std::string>{"Dev | 2 | 500.00", "Empty | 0 | NULL", "Sales | 1 | 100.50"}));
  // LIKE 'd%' matches only N'Dev', ignoring case, so bob and cid from dept 2 come back in
  // descending order.
  EXPECT_EQ(rows("SELECT e.name FROM emp e WHERE e.dept IN (SELECT id FROM d WHERE name LIKE 'd%') ORDER BY e.name DESC"),
            (std::vector<std::string>{"cid", "bob"}));
  EXPECT_EQ(rows("SELECT TOP (2) name FROM emp ORDER BY pay DESC"), (std::vector<std::string>{"cid", "bob"}));
  // 50 PERCENT of four rows is the first two by id.
  EXPECT_EQ(rows("SELECT TOP 50 PERCENT name FROM emp ORDER BY id"), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(rows("SELECT DISTINCT dept FROM emp WHERE dept IS NOT NULL ORDER BY dept"), (std::vector<std::string>{"1", "2"}));
  // Only dept 2 has more than one employee, and its highest pay is 300.00.
  EXPECT_EQ(rows("SELECT dept, MAX(pay) m FROM emp GROUP BY dept HAVING COUNT(*) > 1"), (std::vector<std::string>{"2 | 300.00"}));
  // CROSS APPLY over an aggregate yields one row per department, including Empty with a count of
  // 0.
  EXPECT_EQ(rows("SELECT d.name, x.cnt FROM d CROSS APPLY (SELECT COUNT(*) cnt FROM emp WHERE emp.dept = d.id) x ORDER BY 1"),
            (std::vector<std::string>{"Dev | 2", "Empty | 0", "Sales | 1"}));
  // id 4 is dan, whose NULL dept makes the scalar subquery NULL.
  EXPECT_EQ(rows("SELECT e.name, (SELECT name FROM d WHERE d.id = e.dept) FROM emp e WHERE e.id = 4"), (std::vector<std::string>{"dan | NULL"}));
  // 'BOB ' matches 'bob' when case and trailing spaces are ignored. UNION adds 'zed', and ORDER BY
  // 1 sorts on the first column.
  EXPECT_EQ(rows("SELECT name FROM emp WHERE name = 'BOB ' UNION SELECT 'zed' ORDER BY 1"), (std::vector<std::string>{"bob", "zed"}));
  // a.id + 1 = b.id pairs 1 with 2 and 2 with 3; Empty has no successor.
  EXPECT_EQ(rows("SELECT a.name, b.name FROM d a JOIN d b ON a.id + 1 = b.id ORDER BY a.id"), (std::vector<std::string>{"Sales | Dev", "Dev | Empty"}));
}

// IDENTITY(10,5) gives the three inserted rows the ids 10, 15 and 20, each with the default v of
// 7. The INSERT sends no set, so the last set is the SELECT's.
TEST_F(Engine_, DataChangesCountRowsAndKeepIdentities) {
  ok("CREATE TABLE t (id int IDENTITY(10,5) PRIMARY KEY, v int DEFAULT 7, s varchar(3) NULL)");
  auto r = run("INSERT INTO t (s) VALUES ('a'), ('b'), ('c'); SELECT @@ROWCOUNT, SCOPE_IDENTITY(), @@IDENTITY, IDENT_CURRENT('t')");
  EXPECT_EQ(rowsOf(r.sets.back()), std::vector<std::string>{"3 | 20 | 20 | 20"});
  // Rows b (id 15) and c (id 20) get 7 + 15 = 22 and 7 + 20 = 27, as the next line checks.
  EXPECT_EQ(one("UPDATE t SET v = v + id WHERE s <> 'a'; SELECT @@ROWCOUNT"), "2");
  EXPECT_EQ(rows("SELECT id, v FROM t ORDER BY id"), (std::vector<std::string>{"10 | 7", "15 | 22", "20 | 27"}));
  EXPECT_EQ(one("DELETE FROM t WHERE v > 20; SELECT @@ROWCOUNT"), "2");
  // Only id 10 is left after the DELETE. Its copy takes 25, the step after 20, so deleted ids are
  // not reused.
  EXPECT_EQ(one("INSERT INTO t (s) SELECT s FROM t; SELECT MAX(id) FROM t"), "25");
  EXPECT_EQ(errorOf("INSERT INTO t (id, s) VALUES (1, 'x')"), 544);
  // With IDENTITY_INSERT on, the row gets 100. After it is turned off, the next generated id is
  // 105, one step past the highest explicit value.
  EXPECT_EQ(one("SET IDENTITY_INSERT t ON; INSERT INTO t (id, s) VALUES (100, 'x'); SET IDENTITY_INSERT t OFF; INSERT INTO t (s) VALUES ('y'); SELECT MAX(id) FROM t"), "105");
  EXPECT_EQ(one("UPDATE t SET s = x.n FROM t JOIN (SELECT 100 AS i, 'j' AS n) x ON x.i = t.id; SELECT s FROM t WHERE id = 100"), "j");
}

TEST_F(Engine_, RollbackUndoesDataAndCatalogChanges) {
  ok("CREATE TABLE keep (v int); INSERT INTO keep VALUES (1)");
  // Inside outer_t, keep gets a second row, and a table and a login are created. Rolling back to
  // sp undoes only the DELETE, so COUNT shows 2. @@TRANCOUNT stays 1 because the transaction stays
  // open. Rolling back outer_t then brings the count to 0 and undoes the insert, the table and the
  // login.
  auto r = run("BEGIN TRAN outer_t; INSERT INTO keep VALUES (2); CREATE TABLE gone (x int); CREATE LOGIN tx_login WITH PASSWORD = 'Str0ng_Pa55!';"
               "SAVE TRAN sp; DELETE FROM keep; ROLLBACK TRAN sp; SELECT COUNT(*) FROM keep; SELECT @@TRANCOUNT; ROLLBACK TRAN outer_t; SELECT @@TRANCOUNT");
  ASSERT_EQ(r.firstError(), "");
  ASSERT_EQ(r.sets.size(), 3u);
  EXPECT_EQ(rowsOf(r.sets[0]), std::vector<std::string>{"2"});
  EXPECT_EQ(rowsOf(r.sets[1]), std::vector<std::string>{"1"});
  EXPECT_EQ(rowsOf(r.sets[2]), std::vector<std::string>{"0"});
  EXPECT_EQ(r.events.front(), "begin");
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), "rollback"), r.events.end());
  EXPECT_EQ(one("SELECT COUNT(*) FROM keep"), "1");
  EXPECT_EQ(one("SELECT OBJECT_ID('gone')"), "NULL");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sys.server_principals WHERE name = 'tx_login'"), "0");
  // nested BEGIN only counts; COMMIT of the outer level makes the changes stay
  EXPECT_EQ(one("BEGIN TRAN; BEGIN TRAN; INSERT INTO keep VALUES (3); COMMIT; SELECT @@TRANCOUNT"), "1");
  // The outer COMMIT makes row 3 stay, so keep holds the original 1 and 3.
  EXPECT_EQ(one("COMMIT; SELECT COUNT(*) FROM keep"), "2");
  // a failing statement undoes only itself
  ok("CREATE TABLE pk (id int PRIMARY KEY)");
  // The duplicate 1 fails the whole INSERT, so neither 1 nor 2 stays and the table is empty.
  run("INSERT INTO pk VALUES (1), (2), (1)");
  EXPECT_EQ(one("SELECT COUNT(*) FROM pk"), "0");
}

// Role memberships that another session adds outside a transaction stay after that session ends.
// This includes the one added from inside a WHILE and an IF, so u1 and u2 give 2. The role created
// inside the open transaction does not stay.
TEST_F(Engine_, WorkOutsideATransactionOutlivesTheSession) {
  ok("CREATE DATABASE ends; USE ends; CREATE ROLE r1; CREATE USER u1 WITHOUT LOGIN; CREATE USER u2 WITHOUT LOGIN; USE master");
  {
    auto other = connect("sa", kSaPassword, "ends");
    ok("EXEC sp_addrolemember 'r1', 'u1'", other.get());
    ok("DECLARE @n int = 0; WHILE @n < 1 BEGIN SET @n += 1; IF @n = 1 EXEC sp_addrolemember 'r1', 'u2' END", other.get());
    ok("BEGIN TRAN; CREATE ROLE r_open", other.get());   // an open transaction ends with the session
  }
  EXPECT_EQ(one("USE ends; SELECT COUNT(*) FROM sys.database_role_members WHERE role_principal_id = DATABASE_PRINCIPAL_ID('r1')"), "2");
  EXPECT_EQ(one("USE ends; SELECT COUNT(*) FROM sys.database_principals WHERE name = 'r_open'"), "0");
}

// The ERROR_ functions read the caught error: divide by zero shows as 8134 with severity 16, and
// RAISERROR shows state 2 with %d filled by 5. A bare THROW in CATCH rethrows 50010 and ends the
// batch, so 'not reached' sends no set. RAISERROR at severity 5 arrives as an info message next to
// the PRINT output.
TEST_F(Engine_, TryCatchAndErrorFunctions) {
  EXPECT_EQ(one("BEGIN TRY SELECT 1/0 END TRY BEGIN CATCH SELECT ERROR_NUMBER(), ERROR_SEVERITY(), ERROR_MESSAGE() END CATCH"),
            "8134 | 16 | Divide by zero error encountered.");
  EXPECT_EQ(one("BEGIN TRY RAISERROR('r %d', 16, 2, 5) END TRY BEGIN CATCH SELECT ERROR_NUMBER(), ERROR_STATE(), ERROR_MESSAGE() END CATCH"),
            "50000 | 2 | r 5");
  auto r = run("BEGIN TRY THROW 50010, 'inner', 3 END TRY BEGIN CATCH THROW END CATCH; SELECT 'not reached'");
  EXPECT_EQ(r.errorNumbers(), std::vector<int>{50010});
  EXPECT_TRUE(r.sets.empty());
  r = run("PRINT 'hello'; RAISERROR('note', 5, 1)");
  EXPECT_EQ(r.infos(), (std::vector<std::string>{"hello", "note"}));
}

// add_them returns @a and sets @sum to @a + @b. Positional 1, 2 give a sum of 3 and a return code
// of 1. Named arguments in any order, with @b left at its default, give 5 + 10 = 15. Leaving out
// @a fails, and so does passing a fourth argument.
TEST_F(Engine_, ProceduresWithNamedPositionalAndOutputArguments) {
  ok("CREATE PROCEDURE dbo.add_them @a int, @b int = 10, @sum int OUTPUT AS BEGIN SET @sum = @a + @b; RETURN @a END");
  EXPECT_EQ(one("DECLARE @s int, @rc int; EXEC @rc = add_them 1, 2, @s OUTPUT; SELECT @s, @rc"), "3 | 1");
  EXPECT_EQ(one("DECLARE @s int; EXEC add_them @sum = @s OUTPUT, @a = 5; SELECT @s"), "15");
  EXPECT_EQ(errorOf("EXEC add_them"), 201);
  EXPECT_EQ(errorOf("EXEC add_them 1, 2, 3, 4"), 8144);
  RecordingSink sink;
  std::vector<RpcParam> params(3);
  params[0].name = u"@a"; params[0].value = int64_t(4); params[0].type = TypeInfo{SqlType::Int, 4, 10, 0};
  params[1].name = u"@sum"; params[1].type = TypeInfo{SqlType::Int, 4, 10, 0}; params[1].output = true;
  params[2].name = u"@b"; params[2].value = int64_t(6); params[2].type = TypeInfo{SqlType::Int, 4, 10, 0};
  // Over RPC, named arguments in another order give @sum = 4 + 6 = 10 as the single returned
  // output value. The status 4 is the RETURN of @a.
  sa->executeRpc(u"add_them", params, sink);
  ASSERT_EQ(sink.firstError(), "");
  ASSERT_EQ(sink.returns.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(sink.returns[0].value), 10);
  EXPECT_EQ(sink.statuses, std::vector<int32_t>{4});
}

TEST_F(Engine_, RpcExecuteSqlAndPreparedStatements) {
  ok("CREATE TABLE r (id int, name nvarchar(10)); INSERT INTO r VALUES (1, N'one'), (2, N'two')");
  TypeInfo nv{SqlType::NVarChar, 4000, 0, 0}, in{SqlType::Int, 4, 10, 0};
  {
    // sp_executesql takes the statement, then the declarations, then the named values.
    RecordingSink sink;
    std::vector<RpcParam> p(3);
    p[0].value = u16(u"SELECT name FROM r WHERE id = @id"); p[0].type = nv;
    p[1].value = u16(u"@id int"); p[1].type = nv;
    p[2].name = u"@id"; p[2].value = int64_t(2); p[2].type = in;
    sa->executeRpc(u"sp_executesql", p, sink);
    ASSERT_EQ(sink.firstError(), "");
    ASSERT_EQ(sink.sets.size(), 1u);
    EXPECT_EQ(rowsOf(sink.sets[0]), std::vector<std::string>{"two"});
  }
  int handle = 0;
  {
    // sp_prepexec takes an output handle slot, the declarations, the statement and positional
    // values. It runs the statement with 1 and returns a nonzero handle as its only output value.
    RecordingSink sink;
    std::vector<RpcParam> p(4);
    p[0].type = in; p[0].output = true;
    p[1].value = u16(u"@id int"); p[1].type = nv;
    p[2].value = u16(u"SELECT name FROM r WHERE id = @id"); p[2].type = nv;
    p[3].value = int64_t(1); p[3].type = in;
    sa->executeRpc(u"sp_prepexec", p, sink);
    ASSERT_EQ(sink.firstError(), "");
    ASSERT_EQ(sink.returns.size(), 1u);
    handle = int(std::get<int64_t>(sink.returns[0].value));
    EXPECT_NE(handle, 0);
    EXPECT_EQ(rowsOf(sink.sets.at(0)), std::vector<std::string>{"one"});
  }
  {
    RecordingSink sink;
    std::vector<RpcParam> p(2);
    p[0].value = int64_t(handle); p[0].type = in;
    p[1].value = int64_t(2); p[1].type = in;
    // sp_execute takes the handle followed by positional values, here 2.
    sa->executeRpc(u"sp_execute", p, sink);
    EXPECT_EQ(rowsOf(sink.sets.at(0)), std::vector<std::string>{"two"});
    std::vector<RpcParam> u(1);
    u[0].value = int64_t(handle); u[0].type = in;
    RecordingSink s2;
    sa->executeRpc(u"sp_unprepare", u, s2);
    EXPECT_EQ(s2.firstError(), "");
    RecordingSink s3;
    // The handle no longer works after sp_unprepare, so the same call fails.
    sa->executeRpc(u"sp_execute", p, s3);
    EXPECT_EQ(s3.errorNumbers(), std::vector<int>{8179});
  }
}

// ROWCOUNT 2 cuts the ordered result to its first two rows. SET ROWCOUNT 0 at the end of the batch
// lifts the limit, so the next query on the same session returns all three rows.
TEST_F(Engine_, SetRowcountLimitsResults) {
  EXPECT_EQ(rows("SET ROWCOUNT 2; SELECT v FROM (VALUES (1), (2), (3)) t(v) ORDER BY v; SET ROWCOUNT 0"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(rows("SELECT v FROM (VALUES (1), (2), (3)) t(v) ORDER BY v").size(), 3u);
}

// A # table is visible to its own session through tempdb.. naming. Another session gets NULL from
// OBJECT_ID and 208 when it selects from the table.
TEST_F(Engine_, TemporaryTablesBelongToTheirSession) {
  ok("CREATE TABLE #tmp (id int); INSERT INTO #tmp VALUES (1)");
  EXPECT_NE(one("SELECT OBJECT_ID('tempdb..#tmp')"), "NULL");
  auto other = connect("sa", kSaPassword);
  EXPECT_EQ(one("SELECT OBJECT_ID('tempdb..#tmp')", other.get()), "NULL");
  EXPECT_EQ(errorOf("SELECT * FROM #tmp", other.get()), 208);
  // a temporary table created by dynamic SQL ends with it
  EXPECT_EQ(one("EXEC('CREATE TABLE #inner (x int)'); SELECT OBJECT_ID('tempdb..#inner')"), "NULL");
}

TEST_F(Engine_, SessionStatementsOfTheDataLayer) {
  EXPECT_EQ(one("select @@TRANCOUNT"), "0");
  auto r = rows("SELECT connection_id FROM sys.dm_exec_requests connection WHERE session_id = " + std::to_string(sa->spid()));
  ASSERT_EQ(r.size(), 1u);
  // connection_id comes back as 36 characters, the text form of a uniqueidentifier.
  EXPECT_EQ(r[0].size(), 36u);
  EXPECT_EQ(one("if Object_ID('dbo.nothing') is null select 0 else select 1"), "0");
  ok("CREATE TABLE dbo.something (x int)");
  EXPECT_EQ(one("if Object_ID('dbo.something') is null select 0 Cnt else select 1 Cnt"), "1");
  // BEGIN and COMMIT take the transaction name from variables. Two variables holding the same
  // 'work1' match, and the count returns to 0.
  auto t = run("Declare @t varchar(6) = 'work1'; Begin transaction @t; select @@TRANCOUNT; Declare @u varchar(6) = 'work1'; Commit transaction @u; select @@TRANCOUNT");
  EXPECT_EQ(t.firstError(), "");
  EXPECT_EQ(t.events.front(), "begin");
  EXPECT_EQ(rowsOf(t.sets.back()), std::vector<std::string>{"0"});
  // USE sends an info message and changes the session's current database as currentDatabase()
  // reports it.
  auto u = run("USE tempdb; SELECT DB_NAME()");
  EXPECT_EQ(rowsOf(u.sets.back()), std::vector<std::string>{"tempdb"});
  EXPECT_EQ(u.infos(), std::vector<std::string>{"Changed database context to 'tempdb'."});
  EXPECT_EQ(sa->currentDatabase(), u"tempdb");
}

}  // namespace
}  // namespace standin::test
