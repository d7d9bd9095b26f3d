#!/usr/bin/env python3
"""Wraps a PNG of at most 256 x 256 pixels into a one-image .ico file (an
icon entry may hold PNG data since Windows Vista): png-to-ico.py IN.png OUT.ico"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
    sys.exit(f"{sys.argv[1]}: not a PNG image")
width, height = struct.unpack(">II", data[16:24])
if not (0 < width <= 256 and 0 < height <= 256):
    sys.exit(f"{sys.argv[1]}: {width}x{height} is larger than an icon may be (256x256)")
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), 6 + 16)
with open(sys.argv[2], "wb") as out:
    out.write(header + entry + data)
