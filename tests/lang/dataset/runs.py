#!/usr/bin/env python3
"""A data set written by one qor run is read by the next on the same -L
library; a run killed while it appends leaves the member as the run before
it left it; a run killed after SAVE keeps what SAVE saved; a run killed
while it purges leaves the observations as they were. Runs that REPLACE,
DELETE, or SAVE and then change on, killed with SIGKILL at increasing
delays, leave the member as at its last save (the close of an earlier EDIT,
or SAVE), value by value, and nothing of theirs in the library once it is
next used."""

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


# Kills of runs that change a member in place. Each scenario writes the
# member afresh (state 0), then runs a program that commits state 1 (a
# close or SAVE) and changes the member on until it is killed; the last
# one commits two states in turn, over and over, so that kills find it
# inside its commits, with its journal open.
KILL_DELAYS = [0.03, 0.08, 0.15, 0.25, 0.4, 0.6, 0.9]

INPLACE = [
    ("rep", 300000, """edit keep.rep;
x = t(1:300000) + 0.5;
replace all var {x};
close keep.rep;
edit keep.rep;
do i = 1 to 1000;
  x = t(1:300000) + i;
  replace all var {x};
end;
""", lambda n: [[k + 0.5 for k in range(1, n + 1)]]),
    ("del", 100000, """edit keep.del;
delete all where(x > 50000);
close keep.del;
edit keep.del;
do k = 1 to 50000;
  delete point k;
end;
""", lambda n: [[float(k) for k in range(1, n // 2 + 1)]]),
    ("sav", 100000, """edit keep.sav;
x = t(1:100000) + 0.5;
replace all var {x};
save;
z = {-1, -2};
do i = 1 to 1000;
  x = t(1:100000) + i;
  replace all var {x};
  append from z;
  delete point (i + 10);
end;
""", lambda n: [[k + 0.5 for k in range(1, n + 1)]]),
    ("com", 300000, """edit keep.com;
do i = 1 to 100000;
  x = t(1:300000) + 0.5 + mod(i, 2);
  replace all var {x};
  save;
end;
""", lambda n: [[k + 0.5 for k in range(1, n + 1)], [k + 1.5 for k in range(1, n + 1)]]),
]


def member_values(qor, lib, member):
    r = run(qor, lib, "use keep.%s;\nread all var {x};\nprint x[format=best16.];\n" % member, "values.qor")
    if r.returncode != 0:
        return None, r.stderr
    return [float(t) for t in r.stdout.split()[1:]], r.stderr


def kill_inplace(qor, root, lib, member, n, text, saved):
    states = dict(enumerate([[float(k) for k in range(1, n + 1)]] + saved(n)))
    journal = os.path.join(lib, "." + member + ".qds.jnl")
    seen = []
    for label, delay in [("after %.2f s" % d, d) for d in KILL_DELAYS] + [("while its journal is open", None)]:
        r = run(qor, lib, "x = t(1:%d);\ncreate keep.%s var {x};\nappend;\nclose keep.%s;\n" % (n, member, member),
                "state0.qor")
        if r.returncode != 0:
            print(member, "could not be written:", r.stderr)
            return 1
        path = os.path.join(root, member + ".qor")
        with open(path, "w") as f:
            f.write(text)
        p = subprocess.Popen([qor, "-L", "KEEP=" + lib, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        start = time.time()
        while p.poll() is None:
            if delay is not None and time.time() - start >= delay:
                break
            if delay is None and (os.path.exists(journal) or time.time() - start > 20):
                break
            time.sleep(0.002)
        if p.poll() is not None:
            print(member, "ended before it was killed", label, p.stderr.read().decode())
            return 1
        p.kill()
        p.wait()
        got, log = member_values(qor, lib, member)
        match = [k for k, v in states.items() if got == v]
        if not match:
            def off(v):
                return "%d values" % len(got) if len(got) != len(v) else \
                       "%d of %d values" % (sum(a != b for a, b in zip(got, v)), len(v))
            print(member, "killed", label, "is in no state its last save allows:",
                  "it cannot be read" if got is None else "%d observations; differs from %s" % (
                      len(got), ", ".join("state %d in %s" % (k, off(v)) for k, v in states.items())))
            print(log)
            return 1
        left = [f for f in os.listdir(lib) if f.startswith("." + member + ".") and not f.endswith(".lck")]
        if left:
            print(member, "killed", label, "left", left, "after the next run")
            return 1
        seen.append(match[0])
    print(member, "killed in states", seen)
    return 0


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
        for member, n, text, saved in INPLACE:
            r = kill_inplace(qor, root, lib, member, n, text, saved)
            if r:
                return r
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
