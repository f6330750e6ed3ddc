#pragma once
// The library's XML form of a dataset (UTF-8, written and read with Qt's XML streams):
//
//   <ROOT format="vxdataset" version="1">          ROOT: the name the caller gives
//     <Fields>
//       <Field name="Id" type="ftInteger" size="0" precision="0" required="false"/>
//     </Fields>
//     <Rows>
//       <Row><V>1</V><V null="true"/><V enc="base64">AAEC</V></Row>
//     </Rows>
//   </ROOT>
//
// One V per field, in field order. Texts stand as they are, unless they hold characters
// XML cannot carry (control characters, CR): then enc="base64" of their UTF-8 bytes.
// Blobs (memo included) are Base64; numbers use a decimal point, floats 17 significant
// digits, currency its exact four decimals; dates, times and date-times the form
// "yyyy-mm-dd hh:nn:ss.zzz"; booleans "true" / "false".
//
// Reading takes the whole file before the dataset sees a row; anything else raises
// EFileFormatError naming the file, the line and the column of the XML.

#include <QString>

class TDataSet;

namespace vxDatasetXml {
// Writes every record from the first; the cursor ends after the last one. Raises
// "DatasetToXMLFile: rootTag must not be empty" for an empty root name.
void DatasetToXMLFile(TDataSet* ADataset, const QString& AFileName, const QString& ARootName);
// Appends the file's rows to the dataset, by field name; a dataset without field
// definitions or fields is first defined from the file's.
void XMLFileToDataset(const QString& AFileName, TDataSet* ADataset);
}  // namespace vxDatasetXml
