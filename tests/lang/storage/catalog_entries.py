#!/usr/bin/env python3
"""Writes catalog entries for the storage tests, byte by byte.

    catalog_entries.py KIND NAME=DIR ...

KIND "values" puts matrices that no program can make (infinities, missing
values of every kind) into STORLIB.QORSTOR and makes an empty catalog
VYXHELP.QORMLIB; "corpus" fills STORLIB.QORSTOR with damaged entries, each
wrong in one way, and with files whose names are no entry names.

An entry file: the magic "QORCENTR", version (u16), the type (8 bytes), the
name (a length byte, then the name), the description (u16 length, text),
then records [u16 type][u32 length][bytes], all little-endian.
"""

import os
import struct
import sys

MAGIC = b"QORCENTR"
NAN_BITS = {".": 0xFFFFD10000000000, ".A": 0xFFFFBE0000000000, ".Z": 0xFFFFA50000000000,
            "._": 0xFFFFD20000000000}


def entry(name, records, etype=b"MATRIX  ", desc=b"QOR matrix", magic=MAGIC):
    out = magic + struct.pack("<H", 1) + etype + bytes([len(name)]) + name
    out += struct.pack("<H", len(desc)) + desc
    for rtype, data in records:
        out += struct.pack("<HI", rtype, len(data)) + data
    return out


def header(vtype, elem_len, rows, cols):
    return bytes(8) + bytes([0, vtype, 0, 0]) + struct.pack("<Iii", elem_len, rows, cols)


def numeric(name, rows, cols, values):
    data = b"".join(struct.pack("<d", v) if isinstance(v, float) else struct.pack("<Q", v) for v in values)
    return entry(name, [(2, header(ord("n"), 8, rows, cols)), (1, data)])


def catalog(libs, lib, member):
    path = os.path.join(libs[lib], member + ".qcat")
    os.makedirs(path, exist_ok=True)
    return path


def write(path, name, data):
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def values(libs):
    cat = catalog(libs, "STORLIB", "QORSTOR")
    inf = float("inf")
    write(cat, "INFS.MATRIX", numeric(b"INFS", 1, 3, [inf, -inf, 1.5]))
    write(cat, "MISS.MATRIX", numeric(b"MISS", 1, 4, [NAN_BITS[k] for k in (".", ".A", ".Z", "._")]))
    if "VYXHELP" in libs:
        catalog(libs, "VYXHELP", "QORMLIB")


def corpus(libs):
    cat = catalog(libs, "STORLIB", "QORSTOR")
    one = struct.pack("<d", 42.0)
    n11 = header(ord("n"), 8, 1, 1)
    bad = {
        # Frames and lengths.
        "TRUNCFRAME": entry(b"TRUNCFRAME", [(2, n11)]) + b"\x01\x00\x08",
        "PASTEND": entry(b"PASTEND", [(2, n11)]) + struct.pack("<HI", 1, 800) + one,
        "TOOLONG": entry(b"TOOLONG", [(2, n11), (1, one + one)]),
        "HDRLONG": entry(b"HDRLONG", [(2, n11 + bytes(8)), (1, one)]),
        "SHORT": entry(b"SHORT", [(2, header(ord("n"), 8, 2, 2)), (1, one + one)]),
        "LONGER": entry(b"LONGER", [(2, n11), (1, one), (1, one)]),
        # Record types.
        "WRONGREC": entry(b"WRONGREC", [(2, n11), (3, one)]),
        "HDRTYPE": entry(b"HDRTYPE", [(5, n11), (1, one)]),
        # What the header says.
        "BADTYPE": entry(b"BADTYPE", [(2, header(ord("x"), 8, 1, 1)), (1, one)]),
        "ELEM4": entry(b"ELEM4", [(2, header(ord("n"), 4, 1, 2)), (1, one)]),
        "NEGDIM": entry(b"NEGDIM", [(2, header(ord("n"), 8, -1, 1)), (1, one)]),
        "HUGE": entry(b"HUGE", [(2, header(ord("n"), 8, 100000, 100000)), (1, one)]),
        # 8 x 65536 x 8192 is 2**32: zero in 32 bits.
        "WRAPS": entry(b"WRAPS", [(2, header(ord("n"), 8, 65536, 8192)), (1, one)]),
        # The entry's own header.
        "BADMAGIC": entry(b"BADMAGIC", [(2, n11), (1, one)], magic=b"NOTANENT"),
        "NOHEADER": MAGIC + b"\x01",
    }
    for name, data in bad.items():
        write(cat, name + ".MATRIX", data)
    # A symbolic link to a good entry outside the catalog is not an entry.
    outside = os.path.join(libs["STORLIB"], "outside.bin")
    with open(outside, "wb") as f:
        f.write(numeric(b"LINKED", 1, 1, [7.0]))
    os.symlink(outside, os.path.join(cat, "LINKED.MATRIX"))
    # Names that no entry has: a blank, a lower-case letter, an escape of a
    # plain character, a stray dot. Listings skip them.
    for name in ("A B.MATRIX", "lower.MATRIX", "%41.MATRIX", "X%2.MATRIX", ".hidden.MATRIX"):
        write(cat, name, numeric(b"ODD", 1, 1, [1.0]))
    # Names that decode but that no symbol can have.
    write(cat, "%24DOLLAR.MATRIX", numeric(b"$DOLLAR", 1, 1, [1.0]))
    write(cat, "0ZERO.MATRIX", numeric(b"0ZERO", 1, 1, [2.0]))


def main():
    kind = sys.argv[1]
    libs = dict(a.split("=", 1) for a in sys.argv[2:])
    {"values": values, "corpus": corpus}[kind](libs)


if __name__ == "__main__":
    main()
