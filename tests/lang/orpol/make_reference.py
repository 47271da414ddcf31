#!/usr/bin/env python3
"""Writes reference.qor: ORPOL against R.

Without weights the reference is cbind(1/sqrt(n), poly(x, k)), with the
columns beyond the degrees the points support (one less than their number
of distinct values) set to 0. On well-spread points ORPOL must agree to
1e-12; on ill-conditioned ones (degree 19 over points spread over several
orders of magnitude) to ten times the gap between poly and a Gram-Schmidt
of the centred powers, and its columns must be orthonormal (P'P = I, to the
same tolerance, on the columns the points support).

With weights R has no poly: the reference is a weighted Gram-Schmidt of
the centred powers (twice, for accuracy), each column scaled to a positive
leading coefficient, filled in at every point (zero weights included). The
script checks P'WP = I on every reference it writes. The tolerance is 1e-12,
or ten times the distance of the three-term recurrence (run in R in double
precision) from that reference where the degree is high enough for the
recurrence's rounding to show.

The points and the references are written into the program, so the test
needs no peer; the program prints, per group, the number of cases that
agree and the number of cases.

    python3 tests/lang/orpol/make_reference.py   (needs Rscript)
"""

import os
import random
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
rnd = random.Random(20261218)


def qnum(v):
    return str(int(v)) if float(v).is_integer() and abs(v) < 1e15 else "%.17g" % v


def rvec(values):
    return "c(" + ",".join("%.17g" % v for v in values) + ")"


def qrow(values):
    return "{" + " ".join(qnum(v) for v in values) + "}"


def qmatrix(rows):
    return "{" + ", ".join(" ".join(qnum(v) for v in r) for r in rows) + "}"


R_PRELUDE = r"""
# Weighted Gram-Schmidt, twice, of the centred powers; columns beyond the
# supported degrees stay 0. The powers enter as Chebyshev polynomials of
# the scaled points: they span the same polynomials (with positive leading
# coefficients) and are far better conditioned than d^j.
gs <- function(x, k, w) {
  n <- length(x); d <- x - mean(x)
  D <- length(unique(d[w > 0]))
  kk <- min(k, D - 1)
  t <- d / max(abs(d[w > 0]), 1e-300)
  P <- matrix(0, n, k + 1)
  Tm <- rep(0, n); Tj <- rep(1, n)
  for (j in 0:kk) {
    v <- Tj
    for (pass in 1:2) for (l in seq_len(j)) v <- v - sum(w * v * P[, l]) * P[, l]
    P[, j + 1] <- v / sqrt(sum(w * v * v))
    Tn <- if (j == 0) t else 2 * t * Tj - Tm
    Tm <- Tj; Tj <- Tn
  }
  P
}
# The three-term recurrence over the centred points, in double precision:
# how far it lies from gs() is the rounding a recurrence carries at high
# degrees, which sets the tolerance of the weighted cases.
rec <- function(x, k, w) {
  n <- length(x); d <- x - mean(x)
  D <- length(unique(d[w > 0]))
  P <- matrix(0, n, k + 1)
  P[, 1] <- 1 / sqrt(sum(w))
  q <- rep(0, n)
  for (j in seq_len(min(k, D - 1))) {
    p <- P[, j]
    a <- sum(w * d * p * p); b <- sum(w * d * p * q)
    s <- sum(w * d * d * p * p) - a^2 - b^2
    P[, j + 1] <- ((d - a) * p - b * q) / sqrt(s)
    q <- p
  }
  P
}
ref <- function(x, k) {
  n <- length(x)
  if (n == 1) return(matrix(c(x, rep(0, k)), 1))
  D <- length(unique(x - mean(x)))
  kk <- min(k, D - 1)
  P <- matrix(0, n, k + 1)
  P[, 1] <- 1 / sqrt(n)
  if (kk >= 1) {
    # poly refuses a degree its QR finds rank-deficient: no reference then.
    Q <- tryCatch(poly(x, kk), error = function(e) NULL)
    if (is.null(Q)) return(NULL)
    P[, 2:(kk + 1)] <- Q
  }
  P
}
emit <- function(P, tol) {
  if (is.null(P)) { cat("SKIP\n"); return(invisible()) }
  cat(nrow(P), ncol(P), sprintf("%.17g", tol), sprintf("%.17g", t(P)), "\n")
}
"""


def run_r(script):
    with tempfile.NamedTemporaryFile("w", suffix=".R", delete=False) as f:
        f.write(script)
    try:
        out = subprocess.run(["Rscript", "--vanilla", f.name], capture_output=True, text=True,
                             check=True).stdout
    finally:
        os.unlink(f.name)
    return [l for l in out.split("\n") if l.strip()]


def points(n, kind):
    if kind == "spread":
        # Unsorted, some repeated, over a few units.
        base = [rnd.randrange(-40, 41) / 4 for _ in range(n)]
        for i in range(n // 6):
            base[rnd.randrange(n)] = base[rnd.randrange(n)]
        return base
    if kind == "uniform":
        return [rnd.uniform(0, 100) for _ in range(n)]
    if kind == "orders":
        # Over several orders of magnitude.
        return [rnd.choice([1, -1]) * 10 ** (rnd.uniform(-2, 3)) for _ in range(n)]
    return [float(i) for i in rnd.sample(range(1, n + 1), n)]  # 1..n shuffled


def cases():
    out = []  # (group, x, k or None, w or None, ill)
    for n in [1, 2, 3, 4, 5, 6, 8, 11, 16, 20, 21, 27, 35, 44, 60]:
        kind = rnd.choice(["spread", "range"])
        x = points(n, kind)
        out.append(("default", x, None, None, False))
        top = min(n, 20) - 1
        for k in sorted({0, 1, top // 2, top, top + 2}):
            out.append(("degree", x, k, None, False))
    for n in [25, 40, 60]:
        out.append(("ill", points(n, "uniform"), 19, None, True))
    for n, k in [(12, 5), (20, 6), (30, 8), (60, 10), (60, 12)]:
        out.append(("ill", points(n, "orders"), k, None, True))
    for n in [3, 4, 7, 12, 30, 60]:
        x = points(n, "spread")
        w = [rnd.choice([0, 0.5, 1, 2, 3.25]) for _ in range(n)]
        w[0] = 1.0
        w[-1] = 2.0
        top = min(n, 20) - 1
        for k in sorted({1, min(3, top), top}):
            out.append(("weighted", x, k, w, False))
    return out


def main():
    all_cases = cases()
    skipped = 0
    script = [R_PRELUDE]
    for group, x, k, w, ill in all_cases:
        kk = min(len(x), 20) - 1 if k is None else k
        if w is None:
            # 1e-12, or ten times poly's gap from the Gram-Schmidt where
            # the points are ill-conditioned.
            script.append("x <- %s; P <- ref(x, %d); G <- gs(x, %d, rep(1, length(x)));"
                          " emit(P, if (is.null(P)) 0 else max(1e-12, 10 * max(abs(P - G))))" % (rvec(x), kk, kk))
        else:
            script.append("x <- %s; w <- %s; P <- gs(x, %d, w);" % (rvec(x), rvec(w), kk))
            # The reference itself must be orthonormal under the weights.
            script.append("s <- colSums(P * P * w) > 0; E <- t(P[, s]) %%*%% (w * P[, s]);"
                          " stopifnot(max(abs(E - diag(sum(s)))) < 1e-10);"
                          " emit(P, max(1e-12, 10 * max(abs(rec(x, %d, w) - P))))" % kk)
    out = run_r("\n".join(script))
    assert len(out) == len(all_cases)

    lines = [
        "/* Generated by make_reference.py from R's results; do not edit. */",
        "/* near(got, want, tol): got has want's shape and no element further",
        "   than tol from it. unit(p, tol): the columns of p that are not 0 are",
        "   orthonormal to tol. */",
        "start near(got, want, tol);",
        "  if nrow(got) ^= nrow(want) | ncol(got) ^= ncol(want) then return (0);",
        "  return (max(abs(got - want)) <= tol);",
        "finish;",
        "start unit(p, tol);",
        "  keep = loc(p[##, ] > 0);",
        "  q = p[, keep];",
        "  return (max(abs(t(q) * q - i(ncol(q)))) <= tol);",
        "finish;",
        "",
    ]
    groups = {}
    for (group, x, k, w, ill), line in zip(all_cases, out):
        if line.strip() == "SKIP":
            skipped += 1
            continue
        fields = line.split()
        rows, cols, tol = int(fields[0]), int(fields[1]), float(fields[2])
        vals = [float(v) for v in fields[3:]]
        want = qmatrix([vals[i * cols:(i + 1) * cols] for i in range(rows)])
        xs = qrow(x) if rnd.random() < 0.5 else "t(%s)" % qrow(x)  # rows and columns
        args = [xs]
        if k is not None:
            args.append(qnum(k))
        if w is not None:
            args.append(qrow(w))
        test = "near(p, %s, %s)" % (want, "%.3g" % tol)
        if ill:
            test += " || unit(p, %s)" % ("%.3g" % tol)
        groups.setdefault(group, []).append("p = orpol(%s);\nok = ok || %s;" % (", ".join(args), test))
    titles = {
        "default": "ORPOL(x): the default degree min(n, 20) - 1",
        "degree": "ORPOL(x, k): k from 0 to min(n, 20) - 1 and beyond the supported degrees",
        "ill": "Degree 19 over points spread over several orders of magnitude",
        "weighted": "ORPOL(x, k, w) against a weighted Gram-Schmidt",
    }
    for g in ["default", "degree", "ill", "weighted"]:
        lines.append("/* %s */" % titles[g])
        lines.append("ok = {};")
        lines += groups[g]
        lines.append("print (ok[+]) (ncol(ok));")
        lines.append("")
    print("%d cases, %d without a reference from poly" % (len(all_cases), skipped))
    with open(os.path.join(HERE, "reference.qor"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
