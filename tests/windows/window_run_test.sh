#!/usr/bin/env bash
# Whole runs of scanwerk.exe in its window, on the X server and in the Wine prefix that
# wine_x_run.sh made: the progress window read back by window_probe.exe (client size, style,
# place) and from the X server (place, pixels), a stop by a real key press, the result box and
# the error question answered by keys, the clipboard read after the program has ended, and the
# terminal chosen when standard input is redirected.
#   window_run_test.sh SCANWERK.EXE WINDOW_PROBE.EXE
set -uo pipefail
exe="$(realpath "$1")"
probe="$(realpath "$2")"
wine="$SCANWERK_WINE"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"; }
expect_contains() { case "$1" in *"$2"*) ;; *) fail "$3: '$2' not in: $1" ;; esac; }

work="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-winrun-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The Wine session, and with it the clipboard, outlives each run of the program, as a Windows
# session does.
"$wine" "$probe" hold 600 &
pids+=($!)

# --- A reading pass stopped by a key ----------------------------------------------------------
# One file that reads for a long while: tens of GiB that are a hole on disk.
mkdir -p "$work/daten"
truncate -s 64G "$work/daten/gross.bin"
start="$(windows_path "$work/daten")"
SCANWERK_UI=desktop "$wine" "$exe" "$start" >"$work/run.out" 2>"$work/run.err" &
run=$!
pids+=($run)
title="Leses oder lasses: $start\\"
facts="$("$wine" "$probe" window "$title" | tr -d '\r')"
[ -n "$facts" ] || fail "no window titled '$title'"
field() { printf '%s\n' "$facts" | awk -v key="$1" '$1 == key { $1 = ""; sub(/^ /, ""); print }'; }
expect_eq "$(field client)" "400 156" "client area"
style=$((16#$(field style)))
for bit in 0x00C00000:caption 0x00080000:system-menu 0x00020000:minimize-box 0x10000000:visible; do
  (((style & ${bit%%:*}) == ${bit%%:*})) || fail "style lacks ${bit#*:}"
done
for bit in 0x00010000:maximize-box 0x00040000:sizing-border 0x00300000:scroll-bars; do
  (((style & ${bit%%:*}) == 0)) || fail "style has ${bit#*:}"
done
read -r _ _ outer_right outer_bottom <<<"$(field outer)"
read -r _ _ work_right work_bottom <<<"$(field work)"
expect_eq "$outer_right $outer_bottom" "$((work_right - 2)) $((work_bottom - 2))" \
  "outer rectangle 2 px inside the work area's corner"

# The X server's view: the client area where the system says, and the canvas's pixels on it.
id="$(timeout 60 xdotool search --sync --onlyvisible --name "^$(printf '%s' "$title" | sed 's/[]\\.^$*+?()[{}|]/\\&/g')\$" | head -n1)"
[ -n "$id" ] || fail "the X server shows no window titled '$title'"
x_geometry() { xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /  Width:/ {w=$NF} /  Height:/ {h=$NF} END {print x, y, w, h}'; }
# The X server follows the moves it is sent in its own time.
for _ in $(seq 100); do
  geometry="$(x_geometry)"
  [ "$geometry" = "$(field origin) 400 156" ] && break
  sleep 0.05
done
expect_eq "$geometry" "$(field origin) 400 156" "client area on the X server"
pixel() { # x y -> "r,g,b" of the window's picture
  convert "$work/shot.ppm" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}
graph_shown=false
for _ in $(seq 200); do
  import -window "$id" -depth 8 "ppm:$work/shot.ppm" 2>/dev/null &&
    [ "$(pixel 0 13)" = "0,255,255" ] && [ "$(pixel 399 26)" = "0,255,255" ] && {
    graph_shown=true
    break
  }
  sleep 0.1
done
$graph_shown || fail "no graph step on the screen"
# Spots of the first graph step: background, the progress frame's corners, the total-rate bar,
# the bar separator, the longest scale tick.
for spot in "399 0 192,192,192" "0 13 0,255,255" "399 13 0,255,255" "0 26 0,255,255" \
  "399 26 0,255,255" "0 39 0,255,255" "399 51 0,0,0" "332 39 0,0,0"; do
  read -r x y colour <<<"$spot"
  expect_eq "$(pixel "$x" "$y")" "$colour" "pixel ($x, $y)"
done

xdotool windowfocus --sync "$id" key --clearmodifiers space
box="$(timeout 60 xdotool search --sync --onlyvisible --name '^Scanwerk: \(Daten auch im Clipbrd\)$' | head -n1)"
[ -n "$box" ] || fail "no result box after the key"
xdotool windowfocus --sync "$box" key --clearmodifiers Return
wait "$run"
expect_eq "$?" "3" "exit status after a stop (a stopped run has its own status)"

# The program has ended; its report stays on the clipboard, in CR LF lines.
report="$("$wine" "$probe" clipboard)"
expect_contains "$report" "Scanwerk V11.11.1999, " "clipboard report"
expect_contains "$report" $'Pfad='"$start"$'\\\r\n' "clipboard report, CR LF after the path"
expect_contains "$report" "bytes nicht gelesen!" "clipboard report, shortfall entry"
expect_contains "$(xclip -o -selection clipboard 2>/dev/null)" "Scanwerk V11.11.1999, " \
  "the clipboard as other programs on the X server see it"

# --- The error question answered with Escape (Cancel) ---------------------------------------
missing="$(windows_path "$work/nichtda")\\"
SCANWERK_UI=desktop "$wine" "$exe" "$missing" >"$work/q.out" 2>"$work/q.err" &
run=$!
pids+=($run)
question="$(timeout 60 xdotool search --sync --onlyvisible --name '^Scanwerk$' | head -n1)"
[ -n "$question" ] || fail "no error question for a folder that cannot be listed"
xdotool windowfocus --sync "$question" key --clearmodifiers Escape
wait "$run"
expect_eq "$?" "3" "exit status after Cancel at the error question: stopped before the reading pass"
log="$("$wine" "$probe" clipboard)"
expect_contains "$log" "1. $missing ist kein lesbares Verzeichnis!" "clipboard after Cancel: the error log"
case "$log" in "Scanwerk V11.11.1999"*) fail "clipboard after Cancel holds a report" ;; esac

# --- The folder dialog: the current folder, the preset name, Enter and Escape ------------------
mkdir -p "$work/gewaehlt"
printf 'hallo\n' >"$work/gewaehlt/a.txt"
dialog_title="Scanwerk V11.11.1999: Ein Verzeichnis zum Testlesen auswählen:"
for key in Return Escape; do
  (cd "$work/gewaehlt" && SCANWERK_UI=desktop exec "$wine" "$exe" >"$work/d.out" 2>"$work/d.err") &
  run=$!
  pids+=($run)
  # (The title's start: its "ä" is not the same in every locale's command line.)
  "$wine" "$probe" field "${dialog_title%% zum*}" egal || fail "no folder dialog with the preset name 'egal'"
  # The "read-only" box (control chx1, 1040) means nothing here: not shown.
  readonly_box="$("$wine" "$probe" control "${dialog_title%% zum*}" 1040 | tr -d '\r')"
  [ "$readonly_box" = shown ] && fail "the folder dialog shows its read-only box"
  dialog="$(timeout 60 xdotool search --sync --onlyvisible --name '^Scanwerk V11\.11\.1999: Ein Verzeichnis' | head -n1)"
  xdotool windowfocus --sync "$dialog" key --clearmodifiers "$key"
  if [ "$key" = Return ]; then
    # The confirmed name need not exist: its folder, the current one, is tested.
    "$wine" "$probe" window "Leses oder lasses: $(windows_path "$work/gewaehlt")\\" >/dev/null ||
      fail "Enter in the folder dialog: no progress window for the current folder"
    box="$(timeout 60 xdotool search --sync --onlyvisible --name '^Scanwerk: \(Daten auch im Clipbrd\)$' | head -n1)"
    xdotool windowfocus --sync "$box" key --clearmodifiers Return
  fi
  wait "$run"
  expect_eq "$?" "0" "exit status after $key in the folder dialog"
done

# --- Standard input redirected: the terminal, no window ---------------------------------------
mkdir -p "$work/klein"
printf 'hallo\n' >"$work/klein/a.txt"
out="$("$wine" "$exe" "$(windows_path "$work/klein")" </dev/null 2>/dev/null)"
expect_contains "$out" "Scanwerk V11.11.1999, " "report on standard output"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "window runs: all passed"
