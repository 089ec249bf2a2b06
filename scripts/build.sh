#!/usr/bin/env bash
# Installs what is missing, builds the engine in release mode and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
lib=$(ls build-release/kelvara/libkelvara.so* 2>/dev/null | head -n1)
echo "built the engine library: ${lib}"
echo "the kelvara command line is not part of this build yet"
