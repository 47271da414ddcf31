#!/usr/bin/env python3
"""Writes reference.qor: SORT, SORTNDX and UNIQUEBY against GNU Octave's
sortrows, RANK against R's rank(ties.method = "first") in row order, and
BRANKS against R's midranks and a pairwise count of the bivariate ranks.

The inputs (seeded, without missing values) and the reference results are
written into the program, so the test needs no peer; the program prints 1
for each comparison that agrees exactly. Sorts compare the key columns
only: rows with equal keys may come in another order.

    python3 tests/lang/builtins/make_reference.py   (needs octave-cli, Rscript)
"""

import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def octave(script):
    out = subprocess.run(["octave-cli", "--norc", "--silent", "--eval", script],
                         capture_output=True, text=True, check=True).stdout
    return [float(v) for v in out.split()]


def rscript(script):
    out = subprocess.run(["Rscript", "--vanilla", "-e", script],
                         capture_output=True, text=True, check=True).stdout
    return [float(v) for v in out.split()]


def num(v):
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def qor_matrix(rows):
    return "{" + ", ".join(" ".join(num(v) for v in r) for r in rows) + "}"


def octave_matrix(rows):
    return "[" + "; ".join(" ".join(repr(float(v)) for v in r) for r in rows) + "]"


def r_vector(values):
    return "c(" + ",".join(repr(float(v)) for v in values) + ")"


def reshape(values, ncol):
    return [values[i:i + ncol] for i in range(0, len(values), ncol)]


def main():
    rnd = random.Random(20240611)
    # Few distinct values per column, so that keys tie often; column 4 is
    # fractional with rarer ties.
    a = [[rnd.randrange(4), rnd.randrange(3), rnd.randrange(5), rnd.randrange(40) / 8]
         for _ in range(300)]
    sorts = [("s1", "{2 1 3}", "1", "[2 -1 3]"),
             ("s2", "4", None, "4"),
             ("s3", "{3 4}", "{4 3}", "[-3 -4]")]
    script = ["a = %s;" % octave_matrix(a)]
    for _, _, _, cols in sorts:
        script.append("printf('%%.17g\\n', sortrows(a, %s)');" % cols)
    script.append("printf('%.17g\\n', sortrows(a)');")
    script.append("k = sortrows(a, [2 -1 3])(:, [2 1 3]);")
    script.append("printf('%d\\n', find([true; any(diff(k) ~= 0, 2)]));")
    got = octave(" ".join(script))
    n = len(a) * 4
    sorted_refs = [reshape(got[i * n:(i + 1) * n], 4) for i in range(len(sorts) + 1)]
    starts = got[(len(sorts) + 1) * n:]

    x = [rnd.choice([rnd.randrange(30), rnd.randrange(3000) / 16, -rnd.randrange(10)]) for _ in range(20 * 25)]
    rank_ref = rscript("x <- %s; cat(rank(x, ties.method = 'first'), sep = '\\n')" % r_vector(x))
    y = [[rnd.randrange(12) / 2, rnd.randrange(25)] for _ in range(200)]
    branks_ref = rscript(
        "y1 <- %s; y2 <- %s; r <- rank(y1); s <- rank(y2);" % (r_vector([v[0] for v in y]), r_vector([v[1] for v in y]))
        + " q <- sapply(seq_along(r), function(i) 1 - 0.25 + sum((r < r[i] & s < s[i])"
        + " + 0.5 * (r == r[i] & s < s[i]) + 0.5 * (r < r[i] & s == s[i]) + 0.25 * (r == r[i] & s == s[i])));"
        + " cat(rbind(r, s, q), sep = '\\n')")

    with open(os.path.join(HERE, "reference.qor"), "w") as f:
        f.write("/* Written by make_reference.py: SORT, SORTNDX and UNIQUEBY against GNU Octave's\n"
                "   sortrows (key columns only), RANK and BRANKS against R. 1 when every element agrees. */\n")
        f.write("a = %s;\n" % qor_matrix(a))
        oks = []
        for (name, by, descend, _), ref in zip(sorts, sorted_refs):
            keys = by if by.startswith("{") else "{%s}" % by
            f.write("ref = %s;\n" % qor_matrix(ref))
            f.write("%s = a;\n" % name)
            f.write("call sort(%s, %s%s);\n" % (name, by, ", " + descend if descend else ""))
            f.write("ok_%s = all(%s[, %s] = ref[, %s]);\n" % (name, name, keys, keys))
            f.write("call sortndx(ix, a, %s%s);\n" % (by, ", " + descend if descend else ""))
            f.write("ok_%sndx = all(a[ix, %s] = ref[, %s]);\n" % (name, keys, keys))
            oks += ["ok_" + name, "ok_%sndx" % name]
        f.write("/* sorting again by every column gives Octave's rows exactly: no row was torn apart */\n")
        f.write("ref = %s;\n" % qor_matrix(sorted_refs[-1]))
        f.write("call sort(s1, {1 2 3 4});\nok_rows = all(s1 = ref);\n")
        f.write("s = a;\ncall sort(s, {2 1 3}, 1);\n")
        f.write("ok_unique = all(uniqueby(s, {2 1 3}) = %s);\n" % qor_matrix([[v] for v in starts]))
        f.write("x = %s;\n" % qor_matrix(reshape(x, 25)))
        f.write("ok_rank = all(rank(x) = %s);\n" % qor_matrix(reshape(rank_ref, 25)))
        f.write("y = %s;\n" % qor_matrix(y))
        f.write("ok_branks = all(branks(y) = %s);\n" % qor_matrix(reshape(branks_ref, 3)))
        oks += ["ok_rows", "ok_unique", "ok_rank", "ok_branks"]
        f.write("print %s;\n" % " ".join(oks))


if __name__ == "__main__":
    main()
