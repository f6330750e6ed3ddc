#pragma once
// TCBlobStream: the content of a blob kept compressed behind a 16-byte header, given
// back decompressed. It wraps another stream (the blob stream of a field).
//
// Stored form (integers little-endian):
//   0   7  "PKZ#900"
//   7   1  algorithm letter: Z (zlib), B (bzip), P (ppm), M (lzma)
//   8   4  size of the uncompressed data (low 32 bits)
//   12  4  reserved, written as 0
//   16  .. a zlib stream (RFC 1950)
// Anything else is stored data without compression and is read through unchanged, so
// blobs written before compression was switched on stay readable.
//
// Writing: create with DoCompress, set Compressed (and algorithm and level) before the
// first write, write the content, then Flush (or free the stream, which flushes and
// swallows what fails). The content is compressed when it has at least 100 bytes and
// shrinks; otherwise it is stored as it is. With Compressed left false every write goes
// straight to the wrapped stream.
//
// Reading: create without DoCompress; a compressed blob is decompressed at once into
// memory. A blob whose header names zlib but whose data does not decompress, or does
// not decompress to the size the header gives, raises ECBlobError: the stored bytes are
// never handed out as if they were the content. Only zlib is built: the other letters
// raise "... compression not defined".

#include <cstdint>

#include "platform/Streams.h"

enum TvxCompressionAlgorithm { caZLIB, caBZIP, caPPM, caLZMA };
enum TvxCompressionLevel { clNone, clFastest, clNormal, clMax };

// A damaged compressed blob.
VX_EXCEPTION_CLASS(ECBlobError, EStreamError)

// Raises "BZIP compression not defined" (and the like) for an algorithm that is not
// built, "CompressionAlg out of range" for a value outside the four.
void CheckCompressionAlg(TvxCompressionAlgorithm AAlg);

class TCBlobStream : public TMemoryStream {
public:
  static constexpr int HeaderSize = 16;
  // Blobs shorter than this are never compressed.
  static constexpr int MinCompressSize = 100;

  // A writing stream when DoCompress, else a reading stream that loads the blob at
  // once; FreeStream makes it own AStream.
  TCBlobStream(TStream* AStream, bool DoCompress, bool FreeStream);
  ~TCBlobStream() override;

  // On the memory while Compressed, otherwise on the wrapped stream.
  int64_t Read(void* buffer, int64_t count) override;
  QByteArray ReadBytes(int64_t count = -1) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t newSize) override;
  // A writing stream stores its content in the wrapped stream now (once); then the
  // wrapped stream flushes. Errors propagate.
  void Flush() override;

  bool Compressed() const { return FCompressed; }
  // Writing streams only, before the first write ("Modify Compressed property before
  // first write" otherwise); on a reading stream it does nothing.
  void SetCompressed(bool Value);
  TvxCompressionAlgorithm CompressionAlg() const { return FCompressionAlg; }
  // Only zlib is accepted (CheckCompressionAlg); the value stays unchanged otherwise.
  void SetCompressionAlg(TvxCompressionAlgorithm Value);
  TvxCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TvxCompressionLevel Value) { FCompressionLevel = Value; }
  // Size of the uncompressed data: the header's size field, or the blob's size when it
  // has no header.
  int32_t UnCompressedSize() const { return FUnCompressedSize; }

  // True when the bytes start with "PKZ#900" and one of the four letters.
  static bool HasHeader(const char* AData, int64_t ASize);

private:
  void LoadFromBuffer();
  // Reads the header; true when it announces compressed data.
  bool ReadHeader();
  void WriteHeader(uint32_t AUnCompressedSize);
  void FlushCompressed();

  TStream* FBuffer;
  TvxCompressionAlgorithm FCompressionAlg = caZLIB;
  TvxCompressionLevel FCompressionLevel = clNormal;
  int32_t FUnCompressedSize = 0;
  bool FCompressed = false;
  bool FDoCompress;
  bool FFreeStream;
  bool FFlushed = false;
};
