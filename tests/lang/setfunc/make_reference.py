#!/usr/bin/env python3
"""Writes reference.qor: UNION, UNIQUE, XSECT, SETDIF, ELEMENT, COUNTUNIQUE,
BIN and TABULATE on seeded inputs against R.

R gives union, unique, intersect and setdiff followed by
sort(method = "radix", na.last = FALSE) (byte order, whatever the locale),
%in%, length(unique()) over the matrix, each row and each column,
findInterval (rightmost.closed; left.open for RIGHT) and table(). The
inputs hold only NA among the special values, so that R keeps one of them
as the set functions keep one special value, first. Character elements are
compared with their trailing blanks trimmed.

The inputs and R's results are written into the program, so the test needs
no peer; the program prints rows of 1, one per comparison that agrees.

    python3 tests/lang/setfunc/make_reference.py   (needs Rscript)
"""

import os
import random
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
rnd = random.Random(20261217)


# ---- Values in both languages ----------------------------------------------------

def qnum(v):
    if v is None:
        return "."
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def rnum(v):
    return "NA" if v is None else repr(float(v))


def qstr(s):
    return "'" + s + "'"


def rstr(s):
    return '"' + s.rstrip(" ") + '"'


class Arg:
    """A matrix argument: rows x cols elements in row order (empty: rows 0)."""

    def __init__(self, rows, cols, values, chars):
        self.rows, self.cols, self.values, self.chars = rows, cols, values, chars

    def qor(self):
        if self.rows == 0:
            return "{}"
        f = qstr if self.chars else qnum
        rows = [self.values[i * self.cols:(i + 1) * self.cols] for i in range(self.rows)]
        return "{" + ", ".join(" ".join(f(v) for v in r) for r in rows) + "}"

    def r(self):
        if self.rows == 0:
            return "character(0)" if self.chars else "numeric(0)"
        f = rstr if self.chars else rnum
        return "c(" + ",".join(f(v) for v in self.values) + ")"

    def rmatrix(self):
        return "matrix(%s, nrow = %d, byrow = TRUE)" % (self.r(), self.rows)


ALPHABET = "ABCabc019_-xyZ"


def word(width, alphabet=ALPHABET):
    n = rnd.randrange(0, width + 1)
    return "".join(rnd.choice(alphabet) for _ in range(n)).ljust(width)


def number(domain, special):
    if rnd.random() < special:
        return None
    return rnd.randrange(domain) / rnd.choice([1, 1, 1, 4])


def shape():
    kind = rnd.choice(["row", "col", "matrix", "matrix", "scalar", "empty"])
    if kind == "row":
        return 1, rnd.randrange(1, 12)
    if kind == "col":
        return rnd.randrange(2, 12), 1
    if kind == "matrix":
        return rnd.randrange(2, 5), rnd.randrange(2, 5)
    if kind == "scalar":
        return 1, 1
    return 0, 0


def argument(chars, domain=12, special=0.1, width=None, allow_empty=True, alphabet=ALPHABET):
    rows, cols = shape()
    while rows == 0 and not allow_empty:
        rows, cols = shape()
    n = rows * cols
    if chars:
        w = width if width is not None else rnd.randrange(1, 5)
        values = [word(w, alphabet) for _ in range(n)]
    else:
        values = [number(domain, special) for _ in range(n)]
    return Arg(rows, cols, values, chars)


# ---- R ---------------------------------------------------------------------------

def run_r(script):
    with tempfile.NamedTemporaryFile("w", suffix=".R", delete=False) as f:
        f.write(script)
    try:
        out = subprocess.run(["Rscript", "--vanilla", f.name], capture_output=True, text=True,
                             check=True).stdout
    finally:
        os.unlink(f.name)
    return out.split("\n")


R_PRELUDE = r"""
srt <- function(x) sort(x, method = "radix", na.last = FALSE)
emit <- function(x) {
  if (length(x) == 0) { cat("NONE\n"); return(invisible()) }
  if (is.character(x)) cat("C", paste0("[", x, "]"), "\n") else
    cat("N", ifelse(is.na(x), "NA", sprintf("%.17g", x)), "\n")
}
"""


def parse(line):
    line = line.strip()
    if line == "NONE":
        return None
    kind, _, rest = line.partition(" ")
    if kind == "C":
        return ("C", [t[1:-1] for t in rest.split()])
    return ("N", [None if t == "NA" else float(t) for t in rest.split()])


def qor_expect(r, row=True, rows=None, cols=None):
    """The QOR literal of an R result, a row vector unless a shape is given."""
    if r is None:
        return None
    kind, values = r
    f = qstr if kind == "C" else qnum
    if rows is None:
        rows, cols = (1, len(values)) if row else (len(values), 1)
    parts = [values[i * cols:(i + 1) * cols] for i in range(rows)]
    return "{" + ", ".join(" ".join(f(v) for v in p) for p in parts) + "}"


# ---- Cases -----------------------------------------------------------------------

def set_cases():
    cases = []  # (qor function, qor args, R expression)
    for fn in ["UNION", "UNIQUE", "XSECT"]:
        for nargs in list(range(1, 16)) + [2, 3, 2, 3, 2, 2, 3, 4]:
            chars = rnd.random() < 0.4
            width = None
            # Intersections need few distinct values to be non-empty.
            small = fn == "XSECT"
            args = [argument(chars, domain=4 if small else 30, special=0.3 if small else 0.1,
                             width=rnd.randrange(1, 4) if small else None,
                             allow_empty=(not small or rnd.random() < 0.05),
                             alphabet="aB" if small else ALPHABET)
                    for _ in range(nargs)]
            if fn == "XSECT":
                rexpr = "Reduce(intersect, list(%s))" % ", ".join(a.r() for a in args)
            else:
                rexpr = "Reduce(union, list(%s))" % ", ".join(a.r() for a in args)
            cases.append((fn, args, "srt(unique(%s))" % rexpr))
    for _ in range(24):
        chars = rnd.random() < 0.4
        a = argument(chars, domain=15)
        b = argument(chars, domain=15)
        cases.append(("SETDIF", [a, b], "srt(setdiff(%s, %s))" % (a.r(), b.r())))
    return cases


def write():
    cases = set_cases()
    script = [R_PRELUDE]
    for _, _, rexpr in cases:
        script.append("emit(%s)" % rexpr)

    # ELEMENT
    elem = []
    for _ in range(20):
        chars = rnd.random() < 0.4
        x = argument(chars, domain=10, allow_empty=False)
        s = argument(chars, domain=10)
        elem.append((x, s))
        script.append("emit(as.numeric(%s %%in%% %s))" % (x.r(), s.r()))

    # COUNTUNIQUE
    counts = []
    for _ in range(12):
        chars = rnd.random() < 0.4
        x = argument(chars, domain=6, special=0.2, allow_empty=False)
        counts.append(x)
        m = x.rmatrix()
        script.append("m <- %s" % m)
        script.append("emit(as.numeric(length(unique(as.vector(m)))))")
        script.append("emit(as.numeric(apply(m, 1, function(r) length(unique(r)))))")
        script.append("emit(as.numeric(apply(m, 2, function(r) length(unique(r)))))")

    # BIN: cut vectors (with open ends) and scalar counts
    bins = []
    for i in range(16):
        x = argument(False, domain=40, special=0.1, allow_empty=False)
        x.values = [None if v is None else v - 10 for v in x.values]
        method = rnd.choice(["LEFT", "RIGHT"])
        if i % 4 == 3:
            k = rnd.choice([1, 2, 3, 2.5, 7])
            # Equal bins need a spread of non-special values.
            x = Arg(1, 7, [number(40, 0.15) for _ in range(5)] + [-10.0, 29.0], False)
            bins.append((x, None, k, method))
            script.append("x <- %s; lo <- min(x, na.rm = TRUE); hi <- max(x, na.rm = TRUE);"
                          " K <- floor(%r + 1) - 1; cuts <- lo + (0:K) * ((hi - lo) / K)"
                          % (x.r(), float(k)))
        else:
            m = rnd.randrange(2, 7)
            cuts = sorted(rnd.sample(range(-12, 32), m))
            lo_open = rnd.random() < 0.3
            hi_open = rnd.random() < 0.3
            qcuts = [qnum(c) for c in cuts]
            rcuts = [repr(float(c)) for c in cuts]
            if lo_open:
                qcuts[0], rcuts[0] = ".M", "-Inf"
            if hi_open:
                qcuts[-1], rcuts[-1] = rnd.choice([".I", ".P"]), "Inf"
            bins.append((x, "{" + " ".join(qcuts) + "}", None, method))
            script.append("x <- %s; cuts <- c(%s); K <- length(cuts) - 1" % (x.r(), ",".join(rcuts)))
        left_open = "TRUE" if method == "RIGHT" else "FALSE"
        script.append("b <- findInterval(x, cuts, rightmost.closed = TRUE, left.open = %s);"
                      " b[b < 1 | b > K | is.na(x)] <- NA; emit(as.numeric(b))" % left_open)

    # TABULATE
    tabs = []
    for _ in range(12):
        chars = rnd.random() < 0.4
        x = argument(chars, domain=8, special=0.2, allow_empty=False)
        tabs.append(x)
        if chars:
            script.append("x <- %s; miss <- x == ''; u <- srt(unique(x[!miss]));"
                          " t <- table(factor(x[!miss], levels = u))" % x.r())
        else:
            script.append("x <- %s; miss <- is.na(x); u <- srt(unique(x[!miss]));"
                          " t <- table(factor(x[!miss], levels = u))" % x.r())
        script.append("emit(u); emit(as.numeric(t)); emit(as.numeric(sum(miss)))")

    out = [l for l in run_r("\n".join(script)) if l.strip() != ""]
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return parse(out[pos - 1])

    lines = [
        "/* Generated by make_reference.py from R's results; do not edit. */",
        "/* same(got, want): 1 when got has want's type, shape and elements",
        "   (special values equal, character elements up to trailing blanks);",
        "   a want without value asks for a got without value. */",
        "start same(got, want);",
        "  if type(want) = 'U' then return (type(got) = 'U');",
        "  if type(got) ^= type(want) then return (0);",
        "  if nrow(got) ^= nrow(want) | ncol(got) ^= ncol(want) then return (0);",
        "  return (all(got = want));",
        "finish;",
        "",
    ]
    groups = {}
    for fn, args, _ in cases:
        want = qor_expect(take())
        call = "%s(%s)" % (fn, ", ".join(a.qor() for a in args))
        groups.setdefault(fn, []).append((call, want))
    for fn in ["UNION", "UNIQUE", "XSECT", "SETDIF"]:
        lines.append("/* %s against R */" % fn)
        lines.append("ok = {};")
        for call, want in groups[fn]:
            lines.append("free r w; r = %s;" % call)
            if want is not None:
                lines.append("w = %s;" % want)
            lines.append("ok = ok || same(r, w);")
        lines.append("print (ok[+]) (ncol(ok));")
        lines.append("")

    lines.append("/* ELEMENT against %in% */")
    lines.append("ok = {};")
    for x, s in elem:
        want = take()
        lines.append("r = element(%s, %s); w = %s;" % (x.qor(), s.qor(),
                                                        qor_expect(want, rows=x.rows, cols=x.cols)))
        lines.append("ok = ok || same(r, w);")
    lines.append("print (ok[+]) (ncol(ok));")
    lines.append("")

    lines.append("/* COUNTUNIQUE against length(unique()) over the matrix, its rows, its columns */")
    lines.append("ok = {};")
    for x in counts:
        a, r, c = take(), take(), take()
        lines.append("x = %s;" % x.qor())
        lines.append("ok = ok || same(countunique(x), %s) || same(countunique(x, 'ROW'), %s)"
                     " || same(countunique(x, 'col'), %s);"
                     % (qor_expect(a), qor_expect(r, row=False), qor_expect(c)))
    lines.append("print (ok[+]) (ncol(ok));")
    lines.append("")

    lines.append("/* BIN against findInterval */")
    lines.append("ok = {};")
    for x, cutsq, k, method in bins:
        want = take()
        b = cutsq if cutsq is not None else qnum(k)
        lines.append("r = bin(%s, %s, '%s'); w = %s;" % (x.qor(), b, method,
                                                           qor_expect(want, rows=x.rows, cols=x.cols)))
        lines.append("ok = ok || same(r, w);")
    lines.append("print (ok[+]) (ncol(ok));")
    lines.append("")

    lines.append("/* TABULATE against table(), without and with the missing level */")
    lines.append("ok = {};")
    for x in tabs:
        u, t, miss = take(), take(), take()
        nmiss = int(miss[1][0])
        lines.append("x = %s;" % x.qor())
        lines.append("free lv fq; call tabulate(lv, fq, x);")
        if u is None:
            lines.append("ok = ok || (type(lv) = 'U') || (type(fq) = 'U');")
        else:
            lines.append("ok = ok || same(lv, %s) || same(fq, %s);" % (qor_expect(u), qor_expect(t)))
        lines.append("free lv fq; call tabulate(lv, fq, x, 'MISSING');")
        if nmiss > 0:
            blank = "' '" if x.chars else "."
            lv = [blank] + ([] if u is None else qor_expect(u)[1:-1].split(" "))
            fq = [str(nmiss)] + ([] if t is None else [qnum(v) for v in t[1]])
            lines.append("ok = ok || same(lv, {%s}) || same(fq, {%s});" % (" ".join(lv), " ".join(fq)))
        else:
            lines.append("ok = ok || same(lv, %s) || same(fq, %s);" % (qor_expect(u), qor_expect(t)))
    lines.append("print (ok[+]) (ncol(ok));")

    with open(os.path.join(HERE, "reference.qor"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write()
