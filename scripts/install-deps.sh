#!/usr/bin/env bash
# Installs the Debian 12 packages the build and tests need, only when some are missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang-14 libclang-rt-14-dev clang-format-14
  libgtest-dev libgmock-dev
  nlohmann-json3-dev
  libexpat1-dev
  libicu-dev
  libssl-dev
  libcurl4-openssl-dev
  python3 python3-jieba
  unicode-data rime-data-terra-pinyin opencc bzip2
  libmecab-dev mecab-ipadic-utf8 unidic-mecab
  libzip-dev
  libmimalloc-dev
  libpng-dev libjpeg-dev
  librsvg2-2 libcairo2
  libreoffice-writer-nogui qpdf
  qt6-base-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
