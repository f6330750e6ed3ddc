#pragma once
// The tool's two commands without their window: fill the user list from the
// application's user table, and create logins, database users and role memberships
// for the marked users. The main window calls these; the benchmark runs them headless.
//
// Each command creates its own database component and dataset and frees both before
// it returns, whatever happens.

#include <QString>
#include <QVector>
#include <functional>

#include "platform/Dataset.h"
#include "platform/Exceptions.h"

struct TLogonData {
  QString Server, DatabaseName, Username, Password;
};

// The two fixed words around the typed password of new logins. They are settings,
// read from the tool's settings file at start and never written by the tool:
//   [LoginPassword]
//   Prefix=<four letters>
//   Suffix=<three letters>
// The file is addusers.ini beside the program, or the file named by ADDUSERS_SETTINGS.
struct TLoginPasswordWords {
  QString Prefix, Suffix;
  bool IsValid() const { return Prefix.size() == 4 && Suffix.size() == 3; }
  static QString SettingsFile();
  // Reads the words; raises Exception naming the file when they are missing or malformed.
  static TLoginPasswordWords Load(const QString& file = SettingsFile());
};

// A fill statement that failed: the list is left as it was.
VX_EXCEPTION_CLASS(EFillUsersFailed, Exception)

// What "Create users" did for one row of the list.
struct TUserOutcome {
  enum class Kind { Provisioned, Failed, Skipped, NotProcessed };
  QString UserId;
  Kind OutcomeKind = Kind::NotProcessed;
  QString Detail;    // what was done, or why not (never a password)
};

class TUserProvisioning {
public:
  // The role-membership query, as the tool sends it.
  static const QString FillSQL;
  // The command template run for each user through sp_executesql.
  static const QString CommandTemplate;

  // Quotes a text for SQL: every single quote doubled, enclosed in single quotes.
  static QString QuoteSQL(const QString& text);
  // The user id of a list row: its text up to and including the first space, trimmed;
  // empty when there is no space.
  static QString UserIdFromText(const QString& userText);
  // The server administrator login, which the tool never touches.
  static bool IsServerAdministrator(const QString& userId);
  // The batch for one user.
  static QString UserBatch(const QString& userId, const QString& loginPassword, bool isAdmin);

  // Replaces the rows of the list with the users of the application, every row marked.
  // A failed connect raises as it is; a failed fill statement raises EFillUsersFailed
  // and leaves the list unchanged.
  static void FillUsers(const TLogonData& logon, TDataSet* list);

  // Called before each marked user with its position (1-based) among the users to
  // process, their number and the user id; returns false to stop before that user.
  using TProgress = std::function<bool(int n, int m, const QString& userId)>;
  // Runs the batch of every marked user and tells what happened to each row that was
  // marked (skipped, failed, provisioned or not processed after a stop).
  static QVector<TUserOutcome> CreateUsers(const TLogonData& logon, const TLoginPasswordWords& words,
                                           const QString& typedPassword, TDataSet* list,
                                           const TProgress& progress = {});
  // The text listing every outcome that is not a success; empty when all succeeded.
  static QString Report(const QVector<TUserOutcome>& outcomes);
};
