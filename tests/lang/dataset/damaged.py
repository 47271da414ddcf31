#!/usr/bin/env python3
"""A member whose slot marks disagree with its counts (one mark turned from
live to deleted, the counts left as they were): every statement that would
rewrite or copy it (EDIT, SORT in place, SORT OUT=) refuses it with the
engine's numbered message naming the member, its file stays as it was, no
OUT= member is made, the next statement runs and the exit status is 1."""

import os
import struct
import subprocess
import sys
import tempfile

MAKE = """id = t(1:1000);
create c.k var {id};
append;
close c.k;
"""
STATEMENTS = ["edit c.k;", "sort c.k by descending id;", "sort c.k out=c.o by id;"]
DAMAGED = "ERROR 179-1107: The member is damaged and cannot be read. (C.K: "


def main():
    qor = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        lib = os.path.join(root, "c")
        os.mkdir(lib)
        cmd = [qor, "-L", "C=" + lib]
        r = subprocess.run(cmd, input=MAKE, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            print("the member could not be made:", r.stderr)
            return 1
        path = os.path.join(lib, "k.qds")
        data = bytearray(open(path, "rb").read())
        nvars, reclen = struct.unpack_from("<II", data, 20)
        mark = 512 + 448 * nvars + 4 * (1 + reclen)
        if data[mark:mark + 1] != b"L":
            print("observation 5 is not where the test expects it")
            return 1
        data[mark] = ord("D")
        open(path, "wb").write(data)
        for statement in STATEMENTS:
            r = subprocess.run(cmd, input=statement + '\nprint "after";\n', capture_output=True, text=True,
                               timeout=120)
            bad = []
            if r.returncode != 1:
                bad.append("exit status %d" % r.returncode)
            if DAMAGED not in r.stderr:
                bad.append("no numbered message naming the member")
            if r.stdout.split() != ["after"]:
                bad.append("the statement after it did not run")
            if open(path, "rb").read() != data:
                bad.append("the member's file changed")
            if os.path.exists(os.path.join(lib, "o.qds")):
                bad.append("an OUT= member was made")
            if bad:
                print("%s: %s" % (statement, "; ".join(bad)))
                print(r.stderr)
                failed += 1
    if failed:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
