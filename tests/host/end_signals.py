#!/usr/bin/env python3
"""SIGTERM and SIGHUP end the step with what it printed written out.

`timeout 3 qor prog | cat` must show the lines printed before the signal,
also when the output goes to a pipe (fully buffered) and when qor waits for
standard input; the log says which signal ended the step and the exit
status is 128 + the signal number.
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


# Prints, then loops until the signal comes.
PROGRAM = """
do i = 1 to 3;
  print i;
end;
print 'before the loop';
x = 0;
do while (x >= 0);
  x = x + 1;
end;
print 'never';
"""


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        prog = os.path.join(tmp, "loop.qor")
        with open(prog, "w") as f:
            f.write(PROGRAM)

        # Through timeout(1) into a pipe, as a user would run it.
        p = subprocess.run(["sh", "-c", 'timeout 2 "$0" -o LINESIZE=80 "$1" | cat', qor, prog],
                           capture_output=True, text=True, timeout=30)
        check("timeout pipe", "before the loop" in p.stdout and "never" not in p.stdout,
              "output lost:\n" + p.stdout + p.stderr)
        check("timeout pipe", "179-11" in p.stderr and "SIGTERM" in p.stderr, "no signal note:\n" + p.stderr)

        # SIGHUP while a statement runs, and SIGTERM while waiting for input.
        for sig, name, args, stdin in (
            (signal.SIGHUP, "SIGHUP", [prog], None),
            (signal.SIGTERM, "SIGTERM", [], subprocess.PIPE),
        ):
            proc = subprocess.Popen([qor, "-o", "LINESIZE=80"] + args, stdin=stdin,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if stdin is not None:
                proc.stdin.write("print 'from input';\n")
                proc.stdin.flush()
            time.sleep(1.5)
            proc.send_signal(sig)
            try:
                out, err = proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                check(name, False, "still running 10 s after the signal")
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
