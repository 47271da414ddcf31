#!/usr/bin/env python3
"""A data set written by one qor run is read by the next on the same -L
library; a run killed while it appends leaves the member as the run before
it left it; a run killed after SAVE keeps what SAVE saved; a run killed
while it purges leaves the observations as they were."""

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


# Appends two rows, saves, then appends on without saving until killed.
SAVE = """edit keep.runs;
x = {7 8, 9 10};
append from x;
save;
a = t(1:20000);
b = a;
do i = 1 to 100000;
  append var {a b};
end;
"""
# Deletes the first row and many appended ones, then purges over and
# over until killed.
PURGE = """edit keep.runs;
delete point 1;
a = t(1:20000) + 100;
b = a;
do i = 1 to 50;
  append var {a b};
end;
delete all where(a > 100);
do i = 1 to 100000;
  purge;
end;
"""
READ_AB = """use keep.runs;
read all var {a b};
print (nrow(a)) (a[+]) (b[+]);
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
        # SAVE, then killed: the saved rows stay, what came after goes.
        grown = os.path.getsize(member)
        r = kill_when(qor, lib, SAVE, "save.qor", lambda: os.path.getsize(member) > grown + 1000000)
        if r:
            return r
        r = run(qor, lib, READ_AB, "read.qor")
        if r.returncode != 0 or numbers(r.stdout) != [5, 25, 30]:
            print("after SAVE and the killed run the member is not as saved:", r.stdout, r.stderr)
            return 1
        # Killed while it purges: the observations are those before the PURGE.
        before = set(os.listdir(lib))
        r = kill_when(qor, lib, PURGE, "purge.qor",
                      lambda: any("tmp" in n and n not in before for n in os.listdir(lib)))
        if r:
            return r
        r = run(qor, lib, READ_AB, "read.qor")
        if r.returncode != 0 or numbers(r.stdout) != [4, 24, 28]:
            print("after the run killed in PURGE the member is not as it was:", r.stdout, r.stderr)
            return 1
    print("ok")
    return 0


def kill_when(qor, lib, text, name, ready):
    path = os.path.join(lib, "..", name)
    with open(path, "w") as f:
        f.write(text)
    p = subprocess.Popen([qor, "-L", "KEEP=" + lib, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while not ready() and time.time() < deadline and p.poll() is None:
        time.sleep(0.005)
    if p.poll() is not None:
        print(name, "ended before it was killed")
        return 1
    p.kill()
    p.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
