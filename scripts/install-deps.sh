#!/usr/bin/env bash
# Installs what building and testing Scanwerk needs on Debian 12; installs nothing that is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev libpng-dev
  libpulse-dev
  libfuse3-dev fuse3
  xvfb xauth xdotool xclip x11-utils imagemagick twm libxcb1-dev
  tmux
  desktop-file-utils man-db libglib2.0-bin libxml2-utils
  valgrind time debootstrap librsvg2-bin xdg-utils
  g++-mingw-w64-x86-64-posix wine64 nsis
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
