#pragma once
// The SQL Server dialect parser: splits a T-SQL batch into its top-level statements
// and finds the clauses of the first query among them. It works on the token stream
// of SqlTokenParser.h, so a keyword inside a string, a comment, a quoted or bracketed
// name, parentheses (subqueries, function calls, hints) or a CASE ... END is never
// taken for a clause. It never fails: text it does not understand is an "other"
// statement without clauses.
//
// Grammar, over the code tokens (neither blank nor comment) at depth 0; [ ] optional,
// { } repeated, | alternatives, "..." any tokens:
//
//   batch        := { [";"] statement }
//   statement    := query | merge | routine | other
//   query        := [cte] (select-query | update | delete) | [cte] insert
//   cte          := WITH name [ "(" ... ")" ] AS "(" ... ")" { "," name ... }
//   select-query := block { (UNION [ALL] | EXCEPT | INTERSECT) block }
//                   [ORDER BY list [OFFSET ... [FETCH ...]]] [FOR ...] [OPTION "(" ... ")"]
//   block        := SELECT list [INTO ...] [FROM ...] [WHERE cond] [GROUP BY ...] [HAVING cond]
//                   [WINDOW ...]  |  "(" ... ")"
//   update       := UPDATE ... SET ... [OUTPUT ...] [FROM ...] [WHERE cond] [OPTION "(" ... ")"]
//   delete       := DELETE ... [FROM ...] [OUTPUT ...] [FROM ...] [WHERE cond] [OPTION "(" ... ")"]
//   insert       := INSERT ... (select-query | VALUES ... | EXEC ... | DEFAULT VALUES)
//   merge        := MERGE ... (ends only at ";" or the end of the text)
//   routine      := (CREATE | ALTER) [OR ALTER] (PROC | PROCEDURE | FUNCTION | TRIGGER | VIEW) ...
//                   (its body runs to the end of the text)
//
// A statement ends before ";", at the end of the text, or before a word that starts
// another statement: SELECT (unless it follows UNION, ALL, EXCEPT, INTERSECT, AS or
// FOR, or is the source of an INSERT or the body of a cte), INSERT, UPDATE (not after
// FOR), DELETE, MERGE, DECLARE, SET (not the SET of an UPDATE), IF (not in DROP ... IF
// EXISTS), WHILE, BEGIN, END (not one closing a CASE), ELSE, EXEC / EXECUTE (not the
// source of an INSERT), CREATE, ALTER, DROP, TRUNCATE, PRINT, RETURN, USE, GRANT,
// REVOKE, DENY, COMMIT, ROLLBACK, SAVE, RAISERROR, WAITFOR, GOTO, BREAK, CONTINUE,
// OPEN, CLOSE, FETCH (not after ROW / ROWS), DEALLOCATE, BULK, DBCC, KILL, BACKUP,
// RESTORE, REVERT, CHECKPOINT, and WITH when a cte follows (a name that is no clause
// keyword, then AS or "(").
//
// Clauses. In a query, the clause keywords above are found at depth 0: the clauses of
// the first block (its select list or the UPDATE / DELETE target, INTO, FROM, WHERE,
// GROUP BY, HAVING, WINDOW, SET, OUTPUT), then the statement's ORDER BY, OFFSET (only
// after ORDER BY), FOR (not FOR SYSTEM_TIME) and OPTION. A clause's content runs from
// the token after its keyword(s) up to the next clause keyword or block separator at
// depth 0, or the end of the statement; blanks and comments inside stay part of it.

#include <QString>
#include <QVector>

#include "platform/SqlTokenParser.h"

enum class TSqlStatementKind : uint8_t { Select, Update, Delete, Insert, Merge, Other };

enum class TSqlClauseKind : uint8_t {
  SelectList, Target, Into, From, Where, GroupBy, Having, Window, Set, Output, OrderBy, Offset, For, Option
};

struct TSqlClause {
  TSqlClauseKind Kind;
  int Keyword;       // index of the (first) keyword token
  int ContentFrom;   // index of the first token after the keyword(s)
  int ContentTo;     // index one past the last token of the content
};

struct TSqlStatement {
  TSqlStatementKind Kind = TSqlStatementKind::Other;
  int First = 0;           // index of the first code token
  int Last = 0;            // index of the last code token
  int QueryStart = -1;     // index of the SELECT, UPDATE or DELETE its clauses hang on; -1: none
  QVector<TSqlClause> Clauses;   // in text order
  // Token indices where the clauses end that a missing WHERE / ORDER BY goes in front of.
  int WhereBefore = 0;
  int OrderByBefore = 0;
};

class TSqlDialectParser {
public:
  explicit TSqlDialectParser(const QString& ASQL);

  const TSqlTokenParser& Tokens() const { return FTokens; }
  const QString& Text() const { return FTokens.Text(); }
  const QVector<TSqlStatement>& Statements() const { return FStatements; }
  // The first statement with clauses (a SELECT, UPDATE or DELETE, an INSERT fed by a
  // SELECT, each with or without a cte); null when the text holds none.
  const TSqlStatement* Query() const { return FQuery; }
  // The first clause of that kind in the query; null when absent.
  const TSqlClause* Clause(TSqlClauseKind AKind) const;
  // The clause's content, trimmed of blanks; comments kept or left out.
  QString ContentOf(const TSqlClause& AClause, bool AWithComments) const;
  // Character range of the content, trimmed of blanks: [Start, End). Both are the offset
  // right after the keyword when the content is empty.
  int ContentStart(const TSqlClause& AClause) const;
  int ContentEnd(const TSqlClause& AClause) const;
  // The token after which a missing WHERE (or ORDER BY) of the query is inserted: the
  // last token that is not blank in front of the clause that must follow it (a comment
  // there stays with the clause before; an unterminated token at the end is passed
  // over). -1 without a query.
  int WhereInsertAfter() const;
  int OrderByInsertAfter() const;

private:
  void Split();
  int StatementEnd(TSqlStatement& AStatement) const;
  void FindQueryStart(TSqlStatement& AStatement) const;
  void FindClauses(TSqlStatement& AStatement) const;
  int InsertAfter(int ABeforeToken) const;

  TSqlTokenParser FTokens;
  QVector<TSqlStatement> FStatements;
  const TSqlStatement* FQuery = nullptr;
};
