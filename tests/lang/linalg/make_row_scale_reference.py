#!/usr/bin/env python3
"""Writes row_scales.qor and its expected files: SOLVE, INV and LOGABSDET of
matrices whose rows differ in scale by up to 1e600, against exact rational
arithmetic, beside what R does with the same systems.

The sweep takes well-conditioned integer matrices of orders 3 and 80 and
multiplies their first row by 1e{e} and their last by 1e-{e}, e from 150 to
300; the right-hand side is the rows' sums, scaled alike. qor builds each
system from the integer matrix and the two scales, each element one rounded
product, and this script rebuilds the same doubles, solves the system and
takes its log-determinant exactly (fractions), and writes the exact values
into the program, which compares its own results with them: within 1e-12 of
the largest element of the solution, 1e-12 relative for the
log-determinant. R solves the same doubles (read from a binary file) with
solve() and determinant(); its outcome is written beside each case as text:
it refuses the systems as computationally singular.

The program's output (flags, and values printed beside exact ones) is
written as qor prints it, after the script has checked that every flag is 1.

    python3 tests/lang/linalg/make_row_scale_reference.py --qor build/bin/qor
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_octave_reference as octave  # noqa: E402  (its matrices and qor runner)

ORDERS = (3, 80)
EXPONENTS = range(150, 301, 10)

# Rows of 1e200, 1 and 1e-200, on which the unscaled reduction lost whole updates.
EXAMPLE = [
    ["2.7428094894485645e200", "-0.5810872350097642e200", "-0.56903766155053554e200"],
    ["0.9648422176518505", "2.7448155308736037", "-0.421389664506147"],
    ["1.82421875e-200", "0.1552734375e-200", "4.65625e-200"],
]


def integer_rows(a):
    """The rows of a (doubles) times the powers of two that make them
    integers: (integer rows, the power of two of each row)."""
    rows, shifts = [], []
    for r in a:
        k = max(Fraction(v).denominator.bit_length() - 1 for v in r)
        rows.append([int(Fraction(v) * 2**k) for v in r])
        shifts.append(k)
    return rows, shifts


def exact(a, b):
    """The exact solution of a x = b (doubles) and log |det a| with its sign,
    by fraction-free elimination on the rows scaled to integers."""
    n = len(a)
    rows, shifts = integer_rows([ra + [rb] for ra, rb in zip(a, b)])
    m = [r[:] for r in rows]
    sign, prev = 1, 1
    for k in range(n):
        p = next(i for i in range(k, n) if m[i][k] != 0)
        if p != k:
            m[k], m[p] = m[p], m[k]
            sign = -sign
        for i in range(k + 1, n):
            for j in range(k + 1, n + 1):
                m[i][j] = (m[i][j] * m[k][k] - m[i][k] * m[k][j]) // prev
            m[i][k] = 0
        prev = m[k][k]
    x = [Fraction(0)] * n
    for i in range(n - 1, -1, -1):
        s = Fraction(m[i][n]) - sum(Fraction(m[i][j]) * x[j] for j in range(i + 1, n))
        x[i] = s / m[i][i]
    det = Fraction(sign * m[n - 1][n - 1], 2 ** sum(shifts))
    logdet = math.log(abs(det.numerator)) - math.log(det.denominator)
    return [float(v) for v in x], logdet, 1 if det > 0 else -1


def inverse(a):
    n = len(a)
    cols = [exact(a, [1.0 if i == j else 0.0 for i in range(n)])[0] for j in range(n)]
    return [[cols[j][i] for j in range(n)] for i in range(n)]


def system(base, e):
    """The doubles qor forms: row 1 times 1e{e}, row n times 1e-{e}, each
    element one rounded product; the right-hand side the rows' sums, scaled
    alike."""
    s, t = float("1e%d" % e), float("1e-%d" % e)
    n = len(base)
    a = [[float(v) for v in r] for r in base]
    b = [float(sum(r)) for r in base]
    a[0] = [v * s for v in a[0]]
    a[n - 1] = [v * t for v in a[n - 1]]
    b[0] *= s
    b[n - 1] *= t
    return a, b


def run_r(cases):
    """R's outcome for each (a, b): its solve() and determinant(), as text."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "systems.bin")
        with open(data, "wb") as f:
            for a, b in cases:
                n = len(a)
                f.write(struct.pack("<i", n))
                f.write(struct.pack("<%dd" % (n * n), *[v for r in a for v in r]))
                f.write(struct.pack("<%dd" % n, *b))
        script = os.path.join(tmp, "run.R")
        with open(script, "w") as f:
            f.write("""
con <- file("%s", "rb")
for (k in seq_len(%d)) {
  n <- readBin(con, "integer", 1, size = 4, endian = "little")
  a <- matrix(readBin(con, "double", n * n, size = 8, endian = "little"), n, n, byrow = TRUE)
  b <- readBin(con, "double", n, size = 8, endian = "little")
  x <- tryCatch(solve(a, b), error = function(e) conditionMessage(e))
  if (is.character(x)) cat("refused", x, "\\n", sep = "\\t") else cat("solved", sprintf("%%a", x), "\\n", sep = "\\t")
  d <- determinant(a)
  cat("logdet", sprintf("%%a", d$modulus), d$sign, "\\n", sep = "\\t")
}
close(con)
""" % (data, len(cases)))
        out = subprocess.run(["Rscript", script], capture_output=True, text=True, check=True).stdout
    lines = [ln.rstrip("\t").split("\t") for ln in out.splitlines()]
    return [(lines[2 * k], lines[2 * k + 1]) for k in range(len(cases))]


def describe_r(r, xe, le):
    """R's outcome as one line of text."""
    solved, logdet = r
    if solved[0] == "refused":
        rcond = solved[1].rsplit("=", 1)[-1].strip()
        text = "SOLVE refused (rcond %s)" % rcond
    else:
        x = [float.fromhex(v) for v in solved[1:]]
        err = max(abs(u - v) for u, v in zip(x, xe)) / max(abs(v) for v in xe)
        text = "SOLVE error %.1e" % err
    lr = float.fromhex(logdet[1])
    return text + ", log|det| error %.1e" % (abs(lr - le) / abs(le))


def vector_literal(v):
    return "{" + " ".join(repr(x) for x in v) + "}"


def program(cases, outcomes):
    lines = [
        "/* test tolerance: 1e-12 */",
        "/* test exit: 1 */",
        "/* SOLVE, INV and LOGABSDET of matrices whose rows differ in scale by up to 1e600, which their"
        " factorization scales exactly by powers of two. Generated by make_row_scale_reference.py:"
        " exact values from rational arithmetic; R's outcome for the same systems beside them. */",
        "start close(x, exact);",
        "  /* Within 1e-12 of the exact values' largest magnitude. */",
        "  return (max(abs(x - exact)) <= 1e-12 # max(abs(exact)));",
        "finish;",
    ]
    # The example: solution, log-determinant, inverse, and the same system
    # with its rows scaled by exact powers of two. a[, +] sums each row from
    # the left.
    a = [[float(v) for v in r] for r in EXAMPLE]
    b = [(r[0] + r[1]) + r[2] for r in a]
    xe, le, se = exact(a, b)
    ve = inverse(a)
    lines += [
        "/* Rows of 1e200, 1 and 1e-200: the solution is about (1, 1, 1), the inverse's elements are"
        " up to about 2e199, and DET overflows by its pivot bound (a first pivot above 1.34e154). */",
        "a = {" + ",\n ".join(" ".join(r) for r in EXAMPLE) + "};",
        "x = solve(a, a[, +]);",
        "ok = close(x, %s);" % vector_literal(xe).replace(" ", ", "),
        "flags = ok;",
        "print x[format=e24.16] ok;",
        "l = logabsdet(a);",
        "ok = close(l[1], %r) & (l[2] = %d);" % (le, se),
        "flags = flags || ok;",
        "print l[format=e24.16] ok;",
        "v = inv(a);",
        "ok = close(v, {" + ", ".join(" ".join(repr(x) for x in r) for r in ve) + "});",
        "w = a ** -1;",
        "same = all(v = w);",
        "flags = flags || ok || same;",
        "print v[format=e24.16] ok same;",
        "/* The same equations with their rows scaled by 2^-664, 1 and 2^664 solve alike. */",
        "p = a # {%r, 1, %r};" % (2.0**-664, 2.0**664),
        "y = solve(p, p[, +]);",
        "same = all(y = x);",
        "flags = flags || same;",
        "print same;",
        "d = det(a);",
    ]
    # A row whose elements span nearly the whole range of the doubles cannot
    # be scaled near the others without losing its smallest element.
    lines += [
        "/* A first row from 1.7e308 down to the smallest subnormal double stays 2^1020 apart from the"
        " others under any exact scaling: refused, and no result is set. */",
        "r = {1.7e308 1 5e-324, 1 2 3, 4 5 7};",
        "x = 0; v = 0; l = 0; d = 0;",
        "x = solve(r, {1, 1, 1});",
        "v = inv(r);",
        "l = logabsdet(r);",
        "d = det(r);",
        "print x v l d;",
        "/* Without the subnormal element the row scales to 1 and the system solves. */",
        "r[1, 3] = 0;",
        "x = solve(r, {1, 1, 1});",
        "ok = close(x, %s);" % vector_literal(
            exact([[1.7e308, 1.0, 0.0], [1.0, 2.0, 3.0], [4.0, 5.0, 7.0]], [1.0, 1.0, 1.0])[0]).replace(" ", ", "),
        "flags = flags || ok;",
        "print ok;",
    ]
    bases = {n: octave.general(n, 500 + n) for n in ORDERS}
    lines.append("/* Well-conditioned integer matrices with row 1 times 1e{e} and row n times 1e-{e}. */")
    for n, base in bases.items():
        lines.append("base%d = %s;" % (n, octave.qor_literal(base)))
    lines += [
        "start scaledcase(base, s, t, xe, le, se);",
        "  n = nrow(base);",
        "  a = base; a[1, ] = base[1, ] # s; a[n, ] = base[n, ] # t;",
        "  b = base[, +]; b[1] = b[1] # s; b[n] = b[n] # t;",
        "  x = solve(a, b);",
        "  l = logabsdet(a);",
        "  return (n || close(x, xe) || close(inv(a) * b, xe) || (close(l[1], le) & (l[2] = se)));",
        "finish;",
    ]
    for (n, e, xe, le, se), text in zip(cases, outcomes):
        lines.append("res = res // (%d || scaledcase(base%d, 1e%d, 1e-%d, %s, %r, %d));"
                     % (e, n, e, e, vector_literal(xe).replace(" ", ", "), le, se))
        lines.append("rr = rr // '%s';" % text)
    lines += [
        "mattrib res colname={'e' 'n' 'solve' 'inv' 'logabsdet'};",
        "mattrib rr colname='R';",
        "print res rr;",
        "/* Every check above: */",
        "flags = flags || shape(res[, 3:5], 1);",
        "every = all(flags);",
        "print every;",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qor", required=True)
    args = parser.parse_args()
    systems, cases = [], []
    for n in ORDERS:
        base = octave.general(n, 500 + n)
        for e in EXPONENTS:
            a, b = system(base, e)
            xe, le, se = exact(a, b)
            systems.append((a, b))
            cases.append((n, e, xe, le, se))
    outcomes = [describe_r(r, c[2], c[3]) for r, c in zip(run_r(systems), cases)]
    path = os.path.join(HERE, "row_scales.qor")
    with open(path, "w") as f:
        f.write(program(cases, outcomes))
    out, log = octave.run_qor(args.qor, path, "", "")
    if out.split()[-1] != "1":
        raise SystemExit("a check failed:\n" + out + log)
    for name, text in (("out", out), ("log", log)):
        with open(os.path.join(HERE, "row_scales." + name), "w") as f:
            f.write(text)
    for (n, e, *_), text in zip(cases, outcomes):
        print("n %3d e %3d  R: %s" % (n, e, text))


if __name__ == "__main__":
    main()
