/* The baseline of post_bench: a plain C program posting orders with the statements a
   dataset over the view vHE_Order generates for the table tHE_Order (each text ends
   with the statement list's line break), through the same ODBC driver:
   - the insert goes through sp_executesql, its text and declarations as the first two
     parameters, the new anQId an input/output parameter sent NULL and read back (the
     statement sets it from fXQ_GetSingleScope_Identity);
   - the update is sent as it stands with its two parameters, and its row count checked.
   Both statements on one handle each, their parameters bound once; per post the values
   are copied into the bound buffers, the statement sent with SQLExecDirectW and its
   results read to the end (SQLMoreResults), after which the output is in its buffer. */

#include <sql.h>
#include <sqlext.h>
#include <string.h>

int plain_post_open(void* dbc);
int plain_post_insert(const char* subject, const char* note, int qty, int* id);
int plain_post_update(int id, const char* note);
void plain_post_close(void);

#define TEXT_CHARS 512

static const char* const kInsertText =
    "insert into [tHE_Order]([acSubject],[acNote],[anQty],[adTimeIns],[anUserIns],[adTimeChg],[anUserChg]) "
    "values(@P1,@P2,@P3,GetDate(),7,GetDate(),7)\r\n"
    "if (@P4 is null) set @P4 = (select anQId from fXQ_GetSingleScope_Identity(''))\r\n";
static const char* const kInsertDeclarations = "@P1 nvarchar(30), @P2 nvarchar(60), @P3 int, @P4 int OUTPUT";
static const char* const kInsertCall = "{call sp_executesql(?, ?, ?, ?, ?, ?)}";
static const char* const kUpdateText =
    "update [tHE_Order] set [acNote]=?,[adTimeChg] = GetDate(),[anUserChg] = 7 where [anQId] = ?\r\n";

typedef struct {
  SQLHSTMT ins, upd;
  SQLWCHAR insertCall[64], insertText[TEXT_CHARS], declarations[128], updateText[TEXT_CHARS];
  SQLWCHAR subject[31], note[61];
  SQLINTEGER qty, id;
  SQLLEN textInd, declInd, subjectInd, noteInd, qtyInd, idInd;
} post_state;

static post_state g_post;

/* ASCII text to UTF-16; the length in characters. */
static SQLLEN widen(const char* from, SQLWCHAR* to, size_t room) {
  size_t i = 0;
  for (; from[i] && i + 1 < room; ++i) to[i] = (SQLWCHAR)(unsigned char)from[i];
  to[i] = 0;
  return (SQLLEN)i;
}

int plain_post_open(void* dbc) {
  post_state* s = &g_post;
  SQLLEN textChars, declChars;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)dbc, &s->ins)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)dbc, &s->upd)))
    return -1;
  widen(kInsertCall, s->insertCall, sizeof s->insertCall / sizeof(SQLWCHAR));
  widen(kUpdateText, s->updateText, TEXT_CHARS);
  textChars = widen(kInsertText, s->insertText, TEXT_CHARS);
  declChars = widen(kInsertDeclarations, s->declarations, sizeof s->declarations / sizeof(SQLWCHAR));
  s->textInd = textChars * (SQLLEN)sizeof(SQLWCHAR);
  s->declInd = declChars * (SQLLEN)sizeof(SQLWCHAR);
  if (!SQL_SUCCEEDED(SQLBindParameter(s->ins, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, (SQLULEN)textChars, 0,
                                     s->insertText, sizeof s->insertText, &s->textInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->ins, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, (SQLULEN)declChars, 0,
                                     s->declarations, sizeof s->declarations, &s->declInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->ins, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, s->subject,
                                     sizeof s->subject, &s->subjectInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->ins, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 60, 0, s->note,
                                     sizeof s->note, &s->noteInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->ins, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->qty, 0,
                                     &s->qtyInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->ins, 6, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->id, 0,
                                     &s->idInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->upd, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 60, 0, s->note,
                                     sizeof s->note, &s->noteInd)) ||
      !SQL_SUCCEEDED(SQLBindParameter(s->upd, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->id, 0,
                                     &s->idInd)))
    return -1;
  return 0;
}

/* Runs st with its bound parameters and reads every result; 0 when it succeeded. */
static int run(SQLHSTMT st, SQLWCHAR* text, SQLLEN* rows) {
  SQLRETURN rc = SQLExecDirectW(st, text, SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return -1;
  if (rows && !SQL_SUCCEEDED(SQLRowCount(st, rows))) return -1;
  while (SQL_SUCCEEDED(rc = SQLMoreResults(st))) {
  }
  return rc == SQL_NO_DATA ? 0 : -1;
}

int plain_post_insert(const char* subject, const char* note, int qty, int* id) {
  post_state* s = &g_post;
  s->subjectInd = widen(subject, s->subject, 31) * (SQLLEN)sizeof(SQLWCHAR);
  s->noteInd = widen(note, s->note, 61) * (SQLLEN)sizeof(SQLWCHAR);
  s->qty = qty;
  s->qtyInd = 0;
  s->idInd = SQL_NULL_DATA;
  if (run(s->ins, s->insertCall, NULL) != 0 || s->idInd == SQL_NULL_DATA) return -1;
  *id = s->id;
  return 0;
}

int plain_post_update(int id, const char* note) {
  post_state* s = &g_post;
  SQLLEN rows = -1;
  s->noteInd = widen(note, s->note, 61) * (SQLLEN)sizeof(SQLWCHAR);
  s->id = id;
  s->idInd = 0;
  if (run(s->upd, s->updateText, &rows) != 0) return -1;
  return rows == 1 ? 0 : -1;
}

void plain_post_close(void) {
  SQLFreeHandle(SQL_HANDLE_STMT, g_post.ins);
  SQLFreeHandle(SQL_HANDLE_STMT, g_post.upd);
}
