#pragma once
// Helpers shared by the library tests: readable Qt values in failure messages, the
// two locale settings the conversions are run under, and a reader of the debug output.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>
#include <random>

#include "lib/vxLibSQL.h"
#include "platform/DebugOutput.h"
#include "platform/FormatSettings.h"

static inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
static inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << "bytes \"" << s.toHex().toStdString() << '"'; }
static inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{';
  for (int i = 0; i < l.size(); ++i) *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
  *os << '}';
}

namespace vxtest {

// Decimal point and thousand comma, month-day-year dates.
inline TFormatSettings DecimalPoint() {
  TFormatSettings s = TFormatSettings::Invariant();
  s.DecimalSeparator = u'.';
  s.ThousandSeparator = u',';
  s.DateSeparator = u'/';
  s.ShortDateFormat = QStringLiteral("m/d/yyyy");
  return s;
}

// Decimal comma and thousand point, day.month.year dates.
inline TFormatSettings DecimalComma() {
  TFormatSettings s = TFormatSettings::Invariant();
  s.DecimalSeparator = u',';
  s.ThousandSeparator = u'.';
  s.DateSeparator = u'.';
  s.ShortDateFormat = QStringLiteral("d/m/yyyy");
  return s;
}

// Collects what is written to the debug output while it lives.
class DebugCapture {
public:
  DebugCapture() {
    FPrevious = DebugOutput::SetSink([this](const QString& line) { Lines << line; });
  }
  ~DebugCapture() { DebugOutput::SetSink(FPrevious); }
  QStringList Lines;

private:
  DebugOutput::Sink FPrevious;
};

// Sets the process-wide Unicode mode for one scope and restores it afterwards.
class UnicodeMode {
public:
  explicit UnicodeMode(bool on) : FSaved(TvxSQL::GetIsUnicode()) { FSql.SetIsUnicode(on); }
  ~UnicodeMode() { FSql.SetIsUnicode(FSaved); }

private:
  TvxSQL FSql;
  bool FSaved;
};

// Random texts made of the tokens a piece of code reacts to. The seed is fixed, so a
// failure repeats.
class RandomText {
public:
  explicit RandomText(unsigned seed) : rng(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  QString fromTokens(const QStringList& tokens, int maxCount) {
    QString s;
    for (int i = below(maxCount + 1); i > 0; --i) s += tokens[below(tokens.size())];
    return s;
  }

private:
  std::mt19937 rng;
};

}  // namespace vxtest
