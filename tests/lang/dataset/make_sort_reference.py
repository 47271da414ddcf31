#!/usr/bin/env python3
"""Writes sort_order.qor: SORT against R's order(..., method = "radix").

The data set has ID (the observation numbers), numeric keys A and B with
ties and missing values, and a text key S; each SORT, into another data set
with OUT= or in place, is read back through ID and compared with the
permutation R gives for the same keys (missing values as -Inf: first
ascending, last descending; radix order is stable, so ties keep their input
order). The data and R's permutations are written into the program, so the
test needs no R; it prints 1 for each sort that agrees exactly.

    python3 tests/lang/dataset/make_sort_reference.py   (needs Rscript)
"""

import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
N = 50


def rorder(prelude, expr):
    out = subprocess.run(["Rscript", "--vanilla", "-e", prelude + " cat(" + expr + ")"],
                         capture_output=True, text=True, check=True).stdout
    return [int(v) for v in out.split()]


def rnum(v):
    return "NA" if v is None else str(v)


def qnum(v):
    return "." if v is None else str(v)


def main():
    rng = random.Random(34)
    a = [None if rng.random() < 0.12 else rng.randint(1, 4) for _ in range(N)]
    b = [None if rng.random() < 0.12 else rng.randint(-2, 2) + rng.choice([0, 0.25]) for _ in range(N)]
    s = [rng.choice(["a", "ab", "b", "B", "ba", " z", "zz"]) for _ in range(N)]
    prelude = ("a <- c(%s); b <- c(%s); s <- c(%s);"
               " ka <- ifelse(is.na(a), -Inf, a); kb <- ifelse(is.na(b), -Inf, b);"
               % (",".join(rnum(v) for v in a), ",".join(rnum(v) for v in b),
                  ",".join('"%s"' % v for v in s)))
    cases = [
        # (SORT statement, the data set it writes, R's order call)
        ("sort d out = o1 by a;", "o1", "order(ka, method = 'radix')"),
        ("sort data = d out = o2 by descending a b;", "o2",
         "order(ka, kb, decreasing = c(TRUE, FALSE), method = 'radix')"),
        ("sort work.d out = work.o3 by s descending b;", "o3",
         "order(s, kb, decreasing = c(FALSE, TRUE), method = 'radix')"),
        ("sort ('d') out = ('work.o4') by b descending s a;", "o4",
         "order(kb, s, ka, decreasing = c(FALSE, TRUE, FALSE), method = 'radix')"),
        ("sort d by descending s descending a;", "d",
         "order(s, ka, decreasing = c(TRUE, TRUE), method = 'radix')"),
    ]
    lines = [
        "/* SORT against R's order(): written by make_sort_reference.py. */",
        "id = t(1:%d);" % N,
        "a = {%s};" % ", ".join(qnum(v) for v in a),
        "b = {%s};" % ", ".join(qnum(v) for v in b),
        "s = {%s};" % ", ".join("'%s'" % v for v in s),
        "create d var {id a b s};",
        "append;",
        "close d;",
    ]
    for stmt, out, expr in cases:
        perm = rorder(prelude, expr)
        lines += [
            stmt,
            "use %s;" % out,
            "read all var {id};",
            "close %s;" % out,
            "print (all(t(id) = {%s}));" % " ".join(str(v) for v in perm),
        ]
    with open(os.path.join(HERE, "sort_order.qor"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
