#!/usr/bin/env bash
# What CI runs. Installs what is missing, then:
#   1. builds everything with gcc, AddressSanitizer + UBSan and -Werror, with
#      every engine layer and studio module also linked as a shared library of
#      its own (KELVARA_LINK_LAYERS: a call the layer map does not allow fails
#      to link), and runs every test in parallel (no tests found is an error);
#   2. checks the formatting of every tracked C++ file;
#   3. builds the library and the fuzz harnesses with clang and runs each
#      harness on its regression inputs and briefly from its seeds.
# Every step runs even when an earlier one fails; the script fails if any did.
# env: KELVARA_BUILD_DIR (default build), KELVARA_FUZZ_BUILD_DIR (default
#      build-fuzz), KELVARA_FUZZ_SECONDS (default 10), KELVARA_JOBS (default: all cores)
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh || exit 1
jobs=${KELVARA_JOBS:-$(nproc)}
export KELVARA_FUZZ_JOBS=${KELVARA_FUZZ_JOBS:-$jobs}
build=${KELVARA_BUILD_DIR:-build}
failed=()
step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==== $name"
  if "$@"; then
    echo "==== $name: ok ($((SECONDS - start)) s)"
  else
    echo "==== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

gcc_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON \
    -DKELVARA_BUILD_TESTS=ON -DKELVARA_WERROR=ON -DKELVARA_LINK_LAYERS=ON >/dev/null &&
    cmake --build "$build" -j"$jobs"
}
gcc_tests() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" -j"$jobs" --no-tests=error --output-on-failure
}

step "gcc build (ASan+UBSan, -Werror)" gcc_build
if [[ " ${failed[*]-} " != *"gcc build"* ]]; then
  step "tests" gcc_tests
fi
step "format check" ./scripts/check-format.sh
step "clang build and fuzzing" ./scripts/fuzz.sh "${KELVARA_FUZZ_SECONDS:-10}"

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "all steps passed"
