/*
 * Fills a connectivity record from the current row of a dataset, reading each column by name.
 * Integer columns read NULL as 0, and the flag columns are true for any nonzero value. Connection
 * ids are parsed from their text, and the record time is shifted from UTC to local time.
 */
#include "component/vxdatabase/vxRingBufferConnectivity.h"

#include "platform/Dataset.h"

namespace {

// A column read as a 32-bit integer; NULL (an element the server's record lacks) reads 0.
int IntegerOf(TDataSet* ds, const char* name) {
  const Variant v = ds->FieldByName(QLatin1String(name))->AsVariant();
  return v.IsEmptyOrNull() ? 0 : v.ToInt();
}

QString TextOf(TDataSet* ds, const char* name) { return ds->FieldByName(QLatin1String(name))->AsString(); }

// QUuid::fromString gives the null UUID for text it cannot parse, so an empty or NULL column
// yields a null id rather than an error.
QUuid GuidOf(TDataSet* ds, const char* name) { return QUuid::fromString(TextOf(ds, name)); }

}  // namespace

void TRingBufferConnectivity::Assign(TDataSet* p_recordset) {
  TDataSet* ds = p_recordset;
  FId = IntegerOf(ds, "Id");
  FRingBufferType = TextOf(ds, "Type");
  FRecordType = TextOf(ds, "RecordType");
  FRecordSource = TextOf(ds, "RecordSource");
  FSpid = IntegerOf(ds, "Spid");
  FSniConnectionId = GuidOf(ds, "SniConnectionId");
  FClientConnectionId = GuidOf(ds, "ClientConnectionId");
  FSniProvider = IntegerOf(ds, "SniProvider");
  FRemoteHost = TextOf(ds, "RemoteHost");
  FRemotePort = TextOf(ds, "RemotePort");
  FLocalHost = TextOf(ds, "LocalHost");
  FLocalPort = TextOf(ds, "LocalPort");
  TField* time = ds->FieldByName(QStringLiteral("RecordTime"));
  // A NULL time stays 0; any other value is read as UTC and converted to local time.
  FRecordTime = time->IsNull() ? 0 : DateTime::UniversalToLocal(time->AsDateTime());
  FTdsInputBufferError = IntegerOf(ds, "TdsInputBufferError");
  FTdsOutputBufferError = IntegerOf(ds, "TdsOutputBufferError");
  FTdsInputBufferBytes = IntegerOf(ds, "TdsInputBufferBytes");
  FPhysicalConnectionIsKilled = IntegerOf(ds, "PhysicalConnectionIsKilled") != 0;
  FDisconnectDueToReadError = IntegerOf(ds, "DisconnectDueToReadError") != 0;
  FNetworkErrorFoundInInputStream = IntegerOf(ds, "NetworkErrorFoundInInputStream") != 0;
  FErrorFoundBeforeLogin = IntegerOf(ds, "ErrorFoundBeforeLogin") != 0;
  FSessionIsKilled = IntegerOf(ds, "SessionIsKilled") != 0;
  FNormalDisconnect = IntegerOf(ds, "NormalDisconnect") != 0;
}
