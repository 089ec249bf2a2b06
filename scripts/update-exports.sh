#!/usr/bin/env bash
# Rewrites kelvara/exported_symbols.txt, the names libkelvara.so exports, from
# a build of the library alone with hidden symbols, where KELVARA_API decides
# what leaves it. Run it after marking, unmarking or changing the signature
# of a marked name; builds with tests link the library from that list.
# usage: scripts/update-exports.sh   env: KELVARA_EXPORTS_BUILD_DIR (default
#        build-exports), KELVARA_JOBS (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELVARA_EXPORTS_BUILD_DIR:-build-exports}
jobs=${KELVARA_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_BUILD_TESTS=OFF \
  -DKELVARA_BUILD_BENCH=OFF -DKELVARA_BUILD_FUZZ=OFF -DKELVARA_LINK_LAYERS=OFF \
  -DKELVARA_BUILD_STUDIO=OFF >/dev/null
# The build compares the library with the list it is about to replace; a
# difference is what this script is for.
cmake --build "$build" -j"$jobs" --target kelvara || true
library=$(find "$build/lib" -name 'libkelvara.so' | head -n 1)
[ -n "$library" ] || { echo "no libkelvara.so under $build/lib" >&2; exit 1; }
cmake "-DLIBRARY=$library" "-DNM=${NM:-nm}" -DOUT=kelvara/exported_symbols.txt -P cmake/ExportList.cmake
