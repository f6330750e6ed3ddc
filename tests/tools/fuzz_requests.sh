#!/usr/bin/env bash
# Builds the libFuzzer target FuzzRequests.cpp with clang (ASan + UBSan) and runs it
# for a bounded time. Usage: fuzz_requests.sh OUT_DIR [SECONDS]. Exits 77 (skipped)
# when clang with libFuzzer is not available.
set -euo pipefail
out=${1:?usage: fuzz_requests.sh OUT_DIR [SECONDS]}
secs=${2:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null || { echo "no $CXX: skipped" >&2; exit 77; }
mkdir -p "$out/corpus"
src=(tests/tools/FuzzRequests.cpp tools/standin/tds/Packets.cpp tools/standin/tds/Requests.cpp
     tools/standin/tds/Types.cpp tools/standin/tds/Text.cpp)
bin="$out/fuzz_requests"
newest=$(cd "$root" && ls -t "${src[@]}" tools/standin/tds/*.h | head -1)
if [ ! -x "$bin" ] || [ "$root/$newest" -nt "$bin" ]; then
  if ! (cd "$root" && "$CXX" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -I. "${src[@]}" -o "$bin"); then
    echo "cannot build with $CXX -fsanitize=fuzzer: skipped" >&2
    exit 77
  fi
fi
# Seeds: a few valid messages so that mutations reach deep into the decoders.
printf '\x02\x10\x00\x00\x00\x74\x00\x00\x04' > "$out/corpus/seed-login-prefix"
printf '\x01\x00\x00\x1a\x00\x06\x01\x00\x20\x00\x01\xff\x09\x00\x00\x00\x00\x00\x00' > "$out/corpus/seed-prelogin"
printf '\x04\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\xff\xff\x0a\x00\x00\x00\x00\x00\x26\x04\x04\x2a\x00\x00\x00' > "$out/corpus/seed-rpc"
printf '\x00\x01\x01\x00\x10\x00\x00\x01\x00S\x00E\x00L\x00E\x00' > "$out/corpus/seed-packet"
exec "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 "$out/corpus"
