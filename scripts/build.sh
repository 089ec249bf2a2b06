#!/usr/bin/env bash
# Installs what is missing, builds the engine, its command line and the studio
# in release mode and translates a sample with the command line.
# env: KELVARA_RELEASE_BUILD_DIR (default build-release), KELVARA_JOBS (default: all cores),
#      KELVARA_PGO=0 (no profile-guided optimisation; see release-build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${KELVARA_RELEASE_BUILD_DIR:-build-release}
./scripts/release-build.sh "$build"
echo "built the engine library: $(ls "$build"/lib/libkelvara.so)"
echo "with its data beside it: $build/share/kelvara"
echo "and the command line: $build/bin/kelvara"
if [ -x "$build/bin/KelvaraStudio" ]; then
  echo "the studio: $build/bin/KelvaraStudio (start it with a file: $build/bin/KelvaraStudio samples/lesson.md)"
fi
echo "\$ kelvara \"我在重庆。\" -p cn_ncb"
"$build/bin/kelvara" "我在重庆。" -p cn_ncb
echo "\$ kelvara -f samples/lesson.md -w 32 -p cn_ncb"
"$build/bin/kelvara" -f samples/lesson.md -w 32 -p cn_ncb
