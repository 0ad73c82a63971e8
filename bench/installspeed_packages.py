#!/usr/bin/env python3
"""Writes package directories for the installation benchmarks.

    installspeed_packages.py ROOT --sizes-kib K1,K2,...
    installspeed_packages.py ROOT --count N --min-kib A --max-kib B --total-mib T

One package per size, named p0000, p0001, ..., each with a Default package.xml
and one data file of that size, half text and half random bytes, so that the
archives compress somewhat like real programs. The second form spreads N sizes
geometrically from A to B KiB and stretches the sizes between the two ends so
that they add up to T MiB. Prints the sizes in KiB, one line.
"""

import argparse
import os
import random
import sys

BLOCK = 65536


def spread(count, low, high, total):
    if count == 1:
        return [total]
    ratio = (high / low) ** (1.0 / (count - 1))
    sizes = [low * ratio ** i for i in range(count)]
    inner = sum(sizes[1:-1])
    wanted = total - low - high
    if inner > 0 and wanted > 0:
        sizes = [sizes[0]] + [s * wanted / inner for s in sizes[1:-1]] + [sizes[-1]]
    return [max(1, int(round(s))) for s in sizes]


def write_data(path, size_kib, rng, text):
    remaining = size_kib * 1024
    block = 0
    with open(path, "wb") as out:
        while remaining > 0:
            length = min(BLOCK, remaining)
            if block % 2:
                out.write(os.urandom(length))
            else:
                start = rng.randrange(len(text) - length)
                out.write(text[start:start + length])
            remaining -= length
            block += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--sizes-kib")
    parser.add_argument("--count", type=int)
    parser.add_argument("--min-kib", type=float)
    parser.add_argument("--max-kib", type=float)
    parser.add_argument("--total-mib", type=float)
    args = parser.parse_args()
    if args.sizes_kib:
        sizes = [int(s) for s in args.sizes_kib.split(",")]
    elif None not in (args.count, args.min_kib, args.max_kib, args.total_mib):
        sizes = spread(args.count, args.min_kib, args.max_kib, args.total_mib * 1024)
    else:
        parser.error("give --sizes-kib or all of --count, --min-kib, --max-kib, --total-mib")

    rng = random.Random(25)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    text = b" ".join(rng.choice(words) for _ in range(200000))
    for index, size in enumerate(sizes):
        name = "p%04d" % index
        meta = os.path.join(args.root, name, "meta")
        data = os.path.join(args.root, name, "data")
        os.makedirs(meta)
        os.makedirs(data)
        with open(os.path.join(meta, "package.xml"), "w") as out:
            out.write("<?xml version=\"1.0\"?>\n<Package><DisplayName>%s</DisplayName>"
                      "<Description>Benchmark package %s</Description><Version>1.0</Version>"
                      "<ReleaseDate>2024-01-01</ReleaseDate><Default>true</Default></Package>\n"
                      % (name, name))
        write_data(os.path.join(data, "%s.bin" % name), size, rng, text)
    print(",".join(str(s) for s in sizes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
