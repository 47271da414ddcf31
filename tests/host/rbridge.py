#!/usr/bin/env python3
"""The R session as a process: BREAK reaches R, no R outlives qor, and a
WORK directory with quotes, backslashes, $(...) and blanks in its name
carries the exchange files.

- BREAK (SIGINT to qor) while R sleeps in Sys.sleep(60) ends the step at
  once, and R is gone when qor has ended.
- On a terminal, BREAK answered with C cancels the R block at once, and
  the next block runs.
- A step that ends normally leaves no R behind.
Usage: rbridge.py PATH-TO-QOR
"""

import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

# Generous: the machine may be loaded.
START_TIMEOUT = 120.0
END_TIMEOUT = 30.0

CHILDREN = []


def fail(msg):
    for p in CHILDREN:
        try:
            p.kill()
        except Exception:
            pass
    raise SystemExit(msg)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is gone for our purpose only once reaped; qor reaps its own.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def wait_for_file(path, proc, timeout=START_TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return
        if proc is not None and proc.poll() is not None:
            fail("qor ended before %s appeared:\n%s" % (path, proc.stderr.read().decode(errors="replace")))
        time.sleep(0.05)
    fail("timed out waiting for " + path)


def r_pid(path):
    with open(path) as f:
        return int(f.read().strip())


def run_program(qor, text, work=None):
    d = tempfile.mkdtemp(prefix="qor_rbridge_")
    prog = os.path.join(d, "prog.qor")
    with open(prog, "w") as f:
        f.write(text)
    args = [qor, "-o", "LINESIZE=80"]
    if work is not None:
        args += ["-L", "WORK=" + work]
    p = subprocess.Popen(args + [prog], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=d)
    CHILDREN.append(p)
    return p, d


def break_during_sleep(qor):
    d = tempfile.mkdtemp(prefix="qor_rbreak_")
    pidfile = os.path.join(d, "rpid")
    p, _ = run_program(qor, 'submit / r;\nwriteLines(as.character(Sys.getpid()), "%s")\nSys.sleep(60)\n'
                            'endsubmit;\nprint "not reached";\n' % pidfile)
    wait_for_file(pidfile, p)
    pid = r_pid(pidfile)
    started = time.time()
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=END_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("qor did not end within %gs of BREAK" % END_TIMEOUT)
    took = time.time() - started
    if p.returncode == 0:
        fail("a step halted by BREAK ended with status 0")
    if b"not reached" in out:
        fail("the statement after the R block ran after BREAK")
    if alive(pid):
        fail("R (pid %d) outlived qor after BREAK" % pid)
    if took > 20:
        fail("BREAK took %.1fs to end the step" % took)


def normal_end(qor):
    d = tempfile.mkdtemp(prefix="qor_rend_")
    pidfile = os.path.join(d, "rpid")
    p, _ = run_program(qor, 'submit / r;\nwriteLines(as.character(Sys.getpid()), "%s")\nendsubmit;\n' % pidfile)
    try:
        out, err = p.communicate(timeout=START_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("qor did not end")
    if p.returncode != 0:
        fail("qor failed: " + err.decode(errors="replace"))
    if alive(r_pid(pidfile)):
        fail("R outlived a step that ended normally")


def odd_work_directory(qor):
    base = tempfile.mkdtemp(prefix="qor_rwork_")
    work = os.path.join(base, 'w "q\\ $(touch pwned) b')
    os.mkdir(work)
    p, d = run_program(qor, 'm = {1 2, 3 4};\ncall exportmatrixtor(m, "m");\n'
                            'submit / r;\nstopifnot(identical(unname(m), matrix(c(1, 3, 2, 4), 2)))\n'
                            'cat("exported\\n")\nendsubmit;\n'
                            'call importmatrixfromr(back, "m * 10");\nprint back;\n', work=work)
    try:
        out, err = p.communicate(timeout=START_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("qor did not end")
    text = out.decode(errors="replace")
    if p.returncode != 0 or "exported" not in text or "40" not in text:
        fail("the exchange through an odd WORK directory failed:\n%s\n%s" % (text, err.decode(errors="replace")))
    for where in (base, work, d, os.getcwd()):
        if os.path.exists(os.path.join(where, "pwned")):
            fail("the WORK directory's name ran a command")
    left = [f for f in os.listdir(work) if f.endswith(".krbx")]
    if left:
        fail("exchange files were left behind: %r" % left)


def interactive_cancel(qor):
    d = tempfile.mkdtemp(prefix="qor_rpty_")
    pidfile = os.path.join(d, "rpid")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(d)
        os.execv(qor, [qor, "-o", "LINESIZE=80"])
    seen = b""
    mark = 0

    def read_until(marker, timeout=START_TIMEOUT):
        nonlocal seen, mark
        end = time.time() + timeout
        while marker not in seen[mark:]:
            left = end - time.time()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                fail("timed out waiting for %r; screen so far:\n%s" % (marker, seen.decode(errors="replace")))
            r, _, _ = select.select([fd], [], [], left)
            if r:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    fail("qor ended early; screen:\n" + seen.decode(errors="replace"))
                seen += chunk
        mark = seen.index(marker, mark) + len(marker)

    read_until(b"qor> ")
    os.write(fd, b'submit / r;\nwriteLines(as.character(Sys.getpid()), "rpid")\nSys.sleep(60)\nendsubmit;\n')
    wait_for_file(pidfile, None)
    rpid = r_pid(pidfile)
    os.write(fd, b"\x03")
    read_until(b"resume: ")
    os.write(fd, b"C\n")
    # The block ends at once. R reports the interruption; R 4.2 may instead
    # die of an interrupt that follows a pause in Sys.sleep, and the session
    # then says so and starts anew. A C that did nothing shows after the
    # sleep as a prompt without either text, so the long bound is safe here.
    read_until(b"qor> ")
    cancelled = seen[mark - 200 if mark > 200 else 0:mark]
    if b"interrupted" not in cancelled and b"179-700" not in cancelled:
        fail("BREAK with C did not end the R block:\n" + seen.decode(errors="replace"))
    os.write(fd, b'submit / r;\ncat("R after the break:", Sys.getpid(), "\\n")\nendsubmit;\n')
    read_until(b"R after the break:")
    read_until(b"qor> ")
    os.write(fd, b"\x04")
    end = time.time() + END_TIMEOUT
    status = None
    while status is None and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                os.read(fd, 4096)
            except OSError:
                pass
        done, st = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            status = st
    if status is None:
        os.kill(pid, signal.SIGKILL)
        fail("qor did not end at the end of input")
    if alive(rpid):
        fail("R outlived the interactive session")


def main():
    qor = sys.argv[1]
    break_during_sleep(qor)
    normal_end(qor)
    odd_work_directory(qor)
    interactive_cancel(qor)
    print("ok")


if __name__ == "__main__":
    main()
