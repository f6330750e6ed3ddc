// TvxSQL personal-data fields. A marked field is written as a marker, ":" and the field
// name, the marker being "GDPR" with an optional detail («GDPR1:acAddress»); the
// companion flag column "acNaturalPerson" + marker holds "T" for a record that
// describes a natural person.

#include <QStringList>

#include "lib/vxLibSQL.h"
#include "lib/vxLibStr.h"

namespace {

// The marker found for a field is appended exactly as written, so the column name keeps the
// marker's case.
const QString kCompanionPrefix = QStringLiteral("acNaturalPerson");

// Every marked field of AGDPRFields whose field name is AFieldName (ignoring case) is
// handed its marker until AOnMarker returns true.
template <typename OnMarker>
void forEachMarkerOf(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter, OnMarker AOnMarker) {
  TStringList specs;
  TvxStr::ItemsToList(AGDPRFields, ADelimiter, specs);
  for (int i = 0; i < specs.Count(); ++i) {
    QString marker;
    // A spec without a colon is its own name with an empty marker, and it still matches by name.
    const QString name = TvxSQL::GDPRFieldRemoveSpecif(specs.Strings(i), marker);
    // Later specs for the same field are not visited once AOnMarker has returned true.
    if (name.compare(AFieldName, Qt::CaseInsensitive) == 0 && AOnMarker(marker)) return;
  }
}

}  // namespace

bool TvxSQL::IsGDPRField(const QString& AFieldSpec, QString& AGDPRField) {
  // A regular expression, not a wildcard: "GDP", any number of "R", an optional ":".
  const bool match = TvxStr::MatchesFilter(AFieldSpec, QStringLiteral("GDPR*(:)?"), roIgnoreCase | roMultiLine);
  AGDPRField.clear();
  if (match) {
    // Everything after the first four characters is kept, then one leading colon is dropped.
    // "GDPR:acName" gives acName, and "GDPR1:acAddress" gives "1:acAddress".
    AGDPRField = AFieldSpec.mid(4);
    if (AGDPRField.startsWith(u':')) AGDPRField.remove(0, 1);
  }
  return match;
}

QString TvxSQL::GDPRFieldRemoveSpecif(const QString& AFieldSpec, QString& ARemoved) {
  // The spec is split at the first colon. "GDPR1:acAddress" returns acAddress with ARemoved GDPR1.
  // A spec with no colon is returned whole, with ARemoved empty.
  const int colon = AFieldSpec.indexOf(u':');
  ARemoved = colon < 0 ? QString() : AFieldSpec.left(colon);
  return colon < 0 ? AFieldSpec : AFieldSpec.mid(colon + 1);
}

bool TvxSQL::ParseGDPRFieldNameAndSpecif(const QString& AText, QString& AFieldName, QString& AFieldSpecif) {
  QStringList items;
  TStrings::ReadDelimited(AText, u':', QChar(), true, [&items](QString&& s) { items << std::move(s); });
  AFieldSpecif = items.value(0);
  // If the first item equals the whole text ignoring case, there was no colon. AText is then the
  // bare field name, the specifier is cleared, and the result is false. Items after the second are
  // ignored.
  if (AFieldSpecif.compare(AText, Qt::CaseInsensitive) != 0) {
    AFieldName = items.value(1);
  } else {
    AFieldName = AText;
    AFieldSpecif.clear();
  }
  return !TvxStr::Trim(AFieldSpecif).isEmpty();
}

bool TvxSQL::ParseGDPRFieldSpecifDtl(const QString& AFieldSpecif, QString& AScpecifDtl) {
  // The detail is whatever follows "GDPR": "GDPR1" gives "1" and true, while a plain "GDPR" or
  // another prefix gives an empty detail and false.
  AScpecifDtl = AFieldSpecif.startsWith(u"GDPR", Qt::CaseInsensitive) ? AFieldSpecif.mid(4) : QString();
  return !TvxStr::Trim(AScpecifDtl).isEmpty();
}

QString TvxSQL::ReturnGDPRFieldsRemoveSpecif(QString& ASQL) const {
  QString result;
  QStringList markers;
  // Select entries without a GDPR marker are skipped. Entries GDPR1:acAddress and GDPR:acName give
  // the result "1:acAddress;acName".
  for (const QString& entry : GetFieldsInSelect(ASQL).split(u',')) {
    QString name, marker, detail;
    if (!ParseGDPRFieldNameAndSpecif(TvxStr::Trim(entry), name, marker) ||
        !marker.startsWith(u"GDPR", Qt::CaseInsensitive))
      continue;
    markers << marker;
    const QString field = ParseGDPRFieldSpecifDtl(marker, detail) ? detail + u':' + name : name;
    result = TvxStr::AddToText(field, result, QStringLiteral(";"));
  }
  // Every occurrence of each "marker:" is taken out of ASQL, ignoring case, so the statement keeps
  // only the plain field names.
  for (const QString& marker : markers) ASQL.remove(marker + u':', Qt::CaseInsensitive);
  return result;
}

bool TvxSQL::IsGDPRPersonalData(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter,
                                const TDataSet* ADataset) {
  bool personal = false;
  forEachMarkerOf(AFieldName, AGDPRFields, ADelimiter, [&](const QString& marker) {
    const TField* flag = ADataset ? ADataset->FindField(kCompanionPrefix + marker) : nullptr;
    // The flag is reset for each matching marker. The first marker whose companion column exists
    // and holds "T" stops the search with true.
    personal = flag && flag->AsString() == u"T";
    return personal;
  });
  return personal;
}

TField* TvxSQL::IsGDPRData(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter,
                           const TDataSet* ADataset) {
  TField* flag = nullptr;
  forEachMarkerOf(AFieldName, AGDPRFields, ADelimiter, [&](const QString& marker) {
    // This returns the first companion column found for any of AFieldName's markers, whatever its
    // value, or null if none is found.
    flag = ADataset ? ADataset->FindField(kCompanionPrefix + marker) : nullptr;
    return flag != nullptr;
  });
  return flag;
}

bool TvxSQL::IsGDPRPersonalDataField(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter,
                                     QString& AFieldNamePD) {
  bool found = false;
  forEachMarkerOf(AFieldName, AGDPRFields, ADelimiter, [&](const QString& marker) {
    // No dataset is consulted here: the name built from the first marker is returned whether or
    // not such a column exists anywhere.
    AFieldNamePD = kCompanionPrefix + marker;
    found = true;
    return true;
  });
  return found;
}

QString TvxSQL::AddGDPRPersonalDataFields(const TDataSet* ADataset, const QString& AFields, QChar) {
  TStringList fields;
  TvxStr::ItemsToList(AFields, u',', fields);
  QStringList names = fields.ToStringList();
  // Every dataset field whose name starts with the companion prefix, ignoring case, is appended
  // unless it is already listed. A null dataset returns only AFields' own items, written again
  // with ',' and '"'.
  for (int i = 0; ADataset && i < ADataset->FieldCount(); ++i) {
    const QString name = ADataset->Fields(i)->FieldName();
    if (name.startsWith(kCompanionPrefix, Qt::CaseInsensitive) && !names.contains(name, Qt::CaseInsensitive))
      names << name;
  }
  return TStrings::WriteDelimited(names, u',', u'"', true);
}
