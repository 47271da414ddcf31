"""PACKAGE INSTALL of hostile and broken archives leaves nothing behind.

Usage: hostile.py QOR

Each archive of archives.hostile() is installed into a scratch Private
collection by its own qor run. The run must report the expected numbered
message; afterwards the collection is empty, a walk of the scratch tree
finds exactly what was there before, and the sentinel files beside the
collection and inside it hold what they held. A good archive is installed
last and checked byte for byte, with its Directory shown as the host's path.
"""

import hashlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archives  # noqa: E402

SANITIZER = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


def tree(root):
    """Every path under root with a digest of each file's bytes."""
    seen = {}
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(d, name)
            if os.path.islink(p) or not os.path.isfile(p):
                seen[p] = "dir" if os.path.isdir(p) and not os.path.islink(p) else "link"
            else:
                with open(p, "rb") as f:
                    seen[p] = hashlib.sha256(f.read()).hexdigest()
    return seen


def run(qor, scratch, coll, program):
    prog = os.path.join(scratch, "prog.qor")
    with open(prog, "w") as f:
        f.write(program)
    proc = subprocess.run([qor, "-o", "QORPACKAGEPRIVATE=" + coll, "-o", "LINESIZE=200", prog],
                          cwd=scratch, capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
    os.unlink(prog)
    return proc, proc.stderr.decode(errors="replace"), proc.stdout.decode(errors="replace")


def main():
    qor = os.path.abspath(sys.argv[1])
    bad = 0
    with tempfile.TemporaryDirectory(prefix="qorzip-") as scratch:
        arch = os.path.join(scratch, "arch")
        coll = os.path.join(scratch, "coll", "priv")
        os.makedirs(coll)
        # Sentinels where escaping names would land: beside the collection
        # and in it, and the file an absolute entry name points at.
        target = os.path.join(scratch, "abs_target")
        for p in [os.path.join(coll, "x"), os.path.join(scratch, "coll", "x"), target]:
            with open(p, "wb") as f:
                f.write(b"sentinel\n")
        cases = archives.hostile(arch, target)
        before = tree(scratch)
        for path, what, message in cases:
            proc, log, _ = run(qor, scratch, coll, "package install '%s';\n" % path)
            after = tree(scratch)
            problems = []
            number, _, word = message.partition(" ")
            lines = [l for l in log.splitlines() if l.startswith("ERROR " + number + ":")]
            if not any(word in l for l in lines):
                problems.append("no message %s with %r" % (number, word))
            if any(s in log for s in SANITIZER) or proc.returncode not in (0, 1):
                problems.append("exit status %d" % proc.returncode)
            if after != before:
                changed = sorted(set(after.items()) ^ set(before.items()))
                problems.append("the tree changed: %s" % [p for p, _ in changed][:5])
            if problems:
                bad += 1
                print("FAIL %s (%s): %s\n%s" % (what, path, "; ".join(problems), log))
            else:
                print("ok   %s: %s" % (what, message))
        # A good archive: every byte extracted, and the Directory shown as a path of this host.
        good = archives.good(os.path.join(scratch, "good"))
        proc, log, out = run(qor, scratch, coll, "package install '%s';\npackage info mypkg;\n" % good["mypkg_zip"])
        blob = os.path.join(coll, "mypkg", "big", "blob.bin")
        ok = os.path.isfile(blob) and open(blob, "rb").read() == archives.BIG
        made = sorted(os.path.relpath(p, coll) for p in tree(os.path.join(coll, "mypkg")))
        want = ["mypkg/" + p for p in ["big", "big/blob.bin", "data", "help", "help/MyPkg.txt", "help/en",
                                       "help/en/topic.txt", "info.txt", "source", "source/run.qor"]]
        if made != want:
            ok = False
            print("the package holds", made)
        want_dir = "Directory           " + os.path.join(coll, "mypkg")
        if not ok or want_dir not in out or "ERROR" in log or any(s in log for s in SANITIZER):
            bad += 1
            print("FAIL the good archive:\n%s\n%s" % (out, log))
        else:
            print("ok   the good archive, %d bytes in one entry" % len(archives.BIG))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
