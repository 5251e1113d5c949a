#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmark need, from Debian 12's packages.
# Idempotent and quiet when all is already there. Run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libcurl4-openssl-dev zlib1g-dev
  libboost-json1.81-dev libboost1.81-dev
  libyaml-dev libpcre2-dev libcli11-dev
  libspdlog-dev libfmt-dev
  libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 time
  scdoc dpkg-dev fakeroot lintian prometheus node-ajv systemd python3-yaml
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
