#!/usr/bin/env python3
"""A STORE killed while it writes leaves the catalog entry as it was, and
its hidden temporary does not stay: the next run that opens the catalog
(a STORE of another matrix, or a LOAD) sweeps it. A live writer's
temporary is never swept: a STORE held stopped while another run opens
the catalog finishes and replaces the entry.
Usage: store_killed.py PATH-TO-QOR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from hostcheck import check, verdict

# Generous: the machine may be loaded.
TIMEOUT = 120.0

OLD = "m = 7;\nstore m;\n"
BIG = "m = j(4000, 4000, 1);\nstore m;\nprint 'stored';\n"
# The next runs: a STORE of another matrix, and a LOAD.
NEXT_STORE = "other = 1;\nstore other;\nload m;\nprint (m[1, 1]);\n"
NEXT_LOAD = "load m;\nprint (m[1, 1]);\n"

def program(root, name, text):
    path = os.path.join(root, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def start(qor, work, prog):
    return subprocess.Popen([qor, "-L", "WORK=" + work, prog], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def run(qor, work, prog):
    return subprocess.run([qor, "-L", "WORK=" + work, prog], capture_output=True, text=True, timeout=TIMEOUT)


def temporaries(catalog):
    return sorted(f for f in os.listdir(catalog) if f.startswith("."))


def wait_for_temporary(catalog, proc, min_bytes):
    """Waits until the writer's temporary holds at least min_bytes; its name,
    or None when the run ended first."""
    end = time.time() + TIMEOUT
    while time.time() < end:
        for f in temporaries(catalog):
            try:
                if os.path.getsize(os.path.join(catalog, f)) >= min_bytes:
                    return f
            except OSError:
                pass
        if proc.poll() is not None:
            return None
        time.sleep(0.001)
    proc.kill()
    raise SystemExit("timed out waiting for the temporary of the STORE")


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        old = program(root, "old.qor", OLD)
        big = program(root, "big.qor", BIG)
        nexts = [program(root, "next_store.qor", NEXT_STORE), program(root, "next_load.qor", NEXT_LOAD)]
        left_behind = 0
        # Killed as soon as the temporary exists, after a first buffer, and
        # deep into the write; the next run is a STORE or a LOAD in turn.
        for point, min_bytes in enumerate((0, 1 << 20, 11 << 20, 40 << 20)):
            work = os.path.join(root, "work%d" % point)
            os.mkdir(work)
            catalog = os.path.join(work, "QORSTOR.qcat")
            r = run(qor, work, old)
            check("first STORE", r.returncode == 0, r.stderr)
            p = start(qor, work, big)
            temp = wait_for_temporary(catalog, p, min_bytes)
            p.send_signal(signal.SIGKILL)
            p.communicate()
            if temp is None or p.returncode != -signal.SIGKILL:
                continue  # the STORE ended before the kill: nothing to sweep
            left_behind += 1 if temporaries(catalog) else 0
            r = run(qor, work, nexts[point % 2])
            name = "kill at %d bytes" % min_bytes
            check(name, r.returncode == 0, r.stderr)
            check(name, r.stdout.split() == ["7"], "the old entry was not kept:\n" + r.stdout + r.stderr)
            check(name, temporaries(catalog) == [], "left in the catalog: %r" % temporaries(catalog))
        check("the kills", left_behind > 0, "no kill left a temporary, so nothing was swept")

        # A writer held stopped keeps its temporary while another run opens
        # the catalog, and then replaces the entry.
        work = os.path.join(root, "live")
        os.mkdir(work)
        catalog = os.path.join(work, "QORSTOR.qcat")
        run(qor, work, old)
        p = start(qor, work, big)
        temp = wait_for_temporary(catalog, p, 1 << 20)
        if temp is None:
            check("live writer", False, "the STORE ended before it could be stopped")
        else:
            p.send_signal(signal.SIGSTOP)
            r = run(qor, work, nexts[1])
            kept = temp in temporaries(catalog)
            p.send_signal(signal.SIGCONT)
            out, err = p.communicate(timeout=TIMEOUT)
            check("live writer", kept, "a live writer's temporary was swept")
            check("live writer", r.stdout.split() == ["7"], r.stdout + r.stderr)
            check("live writer", p.returncode == 0 and "stored" in out, "the STORE failed:\n" + out + err)
            r = run(qor, work, nexts[1])
            check("live writer", r.stdout.split() == ["1"], "the entry was not replaced:\n" + r.stdout + r.stderr)
            check("live writer", temporaries(catalog) == [], "left in the catalog: %r" % temporaries(catalog))

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
