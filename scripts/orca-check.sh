#!/usr/bin/env bash
# Runs the studio under the Orca screen reader on each case of tests/orca/ and checks what Orca
# would say (see the first lines of each case). Each case runs RUNS times (default 3) from a
# fresh folder holding a copy of samples/lesson.md (and whatever CASE.setup, when there is one,
# leaves there; XDG_CONFIG_HOME is a folder inside it), opening lesson.md, or the file
# CASE.open names when there is one; the script fails if any run fails.
# Needs the release build (./scripts/build.sh) and an Orca driver that prints what Orca says:
#   ORCA_SPEECH=/path/to/orca_speech.py ./scripts/orca-check.sh [CASE.steps ...]
# (default: orca_speech.py in ../shared/tools beside the checkout). The driver's own packages:
# xvfb dbus at-spi2-core python3-pyatspi python3-gi orca xdotool xclip openbox x11-utils, installed
# with apt-get when missing.
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
driver=${ORCA_SPEECH:-$top/../shared/tools/orca_speech.py}
# Absolute, so that the program is found from each case's own folder.
build=$(realpath -m "${KELVARA_RELEASE_BUILD_DIR:-build-release}")
runs=${RUNS:-3}
if [ ! -f "$driver" ]; then
  echo "orca-check: no Orca driver at $driver (set ORCA_SPEECH)" >&2
  exit 2
fi
if [ ! -x "$build/bin/KelvaraStudio" ]; then
  echo "orca-check: no studio at $build/bin/KelvaraStudio (run ./scripts/build.sh)" >&2
  exit 2
fi
# The driver's packages, installed when missing as the other scripts do.
missing=()
for p in xvfb dbus at-spi2-core python3-pyatspi python3-gi orca xdotool xclip openbox x11-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(tests/orca/*.steps)
export PATH="$build/bin:$PATH"
failed=0
for steps in "${cases[@]}"; do
  for run in $(seq 1 "$runs"); do
    scratch=$(mktemp -d)
    cp samples/lesson.md "$scratch/"
    # The case's own settings folder: a case may leave settings there (an AI
    # key), and none reads the user's own.
    export XDG_CONFIG_HOME="$scratch/.config"
    mkdir -p "$XDG_CONFIG_HOME"
    # A case may prepare its folder (e.g. leave files a previous run left behind).
    setup="${steps%.steps}.setup"
    [ -f "$setup" ] && (cd "$scratch" && sh "$top/$setup")
    file=lesson.md
    open="${steps%.steps}.open"
    [ -f "$open" ] && file=$(head -n 1 "$open")
    if (cd "$scratch" && /usr/bin/python3 "$driver" --timeout 150 "$top/$steps" KelvaraStudio "$file" \
          >"$scratch/out.txt" 2>&1); then
      echo "pass: $steps (run $run)"
    else
      echo "FAIL: $steps (run $run)"
      sed 's/^/    /' "$scratch/out.txt" | tail -25
      failed=1
    fi
    rm -rf "$scratch"
  done
done
exit $failed
