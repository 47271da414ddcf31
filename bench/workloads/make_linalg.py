#!/usr/bin/python3
"""Writes the linear-algebra workloads: INV, SOLVE and DET at n = 100, 500
and 1000, and the matrix power ** 10 at n = 500, in QOR, Octave, R and NumPy.

Every language builds the same matrix: the direct (Kronecker) product of two
small nonsymmetric uniform-plus-diagonal matrices, whose entries are eighths,
scaled by a power of two so that its determinant stays in the double range.
Every element is then one exactly rounded product, the same in each language,
and the matrix is well conditioned. The checksum is u A u' (u = 1..n) of the
result, which does not depend on the repetition count.

    /usr/bin/python3 bench/workloads/make_linalg.py
"""

import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {100: (10, 10), 500: (20, 25), 1000: (25, 40)}
WORK = [("inv", 100), ("inv", 500), ("inv", 1000), ("solve", 100), ("solve", 500),
        ("solve", 1000), ("det", 100), ("det", 500), ("det", 1000), ("pow10", 500)]


def factor(n, seed):
    state = seed
    m = []
    for i in range(n):
        row = []
        for j in range(n):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            v = ((state >> 33) % 8) / 8
            row.append(v + (n / 2 if i == j else 0))
        m.append(row)
    return m


def scale_of(b, c, op):
    """A power of two that keeps det (or the tenth power) in range."""
    a = np.kron(np.array(b), np.array(c))
    n = a.shape[0]
    if op == "pow10":
        top = max(abs(np.linalg.eigvals(a)))
        return 2.0 ** -math.floor(math.log2(top))
    _, logdet = np.linalg.slogdet(a)
    return 2.0 ** -round(logdet / n / math.log(2))


def literal(m, row_sep, col_sep=" "):
    return row_sep.join(col_sep.join(repr(v) for v in r) for r in m)


def texts(op, n):
    nb, nc = SIZES[n]
    b, c = factor(nb, 17 + nb), factor(nc, 29 + nc)
    s = repr(scale_of(b, c, op))
    what = {"inv": "INV", "solve": "SOLVE with one right-hand side", "det": "DET",
            "pow10": "the matrix power ** 10"}[op]
    doc = (f"{what} of a {n} x {n} well-conditioned nonsymmetric matrix (the direct product "
           f"of two uniform-plus-diagonal matrices), @REPS@ times; the checksum is u x u' of the result.")
    qor_op = {"inv": "x = inv(a);", "solve": "x = solve(a, t(u));", "det": "x = det(a);",
              "pow10": "x = a ** 10;"}[op]
    qor_sum = {"inv": "u * x * t(u)", "solve": "u * x", "det": "x", "pow10": "u * x * t(u)"}[op]
    qor = (f"/* {doc} */\n"
           f"b = {{{literal(b, ', ')}}};\nc = {{{literal(c, ', ')}}};\n"
           f"a = {s} * (b @ c);\nu = 1:{n};\nreps = @REPS@;\n"
           f"do r = 1 to reps;\n  {qor_op}\nend;\ns = {qor_sum};\nprint s[format=e24.16];\n")
    m_op = {"inv": "x = inv(a);", "solve": "x = a \\ u';", "det": "x = det(a);",
            "pow10": "x = a ^ 10;"}[op]
    m_sum = {"inv": "u * x * u'", "solve": "u * x", "det": "x", "pow10": "u * x * u'"}[op]
    octave = (f"% {doc}\nb = [{literal(b, '; ')}];\nc = [{literal(c, '; ')}];\n"
              f"a = {s} * kron(b, c);\nu = 1:{n};\nreps = @REPS@;\n"
              f"for r = 1:reps\n  {m_op}\nend\nprintf(\"%.17g\\n\", {m_sum});\n")
    r_op = {"inv": "x <- solve(a)", "solve": "x <- solve(a, u)", "det": "x <- det(a)",
            "pow10": "x <- a; for (k in 2:10) x <- x %*% a"}[op]
    r_sum = {"inv": "sum(u * (x %*% u))", "solve": "sum(u * x)", "det": "x",
             "pow10": "sum(u * (x %*% u))"}[op]
    r = (f"# {doc}\n"
         f"b <- matrix(c({literal(b, ', ', ', ')}), {nb}, byrow = TRUE)\n"
         f"c <- matrix(c({literal(c, ', ', ', ')}), {nc}, byrow = TRUE)\n"
         f"a <- {s} * kronecker(b, c)\nu <- 1:{n}\nreps <- @REPS@\n"
         f"for (r in 1:reps) {{\n  {r_op}\n}}\ncat(sprintf(\"%.17g\\n\", {r_sum}))\n")
    py_op = {"inv": "x = np.linalg.inv(a)", "solve": "x = np.linalg.solve(a, u)",
             "det": "x = np.linalg.det(a)", "pow10": "x = np.linalg.matrix_power(a, 10)"}[op]
    py_sum = {"inv": "u @ x @ u", "solve": "u @ x", "det": "x", "pow10": "u @ x @ u"}[op]
    py = (f"# {doc}\nimport numpy as np\n"
          f"b = np.array([[{literal(b, '], [', ', ')}]])\n"
          f"c = np.array([[{literal(c, '], [', ', ')}]])\n"
          f"a = {s} * np.kron(b, c)\nu = np.arange(1.0, {n + 1})\nreps = @REPS@\n"
          f"for r in range(reps):\n    {py_op}\nprint(\"%.17g\" % ({py_sum}))\n")
    return {".qor": qor, ".m": octave, ".R": r, ".py": py}


def main():
    for op, n in WORK:
        for suffix, text in texts(op, n).items():
            with open(os.path.join(HERE, f"linalg_{op}_{n}{suffix}"), "w") as f:
                f.write(text)


if __name__ == "__main__":
    main()
