#!/usr/bin/env python3
"""Drives qor's interactive prompt on a pseudo-terminal.

Ctrl-C at the prompt drops the line typed so far and leaves no BREAK
waiting; while a statement, a DO group or an IF waits for more input the
prompt is the continuation prompt, and Ctrl-C there drops all of it;
Ctrl-C while a statement runs asks the BREAK question, and C cancels the
statement and keeps the session; end of input ends the step.
The banner says how to end a session, and QUIT; ends it too.
Usage: interactive.py PATH-TO-QOR
"""

import os
import pty
import select
import sys
import time


CHILDREN = []


def main():
    qor = sys.argv[1]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(qor, [qor, "-o", "LINESIZE=80"])
    CHILDREN.append(pid)
    seen = b""
    mark = 0  # where the next marker is looked for

    def read_until(marker, timeout=60.0):
        nonlocal seen, mark
        end = time.time() + timeout
        while marker not in seen[mark:]:
            left = end - time.time()
            if left <= 0:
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

    def send(text):
        os.write(fd, text)

    read_until(b"QUIT; or Ctrl-D ends the session")
    read_until(b"qor> ")
    send(b"x = 12")
    time.sleep(0.3)
    send(b"\x03")                      # Ctrl-C at the prompt
    read_until(b"^C")
    time.sleep(0.3)
    send(b"yy = 5;\n")
    send(b"print yy;\n")
    read_until(b"YY")
    send(b"do i = 1 to 2000000000; end;\n")
    time.sleep(1.0)
    send(b"\x03")                      # Ctrl-C while the loop runs
    read_until(b"resume: ")
    send(b"C\n")
    read_until(b"qor> ")
    send(b'print "still here";\n')
    read_until(b"still here")
    read_until(b"qor> ")
    # A DO group or an IF held for what follows shows the continuation
    # prompt; Ctrl-C there drops the statement being typed with all that is
    # held for it, and the first prompt comes back.
    send(b"x = 3;\n")
    read_until(b"qor> ")
    send(b"y = x +\n")
    read_until(b"  > ")
    time.sleep(0.3)
    send(b"\x03")
    read_until(b"qor> ")
    send(b"print x;\n")
    read_until(b"X")
    read_until(b"qor> ")
    send(b"do i = 1 to 2;\n")
    read_until(b"  > ")
    send(b"print i;\n")
    read_until(b"  > ")
    send(b"y = x +\n")
    read_until(b"  > ")
    time.sleep(0.3)
    send(b"\x03")                      # Ctrl-C at the continuation prompt
    read_until(b"qor> ")
    send(b"print x;\n")
    read_until(b"X")
    read_until(b"qor> ")
    send(b"if x > 1 then print 'held';\n")
    read_until(b"  > ")
    send(b"print 'with the if';\n")
    read_until(b"with the if")
    read_until(b"qor> ")
    send(b"\x04")                      # end of input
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
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("qor did not end at the end of input; screen:\n" + seen.decode(errors="replace"))
        return 1
    screen = seen.decode(errors="replace")
    failures = []
    if os.WEXITSTATUS(status) != 0 or not os.WIFEXITED(status):
        failures.append("exit status %r" % status)
    if screen.count("interrupted (BREAK)") != 1:
        failures.append("the BREAK question should come once, for the loop")
    if "Syntax error" in screen:
        failures.append("the interrupted line reached the parser")
    if "I" in [line.strip() for line in screen.splitlines()]:
        failures.append("the DO group cancelled at the continuation prompt ran")
    if failures:
        print("\n".join(failures) + "\nscreen:\n" + screen)
        return 1
    return quit_session(qor)


def quit_session(qor):
    """QUIT; at the prompt ends the session at once, with status 0."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(qor, [qor, "-o", "LINESIZE=80"])
    CHILDREN.append(pid)
    seen = b""
    end = time.time() + 60.0
    sent = False
    status = None
    while status is None and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                pass
        if not sent and b"qor> " in seen:
            os.write(fd, b'print "one"; quit; print "two";\n')
            sent = True
        done, st = os.waitpid(pid, os.WNOHANG)
        if done != 0:
            status = st
    screen = seen.decode(errors="replace")
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("qor did not end at QUIT; screen:\n" + screen)
        return 1
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0 or \
            "two" in [line.strip() for line in screen.splitlines()] or "one" not in screen:
        print("QUIT: exit status %r; screen:\n%s" % (status, screen))
        return 1
    print("2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        # A failed wait leaves qor behind: end it.
        try:
            while os.waitpid(-1, os.WNOHANG)[0] == 0:
                for child in CHILDREN:
                    os.kill(child, 9)
                time.sleep(0.1)
        except ChildProcessError:
            pass
