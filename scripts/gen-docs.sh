#!/bin/sh
# Rewrites the generated parts of the manual pages from the program's own tables, one line per
# generated kind. Each option table of sorvak-actions(5) sits between a pair of comment lines
# that `sorvak --print-man-options` prints around it; a new action gets a new section. Run it after
# changing an action's table; the unit test ManualPage fails until the page is rewritten. The
# filter element lists are printed by `sorvak --print-man-filters` between `; filters-begin X`
# and `; filters-end X` lines, checked by FilterManual.
#   scripts/gen-docs.sh [path/to/sorvak]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
sorvak=${1:-$here/build/sorvak}
page=$here/docs/man/sorvak-actions.5.scd
"$sorvak" --print-man-options | python3 -c '
import re, sys
page_path = sys.argv[1]
generated = sys.stdin.read().splitlines()
tables, current = {}, None
for line in generated:
    start = re.match(r"^; options of (\S+), ", line)
    if start:
        current = start.group(1)
        tables[current] = [line]
    elif current:
        tables[current].append(line)
        if line == "; end of options of " + current:
            current = None
out, skipping, seen = [], None, set()
for line in open(page_path).read().splitlines():
    start = re.match(r"^; options of (\S+), ", line)
    if start and start.group(1) in tables:
        skipping = start.group(1)
        seen.add(skipping)
        out.extend(tables[skipping])
        continue
    if skipping:
        if line == "; end of options of " + skipping:
            skipping = None
        continue
    out.append(line)
# An action new to the page gets a section of its own among the others, in name order; its
# description is then written above the table by hand.
for name in sorted(set(tables) - seen):
    first = out.index("# ACTIONS")
    last = out.index("# FILTERTYPES")
    at = next((i for i in range(first, last)
               if out[i].startswith("## ") and out[i][3:] > name), last)
    out[at:at] = ["## " + name, ""] + tables[name] + [""]
open(page_path, "w").write("\n".join(out) + "\n")
' "$page"
"$sorvak" --print-man-filters | "$here/scripts/splice_generated.py" "$page" filters
