#!/bin/sh
# Fails when a module exports anything but mcn_main and hkvercn1,
# or when it holds a static constructor.
set -eu
f="$1"
extra=$(nm -D --defined-only "$f" | awk '{print $NF}' | grep -v -x -e mcn_main -e hkvercn1 || true)
if [ -n "$extra" ]; then
  echo "error: $f exports more than mcn_main and hkvercn1:" >&2
  echo "$extra" >&2
  exit 1
fi
for s in mcn_main hkvercn1; do
  if ! nm -D --defined-only "$f" | awk '{print $NF}' | grep -q -x "$s"; then
    echo "error: $f does not export $s" >&2
    exit 1
  fi
done
if nm "$f" 2>/dev/null | grep -q '_GLOBAL__sub_I'; then
  echo "error: $f holds a static constructor:" >&2
  nm -C "$f" | grep '_GLOBAL__sub_I' >&2
  exit 1
fi
exit 0
