"""What the module's tests share: data files written by datgen, and
tagrove-cli run on them, whose output the module must agree with."""

import json
import os
import subprocess
import types

import pytest

import tagrove

CLI = os.environ.get("TAGROVE_CLI", "tagrove-cli")
DATGEN = os.environ.get("TAGROVE_DATGEN", "datgen")


def _escaped(value):
    """A field of a datgen layout line: any byte outside printable ASCII, a
    backslash and a tab as \\xNN."""
    if isinstance(value, str):
        value = value.encode("latin-1")
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02X" % b for b in value)


def write_dat(path, resources, *options):
    """Writes a data file of resources: (code, tag, name, size, flags[,
    data_offset[, name_offset]]), texts as str (one character per byte) or
    bytes. options go to datgen layout (--data, --shuffle, --count N, ...)."""
    lines = "".join("\t".join(_escaped(f) if i < 3 else str(f) for i, f in enumerate(r)) + "\n"
                    for r in resources)
    subprocess.run([DATGEN, "layout", str(path), *options], input=lines.encode(), check=True)
    return path


def run_cli(*args, cwd=None):
    """tagrove-cli's exit status and standard output."""
    done = subprocess.run([CLI, *(a if isinstance(a, bytes) else str(a) for a in args)],
                          capture_output=True, cwd=cwd)
    return done.returncode, done.stdout.decode("latin-1")


def cli_json(*args):
    status, out = run_cli(*args)
    assert status in (0, 1), out
    return json.loads(out)


# A name of every awkward kind: a byte above 127, a backslash, a tab, a
# comma, a double quote; the longest name; a name that only differs in case.
ODD_NAME = "caf\xe9\\x\ty,\"q"
LONGEST_NAME = "n" * 32

MIXED = [
    ("C001", "TXMP", "wall", 4, 0),
    ("AB\0D", "ZZZZ", "Wall_Big", 2, 0),   # a zero byte inside the code
    ("C003", "", "", 0, 1),                # unnamed
    ("C004", "BINA", "blob", 3, 0),
    ("C005", "TXMP", "floor", 1, 0),
    ("C006", "SNDD", ODD_NAME, 5, 0),
    ("C001", "TXMP", "wall", 4, 0),        # the same code, tag and name again
    ("C008", "TXMP", LONGEST_NAME, 6, 0),
    ("C009", "TXMP", "\x80\xff", 1, 2),    # other flag bits are kept
]


@pytest.fixture
def mixed(tmp_path):
    """A file with odd names, unnamed and duplicate entries, and data."""
    return write_dat(tmp_path / "mixed.dat", MIXED, "--data", "--shuffle")


def shown(resource):
    """Every field a Resource shows, by name: each getter of the type."""
    return {name: getattr(resource, name) for name, value in vars(tagrove.Resource).items()
            if isinstance(value, types.GetSetDescriptorType)}
