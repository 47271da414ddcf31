#!/usr/bin/env python3
"""Runs QOR language tests: a .qor program and its expected output.

Each tests/lang/<area>/<name>.qor has <name>.out (expected standard output)
and, where messages matter, <name>.log (expected standard error). Header
lines at the top of the program set what the run needs:

    /* test options: LINESIZE=100 DEBUG=QOR */   host options (-o NAME=VALUE)
    /* test args: --some-flag */                  further qor arguments
    /* test exit: 1 */                            expected exit status (default 0); with
                                                  runs, one per run (the last repeats)
    /* test tolerance: 1e-9 */                    relative tolerance for numbers
    /* test env: NAME=VALUE */                    environment variables of the run
    /* test fsize: BYTES */                       the largest file qor may write
                                                  (RLIMIT_FSIZE, SIGXFSZ ignored: a
                                                  longer write fails as on a full
                                                  disk); 0 for none; with runs, one
                                                  per run (the last repeats)
    /* test stdin: */                             the rest of the file is fed on
                                                  standard input instead of as a file
    /* test mask: pointers */                     addresses (0x...) in the output
                                                  and the log read as 0x?
    /* test mask: numbers paths */                numbers read as #, absolute paths
                                                  (/...) as <path>: for sizes and
                                                  directories that differ between runs
    /* test library: NAME */                      a fresh scratch directory for the
                                                  library NAME (-L NAME=DIR), shared by
                                                  every run of the file; @NAME@ in an
                                                  option's value or an argument stands
                                                  for DIR
    /* test setup: SCRIPT ARGS */                 runs python3 SCRIPT ARGS NAME=DIR ...
                                                  (one per scratch library) first

A line "/* test run */" splits the program into runs made one after the
other on the same libraries, as separate qor processes; their outputs and
logs follow each other, each run after the first under a line "--- run N".

Output is compared exactly, except that with a tolerance each numeric token
is compared as a number. --update rewrites the expected files after a run.
"""

import argparse
import difflib
import math
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile

# Options every test runs with, so results do not depend on the terminal.
FIXED_OPTIONS = ["LINESIZE=80", "PAGESIZE=32767", "GENERIC=1", "CENTER=0"]


def blas_kernels():
    """The BLAS chooses its kernels by CPU, and the kernels of newer CPUs
    round differently in the last bits, which an iterative method can carry
    into its printed path. The expected files hold the results of the AVX2
    kernels: a CPU that has them runs the tests on them, unless the caller
    chose a kernel already."""
    if "OPENBLAS_CORETYPE" in os.environ:
        return {}
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            flags = next((line.split(":", 1)[1].split() for line in f
                          if line.startswith("flags")), [])
    except OSError:
        return {}
    return {"OPENBLAS_CORETYPE": "Haswell"} if {"avx2", "fma"} <= set(flags) else {}


BLAS_ENV = blas_kernels()

HEADER = re.compile(r"^\s*/\*\s*test\s+(\w+)\s*:(.*?)\*/\s*$")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
POINTER = re.compile(r"0x[0-9a-f]+")
DIGITS = re.compile(r"\d+")
PATH = re.compile(r"(?<![\w.])/[^\s()]+")


def masked(text, mask):
    if "pointers" in mask:
        text = POINTER.sub("0x?", text)
    if "paths" in mask:
        text = PATH.sub("<path>", text)
    if "numbers" in mask:
        text = DIGITS.sub("#", text)
    return text


def file_limit(size):
    """What the child does before qor starts: files it writes may grow to
    `size` bytes; a write beyond fails with EFBIG instead of a signal."""
    if size <= 0:
        return None

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def parse_header(text):
    conf = {"options": [], "args": [], "exit": 0, "tolerance": None, "stdin": False,
            "mask": [], "env": {}, "libraries": [], "setup": None}
    for line in text.splitlines():
        m = HEADER.match(line)
        if not m:
            if line.strip() == "":
                continue
            break
        key, value = m.group(1).lower(), m.group(2).strip()
        if key == "options":
            conf["options"] += value.split()
        elif key == "args":
            conf["args"] += value.split()
        elif key == "exit":
            conf["exits"] = [int(v) for v in value.split()]
            conf["exit"] = conf["exits"][0]
        elif key == "fsize":
            conf["fsizes"] = [int(v) for v in value.split()]
        elif key == "tolerance":
            conf["tolerance"] = float(value)
        elif key == "stdin":
            conf["stdin"] = True
        elif key == "mask":
            conf["mask"] += value.split()
        elif key == "library":
            conf["libraries"] += value.split()
        elif key == "setup":
            conf["setup"] = value
        elif key == "env":
            for item in value.split():
                name, _, val = item.partition("=")
                conf["env"][name] = val
        else:
            raise ValueError("unknown test header key: " + key)
    return conf


def numbers_close(a, b, tol):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    if x == y:
        return True
    return abs(x - y) <= tol * max(abs(x), abs(y), 1e-300) or abs(x - y) <= tol * 1e-3


def lines_match(got, want, tol):
    if tol is None:
        return got == want
    if NUMBER.sub("#", got) != NUMBER.sub("#", want):
        return False
    return all(numbers_close(a, b, tol)
               for a, b in zip(NUMBER.findall(got), NUMBER.findall(want)))


def texts_match(got, want, tol):
    g, w = got.splitlines(), want.splitlines()
    return len(g) == len(w) and all(lines_match(a, b, tol) for a, b in zip(g, w))


def show_diff(label, want, got):
    diff = difflib.unified_diff(want.splitlines(), got.splitlines(),
                                "expected " + label, "actual " + label, lineterm="")
    for line in diff:
        print(line)


RUN_SPLIT = re.compile(r"^[ \t]*/\*[ \t]*test[ \t]+run[ \t]*\*/[ \t]*$", re.M)


def run_test(qor, path, update, extra_args):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    conf = parse_header(text)
    with tempfile.TemporaryDirectory(prefix="qorlang-") as scratch:
        return run_in(qor, path, text, conf, update, extra_args, scratch)


def run_in(qor, path, text, conf, update, extra_args, scratch):
    testdir = os.path.dirname(os.path.abspath(path))
    cmd = [qor]
    libs = []
    dirs = {}
    for name in conf["libraries"]:
        d = os.path.join(scratch, name.lower())
        os.makedirs(d, exist_ok=True)
        libs.append(name + "=" + d)
        dirs[name] = d
    for opt in FIXED_OPTIONS + conf["options"]:
        # @NAME@ in an option's value stands for the directory of library NAME.
        for name, d in dirs.items():
            opt = opt.replace("@" + name + "@", d)
        cmd += ["-o", opt]
    for lib in libs:
        cmd += ["-L", lib]
    args = conf["args"]
    for name, d in dirs.items():
        args = [a.replace("@" + name + "@", d) for a in args]
    cmd += extra_args + args
    if conf["setup"]:
        script, *script_args = conf["setup"].split()
        subprocess.run([sys.executable, os.path.join(testdir, script)] + script_args + libs,
                       cwd=testdir, check=True, timeout=600)
    runs = RUN_SPLIT.split(text)
    env = {**os.environ, **BLAS_ENV, **conf["env"]}  # a test's own setting wins
    out, log, bad = "", "", None
    exits = conf.get("exits", [conf["exit"]])
    fsizes = conf.get("fsizes", [0])
    for k, part in enumerate(runs):
        run_cmd = list(cmd)
        stdin_data = None
        if conf["stdin"]:
            stdin_data = re.sub(r"^(\s*/\*\s*test\s+\w+\s*:.*?\*/\s*\n)+", "", part)
        elif len(runs) == 1:
            run_cmd.append(os.path.basename(path))
        else:
            # Later runs keep their line numbers: the lines before them are blank.
            before = sum(p.count("\n") for p in runs[:k])
            part_path = os.path.join(scratch, "run%d.qor" % (k + 1))
            with open(part_path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write("\n" * before + part)
            run_cmd.append(part_path)
        proc = subprocess.run(run_cmd, cwd=testdir, env=env,
                              input=stdin_data.encode() if stdin_data is not None else None,
                              stdin=None if stdin_data is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=600,
                              preexec_fn=file_limit(fsizes[min(k, len(fsizes) - 1)]))
        if k > 0:
            out += "--- run %d\n" % (k + 1)
            log += "--- run %d\n" % (k + 1)
        out += proc.stdout.decode("utf-8", errors="surrogateescape")
        log += proc.stderr.decode("utf-8", errors="surrogateescape")
        want = exits[min(k, len(exits) - 1)]
        if proc.returncode != want and bad is None:
            bad = (k + 1, proc.returncode, want)
    if bad is not None:
        print(f"{path}: run {bad[0]}: exit status {bad[1]}, expected {bad[2]}")
        if not conf["stdin"] and log and not os.path.exists(os.path.splitext(path)[0] + ".log"):
            print(log)
        if update:
            write_expected(path, out, log, conf)
        return False
    return write_expected(path, out, log, conf) if update else compare(path, out, log, conf)


def write_expected(path, out, log, conf):
    out, log = masked(out, conf["mask"]), masked(log, conf["mask"])
    base = os.path.splitext(path)[0]
    for ext, got, required in [("out", out, True), ("log", log, False)]:
        exp_path = base + "." + ext
        if required or os.path.exists(exp_path) or (ext == "log" and got):
            with open(exp_path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(got)
    return True


def compare(path, out, log, conf):
    out, log = masked(out, conf["mask"]), masked(log, conf["mask"])
    base = os.path.splitext(path)[0]
    ok = True
    checks = [("out", out, True), ("log", log, False)]
    for ext, got, required in checks:
        exp_path = base + "." + ext
        if not os.path.exists(exp_path):
            if required:
                print(f"{path}: missing expected file {exp_path}")
                ok = False
            continue
        with open(exp_path, encoding="utf-8", errors="surrogateescape") as f:
            want = f.read()
        if not texts_match(got, want, conf["tolerance"]):
            print(f"{path}: {ext} differs")
            show_diff(ext, want, got)
            ok = False
    return ok


def selftest():
    """Checks the comparison rules on fixed cases."""
    cases = [
        ("x 1.0000000001", "x 1", 1e-9, True),
        ("x 1.001", "x 1", 1e-9, False),
        ("x 1.001", "x 1", None, False),
        ("a b", "a  b", 1e-9, False),
        ("   .   ", "   .   ", 1e-9, True),
        ("1e-20 2", "0 2", 1e-9, True),
        ("v 3 rows", "v 4 rows", 1e-9, False),
    ]
    bad = 0
    for got, want, tol, expect in cases:
        if lines_match(got, want, tol) != expect:
            print(f"selftest: lines_match({got!r}, {want!r}, {tol}) != {expect}")
            bad += 1
    conf = parse_header("/* test options: LINESIZE=100 */\n/* test exit: 2 */\nx = 1;\n")
    if conf["options"] != ["LINESIZE=100"] or conf["exit"] != 2:
        print("selftest: header parse failed", conf)
        bad += 1
    if parse_header("/* test fsize: 0 4096 */\n").get("fsizes") != [0, 4096]:
        print("selftest: fsize header parse failed")
        bad += 1
    if parse_header("/* test mask: pointers */\n")["mask"] != ["pointers"]:
        print("selftest: mask header parse failed")
        bad += 1
    if masked("size 4096 at /tmp/x/y (a/b)", ["numbers", "paths"]) != "size # at <path> (a/b)":
        print("selftest: masks failed")
        bad += 1
    if texts_match("a\nb\n", "a\n", None):
        print("selftest: texts of different length matched")
        bad += 1
    return 0 if bad == 0 else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qor", help="the qor program")
    ap.add_argument("--update", action="store_true", help="rewrite the expected files")
    ap.add_argument("--selftest", action="store_true", help="check the runner itself")
    ap.add_argument("--arg", action="append", default=[], help="extra qor argument")
    ap.add_argument("tests", nargs="*")
    a = ap.parse_args()
    if a.selftest:
        return selftest()
    if not a.qor:
        ap.error("--qor is required")
    failed = 0
    for t in a.tests:
        if not run_test(os.path.abspath(a.qor), t, a.update, a.arg):
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
