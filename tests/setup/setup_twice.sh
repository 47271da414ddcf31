#!/bin/sh
# Runs scripts/setup.sh twice on one build directory: the second run must
# find nothing to do (no configure, no compile, no check). The first run
# builds whatever is stale, so the test also passes on a tree that was
# edited since its last build.
# Usage: setup_twice.sh PRESET
set -eu
preset="${1:?usage: setup_twice.sh PRESET}"
cd "$(dirname "$0")/../.."
./scripts/setup.sh "$preset" >/dev/null
second="$(./scripts/setup.sh "$preset" 2>&1)"
case "$second" in
  *"ninja: no work to do."*) ;;
  *)
    echo "the second run of scripts/setup.sh $preset did work:"
    printf '%s\n' "$second"
    exit 1
    ;;
esac
if printf '%s\n' "$second" | grep -E 'Building|Linking|Configuring|Re-running CMake|Checking'; then
  echo "the second run of scripts/setup.sh $preset did work (lines above)"
  exit 1
fi
echo "the second run did nothing"
