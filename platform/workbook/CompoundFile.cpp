/*
 * Builds, in memory, a version 3 compound file that holds a single stream. Build pads the stream
 * and then lays the sectors out in a fixed order: the stream's data from sector 0, one directory
 * sector, the FAT sectors, then any DIFAT sectors. The header comes first in the file but is not
 * counted as a sector. The FAT and DIFAT sizes are found by repeating the count until it stops
 * changing, because those sectors must also be listed in the FAT. DirectoryEntry and Put16/Put32
 * write little-endian fields at byte offsets into buffers that are already sized and zeroed.
 */
#include "platform/workbook/CompoundFile.h"

#include <QtEndian>
#include <cstring>

namespace CompoundFile {
namespace {
constexpr int kSector = 512;
constexpr int kIdsPerSector = kSector / 4;
constexpr int kHeaderFatSlots = 109;
constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFatSect = 0xFFFFFFFD;
constexpr quint32 kDifSect = 0xFFFFFFFC;
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr int kMiniStreamCutoff = 4096;

void Put16(QByteArray& b, int at, quint16 v) { qToLittleEndian(v, b.data() + at); }
void Put32(QByteArray& b, int at, quint32 v) { qToLittleEndian(v, b.data() + at); }

// Writes the name as UTF-16, cut to 31 characters, and stores its length in bytes including the
// terminating zero; for "Workbook" that is (8 + 1) * 2 = 18. The terminator and the unused fields
// come from the zeroed buffer. Both sibling links are set to none.
void DirectoryEntry(QByteArray& dir, int index, const QString& name, quint8 type, quint32 child, quint32 start,
                    quint32 size) {
  const int at = index * 128;
  const int chars = qMin<int>(name.size(), 31);
  for (int i = 0; i < chars; ++i) Put16(dir, at + 2 * i, name[i].unicode());
  Put16(dir, at + 64, static_cast<quint16>((chars + 1) * 2));
  dir[at + 66] = static_cast<char>(type);
  dir[at + 67] = 1;   // black
  Put32(dir, at + 68, kNoStream);
  Put32(dir, at + 72, kNoStream);
  Put32(dir, at + 76, child);
  Put32(dir, at + 116, start);
  Put32(dir, at + 120, size);
}
}  // namespace

QByteArray Build(const QString& AStreamName, QByteArray AStream) {
  Q_ASSERT(AStream.size() <= kMaxStream);   // so that the sector arithmetic below fits an int
  // Padding up to the 4096-byte cutoff keeps the stream in regular sectors, so the header can
  // declare an empty mini FAT. A 1000-byte stream becomes 4096 bytes, which is 8 sectors. The size
  // recorded in the directory is the padded size.
  if (AStream.size() < kMiniStreamCutoff) AStream.append(kMiniStreamCutoff - AStream.size(), '\0');
  const quint32 streamSize = static_cast<quint32>(AStream.size());
  const int dataSectors = static_cast<int>((AStream.size() + kSector - 1) / kSector);
  AStream.append(qsizetype{dataSectors} * kSector - AStream.size(), '\0');

  // Sectors: stream data, one directory sector, the FAT, the extra DIFAT sectors.
  int fatSectors = 0, difatSectors = 0;
  // Each FAT sector maps 128 sectors, including the FAT sectors themselves. For 8 data sectors,
  // the first pass gives a total of 9 and needFat 1; the second pass gives a total of 10 and still
  // 1, so the loop stops. Each DIFAT sector holds 127 FAT sector numbers plus a link to the next
  // DIFAT sector.
  for (;;) {
    const int total = dataSectors + 1 + fatSectors + difatSectors;
    const int needFat = (total + kIdsPerSector - 1) / kIdsPerSector;
    const int needDifat = needFat > kHeaderFatSlots ? (needFat - kHeaderFatSlots + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  const int dirSector = dataSectors;
  const int firstFat = dirSector + 1;
  const int firstDifat = firstFat + fatSectors;

  // Unlisted entries stay 0xFFFFFFFF, which marks them free. Data sectors form one chain 0 → 1 → …
  // that ends at the last data sector.
  QByteArray fat(qsizetype{fatSectors} * kSector, '\xFF');
  for (int i = 0; i < dataSectors; ++i) Put32(fat, i * 4, i + 1 < dataSectors ? i + 1 : kEndOfChain);
  Put32(fat, dirSector * 4, kEndOfChain);
  for (int i = 0; i < fatSectors; ++i) Put32(fat, (firstFat + i) * 4, kFatSect);
  for (int i = 0; i < difatSectors; ++i) Put32(fat, (firstDifat + i) * 4, kDifSect);

  QByteArray difat(qsizetype{difatSectors} * kSector, '\xFF');
  // FAT sectors beyond the header's 109 slots go into the DIFAT, 127 per sector. The last four
  // bytes of each DIFAT sector link to the next one, or end the chain.
  for (int i = kHeaderFatSlots; i < fatSectors; ++i) {
    const int slot = i - kHeaderFatSlots;
    Put32(difat, (slot / (kIdsPerSector - 1)) * kSector + (slot % (kIdsPerSector - 1)) * 4, firstFat + i);
  }
  for (int d = 0; d < difatSectors; ++d)
    Put32(difat, d * kSector + (kIdsPerSector - 1) * 4, d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);

  QByteArray dir(kSector, '\0');
  // A 512-byte directory sector has four 128-byte entries; only entries 0 and 1 are filled.
  for (int i = 0; i < 4; ++i) {   // unused entries still name no siblings or child
    Put32(dir, i * 128 + 68, kNoStream);
    Put32(dir, i * 128 + 72, kNoStream);
    Put32(dir, i * 128 + 76, kNoStream);
  }
  // The root entry (type 5) has the stream as its only child and owns no sectors, because there is
  // no mini stream. The stream entry (type 2) starts at sector 0.
  DirectoryEntry(dir, 0, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
  DirectoryEntry(dir, 1, AStreamName, 2, kNoStream, 0, streamSize);

  QByteArray header(kSector, '\0');
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header.data(), kSignature, 8);
  // Minor version 0x3E, major version 3, byte order mark 0xFFFE, sector shift 9 (512-byte sectors)
  // and mini sector shift 6 (64 bytes).
  Put16(header, 24, 0x003E);
  Put16(header, 26, 0x0003);
  Put16(header, 28, 0xFFFE);
  Put16(header, 30, 9);
  Put16(header, 32, 6);
  Put32(header, 44, fatSectors);
  Put32(header, 48, dirSector);
  Put32(header, 56, kMiniStreamCutoff);
  Put32(header, 60, kEndOfChain);
  Put32(header, 68, difatSectors ? firstDifat : kEndOfChain);
  Put32(header, 72, difatSectors);
  // The header's 109 DIFAT slots list the first FAT sectors; the rest are marked free.
  for (int i = 0; i < kHeaderFatSlots; ++i) Put32(header, 76 + i * 4, i < fatSectors ? firstFat + i : kFreeSect);

  QByteArray out;
  out.reserve(header.size() + AStream.size() + dir.size() + fat.size() + difat.size());
  // The header is not a numbered sector, so sector n begins at file offset (n + 1) * 512.
  out += header;
  out += AStream;
  out += dir;
  out += fat;
  out += difat;
  return out;
}
}  // namespace CompoundFile
