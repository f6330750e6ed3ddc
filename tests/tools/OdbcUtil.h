/*
 * Wraps the ODBC calls the tests need. Odbc owns an environment handle and a connection handle: it
 * allocates them in its constructor and frees them in its destructor. connect opens the session.
 * exec runs one batch on a fresh statement handle and passes it to collect, which walks every
 * result of the batch and gathers rows and diagnostics into an OdbcResult. diagText turns
 * diagnostic records into "STATE native text" lines. The free functions read the fixture's port
 * and password and build a driver connection string from them.
 */
#pragma once
// Small ODBC helpers for the stand-in's tests (FreeTDS driver).

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/standin/tds/Text.h"

namespace standin::test {

// rc starts as the SQLExecDirect result, and collect changes it only to SQL_ERROR; ok() also
// accepts SQL_NO_DATA, which ODBC returns for an UPDATE or DELETE that touched no rows.
struct OdbcResult {
  SQLRETURN rc = SQL_SUCCESS;
  std::vector<std::vector<std::string>> rows;   // first result set with columns; NULL as "NULL"
  std::vector<std::string> messages;            // "STATE native text"
  bool ok() const { return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA; }
  std::string allMessages() const {
    std::string s;
    for (auto& m : messages) s += m + "\n";
    return s;
  }
};

// Reads diagnostic records 1 to 49 and stops at the first call that fails, which is SQL_NO_DATA
// after the last record, so the result is empty when there are none; each message is cut at 2047
// characters.
inline std::string diagText(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1; i < 50; ++i) {
    SQLCHAR state[6] = {0}, msg[2048] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
    out += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
           reinterpret_cast<char*>(msg) + "\n";
  }
  return out;
}

class Odbc {
public:
  // Return codes are ignored here; the ODBC version must be set before the connection handle is
  // allocated, and the login timeout must be set before connecting.
  Odbc() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  }
  // Disconnects only after a successful connect, then frees the child handle before its parent.
  ~Odbc() {
    if (connected) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  bool connect(const std::string& cs) {
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    connected = SQL_SUCCEEDED(rc);
    // error keeps the driver's reasons for the caller's failure message.
    if (!connected) error = diagText(SQL_HANDLE_DBC, dbc);
    return connected;
  }
  // A new statement handle (free it with SQLFreeHandle), with a query timeout when not 0.
  SQLHSTMT statement(SQLULEN timeoutSeconds = 0) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (timeoutSeconds) SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeoutSeconds), 0);
    return st;
  }
  // Runs sql (one batch) and reads the first result set as text.
  OdbcResult exec(const std::string& sql) {
    OdbcResult r;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    r.rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    collect(st, r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
  }
  // Reads results of an executed statement.
  static void collect(SQLHSTMT st, OdbcResult& r) {
    // Example: for "INSERT ...; SELECT 1; SELECT 2" the first pass finds no columns, the second
    // reads SELECT 1, the third skips SELECT 2 because gotRows is set, and SQL_NO_DATA then ends
    // the loop.
    SQLRETURN rc = r.rc;
    bool gotRows = false;
    for (int guard = 0; guard < 1000; ++guard) {
      if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) {
        std::string d = diagText(SQL_HANDLE_STMT, st);
        if (!d.empty()) r.messages.push_back(d);
      }
      if (rc == SQL_ERROR && guard == 0) r.rc = SQL_ERROR;
      // An error in the first statement does not stop the walk, so later statements of the batch
      // are still read.
      if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) break;
      if (rc == SQL_ERROR && guard > 0) { r.rc = SQL_ERROR; }
      SQLSMALLINT ncols = 0;
      if (SQL_SUCCEEDED(rc)) SQLNumResultCols(st, &ncols);
      if (ncols > 0 && !gotRows) {
        gotRows = true;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
          std::vector<std::string> row;
          for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(ncols); ++c) {
            std::u16string text;
            SQLLEN ind = 0;
            // Reads a long value in pieces: while more data is left the driver returns
            // SQL_SUCCESS_WITH_INFO with a null-terminated buffer, and ind counts the bytes still
            // unread. With 2-byte SQLWCHAR, a 5000-character value arrives as 2047 + 2047 + 906
            // characters.
            for (;;) {
              SQLWCHAR buf[2048];
              SQLRETURN g = SQLGetData(st, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
              if (g == SQL_NO_DATA || !SQL_SUCCEEDED(g) || ind == SQL_NULL_DATA) break;
              size_t maxChars = sizeof buf / 2 - 1;
              size_t n = (ind == SQL_NO_TOTAL || size_t(ind) / 2 > maxChars)
                             ? std::char_traits<char16_t>::length(reinterpret_cast<char16_t*>(buf))
                             : size_t(ind) / 2;
              text.append(reinterpret_cast<char16_t*>(buf), n);
              if (g == SQL_SUCCESS) break;
            }
            row.push_back(ind == SQL_NULL_DATA ? "NULL" : standin::tds::utf16ToUtf8(text));
          }
          r.rows.push_back(row);
        }
      }
      // Moves to the next result; SQL_NO_DATA ends the loop at the top of the next pass.
      rc = SQLMoreResults(st);
      if (rc == SQL_ERROR) {
        std::string d = diagText(SQL_HANDLE_STMT, st);
        if (!d.empty()) r.messages.push_back(d);
        r.rc = SQL_ERROR;
        break;
      }
    }
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  std::string error;
};

// The running stand-in of a live test, from the CTest fixture's environment (0 / "": none).
// Nothing in the tests changes the environment, so reading it from any thread is safe.
inline int standinPort() {
  const char* p = std::getenv("STANDIN_PORT");  // NOLINT(concurrency-mt-unsafe)
  // atoi gives 0 for text that is not a number.
  return p ? std::atoi(p) : 0;
}
inline std::string standinPassword() {
  const char* p = std::getenv("STANDIN_SA_PASSWORD");  // NOLINT(concurrency-mt-unsafe)
  return p ? p : "";
}

// extra is appended after the fixed keys, so it can add keys to the string.
inline std::string connString(int port, const std::string& password, const std::string& extra = "") {
  return "Driver=FreeTDS;Server=127.0.0.1;Port=" + std::to_string(port) + ";UID=sa;PWD=" + password +
         ";Database=master;TDS_Version=7.4;ClientCharset=UTF-8;" + extra;
}

}  // namespace standin::test
