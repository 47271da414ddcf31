#!/usr/bin/env python3
"""Writes summary_stats.qor: SUMMARY's statistics against R.

The data have a numeric class G, a character class C, a weight W with 0,
negative and missing values, an analysis variable X with missing values,
one (Z1) that is missing in every observation and one (Z2) with a single
value in some groups and two equal values in others. SUMMARY saves all
eleven statistics; R computes them from the same data with the formulas
of weighted moments (sum(w*x)/sum(w), sum(w*(x-m)^2), its quotient by
sum(w)-1, ...) over the observations with a weight above 0, for no class,
G, C, and G and C together, in the byte order of the formatted class
texts. The program prints 1 for each matrix that agrees with R to 1e-9
relative (missing values in the same places).

    python3 tests/lang/dataset/make_summary_reference.py   (needs Rscript)
"""

import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
N = 60

R_STATS = r"""
stats <- function(x, w, count) {
  ok <- !is.na(x)
  x <- x[ok]; w <- w[ok]
  n <- length(x)
  if (n == 0) return(c(0, NA, NA, NA, NA, NA, count, NA, NA, NA, NA))
  sw <- sum(w); m <- sum(w * x) / sw
  css <- sum(w * (x - m)^2)
  if (css < (0.5 * (abs(max(x)) + abs(min(x))))^2 * 1e-9) css <- 0
  v <- if (sw - 1 > 0) css / (sw - 1) else NA
  c(n, min(x), max(x), sum(w * x), sw, sum(w * x^2), count - n, m, css, v, sqrt(v))
}
keep <- !is.na(w) & w > 0
g <- g[keep]; cc <- cc[keep]; x <- x[keep]; z1 <- z1[keep]; z2 <- z2[keep]; w <- w[keep]
out <- function(key) {
  groups <- if (is.null(key)) list(seq_along(x)) else split(seq_along(x), key)
  for (v in list(x, z1, z2)) {
    m <- t(sapply(groups, function(i) stats(v[i], w[i], length(i))))
    cat(sprintf("%.17g", m), "\n")
  }
  cat(sapply(groups, length), "\n")
}
gk <- formatC(g, width = 12)
out(NULL)
out(factor(gk, levels = sort(unique(gk), method = "radix")))
out(factor(cc, levels = sort(unique(cc), method = "radix")))
k2 <- paste(gk, cc, sep = "\001")
out(factor(k2, levels = sort(unique(k2), method = "radix")))
"""


def rnum(v):
    return "NA" if v is None else repr(v)


def qnum(v):
    return "." if v is None else repr(v)


def main():
    rng = random.Random(35)
    g = [rng.choice([3, 10, 2, -1]) for _ in range(N)]
    cc = [rng.choice(["b", "a", "B", "ab"]) for _ in range(N)]
    w = [rng.choice([1, 2, 0.5, 0, -1, None, 1.5]) for _ in range(N)]
    x = [None if rng.random() < 0.15 else round(rng.uniform(-50, 50), 3) for _ in range(N)]
    z1 = [None] * N
    # Z2: in each G group one value or two equal ones.
    z2 = [None] * N
    seen = {}
    for i in range(N):
        k = g[i]
        seen[k] = seen.get(k, 0) + 1
        if g[i] in (3, 10) and seen[k] <= (1 if g[i] == 3 else 2) and w[i] is not None and w[i] > 0:
            z2[i] = 7.25
    prelude = "g <- c(%s); cc <- c(%s); w <- c(%s); x <- c(%s); z1 <- rep(NA_real_, %d); z2 <- c(%s);" % (
        ",".join(map(str, g)), ",".join('"%s"' % v for v in cc), ",".join(rnum(v) for v in w),
        ",".join(rnum(v) for v in x), N, ",".join(rnum(v) for v in z2))
    out = subprocess.run(["Rscript", "--vanilla", "-e", prelude + R_STATS], capture_output=True, text=True,
                         check=True).stdout.strip().split("\n")
    lines = [
        "/* test tolerance: 1e-9 */",
        "/* SUMMARY's statistics against R: written by make_summary_reference.py. */",
        "g = {%s};" % ", ".join(map(str, g)),
        "c = {%s};" % ", ".join("'%s'" % v for v in cc),
        "w = {%s};" % ", ".join(qnum(v) for v in w),
        "x = {%s};" % ", ".join(qnum(v) for v in x),
        "z1 = j(%d, 1, .);" % N,
        "z2 = {%s};" % ", ".join(qnum(v) for v in z2),
        "create st var {g c w x z1 z2};",
        "append;",
        "close st;",
        "use st;",
        "start same(a, b);",
        "  if any(dimension(a) ^= dimension(b)) then return (0);",
        "  ma = (a = .); mb = (b = .);",
        "  if any(ma ^= mb) then return (0);",
        "  d = abs(choose(ma, 0, a) - choose(mb, 0, b));",
        "  s = abs(choose(mb, 1, b)) <> 1e-300;",
        "  return (all(d <= 1e-9 # s));",
        "finish;",
    ]
    classes = ["", "class {g}", "class {c}", "class {g c}"]
    for k, cl in enumerate(classes):
        rows = out[4 * k:4 * k + 4]
        lines.append("summary var {x z1 z2} %s weight {w} stat {all} opt {save noprint};" % cl)
        for name, row in zip(["x", "z1", "z2"], rows[:3]):
            vals = [("." if v == "NA" else v) for v in row.split()]
            groups = len(vals) // 11
            # R's matrix comes column by column (statistic after statistic).
            cols = [vals[i * groups:(i + 1) * groups] for i in range(11)]
            mat = ", ".join(" ".join(cols[j][r] for j in range(11)) for r in range(groups))
            lines.append("print (same(%s, {%s}));" % (name, mat))
        lines.append("print (same(_nobs_, {%s}));" % ", ".join(rows[3].split()))
    with open(os.path.join(HERE, "summary_stats.qor"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
