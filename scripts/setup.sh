#!/bin/sh
# Installs the Debian packages the build needs (when missing), configures
# and builds. Usage: scripts/setup.sh [default|sanitize|fuzz]
set -eu
preset="${1:-default}"
cd "$(dirname "$0")/.."

packages="g++ cmake ninja-build pkg-config python3 libopenblas-dev liblapack-dev
libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libreadline-dev libzip-dev"
if [ "$preset" = fuzz ]; then
  packages="$packages clang-14 libclang-rt-14-dev"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing$missing" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
