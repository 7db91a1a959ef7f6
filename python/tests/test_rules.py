"""find and tree: the window's matching and grouping, as tagrove-cli shows
them for the same file."""

import pytest

import tagrove
from conftest import cli_json, run_cli, write_dat


def tool_tree(path):
    """tagrove-cli tree's lines as [(branch, [index, ...]), ...]."""
    status, out = run_cli("tree", path)
    assert status == 0
    tree = []
    for line in out.splitlines():
        if line.startswith("\t"):
            tree[-1][1].append(int(line.split("\t")[1]))
        else:
            tree.append((line.rsplit("\t", 1)[0], []))
    return tree


@pytest.mark.parametrize("text", [b"wall", b"WALL", b"", b"a", b"\xe9", b"\\x", b"n" * 32, b"n" * 33])
@pytest.mark.parametrize("match_case", [False, True])
def test_find_matches_as_the_tool_does(mixed, text, match_case):
    args = ["find", mixed, "--format", "json"] + (["--match-case"] if match_case else [])
    expected = [row["index"] for row in cli_json(*args, "--", text)]
    with tagrove.open(mixed) as f:
        assert [r.index for r in f.find(text.decode("latin-1"), match_case=match_case)] == expected
        assert [r.index for r in f.find(text, match_case)] == expected


def test_case_folds_only_a_to_z(mixed):
    with tagrove.open(mixed) as f:
        assert [r.name for r in f.find("WALL")] == ["wall", "Wall_Big", "wall"]
        assert [r.name for r in f.find("Wall", match_case=True)] == ["Wall_Big"]
        assert f.find("CAF\xc9") == []  # É is not folded to é
        assert f.find("caf\u20ac") == []  # a character above U+00FF is no byte of a name


def test_tree_groups_as_the_window_does(mixed, tmp_path):
    with tagrove.open(mixed) as f:
        tree = f.tree()
    assert [(text, [r.index for r in items]) for text, items in tree] == tool_tree(mixed)
    assert ("Unknown Data Types", [1]) in [(t, [r.index for r in items]) for t, items in tree]
    empty = write_dat(tmp_path / "empty.dat", [])
    with tagrove.open(empty) as f:
        assert (len(f), f.tree(), f.find("")) == (0, [], [])
