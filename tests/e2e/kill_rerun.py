#!/usr/bin/env python3
"""Kill and rerun: a delete run over a few thousand indices, killed with SIGKILL at several
points and then run again, must leave the cluster exactly as one clean run does.

A killed run leaves no state of its own behind; everything it knows it reads from the cluster
again. So whatever request a kill cuts short (the listing, a settings fetch, a delete whose
answer never arrives), the next run lists what is left and finishes the work.

    python3 tests/e2e/kill_rerun.py --sim build/sim/ivantrel-sim --sorvak build/sorvak
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import CaseFailure, Simulator, _children  # noqa: E402

NOW = "2024-01-31T00:00:00Z"
SCENARIO = {
    "generate": [
        # 3980 indices, of which the 2156 application logs dated before 2023-11-02 are selected.
        {"name": "app{n}-logs-%Y.%m.%d", "start": "2023-06-01", "step": "1d", "count": 245,
         "repeat": 14, "docs": [10, 1000], "size": ["1mb", "50mb"]},
        {"name": "keep{n}-%Y.%m.%d", "start": "2023-01-01", "step": "1d", "count": 110,
         "repeat": 5},
    ],
}
ACTIONS = """actions:
  1:
    action: delete_indices
    description: Delete application logs older than 90 days
    filters:
    - {filtertype: pattern, kind: prefix, value: app}
    - {filtertype: age, source: name, direction: older, timestring: '%Y.%m.%d', unit: days,
       unit_count: 90, epoch: 1706659200}
"""
# Each kill comes once the simulator has seen this many delete requests since that run began;
# 0 kills the run before its first delete (during the listing or the settings fetches). The
# work is about 15 delete requests, so each killed run still has some left to do.
KILL_AFTER_DELETES = [0, 1, 3, 2]


def index_names(sim):
    status, state = sim.call("GET", "/_sim/state")
    if status != 200:
        raise CaseFailure("state: %s" % status)
    return set(state["indices"])


def requests_since(sim, seq):
    status, answer = sim.call("GET", "/_sim/requests?since=%d" % seq)
    return answer["requests"]


def deletes_since(sim, seq):
    return [r for r in requests_since(sim, seq) if r.get("op") == "indices.delete"]


def past_the_listing(sim, seq):
    """True once the run asks for more than the cluster's identity and the listing."""
    return any(r.get("op") not in ("info", "cat.indices", "") for r in requests_since(sim, seq))


def last_seq(sim):
    status, answer = sim.call("GET", "/_sim/requests")
    return max([r["seq"] for r in answer["requests"]] or [0])


def start_sorvak(binary, workdir, sim, tag):
    config = os.path.join(workdir, "config.yml")
    with open(config, "w") as out:
        json.dump({"ivantrel": {"client": {"hosts": [sim.url]}},
                   "logging": {"loglevel": "INFO", "logformat": "json"}}, out)
    actions = os.path.join(workdir, "actions.yml")
    with open(actions, "w") as out:
        out.write(ACTIONS)
    log = open(os.path.join(workdir, "sorvak-%s.log" % tag), "w")
    process = subprocess.Popen([binary, "--config", config, actions], stdout=log, stderr=log)
    _children.append(process)
    return process


def finish(process, timeout=300):
    code = process.wait(timeout=timeout)
    _children.remove(process)
    return code


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--sorvak", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="sorvak-kill-")
    scenario = os.path.join(workdir, "scenario.json")
    with open(scenario, "w") as out:
        json.dump(SCENARIO, out)
    ok = False
    try:
        # The reference: one clean run.
        clean_dir = os.path.join(workdir, "clean")
        os.mkdir(clean_dir)
        clean = Simulator(args.sim, clean_dir, scenario, NOW)
        try:
            before = index_names(clean)
            code = finish(start_sorvak(args.sorvak, clean_dir, clean, "clean"))
            if code != 0:
                raise CaseFailure("the clean run ended with %d" % code)
            expected = index_names(clean)
        finally:
            clean.stop()
        selected = before - expected
        if len(before) < 3900 or len(selected) < 2000 or any(not n.startswith("app") for n in selected):
            raise CaseFailure("the clean run deleted %d of %d indices" % (len(selected), len(before)))

        # The same work, killed again and again.
        killed_dir = os.path.join(workdir, "killed")
        os.mkdir(killed_dir)
        sim = Simulator(args.sim, killed_dir, scenario, NOW)
        try:
            # Slow answers give each kill point time to be seen.
            sim.call("PUT", "/_sim/config", {"latency_ms": 40})
            cut_short = 0
            for number, kill_after in enumerate(KILL_AFTER_DELETES):
                seq = last_seq(sim)
                process = start_sorvak(args.sorvak, killed_dir, sim, "kill%d" % number)
                if kill_after == 0:
                    # Inside the metadata fetches, before any delete.
                    while not past_the_listing(sim, seq) and process.poll() is None:
                        time.sleep(0.005)
                while len(deletes_since(sim, seq)) < kill_after and process.poll() is None:
                    time.sleep(0.005)
                if process.poll() is not None:
                    raise CaseFailure("run %d ended (%d) before its kill point" % (number, process.returncode))
                process.send_signal(signal.SIGKILL)
                code = finish(process)
                if code != -signal.SIGKILL:
                    raise CaseFailure("run %d ended with %d, not by SIGKILL" % (number, code))
                left = index_names(sim)
                if left - before or not (expected <= left):
                    raise CaseFailure("run %d touched indices it should not have" % number)
                if left != expected:
                    cut_short += 1
                print("killed run %d after %d deletes: %d selected indices left"
                      % (number, kill_after, len(left - expected)))
            if cut_short != len(KILL_AFTER_DELETES):
                raise CaseFailure("a killed run had already finished the work: kill points too late")
            sim.call("PUT", "/_sim/config", {"latency_ms": 0})
            code = finish(start_sorvak(args.sorvak, killed_dir, sim, "rerun"))
            if code != 0:
                raise CaseFailure("the rerun ended with %d" % code)
            after = index_names(sim)
        finally:
            sim.stop()
        if after != expected:
            raise CaseFailure("rerun state differs from one clean run: %d missing, %d extra"
                              % (len(expected - after), len(after - expected)))
        print("PASS kill and rerun: %d indices deleted, %d kept, same as one clean run"
              % (len(selected), len(expected)))
        ok = True
    except CaseFailure as failure:
        print("FAIL kill and rerun: %s (work folder %s)" % (failure, workdir))
    finally:
        if ok and not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
