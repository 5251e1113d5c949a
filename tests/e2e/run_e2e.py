#!/usr/bin/env python3
"""End-to-end runner: Sorvak against the simulated cluster.

Each case file (tests/e2e/cases/*.json) holds one case or {"cases": [...]}. For every case the
runner starts an ivantrel-sim on a free port with the case's scenario, prepares faults and
configuration through /_sim/, runs the real program (sorvak or vn_repo_mgr) with the action file
and options, and then checks the exit status, the JSON log lines, the requests the simulator saw
and the state it ends in. The format is described in docs/simulator.md.

Only the Python standard library is used. Every process started here is stopped again, also when
a case fails or the runner is interrupted.

The last line of output is "N passed, M failed, K skipped". Exit status: 0 when nothing failed,
77 when every case was skipped (CTest's skip code), 1 otherwise.
"""

import argparse
import atexit
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP_CODE = 77
_children = []


def _stop(process, grace=5.0):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _stop_all():
    for process in list(_children):
        _stop(process, grace=2.0)


atexit.register(_stop_all)
def _end_on_signal(signum, frame):
    # Cases still running in other threads would wait out their programs; end them now.
    _stop_all()
    os._exit(128 + signum)


for _signal in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_signal, _end_on_signal)


class CaseFailure(Exception):
    pass


class Simulator:
    """One ivantrel-sim process on a free port."""

    def __init__(self, binary, workdir, scenario_path, now=None):
        self.workdir = workdir
        port_file = os.path.join(workdir, "sim.port")
        self.request_log = os.path.join(workdir, "requests.jsonl")
        command = [binary, "--port", "0", "--port-file", port_file, "--scenario", scenario_path,
                   "--request-log", self.request_log]
        if now:
            command += ["--now", now]
        self.stderr = open(os.path.join(workdir, "sim.stderr"), "w")
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self.stderr)
        _children.append(self.process)
        deadline = time.monotonic() + 60
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            if self.process.poll() is not None:
                raise CaseFailure("simulator ended at start-up: " + open(self.stderr.name).read().strip())
            if time.monotonic() > deadline:
                raise CaseFailure("simulator did not start within 60 s")
            time.sleep(0.02)
        self.port = int(open(port_file).read().strip())
        self.url = "http://127.0.0.1:%d" % self.port

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                status, text = answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            status, text = error.code, error.read().decode()
        try:
            return status, json.loads(text) if text else None
        except ValueError:
            return status, text

    def stop(self):
        _stop(self.process)
        if self.process in _children:
            _children.remove(self.process)
        self.stderr.close()


def _matches(record, matcher):
    for key, wanted in matcher.items():
        if key == "op" and record.get("op") != wanted:
            return False
        if key == "method" and record.get("method") != wanted:
            return False
        if key == "status" and record.get("status") != wanted:
            return False
        if key == "path_contains" and wanted not in record.get("decoded_path", ""):
            return False
        if key == "path_lacks" and wanted in record.get("decoded_path", ""):
            return False
        if key == "query_contains" and wanted not in record.get("query", ""):
            return False
    return True


def _pointer(document, pointer):
    value = document
    for part in pointer.split("/")[1:]:
        part = part.replace("~1", "/").replace("~0", "~")
        if isinstance(value, list):
            index = int(part)
            if index >= len(value):
                return False, None
            value = value[index]
        elif isinstance(value, dict) and part in value:
            value = value[part]
        else:
            return False, None
    return True, value


def _validate_agrees(case, binary, action_path, config_path, workdir, result):
    """--validate and the run judge an action file by the same code: a case whose file the run
    refuses says "file_refused", and --validate must refuse exactly those files."""
    checked = subprocess.run([binary, "--config", config_path, "--validate", action_path],
                             capture_output=True, text=True, timeout=60, cwd=workdir)
    refused = checked.returncode != 0
    if refused != bool(case.get("file_refused")):
        return ["--validate %s the file, but the case says it is %s: %s" % (
            "refuses" if refused else "accepts", "refused" if case.get("file_refused") else "valid",
            (checked.stdout + checked.stderr).strip()[-400:])]
    if refused and result.returncode == 0:
        return ["--validate refuses the file, but the run ended with status 0"]
    return []


def _run_signalled(sim, command, case, workdir):
    """Runs the program and sends it case["signal"]["send"] once the simulator has logged a
    request matching case["signal"]["after"]; the program must still be running then."""
    wanted = case["signal"]
    timeout = case.get("timeout", 120)
    with open(os.path.join(workdir, "stdout"), "w+") as out, open(os.path.join(workdir, "stderr"), "w+") as err:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=workdir)
        _children.append(process)
        try:
            deadline = time.time() + timeout
            while process.poll() is None and time.time() < deadline:
                status, log = sim.call("GET", "/_sim/requests")
                if any(_matches(r, wanted["after"]) for r in log.get("requests", [])):
                    process.send_signal(getattr(signal, wanted.get("send", "SIGTERM")))
                    break
                time.sleep(0.02)
            else:
                if process.poll() is not None:
                    raise CaseFailure("the program ended (%d) before the signal point" % process.returncode)
            process.wait(timeout=max(1, deadline - time.time()))
        finally:
            _stop(process)
            _children.remove(process)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())


def _log_file_records(path):
    """The lines of a log file as (level, message): JSON and ECS lines by their fields, plain
    lines as "date time LEVEL [logger where] message"."""
    records = []
    with open(path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("{"):
                record = json.loads(line)
                records.append((record.get("level", record.get("log.level")), record.get("message", "")))
            else:
                parts = line.split(None, 3)
                records.append((parts[2] if len(parts) > 2 else "", parts[3] if len(parts) > 3 else ""))
    return records


def _check_log_file(workdir, check, problems):
    """expect.log_file: the log a --logfile option wrote in the work folder."""
    path = os.path.join(workdir, check["file"])
    if not os.path.exists(path):
        problems.append("no log file %s" % check["file"])
        return
    with open(path, errors="replace") as log:
        text = log.read()
    records = _log_file_records(path)
    if not records:
        problems.append("log file %s is empty" % check["file"])
        return
    failures = [r for r in records if r[0] in ("ERROR", "CRITICAL")]
    if "failure_lines" in check and len(failures) != check["failure_lines"]:
        problems.append("%d ERROR/CRITICAL lines in %s, expected %d: %s" % (len(failures), check["file"], check["failure_lines"], failures))
    level, message = records[-1]
    if "last_level" in check and level not in check["last_level"]:
        problems.append("the log ends at %s, not %s: %r" % (level, "/".join(check["last_level"]), message))
    for wanted in check.get("last_contains", []):
        if wanted not in message:
            problems.append("the log's last line lacks %r: %r" % (wanted, message))
    for unwanted in check.get("forbid", []):
        if unwanted in text:
            problems.append("log file %s contains %r" % (check["file"], unwanted))


def _check_stdout_json(stdout, check, problems):
    """expect.stdout_json: standard output is one JSON object per line, each with exactly
    `keys`; every mapping of `contain` is a subset of some line (values of nested mappings
    compared as subsets too)."""
    lines = []
    for number, text in enumerate(stdout.splitlines(), 1):
        try:
            line = json.loads(text)
        except ValueError:
            problems.append("stdout line %d is not JSON: %r" % (number, text[:200]))
            continue
        if not isinstance(line, dict) or sorted(line) != sorted(check.get("keys", line)):
            problems.append("stdout line %d has keys %s, expected %s" % (number, sorted(line) if isinstance(line, dict) else line, sorted(check["keys"])))
        lines.append(line)

    def subset(wanted, found):
        if isinstance(wanted, dict):
            return isinstance(found, dict) and all(k in found and subset(v, found[k]) for k, v in wanted.items())
        return wanted == found

    for wanted in check.get("contain", []):
        if not any(subset(wanted, line) for line in lines):
            problems.append("no stdout line holds %s" % json.dumps(wanted))
    for unwanted in check.get("forbid", []):
        if any(subset(unwanted, line) for line in lines):
            problems.append("a stdout line holds %s" % json.dumps(unwanted))


def run_case(case, base_dir, binaries, keep):
    name = case.get("name", "unnamed")
    workdir = tempfile.mkdtemp(prefix="sorvak-e2e-")
    problems = []
    sim = None
    remote = None
    try:
        if "scenario_file" in case:
            scenario_path = os.path.join(base_dir, case["scenario_file"])  # YAML or JSON
        else:
            scenario_path = os.path.join(workdir, "scenario.json")
            with open(scenario_path, "w") as out:
                json.dump(case.get("scenario", {}), out)
        sim = Simulator(binaries["ivantrel-sim"], workdir, scenario_path, case.get("now"))
        if "remote_scenario" in case:  # a second cluster: the source of a reindex from remote
            remote_dir = os.path.join(workdir, "remote")
            os.mkdir(remote_dir)
            remote_path = os.path.join(remote_dir, "scenario.json")
            with open(remote_path, "w") as out:
                json.dump(case["remote_scenario"], out)
            remote = Simulator(binaries["ivantrel-sim"], remote_dir, remote_path, case.get("now"))
        if "sim_config" in case:
            status, answer = sim.call("PUT", "/_sim/config", case["sim_config"])
            if status != 200:
                raise CaseFailure("sim_config refused: %s" % answer)
        if case.get("faults"):
            status, answer = sim.call("POST", "/_sim/faults", case["faults"])
            if status != 200:
                raise CaseFailure("faults refused: %s" % answer)
        for step in case.get("setup_requests", []):
            status, answer = sim.call(step["method"], step["path"], step.get("body"))
            if status != step.get("status", 200):
                raise CaseFailure("setup request %s %s answered %s: %s" % (step["method"], step["path"], status, answer))

        expect = case.get("expect", {})
        program = case.get("program", "sorvak")
        result = None
        if program:
            config_path = os.path.join(workdir, "sorvak.yml")
            logging = {"loglevel": "DEBUG", "logformat": "json"}
            logging.update(case.get("logging", {}))
            config = {"ivantrel": {"client": {"hosts": [sim.url]}}, "logging": logging}
            config.update(case.get("config", {}))  # further sections of the configuration file
            with open(config_path, "w") as out:
                json.dump(config, out)  # JSON is YAML
            action_path = os.path.join(workdir, "actions.yml")
            action_file = case.get("action_file", "")
            if "action_file_path" in case:  # a file kept elsewhere (examples/), relative to the case file
                with open(os.path.join(base_dir, case["action_file_path"])) as source:
                    action_file = source.read()
            if remote is not None and isinstance(action_file, str):  # the remote address, known only now
                action_file = action_file.replace(case.get("remote_placeholder", "{remote_host}"), remote.url)
            with open(action_path, "w") as out:
                out.write(action_file if isinstance(action_file, str) else json.dumps(action_file))
            default_args = ["--config", "{config}", "{action_file}"] if program == "sorvak" else ["--config", "{config}"]
            args = [a.format(config=config_path, action_file=action_path, host=sim.url, port=sim.port,
                             scenario=scenario_path, workdir=workdir)
                    for a in case.get("args", default_args)]
            binary = binaries.get(program)
            if not binary:
                raise CaseFailure("no binary given for program %s" % program)
            try:
                if "signal" in case:
                    result = _run_signalled(sim, [binary] + args, case, workdir)
                else:
                    # Standard input is the case's "stdin" text, else empty: never the terminal.
                    result = subprocess.run([binary] + args, capture_output=True, text=True,
                                            input=case.get("stdin", ""),
                                            timeout=case.get("timeout", 120), cwd=workdir)
            except subprocess.TimeoutExpired:
                raise CaseFailure("%s did not finish within %s s" % (program, case.get("timeout", 120)))
            except OSError as error:
                raise CaseFailure("cannot run %s: %s" % (binary, error))

        if result is not None and program == "sorvak" and "args" not in case:
            problems.extend(_validate_agrees(case, binary, action_path, config_path, workdir, result))

        if result is not None:
            messages = []
            for line in result.stderr.splitlines():
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict) and "message" in record:
                    messages.append(record)
            if "exit" in expect and result.returncode != expect["exit"]:
                problems.append("exit status %d, expected %d" % (result.returncode, expect["exit"]))
            for wanted in expect.get("logs_contain", []):
                if not any(wanted in m["message"] for m in messages):
                    problems.append("no log line contains %r" % wanted)
            for level, wanted in expect.get("logs_at_level", []):
                if not any(wanted in m["message"] and m.get("level") == level for m in messages):
                    problems.append("no %s log line contains %r" % (level, wanted))
            for unwanted in expect.get("logs_forbid", []):
                if any(unwanted in m["message"] for m in messages):
                    problems.append("a log line contains %r" % unwanted)
            for wanted in expect.get("stdout_contains", []):
                if wanted not in result.stdout:
                    problems.append("stdout lacks %r" % wanted)
            if "stdout_json" in expect:
                _check_stdout_json(result.stdout, expect["stdout_json"], problems)
            for wanted in expect.get("stderr_contains", []):
                if wanted not in result.stderr:
                    problems.append("stderr lacks %r" % wanted)
            for unwanted in expect.get("output_forbid", []):
                if unwanted in result.stdout or unwanted in result.stderr:
                    problems.append("the output contains %r" % unwanted)
            if "log_file" in expect:
                _check_log_file(workdir, expect["log_file"], problems)
            for check in expect.get("json_files", []):  # files the program wrote in the work folder
                try:
                    with open(os.path.join(workdir, check["file"])) as written:
                        document = json.load(written)
                except (OSError, ValueError) as error:
                    problems.append("%s: %s" % (check["file"], error))
                    continue
                found, value = _pointer(document, check["pointer"])
                if not found or value != check["equals"]:
                    problems.append("%s %s is %r, expected %r" % (check["file"], check["pointer"], value if found else "<absent>", check["equals"]))

        status, log = sim.call("GET", "/_sim/requests")
        requests = log.get("requests", []) if isinstance(log, dict) else []
        for matcher in expect.get("requests", []):
            hits = sum(1 for r in requests if _matches(r, matcher))
            if "times" in matcher and hits != matcher["times"]:
                problems.append("%d requests match %s" % (hits, json.dumps(matcher)))
            elif not hits and matcher.get("times", 1):
                problems.append("no request matches %s" % json.dumps(matcher))
        for matcher in expect.get("forbidden_requests", []):
            hits = [r for r in requests if _matches(r, matcher)]
            if hits:
                problems.append("forbidden request %s %s matches %s" % (hits[0]["method"], hits[0]["decoded_path"], json.dumps(matcher)))
        if case.get("file_refused"):  # a refused file changes nothing
            changes = [r for r in requests if r["method"] in ("PUT", "POST", "DELETE")
                       and not r["decoded_path"].startswith("/_sim")]
            if changes:
                problems.append("the file is refused, yet %s %s was sent" % (changes[0]["method"], changes[0]["decoded_path"]))
        if expect.get("no_changes"):  # only reads reached the cluster (a search is a POST that reads)
            changes = [r for r in requests if r["method"] in ("PUT", "POST", "DELETE")
                       and not r["decoded_path"].startswith("/_sim")
                       and not r["decoded_path"].endswith("/_search")]
            if changes:
                problems.append("a changing request was sent: %s %s" % (changes[0]["method"], changes[0]["decoded_path"]))
        if "max_requests" in expect and len(requests) > expect["max_requests"]:
            problems.append("%d requests, at most %d expected" % (len(requests), expect["max_requests"]))

        if any(k in expect for k in ("indices_present", "indices_absent", "state")):
            status, state = sim.call("GET", "/_sim/state")
            present = set(state.get("indices", {}))
            for index in expect.get("indices_present", []):
                if index not in present:
                    problems.append("index %s is missing afterwards" % index)
            for index in expect.get("indices_absent", []):
                if index in present:
                    problems.append("index %s still exists afterwards" % index)
            for check in expect.get("state", []):
                found, value = _pointer(state, check["pointer"])
                if "equals" in check and (not found or value != check["equals"]):
                    problems.append("state %s is %r, expected %r" % (check["pointer"], value if found else "<absent>", check["equals"]))
                if check.get("absent") and found:
                    problems.append("state %s should be absent" % check["pointer"])

        if problems and result is not None:
            problems.append("--- stderr of %s (last lines):\n%s" % (program, "\n".join(result.stderr.splitlines()[-20:])))
    except CaseFailure as failure:
        problems.append(str(failure))
    finally:
        if sim is not None:
            sim.stop()
        if remote is not None:
            remote.stop()
        if not keep and not problems:
            subprocess.run(["rm", "-rf", workdir])
    return problems, workdir


def _merge(base, extra):
    """A case with one row of a table laid over it: mappings merge, lists add up, other values
    are replaced."""
    if isinstance(base, dict) and isinstance(extra, dict):
        merged = dict(base)
        for key, value in extra.items():
            merged[key] = _merge(merged[key], value) if key in merged else value
        return merged
    if isinstance(base, list) and isinstance(extra, list):
        return base + extra
    return extra


def _expand(entry):
    """A case with "each": [[row, ...], [row, ...]] stands for every combination of one row of
    each list laid over it, named after the case and the rows' names."""
    cases = [entry]
    for rows in entry.get("each", []):
        expanded = []
        for case in cases:
            for row in rows:
                merged = _merge(case, {k: v for k, v in row.items() if k != "name"})
                merged["name"] = "%s, %s" % (case.get("name", ""), row["name"]) if "name" in row else case.get("name")
                expanded.append(merged)
        cases = expanded
    for case in cases:
        case.pop("each", None)
    return cases


def load_cases(paths):
    cases = []
    for path in paths:
        files = sorted(os.path.join(path, f) for f in os.listdir(path) if f.endswith(".json")) if os.path.isdir(path) else [path]
        for file in files:
            document = json.load(open(file))
            entries = document.get("cases", [document]) if isinstance(document, dict) else document
            for entry in entries:
                entry.setdefault("name", os.path.splitext(os.path.basename(file))[0])
                for case in _expand(entry):
                    cases.append((case, os.path.dirname(os.path.abspath(file))))
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="path of ivantrel-sim")
    parser.add_argument("--sorvak", help="path of sorvak")
    parser.add_argument("--repo-mgr", help="path of vn_repo_mgr")
    parser.add_argument("--keep", action="store_true", help="keep the work folders of passing cases")
    parser.add_argument("--only", help="run only cases whose name contains this text")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("SORVAK_E2E_JOBS", "4")),
                        help="cases run at once (default: $SORVAK_E2E_JOBS, else 4)")
    parser.add_argument("cases", nargs="+", help="case files or folders of case files")
    options = parser.parse_args()
    binaries = {name: os.path.abspath(path) if path else None
                for name, path in (("ivantrel-sim", options.sim), ("sorvak", options.sorvak),
                                   ("vn_repo_mgr", options.repo_mgr))}

    chosen = []
    skipped = 0
    for case, base_dir in load_cases(options.cases):
        if options.only and options.only not in case["name"]:
            continue
        if case.get("skip"):
            skipped += 1
            print("SKIP %s: %s" % (case["name"], case["skip"]), flush=True)
            continue
        chosen.append((case, base_dir))

    def timed(case, base_dir):
        started = time.monotonic()
        problems, workdir = run_case(case, base_dir, binaries, options.keep)
        return problems, workdir, time.monotonic() - started

    # Every case has its own work folder and its own simulator on a port of its own, and most
    # of a case's time is spent waiting (on the program's polls, on the simulator's delays),
    # so several run at once. The report keeps the order of the case file.
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        running = [(case["name"], pool.submit(timed, case, base_dir)) for case, base_dir in chosen]
        for name, future in running:
            problems, workdir, took = future.result()
            if problems:
                failed += 1
                print("FAIL %s (%.1f s, work folder %s)" % (name, took, workdir), flush=True)
                for problem in problems:
                    print("    " + problem.replace("\n", "\n    "), flush=True)
            else:
                passed += 1
                print("PASS %s (%.1f s)" % (name, took), flush=True)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped), flush=True)
    if failed:
        return 1
    if passed == 0 and skipped > 0:
        return SKIP_CODE
    return 0


if __name__ == "__main__":
    sys.exit(main())
