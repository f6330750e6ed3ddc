#pragma once
// The diagnostic record of a lost server session: one entry of SQL Server's connectivity
// ring buffer (sys.dm_os_ring_buffers, RING_BUFFER_CONNECTIVITY), as the server
// connection reads it for the id of its previous session (TvxMSConnection::GetDisconnectMessage).
//
// Assign copies the current row of a dataset whose columns are named as the ring-buffer
// statement names them (found without regard to case): the entry's ids and type, its end
// points, its time (the server writes UTC; kept as local time), the protocol buffer
// information and the six disconnect flags. The operating-system error, the network
// consumer error, the state and the seven login timers are returned by the statement but
// not copied; they stay 0.

#include <QString>
#include <QUuid>

#include "platform/DateTime.h"

class TDataSet;

#define VX_RB_PROPERTY(Type, Name, Initial)              \
public:                                                  \
  Type Name() const { return F##Name; }                  \
  void Set##Name(const Type& AValue) { F##Name = AValue; } \
                                                         \
private:                                                 \
  Type F##Name = Initial;

class TRingBufferConnectivity {
  VX_RB_PROPERTY(int, Id, 0)
  VX_RB_PROPERTY(QString, RingBufferType, QString())
  VX_RB_PROPERTY(QString, RecordType, QString())
  VX_RB_PROPERTY(QString, RecordSource, QString())
  VX_RB_PROPERTY(int, Spid, 0)
  VX_RB_PROPERTY(QUuid, SniConnectionId, QUuid())
  VX_RB_PROPERTY(QUuid, ClientConnectionId, QUuid())
  VX_RB_PROPERTY(int, SniProvider, 0)
  VX_RB_PROPERTY(int, OSError, 0)
  VX_RB_PROPERTY(int, SniConsumerError, 0)
  VX_RB_PROPERTY(int, State, 0)
  VX_RB_PROPERTY(QString, RemoteHost, QString())
  VX_RB_PROPERTY(QString, RemotePort, QString())
  VX_RB_PROPERTY(QString, LocalHost, QString())
  VX_RB_PROPERTY(QString, LocalPort, QString())
  VX_RB_PROPERTY(TDateTime, RecordTime, 0)
  VX_RB_PROPERTY(int, TotalLoginTimeInMilliseconds, 0)
  VX_RB_PROPERTY(int, LoginTaskEnqueuedInMilliseconds, 0)
  VX_RB_PROPERTY(int, NetworkWritesInMilliseconds, 0)
  VX_RB_PROPERTY(int, NetworkReadsInMilliseconds, 0)
  VX_RB_PROPERTY(int, SslProcessingInMilliseconds, 0)
  VX_RB_PROPERTY(int, SspiProcessingInMilliseconds, 0)
  VX_RB_PROPERTY(int, LoginTriggerAndResourceGovernorProcessingInMilliseconds, 0)
  VX_RB_PROPERTY(int, TdsInputBufferError, 0)
  VX_RB_PROPERTY(int, TdsOutputBufferError, 0)
  VX_RB_PROPERTY(int, TdsInputBufferBytes, 0)
  VX_RB_PROPERTY(bool, PhysicalConnectionIsKilled, false)
  VX_RB_PROPERTY(bool, DisconnectDueToReadError, false)
  VX_RB_PROPERTY(bool, NetworkErrorFoundInInputStream, false)
  VX_RB_PROPERTY(bool, ErrorFoundBeforeLogin, false)
  VX_RB_PROPERTY(bool, SessionIsKilled, false)
  VX_RB_PROPERTY(bool, NormalDisconnect, false)

public:
  // Copies the current row of p_recordset (fields by name, case-insensitive); a field the
  // dataset does not have raises the dataset's "Field 'X' not found".
  void Assign(TDataSet* p_recordset);
};

#undef VX_RB_PROPERTY
