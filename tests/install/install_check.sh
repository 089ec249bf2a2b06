#!/usr/bin/env bash
# Installs a build into a scratch prefix, checks the layout (library, public
# headers, data) and builds and runs a small program against the installed
# engine, from a folder unrelated to the source and build trees.
# With the studio built, it also checks that the installed KelvaraStudio
# finds its libraries beside itself and starts.
# usage: install_check.sh BUILD_DIR CXX SANITIZE(ON|OFF) [STUDIO(ON|OFF)]
set -euo pipefail
build=$1 cxx=$2 sanitize=$3 studio=${4:-OFF}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
for f in lib/libkelvara.so lib/libkelvara_support.so include/kelvara/core/data_root.hpp include/kelvara/api/profiles.hpp \
         include/kelvara/ir/document.hpp share/kelvara/profiles/cn_current.json share/kelvara/resources; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# Nothing installed searches the current folder for its libraries.
cmake "-DDIRS=$prefix/bin;$prefix/lib" -DREADELF=readelf -P "$here/no_empty_runpath.cmake" >/dev/null ||
  fail "an installed program or library has an empty RUNPATH entry"
[ -e "$prefix/include/kelvara/profiles" ] && fail "data installed among the headers"
if find "$prefix/include" -type f ! -name '*.hpp' | grep -q .; then fail "non-header files under include/"; fi
# Exactly the public headers are installed, none of the internal ones.
installed=$(cd "$prefix/include/kelvara" && find . -type f -name '*.hpp' | sed 's|^\./||' | sort)
listed=$(grep -v '^#' "$here/../../kelvara/public_headers.txt" | grep . | sort)
[ "$installed" = "$listed" ] || fail "installed headers differ from kelvara/public_headers.txt:
$(diff <(echo "$listed") <(echo "$installed") || true)"

flags=(-std=c++20)
if [ "$sanitize" = ON ]; then flags+=(-fsanitize=address,undefined); fi
"$cxx" "${flags[@]}" "$here/installed_consumer.cpp" -I"$prefix/include" -L"$prefix/lib" -lkelvara -lkelvara_support \
  -Wl,-rpath,"$prefix/lib" -o "$prefix/consumer"
# The support library stands alone: a program of its headers links it only.
"$cxx" "${flags[@]}" "$here/support_consumer.cpp" -I"$prefix/include" -L"$prefix/lib" -lkelvara_support \
  -Wl,-rpath,"$prefix/lib" -o "$prefix/support_consumer"
env -u LD_LIBRARY_PATH readelf -d "$prefix/support_consumer" | grep -q 'NEEDED.*libkelvara\.so' &&
  fail "the support consumer links the engine"
cd /
ASAN_OPTIONS=detect_leaks=1 "$prefix/consumer" "$prefix/share/kelvara"
ASAN_OPTIONS=detect_leaks=1 "$prefix/support_consumer" || fail "the support consumer failed"

# The installed command line runs from the prefix, with every library it
# links found (the engine beside it, the allocator from the system).
[ -x "$prefix/bin/kelvara" ] || fail "missing bin/kelvara"
libs=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/kelvara")
if grep -q 'not found' <<<"$libs"; then fail "bin/kelvara links a library not found: $libs"; fi
where=$(realpath -q "$(awk '$1 ~ "^libkelvara.so" {print $3}' <<<"$libs")" || true)
case "$where" in
  "$(realpath "$prefix")"/lib/*) ;;
  *) fail "bin/kelvara loads libkelvara.so from '$where', not from the prefix" ;;
esac
cells=$(printf '\xe4\xb8\xad\xe6\x96\x87\n' |
  env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/kelvara" -p cn_current -q) ||
  fail "the installed kelvara failed on a short text"
python3 -c 'import sys; t=sys.argv[1].strip(); assert t and all(0x2800 <= ord(c) <= 0x28ff or c.isspace() for c in t), t' \
  "$cells" || fail "the installed kelvara wrote no braille: '$cells'"

# The updater sits in its own folder of the program folder (bin/), and the
# inventory generated at install time lists it and itself.
[ -x "$prefix/bin/KelvaraUpdater/KelvaraUpdater" ] || fail "missing bin/KelvaraUpdater/KelvaraUpdater"
inventory="$prefix/bin/kelvara_ide/shipped_files.json"
[ -e "$inventory" ] || fail "missing bin/kelvara_ide/shipped_files.json"
for listed in KelvaraUpdater/KelvaraUpdater kelvara_ide/shipped_files.json; do
  grep -q "\"$listed\"" "$inventory" || fail "the inventory does not list $listed"
done
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["schema_version"] == 1 and d["roots"] == ["kelvara_ide"]' "$inventory" ||
  fail "the inventory is not the expected JSON"

[ "$studio" = ON ] || exit 0
for f in bin/KelvaraStudio lib/libkelvara_ide.so; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# The launcher and the studio library find what they link in the prefix
# itself, through paths relative to their own files.
readelf -d "$prefix/bin/KelvaraStudio" | grep -q 'R.*PATH.*\$ORIGIN/../lib' ||
  fail "KelvaraStudio has no RPATH relative to itself"
readelf -d "$prefix/lib/libkelvara_ide.so" | grep -q 'R.*PATH.*\$ORIGIN' ||
  fail "libkelvara_ide.so has no RPATH relative to itself"
for lib in libkelvara_ide.so libkelvara.so; do
  where=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/KelvaraStudio" | awk -v l="$lib" '$1 ~ "^"l {print $3}')
  where=$(realpath -q "$where" || true)
  case "$where" in
    "$(realpath "$prefix")"/lib/*) ;;
    *) fail "KelvaraStudio loads $lib from '$where', not from the prefix" ;;
  esac
done
# Started from an unrelated folder with a file, the studio keeps running
# until stopped (a library it cannot find would end it at once).
run=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-studio-run-XXXXXX")
trap 'rm -rf "$prefix" "$run"' EXIT
printf '# Lesson\n\nThe first paragraph.\n' > "$run/lesson.md"
cd "$run"
rc=0
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
  timeout -s TERM 20 "$prefix/bin/KelvaraStudio" lesson.md >"$run/out.txt" 2>&1 || rc=$?
[ "$rc" = 124 ] || fail "KelvaraStudio ended early with status $rc: $(cat "$run/out.txt")"
