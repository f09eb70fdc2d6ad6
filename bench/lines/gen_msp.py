#!/usr/bin/env python3
"""Writes an MSP-like library of about the requested size (default 1 GiB)."""
import random
import sys

path = sys.argv[1]
target = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
rng = random.Random(7)

def record(i):
    n = rng.randint(20, 120)
    mzs = sorted(rng.sample(range(30, 600), n))
    lines = [
        f"Name: Compound {i} {rng.choice(['acid', 'ester', 'amine', 'ketone'])}",
        f"Synonym: $:00in-source",
        f"Synonym: Alias {i}",
        f"Formula: C{rng.randint(1, 40)}H{rng.randint(1, 80)}N{rng.randint(0, 6)}O{rng.randint(0, 9)}",
        f"MW: {rng.randint(30, 900)}",
        f"CAS#: {rng.randint(50, 9999999)}",
        f"DB#: {i}",
        "Comments: \"Mz_exact=%.4f\" \"Parent=%.4f\" \"Charge=1\" \"Instrument=Q-TOF\" \"|RI:%d\""
        % (rng.uniform(50, 900), rng.uniform(50, 900), rng.randint(500, 3000)),
        f"Num Peaks: {n}",
    ]
    lines += [f"{mz}.{rng.randint(0, 9999):04d} {rng.randint(1, 999)}" for mz in mzs]
    return "\n".join(lines) + "\n\n"

chunk = "".join(record(i) for i in range(4000)).encode()
written = 0
with open(path, "wb") as f:
    while written < target:
        part = chunk[: target - written]
        f.write(part)
        written += len(part)
print(f"{path}: {written} bytes")
