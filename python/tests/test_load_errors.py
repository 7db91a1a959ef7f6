"""A load that fails: LoadError with the library's text and where it
stopped, as tagrove-cli check reports it, and partial=True."""

import errno
import multiprocessing
import os
import pickle

import pytest

import tagrove
from conftest import cli_json, shown, write_dat

NAMES = [("C001", "TXMP", "wall", 0, 0), ("C002", "TXMP", "door", 0, 0), ("C003", "TXMP", "roof", 0, 0)]


def too_long(tmp_path):
    return write_dat(tmp_path / "f.dat", NAMES[:1] + [("C002", "TXMP", "l" * 33, 0, 0)] + NAMES[2:])


def truncated(tmp_path):
    path = write_dat(tmp_path / "f.dat", NAMES)
    os.truncate(path, os.path.getsize(path) - 3)  # inside the last name
    return path


def table_cut(tmp_path):
    path = write_dat(tmp_path / "f.dat", NAMES)
    os.truncate(path, 64 + 20 + 10)  # inside the second descriptor
    return path


CASES = [
    # (what, file, message, resources read before the failure)
    ("too long a name", too_long, "File Format Error: TAG NAME string exceded maximum length of 32.", 1),
    ("the last name cut", truncated, "File Format Error: unexpected end of file.", 2),
    ("the table cut", table_cut, "File Format Error: unexpected end of file.", 0),
]


@pytest.mark.parametrize("what,make,message,count", CASES, ids=[c[0] for c in CASES])
def test_a_damaged_file_raises_where_the_tool_says(tmp_path, what, make, message, count):
    path = make(tmp_path)
    (report,) = cli_json("check", path, "--format", "json")
    with pytest.raises(tagrove.LoadError) as caught:
        tagrove.open(path)
    error = caught.value
    assert isinstance(error, OSError)
    assert str(error) == message == report["load_error"] and error.reason is None
    assert (error.path, error.index, error.offset) == (
        str(path), report["stopped_at"]["descriptor"], report["stopped_at"]["offset"])
    assert [r.name for r in error.entries] == [n[2] for n in NAMES[:count]]

    with tagrove.open(path, partial=True) as f:
        assert [r.name for r in f] == [n[2] for n in NAMES[:count]]
        assert type(f.error) is tagrove.LoadError and str(f.error) == message
        assert f.error.index == error.index


@pytest.mark.parametrize("target,reason,number,kind", [
    ("missing.dat", "No such file or directory", errno.ENOENT, FileNotFoundError),
    (".", "Is a directory", errno.EISDIR, IsADirectoryError),
])
def test_what_cannot_be_opened_raises_with_the_systems_reason(tmp_path, target, reason, number,
                                                              kind):
    path = tmp_path / target
    with pytest.raises(kind) as caught:
        tagrove.open(path)
    error = caught.value
    assert isinstance(error, tagrove.LoadError)
    assert (str(error), error.reason) == ("Unable to open file.", reason)
    assert (error.errno, error.strerror, error.filename) == (number, reason, str(path))
    assert (error.path, error.entries) == (str(path), [])
    assert not os.path.exists(tmp_path / "missing.dat")
    # The same class each time, named as the error it is.
    with pytest.raises(tagrove.LoadError) as again:
        tagrove.open(path)
    assert type(again.value) is type(error) and type(error).__name__ == "LoadError"


def test_a_format_error_has_no_system_number(tmp_path):
    with pytest.raises(tagrove.LoadError) as caught:
        tagrove.open(too_long(tmp_path))
    error = caught.value
    assert type(error) is tagrove.LoadError
    assert (error.errno, error.strerror, error.filename) == (None, None, None)


def test_a_sound_file_has_no_error(tmp_path):
    with tagrove.open(write_dat(tmp_path / "f.dat", NAMES)) as f:
        assert f.error is None


def raised(path, **options):
    with pytest.raises(tagrove.LoadError) as caught:
        tagrove.open(path, **options)
    return caught.value


def noted(tmp_path):
    error = raised(tmp_path / "missing.dat")
    error.add_note("while scanning the mods")
    return error


ERRORS = [
    # (what, the LoadError)
    ("too long a name", lambda tmp_path: raised(too_long(tmp_path))),
    ("the last name cut", lambda tmp_path: raised(truncated(tmp_path))),
    ("the table cut", lambda tmp_path: raised(table_cut(tmp_path))),
    ("a partial load's", lambda tmp_path: tagrove.open(truncated(tmp_path), partial=True).error),
    ("a missing file", lambda tmp_path: raised(tmp_path / "missing.dat")),
    ("a directory", lambda tmp_path: raised(tmp_path)),
    ("with a note added", noted),
    ("made by a script", lambda tmp_path: tagrove.LoadError(errno.EACCES, "Permission denied", "x.dat")),
]


def everything(error):
    """What a LoadError shows: its class, arguments, text, OSError's fields,
    every attribute the module or a script set, the entries by their fields."""
    attributes = {key: value for key, value in vars(error).items() if key != "entries"}
    return (type(error), error.args, str(error), error.errno, error.strerror, error.filename,
            error.filename2, attributes, [shown(r) for r in getattr(error, "entries", [])])


@pytest.mark.parametrize("what,make", ERRORS, ids=[e[0] for e in ERRORS])
def test_a_load_error_survives_pickling_whole(tmp_path, what, make):
    error = make(tmp_path)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(error, protocol))
        assert everything(copy) == everything(error)
        with pytest.raises(type(error)):  # still caught as what it was
            raise copy


def test_a_load_error_keeps_its_kind_through_pickling(tmp_path):
    copy = pickle.loads(pickle.dumps(raised(tmp_path / "missing.dat")))
    assert isinstance(copy, FileNotFoundError) and isinstance(copy, tagrove.LoadError)
    assert type(copy).__name__ == "LoadError"
    with pytest.raises(tagrove.LoadError) as again:
        tagrove.open(tmp_path / "missing.dat")
    assert type(again.value) is type(copy)


def load(path):
    with tagrove.open(path):
        pass


def test_a_workers_load_error_reaches_the_parent_intact(tmp_path):
    paths = [too_long(tmp_path), tmp_path / "missing.dat"]
    expected = [everything(raised(path)) for path in paths]
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        results = [pool.apply_async(load, (path,)) for path in paths]
        for result, shows in zip(results, expected):
            with pytest.raises(tagrove.LoadError) as caught:
                result.get(timeout=60)
            assert everything(caught.value) == shows
