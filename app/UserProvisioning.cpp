#include "app/UserProvisioning.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <memory>

#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"

const QString TUserProvisioning::FillSQL = QStringLiteral(
    " select  U.acUserID,U.acSubject,  MAX(IIF(C.name = 'XQAdminRole','T','F')) XQAdmin,  MAX(IIF(C.name = "
    "'XQUserRole','T','F')) XQUser from tXQ_User U  outer apply (select DR.name                from "
    "sys.database_role_members DRM                join sys.database_principals DP on "
    "DRM.member_principal_id=DP.principal_id               join sys.database_principals DR on "
    "DRM.role_principal_id=DR.principal_id               where DP.name=U.acUserID COLLATE DATABASE_DEFAULT       "
    "        and DR.name in ('XQAdminRole','XQUserRole')) C where U.acUserID<>'' group by U.acUserID,U.acSubject "
    "order by U.acUserID");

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

// Owns what one command creates and frees it in reverse order, also on failure.
struct TCommandObjects {
  std::unique_ptr<TvxDatabase> Database;
  std::unique_ptr<TvxDataset> Dataset;
  ~TCommandObjects() {
    Dataset.reset();
    Database.reset();
  }
};

std::unique_ptr<TvxDatabase> connect(const TLogonData& logon) {
  auto db = std::make_unique<TvxDatabase>(nullptr);
  db->SetUsername(logon.Username);
  db->SetPassword(logon.Password);
  db->SetServer(logon.Server);
  db->SetDatabaseName(logon.DatabaseName);
  db->Connect();
  return db;
}

std::unique_ptr<TvxDataset> boundDataset(TvxDatabase* db) {
  auto ds = std::make_unique<TvxDataset>(nullptr);
  ds->SetDatabase(db);
  return ds;
}

// Names of the principals a query returns, folded for the server's case-insensitive
// comparison.
QSet<QString> principalNames(TvxDataset* ds, const QString& view) {
  QSet<QString> names;
  ds->Close();
  ds->SQL().SetText(QStringLiteral("select name from ") + view);
  ds->Open();
  for (ds->First(); !ds->Eof(); ds->Next()) names.insert(ds->Fields(0)->AsString().trimmed().toCaseFolded());
  ds->Close();
  return names;
}

// A server message never carries the password, but a driver's or our own text might
// quote the statement: take it out wherever it appears.
QString withoutSecret(QString text, const QString& secret) {
  if (!secret.isEmpty()) text.replace(secret, QStringLiteral("********"));
  return text.trimmed();
}

}  // namespace

QString TLoginPasswordWords::SettingsFile() {
  const QString fromEnv = qEnvironmentVariable("ADDUSERS_SETTINGS");
  if (!fromEnv.isEmpty()) return fromEnv;
  return QCoreApplication::applicationDirPath() + QStringLiteral("/addusers.ini");
}

TLoginPasswordWords TLoginPasswordWords::Load(const QString& file) {
  TLoginPasswordWords w;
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

QString TUserProvisioning::QuoteSQL(const QString& text) {
  QString out = text;
  out.replace(u'\'', QStringLiteral("''"));
  return u'\'' + out + u'\'';
}

QString TUserProvisioning::UserIdFromText(const QString& userText) {
  // The fill writes "<id> - <subject>": the id is what stands before that separator, so
  // an id with blanks of its own stays whole.
  const int sep = userText.indexOf(QStringLiteral(" - "));
  return (sep < 0 ? userText : userText.left(sep)).trimmed();
}

bool TUserProvisioning::IsServerAdministrator(const QString& userId) {
  return userId.compare(QLatin1String("sa"), Qt::CaseInsensitive) == 0;
}

QString TUserProvisioning::UserBatch(const QString& userId, const QString& loginPassword, bool isAdmin) {
  const QString sep = QStringLiteral("\r\n,\t");
  return QStringLiteral("EXEC sys.sp_executesql N") + QuoteSQL(CommandTemplate) + sep +
         QStringLiteral("N'@principal_name sysname") + sep + QStringLiteral("@principal_password sysname") + sep +
         QStringLiteral("@is_XQAdmin bit'") + sep + u'N' + QuoteSQL(userId) + sep + u'N' + QuoteSQL(loginPassword) +
         sep + (isAdmin ? u'1' : u'0') + QStringLiteral("\r\n;");
}

void TUserProvisioning::FillUsers(const TLogonData& logon, TDataSet* list) {
  TCommandObjects objects;
  objects.Database = connect(logon);   // a failed connect is not this command's to report
  try {
    objects.Dataset = boundDataset(objects.Database.get());
    TvxDataset* ds = objects.Dataset.get();
    ds->SQL().SetText(FillSQL);
    // A failing statement must be told, not dropped: the list stays as it was.
    ds->SetDontHandleException(true);
    ds->Open();
    TField* id = ds->FieldByName(QStringLiteral("acUserID"));
    TField* subject = ds->FieldByName(QStringLiteral("acSubject"));
    TField* admin = ds->FieldByName(QStringLiteral("XQAdmin"));
    TField* user = ds->FieldByName(QStringLiteral("XQUser"));
    TField* marked = list->FieldByName(QStringLiteral("Marked"));
    TField* userName = list->FieldByName(QStringLiteral("UserName"));
    TField* listAdmin = list->FieldByName(QStringLiteral("XQAdmin"));
    TField* listUser = list->FieldByName(QStringLiteral("XQUSer"));

    list->DisableControls();
    try {
      list->First();
      while (!list->IsEmpty()) list->Delete();
      for (; !ds->Eof(); ds->Next()) {
        list->Append();
        marked->SetAsString(QStringLiteral("T"));
        userName->SetAsString(id->AsString() + QStringLiteral(" - ") + subject->AsString());
        listAdmin->SetAsString(admin->AsString());
        listUser->SetAsString(user->AsString());
        list->Post();
      }
      list->First();
    } catch (...) {
      if (list->State() != TDataSetState::dsBrowse) list->Cancel();
      list->EnableControls();
      throw;
    }
    list->EnableControls();
    ds->Close();
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw EFillUsersFailed(e.Message());
  }
}

QVector<TUserOutcome> TUserProvisioning::CreateUsers(const TLogonData& logon, const TLoginPasswordWords& words,
                                                     const QString& typedPassword, TDataSet* list,
                                                     const TProgress& progress) {
  if (list->State() != TDataSetState::dsBrowse) list->Post();
  TCommandObjects objects;
  objects.Database = connect(logon);
  const QString loginPassword = words.Prefix + typedPassword + words.Suffix;
  objects.Dataset = boundDataset(objects.Database.get());
  TvxDataset* ds = objects.Dataset.get();
  ds->SetDontHandleException(true);

  // Which rows are to be processed, in list order.
  struct Row { QString userId; bool admin; };
  QVector<Row> marked;
  QVector<TUserOutcome> outcomes;
  for (list->First(); !list->Eof(); list->Next()) {
    if (list->FieldByName(QStringLiteral("Marked"))->AsString() != QLatin1String("T")) continue;
    const QString userId = UserIdFromText(list->FieldByName(QStringLiteral("UserName"))->AsString());
    if (IsServerAdministrator(userId)) {
      outcomes.append({userId, TUserOutcome::Kind::Skipped, QStringLiteral("the server administrator login is never changed")});
      continue;
    }
    if (userId.isEmpty()) {
      outcomes.append({userId, TUserOutcome::Kind::Skipped, QStringLiteral("the row has no user id")});
      continue;
    }
    marked.append({userId, list->FieldByName(QStringLiteral("XQAdmin"))->AsString() == QLatin1String("T")});
  }
  list->First();
  if (marked.isEmpty()) return outcomes;

  // What exists before, so that each outcome can say what was created.
  const QSet<QString> logins = principalNames(ds, QStringLiteral("sys.server_principals"));
  const QSet<QString> users = principalNames(ds, QStringLiteral("sys.database_principals"));

  for (int i = 0; i < marked.size(); ++i) {
    const Row& r = marked[i];
    if (progress && !progress(i + 1, marked.size(), r.userId)) {
      for (int j = i; j < marked.size(); ++j)
        outcomes.append({marked[j].userId, TUserOutcome::Kind::NotProcessed, QStringLiteral("not processed: stopped")});
      break;
    }
    ds->SQL().SetText(UserBatch(r.userId, loginPassword, r.admin));
    try {
      ds->Execute();
      const QString key = r.userId.toCaseFolded();
      QStringList done;
      done << (logins.contains(key) ? QStringLiteral("login already there") : QStringLiteral("login created"));
      done << (users.contains(key) ? QStringLiteral("user already there") : QStringLiteral("user created"));
      done << (r.admin ? QStringLiteral("in XQAdminRole and XQServerAdminRole") : QStringLiteral("in XQUserRole"));
      outcomes.append({r.userId, TUserOutcome::Kind::Provisioned, done.join(QStringLiteral(", "))});
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      outcomes.append({r.userId, TUserOutcome::Kind::Failed, withoutSecret(e.Message(), loginPassword)});
    }
  }
  return outcomes;
}

QString TUserProvisioning::Report(const QVector<TUserOutcome>& outcomes) {
  QStringList lines;
  for (const TUserOutcome& o : outcomes) {
    switch (o.OutcomeKind) {
      case TUserOutcome::Kind::Provisioned: continue;
      case TUserOutcome::Kind::Failed: lines << QStringLiteral("%1\tfailed: %2").arg(o.UserId, o.Detail); break;
      case TUserOutcome::Kind::Skipped: lines << QStringLiteral("%1\tskipped: %2").arg(o.UserId, o.Detail); break;
      case TUserOutcome::Kind::NotProcessed: lines << QStringLiteral("%1\t%2").arg(o.UserId, o.Detail); break;
    }
  }
  return lines.join(u'\n');
}
