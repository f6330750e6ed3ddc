#include "tests/tools/FakeEngine.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "tools/standin/tds/Text.h"

namespace standin::fake {

namespace {

using tds::utf16ToUtf8;
using tds::utf8ToUtf16;

// The number and severity are passed through unchecked; state is not set here, and the RAISERROR
// branch fills it in afterwards.
Message msg(int number, int severity, const std::string& text) {
  Message m;
  m.number = number;
  m.severity = severity;
  m.text = utf8ToUtf16(text);
  return m;
}

// Length, precision and scale default to 0, so fixed-size types need only a name and a type;
// types() passes -1 as the length of the max columns. nullable is left as Column sets it, and
// notNullTypes clears it.
Column col(const char* name, SqlType t, int length = 0, int precision = 0, int scale = 0) {
  Column c;
  c.name = utf8ToUtf16(name);
  c.type = TypeInfo{t, length, precision, scale};
  return c;
}

class FakeEngine;

class FakeSession : public Session {
public:
  // Both are fixed at login: the spid comes from FakeEngine's counter, and the encrypted flag is
  // used only to answer the encrypt_option query.
  FakeSession(uint16_t spid, bool encrypted) : spid_(spid), encrypted_(encrypted) {}
  uint16_t spid() const override { return spid_; }
  // Always master; USE MASTER is accepted, but no statement changes the database.
  u16 currentDatabase() const override { return u"master"; }
  uint64_t transactionDescriptor() const override { return tran_; }

  // Splits on every newline and ';' without regard to quotes, so a ';' inside a string literal
  // also splits it. Example: "SET NOCOUNT ON;SELECT 1\r\n" gives "SET NOCOUNT ON", "SELECT 1\r"
  // and "", which become "SET NOCOUNT ON" and "SELECT 1" after trimming; the empty piece is
  // skipped.
  void executeBatch(const u16& sql16, ResultSink& sink) override {
    std::string sql = utf16ToUtf8(sql16);
    // One statement per line or ';' (enough for the client tests).
    std::string cur;
    std::vector<std::string> stmts;
    for (char c : sql) {
      if (c == '\n' || c == ';') { stmts.push_back(cur); cur.clear(); }
      else cur.push_back(c);
    }
    // The piece after the last separator is always pushed, even when it is empty; the empty check
    // below drops it.
    stmts.push_back(cur);
    // Taken by value because the trimming below edits it in place.
    for (std::string s : stmts) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
      if (s.empty()) continue;
      // A cancel seen between statements skips the rest of the batch, and the skipped statements
      // send no done.
      if (cancelRequested) return;
      statement(s, sink);
    }
  }

  // The branches are tried in order and the first match wins. Keyword tests use the upper-cased
  // copy, while the regexes run case-insensitively on the original, so captured text keeps its
  // case. The order matters: the WHILE-with-SELECT branch must come before the WAITFOR/WHILE
  // branch, and the exact encrypt_option query is not caught by the SELECT regexes because they
  // need a number or an N'...' literal.
  void statement(const std::string& s, ResultSink& sink) {
    std::smatch m;
    std::string upper = s;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // SET, USE MASTER and DECLARE are no-ops that end with a count-less done.
    if (upper.rfind("SET ", 0) == 0 || upper == "USE MASTER" || upper.rfind("DECLARE ", 0) == 0) {
      sink.done(DoneKind::Done, false, 0, false, 0);
    } else if (std::regex_match(s, m, std::regex(R"(PRINT\s+N?'(.*)')", std::regex::icase))) {
      // Number 0 and severity 0 make this an informational message. The greedy (.*) runs to the
      // last quote, so PRINT 'a' + 'b' prints a' + 'b.
      sink.message(msg(0, 0, m[1]));
      sink.done(DoneKind::Done, false, 0, false, 0);
    } else if (std::regex_match(s, m, std::regex(R"(RAISERROR\s*\(\s*N?'(.*)'\s*,\s*(\d+)\s*,\s*(\d+)\s*\))", std::regex::icase))) {
      // Number 50000, with the severity taken from the second argument and the state from the
      // third. The digits were matched by \d+, so stoi gets only digits.
      Message e = msg(50000, std::stoi(m[2]), m[1]);
      e.state = std::stoi(m[3]);
      sink.message(e);
      // The done's error flag follows severity: RAISERROR('x', 16, 1) sets it, and severity 10
      // does not.
      sink.done(DoneKind::Done, false, 0, e.severity > 10, 0);
    } else if (std::regex_match(s, m, std::regex(R"(SELECT\s+(-?\d+)(?:\s+AS\s+(\w+))?)", std::regex::icase))) {
      // SELECT -42 AS v gives one Int column named v holding -42; without AS the column name is
      // empty.
      sink.columns({col(m[2].matched ? std::string(m[2]).c_str() : "", SqlType::Int)});
      sink.row({Value(int64_t(std::stoll(m[1])))});
      // Count 1 with the same 0xC1 current-command value that every row-returning reply here uses.
      sink.done(DoneKind::Done, true, 1, false, 0xC1);
    } else if (std::regex_match(s, m, std::regex(R"(SELECT\s+N'(.*)'(?:\s+AS\s+(\w+))?)", std::regex::icase))) {
      // An N'...' literal becomes one NVarChar(100) column holding the text between the first and
      // last quotes.
      sink.columns({col(m[2].matched ? std::string(m[2]).c_str() : "", SqlType::NVarChar, 100)});
      sink.row({Value(utf8ToUtf16(m[1]))});
      sink.done(DoneKind::Done, true, 1, false, 0xC1);
    } else if (upper.rfind("WHILE ", 0) == 0 && upper.find("SELECT") != std::string::npos) {
      // A loop of one-row results, one a millisecond until cancelled (30 s at most).
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Each iteration is a complete one-row result set with its own columns and done. The loop
      // ends on cancel or after 30 s, and no further done follows.
      for (int64_t i = 0; !cancelRequested && std::chrono::steady_clock::now() < until; ++i) {
        sink.columns({col("i", SqlType::Int)});
        sink.row({Value(i)});
        sink.done(DoneKind::Done, true, 1, false, 0xC1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (upper.rfind("WAITFOR", 0) == 0 || upper.rfind("WHILE ", 0) == 0) {   // long statements
      // WAITFOR, or a WHILE without SELECT, just waits in 5 ms sleeps until a cancel or 30 s; a
      // cancelled wait sends no done.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!cancelRequested && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!cancelRequested) sink.done(DoneKind::Done, false, 0, false, 0);
    } else if (upper == "BEGIN TRANSACTION" || upper == "BEGIN TRAN") {
      // The descriptor comes from the shared counter, so a session's first transaction is 101; a
      // second BEGIN simply replaces it.
      tran_ = ++counter_;
      sink.transactionBegun(tran_);
      sink.done(DoneKind::Done, false, 0, false, 0);
    } else if (upper == "COMMIT" || upper == "ROLLBACK") {
      // COMMIT and ROLLBACK report whatever tran_ holds, even 0 when nothing is open.
      if (upper == "COMMIT") sink.transactionCommitted(tran_);
      else sink.transactionRolledBack(tran_);
      // Cleared so that SELECT @@TRANCOUNT then reads 0.
      tran_ = 0;
      sink.done(DoneKind::Done, false, 0, false, 0);
    } else if (std::regex_match(s, m, std::regex(R"(ROWS\s+(\d+))", std::regex::icase))) {
      sink.columns({col("n", SqlType::Int), col("s", SqlType::NVarChar, 50)});
      // ROWS 3 sends rows (0, "row 0") to (2, "row 2").
      long n = std::stol(m[1]);
      // A cancel stops the rows early, but the done below still reports n.
      for (long i = 0; i < n && !cancelRequested; ++i)
        sink.row({Value(int64_t(i)), Value(utf8ToUtf16("row " + std::to_string(i)))});
      // Unlike ROWS, the count here is the number of rows actually produced before the cancel or
      // the 30 s limit.
      sink.done(DoneKind::Done, true, uint64_t(n), false, 0xC1);
    } else if (upper == "STREAM") {   // a row a millisecond until cancelled (30 s at most)
      sink.columns({col("n", SqlType::Int)});
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int64_t n = 0;
      while (!cancelRequested && std::chrono::steady_clock::now() < until) {
        sink.row({Value(n++)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      sink.done(DoneKind::Done, true, uint64_t(n), false, 0xC1);
    } else if (upper == "SELECT ENCRYPT_OPTION FROM SYS.DM_EXEC_CONNECTIONS WHERE SESSION_ID = @@SPID") {
      // Matches only this exact query text (after upper-casing) and answers TRUE or FALSE from the
      // login's encrypted flag.
      sink.columns({col("encrypt_option", SqlType::NVarChar, 40)});
      sink.row({Value(utf8ToUtf16(encrypted_ ? "TRUE" : "FALSE"))});
      sink.done(DoneKind::Done, true, 1, false, 0xC1);
    } else if (upper == "SELECT @@TRANCOUNT AS N") {
      sink.columns({col("n", SqlType::Int)});
      // Nesting is not tracked: the answer is 1 while any transaction descriptor is held,
      // otherwise 0.
      sink.row({Value(int64_t(tran_ ? 1 : 0))});
      sink.done(DoneKind::Done, true, 1, false, 0xC1);
    } else if (upper == "NOTNULL") {
      notNullTypes(sink);
    } else if (upper == "TYPES") {
      types(sink);
    } else {
      // Anything else fails with number 2812, severity 16, and an error done, so the client sees a
      // failed statement.
      sink.message(msg(2812, 16, "The fake engine does not know: " + s));
      sink.done(DoneKind::Done, false, 0, true, 0);
    }
  }

  // One column per supported type, one row of edge and sample values, and one all-NULL row. The
  // column order is what the LiveFake types test indexes by position.
  void types(ResultSink& sink) {
    std::vector<Column> cols = {
        col("ti", SqlType::TinyInt), col("si", SqlType::SmallInt), col("i", SqlType::Int), col("bi", SqlType::BigInt),
        col("b", SqlType::Bit), col("dec", SqlType::Decimal, 0, 10, 2), col("num", SqlType::Numeric, 0, 38, 6),
        col("m", SqlType::Money), col("sm", SqlType::SmallMoney), col("f", SqlType::Float), col("r", SqlType::Real),
        col("dt", SqlType::DateTime), col("sdt", SqlType::SmallDateTime), col("dt2", SqlType::DateTime2, 0, 0, 7),
        col("d", SqlType::Date), col("t", SqlType::Time, 0, 0, 3), col("c", SqlType::Char, 5),
        col("vc", SqlType::VarChar, 20), col("nc", SqlType::NChar, 3), col("nvc", SqlType::NVarChar, 20),
        col("vcmax", SqlType::VarChar, -1), col("nvcmax", SqlType::NVarChar, -1), col("bin", SqlType::Binary, 4),
        col("vb", SqlType::VarBinary, 10), col("vbmax", SqlType::VarBinary, -1), col("g", SqlType::UniqueIdentifier),
        col("x", SqlType::Xml)};
    sink.columns(cols);
    // 2024-02-29 13:45:30.1234567 : days since 0001-01-01 = 738944
    DateTimeValue dt{738944, (13 * 3600 + 45 * 60 + 30) * 10000000LL + 1234567};
    Guid g = {0x6F, 0x96, 0x19, 0xFF, 0x8B, 0x86, 0xD0, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
    // The max columns get long values: 9000 characters of varchar, 10000 of nvarchar, and 70000
    // bytes of varbinary.
    std::u16string longText(10000, u'x');
    // Values are in column order. Decimal{unscaled, scale}: {-1234567, 2} is -12345.67, the money
    // value {1234567890123, 4} is 123456789.0123, and {-2147483, 4} is -214.7483. The date column
    // gets ticks 0, and the time column gets day 0 with ticks ending in .123.
    std::vector<Value> row = {
        int64_t(255), int64_t(-32768), int64_t(-2147483647 - 1), int64_t(9223372036854775807LL), int64_t(1),
        Decimal{-1234567, 2}, Decimal{(__int128)123456789012LL * 1000000 + 5, 6}, Decimal{1234567890123LL, 4},
        Decimal{-2147483, 4}, 0.1, 2.5, dt, DateTimeValue{738944, (13 * 3600 + 45 * 60) * 10000000LL}, dt,
        DateTimeValue{738944, 0}, DateTimeValue{0, (13 * 3600 + 45 * 60 + 30) * 10000000LL + 1230000},
        utf8ToUtf16("ab"), utf8ToUtf16("caf\xC3\xA9 \xE2\x82\xAC"), utf8ToUtf16("\xC5\x81\xC3\xB3"),
        utf8ToUtf16("\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"), utf8ToUtf16(std::string(9000, 'v')), longText,
        Bytes("\x01\x02", 2), Bytes("\x0A\x0B\x00\xFF", 4), Bytes(70000, '\x5A'), g, utf8ToUtf16("<a b=\"1\">t</a>")};
    sink.row(row);
    sink.row(std::vector<Value>(cols.size()));   // all NULL (NBCROW)
    // The count of 2 covers the value row and the NULL row.
    sink.done(DoneKind::Done, true, 2, false, 0xC1);
  }

  // NOT NULL columns of every type SQL Server sends with a fixed-length code.
  void notNullTypes(ResultSink& sink) {
    // These are the types the TdsFixedLength tests map to one-byte type codes.
    std::vector<Column> cols = {col("ti", SqlType::TinyInt), col("si", SqlType::SmallInt), col("i", SqlType::Int),
                                col("bi", SqlType::BigInt), col("b", SqlType::Bit), col("r", SqlType::Real),
                                col("f", SqlType::Float), col("sm", SqlType::SmallMoney), col("m", SqlType::Money),
                                col("sdt", SqlType::SmallDateTime), col("dt", SqlType::DateTime)};
    // Marking every column NOT NULL is what makes the front end choose the fixed-length codes.
    for (Column& c : cols) c.nullable = false;
    sink.columns(cols);
    DateTimeValue minute{738944, (13 * 3600 + 45 * 60) * 10000000LL};
    // SmallMoney -12345 at scale 4 is -1.2345, and money 922337203685477 × 10000 at scale 4 is
    // 922337203685477.0000.
    sink.row({int64_t(200), int64_t(-300), int64_t(-70000), int64_t(5000000000LL), int64_t(1), 2.5, -0.125,
              Decimal{-12345, 4}, Decimal{__int128{922337203685477LL} * 10000, 4}, minute, minute});
    sink.done(DoneKind::Done, true, 1, false, 0xC1);
  }

  // Dispatches on the procedure name. Calls with no parameter values run their text as a batch,
  // and the others echo their values back, return handles, or apply fake_proc's output rule.
  void executeRpc(const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) override {
    std::string name = utf16ToUtf8(procName);
    // Echo the parameters: one column per parameter, named after it, of its type.
    auto echo = [&](size_t from) {
      std::vector<Column> cols;
      std::vector<Value> row;
      for (size_t i = from; i < params.size(); ++i) {
        Column c;
        // Named parameters lose their leading '@'. An unnamed one is called p plus its absolute
        // index, so the first echoed value of sp_executesql is p2.
        c.name = params[i].name.empty() ? utf8ToUtf16("p" + std::to_string(i)) : params[i].name.substr(1);
        c.type = params[i].type;
        cols.push_back(c);
        row.push_back(params[i].value);
      }
      // With nothing to echo, no result set is sent at all.
      if (cols.empty()) return;
      sink.columns(cols);
      sink.row(row);
      // DoneInProc, because this result lives inside the procedure's reply that the DoneProc below
      // ends.
      sink.done(DoneKind::DoneInProc, true, 1, false, 0xC1);
    };
    // A statement without parameter values runs as a batch (isql prepares everything).
    size_t stmtIndex = name == "sp_prepexec" ? 2 : 0;
    // Up to two (or three) parameters means no values follow the statement, so the text is run
    // through executeBatch.
    if ((name == "sp_executesql" && params.size() <= 2) || (name == "sp_prepexec" && params.size() <= 3)) {
      if (params.size() > stmtIndex) {
        // Only a text value takes the batch path; anything else falls through to the echo branches
        // below.
        if (auto text = std::get_if<u16>(&params[stmtIndex].value)) {
          executeBatch(*text, sink);
          if (name == "sp_prepexec") {
            sink.returnStatus(0);
            // Handles come from the same counter as transaction descriptors, so within a session
            // no handle equals a descriptor.
            sink.returnValue(1, u"@handle", TypeInfo{SqlType::Int}, Value(int64_t(++counter_)));
          } else {
            sink.returnStatus(0);
          }
          sink.done(DoneKind::DoneProc, false, 0, false, 0);
          return;
        }
      }
    }
    if (name == "sp_executesql") {
      // With values present, only the parameters after the first two are echoed.
      echo(2);
      sink.returnStatus(0);
      sink.done(DoneKind::DoneProc, false, 0, false, 0);
    } else if (name == "sp_prepexec" || name == "sp_prepare") {
      // sp_prepare only returns a handle; sp_prepexec also echoes the values from index 3 on.
      if (name == "sp_prepexec") echo(3);
      sink.returnStatus(0);
      sink.returnValue(1, u"@handle", TypeInfo{SqlType::Int}, Value(int64_t(++counter_)));
      sink.done(DoneKind::DoneProc, false, 0, false, 0);
    } else if (name == "sp_execute") {
      // The handle at index 0 is not looked up, so any handle echoes the current values.
      echo(1);
      sink.returnStatus(0);
      sink.done(DoneKind::DoneProc, false, 0, false, 0);
    } else if (name == "sp_unprepare") {
      sink.returnStatus(0);
      sink.done(DoneKind::DoneProc, false, 0, false, 0);
    } else if (name == "dbo.fake_proc" || name == "fake_proc") {
      // Return status 7; every output parameter comes back as input + 1 (integers) or doubled (text).
      sink.returnStatus(7);
      int ordinal = 0;
      for (auto& p : params) {
        // Counts every parameter, input ones too, so each return value carries its parameter's
        // zero-based position. Values other than integers and text come back unchanged.
        ++ordinal;
        if (!p.output) continue;
        Value v = p.value;
        if (auto i = std::get_if<int64_t>(&v)) v = *i + 1;
        else if (auto s = std::get_if<u16>(&v)) v = *s + *s;
        sink.returnValue(ordinal - 1, p.name, p.type, v);
      }
      sink.done(DoneKind::DoneProc, false, 0, false, 0);
    } else {
      // An unknown procedure gets 2812, severity 16, and a DoneProc with the error flag.
      sink.message(msg(2812, 16, "Could not find stored procedure '" + name + "'."));
      sink.done(DoneKind::DoneProc, false, 0, true, 0);
    }
  }

  void transactionManager(TmRequest req, const u16& name, ResultSink& sink) override {
    // Begin replaces any open transaction and remembers its name for the savepoint test below.
    if (req == TmRequest::Begin) {
      tran_ = ++counter_;
      tranName_ = name;
      sink.transactionBegun(tran_);
    } else if (req == TmRequest::Rollback && !name.empty() && name != tranName_) {
      // back to a savepoint: the transaction stays
    } else if (req == TmRequest::Commit || req == TmRequest::Rollback) {
      // Commit and rollback report an event only if a transaction is open. Save and any other
      // request fall through to the done alone.
      if (tran_) {
        if (req == TmRequest::Commit) sink.transactionCommitted(tran_);
        else sink.transactionRolledBack(tran_);
      }
      tran_ = 0;
    }
    // Every transaction-manager request ends with exactly one plain done.
    sink.done(DoneKind::Done, false, 0, false, 0);
  }

  // The fake's only session state is its transaction: rolled back unless kept.
  bool reset(bool keepTransaction, ResultSink& sink) override {
    if (tran_ && !keepTransaction) {
      sink.transactionRolledBack(tran_);
      tran_ = 0;
    }
    // Reset never fails here.
    return true;
  }

private:
  uint16_t spid_;
  bool encrypted_;
  // 0 means no open transaction.
  uint64_t tran_ = 0;
  u16 tranName_;
  // Starts at 100 and is pre-incremented, so the first descriptor or handle is 101.
  uint64_t counter_ = 100;
};

class FakeEngine : public Engine {
public:
  explicit FakeEngine(u16 pw) : pw_(std::move(pw)) {}
  // Only user sa with the engine's password gets in; the third argument is ignored.
  std::unique_ptr<Session> login(const LoginRequest& req, Message& error, std::function<void()>) override {
    if (req.user != u"sa" || req.password != pw_) {
      // 18456 with severity 14, which the WrongPassword test looks for.
      error = msg(18456, 14, "Login failed for user '" + utf16ToUtf8(req.user) + "'.");
      return nullptr;
    }
    // Spids start at 51 and rise by one per login; next_ is atomic so that concurrent logins get
    // distinct spids.
    return std::make_unique<FakeSession>(uint16_t(51 + next_++), req.encrypted);
  }
  // The script text is ignored and only a done is sent.
  void runScript(const u16&, ResultSink& sink) override { sink.done(DoneKind::Done, false, 0, false, 0); }
  u16 serverName() const override { return u"FAKE"; }

private:
  u16 pw_;
  std::atomic<int> next_{0};
};

}  // namespace

std::unique_ptr<Engine> createFakeEngine(const u16& saPassword) { return std::make_unique<FakeEngine>(saPassword); }

}  // namespace standin::fake
