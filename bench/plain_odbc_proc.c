/* The baseline of proc_bench: a plain C program calling a procedure with one input and
   two output parameters through the same ODBC driver: the parameters bound once, then
   per call SQLExecDirect of the call escape and SQLMoreResults to the end, after which
   the outputs are in their buffers. */

#include <sql.h>
#include <sqlext.h>

int plain_odbc_proc_open(void* dbc, void** stmt);
int plain_odbc_proc_call(void* stmt, int a, long long* checksum);
void plain_odbc_proc_close(void* stmt);

typedef struct {
  SQLHSTMT st;
  SQLINTEGER status, a, b;
  SQLWCHAR c[21];
  SQLLEN statusInd, aInd, bInd, cInd;
} call_state;

static call_state g_call;

int plain_odbc_proc_open(void* dbc, void** stmt) {
  call_state* s = &g_call;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)dbc, &s->st))) return -1;
  s->statusInd = s->aInd = s->bInd = 0;
  s->cInd = SQL_NULL_DATA;
  if (!SQL_SUCCEEDED(SQLBindParameter(s->st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->status, 0,
                                     &s->statusInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->a, 0, &s->aInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->st, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->b, 0,
                                     &s->bInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->st, 4, SQL_PARAM_INPUT_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, s->c,
                                     sizeof s->c, &s->cInd)))
    return -1;
  *stmt = s;
  return 0;
}

int plain_odbc_proc_call(void* stmt, int a, long long* checksum) {
  call_state* s = (call_state*)stmt;
  SQLRETURN rc;
  s->a = a;
  s->bInd = SQL_NULL_DATA;
  s->cInd = SQL_NULL_DATA;
  rc = SQLExecDirect(s->st, (SQLCHAR*)"{? = call p_bench(?, ?, ?)}", SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return -1;
  while (SQL_SUCCEEDED(SQLMoreResults(s->st))) {
  }
  *checksum += s->status + s->b + (s->cInd > 0 ? s->cInd : 0);
  return 0;
}

void plain_odbc_proc_close(void* stmt) {
  SQLFreeHandle(SQL_HANDLE_STMT, ((call_state*)stmt)->st);
}
