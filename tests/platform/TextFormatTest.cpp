// Format with text arguments: placeholders, indexes, widths, and the errors of a format
// that does not fit its arguments.
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/TextFormat.h"

namespace {

TEST(TextFormat, PlaceholdersTakeTheirArguments) {
  const QStringList args = {QStringLiteral("a"), QStringLiteral("bcd"), QStringLiteral("e")};
  struct Case { const char* format; const char* text; };
  const Case cases[] = {
      {"%s-%s-%s", "a-bcd-e"},
      {"100%% %s", "100% a"},
      {"%2:s %0:s %s", "e a bcd"},
      {"[%5s][%-5s]", "[    a][bcd  ]"},
      {"[%.2s]", "[a]"},
      {"%1:.2S", "bc"},
      {"no placeholders", "no placeholders"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(QString::fromLatin1(c.format), args), QString::fromLatin1(c.text)) << c.format;
}

TEST(TextFormat, AFormatThatDoesNotFitItsArgumentsRaises) {
  const QStringList two = {QStringLiteral("a"), QStringLiteral("b")};
  for (const char* format : {"%s %s %s", "%d", "%5:s", "%", "tail %"})
    EXPECT_THROW(Format(QString::fromLatin1(format), two), EConvertError) << format;
}

}  // namespace
