/*
 * Parses a filter text once into a flat vector of nodes, then tests rows against it with
 * three-valued logic. Parser is a recursive-descent parser over TSqlTokenParser's code tokens.
 * Each rule appends its node to FNodes and returns that node's index. Children are built before
 * their parent, so Args always point to lower indices. Evaluator walks the vector from FRoot for
 * one row: Test gives a node's truth and Value its Variant, and each calls the other where a
 * predicate stands as a value or a value as a predicate.
 */
#include "platform/FilterExpression.h"

#include <cmath>

#include "platform/Dataset.h"
#include "platform/Exceptions.h"
#include "platform/SqlTokenParser.h"

namespace {

// Or through IsNull are the logical kinds, and isLogical relies on this order, so a new logical
// kind belongs before Literal.
enum class NodeKind : uint8_t { Or, And, Not, Compare, Like, In, IsNull, Literal, Field, Upper, Lower, Trim, Negate };

bool isLogical(NodeKind k) { return k <= NodeKind::IsNull; }

// Nest counts one level per active NotExpr and per active Value call, so each pair of parentheses
// costs two levels against this limit.
constexpr int kMaxNesting = 100;

// Three-valued logic.
enum class Tri : uint8_t { False, True, Unknown };

Tri tri(bool b) { return b ? Tri::True : Tri::False; }

bool isNull(const Variant& v) { return v.IsEmptyOrNull(); }

bool isNumber(const Variant& v) { return v.IsNumeric() || v.Type() == VarType::Boolean; }

double numberOf(const Variant& v) {
  return v.Type() == VarType::Boolean ? (v.ToBool() ? 1.0 : 0.0) : v.ToDouble();
}

// "%" any run, "_" one character; iterative, backtracking to the last "%".
bool likeMatch(QStringView text, QStringView pattern, Qt::CaseSensitivity cs) {
  auto same = [cs](QChar a, QChar b) { return cs == Qt::CaseSensitive ? a == b : a.toCaseFolded() == b.toCaseFolded(); };
  // starP holds the last '%' and starT the text position that '%' has absorbed up to; on a
  // mismatch the '%' takes one more character. "abc" against "a%c": 'a' matches, '%' is noted at
  // t=1, 'b' fails against 'c', t moves to 2, and 'c' matches.
  qsizetype t = 0, p = 0, starP = -1, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'_' || (pattern[p] != u'%' && same(pattern[p], text[t])))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'%') {
      starP = p++;
      starT = t;
    } else if (starP >= 0) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'%') ++p;
  // Once the text runs out, only trailing '%' signs may remain unmatched, so "ab" matches "ab%".
  return p == pattern.size();
}

}  // namespace

struct TFilterExpression::Node {
  NodeKind Kind;
  QString Text;        // comparison operator or field name
  bool Negated = false;
  Variant Value;       // literal
  // Indices into the same vector: two for Or, And, Compare and Like; for In, the tested value then
  // the list.
  std::vector<int> Args;
};

// ---------------------------------------------------------------------------
// Parsing

class TFilterExpression::Parser {
public:
  Parser(const QString& AText, std::vector<Node>& ANodes) : FTokens(AText), FNodes(ANodes) {
    // Only code tokens and the final End token are kept, so blanks and comments never reach the
    // grammar and Current always has a token.
    for (int i = 0; i < FTokens.Count(); ++i)
      if (FTokens[i].IsCode() || FTokens[i].Kind == TSqlTokenKind::End) FCode.append(i);
  }

  int Parse() {
    if (FCode.size() == 1) return -1;   // a blank filter lets every row pass
    const int root = OrExpr();
    // Tokens left after a full expression, as in "a = 1 b", are an error.
    if (!AtEnd()) Error(QStringLiteral("unexpected \"%1\"").arg(CurrentText()));
    return root;
  }

private:
  const TSqlToken& Current() const { return FTokens[FCode[FPos]]; }
  const TSqlToken& Ahead() const { return FTokens[FCode[qMin(FPos + 1, FCode.size() - 1)]]; }
  QString CurrentText() const { return FTokens.TextOf(Current()).toString(); }
  bool AtEnd() const { return Current().Kind == TSqlTokenKind::End; }
  bool IsSymbol(const TSqlToken& t, QStringView s) const {
    return t.Kind == TSqlTokenKind::Symbol && FTokens.TextOf(t) == s;
  }
  bool IsWord(QStringView w) const {
    return Current().Kind == TSqlTokenKind::Word && FTokens.TextOf(Current()).compare(w, Qt::CaseInsensitive) == 0;
  }
  bool Accept(TSqlKeyword k) {
    if (!Current().Is(k)) return false;
    ++FPos;
    return true;
  }
  bool Accept(QStringView symbol) {
    if (!IsSymbol(Current(), symbol)) return false;
    ++FPos;
    return true;
  }
  void Expect(QStringView symbol) {
    if (!Accept(symbol)) Error(QStringLiteral("\"%1\" expected").arg(symbol));
  }
  [[noreturn]] void Error(const QString& what) const {
    throw EDatabaseError(QStringLiteral("Invalid filter expression at position %1: %2").arg(Current().Start + 1).arg(what));
  }

  int Add(NodeKind AKind, std::vector<int> AArgs, const QString& AText = QString(), bool ANegated = false) {
    Node n{AKind, AText, ANegated, Variant(), std::move(AArgs)};
    FNodes.push_back(std::move(n));
    return static_cast<int>(FNodes.size()) - 1;
  }
  int Literal(const Variant& v) {
    const int i = Add(NodeKind::Literal, {});
    FNodes[i].Value = v;
    return i;
  }

  // Counts nesting so that hostile input cannot exhaust the stack.
  struct Nest {
    Parser& P;
    explicit Nest(Parser& p) : P(p) {
      if (++P.FDepth > kMaxNesting) P.Error(QStringLiteral("nested too deeply"));
    }
    ~Nest() { --P.FDepth; }
  };

  int OrExpr() {
    // Repeated OR folds to the left, so "a OR b OR c" gives Or(Or(a, b), c); AND is parsed one
    // level below, so it binds tighter.
    int left = AndExpr();
    while (Accept(TSqlKeyword::kwOr)) left = Add(NodeKind::Or, {left, AndExpr()});
    return left;
  }

  int AndExpr() {
    int left = NotExpr();
    while (Accept(TSqlKeyword::kwAnd)) left = Add(NodeKind::And, {left, NotExpr()});
    return left;
  }

  int NotExpr() {
    const Nest nest(*this);
    if (Accept(TSqlKeyword::kwNot)) return Add(NodeKind::Not, {NotExpr()});
    return Predicate();
  }

  int Predicate() {
    const int left = Value();
    for (const char16_t* op : {u"=", u"<>", u"!=", u"<", u"<=", u">", u">="}) {
      // The right side is a Value, so in "a = b = c" the second "=" stays unread and Parse reports
      // it.
      if (Accept(QStringView(op))) return Add(NodeKind::Compare, {left, Value()}, QString::fromUtf16(op));
    }
    // NOT is taken here only before LIKE or IN; anywhere else it stays unread and Parse fails.
    const bool negated = Current().Is(TSqlKeyword::kwNot) &&
                         (Ahead().Is(TSqlKeyword::kwLike) || Ahead().Is(TSqlKeyword::kwIn));
    if (negated) ++FPos;
    if (Accept(TSqlKeyword::kwLike)) return Add(NodeKind::Like, {left, Value()}, QString(), negated);
    if (Accept(TSqlKeyword::kwIn)) {
      Expect(u"(");
      std::vector<int> args{left};
      do args.push_back(Value());
      while (Accept(u","));
      Expect(u")");
      return Add(NodeKind::In, std::move(args), QString(), negated);
    }
    if (Accept(TSqlKeyword::kwIs)) {
      const bool isNot = Accept(TSqlKeyword::kwNot);
      if (!Accept(TSqlKeyword::kwNull)) Error(QStringLiteral("NULL expected"));
      return Add(NodeKind::IsNull, {left}, QString(), isNot);
    }
    return left;
  }

  int Value() {
    const Nest nest(*this);
    const TSqlToken& t = Current();
    const QString text = CurrentText();
    // Negate takes another Value, so "-(a)" parses.
    if (Accept(u"-")) return Add(NodeKind::Negate, {Value()});
    if (Accept(u"(")) {
      // A parenthesized full expression is a value, so "(a > 1) = TRUE" is allowed.
      const int inner = OrExpr();
      Expect(u")");
      return inner;
    }
    switch (t.Kind) {
      case TSqlTokenKind::Number: {
        ++FPos;
        bool ok = false;
        // Whole numbers become 64-bit integers; other numbers are read as hexadecimal after "0x"
        // or else as a double, so "12" gives 12 and "1.5" gives 1.5.
        const qlonglong whole = text.toLongLong(&ok);
        if (ok) return Literal(Variant(static_cast<int64_t>(whole)));
        const double d = text.startsWith(u"0x", Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                      : text.toDouble(&ok);
        if (!ok) Error(QStringLiteral("bad number \"%1\"").arg(text));
        return Literal(Variant(d));
      }
      case TSqlTokenKind::String: {
        if (t.Unterminated) Error(QStringLiteral("unterminated text"));
        ++FPos;
        // Keeps what lies between the first quote and the last character and halves doubled
        // quotes: 'it''s' gives it's.
        const int open = text.indexOf(u'\'');
        return Literal(Variant(text.mid(open + 1, text.size() - open - 2).replace(QStringLiteral("''"), QStringLiteral("'"))));
      }
      case TSqlTokenKind::QuotedName: {
        if (t.Unterminated) Error(QStringLiteral("unterminated name"));
        ++FPos;
        const QString close = text.startsWith(u'[') ? QStringLiteral("]") : QStringLiteral("\"");
        // Drops the first and last characters and halves the doubled closing one, so [a]]b] gives
        // a]b.
        return Add(NodeKind::Field, {}, text.mid(1, text.size() - 2).replace(close + close, close));
      }
      case TSqlTokenKind::Word: return WordValue(text);
      default: Error(AtEnd() ? QStringLiteral("value expected") : QStringLiteral("unexpected \"%1\"").arg(text));
    }
  }

  int WordValue(const QString& text) {
    if (Accept(TSqlKeyword::kwNull)) return Literal(Variant::Null());
    if (IsWord(u"TRUE") || IsWord(u"FALSE")) {
      ++FPos;
      return Literal(Variant(text.compare(u"TRUE", Qt::CaseInsensitive) == 0));
    }
    for (const auto& [name, kind] : {std::pair{u"UPPER", NodeKind::Upper}, std::pair{u"LOWER", NodeKind::Lower},
                                     std::pair{u"TRIM", NodeKind::Trim}}) {
      // A function name counts only before "(", so anywhere else UPPER is an ordinary field name.
      if (IsWord(QStringView(name)) && IsSymbol(Ahead(), u"(")) {
        FPos += 2;
        const int arg = OrExpr();
        Expect(u")");
        return Add(kind, {arg});
      }
    }
    // A reserved word where a value belongs, as in "a = AND", is an error.
    for (TSqlKeyword k : {TSqlKeyword::kwAnd, TSqlKeyword::kwOr, TSqlKeyword::kwNot, TSqlKeyword::kwLike,
                          TSqlKeyword::kwIn, TSqlKeyword::kwIs})
      if (Current().Is(k)) Error(QStringLiteral("value expected before \"%1\"").arg(text));
    ++FPos;
    return Add(NodeKind::Field, {}, text);
  }

  TSqlTokenParser FTokens;
  std::vector<Node>& FNodes;
  QVector<int> FCode;   // indices of the code tokens, then the End token
  int FPos = 0;
  int FDepth = 0;
};

// ---------------------------------------------------------------------------
// Evaluation

class TFilterExpression::Evaluator {
public:
  Evaluator(const std::vector<Node>& ANodes, TFilterOptions AOptions, const TDataSet& ADataSet,
            const TFieldValue& AValueOf)
      : FNodes(ANodes), FOptions(AOptions), FDataSet(ADataSet), FValueOf(AValueOf) {}

  Tri Test(int i) const {
    const Node& n = FNodes[i];
    switch (n.Kind) {
      case NodeKind::Or: {
        const Tri a = Test(n.Args[0]);
        // OR stops at a true left side and AND stops at a false one, so fields on the right are
        // then never looked up.
        if (a == Tri::True) return Tri::True;
        const Tri b = Test(n.Args[1]);
        return b == Tri::True ? Tri::True : (a == Tri::Unknown || b == Tri::Unknown ? Tri::Unknown : Tri::False);
      }
      case NodeKind::And: {
        const Tri a = Test(n.Args[0]);
        if (a == Tri::False) return Tri::False;
        const Tri b = Test(n.Args[1]);
        return b == Tri::False ? Tri::False : (a == Tri::Unknown || b == Tri::Unknown ? Tri::Unknown : Tri::True);
      }
      case NodeKind::Not: {
        const Tri a = Test(n.Args[0]);
        return a == Tri::Unknown ? a : tri(a == Tri::False);
      }
      case NodeKind::Compare: return Compare(Value(n.Args[0]), n.Text, Value(n.Args[1]));
      case NodeKind::Like: {
        const Variant a = Value(n.Args[0]), b = Value(n.Args[1]);
        // A null on either side makes both LIKE and NOT LIKE unknown; otherwise Negated flips the
        // match.
        if (isNull(a) || isNull(b)) return Tri::Unknown;
        return tri(likeMatch(a.ToString(), b.ToString(), CaseSensitivity()) != n.Negated);
      }
      case NodeKind::In: {
        const Variant a = Value(n.Args[0]);
        if (isNull(a)) return Tri::Unknown;
        // found turns unknown on a null comparison and stops at the first true, so both 1 IN (2,
        // NULL) and 1 NOT IN (2, NULL) are unknown.
        Tri found = Tri::False;
        for (size_t k = 1; k < n.Args.size() && found != Tri::True; ++k) {
          const Tri t = Compare(a, QStringLiteral("="), Value(n.Args[k]));
          if (t != Tri::False) found = t;
        }
        return n.Negated && found != Tri::Unknown ? tri(found == Tri::False) : found;
      }
      // IS NULL is never unknown.
      case NodeKind::IsNull: return tri(isNull(Value(n.Args[0])) != n.Negated);
      default: {
        // A value used as a predicate passes when it is a nonzero number or a true Boolean; nulls
        // and texts are unknown.
        const Variant v = Value(i);
        if (isNull(v)) return Tri::Unknown;
        return isNumber(v) ? tri(numberOf(v) != 0) : Tri::Unknown;
      }
    }
  }

  Variant Value(int i) const {
    const Node& n = FNodes[i];
    if (isLogical(n.Kind)) {
      const Tri t = Test(i);
      // Unknown becomes null, so comparing it further, as in "(a > 1) = TRUE" with a null a, stays
      // unknown.
      return t == Tri::Unknown ? Variant::Null() : Variant(t == Tri::True);
    }
    switch (n.Kind) {
      case NodeKind::Literal: return n.Value;
      case NodeKind::Field: {
        const TField* f = FDataSet.FindField(n.Text);
        // The name is looked up on every call, so a missing field raises only when evaluation
        // reaches it.
        if (!f) throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(n.Text));
        return FValueOf(f);
      }
      case NodeKind::Negate: {
        const Variant v = Value(n.Args[0]);
        // Nulls stay null, Booleans negate as 1 or 0, and texts raise.
        if (isNull(v)) return v;
        if (!isNumber(v)) throw EDatabaseError(QStringLiteral("Filter: \"-\" needs a number"));
        return Variant(-numberOf(v));
      }
      default: {
        // UPPER, LOWER and TRIM pass nulls through and turn any other value into text first.
        const Variant v = Value(n.Args[0]);
        if (isNull(v)) return v;
        const QString s = v.ToString();
        return Variant(n.Kind == NodeKind::Upper ? s.toUpper() : n.Kind == NodeKind::Lower ? s.toLower() : s.trimmed());
      }
    }
  }

private:
  Qt::CaseSensitivity CaseSensitivity() const {
    return FOptions.testFlag(foCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  }

  Tri Compare(const Variant& a, const QString& op, const Variant& b) const {
    if (isNull(a) || isNull(b)) return Tri::Unknown;
    const bool equality = op == u"=" || op == u"<>" || op == u"!=";
    int order;
    // Partial compare: with Name = 'Sm*', "Smith" starts with "Sm" and gives order 0, so "=" is
    // true and "<>" false. When both sides end in "*", the right one is the pattern; other
    // operators compare such texts in full.
    if (equality && a.IsStr() && b.IsStr() && !FOptions.testFlag(foNoPartialCompare) &&
        (b.StrRef().endsWith(u'*') || a.StrRef().endsWith(u'*'))) {
      const bool rightIsPattern = b.StrRef().endsWith(u'*');
      const QString& pattern = rightIsPattern ? b.StrRef() : a.StrRef();
      const QString& text = rightIsPattern ? a.StrRef() : b.StrRef();
      order = text.startsWith(QStringView(pattern).chopped(1), CaseSensitivity()) ? 0 : 1;
    } else {
      order = Order(a, b);
    }
    if (op == u"=") return tri(order == 0);
    if (op == u"<>" || op == u"!=") return tri(order != 0);
    if (op == u"<") return tri(order < 0);
    if (op == u"<=") return tri(order <= 0);
    if (op == u">") return tri(order > 0);
    return tri(order >= 0);
  }

  int Order(const Variant& a, const Variant& b) const {
    double x = 0, y = 0;
    // Numbers, Booleans and dates compare numerically with each other, or with a text that
    // FromText reads as their kind. For example, 10 against '9' gives 1, where text order would
    // give -1.
    if ((Scalar(a, x) && (Scalar(b, y) || FromText(b, a, y))) || (Scalar(b, y) && FromText(a, b, x)))
      return x < y ? -1 : (x > y ? 1 : 0);
    const int c = a.ToString().compare(b.ToString(), CaseSensitivity());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  // A number, a Boolean or a date as a number.
  static bool Scalar(const Variant& v, double& out) {
    if (isNumber(v)) out = numberOf(v);
    else if (v.Type() == VarType::Date) out = v.ToDate();
    else return false;
    return true;
  }

  // A text read as the kind of AOther: a date when AOther is a date, else a number.
  static bool FromText(const Variant& AText, const Variant& AOther, double& out) {
    if (!AText.IsStr()) return false;
    // With a date on the other side, the trimmed text must read as a date; otherwise it must read
    // as a number with a "." point.
    const QString text = AText.StrRef().trimmed();
    if (AOther.Type() == VarType::Date) {
      TDateTime d = 0;
      if (!DateTime::TryStrToDateTime(text, d)) return false;
      out = d;
      return true;
    }
    bool ok = false;
    out = text.toDouble(&ok);
    return ok && std::isfinite(out);
  }

  const std::vector<Node>& FNodes;
  TFilterOptions FOptions;
  const TDataSet& FDataSet;
  const TFieldValue& FValueOf;
};

// ---------------------------------------------------------------------------

TFilterExpression::TFilterExpression(const QString& AText, TFilterOptions AOptions) : FOptions(AOptions) {
  Parser parser(AText, FNodes);
  FRoot = parser.Parse();
}

TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Accepts(const TDataSet& ADataSet, const TFieldValue& AValueOf) const {
  if (FRoot < 0) return true;
  // A fresh Evaluator per call holds only references, and unknown counts as rejection.
  return Evaluator(FNodes, FOptions, ADataSet, AValueOf).Test(FRoot) == Tri::True;
}
