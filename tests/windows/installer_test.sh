#!/usr/bin/env bash
# The installer under Wine, in the session wine_x_run.sh made: a silent install (/S) for the
# user, which also writes the folder menu entry, the program run from the installed place (a
# whole unattended run, and the registration of the folder menu entry as the program writes it),
# then the silent uninstall, which removes the files, the Start menu entry, the folder menu keys
# and its own entry.
#   installer_test.sh SCANWERK-SETUP.EXE SCANWERK-WINDOWS.ZIP
set -uo pipefail
setup="$(realpath "$1")"
zip="$(realpath "$2")"
wine="$SCANWERK_WINE"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_contains() { case "$1" in *"$2"*) ;; *) fail "$3: '$2' not in: $1" ;; esac; }
work="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-setup-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Windows folders of the prefix's user, as Linux paths.
windows_folder() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_app_data="$(windows_folder LOCALAPPDATA)"
app_data="$(windows_folder APPDATA)"
installed="$local_app_data\\Programs\\Scanwerk\\scanwerk.exe"
installed_unix="$(unix_path "$installed")"
uninstaller_unix="$(unix_path "$local_app_data\\Programs\\Scanwerk\\uninstall.exe")"
shortcut_unix="$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Scanwerk.lnk")"
[ -n "$installed_unix" ] || fail "no Windows folders in the prefix"

"$wine" "$setup" /S
status=$?
[ "$status" -eq 0 ] || fail "silent install: exit status $status"
[ -f "$installed_unix" ] || fail "not installed: $installed"
[ -f "$uninstaller_unix" ] || fail "no uninstaller"
[ -f "$shortcut_unix" ] || fail "no Start menu entry"
expect_contains "$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Scanwerk' /v UninstallString 2>/dev/null)" \
  "uninstall.exe" "the uninstaller in the list of installed programs"
# The folder menu entry, on folders and drives, as the last page offers it (checked).
for class in Directory Drive; do
  verb="$("$wine" reg query "HKCU\\Software\\Classes\\$class\\shell\\Testlesen" /s 2>/dev/null | tr -d '\r')"
  expect_contains "$verb" "Testlesen" "the menu text of the silent install's entry on $class"
  expect_contains "$verb" "\"$installed\" \"%1\"" "the command of the silent install's entry on $class"
done
# A verb of that name that another program wrote on the Folder class: left by the uninstall.
"$wine" reg add 'HKCU\Software\Classes\Folder\shell\Testlesen\command' /ve /f \
  /d '"C:\Andere\anders.exe" "%1"' >/dev/null 2>&1

# The installed program: a whole run with its report on standard output.
mkdir -p "$work/daten"
printf 'hallo\n' >"$work/daten/a.txt"
report="$("$wine" "$installed" "Z:${work//\//\\}\\daten" </dev/null 2>/dev/null)"
expect_contains "$report" "Scanwerk V11.11.1999, " "report of the installed program"
expect_contains "$report" "1 Dateien, 0 Ordner" "report of the installed program"

# Its own file chosen in the folder dialog (answered on standard input): the program writes its
# folder menu entry (taken away first, so that it is the program's).
"$wine" reg delete 'HKCU\Software\Classes\Directory\shell\Testlesen' /f >/dev/null 2>&1
printf '%s\r\n' "$installed" | "$wine" "$installed" >/dev/null 2>&1
verb="$("$wine" reg query 'HKCU\Software\Classes\Directory\shell\Testlesen' /s 2>/dev/null | tr -d '\r')"
expect_contains "$verb" "\"$installed\" \"%1\"" "folder menu command after the registration"

# The zip holds the same program.
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
cmp -s "$work/zip/scanwerk.exe" "$installed_unix" || fail "the zip's scanwerk.exe differs"

"$wine" "$uninstaller_unix" /S
# The uninstaller copies itself away and works from there; it is done once its folder is gone.
for _ in $(seq 300); do
  [ -e "$(dirname "$installed_unix")" ] || break
  sleep 0.1
done
"$(dirname "$wine")/wineserver" -w
[ ! -e "$installed_unix" ] || fail "still installed after the uninstall"
[ ! -e "$(dirname "$installed_unix")" ] || fail "the program's folder is left: $(ls -A "$(dirname "$installed_unix")")"
[ ! -e "$shortcut_unix" ] || fail "the Start menu entry is left"
for class in Directory Drive; do
  "$wine" reg query "HKCU\\Software\\Classes\\$class\\shell\\Testlesen" >/dev/null 2>&1 &&
    fail "the folder menu keys on $class are left"
done
"$wine" reg query 'HKCU\Software\Classes\Folder\shell\Testlesen\command' >/dev/null 2>&1 ||
  fail "another program's verb went with the uninstall"
"$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Scanwerk' >/dev/null 2>&1 &&
  fail "the uninstall entry is left"

# The installer's own pages, each confirmed with Enter as it stands: the last one's option, checked,
# writes the folder menu entry.
"$wine" "$setup" &
setup_pid=$!
for _ in $(seq 1 60); do
  sleep 1
  kill -0 "$setup_pid" 2>/dev/null || break
  window="$(xdotool search --name '^Installation von Scanwerk' 2>/dev/null | head -n1)"
  [ -n "$window" ] && xdotool key --window "$window" Return 2>/dev/null
done
if kill -0 "$setup_pid" 2>/dev/null; then
  fail "the installer's pages did not end with Enter"
  kill "$setup_pid"
fi
wait "$setup_pid"
[ -f "$installed_unix" ] || fail "not installed through the pages"
verb="$("$wine" reg query 'HKCU\Software\Classes\Drive\shell\Testlesen' /s 2>/dev/null | tr -d '\r')"
expect_contains "$verb" "\"$installed\" \"%1\"" "the last page's checked option writes the entry"
"$wine" "$uninstaller_unix" /S
"$(dirname "$wine")/wineserver" -w

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "installer: all passed"
