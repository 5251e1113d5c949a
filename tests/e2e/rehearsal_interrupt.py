#!/usr/bin/env python3
"""An interrupted rehearsal leaves no simulator behind: `sorvak --rehearse` is stopped with
SIGINT, and killed with SIGKILL, once its simulator runs; the simulator must be gone after.

    python3 tests/e2e/rehearsal_interrupt.py --sorvak build/sorvak
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

ACTIONS = """actions:
  1:
    action: close
    filters:
    - {filtertype: pattern, kind: prefix, value: logs-}
"""


def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as listed:
                found += [int(p) for p in listed.read().split()]
    except OSError:
        pass
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def interrupt(sorvak, workdir, how):
    # Many indices keep the simulator loading long enough to be caught running.
    scenario = {"generate": [{"name": "logs-%Y.%m.%d-{n}", "start": "2021-01-01", "step": "1d",
                              "count": 400, "repeat": 100}]}
    scenario_path = os.path.join(workdir, "scenario.json")
    with open(scenario_path, "w") as out:
        json.dump(scenario, out)
    actions_path = os.path.join(workdir, "actions.yml")
    with open(actions_path, "w") as out:
        out.write(ACTIONS)
    run = subprocess.Popen([sorvak, "--rehearse", scenario_path, actions_path],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    simulator = None
    for _ in range(400):
        kids = children(run.pid)
        if kids:
            simulator = kids[0]
            break
        time.sleep(0.02)
    if simulator is None:
        run.kill()
        return "%s: no simulator was started" % how
    time.sleep(0.3)
    run.send_signal(signal.SIGINT if how == "SIGINT" else signal.SIGKILL)
    run.wait(timeout=60)
    for _ in range(200):
        if not alive(simulator):
            return None
        time.sleep(0.05)
    os.kill(simulator, signal.SIGKILL)
    return "%s: the simulator %d outlived sorvak" % (how, simulator)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sorvak", required=True)
    options = parser.parse_args()
    problems = []
    for how in ("SIGINT", "SIGKILL"):
        with tempfile.TemporaryDirectory(prefix="sorvak-rehearsal-") as workdir:
            problem = interrupt(options.sorvak, workdir, how)
            print("FAIL " + problem if problem else "PASS " + how)
            if problem:
                problems.append(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
