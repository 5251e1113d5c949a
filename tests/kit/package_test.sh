#!/usr/bin/env bash
# Builds the Debian package from this build's binaries, unpacks it (dpkg-deb -x) and checks
# it: the files an operator gets, the conffile, the maintainer scripts that create the user,
# the licence, the library dependencies dpkg-shlibdeps found,
# the unpacked sorvak's --version, a dry run of the unpacked sorvak (with the packaged
# configuration file) against the unpacked simulator, and lintian with no error and no warning.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
SOURCE=$1 BUILD=$(realpath "$2")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in dpkg-deb dpkg-shlibdeps cpack scdoc; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# A package of sanitizer-instrumented binaries is nothing an operator installs.
if grep -q '^CMAKE_CXX_FLAGS:.*-fsanitize' "$BUILD/CMakeCache.txt"; then
  echo "SKIP: a sanitizer build is not packaged"; exit 77
fi
work=$(mktemp -d)
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

if ! BUILD_DIR="$BUILD" "$SOURCE/scripts/package.sh" "$work/out" >"$work/package.log" 2>&1; then
  cat "$work/package.log"; echo "FAIL: scripts/package.sh"; exit 1
fi
deb=$(ls "$work"/out/sorvak_*_*.deb)
version=$(sed -nE 's/^project\(sorvak VERSION ([0-9.]+).*/\1/p' "$SOURCE/CMakeLists.txt")
[[ "$(basename "$deb")" == "sorvak_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file name $(basename "$deb")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/sorvak usr/bin/vn_repo_mgr usr/bin/ivantrel-sim \
  usr/share/man/man1/sorvak.1.gz usr/share/man/man1/vn_repo_mgr.1.gz \
  usr/share/man/man5/sorvak-actions.5.gz \
  usr/share/bash-completion/completions/sorvak usr/share/bash-completion/completions/vn_repo_mgr \
  usr/share/zsh/vendor-completions/_sorvak \
  usr/lib/systemd/system/sorvak@.service usr/lib/systemd/system/sorvak@.timer \
  usr/share/man/man1/ivantrel-sim.1.gz \
  usr/share/doc/sorvak/examples/delete-old-logs.yml usr/share/doc/sorvak/examples/cron.d-sorvak \
  usr/share/doc/sorvak/examples/sorvak@.service.d-node-exporter.conf \
  usr/share/doc/sorvak/scenarios/sim-scenario.yml \
  usr/share/doc/sorvak/README.md usr/share/doc/sorvak/simulator.md \
  usr/share/doc/sorvak/copyright etc/sorvak/sorvak.yml; do
  [[ -e "$root/$file" ]] || fail "/$file is not in the package"
done
# Action files only among the examples: every one passes --validate.
for example in "$root"/usr/share/doc/sorvak/examples/*.yml; do
  "$root/usr/bin/sorvak" --validate "$example" >/dev/null ||
    fail "${example#$root} does not pass --validate"
done
# The licence: Apache-2.0 in machine-readable form, the full text where Debian keeps it.
copyright="$root/usr/share/doc/sorvak/copyright"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
[[ "$(grep -c '^License: Apache-2.0$' "$copyright")" -eq 2 ]] ||
  fail "copyright does not license every file under Apache-2.0 with its text reference"
grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" ||
  fail "copyright does not point to /usr/share/common-licenses/Apache-2.0"
cmp -s "$SOURCE/LICENSE" /usr/share/common-licenses/Apache-2.0 ||
  fail "LICENSE is not the Apache License 2.0 text"
dpkg-deb -f "$deb" Description | grep -q "Apache License, Version 2.0" ||
  fail "the package description does not name its licence"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/sorvak/sorvak.yml "$work/control/conffiles" 2>/dev/null ||
  fail "/etc/sorvak/sorvak.yml is not a conffile"
# The user the timer's service runs as is made on installation, with adduser.
grep -q "adduser --system" "$work/control/postinst" 2>/dev/null || fail "postinst does not create the user"
[[ -x "$work/control/postinst" && -x "$work/control/postrm" ]] || fail "maintainer scripts are not executable"
sh -n "$work/control/postinst" && sh -n "$work/control/postrm" || fail "maintainer scripts do not parse"
depends=$(dpkg-deb -f "$deb" Depends)
for library in adduser libcurl libyaml libpcre2 libstdc++6 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

"$root/usr/bin/sorvak" --version | grep -qx "sorvak, version $version" ||
  fail "unpacked sorvak --version: $("$root/usr/bin/sorvak" --version)"

"$root/usr/bin/ivantrel-sim" --port 0 --port-file "$work/port" \
  --scenario "$root/usr/share/doc/sorvak/scenarios/sim-scenario.yml" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
if [[ -s "$work/port" ]]; then
  "$root/usr/bin/sorvak" --config "$root/etc/sorvak/sorvak.yml" \
    --hosts "http://127.0.0.1:$(cat "$work/port")" --dry-run \
    "$root/usr/share/doc/sorvak/examples/delete-old-logs.yml" >"$work/run.log" 2>&1
  status=$?
  [[ $status -eq 0 ]] || fail "dry run exit status $status"
  grep -q "DRY-RUN MODE" "$work/run.log" || { fail "no dry-run report"; cat "$work/run.log"; }
else
  fail "the unpacked simulator did not start"; cat "$work/sim.log"
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --allow-root "$deb" >"$work/lintian.log" 2>&1 ||
    { fail "lintian reports errors or warnings"; cat "$work/lintian.log"; }
  echo "lintian: $(grep -c '^E:' "$work/lintian.log") errors, $(grep -c '^W:' "$work/lintian.log") warnings"
else
  echo "lintian is not installed: not run"
fi
echo "package: $failures failures"
[[ $failures -eq 0 ]]
