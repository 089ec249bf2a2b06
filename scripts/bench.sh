#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${KELVARA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== docx_memory_bench"
python3 bench/docx_memory_bench.py "$build/bin/kelvara"
