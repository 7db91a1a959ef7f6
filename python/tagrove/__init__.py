"""Read the packed level-data files (.dat) of Veskar.

The same library and rules as the Tagrove window and tagrove-cli::

    import tagrove
    with tagrove.open("level.dat") as f:
        for r in f:
            print(r.index, r.tag, r.name, r.size)
        walls = f.find("wall")

Texts from a file (codes, tags, names, type descriptions) are str with one
character per stored byte, its code point the byte, as in the tool's JSON.
Loading, reading and the rules' walks over the resources let other threads
run, and one DataFile may be read from several threads at once.

A LoadError, a Resource (as a copy of its fields, of no open file), a Report
and a TypeTable pickle, so that they cross multiprocessing; a DataFile, which
holds an open file, and what reads through it refuse with TypeError.
"""

import io

from tagrove._tagrove import DataFile, LoadError, Problem, Report, Resource, TypeTable, open

__all__ = ["DataFile", "LoadError", "Problem", "Report", "Resource", "ResourceFile", "TypeTable",
           "open"]


class ResourceFile(io.RawIOBase):
    """The data of one resource as a read-only binary file: read, readinto,
    seek and tell, with io's readline, iteration and the rest on top. Reads
    go through DataFile.read's checks: they raise OSError once the data file
    changed or shrank since it was opened, and ValueError once it is closed."""

    def __init__(self, data_file, resource):
        super().__init__()
        self._file = data_file
        self._resource = data_file[resource]
        self._pos = 0

    @property
    def resource(self):
        """The Resource whose data this is."""
        return self._resource

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        self._checkClosed()
        count = self._file._read_into(self._resource, self._pos, buffer)
        self._pos += count
        return count

    def readall(self):
        self._checkClosed()
        data = self._file._read_at(self._resource, self._pos, -1)
        self._pos += len(data)
        return data

    def seek(self, offset, whence=io.SEEK_SET):
        self._checkClosed()
        start = {io.SEEK_SET: 0, io.SEEK_CUR: self._pos, io.SEEK_END: self._resource.size}
        if whence not in start:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        pos = start[whence] + offset
        if pos < 0:
            raise ValueError(f"negative seek position {pos}")
        self._pos = pos
        return pos

    def tell(self):
        self._checkClosed()
        return self._pos

    def __repr__(self):
        return f"<tagrove.ResourceFile {self._resource!r}>"


def _open_resource(self, resource):
    """A binary file object over the data of resource (a Resource or an
    index): a ResourceFile."""
    return ResourceFile(self, resource)


DataFile.open = _open_resource

for _type in (DataFile, TypeTable, Problem, Report):
    _type.__module__ = __name__
del _type
