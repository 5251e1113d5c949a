#!/usr/bin/env python3
"""The man pages list the options the binaries accept, no more and no fewer, and the exit
statuses the binaries return.

sorvak(1) and vn_repo_mgr(1): the options of their OPTIONS section against --help (and, for
each repository kind, the kind's paragraph against `create KIND --help`). ivantrel-sim(1): its
OPTIONS against the simulator's usage, and its example scenario is one the simulator loads.
sorvak-actions(5): each action's options and each filtertype's elements against the JSON
Schema that --print-schema makes from the validator's tables, and each RECIPES block is the
example file it names, to the byte (the examples run in the end-to-end cases, so what the page
shows is what was run). EXIT STATUS of the three
commands' pages: each status the page lists is what the program returns for a command line of
the table below, and the table shows every status the page lists. Also runs scdoc on each page, and checks that every "man PAGE" the help of either command
points to is one of these pages.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

OPTION = re.compile(r"\*(--?[A-Za-z][A-Za-z0-9_-]*)\*")


def section(text, title):
    match = re.search(rf"^# {re.escape(title)}\n(.*?)(?=^# |\Z)", text, re.S | re.M)
    return match.group(1) if match else ""


def help_options(*command):
    out = subprocess.run(list(command) + ["--help"], capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        if re.match(r"^\s+-", line):
            head = re.split(r"\s{2,}", line.strip())[0]
            names.update(re.findall(r"(?:^|[ ,])(--?[A-Za-z][A-Za-z0-9_-]*)", head))
    return names


def compare(failures, what, page, binary):
    if page != binary:
        failures.append(f"{what}: only in the page {sorted(page - binary)}, "
                        f"only in the binary {sorted(binary - page)}")


def action_sections(text):
    """action or filtertype name -> the option names its block lists."""
    blocks = {}
    for match in re.finditer(r"^## (\w+)\n(.*?)(?=^##? |\Z)", text, re.S | re.M):
        blocks[match.group(1)] = set(re.findall(r"^\*(\w+)\*", match.group(2), re.M))
    return blocks


VALID = "actions:\n  1:\n    action: close\n    filters:\n      - filtertype: none\n"
INVALID = "actions:\n  1:\n    action: explode\n"
NOWHERE = "http://127.0.0.1:1"  # nothing listens there: the connection is refused at once

# (page, status as the page lists it, what the page says leads to it, command line). The words
# {sorvak}, {repo_mgr}, {sim}, {valid}, {invalid} and {bad_scenario} are filled in.
EXIT_STATUSES = [
    ("sorvak.1", 0, "a valid action file to --validate", ["{sorvak}", "--validate", "{valid}"]),
    ("sorvak.1", 1, "an invalid action file", ["{sorvak}", "--hosts", NOWHERE, "{invalid}"]),
    ("sorvak.1", 1, "no connection", ["{sorvak}", "--hosts", NOWHERE, "{valid}"]),
    ("sorvak.1", 105, "a value an option does not accept",
     ["{sorvak}", "--loglevel", "LOUD", "{valid}"]),
    ("sorvak.1", 105, "an action file that does not exist", ["{sorvak}", "/nonexistent/a.yml"]),
    ("sorvak.1", 106, "no action file", ["{sorvak}"]),
    ("sorvak.1", 106, "no action file after --validate", ["{sorvak}", "--validate"]),
    ("sorvak.1", 107, "--explain-format or --explain-all without --explain",
     ["{sorvak}", "--explain-all", "{valid}"]),
    ("sorvak.1", 109, "an unknown option", ["{sorvak}", "--bogus", "{valid}"]),
    ("sorvak.1", 109, "a second action file", ["{sorvak}", "{valid}", "{valid}"]),
    ("vn_repo_mgr.1", 0, "show-all-options", ["{repo_mgr}", "show-all-options"]),
    ("vn_repo_mgr.1", 1, "no connection", ["{repo_mgr}", "--hosts", NOWHERE, "show"]),
    ("vn_repo_mgr.1", 105, "a value outside the choices",
     ["{repo_mgr}", "create", "s3", "--name", "x", "--bucket", "b", "--canned_acl", "public"]),
    ("vn_repo_mgr.1", 105, "a pattern to delete",
     ["{repo_mgr}", "delete", "--name", "back*", "--yes"]),
    ("vn_repo_mgr.1", 106, "no command", ["{repo_mgr}"]),
    ("vn_repo_mgr.1", 106, "no kind after create", ["{repo_mgr}", "create"]),
    ("vn_repo_mgr.1", 106, "a required option missing", ["{repo_mgr}", "create", "fs", "--name", "x"]),
    ("vn_repo_mgr.1", 109, "an unknown command", ["{repo_mgr}", "frobnicate"]),
    ("ivantrel-sim.1", 0, "--help", ["{sim}", "--help"]),
    ("ivantrel-sim.1", 1, "a scenario it refuses", ["{sim}", "--port", "0", "--scenario", "{bad_scenario}"]),
    ("ivantrel-sim.1", 2, "an unknown argument", ["{sim}", "--bogus"]),
    ("ivantrel-sim.1", 2, "a --now that is not a date", ["{sim}", "--now", "yesterday"]),
    ("ivantrel-sim.1", 105, "capture: a value an option does not accept",
     ["{sim}", "capture", "--loglevel", "LOUD", "--output", "x.json"]),
    ("ivantrel-sim.1", 106, "capture without --output", ["{sim}", "capture"]),
]
# Statuses a page lists that a command line cannot show here, and where they are tested.
SHOWN_ELSEWHERE = {
    ("sorvak.1", 130): "tests/unit/cli/stop_request_test.cpp (SIGINT during a run)",
    ("sorvak.1", 143): "tests/unit/cli/stop_request_test.cpp (SIGTERM during a run)",
}


def page_statuses(text):
    """The statuses an EXIT STATUS section lists, as its *N* terms."""
    return {int(n) for n in re.findall(r"\*(\d+)\*", section(text, "EXIT STATUS"))}


def check_exit_statuses(failures, pages, binaries):
    work = tempfile.mkdtemp(prefix="sorvak-man-")
    try:
        files = {}
        for name, text in (("valid", VALID), ("invalid", INVALID),
                           ("bad_scenario", "nodes: 5\n")):
            files[name] = os.path.join(work, name + ".yml")
            with open(files[name], "w") as out:
                out.write(text)
        words = dict(binaries, **files)
        for page, status, why, command in EXIT_STATUSES:
            line = [re.sub(r"\{(\w+)\}", lambda m: words[m.group(1)], word) for word in command]
            ran = subprocess.run(line, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                 cwd=work, timeout=60)
            if status not in page_statuses(pages[page]):
                failures.append(f"{page} EXIT STATUS does not list {status} ({why})")
            if ran.returncode != status:
                failures.append(f"{page}: {why} ({' '.join(command)}) exits {ran.returncode}, "
                                f"the page says {status}")
        for page, text in pages.items():
            shown = {status for p, status, _, _ in EXIT_STATUSES if p == page}
            shown |= {status for p, status in SHOWN_ELSEWHERE if p == page}
            unshown = page_statuses(text) - shown
            if unshown:
                failures.append(f"{page} EXIT STATUS lists {sorted(unshown)}, which no command "
                                f"line of this test returns")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_simulator_page(failures, text, sim):
    usage = subprocess.run([sim, "--help"], capture_output=True, text=True).stdout
    compare(failures, "ivantrel-sim(1) OPTIONS", set(OPTION.findall(section(text, "OPTIONS"))),
            set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", usage.split("capture")[0])) | {"-h", "--help"})
    # Every key the SCENARIO section describes appears in its example, which the simulator
    # must load as it is.
    scenario = section(text, "SCENARIO")
    example = re.search(r"^```\n(.*?)^```", scenario, re.S | re.M)
    if not example:
        failures.append("ivantrel-sim(1) SCENARIO has no example")
        return
    described = set(re.findall(r"^\*(\w+)\*$", scenario.replace("\\_", "_"), re.M))
    in_example = set(re.findall(r"^(\w+):", example.group(1), re.M))
    if described != in_example:
        failures.append(f"ivantrel-sim(1) SCENARIO: described {sorted(described)}, "
                        f"in the example {sorted(in_example)}")
    work = tempfile.mkdtemp(prefix="sorvak-man-sim-")
    try:
        path, port_file = os.path.join(work, "example.yml"), os.path.join(work, "port")
        with open(path, "w") as out:
            out.write(example.group(1))
        sim_run = subprocess.Popen([sim, "--port", "0", "--port-file", port_file, "--scenario", path],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            for _ in range(100):
                if os.path.exists(port_file) or sim_run.poll() is not None:
                    break
                time.sleep(0.1)
            if not os.path.exists(port_file):
                sim_run.kill()
                failures.append("ivantrel-sim(1): the simulator refuses the page's example "
                                f"scenario: {sim_run.communicate()[0].strip()}")
        finally:
            if sim_run.poll() is None:
                sim_run.terminate()
                sim_run.wait(timeout=10)
    finally:
        shutil.rmtree(work, ignore_errors=True)


RECIPE = re.compile(r"examples/([\w.-]+\.yml)_:\n\n```\n(.*?)^```", re.S | re.M)


def check_recipes(failures, text, examples):
    """Every code block of RECIPES follows the name of an example file and holds that file."""
    # The section ends at the next heading outside a code block: YAML comments inside the
    # blocks also begin with "# ".
    recipes, inside, in_block = [], False, False
    for line in text.splitlines(keepends=True):
        if not in_block and line.startswith("# "):
            inside = line == "# RECIPES\n"
            continue
        if line == "```\n":
            in_block = not in_block
        if inside:
            recipes.append(line)
    recipes = "".join(recipes)
    blocks = re.findall(r"^```\n", recipes, re.M)
    quoted = RECIPE.findall(recipes)
    if not quoted:
        failures.append("sorvak-actions(5) RECIPES quotes no example file")
    if len(blocks) != 2 * len(quoted):
        failures.append("sorvak-actions(5) RECIPES: a code block does not follow the name of "
                        "an example file (write _/usr/share/doc/sorvak/examples/NAME.yml_: "
                        "and an empty line before it)")
    for name, block in quoted:
        path = os.path.join(examples, name)
        if not os.path.isfile(path):
            failures.append(f"sorvak-actions(5) RECIPES quotes examples/{name}, which does not exist")
            continue
        with open(path) as source:
            lines = source.read().splitlines()
        shown = block.splitlines()
        if lines == shown:
            continue
        at = next((i for i, (a, b) in enumerate(zip(lines, shown)) if a != b),
                  min(len(lines), len(shown)))
        failures.append(f"sorvak-actions(5) RECIPES differs from examples/{name} at line "
                        f"{at + 1}: page {shown[at] if at < len(shown) else '(end)'!r}, "
                        f"file {lines[at] if at < len(lines) else '(end)'!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sorvak", required=True)
    parser.add_argument("--repo-mgr", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--man-dir", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    failures = []

    def page(name):
        with open(f"{args.man_dir}/{name}.scd") as source:
            text = source.read()
        if shutil.which("scdoc"):
            made = subprocess.run(["scdoc"], input=text, capture_output=True, text=True)
            if made.returncode:
                failures.append(f"scdoc {name}: {made.stderr.strip()}")
        return text

    sorvak = page("sorvak.1")
    compare(failures, "sorvak(1) OPTIONS", set(OPTION.findall(section(sorvak, "OPTIONS"))),
            help_options(args.sorvak))

    repo = page("vn_repo_mgr.1")
    compare(failures, "vn_repo_mgr(1) OPTIONS", set(OPTION.findall(section(repo, "OPTIONS"))),
            help_options(args.repo_mgr))
    subcommands = section(repo, "SUBCOMMANDS")
    create = subcommands.split("*show*")[0]
    common = set(OPTION.findall(create.split("*azure*")[0]))
    for kind in ("azure", "gcs", "s3", "fs", "url", "source"):
        paragraph = re.search(rf"\*{kind}\*:(.*?)(?:\n\n|\Z)", create, re.S).group(1)
        listed = common | set(OPTION.findall(paragraph)) | {"-h", "--help"}
        compare(failures, f"vn_repo_mgr(1) create {kind}", listed,
                help_options(args.repo_mgr, "create", kind))
    delete = re.search(r"\*delete\*(.*?)\n\n", subcommands, re.S).group(1)
    compare(failures, "vn_repo_mgr(1) delete", set(OPTION.findall(delete)) | {"-h", "--help"},
            help_options(args.repo_mgr, "delete"))

    actions = page("sorvak-actions.5")
    schema = json.loads(subprocess.run([args.sorvak, "--print-schema"], capture_output=True,
                                       text=True, check=True).stdout)
    listed_actions = action_sections(section(actions, "ACTIONS"))
    listed_filters = action_sections(section(actions, "FILTERTYPES"))
    run_control = action_sections(section(actions, "OPTIONS OF EVERY ACTION")).get("every", set())
    filtertypes = {}
    for branch in schema["properties"]["actions"]["additionalProperties"]["allOf"]:
        name = branch["if"]["properties"]["action"]["const"]
        options = set(branch["then"]["properties"]["options"]["properties"])
        compare(failures, f"sorvak-actions(5) action {name}",
                listed_actions.get(name, set()) | run_control, options)
        filters = branch["then"]["properties"].get("filters") or \
            branch["then"]["properties"].get("add", {}).get("properties", {}).get("filters")
        for case in (filters or {}).get("items", {}).get("allOf", []):
            filtertype = case["if"]["properties"]["filtertype"]["const"]
            filtertypes.setdefault(filtertype, set()).update(case["then"].get("properties", {}))
    for filtertype, elements in sorted(filtertypes.items()):
        compare(failures, f"sorvak-actions(5) filtertype {filtertype}",
                listed_filters.get(filtertype, set()), elements - {"filtertype"})
    check_recipes(failures, actions, args.examples)
    sim = page("ivantrel-sim.1")
    check_simulator_page(failures, sim, args.sim)
    check_exit_statuses(failures, {"sorvak.1": sorvak, "vn_repo_mgr.1": repo, "ivantrel-sim.1": sim},
                        {name: os.path.abspath(path) for name, path in
                         (("sorvak", args.sorvak), ("repo_mgr", args.repo_mgr), ("sim", args.sim))})

    missing_actions = set(listed_actions) - {b["if"]["properties"]["action"]["const"] for b in
                                             schema["properties"]["actions"]["additionalProperties"]["allOf"]}
    if missing_actions:
        failures.append(f"sorvak-actions(5) describes unknown actions {sorted(missing_actions)}")

    pages = {name.split(".")[0] for name in os.listdir(args.man_dir) if name.endswith(".scd")}
    for command in (args.sorvak, args.repo_mgr):
        out = subprocess.run([command, "--help"], capture_output=True, text=True).stdout
        named = re.findall(r"\bman ([\w-]+)", out)
        if not named:
            failures.append(f"{os.path.basename(command)} --help names no manual page")
        for name in named:
            if name not in pages:
                failures.append(f"{os.path.basename(command)} --help names man {name}, "
                                f"which is not among {sorted(pages)}")

    for line in failures:
        print("FAIL: " + line)
    print(f"man pages: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
