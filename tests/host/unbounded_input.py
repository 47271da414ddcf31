#!/usr/bin/env python3
"""Input without end or without line ends stays within a memory bound.

/dev/zero as the program file, as standard input and through EXECUTEFILE:
the step holds a few megabytes, not the stream; BREAK (SIGINT) halts it
while it reads, and EXECUTEFILE refuses the endless line by itself. A
token far past the limit is refused at once and its line skipped; the
statements of the next line run. BREAK comes after a second and a half
of reading, and not before the step has read a megabyte, however long that
takes; the time limits only end a run that would never end.
Every peak, the baseline's too, is the ended process's own (its resource
usage), not a look at it while it runs, which a busy machine can make too
early. A child's peak counts the pages of this process when it was
started, so this process stays small.
Usage: unbounded_input.py PATH-TO-QOR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

# Growth over the peak of a step that reads a one-line program: a few
# chunks and one token's worth, far below what the streams hold.
GROWTH_BOUND_KB = 48 * 1024
FAILURES = []
# Under the address sanitizer, freed blocks wait in a quarantine before
# reuse; keep it small so that the bound measures what the step holds.
ENV = dict(os.environ)
ENV["ASAN_OPTIONS"] = (ENV.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4").lstrip(":")


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


# Read so far by the process (all its reads, the stream's among them).
def read_bytes(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# BREAK once this much is read (the stream's reading is well under way),
# and not before this many seconds.
INTERRUPT_AFTER_BYTES = 1 << 20
INTERRUPT_AFTER_SECONDS = 1.5
TIMEOUT = 300.0


def run(name, args, stdin=None, interrupt=False, timeout=TIMEOUT):
    """Runs qor, optionally sends SIGINT once it has read
    INTERRUPT_AFTER_BYTES for INTERRUPT_AFTER_SECONDS at least; returns
    (exit status, stdout, stderr, peak KB), the peak from the ended
    process's resource usage."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(args, stdin=stdin, stdout=out, stderr=err, env=ENV)
        start = time.time()
        interrupted = False
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            elapsed = time.time() - start
            if (interrupt and not interrupted and elapsed >= INTERRUPT_AFTER_SECONDS
                    and read_bytes(p.pid) >= INTERRUPT_AFTER_BYTES):
                p.send_signal(signal.SIGINT)
                interrupted = True
            if elapsed > timeout:
                p.kill()
                _, status, usage = os.wait4(p.pid, 0)
                check(name, False, "still running after %.0f s" % timeout)
                break
            time.sleep(0.05)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (p.returncode, out.read().decode(errors="replace"), err.read().decode(errors="replace"),
                usage.ru_maxrss)


def main():
    qor = sys.argv[1]
    base = [qor, "-o", "LINESIZE=80"]
    with tempfile.TemporaryDirectory() as tmp:
        small = os.path.join(tmp, "small.qor")
        with open(small, "w") as f:
            f.write("x = 'a';\nprint x;\n")
        _, _, _, base_kb = run("baseline", base + [small])
        # A whole qor, its libraries mapped, holds megabytes: a few hundred
        # kilobytes is a look taken before the program was loaded.
        check("baseline", base_kb > 4096, "peak memory %d KB" % base_kb)
        bound = base_kb + GROWTH_BOUND_KB

        # The endless stream, as the program file and as standard input:
        # bounded while it reads, halted by BREAK.
        for name, args, stdin in (
            ("file", base + ["/dev/zero"], None),
            ("stdin", base, open("/dev/zero", "rb")),
        ):
            rc, out, err, peak = run(name, args, stdin=stdin, interrupt=True)
            check(name, peak < bound, "peak memory %d KB, bound %d KB" % (peak, bound))
            check(name, "179-9" in err, "no BREAK halt in the log:\n" + err[-2000:])
            check(name, rc != 0, "exit status 0 after a halt")

        # EXECUTEFILE refuses the line without end by itself; the program goes on.
        prog = os.path.join(tmp, "exfile.qor")
        with open(prog, "w") as f:
            f.write("call executefile('/dev/zero');\nprint 'after';\n")
        rc, out, err, peak = run("executefile", base + [prog])
        check("executefile", peak < bound, "peak memory %d KB, bound %d KB" % (peak, bound))
        check("executefile", "177-51" in err and "longer than" in err, "no refusal in the log:\n" + err[-2000:])
        check("executefile", "after" in out, "the next statement did not run:\n" + out)

        # A 40 MB token: refused at once, its line skipped, the next line runs.
        prog = os.path.join(tmp, "long.qor")
        with open(prog, "w") as f:
            f.write("x = 'start';  y = '")
            chunk = "a" * (1 << 20)
            for _ in range(40):
                f.write(chunk)
            f.write("'; print 'same line';\nprint x 'next line';\n")
        rc, out, err, peak = run("long token", base + [prog])
        check("long token", peak < bound, "peak memory %d KB, bound %d KB" % (peak, bound))
        check("long token", "179-405" in err and "column 19" in err, "no 179-405 at column 19:\n" + err[-2000:])
        check("long token", "same line" not in out and "next line" in out and "start" in out,
              "wrong statements ran:\n" + out)

    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
