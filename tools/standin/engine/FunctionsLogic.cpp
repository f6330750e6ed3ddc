// Built-in functions that choose between values: ISNULL, COALESCE, NULLIF, IIF, CHOOSE,
// and NEWID.
#include "tools/standin/engine/Functions.h"
#include "tools/standin/engine/Text.h"

namespace standin::eng {

namespace {

// The result takes the first argument's type, unless that type is sql_variant, in which case it
// takes the replacement's type.
TypeInfo isNullType(const ArgTypes& a) { return a.at(0).type == SqlType::SqlVariant ? a.at(1) : a.at(0); }

Value isNullFn(FnCall& c) {
  Value v = c.arg(0);
  if (!isNull(v)) return v;
  Value d = c.arg(1);
  if (isNull(d)) return d;
  TypeInfo target = c.argType(0);
  // The replacement is converted to the first argument's type, except when that type is
  // sql_variant or the first argument is a literal.
  if (target.type == SqlType::SqlVariant || c.argIsLiteral(0)) return d;
  return convert(d, c.typeOf(1, d), target);
}

Value coalesce(FnCall& c) {
  for (size_t i = 0; i < c.count(); ++i) {
    Value v = c.arg(i);
    // The first non-NULL argument is converted to the common type of all arguments. If every
    // argument is NULL, the result is NULL.
    if (!isNull(v)) return c.resultType.type == SqlType::SqlVariant ? v : convert(v, c.typeOf(i, v), c.resultType);
  }
  return Value{};
}

// When the first argument is flagged as a NULL literal, or no flags were recorded, the result type
// is int.
TypeInfo nullIfType(const ArgTypes& a) { return a.nullLiteral.empty() || a.nullLiteral[0] ? types::kInt : a.at(0); }

Value nullIf(FnCall& c) {
  Value a = c.arg(0), b = c.arg(1);
  // The comparison runs across both argument types, and a NULL on either side returns a unchanged.
  if (!isNull(a) && !isNull(b) && compareValues(a, c.typeOf(0, a), b, c.typeOf(1, b)) == 0) return Value{};
  return a;
}

Value iif(FnCall& c) {
  // Both False and Unknown choose the third argument.
  size_t pick = c.test(0) == Tri::True ? 1 : 2;
  Value v = c.arg(pick);
  if (isNull(v) || c.resultType.type == SqlType::SqlVariant) return v;
  return convert(v, c.typeOf(pick, v), c.resultType);
}

Value choose(FnCall& c) {
  bool nul;
  int64_t i = c.integer(0, nul);
  // The index is 1-based over the values after it. Zero, negative or too large indexes give NULL,
  // and the chosen value is not converted.
  if (nul || i < 1 || i >= int64_t(c.count())) return Value{};
  return c.arg(size_t(i));
}

Value newId(FnCall&) { return newGuid(); }

}  // namespace

void addLogicFunctions(std::vector<ScalarFunction>& out) {
  // The common type starts at argument 1, which skips IIF's condition and CHOOSE's index.
  auto fromSecond = [](const ArgTypes& a) { return typerule::commonOfArgs(a, 1); };
  out.insert(out.end(), {
      {"ISNULL", 2, 2, isNullType, isNullFn},
      {"COALESCE", 2, -1, [](const ArgTypes& a) { return typerule::commonOfArgs(a, 0); }, coalesce},
      {"NULLIF", 2, 2, nullIfType, nullIf},
      {"IIF", 3, 3, fromSecond, iif},
      {"CHOOSE", 2, 254, fromSecond, choose},
      {"NEWID", 0, 0, [](const ArgTypes&) { return types::kGuid; }, newId, false, true},
  });
}

}  // namespace standin::eng
