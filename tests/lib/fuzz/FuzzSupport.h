#pragma once
// What the libFuzzer targets share: input bytes as text, and the end of a run when a
// property fails.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vxfuzz {

// Each byte is one UTF-16 unit, and 0xFF followed by two bytes is the unit they give,
// so that every character (lone surrogates included) is reachable.
inline QString TextOf(const uint8_t* data, size_t size) {
  QString s;
  s.reserve(static_cast<qsizetype>(size));
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0xFF && i + 2 < size) {
      s += QChar(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      s += QChar(static_cast<char16_t>(b));
    }
  }
  return s;
}

// Aborts (which the fuzzer reports with the input) when a check returned an error.
inline void Check(const QString& error) {
  if (error.isEmpty()) return;
  std::fprintf(stderr, "property failed: %s\n", error.toUtf8().constData());
  std::abort();
}

}  // namespace vxfuzz
