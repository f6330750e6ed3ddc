#pragma once
// The registry of built-in scalar functions and @@ variables: for each its name, its
// arity, the rule that gives its result type from its arguments' types, and its
// evaluator. The binder looks a call up here once; evaluation calls the entry.
#include "tools/standin/engine/Values.h"

#include <string>
#include <vector>

namespace standin::eng {

class Exec;
enum class Tri { False, True, Unknown };

// One call of a scalar function as its evaluator sees it: the arguments are
// evaluated on demand (IIF, COALESCE and ISNULL evaluate only what they need).
class FnCall {
public:
  FnCall(Exec& ex, const std::string& name, const TypeInfo& resultType) : ex(ex), name(name), resultType(resultType) {}
  virtual ~FnCall() = default;
  virtual size_t count() const = 0;
  virtual Value arg(size_t i) = 0;                      // evaluates argument i
  virtual TypeInfo argType(size_t i) const = 0;         // static type of argument i
  virtual bool argIsLiteral(size_t i) const = 0;
  virtual Tri test(size_t i) = 0;                       // argument i as a condition (IIF)
  virtual u16 word(size_t i) const = 0;                 // argument i written as a bare word (DATEADD's datepart)

  // The type of an evaluated argument (its representation may be narrower than the static type).
  TypeInfo typeOf(size_t i, const Value& v) const { return valueType(v, argType(i)); }
  // Argument i as text / as a bigint; 'null' tells whether it was NULL.
  u16 text(size_t i, bool& null);
  int64_t integer(size_t i, bool& null);

  Exec& ex;
  const std::string& name;          // upper case
  const TypeInfo& resultType;
};

// Static types of a call's arguments, for a function's type rule.
struct ArgTypes {
  std::vector<TypeInfo> types;
  std::vector<bool> nullLiteral;    // the argument is the literal NULL
  TypeInfo at(size_t i) const { return i < types.size() ? types[i] : types::kVariant; }
};

struct ScalarFunction {
  const char* name;                 // upper case
  int minArgs, maxArgs;             // maxArgs -1: up to 254
  TypeInfo (*type)(const ArgTypes& args);
  Value (*eval)(FnCall& call);
  bool datePartFirst = false;       // the first argument is a datepart word (DATEADD(day, ...))
  bool volatileResult = false;      // NEWID(), RAND(): a new value on every call
};

// The entry of a built-in function, or null. 'upperName' is the name without schema.
const ScalarFunction* findFunction(const std::string& upperName);
// Raises SQL Server's error when a call's argument count does not fit the function.
void checkArity(const ScalarFunction& f, size_t count);
// Whether a name is an aggregate (COUNT, SUM, ...), evaluated by the query executor.
bool isAggregateName(const std::string& upperName);

// @@ variables: the value and static type of @@NAME (NAME upper case); raises 137 for unknown names.
struct GlobalVariable {
  const char* name;
  TypeInfo type;
  Value (*eval)(Exec& ex);
};
const GlobalVariable& findGlobalVariable(const std::string& upperName);

// The function families register themselves through these (one per source file).
void addTextFunctions(std::vector<ScalarFunction>& out);
void addDateFunctions(std::vector<ScalarFunction>& out);
void addMathFunctions(std::vector<ScalarFunction>& out);
void addLogicFunctions(std::vector<ScalarFunction>& out);
void addSystemFunctions(std::vector<ScalarFunction>& out);

// Shared type rules.
namespace typerule {
TypeInfo firstArg(const ArgTypes& a);
TypeInfo commonOfArgs(const ArgTypes& a, size_t from);   // CASE-like: the common type, NULL literals skipped
}

// Formats a RAISERROR / FORMATMESSAGE text with printf-style parameters.
u16 formatMessage(const u16& fmt, const std::vector<Value>& args, const std::vector<TypeInfo>& types);
// LIKE in the default collation.
bool likeMatch(const u16& s, const u16& pattern, char16_t escape);

}  // namespace standin::eng
