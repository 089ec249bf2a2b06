#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON -DKELVARA_BUILD_TESTS=ON >/dev/null
cmake --build build -j"${jobs}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build -j"${jobs}" --output-on-failure
