// The xml type's parser, its stored form and the path expressions of its methods.
#include "tools/standin/engine/Xml.h"

#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Values.h"

#include <algorithm>
#include <cmath>

namespace standin::xml {

using text::w;

// ---------------------------------------------------------------- parsing

namespace {

// Name characters are checked per UTF-16 unit: ASCII letters, underscore, colon and every unit
// from 0xC0 up may start a name, so no namespace prefix rule is enforced here.
bool isNameStart(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0xC0;
}
// Digits, '-', '.' and 0xB7 may follow the first character but cannot begin a name.
bool isNameChar(char16_t c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7; }
bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Only control units below 0x20 other than tab, LF and CR are rejected; every unit from 0x20 up
// passes.
bool isXmlChar(char16_t c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

// Recursive-descent parser over one UTF-16 string held by reference, so the string must outlive
// the parser; errors leave through raise(), and any partly built nodes are freed by their
// unique_ptr owners.
class Parser {
public:
  explicit Parser(const u16& s) : s_(s) {}

  // The result is a Document node whose children may be any mix of top-level elements, text,
  // comments and instructions; numbering runs last, once the whole tree exists.
  std::unique_ptr<Node> document() {
    auto doc = std::make_unique<Node>();
    skipSpace();
    // The declaration counts only when "<?xml" is followed by white space; its contents are
    // skipped unchecked up to the first "?>".
    if (at(u"<?xml") && pos_ + 5 < s_.size() && isSpace(s_[pos_ + 5])) {
      pos_ = s_.find(u"?>", pos_);
      if (pos_ == u16::npos) fail(9400, "unexpected end of input", s_.size());
      pos_ += 2;
    }
    content(*doc, true);
    number(*doc);
    return doc;
  }

private:
  [[noreturn]] void fail(int number, const char* what, size_t at) const {
    int line = 1, column = 1;
    for (size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') { ++line; column = 1; } else ++column;
    }
    raise(number, 16, w("XML parsing: line ") + text::num(line) + w(", character ") + text::num(column) + w(", ") + w(what));
  }
  // A literal running past the end of the input simply compares unequal, so near the end this
  // returns false rather than failing.
  bool at(const char16_t* lit) const { return s_.compare(pos_, std::char_traits<char16_t>::length(lit), lit) == 0; }
  bool more() const { return pos_ < s_.size(); }
  // Every loop that reads through peek() ends with error 9400 at the end of input instead of
  // reading past it.
  char16_t peek() const {
    if (!more()) fail(9400, "unexpected end of input", pos_);
    return s_[pos_];
  }
  void skipSpace() { while (more() && isSpace(s_[pos_])) ++pos_; }
  void expect(char16_t c, int number, const char* what) {
    if (peek() != c) fail(number, what, pos_);
    ++pos_;
  }
  // Up to (not including) the terminator, which is then skipped.
  u16 until(const char16_t* end) {
    size_t e = s_.find(end, pos_);
    if (e == u16::npos) fail(9400, "unexpected end of input", s_.size());
    u16 r = s_.substr(pos_, e - pos_);
    for (size_t i = 0; i < r.size(); ++i)
      if (!isXmlChar(r[i])) fail(9420, "illegal xml character", pos_ + i);
    pos_ = e + std::char_traits<char16_t>::length(end);
    return r;
  }
  // Error 9455 is raised only when the first character is not a name start; the name then ends at
  // the first non-name character.
  u16 name() {
    if (!isNameStart(peek())) fail(9455, "illegal qualified name character", pos_);
    size_t b = pos_;
    while (more() && isNameChar(s_[pos_])) ++pos_;
    return s_.substr(b, pos_ - b);
  }
  // &name; or &#n; / &#xn;, the ampersand already current.
  void reference(u16& out) {
    // b keeps the ampersand's offset so the character errors point at the start of the reference.
    size_t b = pos_++;
    size_t e = s_.find(u';', pos_);
    // A reference whose semicolon lies more than 12 units away is reported as a missing semicolon,
    // which bounds the text examined.
    if (e == u16::npos || e - pos_ > 12) fail(9411, "semicolon expected", e == u16::npos ? s_.size() : pos_);
    u16 ref = s_.substr(pos_, e - pos_);
    pos_ = e + 1;
    if (ref == u"lt") out += u'<';
    else if (ref == u"gt") out += u'>';
    else if (ref == u"amp") out += u'&';
    else if (ref == u"quot") out += u'"';
    else if (ref == u"apos") out += u'\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      // Only a lowercase 'x' selects hex; "&#X41;" fails as an illegal character because 'X' is
      // not a digit.
      bool hex = ref[1] == 'x';
      uint32_t cp = 0;
      size_t i = hex ? 2 : 1;
      if (i >= ref.size()) fail(9421, "illegal xml character", b);
      for (; i < ref.size(); ++i) {
        char16_t c = ref[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        // The limit is checked before multiplying, so cp stays within 0x10FFFF*16+15 and cannot
        // overflow uint32_t.
        if (d < 0 || cp > 0x10FFFF) fail(9421, "illegal xml character", b);
        cp = cp * (hex ? 16 : 10) + uint32_t(d);
      }
      // Rejects code points beyond Unicode and control characters other than tab, LF and CR, even
      // when written as references.
      if (cp > 0x10FFFF || (cp < 0x20 && cp != 9 && cp != 10 && cp != 13)) fail(9420, "illegal xml character", b);
      // Supplementary code points become a surrogate pair; e.g. 0x1F600 minus 0x10000 is 0xF600,
      // giving 0xD83D then 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
      } else {
        out += char16_t(cp);
      }
    } else {
      fail(9448, "well formed check: undeclared entity", b);
    }
  }
  // Adjacent text is merged into one node, so CDATA sections and the text around them form a
  // single Text child; empty text adds nothing.
  void addText(Node& parent, const u16& t) {
    if (t.empty()) return;
    if (!parent.children.empty() && parent.children.back()->kind == Node::Text) {
      parent.children.back()->value += t;
      return;
    }
    auto n = std::make_unique<Node>();
    n->kind = Node::Text;
    n->value = t;
    n->parent = &parent;
    parent.children.push_back(std::move(n));
  }
  // Children of parent up to its end tag (or the end of the input for the document).
  void content(Node& parent, bool top) {
    u16 pending;
    while (more()) {
      char16_t c = s_[pos_];
      if (c == '<') {
        addText(parent, pending);
        pending.clear();
        if (at(u"</")) {
          // A stray end tag at the top level has no element to close.
          if (top) fail(9436, "end tag does not match start tag", pos_);
          return;
        }
        markup(parent);
      } else if (c == '&') {
        reference(pending);
      } else {
        if (!isXmlChar(c)) fail(9420, "illegal xml character", pos_);
        pending += c;
        ++pos_;
      }
    }
    // Only the document may end with the input; an unclosed element reports unexpected end of
    // input.
    if (!top) fail(9400, "unexpected end of input", pos_);
    addText(parent, pending);
  }
  void markup(Node& parent) {
    if (at(u"<!--")) {
      pos_ += 4;
      auto n = std::make_unique<Node>();
      n->kind = Node::Comment;
      n->value = until(u"-->");
      n->parent = &parent;
      parent.children.push_back(std::move(n));
    } else if (at(u"<![CDATA[")) {
      pos_ += 9;
      addText(parent, until(u"]]>"));
    } else if (at(u"<?")) {
      pos_ += 2;
      size_t b = pos_;
      u16 target = name();
      // An instruction target of xml is rejected here because a declaration is only allowed at the
      // very start, as handled in document().
      if (text::equal(target, u"xml")) fail(9438, "text/xmldecl not at the beginning of input", b);
      auto n = std::make_unique<Node>();
      n->kind = Node::Instruction;
      n->name = target;
      skipSpace();
      n->value = until(u"?>");
      n->parent = &parent;
      parent.children.push_back(std::move(n));
    } else if (at(u"<!")) {
      // Any other "<!" form, such as a DOCTYPE, is refused, with the error placed on the '!'.
      fail(9455, "illegal qualified name character", pos_ + 1);
    } else {
      element(parent);
    }
  }
  // The element is appended to its parent only after it is complete, so children keep their parent
  // pointer while siblings stay in input order.
  void element(Node& parent) {
    ++pos_;   // '<'
    auto el = std::make_unique<Node>();
    el->kind = Node::Element;
    el->name = name();
    el->parent = &parent;
    for (;;) {
      // Whether white space preceded this position is noted before skipping it: an attribute must
      // be separated from the name or the previous attribute, so <a b="1"c="2"> fails with 9410.
      bool spaced = more() && isSpace(s_[pos_]);
      skipSpace();
      char16_t c = peek();
      if (c == '/') {
        ++pos_;
        // A '/' must be followed at once by '>' to close an empty element.
        expect(u'>', 9455, "illegal qualified name character");
        parent.children.push_back(std::move(el));
        return;
      }
      if (c == '>') { ++pos_; break; }
      if (!spaced) fail(9410, "whitespace expected", pos_);
      attribute(*el);
    }
    content(*el, false);
    // content() returns only when it sees "</", so skipping two units here is always on that end
    // tag.
    pos_ += 2;   // "</"
    size_t b = pos_;
    // End tag names must match the start tag exactly, case included.
    if (name() != el->name) fail(9436, "end tag does not match start tag", b);
    skipSpace();
    expect(u'>', 9436, "end tag does not match start tag");
    parent.children.push_back(std::move(el));
  }
  // Duplicate names are detected by exact comparison with the attributes already read on this
  // element.
  void attribute(Node& el) {
    size_t b = pos_;
    auto a = std::make_unique<Node>();
    a->kind = Node::Attribute;
    a->name = name();
    a->parent = &el;
    for (auto& other : el.attributes)
      if (other->name == a->name) fail(9437, "duplicate attribute", b);
    skipSpace();
    expect(u'=', 9410, "whitespace expected");
    skipSpace();
    char16_t q = peek();
    if (q != '"' && q != '\'') fail(9413, "A string literal was expected", pos_);
    ++pos_;
    for (;;) {
      char16_t c = peek();
      if (c == q) { ++pos_; break; }
      if (c == '<') fail(9420, "illegal xml character", pos_);
      // Characters from references are appended as written, so "&#10;" keeps a newline while a
      // literal newline becomes a blank below.
      if (c == '&') { reference(a->value); continue; }
      if (!isXmlChar(c)) fail(9420, "illegal xml character", pos_);
      // attribute values are normalised: white space characters become blanks
      a->value += isSpace(c) ? u' ' : c;
      ++pos_;
    }
    el.attributes.push_back(std::move(a));
  }
  // Pre-order numbering: a node, then its attributes, then its children; for <a x="1"><b/></a> the
  // document gets 0, a 1, x 2 and b 3, the order path results are sorted by.
  void number(Node& n) {
    n.order = next_++;
    for (auto& a : n.attributes) a->order = next_++;
    for (auto& c : n.children) number(*c);
  }

  // Borrowed input text; pos_ is the read position and next_ the next order number to hand out.
  const u16& s_;
  size_t pos_ = 0;
  size_t next_ = 0;
};

bool whitespaceOnly(const u16& t) {
  return std::all_of(t.begin(), t.end(), [](char16_t c) { return isSpace(c); });
}

// '"' is escaped only inside attribute values, and a carriage return is written as a character
// reference; '>' is always escaped.
void escape(u16& out, const u16& t, bool attribute) {
  for (char16_t c : t) {
    switch (c) {
      case '<': out += u"&lt;"; break;
      case '>': out += u"&gt;"; break;
      case '&': out += u"&amp;"; break;
      case '"': if (attribute) out += u"&quot;"; else out += c; break;
      case '\r': out += u"&#xD;"; break;
      default: out += c;
    }
  }
}

// Attributes are written by their element, so the Attribute case writes nothing; comment and
// instruction values are copied without escaping.
void write(u16& out, const Node& n) {
  switch (n.kind) {
    case Node::Document:
      for (auto& c : n.children) write(out, *c);
      break;
    case Node::Text:
      escape(out, n.value, false);
      break;
    case Node::Comment:
      out += u"<!--" + n.value + u"-->";
      break;
    case Node::Instruction:
      out += u"<?" + n.name + (n.value.empty() ? u"" : u" " + n.value) + u"?>";
      break;
    case Node::Attribute:
      break;
    case Node::Element: {
      out += u'<';
      out += n.name;
      for (auto& a : n.attributes) {
        out += u' ';
        out += a->name;
        out += u"=\"";
        escape(out, a->value, true);
        out += u'"';
      }
      if (n.children.empty()) {
        // A childless element is always written in the short form with a space, e.g. <b />.
        out += u" />";
        break;
      }
      out += u'>';
      for (auto& c : n.children) write(out, *c);
      out += u"</" + n.name + u'>';
      break;
    }
  }
}

// Untyped XML keeps no text that is white space only between markup.
void dropWhitespace(Node& n) {
  auto& ch = n.children;
  ch.erase(std::remove_if(ch.begin(), ch.end(),
                          [](const std::unique_ptr<Node>& c) { return c->kind == Node::Text && whitespaceOnly(c->value); }),
           ch.end());
  for (auto& c : ch) dropWhitespace(*c);
}

}  // namespace

// Order numbers are assigned before white space is dropped, so removed nodes leave gaps but
// relative order is unchanged.
std::unique_ptr<Node> parse(const u16& text) {
  auto doc = Parser(text).document();
  dropWhitespace(*doc);
  return doc;
}

u16 serialize(const Node& doc) {
  u16 out;
  write(out, doc);
  return out;
}

// For elements and the document, concatenates the text of descendants only, skipping comments and
// instructions; e.g. <a>x<!--c--><b>y</b></a> gives "xy".
u16 stringValue(const Node& n) {
  if (n.kind != Node::Element && n.kind != Node::Document) return n.value;
  u16 out;
  for (auto& c : n.children)
    if (c->kind == Node::Element || c->kind == Node::Text) out += stringValue(*c);
  return out;
}

// ---------------------------------------------------------------- path expressions

struct Step;
// Position holds a 1-based index; for Compare, numeric is set when the literal was unquoted, and
// number is then its parsed value.
struct Predicate {
  enum Kind { Position, Last, Exists, Compare } kind = Position;
  int64_t position = 0;
  std::shared_ptr<const PathExpr> path;   // Exists, Compare
  std::string op;                         // Compare: = != < <= > >=
  u16 literal;
  bool numeric = false;
  double number = 0;
};

// A Child step with an empty name matches any element; Text and AnyNode come from text() and
// node().
struct Step {
  enum Kind { Child, Attribute, Self, Parent, Text, AnyNode, Group } kind = Child;
  bool descendants = false;               // reached through '//'
  u16 name;                               // empty: any (*)
  std::shared_ptr<const PathExpr> group;  // Group: a parenthesised path
  std::vector<Predicate> predicates;
};

// An absolute path starts from the top of the tree; steps apply left to right, each to all results
// of the one before.
struct PathExpr {
  bool absolute = false;
  std::vector<Step> steps;
};

namespace {

// Parses the small path language with no operators beyond predicates; every syntax error becomes
// error 2209 naming the calling method.
class PathParser {
public:
  PathParser(const u16& s, const char* method) : s_(s), method_(method) {}

  std::shared_ptr<const PathExpr> whole() {
    auto p = path();
    skip();
    if (pos_ < s_.size()) fail();
    return p;
  }

private:
  [[noreturn]] void fail() const {
    size_t e = pos_;
    while (e < s_.size() && !isSpace(s_[e])) ++e;
    // The reported text runs from the failure point to the next white space and is at least one
    // unit long, or <EOF> at the end.
    u16 near = pos_ < s_.size() ? s_.substr(pos_, std::max<size_t>(1, e - pos_)) : u16(u"<EOF>");
    raise(2209, 16, w("XQuery [") + w(method_) + w("()]: Syntax error near '") + near + u"'");
  }
  void skip() { while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_; }
  // White space is skipped before every token, so spaces are allowed between tokens.
  bool take(const char16_t* lit) {
    skip();
    size_t n = std::char_traits<char16_t>::length(lit);
    if (s_.compare(pos_, n, lit) != 0) return false;
    pos_ += n;
    return true;
  }
  bool atName() {
    skip();
    // Unlike the XML parser, a colon cannot begin a path name.
    return pos_ < s_.size() && isNameStart(s_[pos_]) && s_[pos_] != ':';
  }
  u16 name() {
    if (!atName()) fail();
    size_t b = pos_;
    while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
    return s_.substr(b, pos_ - b);
  }

  // "//" must be tried before "/", otherwise it would read as two separators; a lone "/" with
  // nothing selectable after it selects the root.
  std::shared_ptr<PathExpr> path() {
    auto p = std::make_shared<PathExpr>();
    bool descendants = false;
    if (take(u"//")) { p->absolute = true; descendants = true; }
    else if (take(u"/")) {
      p->absolute = true;
      skip();
      if (pos_ >= s_.size() || !(atName() || s_[pos_] == '@' || s_[pos_] == '*' || s_[pos_] == '.' || s_[pos_] == '('))
        return p;   // the root alone
    }
    for (;;) {
      Step st = step();
      st.descendants = descendants;
      p->steps.push_back(std::move(st));
      if (take(u"//")) descendants = true;
      else if (take(u"/")) descendants = false;
      else break;
    }
    return p;
  }
  // ".." is tried before "." for the same reason; a name followed by "(" must be text() or node(),
  // so any other function name fails.
  Step step() {
    Step st;
    skip();
    if (take(u"(")) {
      st.kind = Step::Group;
      st.group = path();
      if (!take(u")")) fail();
    } else if (take(u"..")) {
      st.kind = Step::Parent;
    } else if (take(u".")) {
      st.kind = Step::Self;
    } else if (take(u"@")) {
      st.kind = Step::Attribute;
      if (!take(u"*")) st.name = name();
    } else if (take(u"*")) {
      st.kind = Step::Child;
    } else {
      st.name = name();
      if (take(u"(")) {
        if (!take(u")")) fail();
        if (st.name == u"text") st.kind = Step::Text;
        else if (st.name == u"node") st.kind = Step::AnyNode;
        else fail();
        st.name.clear();
      }
    }
    while (take(u"[")) {
      st.predicates.push_back(predicate());
      if (!take(u"]")) fail();
    }
    return st;
  }
  // A leading digit makes a position; digits are capped at INT32_MAX so a long number cannot
  // overflow.
  Predicate predicate() {
    Predicate p;
    skip();
    if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      p.kind = Predicate::Position;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        p.position = std::min<int64_t>(p.position * 10 + (s_[pos_] - '0'), INT32_MAX);
        ++pos_;
      }
      return p;
    }
    // last() is recognised only written without inner spaces.
    if (take(u"last()")) { p.kind = Predicate::Last; return p; }
    p.path = path();
    // Two-character operators come first so "<=" is not read as "<" followed by a literal starting
    // with "=".
    static const char16_t* const ops[] = {u"!=", u"<=", u">=", u"=", u"<", u">"};
    for (const char16_t* op : ops) {
      if (!take(op)) continue;
      p.kind = Predicate::Compare;
      p.op = text::toUtf8(op);
      literal(p);
      return p;
    }
    p.kind = Predicate::Exists;
    return p;
  }
  // Quoted literals end at the next matching quote and take no escapes; unquoted ones may hold
  // only digits, '.' and '-', and are stored both as text and as a double.
  void literal(Predicate& p) {
    skip();
    if (pos_ >= s_.size()) fail();
    char16_t q = s_[pos_];
    if (q == '"' || q == '\'') {
      size_t e = s_.find(q, pos_ + 1);
      if (e == u16::npos) fail();
      p.literal = s_.substr(pos_ + 1, e - pos_ - 1);
      pos_ = e + 1;
      return;
    }
    size_t b = pos_;
    while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == '-')) ++pos_;
    if (b == pos_) fail();
    p.literal = s_.substr(b, pos_ - b);
    p.numeric = true;
    p.number = std::stod(text::toUtf8(p.literal));
  }

  const u16& s_;
  const char* method_;
  size_t pos_ = 0;
};

// Whether a path selects at most one item whatever the document holds.
bool singletonPath(const PathExpr& p) {
  bool single = true;   // the context (the document, or the root) is one node
  for (const Step& st : p.steps) {
    bool positional = std::any_of(st.predicates.begin(), st.predicates.end(), [](const Predicate& pr) {
      return pr.kind == Predicate::Position || pr.kind == Predicate::Last;
    });
    // Trace /a[1]/@id: a is positional and not descendant, so still single; the named attribute
    // keeps it single. In /a/b[1], a has no position, so single is lost for good.
    switch (st.kind) {
      case Step::Self: case Step::Parent:
        single = single || positional;
        break;
      case Step::Attribute:
        single = (single && !st.name.empty() && !st.descendants) || (positional && single);
        break;
      case Step::Group:
        single = positional || (single && singletonPath(*st.group));
        break;
      default:
        single = single && positional && !st.descendants;
        break;
    }
  }
  return single;
}

using NodeList = std::vector<const Node*>;

// Sorting by order number and removing adjacent duplicates turns a union of per-context results
// into distinct nodes in document order.
void inDocumentOrder(NodeList& v) {
  std::sort(v.begin(), v.end(), [](const Node* a, const Node* b) { return a->order < b->order; });
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Includes the node itself and all descendants in pre-order but no attributes; an attribute step
// after '//' reaches attributes from each of these nodes.
void selfAndDescendants(const Node* n, NodeList& out) {
  out.push_back(n);
  for (auto& c : n->children) selfAndDescendants(c.get(), out);
}

NodeList evaluate(const PathExpr& p, const Node* context);

// position is 1-based among the candidates and size their count; Exists and Compare evaluate the
// predicate's path with n as context.
bool matches(const Predicate& pr, const Node* n, size_t position, size_t size) {
  switch (pr.kind) {
    case Predicate::Position: return int64_t(position) == pr.position;
    case Predicate::Last: return position == size;
    case Predicate::Exists: return !evaluate(*pr.path, n).empty();
    case Predicate::Compare:
      // general comparison: true when any selected item compares true
      for (const Node* m : evaluate(*pr.path, n)) {
        u16 v = stringValue(*m);
        int c;
        // Numeric comparison skips items whose text is empty or not wholly a number; e.g. value
        // "12" against 9 is greater, though as strings "12" sorts before "9".
        if (pr.numeric) {
          char* end = nullptr;
          std::string s = text::toUtf8(v);
          double d = std::strtod(s.c_str(), &end);
          if (s.empty() || *end) continue;
          c = d < pr.number ? -1 : d > pr.number ? 1 : 0;
        } else {
          // String comparison is by UTF-16 code unit, so it is case-sensitive.
          c = v.compare(pr.literal);
          c = c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        const std::string& op = pr.op;
        if ((op == "=" && c == 0) || (op == "!=" && c != 0) || (op == "<" && c < 0) || (op == "<=" && c <= 0) ||
            (op == ">" && c > 0) || (op == ">=" && c >= 0))
          return true;
      }
      return false;
  }
  return false;
}

// Each predicate filters the survivors of the one before with positions renumbered: [@x][1] is the
// first item with x, [1][@x] the first item only if it has x.
NodeList filter(const std::vector<Predicate>& preds, NodeList items) {
  for (const Predicate& pr : preds) {
    NodeList kept;
    for (size_t i = 0; i < items.size(); ++i)
      if (matches(pr, items[i], i + 1, items.size())) kept.push_back(items[i]);
    items = std::move(kept);
  }
  return items;
}

// One step from one context node: the candidates in document order, then the predicates.
NodeList stepFrom(const Step& st, const Node* ctx) {
  NodeList candidates;
  switch (st.kind) {
    case Step::Self: candidates.push_back(ctx); break;
    case Step::Parent: if (ctx->parent) candidates.push_back(ctx->parent); break;
    case Step::Attribute:
      for (auto& a : ctx->attributes)
        if (st.name.empty() || a->name == st.name) candidates.push_back(a.get());
      break;
    case Step::Group: candidates = evaluate(*st.group, ctx); break;
    default:
      for (auto& c : ctx->children) {
        bool ok = st.kind == Step::AnyNode || (st.kind == Step::Text && c->kind == Node::Text) ||
                  (st.kind == Step::Child && c->kind == Node::Element && (st.name.empty() || c->name == st.name));
        if (ok) candidates.push_back(c.get());
      }
  }
  return filter(st.predicates, std::move(candidates));
}

NodeList evaluate(const PathExpr& p, const Node* context) {
  NodeList current{context};
  // An absolute path climbs parent pointers from the context to the document node.
  if (p.absolute) {
    while (current[0]->parent) current[0] = current[0]->parent;
  }
  for (const Step& st : p.steps) {
    NodeList contexts;
    if (st.descendants) {
      for (const Node* c : current) selfAndDescendants(c, contexts);
      inDocumentOrder(contexts);
    } else {
      contexts = std::move(current);
    }
    NodeList next;
    // A group's predicates are held back and applied to the merged, ordered result, so (//a)[1] is
    // the first a in the whole document.
    if (st.kind == Step::Group) {
      // a parenthesised path's predicates count positions over its whole result
      Step inner = st;
      inner.predicates.clear();
      for (const Node* c : contexts) {
        NodeList got = stepFrom(inner, c);
        next.insert(next.end(), got.begin(), got.end());
      }
      inDocumentOrder(next);
      next = filter(st.predicates, std::move(next));
    } else {
      for (const Node* c : contexts) {
        NodeList got = stepFrom(st, c);
        next.insert(next.end(), got.begin(), got.end());
      }
      inDocumentOrder(next);
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

// whole() rejects trailing text after the path; singleton records whether the path can select at
// most one item.
CompiledPath compilePath(const u16& text, const char* method) {
  CompiledPath c;
  c.expr = PathParser(text, method).whole();
  c.singleton = singletonPath(*c.expr);
  return c;
}

// The result is in document order with no duplicates, as each step sorts and deduplicates.
std::vector<const Node*> select(const CompiledPath& path, const Node& doc) { return evaluate(*path.expr, &doc); }

}  // namespace standin::xml
