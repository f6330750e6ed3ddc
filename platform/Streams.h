#pragma once
// The framework's streams: a byte stream with a position (TStream), kept in memory
// (TMemoryStream, TBytesStream, TStringStream) or in a file (TFileStream).
// Read and Write move the position and return the bytes moved; ReadBuffer and
// WriteBuffer raise EReadError / EWriteError when fewer bytes move.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/Exceptions.h"

VX_EXCEPTION_CLASS(EReadError, EStreamError)
VX_EXCEPTION_CLASS(EWriteError, EStreamError)
VX_EXCEPTION_CLASS(EFOpenError, EStreamError)
VX_EXCEPTION_CLASS(EFCreateError, EStreamError)

// Raises EFileFormatError for a damaged file: «Cannot read "FILE": WHAT (PLACE)».
[[noreturn]] void RaiseFileFormatError(const QString& AFileName, const QString& APlace, const QString& AWhat);

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position. Seeking before the start raises EStreamError; seeking past
  // the end is allowed (a later write fills the gap with zero bytes).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() const;
  virtual void SetSize(int64_t newSize) = 0;
  // Hands buffered content on to where it belongs (a record, a wrapped stream); raises
  // when that fails. Streams that buffer nothing do nothing.
  virtual void Flush() {}

  int64_t Position() const { return const_cast<TStream*>(this)->Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBytes(const QByteArray& bytes) { WriteBuffer(bytes.constData(), bytes.size()); }
  // Reads up to count bytes from the position (all that remain when count < 0).
  virtual QByteArray ReadBytes(int64_t count = -1);
  // Copies count bytes from source's position (with count 0: the whole source from its
  // start). Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FData.size(); }
  void SetSize(int64_t newSize) override;
  // Shares the memory instead of copying it when all of it is read.
  QByteArray ReadBytes(int64_t count = -1) override;

  void Clear();
  const char* Memory() const { return FData.constData(); }
  char* Memory() { return FData.data(); }
  // The whole content, independent of the position.
  const QByteArray& Data() const { return FData; }
  // Replaces the content and sets the position to 0.
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) const;
  // Raises EFOpenError / EFCreateError when the file cannot be opened or created.
  void LoadFromFile(const QString& fileName);
  void SaveToFile(const QString& fileName) const;

protected:
  explicit TMemoryStream(QByteArray data) : FData(std::move(data)) {}
  QByteArray FData;
  int64_t FPosition = 0;
};

class TBytesStream : public TMemoryStream {
public:
  TBytesStream() = default;
  explicit TBytesStream(const QByteArray& bytes) : TMemoryStream(bytes) {}
  const QByteArray& Bytes() const { return FData; }
};

// A stream over text kept as UTF-8 bytes.
class TStringStream : public TBytesStream {
public:
  TStringStream() = default;
  explicit TStringStream(const QString& text) : TBytesStream(text.toUtf8()) {}
  explicit TStringStream(const QByteArray& bytes) : TBytesStream(bytes) {}
  QString DataString() const { return QString::fromUtf8(FData); }
  void WriteString(const QString& text) { WriteBytes(text.toUtf8()); }
  // Reads up to count bytes (all that remain when count < 0) and decodes them.
  QString ReadString(int64_t count = -1) { return QString::fromUtf8(ReadBytes(count)); }
};

enum TFileMode : unsigned { fmOpenRead = 0, fmOpenWrite = 1, fmOpenReadWrite = 2, fmCreate = 0xFF00 };

class TFileStream : public TStream {
public:
  // fmCreate creates or empties the file; the open modes require it to exist.
  TFileStream(const QString& fileName, unsigned mode);
  ~TFileStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FFile.size(); }
  void SetSize(int64_t newSize) override;
  const QString& FileName() const { return FFileName; }

private:
  QString FFileName;
  mutable QFile FFile;
};
