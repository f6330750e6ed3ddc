/*
 * Converts between text, numbers, dates and Base64, and parses integers. Number formatting and
 * ToStr read the object's FFormatSettings, which DoInit takes from the system locale. The
 * SQL-literal and To* readers use the process-wide ::FormatSettings(). The separator-taking
 * overloads build fresh locale settings on each call and patch them through the static
 * ChangeNumSeparators. The Base64 encoder and decoder are templates that read through an accessor
 * lambda, so byte arrays, raw buffers and QStrings share one loop.
 */
#include "lib/vxLibConvert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/vxLibVrn.h"
#include "platform/FloatText.h"

TvxConvert::TvxConvert() { DoInit(); }
TvxConvert::~TvxConvert() { DoUnInit(); }

void TvxConvert::DoInit() {
  FVrn = std::make_unique<TvxVrn>();
  FFormatSettings = TFormatSettings::FromSystemLocale();
}

void TvxConvert::DoUnInit() { FVrn.reset(); }

void TvxConvert::ChangeNumSeparators(QChar ASepThousand, QChar ASepDecimal) {
  ChangeNumSeparators(ASepThousand, ASepDecimal, FFormatSettings);
}

void TvxConvert::ChangeNumSeparators(QChar ASepThousand, QChar ASepDecimal, TFormatSettings& AFormatSettings) {
  // A null QChar means "keep", so a call can change just one separator, e.g. (QChar(), u',') sets
  // only the decimal separator.
  if (!ASepThousand.isNull()) AFormatSettings.ThousandSeparator = ASepThousand;
  if (!ASepDecimal.isNull()) AFormatSettings.DecimalSeparator = ASepDecimal;
}

void TvxConvert::ChangeDateSeparator(QChar ASeparator) { ChangeDateSeparator(ASeparator, FFormatSettings); }

void TvxConvert::ChangeDateSeparator(QChar ASeparator, TFormatSettings& AFormatSettings) {
  if (!ASeparator.isNull()) AFormatSettings.DateSeparator = ASeparator;
}

QString TvxConvert::FormatNum(const QString& AFormat, double ANumber) const {
  return FormatFloat(AFormat, ANumber, FFormatSettings.DecimalSeparator, FFormatSettings.ThousandSeparator);
}

QString TvxConvert::FormatNum(const QString& AFormat, QChar ASepThousand, QChar ASepDecimal, double ANumber) {
  TFormatSettings fs = TFormatSettings::FromSystemLocale();
  ChangeNumSeparators(ASepThousand, ASepDecimal, fs);
  return FormatFloat(AFormat, ANumber, fs.DecimalSeparator, fs.ThousandSeparator);
}

bool TvxConvert::TextToFloat(QChar ASepThousand, QChar ASepDecimal, const QString& AStrNumber, double& AValue) {
  TFormatSettings fs = TFormatSettings::FromSystemLocale();
  ChangeNumSeparators(ASepThousand, ASepDecimal, fs);
  double v;
  if (!TryTextToFloat(AStrNumber, fs.DecimalSeparator, v)) return false;
  AValue = v;
  return true;
}

bool TvxConvert::TextToFloat(QChar ASepThousand, QChar ASepDecimal, const QString& AStrNumber, Currency& AValue) {
  double v;
  if (!TextToFloat(ASepThousand, ASepDecimal, AStrNumber, v)) return false;
  // Currency keeps four decimals in a 64-bit integer, so 12.34567 becomes round(123456.7) =
  // 123457.
  const double scaled = std::round(v * 10000.0);
  // The bounds are the int64 range; NaN fails both comparisons, so it is rejected as well.
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) return false;
  AValue = Currency{static_cast<int64_t>(scaled)};
  return true;
}

QString TvxConvert::ToStr(int AValue) const { return ToStr(static_cast<double>(AValue)); }
QString TvxConvert::ToStr(int64_t AValue) const { return ToStr(static_cast<double>(AValue)); }
QString TvxConvert::ToStr(double AValue) const { return FloatToText(AValue, FFormatSettings.DecimalSeparator); }

QString TvxConvert::FloatToStrSQL(double nNumber) {
  // After formatting with the process-wide separator, the first comma becomes a dot, so 1,5 is
  // written as 1.5.
  QString s = FloatToText(nNumber, ::FormatSettings().DecimalSeparator);
  const int comma = s.indexOf(u',');
  if (comma >= 0) s[comma] = u'.';
  return s;
}

QString TvxConvert::DateToStrSQL(TDateTime dDate) {
  // A date whose day part is zero is written as the fixed literal 19000101 rather than being
  // formatted.
  if (std::trunc(dDate) == 0) return QStringLiteral("19000101");
  return DateTime::Format(QStringLiteral("yyyymmdd"), dDate, ::FormatSettings());
}

QString TvxConvert::DateTimeToStrSQL(TDateTime dDate) {
  QString s = DateToStrSQL(dDate);
  int h, m, sec, ms;
  DateTime::DecodeTime(dDate, h, m, sec, ms);
  // Midnight gives the date alone. Otherwise the parts are appended unpadded after a blank, e.g.
  // 09:05:00.000 gives " 9:5:0:0".
  if (h == 0 && m == 0 && sec == 0 && ms == 0) return s;
  return s + QStringLiteral(" %1:%2:%3:%4").arg(h).arg(m).arg(sec).arg(ms);
}

bool TvxConvert::ToBool(const QString& AValue) {
  return AValue.startsWith(u'T') || AValue.startsWith(u't') || AValue == QLatin1String("1");
}

double TvxConvert::ToNum(const QString& AValue, double ADefault) {
  double v;
  return TryTextToFloat(AValue, ::FormatSettings().DecimalSeparator, v) ? v : ADefault;
}

TDateTime TvxConvert::ToDateTime(const QString& AValue, TDateTime ADefault) {
  TDateTime v;
  return DateTime::TryStrToDateTime(AValue, v, ::FormatSettings()) ? v : ADefault;
}

QString TvxConvert::LongMonthName(TDateTime ADate) const {
  int y, m, d;
  DateTime::DecodeDate(ADate, y, m, d);
  // A month outside the list of names yields an empty string instead of indexing out of range.
  return m >= 1 && m <= FFormatSettings.LongMonthNames.size() ? FFormatSettings.LongMonthNames[m - 1] : QString();
}

// ---------------------------------------------------------------------------------------
// Base64

namespace {
// Each 6-bit value from 0 to 63 indexes this alphabet when encoding.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// This is the reverse lookup for decoding: every byte code maps to -1 except the 64 alphabet
// characters, which map to their index. It is built once, when the program loads.
struct DecodeTable {
  signed char v[256];
  DecodeTable() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
const DecodeTable kDecode;

template <class GetByte>
QString encodeBytes(int n, GetByte at) {
  QString out;
  // Every started group of three bytes gives four characters, e.g. 4 bytes give (4+2)/3*4 = 8. An
  // empty input gives an empty string.
  out.resize((qsizetype(n) + 2) / 3 * 4);
  QChar* o = out.data();
  int i = 0;
  // Each full group packs three bytes into 24 bits and emits four 6-bit indices, high bits first.
  for (; i + 2 < n; i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    *o++ = QLatin1Char(kAlphabet[v >> 18]);
    *o++ = QLatin1Char(kAlphabet[(v >> 12) & 63]);
    *o++ = QLatin1Char(kAlphabet[(v >> 6) & 63]);
    *o++ = QLatin1Char(kAlphabet[v & 63]);
  }
  // One leftover byte supplies 8 bits: two characters carry them and "==" pads the group to four.
  if (n - i == 1) {
    const unsigned v = at(i) << 16;
    *o++ = QLatin1Char(kAlphabet[v >> 18]);
    *o++ = QLatin1Char(kAlphabet[(v >> 12) & 63]);
    *o++ = u'=';
    *o++ = u'=';
  } else if (n - i == 2) {
    // Two leftover bytes supply 16 bits: three characters and a single "=".
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    *o++ = QLatin1Char(kAlphabet[v >> 18]);
    *o++ = QLatin1Char(kAlphabet[(v >> 12) & 63]);
    *o++ = QLatin1Char(kAlphabet[(v >> 6) & 63]);
    *o++ = u'=';
  }
  return out;
}

// Decodes groups of four; at the first character outside the alphabet keeps the whole
// bytes decoded so far in that group (two at the fourth position, one at the third,
// none earlier) and stops.
template <class GetCode>
QByteArray decodeChars(int n, GetCode at) {
  QByteArray out;
  if (n < 1 || n % 4 != 0) return out;
  out.reserve(qsizetype(n) / 4 * 3);
  for (int i = 0; i < n; i += 4) {
    unsigned v = 0;
    int k = 0;
    for (; k < 4; ++k) {
      const unsigned c = at(i + k);
      // Codes above 255 cannot index the table and count as outside the alphabet.
      const int d = c < 256 ? kDecode.v[c] : -1;
      if (d < 0) break;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    if (k == 4) {
      out.append(static_cast<char>(v >> 16));
      out.append(static_cast<char>((v >> 8) & 0xFF));
      out.append(static_cast<char>(v & 0xFF));
      continue;
    }
    // Shifting the partial group to the top of the 24 bits lets the same extraction apply. For
    // "TQ==", k is 2, the 12 decoded bits move up by 12, and one byte comes out.
    v <<= 6 * (4 - k);
    if (k >= 2) out.append(static_cast<char>(v >> 16));
    if (k == 3) out.append(static_cast<char>((v >> 8) & 0xFF));
    break;
  }
  return out;
}
}  // namespace

QString TvxConvert::Encode(const QByteArray& AData) { return Encode(AData.constData(), AData.size()); }

QString TvxConvert::Encode(const char* AData, int ALength) {
  if (!AData || ALength <= 0) return QString();
  // Each byte is widened through unsigned char, so bytes above 127 index the alphabet as 128 to
  // 255 rather than as negative values.
  return encodeBytes(ALength, [AData](int i) { return static_cast<unsigned>(static_cast<unsigned char>(AData[i])); });
}

QString TvxConvert::EncodeText(const QString& AData) {
  // Only the low byte of each character is encoded.
  return encodeBytes(AData.size(), [&AData](int i) { return static_cast<unsigned>(AData[i].unicode() & 0xFF); });
}

QByteArray TvxConvert::Decode(const QString& AData) {
  return decodeChars(AData.size(), [&AData](int i) { return static_cast<unsigned>(AData[i].unicode()); });
}

QByteArray TvxConvert::Decode(const char* AData, int ALength) {
  if (!AData) return QByteArray();
  return decodeChars(ALength, [AData](int i) { return static_cast<unsigned>(static_cast<unsigned char>(AData[i])); });
}

// The decoded bytes become one character each (Latin-1), which mirrors EncodeText for codes 0 to
// 255.
QString TvxConvert::DecodeText(const QString& AData) { return QString::fromLatin1(Decode(AData)); }

// ---------------------------------------------------------------------------------------
// Times

TTime TvxConvert::SecondsToTime(int ASeconds) {
  // The product is taken in 64 bits: beyond 24 days a 32-bit product would wrap.
  return static_cast<int64_t>(ASeconds) * 1000 / DateTime::MSecsPerDay;
}

// Example: 0.5 days is 43200 seconds. A result beyond int32 is clamped to the nearest limit, and
// NaN counts as out of range.
int TvxConvert::TimeToSeconds(TTime ATime) {
  // Snap to microseconds first so that a time built from whole milliseconds is not
  // pushed across a half by the binary representation; halves go to even.
  const double seconds = std::round(ATime * 86400.0 * 1e6) / 1e6;
  // In the default rounding mode nearbyint rounds halves to even, e.g. 2.5 s gives 2.
  const double r = std::nearbyint(seconds);
  if (!(r >= INT32_MIN && r <= INT32_MAX)) return r < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int>(r);
}

// ---------------------------------------------------------------------------------------
// Text to integer

bool TvxConvert::TryStrToInt(const QString& AText, int& AValue) {
  int i = 0;
  const int n = AText.size();
  while (i < n && AText[i] == u' ') ++i;
  bool neg = false;
  // A sign may come before the hexadecimal prefix, e.g. "-$10" gives -16.
  if (i < n && (AText[i] == u'+' || AText[i] == u'-')) neg = AText[i++] == u'-';
  int base = 10;
  if (i < n && AText[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && AText[i] == u'0' && (AText[i + 1] == u'x' || AText[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A text that ends after the blanks, sign or prefix (such as "", "-" or "$") is rejected.
  // Trailing blanks also fail, at the digit test.
  if (i >= n) return false;
  uint64_t v = 0;
  for (; i < n; ++i) {
    const char16_t c = AText[i].unicode();
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = v * base + d;
    // Stopping once the value passes 32 bits keeps v*base+d from overflowing 64 bits on long digit
    // strings.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (base == 10) {
    // The negative limit is one larger, so "-2147483648" is accepted and "2147483648" is not.
    if (neg ? v > 2147483648ull : v > 2147483647ull) return false;
    AValue = neg ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
  } else {
    // Hexadecimal fills all 32 bits: "$FFFFFFFF" is -1.
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    AValue = neg ? -bits : bits;
  }
  return true;
}

int TvxConvert::StrToIntDef(const QString& AText, int ADefault) {
  int v;
  return TryStrToInt(AText, v) ? v : ADefault;
}

