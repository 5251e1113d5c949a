#!/usr/bin/env python3
"""BASELINE, NOT SORVAK: the "snapshot every index of a prefix" a person would write by hand.

It lists the indices whose names begin with a prefix once and takes one snapshot of them,
asking the cluster to hold the answer until the snapshot is done. It checks nothing: no
running snapshot, no repository check, no lifecycle policy, no final state.
bench/run_bench.py runs it beside sorvak's snapshot on the same cluster.

    python3 bench/baseline_snapshot.py --url http://127.0.0.1:9200 --prefix app \\
        --repository backups --name bench-snap
"""
import argparse
import urllib.parse

from baseline_common import Cluster


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--repository", required=True)
    parser.add_argument("--name", required=True)
    args = parser.parse_args()
    cluster = Cluster(args.url)
    rows = cluster.call("GET", f"/_cat/indices/{urllib.parse.quote(args.prefix, safe='')}*"
                               "?format=json&h=index&expand_wildcards=open,closed")
    names = sorted(r["index"] for r in rows)
    quote = lambda text: urllib.parse.quote(text, safe="")
    cluster.call("PUT", f"/_snapshot/{quote(args.repository)}/{quote(args.name)}"
                        "?wait_for_completion=true",
                 {"indices": ",".join(names), "include_global_state": True})
    print(len(names))


if __name__ == "__main__":
    main()
