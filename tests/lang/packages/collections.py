"""Makes the package collections the PACKAGE tests use.

Run as: collections.py [KIND ...] NAME=DIR ...  Every NAME=DIR is a scratch
library; PRIV, PUB and SYS receive the Private, Public and System fixture
packages. WORK receives the Private packages in
WORK/QORPACKAGEPRIVATE. KINDs add hostile or odd packages: "corpus" (binary
and overlong information files, names that leave the package, a link),
"sentinel" (a file beside the collections that nothing may touch).
"""

import os
import sys

HEADER = b"# VYX/QOR Package Information File Format 1.0"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def package(root, name, info, files=None, dirs=("data", "help", "source")):
    for d in dirs:
        os.makedirs(os.path.join(root, name, d), exist_ok=True)
    if info is not None:
        write(os.path.join(root, name, "info.txt"), info)
    for rel, data in (files or {}).items():
        write(os.path.join(root, name, rel), data)


def private(root):
    package(root, "alpha", HEADER + b"""
Name: alpha
Title: The first package
Description: A package whose description
  runs over two lines
Author: A. Writer
Version: 1.10
RequiresQOR: 0.1
# a comment between items
SourceFiles: first.qor=latin1
  second.qor
""", {
        "source/first.qor": "alpha_first = \"caf\xe9\";\nprint alpha_first;\n".encode("latin-1"),
        "source/second.qor": b"alpha_second = alpha_first || \"!\";\nprint alpha_second;\n",
        "help/alpha.txt": b"ALPHA\n\nThe first package.\n",
    })
    # No Version, no SourceFiles; the Name item in another case than the directory.
    package(root, "Beta_two", HEADER + b"\r\nName: Beta_two\r\nDescription: CR LF lines\r\n", {
        "help/Beta_two.txt": b"",
    })
    package(root, "cappa", HEADER + b"\rName:cappa\rVersion : 2.0.1\rSourceFiles: c.qor\r", {
        "source/c.qor": b"cappa_loaded = 1;\n",
    })
    # Lines that are not packages.
    package(root, "9lives", HEADER + b"\nName: 9lives\n")
    package(root, "badhead", b"# VYX/QOR Package Information File Format 1.\nName: badhead\n")
    package(root, "badver", HEADER + b"\nName: badver\nVersion: 1.x\n")
    # Only a Name: no Version, no RequiresQOR, no SourceFiles; an empty help file.
    package(root, "nosrc", HEADER + b"\nName: nosrc\n", {"help/nosrc.txt": b""})
    write(os.path.join(root, "notes.txt"), b"a file, not a package\n")


def public(root):
    package(root, "alpha", HEADER + b"\nName: alpha\nVersion: 1.9\n")
    package(root, "delta", HEADER + b"\nName: delta\nVersion: 1.9\nSourceFiles: d.qor\n", {
        "source/d.qor": b"delta_loaded = 1;\n",
    })


def system(root):
    os.makedirs(root, exist_ok=True)


def corpus(root):
    # Binary bytes and NULs in the values; a file over the read buffer.
    package(root, "binary", HEADER + b"\nName: binary\nDescription: a\x00b\x01\xff end\n")
    package(root, "huge", HEADER + b"\nName: huge\n" + b"# filler\n" * 2000)
    package(root, "longkey", HEADER + b"\nName: longkey\n" + b"K" * 32 + b": v\n")
    # Source and help names that point outside the package.
    package(root, "escape", HEADER + b"\nName: escape\nSourceFiles: ../../outside.qor\n")
    package(root, "absolute", HEADER + b"\nName: absolute\nSourceFiles: /etc/hostname\n")
    package(root, "helpout", HEADER + b"\nName: ../../outside\n")
    # A package holding a link to a directory outside it: removing the
    # package removes the link, never what it points to.
    package(root, "linked", HEADER + b"\nName: linked\n")
    os.symlink(os.path.join(root, "alpha", "source"), os.path.join(root, "linked", "data", "link"))


def main():
    kinds = [a for a in sys.argv[1:] if "=" not in a]
    libs = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
    makers = {"PRIV": private, "PUB": public, "SYS": system}
    for name, d in libs.items():
        if name in makers:
            makers[name](d)
        if name == "WORK":
            # Collections without a directory option live under WORK.
            private(os.path.join(d, "QORPACKAGEPRIVATE"))
        if name == "PRIV" and "corpus" in kinds:
            corpus(d)
    if "sentinel" in kinds:
        for d in libs.values():
            write(os.path.join(os.path.dirname(d), "outside.qor"), b"sentinel = 1;\n")


main()
