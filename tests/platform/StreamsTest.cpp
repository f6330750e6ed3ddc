/*
 * Tests the memory, bytes, string and file streams. The cases cover position and size bookkeeping,
 * seeking from each origin, zero fill past the end, short-read errors, and load, save and open
 * errors. They also cover copying between streams, UTF-8 text and the file open modes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/Streams.h"

namespace {

TEST(MemoryStream, WriteReadSeekAndSize) {
  TMemoryStream s;
  s.WriteBytes("hello");
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(1);
  char buf[3] = {};
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(QByteArray(buf, 3), "ell");
  EXPECT_EQ(s.Read(buf, 3), 1);  // only "o" remains
  EXPECT_EQ(s.Read(buf, 3), 0);
  // With size 5, Seek(-2, soEnd) lands at 3 and Seek(1, soCurrent) then lands at 4. Seeking before
  // the start raises instead of clamping.
  EXPECT_EQ(s.Seek(-2, soEnd), 3);
  EXPECT_EQ(s.Seek(1, soCurrent), 4);
  EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
}

// Writing at position 3 of an empty stream fills the gap with zeros, giving 4 bytes.
TEST(MemoryStream, WritingPastTheEndFillsWithZeros) {
  TMemoryStream s;
  s.SetPosition(3);
  s.WriteBytes("x");
  EXPECT_EQ(s.Data(), QByteArray("\0\0\0x", 4));
}

// Shrinking from 6 bytes to 2 pulls the position back to 2, and growing to 4 pads with zeros.
TEST(MemoryStream, SetSizeTruncatesAndClampsPosition) {
  TMemoryStream s;
  s.WriteBytes("abcdef");
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Data(), "ab");
  s.SetSize(4);
  EXPECT_EQ(s.Data(), QByteArray("ab\0\0", 4));
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

// Unlike Read, which returns fewer bytes, ReadBuffer raises unless it gets the full count. The
// position is reset afterwards because the failed read may have moved it.
TEST(MemoryStream, ReadBufferRaisesOnShortRead) {
  TBytesStream s(QByteArray("ab"));
  char buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.SetPosition(0);
  EXPECT_NO_THROW(s.ReadBuffer(buf, 2));
  EXPECT_EQ(QByteArray(buf, 2), "ab");
}

// The data holds NUL and 0xFF bytes to prove a binary round trip. LoadFromFile replaces the old
// content entirely and rewinds to 0.
TEST(MemoryStream, FileRoundTripAndMissingFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("s.bin");
  TMemoryStream s;
  const QByteArray data("\x00\x01\xFFzz", 5);
  s.WriteBytes(data);
  s.SaveToFile(file);
  TMemoryStream back;
  back.WriteBytes("old content");
  back.LoadFromFile(file);
  EXPECT_EQ(back.Data(), data);
  EXPECT_EQ(back.Position(), 0);
  EXPECT_THROW(back.LoadFromFile(dir.filePath("nope")), EFOpenError);
  EXPECT_THROW(s.SaveToFile(dir.filePath("no/such/dir/x")), EFCreateError);
}

TEST(MemoryStream, CopyFromWholeAndPart) {
  TStringStream src(QStringLiteral("0123456789"));
  TMemoryStream dst;
  // A count of 0 copies the whole source from its start. A count greater than zero copies from the
  // source's current position, so position 4 and count 3 give "456". A count larger than what
  // remains then raises.
  EXPECT_EQ(dst.CopyFrom(src, 0), 10);
  EXPECT_EQ(dst.Data(), "0123456789");
  src.SetPosition(4);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(src, 3), 3);
  EXPECT_EQ(part.Data(), "456");
  EXPECT_THROW(part.CopyFrom(src, 10), EReadError);
}

// "ä" is 2 bytes in UTF-8 and "€" is 3, so position 2 skips the "ä" and ReadString returns the
// rest.
TEST(StringStream, TextIsUtf8) {
  TStringStream s(QStringLiteral("ä"));
  EXPECT_EQ(s.Size(), 2);
  s.Seek(0, soEnd);
  s.WriteString(QStringLiteral("€"));
  EXPECT_EQ(s.DataString(), QStringLiteral("ä€"));
  s.SetPosition(2);
  EXPECT_EQ(s.ReadString(), QStringLiteral("€"));
}

// Opening a missing file for reading raises. In read-write mode, seeking 2 back from the end
// overwrites "ef" to give "abcdXY". SetSize(3) then truncates the file to "abc".
TEST(FileStream, ModesAndSeek) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("f.bin");
  EXPECT_THROW(TFileStream(file, fmOpenRead), EFOpenError);
  {
    TFileStream f(file, fmCreate);
    f.WriteBytes("abcdef");
    EXPECT_EQ(f.Size(), 6);
  }
  {
    TFileStream f(file, fmOpenReadWrite);
    f.Seek(-2, soEnd);
    f.WriteBytes("XY");
    f.SetPosition(0);
    EXPECT_EQ(f.ReadBytes(), "abcdXY");
    f.SetSize(3);
  }
  {
    // Opening for writing keeps the content and starts at the beginning.
    TFileStream f(file, fmOpenWrite);
    EXPECT_EQ(f.Size(), 3);
    f.WriteBytes("X");
  }
  TFileStream f(file, fmOpenRead);
  EXPECT_EQ(f.ReadBytes(), "Xbc");
}

}  // namespace
