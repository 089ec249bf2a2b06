#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${KELVARA_BENCH_BUILD_DIR:-build-bench}
./scripts/release-build.sh "$build" -DKELVARA_BUILD_BENCH=ON
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== docx_memory_bench"
python3 bench/docx_memory_bench.py "$build/bin/kelvara"
