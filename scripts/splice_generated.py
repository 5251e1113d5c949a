#!/usr/bin/env python3
"""Replaces the generated blocks of a manual page with fresh ones.

Usage: splice_generated.py [--add-in-order] PAGE KIND < GENERATED

GENERATED holds blocks, each between the lines "; KIND-begin NAME" and "; KIND-end NAME"; the
block of the same NAME in PAGE is replaced with it. A block the page lacks is an error (where
it goes is the page author's choice), unless --add-in-order: then it goes in among the page's
blocks of that kind in name order, as a block of its own paragraph.
"""
import re
import sys


def blocks(text, kind):
    pattern = re.compile(
        r"^; %s-begin (\S+)\n(.*?)^; %s-end \1\n" % (re.escape(kind), re.escape(kind)),
        re.M | re.S)
    return pattern, {m.group(1): m.group(0) for m in pattern.finditer(text)}


def add_in_order(page, pattern, name, block):
    """`page` with `block` before the first block of a later name, else after the last one."""
    matches = list(pattern.finditer(page))
    if not matches:
        sys.exit("no block of this kind to put %s beside" % name)
    later = next((m for m in matches if m.group(1) > name), None)
    if later:
        return page[:later.start()] + block + "\n" + page[later.start():]
    end = matches[-1].end()
    return page[:end] + "\n" + block + page[end:]


def main():
    args = sys.argv[1:]
    add = args[0] == "--add-in-order"
    if add:
        args = args[1:]
    page_path, kind = args
    _, fresh = blocks(sys.stdin.read(), kind)
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    pattern, present = blocks(page, kind)
    missing = sorted(set(fresh) - set(present))
    if missing and not add:
        sys.exit("%s: no %s block for %s" % (page_path, kind, ", ".join(missing)))
    for name in missing:
        page = add_in_order(page, pattern, name, fresh[name])
    page = pattern.sub(lambda m: fresh.get(m.group(1), m.group(0)), page)
    with open(page_path, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
