#!/usr/bin/env bash
# Installs the package the way a user does, `apt-get install ./scanwerk_*.deb`, on a fresh
# Debian 12 system (debootstrap's minimal base, kept as a tar file below the build folder and
# unpacked anew for every run), runs the installed program there with nothing but its declared
# dependencies, then purges it: nothing of it stays.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

need_root
need_command debootstrap unshare chroot tar flock dpkg-deb desktop-file-validate man identify
deb="$(the_deb)" || exit $?

debian_base || exit $?

root="$(mktemp -d "$cache/root.XXXXXX")"
trap 'rm -rf --one-file-system "$root"' EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/"

run_installed() { in_system /usr/bin/scanwerk "$@"; }

if ! log="$(in_system sh -c 'apt-get update -q &&
  cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./scanwerk_*.deb' 2>&1)"; then
  echo "$log" | tail -n 30 >&2
  fail "apt-get could not install the package"
  finish
fi
grep -E '^Setting up scanwerk' <<<"$log"
[ "$(in_system dpkg-query -W -f='${Status}' scanwerk)" = "install ok installed" ] ||
  fail "dpkg does not report the package installed"

# Qt's German translation came with the package (the folder dialog and the boxes' buttons).
if [ "$SCANWERK_WITH_QT" = ON ] && [ -z "$(find "$root/usr/share/qt6/translations" -name qtbase_de.qm 2>/dev/null)" ]; then
  fail "no qtbase_de.qm on the fresh system after installing the package"
fi

# Every library the program needs came with the declared dependencies.
missing="$(in_system ldd /usr/bin/scanwerk | grep 'not found')"
if [ "$SCANWERK_WITH_QT" = ON ]; then
  missing+="$(in_system ldd /usr/lib/scanwerk/plugins/scanwerk-desktop.so | grep 'not found')"
fi
[ -z "$missing" ] || fail "libraries missing on a fresh system: $missing"

check_installed_tree "$root" "$deb"

# Real runs of the terminal front end, unattended: a small tree reads without errors, the
# report goes to standard output; a missing folder named with a final "/" cannot be listed.
mkdir -p "$root/tmp/tree/unter"
printf 'Inhalt\n' >"$root/tmp/tree/a.txt"
head -c 300000 /dev/urandom >"$root/tmp/tree/unter/b.bin"
report="$(SCANWERK_UI=terminal in_system /usr/bin/scanwerk /tmp/tree </dev/null 2>/dev/null)" &&
  status=0 || status=$?
[ "$status" -eq 0 ] || fail "a run over a readable tree ended with $status"
header="$(head -n 1 <<<"$report")"
grep -qE '^Scanwerk V11\.11\.1999, [0-9]{2}\.[0-9]{2}\.[0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}, Pfad=/tmp/tree/$' \
  <<<"$header" || fail "the report begins with '$header'"
SCANWERK_UI=terminal in_system /usr/bin/scanwerk /tmp/nichtda/ </dev/null >/dev/null 2>&1 &&
  status=0 || status=$?
[ "$status" -eq 1 ] || fail "a run over a missing folder ended with $status, not 1"

# Purged, nothing of ours stays.
in_system sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q scanwerk' >/dev/null 2>&1 ||
  fail "apt-get could not purge the package"
status="$(in_system dpkg-query -W -f='${Status}' scanwerk 2>/dev/null || true)"
case "$status" in "" | "unknown ok not-installed" | "purge ok not-installed") ;;
  *) fail "after the purge dpkg still knows the package as '$status'" ;;
esac
while read -r path; do
  [ ! -e "$root/$path" ] || fail "left after the purge: /$path"
done < <(package_files "$deb")
left="$(cd "$root" && find . -path ./proc -prune -o -path ./tmp -prune -o -path ./var/log -prune \
  -o -iname '*scanwerk*' -print)"
[ -z "$left" ] || fail "left after the purge: $left"

finish
