#pragma once
// The compound file container (version 3, 512-byte sectors) that old binary Office
// documents live in, written with exactly one stream under the root storage. The
// stream is padded to at least 4096 bytes so that it sits in regular sectors and the
// container needs no mini stream.

#include <QByteArray>
#include <QString>

namespace CompoundFile {
// The largest stream a version 3 container holds (its directory keeps a 32-bit size
// that must not exceed 2 GB); Build takes no larger stream.
constexpr qsizetype kMaxStream = qsizetype{0x7FFFFE00};
QByteArray Build(const QString& AStreamName, QByteArray AStream);
}
