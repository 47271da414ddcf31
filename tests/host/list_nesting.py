#!/usr/bin/env python3
"""A list nested d deep costs time linear in d.

Four ways of nesting, each d levels deep, three times over in one program:
L = [L], CALL LISTSETITEM(N, 1, M) into a new list N with M = N,
CALL LISTSETITEM(S, 1, S) and T$1 = T. At d = 4000 the program must take
less than 8 times the processor time it takes at d = 1000 (a copy of
everything nested at each level made it about 16 times). Processor time of
the child, not the clock, so that a busy machine does not decide; the best
of three runs; OpenBLAS's threads, which spin while they wait, kept to one.
A run at d = 4000 that uses up 8 times the processor time of d = 1000 (and
at least 2 seconds) is stopped by its processor-time limit.
Usage: list_nesting.py PATH-TO-QOR
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile

SMALL, LARGE, RATIO = 1000, 4000, 8.0
FAILURES = []

PROGRAM = """start depth(x);
  d = 0;
  y = x;
  do while (type(y) = "L");
    y = y$1;
    d = d + 1;
  end;
  return (d);
finish;
do r = 1 to 3;
  L = [1];
  do i = 1 to %(d)d; L = [L]; end;
  M = [1];
  do i = 1 to %(d)d; N = LISTCREATE(1); call LISTSETITEM(N, 1, M); M = N; end;
  S = [1];
  do i = 1 to %(d)d; call LISTSETITEM(S, 1, S); end;
  T = [1];
  do i = 1 to %(d)d; T$1 = T; end;
end;
print (depth(L)) (depth(M)) (depth(S)) (depth(T));
"""


def cpu_seconds(qor, d, workdir, limit=None):
    """Processor time of the program at depth d, or None after a failure."""
    path = os.path.join(workdir, "nest%d.qor" % d)
    with open(path, "w") as f:
        f.write(PROGRAM % {"d": d})

    def set_limit():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_CPU, (limit, limit + 1))

    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run([qor, path], cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       preexec_fn=set_limit, timeout=1800)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if r.returncode == -signal.SIGXCPU:
        FAILURES.append("depth %d: stopped at its limit of %d s of processor time" % (d, limit))
        return None
    if r.returncode != 0:
        FAILURES.append("depth %d: exit %d: %s" % (d, r.returncode, r.stderr.decode()[-400:]))
        return None
    depths = r.stdout.decode().split()
    if depths != [str(d + 1)] * 4:
        FAILURES.append("depth %d: the lists are %s deep, not %d" % (d, " ".join(depths), d + 1))
    return seconds


def best_of_three(qor, d, workdir, limit=None):
    best = None
    for _ in range(3):
        t = cpu_seconds(qor, d, workdir, limit)
        if t is None:
            return None
        best = t if best is None else min(best, t)
    return best


def main():
    qor = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as w:
        small = best_of_three(qor, SMALL, w)
        if small is not None:
            print("nesting: %.3f s at depth %d" % (small, SMALL))
            large = best_of_three(qor, LARGE, w, max(2, int(RATIO * small) + 1))
            if large is not None:
                ratio = large / small if small > 0 else 0.0
                print("nesting: %.3f s at depth %d (x%.1f)" % (large, LARGE, ratio))
                if ratio >= RATIO:
                    FAILURES.append("nesting grows faster than its depth: x%.1f" % ratio)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
