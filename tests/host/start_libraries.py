#!/usr/bin/env python3
"""Libraries a service needs load with the service, not with every program.

An empty program loads neither libzip nor libcrypto (they took about a
quarter of its run); PACKAGE INSTALL of an archive loads libzip and installs
the package. What the dynamic loader opens is read from its LD_DEBUG=files
report on standard error.
Usage: start_libraries.py PATH-TO-QOR
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

HEADER = b"# VYX/QOR Package Information File Format 1.0\n"
LAZY = ("libzip", "libcrypto")
FAILURES = []


def run(qor, workdir, program, options=()):
    path = os.path.join(workdir, "prog.qor")
    with open(path, "w") as f:
        f.write(program)
    cmd = [qor]
    for o in options:
        cmd += ["-o", o]
    env = dict(os.environ, LD_DEBUG="files")
    r = subprocess.run(cmd + [path], cwd=workdir, env=env, capture_output=True, timeout=120)
    err = r.stderr.decode(errors="replace")
    opened = set(re.findall(r"file=(\S+?)\.so", err))
    return r, r.stdout.decode(errors="replace"), opened


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        r, _, opened = run(qor, d, "x = 1;\n")
        if r.returncode != 0:
            FAILURES.append("empty program: exit %d" % r.returncode)
        early = sorted(lib for lib in opened if lib.startswith(LAZY))
        if early:
            FAILURES.append("an empty program loads %s" % ", ".join(early))

        archive = os.path.join(d, "lazypkg.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("info.txt", HEADER + b"Name: LazyPkg\nVersion: 1\n")
            z.writestr("source/", b"")
        private = os.path.join(d, "private")
        os.mkdir(private)
        r, out, opened = run(qor, d, "package install '%s';\npackage list;\n" % archive,
                             ["QORPACKAGEPRIVATE=" + private])
        if r.returncode != 0 or "LazyPkg" not in out:
            FAILURES.append("PACKAGE INSTALL: exit %d, output %r" % (r.returncode, out[-400:]))
        if not any(lib.startswith("libzip") for lib in opened):
            FAILURES.append("PACKAGE INSTALL did not load libzip (it loaded %s)" % sorted(opened))

    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
