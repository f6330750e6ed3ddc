/*
 * Reads the tool's settings file with QSettings in INI format. Each function opens the file on its
 * own and falls back to a default when the file or the key is missing; only the password words
 * raise an error.
 */
#include "app/ToolSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "platform/Exceptions.h"

QString TLoginPasswordWords::SettingsFile() {
  // A non-empty ADDUSERS_SETTINGS wins; otherwise the file is taken from beside the executable.
  const QString fromEnv = qEnvironmentVariable("ADDUSERS_SETTINGS");
  if (!fromEnv.isEmpty()) return fromEnv;
  return QCoreApplication::applicationDirPath() + QStringLiteral("/addusers.ini");
}

TLoginPasswordWords TLoginPasswordWords::Load(const QString& file) {
  TLoginPasswordWords w;
  // A missing file leaves both words empty, so the validity check raises naming the file.
  if (QFileInfo::exists(file)) {
    QSettings s(file, QSettings::IniFormat);
    w.Prefix = s.value(QStringLiteral("LoginPassword/Prefix")).toString();
    w.Suffix = s.value(QStringLiteral("LoginPassword/Suffix")).toString();
  }
  if (!w.IsValid())
    throw Exception(QStringLiteral("The fixed words of the login password are not set: [LoginPassword] Prefix "
                                   "(4 letters) and Suffix (3 letters) in %1")
                        .arg(file));
  return w;
}

namespace ToolSettings {

int StatementTimeout(const QString& file) {
  if (!QFileInfo::exists(file)) return DefaultStatementTimeout;
  QSettings s(file, QSettings::IniFormat);
  bool ok = false;
  // The value is trimmed and parsed as an integer: "abc" or "-5" gives 30, and "0" is kept.
  const int seconds = s.value(QStringLiteral("Server/StatementTimeout")).toString().trimmed().toInt(&ok);
  return ok && seconds >= 0 ? seconds : DefaultStatementTimeout;
}

TMSEncryption Encryption(const QString& file) {
  if (!QFileInfo::exists(file)) return TMSEncryption::enRequire;
  QSettings s(file, QSettings::IniFormat);
  // Lowercased, so "Off" matches; an empty or unknown value gives require.
  const QString value = s.value(QStringLiteral("Server/Encryption")).toString().trimmed().toLower();
  if (value == QLatin1String("off")) return TMSEncryption::enOff;
  if (value == QLatin1String("request")) return TMSEncryption::enRequest;
  return TMSEncryption::enRequire;
}

QString PermissionWarning(const QString& file) {
  const QFileInfo info(file);
  // A group of administrators may share the file; every user of the machine should not.
  if (!info.exists() || !(info.permissions() & QFileDevice::ReadOther)) return QString();
  return QStringLiteral("The settings file %1 can be read by every user of this computer. It holds a part of the "
                        "password of every login this tool creates: make it readable only by the administrators "
                        "who run the tool (for example chmod 600).")
      .arg(QDir::toNativeSeparators(info.absoluteFilePath()));
}

}  // namespace ToolSettings
