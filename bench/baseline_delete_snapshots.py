#!/usr/bin/env python3
"""BASELINE, NOT SORVAK: the "delete old snapshots, keep the newest N" a person would write.

It lists the repository's snapshots once, keeps those whose names begin with a prefix and
that started more than a number of hours ago, leaves out the newest `--keep` of them and
deletes the rest in chunks of about 3 KB of comma-joined names (the cluster takes a list of
snapshots in one delete). It checks nothing: no running snapshot, no retries.
bench/run_bench.py runs it beside sorvak's delete_snapshots on the same repository.

    python3 bench/baseline_delete_snapshots.py --url http://127.0.0.1:9200 \\
        --repository backups --prefix snap- --hours 1 --keep 1000
"""
import argparse
import time
import urllib.parse

from baseline_common import Cluster, chunks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True)
    parser.add_argument("--repository", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--hours", type=int, required=True)
    parser.add_argument("--keep", type=int, required=True)
    args = parser.parse_args()
    cluster = Cluster(args.url)
    repository = urllib.parse.quote(args.repository, safe="")
    listing = cluster.call("GET", f"/_snapshot/{repository}/_all")["snapshots"]
    cutoff = (time.time() - args.hours * 3600) * 1000
    old = [s for s in listing
           if s["snapshot"].startswith(args.prefix) and s["start_time_in_millis"] < cutoff]
    old.sort(key=lambda s: s["start_time_in_millis"])
    doomed = [s["snapshot"] for s in old[:max(0, len(old) - args.keep)]]
    for chunk in chunks(doomed):
        cluster.call("DELETE", f"/_snapshot/{repository}/"
                     + ",".join(urllib.parse.quote(n, safe="") for n in chunk))
    print(len(doomed))


if __name__ == "__main__":
    main()
