/*
 * Converts platform Variant values to strings, numbers, characters and booleans with caller-given
 * defaults, compares values, and builds, merges and intersects arrays of them. The conversions
 * catch the platform Exception and return the default instead. Blank strings and empty or null
 * variants also fall back to the default. Array code walks items either by
 * ArrayLowBound/ArrayHighBound or through the local elements helper. The constructor and
 * destructor run DoInit and DoUnInit.
 */
#include "lib/vxLibVrn.h"

#include "lib/vxLibConvert.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {
// Trims blanks and control characters (everything up to ' ') at both ends.
QString trimControl(const QString& s) {
  // Every character at or below ' ' counts as blank, so " \tab\r\n" gives "ab" and an all-blank
  // string gives empty.
  int b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  return s.mid(b, e - b);
}

// Copies the items at indexes 0 through the high bound into a vector; a non-array gives an empty
// vector.
QVector<Variant> elements(const Variant& v) {
  QVector<Variant> out;
  if (!v.IsArray()) return out;
  const int high = v.ArrayHighBound();
  out.reserve(high + 1);
  for (int i = 0; i <= high; ++i) out << v.ArrayItem(i);
  return out;
}
}  // namespace

TvxVrn::TvxVrn() { DoInit(); }
TvxVrn::~TvxVrn() { DoUnInit(); }

bool TvxVrn::IsBoolean(const Variant& AValue) { return AValue.Type() == VarType::Boolean; }
bool TvxVrn::IsNumber(const Variant& AValue) { return AValue.IsNumeric(); }
bool TvxVrn::IsString(const Variant& AValue) { return AValue.IsStr(); }
bool TvxVrn::IsArray(const Variant& AValue) { return AValue.Type() == VarType::Array; }

// A string is checked after trimControl when ATrim, so "  " is empty. Any other type is empty only
// when the variant is empty or null.
bool TvxVrn::IsEmpty(const Variant& AValue, bool ATrim) {
  if (AValue.IsStr()) {
    const QString s = AValue.ToString();
    return ATrim ? trimControl(s).isEmpty() : s.isEmpty();
  }
  return AValue.IsEmptyOrNull();
}

Variant TvxVrn::IsNull(const Variant& AValue, const Variant& ADefault) {
  return AValue.IsEmptyOrNull() ? ADefault : AValue;
}

// Two empty values match whatever their types. A non-array value is compared with SameValue, and a
// comparison that throws counts as a mismatch. Arrays match only with equal bounds and pairwise
// matching items, recursing into nested arrays.
bool TvxVrn::SamePair(const Variant& A, const Variant& B) {
  if (IsEmpty(A) && IsEmpty(B)) return true;
  if (!A.IsArray()) {
    try {
      return A.SameValue(B);
    } catch (const Exception&) {
      return false;
    }
  }
  if (!B.IsArray() || A.ArrayLowBound() != B.ArrayLowBound() || A.ArrayHighBound() != B.ArrayHighBound())
    return false;
  for (int i = A.ArrayLowBound(); i <= A.ArrayHighBound(); ++i)
    if (!SamePair(A.ArrayItem(i), B.ArrayItem(i))) return false;
  return true;
}

// Only neighbours are compared, so fewer than two values give true.
bool TvxVrn::AreSame(const QVector<Variant>& AValues) {
  for (int i = 0; i + 1 < AValues.size(); ++i)
    if (!SamePair(AValues[i], AValues[i + 1])) return false;
  return true;
}

bool TvxVrn::ItemInArray(const Variant& AItem, const Variant& AArray) {
  for (const Variant& v : elements(AArray))
    if (v == AItem) return true;
  return false;
}

int TvxVrn::ArraySize(const Variant& AArray) { return AArray.ArrayHighBound() - AArray.ArrayLowBound() + 1; }

QString TvxVrn::ToStr(const Variant& AValue, const QString& ADefResult) const {
  try {
    // Booleans give "T" or "F" before the empty check runs, and arrays are joined through
    // VarArrayToStr.
    if (AValue.Type() == VarType::Boolean) return AValue.ToBool() ? QStringLiteral("T") : QStringLiteral("F");
    if (IsEmpty(AValue, true)) return ADefResult;
    if (AValue.IsArray()) return VarArrayToStr(AValue);
    return AValue.ToString();
  } catch (const Exception&) {
    return ADefResult;
  }
}

QChar TvxVrn::ToChar(const Variant& AValue, QChar ADefResult) const {
  const QString s = ToStr(AValue, QString(ADefResult));
  return s.isEmpty() ? ADefResult : s[0];
}

int TvxVrn::ToInt(const Variant& AValue, int ADefResult) const {
  try {
    if (AValue.Type() == VarType::Boolean) return AValue.ToBool() ? 1 : 0;
    // Strings go through StrToIntDef. Other values outside the 32-bit range give ADefResult, so
    // 3000000000 returns the default instead of wrapping.
    if (AValue.IsStr()) return TvxConvert::StrToIntDef(AValue.ToString(), ADefResult);
    if (AValue.IsEmptyOrNull()) return ADefResult;
    const int64_t v = AValue.ToInt64();
    if (v < INT32_MIN || v > INT32_MAX) return ADefResult;
    return static_cast<int>(v);
  } catch (const Exception&) {
    return ADefResult;
  }
}

double TvxVrn::ToFloat(const Variant& AValue, double ADefResult) const {
  if (AValue.IsEmptyOrNull()) return ADefResult;
  try {
    return AValue.ToDouble();
  } catch (const Exception&) {
    return ADefResult;
  }
}

bool TvxVrn::ToBoolean(const Variant& AValue, bool ADefResult) const {
  // A string is read by TvxConvert::ToBool and does not fall back to ADefResult.
  if (AValue.IsStr()) return TvxConvert::ToBool(AValue.ToString());
  if (AValue.IsEmptyOrNull()) return ADefResult;
  try {
    return AValue.ToBool();
  } catch (const Exception&) {
    return ADefResult;
  }
}

Variant TvxVrn::Coalesce(const QVector<Variant>& AValues, const Variant& AReturnIfNoReult, int AStartWithIndex) const {
  // A negative start counts as 0. The result is the first value that is not blank after trimming.
  for (int i = AStartWithIndex < 0 ? 0 : AStartWithIndex; i < AValues.size(); ++i)
    if (!IsEmpty(AValues[i], true)) return AValues[i];
  return AReturnIfNoReult;
}

QString TvxVrn::VarArrayToStr(const Variant& ASource) const {
  if (!ASource.IsArray()) return ToStr(ASource, QString());
  QString out;
  for (int i = ASource.ArrayLowBound(); i <= ASource.ArrayHighBound(); ++i) {
    const Variant e = ASource.ArrayItem(i);
    // Byte items become one character each, so bytes 65 and 66 give "AB". Other items use ToStr
    // with an empty default.
    if (e.Type() == VarType::Byte) out += QChar(static_cast<char16_t>(e.ToInt()));
    else out += ToStr(e, QString());
  }
  return out;
}

void TvxVrn::ArrayEmpty(Variant& AArray) { AArray = Variant(QVector<Variant>{}); }

Variant TvxVrn::Array2VarArray(const QVector<Variant>& AValues) { return Variant(AValues); }

// Keeps A whole, then appends the items of B not found in A, in reverse order of B. For example,
// A=[1,2] and B=[3,2,4] give [1,2,4,3]. Repeats within B are checked only against A, so they can
// appear twice.
Variant TvxVrn::ArraysAddUp(const Variant& A, const Variant& B) {
  QVector<Variant> out = elements(A);
  const int countA = out.size();
  QVector<Variant> collected;
  for (const Variant& b : elements(B)) {
    bool found = false;
    for (int i = 0; i < countA && !found; ++i) found = out[i] == b;
    if (!found) collected << b;
  }
  for (int i = collected.size() - 1; i >= 0; --i) out << collected[i];
  return Variant(out);
}

// Keeps each item of B that also occurs in A, in B's order and with B's repeats. For example,
// A=[1,2] and B=[2,3,2] give [2,2].
Variant TvxVrn::ArraysIntersect(const Variant& A, const Variant& B) {
  const QVector<Variant> a = elements(A);
  QVector<Variant> out;
  for (const Variant& b : elements(B)) {
    for (const Variant& x : a) {
      if (x == b) {
        out << b;
        break;
      }
    }
  }
  return Variant(out);
}

Variant TvxVrn::Stream2VarArray(const TMemoryStream* AStream) {
  // A null or zero-size stream gives an unassigned Variant.
  if (!AStream || AStream->Size() == 0) return Variant();
  return Variant(AStream->Data());
}
