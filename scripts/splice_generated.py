#!/usr/bin/env python3
"""Replaces the generated blocks of a manual page with fresh ones.

Usage: splice_generated.py PAGE KIND < GENERATED

GENERATED holds blocks, each between the lines "; KIND-begin NAME" and "; KIND-end NAME"; the
block of the same NAME in PAGE is replaced with it. A block the page lacks is an error: where
it goes is the page author's choice.
"""
import re
import sys


def blocks(text, kind):
    pattern = re.compile(
        r"^; %s-begin (\S+)\n(.*?)^; %s-end \1\n" % (re.escape(kind), re.escape(kind)),
        re.M | re.S)
    return pattern, {m.group(1): m.group(0) for m in pattern.finditer(text)}


def main():
    page_path, kind = sys.argv[1], sys.argv[2]
    _, fresh = blocks(sys.stdin.read(), kind)
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    pattern, present = blocks(page, kind)
    missing = sorted(set(fresh) - set(present))
    if missing:
        sys.exit("%s: no %s block for %s" % (page_path, kind, ", ".join(missing)))
    page = pattern.sub(lambda m: fresh.get(m.group(1), m.group(0)), page)
    with open(page_path, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
