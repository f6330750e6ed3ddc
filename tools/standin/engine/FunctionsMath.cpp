// Built-in mathematical functions.
#include "tools/standin/engine/Functions.h"
#include "tools/standin/engine/Text.h"

#include <climits>
#include <cmath>
#include <mutex>
#include <random>

namespace standin::eng {

using text::w;

namespace {

TypeInfo floatType(const ArgTypes&) { return types::kFloat; }

// The loop stops at 10^38, which still fits in __int128, so any larger n also returns 10^38.
__int128 pow10(int n) {
  __int128 p = 1;
  for (int i = 0; i < n && i < 38; ++i) p *= 10;
  return p;
}

// ABS, CEILING, FLOOR and SIGN keep their argument's representation.
Value absCeilFloorSign(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return v;
  TypeInfo t = c.typeOf(0, v);
  const std::string& n = c.name;
  // The alternatives are handled by index: 1 is int64_t, 2 is double and 3 is Decimal. For
  // integers, CEILING and FLOOR return the value unchanged.
  if (v.index() == 1) {
    int64_t x = std::get<int64_t>(v);
    if (n == "ABS") {
      // Only an int-typed argument is checked, because the int minimum has no positive int
      // counterpart.
      if (t.type == SqlType::Int && x == INT32_MIN) raise(8115, 16, w("Arithmetic overflow error converting expression to data type int."));
      return x < 0 ? -x : x;
    }
    if (n == "SIGN") return int64_t(x > 0 ? 1 : x < 0 ? -1 : 0);
    return x;
  }
  if (v.index() == 2) {
    double x = std::get<double>(v);
    return n == "ABS" ? std::fabs(x) : n == "CEILING" ? std::ceil(x) : n == "FLOOR" ? std::floor(x) : double(x > 0 ? 1 : x < 0 ? -1 : 0);
  }
  if (v.index() == 3) {
    Decimal d = std::get<Decimal>(v);
    if (n == "ABS") { if (d.unscaled < 0) d.unscaled = -d.unscaled; return d; }
    if (n == "SIGN") return Decimal{d.unscaled > 0 ? 1 : d.unscaled < 0 ? -1 : 0, 0};
    // Division truncates toward zero, and the remainder's sign then corrects the quotient. For
    // example, 2.5 (unscaled 25, scale 1) gives q 2 and r 5, so CEILING is 3. For -2.5, r is -5,
    // so FLOOR is -3, and the result has scale 0 as ceilingType declares.
    __int128 p = pow10(d.scale);
    __int128 q = d.unscaled / p, r = d.unscaled % p;
    if (n == "CEILING" && r > 0) ++q;
    if (n == "FLOOR" && r < 0) --q;
    return Decimal{q, 0};
  }
  raise(8117, 16, w("Operand data type ") + w(typeName(t.type)) + w(" is invalid for ") + text::lower(w(n.c_str())) + w(" function."), true);
}

// Decimal and numeric results drop to scale 0, and every other type is kept as it is.
TypeInfo ceilingType(const ArgTypes& a) {
  TypeInfo t = a.at(0);
  if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) t.scale = 0;
  return t;
}

Value round(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return v;
  bool nul;
  int64_t digits = c.integer(1, nul); if (nul) return Value{};
  // Any third argument other than 0 truncates instead of rounding.
  bool trunc = c.count() > 2 && c.integer(2, nul) != 0;
  if (v.index() == 1) {
    if (digits >= 0) return v;
    int64_t p = 1;
    for (int64_t i = 0; i < -digits && i < 18; ++i) p *= 10;
    int64_t x = std::get<int64_t>(v), q = x / p, r = x % p;
    // Halves round away from zero. For example, 1250 with -2 digits gives q 12 and r 50, so the
    // result is 1300, while -1250 gives -1300. A positive digit count leaves an integer untouched,
    // and p stops at 10^18.
    if (!trunc && (r >= p / 2 || r <= -p / 2) && r != 0) q += x < 0 ? -1 : 1;
    return q * p;
  }
  if (v.index() == 2) {
    double x = std::get<double>(v), p = std::pow(10.0, double(digits));
    return trunc ? std::trunc(x * p) / p : std::round(x * p) / p;
  }
  if (v.index() == 3) {
    Decimal d = std::get<Decimal>(v);
    if (digits >= d.scale) return d;
    __int128 p = pow10(int(d.scale - digits));
    __int128 q = d.unscaled / p, r = d.unscaled % p;
    // The decimal keeps its scale, and the dropped digits become zeros. For example, 1.2345 (scale
    // 4) rounded to 2 digits gives q 123 and r 45, so the result is 1.2300.
    if (!trunc && (r * 2 >= p || r * 2 <= -p)) q += d.unscaled < 0 ? -1 : 1;
    return Decimal{q * p, d.scale};
  }
  return v;
}

double floatArg(FnCall& c, size_t i, bool& null) {
  Value v = c.arg(i);
  null = isNull(v);
  return null ? 0.0 : std::get<double>(convert(v, c.typeOf(i, v), types::kFloat));
}

Value power(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return v;
  double x = std::get<double>(convert(v, c.typeOf(0, v), types::kFloat));
  bool nul;
  double p = floatArg(c, 1, nul);
  if (nul) return Value{};
  double r = std::pow(x, p);
  TypeInfo t = c.typeOf(0, v);
  // The result is computed in float and then brought back to the first argument's family. Integers
  // become bigint only when the argument was bigint, and otherwise int, while decimals become
  // their own type.
  if (v.index() == 1) return convert(r, types::kFloat, t.type == SqlType::BigInt ? types::kBigInt : types::kInt);
  if (v.index() == 3) return convert(r, types::kFloat, t);
  return r;
}

Value unaryFloat(FnCall& c) {
  bool nul;
  double x = floatArg(c, 0, nul);
  if (nul) return Value{};
  const std::string& n = c.name;
  if (n == "SQRT") {
    if (x < 0) raise(3623, 16, w("An invalid floating point operation occurred."));
    return std::sqrt(x);
  }
  if (n == "SQUARE") return x * x;
  if (n == "EXP") return std::exp(x);
  // This test applies only to LOG and LOG10, because SQRT, SQUARE and EXP have already returned.
  if (x <= 0) raise(3623, 16, w("An invalid floating point operation occurred."));
  if (n == "LOG10") return std::log10(x);
  // With a second argument, the logarithm is taken in that base as ln x / ln base.
  if (c.count() > 1) return std::log(x) / std::log(floatArg(c, 1, nul));
  return std::log(x);
}

Value pi(FnCall&) { return 3.14159265358979323846; }

Value rand(FnCall& c) {
  static std::mutex mu;   // one generator for the server, as SQL Server's RAND seed is per connection
  static std::mt19937_64 rng{12345};
  // A seed applies only when one non-NULL argument is given. The lock is held across reseeding and
  // drawing, so the value drawn follows the seed it set. Without a seed, the sequence continues
  // from the fixed start 12345.
  bool nul = true;
  int64_t seed = c.count() == 1 ? c.integer(0, nul) : 0;
  std::lock_guard<std::mutex> lock(mu);
  if (!nul) rng.seed(uint64_t(seed));
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

Value isNumeric(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return int64_t(0);
  // Alternatives 1 to 3 count as numeric. Only alternative 4 is tested by converting to float, and
  // any other kind gives 0.
  if (v.index() != 4) return int64_t(v.index() <= 3 ? 1 : 0);
  return int64_t(isNull(convert(v, c.typeOf(0, v), types::kFloat, 0, true)) ? 0 : 1);
}

}  // namespace

void addMathFunctions(std::vector<ScalarFunction>& out) {
  out.insert(out.end(), {
      {"ABS", 1, 1, typerule::firstArg, absCeilFloorSign},
      {"CEILING", 1, 1, ceilingType, absCeilFloorSign},
      {"FLOOR", 1, 1, ceilingType, absCeilFloorSign},
      {"SIGN", 1, 1, [](const ArgTypes&) { return types::kInt; }, absCeilFloorSign},
      {"ROUND", 2, 3, typerule::firstArg, round},
      {"POWER", 2, 2, typerule::firstArg, power},
      {"SQRT", 1, 1, floatType, unaryFloat},
      {"SQUARE", 1, 1, floatType, unaryFloat},
      {"EXP", 1, 1, floatType, unaryFloat},
      {"LOG", 1, 2, floatType, unaryFloat},
      {"LOG10", 1, 1, floatType, unaryFloat},
      {"PI", 0, 0, floatType, pi},
      {"RAND", 0, 1, floatType, rand, false, true},
      {"ISNUMERIC", 1, 1, [](const ArgTypes&) { return types::kInt; }, isNumeric},
  });
}

}  // namespace standin::eng
