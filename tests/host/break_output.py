#!/usr/bin/env python3
"""BREAK reaches the long output loops in a batch run.

SIGINT halts the step (exit status 3) in the middle of a long PRINT or
TABLEPRINT, not after all its rows: the host's table output polls between
rows. The checks count the rows written: each output has a million of
them, and the stop leaves the most part unwritten, however fast or loaded
the machine. The time bound is loose. (At a terminal the same polls bring
the BREAK question: break_question.py.)
Usage: break_output.py PATH-TO-QOR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

ROWS = 1000000
FAILURES = []

# Each program prints "start", then a million rows holding 7.25.
PROGRAMS = [
    ("PRINT", "a = j(%d, 1, 7.25); print 'start'; print a; print 'never';\n" % ROWS),
    ("TABLEPRINT", "a = j(%d, 1, 7.25); t = tablecreate('a', a);\n"
                   "print 'start'; call tableprint(t); print 'never';\n" % ROWS),
]


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in PROGRAMS:
            prog = os.path.join(tmp, name + ".qor")
            with open(prog, "w") as f:
                f.write(text)
            p = subprocess.Popen([qor, "-o", "LINESIZE=80", prog], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            out = b""
            while b"7.25" not in out:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    break
                out += chunk
            sent = time.time()
            p.send_signal(signal.SIGINT)
            try:
                rest, err = p.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                p.kill()
                rest, err = p.communicate()
            took = time.time() - sent
            out += rest
            rows = out.count(b"7.25")
            check(name, p.returncode == 3, "exit status %s\n%s" % (p.returncode, err.decode()))
            check(name, rows < ROWS // 2, "%d of %d rows written after SIGINT" % (rows, ROWS))
            check(name, b"never" not in out, "the statement after it ran")
            check(name, took < 60, "the step ended %.1f s after SIGINT" % took)
    print("\n".join(FAILURES) or "ok")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
