#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as
# .clang-format says (clang-format 14); changes nothing. Fixture files under
# tests/data/ are data and are left out.
# usage: scripts/check-format.sh [REPO_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format (14) is not installed" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' ':!:tests/data/**')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no tracked C++ files found" >&2
  exit 2
fi
# One clang-format run per file, in parallel; each prints the file's name
# when it would change it.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' "$format" | sort)
if [ ${#bad[@]} -eq 0 ]; then
  echo "check-format: ${#files[@]} files formatted as .clang-format says"
  exit 0
fi
printf 'needs formatting: %s\n' "${bad[@]}" >&2
echo "check-format: ${#bad[@]} of ${#files[@]} files differ; run clang-format -i on them" >&2
exit 1
