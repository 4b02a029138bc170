#!/usr/bin/env bash
# Whole unattended runs of scanwerk.exe under Wine, in a prefix of their own (wine_run.sh starts
# this script): the report held against the Linux binary's report of the same tree, drive letters
# as start folders, and the folder-menu registration read back from the registry and used.
#   wine_run.sh exe_test.sh GROUP SCANWERK_EXE [LINUX_SCANWERK [LINUX_FAULTFS]]
# GROUP: report | drives | faults | interrupt | loops | registration. Prints one line per check and "N passed, N
# failed". Exit status 0 when all passed, 77 when the group needs a Linux binary (the program, or
# for faults also the fault filesystem and FUSE) and none was given.
set -uo pipefail
group="$1"
exe="$2"
linux="${3:-}"
faultfs="${4:-}"
: "${WINE:?run this through wine_run.sh}"
work="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-exe-XXXXXX")"
faultfs_pid=""
cleanup() {
  unmount_faults
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
passed=0
failed=0

check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

# The Windows form of a host path: Wine's drive Z: is the host's root.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# run_exe NAME ARGUMENTS...: scanwerk.exe with standard input from /dev/null; NAME.out, NAME.err,
# NAME.rc in the work folder.
run_exe() {
  local name="$1"
  shift
  "$WINE" "$exe" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}

run_linux() {
  local name="$1"
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY SCANWERK_UI=terminal "$linux" "$@" </dev/null \
    >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}

# The clock's part of a report: the header's date and time, durations and rates.
mask_clock() {
  sed -E -e 's/^(Scanwerk V11\.11\.1999, )[0-9]{2}\.[0-9]{2}\.[0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}/\1DATUM, ZEIT/' \
    -e 's#[0-9]+ KB/s#N KB/s#g' -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2} h/DAUER h/g'
}

# The Linux report in Windows form: `root` (host path) becomes `win_root`, "/" becomes "\" (not in
# "KB/s" and not between an entry's sizes).
windows_form() {
  local root="$1" win_root="$2"
  ROOT="$root" WIN_ROOT="$win_root" awk '{
      root = ENVIRON["ROOT"]; win = ENVIRON["WIN_ROOT"]; out = ""
      while ((at = index($0, root)) > 0) {
        out = out substr($0, 1, at - 1) "\001"; $0 = substr($0, at + length(root))
      }
      $0 = out $0
      # The sizes of an entry ("1.000.000/741.952") keep their "/".
      if (match($0, /, [0-9.]+\/[0-9.]+$/)) {
        tail = substr($0, RSTART); sub("/", "\002", tail); $0 = substr($0, 1, RSTART - 1) tail
      }
      gsub("KB/s", "KB\002s"); gsub("/", "\\"); gsub("\002", "/")
      n = split($0, parts, "\001"); $0 = parts[1]
      for (i = 2; i <= n; i++) $0 = $0 win parts[i]
      print
    }'
}

same_report() {
  local linux_name="$1" windows_name="$2" root="$3" win_root="$4"
  windows_form "$root" "$win_root" <"$work/$linux_name.out" | mask_clock >"$work/$linux_name.expected"
  mask_clock <"$work/$windows_name.out" >"$work/$windows_name.masked"
  if ! cmp -s "$work/$linux_name.expected" "$work/$windows_name.masked"; then
    diff "$work/$linux_name.expected" "$work/$windows_name.masked" | head -20
    return 1
  fi
}

same_status() { [ "$(cat "$work/$1.rc")" = "$(cat "$work/$2.rc")" ]; }
status_is() { [ "$(cat "$work/$1.rc")" = "$2" ]; }
# Lines written in text mode end in CR LF; the CR does not count.
has_line() { tr -d '\r' <"$work/$1.out" | grep -qxF -- "$2"; }
# The report's header ends with the start path (the status text's first line).
start_path_is() { grep -qxE -- "Scanwerk V11\.11\.1999, .*, Pfad=$(printf '%s' "$2" | sed 's/[][\\.*^$]/\\&/g')" "$work/$1.out"; }
# A file that another program writes: there within 20 s.
appears() {
  for _ in $(seq 1 40); do
    [ -s "$1" ] && return 0
    sleep 0.5
  done
  return 1
}
err_has() { grep -qF -- "$2" "$work/$1.err"; }

# A tree with a blank in its own name, umlauts, empty files and folders, a deep file and one of
# three requests and a bit.
make_tree() {
  local t="$1"
  mkdir -p "$t/sub" "$t/Grüße" "$t/leer" "$t/tief/x/y/z"
  head -c 1000 /dev/urandom >"$t/a.txt"
  head -c 3000 /dev/urandom >"$t/sub/b.txt"
  head -c 5000 /dev/urandom >"$t/Grüße/ä ö.bin"
  : >"$t/leer.txt"
  head -c $((3 * 1024 * 1024 + 17)) /dev/urandom >"$t/tief/x/y/z/drei.bin"
}

# The mail hand-over goes to a recorder instead of the host's mail program.
record_mail() {
  "$WINE" reg add 'HKLM\Software\Classes\mailto\shell\open\command' /ve /f \
    /d 'C:\windows\system32\cmd.exe /c echo "%1"> C:\mailto.txt' >/dev/null 2>&1
  rm -f "$WINEPREFIX/drive_c/mailto.txt"
}

need_linux() {
  if [ -z "$linux" ] || [ ! -x "$linux" ]; then
    echo "no Linux binary given: nothing to compare with"
    exit 77
  fi
}

# unmount_faults: the fault filesystem at $work/mnt taken away again.
unmount_faults() {
  [ -n "$faultfs_pid" ] || return 0
  fusermount3 -u "$work/mnt" 2>/dev/null || kill "$faultfs_pid" 2>/dev/null
  wait "$faultfs_pid" 2>/dev/null
  faultfs_pid=""
}

# mount_faults DESCRIPTION: the fault filesystem with that tree at $work/mnt (in place of the one
# mounted there), or exit 77 where it cannot be mounted.
mount_faults() {
  unmount_faults
  if [ -z "$faultfs" ] || [ ! -x "$faultfs" ]; then
    echo "no fault filesystem given: nothing to read the faults from"
    exit 77
  fi
  if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
    echo "FUSE is not available here"
    exit 77
  fi
  printf '%s\n' "$1" >"$work/description"
  mkdir -p "$work/mnt"
  "$faultfs" --noflush --trace "$work/trace" "$work/description" "$work/mnt" \
    >"$work/faultfs.log" 2>&1 &
  faultfs_pid=$!
  for _ in $(seq 1 100); do
    grep -qF " $work/mnt " /proc/self/mounts && return 0
    kill -0 "$faultfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the fault filesystem did not mount: $(cat "$work/faultfs.log")"
  exit 77
}

case "$group" in
  faults)
    need_linux
    # Files of 1,000,000 bytes (16 blocks of 64,512 bytes, the last one of 32,320) that fail to
    # read at one byte each: at the first byte, the last byte of the first block, the first of
    # the second, inside the fifth (300,000) and inside the last (990,000); one that fails in its
    # second MiB, one beside them that reads. The same report on both systems: the same entries,
    # the same bytes left of each, the same total.
    mount_faults "file eio_0000000.bin size=1000000 eio=0-1
file eio_0064511.bin size=1000000 eio=64511-64512
file eio_0064512.bin size=1000000 eio=64512-64513
file eio_0300000.bin size=1000000 eio=300000-300001
file eio_0990000.bin size=1000000 eio=990000-990001
file eio_1500000.bin size=3145745 eio=1500000-1500001
file gut.bin size=2000000"
    "$WINE" cmd.exe /c exit 0 >/dev/null 2>&1
    ln -s "$work/mnt" "$WINEPREFIX/dosdevices/f:"
    run_linux linux "$work/mnt"
    run_exe windows 'F:\'
    check "read errors: the same report as on Linux" same_report linux windows "$work/mnt/" 'F:\'
    check "read errors: exit status 1 on both" status_is windows 1
    check "read errors: exit status as on Linux" same_status linux windows
    check "an error at byte 300,000: the four blocks before it count as read" \
      grep -qF "eio_0300000.bin, 1.000.000/741.952" "$work/windows.out"
    check "an error at the first byte: nothing read" \
      grep -qF "eio_0000000.bin, 1.000.000/1.000.000" "$work/windows.out"
    ;;

  interrupt)
    : "${CONSOLE_EVENT:?the console event helper (console_event.exe)}"
    # The events are sent once the program shows its window's title (unattended: on standard
    # error), before the counting pass.
    "$WINE" cmd.exe /c exit 0 >/dev/null 2>&1
    ln -s "$work/mnt" "$WINEPREFIX/dosdevices/f:"
    # stop_run NAME COUNT: the run of F:\ under console_event.exe with COUNT events.
    stop_run() {
      local name="$1" count="$2" go="$work/$1.go"
      (
        for _ in $(seq 1 600); do
          grep -qa '^Leses oder lasses: ' "$work/$name.err" 2>/dev/null && break
          sleep 0.1
        done
        : >"$go"
      ) &
      # Wine sends console events only on a console of a terminal: a pseudo-terminal of its own
      # (script), whose output is not the run's.
      local command
      command="$(printf '%q ' "$WINE" "$CONSOLE_EVENT" "$(win_path "$go")" "$count" \
        "$(win_path "$exe")" 'F:\')"
      script -qec "$command >$(printf '%q' "$work/$name.out") 2>$(printf '%q' "$work/$name.err")" \
        /dev/null </dev/null >/dev/null 2>&1
      echo $? >"$work/$name.rc"
      wait "$!"
    }
    # One event: kept until the reading pass, which it stops after its first block (a file whose
    # every read request waits 3 s).
    mount_faults "file a.bin size=1000
file langsam.bin size=4M delay_ms=3000"
    stop_run stopped 1
    check "one console event stops the unattended run: exit status 3" status_is stopped 3
    check "the stopped run still writes its report" start_path_is stopped 'F:\'
    check "the stopped run logs the bytes it did not read" \
      grep -qE '^1\. Es wurden [0-9.]+ bytes nicht gelesen!$' "$work/stopped.out"
    # Two events while the counting pass lists 3,000 folders (some seconds under Wine). Not while
    # a read waits for the fault filesystem: a thread that waits there takes a signal only after
    # the wait, and Wine's events are signals, so two of them would arrive as one.
    mount_faults "gen viele count=3000 kind=dir width=5
file z.bin size=1000"
    stop_run ended 2
    check "a second console event ends the program at once: exit status 130" status_is ended 130
    check "the program ended at once writes no report" test ! -s "$work/ended.out"
    ;;

  loops)
    # Unix links that lead back up, which Wine shows as folders: each one is not entered, one
    # entry each, and every file is read once.
    tree="$work/kreis"
    mkdir -p "$tree/sub/tief"
    head -c 1000 /dev/urandom >"$tree/a.txt"
    head -c 2000 /dev/urandom >"$tree/sub/tief/b.txt"
    ln -s . "$tree/schleife"
    ln -s ../.. "$tree/sub/tief/zurueck"
    run_exe loops "$(win_path "$tree")"
    check "folder loops: exit status 1" status_is loops 1
    check "a link to its own folder: one entry" \
      has_line loops "1. $(win_path "$tree/schleife/") ist kein lesbares Verzeichnis!"
    check "a link two levels up: one entry" \
      has_line loops "2. $(win_path "$tree/sub/tief/zurueck/") ist kein lesbares Verzeichnis!"
    check "no other entry" bash -c '[ "$(grep -c "ist kein lesbares Verzeichnis!" "$0")" = 2 ]' "$work/loops.out"
    check "every file read once: 3,000 bytes" grep -qF '(3.000 Bytes)' "$work/loops.out"
    # The same folder twice beside each other is no loop: both are walked.
    mkdir -p "$work/zwilling/echt"
    head -c 500 /dev/urandom >"$work/zwilling/echt/c.txt"
    ln -s echt "$work/zwilling/auch"
    run_exe twins "$(win_path "$work/zwilling")"
    check "a folder reached twice, not through itself: read twice, no entry" \
      grep -qF '(1.000 Bytes)' "$work/twins.out"
    check "twins: exit status 0" status_is twins 0
    ;;

  report)
    need_linux
    record_mail
    # A blank and an umlaut in the start folder: the report carries it as UTF-8 on both.
    tree="$work/Prüfung mit Leerzeichen"
    make_tree "$tree"
    run_linux linux "$tree"
    run_exe windows "$(win_path "$tree")"
    check "a whole tree: the same report as on Linux" same_report linux windows "$tree/" "$(win_path "$tree/")"
    check "a whole tree: exit status 0 on both" status_is windows 0
    check "a whole tree: exit status as on Linux" same_status linux windows
    check "the report's start path has its own separator" start_path_is windows "$(win_path "$tree/")"

    # A start folder that ends in the separator and does not exist: the counting pass logs it, the
    # run goes on (unattended: OK), and the mail's link is printed, not opened.
    run_linux linux_missing "$tree/nichtda/"
    run_exe windows_missing "$(win_path "$tree/nichtda/")"
    check "a missing folder: the same report as on Linux" same_report linux_missing windows_missing "$tree/" "$(win_path "$tree/")"
    check "a missing folder: exit status 1 on both" status_is windows_missing 1
    check "a missing folder: exit status as on Linux" same_status linux_missing windows_missing
    check "a missing folder: its entry names it in Windows form" \
      has_line windows_missing "1. $(win_path "$tree/nichtda/") ist kein lesbares Verzeichnis!"
    mail="$WINEPREFIX/drive_c/mailto.txt"
    check "unattended, the mail's link goes to standard error as the program made it" \
      err_has windows_missing 'Mail: mailto:scanwerk@localhost?subject=Fehlermeldung%20in%20Scanwerk%20V11.11.1999&body='
    check "unattended, no mail program is opened" test ! -e "$mail"

    # A file named on the command line: its folder is tested.
    run_exe windows_file "$(win_path "$tree/sub/b.txt")"
    check "a file: its folder is tested" start_path_is windows_file "$(win_path "$tree/sub/")"
    ;;

  drives)
    need_linux
    tree="$work/laufwerk"
    make_tree "$tree"
    # A drive of its own whose root is the tree (the prefix is made by the first program).
    "$WINE" cmd.exe /c exit 0 >/dev/null 2>&1
    ln -s "$tree" "$WINEPREFIX/dosdevices/t:"
    run_linux linux "$tree"
    run_exe drive T:
    check "a drive letter alone: the whole drive, T:\\" start_path_is drive 'T:\'
    check "the whole drive: the same report as the tree on Linux" same_report linux drive "$tree/" 'T:\'
    run_exe drive_root 'T:\'
    check "the drive's root T:\\ as it stands" start_path_is drive_root 'T:\'
    run_exe cut_back 'T:\nichtda'
    check "a missing folder is cut back to its parent, the drive" start_path_is cut_back 'T:\'
    check "the cut-back run tests the whole drive" same_report linux cut_back "$tree/" 'T:\'
    run_exe slashes 'T:/Grüße/../sub/b.txt'
    check "forward slashes: separators as Windows takes them" start_path_is slashes 'T:\sub\'
    # The shell's "%1" for a drive is "T:\" in quotes: the quote after the backslash is no
    # escaped quote.
    printf '@"%s" "T:\\"\r\n' "$(win_path "$exe")" >"$WINEPREFIX/drive_c/drive.bat"
    "$WINE" cmd.exe /c 'C:\drive.bat' </dev/null >"$work/quoted_root.out" 2>"$work/quoted_root.err"
    check "a quoted drive root as the shell passes it" start_path_is quoted_root 'T:\'
    printf '@"%s"   "T:\\sub"  \r\n' "$(win_path "$exe")" >"$WINEPREFIX/drive_c/blanks.bat"
    "$WINE" cmd.exe /c 'C:\blanks.bat' </dev/null >"$work/quoted_blanks.out" 2>"$work/quoted_blanks.err"
    check "blanks around the quoted folder do not count" start_path_is quoted_blanks 'T:\sub\'
    run_exe deeper 'T:\Grüße'
    check "a folder with umlauts on the drive" start_path_is deeper 'T:\Grüße\'
    check "the folder with umlauts: 1 Datei" has_line deeper '1 Dateien, 0 Ordner'
    ;;

  registration)
    program_dir="$WINEPREFIX/drive_c/Program Files/Scanwerk"
    mkdir -p "$program_dir"
    cp "$exe" "$program_dir/scanwerk.exe"
    program='C:\Program Files\Scanwerk\scanwerk.exe'
    key='HKCU\Software\Classes\Directory\shell\Testlesen'
    drive_key='HKCU\Software\Classes\Drive\shell\Testlesen'
    folder_key='HKCU\Software\Classes\Folder\shell\Testlesen'

    # A longer name that ends like the program's is no registration: the run goes on with the
    # folder that holds it.
    printf 'C:\\Program Files\\Scanwerk\\myscanwerk.exe\n' | "$WINE" "$exe" >"$work/other.out" 2>"$work/other.err"
    echo $? >"$work/other.rc"
    check "another program's name registers nothing" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$WINE" "$key"
    check "another program's name: its folder is tested" start_path_is other 'C:\Program Files\Scanwerk\'

    printf '%s\n' "$program" | "$WINE" "$exe" >"$work/register.out" 2>"$work/register.err"
    echo $? >"$work/register.rc"
    check "choosing the program registers and ends with 0" status_is register 0
    check "the confirmation is shown" err_has register "Scanwerk wurde erfolgreich in Ihre Registrierung eingetragen!"
    "$WINE" reg query "$key" /ve 2>&1 | tr -d '\r' >"$work/verb.out"
    "$WINE" reg query "$key\\command" /ve 2>&1 | tr -d '\r' >"$work/command.out"
    check "the verb's menu text" grep -qE '^ +\(Default\) +REG_SZ +Testlesen$' "$work/verb.out"
    check "the command: program and folder quoted" \
      grep -qF "REG_SZ    \"$program\" \"%1\"" "$work/command.out"
    check "no report after a registration" test ! -s "$work/register.out"
    "$WINE" reg query "$drive_key\\command" /ve 2>&1 | tr -d '\r' >"$work/drive_command.out"
    check "the drives' menu gets the same command" \
      grep -qF "REG_SZ    \"$program\" \"%1\"" "$work/drive_command.out"
    check "the Folder class (virtual folders too) gets nothing" \
      bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$WINE" "$folder_key"

    # The name in capitals registers too: the file system tells no case apart.
    "$WINE" reg delete "$key" /f >/dev/null 2>&1
    printf 'C:\\PROGRAM FILES\\SCANWERK\\SCANWERK.EXE\n' | "$WINE" "$exe" >"$work/upper.out" 2>"$work/upper.err"
    echo $? >"$work/upper.rc"
    check "the name in capitals registers" bash -c '"$0" reg query "$1\\command" >/dev/null 2>&1' "$WINE" "$key"

    # The registered command as Explorer would run it, for a folder with blanks: the folder
    # arrives whole.
    printf '%s\n' "$program" | "$WINE" "$exe" >/dev/null 2>&1
    command="$(sed -nE 's/^ +\(Default\) +REG_SZ +(.*)$/\1/p' "$work/command.out")"
    folder="$work/Ordner mit Leerzeichen"
    mkdir -p "$folder"
    head -c 777 /dev/urandom >"$folder/datei"
    line="${command//%1/$(win_path "$folder")}"
    # The command line goes to the system as it stands (a batch file's line), not through the
    # host's argument quoting.
    printf '@%s\r\n' "$line" >"$WINEPREFIX/drive_c/verb.bat"
    "$WINE" cmd.exe /c 'C:\verb.bat' </dev/null >"$work/verb_run.out" 2>"$work/verb_run.err"
    check "the registered command tests the folder with blanks whole" start_path_is verb_run "$(win_path "$folder/")"
    check "the registered command reads its file" has_line verb_run '1 Dateien, 0 Ordner'

    # A virtual folder as the shell names it: refused, with the reason, before any run.
    run_exe virtual '::{20D04FE0-3AEA-1069-A2D8-08002B30309D}'
    check "a virtual folder is refused with the exit status of a wrong call" status_is virtual 64
    check "a virtual folder: the reason in German" \
      err_has virtual 'Dieser Ort ist kein Verzeichnis auf einem Laufwerk und lässt sich nicht testlesen:'
    check "a virtual folder: no report" test ! -s "$work/virtual.out"

    # The help of this build.
    run_exe help --help
    check "--help: the Windows build's text" has_line help '         scanwerk.exe -h | --help | --version | --remove-menu-entry'
    check "--help names no setting the Windows build ignores" \
      bash -c '! grep -qE "SCANWERK_(CACHE|MOUNTS)|SIGTERM|man scanwerk" "$0"' "$work/help.out"
    # A wrong call: the short usage text of this build, whose whole command line is the folder.
    run_exe wrong --bogus
    check "a wrong call: exit status 64" status_is wrong 64
    check "a wrong call: the usage text names scanwerk.exe's requests" \
      err_has wrong '         scanwerk.exe -h | --help | --version | --remove-menu-entry'
    check "a wrong call: the usage text offers no option the Windows build refuses" \
      bash -c '! grep -qE -- "--(report|json|retest|no-history)|\./-name" "$0"' "$work/wrong.err"

    # Taking the entry away: both classes, listed, exit 0; a verb of another program stays; a
    # moved program's entry goes all the same.
    "$WINE" reg add "$folder_key\\command" /ve /f /d '"C:\Andere\anders.exe" "%1"' >/dev/null 2>&1
    printf '%s\n' "$program" | "$WINE" "$exe" >/dev/null 2>&1
    rm -f "$program_dir/scanwerk.exe"
    run_exe remove --remove-menu-entry
    check "--remove-menu-entry: exit status 0" status_is remove 0
    check "--remove-menu-entry lists the folders' entry" \
      has_line remove 'Entfernt: HKEY_CURRENT_USER\Software\Classes\Directory\shell\Testlesen'
    check "--remove-menu-entry lists the drives' entry" \
      has_line remove 'Entfernt: HKEY_CURRENT_USER\Software\Classes\Drive\shell\Testlesen'
    check "the folders' entry is gone" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$WINE" "$key"
    check "the drives' entry is gone" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$WINE" "$drive_key"
    check "another program's verb stays" bash -c '"$0" reg query "$1\\command" >/dev/null 2>&1' "$WINE" "$folder_key"
    check "another program's verb is named as left alone" \
      err_has remove 'Belassen (startet kein scanwerk.exe): HKEY_CURRENT_USER\Software\Classes\Folder\shell\Testlesen'
    run_exe remove_again --remove-menu-entry
    check "--remove-menu-entry again: nothing found, exit status 0" status_is remove_again 0
    check "--remove-menu-entry again says so" has_line remove_again 'Kein Kontextmenüeintrag von Scanwerk gefunden.'
    ;;

  *)
    echo "unknown group $group" >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
