#!/usr/bin/env python3
"""Work that repeats stays linear in its count.

QUEUE and PUSH in a loop and many module definitions, each at n and 10n:
the larger run takes less than 10 times the processor time of the smaller
(a walk of everything queued or defined before, per step, made it about
15 times). Processor time of the child, not the clock, so that a busy
machine does not decide.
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
                       stderr=subprocess.PIPE, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        FAILURES.append("exit %d: %s" % (r.returncode, r.stderr.decode()[-400:]))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


CASES = [
    ("QUEUE in a loop", lambda n: "do i = 1 to %d; call queue('x = 1;'); end;\n" % n),
    ("PUSH in a loop", lambda n: "do i = 1 to %d; call push('x = 1;'); end;\n" % n),
    ("module definitions",
     lambda n: "".join("start m%d; x = 1; finish;\n" % i for i in range(n))),
]


def main():
    qor = os.path.abspath(sys.argv[1])
    n = 3000
    with tempfile.TemporaryDirectory() as d:
        for name, make in CASES:
            small = cpu_seconds(qor, make(n), d)
            large = cpu_seconds(qor, make(10 * n), d)
            ratio = large / small if small > 0 else 0.0
            print("%s: %.2f s at %d, %.2f s at %d (x%.1f)" % (name, small, n, large, 10 * n, ratio))
            if ratio >= 10:
                FAILURES.append("%s grows faster than its count: x%.1f" % (name, ratio))
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
