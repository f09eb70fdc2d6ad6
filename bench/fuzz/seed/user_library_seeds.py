#!/usr/bin/env python3
# Seeds of fuzz_user_library: every library folder given is turned into one
# fuzz input (bench/fuzz/user_library_fuzz_input.h): its USER.DBU records,
# each followed by its accurate-peak, RIDATA and status records and its
# precursor key, its structure files and its logfile.txt. The store files are
# read as docs/library-format.md describes them. Two hostile seeds follow
# from the first library: its evalinfo.inu declaring 1024-byte keys (the
# header's checksum made valid), and a library of 2-byte IDs whose USER.INU
# and MW.INU are swapped, read by the checker too.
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


HEAD = 14  # bytes before the chunks
FILES = ["USER.DBU", "USER.INU", "mztxt.dbu", "ridata.dbu", "evalinfo.dbu", "precmz.inu", "mztxt.inu",
         "ridata.inu", "evalinfo.inu", "MW.INU"]


def head(options, hostile=0, patch_file=0, patch_field=0, patch_value=0, swap=(0, 0)):
    return (bytes([options, 0, 0, 0, 0, hostile, patch_file, patch_field]) + struct.pack("<I", patch_value) +
            bytes(swap))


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
    out = b""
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
    structures, pointers = find(folder, "USRSTRUC.DB"), find(folder, "USRSTPTR.DBU")
    if os.path.exists(structures) and os.path.exists(pointers):
        out += chunk(6, open(structures, "rb").read()[:16000])
        out += chunk(7, open(pointers, "rb").read()[4:4000])
    return out


def first_record(body):
    """The chunks up to the second USER.DBU record."""
    at, end = 0, len(body)
    while at + 3 <= len(body):
        n = struct.unpack_from("<H", body, at + 1)[0]
        if body[at] % 8 == 0 and at > 0:
            end = at
            break
        at += 3 + n
    return body[:end]


def main():
    corpus = sys.argv[1]
    bodies = []
    for n, folder in enumerate(sys.argv[2:]):
        bodies.append(seed(folder))
        with open(os.path.join(corpus, "seed_%03d" % n), "wb") as f:
            f.write(head(0x06) + bodies[-1])
    if not bodies:
        return
    one = first_record(bodies[0]) + chunk(3, b"checked")
    hostile = {
        # evalinfo.inu (file 8) with a key length (field 1) of 1024.
        "hostile_evalinfo_1024_byte_keys": head(0x06, 0x01, 8, 1, 1024) + one,
        # 2-byte IDs; USER.INU (file 1) and MW.INU (file 9) swapped; checked.
        "hostile_mw_index_2_byte_keys": head(0x07, 0x06, swap=(1, 9)) + one,
    }
    for name, data in hostile.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
