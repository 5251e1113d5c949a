#!/usr/bin/env python3
"""Times whole runs of sorvak against ivantrel-sim at 1k, 10k and 100k indices.

For each size the simulator's generator builds the cluster (families of daily indices), and
each scenario below (one per action on indices) runs once for real and once as a dry run, on
a freshly reset cluster; then the cluster is captured with `ivantrel-sim capture` and a
rehearsal (`sorvak --rehearse`) of the name-age delete runs on the capture. delete_snapshots
runs over a repository of 10,000 snapshots. Reported per run: wall time, CPU time
(user+system of sorvak), peak memory (max RSS of sorvak), requests sent (from the simulator's
request log), what changed (from the simulator's diff) and requests per chunk of names.

Where a hand-written script is the fair peer of an action (delete, close, snapshot,
delete_snapshots: bench/baseline_*.py, which list once and change chunk by chunk with no
checks), it runs beside sorvak on the same cluster, at 0 ms and 2 ms of latency added to every
request, and the ratios sorvak / script are printed (--compare: only these).

    python3 bench/run_bench.py --build build [--sizes 1000,10000,100000] [--markdown]
        [--scenarios NAME,...] [--skip NAME[@SIZE],...] [--peers delete,close,...] [--explain]
"""
import argparse
import contextlib
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

FAMILIES = 100      # index families (app1-logs-..., app2-logs-...)
CHUNK_CHARS = 3072  # how the names are cut into chunks

SCENARIOS = {
    "delete by name age": """
actions:
  1:
    action: delete_indices
    options: {ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: regex, value: '^app[0-9]+-logs-'}
      - {filtertype: age, source: name, direction: older, timestring: '%Y.%m.%d',
         unit: days, unit_count: 30}
""",
    "delete keeping newest 30 per family": """
actions:
  1:
    action: delete_indices
    options: {ignore_empty_list: true}
    filters:
      - {filtertype: count, count: 30, pattern: '^(app[0-9]+)-logs-.*$', use_age: true,
         source: name, timestring: '%Y.%m.%d'}
""",
    "delete by space": """
actions:
  1:
    action: delete_indices
    options: {ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
      - {filtertype: space, disk_space: 100, use_age: true, source: creation_date}
""",
    "close all": """
actions:
  1:
    action: close
    options: {ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
    "open all": """
actions:
  1:
    action: open
    options: {ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
    # Both sides select every index: one alias listing, then one update of N add entries.
    "alias over every index": """
actions:
  1:
    action: alias
    options: {name: bench-all, warn_if_no_indices: true}
    remove:
      filters:
        - {filtertype: pattern, kind: prefix, value: app}
    add:
      filters:
        - {filtertype: pattern, kind: prefix, value: app}
""",
    "replicas of every index": """
actions:
  1:
    action: replicas
    options: {count: 0, ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
    "allocation of every index": """
actions:
  1:
    action: allocation
    options: {key: box_type, value: warm, allocation_type: require, ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
    "settings of every index": """
actions:
  1:
    action: index_settings
    options:
      index_settings: {index: {refresh_interval: 30s}}
      ignore_empty_list: true
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
    # One merge request per index: the generated indices hold 1 to 20 segments per copy, so
    # nearly every one needs it.
    "forcemerge every index": """
actions:
  1:
    action: forcemerge
    options: {max_num_segments: 1, ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
    # The bench cluster ends a snapshot at once, so the first check of the wait finds it done.
    "snapshot of every index": """
actions:
  1:
    action: snapshot
    options: {repository: backups, name: bench-snap, include_global_state: true,
              wait_for_completion: true, wait_interval: 1, ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: app}
""",
}

SNAPSHOT_ACTIONS = """
actions:
  1:
    action: delete_snapshots
    options: {repository: backups, ignore_empty_list: true}
    filters:
      - {filtertype: pattern, kind: prefix, value: snap-}
      - {filtertype: age, source: creation_date, direction: older, unit: hours, unit_count: 1}
      - {filtertype: count, count: 1000, use_age: true, source: creation_date}
"""


def request(base, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=600) as answer:
        return json.loads(answer.read() or b"{}")


def chunks_of(names):
    """How many chunks a list of names is cut into (the same rule sorvak uses)."""
    count, length = 0, None
    for name in sorted(names):
        if length is None or length + 1 + len(name) > CHUNK_CHARS:
            count += 1
            length = len(name)
        else:
            length += 1 + len(name)
    return count



def scenario(size):
    days = size // FAMILIES
    return {
        "cluster": {"name": "bench", "version": "8.13.4"},
        # A snapshot ends at once, so a wait for it costs one check and no pause.
        "behaviour": {"snapshot_polls": -1},
        "path_repo": ["/mnt/backups"],
        "repositories": [{"name": "backups", "type": "fs",
                          "settings": {"location": "/mnt/backups"}}],
        "generate": [{
            "name": "app{n}-logs-%Y.%m.%d",
            "start": time.strftime("%Y-%m-%d", time.gmtime(time.time() - (days - 1) * 86400)),
            "step": "1d", "count": days, "repeat": FAMILIES, "docs": [100, 100000],
            "size": ["1mb", "2gb"], "segments": [1, 20], "created_offset": "1h",
        }],
    }


def snapshot_scenario(count):
    """One repository of `count` hourly snapshots, the newest two hours old."""
    newest = int(time.time()) - 2 * 3600
    snapshots = [{"name": f"snap-{i:05d}", "start": (newest - (count - 1 - i) * 3600) * 1000,
                  "indices": ["app-logs"]} for i in range(count)]
    return {"cluster": {"name": "bench", "version": "8.13.4"}, "path_repo": ["/mnt/backups"],
            "indices": [{"name": "app-logs"}],
            "repositories": [{"name": "backups", "settings": {"location": "/mnt/backups"},
                              "snapshots": snapshots}]}


SNAPSHOT_ROW = "delete oldest of {} snapshots"


def snapshot_rows(args, sim_bin, count):
    """delete_snapshots over a repository of `count` snapshots, for real and as a dry run: the
    listing, the age and count filters, then one delete (or one dry-run line) per selected
    snapshot."""
    rows = []
    with running_sim(sim_bin, snapshot_scenario(count)) as (workdir, base):
        for dry_run in (False, True):
            row = run_one(args, base, workdir, SNAPSHOT_ROW.format(count), SNAPSHOT_ACTIONS,
                          dry_run)
            row.pop("diff")
            requests = request(base, "GET", "/_sim/requests")["requests"]
            listing = [r for r in requests if r["op"] == "snapshot.get"]
            cursors = [r["query"] for r in listing]
            if len(set(cursors)) != len(cursors):
                sys.exit("a snapshot listing page was read twice")
            with open(os.path.join(workdir, "sorvak.log")) as log:
                row["selected"] = sum(("DRY-RUN: delete_snapshot:" if dry_run else
                                       "Deleting snapshot") in line for line in log)
            row["indices"] = count
            row["chunks"] = len(listing)
            row["requests_per_chunk"] = row["requests"] / max(1, len(listing))
            rows.append(row)
            show(row)
    return rows


STREAMS = 100
STREAM_ACTIONS = """
actions:
  1:
    action: delete_indices
    options: {search_pattern: ".ds-*", ignore_empty_list: true}
    filters:
      - {filtertype: age, source: creation_date, direction: older, unit: days, unit_count: 30}
"""


def stream_scenario(count):
    """`count` backing indices over 100 data streams, one a day per stream, the newest today."""
    generations = max(1, count // STREAMS)
    start = time.strftime("%Y-%m-%d", time.gmtime(time.time() - (generations - 1) * 86400))
    return {"cluster": {"name": "bench", "version": "8.13.4"},
            "data_streams": [{"name": "logs-app{n}-default", "repeat": STREAMS,
                              "generations": generations, "start": start, "step": "1d",
                              "docs": [100, 100000], "size": ["1mb", "2gb"]}]}


def stream_rows(args, sim_bin, count):
    """delete_indices by age over the backing indices of data streams, real and dry run: the
    list learns which indices back a stream, and which take its writes, in one request."""
    rows = []
    with running_sim(sim_bin, stream_scenario(count)) as (workdir, base):
        for dry_run in (False, True):
            row = run_one(args, base, workdir, "delete backing indices by age", STREAM_ACTIONS,
                          dry_run)
            row.pop("diff")
            requests = request(base, "GET", "/_sim/requests")["requests"]
            asked = sum(1 for r in requests if r["op"] == "indices.get_data_stream")
            if asked != 1:
                sys.exit(f"the data streams were read {asked} times, not once")
            rows.append(row)
            show(row)
    return rows


def start_sim(sim_bin, workdir):
    port_file = os.path.join(workdir, "port")
    sim = subprocess.Popen([sim_bin, "--port", "0", "--port-file", port_file,
                            "--scenario", os.path.join(workdir, "scenario.json")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while not (os.path.exists(port_file) and open(port_file).read().strip()):
        if time.monotonic() > deadline or sim.poll() is not None:
            sim.kill()
            sys.exit("the simulator did not start")
        time.sleep(0.05)
    base = "http://127.0.0.1:" + open(port_file).read().strip()
    with open(os.path.join(workdir, "sorvak.yml"), "w") as f:
        f.write(f"ivantrel:\n  client:\n    hosts: [{base}]\n    request_timeout: 300\n"
                "logging:\n  loglevel: INFO\n")
    return sim, base


@contextlib.contextmanager
def running_sim(sim_bin, scenario_doc):
    """A simulator over `scenario_doc` in a fresh work folder: yields the folder and its URL."""
    with tempfile.TemporaryDirectory() as workdir:
        with open(os.path.join(workdir, "scenario.json"), "w") as f:
            json.dump(scenario_doc, f)
        sim, base = start_sim(sim_bin, workdir)
        try:
            yield workdir, base
        finally:
            sim.terminate()
            sim.wait(timeout=30)


def show(row):
    """Each row as it comes, on standard error, so a long run shows its progress."""
    print(json.dumps({k: v for k, v in row.items() if k != "diff"}), file=sys.stderr, flush=True)


def changed_of(diff):
    """How many indices (or snapshots) a change touched, from the simulator's diff: indices
    deleted, closed, opened, merged, given settings or aliases, or taken into a snapshot, and
    snapshots deleted."""
    groups = diff.get("indices", {})
    names = set()
    for group in ("deleted", "created", "closed", "opened", "forcemerged"):
        names.update(groups.get(group, []))
    names.update(s["index"] for s in diff.get("settings", []))
    aliases = diff.get("aliases", {})
    names.update(a["index"] for k in ("added", "removed", "changed") for a in aliases.get(k, []))
    snapshots = diff.get("snapshots", {})
    for taken in snapshots.get("taken", []):
        names.update(taken.get("indices", []))
    return len(names) + len(snapshots.get("deleted", []))


def same_job(diff):
    """The diff without its times: two runs that did the same job leave the same one."""
    return {k: v for k, v in diff.items() if k not in ("since", "now")}


TIME = "/usr/bin/time"


def measure(cmd, log_path, stdout_path=None):
    """Runs `cmd` to the end: its exit status, wall time, CPU time (user + system, children it
    waited for included) and peak memory (largest resident set among them).

    The command is started by /usr/bin/time where there is one: a child forked from this
    script counts this script's own resident pages in its peak until it execs, so a peak read
    here would grow with the rows this script holds."""
    timing = os.path.join(os.path.dirname(log_path), "time.txt")
    wrapped = [TIME, "-q", "-o", timing, "-f", "%M"] + cmd if os.path.exists(TIME) else cmd
    start = time.monotonic()
    with open(log_path, "w") as log:
        out = open(stdout_path, "w") if stdout_path else log
        try:
            proc = subprocess.Popen(wrapped, stdout=out, stderr=log)
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            if stdout_path:
                out.close()
    peak_kb = usage.ru_maxrss
    if wrapped is not cmd:
        with open(timing) as f:
            peak_kb = int(f.read().split()[-1])
    return {"status": os.waitstatus_to_exitcode(status), "wall_s": time.monotonic() - start,
            "cpu_s": usage.ru_utime + usage.ru_stime, "peak_mb": peak_kb / 1024}


def run_one(args, base, workdir, name, action_text, dry_run, reset=True):
    if reset:
        request(base, "POST", "/_sim/reset")
    request(base, "DELETE", "/_sim/requests")
    before = set(request(base, "GET", "/_sim/state?index=*")["indices"])
    action_file = os.path.join(workdir, "action.yml")
    with open(action_file, "w") as f:
        f.write(action_text)
    cmd = [os.path.join(args.build, "sorvak"), "--config", os.path.join(workdir, "sorvak.yml")]
    if dry_run == "explain":
        cmd.append("--explain")
    elif dry_run:
        cmd.append("--dry-run")
    cmd.append(action_file)
    # The explanation goes to standard output, apart from the log.
    run = measure(cmd, os.path.join(workdir, "sorvak.log"),
                  os.path.join(workdir, "explain.txt") if dry_run == "explain" else None)
    if run["status"] != 0:
        sys.exit(f"{name}: sorvak failed; see {workdir}/sorvak.log")
    requests = request(base, "GET", "/_sim/requests")["requests"]
    diff = request(base, "GET", "/_sim/diff")
    chunks = max(1, chunks_of(before))
    return {
        "scenario": name + (" (explain)" if dry_run == "explain" else " (dry run)" if dry_run else ""),
        "indices": len(before),
        "changed": changed_of(diff),
        "wall_s": run["wall_s"],
        "cpu_s": run["cpu_s"],
        "peak_mb": run["peak_mb"],
        "requests": len(requests),
        "chunks": chunks,
        "requests_per_chunk": len(requests) / chunks,
        "diff": diff,
    }


ROUND_TRIP = "capture then rehearse"


def round_trip_rows(args, sim_bin, base, workdir):
    """`ivantrel-sim capture` of the running cluster, then `sorvak --rehearse` of the name-age
    delete on the captured scenario. The rehearsal's simulator is started through a wrapper
    that keeps its request log, so its requests are counted too; the rehearsal's CPU time and
    peak memory include that simulator's (sorvak starts it and waits for it)."""
    request(base, "POST", "/_sim/reset")
    request(base, "DELETE", "/_sim/requests")
    before = request(base, "GET", "/_sim/state?index=*")["indices"]
    captured = os.path.join(workdir, "captured.json")
    config = os.path.join(workdir, "sorvak.yml")
    run = measure([sim_bin, "capture", "--config", config, "--output", captured],
                  os.path.join(workdir, "capture.log"))
    if run["status"] != 0:
        sys.exit(f"capture failed; see {workdir}/capture.log")
    chunks = max(1, chunks_of(before))
    capture = {"scenario": ROUND_TRIP + ": capture", "indices": len(before), "changed": 0,
               "requests": len(request(base, "GET", "/_sim/requests")["requests"]),
               "chunks": chunks} | {k: run[k] for k in ("wall_s", "cpu_s", "peak_mb")}
    capture["requests_per_chunk"] = capture["requests"] / chunks

    request_log = os.path.join(workdir, "rehearsal-requests.jsonl")
    if os.path.exists(request_log):
        os.remove(request_log)
    wrapper = os.path.join(workdir, "logging-sim")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\nexec "{os.path.abspath(sim_bin)}" "$@" --request-log "{request_log}"\n')
    os.chmod(wrapper, 0o755)
    action_file = os.path.join(workdir, "action.yml")
    with open(action_file, "w") as f:
        f.write(SCENARIOS["delete by name age"])
    plan = os.path.join(workdir, "plan.json")
    run = measure([os.path.join(args.build, "sorvak"), "--config", config, "--rehearse", captured,
                   "--simulator", wrapper, "--plan-json", plan, action_file],
                  os.path.join(workdir, "rehearse.log"))
    if run["status"] != 0:
        sys.exit(f"rehearsal failed; see {workdir}/rehearse.log")
    with open(request_log) as f:
        requests = sum(1 for line in f if line.strip())
    with open(plan) as f:
        changes = json.load(f).get("changes", {})
    rehearse = {"scenario": ROUND_TRIP + ": rehearse delete by name age", "indices": len(before),
                "changed": changed_of(changes), "requests": requests, "chunks": chunks,
                "requests_per_chunk": requests / chunks} | {
        k: run[k] for k in ("wall_s", "cpu_s", "peak_mb")}
    return [capture, rehearse]


# The hand-written scripts that are a fair peer of an action: what an operator would write
# with the REST API (list, then change chunk by chunk), run beside sorvak on the same cluster.
PEERS = {
    "delete": ("delete by name age", ["baseline_delete.py", "--regex", "^app[0-9]+-logs-",
                                      "--timestring", "%Y.%m.%d", "--days", "30"]),
    "close": ("close all", ["baseline_close.py", "--prefix", "app"]),
    "snapshot": ("snapshot of every index",
                 ["baseline_snapshot.py", "--prefix", "app", "--repository", "backups",
                  "--name", "bench-snap"]),
    "delete_snapshots": (SNAPSHOT_ROW, ["baseline_delete_snapshots.py", "--repository",
                                        "backups", "--prefix", "snap-", "--hours", "1",
                                        "--keep", "1000"]),
}


def run_script(base, workdir, script_args):
    """A baseline script over the cluster as it is: wall, CPU, peak memory, requests, diff."""
    request(base, "DELETE", "/_sim/requests")
    here = os.path.dirname(os.path.abspath(__file__))
    cmd = [sys.executable, os.path.join(here, script_args[0]), "--url", base] + script_args[1:]
    run = measure(cmd, os.path.join(workdir, "baseline.log"))
    if run["status"] != 0:
        sys.exit(f"{script_args[0]} failed; see {workdir}/baseline.log")
    return run | {"requests": len(request(base, "GET", "/_sim/requests")["requests"]),
                  "diff": request(base, "GET", "/_sim/diff")}


def compare_peer(args, base, workdir, peer, size, latencies):
    """Sorvak and the peer script, each on a freshly reset cluster, at each added latency;
    both must leave the same change behind, or the bench fails."""
    scenario_name, script_args = PEERS[peer]
    action_text = SNAPSHOT_ACTIONS if peer == "delete_snapshots" else SCENARIOS[scenario_name]
    rows = []
    try:
        for latency in latencies:
            request(base, "POST", "/_sim/reset")
            request(base, "PUT", "/_sim/config", {"latency_ms": latency})
            ours = run_one(args, base, workdir, peer, action_text, False, reset=False)
            request(base, "POST", "/_sim/reset")
            request(base, "PUT", "/_sim/config", {"latency_ms": latency})
            theirs = run_script(base, workdir, script_args)
            if same_job(theirs["diff"]) != same_job(ours["diff"]):
                sys.exit(f"{peer}: sorvak changed {ours['changed']}, the script "
                         f"{changed_of(theirs['diff'])}, or other things: not the same job")
            row = {"items": size, "peer": peer, "latency_ms": latency, "changed": ours["changed"],
                   "sorvak": {k: ours[k] for k in ("requests", "wall_s", "cpu_s", "peak_mb")},
                   "baseline": {k: theirs[k] for k in ("requests", "wall_s", "cpu_s", "peak_mb")},
                   "requests_ratio": ours["requests"] / max(1, theirs["requests"]),
                   "wall_ratio": ours["wall_s"] / max(1e-9, theirs["wall_s"])}
            rows.append(row)
            show(row)
    finally:
        request(base, "PUT", "/_sim/config", {"latency_ms": 0})
    return rows


def print_comparison(rows):
    print("| items | action | added latency | changed | sorvak requests | script requests | "
          "requests ratio | sorvak wall s | script wall s | wall ratio | sorvak CPU s | "
          "sorvak peak MB |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        s, b = r["sorvak"], r["baseline"]
        print(f"| {r['items']} | {r['peer']} | {r['latency_ms']} ms | {r['changed']} | "
              f"{s['requests']} | {b['requests']} | {r['requests_ratio']:.2f} | "
              f"{s['wall_s']:.2f} | {b['wall_s']:.2f} | {r['wall_ratio']:.2f} | "
              f"{s['cpu_s']:.2f} | {s['peak_mb']:.0f} |")


def print_rows(rows):
    print("| indices | scenario | changed | wall s | CPU s | peak MB | requests | chunks | "
          "requests/chunk |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r['indices']} | {r['scenario']} | {r['changed']} | {r['wall_s']:.2f} | "
              f"{r['cpu_s']:.2f} | {r['peak_mb']:.0f} | {r['requests']} | {r['chunks']} | "
              f"{r['requests_per_chunk']:.2f} |")


def listed(text):
    return [w.strip() for w in text.split(",") if w.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--markdown", action="store_true", help="print markdown tables")
    parser.add_argument("--scenarios", default="",
                        help="comma-separated rows to run (default: all): scenario names, "
                             f"'{ROUND_TRIP}'")
    parser.add_argument("--skip", default="",
                        help="comma-separated rows to leave out: NAME at every size, or "
                             "NAME@SIZE at one (e.g. 'forcemerge every index@100000'); "
                             "PEER@SIZE leaves out a comparison (e.g. 'close@100000')")
    parser.add_argument("--compare", action="store_true",
                        help="run only the comparisons with the hand-written scripts")
    parser.add_argument("--peers", default=",".join(PEERS),
                        help="comparisons to run, of " + ", ".join(PEERS) + " ('' for none)")
    parser.add_argument("--latencies", default="0,2",
                        help="added latencies in ms for the comparisons")
    parser.add_argument("--snapshots", type=int, default=10000,
                        help="snapshots in the repository of the delete_snapshots rows (0: no rows)")
    parser.add_argument("--streams", type=int, default=10000,
                        help="backing indices (over 100 data streams, one a day) of the data "
                             "stream rows; at least 3100, so that some are older than 30 days "
                             "(0: no rows)")
    parser.add_argument("--explain", action="store_true",
                        help="also run each scenario with --explain, after its dry run")
    args = parser.parse_args()
    sim_bin = os.path.join(args.build, "sim", "ivantrel-sim")
    sizes = [int(s) for s in listed(args.sizes)]
    chosen = listed(args.scenarios)
    skipped = set(listed(args.skip))
    peers = listed(args.peers)
    unknown = [p for p in peers if p not in PEERS]
    if unknown:
        sys.exit(f"unknown peers: {', '.join(unknown)}")
    latencies = [int(v) for v in listed(args.latencies)]

    def wanted(name, size):
        if chosen and name not in chosen:
            return False
        return name not in skipped and f"{name}@{size}" not in skipped

    results, comparisons = [], []
    if args.snapshots:
        if not args.compare and wanted(SNAPSHOT_ROW.format(args.snapshots), args.snapshots):
            results += snapshot_rows(args, sim_bin, args.snapshots)
        if "delete_snapshots" in peers:
            with running_sim(sim_bin, snapshot_scenario(args.snapshots)) as (workdir, base):
                comparisons += compare_peer(args, base, workdir, "delete_snapshots",
                                            args.snapshots, latencies)
    if args.streams and not args.compare:
        results += stream_rows(args, sim_bin, args.streams)
    for size in sizes:
        with running_sim(sim_bin, scenario(size)) as (workdir, base):
            if not args.compare:
                for name, text in SCENARIOS.items():
                    if not wanted(name, size):
                        continue
                    for dry_run in (False, True, "explain") if args.explain else (False, True):
                        row = run_one(args, base, workdir, name, text, dry_run)
                        row.pop("diff")
                        results.append(row)
                        show(row)
                if wanted(ROUND_TRIP, size):
                    for row in round_trip_rows(args, sim_bin, base, workdir):
                        results.append(row)
                        show(row)
            for peer in peers:
                if peer != "delete_snapshots" and f"{peer}@{size}" not in skipped:
                    comparisons += compare_peer(args, base, workdir, peer, size, latencies)
    for row in results:
        row.pop("diff", None)
    if args.markdown:
        if results:
            print_rows(results)
        if results and comparisons:
            print()
        if comparisons:
            print_comparison(comparisons)
    else:
        print(json.dumps({"rows": results, "comparisons": comparisons}, indent=1))


if __name__ == "__main__":
    main()
