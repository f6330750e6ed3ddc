/*
 * Implements the position-based helpers once in TStream, on top of the virtual Read, Write and
 * Seek, and then two storages behind them: a QByteArray with its own position in TMemoryStream,
 * and a QFile in TFileStream. ReadBuffer, WriteBuffer, ReadBytes and CopyFrom call only those
 * virtuals, so they work the same on either storage. TMemoryStream loads and saves files by going
 * through TFileStream. Short transfers and bad positions are reported by throwing stream
 * exceptions.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>

// TStream keeps no size of its own, so the size comes from seeking to the end and back. Seek is
// non-const, hence the const_cast. The position is restored before returning, so the call has no
// visible effect.
int64_t TStream::Size() const {
  auto* self = const_cast<TStream*>(this);
  const int64_t pos = self->Seek(0, soCurrent);
  const int64_t size = self->Seek(0, soEnd);
  self->Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A short count, including 0 at the end of the data, becomes EReadError, so callers that need
  // exactly count bytes need no loop of their own. A count of 0 never calls Read.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(QStringLiteral("Stream write error"));
}

QByteArray TStream::ReadBytes(int64_t count) {
  // Clamped to 0 because the position may lie past the end after a Seek. Example: size 10,
  // position 4, count -1 or 50 gives count 6.
  const int64_t remaining = std::max<int64_t>(0, Size() - Position());
  if (count < 0 || count > remaining) count = remaining;
  QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
  const int64_t got = Read(out.data(), count);
  // Read may return fewer bytes than asked, so the array is cut to what actually arrived.
  out.truncate(static_cast<qsizetype>(got));
  return out;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count 0 means the whole source from its start, so the source is rewound before its size is
  // taken.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t done = 0;
  char buf[65536];
  while (done < count) {
    // Copies in chunks of at most 64 KiB through a stack buffer. A short read or write throws from
    // ReadBuffer or WriteBuffer, and the chunks already copied stay written.
    const int64_t n = std::min<int64_t>(count - done, sizeof buf);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    done += n;
  }
  return done;
}

// TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // The position may be past the end after Seek; nothing is read then.
  if (count <= 0 || FPosition >= FData.size()) return 0;
  const int64_t n = std::min<int64_t>(count, FData.size() - FPosition);
  std::memcpy(buffer, FData.constData() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  // Writing past the end grows the data and zero-fills any gap. Example: size 4, position 6, 2
  // bytes written gives size 8, bytes 4 and 5 zero, position 8.
  if (end > FData.size()) FData.resize(static_cast<qsizetype>(end), '\0');
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == soCurrent) target = FPosition + offset;
  else if (origin == soEnd) target = FData.size() + offset;
  // Only a negative target is refused, and the position then stays unchanged; a target past the
  // end is kept as is.
  if (target < 0) throw EStreamError(QStringLiteral("Invalid stream position"));
  FPosition = target;
  return FPosition;
}

QByteArray TMemoryStream::ReadBytes(int64_t count) {
  // A position past the end is treated as the end, so the result is empty and the position is left
  // as it was. Example: size 10, position 3, count 20 gives 7 bytes and position 10.
  const int64_t start = std::min<int64_t>(FPosition, FData.size());
  const int64_t remaining = FData.size() - start;
  if (count < 0 || count > remaining) count = remaining;
  if (count > 0) FPosition = start + count;
  return FData.mid(qsizetype(start), qsizetype(count));
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError(QStringLiteral("Invalid stream size"));
  FData.resize(static_cast<qsizetype>(newSize), '\0');
  // Growing pads with zero bytes; shrinking below the position pulls the position back to the new
  // end.
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The whole source is read from its start into a local array first, so if ReadBuffer throws, the
  // current content and position are unchanged.
  source.SetPosition(0);
  const int64_t n = source.Size();
  QByteArray data(static_cast<qsizetype>(n), Qt::Uninitialized);
  source.ReadBuffer(data.data(), n);
  FData = std::move(data);
  FPosition = 0;
}

// Writes all of the content at dest's current position, whatever this stream's own position is.
void TMemoryStream::SaveToStream(TStream& dest) const { dest.WriteBuffer(FData.constData(), FData.size()); }

void TMemoryStream::LoadFromFile(const QString& fileName) {
  TFileStream f(fileName, fmOpenRead);
  // The file is closed when f goes out of scope, including when reading throws.
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const QString& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// TFileStream

TFileStream::TFileStream(const QString& fileName, unsigned mode) : FFileName(fileName), FFile(fileName) {
  // fmCreate is tested first because its low two bits are 0 and would otherwise read as
  // fmOpenRead.
  if (mode == fmCreate) {
    if (!FFile.open(QIODevice::ReadWrite | QIODevice::Truncate))
      throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, FFile.errorString()));
    return;
  }
  // Only the low two bits select the access mode. A read-only open fails when the file is missing.
  QIODevice::OpenMode m = QIODevice::ReadOnly;
  // Qt truncates a file opened write-only; opening for writing keeps the content here.
  if ((mode & 3) == fmOpenWrite || (mode & 3) == fmOpenReadWrite) m = QIODevice::ReadWrite | QIODevice::ExistingOnly;
  if (!FFile.open(m))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, FFile.errorString()));
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // QFile returns -1 on error. Mapping that to 0 makes ReadBuffer and WriteBuffer report it as a
  // short transfer.
  const qint64 n = FFile.read(static_cast<char*>(buffer), count);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const qint64 n = FFile.write(static_cast<const char*>(buffer), count);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == soCurrent) target = FFile.pos() + offset;
  else if (origin == soEnd) target = FFile.size() + offset;
  // A negative target or a seek that QFile refuses throws. The returned value is the position
  // QFile reports after seeking.
  if (target < 0 || !FFile.seek(target)) throw EStreamError(QStringLiteral("Invalid stream position"));
  return FFile.pos();
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || !FFile.resize(newSize)) throw EStreamError(QStringLiteral("Invalid stream size"));
  // Keeps the position inside the file when it shrinks.
  if (FFile.pos() > newSize) FFile.seek(newSize);
}

void RaiseFileFormatError(const QString& AFileName, const QString& APlace, const QString& AWhat) {
  // The message puts WHAT before PLACE, the reverse of the parameter order. Example: ("a.dat",
  // "header", "bad signature") gives «Cannot read "a.dat": bad signature (header)».
  throw EFileFormatError(QStringLiteral("Cannot read \"%1\": %2 (%3)").arg(AFileName, AWhat, APlace));
}
