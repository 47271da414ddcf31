#!/usr/bin/env python3
"""Writes index_order.qor: keyed retrieval against R's order().

A data set of ID (the observation numbers), a numeric key X with ties and
missing values and a text key S is indexed; the IDs that keyed READ ALL and
READ NEXT deliver are compared with R's order() of the same keys (missing
values as -Inf, so first; ties in observation order, as order(method =
"radix") keeps them), again after APPEND, after REPLACE of keys and after
DELETE. The data and R's orders are written into the program, so the test
needs no R; it prints 1 for each order that agrees exactly.

    python3 tests/lang/dataset/make_index_reference.py   (needs Rscript)
"""

import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
N = 40
M = 10


def rorder(prelude, expr):
    out = subprocess.run(["Rscript", "--vanilla", "-e", prelude + " cat(" + expr + ")"],
                         capture_output=True, text=True, check=True).stdout
    return [int(v) for v in out.split()]


def rnum(v):
    return "NA" if v is None else str(v)


def qnum(v):
    return "." if v is None else str(v)


def qcol(values, fmt):
    return "{" + ", ".join(fmt(v) for v in values) + "}"


def main():
    rng = random.Random(33)
    x = [None if rng.random() < 0.15 else rng.randint(-3, 4) + rng.choice([0, 0.5]) for _ in range(N)]
    s = [rng.choice(["a", "ab", "b", "B", "ba", "zz", " a"]) for _ in range(N)]
    x2 = [None if rng.random() < 0.2 else rng.randint(-3, 4) for _ in range(M)]
    s2 = [rng.choice(["a", "b", "c"]) for _ in range(M)]
    new_keys = [2, None, -7, 2, 4.5]   # X of IDs 1 to 5 after REPLACE
    ax = x + x2
    ax_replaced = new_keys + ax[5:]
    prelude = ("x <- c(%s); s <- c(%s); ax <- c(%s); rx <- c(%s);"
               " k <- function(v) ifelse(is.na(v), -Inf, v);"
               % (",".join(rnum(v) for v in x), ",".join('"%s"' % v for v in s),
                  ",".join(rnum(v) for v in ax), ",".join(rnum(v) for v in ax_replaced)))
    # After DELETE of the observations whose replaced X is 2 (kept ones in key order).
    orders = {
        "x": rorder(prelude, "order(k(x), method = 'radix')"),
        "s": rorder(prelude, "order(s, method = 'radix')"),
        "appended": rorder(prelude, "order(k(ax), method = 'radix')"),
        "replaced": rorder(prelude, "order(k(rx), method = 'radix')"),
        "deleted": rorder(prelude, "(function(o) o[is.na(rx[o]) | rx[o] != 2])(order(k(rx), method = 'radix'))"),
    }

    def ref(name):
        return "{" + " ".join(str(v) for v in orders[name]) + "}"

    lines = [
        "/* Keyed retrieval against R's order(): written by make_index_reference.py. */",
        "id = t(1:%d);" % N,
        "x = %s;" % qcol(x, qnum),
        "s = %s;" % qcol(s, lambda v: "'%s'" % v),
        "create io var {id x s};",
        "append;",
        "close io;",
        "edit io;",
        "/* A numeric key with ties and missing values. */",
        "index x;",
        "read all var {id};",
        "print (all(t(id) = %s));" % ref("x"),
        "/* A text key, read one observation at a time. */",
        "index s;",
        "got = j(1, %d, 0);" % N,
        "do i = 1 to %d;" % N,
        "  read next var {id};",
        "  got[i] = id;",
        "end;",
        "print (all(got = %s));" % ref("s"),
        "/* Appended observations join the order. */",
        "id = t(%d:%d);" % (N + 1, N + M),
        "x = %s;" % qcol(x2, qnum),
        "s = %s;" % qcol(s2, lambda v: "'%s'" % v),
        "append var {id x s};",
        "index x;",
        "read all var {id};",
        "print (all(t(id) = %s));" % ref("appended"),
        "/* Keys rewritten in stored order, then read by the index again. */",
        "index none;",
        "x = %s;" % qcol(new_keys, qnum),
        "replace all var {x} where(id <= 5);",
        "index x;",
        "read all var {id};",
        "print (all(t(id) = %s));" % ref("replaced"),
        "/* Deleted observations leave the order. */",
        "delete all where(x = 2);",
        "read all var {id};",
        "print (all(t(id) = %s));" % ref("deleted"),
        "close io;",
    ]
    with open(os.path.join(HERE, "index_order.qor"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
