#!/usr/bin/env python3
"""Fails when a message number used in the code has no catalogue text.

Scans every C++ source outside the build trees for literal uses of the
message services, hkMessage(G, N ...), hkSupMessagef(G, N ...),
hkMsgPrint, hkMsgPut, hkDiagCall7, hkMsgTextGet, hkTextFromMsg and
hkTextFromMsgArg, the message numbers kept in tables as HkMsgRef{G, N},
and the named
numbers of the headers in NAMED, and checks each (group, number) against
the rows of platform/supervisor/catalogue.cpp.
"""

import os
import re
import sys

USE = re.compile(
    r"\b(hkMessage|hkSupMessagef|hkSupMessage|hkMsgPrint|hkMsgPut|hkDiagCall7|hkMsgTextGet"
    r"|hkTextFromMsg|hkTextFromMsgArg)"
    r"\(\s*(\d+)\s*,\s*(\d+)\s*[,)]"
    r"|\b(HkMsgRef)\{\s*(\d+)\s*,\s*(\d+)\s*\}")
ROW = re.compile(r"\{\s*(\d+)\s*,\s*(\d+)\s*,\s*[EWNP]\s*,")
SKIP_DIRS = {".git", "tests"}
# Headers whose enumerators name message numbers of one group.
NAMED = [
    ("platform/parse/parse_messages.h", 179, re.compile(r"\bHK_PARSE_MSG_(?!GROUP\b)\w+\s*=\s*(\d+)")),
    ("platform/supervisor/catalogue.h", 179, re.compile(r"\bHK_MSG_(?!GROUP_)\w+\s*=\s*(\d+)")),
    ("nlp/calls/nlpmessages.h", 178, re.compile(r"\bNLP_MSG_\w+\s*=\s*(\d+)")),
    ("nlp/calls/nlpmessages.h", 179, re.compile(r"\bNLP_MSG179_\w+\s*=\s*(\d+)")),
]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    catalogue = os.path.join(root, "platform", "supervisor", "catalogue.cpp")
    with open(catalogue, encoding="utf-8") as f:
        known = {(int(g), int(n)) for g, n in ROW.findall(f.read())}
    missing = []
    for rel, group, pattern in NAMED:
        path = os.path.join(root, rel)
        with open(path, encoding="utf-8") as f:
            for lineno, line in enumerate(f, 1):
                for m in pattern.finditer(line):
                    key = (group, int(m.group(1)))
                    if key not in known:
                        missing.append((path, lineno, key))
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames
                       if d not in SKIP_DIRS and not d.startswith("build")]
        for name in filenames:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    for m in USE.finditer(line):
                        g, n = (m.group(2), m.group(3)) if m.group(1) else (m.group(5), m.group(6))
                        key = (int(g), int(n))
                        if key not in known:
                            missing.append((path, lineno, key))
    for path, lineno, (g, n) in missing:
        print(f"{os.path.relpath(path, root)}:{lineno}: message ({g},{n}) has no catalogue text")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
