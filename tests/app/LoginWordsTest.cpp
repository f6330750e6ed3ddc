#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/UserProvisioning.h"

namespace {

TEST(LoginPasswordWords, ReadFromTheSettingsFileOrRefusedWithItsName) {
  QTemporaryDir dir;
  struct Case { const char* content; bool ok; const char* prefix; const char* suffix; };
  const Case cases[] = {
      {"[LoginPassword]\nPrefix=Abcd\nSuffix=Efg\n", true, "Abcd", "Efg"},
      {"[LoginPassword]\nPrefix=Abc\nSuffix=Efg\n", false, "", ""},      // three letters where four belong
      {"[LoginPassword]\nPrefix=Abcd\n", false, "", ""},                 // no suffix
      {"[Other]\nPrefix=Abcd\nSuffix=Efg\n", false, "", ""},             // wrong section
      {nullptr, false, "", ""},                                           // no file at all
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString file = dir.filePath(QStringLiteral("s%1.ini").arg(++n));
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
      EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
    }
  }
}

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

TEST(UserBatch, UserIdsFromListTexts) {
  struct Case { const char* text; const char* id; };
  const Case cases[] = {
      {"alice - Alice A", "alice"},
      {"jo smith - Jo Smith", "jo smith"},
      {"x; DROP TABLE tXQ_User; -- - Subject", "x; DROP TABLE tXQ_User; --"},
      {"  padded   - P", "padded"},
      {"bob - ", "bob"},
      {"nosubject", "nosubject"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TUserProvisioning::UserIdFromText(QString::fromLatin1(c.text)), QString::fromLatin1(c.id)) << c.text;
  EXPECT_TRUE(TUserProvisioning::IsServerAdministrator(QStringLiteral("SA")));
  EXPECT_FALSE(TUserProvisioning::IsServerAdministrator(QStringLiteral("sandra")));
}

}  // namespace
