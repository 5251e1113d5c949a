#!/usr/bin/env bash
# Runs the bash completion functions as bash runs them (COMP_WORDS, COMP_CWORD) and checks
# what they offer: the options of both commands against what their --help lists (so the
# script cannot drift from the binaries), subcommands, repository kinds, choices and files.
# Usage: completion_test.sh SORVAK VN_REPO_MGR COMPLETION_SCRIPT
set -uo pipefail
SORVAK=$1 REPO_MGR=$2 SCRIPT=$3
# shellcheck disable=SC1090
source "$SCRIPT"
failures=0 checks=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Completes the command line "$@" (the last word is the one being completed) and prints the
# offers sorted, one a line.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function_name
  function_name=$(complete -p "$1" | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$function_name" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
}

# The option names a help text lists (both names of a flag pair), sorted.
help_options() {
  "$@" --help | grep -E '^\s+-' | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9_-]*' |
    sed -E 's/^[ ,]+//' | sort -u
}

expect_same() {  # name, expected (lines), got (lines)
  checks=$((checks + 1))
  if [[ "$2" != "$3" ]]; then
    fail "$1"; diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
  fi
}

expect_has() {  # name, got (lines), word...
  local name=$1 got=$2; shift 2
  checks=$((checks + 1))
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$got" || fail "$name: '$word' not offered (got: $(echo $got))"
  done
}

for command in sorvak vn_repo_mgr; do
  complete -p "$command" >/dev/null 2>&1 || fail "no completion registered for $command"
done

# Options: exactly those --help shows, with the options that act instead of a run.
sorvak_help=$(help_options "$SORVAK")
expect_same "sorvak options = its --help" "$sorvak_help" "$(offers sorvak -)"
repo_help=$(help_options "$REPO_MGR")
expect_same "vn_repo_mgr options = its --help" "$repo_help" "$(offers vn_repo_mgr -)"
for kind in azure gcs s3 fs url source; do
  expect_same "create $kind options = its --help" "$(help_options "$REPO_MGR" create "$kind")" \
    "$(offers vn_repo_mgr create "$kind" -)"
done
expect_same "delete options = its --help" "$(help_options "$REPO_MGR" delete)" \
  "$(offers vn_repo_mgr delete -)"
for hidden in --bearer_auth --opaque_id --http_compress --ssl_version --master-only; do
  checks=$((checks + 1))
  grep -qxF -- "$hidden" <<<"$(offers sorvak --)$(offers vn_repo_mgr --)" && fail "hidden $hidden offered"
done

# Subcommands and kinds.
expect_same "subcommands" $'create\ndelete\ninfo\nshow\nshow-all-options' "$(offers vn_repo_mgr '')"
expect_same "repository kinds" $'azure\nfs\ngcs\ns3\nsource\nurl' "$(offers vn_repo_mgr create '')"
expect_same "kinds after global options" $'azure\nfs\ngcs\ns3\nsource\nurl' \
  "$(offers vn_repo_mgr --loglevel DEBUG create '')"

# Choices, each against the choices its --help shows.
choices_in_help() {  # option, help command...
  local option=$1; shift
  "$@" --help | grep -oE -- "$option \[[^]]*\]" | sed -E 's/.*\[(.*)\]/\1/' | tr '|' '\n' | sort
}
expect_same "--loglevel choices" "$(choices_in_help --loglevel "$SORVAK")" "$(offers sorvak --loglevel '')"
expect_same "--logformat choices" "$(choices_in_help --logformat "$SORVAK")" "$(offers sorvak --logformat '')"
expect_same "--loglevel prefix" "DEBUG" "$(offers sorvak --loglevel DE)"
expect_same "--canned_acl choices" "$(choices_in_help --canned_acl "$REPO_MGR" create s3)" \
  "$(offers vn_repo_mgr create s3 --canned_acl '')"
expect_same "--storage_class choices" "$(choices_in_help --storage_class "$REPO_MGR" create s3)" \
  "$(offers vn_repo_mgr create s3 --storage_class '')"
expect_same "--delegate_type choices" "$(choices_in_help --delegate_type "$REPO_MGR" create source)" \
  "$(offers vn_repo_mgr create source --delegate_type '')"
expect_same "--location_mode choices" "$(choices_in_help --location_mode "$REPO_MGR" create azure)" \
  "$(offers vn_repo_mgr create azure --location_mode '')"

# Files: the action file and --config offer YAML files and folders, --logfile any file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/nightly.yml" "$work/weekly.yaml" "$work/notes.txt"
cd "$work" || exit 1
expect_same "action file" $'nightly.yml\nsub\nweekly.yaml' "$(offers sorvak '')"
expect_same "action file after options" $'nightly.yml\nsub\nweekly.yaml' \
  "$(offers sorvak --dry-run --loglevel INFO '')"
expect_same "--config" $'nightly.yml\nsub\nweekly.yaml' "$(offers sorvak --config '')"
expect_same "vn_repo_mgr --config" $'nightly.yml\nsub\nweekly.yaml' "$(offers vn_repo_mgr --config '')"
expect_has "--logfile" "$(offers sorvak --logfile '')" notes.txt nightly.yml
expect_same "--validate" "nightly.yml" "$(offers sorvak --validate ni)"

echo "completion: $checks checks, $failures failures"
[[ $failures -eq 0 ]]
