"""Read the packed level-data files (.dat) of Veskar.

The same library and rules as the Tagrove window and tagrove-cli::

    import tagrove
    with tagrove.open("level.dat") as f:
        for r in f:
            print(r.index, r.tag, r.name, r.size)
        walls = f.find("wall")

Texts from a file (codes, tags, names, type descriptions) are str with one
character per stored byte, its code point the byte, as in the tool's JSON.
"""

from tagrove._tagrove import DataFile, LoadError, Resource, TypeTable, open

__all__ = ["DataFile", "LoadError", "Resource", "TypeTable", "open"]

for _type in (DataFile, TypeTable):
    _type.__module__ = __name__
del _type
