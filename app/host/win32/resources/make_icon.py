#!/usr/bin/env python3
"""Writes a Windows icon file holding one PNG image: make_icon.py <image.png> <out.ico>.

Windows reads PNG images inside icon files; the image is used as it is (up to 256 x 256)."""
import struct
import sys

png_path, ico_path = sys.argv[1], sys.argv[2]
with open(png_path, "rb") as f:
    png = f.read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{png_path} is no PNG image")
width, height = struct.unpack(">II", png[16:24])
if width > 256 or height > 256:
    sys.exit(f"{png_path} is larger than 256 x 256")
# The icon directory, one entry (0 stands for 256), then the image.
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
with open(ico_path, "wb") as f:
    f.write(header + entry + png)
