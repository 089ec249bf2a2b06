#!/usr/bin/env bash
# The `kelvara` command line against its peers, side by side in one run on
# the same text: liblouis's lou_translate with the Chinese table zh-chn.ctb on
# Chinese text (the zh_CN manual pages of manpages-zh) at 1 and 16 MB, peak
# memory per input character, start-up alone on a short text, and Japanese
# text (the ja manual pages) against MeCab alone. Prints ratios; judges
# nothing. Not a test.
# env: KELVARA_BENCH_BUILD_DIR (default build-bench), KELVARA_JOBS (default: all cores),
#      KELVARA_BENCH_SIZES (default 1,16: MB of Chinese text), KELVARA_BENCH_REPEAT (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
command -v lou_translate >/dev/null || missing+=(liblouis-bin)
[ -e /usr/share/liblouis/tables/zh-chn.ctb ] || missing+=(liblouis-data)
[ -d /usr/share/man/zh_CN ] || missing+=(manpages-zh)
[ -d /usr/share/man/ja ] || missing+=(manpages-ja)
command -v mecab >/dev/null || missing+=(mecab mecab-ipadic-utf8)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
build=${KELVARA_BENCH_BUILD_DIR:-build-bench}
./scripts/release-build.sh "$build" -- kelvara_cli >/dev/null
exec python3 bench/cli_bench.py "$build/bin/kelvara" "$(command -v lou_translate)" \
  "$(command -v mecab)" --sizes "${KELVARA_BENCH_SIZES:-1,16}" \
  --repeat "${KELVARA_BENCH_REPEAT:-3}"
