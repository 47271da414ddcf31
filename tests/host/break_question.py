#!/usr/bin/env python3
"""The BREAK question on a pseudo-terminal.

An answer that names no choice (Enter alone, a typo) asks again; blanks and
case count as the user means them, and a word that begins a choice is that
choice; end of input (Ctrl-D) cancels the statement and keeps the session;
H halts the step (exit status 3); C stops a long PRINT or SHOW NAMES
between its rows. The loop that resumes runs until the test lets it end (a
second member appears in the library FLAG), whatever the machine's speed.
Usage: break_question.py PATH-TO-QOR
"""

import os
import pty
import select
import sys
import tempfile
import time


def main():
    qor = sys.argv[1]
    flags = tempfile.TemporaryDirectory()
    open(os.path.join(flags.name, "keep.qds"), "wb").close()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(qor, [qor, "-o", "LINESIZE=80", "-L", "FLAG=" + flags.name])
    seen = b""
    mark = 0

    def read_until(marker, timeout=90.0):
        nonlocal seen, mark
        end = time.time() + timeout
        while marker not in seen[mark:]:
            left = end - time.time()
            if left <= 0:
                os.kill(pid, 9)
                raise SystemExit("timed out waiting for %r; screen so far:\n%s"
                                 % (marker, seen.decode(errors="replace")))
            r, _, _ = select.select([fd], [], [], left)
            if r:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise SystemExit("qor ended early; screen:\n" + seen.decode(errors="replace"))
                seen += chunk
        mark = seen.index(marker, mark) + len(marker)

    def interrupt(statement):
        os.write(fd, statement)
        time.sleep(0.5)
        os.write(fd, b"\x03")
        read_until(b"or R to resume: ")

    read_until(b"qor> ")
    os.write(fd, b"x = 5;\n")
    read_until(b"qor> ")

    # Enter and a typo ask again; " r " resumes: the loop runs to its end,
    # which comes when the test adds a member to FLAG.
    interrupt(b"do while(nrow(datasets('FLAG')) < 2); end; print 'loop done';\n")
    os.write(fd, b"\n")
    read_until(b"Please type C, H or R: ")
    os.write(fd, b"  xyz\n")
    read_until(b"Please type C, H or R: ")
    os.write(fd, b"  r  \n")
    open(os.path.join(flags.name, "go.qds"), "wb").close()
    read_until(b"\nloop done")       # the output, not the echo
    read_until(b"qor> ")

    # Ctrl-D cancels the statement; the session and its values stay.
    interrupt(b"do; do i = 1 to 2000000000; end; print 'not cancelled'; end;\n")
    os.write(fd, b"\x04")
    read_until(b"qor> ")
    os.write(fd, b"print x;\n")
    read_until(b"X")
    read_until(b"qor> ")

    # C stops a long PRINT or SHOW NAMES where it is: most of its rows are
    # not written (a million rows; a quarter million symbols).
    def stopped_rows(statement, row):
        start = mark
        os.write(fd, statement)
        read_until(row)
        os.write(fd, b"\x03")
        read_until(b"or R to resume: ")
        os.write(fd, b"C\n")
        read_until(b"qor> ")
        return seen[start:mark].count(row)

    os.write(fd, b"a = j(1000000, 1, 7.25);\n")
    read_until(b"qor> ")
    printed = stopped_rows(b"print a;\n", b"7.25")
    os.write(fd, b"free a; do i = 1 to 250000; call valset('v' + strip(char(i)), i); end;\n")
    read_until(b"qor> ")
    listed = stopped_rows(b"show names;\n", b" num ")

    # "Halt" (a word, in mixed case) halts the step.
    interrupt(b"do i = 1 to 2000000000; end;\n")
    os.write(fd, b"Halt\n")
    status = None
    end = time.time() + 60.0
    while status is None and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                pass
        done, st = os.waitpid(pid, os.WNOHANG)
        if done != 0:
            status = st
    screen = seen.decode(errors="replace")
    failures = []
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        failures.append("H did not halt the step")
    elif not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 3:
        failures.append("exit status %r after H" % status)
    if "not cancelled" in [line.strip() for line in screen.splitlines()]:
        failures.append("Ctrl-D did not cancel the statement")
    if screen.count("or R to resume: ") != 5:
        failures.append("the BREAK question should come five times")
    if printed >= 500000 or listed >= 125000:
        failures.append("C left %d rows of PRINT and %d lines of SHOW NAMES written" % (printed, listed))
    if failures:
        print("\n".join(failures) + "\nscreen:\n" + screen)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
