#!/usr/bin/env bash
# The release build with profile-guided optimisation (gcc): builds an
# instrumented command line in BUILD/profile-training, runs it over the
# training texts below, then configures BUILD with the profiles it wrote and
# builds the given targets (everything when none are given).
# usage: scripts/release-build.sh BUILD [cmake option ...] [-- target ...]
# env: KELVARA_JOBS (default: all cores), KELVARA_PGO=0 builds without profiles
#      (also where the compiler is not gcc).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done
jobs=${KELVARA_JOBS:-$(nproc)}
profiles=$(realpath -m "$build/profiles")
release=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF)

compiler=${CXX:-c++}
if [ "${KELVARA_PGO:-1}" = 0 ] || ! "$compiler" --version 2>/dev/null | grep -q "Free Software Foundation"; then
  cmake -S . -B "$build" "${release[@]}" -DKELVARA_PROFILE_USE= "${options[@]}" >/dev/null
else
  training="$build/profile-training"
  cmake -S . -B "$training" "${release[@]}" -DKELVARA_BUILD_STUDIO=OFF \
    -DKELVARA_PROFILE_GENERATE="$profiles" >/dev/null
  cmake --build "$training" -j"$jobs" --target kelvara_cli
  # Counts of an earlier training would add to these.
  rm -rf "$profiles"
  kelvara="$training/bin/kelvara"
  # The sample must translate: a training binary that cannot would leave
  # profiles of its start-up alone.
  "$kelvara" -q -p cn_current -f samples/lesson.md >/dev/null
  # Chinese prose, marks, numbers and Latin in both Chinese codes, Markdown
  # structure, and Japanese: what real documents spend their time in. Exit
  # statuses do not matter here, only the paths run.
  for file in samples/*.md tests/data/zh/jieba_sentences.txt tests/data/golden/zh_*.txt \
      tests/data/golden/md_real_text.txt tests/data/input/*.md tests/data/word/*.md; do
    for profile in cn_current cn_ncb; do
      "$kelvara" -q -p "$profile" -f "$file" >/dev/null 2>&1 || true
    done
  done
  "$kelvara" -q -p cn_current -t brf -f samples/lesson.md >/dev/null 2>&1 || true
  # The Chinese texts again as one long document, on one core (one thread):
  # in a book most words and pairs of words have been met before and the
  # memos answer them, where each short file above meets its words anew.
  long="$training/long_zh.txt"
  cat tests/data/zh/jieba_sentences.txt tests/data/golden/zh_*.txt \
    tests/data/golden/md_real_text.txt >"$long"
  core=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //; s/[-,].*//') || core=
  if [ -n "$core" ]; then
    taskset -c "$core" "$kelvara" -q -p cn_current -f "$long" >/dev/null 2>&1 || true
  else
    "$kelvara" -q -p cn_current -f "$long" >/dev/null 2>&1 || true
  fi
  for file in tests/data/golden/ja_*.txt; do
    "$kelvara" -q -p ja_current -f "$file" >/dev/null 2>&1 || true
  done
  if ! compgen -G "$profiles/*.gcda" >/dev/null; then
    echo "the training wrote no profiles" >&2
    exit 1
  fi
  cmake -S . -B "$build" "${release[@]}" -DKELVARA_PROFILE_USE="$profiles" "${options[@]}" >/dev/null
  # Ninja does not see the profiles as inputs of the objects: after a
  # training that changed them, a build in place kept the objects of the old
  # ones. Those are cleaned, and the compiler cache (which hashes the
  # profiles) serves whatever a changed count left alike.
  digest=$(cat "$profiles"/*.gcda | sha256sum | cut -d' ' -f1)
  stamp="$build/profile-digest"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$digest" ]; then
    cmake --build "$build" --target clean >/dev/null
  fi
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j"$jobs" --target "${targets[@]}"
else
  cmake --build "$build" -j"$jobs"
fi
if [ -n "${digest-}" ]; then
  echo "$digest" >"$stamp"
fi
