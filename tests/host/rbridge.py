#!/usr/bin/env python3
"""The R session as a process: BREAK and the end signals reach R and the
wait for R's start, nothing of R outlives the step, and a WORK directory
with quotes, backslashes, $(...) and blanks in its name carries the
exchange files.

- BREAK (SIGINT to qor; without a terminal it halts, status 3) and SIGTERM
  (status 143) while R sleeps in Sys.sleep(60), and these and SIGHUP while
  qor waits for an R that takes a minute to start, end the step within 3 s
  with the output printed before kept, and R is gone when qor has ended.
- SIGTERM while R idles with a .Last that takes 20 s, during R's start
  through a wrapper that ignores SIGTERM, and in a call that never reaches
  a safe point (the watchdog ends qor): R's whole process group and its
  qor-r directory are gone when qor has ended.
- On a terminal, BREAK during an R block asks the question within 2 s,
  with R running (never stopped) while it waits; C cancels the block at
  once, the same R goes on, and the next statement runs. BREAK during R's
  start answered with C cancels the start at once and reaps R.
- R's temporary directory lies in the session's own qor-r directory. A
  step that ends normally, one halted by BREAK into R and one whose R was
  killed leave no R behind and nothing in the temporary directory (R's
  Rtmp... directory included).
Usage: rbridge.py PATH-TO-QOR TEST-MODULE-DIR
"""

import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from hostcheck import FAILURES, Screen, check, verdict

# Generous: the machine may be loaded.
START_TIMEOUT = 120.0
END_TIMEOUT = 30.0
# What a user waits for at most: the step's end after SIGTERM, the question
# after BREAK.
SIGNAL_SECONDS = 3.0
QUESTION_SECONDS = 2.0

CHILDREN = []
SCRATCH = []


def scratch(prefix):
    """A directory of the test's own, removed when the test ends."""
    d = tempfile.mkdtemp(prefix=prefix)
    SCRATCH.append(d)
    return d


atexit.register(lambda: [shutil.rmtree(d, ignore_errors=True) for d in SCRATCH])


def fail(msg):
    for p in CHILDREN:
        try:
            p.kill()
        except Exception:
            pass
    raise SystemExit("\n".join(FAILURES + [msg]))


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


def reaped(pid):
    return not os.path.exists("/proc/%d" % pid)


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


def fresh_tmp():
    """A temporary directory for one qor run: TMPDIR of its environment."""
    return scratch("qor_rtmp_")


def environment(tmp):
    env = dict(os.environ)
    env["TMPDIR"] = tmp
    return env


def check_tmp_empty(name, tmp):
    left = os.listdir(tmp)
    check(name, left == [], "left in the temporary directory: %r" % left)


def run_program(qor, text, work=None, tmp=None, options=(), args=()):
    d = scratch("qor_rbridge_")
    prog = os.path.join(d, "prog.qor")
    with open(prog, "w") as f:
        f.write(text)
    argv = [qor, "-o", "LINESIZE=80"] + list(args)
    for o in options:
        argv += ["-o", o]
    if work is not None:
        argv += ["-L", "WORK=" + work]
    p = subprocess.Popen(argv + [prog], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=d,
                         env=environment(tmp) if tmp is not None else None)
    CHILDREN.append(p)
    return p, d


def slow_r(d):
    """An R that takes a minute to start, and says its process id first."""
    pidfile = os.path.join(d, "slow.pid")
    path = os.path.join(d, "slow_r")
    with open(path, "w") as f:
        f.write('#!/bin/sh\necho $$ > "%s"\nsleep 60\nexec /usr/bin/R "$@"\n' % pidfile)
    os.chmod(path, 0o755)
    return path, pidfile


def signalled(qor, name, block, pidfile, sig, status, options=()):
    """A signal while the R block waits: the step ends within
    SIGNAL_SECONDS with `status`, the output printed before the block kept,
    and nothing of R left."""
    tmp = fresh_tmp()
    p, _ = run_program(qor, 'print "before the block";\nsubmit / r;\n%s\nendsubmit;\nprint "not reached";\n'
                       % block, tmp=tmp, options=options)
    wait_for_file(pidfile, p)
    pid = r_pid(pidfile)
    time.sleep(0.3)  # into the wait
    started = time.time()
    p.send_signal(sig)
    try:
        out, err = p.communicate(timeout=END_TIMEOUT + 60)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    took = time.time() - started
    check(name, took <= SIGNAL_SECONDS, "the step ended %.1fs after the signal" % took)
    check(name, p.returncode == status, "exit status %s" % p.returncode)
    check(name, b"before the block" in out and b"not reached" not in out, "output:\n" + out.decode(errors="replace"))
    check(name, not alive(pid), "R's process (pid %d) outlived qor" % pid)
    check_tmp_empty(name, tmp)


def signals_during_sleep(qor):
    """BREAK (without a terminal it halts: status 3) and SIGTERM while R
    sleeps."""
    for sig, status in ((signal.SIGINT, 3), (signal.SIGTERM, 128 + signal.SIGTERM)):
        pidfile = os.path.join(scratch("qor_rsleep_"), "rpid")
        signalled(qor, "%s into R" % signal.Signals(sig).name,
                  'writeLines(as.character(Sys.getpid()), "%s")\nSys.sleep(60)' % pidfile, pidfile, sig, status)


def signals_during_start(qor):
    """BREAK, SIGTERM and SIGHUP while qor waits for R to start."""
    for sig, status in ((signal.SIGINT, 3), (signal.SIGTERM, 128 + signal.SIGTERM),
                        (signal.SIGHUP, 128 + signal.SIGHUP)):
        program, pidfile = slow_r(scratch("qor_rstart_"))
        signalled(qor, "%s during R's start" % signal.Signals(sig).name, 'cat("never\\n")', pidfile, sig, status,
                  options=["HOST.R=" + program])


def normal_end(qor):
    d = scratch("qor_rend_")
    tmp = fresh_tmp()
    pidfile = os.path.join(d, "rpid")
    tmpfile = os.path.join(d, "rtmp")
    p, _ = run_program(qor, 'submit / r;\nwriteLines(as.character(Sys.getpid()), "%s")\n'
                            'writeLines(tempdir(), "%s")\nstopifnot(file.exists(tempdir()))\nendsubmit;\n'
                       % (pidfile, tmpfile), tmp=tmp)
    try:
        out, err = p.communicate(timeout=START_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("qor did not end")
    if p.returncode != 0:
        fail("qor failed: " + err.decode(errors="replace"))
    if alive(r_pid(pidfile)):
        fail("R outlived a step that ended normally")
    # R's own temporary directory, inside the session's qor-r directory:
    # it goes with that directory whatever becomes of R.
    with open(tmpfile) as f:
        rtmp = os.path.realpath(f.read().strip())
    session_dir = os.path.dirname(rtmp)
    check("R's temporary directory", os.path.dirname(session_dir) == os.path.realpath(tmp)
          and os.path.basename(session_dir).startswith("qor-r-"), "R's tempdir() is %s" % rtmp)
    check_tmp_empty("a normal end", tmp)


def ends_with_r(qor, name, text, pidfiles, options=(), within=SIGNAL_SECONDS, args=()):
    """SIGTERM once R has written its pid files: qor ends with 143 within
    `within` seconds, and every process whose pid was written and the
    session's qor-r directory are gone by then."""
    tmp = fresh_tmp()
    p, _ = run_program(qor, text, tmp=tmp, options=options, args=args)
    for f in pidfiles:
        wait_for_file(f, p)
    pids = [r_pid(f) for f in pidfiles]
    time.sleep(0.5)  # into the loop, the wait or the call
    started = time.time()
    p.send_signal(signal.SIGTERM)
    try:
        p.communicate(timeout=END_TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
    took = time.time() - started
    check(name, p.returncode == 128 + signal.SIGTERM, "exit status %s" % p.returncode)
    check(name, took <= within, "qor ended %.1fs after the signal" % took)
    for pid in pids:
        check(name, not alive(pid), "process %d of R's group outlived qor" % pid)
    check_tmp_empty(name, tmp)


def slow_last(pidfile):
    """An R block after which R idles, with a .Last that takes 20 s."""
    return ('submit / r;\n.Last <- function() Sys.sleep(20)\n'
            'writeLines(as.character(Sys.getpid()), "%s")\nendsubmit;\n' % pidfile)


def ends_outlived_by_nothing(qor, modules):
    """R idle with a slow .Last while a QOR loop runs; R's start through a
    wrapper that ignores SIGTERM, as does the child it waits for; R idle
    with a slow .Last while a call never reaches a safe point, so that the
    watchdog ends qor two seconds after the signal."""
    pidfile = os.path.join(scratch("qor_rlast_"), "rpid")
    ends_with_r(qor, "SIGTERM in a loop, R with a slow .Last",
                slow_last(pidfile) + "x = 0;\ndo while (x >= 0);\n  x = x + 1;\nend;\n", [pidfile])
    d = scratch("qor_rdeaf_")
    wrapper = os.path.join(d, "deaf_r")
    pidfile, childfile = os.path.join(d, "deaf.pid"), os.path.join(d, "child.pid")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\ntrap "" TERM\necho $$ > "%s"\nsleep 60 &\necho $! > "%s"\nwait $!\n'
                'exec /usr/bin/R "$@"\n' % (pidfile, childfile))
    os.chmod(wrapper, 0o755)
    ends_with_r(qor, "SIGTERM during the start of an R that ignores it",
                'submit / r;\ncat("never\\n")\nendsubmit;\n', [pidfile, childfile],
                options=["HOST.R=" + wrapper])
    pidfile = os.path.join(scratch("qor_rspin_"), "rpid")
    ends_with_r(qor, "the watchdog's end, R with a slow .Last", slow_last(pidfile) + "s = tfmspin(600);\n",
                [pidfile], within=SIGNAL_SECONDS + 2, args=["--test-modules=" + modules])


def r_killed(qor):
    """R killed while it works: the block fails, the next one runs in a new
    R, and neither R leaves anything behind."""
    d = scratch("qor_rkill_")
    tmp = fresh_tmp()
    pidfile = os.path.join(d, "rpid")
    p, _ = run_program(qor, 'submit / r ok = rc;\nwriteLines(as.character(Sys.getpid()), "%s")\n'
                            'Sys.sleep(60)\nendsubmit;\nprint rc;\n'
                            'submit / r;\ncat("a new R\\n")\nendsubmit;\n' % pidfile, tmp=tmp)
    wait_for_file(pidfile, p)
    os.kill(r_pid(pidfile), signal.SIGKILL)
    try:
        out, err = p.communicate(timeout=START_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("qor did not end after R was killed")
    name = "R killed"
    check(name, b"179-700" in err and b"a new R" in out, "output:\n%s\n%s" % (out.decode(errors="replace"),
                                                                               err.decode(errors="replace")))
    check_tmp_empty(name, tmp)


def odd_work_directory(qor):
    base = scratch("qor_rwork_")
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


def screen(qor, d, tmp, options=()):
    argv = [qor, "-o", "LINESIZE=80"]
    for o in options:
        argv += ["-o", o]
    s = Screen(argv, cwd=d, env=environment(tmp))
    if not s.read_until(b"qor> ", START_TIMEOUT):
        s.kill()
        fail("no prompt; screen:\n" + s.text())
    return s


def expect(s, marker, timeout, what):
    if not s.read_until(marker, timeout):
        s.kill()
        fail("%s: no %r within %gs; screen:\n%s" % (what, marker, timeout, s.text()))


def end_session(s, what):
    s.write(b"\x04")
    if s.wait(END_TIMEOUT) is None:
        s.kill()
        fail("%s: qor did not end at the end of input" % what)


def process_state(pid):
    """The state letter of /proc/PID/stat: R running, S sleeping, T stopped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0]
    except OSError:
        return "?"


def interactive_cancel(qor):
    """BREAK then C during Sys.sleep, several times in one session: R goes
    on while the question waits (it is never stopped), the block ends at
    once with R's report of the interruption, and the same R runs the next
    block (R 4.2 stopped and continued in Sys.sleep may die of the
    interrupt that follows)."""
    d = scratch("qor_rpty_")
    tmp = fresh_tmp()
    s = screen(qor, d, tmp)
    what = "C during an R block"
    first = None
    for trial in range(4):
        pidfile = os.path.join(d, "rpid%d" % trial)
        s.write(b'submit / r;\nwriteLines(as.character(Sys.getpid()), "%s")\nSys.sleep(60)\nendsubmit;\n'
                % os.path.basename(pidfile).encode())
        wait_for_file(pidfile, None)
        rpid = r_pid(pidfile)
        first = first or rpid
        check(what, rpid == first, "trial %d ran in a new R (%d, first %d)" % (trial, rpid, first))
        time.sleep(0.3 + 0.1 * trial)  # into the sleep
        s.write(b"\x03")
        expect(s, b"resume: ", QUESTION_SECONDS, what)
        time.sleep(0.2)
        check(what, process_state(rpid) != "T", "R was stopped while the question waited")
        s.write(b"C\n")
        # A C that did nothing shows after the sleep as a prompt without the
        # report, so the long bound is safe here.
        expect(s, b"qor> ", START_TIMEOUT, what)
        cancelled = s.since(300)
        check(what, b"interrupted" in cancelled and b"179-700" not in cancelled,
              "trial %d: BREAK with C did not interrupt the block in the same R:\n%s" % (trial, s.text()))
    s.write(b"print 'the next statement';\n")
    expect(s, b"\nthe next statement", END_TIMEOUT, what)
    expect(s, b"qor> ", END_TIMEOUT, what)
    s.write(b'submit / r;\ncat("R after the break:", Sys.getpid(), "\\n")\nendsubmit;\n')
    expect(s, b"R after the break: %d" % first, START_TIMEOUT, what)
    expect(s, b"qor> ", END_TIMEOUT, what)
    end_session(s, what)
    if alive(first):
        fail("R outlived the interactive session")
    check_tmp_empty(what, tmp)


def interactive_cancel_start(qor):
    d = scratch("qor_rptystart_")
    program, pidfile = slow_r(d)
    tmp = fresh_tmp()
    s = screen(qor, d, tmp, options=["HOST.R=" + program])
    what = "C during R's start"
    s.write(b'submit / r;\ncat("never\\n")\nendsubmit;\n')
    wait_for_file(pidfile, None)
    pid = r_pid(pidfile)
    time.sleep(0.3)  # into the wait
    started = time.time()
    s.write(b"\x03")
    expect(s, b"resume: ", QUESTION_SECONDS, what)
    s.write(b"C\n")
    expect(s, b"179-704", SIGNAL_SECONDS, what)
    expect(s, b"qor> ", END_TIMEOUT, what)
    took = time.time() - started
    check(what, took <= SIGNAL_SECONDS + QUESTION_SECONDS, "the start ended %.1fs after BREAK" % took)
    check(what, reaped(pid), "R's process (pid %d) was not ended and reaped" % pid)
    s.write(b"print 'the next statement';\n")
    expect(s, b"\nthe next statement", END_TIMEOUT, what)
    expect(s, b"qor> ", END_TIMEOUT, what)
    end_session(s, what)
    check_tmp_empty(what, tmp)


def main():
    qor = os.path.abspath(sys.argv[1])
    modules = os.path.abspath(sys.argv[2])
    signals_during_sleep(qor)
    signals_during_start(qor)
    ends_outlived_by_nothing(qor, modules)
    normal_end(qor)
    r_killed(qor)
    odd_work_directory(qor)
    interactive_cancel(qor)
    interactive_cancel_start(qor)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
