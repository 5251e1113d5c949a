#!/bin/sh
# Rewrites the generated parts of the manual pages from the program's own tables, one line per
# generated kind. `sorvak --print-man-options` prints the table of the options every action
# takes (between `; options-begin every` and `; options-end every`) and each action's whole
# section (between `; action-begin X` and `; action-end X`); a new action's section goes in among
# the others in name order. Run it after changing an action's table; the unit test ManualPage
# fails until the page is rewritten. The filter element lists are printed by
# `sorvak --print-man-filters` between `; filters-begin X` and `; filters-end X` lines, checked
# by FilterManual.
#   scripts/gen-docs.sh [path/to/sorvak]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
sorvak=${1:-$here/build/sorvak}
page=$here/docs/man/sorvak-actions.5.scd
"$sorvak" --print-man-options | "$here/scripts/splice_generated.py" "$page" options
"$sorvak" --print-man-options | "$here/scripts/splice_generated.py" --add-in-order "$page" action
"$sorvak" --print-man-filters | "$here/scripts/splice_generated.py" "$page" filters
