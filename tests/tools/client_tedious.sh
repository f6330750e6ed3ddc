#!/usr/bin/env bash
# Node tedious against a running stand-in; see tedious/client_test.js.
# Exits 77 (skipped) when tedious is not installed (scripts/standin-clients-setup).
set -uo pipefail
dir=$(cd "$(dirname "$0")/tedious" && pwd)
if [ ! -f "$dir/node_modules/tedious/package.json" ] || ! command -v node >/dev/null; then
  echo "tedious is not installed: run scripts/standin-clients-setup" >&2
  exit 77
fi
cd "$dir" && exec timeout 120 node client_test.js
