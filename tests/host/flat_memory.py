#!/usr/bin/env python3
"""Memory stays flat over work that repeats.

EXECUTE in a loop, a program of many top-level statements and EXECUTE of
a call that omits an argument or names keyword arguments, each at n and
10n: the larger run's peak resident size is within 10% (plus 2 MB for the
noise of small runs) of the smaller's. Each EXECUTE used to leave its spent
text pieces and names behind (about 0.2 KB a call), each statement its
target and literal names, each call with an omitted argument its
placeholder (0.14 KB), and each keyword argument its name (31 bytes).
Under the sanitizers freed memory is held back on purpose, so the check
only reports there.
Usage: flat_memory.py PATH-TO-QOR [--sanitized]
"""

import os
import subprocess
import sys
import tempfile

FAILURES = []


def peak_of(qor, lines, workdir):
    # The program is written piece by piece and this process stays small:
    # a child's peak counts the pages it started with.
    path = os.path.join(workdir, "prog.qor")
    with open(path, "w") as f:
        for line in lines:
            f.write(line)
    with open(os.devnull, "w") as null:
        p = subprocess.Popen([qor, path], cwd=workdir, stdout=null, stderr=null)
        _, status, usage = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        FAILURES.append("exit %d for %s" % (code, path))
    return usage.ru_maxrss


KEYWORD_MODULE = "start s3(out, a, b = 7, c = {1 2}); out = a + b + c[2]; finish; z = {3 4};\n"

CASES = [
    ("EXECUTE in a loop",
     lambda n: ["do i = 1 to %d; call execute('x = i;', 'y = \"a\";'); end;\n" % n]),
    ("top-level statements",
     lambda n: ("x = %d; y = 'a';\n" % (i % 1000) for i in range(n))),
    # The placeholder of the omitted argument goes with each statement.
    ("EXECUTE of a call that takes a default",
     lambda n: ["start k2(p, q = 5); return ({1 2} + p + q); finish;\n",
                "do i = 1 to %d; call execute('t = k2(i);'); end;\n" % n]),
    # The keyword items of a CALL or RUN go with each statement.
    ("EXECUTE of a CALL with a keyword argument",
     lambda n: [KEYWORD_MODULE,
                "do i = 1 to %d; call execute('call s3(w, i) c = z;'); end;\n" % n]),
    ("EXECUTE of a RUN with two keyword arguments",
     lambda n: [KEYWORD_MODULE,
                "do i = 1 to %d; call execute('run s3(w, i) b = 2 c = z;'); end;\n" % n]),
]


def main():
    qor = os.path.abspath(sys.argv[1])
    sanitized = "--sanitized" in sys.argv[2:]
    n = 10000 if sanitized else 100000  # the sanitizers make each step slow
    with tempfile.TemporaryDirectory() as d:
        for name, make in CASES:
            small = peak_of(qor, make(n), d)
            large = peak_of(qor, make(10 * n), d)
            print("%s: %d KB at %d, %d KB at %d" % (name, small, n, large, 10 * n))
            if not sanitized and large > small * 1.1 + 2048:
                FAILURES.append("%s grows with its count: %d KB -> %d KB" % (name, small, large))
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
