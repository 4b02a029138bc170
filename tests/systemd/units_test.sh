#!/usr/bin/env bash
# The scheduled check's user units pass systemd's own check, as instances for a folder with a
# blank and an umlaut, and a run started the way the service starts it (the terminal front end,
# standard input closed) ends with the run's exit status.
#   units_test.sh SOURCE_DIR PROGRAM
set -euo pipefail
source_dir=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

folder="$work/Daten mit Ümlaut"
mkdir -p "$folder"
printf 'eins' > "$folder/a.txt"
instance=$(systemd-escape -p "$folder")
sed "s#@SCANWERK_UNIT_PROGRAM@#$program#" "$source_dir/resources/systemd/scanwerk-check@.service.in" \
  > "$work/scanwerk-check@$instance.service"
cp "$source_dir/resources/systemd/scanwerk-check@.timer" "$work/scanwerk-check@$instance.timer"

# systemd-analyze wants a runtime folder for a user manager; it prints every setting it cannot
# take, and still exits 0 for most: any output fails the test.
mkdir -m 700 "$work/runtime"
output=$(cd "$work" && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --man=no --user \
  "./scanwerk-check@$instance.service" "./scanwerk-check@$instance.timer" 2>&1) || {
  echo "systemd-analyze verify failed: $output" >&2
  exit 1
}
if [[ -n $output ]]; then
  echo "systemd-analyze verify: $output" >&2
  exit 1
fi

# The folder the instance names is the folder the service reads (%f: the instance unescaped).
[[ $(systemd-escape -u -p "$instance") == "$folder" ]]
grep -q '^ExecStart=.* %f$' "$work/scanwerk-check@$instance.service"

# As the service runs it: the terminal, no standard input; exit 0 on a sound folder, and its
# report kept in the history (on another filesystem than the folder: /dev/shm, a tmpfs).
state=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$state"' EXIT
status=0
XDG_STATE_HOME="$state" SCANWERK_UI=terminal "$program" "$folder" < /dev/null > "$work/report" \
  2> "$work/errors" || status=$?
if [[ $status -ne 0 ]]; then
  echo "the run ended with $status" >&2
  cat "$work/errors" >&2
  exit 1
fi
grep -q "Pfad=$folder" "$work/report"
kept=("$state"/scanwerk/runs/*.txt)
if [[ ! -f ${kept[0]} ]] || ! cmp -s "${kept[0]}" "$work/report"; then
  echo "the history does not keep the run's report" >&2
  ls -R "$state" >&2
  exit 1
fi
echo "units pass systemd-analyze verify; the service's run ends with 0 and keeps its report"
