#!/usr/bin/env python3
# Seeds of fuzz_user_library: every library folder given is turned into one
# fuzz input (bench/fuzz/user_library_fuzz_input.h): its USER.DBU records,
# each followed by its accurate-peak, RIDATA and status records and its
# precursor key, and its logfile.txt. The store files are read as
# docs/library-format.md describes them.
#   user_library_seeds.py CORPUS LIBRARY...
import os
import struct
import sys

PAGE = 8192


def records(path):
    """Position -> body of every written record of a data file."""
    out = {}
    if not os.path.exists(path):
        return out
    data = open(path, "rb").read()
    end = struct.unpack_from("<I", data, 52)[0]
    at = PAGE
    while at + 24 <= end:
        alloc, length, _prev, state = struct.unpack_from("<IIIB", data, at)
        if state == 2:
            out[at] = data[at + 24:at + 24 + length]
        at += 24 + alloc
    return out


def keys(path):
    """(key, position) of every entry of an index, in key order."""
    out = []
    if not os.path.exists(path):
        return out
    data = open(path, "rb").read()
    key_length = struct.unpack_from("<I", data, 16)[0]
    pages = len(data) // PAGE
    for page in range(1, pages):
        base = page * PAGE
        kind, count = struct.unpack_from("<HH", data, base)
        if kind != 1:
            continue
        for i in range(count):
            at = base + 16 + i * (key_length + 4)
            key = data[at:at + key_length]
            pos = struct.unpack_from("<I", data, at + key_length)[0]
            out.append((key, pos))
    return out


def chunk(kind, body):
    body = body[:65535]
    return bytes([kind]) + struct.pack("<H", len(body)) + body


def find(folder, name):
    for f in os.listdir(folder):
        if f.lower() == name.lower():
            return os.path.join(folder, f)
    return os.path.join(folder, name)


def seed(folder):
    main = records(find(folder, "USER.DBU"))
    side = {}
    for kind, data, index in ((1, "mztxt.dbu", "mztxt.inu"), (2, "ridata.dbu", "ridata.inu"),
                              (3, "evalinfo.dbu", "evalinfo.inu")):
        bodies = records(find(folder, data))
        for key, pos in keys(find(folder, index)):
            side.setdefault(key[:4], []).append((kind, bodies.get(pos, b"")))
    prec = {}
    for key, pos in keys(find(folder, "precmz.inu")):
        prec.setdefault(pos, key[:4])
    out = bytes([0x06, 0, 0, 0, 0])
    for key, pos in keys(find(folder, "USER.INU")):
        if pos not in main:
            continue
        out += chunk(0, main[pos])
        for kind, body in side.get(key[:4].rjust(4, b"\0"), []):
            out += chunk(kind, body)
        if pos in prec:
            out += chunk(5, prec[pos])
        if len(out) > 60000:
            break
    log = find(folder, "logfile.txt")
    if os.path.exists(log):
        out += chunk(4, open(log, "rb").read()[:4000])
    return out


def main():
    corpus = sys.argv[1]
    for n, folder in enumerate(sys.argv[2:]):
        data = seed(folder)
        with open(os.path.join(corpus, "seed_%03d" % n), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
