#!/bin/sh
# Builds the fuzz preset and runs the parse fuzzer under ASan and UBSan, with
# exact-size pool blocks, seeded with the test programs: inputs up to 4096
# bytes for a time (seconds, default 60), then up to 65536 for as long.
# Usage: tests/fuzz/run.sh [seconds]
set -eu
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
./scripts/setup.sh fuzz
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/seeds/* "$corpus"/
for f in $(find tests/lang examples -name '*.qor' 2>/dev/null); do
  cp "$f" "$corpus/$(echo "$f" | tr '/' '_')"
done
mkdir -p build-fuzz/artifacts
# Short inputs first (most mutations of a statement stay small), then long
# ones, each for the time given.
for max_len in 4096 65536; do
  build-fuzz/tests/fuzz/qor_parse_fuzz -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$corpus"
done
