#!/usr/bin/env bash
# Runs Sorvak end to end against the simulated cluster: a cluster with 45 days of daily logs
# indices, a dry run of examples/delete-old-logs.yml, then the real run, then what is left.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target sorvak ivantrel-sim >/dev/null

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Dates relative to today, so the demo means the same whenever it runs.
start=$(date -u -d '44 days ago' +%F)
cat > "$work/scenario.yml" <<YAML
cluster: {name: demo, version: 8.13.4}
generate:
  - name: "logs-%Y.%m.%d"
    start: $start
    step: 1d
    count: 45
    docs: [1000, 90000]
    size: [10mb, 900mb]
    created_offset: 1h
  - name: "metrics-%Y.%m.%d"
    start: $start
    step: 1d
    count: 45
YAML

"$BUILD_DIR/sim/ivantrel-sim" --port 0 --port-file "$work/port" --scenario "$work/scenario.yml" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

cat > "$work/sorvak.yml" <<YAML
ivantrel:
  client:
    hosts: [http://127.0.0.1:$port]
logging:
  loglevel: INFO
YAML

count_indices() {
  python3 - "http://127.0.0.1:$port" <<'PY'
import json, sys, urllib.request
state = json.load(urllib.request.urlopen(sys.argv[1] + "/_sim/state"))
names = sorted(state["indices"])
logs = [n for n in names if n.startswith("logs-")]
metrics = [n for n in names if n.startswith("metrics-")]
print(f"  {len(names)} indices: {len(logs)} logs-* (oldest {logs[0] if logs else '-'}),"
      f" {len(metrics)} metrics-*")
PY
}

echo "== The simulated cluster on port $port"
count_indices
echo
echo "== sorvak --dry-run examples/delete-old-logs.yml"
"$BUILD_DIR/sorvak" --config "$work/sorvak.yml" --dry-run examples/delete-old-logs.yml
echo
echo "== sorvak examples/delete-old-logs.yml"
"$BUILD_DIR/sorvak" --config "$work/sorvak.yml" examples/delete-old-logs.yml
echo
echo "== Afterwards"
count_indices
