"""Resource data: f.read and f.open give the bytes tagrove-cli extracts,
refuse a file that changed or shrank since the open, and serve several
threads at once."""

import array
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


def test_open_is_a_buffered_binary_file_over_the_data(mixed):
    with tagrove.open(mixed) as f:
        r = f[7]
        data = f.read(r)
        with f.open(r) as part:
            assert isinstance(part, io.BufferedReader) and part.resource == r
            # As open(path, "rb") names its file, and zipfile its member.
            assert (part.name, part.mode, part.raw.name, part.raw.mode) == (r.name, "rb", r.name, "rb")
            assert part.read(2) == data[:2] and part.tell() == 2
            assert part.peek(1)[:1] == data[2:3] and part.read1(1) == data[2:3]
            assert part.seek(-1, io.SEEK_END) == len(data) - 1
            assert part.read() == data[-1:] and part.read(5) == b""
            part.seek(1)
            buffer = bytearray(3)
            assert part.readinto(buffer) == 3 and bytes(buffer) == data[1:4]
            part.seek(100)
            assert part.read() == b"" and part.tell() == 100
            with pytest.raises(ValueError):
                part.seek(-1)
            assert part.tell() == 100
        assert part.closed
        with pytest.raises(ValueError, match="closed file"):
            part.read()


def test_lines_are_read_a_buffer_at_a_time(tmp_path, monkeypatch):
    path = write_dat(tmp_path / "f.dat", [("C001", "BINA", "big", 300_000, 0)], "--data")
    reads = []
    read_into = tagrove.DataFile._read_into
    monkeypatch.setattr(tagrove.DataFile, "_read_into",
                        lambda self, *args: reads.append(args[1]) or read_into(self, *args))
    with tagrove.open(path) as f, f.open(0) as part:
        data = f.read(0)
        lines = list(part)
    assert b"".join(lines) == data and len(lines) == data.count(b"\n") + 1
    # Each read of the data file fills a whole buffer (the last lines find the
    # end, one read each); none is asked for a byte.
    assert len(reads) <= -(-len(data) // io.DEFAULT_BUFFER_SIZE) + 2, len(reads)


def data_copy(tmp_path, data):
    """The same bytes in a plain file, for io's own objects to show what they do."""
    path = tmp_path / "copy"
    path.write_bytes(data)
    return path


BUFFERS = [
    # (what, a buffer, as FileIO takes it or refuses it)
    ("bytes", lambda: bytearray(5)),
    ("16-bit items", lambda: array.array("H", bytes(6))),
    ("32-bit items of a view", lambda: memoryview(bytearray(8)).cast("I")),
    ("two dimensions", lambda: memoryview(bytearray(6)).cast("B", (2, 3))),
    ("doubles", lambda: array.array("d", bytes(8))),
    ("too large", lambda: bytearray(100)),
    ("empty", lambda: bytearray()),
    ("not contiguous", lambda: memoryview(bytearray(8))[::2]),
    ("read-only", lambda: b"12345"),
    ("a read-only view", lambda: memoryview(bytearray(5)).toreadonly()),
    ("no buffer", lambda: [0] * 5),
]


@pytest.mark.parametrize("layer", ["buffered", "raw"])
@pytest.mark.parametrize("what,make", BUFFERS, ids=[b[0] for b in BUFFERS])
def test_readinto_takes_what_file_io_takes(tmp_path, mixed, layer, what, make):
    with tagrove.open(mixed) as f, f.open(7) as part, \
            io.FileIO(data_copy(tmp_path, f.read(7))) as plain:
        ours = part if layer == "buffered" else part.raw
        part.seek(1)
        plain.seek(1)
        mine, theirs = make(), make()
        try:
            expected = plain.readinto(theirs)
        except TypeError as refused:
            with pytest.raises(TypeError) as caught:
                ours.readinto(mine)
            assert str(caught.value) == str(refused)
        else:
            assert ours.readinto(mine) == expected
            assert bytes(memoryview(mine)) == bytes(memoryview(theirs))
            assert ours.tell() == 1 + expected


SEEKS = [
    # (what, the layer, where to, whence, what io's counterpart raises or reads)
    ("buffered, past 64 bits", "buffered", 2**64, io.SEEK_SET, ValueError),
    ("buffered, past 63 bits", "buffered", 2**63, io.SEEK_SET, ValueError),
    ("buffered, from the end past 63 bits", "buffered", 2**63, io.SEEK_END, ValueError),
    ("raw, past 64 bits", "raw", 2**64, io.SEEK_SET, OverflowError),
    ("raw, past 63 bits", "raw", 2**63, io.SEEK_SET, OverflowError),
    ("raw, from the end past 63 bits", "raw", 2**63, io.SEEK_END, OverflowError),
    ("buffered, the last position", "buffered", 2**63 - 1, io.SEEK_SET, b""),
    ("raw, the last position", "raw", 2**63 - 1, io.SEEK_SET, b""),
]


def counterpart(tmp_path, data, layer, outcome):
    """io's object for the row: open(path, "rb") for the buffered layer,
    FileIO for the raw one; BytesIO for an empty read at the last position,
    which a file system refuses to seek to."""
    if outcome == b"":
        return io.BytesIO(data)
    return open(data_copy(tmp_path, data), "rb", buffering=-1 if layer == "buffered" else 0)


@pytest.mark.parametrize("what,layer,position,whence,outcome", SEEKS, ids=[s[0] for s in SEEKS])
def test_a_huge_seek_does_what_io_does(tmp_path, mixed, what, layer, position, whence, outcome):
    with tagrove.open(mixed) as f, f.open(7) as part:
        data = f.read(7)
        ours = part if layer == "buffered" else part.raw
        ours.seek(1)
        with counterpart(tmp_path, data, layer, outcome) as theirs:
            theirs.seek(1)
            for each in (theirs, ours):
                if outcome == b"":
                    assert each.seek(position, whence) == position
                    assert (each.read(), each.tell()) == (b"", position)
                else:
                    with pytest.raises(outcome):
                        each.seek(position, whence)
                    # A refused seek leaves the position where it was.
                    assert each.tell() == 1 and each.read(2) == data[1:3]


def test_writing_is_unsupported_as_in_a_file_opened_for_reading(tmp_path, mixed):
    with tagrove.open(mixed) as f, f.open(7) as part, open(data_copy(tmp_path, f.read(7)), "rb") as plain:
        for each in (plain, plain.raw, part, part.raw):
            assert not each.writable()
            for write in (lambda: each.write(b"x"), lambda: each.truncate(0)):
                with pytest.raises(io.UnsupportedOperation):
                    write()
        assert f.read(7) == plain.read()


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
    for read in [lambda: f.read(0), lambda: f.open(0), part.read, lambda: part.readinto(bytearray(1))]:
        with pytest.raises(ValueError, match="^I/O operation on closed data file.$"):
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
