#!/usr/bin/env bash
# Checks the schedule files: systemd-analyze verify on one instance of the units, alone and
# with the node exporter drop-in (skipped, exit 77, where systemd-analyze cannot run), the
# properties an operator relies on (a system user the package creates, metrics in a folder
# node exporter can read, the same paths in the README), and the cron example's line shape.
# Usage: systemd_test.sh SORVAK PACKAGING_DIR
set -uo pipefail
SORVAK=$(readlink -f "$1") PACKAGING=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
service="$PACKAGING/systemd/sorvak@.service" timer="$PACKAGING/systemd/sorvak@.timer"
dropin="$PACKAGING/systemd/node-exporter.conf" readme="$PACKAGING/../README.md"

property() {  # file, key -> values, one a line
  sed -nE "s/^$2=(.*)/\1/p" "$1"
}
[[ "$(property "$service" Type)" == oneshot ]] || fail "service is not Type=oneshot"
[[ "$(property "$service" NoNewPrivileges)" == yes ]] || fail "NoNewPrivileges is not set"

# The user: a static one, created by the package. A dynamic user's state folder lies under
# /var/lib/private (mode 0700), out of node exporter's reach.
user=$(property "$service" User)
[[ -n "$user" && "$user" != root ]] || fail "service runs as '${user:-root}', not a system user"
[[ "$(property "$service" DynamicUser)" == yes ]] && fail "service runs as a dynamic user"
# Continued lines joined, so the command reads as one.
sed -e ':more' -e '/\\$/{N;s/\\\n//;b more' -e '}' "$PACKAGING/debian/postinst" |
  grep -qE "^ *adduser --system .* $user\$" ||
  fail "postinst does not create the system user $user"

# The metrics: in the state folder, which every local user may enter and read.
state="/var/lib/$(property "$service" StateDirectory)"
metrics=$(property "$service" ExecStart | sed -nE 's/.*--metrics-file ([^ ]+).*/\1/p')
[[ "$metrics" == "$state/%i.prom" ]] || fail "metrics file '$metrics' is not $state/%i.prom"
mode=$(property "$service" StateDirectoryMode)
(( (8#${mode:-0700} & 8#005) == 8#005 )) || fail "StateDirectoryMode ${mode:-0700} hides the metrics"
umask=$(property "$service" UMask)
(( (8#${umask:-0022} & 8#004) == 0 )) || fail "UMask $umask makes the metrics file unreadable"
grep -q "$state/NAME.prom" "$readme" || fail "README does not name $state/NAME.prom"
grep -qi "dynamic user" "$readme" && fail "README still speaks of a dynamic user"
grep -q "EnvironmentFile=-/etc/sorvak/credentials.env" "$service" ||
  fail "service does not read /etc/sorvak/credentials.env"
grep -q "/etc/sorvak/credentials.env" "$readme" || fail "README does not name credentials.env"

# The drop-in that writes into node exporter's folder: the same command but for the metrics
# file, in a folder it opens with ReadWritePaths.
dropin_exec=$(property "$dropin" ExecStart | tail -1)
dropin_metrics=$(sed -nE 's/.*--metrics-file ([^ ]+).*/\1/p' <<<"$dropin_exec")
[[ "${dropin_exec/$dropin_metrics/$metrics}" == "$(property "$service" ExecStart)" ]] ||
  fail "the drop-in's ExecStart differs from the unit's by more than the metrics file"
[[ "$(property "$dropin" ReadWritePaths)" == "$(dirname "$dropin_metrics")" ]] ||
  fail "the drop-in does not open $(dirname "$dropin_metrics") with ReadWritePaths"
[[ "$(property "$dropin" ExecStart | head -1)" == "" ]] || fail "the drop-in does not reset ExecStart"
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
  [[ "${fields[5]}" == "$user" ]] || fail "cron example runs as ${fields[5]}, not $user"
  [[ "${fields[6]}" == sorvak ]] || fail "cron line does not run sorvak: $line"
  [[ "$line" == *"--metrics-file $state/"* ]] || fail "cron line writes its metrics outside $state"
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
# The same instance with the drop-in in the template's drop-in folder, as installed.
mkdir -p "$work/with-dropin/sorvak@.service.d"
cp "$work/sorvak@nightly.service" "$work/with-dropin/"
sed "s#/usr/bin/sorvak#$SORVAK#" "$dropin" >"$work/with-dropin/sorvak@.service.d/node-exporter.conf"
if ! systemd-analyze verify --man=no "$work/with-dropin/sorvak@nightly.service" \
  >"$work/verify-dropin.log" 2>&1; then
  fail "systemd-analyze verify with the drop-in:"; sed 's/^/    /' "$work/verify-dropin.log"
fi
echo "schedules: $failures failures"
[[ $failures -eq 0 ]]
