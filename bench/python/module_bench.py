"""The tagrove module against plain Python on the same files, timed in
pairs in one run (each side first in turn), as medians of the pairs:

  open: open a 1,000,000-resource file and build {r.index: (r.name, r.size)}
        with tagrove, and with a plain-Python reader of the format (struct);
  read: read every resource of a 100,000-resource, 1 GB file with f.read,
        and with plain seek and read of the same ranges.

    module_bench.py DATGEN [--rounds N] [--resources N] [--keep DIR]

The files are written by datgen into a temporary folder (or DIR, kept for
the next run). Further arguments (Google Benchmark's, from scripts/bench)
are ignored.
"""

import argparse
import gc
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import tagrove


class PlainResource:
    __slots__ = ("index", "code", "tag", "name", "size", "data_pos", "flags")

    def __init__(self, index, code, tag, name, size, data_pos, flags):
        self.index, self.code, self.tag, self.name = index, code, tag, name
        self.size, self.data_pos, self.flags = size, data_pos, flags


def plain_load(path):
    """The format read with struct, as a script without the module would:
    the whole file at once, then the table and each name from memory."""
    with open(path, "rb") as f:
        data = f.read()
    count, = struct.unpack_from("<I", data, 20)
    data_base = (struct.unpack_from("<I", data, 32)[0] - 8) & 0xFFFFFFFF
    name_base, = struct.unpack_from("<I", data, 40)
    resources = []
    table = struct.iter_unpack("<4sIIII", data[64:64 + 20 * count])
    for index, (code, data_offset, name_offset, size, flags) in enumerate(table):
        if flags & 1:
            tag, name = "????", "???"
        else:
            pos = (name_offset + name_base) & 0xFFFFFFFF
            end = data.index(b"\0", pos + 4, pos + 4 + 33)
            tag = data[pos:pos + 4].split(b"\0", 1)[0].decode("latin-1")
            name = data[pos + 4:end].decode("latin-1")
        resources.append(PlainResource(index, code.split(b"\0", 1)[0].decode("latin-1"), tag,
                                       name, size, (data_offset + data_base) & 0xFFFFFFFF, flags))
    return resources


def open_with_module(path):
    with tagrove.open(path) as f:
        return {r.index: (r.name, r.size) for r in f}


def open_plain(path):
    return {r.index: (r.name, r.size) for r in plain_load(path)}


def read_with_module(path):
    total = 0
    with tagrove.open(path) as f:
        for r in f:
            total += len(f.read(r))
    return total


def read_plain(path, ranges):
    total = 0
    with open(path, "rb") as f:
        for pos, size in ranges:
            f.seek(pos)
            total += len(f.read(size))
    return total


def timed(function, *args):
    gc.collect()
    start = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - start, result


def paired(name, module_side, plain_side, rounds):
    """Each round times both sides, the module first in even rounds."""
    times = {"tagrove": [], "plain": []}
    ratios = []
    for i in range(rounds):
        sides = [("tagrove", module_side), ("plain", plain_side)]
        if i % 2:
            sides.reverse()
        got = {}
        for side, function in sides:
            seconds, result = timed(function)
            times[side].append(seconds)
            got[side] = result
        if got["tagrove"] != got["plain"]:
            sys.exit(f"module_bench: {name}: the two sides disagree")
        ratios.append(times["plain"][-1] / times["tagrove"][-1])
    print(f"{name}: tagrove {statistics.median(times['tagrove']):.3f} s, "
          f"plain Python {statistics.median(times['plain']):.3f} s, "
          f"plain/tagrove {statistics.median(ratios):.2f}x "
          f"(median of {rounds} pairs; min {min(ratios):.2f}x, max {max(ratios):.2f}x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("datgen")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--resources", type=int, default=1_000_000)
    parser.add_argument("--keep")
    options, _ = parser.parse_known_args()

    folder = options.keep or tempfile.mkdtemp(prefix="module_bench.")
    os.makedirs(folder, exist_ok=True)
    names = os.path.join(folder, f"names-{options.resources}.dat")
    if not os.path.exists(names):
        subprocess.run([options.datgen, "big", str(options.resources), names], check=True)
    # 100,000 resources of 10,000 bytes: 1 GB of data.
    data = os.path.join(folder, "data-1g.dat")
    if not os.path.exists(data):
        lines = "".join(f"R{i:07d}\tBINA\tr{i}\t10000\t0\n" for i in range(100_000))
        subprocess.run([options.datgen, "layout", data, "--data"], input=lines.encode(), check=True)
    try:
        paired(f"open {options.resources} resources and build the dict",
               lambda: open_with_module(names), lambda: open_plain(names), options.rounds)
        ranges = [(r.data_pos, r.size) for r in plain_load(data)]
        paired("read 100000 resources, 1 GB", lambda: read_with_module(data),
               lambda: read_plain(data, ranges), options.rounds)
    finally:
        if not options.keep:
            for path in (names, data):
                os.remove(path)
            os.rmdir(folder)


if __name__ == "__main__":
    main()
