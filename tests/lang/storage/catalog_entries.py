#!/usr/bin/env python3
"""Writes catalog entries for the storage tests, byte by byte.

    catalog_entries.py KIND NAME=DIR ...

KIND "values" puts matrices that no program can make (infinities, missing
values of every kind) into STORLIB.QORSTOR and makes an empty catalog
VYXHELP.QORMLIB; "corpus" fills STORLIB.QORSTOR with damaged entries, each
wrong in one way, and with files whose names are no entry names; "modules"
puts module entries there, a good one and damaged ones.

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


# ---- module entries ----------------------------------------------------------

def stmt(keyword, kind, pos=0, nxt=1, ops=0, arg=0, items=0, block=0, ref=b"", length=104):
    img = struct.pack("<Q", nxt) + keyword.ljust(8) + bytes([kind, 0, 0, 0]) + struct.pack("<i", pos)
    img += struct.pack("<QQQQQQ", ops, arg, 0xDEAD, items, block, 0xBEEF) + ref.ljust(32)
    return (ord("S"), img[:length] if length <= 104 else img + bytes(length - 104))


def name(text, length_byte=None):
    return (ord("N"), bytes([len(text) if length_byte is None else length_byte]) + text)


def item(num, itype=0, nxt=0, named=1, value=0xCAFE, word=0xF00D):
    return (ord("I"), struct.pack("<QhhIQQQ", nxt, num, itype, 0, named, value, word))


def literal(text, vtype=ord("c"), elem_len=None, rows=1, cols=1, data=None):
    elem_len = len(text) if elem_len is None else elem_len
    recs = [(ord("L"), struct.pack("<QBBHIii", 1, 0, vtype, 0, elem_len, rows, cols)), name(b"*LIT1001")]
    if data is None:
        data = text
    if data:
        recs.append((ord("M"), data))
    return recs


def op(code, nres, narg, capacity, nxt=0, opname=b"MOVE", length=None, slots=None):
    head = struct.pack("<QIIiiiiiiih", nxt, 0, 0x80, 0, 0, nres, narg, 0, capacity, 0, code)
    head += bytes(2) + opname.ljust(32)
    body = slots if slots is not None else bytes(16 * capacity)
    rec = head + body
    if length is not None:
        rec = (rec + bytes(max(0, length - len(rec))))[:length]
    return (ord("O"), rec)


def module(name_text, records):
    return entry(name_text, records, etype=b"QMOD    ", desc=b"QOR module")


def modules(libs):
    cat = catalog(libs, "STORLIB", "QORSTOR")
    start = lambda n, nxt=1: stmt(b"START", 24, pos=-(1 << 8 | 1), ref=n)
    finish = stmt(b"FINISH", 25, pos=-(3 << 8 | 1), nxt=0)
    # PRINT 'hello': an item with a literal, stale words in its image.
    hello = [stmt(b"PRINT", 12, pos=-(2 << 8 | 1), items=1), item(5), name(b"*LIT1001")] + literal(b"hello")
    good = [start(b"GOOD")] + hello + [finish]
    cases = {
        "GOOD": good,
        # An operation of the older layout (64-byte header) loads: x = 7.
        "OLDOP": [start(b"OLDOP"), stmt(b"ASSIGN", 1, pos=-(2 << 8 | 3), ops=1, arg=1), name(b"X"),
                  (ord("O"), struct.pack("<QIIiBBBBh", 0, 0, 0x0F00, -(2 << 8 | 3), 1, 1, 0x10, 0, 32)
                   + bytes(6) + b"MOVE".ljust(32) + struct.pack("<QQQQ", 1, 0, 1, 0)),
                  name(b"X"), name(b"*LIT1001")]
        + literal(b"", vtype=ord("n"), elem_len=8, data=struct.pack("<d", 7.0))
        + [stmt(b"PRINT", 12, pos=-(3 << 8 | 3), items=1), item(5), name(b"X"), finish],
        # Records after the last statement are never read.
        "AFTERLAST": [start(b"AFTERLAST")] + hello + [finish, (ord("Q"), b"junk"), (ord("S"), b"x")],
        # A first record of length 0: a module without statements.
        "EMPTY0": [(ord("S"), b"")],
        # Lengths and types of the statement record.
        "S100": [start(b"S100", 0)[:1] + (bytes(100),)],
        "STYPE": [(ord("Q"), bytes(104))],
        "S200": [stmt(b"START", 24, length=200)],
        # Names: over 39 characters, a length byte that disagrees.
        "NAMELONG": [start(b"NAMELONG"), stmt(b"PRINT", 12, items=1), item(5), name(b"N" * 40), finish],
        "NAMEBYTE": [start(b"NAMEBYTE"), stmt(b"PRINT", 12, items=1), item(5), name(b"ABC", 7), finish],
        # Literal headers.
        "LITTYPE": [start(b"LITTYPE"), stmt(b"PRINT", 12, items=1), item(5), name(b"*LIT1001")]
        + literal(b"x", vtype=ord("x")) + [finish],
        "LITELEM": [start(b"LITELEM"), stmt(b"PRINT", 12, items=1), item(5), name(b"*LIT1001")]
        + literal(b"abcd", vtype=ord("n"), elem_len=4) + [finish],
        "LITNEG": [start(b"LITNEG"), stmt(b"PRINT", 12, items=1), item(5), name(b"*LIT1001")]
        + literal(b"ab", rows=-1, data=b"") + [finish],
        "LITSHORT": [start(b"LITSHORT"), stmt(b"PRINT", 12, items=1), item(5), name(b"*LIT1001")]
        + literal(b"abcdef", data=b"abc") + [finish],
        "LITHUGE": [start(b"LITHUGE"), stmt(b"PRINT", 12, items=1), item(5), name(b"*LIT1001")]
        + literal(b"ab", elem_len=65536, rows=65536, data=b"") + [finish],
        # Operation counts against the capacity and the record's length.
        "OPCOUNTS": [start(b"OPCOUNTS"), stmt(b"ASSIGN", 1, ops=1), op(32, 2, 3, 3), finish],
        "OPCAP": [start(b"OPCAP"), stmt(b"ASSIGN", 1, ops=1), op(32, 1, 1, 2000, length=80), finish],
        "OPLEN": [start(b"OPLEN"), stmt(b"ASSIGN", 1, ops=1), op(32, 1, 1, 3, length=80 + 16 * 3 + 8), finish],
        "OPNEG": [start(b"OPNEG"), stmt(b"ASSIGN", 1, ops=1), op(32, -1, 1, 3), finish],
        # A stream cut inside a statement.
        "CUT": [start(b"CUT"), stmt(b"PRINT", 12, items=1), item(5)],
        # A WHERE tree with more right subtrees pending than any clause makes.
        "WHERE40": [start(b"WHERE40"), stmt(b"USE", 30, block=1)]
        + [(ord("W"), struct.pack("<QQQQ", 1, 1, 0xBAD, 0) + bytes(48))] * 40 + [finish],
        # Stale pointer and run-time words in a DO block and in a WHERE tree
        # (its node's parent and run-time words, its operand's links, handle
        # and attributes) are not taken over.
        "STALEDO": [start(b"STALEDO"), stmt(b"DO", 4, block=1),
                    (ord("D"), struct.pack("<QBBBB", 0xBAD, 0, 0, 7, 0) + bytes(4)
                     + struct.pack("<QQdd", 0, 0, 1e300, -1e300) + struct.pack("<QQ", 0, 0xBAD) * 5),
                    stmt(b"END", 11), finish],
        "STALEWHERE": [start(b"STALEWHERE"), stmt(b"USE", 30, block=1),
                       (ord("W"), struct.pack("<QQQQ", 0, 0, 0xBAD, 1) + struct.pack("<IhHQ", 0, 3, 0, 1)
                        + bytes(16) + struct.pack("<QQ", 0xBAD, 0xBAD)),
                       name(b"X"), item(5, named=1), name(b"*LIT1002"),
                       (ord("X"), struct.pack("<QQhHIQ", 0xBAD, 0xBAD, 0, 0, 0, 1) + struct.pack("<BBHIiiI", 0, ord("n"), 0, 8, 1, 1, 0)
                        + bytes(4) + struct.pack("<QQQii", 1, 0xBAD, 0xBAD, -1, 0)),
                       name(b"*LIT1002"), (ord("A"), struct.pack("<d", 3.0)), finish],
    }
    for n, records in cases.items():
        write(cat, n + ".QMOD", module(n.encode(), records))


def main():
    kind = sys.argv[1]
    libs = dict(a.split("=", 1) for a in sys.argv[2:])
    {"values": values, "corpus": corpus, "modules": modules}[kind](libs)


if __name__ == "__main__":
    main()
