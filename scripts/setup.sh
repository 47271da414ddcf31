#!/bin/sh
# Installs the Debian packages the build needs (when missing), configures
# and builds. Usage: scripts/setup.sh [default|sanitize|fuzz]
set -eu
preset="${1:-default}"
cd "$(dirname "$0")/.."

. scripts/packages.sh
packages="g++ cmake ninja-build pkg-config python3 libopenblas-dev liblapack-dev
libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libreadline-dev libzip-dev r-mathlib r-base-core
libcminpack-dev"
if [ "$preset" = fuzz ]; then
  packages="$packages clang-14 libclang-rt-14-dev"
fi

missing="$(missing_packages $packages)"
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing$missing" >&2
  install_packages $missing
fi

# Configure once; afterwards the build re-runs CMake itself when a
# CMakeLists changes, so a built tree rebuilds only what changed.
case "$preset" in
  default) dir=build ;;
  *) dir="build-$preset" ;;
esac
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake --preset "$preset" >/dev/null
fi
# qor and its modules first, and only them: a first program runs before the
# tests are built, and the test suite builds the rest (its build.tests) before
# its first test. The fuzz preset builds its targets.
if [ "$preset" = fuzz ]; then
  cmake --build --preset "$preset"
else
  cmake --build --preset "$preset" --target qor
fi
