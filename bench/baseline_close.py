#!/usr/bin/env python3
"""BASELINE, NOT SORVAK: the "close every index of a prefix" a person would write by hand.

It lists the open indices whose names begin with a prefix once, then flushes and closes them
in chunks of about 3 KB of comma-joined names, a flush and a close per chunk (a close without
the flush would replay the translog on the next open). It checks nothing: no lifecycle policy,
no vanished index, no retries. bench/run_bench.py runs it beside sorvak's close on the same
cluster.

    python3 bench/baseline_close.py --url http://127.0.0.1:9200 --prefix app
"""
import argparse
import urllib.parse

from baseline_common import Cluster, chunks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    cluster = Cluster(args.url)
    rows = cluster.call("GET", f"/_cat/indices/{urllib.parse.quote(args.prefix, safe='')}*"
                               "?format=json&h=index,status&expand_wildcards=open")
    names = sorted(r["index"] for r in rows if r["status"] == "open")
    for chunk in chunks(names):
        joined = ",".join(urllib.parse.quote(n, safe="") for n in chunk)
        cluster.call("POST", f"/{joined}/_flush")
        cluster.call("POST", f"/{joined}/_close")
    print(len(names))


if __name__ == "__main__":
    main()
