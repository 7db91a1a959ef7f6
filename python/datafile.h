// tagrove.DataFile and tagrove.TypeTable: a loaded data file with its
// catalogue, and what a script asks of it, each over the rules the window
// and the tool apply.
//
// The GIL is let go while the library loads a file or reads resource data,
// and while a rule walks the entries: one DataFile may be read from several
// threads, and close() waits for the reads under way.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include "python/resource.h"

namespace pymodule {

namespace py = pybind11;

// tagrove.TypeTable: the catalogue a file's types are looked up in.
struct CatalogueObject {
    TypeTable table;
    py::object path; // the file it was read from, or None for the built-in rows
};

// The catalogue the tool takes without --types: types.ini in the working
// directory when there is one, else the built-in rows.
CatalogueObject DefaultCatalogue();
// The catalogue file at path; OSError when it cannot be read.
CatalogueObject ReadCatalogue(const py::object& path);

// Makes tagrove.LoadError, an OSError, and adds it to the module.
void AddLoadError(py::module_& module);

class DataFile {
public:
    // Loads the file; raises LoadError when the load fails, unless bPartial:
    // then the file holds the resources read before the failure, and Error()
    // is that LoadError.
    static std::unique_ptr<DataFile> Open(const py::object& path, const py::object& types,
                                          bool bPartial);

    std::size_t Length() const;
    py::object Item(const py::handle& index) const;
    py::object Iterate() const;
    py::list Find(const py::object& text, bool bMatchCase) const;
    py::list Tree() const;

    void Close();
    bool Closed() const { return m_bClosed; }
    const py::object& Error() const { return m_error; }
    const py::object& Path() const { return m_path; }

private:
    DataFile() = default;
    // Raises ValueError on a closed file.
    void CheckOpen() const;
    const LoadedFile& File() const { return *m_pFile; }

    py::object m_owner; // holds m_pFile alive for every Resource made
    const LoadedFile* m_pFile = nullptr;
    py::object m_path;         // as the user named it, a str
    std::string m_encodedPath; // the bytes the system is given
    py::object m_error = py::none();
    std::atomic<bool> m_bClosed = false;
    mutable std::shared_mutex m_mutex; // readers share it; close takes it alone
};

} // namespace pymodule
