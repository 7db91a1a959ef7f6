"""Resource data: f.read and f.open give the bytes tagrove-cli extracts,
refuse a file that changed or shrank since the open, and serve several
threads at once."""

import io
import os
import threading

import pytest

import tagrove
from conftest import MIXED, run_cli, write_dat


def tool_bytes(path, index):
    status, out = run_cli("extract", path, index, "-o", "-")
    assert status == 0
    return out.encode("latin-1")


def test_read_gives_the_bytes_the_tool_extracts(mixed):
    with tagrove.open(mixed) as f:
        expected = [tool_bytes(mixed, i) for i in range(len(f))]
        assert [len(b) for b in expected] == [row[3] for row in MIXED]
        assert [f.read(r) for r in f] == expected
        assert [f.read(i) for i in range(len(f))] == expected
        assert f.read(-1) == expected[-1]


def test_open_is_a_binary_file_over_the_data(mixed):
    with tagrove.open(mixed) as f:
        r = f[7]
        data = f.read(r)
        with f.open(r) as part:
            assert isinstance(part, io.RawIOBase) and part.resource == r
            assert part.read(2) == data[:2] and part.tell() == 2
            assert part.seek(-1, io.SEEK_END) == len(data) - 1
            assert part.read() == data[-1:] and part.read(5) == b""
            part.seek(1)
            buffer = bytearray(3)
            assert part.readinto(buffer) == 3 and bytes(buffer) == data[1:4]
            part.seek(100)
            assert part.read() == b""
            with pytest.raises(ValueError):
                part.seek(-1)
        with pytest.raises(ValueError):
            part.read()
        assert io.BufferedReader(f.open(r)).read() == data


def test_data_outside_the_file_is_refused_as_the_tool_refuses_it(tmp_path):
    path = write_dat(tmp_path / "f.dat", [("C001", "TXMP", "a", 2, 0), ("C002", "TXMP", "b", 9, 0, 100000)],
                     "--data")
    status, _ = run_cli("extract", path, "1", "-o", str(tmp_path / "out"))
    assert status == 1
    with tagrove.open(path) as f:
        assert len(f.read(0)) == 2
        with pytest.raises(OSError, match=r"the data of resource 1 lies outside the file: 9 bytes at "):
            f.read(1)


def change_in_place(path):
    with open(path, "r+b") as out:
        out.seek(-1, io.SEEK_END)
        byte = out.read(1)
        out.seek(-1, io.SEEK_END)
        out.write(byte)  # the same byte: only the time of change tells


@pytest.mark.parametrize("change", [
    lambda path: os.truncate(path, os.path.getsize(path) - 1),
    lambda path: os.truncate(path, 0),
    change_in_place,
], ids=["shrunk by a byte", "emptied", "rewritten in place"])
def test_a_file_changed_since_the_open_is_never_read(mixed, change):
    with tagrove.open(mixed) as f:
        part = f.open(0)
        assert part.read(1)
        change(mixed)
        for read in [lambda: f.read(0), lambda: f.read(len(f) - 1), part.read]:
            with pytest.raises(OSError, match="changed"):
                read()


def bytes_at(path, resource):
    with open(path, "rb") as f:
        f.seek(resource.data_pos)
        return f.read(resource.size)


def damaged(path):
    """Two resources with data, then a name too long to load."""
    return write_dat(path, [("C001", "TXMP", "a", 3, 0), ("C002", "BINA", "b", 5, 0),
                            ("C003", "TXMP", "l" * 33, 2, 0)], "--data")


def test_a_partial_load_reads_the_data_of_what_it_loaded(tmp_path):
    path = damaged(tmp_path / "f.dat")
    with tagrove.open(path, partial=True) as f:
        assert f.error is not None and len(f) == 2
        expected = [bytes_at(path, r) for r in f]
        assert [len(b) for b in expected] == [3, 5]
        assert [f.read(r) for r in f] == expected
        assert f.open(1).read() == expected[1]
        # Only the version loaded is read.
        change_in_place(path)
        with pytest.raises(OSError, match="changed"):
            f.read(0)


def test_reads_of_a_closed_file_raise_value_error(mixed):
    f = tagrove.open(mixed)
    part = f.open(0)
    f.close()
    for read in [lambda: f.read(0), lambda: f.open(0), part.read]:
        with pytest.raises(ValueError, match="closed"):
            read()


def test_one_file_read_from_several_threads(tmp_path):
    rows = [("C%03d" % i, "BINA", "r%d" % i, 1000 + i, 0) for i in range(200)]
    path = write_dat(tmp_path / "f.dat", rows, "--data")
    with tagrove.open(path) as f:
        expected = [f.read(r) for r in f]
        results = [None] * 8

        def read_all(slot):
            results[slot] = [f.read(r) for r in reversed(list(f))][::-1]

        threads = [threading.Thread(target=read_all, args=(slot,)) for slot in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert results == [expected] * 8
