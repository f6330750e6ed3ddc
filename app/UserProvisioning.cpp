#include "app/UserProvisioning.h"

#include <QSet>
#include <memory>

#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "platform/odbc/MSError.h"
#include "platform/odbc/MSStatement.h"

const QString TUserProvisioning::FillSQL = QStringLiteral(
    " select  U.acUserID,U.acSubject,  MAX(IIF(C.name = 'XQAdminRole','T','F')) XQAdmin,  MAX(IIF(C.name = "
    "'XQUserRole','T','F')) XQUser from tXQ_User U  outer apply (select DR.name                from "
    "sys.database_role_members DRM                join sys.database_principals DP on "
    "DRM.member_principal_id=DP.principal_id               join sys.database_principals DR on "
    "DRM.role_principal_id=DR.principal_id               where DP.name=U.acUserID COLLATE DATABASE_DEFAULT       "
    "        and DR.name in ('XQAdminRole','XQUserRole')) C where U.acUserID<>'' group by U.acUserID,U.acSubject "
    "order by U.acUserID");

const QString TUserProvisioning::ServerRole = QStringLiteral("XQServerAdminRole");

// The user id reaches the two dynamic CREATE statements through QUOTENAME, so that any
// name creates exactly that principal and runs nothing else.
const QString TUserProvisioning::CommandTemplate = QStringList{
    QString(),
    QStringLiteral("DECLARE @command nvarchar(max);"),
    QStringLiteral("IF NOT EXISTS(SELECT TOP(1) 0 FROM sys.server_principals WHERE NAME = @principal_name)"),
    QStringLiteral("BEGIN"),
    QStringLiteral("\tSET @command = N'CREATE LOGIN ' + QUOTENAME(@principal_name) + N' WITH PASSWORD = N' + "
                   "QUOTENAME(@principal_password,N'''') + N';'"),
    QStringLiteral("\tEXEC(@command);"),
    QStringLiteral("END;"),
    QStringLiteral("IF NOT EXISTS(SELECT TOP(1) 0 FROM sys.database_principals WHERE name = @principal_name)"),
    QStringLiteral("BEGIN"),
    QStringLiteral("\tSET @command = N'CREATE USER ' + QUOTENAME(@principal_name) + N';'"),
    QStringLiteral("\tEXEC(@command);"),
    QStringLiteral("END;"),
    QString(),
    QStringLiteral("EXEC sp_change_users_login 'Update_One', @principal_name, @principal_name;"),
    QString(),
    QStringLiteral("IF (@is_XQAdmin = 1)"),
    QStringLiteral("BEGIN"),
    QStringLiteral("\tEXEC sys.sp_addrolemember @rolename= 'XQAdminRole', @membername = @principal_name;"),
    QStringLiteral(" EXEC sp_addsrvrolemember @loginame=@principal_name,@rolename='XQServerAdminRole'"),
    QStringLiteral("END ELSE"),
    QStringLiteral("BEGIN"),
    QStringLiteral(" IF IS_ROLEMEMBER('XQAdminRole', @principal_name) = 1 EXEC sys.sp_droprolemember @rolename= "
                   "'XQAdminRole', @membername = @principal_name;"),
    QStringLiteral(" IF IS_SRVROLEMEMBER('XQServerAdminRole', @principal_name) = 1 EXEC sp_dropsrvrolemember "
                   "@loginame=@principal_name,@rolename='XQServerAdminRole'"),
    QStringLiteral("\tEXEC sys.sp_addrolemember @rolename = 'XQUserRole', @membername = @principal_name;"),
    QStringLiteral("END;"),
}.join(QStringLiteral("\r\n"));

namespace {

const QString kMarked = QStringLiteral("Marked");
const QString kUserName = QStringLiteral("UserName");
const QString kUserId = QStringLiteral("UserId");
const QString kXQAdmin = QStringLiteral("XQAdmin");
const QString kXQUser = QStringLiteral("XQUser");
const QString kChecked = QStringLiteral("T");
const QString kUnchecked = QStringLiteral("F");

// Owns what one server step creates and frees it in reverse order, also on failure;
// the control stops reaching the connection before it goes.
struct TCommandObjects {
  explicit TCommandObjects(TCommandControl& AControl) : Control(AControl) {}
  ~TCommandObjects() {
    Dataset.reset();
    Control.SetRunningConnection(nullptr);
    Database.reset();
  }
  TCommandControl& Control;
  std::unique_ptr<TvxDatabase> Database;
  std::unique_ptr<TvxDataset> Dataset;
};

bool IsTimeout(const EMSError& e) {
  return e.SQLState() == QLatin1String("HYT00") || e.SQLState() == QLatin1String("HYT01");
}

// Why the rest of a run cannot go on after this failed statement; empty when it can.
QString ServerGone(const EMSError& e, TMSConnection* c, const QString& server) {
  if (IsTimeout(e)) return QStringLiteral("the server %1 did not answer").arg(server);
  if (!c->Connected() || e.SQLState().startsWith(QLatin1String("08"))) return QStringLiteral("connection lost");
  return QString();
}

// A connect failure that names the server when it could not be reached or did not answer.
[[noreturn]] void RaiseConnectError(const EMSError& e, const QString& server) {
  if (IsTimeout(e))
    throw EMSError(QStringLiteral("The server %1 did not answer within %2 s (%3).")
                       .arg(server)
                       .arg(vxConnectionTimeout.load())
                       .arg(e.Message()));
  if (e.SQLState().startsWith(QLatin1String("08")))
    throw EMSError(QStringLiteral("Cannot connect to the server %1: %2").arg(server, e.Message()));
  throw e;
}

// Connects a new component to the logon's server and database, the control able to
// cancel its statements, each of which may run statementTimeout seconds.
void Connect(TCommandObjects& objects, const TLogonData& logon, int statementTimeout) {
  objects.Database = std::make_unique<TvxDatabase>(nullptr);
  TvxDatabase* db = objects.Database.get();
  db->SetVisualActive(false);   // the front end shows that the command is busy
  db->SetUsername(logon.Username);
  db->SetPassword(logon.Password);
  db->SetServer(logon.Server);
  db->SetDatabaseName(logon.DatabaseName);
  db->SetEncryption(logon.Encryption);
  TvxMSConnection* c = db->IntConnectionMS();
  c->SetStatementTimeout(statementTimeout);
  try {
    db->Connect();   // a failed connect is not the command's to report
  } catch (const EMSError& e) {
    RaiseConnectError(e, logon.Server);
  }
  objects.Control.SetRunningConnection(c);
  objects.Dataset = std::make_unique<TvxDataset>(nullptr);
  objects.Dataset->SetDatabase(db);
  objects.Dataset->SetVisualActive(false);
  objects.Dataset->SetDontHandleException(true);
  // The tool's texts carry no parameters of the dataset's own.
  objects.Dataset->SetParamCheck(false);
}

// A server message never carries the password, but a driver's or our own text might
// quote the statement: take it out wherever it appears.
QString WithoutSecret(QString text, const QString& secret) {
  if (!secret.isEmpty()) text.replace(secret, QStringLiteral("********"));
  return text.trimmed();
}

// "EXEC sys.sp_executesql N'<statement>', N'@principal_name sysname', N'<name>'"
QString ForPrincipal(const QString& statement, const QString& name) {
  return QStringLiteral("EXEC sys.sp_executesql N") + TUserProvisioning::QuoteSQL(statement) +
         QStringLiteral(", N'@principal_name sysname', N") + TUserProvisioning::QuoteSQL(name);
}

// What "Create users" reads and changes of one principal name.
struct TPrincipalState {
  bool Login = false, User = false, InAdminRole = false, InUserRole = false, InServerRole = false;
  bool operator==(const TPrincipalState&) const = default;
};

// The state the batch leaves a user in that was `before`.
TPrincipalState TargetState(TPrincipalState before, bool admin) {
  before.Login = before.User = true;
  before.InAdminRole = before.InServerRole = admin;
  if (!admin) before.InUserRole = true;   // an administrator keeps XQUserRole as it is
  return before;
}

// The catalog's parts, one result each and in this order: logins (id, name), server
// role memberships (role id, member id), database principals (id, name), database role
// memberships (role id, member id) and the database's name. They are joined here rather
// than on the server: a catalog of many thousands of principals comes back in one round
// trip with no more columns than needed. With oneName only what concerns @principal_name
// and the three roles.
QString StateQuery(bool oneName) {
  const auto where = [oneName](const char* condition) {
    return oneName ? QStringLiteral(" WHERE ") + QLatin1String(condition) : QString();
  };
  return QStringList{
      QStringLiteral("SELECT principal_id, name FROM sys.server_principals") +
          where("name IN (@principal_name, 'XQServerAdminRole')"),
      QStringLiteral("SELECT role_principal_id, member_principal_id FROM sys.server_role_members") +
          where("member_principal_id IN (SELECT principal_id FROM sys.server_principals WHERE name = @principal_name)"),
      QStringLiteral("SELECT principal_id, name FROM sys.database_principals") +
          where("name IN (@principal_name, 'XQAdminRole', 'XQUserRole')"),
      QStringLiteral("SELECT role_principal_id, member_principal_id FROM sys.database_role_members") +
          where("member_principal_id IN (SELECT principal_id FROM sys.database_principals WHERE name = @principal_name)"),
      QStringLiteral("SELECT DB_NAME()")}
      .join(QStringLiteral("; "));
}

// Names are compared as the server compares them: without regard to case.
QString Key(const QString& name) { return name.toCaseFolded(); }

struct TCatalog {
  QHash<QString, TPrincipalState> Principals;
  QString Database;
  TPrincipalState Of(const QString& name) const { return Principals.value(Key(name)); }
};

// Reads the state query through a statement of the connection: a catalog of many
// thousands of rows is read once, row by row, with no dataset kept of it.
TCatalog ReadCatalog(TMSConnection* connection, const QString& text) {
  enum TPart { Logins, ServerRoleMembers, DatabasePrincipals, DatabaseRoleMembers, DatabaseName };
  QHash<int, QString> names[2];            // by principal id: logins, database principals
  QVector<std::pair<int, int>> members[2];   // (role, member): server roles, database roles
  TCatalog catalog;
  TMSStatement st(connection);
  st.Execute(text);
  int part = Logins;
  do {
    if (st.ColumnCount() == 0) continue;   // a statement without rows
    while (st.Fetch()) {
      const auto id = [&st](int column) { return static_cast<int>(st.GetInt64(column).value_or(0)); };
      switch (part) {
        case Logins:
        case DatabasePrincipals: {
          const QString name = st.GetString(1).value_or(QString());
          names[part == DatabasePrincipals].insert(id(0), name);
          TPrincipalState& state = catalog.Principals[Key(name)];
          (part == Logins ? state.Login : state.User) = true;
          break;
        }
        case ServerRoleMembers:
        case DatabaseRoleMembers: members[part == DatabaseRoleMembers] << std::pair{id(0), id(1)}; break;
        case DatabaseName: catalog.Database = st.GetString(0).value_or(QString()); break;
        default: break;
      }
    }
    ++part;
  } while (st.MoreResults());
  const int serverRole = names[0].key(TUserProvisioning::ServerRole, -1);
  for (const auto& [role, member] : members[0])
    if (role == serverRole && names[0].contains(member)) catalog.Principals[Key(names[0][member])].InServerRole = true;
  const int adminRole = names[1].key(QStringLiteral("XQAdminRole"), -1);
  const int userRole = names[1].key(QStringLiteral("XQUserRole"), -1);
  for (const auto& [role, member] : members[1]) {
    if (!names[1].contains(member)) continue;
    if (role == adminRole) catalog.Principals[Key(names[1][member])].InAdminRole = true;
    if (role == userRole) catalog.Principals[Key(names[1][member])].InUserRole = true;
  }
  return catalog;
}

QString Join(const QStringList& parts) { return parts.join(QStringLiteral(", ")); }

// What a successful batch did to a user that was `before`.
TUserOutcome Succeeded(const QString& userId, const TPrincipalState& before, bool admin) {
  const TPrincipalState after = TargetState(before, admin);
  QStringList done;
  done << (before.Login ? QStringLiteral("login already there") : QStringLiteral("login created"));
  done << (before.User ? QStringLiteral("user already there") : QStringLiteral("user created"));
  const struct { bool was, is; const char* role; } roles[] = {
      {before.InAdminRole, after.InAdminRole, "XQAdminRole"},
      {before.InUserRole, after.InUserRole, "XQUserRole"},
      {before.InServerRole, after.InServerRole, "XQServerAdminRole"},
  };
  bool rolesChanged = false;
  for (const auto& r : roles) {
    if (r.was == r.is) continue;
    rolesChanged = true;
    done << (r.is ? QStringLiteral("added to %1") : QStringLiteral("removed from %1")).arg(QLatin1String(r.role));
  }
  if (!rolesChanged) done << QStringLiteral("roles unchanged");
  using K = TUserOutcome::Kind;
  const K kind = !before.Login || !before.User ? K::Created : rolesChanged ? K::RolesChanged : K::AlreadyThere;
  return TUserOutcome{userId, kind, Join(done)};
}

// One statement that puts back a part of a user's state, and what it says it did.
struct TUndoStep {
  QString Done, Statement;
};

// What to run, in order, to bring a user from `now` back to `before`: never dropping
// a principal that existed before.
QVector<TUndoStep> UndoSteps(const TPrincipalState& before, const TPrincipalState& now) {
  QVector<TUndoStep> steps;
  const auto drop = [](const char* what) {
    return QStringLiteral("DECLARE @command nvarchar(max) = N'DROP %1 ' + QUOTENAME(@principal_name); EXEC(@command);")
        .arg(QLatin1String(what));
  };
  const auto databaseRole = [&](bool was, bool is, const QString& role) {
    if (was == is) return;
    steps << TUndoStep{(was ? QStringLiteral("put back into %1") : QStringLiteral("taken out of %1")).arg(role),
                       QStringLiteral("EXEC sys.%1 @rolename = '%2', @membername = @principal_name;")
                           .arg(was ? QStringLiteral("sp_addrolemember") : QStringLiteral("sp_droprolemember"), role)};
  };
  if (now.User && !before.User) {
    steps << TUndoStep{QStringLiteral("user dropped"), drop("USER")};
  } else if (now.User) {
    databaseRole(before.InAdminRole, now.InAdminRole, QStringLiteral("XQAdminRole"));
    databaseRole(before.InUserRole, now.InUserRole, QStringLiteral("XQUserRole"));
  }
  if (now.Login && !before.Login) {
    steps << TUndoStep{QStringLiteral("login dropped"), drop("LOGIN")};
  } else if (now.Login && before.InServerRole != now.InServerRole) {
    const bool was = before.InServerRole;
    steps << TUndoStep{(was ? QStringLiteral("put back into %1") : QStringLiteral("taken out of %1")).arg(TUserProvisioning::ServerRole),
                       QStringLiteral("EXEC %1 @loginame = @principal_name, @rolename = '%2';")
                           .arg(was ? QStringLiteral("sp_addsrvrolemember") : QStringLiteral("sp_dropsrvrolemember"),
                                TUserProvisioning::ServerRole)};
  }
  return steps;
}

// One run of "Create users": the component and dataset it works through, the catalog
// as it was before, and the outcomes so far.
class TCreateRun {
public:
  TCreateRun(const TCreatePlan& plan, QString password, int statementTimeout, TCommandControl& control)
      : FPlan(plan), FTotal(plan.ToProcess()), FPassword(std::move(password)), FTimeout(statementTimeout),
        FControl(control), FObjects(control) {}

  QVector<TUserOutcome> Run();

private:
  enum class TEnd { Continue, Stopped, Lost };
  TEnd Process(const TCreatePlan::TEntry& entry);
  TEnd AfterFailure(const TCreatePlan::TEntry& entry, const EMSError& error);
  // The user's outcome as the catalog shows it after a batch that failed, was stopped
  // (stopped) or lost its session (gone); why: the reason to report.
  TEnd ReadBack(const TCreatePlan::TEntry& entry, bool gone, bool stopped, const QString& why);
  // The undo of the user's changes; what was undone, or why it could not be.
  QString Undo(const QString& userId, const TPrincipalState& before, const TPrincipalState& now);
  TPrincipalState ReadState(const QString& userId);
  void Record(const QString& userId, TUserOutcome::Kind kind, const QString& detail) {
    Record(TUserOutcome{userId, kind, detail});
  }
  void Record(const TUserOutcome& o) {
    FOutcomes << o;
    FControl.RecordOutcome(o);
  }

  const TCreatePlan& FPlan;
  const int FTotal;   // users to process
  const QString FPassword;
  const int FTimeout;
  TCommandControl& FControl;
  TCommandObjects FObjects;
  TCatalog FBefore;
  QVector<TUserOutcome> FOutcomes;
  int FDone = 0;
  QString FLost;   // why the run could not go on: the connection was lost, the server did not answer
};

QVector<TUserOutcome> TCreateRun::Run() {
  // Connects even with nothing to do: the logon is checked all the same.
  Connect(FObjects, FPlan.Target, FTimeout);
  if (FTotal > 0) {
    FBefore = ReadCatalog(FObjects.Database->IntConnectionMS(), StateQuery(false));
    if (FBefore.Database.compare(FPlan.Target.DatabaseName, Qt::CaseInsensitive) != 0)
      throw Exception(QStringLiteral("The connection works in the database %1 instead of %2: nothing was changed")
                          .arg(FBefore.Database, FPlan.Target.DatabaseName));
  }
  TEnd end = TEnd::Continue;
  for (const TCreatePlan::TEntry& e : FPlan.Entries) {
    if (!e.SkipReason.isEmpty()) Record(e.UserId, TUserOutcome::Kind::Skipped, e.SkipReason);
    else if (end == TEnd::Lost) Record(e.UserId, TUserOutcome::Kind::NotProcessed, FLost);
    else if (end == TEnd::Stopped || FControl.StopRequested())
      Record(e.UserId, TUserOutcome::Kind::NotProcessed, QStringLiteral("stopped"));
    else end = Process(e);
  }
  FControl.SetProgress(FDone, FTotal, QString());
  return FOutcomes;
}

TCreateRun::TEnd TCreateRun::Process(const TCreatePlan::TEntry& entry) {
  FControl.SetProgress(FDone, FTotal, entry.UserId);
  TvxDataset* ds = FObjects.Dataset.get();
  ds->SQL().SetText(TUserProvisioning::UserBatch(entry.UserId, FPassword, entry.Admin));
  TEnd end = TEnd::Continue;
  try {
    ds->Execute();
    // A stop that reached the batch may have ended the call without an error (the driver
    // can answer a cancel sent while the batch was still on its way with "no results"):
    // what became of the user is the catalog's to tell, as after a stopped batch.
    if (FControl.StopRequested()) end = ReadBack(entry, false, true, QStringLiteral("stopped"));
    else Record(Succeeded(entry.UserId, FBefore.Of(entry.UserId), entry.Admin));
  } catch (const EMSError& e) {
    end = AfterFailure(entry, e);
  }
  ++FDone;
  return end;
}

// After a failed batch, the user is reported as the catalog shows it: done after all,
// untouched, or put back as it was.
TCreateRun::TEnd TCreateRun::AfterFailure(const TCreatePlan::TEntry& entry, const EMSError& error) {
  FLost = ServerGone(error, FObjects.Database->IntConnectionMS(), FPlan.Target.Server);
  const bool gone = !FLost.isEmpty();
  const bool stopped = !gone && FControl.StopRequested();
  const QString why = gone ? FLost : stopped ? QStringLiteral("stopped") : WithoutSecret(error.Message(), FPassword);
  return ReadBack(entry, gone, stopped, why);
}

TCreateRun::TEnd TCreateRun::ReadBack(const TCreatePlan::TEntry& entry, bool gone, bool stopped, const QString& why) {
  using K = TUserOutcome::Kind;
  TvxDatabase* db = FObjects.Database.get();
  TvxMSConnection* c = db->IntConnectionMS();
  const K failedKind = gone || stopped ? K::NotProcessed : K::Failed;
  const TEnd end = gone ? TEnd::Lost : stopped ? TEnd::Stopped : TEnd::Continue;
  const TPrincipalState before = FBefore.Of(entry.UserId);
  TPrincipalState now;
  // The stop's cancel travels on a thread of its own: once it has gone out it cannot
  // cancel the read-back too.
  if (stopped) FControl.WaitForStopSent(TCommandControl::StopGraceMs);
  try {
    if (gone) {
      // One new session, to learn what became of the user in flight.
      c->Disconnect();
      db->Connect();
    }
    now = ReadState(entry.UserId);
  } catch (const Exception& e) {
    Record(entry.UserId, failedKind,
           why + QStringLiteral("; what became of %1 could not be read (%2): fill the list again to see it")
                     .arg(entry.UserId, WithoutSecret(e.Message(), FPassword)));
    return gone ? TEnd::Lost : end;
  }
  // A batch the server refused a step of is undone whatever the catalog looks like; one
  // whose answer was lost, or that a stop interrupted, may have run to its end.
  if ((gone || stopped) && now == TargetState(before, entry.Admin)) {
    TUserOutcome done = Succeeded(entry.UserId, before, entry.Admin);
    done.Detail += gone ? QStringLiteral(" (read back after the connection was lost)")
                        : QStringLiteral(" (done before the stop reached the server)");
    Record(done);
    return end;
  }
  if (now == before) {
    Record(entry.UserId, failedKind, why);
    return end;
  }
  Record(entry.UserId, failedKind, why + QStringLiteral("; ") + Undo(entry.UserId, before, now));
  return end;
}

TPrincipalState TCreateRun::ReadState(const QString& userId) {
  return ReadCatalog(FObjects.Database->IntConnectionMS(), ForPrincipal(StateQuery(true), userId)).Of(userId);
}

QString TCreateRun::Undo(const QString& userId, const TPrincipalState& before, const TPrincipalState& now) {
  QStringList undone;
  TvxDataset* ds = FObjects.Dataset.get();
  for (const TUndoStep& step : UndoSteps(before, now)) {
    ds->SQL().SetText(ForPrincipal(step.Statement, userId));
    try {
      ds->Execute();
      undone << step.Done;
    } catch (const Exception& e) {
      return (undone.isEmpty() ? QString() : QStringLiteral("undone: ") + Join(undone) + QStringLiteral("; ")) +
             QStringLiteral("could not undo the rest (%1): fill the list again to see what is left")
                 .arg(WithoutSecret(e.Message(), FPassword));
    }
  }
  return QStringLiteral("undone: ") + Join(undone);
}

}  // namespace

int TCreatePlan::ToProcess() const {
  return static_cast<int>(std::count_if(Entries.begin(), Entries.end(), [](const TEntry& e) { return e.SkipReason.isEmpty(); }));
}

int TCreatePlan::Administrators() const {
  return static_cast<int>(
      std::count_if(Entries.begin(), Entries.end(), [](const TEntry& e) { return e.SkipReason.isEmpty() && e.Admin; }));
}

QString TUserProvisioning::QuoteSQL(const QString& text) {
  QString out = text;
  out.replace(u'\'', QStringLiteral("''"));
  return u'\'' + out + u'\'';
}

bool TUserProvisioning::IsServerAdministrator(const QString& userId) {
  return userId.compare(QLatin1String("sa"), Qt::CaseInsensitive) == 0;
}

QString TUserProvisioning::SkipReason(const QString& userId, const QString& connectedLogin) {
  if (userId.isEmpty()) return QStringLiteral("the row has no user id");
  if (userId.size() > 128) return QStringLiteral("the user id is longer than the 128 characters of a login name");
  if (IsServerAdministrator(userId)) return QStringLiteral("the server administrator login is never changed");
  if (userId.compare(connectedLogin, Qt::CaseInsensitive) == 0)
    return QStringLiteral("this is the login the tool is connected as, which it never changes");
  static const QStringList reserved{QStringLiteral("dbo"), QStringLiteral("guest"), QStringLiteral("INFORMATION_SCHEMA"),
                                    QStringLiteral("sys"), QStringLiteral("public")};
  if (reserved.contains(userId, Qt::CaseInsensitive))
    return QStringLiteral("SQL Server reserves this name for a principal of its own");
  return QString();
}

QString TUserProvisioning::UserBatch(const QString& userId, const QString& loginPassword, bool isAdmin) {
  // Everything up to the user's values is the same for every user; the batch is built
  // in one buffer (a thousand users, a thousand texts of some 2,500 characters).
  static const QString head = [] {
    const QString sep = QStringLiteral("\r\n,\t");
    return QStringLiteral("EXEC sys.sp_executesql N") + QuoteSQL(CommandTemplate) + sep +
           QStringLiteral("N'@principal_name sysname") + sep + QStringLiteral("@principal_password sysname") + sep +
           QStringLiteral("@is_XQAdmin bit'") + sep + u'N';
  }();
  const QString name = QuoteSQL(userId), password = QuoteSQL(loginPassword);
  QString batch;
  batch.reserve(head.size() + name.size() + password.size() + 16);
  batch.append(head).append(name).append(u"\r\n,\tN").append(password).append(u"\r\n,\t");
  batch.append(isAdmin ? u'1' : u'0').append(u"\r\n;");
  return batch;
}

QString TUserProvisioning::ShownText(const TUserRow& row) { return row.UserId + QStringLiteral(" - ") + row.Subject; }

QVector<TUserRow> TUserProvisioning::ReadUsers(const TLogonData& logon, int statementTimeout, TCommandControl& control) {
  TCommandObjects objects(control);
  Connect(objects, logon, statementTimeout);
  QVector<TUserRow> rows;
  try {
    TvxDataset* ds = objects.Dataset.get();
    ds->SQL().SetText(FillSQL);
    // A failing statement must be told, not dropped: the list stays as it was.
    ds->Open();
    TField* id = ds->FieldByName(QStringLiteral("acUserID"));
    TField* subject = ds->FieldByName(QStringLiteral("acSubject"));
    TField* admin = ds->FieldByName(kXQAdmin);
    TField* user = ds->FieldByName(kXQUser);
    for (; !ds->Eof(); ds->Next())
      rows << TUserRow{id->AsString(), subject->AsString(), admin->AsString() == kChecked, user->AsString() == kChecked};
    ds->Close();
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw EFillUsersFailed(e.Message());
  }
  return rows;
}

void TUserProvisioning::ShowUsers(const QVector<TUserRow>& rows, TDataSet* list, bool keepMarks) {
  TField* marked = list->FieldByName(kMarked);
  TField* userName = list->FieldByName(kUserName);
  TField* userId = list->FieldByName(kUserId);
  TField* listAdmin = list->FieldByName(kXQAdmin);
  TField* listUser = list->FieldByName(kXQUser);
  if (list->State() != TDataSetState::dsBrowse) list->Cancel();
  list->DisableControls();   // the views follow once, at the end
  try {
    QHash<QString, QString> marks;
    if (keepMarks)
      for (list->First(); !list->Eof(); list->Next()) marks.insert(userId->AsString(), marked->AsString());
    list->First();
    while (!list->IsEmpty()) list->Delete();
    for (const TUserRow& r : rows) {
      list->Append();
      marked->SetAsString(marks.value(r.UserId, kChecked));
      userName->SetAsString(ShownText(r));
      userId->SetAsString(r.UserId);
      listAdmin->SetAsString(r.Admin ? kChecked : kUnchecked);
      listUser->SetAsString(r.User ? kChecked : kUnchecked);
      list->Post();
    }
    list->First();
  } catch (...) {
    if (list->State() != TDataSetState::dsBrowse) list->Cancel();
    list->EnableControls();
    throw;
  }
  list->EnableControls();
}

void TUserProvisioning::FillUsers(const TLogonData& logon, TDataSet* list) {
  const auto control = TCommandControl::Create();
  ShowUsers(ReadUsers(logon, 0, *control), list);
}

TCreatePlan TUserProvisioning::PlanCreate(const TLogonData& target, TDataSet* list) {
  if (list->State() != TDataSetState::dsBrowse) list->Post();
  TCreatePlan plan;
  plan.Target = target;
  TField* marked = list->FieldByName(kMarked);
  TField* userId = list->FieldByName(kUserId);
  TField* admin = list->FieldByName(kXQAdmin);
  list->DisableControls();   // the views need not follow the walk
  try {
    for (list->First(); !list->Eof(); list->Next()) {
      if (marked->AsString() != kChecked) continue;
      const QString id = userId->AsString();
      plan.Entries << TCreatePlan::TEntry{id, admin->AsString() == kChecked, SkipReason(id, target.Username)};
    }
    list->First();
  } catch (...) {
    list->EnableControls();
    throw;
  }
  list->EnableControls();
  return plan;
}

QVector<TUserOutcome> TUserProvisioning::CreateUsers(const TCreatePlan& plan, const TLoginPasswordWords& words,
                                                     const QString& typedPassword, int statementTimeout,
                                                     TCommandControl& control) {
  TCreateRun run(plan, words.Prefix + typedPassword + words.Suffix, statementTimeout, control);
  return run.Run();
}

QVector<TUserOutcome> TUserProvisioning::ExpectedOutcomes(const TCreatePlan& plan, int statementTimeout,
                                                          TCommandControl& control) {
  TCommandObjects objects(control);
  Connect(objects, plan.Target, statementTimeout);
  const TCatalog catalog = ReadCatalog(objects.Database->IntConnectionMS(), StateQuery(false));
  QVector<TUserOutcome> outcomes;
  for (const TCreatePlan::TEntry& e : plan.Entries)
    outcomes << (e.SkipReason.isEmpty() ? Succeeded(e.UserId, catalog.Of(e.UserId), e.Admin)
                                        : TUserOutcome{e.UserId, TUserOutcome::Kind::Skipped, e.SkipReason});
  return outcomes;
}

// Users of type S that authenticate through a login (authentication type 1, INSTANCE:
// users created without a login have 0) and whose SID no server principal has.
const QString TUserProvisioning::OrphansSQL = QStringLiteral(
    "SELECT DP.name, DP.sid, CASE WHEN EXISTS (SELECT 1 FROM sys.server_principals SP WHERE SP.name = DP.name "
    "AND SP.type = 'S') THEN 1 ELSE 0 END AS login_of_same_name FROM sys.database_principals DP WHERE DP.type = 'S' "
    "AND DP.authentication_type = 1 AND DP.name NOT IN ('dbo', 'guest', 'sys', 'INFORMATION_SCHEMA') AND NOT EXISTS "
    "(SELECT 1 FROM sys.server_principals SP WHERE SP.sid = DP.sid) ORDER BY DP.name");

QVector<TOrphanedUser> TUserProvisioning::Orphans(const TLogonData& logon, bool relink, int statementTimeout,
                                                  TCommandControl& control) {
  TCommandObjects objects(control);
  Connect(objects, logon, statementTimeout);
  QVector<TOrphanedUser> orphans;
  {
    TMSStatement st(objects.Database->IntConnectionMS());
    st.Execute(OrphansSQL);
    while (st.Fetch()) {
      const QByteArray sid = st.GetBytes(1).value_or(QByteArray());
      orphans << TOrphanedUser{st.GetString(0).value_or(QString()), QStringLiteral("0x") + QString::fromLatin1(sid.toHex().toUpper()),
                               st.GetInt64(2).value_or(0) == 1, QString(), false};
    }
  }
  if (!relink) return orphans;
  // The names reach ALTER USER through QUOTENAME: any name relinks exactly that user.
  static const QString alter = QStringLiteral(
      "DECLARE @command nvarchar(max) = N'ALTER USER ' + QUOTENAME(@principal_name) + N' WITH LOGIN = ' + "
      "QUOTENAME(@principal_name); EXEC(@command);");
  TvxDataset* ds = objects.Dataset.get();
  const int total = static_cast<int>(orphans.size());
  for (int i = 0; i < total; ++i) {
    TOrphanedUser& o = orphans[i];
    control.SetProgress(i, total, o.Name);
    if (control.StopRequested()) {
      o.Relinked = QStringLiteral("not processed: stopped");
      o.RelinkFailed = true;
      continue;
    }
    if (!o.LoginOfSameName) {
      o.Relinked = QStringLiteral("left: no login named %1").arg(o.Name);
      continue;
    }
    ds->SQL().SetText(ForPrincipal(alter, o.Name));
    try {
      ds->Execute();
      o.Relinked = QStringLiteral("relinked to the login %1").arg(o.Name);
    } catch (const EMSError& e) {
      o.Relinked = QStringLiteral("failed: ") + e.Message().trimmed();
      o.RelinkFailed = true;
    }
  }
  control.SetProgress(total, total, QString());
  return orphans;
}
