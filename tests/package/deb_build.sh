#!/usr/bin/env bash
# Builds the Debian package with cpack from the program as built, and checks its control data
# and its contents: the package the other package tests install.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

need_command cpack dpkg-deb dpkg-shlibdeps
[ -x "$SCANWERK_BINARY" ] || { echo "FAIL: the program $SCANWERK_BINARY is not built" >&2; exit 1; }

rm -rf "$SCANWERK_DEB_DIR"
mkdir -p "$SCANWERK_DEB_DIR"
# cpack first brings the build up to date (nothing to do after the build that ctest follows),
# then installs into its staging folder below the output folder and packs.
if ! cpack --config "$SCANWERK_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$SCANWERK_DEB_DIR" \
  >"$SCANWERK_DEB_DIR/cpack.log" 2>&1; then
  cat "$SCANWERK_DEB_DIR/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
rm -rf "$SCANWERK_DEB_DIR/_CPack_Packages"
deb="$(the_deb)"
echo "built $deb"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "scanwerk_11.11.1999_${arch}.deb" ] || fail "file name $(basename "$deb")"
[ "$(field Package)" = scanwerk ] || fail "Package: $(field Package)"
[ "$(field Version)" = 11.11.1999 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
case "$SCANWERK_MAINTAINER_DEFAULT" in
  *"<"*">"*) maintainer="$SCANWERK_MAINTAINER_DEFAULT" ;;
  *) maintainer="The Scanwerk developers <$SCANWERK_MAINTAINER_DEFAULT>" ;;
esac
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
dpkg-deb -I "$deb" control | grep -q '^ \.$' || fail "the description has no paragraphs"

plugin=()
if [ "$SCANWERK_WITH_QT" = ON ]; then
  plugin=("$(dirname "$SCANWERK_BINARY")/scanwerk-desktop.so")
  [ -f "${plugin[0]}" ] || fail "the desktop plug-in ${plugin[0]} is not built"
fi

# Dependencies from the libraries the program links: every package that holds a library the
# program names is a dependency; libc6 comes with a lowest version.
depends="$(field Depends)"
echo "Depends: $depends"
grep -qE '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends lacks libc6: $depends"
while read -r library; do
  owner=""
  for candidate in "$library" "$(realpath "$library")" "${library#/usr}"; do
    owner="$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1)"
    [ -z "$owner" ] || break
  done
  [ -n "$owner" ] || { fail "no package holds $library, which the program links"; continue; }
  grep -qE "(^|, )${owner//+/\\+}( |,|$)" <<<"$depends" ||
    fail "Depends lacks $owner, which holds $library"
done < <(
  # The libraries the program and its desktop plug-in name themselves (NEEDED), where the loader
  # finds them.
  for elf in "$SCANWERK_BINARY" "${plugin[@]}"; do
    needed="$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
    ldd "$elf" | awk -v needed="$needed" '
      BEGIN { split(needed, names, "\n"); for (i in names) wanted[names[i]] = 1 }
      $2 == "=>" && ($1 in wanted) && $3 ~ /^\// { print $3 }'
  done
)
# The program itself names no library of the desktop's: a terminal run loads none of them.
if readelf -d "$SCANWERK_BINARY" | grep -E '\(NEEDED\).*\[(libQt|libGL|libEGL|libpulse|libxcb)'; then
  fail "the program links a library of the desktop's"
fi
if [ "$SCANWERK_WITH_QT" = ON ]; then
  grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks Qt: $depends"
  grep -qE '(^|, )qt6-translations-l10n(,|$)' <<<"$depends" ||
    fail "Depends lacks Qt's translations (the German dialog texts): $depends"
fi

# Contents: exactly our files, below /usr, owned by root, with the usual modes; no maintainer
# scripts (nothing to run on install or removal: the desktop, icon and manual page caches are
# refreshed by the triggers of the packages that own them).
diff <(expected_files) <(package_files "$deb") >&2 || fail "the package holds other files"
while read -r mode owner _ _ _ path; do
  case "$path" in
    */) want=drwxr-xr-x ;;
    ./usr/bin/scanwerk | ./usr/lib/scanwerk/scanwerk-notify) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
  case "$path" in ./ | ./usr/*) ;; *) fail "$path lies outside /usr" ;; esac
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -tv)
control="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '^\./$' | LC_ALL=C sort | tr '\n' ' ')"
[ "$control" = "./control ./md5sums " ] || fail "the control part holds more: $control"
# The program, its notifier and its plug-in are stripped; their debugging data stay in the build.
packaged="$(mktemp)"
for file in ./usr/bin/scanwerk ./usr/lib/scanwerk/scanwerk-notify \
  ${plugin[0]:+./usr/lib/scanwerk/plugins/scanwerk-desktop.so}; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "$file" >"$packaged"
  if readelf -S "$packaged" | grep -qE '\.(symtab|debug_info|comment)'; then
    fail "the packaged $file is not stripped"
  fi
done
rm -f "$packaged"

finish
