# Shared by the package tests: reporting, the package at hand and what it must hold.
# The tests get their paths from the environment (tests/package/CMakeLists.txt sets it).

failures=0

# A failed check: reported, and the test fails at its end.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A facility is missing: the test is skipped (ctest's SKIP_RETURN_CODE) with the reason.
skip() {
  echo "SKIPPED: $*"
  exit 77
}

# Ends the test: 0 when every check held.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks held"
  exit 0
}

need_root() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (dpkg into a private root, chroot, mounts)"
}

need_command() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
}

# The one package that package_deb_build left in SCANWERK_DEB_DIR.
the_deb() {
  local debs=("$SCANWERK_DEB_DIR"/scanwerk_*.deb)
  if [ ! -f "${debs[0]}" ]; then
    skip "no package in $SCANWERK_DEB_DIR: package_deb_build did not build one"
  fi
  [ "${#debs[@]}" -eq 1 ] || { echo "FAIL: more than one package: ${debs[*]}" >&2; exit 1; }
  echo "${debs[0]}"
}

# The files (not folders) the package must install, relative to the root, sorted.
expected_files() {
  {
    echo usr/bin/scanwerk
    [ "$SCANWERK_WITH_QT" = ON ] && echo usr/lib/scanwerk/plugins/scanwerk-desktop.so
    echo usr/lib/scanwerk/scanwerk-notify
    echo usr/lib/systemd/user/scanwerk-check@.service
    echo usr/lib/systemd/user/scanwerk-check@.timer
    echo usr/share/applications/scanwerk.desktop
    echo usr/share/doc/scanwerk/changelog.gz
    echo usr/share/doc/scanwerk/copyright
    [ -f "$SCANWERK_SOURCE_DIR/resources/scanwerk.png" ] &&
      echo usr/share/icons/hicolor/32x32/apps/scanwerk.png
    local icon size
    for icon in "$SCANWERK_SOURCE_DIR"/resources/scanwerk-*.png; do
      [ -f "$icon" ] || continue
      size="${icon##*/scanwerk-}"
      size="${size%.png}"
      echo "usr/share/icons/hicolor/${size}x${size}/apps/scanwerk.png"
    done
    [ -f "$SCANWERK_SOURCE_DIR/resources/scanwerk.svg" ] &&
      echo usr/share/icons/hicolor/scalable/apps/scanwerk.svg
    echo usr/share/man/de/man1/scanwerk.1.gz
    echo usr/share/man/man1/scanwerk.1.gz
  } | LC_ALL=C sort
}

# The files (not folders) in a package, relative to the root, sorted.
package_files() {
  dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort
}

# Checks what an installed tree below $1 holds for the package $2: the program answers --version
# and --help, the desktop entry and the manual pages pass their checkers, the icons are what the
# theme expects. The calling test defines run_installed, which runs the installed program with
# the libraries of the system it is installed on.
check_installed_tree() {
  local root="$1" deb="$2" out status
  local bin="$root/usr/bin/scanwerk" version
  version="$(dpkg-deb -f "$deb" Version)"
  local err_file
  err_file="$(mktemp)"

  # --version and --help need no display and ask nothing.
  out="$(run_installed --version </dev/null 2>"$err_file")" && status=0 || status=$?
  [ "$status" -eq 0 ] || fail "--version: exit status $status ($(cat "$err_file"))"
  [ "$out" = "Scanwerk V$version" ] ||
    fail "--version printed '$out', the package's version is $version"
  [ ! -s "$err_file" ] || fail "--version wrote to standard error: $(cat "$err_file")"
  rm -f "$err_file"

  out="$(run_installed --help </dev/null)" && status=0 || status=$?
  [ "$status" -eq 0 ] || fail "--help: exit status $status"
  local term
  for term in "scanwerk [ORDNER]" "--version" SCANWERK_MAINTAINER SCANWERK_UI SCANWERK_CACHE \
    "(Vorgabe: $SCANWERK_MAINTAINER_DEFAULT)" "English:"; do
    grep -qF -- "$term" <<<"$out" || fail "--help does not mention '$term'"
  done

  [ -x "$bin" ] || fail "$bin is not executable"

  # The desktop entry: no errors and no warnings (hints are fine).
  local entry="$root/usr/share/applications/scanwerk.desktop" report
  report="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $report"
  if grep -E ': (error|warning):' <<<"$report"; then fail "desktop entry: $report"; fi
  grep -qx 'Exec=scanwerk' "$entry" || fail "the desktop entry does not start plain scanwerk"
  grep -qx 'Icon=scanwerk' "$entry" || fail "the desktop entry names another icon"

  # The manual pages: groff's and man's warnings count as failures.
  local page warnings
  for page in "$root/usr/share/man/man1/scanwerk.1.gz" "$root/usr/share/man/de/man1/scanwerk.1.gz"; do
    [ -f "$page" ] || { fail "missing manual page $page"; continue; }
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "manual page $page: $warnings"
    if zcat "$page" | grep -n '@[A-Z_]*@'; then fail "$page holds an unreplaced placeholder"; fi
    zcat "$page" | grep -qF "Scanwerk V$version" ||
      fail "$page does not carry the version"
    zcat "$page" | grep -qF -- "$SCANWERK_MAINTAINER_DEFAULT" ||
      fail "$page does not name the built-in maintainer address"
  done
  LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/usr/share/man/de/man1/scanwerk.1.gz" \
    2>/dev/null | grep -q 'RÜCKGABEWERT' || fail "the German page does not render its umlauts"

  # The icons: each picture in the theme's <N>x<N> folders is N by N; the scalable one draws.
  local png size
  for png in "$root"/usr/share/icons/hicolor/*x*/apps/scanwerk.png; do
    [ -f "$png" ] || continue
    size="${png%/apps/scanwerk.png}"
    size="${size##*/}"
    [ "$(identify -format '%wx%h' "$png")" = "$size" ] || fail "$png is not $size"
  done
  local svg="$root/usr/share/icons/hicolor/scalable/apps/scanwerk.svg"
  if [ -f "$svg" ]; then
    if command -v rsvg-convert >/dev/null 2>&1; then
      local drawn
      drawn="$(mktemp --suffix=.png)"
      rsvg-convert -w 32 -h 32 "$svg" -o "$drawn" || fail "$svg cannot be drawn"
      rm -f "$drawn"
    else
      echo "note: rsvg-convert (librsvg2-bin) is not installed; $svg only checked for <svg"
      grep -q '<svg' "$svg" || fail "$svg is no SVG picture"
    fi
  fi
  [ -f "$root/usr/share/icons/hicolor/32x32/apps/scanwerk.png" ] || [ -f "$svg" ] ||
    fail "no icon for Icon=scanwerk in the hicolor theme"

  head -n 1 "$root/usr/share/doc/scanwerk/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable form"
}

# A fresh Debian 12 system: debootstrap's minimal base, made once as a tar file in
# $SCANWERK_DEBOOTSTRAP_CACHE. Sets cache and base (the tar file); returns 77 (skip) without a
# mirror, 1 when debootstrap fails.
debian_base() {
  cache="$SCANWERK_DEBOOTSTRAP_CACHE"
  local mirror="${SCANWERK_DEBIAN_MIRROR:-}"
  # Without a mirror given, the one this machine's own apt configuration names for Debian.
  if [ -z "$mirror" ]; then
    mirror="$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)"
  fi
  if [ -z "$mirror" ]; then
    mirror="$(awk '$1 == "deb" && $2 ~ /^http/ && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
  fi
  if [ -z "$mirror" ]; then
    echo "SKIPPED: no Debian mirror in this machine's apt configuration (set SCANWERK_DEBIAN_MIRROR)"
    return 77
  fi
  mirror="${mirror%/}"
  base="$cache/bookworm-minbase.tar"
  mkdir -p "$cache"

  # Made once; the lock keeps two runs from making it at the same time.
  (
    flock 9
    [ -f "$base" ] && exit 0
    work="$cache/bootstrap"
    rm -rf "$work"
    echo "making the Debian 12 base system in $work (once) ..."
    if ! debootstrap --variant=minbase bookworm "$work" "$mirror" >"$cache/debootstrap.log" 2>&1; then
      tail -n 20 "$cache/debootstrap.log" >&2
      exit 1
    fi
    # A fresh installation also takes the point-release updates and the security updates.
    {
      echo "deb $mirror bookworm-updates main"
      echo "deb ${mirror%/debian}/debian-security bookworm-security main"
    } >>"$work/etc/apt/sources.list"
    tar -C "$work" -cf "$base.part" . && mv "$base.part" "$base" && rm -rf "$work"
  ) 9>"$cache/lock" || { echo "FAIL: debootstrap could not make the base system" >&2; return 1; }
}

# Runs a command inside the system below $root, with its own /proc, in a mount and process
# namespace of its own: the mounts go away with the command, whatever way it ends. The namespace
# starts with a copy of every mount of the machine; the copies of FUSE mounts are let go at once,
# so that a filesystem that another test unmounts meanwhile can end.
in_system() {
  unshare --mount --pid --fork --kill-child -- sh -c \
    'root="$1"; shift
     awk '"'"'$0 ~ / - fuse/ {print $5}'"'"' /proc/self/mountinfo | sort -r |
       while read -r point; do umount -l "$(printf "%b" "$point")" 2>/dev/null || true; done
     mount -t proc proc "$root/proc" && exec chroot "$root" "$@"' \
    sh "$root" env -u DISPLAY -u WAYLAND_DISPLAY "$@"
}
