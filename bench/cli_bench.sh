#!/usr/bin/env bash
# The `kelvara` command line against liblouis's lou_translate with the
# current-Chinese-braille table zhcn-cbs.ctb, side by side in one run on the
# same large Chinese text (the zh_CN manual pages of manpages-zh): the whole
# process, start-up included, and start-up alone on a short text, printed as
# ratios with peak memory. Not a test: it prints numbers and judges nothing
# but the two aims (faster on the whole run, start-up within 50 ms).
# env: KELVARA_BENCH_BUILD_DIR (default build-bench), KELVARA_JOBS (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
command -v lou_translate >/dev/null || missing+=(liblouis-bin)
[ -e /usr/share/liblouis/tables/zhcn-cbs.ctb ] || missing+=(liblouis-data)
[ -d /usr/share/man/zh_CN ] || missing+=(manpages-zh)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
build=${KELVARA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${KELVARA_JOBS:-$(nproc)}" --target kelvara_cli >/dev/null
exec python3 bench/cli_bench.py "$build/bin/kelvara" "$(command -v lou_translate)"
