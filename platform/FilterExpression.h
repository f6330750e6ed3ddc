#pragma once
// The expression language of a dataset's Filter: which rows a filtered dataset shows.
// An expression is parsed once (TFilterExpression) and tested against one row at a
// time; field names are looked up in the dataset when a row is tested.
//
// Grammar ({ } repeats, [ ] is optional, | separates alternatives; keywords in either
// case; tokens as in SqlTokenParser.h, so strings are 'single quoted' with '' for a
// quote, and names with blanks or odd characters are written [in brackets] or "in
// double quotes"; blanks and comments between tokens are ignored):
//
//   filter     := or-expr
//   or-expr    := and-expr { OR and-expr }
//   and-expr   := not-expr { AND not-expr }
//   not-expr   := NOT not-expr | predicate
//   predicate  := value [ ("=" | "<>" | "!=" | "<" | "<=" | ">" | ">=") value
//                       | [NOT] LIKE value
//                       | [NOT] IN "(" value { "," value } ")"
//                       | IS [NOT] NULL ]
//   value      := ["-"] number | string | TRUE | FALSE | NULL | field
//               | (UPPER | LOWER | TRIM) "(" value ")" | "(" or-expr ")"
//   field      := name | [name] | "name"
//
// Meaning. Rows pass when the filter is true. Logic is SQL's three-valued logic: a
// comparison with a null is unknown, NOT unknown is unknown, and unknown rows do not
// pass. A predicate that is a lone value passes when the value is true (a Boolean
// field, or a number other than 0). Comparisons: two numbers (Booleans count as 1 and
// 0) compare as numbers; a date against a text compares as dates when the text reads
// as a date in the current locale settings or as yyyy-mm-dd; a number against a text
// compares as numbers when the text is a number with a "." decimal point; everything
// else compares as text, ordinally, ignoring case with foCaseInsensitive. With "=" and
// "<>", a text ending in "*" matches every text that starts with what stands before
// the "*" (a partial compare), unless foNoPartialCompare is set. LIKE takes "%" for
// any run of characters and "_" for one character.
//
// A text that does not follow the grammar raises EDatabaseError naming the position;
// so does nesting deeper than 100 levels. Testing a row raises EDatabaseError for a
// field name the dataset does not have.

#include <QFlags>
#include <QString>
#include <functional>
#include <vector>

#include "platform/Variant.h"

class TDataSet;
class TField;

enum TFilterOption { foCaseInsensitive = 0x01, foNoPartialCompare = 0x02 };
Q_DECLARE_FLAGS(TFilterOptions, TFilterOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFilterOptions)

class TFilterExpression {
public:
  // The value of a field in the row being tested.
  using TFieldValue = std::function<Variant(const TField* AField)>;

  TFilterExpression(const QString& AText, TFilterOptions AOptions);
  ~TFilterExpression();
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  // True when the row whose field values AValueOf gives passes the filter; fields are
  // found by name in ADataSet.
  bool Accepts(const TDataSet& ADataSet, const TFieldValue& AValueOf) const;

  struct Node;

private:
  class Parser;
  class Evaluator;
  std::vector<Node> FNodes;
  int FRoot = -1;
  TFilterOptions FOptions;
};
