#pragma once
// The xml type's own data: a parser of untyped XML (documents and fragments, as SQL
// Server stores them), its serialised form, and an evaluator of the XQuery path
// expressions the xml methods take. Errors are SQL Server's: 94xx for XML that does not
// parse ("XML parsing: line L, character C, ..."), 2209 and 2389 for path expressions.
//
// Path expressions understood: absolute and relative paths of steps separated by '/' or
// '//'; a step is a name test (name or *), an attribute test (@name or @*), text(),
// node(), '.' or '..', or a parenthesised path; every step may carry predicates, which
// are a position ([2], [last()]), a path that must select something ([b], [@id]) or a
// comparison of a path with a string or number literal ([@type="x"], [b != 3]).
#include "tools/standin/engine/EngineApi.h"

#include <memory>
#include <string>
#include <vector>

namespace standin::xml {

struct Node {
  enum Kind { Document, Element, Attribute, Text, Comment, Instruction } kind = Document;
  u16 name;             // element and attribute names, an instruction's target
  u16 value;            // text, attribute value, comment, instruction data
  Node* parent = nullptr;
  size_t order = 0;     // position in document order
  std::vector<std::unique_ptr<Node>> attributes, children;
};

// Parses XML text; raises SQL Server's parsing error when it is not well formed.
std::unique_ptr<Node> parse(const u16& text);
// The stored form of parsed XML: no declaration, no whitespace-only text, empty
// elements as <a />, attribute values in double quotes, the five markup characters escaped.
u16 serialize(const Node& doc);
// CAST(text AS xml): the text parsed and written back in the stored form.
inline u16 canonical(const u16& text) { return serialize(*parse(text)); }
// The string value of a node: its text, or the text of all its descendants.
u16 stringValue(const Node& n);

// A compiled path expression.
struct PathExpr;
struct CompiledPath {
  std::shared_ptr<const PathExpr> expr;
  bool singleton = false;   // statically at most one item (what value() requires)
};
// Compiles a path expression; 'method' names the xml method in error texts ("value").
CompiledPath compilePath(const u16& text, const char* method);
// The nodes a path selects from a document, in document order.
std::vector<const Node*> select(const CompiledPath& path, const Node& doc);

}  // namespace standin::xml
