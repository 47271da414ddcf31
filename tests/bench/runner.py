#!/usr/bin/env python3
"""Checks the benchmark runner's verdicts on a short run: a peer whose
checksum disagrees makes the row WRONG with no ratio, a peer that is not
installed shows as absent, a peer whose program fails shows as failed, and
the runner exits 0 and writes its results file all the same. The load of a
loaded workload is gone once its rows are timed, and a workload of default
threads runs without the thread variables.

The peers are stand-ins on a PATH of their own: an "octave-cli" that prints
a wrong checksum, an "Rscript" that fails; NumPy is left out.
Usage: runner.py PATH-TO-QOR PATH-TO-RUN.PY
"""

import importlib.util
import os
import re
import stat
import subprocess
import sys
import tempfile


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def run(qor, runner, tmp, langs):
    results = os.path.join(tmp, "RESULTS.md")
    env = dict(os.environ, PATH=os.path.join(tmp, "bin"))
    proc = subprocess.run(
        [sys.executable, runner, "--qor", qor, "--langs", langs, "--runs", "1", "--min-seconds", "0.02",
         "--max-reps", "2", "--results", results, "scalar_sum"],
        capture_output=True, text=True, env=env, timeout=600)
    text = open(results).read() if os.path.exists(results) else ""
    return proc, text


def row(text, name):
    for line in text.splitlines():
        if line.startswith("| %s |" % name):
            return [c.strip() for c in line.strip("|").split("|")]
    return None


def main():
    qor, runner = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory(prefix="qorbenchtest") as tmp:
        os.mkdir(os.path.join(tmp, "bin"))
        script(os.path.join(tmp, "bin", "octave-cli"), "echo 42\n")

        # Octave disagrees; R is not installed.
        proc, text = run(qor, runner, tmp, "qor,octave,R")
        if proc.returncode != 0:
            failures.append("exit %d: %s" % (proc.returncode, proc.stderr[-400:]))
        cells = row(text, "scalar_sum")
        # workload, qor, octave, R, qor/octave, qor/R, qor/best, work
        if cells is None:
            failures.append("no scalar_sum row in the results:\n" + text)
        else:
            if cells[4] != "WRONG" or cells[6] != "WRONG":
                failures.append("a disagreeing checksum is not marked WRONG: %s" % cells)
            if cells[3] != "absent":
                failures.append("a missing peer is not shown as absent: %s" % cells)
            # A time in any unit: a loaded or instrumented run may take
            # seconds, or come out at the start-up time itself.
            if not re.fullmatch(r"[0-9.]+ (us|ms|s)", cells[1]):
                failures.append("QOR's time is missing: %s" % cells)
        if "scalar_sum: WRONG, the checksums disagree" not in text:
            failures.append("no note names the disagreeing checksums")

        # An installed R whose programs fail.
        script(os.path.join(tmp, "bin", "Rscript"), "echo 'Error: no' >&2\nexit 1\n")
        proc, text = run(qor, runner, tmp, "qor,R")
        if proc.returncode != 0:
            failures.append("exit %d with a failing peer" % proc.returncode)
        cells = row(text, "scalar_sum")
        if cells is None or cells[2] != "failed":
            failures.append("a failing peer is not shown as failed: %s" % cells)
        elif cells[3] == "WRONG":
            failures.append("a failed peer made the row WRONG: %s" % cells)

    # The runner's load and thread settings, from its own module.
    spec = importlib.util.spec_from_file_location("benchrun", runner)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    with bench.Load(True) as load:
        pids = [p.pid for p in load.procs]
    if len(pids) != (os.cpu_count() or 1):
        failures.append("the load is %d processes on %d CPUs" % (len(pids), os.cpu_count()))
    left = [pid for pid in pids if os.path.exists("/proc/%d" % pid)]
    if left:
        failures.append("load processes left running: %s" % left)
    threads = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "GOTO_NUM_THREADS": "1", "HOME": "/h"}
    if bench.with_threads(threads, ["qor", "p"], "qor", 0) != ({"HOME": "/h"}, ["qor", "p"]):
        failures.append("default threads keep a thread variable or host.cpucount")
    env, cmd = bench.with_threads({}, ["qor", "p"], "qor", 2)
    if env.get("OPENBLAS_NUM_THREADS") != "2" or cmd != ["qor", "-o", "host.cpucount=2", "p"]:
        failures.append("two threads: %s %s" % (env, cmd))

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
