#!/bin/sh
# Builds the fuzz preset and runs every fuzz target under ASan and UBSan,
# with exact-size pool blocks, each for a time (seconds, default 25) from
# its seeds: the parse fuzzer on inputs up to 4096 bytes, then up to 65536,
# and the whole-step fuzzer, both seeded with the test programs; the data
# set member, catalog entry, zip archive, exchange file and package
# information fuzzers, seeded from tests/fuzz/seeds (make_seeds.py writes
# them, but for pkginfo.txt). A crash stops the run; its input is in build-fuzz/artifacts.
# Usage: tests/fuzz/run.sh [seconds]
set -eu
cd "$(dirname "$0")/../.."
seconds="${1:-25}"
./scripts/setup.sh fuzz
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p build-fuzz/artifacts
seeds=tests/fuzz/seeds

# The programs: the seeds, the examples and the language tests. The whole
# step runs the short ones (each runs whole), the parser all of them.
mkdir "$root/programs" "$root/short"
cp $seeds/*.qor "$root/programs"/
cp $seeds/*.qor "$root/short"/
for f in $(find tests/lang examples -name '*.qor' 2>/dev/null); do
  name="$(echo "$f" | tr '/' '_')"
  cp "$f" "$root/programs/$name"
  if [ "$(wc -c < "$f")" -le 1024 ]; then cp "$f" "$root/short/$name"; fi
done

# fuzz TARGET SEEDS [libFuzzer options]: runs TARGET on a copy of SEEDS.
fuzz() {
  target="$1"
  corpus="$root/$target.$$"
  shift
  mkdir "$corpus"
  [ -z "$1" ] || cp -r "$1"/. "$corpus"/
  shift
  echo "fuzz: $target for ${seconds}s" >&2
  "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$@" "$corpus"
  rm -rf "$corpus"
}

# Short inputs first (most mutations of a statement stay small), then long
# ones.
fuzz qor_parse_fuzz "$root/programs" -max_len=4096
fuzz qor_parse_fuzz "$root/programs" -max_len=65536
# The whole steps look for no leaks (step_harness.cpp says why).
fuzz qor_step_fuzz "$root/short" -max_len=4096 -detect_leaks=0
fuzz qor_ds_fuzz "$seeds/ds"
fuzz qor_catalog_fuzz "$seeds/catalog" -detect_leaks=0
fuzz qor_zip_fuzz "$seeds/zip"
fuzz qor_krbx_fuzz "$seeds/krbx"
mkdir "$root/pkginfo"
cp "$seeds/pkginfo.txt" "$root/pkginfo"/
fuzz qor_pkginfo_fuzz "$root/pkginfo"
