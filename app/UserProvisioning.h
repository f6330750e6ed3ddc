#pragma once
// The tool's two commands without any front end: read the application's users with
// their role memberships, and create logins, database users and role memberships for
// the marked users. Nothing here shows anything or touches a widget; the server work
// (ReadUsers, CreateUsers) may run on any thread. ProvisioningCommands drives these for
// a front end (the window, a command line).
//
// Each server step creates its own database component and dataset and frees both
// before it returns, whatever happens.

#include <QHash>
#include <QString>
#include <QVector>

#include "app/CommandControl.h"
#include "app/ToolSettings.h"
#include "platform/Dataset.h"
#include "platform/Exceptions.h"

struct TLogonData {
  QString Server, DatabaseName, Username, Password;
  TMSEncryption Encryption = TMSEncryption::enRequire;   // of the session (a setting)
};

// One user of the application as the fill reads it.
struct TUserRow {
  QString UserId;    // exactly as the table holds it
  QString Subject;
  bool Admin = false, User = false;   // member of XQAdminRole, XQUserRole
};

// A fill statement that failed: the list is left as it was.
VX_EXCEPTION_CLASS(EFillUsersFailed, Exception)

// What "Create users" will do: the marked rows of the list, in list order, each either
// to be processed or skipped with the reason.
struct TCreatePlan {
  struct TEntry {
    QString UserId;
    bool Admin = false;
    QString SkipReason;   // empty: to be processed
  };
  TLogonData Target;      // the server and database the list was filled from
  QVector<TEntry> Entries;
  int ToProcess() const;
  int Administrators() const;   // among those to process
};

// A database user whose SID matches no login: what `orphans` lists, and with --relink
// what became of it.
struct TOrphanedUser {
  QString Name;
  QString Sid;                    // hexadecimal, 0x...
  bool LoginOfSameName = false;   // a SQL login of the user's name exists
  QString Relinked;               // what the relink did, or why not; empty: not asked
  bool RelinkFailed = false;
};

class TUserProvisioning {
public:
  // The role-membership query, as the tool sends it.
  static const QString FillSQL;
  // The command template run for each user through sp_executesql.
  static const QString CommandTemplate;
  // The server role administrators join.
  static const QString ServerRole;

  // Quotes a text for SQL: every single quote doubled, enclosed in single quotes.
  static QString QuoteSQL(const QString& text);
  // The server administrator login, which the tool never touches.
  static bool IsServerAdministrator(const QString& userId);
  // Why the tool never provisions this id, connected as connectedLogin: empty when it may.
  static QString SkipReason(const QString& userId, const QString& connectedLogin);
  // The batch for one user.
  static QString UserBatch(const QString& userId, const QString& loginPassword, bool isAdmin);

  // The list's fields: the shown text "<id> - <subject>" in UserName, the exact id in
  // UserId, the flags "T" / "F" in Marked, XQAdmin and XQUser.
  static QString ShownText(const TUserRow& row);

  // Reads every user of the application with its role flags (the fill statement).
  // A failed connect raises as it is; a failed statement raises EFillUsersFailed.
  // Statements may run statementTimeout seconds (0: no limit).
  static QVector<TUserRow> ReadUsers(const TLogonData& logon, int statementTimeout, TCommandControl& control);
  // Replaces the rows of the list with these users. Every row is marked, except that a
  // user already listed keeps its mark when keepMarks is set.
  static void ShowUsers(const QVector<TUserRow>& rows, TDataSet* list, bool keepMarks = false);
  // Fill in one step on the calling thread: ReadUsers, then ShowUsers.
  static void FillUsers(const TLogonData& logon, TDataSet* list);

  // The marked rows of the list and what will happen to each (posts a pending edit).
  static TCreatePlan PlanCreate(const TLogonData& target, TDataSet* list);
  // Runs the batch of every user the plan processes, in order, on the plan's target;
  // records each outcome in control (skipped ones included) and returns them all. A
  // user whose batch fails is put back as it was before (what this run created is
  // dropped, changed role memberships are restored). A lost connection or a server that
  // stops answering ends the run: the user in flight is reported as the server's catalog
  // shows it after one reconnect, the rest are not processed. A stop request ends the
  // run before the next user.
  static QVector<TUserOutcome> CreateUsers(const TCreatePlan& plan, const TLoginPasswordWords& words,
                                           const QString& typedPassword, int statementTimeout,
                                           TCommandControl& control);
  // What CreateUsers would do to each user of the plan, read from the catalog as it is
  // now; nothing that changes the server is sent (a dry run).
  static QVector<TUserOutcome> ExpectedOutcomes(const TCreatePlan& plan, int statementTimeout, TCommandControl& control);

  // The SQL users of the logon's database whose SID matches no login (not dbo, guest,
  // sys, INFORMATION_SCHEMA nor users without a login), by name. With relink each is
  // linked to the login of its own name where one exists (ALTER USER ... WITH LOGIN);
  // one that fails does not stop the others, a stop request ends the relinks before the
  // next user.
  static const QString OrphansSQL;
  static QVector<TOrphanedUser> Orphans(const TLogonData& logon, bool relink, int statementTimeout,
                                        TCommandControl& control);
};
