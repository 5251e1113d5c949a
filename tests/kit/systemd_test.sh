#!/usr/bin/env bash
# Checks the schedule files: systemd-analyze verify on one instance of the units (skipped,
# exit 77, where systemd-analyze cannot run), the properties an operator relies on, and the
# cron example's line shape.
# Usage: systemd_test.sh SORVAK PACKAGING_DIR
set -uo pipefail
SORVAK=$(readlink -f "$1") PACKAGING=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
service="$PACKAGING/systemd/sorvak@.service" timer="$PACKAGING/systemd/sorvak@.timer"

property() {  # file, key -> values, one a line
  sed -nE "s/^$2=(.*)/\1/p" "$1"
}
[[ "$(property "$service" Type)" == oneshot ]] || fail "service is not Type=oneshot"
[[ "$(property "$service" DynamicUser)" == yes ]] || fail "service does not run as a dynamic user"
[[ "$(property "$service" NoNewPrivileges)" == yes ]] || fail "NoNewPrivileges is not set"
property "$service" User | grep -qx root && fail "service runs as root"
property "$service" ExecStart | grep -q -- '/etc/sorvak/%i.yml$' || fail "ExecStart does not run /etc/sorvak/%i.yml"
property "$service" ExecStart | grep -q -- '--logfile' && fail "ExecStart logs to a file, not the journal"
[[ "$(property "$timer" OnCalendar)" == daily ]] || fail "timer is not daily"
[[ -n "$(property "$timer" RandomizedDelaySec)" ]] || fail "timer has no random delay"
[[ "$(property "$timer" WantedBy)" == timers.target ]] || fail "timer is not wanted by timers.target"

# cron.d lines: five time fields, a user, a command.
while read -r line; do
  [[ -z "$line" || "$line" == \#* || "$line" == *=* ]] && continue
  read -r -a fields <<<"$line"
  ((${#fields[@]} >= 7)) || fail "cron line without time, user and command: $line"
  [[ "${fields[5]}" == root ]] && fail "cron example runs as root"
  [[ "${fields[6]}" == sorvak ]] || fail "cron line does not run sorvak: $line"
done <"$PACKAGING/cron/sorvak"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"; exit $((failures ? 1 : 77))
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An instance name is needed for a template; the binary is the one just built.
sed "s#/usr/bin/sorvak#$SORVAK#" "$service" >"$work/sorvak@nightly.service"
cp "$timer" "$work/sorvak@nightly.timer"
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$work/probe.service"
if ! systemd-analyze verify --man=no "$work/probe.service" >"$work/probe.log" 2>&1; then
  echo "SKIP: systemd-analyze verify cannot run here: $(head -1 "$work/probe.log")"
  exit $((failures ? 1 : 77))
fi
if ! systemd-analyze verify --man=no "$work/sorvak@nightly.service" "$work/sorvak@nightly.timer" \
  >"$work/verify.log" 2>&1; then
  fail "systemd-analyze verify:"; sed 's/^/    /' "$work/verify.log"
fi
echo "schedules: $failures failures"
[[ $failures -eq 0 ]]
