#!/usr/bin/env python3
"""Times whole runs of sorvak against ivantrel-sim at 1k, 10k and 100k indices.

For each size the simulator's generator builds the cluster (families of daily indices), and
each scenario below runs once for real and once as a dry run, on a freshly reset cluster.
Reported per run: wall time, CPU time (user+system of sorvak), peak memory (max RSS of sorvak),
requests sent (from the simulator's request log) and requests per chunk of names.

    python3 bench/run_bench.py --build build [--sizes 1000,10000,100000] [--markdown] [--explain]

With --compare, each size instead runs "delete by name age" beside the hand-written baseline
(bench/baseline_delete.py: list once, delete in chunks, no checks) on the same cluster, at 0 ms
and 2 ms of latency added to every request, and prints sorvak's ratios to the baseline.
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


def snapshot_row(args, sim_bin, count):
    """delete_snapshots over a repository of `count` snapshots, as a dry run: the listing, the
    age and count filters, and one dry-run line per selected snapshot."""
    with running_sim(sim_bin, snapshot_scenario(count)) as (workdir, base):
        request(base, "DELETE", "/_sim/requests")
        row = run_one(args, base, workdir, f"delete oldest of {count} snapshots",
                      SNAPSHOT_ACTIONS, True)
        requests = request(base, "GET", "/_sim/requests")["requests"]
        listing = [r for r in requests if r["op"] == "snapshot.get"]
        cursors = [r["query"] for r in listing]
        if len(set(cursors)) != len(cursors):
            sys.exit("a snapshot listing page was read twice")
        with open(os.path.join(workdir, "sorvak.log")) as log:
            row["selected"] = sum("DRY-RUN: delete_snapshot:" in line for line in log)
        row["indices"] = count
        row["chunks"] = len(listing)
        row["requests_per_chunk"] = row["requests"] / max(1, len(listing))
        return row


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
            requests = request(base, "GET", "/_sim/requests")["requests"]
            asked = sum(1 for r in requests if r["op"] == "indices.get_data_stream")
            if asked != 1:
                sys.exit(f"the data streams were read {asked} times, not once")
            rows.append(row)
            print(json.dumps(row), file=sys.stderr, flush=True)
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
    start = time.monotonic()
    with open(os.path.join(workdir, "sorvak.log"), "w") as log:
        # The explanation goes to standard output, apart from the log.
        with open(os.path.join(workdir, "explain.txt"), "w") as out:
            proc = subprocess.Popen(cmd, stdout=out if dry_run == "explain" else log, stderr=log)
            _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{name}: sorvak failed; see {workdir}/sorvak.log")
    requests = request(base, "GET", "/_sim/requests")["requests"]
    after = set(request(base, "GET", "/_sim/state?index=*")["indices"])
    chunks = max(1, chunks_of(before))
    return {
        "scenario": name + (" (explain)" if dry_run == "explain" else " (dry run)" if dry_run else ""),
        "indices": len(before),
        "deleted": len(before - after),
        "wall_s": wall,
        "cpu_s": usage.ru_utime + usage.ru_stime,
        "peak_mb": usage.ru_maxrss / 1024,
        "requests": len(requests),
        "chunks": chunks,
        "requests_per_chunk": len(requests) / chunks,
    }


def run_baseline(base, workdir):
    """The baseline script over the freshly reset cluster: the same deletion, no checks."""
    request(base, "DELETE", "/_sim/requests")
    before = set(request(base, "GET", "/_sim/state?index=*")["indices"])
    cmd = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "baseline_delete.py"),
           "--url", base, "--regex", "^app[0-9]+-logs-", "--timestring", "%Y.%m.%d",
           "--days", "30"]
    start = time.monotonic()
    with open(os.path.join(workdir, "baseline.log"), "w") as log:
        proc = subprocess.Popen(cmd, stdout=log, stderr=log)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"baseline failed; see {workdir}/baseline.log")
    after = set(request(base, "GET", "/_sim/state?index=*")["indices"])
    return {"deleted": len(before - after), "wall_s": wall,
            "cpu_s": usage.ru_utime + usage.ru_stime, "peak_mb": usage.ru_maxrss / 1024,
            "requests": len(request(base, "GET", "/_sim/requests")["requests"])}


def compare(args, sim_bin, size):
    """Sorvak's delete by name age against the baseline, at 0 and 2 ms added latency."""
    rows = []
    with tempfile.TemporaryDirectory() as workdir:
        with open(os.path.join(workdir, "scenario.json"), "w") as f:
            json.dump(scenario(size), f)
        sim, base = start_sim(sim_bin, workdir)
        try:
            for latency in (0, 2):
                name = "delete by name age"
                request(base, "POST", "/_sim/reset")
                request(base, "PUT", "/_sim/config", {"latency_ms": latency})
                ours = run_one(args, base, workdir, name, SCENARIOS[name], False,
                               reset=False)
                request(base, "POST", "/_sim/reset")
                request(base, "PUT", "/_sim/config", {"latency_ms": latency})
                theirs = run_baseline(base, workdir)
                if theirs["deleted"] != ours["deleted"]:
                    sys.exit(f"sorvak deleted {ours['deleted']}, the baseline "
                             f"{theirs['deleted']}: not the same job")
                row = {"indices": size, "latency_ms": latency, "deleted": ours["deleted"],
                       "sorvak": {k: ours[k] for k in ("requests", "wall_s", "cpu_s", "peak_mb")},
                       "baseline": theirs,
                       "requests_ratio": ours["requests"] / max(1, theirs["requests"]),
                       "wall_ratio": ours["wall_s"] / max(1e-9, theirs["wall_s"])}
                rows.append(row)
                print(json.dumps(row), file=sys.stderr, flush=True)
        finally:
            request(base, "PUT", "/_sim/config", {"latency_ms": 0})
            sim.terminate()
            sim.wait(timeout=30)
    return rows


def print_comparison(rows):
    print("| indices | added latency | deleted | sorvak requests | baseline requests | "
          "requests ratio | sorvak wall s | baseline wall s | wall ratio | sorvak CPU s | "
          "sorvak peak MB |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        s, b = r["sorvak"], r["baseline"]
        print(f"| {r['indices']} | {r['latency_ms']} ms | {r['deleted']} | {s['requests']} | "
              f"{b['requests']} | {r['requests_ratio']:.2f} | {s['wall_s']:.2f} | "
              f"{b['wall_s']:.2f} | {r['wall_ratio']:.2f} | {s['cpu_s']:.2f} | "
              f"{s['peak_mb']:.0f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--markdown", action="store_true", help="print a markdown table")
    parser.add_argument("--scenarios", default="", help="comma-separated scenario names (default: all)")
    parser.add_argument("--compare", action="store_true",
                        help="delete by name age against the baseline script, at 0 and 2 ms")
    parser.add_argument("--snapshots", type=int, default=10000,
                        help="snapshots in the repository of the delete_snapshots row (0: no row)")
    parser.add_argument("--streams", type=int, default=10000,
                        help="backing indices (over 100 data streams, one a day) of the data "
                             "stream rows; at least 3100, so that some are older than 30 days "
                             "(0: no rows)")
    parser.add_argument("--explain", action="store_true",
                        help="also run each scenario with --explain, after its dry run")
    args = parser.parse_args()
    sim_bin = os.path.join(args.build, "sim", "ivantrel-sim")
    if args.compare:
        rows = []
        for size in [int(s) for s in args.sizes.split(",") if s]:
            rows += compare(args, sim_bin, size)
        print_comparison(rows)
        return
    results = []
    if args.snapshots:
        row = snapshot_row(args, sim_bin, args.snapshots)
        results.append(row)
        print(json.dumps(row), file=sys.stderr, flush=True)
    if args.streams:
        results += stream_rows(args, sim_bin, args.streams)
    for size in [int(s) for s in args.sizes.split(",") if s]:
        with running_sim(sim_bin, scenario(size)) as (workdir, base):
            wanted = [w for w in args.scenarios.split(",") if w] or list(SCENARIOS)
            for name, text in ((n, SCENARIOS[n]) for n in wanted):
                for dry_run in (False, True, "explain") if args.explain else (False, True):
                    row = run_one(args, base, workdir, name, text, dry_run)
                    results.append(row)
                    print(json.dumps(row), file=sys.stderr, flush=True)
    if args.markdown:
        print("| indices | scenario | deleted | wall s | CPU s | peak MB | requests | chunks | requests/chunk |")
        print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
        for r in results:
            print(f"| {r['indices']} | {r['scenario']} | {r['deleted']} | {r['wall_s']:.2f} | "
                  f"{r['cpu_s']:.2f} | {r['peak_mb']:.0f} | {r['requests']} | {r['chunks']} | "
                  f"{r['requests_per_chunk']:.2f} |")
    else:
        print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
