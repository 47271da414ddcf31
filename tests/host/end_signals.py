#!/usr/bin/env python3
"""SIGTERM and SIGHUP end the step with what it printed written out.

`timeout 3 qor prog | cat` must show the lines printed before the signal,
also when the output goes to a pipe (fully buffered) and when qor waits for
standard input; the log says which signal ended the step and the exit
status is 128 + the signal number. Each signal is sent once the program has
made the data set READY.FLAG (after its prints), however long that took.
Usage: end_signals.py PATH-TO-QOR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


# Says it is ready, by a data set of the library READY.
READY = "create ready.flag var {r}; r = 1; append; close ready.flag;\n"

# Prints, opens the storage catalog (which the end must close), then loops
# until the signal comes.
PROGRAM = """
do i = 1 to 3;
  print i;
end;
print 'before the loop';
kept = 1;
store kept;
""" + READY + """
x = 0;
do while (x >= 0);
  x = x + 1;
end;
print 'never';
"""


def wait_ready(ready, proc, timeout=120.0):
    flag = os.path.join(ready, "flag.qds")
    end = time.time() + timeout
    while not os.path.exists(flag) and proc.poll() is None and time.time() < end:
        time.sleep(0.02)
    if os.path.exists(flag):
        os.unlink(flag)
        return True
    return False


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        prog = os.path.join(tmp, "loop.qor")
        with open(prog, "w") as f:
            f.write(PROGRAM)
        ready = os.path.join(tmp, "ready")
        os.mkdir(ready)
        base = [qor, "-o", "LINESIZE=80", "-L", "READY=" + ready]

        # Through timeout(1) into a pipe, as a user would run it: SIGTERM to
        # timeout does what its expiry does (the signal to qor and its group).
        with open(os.path.join(tmp, "err"), "w+") as err:
            t = subprocess.Popen(["timeout", "600"] + base + [prog], stdout=subprocess.PIPE, stderr=err)
            cat = subprocess.Popen(["cat"], stdin=t.stdout, stdout=subprocess.PIPE, text=True)
            t.stdout.close()
            if not wait_ready(ready, t):
                check("timeout pipe", False, "the program did not reach its loop")
            t.send_signal(signal.SIGTERM)
            try:
                out, _ = cat.communicate(timeout=30)
                t.wait(timeout=30)
            except subprocess.TimeoutExpired:
                t.kill()
                cat.kill()
                out, _ = cat.communicate()
            err.seek(0)
            log = err.read()
        check("timeout pipe", "before the loop" in out and "never" not in out, "output lost:\n" + out + log)
        check("timeout pipe", "179-11" in log and "SIGTERM" in log, "no signal note:\n" + log)

        # SIGHUP while a statement runs, and SIGTERM while waiting for input.
        for sig, name, args, stdin in (
            (signal.SIGHUP, "SIGHUP", [prog], None),
            (signal.SIGTERM, "SIGTERM", [], subprocess.PIPE),
        ):
            proc = subprocess.Popen(base + args, stdin=stdin,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if stdin is not None:
                proc.stdin.write("print 'from input';\n" + READY)
                proc.stdin.flush()
            if not wait_ready(ready, proc):
                check(name, False, "the program did not become ready")
            proc.send_signal(sig)
            try:
                out, err = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                check(name, False, "still running 60 s after the signal")
            want = "before the loop" if args else "from input"
            check(name, want in out, "output lost:\n" + out + err)
            check(name, name in err, "no signal note:\n" + err)
            check(name, proc.returncode == 128 + sig, "exit status %s" % proc.returncode)

    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
