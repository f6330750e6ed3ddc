// The access layer's pure parts: provider to driver mapping, connection-string
// quoting, server address splitting, and the error object.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>

#include "platform/odbc/MSConnection.h"
#include "platform/odbc/MSError.h"

using MSAccess::TMSProvider;

namespace {

// The provider to map, the driver names reported as installed, and the driver name the mapping
// must return.
struct ProviderCase {
  TMSProvider provider;
  QStringList installed;
  QString expected;
};

class ProviderMapping : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ProviderMapping, MapsOntoAnInstalledDriver) {
  const ProviderCase& c = GetParam();
  // The third argument is the fallback driver: the cases show that auto, SQL and Direct get it
  // even when Microsoft drivers are installed, and the others get it when their drivers are
  // absent.
  EXPECT_EQ(MSAccess::DriverForProvider(c.provider, c.installed, QStringLiteral("FreeTDS")), c.expected);
}

const QString k17 = QStringLiteral("ODBC Driver 17 for SQL Server");
const QString k18 = QStringLiteral("ODBC Driver 18 for SQL Server");

INSTANTIATE_TEST_SUITE_P(
    Providers, ProviderMapping,
    ::testing::Values(ProviderCase{TMSProvider::prAuto, {k17, k18}, QStringLiteral("FreeTDS")},
                      ProviderCase{TMSProvider::prSQL, {k17}, QStringLiteral("FreeTDS")},
                      ProviderCase{TMSProvider::prDirect, {k18}, QStringLiteral("FreeTDS")},
                      ProviderCase{TMSProvider::prNativeClient, {k17, k18}, k17},
                      ProviderCase{TMSProvider::prNativeClient, {k18}, k18},
                      ProviderCase{TMSProvider::prNativeClient, {}, QStringLiteral("FreeTDS")},
                      ProviderCase{TMSProvider::prMSOLEDB, {k17, k18}, k18},
                      ProviderCase{TMSProvider::prMSOLEDB, {k17}, k17},
                      ProviderCase{TMSProvider::prMSOLEDB, {}, QStringLiteral("FreeTDS")},
                      ProviderCase{TMSProvider::prCompact, {k17, k18}, QString()}));

// Values holding ';', blanks or braces are wrapped in braces. Only a closing brace is doubled
// inside them, so "a}b" becomes "{a}}b}", while "{x}" gets a doubled closing brace but a single
// opening one.
TEST(ConnectionStringQuoting, PlainValuesStayAndSpecialOnesAreBraced) {
  const struct {
    QString in, out;
  } cases[] = {
      {QStringLiteral("sa"), QStringLiteral("sa")},
      {QStringLiteral("pw;Server=evil"), QStringLiteral("{pw;Server=evil}")},
      {QStringLiteral("a}b"), QStringLiteral("{a}}b}")},
      {QStringLiteral("{x}"), QStringLiteral("{{x}}}")},
      {QStringLiteral("with blank"), QStringLiteral("{with blank}")},
  };
  for (const auto& c : cases) EXPECT_EQ(MSAccess::QuoteConnectionValue(c.in), c.out) << c.in.toStdString();
}

// In FreeTDS mode (second argument true), a value with '}', '=' or blanks stays bare, and only ';'
// forces braces. A value holding both ';' and '}' cannot be sent at all.
TEST(ConnectionStringQuoting, FreeTDSTakesBracesOnlyWithoutClosingBraces) {
  const struct {
    QString in, out;
  } cases[] = {
      {QStringLiteral("sa"), QStringLiteral("sa")},
      {QStringLiteral("a}b=c d"), QStringLiteral("a}b=c d")},
      {QStringLiteral("pw;Server=evil"), QStringLiteral("{pw;Server=evil}")},
      {QStringLiteral("{x"), QStringLiteral("{{x}")},
  };
  for (const auto& c : cases) EXPECT_EQ(MSAccess::QuoteConnectionValue(c.in, true), c.out) << c.in.toStdString();
  try {
    MSAccess::QuoteConnectionValue(QStringLiteral("se;cr}et"), true);
    FAIL() << "an unsendable value was accepted";
  } catch (const EMSError& e) {
    // The raised error must not carry the rejected value in its message.
    EXPECT_FALSE(e.Message().contains(QStringLiteral("se;cr}et")));
  }
}

// The connection string asks each driver for the session's encryption; require when
// nothing is set.
TEST(ConnectionStringEncryption, EachDriverGetsItsKeyword) {
  // The subclass makes the protected BuildConnectionString callable from the test.
  struct Exposed : TMSConnection {
    using TMSConnection::BuildConnectionString;
  };
  const QString tds = QStringLiteral("FreeTDS");
  const struct {
    QString driver;
    std::optional<TMSEncryption> setting;
    QString pair;
  } cases[] = {
      {tds, std::nullopt, QStringLiteral("Encryption=require")},
      {tds, TMSEncryption::enOff, QStringLiteral("Encryption=off")},
      {tds, TMSEncryption::enRequest, QStringLiteral("Encryption=request")},
      {tds, TMSEncryption::enRequire, QStringLiteral("Encryption=require")},
      {k18, std::nullopt, QStringLiteral("Encrypt=yes")},
      {k18, TMSEncryption::enOff, QStringLiteral("Encrypt=no")},
      {k18, TMSEncryption::enRequest, QStringLiteral("Encrypt=no")},
      {k17, TMSEncryption::enRequire, QStringLiteral("Encrypt=yes")},
  };
  // The driver name picks the keyword. FreeTDS gets Encryption= with the setting's own name, while
  // the Microsoft drivers get Encrypt=yes only for require, so request maps to no. With nothing
  // set, the result is require.
  for (const auto& c : cases) {
    Exposed conn;
    conn.SetDriverName(c.driver);
    conn.SetServer(QStringLiteral("db.example,1433"));
    if (c.setting) conn.SetEncryption(*c.setting);
    const QStringList parts = conn.BuildConnectionString().split(QLatin1Char(';'));
    EXPECT_TRUE(parts.contains(c.pair)) << c.driver.toStdString() << ": " << parts.join(QLatin1Char(';')).toStdString();
    // ^Encrypt matches both Encrypt= and Encryption=, so exactly one encryption pair may appear.
    EXPECT_EQ(parts.filter(QRegularExpression(QStringLiteral("^Encrypt"))).size(), 1) << c.driver.toStdString();
  }
}

TEST(ServerAddress, SplitsHostAndPort) {
  const struct {
    QString server, host;
    int port;
  } cases[] = {
      {QStringLiteral("127.0.0.1,1433"), QStringLiteral("127.0.0.1"), 1433},
      {QStringLiteral("db.example:14330"), QStringLiteral("db.example"), 14330},
      {QStringLiteral("db.example"), QStringLiteral("db.example"), 0},
      {QStringLiteral("host\\SQLEXPRESS"), QStringLiteral("host\\SQLEXPRESS"), 0},
      {QStringLiteral(" host , 99 "), QStringLiteral("host"), 99},
      {QStringLiteral("host,notaport"), QStringLiteral("host,notaport"), 0},
  };
  for (const auto& c : cases) {
    QString host;
    // port starts at -1 so that leaving it unset fails the check.
    int port = -1;
    MSAccess::SplitServer(c.server, host, port);
    EXPECT_EQ(host, c.host) << c.server.toStdString();
    EXPECT_EQ(port, c.port) << c.server.toStdString();
  }
}

TEST(EMSErrorObject, TheFirstErrorRecordDecidesAndAllAreKept) {
  TMSErrorItem info;
  info.ErrorCode = 0;
  info.Message = QStringLiteral("printed first");
  info.Informational = true;
  TMSErrorItem login;
  login.ErrorCode = 18456;
  login.SQLState = QStringLiteral("42000");
  login.Class = 14;
  login.State = 1;
  login.Message = QStringLiteral("Login failed for user 'u'.");
  TMSErrorItem connect;
  connect.ErrorCode = 0;
  connect.SQLState = QStringLiteral("08001");
  connect.Message = QStringLiteral("Unable to connect to data source");
  // The leading informational record is passed over, the login record supplies the code, state,
  // class and message, and all three records are still counted.
  const EMSError e({info, login, connect});
  EXPECT_EQ(e.ErrorCode(), 18456);
  EXPECT_EQ(e.SQLState(), QStringLiteral("42000"));
  EXPECT_EQ(e.ErrorClass(), 14);
  EXPECT_EQ(e.State(), 1);
  EXPECT_EQ(e.Message(), login.Message);
  EXPECT_EQ(e.ErrorCount(), 3);
  EXPECT_EQ(e.ClassName(), QStringLiteral("EMSError"));
  EXPECT_STREQ(e.what(), "Login failed for user 'u'.");
}

}  // namespace
