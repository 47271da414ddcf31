"""Makes the zip archives the PACKAGE INSTALL tests use.

As a test setup: archives.py NAME=DIR ...  The archives go into the
library ARCH, with ARCH/paths.qor, which sets a variable to the path of
each (for operands that are expressions). The hostile archives are made by
hostile(dir), which the corpus driver (hostile.py) calls.

Names are written as raw bytes (RawInfo), so that a name may hold any byte.
"""

import os
import struct
import sys
import warnings
import zipfile

HEADER = b"# VYX/QOR Package Information File Format 1.0\n"
BIG = bytes(range(256)) * (3 * 4096 + 7)  # over 3 MiB, no multiple of a piece


class RawInfo(zipfile.ZipInfo):
    """An entry whose stored name is the given bytes, exactly."""

    def __init__(self, raw, mode=None, **kw):
        super().__init__(raw.decode("latin-1").replace("\0", "\1"), **kw)
        self.raw = raw
        self.compress_type = zipfile.ZIP_DEFLATED
        if mode is not None:
            self.create_system = 3
            self.external_attr = mode << 16

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def make(path, entries):
    """entries: (raw name, bytes) or (raw name, bytes, unix mode)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are made on purpose
        for e in entries:
            z.writestr(RawInfo(e[0], *e[2:]), e[1])
    return path


def info(name, more=b""):
    return (b"info.txt", HEADER + b"Name: " + name + b"\n" + more)


def good(d):
    """The archives that install, and those refused for what they name."""
    paths = {}
    paths["mypkg_zip"] = make(os.path.join(d, "Mypkg.ZIP"), [
        info(b"MyPkg", b"Version: 1.2\nDescription: Installed from an archive\nSourceFiles: run.qor\n"),
        (b"source/", b""),
        (b"source/run.qor", b"mypkg_ran = 1;\n"),
        (b"help/en/", b""),
        (b"help/en/topic.txt", b"a topic\n"),
        (b"help/MyPkg.txt", b"MYPKG\nInstalled whole.\n"),
        (b"data/", b""),
        (b"big/blob.bin", BIG),
    ])
    paths["fromref_zip"] = make(os.path.join(d, "fromref.zip"), [info(b"fromref")])
    paths["dirs_zip"] = make(os.path.join(d, "dirs.zip"), [info(b"dirs"), (b"help/en/", b"")])
    paths["expr_zip"] = make(os.path.join(d, "sub", "expr.zip"), [
        info(b"expr", b"SourceFiles: e.qor\n"), (b"source/e.qor", b"expr_ran = 2;\n")])
    paths["zipped_zip"] = make(os.path.join(d, "a.zipped", "x.zip"), [info(b"a")])
    paths["other_zip"] = make(os.path.join(d, "other.zip"), [
        info(b"someone"), (b"source/s.qor", b"x = 1;\n")])
    paths["noinfo_zip"] = make(os.path.join(d, "noinfo.zip"), [(b"help/", b"")])
    paths["badname_zip"] = make(os.path.join(d, "9bad.zip"), [info(b"9bad")])
    paths["arch_dir"] = d
    with open(os.path.join(d, "paths.qor"), "w") as f:
        for var, p in sorted(paths.items()):
            f.write('%s = "%s";\n' % (var, p))
    return paths


def patch(path, edit):
    """Rewrites fields of the local and central headers of the first entry.

    edit(header bytearray, field offsets) changes the header in place; the
    offsets name crc, compressed and uncompressed sizes, and flags."""
    data = bytearray(open(path, "rb").read())
    local = data.find(b"PK\x03\x04")
    central = data.find(b"PK\x01\x02")
    edit(data, local, {"flags": 6, "crc": 14, "csize": 18, "usize": 22})
    edit(data, central, {"flags": 8, "crc": 16, "csize": 20, "usize": 24})
    with open(path, "wb") as f:
        f.write(data)
    return path


def set32(field, value):
    return lambda data, at, off: struct.pack_into("<I", data, at + off[field], value)


def hostile(d, target):
    """Archives that must leave nothing behind: (file, what, "message word").

    The run must log the message (group-number) in a line that holds the word.

    `target` is an absolute path (in the test's scratch tree) that an
    absolute entry name points at."""
    i = info(b"evil")
    cases = []

    def add(name, what, message, entries):
        cases.append((make(os.path.join(d, name), entries), what, message))

    for k, (what, raw) in enumerate([
            ("../x", b"../x"), ("a/../../x", b"a/../../x"), ("an absolute name", target.encode()),
            ("a\\..\\x", b"a\\..\\x"), ("a backslash", b"source\\x"), ("an empty component", b"source//x"),
            ("a . component", b"./x")]):
        add("name%d/evil.zip" % k, what, "179-812", [i, (b"source/ok", b"ok"), (raw, b"out")])
    add("nul/evil.zip", "a NUL", "179-810 NUL", [i, (b"a\x00/../../x", b"out")])
    add("dup/evil.zip", "duplicate names", "179-810 same name", [i, (b"x", b"1"), (b"x", b"2")])
    add("link/evil.zip", "a link", "179-810 neither a file", [i, (b"data/l", b"/etc", 0o120777)])
    add("fifo/evil.zip", "a FIFO", "179-810 neither a file", [i, (b"data/f", b"", 0o010644)])
    cases.append((patch(make(os.path.join(d, "enc", "evil.zip"), [(b"info.txt", b"secret")]),
                        lambda data, at, off: struct.pack_into("<H", data, at + off["flags"], 1)),
                  "an encrypted entry", "179-810 encrypted"))
    cases.append((patch(make(os.path.join(d, "crc", "evil.zip"), [(b"source/s.qor", b"x = 1;\n" * 50), i]),
                        set32("crc", 0x12345678)), "a CRC mismatch", "179-811 checksum"))
    trunc = make(os.path.join(d, "trunc", "evil.zip"), [i, (b"source/s.qor", b"x = 1;\n" * 500)])
    with open(trunc, "r+b") as f:
        f.truncate(os.path.getsize(trunc) // 2)
    cases.append((trunc, "a truncated archive", "179-810 damaged"))
    nozip = os.path.join(d, "nozip", "evil.zip")
    os.makedirs(os.path.dirname(nozip))
    with open(nozip, "wb") as f:
        f.write(b"PK but not a zip archive at all\n" * 10)
    cases.append((nozip, "a file that is no zip", "179-810 damaged"))
    # Declared as 1000 bytes, 300 MiB of zeros when inflated.
    cases.append((patch(make(os.path.join(d, "bomb", "evil.zip"), [(b"data/zeros", bytes(300 << 20)), i]),
                        set32("usize", 1000)), "an entry inflating past its size", "179-811 declares"))
    cases.append((patch(make(os.path.join(d, "huge", "evil.zip"), [(b"data/big", b"small"), i]),
                        set32("usize", 300 << 20)), "an entry declared past the limit", "179-810 268435456"))
    add("many/evil.zip", "20000 entries", "179-810 10000", [i] + [(b"d/%05d" % k, b"") for k in range(20000)])
    add("longpath/evil.zip", "a file path past 1023", "179-813 1023", [i, (b"d/" + b"f" * 1020, b"x")])
    add("longdir/evil.zip", "a directory past 260", "179-813 260", [i, (b"d" * 250 + b"/e" * 20 + b"/f", b"x")])
    add("wide/evil.zip", "a name past 1023", "179-813 1023", [i, (b"f" * 1100, b"x")])
    return cases


def main():
    libs = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
    if "ARCH" in libs:
        good(libs["ARCH"])


if __name__ == "__main__":
    main()
