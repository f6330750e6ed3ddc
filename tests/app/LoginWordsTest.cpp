/*
 * Unit tests for the provisioning helpers. They cover loading the login password words (a prefix
 * and a suffix) from an INI settings file, building the T-SQL batch that provisions one user,
 * deciding which user ids are skipped and why, and reading the server settings and the permissions
 * of the settings file. The table-driven tests write each case into a QTemporaryDir, so their
 * files go away with it. Two tests instead read files whose paths the build passes in as
 * VX_SHIPPED_SETTINGS and VX_INSTALLED_SETTINGS. Failure output carries the case number or
 * content, so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/UserProvisioning.h"

namespace {

// A case passes in one of two ways: Load returns and the case is marked ok with the expected
// words, or Load throws an Exception whose message names the file. An ok=false case that loads
// without throwing fails the EXPECT_TRUE(c.ok) inside the try.
TEST(LoginPasswordWords, ReadFromTheSettingsFileOrRefusedWithItsName) {
  QTemporaryDir dir;
  // A null content means no file is written; prefix and suffix are compared only when Load
  // succeeds.
  struct Case { const char* content; bool ok; const char* prefix; const char* suffix; };
  const Case cases[] = {
      {"[LoginPassword]\nPrefix=Abcd\nSuffix=Efg\n", true, "Abcd", "Efg"},
      {"[LoginPassword]\nPrefix=Abc\nSuffix=Efg\n", false, "", ""},      // three letters where four belong
      {"[LoginPassword]\nPrefix=Abcd\n", false, "", ""},                 // no suffix
      {"[Other]\nPrefix=Abcd\nSuffix=Efg\n", false, "", ""},             // wrong section
      {nullptr, false, "", ""},                                           // no file at all
  };
  // The number is incremented before use, so the files are s1.ini, s2.ini, and so on. The number
  // printed on a failure then matches the case's position counted from 1.
  int n = 0;
  for (const Case& c : cases) {
    const QString file = dir.filePath(QStringLiteral("s%1.ini").arg(++n));
    // The null-content case never creates its path, so Load sees a missing file. The QFile lives
    // only inside this block, and its destructor closes and flushes the file before Load reads it.
    if (c.content) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.content);
    }
    try {
      const TLoginPasswordWords w = TLoginPasswordWords::Load(file);
      EXPECT_TRUE(c.ok) << n;
      EXPECT_EQ(w.Prefix, QString::fromLatin1(c.prefix));
      EXPECT_EQ(w.Suffix, QString::fromLatin1(c.suffix));
    } catch (const Exception& e) {
      EXPECT_FALSE(c.ok) << n;
      // The message must hold the full path, so whoever reads the error knows which file to
      // correct.
      EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
    }
  }
}

// Keeps the file that ships valid: an edit to it that breaks the rules for the words fails here,
// not at run time.
TEST(LoginPasswordWords, TheShippedSettingsFileHoldsValidWords) {
  const TLoginPasswordWords w = TLoginPasswordWords::Load(QStringLiteral(VX_SHIPPED_SETTINGS));
  EXPECT_TRUE(w.IsValid());
}

TEST(UserBatch, PiecesAndQuoting) {
  const QString batch = TUserProvisioning::UserBatch(QStringLiteral("o'hara"), QStringLiteral("Pw'1"), true);
  EXPECT_TRUE(batch.startsWith(QStringLiteral("EXEC sys.sp_executesql N'\r\nDECLARE @command nvarchar(max);")));
  EXPECT_TRUE(batch.endsWith(QStringLiteral("\r\n,\tN'@principal_name sysname\r\n,\t@principal_password sysname"
                                            "\r\n,\t@is_XQAdmin bit'\r\n,\tN'o''hara'\r\n,\tN'Pw''1'\r\n,\t1\r\n;")));
  EXPECT_TRUE(batch.contains(QStringLiteral("N''CREATE USER '' + QUOTENAME(@principal_name) + N'';''")));
  EXPECT_TRUE(TUserProvisioning::UserBatch(QStringLiteral("x"), QStringLiteral("p"), false).contains(QStringLiteral("\r\n,\t0\r\n;")));
}

// A null reason means SkipReason must return an empty string, so the id is provisioned. Otherwise
// the returned reason must contain the given word. The 128/129 pair pins the length limit exactly
// at 128 characters, and the rejected length appears in the reason.
TEST(UserBatch, IdsTheToolNeverProvisionsAreSkippedWithTheReason) {
  struct Case { QString id; const char* reason; };   // reason: a word of it; nullptr: provisioned
  const Case cases[] = {
      {QStringLiteral("alice"), nullptr},
      {QStringLiteral("sandra"), nullptr},                // begins with "sa": not the administrator
      {QStringLiteral("  padded  "), nullptr},            // blanks are the id's own
      {QString(128, u'x'), nullptr},
      {QString(129, u'x'), "128"},
      {QString(), "no user id"},
      {QStringLiteral("SA"), "server administrator"},
      {QStringLiteral("Admin1"), "connected as"},         // the login of this session, in any case
      {QStringLiteral("dbo"), "reserves"},
      {QStringLiteral("GUEST"), "reserves"},
      {QStringLiteral("information_schema"), "reserves"},
      {QStringLiteral("sys"), "reserves"},
      {QStringLiteral("public"), "reserves"},
  };
  for (const Case& c : cases) {
    // The session login is "admin1", so the "Admin1" case expects that comparison to ignore case.
    const QString reason = TUserProvisioning::SkipReason(c.id, QStringLiteral("admin1"));
    if (!c.reason) EXPECT_TRUE(reason.isEmpty()) << c.id.toStdString() << ": " << reason.toStdString();
    else EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << c.id.toStdString() << ": " << reason.toStdString();
  }
}

// Each file is written and closed before it is read. The expected timeouts are: a positive number
// or 0 is taken as given, while a negative or non-numeric value falls back to
// DefaultStatementTimeout. For Encryption, letter case and surrounding blanks are ignored ("
// Request" gives enRequest), and an unknown value, a missing key or a missing section gives
// enRequire. A file that does not exist gives the same defaults.
TEST(ToolSettings, StatementTimeoutEncryptionAndAWarningForAFileEveryoneCanRead) {
  QTemporaryDir dir;
  using E = TMSEncryption;
  struct Case { const char* content; int timeout; E encryption; };
  const Case cases[] = {
      {"[Server]\nStatementTimeout=45\nEncryption=off\n", 45, E::enOff},
      {"[Server]\nStatementTimeout=0\nEncryption= Request\n", 0, E::enRequest},   // no limit
      {"[Server]\nStatementTimeout=-3\nEncryption=require\n", ToolSettings::DefaultStatementTimeout, E::enRequire},
      {"[Server]\nStatementTimeout=soon\nEncryption=no\n", ToolSettings::DefaultStatementTimeout, E::enRequire},
      {"[LoginPassword]\nPrefix=Abcd\n", ToolSettings::DefaultStatementTimeout, E::enRequire},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString file = dir.filePath(QStringLiteral("t%1.ini").arg(++n));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.content);
    f.close();
    EXPECT_EQ(ToolSettings::StatementTimeout(file), c.timeout) << c.content;
    EXPECT_EQ(ToolSettings::Encryption(file), c.encryption) << c.content;
  }
  EXPECT_EQ(ToolSettings::StatementTimeout(dir.filePath(QStringLiteral("none.ini"))), ToolSettings::DefaultStatementTimeout);
  EXPECT_EQ(ToolSettings::Encryption(dir.filePath(QStringLiteral("none.ini"))), E::enRequire);

  // Reuses t1.ini from the loop. Only a file that others can read draws a warning; owner-only and
  // group-readable files give an empty string.
  const QString file = dir.filePath(QStringLiteral("t1.ini"));
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(ToolSettings::PermissionWarning(file), QString());
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  EXPECT_EQ(ToolSettings::PermissionWarning(file), QString()) << "a group of administrators may share it";
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  EXPECT_TRUE(ToolSettings::PermissionWarning(file).contains(QStringLiteral("every user"))) << ToolSettings::PermissionWarning(file).toStdString();
}

// Checks the copy the build installed: no read or write bit for group or others, and
// PermissionWarning agrees that nothing is wrong.
TEST(ToolSettings, TheBuildInstallsTheSettingsFileForItsOwnerOnly) {
  const QFileInfo installed(QStringLiteral(VX_INSTALLED_SETTINGS));
  ASSERT_TRUE(installed.exists()) << VX_INSTALLED_SETTINGS;
  EXPECT_EQ(installed.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                       QFileDevice::WriteOther),
            QFileDevice::Permissions());
  EXPECT_EQ(ToolSettings::PermissionWarning(installed.filePath()), QString());
}

}  // namespace
