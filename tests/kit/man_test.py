#!/usr/bin/env python3
"""The man pages list the options the binaries accept, no more and no fewer.

sorvak(1) and vn_repo_mgr(1): the options of their OPTIONS section against --help (and, for
each repository kind, the kind's paragraph against `create KIND --help`). sorvak-actions(5):
each action's options and each filtertype's elements against the JSON Schema that
--print-schema makes from the validator's tables. Also runs scdoc on each page, and checks
that every "man PAGE" the help of either command points to is one of these pages.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sorvak", required=True)
    parser.add_argument("--repo-mgr", required=True)
    parser.add_argument("--man-dir", required=True)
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
