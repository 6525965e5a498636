#!/usr/bin/env python3
"""Copies a Windows program under a newer version of the same length, for the installer's test:
the newer release the update installs is the same program announcing another version.

    raise_version.py EXE OUT FROM TO

Every text of the version FROM in the file (its own texts, in single bytes, and its version
resource's, in UTF-16) becomes TO, and so do the numbers of the resource's fixed file information.
Fails, writing nothing, when the file holds no such text or no fixed file information."""
import os
import struct
import sys


def numbers(version):
    parts = [int(p) for p in version.split(".")]
    if len(parts) != 3 or any(p > 0xFFFF for p in parts):
        raise SystemExit(f"raise_version: {version} is not major.minor.patch")
    return parts


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    exe, out, old, new = sys.argv[1:]
    if len(old) != len(new):
        raise SystemExit("raise_version: the two versions must have the same length")
    data = bytearray(open(exe, "rb").read())
    counts = {}
    for name, before, after in (
        ("text", old.encode("ascii"), new.encode("ascii")),
        ("resource text", old.encode("utf-16-le"), new.encode("utf-16-le")),
    ):
        counts[name] = data.count(before)
        data = data.replace(before, after)
    # VS_FIXEDFILEINFO: its signature, then the structure's version, then the file's and the
    # product's version as two 32-bit halves each (major.minor, patch.build).
    # The signature's bytes may occur in the code too: the structure is where its version follows.
    signature = struct.pack("<IHH", 0xFEEF04BD, 0, 1)
    at = data.find(signature)
    if at < 0 or 0 in counts.values():
        raise SystemExit(f"raise_version: {exe} holds no version {old} to raise ({counts})")
    o_major, o_minor, o_patch = numbers(old)
    major, minor, patch = numbers(new)
    for field in (8, 16):  # file version, product version
        ms, ls = struct.unpack_from("<II", data, at + field)
        if ms != (o_major << 16 | o_minor) or ls >> 16 != o_patch:
            raise SystemExit(f"raise_version: the fixed file information of {exe} is not version {old}")
        struct.pack_into("<II", data, at + field, major << 16 | minor, patch << 16 | (ls & 0xFFFF))
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)


main()
