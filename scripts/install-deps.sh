#!/usr/bin/env bash
# Installs what Scanwerk needs on Debian 12; installs nothing that is there.
#
#   scripts/install-deps.sh --run   only what building and running the program needs
#   scripts/install-deps.sh         that, and every tool the tests and benchmarks use
set -euo pipefail

# Building and running: the compiler, CMake, Qt with its German translations, xcb and
# libpulse-simple (the tone), libxml2 (Thunar's actions file), nlohmann-json (the JSON Lines,
# header-only), sd-bus (the notice at the end of a run), SQLite and xxHash (the checksum
# manifest), xdg-open (the mail hand-over).
run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev libxcb1-dev
  libpulse-dev
  libxml2-dev
  nlohmann-json3-dev
  libsystemd-dev libsqlite3-dev libxxhash-dev
  xdg-utils
)
# Testing and measuring.
test_packages=(
  git clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev liburing-dev
  libpng-dev
  libfuse3-dev fuse3
  xvfb xauth xdotool xclip x11-utils imagemagick twm
  tmux locales
  systemd
  desktop-file-utils man-db libglib2.0-bin libxml2-utils
  thunar python3-pyatspi dbus-daemon
  valgrind time debootstrap librsvg2-bin lintian
  g++-mingw-w64-x86-64-posix wine64 nsis
)

packages=("${run_packages[@]}")
case "${1:-}" in
  --run) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 64 ;;
esac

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
