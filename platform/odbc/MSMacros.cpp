/*
 * Keeps a statement's macros as shared TMacro objects. Rebuild rescans the SQL for '&' markers to
 * renew the list, and Expand puts assigned macros' values in place of their markers.
 */
#include "platform/odbc/MSMacros.h"

#include "platform/Exceptions.h"
#include "platform/odbc/MSDataSet.h"

TMacro& TMacros::Add(const QString& AName) {
  FItems << std::make_shared<TMacro>(AName);
  return *FItems.last();
}

TMacro* TMacros::FindMacro(const QString& AName) const {
  for (const auto& m : FItems)
    if (m->Name().compare(AName, Qt::CaseInsensitive) == 0) return m.get();
  return nullptr;
}

TMacro& TMacros::MacroByName(const QString& AName) const {
  TMacro* m = FindMacro(AName);
  if (!m) throw EDatabaseError(QStringLiteral("Macro '%1' not found").arg(AName));
  return *m;
}

void TMacros::Rebuild(const QString& ASQL) {
  QVector<std::shared_ptr<TMacro>> items;
  // The callback only records names, and its returned text is discarded. A repeated name is added
  // once, and a name already known is copied with its value and flags.
  ReplaceSQLMarkers(ASQL, u'&', [&](const QString& AName, qsizetype) -> QString {
    bool known = false;
    for (const auto& m : items) known = known || m->Name().compare(AName, Qt::CaseInsensitive) == 0;
    if (!known) {
      TMacro* old = FindMacro(AName);
      items << (old ? std::make_shared<TMacro>(*old) : std::make_shared<TMacro>(AName));
    }
    return QString();
  });
  // The list now holds new copies, so a TMacro reference taken before Rebuild is not the object
  // Expand reads afterwards.
  FItems = items;
}

QString TMacros::Expand(const QString& ASQL) const {
  // With no macros the text is returned without being scanned.
  if (FItems.isEmpty()) return ASQL;
  return ReplaceSQLMarkers(ASQL, u'&', [this](const QString& AName, qsizetype) -> QString {
    const TMacro* m = FindMacro(AName);
    // Unknown or unassigned names are written back as "&name", so a bitwise '&' stays intact.
    if (!m || !m->Assigned()) return QLatin1Char('&') + AName;
    return m->Active() ? m->Value() : QString();
  });
}
