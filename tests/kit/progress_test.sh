#!/usr/bin/env bash
# The progress line of long waits: on a terminal (a pseudo-terminal made by script(1)) a
# snapshot wait keeps one line, cut to the terminal's width, up to date on standard error, and
# the log file never holds it; without a terminal, and with JSON lines on standard error, no
# such line appears anywhere.
# Usage: progress_test.sh SORVAK SIM
set -uo pipefail
SORVAK=$1 SIM=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v script >/dev/null || { echo "script(1) is not installed"; exit 77; }
script -qec true /dev/null </dev/null >/dev/null 2>&1 || { echo "no pseudo-terminal here"; exit 77; }
work=$(mktemp -d)
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

cat >"$work/scenario.yml" <<'YAML'
now: 2024-01-31T00:00:00Z
path_repo: [/mnt/backups]
behaviour: {snapshot_polls: 3}
indices: [{name: logs-2024.01.01}]
repositories: [{name: backups, settings: {location: /mnt/backups}}]
YAML
"$SIM" --port 0 --port-file "$work/port" --scenario "$work/scenario.yml" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
[[ -s "$work/port" ]] || { cat "$work/sim.log"; echo "FAIL: simulator did not start"; exit 1; }
hosts="http://127.0.0.1:$(cat "$work/port")"

action() {  # snapshot name
  printf 'actions:\n  1:\n    action: snapshot\n    options: {repository: backups, name: %s, wait_interval: 1, max_wait: 60}\n    filters: [{filtertype: none}]\n' "$1" >"$work/$1.yml"
}

# On a terminal, logging to a file: the line on the terminal, none in the file.
action snap-tty
printf 'ivantrel:\n  client:\n    hosts: [%s]\nlogging:\n  loglevel: INFO\n  logfile: %s\n' \
  "$hosts" "$work/run.log" >"$work/file.yml"
script -qec "'$SORVAK' --config '$work/file.yml' '$work/snap-tty.yml'" "$work/tty.out" \
  </dev/null >/dev/null 2>&1 || fail "the run on a terminal failed"
grep -q $'\rWaiting for snapshot backups/snap-tty: 1s, IN_PROGRESS' "$work/tty.out" ||
  fail "no progress line on the terminal: $(tr '\r\033' '|~' <"$work/tty.out" | head -c 400)"
grep -q 'Waiting for' "$work/run.log" && fail "the log file holds the progress line"
grep -q 'Snapshot snap-tty successfully completed' "$work/run.log" || fail "the run did not complete"
# The wait ends by erasing its line: after the last progress line comes "\r" and erase-line.
python3 - "$work/tty.out" <<'PY' || fail "the progress line is left on the terminal after the wait"
import sys
text = open(sys.argv[1], encoding="utf-8", errors="replace", newline="").read()
last = text.rfind("Waiting for")
sys.exit(0 if last >= 0 and "\r\x1b[K" in text[text.find("\x1b[K", last) + 3:] else 1)
PY

# A narrow terminal (no window size under script(1), so COLUMNS tells the width): the line is
# cut to 29 characters, leaving the last column free.
action snap-narrow
script -qec "stty cols 0 rows 0 2>/dev/null; COLUMNS=30 '$SORVAK' --config '$work/file.yml' '$work/snap-narrow.yml'" \
  "$work/narrow.out" </dev/null >/dev/null 2>&1 || fail "the run on a narrow terminal failed"
grep -q $'\rWaiting for snapshot backups/\x1b\[K' "$work/narrow.out" ||
  fail "the progress line is not cut to 29 columns: $(tr '\r\033' '|~' <"$work/narrow.out" | head -c 400)"
grep -q 'Waiting for snapshot backups/s' "$work/narrow.out" && fail "a progress line wider than 29 columns"

# On a terminal with JSON lines on standard error: no progress line.
action snap-json
printf 'ivantrel:\n  client:\n    hosts: [%s]\nlogging:\n  loglevel: INFO\n  logformat: json\n' \
  "$hosts" >"$work/json.yml"
script -qec "'$SORVAK' --config '$work/json.yml' '$work/snap-json.yml'" "$work/json.out" \
  </dev/null >/dev/null 2>&1 || fail "the JSON run failed"
grep -q 'Waiting for' "$work/json.out" && fail "a progress line among JSON lines"
grep -q 'snap-json successfully completed' "$work/json.out" || fail "the JSON run did not complete"

# Not on a terminal: nothing.
action snap-pipe
printf 'ivantrel:\n  client:\n    hosts: [%s]\nlogging:\n  loglevel: INFO\n' "$hosts" >"$work/pipe.yml"
"$SORVAK" --config "$work/pipe.yml" "$work/snap-pipe.yml" >"$work/pipe.out" 2>&1 </dev/null ||
  fail "the run without a terminal failed"
grep -q 'Waiting for' "$work/pipe.out" && fail "a progress line without a terminal"
grep -q 'snap-pipe successfully completed' "$work/pipe.out" || fail "the piped run did not complete"

echo "progress line: $failures failures"
[[ $failures -eq 0 ]]
