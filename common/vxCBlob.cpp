#include "common/vxCBlob.h"

#include <zlib.h>

#include <cstring>

namespace {
constexpr char kMagic[] = "PKZ#900";
constexpr int kMagicSize = 7;
constexpr char kLetters[] = "ZBPM";   // indexed by TvxCompressionAlgorithm
// Deflate cannot expand data by more than this factor; a header that claims more for
// the bytes it carries is damaged (and no buffer of that size is made for it).
constexpr uint64_t kMaxInflateRatio = 1032;

int ZlibLevel(TvxCompressionLevel ALevel) {
  switch (ALevel) {
    case clNone: return 0;
    case clFastest: return 1;
    case clNormal: return 6;
    case clMax: return 9;
  }
  return 6;
}

uint32_t ReadUInt32LE(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteUInt32LE(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

[[noreturn]] void Damaged(const QString& why) {
  throw ECBlobError(QStringLiteral("The compressed blob is damaged: ") + why);
}

// The zlib stream's content, which must be exactly AExpected bytes long.
QByteArray Inflate(const char* ASource, int64_t ASourceSize, uint32_t AExpected) {
  if (uint64_t(AExpected) > uint64_t(ASourceSize) * kMaxInflateRatio)
    Damaged(QStringLiteral("its header gives %1 bytes, more than %2 compressed bytes can hold")
                .arg(AExpected)
                .arg(ASourceSize));
  QByteArray out(qsizetype(AExpected), Qt::Uninitialized);
  // zlib wants somewhere to write even when nothing is expected.
  unsigned char spare = 0;
  Bytef* dest = AExpected > 0 ? reinterpret_cast<Bytef*>(out.data()) : &spare;
  uLongf destLen = AExpected > 0 ? uLongf(AExpected) : 1;
  uLong sourceLen = uLong(ASourceSize);
  const int rc = uncompress2(dest, &destLen, reinterpret_cast<const Bytef*>(ASource), &sourceLen);
  if (rc == Z_BUF_ERROR || (rc == Z_OK && destLen != AExpected))
    Damaged(QStringLiteral("its data does not decompress to the %1 bytes its header gives").arg(AExpected));
  if (rc != Z_OK) Damaged(QStringLiteral("its data does not decompress (zlib error %1)").arg(rc));
  return out;
}
}  // namespace

void CheckCompressionAlg(TvxCompressionAlgorithm AAlg) {
  switch (AAlg) {
    case caZLIB: return;
    case caBZIP: throw Exception(QStringLiteral("BZIP compression not defined"));
    case caPPM: throw Exception(QStringLiteral("PPM compression not defined"));
    case caLZMA: throw Exception(QStringLiteral("LZMA compression not defined"));
  }
  throw Exception(QStringLiteral("CompressionAlg out of range"));
}

bool TCBlobStream::HasHeader(const char* AData, int64_t ASize) {
  return ASize >= HeaderSize && std::memcmp(AData, kMagic, kMagicSize) == 0 && AData[kMagicSize] != '\0' &&
         std::strchr(kLetters, AData[kMagicSize]) != nullptr;
}

TCBlobStream::TCBlobStream(TStream* AStream, bool DoCompress, bool FreeStream)
    : FBuffer(AStream), FDoCompress(DoCompress), FFreeStream(FreeStream) {
  if (FDoCompress) return;
  try {
    LoadFromBuffer();
  } catch (...) {
    if (FFreeStream) delete FBuffer;
    throw;
  }
}

TCBlobStream::~TCBlobStream() {
  try {
    Flush();
  } catch (...) {
    // Nobody is left to tell; callers that care call Flush themselves.
  }
  if (FFreeStream) delete FBuffer;
}

void TCBlobStream::SetCompressed(bool Value) {
  if (!FDoCompress) return;
  if (Position() != 0) throw Exception(QStringLiteral("Modify Compressed property before first write"));
  FCompressed = Value;
  FFlushed = false;
}

void TCBlobStream::SetCompressionAlg(TvxCompressionAlgorithm Value) {
  CheckCompressionAlg(Value);
  FCompressionAlg = Value;
}

int64_t TCBlobStream::Read(void* buffer, int64_t count) {
  return FCompressed ? TMemoryStream::Read(buffer, count) : FBuffer->Read(buffer, count);
}

QByteArray TCBlobStream::ReadBytes(int64_t count) {
  return FCompressed ? TMemoryStream::ReadBytes(count) : FBuffer->ReadBytes(count);
}

int64_t TCBlobStream::Write(const void* buffer, int64_t count) {
  if (!FCompressed) return FBuffer->Write(buffer, count);
  FFlushed = false;
  return TMemoryStream::Write(buffer, count);
}

int64_t TCBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FCompressed ? TMemoryStream::Seek(offset, origin) : FBuffer->Seek(offset, origin);
}

int64_t TCBlobStream::Size() const { return FCompressed ? TMemoryStream::Size() : FBuffer->Size(); }

void TCBlobStream::SetSize(int64_t newSize) {
  if (!FCompressed) return FBuffer->SetSize(newSize);
  FFlushed = false;
  TMemoryStream::SetSize(newSize);
}

void TCBlobStream::Flush() {
  if (FDoCompress && FCompressed && !FFlushed) {
    FlushCompressed();
    FFlushed = true;
  }
  FBuffer->Flush();
}

// --- reading ---------------------------------------------------------------------

bool TCBlobStream::ReadHeader() {
  FBuffer->Seek(0, soBeginning);
  FUnCompressedSize = int32_t(uint32_t(FBuffer->Size()));
  unsigned char header[HeaderSize];
  const int64_t got = FBuffer->Read(header, HeaderSize);
  FBuffer->Seek(0, soBeginning);
  if (got < HeaderSize || std::memcmp(header, kMagic, kMagicSize) != 0) return false;
  const char* letter = std::strchr(kLetters, char(header[kMagicSize]));
  if (header[kMagicSize] == 0 || !letter) return false;
  FCompressionAlg = TvxCompressionAlgorithm(letter - kLetters);
  CheckCompressionAlg(FCompressionAlg);
  FUnCompressedSize = int32_t(ReadUInt32LE(header + 8));
  return true;
}

void TCBlobStream::LoadFromBuffer() {
  FCompressed = false;
  if (!ReadHeader()) return;
  const int64_t stored = FBuffer->Size() - HeaderSize;
  // A blob kept in memory is decompressed where it lies; others are read out first.
  QByteArray copy;
  const char* source = nullptr;
  if (auto* memory = dynamic_cast<TMemoryStream*>(FBuffer)) {
    source = memory->Data().constData() + HeaderSize;
  } else {
    FBuffer->Seek(HeaderSize, soBeginning);
    copy = FBuffer->ReadBytes(stored);
    FBuffer->Seek(0, soBeginning);
    source = copy.constData();
  }
  FData = Inflate(source, stored, uint32_t(FUnCompressedSize));
  FPosition = 0;
  FCompressed = true;
}

// --- writing ---------------------------------------------------------------------

void TCBlobStream::WriteHeader(uint32_t AUnCompressedSize) {
  if (int(FCompressionAlg) < 0 || int(FCompressionAlg) > int(caLZMA))
    throw Exception(QStringLiteral("CompressionAlg out of range"));
  unsigned char header[HeaderSize] = {};
  std::memcpy(header, kMagic, kMagicSize);
  header[kMagicSize] = static_cast<unsigned char>(kLetters[FCompressionAlg]);
  WriteUInt32LE(header + 8, AUnCompressedSize);
  FBuffer->Seek(0, soBeginning);
  FBuffer->WriteBuffer(header, HeaderSize);
}

void TCBlobStream::FlushCompressed() {
  const int64_t n = FData.size();
  QByteArray packed;
  if (n >= MinCompressSize && !HasHeader(FData.constData(), n) && FCompressionAlg == caZLIB) {
    uLongf packedLen = compressBound(uLong(n));
    packed.resize(qsizetype(packedLen));
    const int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLen,
                             reinterpret_cast<const Bytef*>(FData.constData()), uLong(n),
                             ZlibLevel(FCompressionLevel));
    // Compression that fails or does not pay stores the data as it is.
    if (rc != Z_OK || packedLen == 0 || int64_t(packedLen) >= n) packed.clear();
    else packed.truncate(qsizetype(packedLen));
  }
  // Whatever the blob held before goes: a shorter content leaves no stale tail.
  FBuffer->Seek(0, soBeginning);
  FBuffer->SetSize(0);
  if (!packed.isEmpty()) {
    WriteHeader(uint32_t(uint64_t(n)));
    FBuffer->WriteBuffer(packed.constData(), packed.size());
    return;
  }
  FBuffer->WriteBuffer(FData.constData(), n);
  FCompressed = false;
}
