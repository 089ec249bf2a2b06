#!/bin/sh
# Rebuilds legacy.doc (a Word 97 file written by LibreOffice) from legacy.txt.
# Needs Debian's libreoffice-writer-nogui. Run from this folder.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to doc \
  --outdir "$work" legacy.txt
cp "$work/legacy.doc" legacy.doc
