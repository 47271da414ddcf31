#!/usr/bin/env python3
"""The suite runs every unit test of qor_unit, and no test it lacks.

The unit tests are registered from their sources (so that the suite knows
them before qor_unit is built): a TEST whose name the source scan misses
would never run, and a name it finds in a comment would pass without
running anything. This compares the registered names with qor_unit's own
list.
Usage: listed.py PATH-TO-QOR_UNIT REGISTERED-NAMES-FILE
"""

import subprocess
import sys


def main():
    out = subprocess.run([sys.argv[1], "--gtest_list_tests"], capture_output=True, text=True,
                         check=True, timeout=120).stdout
    have = set()
    suite = ""
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            have.add(suite + line.split()[0])
    with open(sys.argv[2]) as f:
        registered = set(line.strip() for line in f if line.strip())
    missing = sorted(have - registered)
    phantom = sorted(registered - have)
    for name in missing:
        print("not registered (the source scan missed it; write TEST(Suite, Name) on one line):", name)
    for name in phantom:
        print("registered, but qor_unit has no such test:", name)
    return 1 if missing or phantom else 0


if __name__ == "__main__":
    sys.exit(main())
