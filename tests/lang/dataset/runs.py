#!/usr/bin/env python3
"""A data set written by one qor run is read by the next on the same -L
library, and a run killed while it appends leaves the member as the run
before it left it."""

import os
import subprocess
import sys
import tempfile
import time

WRITE = """x = {1 2, 3 4, 5 6};
create keep.runs from x[colname={'a' 'b'}];
append from x;
close keep.runs;
"""
READ = """use keep.runs;
read all var {a b};
print (nrow(a)) (a[+]) (b[<>]);
"""
# Appends until it is killed.
APPEND = """edit keep.runs;
a = t(1:20000);
b = a;
do i = 1 to 100000;
  append var {a b};
end;
"""


def run(qor, lib, text, name):
    path = os.path.join(lib, "..", name)
    with open(path, "w") as f:
        f.write(text)
    return subprocess.run([qor, "-L", "KEEP=" + lib, path], capture_output=True, text=True, timeout=120)


def numbers(out):
    return [float(t) for t in out.split()]


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        lib = os.path.join(root, "lib")
        os.mkdir(lib)
        r = run(qor, lib, WRITE, "write.qor")
        if r.returncode != 0:
            print("the writing run failed:", r.stderr)
            return 1
        r = run(qor, lib, READ, "read.qor")
        if r.returncode != 0 or numbers(r.stdout) != [3, 9, 6]:
            print("the next run read something else:", r.stdout, r.stderr)
            return 1
        member = os.path.join(lib, "runs.qds")
        size = os.path.getsize(member)
        path = os.path.join(root, "append.qor")
        with open(path, "w") as f:
            f.write(APPEND)
        p = subprocess.Popen([qor, "-L", "KEEP=" + lib, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while os.path.getsize(member) <= size + 1000000 and time.time() < deadline and p.poll() is None:
            time.sleep(0.01)
        if p.poll() is not None:
            print("the appending run ended before it was killed")
            return 1
        p.kill()
        p.wait()
        r = run(qor, lib, READ, "read.qor")
        if r.returncode != 0 or numbers(r.stdout) != [3, 9, 6]:
            print("after the killed run the member is not as it was:", r.stdout, r.stderr)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
