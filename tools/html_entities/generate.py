#!/usr/bin/python3
"""Writes src/pipeline/mime/html_entities.inc: the named character references of the WHATWG
HTML standard (its entities.json), as Python's html.entities module holds them (Debian's
libpython3 standard library). Run from the top of the repository:

    /usr/bin/python3 tools/html_entities/generate.py > src/pipeline/mime/html_entities.inc
"""

import html.entities

PER_LINE = 4


def main():
    names = sorted(html.entities.html5, key=lambda name: name.encode())
    entries = []
    for name in names:
        points = [ord(c) for c in html.entities.html5[name]]
        assert 1 <= len(points) <= 2, name
        second = points[1] if len(points) == 2 else 0
        entries.append('{ "%s", 0x%X, 0x%X }' % (name, points[0], second))
    print("// Generated from the WHATWG named character references (%d names, with and without \";\"" % len(entries))
    print("// as the standard lists them) by, from the top of the repository:")
    print("//   /usr/bin/python3 tools/html_entities/generate.py > src/pipeline/mime/html_entities.inc")
    print("// One entry: the name as written after \"&\", then one or two code points (0: none).")
    for i in range(0, len(entries), PER_LINE):
        print(", ".join(entries[i:i + PER_LINE]) + ",")


if __name__ == "__main__":
    main()
