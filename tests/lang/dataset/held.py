#!/usr/bin/env python3
"""A member that another qor process holds: SORT of it, and SORT into it,
fail with the engine's numbered message naming the member, the next
statement runs, and the exit status is 1."""

import os
import subprocess
import sys
import tempfile
import time

MAKE = """x = {3, 1, 2};
create keep.k from x;
append from x;
close keep.k;
"""
# Holds the member open for update until its input ends.
HOLD = "reset details;\nedit keep.k;\n"
# Each alone: the exit status is that of the refused SORT.
SORTS = [("""sort keep.k by col1;
print "after SORT";
""", 1),
         ("""x = {1};
create other from x;
append from x;
close other;
sort other out=keep.k by col1;
print "after SORT";
""", 1)]
HELD = "ERROR 179-1108: The member is in use by another process. (KEEP.K)"


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        lib = os.path.join(root, "keep")
        os.mkdir(lib)
        cmd = [qor, "-L", "KEEP=" + lib]
        r = subprocess.run(cmd, input=MAKE, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            print("the member could not be made:", r.stderr)
            return 1
        holder = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        try:
            holder.stdin.write(HOLD)
            holder.stdin.flush()
            # The note of the open says the member is held; the log is
            # written line by line.
            deadline = time.time() + 120
            seen = ""
            while "177-6:" not in seen and time.time() < deadline:
                line = holder.stderr.readline()
                if not line:
                    break
                seen += line
            if "177-6:" not in seen:
                print("the holding run did not open the member:", seen)
                return 1
            runs = [(subprocess.run(cmd, input=text, capture_output=True, text=True, timeout=120), want)
                    for text, want in SORTS]
        finally:
            holder.stdin.close()
            holder.wait(timeout=120)
        failed = 0
        for k, (r, want) in enumerate(runs, 1):
            bad = []
            if r.returncode != want:
                bad.append("exit status %d, expected %d" % (r.returncode, want))
            if HELD not in r.stderr:
                bad.append("no numbered message naming the member")
            if r.stdout.split() != ["after", "SORT"]:
                bad.append("the statement after SORT did not run")
            if bad:
                print("run %d: %s" % (k, "; ".join(bad)))
                print(r.stderr)
                failed += 1
    if failed:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
