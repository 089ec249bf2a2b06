#!/usr/bin/env bash
# Builds the libFuzzer harnesses under fuzz/ with clang (its own build folder)
# and runs each of them: first on its regression inputs (fuzz/regressions/
# <harness>/, plus large ones written here), then fuzzing for SECONDS seconds
# from the seed corpora. Harnesses run in parallel; any crash, leak, time-out
# or escaped exception fails the script, and libFuzzer's crash file is kept
# under the build folder's fuzz-findings/.
# usage: scripts/fuzz.sh [SECONDS]   (default 10)
# env:   KELVARA_FUZZ_BUILD_DIR (default build-fuzz), KELVARA_FUZZ_JOBS
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${KELVARA_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${KELVARA_FUZZ_JOBS:-$(nproc)}

CXX=${KELVARA_FUZZ_CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVARA_BUILD_FUZZ=ON -DKELVARA_BUILD_TESTS=OFF -DKELVARA_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

# Seeds of each harness besides fuzz/corpus/<harness>/ (read, never written).
declare -A seeds=(
  [xml_text]="tests/data/xml"
  [xml_bytes]="tests/data/xml"
  [zip_preflight]="tests/data/zip"
  [ir_document]="tests/data/ir"
  [ir_braille]="tests/data/ir"
  [profile]="kelvara/profiles tests/data/config/loader/root/profiles tests/data/config/loader/root/broken"
  [table]="tests/data/config/loader/root/resources"
  [json_plain]="kelvara/profiles kelvara/resources/zh"
  [pipeline]="fuzz/corpus/markdown"
  # The scores a measure at a time start from the whole-tree harness's.
  [music_pieces]="fuzz/corpus/music_braille tests/data/music"
  [word_docx]="tests/data/word"
  # The SVG element spans start from real SVG; from nothing they never grew
  # past their first input.
  [studio_svg_spans]="fuzz/corpus/graphics_svg tests/data/xml"
)

work="$build/fuzz-work"
rm -rf "$work/generated" "$work/logs"
mkdir -p "$work/generated/segmentation" "$work/logs" "$build/fuzz-findings"
# Ten million slashes: too large to keep in the repository.
head -c 10000000 /dev/zero | tr '\0' '/' >"$work/generated/segmentation/slashes_10000000.txt"
# A hundred thousand nested EQ field fractions: beyond the nesting limit
# and the length budget.
mkdir -p "$work/generated/math_eq_field"
{ head -c 100000 /dev/zero | sed 's/\x0/\\f(/g'; head -c 100000 /dev/zero | tr '\0' ')'; } \
  >"$work/generated/math_eq_field/nested_fractions_100000.txt"
# A hundred thousand nested Office Math fractions: far beyond the depth at
# which the adapter flattens.
mkdir -p "$work/generated/math_omml"
{ printf '<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math">'
  head -c 100000 /dev/zero | sed 's/\x0/<m:f><m:num>/g'
  printf '<m:r><m:t>a</m:t></m:r>'
  head -c 100000 /dev/zero | sed 's/\x0/<\/m:num><m:den\/><\/m:f>/g'
  printf '</m:oMath>'; } >"$work/generated/math_omml/nested_fractions_100000.xml"

run_harness() {
  local name=$1 bin=$2 log="$work/logs/$1.log"
  local regressions=()
  for dir in "fuzz/regressions/$name" "$work/generated/$name"; do
    [ -d "$dir" ] && while IFS= read -r -d '' f; do regressions+=("$f"); done < <(find "$dir" -type f -print0)
  done
  {
    if [ ${#regressions[@]} -gt 0 ]; then
      echo "== $name: ${#regressions[@]} regression inputs"
      "$bin" -rss_limit_mb=2048 -timeout=120 "${regressions[@]}" || return 1
    fi
    local corpus="$work/corpus/$name"
    mkdir -p "$corpus"
    local dirs=("$corpus")
    [ -d "fuzz/corpus/$name" ] && dirs+=("fuzz/corpus/$name")
    for d in ${seeds[$name]:-}; do dirs+=("$d"); done
    echo "== $name: fuzzing for ${seconds}s"
    "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
      -artifact_prefix="$build/fuzz-findings/$name-" -print_final_stats=1 "${dirs[@]}"
  } >"$log" 2>&1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# At most $jobs harnesses at a time; each leaves its exit status in a file.
names=()
for bin in "$build"/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" _fuzz)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  (
    status=0
    run_harness "$name" "$bin" || status=$?
    echo "$status" >"$work/logs/$name.status"
  ) &
  names+=("$name")
done
wait
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no harnesses were built" >&2
  exit 1
fi

failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$work/logs/$name.status" 2>/dev/null)" = 0 ]; then
    echo "fuzz: $name ok"
  else
    failed=1
    echo "fuzz: $name FAILED (log: $work/logs/$name.log)" >&2
    tail -n 40 "$work/logs/$name.log" >&2
  fi
done
exit $failed
