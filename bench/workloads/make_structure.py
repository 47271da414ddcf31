#!/usr/bin/python3
"""Writes the matrix-structure workloads in QOR, Octave, R and NumPy: the
matrix product at the size the runner fills in (@N@), the transposed products A'B and
A'A at n = 1000, growing a matrix row by row (x = x // row, 10000 rows),
and extraction and assignment through a 1e6-element index vector.

Every language builds the same inputs: the products take an n x n matrix
filled by rows with a cycle of 97 (or 89) eighths (quarters), which every
language repeats the same way; the index vector is the permutation
1 + mod(7919 k, 1e6), k = 0 .. 1e6 - 1. The checksum does not depend on
the repetition count.

    /usr/bin/python3 bench/workloads/make_structure.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def product_programs(n, kind):
    """kind: 'ab' (A * B), 'tab' (A' * B) or 'taa' (A' * A); n a number, or
    "@N@" for the runner to fill in."""
    what = {"ab": "A * B", "tab": "A` * B (the fused transposed product)",
            "taa": "A` * A (exactly symmetric)"}[kind]
    head = ("the %s product of %s x %s matrices filled by rows with cycles of 97 eighths and "
            "89 quarters, @REPS@ times; the checksum is the sum of the result's elements." % (what, n, n))
    qor_expr = {"ab": "a * b", "tab": "a` * b", "taa": "a` * a"}[kind]
    m_expr = {"ab": "a * b", "tab": "a' * b", "taa": "a' * a"}[kind]
    r_expr = {"ab": "a %*% b", "tab": "crossprod(a, b)", "taa": "crossprod(a)"}[kind]
    py_expr = {"ab": "a @ b", "tab": "a.T @ b", "taa": "a.T @ a"}[kind]
    qor = """/* %s */
a = shape((1:97) / 8, %s, %s);
b = shape((1:89) / 4, %s, %s);
reps = @REPS@;
do r = 1 to reps;
  c = %s;
end;
s = c[+];
print s[format=e24.16];
""" % (head[0].upper() + head[1:], n, n, n, n, qor_expr)
    octave = """%% %s
n = %s;
a = reshape(repmat((1:97) / 8, 1, ceil(n * n / 97))(1:n * n), n, n)';
b = reshape(repmat((1:89) / 4, 1, ceil(n * n / 89))(1:n * n), n, n)';
reps = @REPS@;
for r = 1:reps
  c = %s;
end
printf("%%.17g\\n", sum(c(:)));
""" % (head[0].upper() + head[1:], n, m_expr)
    r = """# %s
n <- %s
a <- matrix(rep_len((1:97) / 8, n * n), n, n, byrow = TRUE)
b <- matrix(rep_len((1:89) / 4, n * n), n, n, byrow = TRUE)
reps <- @REPS@
for (r in 1:reps) {
  c <- %s
}
cat(sprintf("%%.17g\\n", sum(c)))
""" % (head[0].upper() + head[1:], n, r_expr)
    py = """# %s
import numpy as np
n = %s
a = np.resize(np.arange(1, 98) / 8, (n, n))
b = np.resize(np.arange(1, 90) / 4, (n, n))
reps = @REPS@
for r in range(reps):
    c = %s
print("%%.17g" %% c.sum())
""" % (head[0].upper() + head[1:], n, py_expr)
    return {".qor": qor, ".m": octave, ".R": r, ".py": py}


def vcat_programs():
    head = ("Grows a matrix row by row, x = x // row, to 10000 rows of 3, @REPS@ times; "
            "the checksum is the sum of the last matrix.")
    qor = """/* %s */
reps = @REPS@;
do r = 1 to reps;
  x = {0 0 0};
  do i = 1 to 9999;
    x = x // (i || 2 || -i);
  end;
end;
s = x[+];
print s[format=e24.16];
""" % head
    octave = """%% %s
reps = @REPS@;
for r = 1:reps
  x = [0 0 0];
  for i = 1:9999
    x = [x; i 2 -i];
  end
end
printf("%%.17g\\n", sum(x(:)));
""" % head
    r = """# %s
reps <- @REPS@
for (r in 1:reps) {
  x <- matrix(c(0, 0, 0), 1, 3)
  for (i in 1:9999) {
    x <- rbind(x, c(i, 2, -i))
  }
}
cat(sprintf("%%.17g\\n", sum(x)))
""" % head
    py = """# %s
import numpy as np
reps = @REPS@
for r in range(reps):
    x = np.zeros((1, 3))
    for i in range(1, 10000):
        x = np.vstack((x, [i, 2, -i]))
print("%%.17g" %% x.sum())
""" % head
    return {".qor": qor, ".m": octave, ".R": r, ".py": py}


def index_programs(kind):
    if kind == "extract":
        head = ("Extracts y = x[idx] through the 1e6-element permutation idx = 1 + mod(7919 k, 1e6), "
                "@REPS@ times; the checksum is the sum of y weighted by the position.")
        qor_body, m_body, r_body, py_body = "y = x[idx];", "y = x(idx);", "y <- x[idx]", "y = x[idx]"
        # A one-index subscript gives a column.
        qor_sum, m_sum, r_sum, py_sum = "(y # t(w))[+]", "sum(y .* w)", "sum(y * w)", "(y * w).sum()"
    else:
        head = ("Assigns x[idx] = v through the 1e6-element permutation idx = 1 + mod(7919 k, 1e6), "
                "@REPS@ times; the checksum is the sum of x weighted by the position.")
        qor_body, m_body, r_body, py_body = "x[idx] = v;", "x(idx) = v;", "x[idx] <- v", "x[idx] = v"
        qor_sum, m_sum, r_sum, py_sum = "(x # w)[+]", "sum(x .* w)", "sum(x * w)", "(x * w).sum()"
    qor = """/* %s */
n = 1000000;
k = 0:(n - 1);
idx = 1 + mod(k * 7919, n);
x = (1:n) / 8;
v = (n:1) / 4;
w = (1:n) / n;
reps = @REPS@;
do r = 1 to reps;
  %s
end;
s = %s;
print s[format=e24.16];
""" % (head, qor_body, qor_sum)
    octave = """%% %s
n = 1000000;
idx = 1 + mod((0:n - 1) * 7919, n);
x = (1:n) / 8;
v = (n:-1:1) / 4;
w = (1:n) / n;
reps = @REPS@;
for r = 1:reps
  %s
end
printf("%%.17g\\n", %s);
""" % (head, m_body, m_sum)
    r = """# %s
n <- 1000000
idx <- 1 + ((0:(n - 1)) * 7919) %%%% n
x <- (1:n) / 8
v <- (n:1) / 4
w <- (1:n) / n
reps <- @REPS@
for (r in 1:reps) {
  %s
}
cat(sprintf("%%.17g\\n", %s))
""" % (head, r_body, r_sum)
    py = """# %s
import numpy as np
n = 1000000
idx = (np.arange(n) * 7919) %% n
x = np.arange(1, n + 1) / 8
v = np.arange(n, 0, -1) / 4
w = np.arange(1, n + 1) / n
reps = @REPS@
for r in range(reps):
    %s
print("%%.17g" %% %s)
""" % (head, py_body, py_sum)
    return {".qor": qor, ".m": octave, ".R": r, ".py": py}


def write(name, programs):
    for suffix, text in programs.items():
        with open(os.path.join(HERE, name + suffix), "w", encoding="utf-8") as f:
            f.write(text)


def main():
    write("matmul", product_programs("@N@", "ab"))
    write("transmul_1000", product_programs(1000, "tab"))
    write("crossprod_1000", product_programs(1000, "taa"))
    write("vcat_10000", vcat_programs())
    write("index_extract_1e6", index_programs("extract"))
    write("index_assign_1e6", index_programs("assign"))


if __name__ == "__main__":
    main()
