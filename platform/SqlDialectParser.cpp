#include "platform/SqlDialectParser.h"

namespace {

using K = TSqlKeyword;

bool isOneOf(const TSqlToken& t, std::initializer_list<K> keywords) {
  for (K k : keywords)
    if (t.Keyword == k) return true;
  return false;
}

// Words that start a statement wherever they stand at depth 0 (the exceptions are
// decided by the caller).
bool isStatementWord(const TSqlToken& t) {
  return isOneOf(t, {K::kwSelect, K::kwInsert, K::kwUpdate, K::kwDelete, K::kwMerge, K::kwDeclare, K::kwSet, K::kwIf,
                     K::kwWhile, K::kwBegin, K::kwEnd, K::kwElse, K::kwExec, K::kwExecute, K::kwCreate, K::kwAlter,
                     K::kwDrop, K::kwTruncate, K::kwPrint, K::kwReturn, K::kwUse, K::kwGrant, K::kwRevoke,
                     K::kwDeny, K::kwCommit, K::kwRollback, K::kwSave, K::kwRaiserror, K::kwWaitfor, K::kwGoto,
                     K::kwBreak, K::kwContinue, K::kwOpen, K::kwClose, K::kwFetch, K::kwDeallocate, K::kwBulk,
                     K::kwDbcc, K::kwKill, K::kwBackup, K::kwRestore, K::kwRevert, K::kwCheckpoint});
}

TSqlStatementKind kindOf(const TSqlToken& t) {
  switch (t.Keyword) {
    case K::kwSelect: return TSqlStatementKind::Select;
    case K::kwUpdate: return TSqlStatementKind::Update;
    case K::kwDelete: return TSqlStatementKind::Delete;
    case K::kwInsert: return TSqlStatementKind::Insert;
    case K::kwMerge: return TSqlStatementKind::Merge;
    default: return TSqlStatementKind::Other;
  }
}

bool isTailClause(TSqlClauseKind k) {
  return k == TSqlClauseKind::OrderBy || k == TSqlClauseKind::Offset || k == TSqlClauseKind::For ||
         k == TSqlClauseKind::Option;
}

}  // namespace

TSqlDialectParser::TSqlDialectParser(const QString& ASQL) : FTokens(ASQL) { Split(); }

void TSqlDialectParser::Split() {
  const TSqlTokenParser& tk = FTokens;
  int i = tk.NextCode(0);
  while (tk[i].Kind != TSqlTokenKind::End) {
    if (tk.IsSymbol(i, u';')) {
      i = tk.NextCode(i + 1);
      continue;
    }
    TSqlStatement s;
    s.First = i;
    s.Kind = kindOf(tk[i]);
    const int end = StatementEnd(s);
    s.Last = tk.PriorCode(end - 1);
    if (s.QueryStart >= 0) FindClauses(s);
    FStatements.append(s);
    i = tk.NextCode(end);
  }
  for (const TSqlStatement& s : FStatements) {
    if (s.QueryStart >= 0) {
      FQuery = &s;
      break;
    }
  }
}

// Scans the statement that starts at AStatement.First, settles its kind and the token
// its clauses hang on, and returns the index of the first token after it.
int TSqlDialectParser::StatementEnd(TSqlStatement& AStatement) const {
  const TSqlTokenParser& tk = FTokens;
  const int endToken = tk.Count() - 1;
  const TSqlToken& first = tk[AStatement.First];
  if (first.Is(K::kwCreate) || first.Is(K::kwAlter)) {
    int j = tk.NextCode(AStatement.First + 1);
    if (tk[j].Is(K::kwOr)) j = tk.NextCode(tk.NextCode(j + 1) + 1);
    static const QStringList routines{"PROC", "PROCEDURE", "FUNCTION", "TRIGGER", "VIEW"};
    if (tk[j].Kind == TSqlTokenKind::Word && routines.contains(tk.TextOf(j).toString(), Qt::CaseInsensitive))
      return endToken;
  }
  bool awaitingMain = first.Is(K::kwWith);          // the statement a cte feeds
  bool awaitingSource = first.Is(K::kwInsert);      // SELECT, VALUES or EXEC of an INSERT
  bool awaitingSet = first.Is(K::kwUpdate);
  if (AStatement.Kind == TSqlStatementKind::Select || AStatement.Kind == TSqlStatementKind::Update ||
      AStatement.Kind == TSqlStatementKind::Delete)
    AStatement.QueryStart = AStatement.First;
  int prev = AStatement.First;
  for (int j = AStatement.First + 1; j < endToken; ++j) {
    const TSqlToken& t = tk[j];
    if (!t.IsCode() || t.Depth > 0) continue;
    if (tk.IsSymbol(j, u';')) return j;
    const K kw = t.Keyword;
    if (awaitingMain && isOneOf(t, {K::kwSelect, K::kwInsert, K::kwUpdate, K::kwDelete, K::kwMerge})) {
      awaitingMain = false;
      AStatement.Kind = kindOf(t);
      if (kw != K::kwInsert && kw != K::kwMerge) AStatement.QueryStart = j;
      awaitingSource = kw == K::kwInsert;
      awaitingSet = kw == K::kwUpdate;
    } else if (awaitingSource && isOneOf(t, {K::kwSelect, K::kwValues, K::kwExec, K::kwExecute})) {
      awaitingSource = false;
      if (kw == K::kwSelect) AStatement.QueryStart = j;
    } else if (awaitingSet && kw == K::kwSet) {
      awaitingSet = false;
    } else if (AStatement.Kind != TSqlStatementKind::Merge && !awaitingMain && isStatementWord(t)) {
      const K before = tk[prev].Keyword;
      bool starts = true;
      if (kw == K::kwSelect)
        starts = !isOneOf(tk[prev], {K::kwUnion, K::kwAll, K::kwExcept, K::kwIntersect, K::kwAs, K::kwFor});
      else if (kw == K::kwUpdate) starts = before != K::kwFor;
      else if (kw == K::kwFetch) starts = before != K::kwRow && before != K::kwRows;
      else if (kw == K::kwIf) starts = !first.Is(K::kwDrop);
      else if (kw == K::kwEnd) starts = !t.CaseEnd;
      if (starts) return j;
    } else if (kw == K::kwWith && !awaitingMain && AStatement.Kind != TSqlStatementKind::Merge) {
      // WITH starts a cte (a name, then AS or a column list), not a hint, TIES, ROLLUP ...
      const int name = tk.NextCode(j + 1);
      const int after = tk.NextCode(name + 1);
      const bool isName = (tk[name].Kind == TSqlTokenKind::Word &&
                           (tk[name].Keyword == K::kwNone ||
                            isOneOf(tk[name], {K::kwRow, K::kwRows, K::kwOffset, K::kwWindow, K::kwOutput}))) ||
                          tk[name].Kind == TSqlTokenKind::QuotedName;
      if (isName && (tk[after].Is(K::kwAs) || tk.IsSymbol(after, u'('))) return j;
    }
    prev = j;
  }
  return endToken;
}

void TSqlDialectParser::FindClauses(TSqlStatement& AStatement) const {
  const TSqlTokenParser& tk = FTokens;
  const bool selectLike = tk[AStatement.QueryStart].Is(K::kwSelect);
  const bool update = tk[AStatement.QueryStart].Is(K::kwUpdate);
  AStatement.Clauses.append(TSqlClause{selectLike ? TSqlClauseKind::SelectList : TSqlClauseKind::Target,
                                       AStatement.QueryStart, AStatement.QueryStart + 1, AStatement.Last + 1});
  int open = 0;   // index in Clauses of the clause whose content is running, -1: none
  bool firstBlock = true, sawOrderBy = false, sawSet = false;
  AStatement.WhereBefore = AStatement.OrderByBefore = AStatement.Last + 1;
  for (int j = AStatement.QueryStart + 1; j <= AStatement.Last; ++j) {
    const TSqlToken& t = tk[j];
    if (!t.IsCode() || t.Depth > 0 || t.Keyword == K::kwNone) continue;
    const int next = tk.NextCode(j + 1);
    int keywordEnd = j + 1;
    bool separator = false;
    TSqlClauseKind kind = TSqlClauseKind::SelectList;
    switch (t.Keyword) {
      case K::kwInto: if (!selectLike) continue; kind = TSqlClauseKind::Into; break;
      case K::kwFrom: kind = TSqlClauseKind::From; break;
      case K::kwWhere: kind = TSqlClauseKind::Where; break;
      case K::kwHaving: kind = TSqlClauseKind::Having; break;
      case K::kwWindow: if (!selectLike) continue; kind = TSqlClauseKind::Window; break;
      case K::kwOutput: if (selectLike) continue; kind = TSqlClauseKind::Output; break;
      case K::kwSet:
        if (!update || sawSet) continue;
        sawSet = true;
        kind = TSqlClauseKind::Set;
        break;
      case K::kwGroup:
      case K::kwOrder:
        if (!tk[next].Is(K::kwBy)) continue;
        keywordEnd = next + 1;
        kind = t.Is(K::kwGroup) ? TSqlClauseKind::GroupBy : TSqlClauseKind::OrderBy;
        sawOrderBy = sawOrderBy || t.Is(K::kwOrder);
        break;
      case K::kwOffset: if (!sawOrderBy) continue; kind = TSqlClauseKind::Offset; break;
      case K::kwFor: if (!selectLike || tk[next].Is(K::kwSystemTime)) continue; kind = TSqlClauseKind::For; break;
      case K::kwOption: if (!tk.IsSymbol(next, u'(')) continue; kind = TSqlClauseKind::Option; break;
      case K::kwUnion: case K::kwExcept: case K::kwIntersect:
        if (!selectLike) continue;
        separator = true;
        kind = TSqlClauseKind::SelectList;
        break;
      default: continue;
    }
    if (open >= 0) AStatement.Clauses[open].ContentTo = j;
    open = -1;
    const bool beforeWhere = separator || kind == TSqlClauseKind::GroupBy || kind == TSqlClauseKind::Having ||
                             kind == TSqlClauseKind::Window || isTailClause(kind);
    if (beforeWhere && AStatement.WhereBefore > AStatement.Last) AStatement.WhereBefore = j;
    if ((kind == TSqlClauseKind::For || kind == TSqlClauseKind::Option) && AStatement.OrderByBefore > AStatement.Last)
      AStatement.OrderByBefore = j;
    if (separator) {
      firstBlock = false;
      continue;
    }
    if (firstBlock || isTailClause(kind)) {
      AStatement.Clauses.append(TSqlClause{kind, j, keywordEnd, AStatement.Last + 1});
      open = AStatement.Clauses.size() - 1;
    }
    j = keywordEnd - 1;
  }
}

const TSqlClause* TSqlDialectParser::Clause(TSqlClauseKind AKind) const {
  if (!FQuery) return nullptr;
  for (const TSqlClause& c : FQuery->Clauses)
    if (c.Kind == AKind) return &c;
  return nullptr;
}

QString TSqlDialectParser::ContentOf(const TSqlClause& AClause, bool AWithComments) const {
  return FTokens.Span(AClause.ContentFrom, AClause.ContentTo, AWithComments);
}

int TSqlDialectParser::ContentStart(const TSqlClause& AClause) const {
  for (int i = AClause.ContentFrom; i < AClause.ContentTo; ++i)
    if (FTokens[i].Kind != TSqlTokenKind::Blank) return FTokens[i].Start;
  return FTokens[AClause.ContentFrom].Start;
}

int TSqlDialectParser::ContentEnd(const TSqlClause& AClause) const {
  for (int i = AClause.ContentTo - 1; i >= AClause.ContentFrom; --i)
    if (FTokens[i].Kind != TSqlTokenKind::Blank) return FTokens[i].End();
  return FTokens[AClause.ContentFrom].Start;
}

int TSqlDialectParser::InsertAfter(int ABeforeToken) const {
  int i = ABeforeToken - 1;
  while (i > 0 && (FTokens[i].Kind == TSqlTokenKind::Blank || FTokens[i].Unterminated)) --i;
  return i;
}

int TSqlDialectParser::WhereInsertAfter() const { return FQuery ? InsertAfter(FQuery->WhereBefore) : -1; }

int TSqlDialectParser::OrderByInsertAfter() const { return FQuery ? InsertAfter(FQuery->OrderByBefore) : -1; }
