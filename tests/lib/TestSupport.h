#pragma once
// Helpers shared by the library tests: readable Qt values in failure messages, the
// two locale settings the conversions are run under, and a reader of the debug output.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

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

// Names a parametrised case by the name its table gives it.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.name);
}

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

}  // namespace vxtest
