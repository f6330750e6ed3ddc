// libFuzzer target for the SQL token parser, the dialect parser, the clause operations,
// the statement builders and the dataset filter expression. The first byte chooses the
// subject; the rest is the input.
//   cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
//   cmake --build build-clang --target sql_fuzz && build-clang/tests/lib/fuzz/sql_fuzz -max_total_time=60

#include "FuzzSupport.h"
#include "SqlFuzzChecks.h"

namespace {
TDataSet& filterRows() {
  static TDataSet* rows = [] {
    auto* d = new TDataSet;
    d->FieldDefs().Add(QStringLiteral("Kind"), TFieldType::ftInteger);
    d->FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 10);
    d->Open();
    d->AppendRecord({Variant(1), Variant("a*")});
    d->AppendRecord({Variant::Null(), Variant::Null()});
    return d;
  }();
  return *rows;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const QString text = vxfuzz::TextOf(data + 1, size - 1);
  switch (mode) {
    case 0:
      vxfuzz::Check(vxfuzz::CheckTokens(text));
      vxfuzz::Check(vxfuzz::CheckStatements(text));
      break;
    case 1:
      vxfuzz::Check(vxfuzz::CheckClauseRoundTrips(text));
      vxfuzz::Check(vxfuzz::CheckBuilders(text));
      break;
    default:
      vxfuzz::Check(vxfuzz::CheckFilter(text, filterRows()));
      break;
  }
  return 0;
}
