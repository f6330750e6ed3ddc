// corpus_runner: plays conformance corpus files (tools/corpus/README.md) over ODBC
// against the server named by a connection string, and reports every record whose
// outcome differs from the file.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/corpus-runner/CorpusFile.h"
#include "tools/standin/tds/Text.h"

using standin::tds::utf16ToUtf8;
using standin::tds::utf8ToUtf16;

namespace {

#ifndef SQL_SS_XML
// Defined only when the included ODBC headers lack these driver-specific type codes.
#define SQL_SS_XML (-152)
#endif
#ifndef SQL_SS_TIME2
#define SQL_SS_TIME2 (-154)
#endif
#ifndef SQL_SS_VARIANT
#define SQL_SS_VARIANT (-150)
#endif

// One diagnostic record as read by collectDiags.
struct Diag {
  std::string state;
  long native = 0;
  std::string text;       // without the driver prefix
  bool error = false;     // SQLSTATE not of class 01
};

// Everything one execution produced, filled by readResults and readValue and judged by check;
// resultSets and columnNames are parallel, one entry per result that had columns.
struct Outcome {
  std::vector<std::vector<std::string>> resultSets;   // formatted lines per result set with columns
  std::vector<std::vector<std::string>> columnNames;
  std::vector<long long> counts;                      // row counts of results without columns
  std::vector<Diag> diags;
  bool failedCall = false;                            // some call returned SQL_ERROR
  // An error is either a call that returned SQL_ERROR or a diagnostic outside SQLSTATE class 01,
  // so warnings alone never count.
  bool hasError() const {
    if (failedCall) return true;
    for (auto& d : diags) if (d.error) return true;
    return false;
  }
};

// Converts UTF-8 text to the UTF-16 form the wide ODBC calls take.
std::u16string w(const std::string& s) { return utf8ToUtf16(s); }
// Hands the string's own buffer to ODBC, which relies on SQLWCHAR having the layout of char16_t
// and on the string living through the call.
SQLWCHAR* wp(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Removes each leading bracketed tag that drivers put before a message, e.g. "[A][B]Invalid
// column" becomes "Invalid column", then trailing line breaks; an unclosed '[' stops the
// stripping.
std::string stripPrefix(std::string t) {
  while (!t.empty() && t[0] == '[') {
    size_t e = t.find(']');
    if (e == std::string::npos) break;
    t.erase(0, e + 1);
  }
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

void collectDiags(SQLSMALLINT type, SQLHANDLE h, std::vector<Diag>& out) {
  // Reads records 1, 2, ... until SQLGetDiagRecW stops succeeding (SQL_NO_DATA after the last),
  // with 199 as a cap.
  for (SQLSMALLINT i = 1; i < 200; ++i) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> msg(4096);
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, msg.data(), SQLSMALLINT(msg.size()), &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    Diag d;
    d.state = utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(state), 5));
    d.native = native;
    // len is the full message length and can exceed the buffer when the text was truncated, so it
    // is clamped to 4095 characters; a negative len counts as 0.
    size_t n = std::min<size_t>(size_t(std::max<SQLSMALLINT>(len, 0)), msg.size() - 1);
    d.text = stripPrefix(utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(msg.data()), n)));
    // Class 01 holds warnings; every other SQLSTATE marks an error.
    d.error = d.state.rfind("01", 0) != 0;
    out.push_back(d);
  }
}

// Upper-case hex with a 0x prefix: the bytes 01 02 give "0x0102", and no bytes give "0x".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  for (unsigned char c : bytes) { s.push_back(digits[c >> 4]); s.push_back(digits[c & 15]); }
  return s;
}

// Reads one column of the current row as text by the corpus rules. Returns false
// when reading failed (diagnostics are collected).
bool readValue(SQLHSTMT st, SQLUSMALLINT col, SQLSMALLINT type, SQLSMALLINT digits, std::string& out,
               Outcome& o) {
  SQLLEN ind = 0;
  SQLRETURN rc;
  char buf[128];
  // The SQL type reported by SQLDescribeColW picks the C type to fetch as; in the fixed-size cases
  // a failed SQLGetData breaks out of the switch and falls to failed.
  switch (type) {
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL: {
      double d = 0;
      rc = SQLGetData(st, col, SQL_C_DOUBLE, &d, 0, &ind);
      if (!SQL_SUCCEEDED(rc)) break;
      if (ind == SQL_NULL_DATA) { out = "NULL"; return true; }
      // Doubles print with 15 significant digits and reals with 7, so a real 0.1 prints "0.1"
      // rather than "0.100000001490116".
      std::snprintf(buf, sizeof buf, type == SQL_REAL ? "%.7g" : "%.15g", d);
      out = buf;
      return true;
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: {
      SQL_TIMESTAMP_STRUCT ts{};
      rc = SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
      if (!SQL_SUCCEEDED(rc)) break;
      if (ind == SQL_NULL_DATA) { out = "NULL"; return true; }
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", int(ts.year), unsigned(ts.month),
                    unsigned(ts.day), unsigned(ts.hour), unsigned(ts.minute), unsigned(ts.second));
      out = buf;
      // fraction is in nanoseconds, printed as 9 digits and cut to the column's decimal digits:
      // 123400000 with 3 digits gives ".123"; with 0 digits no fraction is printed.
      if (digits > 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, "%09u", unsigned(ts.fraction));
        out += ".";
        out += std::string(frac, size_t(std::min<int>(digits, 9)));
      }
      return true;
    }
    case SQL_TYPE_DATE: {
      SQL_DATE_STRUCT d{};
      rc = SQLGetData(st, col, SQL_C_TYPE_DATE, &d, sizeof d, &ind);
      if (!SQL_SUCCEEDED(rc)) break;
      if (ind == SQL_NULL_DATA) { out = "NULL"; return true; }
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year), unsigned(d.month), unsigned(d.day));
      out = buf;
      return true;
    }
    case SQL_GUID: {
      SQLGUID g{};
      rc = SQLGetData(st, col, SQL_C_GUID, &g, sizeof g, &ind);
      if (!SQL_SUCCEEDED(rc)) break;
      if (ind == SQL_NULL_DATA) { out = "NULL"; return true; }
      // The GUID fields print in upper-case hex grouped 8-4-4-4-12.
      std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(g.Data1),
                    unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                    g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
      out = buf;
      return true;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      std::string bytes;
      // Long values come in 8192-byte chunks; SQL_SUCCESS marks the last chunk,
      // SQL_SUCCESS_WITH_INFO a truncated one, and SQL_NO_DATA means nothing was left.
      for (;;) {
        char chunk[8192];
        rc = SQLGetData(st, col, SQL_C_BINARY, chunk, sizeof chunk, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) goto failed;
        if (ind == SQL_NULL_DATA) { out = "NULL"; return true; }
        // On a truncated chunk ind holds the remaining total or SQL_NO_TOTAL, both meaning the
        // buffer was filled, so the whole chunk is kept.
        size_t got = (ind == SQL_NO_TOTAL || ind > SQLLEN(sizeof chunk)) ? sizeof chunk : size_t(ind);
        bytes.append(chunk, got);
        if (rc == SQL_SUCCESS) break;
      }
      out = hex(bytes);
      return true;
    }
    default: {
      // Integers, decimals, bit, time, text of every kind: the driver's text.
      std::u16string text;
      for (;;) {
        SQLWCHAR chunk[4096];
        rc = SQLGetData(st, col, SQL_C_WCHAR, chunk, sizeof chunk, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) goto failed;
        if (ind == SQL_NULL_DATA) { out = "NULL"; return true; }
        // One of the 4096 slots goes to the terminator, leaving 4095 characters per chunk.
        size_t maxChars = sizeof chunk / sizeof(SQLWCHAR) - 1;
        // A truncated chunk ends where the driver put its terminator (it may stop short
        // of the buffer so as not to split a character).
        size_t got = (ind == SQL_NO_TOTAL || size_t(ind) / sizeof(SQLWCHAR) > maxChars)
                         ? std::char_traits<char16_t>::length(reinterpret_cast<char16_t*>(chunk))
                         : size_t(ind) / sizeof(SQLWCHAR);
        text.append(reinterpret_cast<char16_t*>(chunk), got);
        if (rc == SQL_SUCCESS) break;
      }
      out = utf16ToUtf8(text);
      // An empty string becomes "(empty)" so it stays apart from NULL and from a cell trimmed to
      // nothing.
      if (out.empty()) out = "(empty)";
      return true;
    }
  }
// Reached by goto from the chunk loops or by break from the switch; the cell reads "<error>" and
// the outcome counts as a failed call.
failed:
  collectDiags(SQL_HANDLE_STMT, st, o.diags);
  o.failedCall = true;
  out = "<error>";
  return false;
}

// Walks every result of one execution: rc first holds SQLExecDirectW's return and then
// SQLMoreResults', so results that follow an error are still read.
void readResults(SQLHSTMT st, SQLRETURN rc, Outcome& o) {
  int guard = 0;
  int errorsInRow = 0;
  for (;;) {
    // Bounds the loop; four SQL_ERROR returns in a row end it too, so a statement that keeps
    // failing cannot loop forever.
    if (++guard > 100000) break;
    // Diagnostics are read before the next call on the statement, which would replace them.
    if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) collectDiags(SQL_HANDLE_STMT, st, o.diags);
    if (rc == SQL_ERROR) {
      o.failedCall = true;
      if (++errorsInRow > 3) break;
    } else {
      errorsInRow = 0;
    }
    if (rc == SQL_NO_DATA) break;
    if (rc == SQL_INVALID_HANDLE) { o.failedCall = true; break; }
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      SQLSMALLINT ncols = 0;
      SQLNumResultCols(st, &ncols);
      // A result with columns becomes a result set plus its column names; one without columns only
      // adds its row count.
      if (ncols > 0) {
        std::vector<SQLSMALLINT> types(static_cast<size_t>(ncols)), digits(static_cast<size_t>(ncols));
        std::vector<std::string> names;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(ncols); ++c) {
          SQLWCHAR name[512];
          SQLSMALLINT nameLen = 0, type = 0, dd = 0, nullable = 0;
          SQLULEN size = 0;
          SQLDescribeColW(st, c, name, 511, &nameLen, &type, &size, &dd, &nullable);
          types[c - 1] = type;
          digits[c - 1] = dd;
          // nameLen is the full name length and may exceed the 511 characters the buffer got, so
          // it is clamped.
          names.push_back(utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(name), size_t(std::clamp<int>(nameLen, 0, 511)))));
        }
        std::vector<std::string> lines;
        for (;;) {
          SQLRETURN f = SQLFetch(st);
          if (f == SQL_NO_DATA) break;
          // Diagnostics raised while fetching join the outcome; an SQL_ERROR ends this result set
          // but not the walk over results.
          if (f == SQL_SUCCESS_WITH_INFO || f == SQL_ERROR) collectDiags(SQL_HANDLE_STMT, st, o.diags);
          if (f == SQL_ERROR) { o.failedCall = true; break; }
          if (!SQL_SUCCEEDED(f)) break;
          std::string line;
          for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(ncols); ++c) {
            std::string v;
            // A failed read leaves "<error>" in its cell and the row goes on with the next column.
            readValue(st, c, types[c - 1], digits[c - 1], v, o);
            if (c > 1) line += " | ";
            line += v;
          }
          while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
          lines.push_back(line);
        }
        o.resultSets.push_back(lines);
        o.columnNames.push_back(names);
        SQLLEN n = -1;
        // A negative count means none was reported, and is not recorded.
        if (SQL_SUCCEEDED(SQLRowCount(st, &n)) && n >= 0) o.counts.push_back((long long)n);
      } else {
        SQLLEN n = -1;
        if (SQL_SUCCEEDED(SQLRowCount(st, &n)) && n >= 0) o.counts.push_back((long long)n);
      }
    }
    rc = SQLMoreResults(st);
  }
}

// Splits key=value pairs on ';'. Lookup keys are upper-cased, so "uid" and "UID" are one key;
// order keeps each key's first spelling and a later duplicate overwrites its value. Parts without
// '=' are dropped.
std::map<std::string, std::string> parseConnString(const std::string& s, std::vector<std::string>& order) {
  std::map<std::string, std::string> kv;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ';')) {
    size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string k = part.substr(0, eq), v = part.substr(eq + 1);
    std::string key = k;
    std::transform(key.begin(), key.end(), key.begin(), ::toupper);
    if (!kv.count(key)) order.push_back(k);
    kv[key] = v;
  }
  return kv;
}

// Rebuilds the string in its own key order and spelling, with UID and PWD replaced even by empty
// values and DATABASE replaced only when a database is given; absent keys are appended. Example:
// "Driver=X;UID=a;PWD=b" with user u, password p and no database gives "Driver=X;UID=u;PWD=p;".
std::string withCredentials(const std::string& base, const std::string& user, const std::string& password,
                            const std::string& database) {
  std::vector<std::string> order;
  auto kv = parseConnString(base, order);
  std::string out;
  bool hadUid = false, hadPwd = false, hadDb = false;
  for (const std::string& k : order) {
    std::string key = k;
    std::transform(key.begin(), key.end(), key.begin(), ::toupper);
    std::string v = kv[key];
    if (key == "UID") { v = user; hadUid = true; }
    if (key == "PWD") { v = password; hadPwd = true; }
    if (key == "DATABASE" && !database.empty()) { v = database; hadDb = true; }
    out += k + "=" + v + ";";
  }
  if (!hadUid) out += "UID=" + user + ";";
  if (!hadPwd) out += "PWD=" + password + ";";
  if (!hadDb && !database.empty()) out += "Database=" + database + ";";
  return out;
}

class Runner {
public:
  Runner(std::string conn, bool verbose) : conn_(std::move(conn)), verbose_(verbose) {
    // The environment declares ODBC 3 behaviour before any connection handle is allocated from it.
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Runner() {
    closeAll();
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  void closeAll() {
    // Background threads are cancelled and joined first because they use connection handles that
    // are freed just below.
    for (auto& [name, bg] : background_) {
      bg->cancel();
      bg->thread.join();
    }
    background_.clear();
    for (auto& [name, dbc] : conns_) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    conns_.clear();
  }

  // Opens a connection. Returns null and fills diags on failure.
  SQLHDBC open(const std::string& connString, std::vector<Diag>& diags) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc);
    // A 15-second login timeout; SQL_DRIVER_NOPROMPT keeps the driver from asking for missing
    // values.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    std::u16string cs = w(connString);
    SQLWCHAR outBuf[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, wp(cs), SQLSMALLINT(cs.size()), outBuf, 1024, &outLen,
                                     SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      // Diagnostics are read from the handle before it is freed.
      collectDiags(SQL_HANDLE_DBC, dbc, diags);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return SQL_NULL_HDBC;
    }
    return dbc;
  }

  // Runs one file with its own connections, which closeAll drops at the end; returns false when
  // the file could not be read or a failure came with stopOnFail.
  bool runFile(const std::string& path, const std::string& flavor, bool stopOnFail, int& passed, int& failed,
               int& skipped) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::printf("ERROR %s: cannot read the file\n", path.c_str());
      ++failed;
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    corpus::ParseResult parsed = corpus::parseCorpus(ss.str(), path, flavor);
    // Each format problem counts as one failure, yet the records that did parse still run.
    for (auto& p : parsed.problems) {
      std::printf("FORMAT %s\n", p.c_str());
      ++failed;
    }
    // Counts and prints one record's result; returns whether to go on, which is false only after a
    // failure with stopOnFail.
    auto report = [&](const corpus::Record& r, bool ok, const std::string& why) {
      if (ok) {
        ++passed;
        if (verbose_) std::printf("ok   %s:%d: %s\n", path.c_str(), r.line, r.header.c_str());
        return true;
      }
      ++failed;
      std::printf("FAIL %s:%d: %s%s\n", path.c_str(), r.line, r.background ? "background " : "", r.header.c_str());
      if (!r.sql.empty()) {
        std::printf("  sql:\n");
        std::istringstream sl(r.sql);
        std::string l;
        while (std::getline(sl, l)) std::printf("    %s\n", l.c_str());
      }
      std::printf("%s", why.c_str());
      std::fflush(stdout);
      return !stopOnFail;
    };
    bool go = true;
    for (auto& r : parsed.records) {
      if (r.skip) { ++skipped; continue; }
      std::string why;
      if (r.kind == corpus::Record::Wait) {
        // the background record's outcome, reported at its own line
        auto it = background_.find(r.connection);
        // When no background record runs on that connection, the wait record itself is reported,
        // with the reason finishBackground gives.
        corpus::Record started = it == background_.end() ? r : it->second->record;
        bool ok = finishBackground(r.connection, why);
        if (!(go = report(started, ok, why))) break;
        continue;
      }
      bool ok = runRecord(r, why);
      // A background record that started is counted only when its wait reports it.
      if (ok && r.background) {
        if (verbose_) std::printf("...  %s:%d: %s (in the background)\n", path.c_str(), r.line, r.header.c_str());
        continue;
      }
      if (!(go = report(r, ok, why))) break;
    }
    // Background records left without a wait are still finished; each counts as a failure unless
    // the run already stopped, in which case they end silently.
    while (!background_.empty()) {
      std::string name = background_.begin()->first, why;
      corpus::Record started = background_.begin()->second->record;
      bool ok = finishBackground(name, why);
      if (go) report(started, false, "  no 'wait " + name + "' record for it\n" + (ok ? std::string() : why));
    }
    closeAll();
    return go;
  }

private:
  // Lines over 400 characters are cut: a 1000-character line shows its first 400 and "... (1000
  // characters)".
  static std::string clip(const std::string& l) {
    return l.size() <= 400 ? l : l.substr(0, 400) + "... (" + std::to_string(l.size()) + " characters)";
  }
  // Renders an outcome for a failure report: each result set with its row count, column names and
  // lines, then row counts, then every diagnostic.
  static std::string describe(const Outcome& o) {
    std::string s;
    for (size_t i = 0; i < o.resultSets.size(); ++i) {
      s += "    ---- result set " + std::to_string(i + 1) + " (" + std::to_string(o.resultSets[i].size()) + " rows)";
      s += "  columns:";
      for (auto& n : o.columnNames[i]) s += " [" + n + "]";
      s += "\n";
      for (auto& l : o.resultSets[i]) s += "    " + clip(l) + "\n";
    }
    if (!o.counts.empty()) {
      s += "    row counts:";
      for (auto c : o.counts) s += " " + std::to_string(c);
      s += "\n";
    }
    for (auto& d : o.diags)
      s += std::string("    ") + (d.error ? "error " : "info  ") + std::to_string(d.native) + " [" + d.state + "] " +
           d.text + "\n";
    if (o.failedCall && !o.hasError()) s += "    (a call returned SQL_ERROR without diagnostics)\n";
    return s;
  }

  // The first column of the first row of sql on dbc, or "" on any failure.
  static std::string scalar(SQLHDBC dbc, const char* sql) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return "";
    std::string out;
    // Uses the narrow ODBC calls; the first column is read as text into a 64-byte buffer, so at
    // most 63 bytes come back.
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(st))) {
      char buf[64] = {0};
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) && ind != SQL_NULL_DATA) out = buf;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }

  // A server ends a session a moment after the client closes it. So that the next
  // record (say, DROP LOGIN or DROP DATABASE) does not race it, wait until the
  // session has left sys.dm_exec_sessions (at most 5 s).
  void waitForLogout(const std::string& spid) {
    // The spid is spliced into SQL, so anything but a non-empty run of digits is refused.
    if (spid.empty() || spid.find_first_not_of("0123456789") != std::string::npos) return;
    // Polls from "main" when open, otherwise from any open connection, since the closed session's
    // own handle is gone.
    SQLHDBC other = conns_.empty() ? SQL_NULL_HDBC : conns_.begin()->second;
    if (conns_.count("main")) other = conns_["main"];
    // 250 rounds of 20 ms give the 5 s limit; with no open connection only 10 rounds (200 ms) are
    // slept, and an empty answer, meaning the query failed, ends the wait as well.
    for (int i = 0; i < 250; ++i) {
      if (other) {
        std::string n = scalar(other, ("SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE session_id = " + spid).c_str());
        if (n == "0" || n.empty()) return;
      } else if (i >= 10) {
        return;
      }
      struct timespec ts{0, 20000000};
      nanosleep(&ts, nullptr);
    }
  }

  // A record that runs on its connection's own thread while the file goes on.
  struct Background {
    corpus::Record record;
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;                     // mu
    Outcome outcome;                       // written by the thread before 'done'
    std::mutex stmtMu;
    SQLHSTMT stmt = SQL_NULL_HSTMT;        // stmtMu: the running statement, for SQLCancel
    // Holds stmtMu across SQLCancel, so it never cancels a handle that execute has cleared and is
    // freeing.
    void cancel() {
      std::lock_guard<std::mutex> lock(stmtMu);
      if (stmt) SQLCancel(stmt);
    }
  };

  // Runs a record's SQL on a connection and collects what comes back. A background
  // record shows its statement handle to the main thread while it runs (for SQLCancel).
  static Outcome execute(const corpus::Record& r, SQLHDBC dbc, Background* bg) {
    Outcome o;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    // The record's timeout in seconds, or 60 when the record gives none.
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(r.timeoutSeconds > 0 ? r.timeoutSeconds : 60)), 0);
    if (bg) {
      // The handle is published before execution starts, so a cancel can reach a statement that
      // hangs.
      std::lock_guard<std::mutex> lock(bg->stmtMu);
      bg->stmt = st;
    }
    std::u16string sql = w(r.sql);
    SQLRETURN rc = SQLExecDirectW(st, wp(sql), SQLINTEGER(sql.size()));
    readResults(st, rc, o);
    if (bg) {
      // Cleared before the handle is freed below; cancel then sees null instead of a freed handle.
      std::lock_guard<std::mutex> lock(bg->stmtMu);
      bg->stmt = SQL_NULL_HSTMT;
    }
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return o;
  }

  // Compares an outcome with the record's expectations; 'why' says what differed.
  static bool check(const corpus::Record& r, const Outcome& o, std::string& why) {
    std::string problems;
    switch (r.kind) {
      case corpus::Record::StatementOk:
        if (o.hasError()) problems += "  expected no error\n";
        break;
      case corpus::Record::StatementCount:
        if (o.hasError()) problems += "  expected no error\n";
        else if (o.counts.empty()) problems += "  expected row count " + std::to_string(r.count) + ", none reported\n";
        else if (o.counts.back() != r.count)
          problems += "  expected row count " + std::to_string(r.count) + ", got " + std::to_string(o.counts.back()) + "\n";
        break;
      case corpus::Record::StatementError: {
        if (!o.hasError()) { problems += "  expected an error, none was reported\n"; break; }
        if (r.errorNumber) {
          bool found = false;
          for (auto& d : o.diags) if (d.error && d.native == r.errorNumber) found = true;
          if (!found) problems += "  expected error number " + std::to_string(r.errorNumber) + "\n";
        }
        break;
      }
      case corpus::Record::Query: {
        // With "query error N" the results come first, then an error diagnostic with native number
        // N must be among them; without N any error fails the query.
        if (r.errorNumber) {
          bool found = false;
          for (auto& d : o.diags) if (d.error && d.native == r.errorNumber) found = true;
          if (!found) problems += "  expected error number " + std::to_string(r.errorNumber) + " after the results\n";
        } else if (o.hasError()) {
          problems += "  expected no error\n";
        }
        std::vector<std::vector<std::string>> expected = r.resultSets;
        // A query without a "----" block still expects exactly one result set, with no rows.
        if (expected.empty()) expected.emplace_back();
        std::vector<std::vector<std::string>> actual = o.resultSets;
        // colnames puts a " | "-joined line of column names in front of each actual set, to match
        // the first line of each expected set.
        if (r.colnames)
          for (size_t i = 0; i < actual.size(); ++i) {
            std::string line;
            for (size_t c = 0; c < o.columnNames[i].size(); ++c) line += (c ? " | " : "") + o.columnNames[i][c];
            while (!line.empty() && line.back() == ' ') line.pop_back();
            actual[i].insert(actual[i].begin(), line);
          }
        if (r.rowsort) {
          auto sortRows = [&](std::vector<std::string>& v) {
            // Sorting leaves the column-name line first.
            size_t skip = r.colnames && !v.empty() ? 1 : 0;
            std::sort(v.begin() + long(skip), v.end());
          };
          for (auto& v : expected) sortRows(v);
          for (auto& v : actual) sortRows(v);
        }
        if (expected.size() != actual.size()) {
          problems += "  expected " + std::to_string(expected.size()) + " result set(s), got " +
                      std::to_string(actual.size()) + "\n";
        } else {
          for (size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == actual[i]) continue;
            problems += "  result set " + std::to_string(i + 1) + " differs:\n";
            size_t n = std::max(expected[i].size(), actual[i].size());
            for (size_t k = 0; k < n; ++k) {
              std::string e = k < expected[i].size() ? expected[i][k] : "<none>";
              std::string a = k < actual[i].size() ? actual[i][k] : "<none>";
              problems += std::string(e == a ? "     " : "   ! ") + "expected: " + clip(e) + "\n";
              if (e != a) problems += "       actual:   " + clip(a) + "\n";
            }
          }
        }
        // On a set-count mismatch the whole expected block is printed too, since no line diff was
        // made.
        if (expected.size() != actual.size()) {
          problems += "  expected:\n";
          for (size_t i = 0; i < expected.size(); ++i) {
            problems += "    ---- result set " + std::to_string(i + 1) + "\n";
            for (auto& l : expected[i]) problems += "    " + l + "\n";
          }
        }
        break;
      }
      default:
        break;
    }
    // info: lines must all be among the received informational messages. Order is not
    // checked: the FreeTDS driver reorders diagnostic records of one call.
    if (!r.infos.empty()) {
      // Each info: line claims a distinct informational diagnostic, so two equal info lines need
      // two equal messages; error: lines below need only one match each.
      std::vector<bool> used(o.diags.size(), false);
      for (auto& want : r.infos) {
        bool found = false;
        for (size_t k = 0; k < o.diags.size() && !found; ++k)
          if (!used[k] && !o.diags[k].error && o.diags[k].text == want) used[k] = found = true;
        if (!found) problems += "  expected info message not received: " + want + "\n";
      }
    }
    for (auto& e : r.errors) {
      bool found = false;
      for (auto& d : o.diags) if (d.error && d.text == e) found = true;
      if (!found) problems += "  expected error message not received: " + e + "\n";
    }
    if (problems.empty()) return true;
    why = problems + "  received:\n" + describe(o);
    return false;
  }

  // 'wait NAME': the background record of that connection ends (it is cancelled after
  // waitLimit), and its outcome is checked.
  bool finishBackground(const std::string& name, std::string& why) {
    auto it = background_.find(name);
    if (it == background_.end()) {
      why = "  no background record runs on connection '" + name + "'\n";
      return false;
    }
    // The entry is taken out first, so the connection accepts new records whatever this wait
    // finds.
    auto bg = std::move(it->second);
    background_.erase(it);
    bool cancelled = false;
    {
      std::unique_lock<std::mutex> lock(bg->mu);
      // Waits up to kWaitLimitSeconds for done; on timeout SQLCancel is called without holding mu,
      // then the wait goes on without a limit, because the worker still stores its outcome before
      // the join.
      if (!bg->cv.wait_for(lock, std::chrono::seconds(kWaitLimitSeconds), [&] { return bg->done; })) {
        cancelled = true;
        lock.unlock();
        bg->cancel();
        lock.lock();
        bg->cv.wait(lock, [&] { return bg->done; });
      }
    }
    // The worker has set done, so the join returns once its thread function ends.
    bg->thread.join();
    if (cancelled) {
      why = "  still running after " + std::to_string(kWaitLimitSeconds) + " s (cancelled)\n  received:\n" + describe(bg->outcome);
      return false;
    }
    return check(bg->record, bg->outcome, why);
  }

  bool runRecord(const corpus::Record& r, std::string& why) {
    // While a background record runs on a connection, every other record on it fails until its
    // wait.
    if (background_.count(r.connection) && r.kind != corpus::Record::Wait) {
      why = "  connection '" + r.connection + "' still runs a background record: 'wait " + r.connection + "' first\n";
      return false;
    }
    if (r.kind == corpus::Record::Disconnect) {
      auto it = conns_.find(r.connection);
      if (it != conns_.end()) {
        // @@SPID is read before disconnecting so the session can be watched until the server drops
        // it; disconnecting a name with no open connection succeeds and does nothing.
        std::string spid = scalar(it->second, "SELECT @@SPID");
        SQLDisconnect(it->second);
        SQLFreeHandle(SQL_HANDLE_DBC, it->second);
        conns_.erase(it);
        waitForLogout(spid);
      }
      return true;
    }
    if (r.kind == corpus::Record::Connect) {
      std::vector<Diag> diags;
      // Opens a separate connection only to test the login and closes it at once; it never enters
      // conns_, so the named connection is not replaced.
      SQLHDBC dbc = open(withCredentials(conn_, r.user, r.password, r.database), diags);
      if (dbc) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (!r.connectShouldFail) return true;
        why = "  expected the login to fail, it succeeded\n";
        return false;
      }
      std::string got;
      for (auto& d : diags) got += "    " + std::to_string(d.native) + " [" + d.state + "] " + d.text + "\n";
      if (!r.connectShouldFail) {
        why = "  the login failed:\n" + got;
        return false;
      }
      // An errorNumber of 0 accepts any login error; each error: text must equal some diagnostic's
      // text.
      bool numberFound = r.errorNumber == 0;
      for (auto& d : diags) if (d.native == r.errorNumber) numberFound = true;
      if (!numberFound) why += "  expected login error " + std::to_string(r.errorNumber) + "\n";
      for (auto& e : r.errors) {
        bool found = false;
        for (auto& d : diags) if (d.text == e) found = true;
        if (!found) why += "  expected login error message not received: " + e + "\n";
      }
      if (why.empty()) return true;
      why += "  got:\n" + got;
      return false;
    }

    SQLHDBC dbc = SQL_NULL_HDBC;
    // A named connection opens on the first record that uses it, with the credentials declared for
    // that name if any; later records reuse it, so credentials declared after it opened are not
    // applied.
    auto it = conns_.find(r.connection);
    if (it != conns_.end()) {
      dbc = it->second;
    } else {
      std::vector<Diag> diags;
      std::string cs = r.hasCredentials ? withCredentials(conn_, r.user, r.password, r.database) : conn_;
      dbc = open(cs, diags);
      if (!dbc) {
        why = "  cannot open connection '" + r.connection + "':\n";
        for (auto& d : diags) why += "    " + std::to_string(d.native) + " [" + d.state + "] " + d.text + "\n";
        return false;
      }
      conns_[r.connection] = dbc;
    }

    if (r.background) {
      auto bg = std::make_unique<Background>();
      bg->record = r;
      Background* p = bg.get();
      // The thread gets a raw pointer; the Background stays owned by background_ or by
      // finishBackground's local until after the join, so the pointer outlives the thread. No
      // other record uses dbc meanwhile, by the check at the top.
      bg->thread = std::thread([p, dbc] {
        Outcome o = execute(p->record, dbc, p);
        std::lock_guard<std::mutex> lock(p->mu);
        p->outcome = std::move(o);
        p->done = true;
        p->cv.notify_all();
      });
      background_[r.connection] = std::move(bg);
      return true;
    }
    // A foreground record runs on this thread and is judged at once.
    return check(r, execute(r, dbc, nullptr), why);
  }

  static constexpr int kWaitLimitSeconds = 60;
  // At most one background record per connection name, each removed by its wait or by closeAll.
  std::map<std::string, std::unique_ptr<Background>> background_;

  std::string conn_;
  bool verbose_;
  SQLHENV env_ = SQL_NULL_HENV;
  // Named connections open for the current file; each is disconnected and freed by closeAll or by
  // a disconnect record.
  std::map<std::string, SQLHDBC> conns_;
};

void usage(FILE* f) {
  std::fprintf(f,
               "usage: corpus_runner [--connect CONNSTRING] [--flavor standin|mssql] [--verbose] [--stop-on-fail] "
               "FILE.test...\n"
               "  The connection string may also come from STANDIN_CONN. See tools/corpus/README.md.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string conn;
  if (const char* e = std::getenv("STANDIN_CONN")) conn = e;  // NOLINT(concurrency-mt-unsafe): no thread yet
  std::string flavor = "standin";
  bool verbose = false, stopOnFail = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // --connect overrides the connection string taken from STANDIN_CONN.
    if ((a == "--connect" || a == "-c") && i + 1 < argc) conn = argv[++i];
    else if (a == "--flavor" && i + 1 < argc) flavor = argv[++i];
    else if (a == "--verbose" || a == "-v") verbose = true;
    else if (a == "--stop-on-fail") stopOnFail = true;
    else if (a == "--help" || a == "-h") { usage(stdout); return 0; }
    else if (!a.empty() && a[0] == '-') { usage(stderr); return 2; }
    else files.push_back(a);
  }
  if (conn.empty() || files.empty()) {
    usage(stderr);
    return 2;
  }
  int passed = 0, failed = 0, skipped = 0;
  {
    // The runner is scoped so its connections and environment are freed before the totals print.
    Runner runner(conn, verbose);
    for (auto& f : files) {
      // runFile also returns false for an unreadable file when stopOnFail is off, so the run only
      // stops when both hold.
      if (!runner.runFile(f, flavor, stopOnFail, passed, failed, skipped) && stopOnFail) break;
    }
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  // Exit status 0 only when nothing failed; skipped records don't count against it.
  return failed == 0 ? 0 : 1;
}
