#!/usr/bin/env bash
# Rewrites the generated parts of the manual pages from a built sorvak (default build/sorvak).
# One line per generated kind.
set -euo pipefail
cd "$(dirname "$0")/.."
SORVAK=${1:-build/sorvak}
"$SORVAK" --print-man-filters | scripts/splice_generated.py docs/man/sorvak-actions.5.scd filters
