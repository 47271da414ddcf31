#!/usr/bin/env python3
"""Times QOR against Octave, R and NumPy on the same workloads, fairly.

Each workload is a program per language in bench/workloads: <name>.qor,
<name>.m, <name>.R and, where NumPy serves, <name>.py (run by
/usr/bin/python3). Each repeats its work @REPS@ times (the runner fills in
the count) and prints one checksum, which does not depend on the count. The
runner

  1. times each language's empty program (empty.*) in the same run;
  2. finds for each program a count whose run takes at least --min-seconds
     beyond the empty program;
  3. runs it --runs times as a whole process and takes the median time,
     less the empty program's median, per repetition;
  4. checks that every language printed the same checksum, and prints the
     medians and the ratios of QOR to each peer.

A language whose interpreter is missing, or whose program fails or prints
no checksum, is shown as n/a (its error on standard error is kept).

    python3 bench/run.py --qor build/bin/qor [workload ...]
"""

import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOADS = os.path.join(HERE, "workloads")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
DEFAULT_WORKLOADS = ["scalar_sum", "loop_if", "elem_assign", "elem_arith", "elem_compare", "elem_exp"]


def commands(qor):
    """Language -> (file suffix, command prefix), for those that exist."""
    found = {}
    if qor and os.path.exists(qor):
        found["qor"] = (".qor", [qor])
    if shutil.which("octave-cli") or shutil.which("octave"):
        octave = shutil.which("octave-cli") or shutil.which("octave")
        found["octave"] = (".m", [octave, "--no-gui", "--norc", "--silent", "--no-history"])
    if shutil.which("Rscript"):
        found["R"] = (".R", ["Rscript", "--vanilla"])
    if os.path.exists("/usr/bin/python3"):
        found["numpy"] = (".py", ["/usr/bin/python3"])
    return found


class Failure(Exception):
    pass


def run_once(cmd, path):
    """(seconds, stdout) of one whole-process run; Failure when it fails."""
    start = time.perf_counter()
    proc = subprocess.run(cmd + [path], capture_output=True, timeout=3600,
                          stdin=subprocess.DEVNULL, cwd=os.path.dirname(path))
    elapsed = time.perf_counter() - start
    out = proc.stdout.decode("utf-8", errors="replace")
    if proc.returncode != 0:
        err = proc.stderr.decode("utf-8", errors="replace").strip().splitlines()
        errors = [l for l in err if l.startswith("ERROR") or l.startswith("error")]
        shown = errors[0] if errors else (err[-1] if err else "")
        raise Failure("exit %d: %s" % (proc.returncode, shown))
    return elapsed, out


def checksum(out):
    """The last number the program printed."""
    found = NUMBER.findall(out)
    if not found:
        raise Failure("no checksum printed")
    return float(found[-1])


def program(name, suffix, reps, tmp):
    if not os.path.exists(os.path.join(WORKLOADS, name + suffix)):
        raise Failure("no %s program" % suffix)
    with open(os.path.join(WORKLOADS, name + suffix), encoding="utf-8") as f:
        text = f.read().replace("@REPS@", str(reps))
    path = os.path.join(tmp, "%s_%d%s" % (name, reps, suffix))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def median_time(cmd, path, runs):
    times, out = [], ""
    for _ in range(runs):
        t, out = run_once(cmd, path)
        times.append(t)
    return statistics.median(times), out


def measure(name, lang, cmd, suffix, empty, args, tmp):
    """(seconds per repetition, checksum, repetitions)."""
    reps = 1
    while True:
        path = program(name, suffix, reps, tmp)
        t, _ = run_once(cmd, path)
        work = t - empty
        if work >= args.min_seconds or reps >= args.max_reps:
            break
        # A work time lost in the noise of the empty program says little:
        # grow at most tenfold per try, so that a fast guess is checked.
        per = max(work / reps, 1e-4)
        want = int(math.ceil(1.2 * args.min_seconds / per))
        reps = min(args.max_reps, max(reps * 2, min(reps * 10, want)))
    t, out = median_time(cmd, path, args.runs)
    return max(t - empty, 0.0) / reps, checksum(out), reps


def fmt_time(s):
    if s is None:
        return "n/a"
    if s >= 1:
        return "%.3f s" % s
    if s >= 1e-3:
        return "%.3f ms" % (s * 1e3)
    return "%.1f us" % (s * 1e6)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qor", default=os.path.join(HERE, "..", "build", "bin", "qor"))
    ap.add_argument("--runs", type=int, default=5, help="timed runs per program (median)")
    ap.add_argument("--min-seconds", type=float, default=1.0,
                    help="least work time of a timed run")
    ap.add_argument("--max-reps", type=int, default=100000)
    ap.add_argument("--tolerance", type=float, default=1e-9,
                    help="relative difference of checksums still counted equal")
    ap.add_argument("workloads", nargs="*", default=DEFAULT_WORKLOADS)
    args = ap.parse_args()

    langs = commands(os.path.abspath(args.qor))
    order = [l for l in ("qor", "octave", "R", "numpy") if l in langs]
    with tempfile.TemporaryDirectory(prefix="qorbench") as tmp:
        empty = {}
        for lang in order:
            suffix, cmd = langs[lang]
            try:
                empty[lang], _ = median_time(cmd, program("empty", suffix, 1, tmp), args.runs)
            except Failure as e:
                print("%s: the empty program fails (%s); left out" % (lang, e))
        order = [l for l in order if l in empty]
        print("empty program: " + ", ".join("%s %s" % (l, fmt_time(empty[l])) for l in order))
        header = "%-18s" % "workload" + "".join("%14s" % l for l in order)
        peers = [l for l in order if l != "qor"]
        if "qor" in order:
            header += "".join("%14s" % ("qor/" + p) for p in peers)
        header += "  checksum"
        print(header)
        bad = 0
        for name in args.workloads:
            per, sums, notes = {}, {}, []
            for lang in order:
                suffix, cmd = langs[lang]
                try:
                    per[lang], sums[lang], _ = measure(name, lang, cmd, suffix, empty[lang], args, tmp)
                except Failure as e:
                    notes.append("%s: %s" % (lang, e))
            line = "%-18s" % name + "".join("%14s" % fmt_time(per.get(l)) for l in order)
            if "qor" in order:
                for p in peers:
                    ratio = "n/a"
                    if "qor" in per and p in per and per[p] > 0:
                        ratio = "%.2f" % (per["qor"] / per[p])
                    line += "%14s" % ratio
            values = list(sums.values())
            agree = all(abs(v - values[0]) <= args.tolerance * max(abs(values[0]), 1.0) for v in values)
            line += "  %s" % ("%.17g" % values[0] if values else "n/a")
            if not agree:
                line += " DIFFERS: " + ", ".join("%s %.17g" % kv for kv in sums.items())
                bad += 1
            print(line)
            for n in notes:
                print("    " + n)
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
