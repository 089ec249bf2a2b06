#!/usr/bin/env bash
# Installs what is missing, builds the engine in release mode and runs the main job.
# env: KELVARA_RELEASE_BUILD_DIR (default build-release), KELVARA_JOBS (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${KELVARA_RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${KELVARA_JOBS:-$(nproc)}"
echo "built the engine library: $(ls "$build"/lib/libkelvara.so)"
echo "with its data beside it: $build/share/kelvara"
echo "the kelvara command line is not part of this build yet"
