#!/usr/bin/env python3
"""BREAK during INV, SOLVE, DET, SWEEP and a matrix power of a large matrix, on
a pseudo-terminal.

The library's factorization cannot be interrupted: the BREAK question comes
once it has returned, and C then stops the statement, which sets none of its
results (x keeps the 0 it had; the note 179-12 says so), and the session goes
on. Ctrl-C comes a while after the statement starts; when the statement has
ended before it (the prompt comes back instead of the question), the order
doubles and the statement runs again, so that the test holds on fast and
loaded machines alike.
Usage: break_linalg.py PATH-TO-QOR
"""

import sys
import time

from hostcheck import Screen, check, verdict

QUESTION = b"or R to resume: "
PROMPT = b"qor> "
SETTLE = 0.3          # seconds between the statement's start and Ctrl-C
FIRST_ORDER = 1000
LAST_ORDER = 8000
TIMEOUT = 600.0       # a factorization of the largest order on a loaded machine

# Well conditioned, with a determinant near 1 at every order.
MATRIX = b"a = i(%d) + normal(j(%d, %d, 7)) # (0.5 / sqrt(%d)); b = j(%d, 1, 1); x = 0;\n"
CALLS = {"INV": b"x = inv(a);", "SOLVE": b"x = solve(a, b);", "DET": b"x = det(a);",
         "SWEEP": b"x = sweep(a);", "**": b"x = a ** 2;"}


def first_of(screen, markers, timeout):
    """The marker that shows first after the last one read, or None when
    neither comes in time."""
    end = time.time() + timeout
    while True:
        at = {m: screen.seen.find(m, screen.mark) for m in markers}
        seen = [m for m in markers if at[m] >= 0]
        if seen:
            first = min(seen, key=lambda m: at[m])
            screen.mark = at[first] + len(first)
            return first
        if time.time() >= end:
            return None
        screen.read_until(b"\0", 0.2)  # what comes in 0.2 s: qor writes no NUL


def interrupt(screen, name, call):
    n = FIRST_ORDER
    while n <= LAST_ORDER:
        screen.write(MATRIX % (n, n, n, n, n))
        if not screen.read_until(PROMPT, TIMEOUT):
            check(name, False, "the matrix of order %d was not made:\n%s" % (n, screen.text()))
            return
        screen.write(b"start marker; done = 1; finish; " + call + b"\n")
        if not screen.read_until(b"Module MARKER defined.", TIMEOUT):
            check(name, False, "the statement did not start:\n" + screen.text())
            return
        time.sleep(SETTLE)
        screen.write(b"\x03")
        got = first_of(screen, (QUESTION, PROMPT), TIMEOUT)
        if got == QUESTION:
            break
        if got is None:
            check(name, False, "neither the question nor the prompt came:\n" + screen.text())
            return
        # Ended before Ctrl-C, which readline took at the prompt.
        screen.read_until(PROMPT, 10)
        n *= 2
    else:
        check(name, False, "every order ended before Ctrl-C:\n" + screen.text())
        return
    screen.write(b"C\n")
    if not screen.read_until(PROMPT, TIMEOUT):
        check(name, False, "no prompt after C:\n" + screen.text())
        return
    check(name, ("179-12: %s was interrupted" % name) in screen.text(), "no note:\n" + screen.text())
    screen.write(b"kept = nrow(x) = 1 & ncol(x) = 1 & x = 0; print kept;\n")
    start = screen.mark
    screen.read_until(PROMPT, 60)
    words = screen.seen[start:].decode(errors="replace").split()
    check(name, "KEPT" in words and words[words.index("KEPT") + 1] == "1",
          "the result was set (order %d):\n%s" % (n, screen.text()))


def main():
    screen = Screen([sys.argv[1], "-o", "LINESIZE=80"])
    try:
        if not screen.read_until(PROMPT, 60):
            check("start", False, "no prompt:\n" + screen.text())
        else:
            for name, call in CALLS.items():
                interrupt(screen, name, call)
    finally:
        screen.kill()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
