#!/usr/bin/env python3
"""The real program in a real window: started under Xvfb on a sample file, its
window must carry the title "sample.dat - Tagrove" on the X server, and the
screenshot it saves of that window must show something (not one flat colour).

Usage: real_window_test.py PROGRAM DATGEN
Exits 77 (skipped) when xvfb-run or xprop is missing.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

TITLE = "sample.dat - Tagrove"

# Runs inside the Xvfb session: the program, and xprop looking for its window
# by name on the display while the program waits to take its screenshot.
SESSION = r"""
"$PROGRAM" "$SAMPLE" >title.txt &
pid=$!
found=0
for _ in $(seq 100); do
    if xprop -name "$TITLE" WM_NAME >xprop.txt 2>/dev/null; then found=1; break; fi
    sleep 0.1
done
wait $pid
status=$?
echo $found >found.txt
exit $status
"""


def png_pixels(path):
    """Width, height and the set of distinct pixels of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, tag = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6), f"unexpected PNG type {depth}/{colour}"
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    previous = bytearray(stride)
    pixels = set()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels.update(bytes(line[i:i + bpp]) for i in range(0, stride, bpp))
        previous = line
    return width, height, pixels


def main():
    program, datgen = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("xvfb-run") or not shutil.which("xprop"):
        print("xvfb-run or xprop missing: skipped")
        return 77
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([datgen, "sample", os.path.join(work, "sample.dat")], check=True)
        config = os.path.join(work, "config", "Tagrove")
        os.makedirs(config)
        with open(os.path.join(config, "Tagrove.ini"), "w") as f:
            f.write("[Special]\nSuppressPreviewWarning=1\n")
        shot = os.path.join(work, "shot.png")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   TAGROVE_SCREENSHOT=shot, PROGRAM=program, SAMPLE="sample.dat", TITLE=TITLE)
        env.pop("QT_QPA_PLATFORM", None)
        # Without a session's runtime folder Qt makes one in the temporary
        # folder and leaves it there.
        if not env.get("XDG_RUNTIME_DIR"):
            env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
            os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        result = subprocess.run(
            ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash", "-c", SESSION],
            cwd=work, env=env, timeout=120)
        failures = []
        if result.returncode != 0:
            failures.append(f"the program ended with {result.returncode}")
        with open(os.path.join(work, "found.txt")) as f:
            if f.read().strip() != "1":
                failures.append(f'no window named "{TITLE}" on the display')
        with open(os.path.join(work, "title.txt")) as f:
            printed = f.read().strip()
        if printed != TITLE:
            failures.append(f'the program reported the title "{printed}"')
        if not os.path.exists(shot):
            failures.append("no screenshot")
        else:
            width, height, pixels = png_pixels(shot)
            print(f"screenshot {width}x{height}, {len(pixels)} colours")
            if width < 200 or height < 150:
                failures.append(f"screenshot only {width}x{height}")
            if len(pixels) < 4:
                failures.append(f"screenshot nearly blank: {len(pixels)} colours")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
