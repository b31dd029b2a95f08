#!/usr/bin/env python3
"""Checks the icon set that the build draws: the three PNGs by size, and the icns and ico
containers holding exactly those PNGs, so every icon shows the same pixels.
    icons_check.py ICON_DIR"""
import os
import struct
import sys

ICONS = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def read(name):
    with open(os.path.join(ICONS, name), "rb") as f:
        return f.read()


def png_size(data):
    """(width, height, colour type) of a PNG, or None."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    width, height, _, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, colour


PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
by_side = {}
for name, side in PNGS.items():
    data = read(name)
    check(png_size(data) == (side, side, 6), "%s: %r, expected %dx%d RGBA" % (name, png_size(data), side, side))
    by_side[side] = data

# icns: "icns", the big-endian total length, then (type, length with header, PNG) entries.
icns = read("icon.icns")
check(icns[:4] == b"icns", "icon.icns: no icns magic")
check(struct.unpack(">I", icns[4:8])[0] == len(icns), "icon.icns: the header's length is not the file's")
entries, at = {}, 8
while at + 8 <= len(icns):
    kind, length = icns[at:at + 4].decode("latin-1"), struct.unpack(">I", icns[at + 4:at + 8])[0]
    if not check(length >= 8 and at + length <= len(icns), "icon.icns: entry %s overruns the file" % kind):
        break
    entries[kind] = icns[at + 8:at + length]
    at += length
check(at == len(icns), "icon.icns: bytes after the last entry")
for kind, side in (("icp5", 32), ("ic07", 128), ("ic08", 256)):
    check(entries.get(kind) == by_side[side], "icon.icns: %s is not the %dx%d PNG" % (kind, side, side))

# ico: reserved 0, type 1, count, then 16-byte entries pointing at PNG images.
ico = read("icon.ico")
reserved, kind, count = struct.unpack("<HHH", ico[:6])
check((reserved, kind, count) == (0, 1, 3), "icon.ico: header %r" % ((reserved, kind, count),))
for i in range(count):
    width, height, colours, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", ico[6 + 16 * i:22 + 16 * i])
    side = width or 256
    check(height == width and colours == 0 and planes == 1 and bits == 32, "icon.ico: entry %d: %r" % (i, (width, height, colours, planes, bits)))
    check(side in by_side and ico[offset:offset + size] == by_side[side], "icon.ico: entry %d is not the %dx%d PNG" % (i, side, side))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("icon set ok")
