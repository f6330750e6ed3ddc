// Bounded random inputs for the properties the fuzz target checks (fuzz/LibFuzzChecks.h),
// so that they run in every build. Inputs are built from the tokens the code reacts to;
// the seed is fixed, so a failure repeats.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "fuzz/LibFuzzChecks.h"

namespace {

class RandomInput : public testing::Test, protected vxtest::RandomText {
protected:
  RandomInput() : RandomText(20261213) {}
};

TEST_F(RandomInput, NConvertHoldsItsProperties) {
  const QStringList tokens{"declare ", "DECLARE", "returns ", "procedure ", "function ", " as ", "as", "convert(",
                           "cast(", "@a", "@", " ", "\t", "\r\n", "\n", "\r", "varchar(", "char(", "VarChar(", "10",
                           "5000", "4", "max", "x", ")", "(", ",", ";", "table(", "table", "/*", "*/", "--", "'",
                           "int", "n", "N", "é"};
  TvxSQL sql;
  const bool saved = sql.IsUnicode();
  sql.SetIsUnicode(true);
  for (int i = 0; i < 3000; ++i) {
    const QString text = fromTokens(tokens, 40);
    const QString error = vxfuzz::CheckNConvert(text);
    ASSERT_EQ(error, QString()) << text.toStdString();
  }
  sql.SetIsUnicode(saved);
}

TEST_F(RandomInput, ItemListsRoundTrip) {
  const QStringList tokens{"a", "b", ";", ",", "\"", "'", "''", "\"\"", " ", "\t", QString(QChar(0)), "\n", "é", "€"};
  const QChar delimiters[] = {u';', u',', u'|', u'\t', u' '};
  const QChar quotes[] = {u'"', u'\'', u'|'};
  for (int i = 0; i < 5000; ++i) {
    const QString text = fromTokens(tokens, 20);
    const QChar d = delimiters[below(5)], q = quotes[below(3)];
    const bool strict = below(2) == 0;
    const QString error = vxfuzz::CheckItemList(text, d, q, strict);
    ASSERT_EQ(error, QString()) << text.toStdString() << " d=" << int(d.unicode()) << " q=" << int(q.unicode())
                                << " strict=" << strict;
    ASSERT_EQ(vxfuzz::CheckItemNext(text, below(2) ? ";" : "\";"), QString()) << text.toStdString();
  }
}

TEST_F(RandomInput, Base64DecodesAnyText) {
  const QStringList tokens{"A", "z", "0", "+", "/", "=", "==", " ", "\n", "é", "-", "_"};
  for (int i = 0; i < 5000; ++i) {
    QByteArray bytes;
    for (int k = below(20); k > 0; --k) bytes.append(static_cast<char>(below(256)));
    const QString text = fromTokens(tokens, 24);
    ASSERT_EQ(vxfuzz::CheckBase64(bytes, text), QString()) << text.toStdString();
  }
}

}  // namespace
