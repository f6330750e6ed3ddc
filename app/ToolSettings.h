#pragma once
// The tool's settings file, read at start and never written by the tool:
//
//   [LoginPassword]
//   Prefix=<four letters>      the fixed words around the typed "User password" of
//   Suffix=<three letters>     every login the tool creates
//   [Server]
//   StatementTimeout=30        seconds a statement of the tool may run (0: no limit)
//   Encryption=require         TLS of the sessions: require (the default), request, off
//
// The file is addusers.ini beside the program, or the file named by ADDUSERS_SETTINGS.
// It holds a part of every new login's password: it is installed readable by its owner
// only, and the tool warns on start when every user of the machine may read it.

#include <QString>

#include "platform/odbc/MSConnection.h"

struct TLoginPasswordWords {
  QString Prefix, Suffix;
  bool IsValid() const { return Prefix.size() == 4 && Suffix.size() == 3; }
  static QString SettingsFile();
  // Reads the words; raises Exception naming the file when they are missing or malformed.
  static TLoginPasswordWords Load(const QString& file = SettingsFile());
};

namespace ToolSettings {
constexpr int DefaultStatementTimeout = 30;
// [Server] StatementTimeout; the default when the file or the key is missing, or the
// value is not a number of seconds (0 or more).
int StatementTimeout(const QString& file = TLoginPasswordWords::SettingsFile());
// [Server] Encryption; require when the file or the key is missing or the value is
// none of off, request, require.
TMSEncryption Encryption(const QString& file = TLoginPasswordWords::SettingsFile());
// A warning when every user of the machine may read the file; empty otherwise.
QString PermissionWarning(const QString& file = TLoginPasswordWords::SettingsFile());
}  // namespace ToolSettings
