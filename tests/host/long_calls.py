#!/usr/bin/env python3
"""SIGTERM and BREAK reach a call that runs for long.

The calls: a FAST-MCD call that runs for minutes, an NLPNMS call of 1e7
evaluations, a data set SORT in place of 1e7 observations, the LMS
subset search, LMS of one regressor through the origin (its walk along
the slopes), the exact MCD of one variable and the exact LTS location of
2e6 values (their windows of h values summed anew).
- SIGTERM while the call runs ends qor within 3 s of the signal with exit
  status 143; what was printed before the call is kept, also through a pipe.
- On a pseudo-terminal, Ctrl-C while the call runs asks the BREAK question
  within 2 s; C stops the statement, which sets none of its results, and
  the next statement runs.
- A data set that the statement was writing when SIGTERM came is as it was
  before the statement: the member the SORT replaces, a member an APPEND
  adds to, a member that CREATE and APPEND make.
- A call that never reaches a safe point (a test module's TFMSPIN) is ended
  by the watchdog on the same terms, and the WORK library goes with it.
- FAST-MCD on 40000 rows of 300 variables with two trial subsamples on
  all rows spends seconds in each concentration step: Ctrl-C every second,
  answered R, is asked within 2 s every time, wherever in a step it comes.

Each call is started only after a module definition that comes right
before it has been noted on the log, and the signal comes a second later,
so the call is surely running; a call that ends before the signal fails
the test ("after the call" printed).
Usage: long_calls.py PATH-TO-QOR TEST-MODULE-DIR
"""

import collections
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

END_LIMIT = 3.0       # seconds from SIGTERM to the end of qor
QUESTION_LIMIT = 2.0  # seconds from Ctrl-C to the BREAK question
SETTLE = 1.0          # seconds between the call's start and the signal
# Generous: the machine may be loaded, and the sanitizers are slow.
SETUP_TIMEOUT = 900.0
MARKER = b"Module MARKER defined."
FAILURES = []


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


# The rows of the data set that the SORT sorts: 1e7 observations of a key
# in no order and its position.
MAKE_BIG = """
k = t(1:10000000);
key = mod(k # 7919, 1000003);
create big.s var {key k};
append;
close big.s;
t = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
create big.t var {t};
append;
close big.t;
print 'made';
"""

# Each call: its case, the name its note gives, the statements before it,
# the call, its result (a symbol the call would set, 0 before), and
# whether SIGTERM stops it at a poll, so that its note comes before the
# end (not the watchdog).
Call = collections.namedtuple("Call", "name callname setup call result noted")
CALLS = [
    Call("MCD", "MCD", "x = normal(j(50000, 20, 7)); sc = 0;",
         "call mcd(sc, xmcd, dist, {0 0 0 0 20000}, x);", "sc", True),
    Call("NLPNMS", "NLPNMS", "start f(x); return (sum((x - 1) ## 2) + 0.1 # sum(abs(x))); finish; "
         "tc = {10000000 10000000 . 0 0 . . 0 0}; x0 = j(1, 20, 3); rc = 0;",
         "call nlpnms(rc, xr, 'f', x0, , , tc);", "rc", False),
    Call("SORT", "SORT", "", "sort big.s by key;", None, False),
    Call("LMS search", "LMS", "x = normal(j(20000, 4, 3)); y = x[, +] + normal(j(20000, 1, 4)); sc = 0;",
         "call lms(sc, coef, wgt, {0 0 0 0 50000}, y, x);", "sc", True),
    Call("LMS through the origin", "LMS", "x = normal(j(20000, 1, 5)); y = 2 # x + normal(j(20000, 1, 6)); sc = 0;",
         "call lms(sc, coef, wgt, {1}, y, x);", "sc", True),
    Call("MCD p = 1", "MCD", "v = normal(j(1000000, 1, 41)); v[1:200000] = v[1:200000] + 10; sc = 0;",
         "call mcd(sc, m, d, {0}, v);", "sc", True),
    Call("LTS location", "LTS", "v = normal(j(2000000, 1, 41)); v[1:400000] = v[1:400000] + 10; sc = 0;",
         "call lts(sc, m, d, {0}, v);", "sc", True),
]
# FAST-MCD whose concentration steps take seconds each: two trial
# subsamples (option 5) on all 40000 rows (option 17 above n / 2).
CSTEPS = ("x = normal(j(40000, 300, 7)); opt = j(17, 1, 0); opt[5] = 2; opt[17] = 40000; sc = 0;",
          "call mcd(sc, xmcd, dist, opt, x);", "sc")
RESUMES = 12

# Writes that SIGTERM cuts short: the setup and the writing statement, a
# loop of APPENDs of 1e5 observations each that would run for minutes.
WRITES = {
    "APPEND": ("m = t(1:100000); edit big.t;", "do i = 1 to 100000; append from m; end;"),
    "CREATE": ("m = t(1:100000); create big.n from m;", "do i = 1 to 100000; append from m; end;"),
}

# What the members hold afterwards.
SHOW = """
use big.s;
read point {1 2 3 10000000} var {key k} into s;
close big.s;
print s;
use big.t;
read all var {t} into v;
close big.t;
n = nrow(v);
total = sum(v);
print n total;
"""


def read_until(fd, marker, seen, deadline, proc=None):
    """Reads fd until marker appears after what was seen; returns all."""
    while marker not in seen:
        left = deadline - time.time()
        if left <= 0:
            return seen, False
        r, _, _ = select.select([fd], [], [], min(left, 0.2))
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                return seen, False
            seen += chunk
        elif proc is not None and proc.poll() is not None:
            return seen, False
    return seen, True


def run_qor(qor, lib, program, timeout=SETUP_TIMEOUT):
    p = subprocess.run([qor, "-o", "LINESIZE=80", "-L", "BIG=" + lib], input=program,
                       capture_output=True, text=True, timeout=timeout)
    return p.stdout, p.stderr, p.returncode


def sigterm_case(qor, tmp, lib, name, setup, call, extra=(), env=None, note=None):
    """Runs setup, the marker and call through pipes, SIGTERM a second
    after the call began: qor ends in time with 143 and the output before,
    and the call's note (when given) says it was stopped."""
    prog = os.path.join(tmp, re.sub(r"\W+", "_", name) + ".qor")
    with open(prog, "w") as f:
        f.write(setup + "\nprint 'before the call';\nstart marker; done = 1; finish;\n" + call +
                "\nprint 'after the call';\n")
    proc = subprocess.Popen([qor, "-o", "LINESIZE=80", "-L", "BIG=" + lib] + list(extra) + [prog],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    err, started = read_until(proc.stderr.fileno(), MARKER, b"", time.time() + SETUP_TIMEOUT, proc)
    if not started:
        proc.kill()
        proc.communicate()
        check(name, False, "the call did not start:\n" + err.decode(errors="replace"))
        return
    time.sleep(SETTLE)
    sent = time.time()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
    took = time.time() - sent
    out, rest = proc.communicate()
    out = out.decode(errors="replace")
    err = (err + rest).decode(errors="replace")
    check(name, took <= END_LIMIT, "qor ended %.2f s after SIGTERM" % took)
    check(name, proc.returncode == 143, "exit status %s\n%s" % (proc.returncode, err))
    check(name, "before the call" in out, "output lost:\n" + out + err)
    check(name, "after the call" not in out, "the call ended before the signal")
    check(name, "179-11" in err and "SIGTERM" in err, "no signal note:\n" + err)
    check(name, note is None or note in err, "not stopped at a poll (no %r):\n%s" % (note, err))


class Terminal:
    """qor on a pseudo-terminal."""

    def __init__(self, qor, lib):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(qor, [qor, "-o", "LINESIZE=80", "-L", "BIG=" + lib])
        self.seen = b""
        self.mark = 0

    def wait(self, marker, timeout):
        """True when marker appears (after the last one waited for)."""
        seen, ok = read_until(self.fd, marker, self.seen[self.mark:], time.time() + timeout)
        self.seen = self.seen[:self.mark] + seen
        if ok:
            self.mark = self.seen.index(marker, self.mark) + len(marker)
        return ok

    def send(self, text):
        os.write(self.fd, text)

    def screen(self):
        return self.seen.decode(errors="replace")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def break_case(qor, lib, name, setup, call, result, callname=None, resumes=0):
    """Ctrl-C while the call runs, answered with C; before it, resumes
    times Ctrl-C answered with R, a second apart."""
    callname = callname or name
    term = Terminal(qor, lib)
    try:
        if not term.wait(b"qor> ", SETUP_TIMEOUT):
            check(name + " BREAK", False, "no prompt:\n" + term.screen())
            return
        if setup:
            term.send(setup.encode() + b"\n")
            if not term.wait(b"qor> ", SETUP_TIMEOUT):
                check(name + " BREAK", False, "the set-up did not end:\n" + term.screen())
                return
        term.send(b"start marker; done = 1; finish; " + call.encode() + b" print ('next' + ' statement');\n")
        if not term.wait(MARKER, SETUP_TIMEOUT):
            check(name + " BREAK", False, "the call did not start:\n" + term.screen())
            return
        for answer in [b"R\n"] * resumes + [b"C\n"]:
            time.sleep(SETTLE)
            sent = time.time()
            term.send(b"\x03")
            asked = term.wait(b"or R to resume: ", 60)
            took = time.time() - sent
            check(name + " BREAK", asked and took <= QUESTION_LIMIT,
                  "the question came %.2f s after Ctrl-C:\n%s" % (took, term.screen()))
            if not asked:
                return
            term.send(answer)
        # The next statement's output, not its echo.
        ran = term.wait(b"next statement", 60)
        check(name + " BREAK", ran, "the next statement did not run:\n" + term.screen())
        if not ran or result is None:
            return
        term.wait(b"qor> ", 60)
        term.send(b"print " + result.encode() + b";\n")
        start = term.mark
        shown = term.wait(b"qor> ", 60)
        words = term.seen[start:].decode(errors="replace").split()
        check(name + " BREAK", shown and result.upper() in words and words[words.index(result.upper()) + 1] == "0",
              "the result was set:\n" + term.screen())
        check(name + " BREAK", "179-12: %s was interrupted" % callname in term.screen(),
              "no note:\n" + term.screen())
    finally:
        term.close()


def main():
    qor, modules = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, "lib")
        os.mkdir(lib)
        out, err, rc = run_qor(qor, lib, MAKE_BIG)
        if rc != 0 or "made" not in out:
            print("the data sets could not be made:\n" + out + err)
            return 1
        before = run_qor(qor, lib, SHOW)[0]

        for c in CALLS:
            sigterm_case(qor, tmp, lib, c.name, c.setup, c.call,
                         note="179-12: %s was interrupted" % c.callname if c.noted else None)
        for name, (setup, call) in WRITES.items():
            sigterm_case(qor, tmp, lib, name, setup, call)
        after = run_qor(qor, lib, SHOW)[0]
        check("data sets", after == before, "changed by the statements SIGTERM cut short:\n"
              "before:\n" + before + "after:\n" + after)
        check("data sets", not os.path.exists(os.path.join(lib, "n.qds")),
              "the member CREATE began was kept")

        for c in CALLS:
            break_case(qor, lib, c.name, c.setup, c.call, c.result, c.callname)
        break_case(qor, lib, "MCD concentration steps", *CSTEPS, "MCD", RESUMES)

        # The watchdog; WORK lies in a directory of its own.
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        env = dict(os.environ, TMPDIR=work)
        sigterm_case(qor, tmp, lib, "TFMSPIN", "w = 1; create work.w from w; append from w; close work.w;",
                     "s = tfmspin(600);", ["--test-modules=" + modules], env)
        check("TFMSPIN", os.listdir(work) == [], "the WORK library was left: %s" % os.listdir(work))

    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
