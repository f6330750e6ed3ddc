// TdbFunctions: whole datasets to and from dBASE, XML and the in-memory table's file.

#include <QFileInfo>

#include "component/vxdatabase/vxDatasetFiles.h"
#include "component/vxdatabase/vxDatasetXml.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "component/vxdatabase/vxDbfFile.h"
#include "component/vxdatabase/vxVirtualTable.h"
#include "platform/Dataset.h"

// The export itself reports nothing, so success is judged only by the file being present once
// TDbfExport has run.
bool TdbFunctions::ExportDatasetToDBF(TDataSet* ADataset, const QString& AFileName) {
  TDbfExport(ADataset).Execute(AFileName);
  return QFileInfo::exists(AFileName);
}

void TdbFunctions::ImportDatasetFromDBF(TDataSet* ADataset, const QString& AFileName) {
  // The helper defines fields when ADataset has none, opens it and rebuilds the import's column
  // mappings, so OnCreateStructure must reach it; FirstRow 1 reads from the first record of the
  // file.
  TDBFEventHelper helper(ADataset);
  TDbfImport import;
  import.FirstRow = 1;
  import.SourceFileName = AFileName;
  import.DataSet = ADataset;
  import.OnCreateStructure = [&helper](TDbfImport* Sender, TSMIColumns& Columns) {
    helper.DoCreateStructure(Sender, Columns);
  };
  import.Execute();
}

bool TdbFunctions::ExportDatasetToXML(TDataSet* ADataset, const QString& AFilename, const QString& ARootName) {
  try {
    vxDatasetXml::DatasetToXMLFile(ADataset, AFilename, ARootName);
    // Only Exception is turned into false; exceptions of other types reach the caller.
    return QFileInfo::exists(AFilename);
  } catch (const Exception&) {
    return false;
  }
}

void TdbFunctions::ImportDatasetFromXML(TDataSet* ADataset, const QString& AFileName) {
  vxDatasetXml::XMLFileToDataset(AFileName, ADataset);
}

bool TdbFunctions::ExportDatasetToVTD(TDataSet* ADataset, const QString& AFilename) {
  try {
    TvxVirtualTable table;
    // The dataset is copied into an in-memory table, which then writes the file.
    table.Assign(ADataset);
    table.SaveToFile(AFilename, true);
    return QFileInfo::exists(AFilename);
  } catch (const Exception&) {
    return false;
  }
}

void TdbFunctions::ImportDatasetFromVTD(TDataSet* ADataset, const QString& AFileName) {
  TvxVirtualTable table;
  table.LoadFromFile(AFileName, true);
  // Values are gathered row by row in field order, and AppendRows matches them to ADataset's
  // fields by these names.
  QStringList names = table.FieldNames();
  QVector<TRecord> rows;
  table.First();
  while (!table.Eof()) {
    TRecord row;
    for (int i = 0; i < table.FieldCount(); ++i) row.append(table.Fields(i)->Value());
    rows.append(row);
    table.Next();
  }
  vxDatasetFiles::AppendRows(ADataset, AFileName, names, rows);
}
