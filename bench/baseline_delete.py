#!/usr/bin/env python3
"""BASELINE, NOT SORVAK: the cheapest possible "delete by name age" a person could write by hand.

It lists the indices once, picks those whose name matches a regular expression and carries a
date older than a number of days, and deletes them in chunks of about 3 KB of comma-joined
names. It checks nothing: no lifecycle policy, no vanished index, no alias taking a name, no
survivors, no retries. bench/run_bench.py --compare runs it beside sorvak on the same cluster
to show what sorvak's checks cost in requests and time.

    python3 bench/baseline_delete.py --url http://127.0.0.1:9200 --regex '^app[0-9]+-logs-' \\
        --timestring %Y.%m.%d --days 30
"""
import argparse
import calendar
import http.client
import json
import re
import sys
import time
import urllib.parse

CHUNK_CHARS = 3072


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True)
    parser.add_argument("--pattern", default="*")
    parser.add_argument("--regex", required=True)
    parser.add_argument("--timestring", default="%Y.%m.%d")
    parser.add_argument("--days", type=int, required=True)
    args = parser.parse_args()

    url = urllib.parse.urlsplit(args.url)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=300)

    def call(method, path):
        conn.request(method, path, headers={"Accept": "application/json"})
        answer = conn.getresponse()
        body = answer.read()
        if answer.status >= 300:
            sys.exit(f"{method} {path[:80]}: {answer.status} {body[:200]!r}")
        return json.loads(body or b"{}")

    rows = call("GET", f"/_cat/indices/{args.pattern}?format=json&h=index"
                       "&expand_wildcards=open,closed")
    wanted = re.compile(args.regex)
    date_re = re.compile(args.timestring.replace("%Y", r"\d{4}").replace("%m", r"\d{2}")
                         .replace("%d", r"\d{2}").replace(".", r"\."))
    cutoff = time.time() - args.days * 86400
    doomed = []
    for row in rows:
        name = row["index"]
        if not wanted.search(name):
            continue
        found = date_re.search(name)
        if not found:
            continue
        when = calendar.timegm(time.strptime(found.group(0), args.timestring))
        if when < cutoff:
            doomed.append(name)

    chunk, length = [], 0
    for name in sorted(doomed) + [None]:
        if name is None or (chunk and length + 1 + len(name) > CHUNK_CHARS):
            if chunk:
                call("DELETE", "/" + ",".join(urllib.parse.quote(n, safe="") for n in chunk))
            chunk, length = [], 0
            if name is None:
                break
        chunk.append(name)
        length += len(name) + (1 if len(chunk) > 1 else 0)
    print(json.dumps({"deleted": len(doomed)}))


if __name__ == "__main__":
    main()
