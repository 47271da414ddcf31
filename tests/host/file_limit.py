#!/usr/bin/env python3
"""A file-size limit fails the write, not the process.

Under RLIMIT_FSIZE (ulimit -f) with SIGXFSZ at its default, as a shell
leaves it, a write past the limit would kill qor (exit 153) with its
listing and a temporary file left behind. Each write takes its own
numbered path instead: a data set member that cannot be written stays as
it was, a STORE fails with its message, procedure output cut by the limit
is reported; what was printed before is kept, no temporary is left, and
the exit status is 1.
Usage: file_limit.py PATH-TO-QOR
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile

LIMIT = 100 * 1024
FAILURES = []


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append("%s: %s" % (name, detail))


def limited():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def run(qor, args, text, tmp, limit=True, stdout=subprocess.PIPE):
    prog = os.path.join(tmp, "prog.qor")
    with open(prog, "w") as f:
        f.write(text)
    p = subprocess.run([qor, "-o", "LINESIZE=80"] + args + [prog], stdout=stdout,
                       stderr=subprocess.PIPE, preexec_fn=limited if limit else None)
    out = p.stdout.decode(errors="replace") if p.stdout is not None else ""
    return p.returncode, out, p.stderr.decode(errors="replace")


def main():
    qor = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, "lib")
        os.mkdir(lib)
        libs = ["-L", "F=" + lib]

        # A new member written past the limit is not kept.
        code, out, err = run(qor, libs, "print 'before'; x = j(20000, 3, 1.5); create f.big from x;\n"
                             "append from x; close f.big; print 'after';\n", tmp)
        check("new member", code == 1, "exit status %d\n%s" % (code, err))
        check("new member", "before" in out and "after" in out, "output lost:\n" + out)
        check("new member", "179-1116" in err and "File too large" in err, "no message:\n" + err)
        check("new member", os.listdir(lib) == [], "files left: %s" % os.listdir(lib))

        # Observations appended to a member past the limit are lost; the
        # member stays as it was (one observation).
        run(qor, libs, "x = {1 2 3}; create f.small from x; append from x; close f.small;\n", tmp, limit=False)
        code, out, err = run(qor, libs, "x = j(20000, 3, 1.5); edit f.small; append from x; close f.small;\n",
                             tmp)
        check("appended", code == 1, "exit status %d\n%s" % (code, err))
        check("appended", "179-1116" in err and "observations appended are lost" in err, "no message:\n" + err)
        code, out, err = run(qor, libs, "use f.small; read all var _all_ into y; print (nrow(y));\n", tmp,
                             limit=False)
        check("appended", code == 0 and out.split()[-1:] == ["1"], "the member changed:\n" + out + err)

        # STORE into a catalog.
        code, out, err = run(qor, libs, "print 'before'; x = j(20000, 3, 1.5); reset storage=f.cat; store x;\n",
                             tmp)
        check("STORE", code == 1, "exit status %d\n%s" % (code, err))
        check("STORE", "before" in out, "output lost:\n" + out)
        check("STORE", "179-1045" in err and "File too large" in err, "no message:\n" + err)
        left = [n for _, _, files in os.walk(lib) for n in files if "tmp" in n]
        check("STORE", not left, "temporaries left: %s" % left)

        # Procedure output into a file past the limit.
        path = os.path.join(tmp, "out.txt")
        with open(path, "wb") as f:
            code, _, err = run(qor, [], "print 'before'; x = j(100000, 8, 1.5); print x;\n", tmp, stdout=f)
        check("output", code == 1, "exit status %d\n%s" % (code, err))
        check("output", "179-1340" in err and "File too large" in err, "no message:\n" + err)
        with open(path, "rb") as f:
            check("output", b"before" in f.read(100), "the first lines are lost")
    print("\n".join(FAILURES) or "ok")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
