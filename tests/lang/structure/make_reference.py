#!/usr/bin/env python3
"""Writes reference.qor: products, transposed products, direct products,
transposes, concatenations and ranges against GNU Octave; SHAPE, SHAPECOL
and REPEAT against R's matrix(byrow = TRUE), matrix() and rep().

The reference values are written into the program at full precision, so
the test needs no peer; the program prints, per case, 1 when the shape and
every element agree: exactly where the inputs make every product exact
(small integers and eighths), within 1e-13 relative otherwise.

    python3 tests/lang/structure/make_reference.py   (needs octave-cli and Rscript)
"""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def filled(rows, cols, cycle, scale, shift=0):
    """A rows x cols matrix filled by rows with the values (k mod cycle - shift) / scale."""
    return [[((i * cols + j) % cycle - shift) / scale for j in range(cols)] for i in range(rows)]


A = filled(3, 4, 7, 1, 3)
B = filled(4, 2, 5, 2, 2)
C = filled(3, 2, 9, 8, 4)
D = filled(5, 4, 11, 4, 5)
E = filled(5, 3, 13, 8, 6)
ROW = [[1, -2, 0.5]]
COL = [[4], [-0.25], [3]]
F = filled(4, 3, 13, 3, 6)
G = filled(3, 5, 17, 7, 8)
P = filled(30, 20, 23, 8, 11)
Q = filled(20, 25, 19, 8, 9)
K1 = filled(2, 3, 5, 1, 2)
K2 = filled(3, 2, 7, 2, 3)

# name, QOR expression, Octave expression, tolerance (None: exact)
OCTAVE_CASES = [
    ("ab", "a * b", "a * b", None),
    ("rowcol", "row * col", "row * col", None),
    ("colrow", "col * row", "col * row", None),
    ("acol", "a[, 1:3] * col", "a(:, 1:3) * col", None),
    ("rowa", "row * a", "row * a", None),
    ("sa", "-1.5 * a", "-1.5 * a", None),
    ("as", "a * 0.25", "a * 0.25", None),
    ("tac", "a` * c", "a' * c", None),
    ("adt", "a * d`", "a * d'", None),
    ("taa", "a` * a", "a' * a", None),
    ("aat", "a * a`", "a * a'", None),
    ("tatb", "c` * e`", "c' * e'", None),
    ("pq", "p * q", "p * q", None),
    ("tpp", "p` * p", "p' * p", None),
    ("fg", "f * g", "f * g", "1e-13"),
    ("tff", "f` * f", "f' * f", "1e-13"),
    ("kron", "k1 @ k2", "kron(k1, k2)", None),
    ("kronrc", "row @ col", "kron(row, col)", None),
    ("trans", "a`", "a'", None),
    ("hcat", "a || c || a[, 1]", "[a, c, a(:, 1)]", None),
    ("vcat", "a // (row || 7) // a[2, ]", "[a; row, 7; a(2, :)]", None),
    ("range1", "1:5", "1:5", None),
    ("range2", "5:1", "5:-1:1", None),
    ("range3", "1.5:4", "1.5:4", None),
    ("range4", "-2.5:-6", "-2.5:-1:-6", None),
]

X6 = [[1, 2, 3], [4, 5, 6]]
# name, QOR expression, R expression (x6 is X6, v5 is 1:5, v10 is 1:10)
R_CASES = [
    ("shape1", "shape(1:12, 3)", "matrix(1:12, 3, byrow = TRUE)"),
    ("shape2", "shape(x6, 3)", "matrix(as.vector(t(x6)), 3, byrow = TRUE)"),
    ("shape3", "shape(1:5, 3, 4)", "matrix(rep_len(1:5, 12), 3, 4, byrow = TRUE)"),
    ("shape4", "shape(1:7, 2, 2)", "matrix(rep_len(1:7, 4), 2, 2, byrow = TRUE)"),
    ("shape5", "shape(1:5, 3, 3, 0)", "matrix(c(1:5, rep(0, 4)), 3, 3, byrow = TRUE)"),
    ("shape6", "shape(1:10, 2, 3, 9)", "matrix((1:10)[1:6], 2, 3, byrow = TRUE)"),
    ("shape7", "shape(1:6, 0, 2)", "matrix(1:6, 3, 2, byrow = TRUE)"),
    ("shapecol1", "shapecol(1:12, 3)", "matrix(1:12, 3)"),
    ("shapecol2", "shapecol(x6, 3)", "matrix(as.vector(x6), 3)"),
    ("shapecol3", "shapecol(1:5, 3, 4)", "matrix(rep_len(1:5, 12), 3, 4)"),
    ("shapecol4", "shapecol(1:5, 3, 3, 0)", "matrix(c(1:5, rep(0, 4)), 3, 3)"),
    ("repeat1", "repeat(x6, 2, 3)", "x6[rep(1:2, 2), rep(1:3, 3)]"),
    ("repeat2", "repeat(x6, 3)", "x6[rep(1:2, 3), , drop = FALSE]"),
    ("repeat3", "repeat(1:4, {3 0 1 2.5})", "matrix(rep(1:4, times = c(3, 0, 1, 2)), 1)"),
    ("repeat4", "repeat(x6, {1 2, 0 1, 3 1})", "matrix(rep(as.vector(t(x6)), times = c(1, 2, 0, 1, 3, 1)), 1)"),
]


def qor_matrix(m):
    return "{" + ", ".join(" ".join(repr(float(v)) for v in row) for row in m) + "}"


def octave_matrix(m):
    return "[" + "; ".join(" ".join(repr(float(v)) for v in row) for row in m) + "]"


def parse_blocks(text):
    """Blocks of 'rows cols' then the elements in row order."""
    words = text.split()
    out, k = [], 0
    while k < len(words):
        r, c = int(float(words[k])), int(float(words[k + 1]))
        k += 2
        vals = [float(w) for w in words[k:k + r * c]]
        k += r * c
        out.append([vals[i * c:(i + 1) * c] for i in range(r)])
    return out


def octave_results():
    lines = ["a = %s; b = %s; c = %s; d = %s; e = %s; row = %s; col = %s; f = %s; g = %s; p = %s;"
             " q = %s; k1 = %s; k2 = %s;" % tuple(octave_matrix(m) for m in (A, B, C, D, E, ROW, COL, F, G, P,
                                                                          Q, K1, K2))]
    for _, _, expr, _ in OCTAVE_CASES:
        lines.append("z = %s; printf('%%d %%d\\n', rows(z), columns(z)); printf('%%.17g\\n', z');" % expr)
    script = " ".join(lines)
    proc = subprocess.run(["octave-cli", "--norc", "--silent", "--eval", script],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit("octave failed: " + proc.stderr)
    return parse_blocks(proc.stdout)


def r_results():
    lines = ["x6 <- matrix(c(1, 2, 3, 4, 5, 6), 2, byrow = TRUE)",
             "show <- function(z) { z <- as.matrix(z); cat(nrow(z), ncol(z), sprintf('%.17g', t(z)), '\\n') }"]
    for _, _, expr in R_CASES:
        lines.append("show(%s)" % expr)
    proc = subprocess.run(["Rscript", "--vanilla", "-e", "; ".join(lines)], capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit("R failed: " + proc.stderr)
    return parse_blocks(proc.stdout)


def main():
    oct_ref = octave_results()
    r_ref = r_results()
    with open(os.path.join(HERE, "reference.qor"), "w") as f:
        f.write("/* Written by make_reference.py: products, transposed and direct products,\n"
                "   transposes, concatenations and ranges against GNU Octave; SHAPE,\n"
                "   SHAPECOL and REPEAT against R. 1 when the shape and every element agree. */\n")
        for name, m in (("a", A), ("b", B), ("c", C), ("d", D), ("e", E), ("row", ROW), ("col", COL), ("f", F),
                        ("g", G), ("p", P), ("q", Q), ("k1", K1), ("k2", K2), ("x6", X6)):
            f.write("%s = %s;\n" % (name, qor_matrix(m)))
        f.write("/* Compares got with ref: the same dimensions and every element within tol of it. */\n"
                "start agree(got, ref, tol);\n"
                "  if ^all(dimension(got) = dimension(ref)) then return(0);\n"
                "  return(all(abs(got - ref) <= tol # abs(ref)));\n"
                "finish;\n")
        cases = [(n, q, r, t) for (n, q, _, t), r in zip(OCTAVE_CASES, oct_ref)]
        cases += [(n, q, r, None) for (n, q, _), r in zip(R_CASES, r_ref)]
        for name, expr, ref, tol in cases:
            f.write("\nref = %s;\n" % qor_matrix(ref))
            f.write("ok_%s = agree(%s, ref, %s);\n" % (name, expr, tol or "0"))
        f.write("\nprint")
        for k, (name, _, _, _) in enumerate(cases):
            f.write(("\n      " if k % 6 == 0 else " ") + "ok_" + name)
        f.write(";\n")


if __name__ == "__main__":
    main()
