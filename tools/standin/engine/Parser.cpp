// Recursive-descent parser of the T-SQL dialect the stand-in runs.
#include "tools/standin/engine/Ast.h"
#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Values.h"

#include <cstring>
#include <unordered_set>

namespace standin::sql {

// These constructors set the ExprKind tag that identifies each expression node's class.
InSubqueryExpr::InSubqueryExpr() : Expr(ExprKind::InSubquery) {}
InSubqueryExpr::~InSubqueryExpr() = default;
ExistsExpr::ExistsExpr() : Expr(ExprKind::Exists) {}
ExistsExpr::~ExistsExpr() = default;
SubqueryExpr::SubqueryExpr() : Expr(ExprKind::Subquery) {}
SubqueryExpr::~SubqueryExpr() = default;
TableRef::TableRef() = default;
TableRef::~TableRef() = default;

namespace {

using text::w;

// Int, Num and Float are told apart by the lexer: no dot or exponent, a dot, or an exponent.
// Binary holds only the hex digits after 0x. Var covers both @name and @@name.
enum class Tok { Ident, QIdent, Var, String, NString, Int, Num, Float, Binary, Op, End };

// begin and end are offsets into the batch text. Error messages quote that slice, and sourceFrom
// recovers a statement's text from it. 'up' is filled only for Ident, Var and Op tokens.
struct Token {
  Tok kind = Tok::End;
  u16 text;          // identifier / string contents / number text / operator
  std::string up;    // upper-cased ASCII form (identifiers, operators)
  size_t begin = 0, end = 0;
  int line = 1;
};

// An Ident whose upper form is in this set cannot be used as a bare name (ident() rejects it).
// Errors at such a token use the keyword message 156. The set is built once, on first use.
const std::unordered_set<std::string>& reserved() {
  static const std::unordered_set<std::string> k = {
    "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "BEGIN", "BETWEEN", "BREAK", "BY", "CASE",
    "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMIT", "CONSTRAINT", "CONTINUE", "CONVERT", "CREATE",
    "CROSS", "CURRENT", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DEALLOCATE", "DECLARE",
    "DEFAULT", "DELETE", "DENY", "DESC", "DISTINCT", "DROP", "ELSE", "END", "ESCAPE", "EXCEPT",
    "EXEC", "EXECUTE", "EXISTS", "FETCH", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GOTO",
    "GRANT", "GROUP", "HAVING", "IDENTITY", "IF", "IN", "INDEX", "INNER", "INSERT", "INTERSECT",
    "INTO", "IS", "JOIN", "KEY", "KILL", "LEFT", "LIKE", "MERGE", "NOT", "NULL", "NULLIF", "OF",
    "OFF", "ON", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OVER", "PERCENT", "PRIMARY", "PRINT",
    "PROC", "PROCEDURE", "RAISERROR", "REFERENCES", "RETURN", "REVERT", "REVOKE", "RIGHT",
    "ROLLBACK", "SAVE", "SCHEMA", "SELECT", "SESSION_USER", "SET", "SOME", "SYSTEM_USER", "TABLE",
    "THEN", "TO", "TOP", "TRAN", "TRANSACTION", "TRUNCATE", "UNION", "UNIQUE", "UPDATE", "USE",
    "USER", "VALUES", "VIEW", "WHEN", "WHERE", "WHILE", "WITH", "COALESCE", "WAITFOR"};
  return k;
}

// '#' starts an identifier so that temp names lex as one token. Any character at or above 0x80
// counts as a letter. isIdentChar adds digits, '@' and '$'.
bool isIdentStart(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}
bool isIdentChar(char16_t c) {
  return isIdentStart(c) || (c >= '0' && c <= '9') || c == '@' || c == '$';
}

// Non-ASCII characters become '?', so an upper form can only equal a keyword spelled wholly in
// ASCII.
std::string ascii(const u16& s) {
  std::string r;
  r.reserve(s.size());
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// Error 156 names a keyword and 102 anything else. Both carry the line of the offending token.
[[noreturn]] void fail(const u16& near, int line, bool keyword = false) {
  ParseError e;
  e.number = keyword ? 156 : 102;
  e.text = keyword ? w("Incorrect syntax near the keyword '") + near + u"'."
                   : w("Incorrect syntax near '") + near + u"'.";
  e.line = line;
  throw e;
}

// Every construct the parser knows but does not run ends here with 40512 at severity 16, naming
// the construct.
[[noreturn]] void unsupported(const std::string& what, int line) {
  ParseError e;
  e.number = 40512;
  e.severity = 16;
  e.text = text::fromUtf8("The stand-in does not support this statement: " + what + ".");
  e.line = line;
  throw e;
}

// SET QUOTED_IDENTIFIER takes effect while the batch is read, as on SQL Server: the
// tokens after "SET QUOTED_IDENTIFIER OFF" (alone or in a list of options) read
// "..." as a string, after ON again as an identifier. 'quotedIdentifier' is the
// session's setting on entry and the batch's last one on return.
void noteQuotedIdentifier(const std::vector<Token>& out, bool& quotedIdentifier) {
  // Runs after each token and acts only when that token is an ON or OFF identifier. It walks back
  // over identifiers, stepping over commas, until it meets SET. Any other token or a missing SET
  // leaves the setting alone. For SET ANSI_NULLS, QUOTED_IDENTIFIER ON it passes
  // QUOTED_IDENTIFIER, steps over the comma and ANSI_NULLS, stops at SET, and turns the setting
  // on.
  const Token& value = out.back();
  if (value.kind != Tok::Ident || (value.up != "ON" && value.up != "OFF")) return;
  bool named = false;
  for (size_t i = out.size() - 1; i-- > 0;) {
    const Token& t = out[i];
    if (t.kind != Tok::Ident) return;
    if (t.up == "SET") break;
    if (t.up == "QUOTED_IDENTIFIER") named = true;
    if (i == 0 || !(out[i - 1].kind == Tok::Op && out[i - 1].up == ",")) {
      if (i == 0 || out[i - 1].kind != Tok::Ident || out[i - 1].up != "SET") return;
    } else {
      --i;
    }
  }
  if (named) quotedIdentifier = value.up == "ON";
}

// The whole batch is tokenized before parsing starts, which is why the quoted-identifier setting
// must be tracked here rather than in the parser. The list always ends with one End token whose
// begin and end equal the text length. 'line' also counts newlines inside comments and strings.
std::vector<Token> lex(const u16& s, bool& quotedIdentifier) {
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  int line = 1;
  while (true) {
    // skip blanks and comments
    while (i < n) {
      char16_t c = s[i];
      if (c == '\n') { ++line; ++i; }
      else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0xFEFF || c == 0xA0) ++i;
      else if (c == '-' && i + 1 < n && s[i + 1] == '-') { while (i < n && s[i] != '\n') ++i; }
      else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
        int depth = 0;
        while (i < n) {
          if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') { ++depth; i += 2; }
          else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') { i += 2; if (--depth == 0) break; }
          else { if (s[i] == '\n') ++line; ++i; }
        }
        if (depth > 0) {
          ParseError e; e.number = 113; e.text = w("Missing end comment mark '*/'."); e.line = line; throw e;
        }
      } else break;
    }
    Token t;
    t.begin = i; t.line = line;
    if (i >= n) { t.kind = Tok::End; t.end = n; out.push_back(std::move(t)); break; }
    char16_t c = s[i];
    // Starts at the opening delimiter and returns the contents without delimiters, with a doubled
    // closer kept as one. Reaching the end of the text raises 105 with the contents read so far.
    auto quoted = [&](char16_t close) {
      ++i;
      u16 v;
      while (true) {
        if (i >= n) {
          ParseError e;
          e.number = close == '\'' ? 105 : 1038;
          e.text = w("Unclosed quotation mark after the character string '") + v + u"'.";
          if (close != '\'') { e.number = 105; }
          e.line = line;
          throw e;
        }
        if (s[i] == close) {
          if (i + 1 < n && s[i + 1] == close) { v.push_back(close); i += 2; continue; }
          ++i; break;
        }
        if (s[i] == '\n') ++line;
        v.push_back(s[i++]);
      }
      return v;
    };
    // This test comes before the identifier branch, so N or n directly followed by a quote starts
    // a Unicode string rather than the identifier N.
    if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
      ++i; t.kind = Tok::NString; t.text = quoted('\'');
    } else if (c == '\'') {
      t.kind = Tok::String; t.text = quoted('\'');
    } else if (c == '[') {
      t.kind = Tok::QIdent; t.text = quoted(']');
    } else if (c == '"') {
      // The setting in force at this point of the batch decides: "x" is a quoted identifier when
      // it is on and a string when it is off.
      t.kind = quotedIdentifier ? Tok::QIdent : Tok::String; t.text = quoted('"');
    } else if (c == '@') {
      size_t j = i + 1;
      while (j < n && (isIdentChar(s[j]))) ++j;
      t.kind = Tok::Var; t.text = s.substr(i, j - i); t.up = text::upperAscii(ascii(t.text)); i = j;
    } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      size_t j = i + 2;
      while (j < n && std::isxdigit(s[j] < 0x80 ? int(s[j]) : 0)) ++j;
      t.kind = Tok::Binary; t.text = s.substr(i + 2, j - i - 2); i = j;
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      size_t j = i;
      bool dot = false, exp = false;
      while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
      if (j < n && s[j] == '.') { dot = true; ++j; while (j < n && s[j] >= '0' && s[j] <= '9') ++j; }
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < n && s[k] >= '0' && s[k] <= '9') {
          exp = true; j = k;
          while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
        }
      }
      t.kind = exp ? Tok::Float : dot ? Tok::Num : Tok::Int;
      t.text = s.substr(i, j - i); i = j;
    } else if (isIdentStart(c)) {
      size_t j = i;
      while (j < n && isIdentChar(s[j])) ++j;
      t.kind = Tok::Ident; t.text = s.substr(i, j - i); t.up = text::upperAscii(ascii(t.text)); i = j;
    } else {
      // Two-character operators are tried first, so "<=" is never split into "<" and "=".
      static const char* ops[] = {"<>", "<=", ">=", "!=", "!<", "!>", "+=", "-=", "*=", "/=", "%=",
                                  "&=", "|=", "^=", "::"};
      t.kind = Tok::Op;
      bool found = false;
      for (const char* op : ops) {
        if (i + 1 < n && s[i] == char16_t(op[0]) && s[i + 1] == char16_t(op[1])) {
          t.up = op; i += 2; found = true; break;
        }
      }
      if (!found) {
        // strchr also finds the terminating NUL, so the extra c == 0 test is what rejects a NUL
        // character. A rejected character uses the message text of 102 without setting a number.
        if (std::strchr("()[],.;=<>+-*/%&|^~:!{}", c < 0x80 ? char(c) : '?') == nullptr || c == 0) {
          ParseError e; e.text = w("Incorrect syntax near '") + u16(1, c) + u"'."; e.line = line; throw e;
        }
        t.up = std::string(1, char(c)); ++i;
      }
      t.text = w(t.up.c_str());
    }
    t.end = i;
    out.push_back(std::move(t));
    // Checking after every token means "SET QUOTED_IDENTIFIER OFF" affects how the very next token
    // is read.
    noteQuotedIdentifier(out, quotedIdentifier);
  }
  return out;
}

class Parser {
public:
  // The whole text is lexed here. src_ is held by reference, so the text must outlive the parser.
  // It is used to quote tokens in errors and to cut statement text.
  Parser(const u16& src, bool& quotedIdentifier) : src_(src), toks_(lex(src, quotedIdentifier)) {}

  // Stray semicolons are skipped. Only the first statement of the batch is told it is first, which
  // lets a bare procedure name there run as EXEC.
  Batch batch() {
    Batch b;
    bool first = true;
    while (!atEnd()) {
      if (acceptOp(";")) continue;
      auto st = statement(first);
      first = false;
      if (st) b.stmts.push_back(std::move(st));
    }
    return b;
  }

  // Reads a standalone parameter list of the form "@a int = 1 OUTPUT, @b ...". It must use up the
  // whole text, so anything left over is an error. READONLY is accepted and dropped.
  std::vector<ProcParamDef> paramList() {
    std::vector<ProcParamDef> r;
    while (!atEnd()) {
      ProcParamDef p;
      if (cur().kind != Tok::Var) error();
      p.name = next().text;
      acceptKw("AS");
      p.type = typeName();
      if (acceptOp("=")) p.defaultValue = unaryValue();
      if (acceptKw("OUTPUT") || acceptKw("OUT")) p.output = true;
      if (acceptKw("READONLY")) {}
      r.push_back(std::move(p));
      if (!acceptOp(",")) break;
    }
    if (!atEnd()) error();
    return r;
  }

private:
  const u16& src_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;

  // Raises 191 once more than 200 guarded calls are nested. The destructor restores the count when
  // an exception unwinds through the frame.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& pp) : p(pp) {
      if (++p.depth_ > 200) {
        ParseError e; e.number = 191; e.severity = 15;
        e.text = w("Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries.");
        throw e;
      }
    }
    ~DepthGuard() { --p.depth_; }
  };

  const Token& cur() const { return toks_[pos_]; }
  // Lookahead past the end reads the End token, and next() never moves past End. So code that
  // loops at the end of the text sees End again rather than reading out of range.
  const Token& peek(size_t k = 1) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token& next() { const Token& t = toks_[pos_]; if (pos_ + 1 < toks_.size()) ++pos_; return t; }
  bool atEnd() const { return cur().kind == Tok::End; }
  bool isKw(const char* k) const { return cur().kind == Tok::Ident && cur().up == k; }
  bool isKwAt(size_t k, const char* kw) const { return peek(k).kind == Tok::Ident && peek(k).up == kw; }
  bool isOp(const char* o) const { return cur().kind == Tok::Op && cur().up == o; }
  bool acceptKw(const char* k) { if (isKw(k)) { next(); return true; } return false; }
  bool acceptOp(const char* o) { if (isOp(o)) { next(); return true; } return false; }

  // At the end of the text the message names the previous token instead: a string by its contents,
  // anything else by its source slice, with the keyword form when it is reserved. With no previous
  // token it names an empty text. Otherwise the current token is named, with a quoted identifier
  // keeping its brackets in the message.
  [[noreturn]] void error() {
    const Token& t = cur();
    if (t.kind == Tok::End) {
      // SQL Server names the last token when the text ends too early
      if (pos_ > 0) {
        const Token& p = toks_[pos_ - 1];
        fail(p.kind == Tok::String || p.kind == Tok::NString ? p.text : src_.substr(p.begin, p.end - p.begin), p.line,
             p.kind == Tok::Ident && reserved().count(p.up));
      }
      fail(u"", t.line);
    }
    if (t.kind == Tok::Ident && reserved().count(t.up)) fail(t.text, t.line, true);
    if (t.kind == Tok::String || t.kind == Tok::NString) fail(t.text, t.line);
    fail(src_.substr(t.begin, t.end - t.begin), t.line);
  }
  void expectKw(const char* k) { if (!acceptKw(k)) error(); }
  void expectOp(const char* o) { if (!acceptOp(o)) error(); }

  // A quoted identifier is always accepted, even when it spells a reserved word, as in [select].
  bool isIdentTok() const {
    return cur().kind == Tok::QIdent || (cur().kind == Tok::Ident && !reserved().count(cur().up));
  }
  u16 ident() {
    if (!isIdentTok()) error();
    return next().text;
  }
  // Identifier, also accepting reserved words where SQL Server's grammar does (after a dot).
  u16 anyIdent() {
    if (cur().kind == Tok::QIdent || cur().kind == Tok::Ident) return next().text;
    error();
  }
  // The first part must be a non-reserved name, while later parts may be reserved words.
  // Consecutive dots insert empty parts, so "db..t" gives {db, "", t}. More than four parts is a
  // syntax error.
  std::vector<u16> multiName() {
    std::vector<u16> parts;
    parts.push_back(ident());
    while (isOp(".")) {
      next();
      while (isOp(".")) { next(); parts.push_back(u16()); }
      parts.push_back(anyIdent());
    }
    if (parts.size() > 4) error();
    return parts;
  }

  // ---------- types ----------
  TypeInfo typeName() {
    std::vector<u16> n = multiName();
    TypeInfo t;
    std::string up = text::upperAscii(ascii(n.back()));
    if (!parseTypeName(up, t)) {
      ParseError e; e.number = 2715; e.severity = 16;
      e.text = w("Column, parameter, or variable #1: Cannot find data type ") + n.back() + u".";
      e.line = cur().line;
      throw e;
    }
    if (acceptOp("(")) {
      if (acceptKw("MAX")) t.length = -1;
      else {
        if (cur().kind != Tok::Int) error();
        int v = std::stoi(ascii(next().text).substr(0, 9));
        if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) { t.precision = v; t.scale = 0; }
        else if (t.type == SqlType::DateTime2 || t.type == SqlType::Time) t.scale = v;
        else if (t.type == SqlType::DateTimeOffset) t = dateTimeOffsetType(v);
        else if (t.type == SqlType::Float) { if (v <= 24) t.type = SqlType::Real; }
        else t.length = v;
        if (acceptOp(",")) {
          if (cur().kind != Tok::Int) error();
          t.scale = std::stoi(ascii(next().text).substr(0, 9));
        }
      }
      expectOp(")");
    }
    return t;
  }

  // ---------- expressions ----------
  template <class T> std::unique_ptr<T> mk() { auto p = std::make_unique<T>(); p->line = cur().line; return p; }

  // Each level calls the next tighter one: OR, AND, NOT, predicates, + - & | ^, then * / %, then
  // unary, postfix and primary. The binary loops build left-deep trees, so a-b-c is (a-b)-c.
  // Bitwise operators share the level of + and -.
  ExprPtr expr() { DepthGuard g(*this); return orExpr(); }
  ExprPtr orExpr() {
    ExprPtr l = andExpr();
    while (isKw("OR")) {
      next();
      auto b = mk<BinaryExpr>(); b->op = "OR"; b->l = std::move(l); b->r = andExpr(); l = std::move(b);
    }
    return l;
  }
  ExprPtr andExpr() {
    ExprPtr l = notExpr();
    while (isKw("AND")) {
      next();
      auto b = mk<BinaryExpr>(); b->op = "AND"; b->l = std::move(l); b->r = notExpr(); l = std::move(b);
    }
    return l;
  }
  // NOT recurses into itself, so it takes its own depth guard; a long run of NOTs then ends in
  // error 191 rather than a stack overflow.
  ExprPtr notExpr() {
    if (isKw("NOT")) {
      DepthGuard g(*this);
      next();
      auto u = mk<UnaryExpr>(); u->op = "NOT"; u->arg = notExpr(); return u;
    }
    return predicate();
  }
  // Comparisons chain left to right, and !=, !< and !> are stored as <>, >= and <=. A NOT is taken
  // only on trial. If LIKE, BETWEEN or IN does not follow it, 'save' rewinds to it and the loop
  // ends, so "a NOT IS NULL" leaves NOT for the caller to reject.
  ExprPtr predicate() {
    if (isKw("EXISTS")) {
      next(); expectOp("(");
      auto e = mk<ExistsExpr>(); e->query = queryExpr(); expectOp(")"); return e;
    }
    ExprPtr l = additive();
    while (true) {
      if (cur().kind == Tok::Op && (cur().up == "=" || cur().up == "<>" || cur().up == "!=" || cur().up == "<" ||
                                    cur().up == ">" || cur().up == "<=" || cur().up == ">=" || cur().up == "!<" ||
                                    cur().up == "!>")) {
        std::string op = next().up;
        if (op == "!=") op = "<>";
        if (op == "!<") op = ">=";
        if (op == "!>") op = "<=";
        if (isKw("ALL") || isKw("ANY") || isKw("SOME")) unsupported("ALL/ANY/SOME comparison", cur().line);
        auto b = mk<BinaryExpr>(); b->op = op; b->l = std::move(l); b->r = additive(); l = std::move(b);
        continue;
      }
      bool neg = false;
      size_t save = pos_;
      if (isKw("NOT")) { next(); neg = true; }
      if (isKw("IS")) {
        if (neg) { pos_ = save; break; }
        next();
        auto e = mk<IsNullExpr>();
        if (acceptKw("NOT")) e->negated = true;
        expectKw("NULL");
        e->arg = std::move(l); l = std::move(e); continue;
      }
      if (isKw("LIKE")) {
        next();
        auto e = mk<LikeExpr>(); e->negated = neg; e->arg = std::move(l); e->pattern = additive();
        if (acceptKw("ESCAPE")) e->escape = additive();
        l = std::move(e); continue;
      }
      if (isKw("BETWEEN")) {
        next();
        auto e = mk<BetweenExpr>(); e->negated = neg; e->arg = std::move(l); e->lo = additive();
        expectKw("AND"); e->hi = additive(); l = std::move(e); continue;
      }
      if (isKw("IN")) {
        next(); expectOp("(");
        // Only a SELECT right after the opening parenthesis makes a subquery. IN ((SELECT ...)) is
        // read as a list with one scalar-subquery item.
        if (isKw("SELECT")) {
          auto e = mk<InSubqueryExpr>(); e->negated = neg; e->arg = std::move(l); e->query = queryExpr();
          expectOp(")"); l = std::move(e); continue;
        }
        auto e = mk<InListExpr>(); e->negated = neg; e->arg = std::move(l);
        do { e->list.push_back(expr()); } while (acceptOp(","));
        expectOp(")"); l = std::move(e); continue;
      }
      pos_ = save;
      break;
    }
    return l;
  }
  ExprPtr additive() {
    ExprPtr l = multiplicative();
    while (cur().kind == Tok::Op && (cur().up == "+" || cur().up == "-" || cur().up == "&" || cur().up == "|" || cur().up == "^")) {
      auto b = mk<BinaryExpr>(); b->op = next().up; b->l = std::move(l); b->r = multiplicative(); l = std::move(b);
    }
    return l;
  }
  ExprPtr multiplicative() {
    ExprPtr l = unary();
    while (cur().kind == Tok::Op && (cur().up == "*" || cur().up == "/" || cur().up == "%")) {
      auto b = mk<BinaryExpr>(); b->op = next().up; b->l = std::move(l); b->r = unary(); l = std::move(b);
    }
    return l;
  }
  // The operand is itself a unary expression, so -a*b parses as (-a)*b. A negative literal stays a
  // UnaryExpr over the positive literal.
  ExprPtr unary() {
    if (cur().kind == Tok::Op && (cur().up == "-" || cur().up == "+" || cur().up == "~")) {
      DepthGuard g(*this);
      std::string op = next().up;
      // fold a negative numeric literal so that -9223372036854775808 stays exact
      auto u = mk<UnaryExpr>(); u->op = op; u->arg = unary(); return u;
    }
    return postfix();
  }
  // The loop allows chained calls such as @x.query(...).value(...). It needs a dot, a name and an
  // opening parenthesis, so a plain dotted column is not consumed here. A COLLATE clause is read
  // and its name discarded.
  ExprPtr postfix() {
    ExprPtr e = primary();
    // a method of the xml type on a variable, a cast or a call: @x.value('...', 'int')
    while (isOp(".") && peek().kind == Tok::Ident && peek(2).kind == Tok::Op && peek(2).up == "(") {
      next();
      u16 method = next().text;
      e = xmlMethod(std::move(e), method);
    }
    while (isKw("COLLATE")) { next(); ident(); }
    return e;
  }
  // The xml type's methods, whose names are case-sensitive: x.value(...), x.exist(...).
  static bool isXmlMethodName(const u16& n) {
    return n == u"value" || n == u"exist" || n == u"query" || n == u"nodes" || n == u"modify";
  }
  // Unlike ordinary calls, the name keeps the case it was written in. The target expression is
  // stored on the call.
  ExprPtr xmlMethod(ExprPtr target, const u16& method) {
    auto f = mk<FuncExpr>();
    f->name = ascii(method);
    f->target = std::move(target);
    expectOp("(");
    if (!isOp(")")) {
      do { f->args.push_back(expr()); } while (acceptOp(","));
    }
    expectOp(")");
    return f;
  }

  // An Int of up to 18 digits, or 19 digits not above the int64 maximum, is parsed directly. The
  // string comparison is valid because both strings are 19 characters long. Within int range it
  // stays int; otherwise it becomes numeric(digits, 0). For example, 3000000000 becomes
  // numeric(10, 0). Longer Ints are built digit by digit in 128 bits, up to 38 digits; beyond that
  // comes error 1007.
  ExprPtr numberLiteral(const Token& t) {
    auto l = mk<LiteralExpr>();
    std::string s = ascii(t.text);
    if (t.kind == Tok::Int) {
      if (s.size() <= 18 || (s.size() == 19 && s <= "9223372036854775807")) {
        long long v = std::stoll(s);
        l->value = int64_t(v);
        l->type.type = (v >= -2147483648LL && v <= 2147483647LL) ? SqlType::Int : SqlType::BigInt;
        if (l->type.type == SqlType::BigInt) {
          // SQL Server types integer literals beyond int as numeric
          l->type = TypeInfo{SqlType::Numeric, 0, int(s.size()), 0};
          l->value = Decimal{__int128(v), 0};
        }
        return l;
      }
      if (s.size() > 38) { ParseError e; e.number = 1007; e.severity = 15;
        e.text = w("The number '") + t.text + w("' is out of the range for numeric representation (maximum precision 38).");
        throw e; }
      __int128 v = 0;
      for (char c : s) v = v * 10 + (c - '0');
      l->value = Decimal{v, 0};
      l->type = TypeInfo{SqlType::Numeric, 0, int(s.size()), 0};
      return l;
    }
    // Every digit counts toward the precision, and those after the dot count toward the scale.
    // 12.340 gives the value 12340 with scale 3, typed numeric(5, 3). .5 gives numeric(1, 1). A
    // 39th digit raises 1007.
    if (t.kind == Tok::Num) {
      __int128 v = 0; int scale = 0; bool after = false; int digits = 0;
      for (char c : s) {
        if (c == '.') { after = true; continue; }
        if (digits >= 38) { ParseError e; e.number = 1007; e.severity = 15;
          e.text = w("The number '") + t.text + w("' is out of the range for numeric representation (maximum precision 38).");
          throw e; }
        v = v * 10 + (c - '0'); ++digits;
        if (after) ++scale;
      }
      l->value = Decimal{v, scale};
      l->type = TypeInfo{SqlType::Numeric, 0, std::max(digits, 1), scale};
      return l;
    }
    // std::stod throws on overflow and on text it cannot read, and both are reported as 1005.
    try {
      l->value = std::stod(s);
    } catch (const std::exception&) {
      ParseError e; e.number = 1005; e.severity = 15;
      e.text = w("The floating point value '") + t.text + w("' is out of the range of computer representation (8 bytes).");
      e.line = t.line;
      throw e;
    }
    l->type.type = SqlType::Float;
    return l;
  }

  // A string literal's length is at least 1, so '' is typed varchar(1). An odd number of hex
  // digits gets a leading 0: 0xABC gives the bytes 0A BC. "0x" alone gives no bytes, typed
  // varbinary(1). An @@ name becomes a global variable under its upper form without the @@.
  ExprPtr primary() {
    DepthGuard g(*this);
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Int: case Tok::Num: case Tok::Float: { next(); return numberLiteral(t); }
      case Tok::String: case Tok::NString: {
        auto l = mk<LiteralExpr>();
        l->value = t.text;
        l->type.type = t.kind == Tok::NString ? SqlType::NVarChar : SqlType::VarChar;
        l->type.length = std::max<int>(1, int(t.text.size()));
        next();
        return l;
      }
      case Tok::Binary: {
        auto l = mk<LiteralExpr>();
        std::string hex = ascii(t.text);
        if (hex.size() % 2) hex = "0" + hex;
        Bytes b;
        for (size_t i = 0; i < hex.size(); i += 2) b.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        l->value = b; l->type = TypeInfo{SqlType::VarBinary, std::max<int>(1, int(b.size())), 0, 0};
        next();
        return l;
      }
      case Tok::Var: {
        if (t.up.rfind("@@", 0) == 0) {
          auto g2 = mk<GlobalVarExpr>(); g2->name = t.up.substr(2); next(); return g2;
        }
        auto v = mk<VarExpr>(); v->name = t.text; next(); return v;
      }
      case Tok::Op: {
        if (t.up == "(") {
          next();
          if (isKw("SELECT")) {
            auto s = mk<SubqueryExpr>(); s->query = queryExpr(); expectOp(")"); return s;
          }
          ExprPtr e = expr(); expectOp(")"); return e;
        }
        if (t.up == "*") { next(); return mk<StarExpr>(); }
        error();
      }
      case Tok::QIdent: case Tok::Ident: break;
      case Tok::End: error();
    }
    std::string up = t.kind == Tok::Ident ? t.up : "";
    // NULL is a literal whose value is left at its default and whose type is sql_variant.
    if (up == "NULL") { next(); auto l = mk<LiteralExpr>(); l->type.type = SqlType::SqlVariant; return l; }
    if (up == "DEFAULT") { next(); return mk<DefaultExpr>(); }
    if (up == "CASE") return caseExpr();
    if (up == "CAST" || up == "TRY_CAST") {
      next(); expectOp("(");
      auto c = mk<CastExpr>(); c->tryCast = up == "TRY_CAST"; c->arg = expr(); expectKw("AS"); c->type = typeName();
      expectOp(")"); return c;
    }
    if (up == "CONVERT" || up == "TRY_CONVERT") {
      next(); expectOp("(");
      auto c = mk<CastExpr>(); c->tryCast = up == "TRY_CONVERT"; c->type = typeName(); expectOp(","); c->arg = expr();
      if (acceptOp(",")) c->style = expr();
      expectOp(")"); return c;
    }
    // The niladic names become calls with no arguments: CURRENT_TIMESTAMP to GETDATE, SYSTEM_USER
    // to SUSER_SNAME, and the others to USER_NAME. USER followed by "(" is left for the ordinary
    // call path below.
    if (up == "CURRENT_TIMESTAMP" || up == "CURRENT_USER" || up == "SESSION_USER" || up == "SYSTEM_USER" ||
        (up == "USER" && !(peek().kind == Tok::Op && peek().up == "("))) {
      next();
      auto f = mk<FuncExpr>();
      f->name = up == "CURRENT_TIMESTAMP" ? "GETDATE" : up == "SYSTEM_USER" ? "SUSER_SNAME" : "USER_NAME";
      return f;
    }
    // Among reserved words only LEFT, RIGHT, NULLIF, COALESCE and USER may start a call or a name
    // here; any other reserved word is a syntax error.
    if (t.kind == Tok::Ident && reserved().count(up) && up != "LEFT" && up != "RIGHT" && up != "NULLIF" &&
        up != "COALESCE" && up != "USER")
      error();
    // function call or column reference
    std::vector<u16> parts;
    parts.push_back(next().text);
    while (isOp(".")) {
      next();
      while (isOp(".")) { next(); parts.push_back(u16()); }
      // t.* or db.dbo.t.* ends the name at once as a qualified star.
      if (isOp("*")) {
        next();
        auto s = mk<StarExpr>(); s->qualifier = parts; return s;
      }
      parts.push_back(anyIdent());
    }
    if (isOp("(") && parts.size() >= 2 && parts.size() <= 5 && isXmlMethodName(parts.back())) {
      // a.b.value(...): the method of column a.b
      u16 method = parts.back();
      parts.pop_back();
      auto c = mk<ColumnExpr>();
      c->parts = std::move(parts);
      return xmlMethod(std::move(c), method);
    }
    // A call's name is the upper form of its last part, and all parts are kept. Forms accepted:
    // f() with no arguments, f(*) for the star form, and DISTINCT or ALL before the arguments; ALL
    // is dropped.
    if (isOp("(")) {
      next();
      auto f = mk<FuncExpr>();
      f->name = text::upperAscii(ascii(parts.back()));
      f->parts = parts;
      if (isOp(")")) { next(); return overClause(std::move(f)); }
      if (isOp("*")) { next(); f->star = true; expectOp(")"); return overClause(std::move(f)); }
      if (acceptKw("DISTINCT")) f->distinct = true;
      else acceptKw("ALL");
      do { f->args.push_back(expr()); } while (acceptOp(","));
      expectOp(")");
      return overClause(std::move(f));
    }
    if (parts.size() > 4) error();
    auto c = mk<ColumnExpr>(); c->parts = std::move(parts); return c;
  }
  // Every function call passes through here, so a window or WITHIN GROUP clause after any call is
  // reported as unsupported.
  ExprPtr overClause(std::unique_ptr<FuncExpr> f) {
    if (isKw("OVER")) unsupported("window functions (OVER)", cur().line);
    if (isKw("WITHIN")) unsupported("WITHIN GROUP", cur().line);
    return f;
  }
  // When the token after CASE is not WHEN, an operand is read first (the simple form). Either form
  // needs at least one WHEN.
  ExprPtr caseExpr() {
    next();
    auto c = mk<CaseExpr>();
    if (!isKw("WHEN")) c->operand = expr();
    if (!isKw("WHEN")) error();
    while (acceptKw("WHEN")) {
      ExprPtr w1 = expr(); expectKw("THEN"); ExprPtr t1 = expr();
      c->whens.emplace_back(std::move(w1), std::move(t1));
    }
    if (acceptKw("ELSE")) c->elseExpr = expr();
    expectKw("END");
    return c;
  }

  // WITH name [(columns)] AS (query), ... SELECT ...
  StmtPtr withStmt() {
    next();
    std::vector<CteDef> ctes;
    do {
      CteDef c;
      c.name = ident();
      if (acceptOp("(")) { do { c.columns.push_back(ident()); } while (acceptOp(",")); expectOp(")"); }
      expectKw("AS");
      expectOp("(");
      c.query = queryExpr();
      expectOp(")");
      ctes.push_back(std::move(c));
    } while (acceptOp(","));
    if (!isKw("SELECT")) unsupported("WITH before " + cur().up, cur().line);
    auto st = mk<SelectStmt>();
    st->query = queryExpr();
    st->query->ctes = std::move(ctes);
    return st;
  }

  // ---------- queries ----------
  std::unique_ptr<Select> queryExpr() {
    DepthGuard g(*this);
    std::unique_ptr<Select> head;
    if (isOp("(")) { next(); head = queryExpr(); expectOp(")"); }
    else head = selectCore();
    Select* last = head.get();
    while (isKw("UNION") || isKw("EXCEPT") || isKw("INTERSECT")) {
      std::string op = next().up;
      if (op == "UNION" && acceptKw("ALL")) op = "UNION ALL";
      std::unique_ptr<Select> nx;
      if (isOp("(")) { next(); nx = queryExpr(); expectOp(")"); } else nx = selectCore();
      last->setOp = op;
      last->setNext = std::move(nx);
      last = last->setNext.get();
    }
    if (isKw("ORDER")) {
      next(); expectKw("BY");
      do {
        OrderItem o; o.expr = expr();
        if (acceptKw("DESC")) o.desc = true; else acceptKw("ASC");
        head->orderBy.push_back(std::move(o));
      } while (acceptOp(","));
      if (isKw("OFFSET")) {
        next(); head->offset = expr();
        if (!acceptKw("ROWS")) expectKw("ROW");
        if (acceptKw("FETCH")) {
          if (!acceptKw("NEXT")) expectKw("FIRST");
          head->fetch = expr();
          if (!acceptKw("ROWS")) expectKw("ROW");
          expectKw("ONLY");
        }
      }
    }
    // The hint list is skipped by counting parentheses, so nested parentheses are passed over.
    // MAXRECURSION is kept only at the outer level and only when an integer follows it. Every
    // other hint is dropped.
    if (isKw("OPTION")) {
      next(); expectOp("(");
      int d = 1;
      while (d > 0 && !atEnd()) {
        if (d == 1 && isKw("MAXRECURSION") && peek().kind == Tok::Int) { next(); head->maxRecursion = int(std::stol(ascii(next().text))); continue; }
        if (isOp("(")) ++d;
        if (isOp(")")) --d;
        next();
      }
    }
    if (isKw("FOR")) unsupported("FOR XML / FOR JSON", cur().line);
    return head;
  }

  // TOP without parentheses takes only a literal or a variable through primary, so TOP 5*2 needs
  // TOP (5*2). PERCENT and WITH TIES follow either form.
  std::unique_ptr<Select> selectCore() {
    auto s = std::make_unique<Select>();
    s->line = cur().line;
    expectKw("SELECT");
    if (acceptKw("DISTINCT")) s->distinct = true; else acceptKw("ALL");
    if (acceptKw("TOP")) {
      if (acceptOp("(")) { s->top = expr(); expectOp(")"); }
      else {
        if (cur().kind != Tok::Int && cur().kind != Tok::Num && cur().kind != Tok::Float && cur().kind != Tok::Var) error();
        s->top = primary();
      }
      if (acceptKw("PERCENT")) s->topPercent = true;
      if (isKw("WITH") && isKwAt(1, "TIES")) { next(); next(); s->withTies = true; }
    }
    do {
      SelectItem it;
      // Three forms of select item. @v = expr assigns a variable, and @v op= expr is rewritten as
      // @v = @v op expr (@s += x gives @s = @s + x). name = expr gives an alias, where the name
      // may also be a string. Otherwise it is expr with an optional [AS] alias.
      if (cur().kind == Tok::Var && peek().kind == Tok::Op &&
          (peek().up == "=" || peek().up == "+=" || peek().up == "-=" || peek().up == "*=" || peek().up == "/=")) {
        it.assignVar = next().text;
        std::string op = next().up;
        it.expr = expr();
        if (op != "=") {
          auto v = mk<VarExpr>(); v->name = it.assignVar;
          auto b = mk<BinaryExpr>(); b->op = op.substr(0, 1); b->l = std::move(v); b->r = std::move(it.expr);
          it.expr = std::move(b);
        }
      } else if ((cur().kind == Tok::QIdent || (cur().kind == Tok::Ident && !reserved().count(cur().up)) ||
                  cur().kind == Tok::String) &&
                 peek().kind == Tok::Op && peek().up == "=") {
        it.alias = next().text; it.hasAlias = true; next();
        it.expr = expr();
      } else {
        it.expr = expr();
        if (acceptKw("AS")) {
          if (cur().kind == Tok::String || cur().kind == Tok::NString) it.alias = next().text;
          else it.alias = anyIdent();
          it.hasAlias = true;
        } else if (isIdentTok() || cur().kind == Tok::String) {
          it.alias = next().text; it.hasAlias = true;
        }
      }
      s->items.push_back(std::move(it));
    } while (acceptOp(","));
    if (acceptKw("INTO")) s->into = multiName();
    if (acceptKw("FROM")) s->from = tableRefList();
    if (acceptKw("WHERE")) s->where = expr();
    if (isKw("GROUP")) {
      next(); expectKw("BY");
      do { s->groupBy.push_back(expr()); } while (acceptOp(","));
    }
    if (acceptKw("HAVING")) s->having = expr();
    return s;
  }

  // Comma-separated sources become left-deep cross joins: a, b, c gives ((a CROSS b) CROSS c).
  std::unique_ptr<TableRef> tableRefList() {
    auto l = joinedRef();
    while (acceptOp(",")) {
      auto j = std::make_unique<TableRef>();
      j->kind = RefKind::Join; j->join = JoinType::Cross; j->left = std::move(l); j->right = joinedRef();
      l = std::move(j);
    }
    return l;
  }
  // The right side of an INNER, LEFT, RIGHT or FULL join is read by recursion, so its ON clause
  // can close a nested join. "a JOIN b ON x JOIN c ON y" nests to the left. "a JOIN b JOIN c ON x
  // ON y" puts b JOIN c on the right. CROSS JOIN and APPLY take a single source with no ON.
  std::unique_ptr<TableRef> joinedRef() {
    DepthGuard g(*this);
    auto l = tablePrimary();
    while (true) {
      JoinType jt;
      if (isKw("JOIN")) { next(); jt = JoinType::Inner; }
      else if (isKw("INNER")) { next(); expectKw("JOIN"); jt = JoinType::Inner; }
      else if (isKw("LEFT") || isKw("RIGHT") || isKw("FULL")) {
        std::string k = next().up; acceptKw("OUTER"); expectKw("JOIN");
        jt = k == "LEFT" ? JoinType::Left : k == "RIGHT" ? JoinType::Right : JoinType::Full;
      } else if (isKw("CROSS")) {
        next();
        if (acceptKw("JOIN")) jt = JoinType::Cross;
        else { expectKw("APPLY"); jt = JoinType::CrossApply; }
      } else if (isKw("OUTER")) { next(); expectKw("APPLY"); jt = JoinType::OuterApply; }
      else break;
      auto j = std::make_unique<TableRef>();
      j->kind = RefKind::Join; j->join = jt; j->left = std::move(l);
      j->right = (jt == JoinType::Inner || jt == JoinType::Left || jt == JoinType::Right || jt == JoinType::Full)
                     ? joinedRef() : tablePrimary();
      if (jt == JoinType::Inner || jt == JoinType::Left || jt == JoinType::Right || jt == JoinType::Full) {
        expectKw("ON"); j->on = expr();
      }
      l = std::move(j);
    }
    return l;
  }
  // OUTER and CROSS are excluded as bare aliases so that "t OUTER APPLY" and "t CROSS JOIN" read
  // as joins. A column alias list is read only for derived, VALUES and parenthesised sources.
  void alias(TableRef& r) {
    if (acceptKw("AS")) r.alias = ident();
    else if (isIdentTok() && !isKw("OUTER") && !isKw("CROSS") && !isKw("APPLY")) r.alias = next().text;
    if (isOp("(") && (r.kind != RefKind::Named)) {
      next();
      do { r.columnAliases.push_back(ident()); } while (acceptOp(","));
      expectOp(")");
    }
  }
  std::unique_ptr<TableRef> tablePrimary() {
    auto r = std::make_unique<TableRef>();
    if (isOp("(")) {
      next();
      if (isKw("SELECT") || isOp("(")) {
        if (isOp("(")) {
          // either a parenthesised query or a parenthesised join
          size_t save = pos_;
          int d = 0; size_t k = pos_;
          while (toks_[k].kind == Tok::Op && toks_[k].up == "(") { ++d; ++k; }
          bool sel = toks_[k].kind == Tok::Ident && toks_[k].up == "SELECT";
          pos_ = save;
          if (!sel) {
            auto inner = tableRefList(); expectOp(")"); return inner;
          }
        }
        r->kind = RefKind::Derived; r->query = queryExpr(); expectOp(")");
      } else if (isKw("VALUES")) {
        next();
        r->kind = RefKind::Values;
        do {
          expectOp("(");
          std::vector<ExprPtr> row;
          do { row.push_back(expr()); } while (acceptOp(","));
          expectOp(")");
          r->values.push_back(std::move(row));
        } while (acceptOp(","));
        expectOp(")");
      } else {
        auto inner = tableRefList(); expectOp(")"); return inner;
      }
      // A derived table or VALUES source must have an alias. A parenthesised join returned above
      // needs none.
      alias(*r);
      if (r->alias.empty()) error();
      return r;
    }
    if (cur().kind == Tok::Var) {
      r->kind = RefKind::Named; r->name = {next().text};
      alias(*r);
      return r;
    }
    r->kind = RefKind::Named;
    r->name = multiName();
    // Parentheses after the name make it a call to a table-valued function, with an empty argument
    // list allowed.
    if (acceptOp("(")) {
      r->call = true;
      if (!acceptOp(")")) {
        do { r->args.push_back(expr()); } while (acceptOp(","));
        expectOp(")");
      }
    }
    alias(*r);
    // Table hints after the alias are skipped by counting parentheses.
    if (isKw("WITH") && peek().kind == Tok::Op && peek().up == "(") {
      next(); next();
      int d = 1;
      while (d > 0 && !atEnd()) { if (isOp("(")) ++d; if (isOp(")")) --d; next(); }
    }
    return r;
  }

  // ---------- statements ----------
  u16 sourceFrom(size_t tokBegin) const {
    size_t b = toks_[tokBegin].begin;
    size_t e = pos_ > 0 ? toks_[pos_ - 1].end : b;
    return src_.substr(b, e - b);
  }

  // The line and text of the first token are recorded on the statement, unless the statement set
  // its own text, as CREATE does.
  StmtPtr statement(bool firstInBatch = false) {
    DepthGuard g(*this);
    size_t start = pos_;
    int line = cur().line;
    StmtPtr s = statementInner(firstInBatch);
    if (s) { s->line = line; if (s->text.empty()) s->text = sourceFrom(start); }
    return s;
  }

  // Reads statements until endKw, with endKw2 as the token after it when given, and then consumes
  // those words. Reaching the end of the text first is a syntax error. The statements are put in
  // 'into', and the return value is always null.
  StmtPtr block(std::vector<StmtPtr>& into, const char* endKw, const char* endKw2 = nullptr) {
    while (true) {
      if (atEnd()) error();
      if (isKw(endKw) && (!endKw2 || isKwAt(1, endKw2))) break;
      if (acceptOp(";")) continue;
      into.push_back(statement());
    }
    next();
    if (endKw2) next();
    return nullptr;
  }

  // A name is a variable, or a bare or quoted identifier taken as an nvarchar literal. Null means
  // no name was given.
  ExprPtr tranName() {
    if (cur().kind == Tok::Var) return primary();
    if (isIdentTok()) {
      auto l = mk<LiteralExpr>(); l->value = next().text; l->type.type = SqlType::NVarChar; return l;
    }
    return nullptr;
  }

  // A reserved word other than NULL or DEFAULT means the next statement begins, so in "EXEC p
  // SELECT 1" the procedure gets no arguments.
  bool startsArg() const {
    const Token& t = cur();
    if (t.kind == Tok::Var || t.kind == Tok::String || t.kind == Tok::NString || t.kind == Tok::Int ||
        t.kind == Tok::Num || t.kind == Tok::Float || t.kind == Tok::Binary || t.kind == Tok::QIdent)
      return true;
    if (t.kind == Tok::Op) return t.up == "-" || t.up == "+";
    if (t.kind == Tok::Ident) return t.up == "NULL" || t.up == "DEFAULT" || !reserved().count(t.up);
    return false;
  }
  // Only literal-like values are read, not full expressions. A bare identifier becomes an nvarchar
  // literal (EXEC p abc passes 'abc'), and signs nest, as in - -1.
  ExprPtr unaryValue() {
    if (cur().kind == Tok::Op && (cur().up == "-" || cur().up == "+")) {
      auto u = mk<UnaryExpr>(); u->op = next().up; u->arg = unaryValue(); return u;
    }
    if (cur().kind == Tok::Ident && cur().up != "NULL" && cur().up != "DEFAULT") {
      auto l = mk<LiteralExpr>(); l->value = next().text; l->type.type = SqlType::NVarChar; return l;
    }
    if (cur().kind == Tok::QIdent) {
      auto l = mk<LiteralExpr>(); l->value = next().text; l->type.type = SqlType::NVarChar; return l;
    }
    if (cur().kind == Tok::Var || cur().kind == Tok::String || cur().kind == Tok::NString || cur().kind == Tok::Int ||
        cur().kind == Tok::Num || cur().kind == Tok::Float || cur().kind == Tok::Binary || isKw("NULL"))
      return primary();
    error();
  }

  StmtPtr execProc(std::unique_ptr<ExecProcStmt> e) {
    if (cur().kind == Tok::Var) e->procVar = primary();
    else e->proc = multiName();
    // acceptOp consumed the ';', and the step back leaves it for the batch loop.
    if (acceptOp(";")) { pos_--; return e; }
    if (!startsArg()) return e;
    do {
      ExecArg a;
      // For @name = value the name is taken and the '=' skipped. DEFAULT leaves the value null.
      if (cur().kind == Tok::Var && peek().kind == Tok::Op && peek().up == "=") {
        a.name = next().text; next();
      }
      if (isKw("DEFAULT")) next();
      else a.value = unaryValue();
      if (acceptKw("OUTPUT") || acceptKw("OUT")) a.output = true;
      e->args.push_back(std::move(a));
    } while (acceptOp(","));
    if (isKw("WITH") && isKwAt(1, "RECOMPILE")) { next(); next(); }
    return e;
  }

  // Dispatches on the first token. A '(' starts a query statement. A quoted identifier or a
  // non-reserved word as the first statement of the batch runs as a procedure call.
  StmtPtr statementInner(bool firstInBatch) {
    const Token& t = cur();
    if (t.kind == Tok::Op && t.up == "(") {
      auto s = mk<SelectStmt>(); s->query = queryExpr(); return s;
    }
    if (t.kind != Tok::Ident) {
      if (t.kind == Tok::QIdent && firstInBatch) { auto e = mk<ExecProcStmt>(); return execProc(std::move(e)); }
      error();
    }
    const std::string up = t.up;
    if (up == "SELECT") { auto s = mk<SelectStmt>(); s->query = queryExpr(); return s; }
    if (up == "WITH") return withStmt();
    if (up == "INSERT") return insertStmt();
    if (up == "UPDATE") return updateStmt();
    if (up == "DELETE") return deleteStmt();
    if (up == "DECLARE") return declareStmt();
    if (up == "SET") return setStmt();
    // Semicolons are skipped before the THEN branch and before ELSE. Without an ELSE the position
    // goes back to 'save', so those semicolons stay with the caller.
    if (up == "IF") {
      next();
      auto s = mk<IfStmt>(); s->cond = expr();
      while (acceptOp(";")) {}
      s->then = statement();
      size_t save = pos_;
      while (acceptOp(";")) {}
      if (acceptKw("ELSE")) { while (acceptOp(";")) {} s->otherwise = statement(); }
      else pos_ = save;
      return s;
    }
    if (up == "WHILE") {
      next();
      auto s = mk<WhileStmt>(); s->cond = expr();
      while (acceptOp(";")) {}
      s->body = statement();
      return s;
    }
    if (up == "BEGIN") {
      next();
      if (isKw("TRAN") || isKw("TRANSACTION")) {
        next();
        auto s = std::make_unique<TranStmt>(StmtKind::BeginTran); s->name = tranName();
        if (isKw("WITH") && isKwAt(1, "MARK")) { next(); next(); if (cur().kind == Tok::String || cur().kind == Tok::NString) next(); }
        return s;
      }
      if (isKw("DISTRIBUTED")) unsupported("distributed transactions", t.line);
      if (acceptKw("TRY")) {
        auto s = mk<TryCatchStmt>();
        block(s->tryBody, "END", "TRY");
        while (acceptOp(";")) {}
        expectKw("BEGIN"); expectKw("CATCH");
        block(s->catchBody, "END", "CATCH");
        return s;
      }
      auto b = mk<BlockStmt>();
      block(b->body, "END");
      return b;
    }
    if (up == "COMMIT" || up == "ROLLBACK") {
      next();
      bool work = false;
      if (acceptKw("TRAN") || acceptKw("TRANSACTION")) {}
      else if (acceptKw("WORK")) work = true;
      auto s = std::make_unique<TranStmt>(up == "COMMIT" ? StmtKind::CommitTran : StmtKind::RollbackTran);
      if (!work) s->name = tranName();
      return s;
    }
    if (up == "SAVE") {
      next();
      if (!acceptKw("TRAN")) expectKw("TRANSACTION");
      auto s = std::make_unique<TranStmt>(StmtKind::SaveTran); s->name = tranName();
      if (!s->name) error();
      return s;
    }
    if (up == "RETURN") {
      next();
      auto s = mk<ReturnStmt>();
      // RETURN has no value when the next token is End, ';' or a reserved word other than NULL,
      // CASE, CAST or CONVERT. So in "RETURN\nSELECT 1" the SELECT is the next statement.
      if (!atEnd() && !isOp(";") && !(cur().kind == Tok::Ident && reserved().count(cur().up) && cur().up != "NULL" && cur().up != "CASE" && cur().up != "CAST" && cur().up != "CONVERT"))
        s->value = expr();
      return s;
    }
    if (up == "BREAK") { next(); return std::make_unique<SimpleStmt>(StmtKind::Break); }
    if (up == "CONTINUE") { next(); return std::make_unique<SimpleStmt>(StmtKind::Continue); }
    if (up == "REVERT") {
      next();
      if (isKw("WITH")) unsupported("REVERT WITH COOKIE", t.line);
      return std::make_unique<SimpleStmt>(StmtKind::Revert);
    }
    if (up == "PRINT") { next(); auto s = mk<PrintStmt>(); s->value = expr(); return s; }
    if (up == "RAISERROR") {
      next();
      auto s = mk<RaiserrorStmt>();
      // The parentheses are optional. With fewer than three arguments the step back makes the
      // error name the last argument's final token. WITH options are stored in upper case.
      bool paren = acceptOp("(");
      do { s->args.push_back(expr()); } while (acceptOp(","));
      if (paren) expectOp(")");
      if (s->args.size() < 3) { pos_--; error(); }
      if (acceptKw("WITH")) { do { s->with.push_back(text::upperAscii(ascii(anyIdent()))); } while (acceptOp(",")); }
      return s;
    }
    if (up == "THROW") {
      next();
      auto s = mk<ThrowStmt>();
      // THROW followed by End, ';' or END has no arguments and rethrows; otherwise all three
      // arguments are required.
      if (!atEnd() && !isOp(";") && !isKw("END")) {
        s->number = expr(); expectOp(","); s->message = expr(); expectOp(","); s->state = expr();
      }
      return s;
    }
    if (up == "EXEC" || up == "EXECUTE") {
      next();
      if (isKw("AS")) {
        next();
        auto s = mk<ExecuteAsStmt>();
        if (acceptKw("CALLER")) { s->caller = true; return s; }
        if (acceptKw("LOGIN")) s->login = true; else expectKw("USER");
        expectOp("=");
        s->name = primary();
        if (isKw("WITH")) {
          next();
          if (acceptKw("NO")) { expectKw("REVERT"); unsupported("EXECUTE AS WITH NO REVERT", t.line); }
          unsupported("EXECUTE AS WITH COOKIE", t.line);
        }
        return s;
      }
      // The parenthesised text is stored in 'parts', with an optional AS USER or AS LOGIN string
      // after it.
      if (isOp("(")) {
        next();
        auto s = mk<ExecStringStmt>();
        do { s->parts.push_back(expr()); } while (acceptOp("+"));
        expectOp(")");
        if (isKw("AS")) {
          next();
          if (acceptKw("LOGIN")) s->asLogin = true; else expectKw("USER");
          expectOp("=");
          if (cur().kind != Tok::String && cur().kind != Tok::NString) error();
          s->asUser = next().text;
        }
        if (isKw("AT")) unsupported("EXEC AT linked server", t.line);
        return s;
      }
      // EXEC @r = proc stores the variable that receives the return code before the procedure name
      // is read.
      auto e = mk<ExecProcStmt>();
      if (cur().kind == Tok::Var && peek().kind == Tok::Op && peek().up == "=") {
        e->returnVar = next().text; next();
      }
      return execProc(std::move(e));
    }
    if (up == "USE") { next(); auto s = mk<UseStmt>(); s->db = ident(); return s; }
    if (up == "KILL") {
      next();
      auto s = mk<KillStmt>();
      s->spid = primary();
      if (isKw("WITH")) { next(); expectKw("STATUSONLY"); unsupported("KILL WITH STATUSONLY", t.line); }
      return s;
    }
    if (up == "WAITFOR") {
      next();
      auto s = mk<WaitforStmt>();
      if (acceptKw("TIME")) s->time = true;
      else if (!acceptKw("DELAY")) unsupported("WAITFOR without DELAY or TIME", t.line);
      s->value = primary();
      return s;
    }
    if (up == "TRUNCATE") {
      next(); expectKw("TABLE");
      auto s = mk<TruncateStmt>(); s->table = multiName(); return s;
    }
    if (up == "CREATE") return createStmt(false);
    if (up == "ALTER") return alterStmt();
    if (up == "DROP") return dropStmt();
    if (up == "GOTO") unsupported("GOTO", t.line);
    if (up == "MERGE" || up == "GRANT" || up == "DENY" || up == "REVOKE" || up == "OPEN" || up == "FETCH" ||
        up == "CLOSE" || up == "DEALLOCATE" || up == "BULK" || up == "DBCC" ||
        up == "BACKUP" || up == "RESTORE" || up == "CHECKPOINT" || up == "READTEXT" || up == "WRITETEXT" ||
        up == "UPDATETEXT" || up == "RECONFIGURE" || up == "SHUTDOWN" || up == "SETUSER")
      unsupported(up, t.line);
    // GO is refused only as the last token. Elsewhere it falls through to the first-statement rule
    // or to a syntax error.
    if (up == "GO" && (peek().kind == Tok::End)) unsupported("GO inside a batch", t.line);
    if (firstInBatch && !reserved().count(up)) {
      auto e = mk<ExecProcStmt>();
      return execProc(std::move(e));
    }
    error();
  }

  // INTO is optional. A '(' after the table starts a column list unless SELECT follows it, so
  // "INSERT t (SELECT ...)" is a query. The source is then DEFAULT VALUES, one or more VALUES
  // rows, a query, or an EXEC statement.
  StmtPtr insertStmt() {
    next();
    auto s = mk<InsertStmt>();
    if (acceptKw("TOP")) { expectOp("("); s->top = expr(); expectOp(")"); }
    acceptKw("INTO");
    if (cur().kind == Tok::Var) s->table = {next().text};
    else s->table = multiName();
    if (isKw("WITH") && peek().kind == Tok::Op && peek().up == "(") {
      next(); next(); int d = 1;
      while (d > 0 && !atEnd()) { if (isOp("(")) ++d; if (isOp(")")) --d; next(); }
    }
    if (isOp("(") && !(peek().kind == Tok::Ident && peek().up == "SELECT")) {
      next();
      do { s->columns.push_back(anyIdent()); } while (acceptOp(","));
      expectOp(")");
    }
    if (isKw("OUTPUT")) unsupported("OUTPUT clause", cur().line);
    if (acceptKw("DEFAULT")) { expectKw("VALUES"); s->defaultValues = true; return s; }
    if (acceptKw("VALUES")) {
      do {
        expectOp("(");
        std::vector<ExprPtr> row;
        do { row.push_back(expr()); } while (acceptOp(","));
        expectOp(")");
        s->values.push_back(std::move(row));
      } while (acceptOp(","));
      return s;
    }
    if (isKw("SELECT") || isOp("(")) { s->query = queryExpr(); return s; }
    if (isKw("EXEC") || isKw("EXECUTE")) { s->exec = statement(); return s; }
    error();
  }

  // Table hints after the target are skipped by counting parentheses, as in tablePrimary.
  StmtPtr updateStmt() {
    next();
    auto s = mk<UpdateStmt>();
    if (acceptKw("TOP")) { expectOp("("); s->top = expr(); expectOp(")"); }
    if (cur().kind == Tok::Var) s->table = {next().text};
    else s->table = multiName();
    if (isKw("WITH") && peek().kind == Tok::Op && peek().up == "(") {
      next(); next(); int d = 1;
      while (d > 0 && !atEnd()) { if (isOp("(")) ++d; if (isOp(")")) --d; next(); }
    }
    expectKw("SET");
    do {
      // @v = col = expr sets the variable and the column together and goes to varColSets. @v =
      // expr alone is stored in 'sets' with the variable as a one-part target.
      if (cur().kind == Tok::Var && peek().kind == Tok::Op && peek().up == "=") {
        u16 var = next().text; next();
        if ((isIdentTok()) && peek().kind == Tok::Op && peek().up == "=") {
          std::vector<u16> col{next().text}; next();
          { ExprPtr v = expr(); s->varColSets.emplace_back(var, std::make_pair(col, std::move(v))); }
        } else {
          { ExprPtr v = expr(); s->sets.emplace_back(std::vector<u16>{var}, std::move(v)); }
        }
        continue;
      }
      std::vector<u16> col = multiName();
      std::string op = cur().kind == Tok::Op ? cur().up : "";
      if (op != "=" && op != "+=" && op != "-=" && op != "*=" && op != "/=") error();
      next();
      ExprPtr v = expr();
      // A compound assignment is rewritten: SET n += 1 becomes n = n + 1.
      if (op != "=") {
        auto c = mk<ColumnExpr>(); c->parts = col;
        auto b = mk<BinaryExpr>(); b->op = op.substr(0, 1); b->l = std::move(c); b->r = std::move(v);
        v = std::move(b);
      }
      s->sets.emplace_back(col, std::move(v));
    } while (acceptOp(","));
    if (isKw("OUTPUT")) unsupported("OUTPUT clause", cur().line);
    if (acceptKw("FROM")) s->from = tableRefList();
    if (acceptKw("WHERE")) {
      if (isKw("CURRENT")) unsupported("WHERE CURRENT OF", cur().line);
      s->where = expr();
    }
    return s;
  }

  // The first FROM is optional. A second FROM gives the source to join against the target.
  StmtPtr deleteStmt() {
    next();
    auto s = mk<DeleteStmt>();
    if (acceptKw("TOP")) { expectOp("("); s->top = expr(); expectOp(")"); }
    acceptKw("FROM");
    if (cur().kind == Tok::Var) s->table = {next().text};
    else s->table = multiName();
    if (isKw("OUTPUT")) unsupported("OUTPUT clause", cur().line);
    if (acceptKw("FROM")) s->from = tableRefList();
    if (acceptKw("WHERE")) s->where = expr();
    return s;
  }

  // ASC and DESC are accepted and dropped.
  std::vector<u16> keyColumns() {
    std::vector<u16> cols;
    expectOp("(");
    do { cols.push_back(ident()); if (!acceptKw("ASC")) acceptKw("DESC"); } while (acceptOp(","));
    expectOp(")");
    return cols;
  }

  // Handles PRIMARY KEY and UNIQUE table constraints; other table constraints are unsupported. A
  // table-level PRIMARY KEY is a syntax error when 'pk' is null, as for table variables and
  // function return tables. Column options may come in any order.
  std::vector<ColumnDef> tableElements(std::vector<u16>* pk, u16* pkName, std::vector<UniqueDef>& uniques) {
    std::vector<ColumnDef> cols;
    expectOp("(");
    do {
      if (isKw("CONSTRAINT") || isKw("PRIMARY") || isKw("UNIQUE") || isKw("FOREIGN") || isKw("CHECK") || isKw("INDEX")) {
        u16 cname;
        if (acceptKw("CONSTRAINT")) cname = ident();
        if (acceptKw("PRIMARY")) {
          expectKw("KEY");
          if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
          if (!pk) error();
          *pk = keyColumns();
          if (pkName) *pkName = cname;
        } else if (acceptKw("UNIQUE")) {
          if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
          uniques.push_back(UniqueDef{cname, keyColumns()});
        } else unsupported("this table constraint", cur().line);
        continue;
      }
      ColumnDef c;
      c.name = ident();
      c.type = typeName();
      while (true) {
        if (acceptKw("NULL")) { c.nullable = true; c.nullSpecified = true; }
        else if (isKw("NOT") && isKwAt(1, "NULL")) { next(); next(); c.nullable = false; c.nullSpecified = true; }
        else if (acceptKw("IDENTITY")) {
          c.identity = true;
          if (acceptOp("(")) {
            auto a = unaryValue(); expectOp(","); auto b = unaryValue(); expectOp(")");
            // Walks through unary signs, flipping on each minus, so -(-5) gives 5. A non-literal,
            // or a literal that is not an int64, counts as 1. IDENTITY(-1, 2) gives seed -1 and
            // increment 2.
            auto num = [](Expr* e) -> int64_t {
              bool neg = false;
              while (e->kind == ExprKind::Unary) { neg = static_cast<UnaryExpr*>(e)->op == "-" ? !neg : neg; e = static_cast<UnaryExpr*>(e)->arg.get(); }
              if (e->kind != ExprKind::Literal) return 1;
              auto& v = static_cast<LiteralExpr*>(e)->value;
              int64_t r = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 1;
              return neg ? -r : r;
            };
            c.seed = num(a.get()); c.incr = num(b.get());
          }
        } else if (acceptKw("CONSTRAINT")) { c.pkName = ident(); }
        else if (acceptKw("PRIMARY")) {
          expectKw("KEY"); if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED"); c.primaryKey = true;
        } else if (acceptKw("UNIQUE")) { if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED"); c.unique = true; }
        else if (acceptKw("DEFAULT")) {
          // A default is read at the unary level, so "DEFAULT 1+2" stops after 1 and then fails.
          // The form (1+2) is needed.
          c.defaultExpr = unary();
        } else if (acceptKw("COLLATE")) { c.collation = ident(); }
        else if (isKw("REFERENCES") || isKw("CHECK") || isKw("FOREIGN")) unsupported("foreign keys and checks", cur().line);
        else break;
      }
      cols.push_back(std::move(c));
    } while (acceptOp(","));
    expectOp(")");
    return cols;
  }

  // Each item is a table (its elements read with no table-level primary key allowed) or a scalar
  // with an optional initial value. Cursors are unsupported.
  StmtPtr declareStmt() {
    next();
    auto s = mk<DeclareStmt>();
    do {
      DeclareStmt::Item it;
      if (cur().kind != Tok::Var) error();
      it.name = next().text;
      acceptKw("AS");
      if (isKw("TABLE")) {
        next(); it.isTable = true; it.cols = tableElements(nullptr, nullptr, it.uniques);
      } else if (isKw("CURSOR")) {
        unsupported("cursors", cur().line);
      } else {
        it.type = typeName();
        if (acceptOp("=")) it.init = expr();
      }
      s->items.push_back(std::move(it));
    } while (acceptOp(","));
    return s;
  }

  StmtPtr setStmt() {
    next();
    // An @@ name falls through to the option path below rather than being assigned.
    if (cur().kind == Tok::Var && !(cur().up.rfind("@@", 0) == 0)) {
      auto s = mk<SetVarStmt>();
      s->name = next().text;
      if (cur().kind != Tok::Op) error();
      std::string op = next().up;
      // Any other operator steps back so that the error names it.
      if (op != "=" && op != "+=" && op != "-=" && op != "*=" && op != "/=" && op != "%=" && op != "&=" && op != "|=" && op != "^=") { pos_--; error(); }
      s->op = op;
      s->value = expr();
      return s;
    }
    auto s = mk<SetOptionStmt>();
    if (!(cur().kind == Tok::Ident)) error();
    // Option words may form a comma list and end at ON or OFF. For SET ANSI_NULLS,
    // QUOTED_IDENTIFIER ON, both words go into 'options' and 'value' becomes "ON".
    while (cur().kind == Tok::Ident && cur().up != "ON" && cur().up != "OFF") {
      std::string word = next().up;
      s->options.push_back(word);
      if (word == "TRANSACTION") {
        expectKw("ISOLATION"); expectKw("LEVEL");
        std::string lvl;
        // The level words are joined with spaces, so READ COMMITTED becomes the value "READ
        // COMMITTED".
        while (cur().kind == Tok::Ident && (isKw("READ") || isKw("UNCOMMITTED") || isKw("COMMITTED") || isKw("REPEATABLE") || isKw("SERIALIZABLE") || isKw("SNAPSHOT")))
          lvl += (lvl.empty() ? "" : " ") + next().up;
        s->value = lvl;
        return s;
      }
      if (word == "IDENTITY_INSERT") {
        std::vector<u16> n = multiName();
        s->valueExpr = nullptr;
        auto l = mk<LiteralExpr>();
        u16 full;
        // The table name is rejoined with dots and passed as a literal.
        for (size_t i = 0; i < n.size(); ++i) full += (i ? u"." : u"") + n[i];
        l->value = full; s->valueExpr = std::move(l);
        if (!isKw("ON") && !isKw("OFF")) error();
        s->value = next().up;
        return s;
      }
      if (!acceptOp(",")) break;
    }
    if (isKw("ON") || isKw("OFF")) { s->value = next().up; return s; }
    // SET DATEFORMAT ymd / SET LANGUAGE us_english / SET LOCK_TIMEOUT 10 / SET ROWCOUNT @n
    if (cur().kind == Tok::Ident || cur().kind == Tok::QIdent) { s->value = text::upperAscii(ascii(next().text)); return s; }
    // A leading minus wraps the next primary in a negation, so SET LOCK_TIMEOUT -1 gives -(1).
    // Other values (numbers, variables, strings) are read by primary.
    if (cur().kind == Tok::Op && cur().up == "-") {
      auto neg = mk<UnaryExpr>();
      next();
      neg->op = "-";
      neg->arg = primary();
      s->valueExpr = std::move(neg);
      return s;
    }
    s->valueExpr = primary();
    return s;
  }

  // Reads a comma list of options. PASSWORD may be followed by HASHED, OLD_PASSWORD = x,
  // MUST_CHANGE and UNLOCK in any order. OLD_PASSWORD and DEFAULT_LANGUAGE are read and discarded.
  // An unknown option is a syntax error.
  void loginOptions(DdlStmt& d) {
    do {
      if (acceptKw("PASSWORD")) {
        expectOp("=");
        d.password = primary();
        while (true) {
          if (acceptKw("HASHED")) d.passwordHashed = true;
          else if (acceptKw("OLD_PASSWORD")) { expectOp("="); primary(); }
          else if (!acceptKw("MUST_CHANGE") && !acceptKw("UNLOCK")) break;
        }
      } else if (acceptKw("CHECK_POLICY")) {
        expectOp("="); d.hasCheckPolicy = true;
        if (acceptKw("ON")) d.checkPolicy = true; else { expectKw("OFF"); d.checkPolicy = false; }
      } else if (acceptKw("CHECK_EXPIRATION")) {
        expectOp("="); d.hasCheckExpiration = true;
        if (acceptKw("ON")) d.checkExpiration = true; else { expectKw("OFF"); d.checkExpiration = false; }
      } else if (acceptKw("DEFAULT_DATABASE")) { expectOp("="); d.defaultDatabase = ident(); }
      else if (acceptKw("DEFAULT_LANGUAGE")) { expectOp("="); ident(); }
      else if (acceptKw("SID")) { expectOp("="); d.sid = primary(); }
      else if (acceptKw("NAME")) { expectOp("="); d.newName = ident(); }
      else if (acceptKw("DEFAULT_SCHEMA")) { expectOp("="); d.defaultSchema = ident(); }
      else if (acceptKw("LOGIN")) { expectOp("="); d.forLogin = ident(); d.hasLogin = true; }
      else error();
    } while (acceptOp(","));
  }

  // A view may have a column list and WITH options, which are discarded. It ends after its query,
  // with WITH CHECK OPTION dropped. 'start' is the CREATE or ALTER token, so sourceText holds the
  // whole statement.
  std::unique_ptr<DdlStmt> procOrView(std::unique_ptr<DdlStmt> d, size_t start) {
    if (d->what == "VIEW") {
      d->name = multiName();
      if (isOp("(")) { next(); do { d->columns.emplace_back(); d->columns.back().name = ident(); } while (acceptOp(",")); expectOp(")"); }
      if (acceptKw("WITH")) { do { ident(); } while (acceptOp(",")); }
      expectKw("AS");
      d->viewQuery = queryExpr();
      if (isKw("WITH") && isKwAt(1, "CHECK")) { next(); next(); expectKw("OPTION"); }
      d->sourceText = sourceFrom(start);
      return d;
    }
    d->name = multiName();
    // A procedure name followed directly by ';' is reported as error 102 near ';'.
    if (acceptOp(";")) { ParseError e; e.number = 102; e.text = w("Incorrect syntax near ';'."); throw e; }
    bool paren = acceptOp("(");
    while (cur().kind == Tok::Var) {
      ProcParamDef p;
      p.name = next().text;
      acceptKw("AS");
      p.type = typeName();
      if (acceptKw("VARYING")) {}
      if (acceptOp("=")) p.defaultValue = unaryValue();
      if (acceptKw("OUTPUT") || acceptKw("OUT")) p.output = true;
      if (acceptKw("READONLY")) {}
      d->params.push_back(std::move(p));
      if (!acceptOp(",")) break;
    }
    if (paren) expectOp(")");
    // After EXECUTE AS the single next token is skipped, whatever it is. Other WITH options are
    // read as names and dropped.
    if (acceptKw("WITH")) { do { if (acceptKw("EXECUTE") || acceptKw("EXEC")) { expectKw("AS"); next(); } else ident(); } while (acceptOp(",")); }
    if (isKw("FOR")) unsupported("CREATE PROCEDURE FOR REPLICATION", cur().line);
    expectKw("AS");
    d->body = std::make_shared<BlockStmt>();
    // The body runs to the end of the batch, so everything after AS belongs to the procedure.
    while (!atEnd()) {
      if (acceptOp(";")) continue;
      d->body->body.push_back(statement());
    }
    d->sourceText = sourceFrom(start);
    return d;
  }

  // CREATE FUNCTION name ([@p type [= default]...]) RETURNS ... (see DdlStmt).
  std::unique_ptr<DdlStmt> functionDef(std::unique_ptr<DdlStmt> d, size_t start) {
    d->name = multiName();
    expectOp("(");
    while (cur().kind == Tok::Var) {
      ProcParamDef p;
      p.name = next().text;
      acceptKw("AS");
      p.type = typeName();
      if (acceptOp("=")) p.defaultValue = unaryValue();
      if (acceptKw("READONLY")) {}
      d->params.push_back(std::move(p));
      if (!acceptOp(",")) break;
    }
    expectOp(")");
    expectKw("RETURNS");
    using K = DdlStmt::FunctionKind;
    if (cur().kind == Tok::Var) {
      d->functionKind = K::MultiStatement;
      d->returnTable = std::make_unique<DeclareStmt::Item>();
      d->returnTable->name = next().text;
      expectKw("TABLE");
      d->returnTable->isTable = true;
      d->returnTable->cols = tableElements(nullptr, nullptr, d->returnTable->uniques);
    } else if (acceptKw("TABLE")) {
      d->functionKind = K::Inline;
    } else {
      d->returnType = typeName();
    }
    if (acceptKw("WITH")) { do { if (acceptKw("EXECUTE") || acceptKw("EXEC")) { expectKw("AS"); next(); } else ident(); } while (acceptOp(",")); }
    acceptKw("AS");
    if (d->functionKind == K::Inline) {
      expectKw("RETURN");
      d->viewQuery = queryExpr();
    } else {
      if (!isKw("BEGIN")) error();
      d->body = std::make_shared<BlockStmt>();
      d->body->body.push_back(statement());
    }
    while (acceptOp(";")) {}
    if (!atEnd()) error();
    d->sourceText = sourceFrom(start);
    return d;
  }

  // Serves both CREATE and ALTER ('alter'), and reads CREATE OR ALTER when not altering. 'start'
  // is kept before the keyword so that procedures, views and functions record their full source.
  StmtPtr createStmt(bool alter) {
    size_t start = pos_;
    next();
    bool orAlter = false;
    if (!alter && isKw("OR")) { next(); expectKw("ALTER"); orAlter = true; }
    auto d = std::make_unique<DdlStmt>(alter ? StmtKind::Alter : StmtKind::Create);
    d->line = cur().line;
    d->createOrAlter = orAlter;
    if (isKw("PROC") || isKw("PROCEDURE")) { next(); d->what = "PROCEDURE"; return procOrView(std::move(d), start); }
    if (isKw("VIEW")) { next(); d->what = "VIEW"; return procOrView(std::move(d), start); }
    // An index is stored as one UniqueDef holding its name and key columns, with the table in
    // d->name. UNIQUE is recorded, and clustered indexes and index options are unsupported.
    if (isKw("INDEX") || isKw("UNIQUE") || isKw("CLUSTERED") || isKw("NONCLUSTERED")) {
      if (alter) unsupported("ALTER INDEX", cur().line);
      d->what = "INDEX";
      d->uniqueIndex = acceptKw("UNIQUE");
      if (acceptKw("CLUSTERED")) unsupported("clustered indexes", cur().line);
      acceptKw("NONCLUSTERED");
      expectKw("INDEX");
      UniqueDef ix;
      ix.name = ident();
      expectKw("ON");
      d->name = multiName();
      ix.columns = keyColumns();
      if (isKw("INCLUDE") || isKw("WHERE") || isKw("WITH") || isKw("ON")) unsupported("index options", cur().line);
      d->uniques.push_back(std::move(ix));
      return d;
    }
    if (isKw("FUNCTION")) { next(); d->what = "FUNCTION"; return functionDef(std::move(d), start); }
    if (isKw("TRIGGER") || isKw("SCHEMA") || isKw("TYPE") || isKw("SYNONYM") || isKw("SEQUENCE") ||
        isKw("CERTIFICATE") || isKw("ASSEMBLY") || isKw("APPLICATION") || isKw("CREDENTIAL"))
      unsupported((alter ? "ALTER " : "CREATE ") + cur().up, cur().line);
    if (acceptKw("DATABASE")) {
      d->what = "DATABASE"; d->name = {ident()};
      if (alter) unsupported("ALTER DATABASE", cur().line);
      if (acceptKw("COLLATE")) d->collation = ident();
      if (isKw("ON") || isKw("WITH") || isKw("CONTAINMENT")) unsupported("CREATE DATABASE options", cur().line);
      return d;
    }
    // ALTER LOGIN takes ENABLE, DISABLE or WITH options. CREATE LOGIN needs WITH and a PASSWORD.
    if (acceptKw("LOGIN")) {
      d->what = "LOGIN"; d->name = {ident()};
      if (alter) {
        if (acceptKw("ENABLE")) { d->enable = true; return d; }
        if (acceptKw("DISABLE")) { d->disable = true; return d; }
        if (isKw("ADD") || isKw("DROP")) unsupported("ALTER LOGIN credentials", cur().line);
        expectKw("WITH"); loginOptions(*d); return d;
      }
      if (acceptKw("FROM")) unsupported("CREATE LOGIN FROM WINDOWS / CERTIFICATE", cur().line);
      expectKw("WITH");
      loginOptions(*d);
      if (!d->password) unsupported("CREATE LOGIN without PASSWORD", cur().line);
      return d;
    }
    if (acceptKw("USER")) {
      d->what = "USER"; d->name = {ident()};
      if (alter) { expectKw("WITH"); loginOptions(*d); return d; }
      if (acceptKw("FOR") || acceptKw("FROM")) {
        if (acceptKw("LOGIN")) { d->forLogin = ident(); d->hasLogin = true; }
        else unsupported("CREATE USER FROM CERTIFICATE / KEY", cur().line);
      } else if (acceptKw("WITHOUT")) { expectKw("LOGIN"); d->withoutLogin = true; }
      if (acceptKw("WITH")) loginOptions(*d);
      return d;
    }
    if (isKw("SERVER") && isKwAt(1, "ROLE")) {
      next(); next();
      d->what = "SERVER ROLE"; d->name = {ident()};
      if (alter) return roleAlter(std::move(d));
      if (acceptKw("AUTHORIZATION")) d->authorization = ident();
      return d;
    }
    if (acceptKw("ROLE")) {
      d->what = "ROLE"; d->name = {ident()};
      if (alter) return roleAlter(std::move(d));
      if (acceptKw("AUTHORIZATION")) d->authorization = ident();
      return d;
    }
    if (acceptKw("TABLE")) {
      d->what = "TABLE"; d->name = multiName();
      if (alter) {
        // ALTER TABLE ADD takes columns with NULL, NOT NULL, DEFAULT and a constraint name, which
        // is discarded. DROP COLUMN takes a list of names. Any other ALTER TABLE form is
        // unsupported.
        if (acceptKw("ADD")) {
          d->addColumns = true;
          // ALTER TABLE t ADD c int [, d int]
          do {
            if (isKw("CONSTRAINT") || isKw("PRIMARY")) unsupported("ALTER TABLE ADD CONSTRAINT", cur().line);
            ColumnDef c; c.name = ident(); c.type = typeName();
            while (true) {
              if (acceptKw("NULL")) { c.nullable = true; c.nullSpecified = true; }
              else if (isKw("NOT") && isKwAt(1, "NULL")) { next(); next(); c.nullable = false; c.nullSpecified = true; }
              else if (acceptKw("DEFAULT")) c.defaultExpr = unary();
              else if (acceptKw("CONSTRAINT")) ident();
              else break;
            }
            d->columns.push_back(std::move(c));
          } while (acceptOp(","));
          return d;
        }
        if (acceptKw("DROP")) {
          expectKw("COLUMN"); d->dropColumns = true;
          do { d->dropColumnNames.push_back(ident()); } while (acceptOp(","));
          return d;
        }
        unsupported("this ALTER TABLE form", cur().line);
      }
      d->columns = tableElements(&d->pkColumns, &d->pkName, d->uniques);
      if (isKw("ON") || isKw("WITH")) unsupported("table storage options", cur().line);
      return d;
    }
    error();
  }

  // Reads ADD MEMBER, DROP MEMBER, or WITH NAME = new name.
  std::unique_ptr<DdlStmt> roleAlter(std::unique_ptr<DdlStmt> d) {
    if (acceptKw("ADD")) { expectKw("MEMBER"); d->addMember = true; d->member = ident(); return d; }
    if (acceptKw("DROP")) { expectKw("MEMBER"); d->dropMember = true; d->member = ident(); return d; }
    expectKw("WITH"); expectKw("NAME"); expectOp("="); d->newName = ident();
    return d;
  }

  StmtPtr alterStmt() { return createStmt(true); }

  // DROP PROC is stored as PROCEDURE. The other object kinds keep their keyword as the upper form.
  StmtPtr dropStmt() {
    next();
    auto d = std::make_unique<DdlStmt>(StmtKind::Drop);
    d->line = cur().line;
    if (isKw("SERVER") && isKwAt(1, "ROLE")) { next(); next(); d->what = "SERVER ROLE"; }
    else if (isKw("PROC")) { next(); d->what = "PROCEDURE"; }
    else if (isKw("DATABASE") || isKw("LOGIN") || isKw("USER") || isKw("ROLE") || isKw("TABLE") || isKw("VIEW") ||
             isKw("PROCEDURE") || isKw("FUNCTION")) d->what = next().up;
    else if (acceptKw("INDEX")) d->what = "INDEX";
    else if (cur().kind == Tok::Ident) unsupported("DROP " + cur().up, cur().line);
    else error();
    if (isKw("IF") && isKwAt(1, "EXISTS")) { next(); next(); d->ifExists = true; }
    // The index name goes into newName and the table into name. DROP INDEX ix ON dbo.t gives {dbo,
    // t}; DROP INDEX dbo.t.ix gives name {dbo, t} and newName ix. A one-part name with no ON is a
    // syntax error.
    if (d->what == "INDEX") {   // DROP INDEX ix ON t, or the older DROP INDEX t.ix
      auto n = multiName();
      if (acceptKw("ON")) { d->newName = n.back(); d->name = multiName(); }
      else if (n.size() >= 2) { d->newName = n.back(); n.pop_back(); d->name = n; }
      else error();
      d->names.push_back(d->name);
      return d;
    }
    // A comma list of objects is kept in 'names', and 'name' is the first of them.
    do { d->names.push_back(multiName()); } while (acceptOp(","));
    d->name = d->names.front();
    return d;
  }
};

}  // namespace

// 'up' must be the exact upper-case name. Each entry gives the type's default length, precision
// and scale; large types have length -1. SYSNAME maps to nvarchar(128), and ROWVERSION and
// TIMESTAMP to binary(8).
bool parseTypeName(const std::string& up, TypeInfo& t) {
  struct M { const char* n; SqlType t; int len; int prec; int scale; };
  static const M map[] = {
    {"TINYINT", SqlType::TinyInt, 1, 3, 0}, {"SMALLINT", SqlType::SmallInt, 2, 5, 0},
    {"INT", SqlType::Int, 4, 10, 0}, {"INTEGER", SqlType::Int, 4, 10, 0}, {"BIGINT", SqlType::BigInt, 8, 19, 0},
    {"BIT", SqlType::Bit, 1, 1, 0}, {"DECIMAL", SqlType::Decimal, 0, 18, 0}, {"DEC", SqlType::Decimal, 0, 18, 0},
    {"NUMERIC", SqlType::Numeric, 0, 18, 0}, {"MONEY", SqlType::Money, 8, 19, 4},
    {"SMALLMONEY", SqlType::SmallMoney, 4, 10, 4}, {"FLOAT", SqlType::Float, 8, 53, 0},
    {"REAL", SqlType::Real, 4, 24, 0}, {"DATETIME", SqlType::DateTime, 8, 23, 3},
    {"SMALLDATETIME", SqlType::SmallDateTime, 4, 16, 0}, {"DATETIME2", SqlType::DateTime2, 8, 27, 7},
    {"DATETIMEOFFSET", SqlType::DateTimeOffset, 10, 34, 7},
    {"DATE", SqlType::Date, 3, 10, 0}, {"TIME", SqlType::Time, 5, 16, 7}, {"CHAR", SqlType::Char, 1, 0, 0},
    {"CHARACTER", SqlType::Char, 1, 0, 0},
    {"VARCHAR", SqlType::VarChar, 1, 0, 0}, {"NCHAR", SqlType::NChar, 1, 0, 0},
    {"NVARCHAR", SqlType::NVarChar, 1, 0, 0}, {"TEXT", SqlType::Text, -1, 0, 0}, {"NTEXT", SqlType::NText, -1, 0, 0},
    {"BINARY", SqlType::Binary, 1, 0, 0}, {"VARBINARY", SqlType::VarBinary, 1, 0, 0},
    {"IMAGE", SqlType::Image, -1, 0, 0}, {"UNIQUEIDENTIFIER", SqlType::UniqueIdentifier, 16, 0, 0},
    {"XML", SqlType::Xml, -1, 0, 0}, {"SQL_VARIANT", SqlType::SqlVariant, 8016, 0, 0},
    {"SYSNAME", SqlType::NVarChar, 128, 0, 0}, {"ROWVERSION", SqlType::Binary, 8, 0, 0},
    {"TIMESTAMP", SqlType::Binary, 8, 0, 0}};
  for (const M& m : map) {
    if (up == m.n) { t = TypeInfo{m.t, m.len, m.prec, m.scale}; return true; }
  }
  return false;
}

// 'quotedIdentifier' holds the session's setting on entry and the batch's last setting on return.
Batch parseBatch(const u16& text, bool& quotedIdentifier) {
  Parser p(text, quotedIdentifier);
  return p.batch();
}

// Parses with quoted identifiers on, and the setting at the end of the batch is discarded.
Batch parseBatch(const u16& text) {
  bool quotedIdentifier = true;
  return parseBatch(text, quotedIdentifier);
}

// Parses a bare parameter list with quoted identifiers on.
std::vector<ProcParamDef> parseParamList(const u16& text) {
  bool quotedIdentifier = true;
  Parser p(text, quotedIdentifier);
  return p.paramList();
}

}  // namespace standin::sql
