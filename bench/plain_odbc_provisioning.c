/* The baseline of provisioning_bench: a plain C program sending the tool's statements
   through the same ODBC driver, reading the fill's rows with SQLFetch and SQLGetData
   and running one batch per user with SQLExecDirect. */

#include <sql.h>
#include <sqlext.h>
#include <string.h>

long long plain_provisioning_fill(void* dbc, const char* sql);
int plain_provisioning_batches(void* dbc, const char* const* batches, int count);

long long plain_provisioning_fill(void* dbc, const char* sql) {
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
    char id[256], subject[256], admin[8], user[8];
    SQLLEN ind = 0;
    SQLGetData(st, 1, SQL_C_CHAR, id, sizeof id, &ind);
    SQLGetData(st, 2, SQL_C_CHAR, subject, sizeof subject, &ind);
    SQLGetData(st, 3, SQL_C_CHAR, admin, sizeof admin, &ind);
    SQLGetData(st, 4, SQL_C_CHAR, user, sizeof user, &ind);
    ++rows;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rows;
}

int plain_provisioning_batches(void* dbc, const char* const* batches, int count) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)dbc, &st))) return -1;
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)batches[i], SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) ++failed;
    while (SQL_SUCCEEDED(SQLMoreResults(st))) {
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  return failed;
}
