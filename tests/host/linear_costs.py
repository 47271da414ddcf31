#!/usr/bin/env python3
"""Work that repeats stays linear in its count.

QUEUE and PUSH in a loop, many module definitions and a table of many
columns, each at n and 10n.
Linear work takes at most about 10 times the processor time at 10n (the
start-up and the fixed costs make it 4 to 5 times on an idle machine), a
walk of everything queued or defined before, per step, about 100 times once
it dominates. The test asks for less than 30 times, with up to three runs of
each size, the best of each counting: the limit lies far from both, so that
a busy machine (where a run's processor time grows with the contention for
memory) does not decide. Processor time of the child, not the clock, with
the BLAS on one thread (its idle threads spin, which would count as work).
Usage: linear_costs.py PATH-TO-QOR
"""

import os
import resource
import subprocess
import sys
import tempfile

FAILURES = []


def cpu_seconds(qor, program, workdir):
    path = os.path.join(workdir, "prog.qor")
    with open(path, "w") as f:
        f.write(program)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run([qor, path], cwd=workdir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=600,
                       env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        FAILURES.append("exit %d: %s" % (r.returncode, r.stderr.decode()[-400:]))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


CASES = [
    ("QUEUE in a loop", lambda n: "do i = 1 to %d; call queue('x = 1;'); end;\n" % n),
    ("PUSH in a loop", lambda n: "do i = 1 to %d; call push('x = 1;'); end;\n" % n),
    ("module definitions",
     lambda n: "".join("start m%d; x = 1; finish;\n" % i for i in range(n))),
    # Each new column's name is looked up among those before it.
    ("TABLECREATE of many columns", lambda n: "t = tablecreate(j(2, %d, 1));\n" % n),
]


RUNS = 3
FACTOR = 10
LIMIT = 30


def main():
    qor = os.path.abspath(sys.argv[1])
    n = 3000
    with tempfile.TemporaryDirectory() as d:
        for name, make in CASES:
            # A run more only while the best so far is above the limit.
            small = large = float("inf")
            for run in range(RUNS):
                small = min(small, cpu_seconds(qor, make(n), d))
                large = min(large, cpu_seconds(qor, make(FACTOR * n), d))
                ratio = large / small if small > 0 else 0.0
                if ratio < LIMIT:
                    break
            print("%s: %.2f s at %d, %.2f s at %d (x%.1f, %d runs)"
                  % (name, small, n, large, FACTOR * n, ratio, run + 1))
            if ratio >= LIMIT:
                FAILURES.append("%s grows faster than its count: x%.1f" % (name, ratio))
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
