#!/usr/bin/env python3
"""Round trip of `ivantrel-sim capture`: a scenario loaded in one simulator, captured into a
file, loaded in a second simulator, must give the same answer to the read requests Sorvak
uses (compared answer by answer, ordering aside), the min/max search of the date field that an
action file's field_stats filter names included. Also checks that the capture sent only GET
and HEAD requests and those searches, and that a repository's access key stays out of the
file. With --sorvak, a rehearsal of that action file on the captured scenario must select what
the real run against the first simulator selects.

    python3 tests/e2e/capture_roundtrip.py --sim build/sim/ivantrel-sim [--indices 1000] \
        [--sorvak build/sorvak]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request


def scenario(count):
    per_day = max(1, count // 100)
    return {
        "cluster": {"name": "captured", "version": "8.13.4"},
        "path_repo": ["/mnt/backups"],
        "settings": {"persistent": {"cluster.routing.allocation.enable": "all",
                                    "cluster.routing.allocation.awareness.attributes": "zone"}},
        "nodes": [
            {"name": "hot-1", "roles": ["master", "data_hot", "data_content", "ingest"],
             "attributes": {"box_type": "hot", "zone": "a"}, "disk": {"total": "500gb", "free": "200gb", "available": "190gb"}},
            {"name": "hot-2", "roles": ["data_hot", "data_content"], "attributes": {"box_type": "hot", "zone": "b"}},
            {"name": "warm-1", "roles": ["data_warm"], "attributes": {"box_type": "warm", "zone": "a"}},
        ],
        "generate": [{"name": "app{n}-logs-%Y.%m.%d", "start": "2021-04-07", "step": "1d",
                      "count": count // per_day, "repeat": per_day, "docs": [100, 100000],
                      "size": ["1mb", "5gb"], "segments": [1, 20], "shards": 1, "replicas": 1,
                      "closed_every": 10, "settings": {"index.routing.allocation.require.box_type": "hot"}}],
        "indices": [
            # Dated by their data, not by their names or creation: only field_stats tells them apart.
            {"name": "events-a", "created": "2024-01-20", "docs": 10,
             "timestamps": {"@timestamp": ["2023-11-01T00:00:00Z", "2023-11-02T12:00:00Z"]}},
            {"name": "events-b", "created": "2023-10-01", "docs": 10,
             "timestamps": {"@timestamp": ["2023-09-30T00:00:00Z", "2024-01-29T00:00:00Z"]}},
            {"name": "other-c", "created": "2023-10-01", "docs": 10,
             "timestamps": {"@timestamp": None, "received": ["2023-10-01T00:00:00Z", "2023-10-02T00:00:00Z"]}},
            {"name": "events-d", "created": "2023-10-01", "docs": 0,
             "timestamps": {"@timestamp": ["2023-09-30T00:00:00Z", "2023-10-01T00:00:00Z"]}},
            {"name": "write-000001", "created": "2024-01-20", "docs": 500, "size": "1mb",
             "aliases": {"write": {"is_write_index": True}, "errors": {"filter": {"term": {"level": "error"}}, "routing": "1"}},
             "settings": {"lifecycle.name": "logs-policy"}},
            {"name": ".internal-1", "hidden": True, "created": "2024-01-02"},
        ],
        "data_streams": [
            {"name": "logs-web-default", "generations": 4, "start": "2024-01-02", "step": "7d",
             "ilm_policy": "logs-policy", "docs": [10, 1000]},
            {"name": "metrics-db-default", "backing": [{"created": "2024-01-05", "state": "close"},
                                                       {"created": "2024-01-20", "docs": 7}],
             "generation": 5, "hidden": True},
        ],
        "repositories": [
            {"name": "backups", "type": "fs", "settings": {"location": "/mnt/backups", "compress": True},
             "snapshots": [{"name": "snap-1", "indices": ["write-000001", {"name": "gone-1", "docs": 10}],
                            "start": "2024-01-02T01:00:00Z"},
                           {"name": "snap-2", "state": "PARTIAL", "indices": ["write-000001"],
                            "failed_indices": ["write-000001"], "start": "2024-01-03T01:00:00Z"}]},
            {"name": "cloud", "type": "s3", "settings": {"bucket": "b", "access_key": "AKIASECRET", "secret_key": "xyz"}},
        ],
    }


class Sim:
    def __init__(self, binary, workdir, scenario_path, name):
        port_file = os.path.join(workdir, name + ".port")
        self.log = os.path.join(workdir, name + ".requests.jsonl")
        self.process = subprocess.Popen([binary, "--port", "0", "--port-file", port_file, "--scenario", scenario_path,
                                         "--now", "2024-01-31T00:00:00Z", "--request-log", self.log],
                                        stderr=subprocess.DEVNULL)
        for _ in range(1200):
            if os.path.exists(port_file):
                self.url = "http://127.0.0.1:" + open(port_file).read().strip()
                return
            time.sleep(0.05)
        raise SystemExit("simulator did not start")

    def get(self, path):
        with urllib.request.urlopen(self.url + path) as answer:
            return json.loads(answer.read())

    def post(self, path, body):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request) as answer:
            return json.loads(answer.read())

    def stop(self):
        self.process.terminate()
        self.process.wait()


# The reads Sorvak's lists, filters and actions make; answers compared with lists sorted.
READS = [
    "/", "/_cat/indices?format=json&expand_wildcards=all&bytes=b",
    "/_all/_settings?expand_wildcards=all&flat_settings=true", "/_alias", "/_all/_alias?expand_wildcards=all",
    "/_all/_stats/store,docs?expand_wildcards=open", "/_nodes", "/_nodes/stats/fs", "/_cluster/settings",
    "/_snapshot", "/_snapshot/backups/_all", "/_snapshot/cloud/_all", "/_all/_ilm/explain", "/_segments",
    "/_all/_recovery", "/_cluster/health?level=indices", "/_data_stream?expand_wildcards=all",
]
# Deletes the events indices whose newest document is over 30 days old: events-a alone (events-b
# is newer by its data, events-d has no documents).
ACTIONS = """actions:
  1:
    action: delete_indices
    description: events whose newest document is old
    filters:
    - {filtertype: pattern, kind: prefix, value: events-}
    - {filtertype: age, source: field_stats, field: '@timestamp', stats_result: max_value,
       direction: older, unit: days, unit_count: 30}
"""
NOW = "2024-01-31T00:00:00Z"
DATE_FIELD_SEARCH = {"size": 0, "aggs": {"min": {"min": {"field": "@timestamp"}},
                                         "max": {"max": {"field": "@timestamp"}}}}

# Fields that are the answering simulator's own, not the cluster's.
VOLATILE = {"took", "uuid", "timestamp", "cluster_uuid"}


def normal(value):
    if isinstance(value, dict):
        return {k: normal(v) for k, v in value.items() if k not in VOLATILE}
    if isinstance(value, list):
        return sorted((normal(v) for v in value), key=lambda v: json.dumps(v, sort_keys=True))
    return value


def first_difference(a, b, where=""):
    if type(a) is not type(b):
        return "%s: %r vs %r" % (where, a, b)
    if isinstance(a, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                return "%s/%s only on one side" % (where, key)
            found = first_difference(a[key], b[key], where + "/" + key)
            if found:
                return found
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return "%s: %d vs %d items" % (where, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, "%s/%d" % (where, i))
            if found:
                return found
        return None
    return None if a == b else "%s: %r vs %r" % (where, a, b)


def rehearsal_matches_run(options, workdir, source, captured_path, actions_path):
    """The rehearsal of the capture deletes what the real run against the source deletes."""
    config_path = os.path.join(workdir, "sorvak.yml")
    with open(config_path, "w") as out:
        json.dump({"ivantrel": {"client": {"hosts": [source.url]}}, "logging": {"loglevel": "INFO"}}, out)
    plan_path = os.path.join(workdir, "plan.json")
    rehearsal = subprocess.run([options.sorvak, "--config", config_path, "--now", NOW, "--rehearse", captured_path,
                                "--simulator", options.sim, "--plan-json", plan_path, actions_path],
                               capture_output=True, text=True, timeout=300)
    if rehearsal.returncode != 0:
        return ["the rehearsal failed: %s %s" % (rehearsal.stdout[-500:], rehearsal.stderr[-500:])]
    rehearsed = json.load(open(plan_path))["changes"]["indices"]["deleted"]
    run = subprocess.run([options.sorvak, "--config", config_path, "--now", NOW, actions_path],
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        return ["the run failed: %s" % run.stderr[-500:]]
    deleted = source.get("/_sim/diff")["indices"]["deleted"]
    print("rehearsal deleted %s, the run deleted %s" % (rehearsed, deleted))
    if deleted != ["events-a"]:
        return ["the run deleted %s, not ['events-a']" % deleted]
    return [] if rehearsed == deleted else ["the rehearsal deleted %s, the run %s" % (rehearsed, deleted)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--indices", type=int, default=1000)
    parser.add_argument("--sorvak", help="also compare a rehearsal of the capture with a real run")
    options = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix="sorvak-capture-") as workdir:
        source_path = os.path.join(workdir, "source.json")
        with open(source_path, "w") as out:
            json.dump(scenario(options.indices), out)
        source = Sim(options.sim, workdir, source_path, "source")
        captured_path = os.path.join(workdir, "captured.json")
        try:
            started = time.monotonic()
            actions_path = os.path.join(workdir, "actions.yml")
            with open(actions_path, "w") as out:
                out.write(ACTIONS)
            result = subprocess.run([options.sim, "capture", "--hosts", source.url, "--output", captured_path,
                                     "--action-file", actions_path],
                                    capture_output=True, text=True, timeout=600)
            seconds = time.monotonic() - started
            peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
            print(result.stdout.strip())
            if result.returncode != 0:
                raise SystemExit("capture failed: %s %s" % (result.stdout, result.stderr))
            print("capture of %d indices: %.1f s, peak %.0f MB" % (options.indices, seconds, peak_mb))
            sent = [json.loads(line) for line in open(source.log)]
            changing = sorted({r["method"] for r in sent if r["method"] not in ("GET", "HEAD") and r["op"] != "search"})
            if changing:
                problems.append("the capture sent %s" % changing)
            if not any(r["op"] == "search" for r in sent):
                problems.append("the capture read no date field")
            text = open(captured_path).read()
            for secret in ("AKIASECRET", "access_key", "secret_key"):
                if secret in text:
                    problems.append("the scenario holds %s" % secret)
            if "2 secret settings left out" not in result.stdout:
                problems.append("the closing line does not count the 2 secrets")
            copy = Sim(options.sim, workdir, captured_path, "copy")
            try:
                for path in READS:
                    a, b = normal(source.get(path)), normal(copy.get(path))
                    if path == "/_snapshot":  # the secrets are left out on purpose
                        a["cloud"]["settings"] = {k: v for k, v in a["cloud"]["settings"].items() if "key" not in k}
                    difference = first_difference(a, b)
                    if difference:
                        problems.append("%s differs: %s" % (path, difference[:300]))
                listed = source.get("/_cat/indices?format=json&expand_wildcards=all&h=index,status")
                for row in listed:
                    if row["status"] != "open":
                        continue
                    path = "/%s/_search" % urllib.parse.quote(row["index"], safe="")
                    a, b = normal(source.post(path, DATE_FIELD_SEARCH)), normal(copy.post(path, DATE_FIELD_SEARCH))
                    difference = first_difference(a, b)
                    if difference:
                        problems.append("%s differs: %s" % (path, difference[:300]))
                        break
            finally:
                copy.stop()
            if options.sorvak:
                problems += rehearsal_matches_run(options, workdir, source, captured_path, actions_path)
        finally:
            source.stop()
    for problem in problems:
        print("FAIL", problem)
    print("PASS" if not problems else "%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
