#!/usr/bin/env python3
"""BREAK reaches the long output loops.

In a batch run SIGINT halts the step (exit status 3) in the middle of a
long PRINT or TABLEPRINT, not after all its rows; at a terminal Ctrl-C
asks the BREAK question while a long PRINT or SHOW NAMES writes, C stops
the statement there and the session goes on. The checks count the rows
written: each output has a million of them, and the stop leaves the most
part unwritten, however fast or loaded the machine. Time bounds are loose.
Usage: break_output.py PATH-TO-QOR
"""

import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

ROWS = 1000000
FAILURES = []


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


# Each program prints "start", then a million rows holding 7.25.
BATCH = [
    ("PRINT", "a = j(%d, 1, 7.25); print 'start'; print a; print 'never';\n" % ROWS),
    ("TABLEPRINT", "a = j(%d, 1, 7.25); t = tablecreate('a', a);\n"
                   "print 'start'; call tableprint(t); print 'never';\n" % ROWS),
]


def batch(qor, tmp):
    for name, text in BATCH:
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


def terminal(qor):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(qor, [qor, "-o", "LINESIZE=80"])
    seen = b""
    mark = 0

    def read_until(marker, timeout=120.0):
        nonlocal seen, mark
        end = time.time() + timeout
        while marker not in seen[mark:]:
            left = end - time.time()
            if left <= 0:
                os.kill(pid, 9)
                raise SystemExit("timed out waiting for %r; screen ends:\n%s"
                                 % (marker, seen[-2000:].decode(errors="replace")))
            r, _, _ = select.select([fd], [], [], left)
            if r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise SystemExit("qor ended early; screen ends:\n" + seen[-2000:].decode(errors="replace"))
                seen += chunk
        at = seen.index(marker, mark)
        mark = at + len(marker)
        return at

    def interrupted(name, statement, row_marker):
        """At the prompt: runs the statement, presses Ctrl-C once its rows
        come and answers C; returns the rows written before the prompt
        came back."""
        start = mark
        os.write(fd, statement)
        read_until(row_marker)
        os.write(fd, b"\x03")
        asked = time.time()
        read_until(b"or R to resume: ")
        check(name, time.time() - asked < 60, "the question came %.1f s after Ctrl-C" % (time.time() - asked))
        os.write(fd, b"C\n")
        end = read_until(b"qor> ")
        return seen[start:end].count(row_marker)

    read_until(b"QUIT; or Ctrl-D ends the session")
    read_until(b"qor> ")
    os.write(fd, b"a = j(%d, 1, 7.25);\n" % ROWS)
    read_until(b"qor> ")
    rows = interrupted("PRINT at a terminal", b"print a;\n", b"7.25")
    check("PRINT at a terminal", rows < ROWS // 2, "%d of %d rows written after C" % (rows, ROWS))
    # Symbols V1 .. Vn, each listed on a line of its own.
    names = ROWS // 4
    os.write(fd, b"free a; do i = 1 to %d; call valset('v' + strip(char(i)), i); end;\n" % names)
    read_until(b"qor> ")
    rows = interrupted("SHOW NAMES at a terminal", b"show names;\n", b" num ")
    check("SHOW NAMES at a terminal", rows < names // 2, "%d of %d lines written after C" % (rows, names))
    os.write(fd, b"print (6 * 7);\n")
    read_until(b"42")
    read_until(b"qor> ")
    os.write(fd, b"\x04")
    end = time.time() + 60.0
    status = None
    while status is None and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                pass
        done, st = os.waitpid(pid, os.WNOHANG)
        if done != 0:
            status = st
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        check("terminal", False, "the session did not end at the end of input")


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        batch(qor, tmp)
    terminal(qor)
    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
