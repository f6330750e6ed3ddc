#pragma once
// The property every import of a file must keep whatever the file holds, shared by the
// libFuzzer target and the bounded random-input test: it ends normally or raises one of
// the library's exceptions, leaves the dataset browsable with its controls enabled, and
// a dBASE, XML or table file that raises has added no row. Returns an empty text when
// the property holds, a description otherwise.

#include <QDir>
#include <QFile>
#include <QString>
#include <functional>

#include "component/vxdatabase/vxDbFunctions.h"
#include "platform/VirtualTable.h"

namespace vxfuzz {

enum TDatasetFileKind { dfCsv, dfDbf, dfDbfMemo, dfXml, dfVtd, dfKinds };

inline const char* DatasetFileKindName(TDatasetFileKind k) {
  static const char* names[] = {"Csv", "Dbf", "DbfMemo", "Xml", "Vtd"};
  return names[k];
}

// The target: a few columns of different kinds.
inline void DefineTarget(TDataSet& t) {
  t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
  t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 20);
  t.FieldDefs().Add(QStringLiteral("Born"), TFieldType::ftDate);
  t.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftMemo);
  t.FieldDefs().Add(QStringLiteral("Data"), TFieldType::ftBlob);
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// Imports AInput as a file of the kind (for dfDbfMemo: as the memo file of AOther, a
// table) from folder ADir.
inline QString CheckDatasetFileImport(TDatasetFileKind AKind, const QByteArray& AInput, const QByteArray& AOther,
                                      const QString& ADir) {
  const QString base = ADir + QStringLiteral("/input.");
  std::function<void(TDataSet*, const QString&)> import;
  QString file;
  switch (AKind) {
    case dfCsv:
      file = base + QStringLiteral("csv");
      import = [](TDataSet* d, const QString& f) { TdbFunctions::ImportDatasetFromTxt(d, f, u';'); };
      break;
    case dfDbf: case dfDbfMemo:
      file = base + QStringLiteral("dbf");
      import = TdbFunctions::ImportDatasetFromDBF;
      break;
    case dfXml: file = base + QStringLiteral("xml"); import = TdbFunctions::ImportDatasetFromXML; break;
    default: file = base + QStringLiteral("vtd"); import = TdbFunctions::ImportDatasetFromVTD; break;
  }
  if (AKind == dfDbfMemo) {
    WriteBytes(file, AOther);
    WriteBytes(base + QStringLiteral("dbt"), AInput);
  } else {
    WriteBytes(file, AInput);
  }
  TVirtualTable target;
  DefineTarget(target);
  target.Open();
  bool raised = false;
  try {
    import(&target, file);
  } catch (const Exception&) {
    raised = true;
  } catch (const std::exception& e) {
    return QStringLiteral("a foreign exception: %1").arg(QString::fromUtf8(e.what()));
  }
  if (target.State() != TDataSetState::dsBrowse) return QStringLiteral("the dataset is left editing");
  if (target.ControlsDisabled()) return QStringLiteral("the controls stay disabled");
  if (raised && AKind != dfCsv && target.RecordCount() != 0) return QStringLiteral("rows were added before the error");
  return QString();
}

}  // namespace vxfuzz
