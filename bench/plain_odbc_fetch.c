/* The baseline of dataset_bench: a plain C program's way of reading a result set
   through the same ODBC driver, SQLFetch and SQLGetData into fixed buffers. */

#include <sql.h>
#include <sqlext.h>
#include <string.h>

int plain_odbc_connect(const char* conn_str, void** env, void** dbc);
void plain_odbc_disconnect(void* env, void* dbc);
long long plain_odbc_fetch(void* dbc, const char* sql, long long* checksum);

int plain_odbc_connect(const char* conn_str, void** env, void** dbc) {
  SQLHENV henv = SQL_NULL_HENV;
  SQLHDBC hdbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv))) return -1;
  /* The ODBC version has to be set on the environment before a connection handle can be allocated
     from it. */
  SQLSetEnvAttr(henv, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, henv, &hdbc))) {
    SQLFreeHandle(SQL_HANDLE_ENV, henv);
    return -1;
  }
  /* The handles reach *env and *dbc only after a successful connect; each failure path frees what
     was allocated so far and returns -1. */
  if (!SQL_SUCCEEDED(SQLDriverConnect(hdbc, NULL, (SQLCHAR*)conn_str, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    SQLFreeHandle(SQL_HANDLE_ENV, henv);
    return -1;
  }
  *env = henv;
  *dbc = hdbc;
  return 0;
}

/* Disconnects, then frees the connection before its environment, the reverse of the order
   plain_odbc_connect allocated them. */
void plain_odbc_disconnect(void* env, void* dbc) {
  SQLDisconnect((SQLHDBC)dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, (SQLHDBC)dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, (SQLHENV)env);
}

/* Returns the number of rows fetched, or -1 when allocation, execution or any fetch fails;
   *checksum is only added to, so the caller sets its start value. */
long long plain_odbc_fetch(void* dbc, const char* sql, long long* checksum) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  long long rows = 0;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)dbc, &st))) return -1;
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) {
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return -1;
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      rows = -1;
      break;
    }
    SQLINTEGER id = 0;
    char a[204], b[204];
    SQL_TIMESTAMP_STRUCT ts;
    SQLLEN ind = 0;
    /* One ind serves every column: each SQLGetData overwrites it, so each test below sees only the
       column just read, and a NULL or empty text adds nothing. */
    SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &ind);
    SQLGetData(st, 2, SQL_C_CHAR, a, sizeof a, &ind);
    if (ind > 0) *checksum += (long long)strlen(a);
    SQLGetData(st, 3, SQL_C_CHAR, b, sizeof b, &ind);
    if (ind > 0) *checksum += (long long)strlen(b);
    SQLGetData(st, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
    *checksum += id + ts.second;
    ++rows;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rows;
}
