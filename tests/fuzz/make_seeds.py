#!/usr/bin/env python3
"""Writes the seeds of the file-format fuzzers into tests/fuzz/seeds.

    make_seeds.py PATH-TO-QOR

ds/       data set members and their index files made by CREATE, APPEND,
          DELETE, INDEX and PURGE, in the data set fuzzer's framing (1, then
          the member, also as version 1 wrote it; or 3, the member's length,
          the member, its index file; or 5, the member's length, the member
          as a writer that died left it, its journal) and option texts (0,
          the open kind, the text)
catalog/  catalog entries: those catalog_entries.py writes (matrices,
          damaged entries, module entries) and those STORE writes, in the
          catalog fuzzer's framing (0 a matrix entry, 1 a module entry)
zip/      the archives of the PACKAGE INSTALL tests and the hostile corpus
          (those up to 64 KB)
krbx/     exchange files as R's side of the session writes them (hkIntR.R's
          writeKrbx): every kind of column, missing values, no rows
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lang", "storage"))
sys.path.insert(0, os.path.join(ROOT, "tests", "packages"))
import archives  # noqa: E402
import catalog_entries  # noqa: E402

MAX_SEED = 64 * 1024

DATASETS = {
    "numeric": "x = {1 2, 3 ., .A 4};\ncreate t.m from x[colname={a b}];\nappend from x;\nclose t.m;\n",
    "mixed": "id = {'a', 'bb', 'ccc'};\nv = {1, 2, 3};\ncreate t.m var {id v};\nappend;\nclose t.m;\n",
    "empty": "v = 1;\ncreate t.m var {v};\nclose t.m;\n",
    "deleted": "v = t(1:6);\ncreate t.m var {v};\nappend;\nclose t.m;\n"
               "edit t.m;\ndelete point {2 5};\nclose t.m;\n",
    "purged": "v = t(1:6);\nw = v # 2;\ncreate t.m var {v w};\nappend;\nclose t.m;\n"
              "edit t.m;\ndelete all where(v > 4);\npurge;\nclose t.m;\n",
    "index": "id = {'d', 'b', 'a', 'c', 'b'};\nv = {4, 2, 1, 3, 2};\ncreate t.m var {id v};\nappend;\n"
             "index id;\nclose t.m;\n",
    "indexes": "a = {3, 1, 2, 1};\nb = {'x', 'y', 'x', 'z'};\ncreate t.m var {a b};\nappend;\n"
               "index a b;\nclose t.m;\nedit t.m;\nappend var {a b};\nclose t.m;\n",
    "long": "s = repeat('abcdefgh', 1, 40);\nc = rowcat(s);\nn = 1:5;\ncreate t.m var {c n};\nappend;\nclose t.m;\n",
}

OPTIONS = [
    (0, "where=(v > 1) keep=v"),
    (1, "drop=a rename=(b=c) label='a label'"),
    (2, "where=(id in ('a' 'b') and v ^= .) obs=3 firstobs=2"),
]

STORE = {
    "matrices": "x = {1 2, 3 4};\ny = {'a' 'bb'};\nz = 5;\nreset storage=t.qorstor;\nstore x y z;\n",
    "modules": "start f(a, b=2); return (a + b); finish;\n"
               "start m; do i = 1 to 3; x = f(i); print x; end; finish;\n"
               "reset storage=t.qorstor;\nstore module=(f m);\n",
}


def run(qor, lib, program):
    path = os.path.join(lib, "..", "prog.qor")
    with open(path, "w") as f:
        f.write(program)
    r = subprocess.run([qor, "-L", "T=" + lib, path], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise SystemExit("the program failed:\n%s\n%s" % (program, r.stderr))


def fresh(dirpath):
    shutil.rmtree(dirpath, ignore_errors=True)
    os.makedirs(dirpath)


def safe(name):
    return "".join(c if c.isalnum() else "_" for c in name.lower())


def put(out, name, data):
    if len(data) <= MAX_SEED:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def killed_update(member, slots=2):
    """The member as a writer that died left it, with its journal: the
    header stamped and marked for an update, the first slots overwritten,
    their original bytes in the journal's one record."""
    nvars, reclen = struct.unpack_from("<II", member, 20)
    data = 512 + 448 * nvars
    count = struct.unpack_from("<Q", member, 32)[0]
    n = min(slots, count) * (1 + reclen)
    generation = struct.unpack_from("<Q", member, 344)[0] + 1
    journal = (b"QORDSJNL" + struct.pack("<II", 2, 1) + member[328:344]
               + struct.pack("<QQII", generation, len(member), 0, 0) + member[:512])
    journal += struct.pack("<I", zlib.crc32(journal))
    record = struct.pack("<QI", data, n)
    record += struct.pack("<I", zlib.crc32(member[data:data + n], zlib.crc32(record)))
    journal += record + member[data:data + n]
    m = bytearray(member)
    struct.pack_into("<I", m, 28, struct.unpack_from("<I", m, 28)[0] | 2)
    struct.pack_into("<QQ", m, 344, generation, len(journal))
    for k in range(data, data + n, 1 + reclen):
        m[k + 1:k + 1 + reclen] = b"\xff" * reclen
    struct.pack_into("<I", m, 508, zlib.crc32(bytes(m[512:data]), zlib.crc32(bytes(m[:508]))))
    return bytes(m), journal


def former_version(member):
    """The member as version 1 wrote it: no update stamp."""
    nvars = struct.unpack_from("<I", member, 20)[0]
    m = bytearray(member)
    struct.pack_into("<I", m, 8, 1)
    m[328:360] = bytes(32)
    struct.pack_into("<I", m, 508, zlib.crc32(bytes(m[512:512 + 448 * nvars]), zlib.crc32(bytes(m[:508]))))
    return bytes(m)


def datasets(qor, out, tmp):
    for name, program in DATASETS.items():
        lib = os.path.join(tmp, name)
        os.makedirs(lib)
        run(qor, lib, program)
        member = open(os.path.join(lib, "m.qds"), "rb").read()
        put(out, name, b"\x01" + member)
        put(out, name + "_v1", b"\x01" + former_version(member))
        sidecar = os.path.join(lib, "m.qdx")
        if os.path.exists(sidecar):
            put(out, name + "_index", b"\x03" + struct.pack("<I", len(member)) + member
                + open(sidecar, "rb").read())
        if struct.unpack_from("<Q", member, 32)[0] > 0:
            changed, journal = killed_update(member)
            put(out, name + "_journal", b"\x05" + struct.pack("<I", len(changed)) + changed + journal)
    for kind, text in OPTIONS:
        put(out, "options%d" % kind, bytes([0, kind]) + text.encode())


def entries(out, prefix, lib):
    for cat in sorted(c for c in os.listdir(lib) if c.lower().endswith(".qcat")):
        for entry in sorted(os.listdir(os.path.join(lib, cat))):
            path = os.path.join(lib, cat, entry)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            frame = b"\x01" if entry.upper().endswith(".QMOD") else b"\x00"
            put(out, "%s_%s" % (prefix, safe(entry)), frame + open(path, "rb").read())


def catalogs(qor, out, tmp):
    for kind in ("values", "corpus", "modules"):
        libs = {"STORLIB": os.path.join(tmp, kind)}
        getattr(catalog_entries, kind)(libs)
        entries(out, kind, libs["STORLIB"])
    for name, program in STORE.items():
        lib = os.path.join(tmp, "store_" + name)
        os.makedirs(lib)
        run(qor, lib, program)
        entries(out, "store", lib)


def zips(out, tmp):
    good = os.path.join(tmp, "good")
    bad = os.path.join(tmp, "hostile")
    os.makedirs(good)
    os.makedirs(bad)
    archives.good(good)
    archives.hostile(bad, os.path.join(tmp, "target"))
    for d in (good, bad):
        for root, _, files in os.walk(d):
            for f in sorted(files):
                data = open(os.path.join(root, f), "rb").read()
                if data[:2] == b"PK":
                    put(out, "%s_%s" % (os.path.basename(d), safe(f)), data)


NA_INT = -(1 << 31)
NA_REAL = 0x7FF00000000007A2  # R's NA_real_
NAN = float("nan")
INF = float("inf")

KRBX = {
    "doubles": [("x", 0, [1.5, -2.0, NA_REAL, NAN]), ("y", 0, [INF, -INF, 0.0, 1e300])],
    "integers": [("i", 1, [1, NA_INT, -7]), ("flag", 2, [1, 0, NA_INT])],
    "characters": [("s", 3, ["a", "\x1f", "caf\u00e9", ""]), ("n", 0, [1.0, 2.0, 3.0, 4.0])],
    "dates": [("d", 4, [0.0, 21915.0]), ("di", 6, [1, NA_INT]), ("t", 5, [0.5, NA_REAL]), ("ti", 7, [86400, 0])],
    "norows": [("x", 0, []), ("s", 3, [])],
    "nocolumns": [],
    "noname": [("", 0, [1.0])],
}


def krbx(columns):
    n = len(columns[0][2]) if columns else 0
    out = struct.pack("<8i", 1, len(columns), n, 0, 0, 0, 0, 0)
    for name, kind, values in columns:
        chr_ = 1 if kind == 3 else 0
        out += struct.pack("<8i", kind, chr_, 1, chr_, 0, 0, 0, 0) + name.encode() + b"\0"
        for v in values:
            if kind == 3:
                out += v.encode() + b"\0"
            elif kind in (1, 2, 6, 7):
                out += struct.pack("<i", v)
            elif isinstance(v, int):
                out += struct.pack("<Q", v)
            else:
                out += struct.pack("<d", v)
    return out


def exchange(out, tmp):
    for name, columns in KRBX.items():
        put(out, name, krbx(columns))


def main():
    qor = os.path.abspath(sys.argv[1])
    seeds = os.path.join(HERE, "seeds")
    with tempfile.TemporaryDirectory() as tmp:
        for kind, make in (("ds", lambda o, t: datasets(qor, o, t)),
                           ("catalog", lambda o, t: catalogs(qor, o, t)),
                           ("zip", zips),
                           ("krbx", exchange)):
            out = os.path.join(seeds, kind)
            fresh(out)
            work = os.path.join(tmp, kind)
            os.makedirs(work)
            make(out, work)
            print("%s: %d seeds" % (kind, len(os.listdir(out))))


if __name__ == "__main__":
    main()
