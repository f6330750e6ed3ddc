// The registry of built-in scalar functions: one table built from the function
// families, looked up by name.
#include "tools/standin/engine/Functions.h"
#include "tools/standin/engine/Text.h"

#include <unordered_map>

namespace standin::eng {

using text::w;

// Evaluates argument i and renders it as text using its type. For NULL it sets null and returns an
// empty string, so callers must test the flag rather than the result.
u16 FnCall::text(size_t i, bool& null) {
  Value v = arg(i);
  null = isNull(v);
  return null ? u16() : toText(v, typeOf(i, v));
}

// Converts through bigint. A NULL argument yields 0 with null set, so a 0 result alone does not
// mean NULL.
int64_t FnCall::integer(size_t i, bool& null) {
  Value v = arg(i);
  null = isNull(v);
  if (null) return 0;
  return std::get<int64_t>(convert(v, typeOf(i, v), types::kBigInt));
}

namespace {

// Each family appends to one vector in a fixed order, and the vector is then indexed by name. The
// map stores pointers into the vector, which stay valid because the vector is not changed after
// the loop. emplace keeps the first entry for a repeated name, so an earlier family wins.
struct Registry {
  std::vector<ScalarFunction> all;
  std::unordered_map<std::string, const ScalarFunction*> byName;
  Registry() {
    addTextFunctions(all);
    addDateFunctions(all);
    addMathFunctions(all);
    addLogicFunctions(all);
    addSystemFunctions(all);
    for (const ScalarFunction& f : all) byName.emplace(f.name, &f);
  }
};

// The function-local static is built once, on the first lookup, and the language guarantees that
// construction happens once even if several first calls run at the same time.
const Registry& registry() {
  static const Registry r;
  return r;
}

}  // namespace

// The match is exact, so the caller must pass the name already upper-cased. An unknown name gives
// nullptr.
const ScalarFunction* findFunction(const std::string& upperName) {
  const auto& r = registry();
  auto it = r.byName.find(upperName);
  return it == r.byName.end() ? nullptr : it->second;
}

// A negative maxArgs means the function takes a variable number of arguments, so only the minimum
// is checked and error 189 is raised. Otherwise a count outside [minArgs, maxArgs] raises 174. For
// example, minArgs 2 with maxArgs -1 and a count of 1 raises 189, while a count of 300 passes.
void checkArity(const ScalarFunction& f, size_t count) {
  int n = int(count);
  if (f.maxArgs < 0) {
    if (n < f.minArgs)
      raise(189, 15, w("The ") + text::lower(w(f.name)) + w(" function requires ") + text::num(f.minArgs) + w(" to 254 arguments."), true);
    return;
  }
  if (n < f.minArgs || n > f.maxArgs)
    raise(174, 15, w("The ") + text::lower(w(f.name)) + w(" function requires ") + text::num(f.minArgs) + w(" argument(s)."), true);
}

bool isAggregateName(const std::string& n) {
  return n == "COUNT" || n == "COUNT_BIG" || n == "SUM" || n == "AVG" || n == "MIN" || n == "MAX" ||
         n == "STRING_AGG" || n == "STDEV" || n == "VAR" || n == "CHECKSUM_AGG";
}

namespace typerule {

TypeInfo firstArg(const ArgTypes& a) { return a.at(0); }

// Arguments flagged as NULL literals are skipped, and the rest are folded pairwise through
// commonType, starting at index from. If every argument is skipped, or from is past the end, the
// result is int.
TypeInfo commonOfArgs(const ArgTypes& a, size_t from) {
  TypeInfo t;
  bool first = true;
  for (size_t i = from; i < a.types.size(); ++i) {
    if (a.nullLiteral[i]) continue;
    t = first ? a.types[i] : commonType(t, a.types[i]);
    first = false;
  }
  return first ? types::kInt : t;
}

}  // namespace typerule

}  // namespace standin::eng
