#!/usr/bin/env python3
"""Every file in examples/ is a valid action file, and the JSON Schema of `sorvak
--print-schema` and `sorvak --validate` agree on a corpus.

First, `sorvak --validate` on each file of examples/ as it is: an operator copies them, so each
must pass (simulator scenarios live in scenarios/, not here). This part needs only sorvak.

The corpus is every action file under examples/ plus broken (and a few still valid) copies of
each. Every file goes through `sorvak --validate` and through ajv with the schema. They must
agree on every file, except where the broken rule is one the schema says it cannot express
(the `unexpressed` list printed with --print-schema's rules); those files are listed.
Exit 77 (skipped) when node or its ajv module is missing and every example is valid.
"""
import argparse
import concurrent.futures
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile

import yaml


def first_action(doc):
    actions = doc["actions"]
    key = sorted(actions, key=lambda k: (str(type(k)), k))[0]
    return actions[key]


def options(doc):
    action = first_action(doc)
    if not isinstance(action.get("options"), dict):
        action["options"] = {}
    return action["options"]


def first_filter(doc):
    action = first_action(doc)
    for holder in (action, action.get("add") or {}, action.get("remove") or {}):
        filters = holder.get("filters") if isinstance(holder, dict) else None
        if filters:
            return filters[0]
    return None


def set_filter(key, value):
    def change(doc):
        f = first_filter(doc)
        if f is None:
            return False
        f[key] = value
        return True
    return change


def set_option(key, value):
    def change(doc):
        options(doc)[key] = value
        return True
    return change


def drop_required_option(schema):
    def change(doc):
        name = first_action(doc)["action"]
        for branch in schema["properties"]["actions"]["additionalProperties"]["allOf"]:
            if branch["if"]["properties"]["action"]["const"] == name:
                required = branch["then"]["properties"]["options"].get("required", [])
                present = [k for k in required if k in options(doc)]
                if not present:
                    return False
                del options(doc)[present[0]]
                return True
        return False
    return change


def mutations(schema):
    """name -> (change, expected verdict or None when both must merely agree, unexpressed rule)."""
    return {
        "no-action-key": (lambda d: first_action(d).pop("action") and True, "invalid", None),
        "unknown-action": (lambda d: first_action(d).update(action="explode") or True, "invalid", None),
        "unknown-root-key": (lambda d: d.update(extra=1) or True, "invalid", None),
        "actions-not-mapping": (lambda d: d.update(actions=[1, 2]) or True, "invalid", None),
        "description-number": (lambda d: first_action(d).update(description=5) or True, "invalid", None),
        "unknown-option": (set_option("bogus_option", 1), "invalid", None),
        "bad-boolean": (set_option("continue_if_exception", "maybe"), "invalid", None),
        "boolean-word": (set_option("continue_if_exception", "Yes"), "valid", None),
        "null-option": (set_option("ignore_empty_list", None), "valid", None),
        "timeout-text": (set_option("timeout_override", "soon"), "invalid", None),
        "missing-required-option": (drop_required_option(schema), "invalid", None),
        "unknown-filtertype": (set_filter("filtertype", "nonesuch"), "invalid", None),
        "unknown-element": (set_filter("bogus_element", 1), "invalid", None),
        "exclude-list": (set_filter("exclude", [1]), "invalid", None),
        "null-element": (set_filter("exclude", None), "valid", None),
        "mixed-ids": (lambda d: d["actions"].update(extra=copy.deepcopy(first_action(d))) or True,
                      None, "action IDs: all whole numbers or all texts, never both"),
        "bad-regex": (set_filter("timestring", "%Y(["), None,
                      "filters: regular expressions (pattern, timestring, unit_count_pattern) must compile"),
    }


def example_files(folder):
    return sorted(entry for entry in os.listdir(folder) if entry.endswith((".yml", ".yaml")))


def invalid_examples(sorvak, folder):
    """One line per file of the folder that `sorvak --validate` does not pass."""
    failures = []
    for entry in example_files(folder):
        path = os.path.join(folder, entry)
        validated = subprocess.run([sorvak, "--validate", path], capture_output=True, text=True)
        if validated.returncode != 0 or validated.stdout.strip() != f"{path}: valid":
            failures.append(f"examples/{entry}: --validate exit status {validated.returncode}: "
                            f"{(validated.stdout + validated.stderr).strip()}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sorvak", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--checker", required=True, help="ajv_check.js")
    args = parser.parse_args()

    examples_failures = invalid_examples(args.sorvak, args.examples)
    print(f"{len(example_files(args.examples))} examples given to --validate as they are")
    for line in examples_failures:
        print("FAIL: " + line)

    node = shutil.which("node") or shutil.which("nodejs")
    # Debian's node modules live here; a node from elsewhere does not look there by itself.
    os.environ["NODE_PATH"] = os.pathsep.join(
        p for p in (os.environ.get("NODE_PATH"), "/usr/share/nodejs") if p)
    if not node or subprocess.run([node, "-e", "require('ajv')"], capture_output=True).returncode:
        print("SKIP: node with the ajv module (Debian's node-ajv) is not installed")
        return 1 if examples_failures else 77

    printed = subprocess.run([args.sorvak, "--print-schema"], capture_output=True, text=True, check=True)
    schema = json.loads(printed.stdout)
    work = tempfile.mkdtemp(prefix="sorvak-schema-")
    try:
        schema_path = os.path.join(work, "schema.json")
        with open(schema_path, "w") as out:
            json.dump(schema, out)
        corpus = []  # (name, yaml path, json path, expected, unexpressed rule)
        for entry in example_files(args.examples):
            with open(os.path.join(args.examples, entry)) as source:
                doc = yaml.safe_load(source)
            if not isinstance(doc, dict) or "actions" not in doc:
                continue  # reported above: --validate refuses it
            variants = [("as-is", doc, "valid", None)]
            for name, (change, expected, rule) in mutations(schema).items():
                broken = copy.deepcopy(doc)
                if change(broken):
                    variants.append((name, broken, expected, rule))
            for name, content, expected, rule in variants:
                base = os.path.join(work, f"{entry}.{name}")
                with open(base + ".yml", "w") as out:
                    yaml.safe_dump(content, out, default_flow_style=False, sort_keys=False)
                with open(base + ".json", "w") as out:
                    json.dump(content, out, default=str)
                corpus.append((f"{entry} {name}", base + ".yml", base + ".json", expected, rule))

        checked = subprocess.run([node, args.checker, schema_path] + [c[2] for c in corpus],
                                 capture_output=True, text=True, check=True)
        by_schema = {}
        for line in checked.stdout.splitlines():
            path, verdict, error = line.split("\t")
            by_schema[path] = (verdict, error)

        # One --validate run per file, a few at a time: each is short and mostly start-up.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(lambda c: subprocess.run([args.sorvak, "--validate", c[1]],
                                                          capture_output=True, text=True), corpus))
        failures, beyond = [], []
        for (name, yml, js, expected, rule), validated in zip(corpus, runs):
            by_validator = "valid" if validated.returncode == 0 else "invalid"
            schema_verdict, schema_error = by_schema[js]
            if validated.returncode not in (0, 1):
                failures.append(f"{name}: --validate exit status {validated.returncode}")
            if rule:
                beyond.append(f"{name}: validator {by_validator}, schema {schema_verdict} ({rule})")
                continue
            if by_validator != schema_verdict:
                failures.append(f"{name}: validator {by_validator} ({validated.stdout.strip()}), "
                                f"schema {schema_verdict} ({schema_error})")
            elif expected and by_validator != expected:
                failures.append(f"{name}: both say {by_validator}, expected {expected}")

        print(f"{len(corpus)} files checked by --validate and by the schema")
        rules = schema.get("x-unexpressed-rules", [])
        print(f"Rules the schema cannot express ({len(rules)}, from --print-schema's exporter):")
        for rule in rules:
            print("  " + rule)
        print("Files that break such a rule:")
        for line in beyond:
            print("  " + line)
        for line in failures:
            print("FAIL: " + line)
        return 1 if failures or examples_failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
