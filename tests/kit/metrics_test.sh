#!/usr/bin/env bash
# --metrics-file: a run that succeeds, one whose action file is invalid, and one that cannot
# connect each leave a metrics file (no temporary file beside it) with the run's success, exit
# status and per-action results; `promtool check metrics` accepts each (skipped where
# Debian's prometheus package is not installed). The packaged unit's own command line (and
# the node exporter drop-in's), run with the unit's umask and its folders moved into a
# scratch folder, leaves its file where the README says, readable by other users.
# Usage: metrics_test.sh SORVAK SIM SOURCE_DIR
set -uo pipefail
SORVAK=$1 SIM=$2 SOURCE=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

"$SIM" --port 0 --port-file "$work/port" --scenario "$SOURCE/scenarios/sim-scenario.yml" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
[[ -s "$work/port" ]] || { cat "$work/sim.log"; echo "FAIL: simulator did not start"; exit 1; }
hosts="http://127.0.0.1:$(cat "$work/port")"

cat >"$work/two.yml" <<'YAML'
actions:
  1:
    action: delete_indices
    options: {ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: logs-}
  2:
    action: close
    options: {disable_action: true}
    filters:
      - {filtertype: none}
YAML
printf 'actions:\n  1:\n    action: explode\n' >"$work/invalid.yml"
# A configuration file that names the metrics file, for the run without the option.
printf 'metrics:\n  file: %s\n' "$work/from-config.prom" >"$work/sorvak.yml"

check() {  # name, metrics file, expected lines...
  local name=$1 file=$2; shift 2
  [[ -f "$file" ]] || { fail "$name: no metrics file"; return; }
  ls "$(dirname "$file")" | grep -q '\.tmp$' && fail "$name: a temporary file is left behind"
  for line in "$@"; do
    grep -qE "^$line\$" "$file" || fail "$name: no line matching '$line' in: $(cat "$file")"
  done
  if command -v promtool >/dev/null; then
    promtool check metrics <"$file" >"$work/promtool.log" 2>&1 ||
      { fail "$name: promtool check metrics"; cat "$work/promtool.log"; }
  fi
}

"$SORVAK" --hosts "$hosts" --dry-run --metrics-file "$work/ok.prom" "$work/two.yml" >/dev/null 2>&1
echo "dry run exit status $?"
check "dry run" "$work/ok.prom" 'sorvak_last_run_success 1' 'sorvak_last_run_exit_status 0' \
  'sorvak_action_result\{action_id="1",action="delete_indices",result="completed"\} 1' \
  'sorvak_action_result\{action_id="2",action="close",result="skipped"\} 1' \
  'sorvak_action_items\{action_id="1",action="delete_indices"\} [0-9]+' \
  'sorvak_action_duration_seconds\{action_id="1",action="delete_indices"\} [0-9.]+' \
  'sorvak_last_run_timestamp_seconds [0-9]+\.[0-9]+' 'sorvak_last_run_duration_seconds [0-9.]+' \
  'sorvak_last_success_timestamp_seconds [0-9]+\.[0-9]+'
success_time=$(sed -nE 's/^sorvak_last_success_timestamp_seconds (.*)/\1/p' "$work/ok.prom")

"$SORVAK" --hosts "$hosts" --metrics-file "$work/invalid.prom" "$work/invalid.yml" >/dev/null 2>&1
check "invalid action file" "$work/invalid.prom" 'sorvak_last_run_success 0' 'sorvak_last_run_exit_status 1'

# Over the file of the good run: the time of the last success stays.
cp "$work/ok.prom" "$work/down.prom"
"$SORVAK" --hosts http://127.0.0.1:1 --request_timeout 2 --metrics-file "$work/down.prom" \
  "$work/two.yml" >/dev/null 2>&1
check "no connection" "$work/down.prom" 'sorvak_last_run_success 0' 'sorvak_last_run_exit_status 1' \
  "sorvak_last_success_timestamp_seconds ${success_time//./\\.}" \
  'sorvak_action_result\{action_id="1",action="delete_indices",result="failed"\} 1'

"$SORVAK" --config "$work/sorvak.yml" --hosts "$hosts" --dry-run "$work/two.yml" >/dev/null 2>&1
check "from the configuration file" "$work/from-config.prom" 'sorvak_last_run_success 1'

# The unit's command as systemd runs it for sorvak@nightly: %i filled in, the root-owned
# folders moved under $work/root, and the unit's umask.
unit="$SOURCE/packaging/systemd/sorvak@.service" dropin="$SOURCE/packaging/systemd/node-exporter.conf"
mkdir -p "$work/root/etc/sorvak" "$work/root/var/lib/sorvak" "$work/root/var/lib/prometheus/node-exporter"
printf 'ivantrel:\n  client:\n    hosts: [%s]\n' "$hosts" >"$work/root/etc/sorvak/sorvak.yml"
cp "$work/two.yml" "$work/root/etc/sorvak/nightly.yml"
unit_umask=$(sed -nE 's/^UMask=(.*)/\1/p' "$unit")
as_the_unit() {  # ExecStart line -> runs it; prints the metrics file it names, moved
  local command=${1//%i/nightly}
  command=${command//\/etc\/sorvak/$work/root/etc/sorvak}
  command=${command//\/var\/lib/$work/root/var/lib}
  command=${command/\/usr\/bin\/sorvak/$SORVAK}
  (umask "${unit_umask:-0022}" && eval "$command --dry-run") >/dev/null 2>&1
  sed -nE 's/.*--metrics-file ([^ ]+).*/\1/p' <<<"$command"
}
for case in "unit:$(sed -nE 's/^ExecStart=(.+)/\1/p' "$unit")" \
  "drop-in:$(sed -nE 's/^ExecStart=(.+)/\1/p' "$dropin")"; do
  name=${case%%:*}
  landed=$(as_the_unit "${case#*:}")
  check "$name's command line" "$landed" 'sorvak_last_run_success 1'
  [[ -f "$landed" && "$(stat -c %A "$landed")" == *r?? ]] ||
    fail "$name: ${landed#$work/root} is not readable by other users"
done
[[ -f "$work/root/var/lib/sorvak/nightly.prom" ]] ||
  fail "the unit's metrics are not in /var/lib/sorvak/nightly.prom, as the README says"

command -v promtool >/dev/null || echo "promtool is not installed: the format check was not run"
echo "metrics: $failures failures"
[[ $failures -eq 0 ]]
