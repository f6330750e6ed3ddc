#pragma once
// The generic SQL token parser: splits a T-SQL text into tokens and tells, for every
// token, where it stands (character offsets), what kind of word it is and how deeply it
// sits in parentheses, CASE ... END pairs and subqueries. The statement builders of
// the library walk this token stream; the dialect parser (SqlDialectParser.h) finds
// statements and clauses on it. Tokenizing never fails: any text, however broken,
// gives a token list that covers it exactly, and an unterminated string, quoted name
// or comment simply runs to the end of the text.
//
// Lexical grammar. Offsets count UTF-16 characters from 0; { } repeats, [ ] is
// optional, | separates alternatives; letters in keywords match either case.
//
//   blank          := { a character up to U+0020, or any other Unicode space }+
//   line-comment   := "--" { any character but CR and LF }        (the line break is a blank)
//   block-comment  := "/*" { block-comment | any character } "*/" (nested, as SQL Server
//                     nests them; unterminated: to the end)
//   string         := "'" { any character but "'" | "''" } "'"    (unterminated: to the end)
//   nstring        := ("N" | "n") string
//   quoted-name    := '"' { any but '"' | '""' } '"' | "[" { any but "]" | "]]" } "]"
//   number         := "0x" { hex-digit }  |  digits ["." {digit}] [exponent]  |  "." digits [exponent]
//   exponent       := ("e" | "E") ["+" | "-"] digits
//   word           := word-start { word-start | digit | "$" }
//   word-start     := a letter | a combining mark | a surrogate | "_" | "@" | "#"
//   symbol         := "<=" | ">=" | "<>" | "!=" | "!<" | "!>" | "::" | any other single character
//
// So "@var", "@@ROWCOUNT" and "#temp" are words, "N'x'" is one national string, "a.b" is
// three tokens (word, ".", word) and ":name" is the symbol ":" followed by the word
// "name" (a parameter marker of the data-access layer). Words are classified as
// keywords by a fixed table (TSqlKeyword); strings, quoted names and comments never are.
//
// Nesting. "(" opens a group and the matching ")" closes it; CASE opens a group that
// the next END at its own level closes (so that END is marked CaseEnd). A ")" closes
// any CASE left open inside its parentheses; a ")" without an open "(" is ignored.
// A group opened by "(" whose first code token (not blank, not comment) is SELECT or
// WITH is a subquery. Every token records Depth, the number of groups open around it,
// and QueryDepth, the number of subqueries open around it; the tokens that open and
// close a group stand outside it ("(" and ")" of a top-level group have Depth 0).
// The list ends with one End token of length 0 at the end of the text.

#include <QString>
#include <QStringView>
#include <QVector>
#include <cstdint>

enum class TSqlTokenKind : uint8_t { Blank, LineComment, BlockComment, String, QuotedName, Number, Word, Symbol, End };

// The words the parsers react to. Everything else is kwNone.
enum class TSqlKeyword : uint8_t {
  kwNone,
  // clauses and query structure
  kwSelect, kwDistinct, kwAll, kwTop, kwInto, kwFrom, kwWhere, kwGroup, kwHaving, kwWindow, kwOrder, kwBy,
  kwOffset, kwFetch, kwRow, kwRows, kwFor, kwOption, kwUnion, kwExcept, kwIntersect, kwWith, kwAs, kwOutput,
  kwValues, kwCase, kwEnd, kwElse, kwSystemTime, kwTies, kwRollup, kwCube, kwCheck,
  // conditions
  kwAnd, kwOr, kwNot, kwLike, kwIn, kwBetween, kwIs, kwNull, kwEscape, kwExists,
  // statements
  kwSet, kwUpdate, kwDelete, kwInsert, kwMerge, kwDeclare, kwIf, kwWhile, kwBegin, kwExec, kwExecute, kwCreate,
  kwAlter, kwDrop, kwTruncate, kwPrint, kwReturn, kwUse, kwGrant, kwRevoke, kwDeny, kwCommit, kwRollback,
  kwSave, kwRaiserror, kwWaitfor, kwGoto, kwBreak, kwContinue, kwOpen, kwClose, kwDeallocate, kwBulk, kwDbcc,
  kwKill, kwBackup, kwRestore, kwRevert, kwCheckpoint,
};

struct TSqlToken {
  TSqlTokenKind Kind = TSqlTokenKind::End;
  TSqlKeyword Keyword = TSqlKeyword::kwNone;
  bool Unterminated = false;   // a string, quoted name or block comment that runs to the end
  bool CaseEnd = false;        // an END that closes a CASE
  int Start = 0;               // offset of the first character
  int Length = 0;
  int Depth = 0;               // groups (parentheses, CASE ... END) open around the token
  int QueryDepth = 0;          // subqueries open around the token

  int End() const { return Start + Length; }
  bool IsCode() const { return Kind != TSqlTokenKind::Blank && !IsComment() && Kind != TSqlTokenKind::End; }
  bool IsComment() const { return Kind == TSqlTokenKind::LineComment || Kind == TSqlTokenKind::BlockComment; }
  bool Is(TSqlKeyword k) const { return Keyword == k; }
};

class TSqlTokenParser {
public:
  explicit TSqlTokenParser(const QString& ASQL);

  const QString& Text() const { return FText; }
  // All tokens in text order, ending with the End token.
  const QVector<TSqlToken>& Tokens() const { return FTokens; }
  int Count() const { return FTokens.size(); }
  const TSqlToken& operator[](int i) const { return FTokens[i]; }
  QStringView TextOf(const TSqlToken& t) const { return QStringView(FText).mid(t.Start, t.Length); }
  QStringView TextOf(int i) const { return TextOf(FTokens[i]); }
  // True when the token is the single symbol c.
  bool IsSymbol(int i, QChar c) const;

  // The index of the first code token at or after i (of the End token when none).
  int NextCode(int i) const;
  // The index of the last code token at or before i, -1 when none.
  int PriorCode(int i) const;
  // The text of the tokens from index AFrom up to, not including, ATo. Without comments
  // each comment becomes one blank where code stands on both sides of it and disappears
  // elsewhere; blanks at both ends are trimmed either way.
  QString Span(int AFrom, int ATo, bool AWithComments) const;
  // True when the text holds an unterminated string, quoted name or block comment.
  bool HasUnterminated() const { return FUnterminated; }

private:
  void Tokenize();
  void Nest();

  QString FText;
  QVector<TSqlToken> FTokens;
  bool FUnterminated = false;
};

// True when the text ends inside a line comment, so that anything written right after
// it on the same line would be commented out.
bool SqlEndsInLineComment(const QString& AText);
