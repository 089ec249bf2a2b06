#!/bin/sh
# Rebuilds the score fixtures that real notation software wrote:
#   scale.mid, voices.mid, features.mid    abc2midi from the .abc files
#   minuet_musescore.musicxml / .mxl       MuseScore 3's export of minuet.musicxml
#   scale_musescore.mxl, voices_musescore.mxl
#                                          MuseScore 3's MIDI import, exported
# Needs Debian's abcmidi and musescore3 (test-data tools only: nothing in the
# build uses them). MuseScore runs without a display. Run from this folder.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$work"
export HOME="$work"

for tune in scale voices features; do
  abc2midi "$tune.abc" -o "$tune.mid" >/dev/null
done

musescore() {
  # A fresh settings folder keeps a user's MuseScore preferences out of the
  # exported files.
  timeout 120 mscore3 -o "$work/$2" "$1" >/dev/null 2>&1
  cp "$work/$2" "$2"
}

musescore minuet.musicxml minuet_musescore.musicxml
musescore minuet.musicxml minuet_musescore.mxl
musescore scale.mid scale_musescore.mxl
musescore voices.mid voices_musescore.mxl
