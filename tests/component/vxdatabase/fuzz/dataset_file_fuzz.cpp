// libFuzzer target for the dataset file imports: the first byte chooses the format
// (delimited text, dBASE table, dBASE memo of a fixed table, XML, table file).
//   cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//   cmake --build build-clang --target dataset_file_fuzz
//   build-clang/tests/component/vxdatabase/fuzz/dataset_file_fuzz -max_total_time=60

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "DatasetFileChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static QByteArray table = [] {
    TVirtualTable t;
    vxfuzz::DefineTarget(t);
    t.Open();
    t.AppendRecord({1, "a", Variant::Null(), "memo", QByteArray("\1\2")});
    TdbFunctions::ExportDatasetToDBF(&t, dir.filePath(QStringLiteral("seed.dbf")));
    QFile f(dir.filePath(QStringLiteral("seed.dbf")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  if (size < 1) return 0;
  const auto kind = vxfuzz::TDatasetFileKind(data[0] % vxfuzz::dfKinds);
  const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QString error = vxfuzz::CheckDatasetFileImport(kind, input, table, dir.path());
  if (!error.isEmpty()) {
    std::fprintf(stderr, "property failed: %s\n", error.toUtf8().constData());
    std::abort();
  }
  return 0;
}
