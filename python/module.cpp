// The extension behind the tagrove package: its types and open().
#include "python/datafile.h"
#include "python/resource.h"

#include "rules/resourcerules.h"

namespace pymodule {
namespace {

constexpr char kOpenDoc[] =
    "open(path, types=None, partial=False) -> DataFile\n\n"
    "Loads the descriptor table and the names of the data file at path (str,\n"
    "bytes or os.PathLike), as the window and tagrove-cli load it. types is\n"
    "the type catalogue: a TypeTable, the path of a catalogue file, or None\n"
    "for types.ini in the working directory when there is one, else the\n"
    "built-in types. A catalogue file is never created or written.\n\n"
    "A failed load raises LoadError; with partial=True the DataFile holds the\n"
    "resources read before the failure instead, and its error is the\n"
    "LoadError. Use it as a context manager, or close() it.";

void BindTypeTable(py::module_& module) {
    py::class_<CatalogueObject>(module, "TypeTable",
                                "The type catalogue: a description for each four-character tag.\n\n"
                                "TypeTable(path=None): the catalogue file at path, read as the\n"
                                "window reads types.ini; None takes types.ini in the working\n"
                                "directory when there is one, else the 42 built-in types. The\n"
                                "file is never created or written. OSError when path cannot be\n"
                                "read.")
        .def(py::init([](const py::object& path) {
                 return path.is_none() ? DefaultCatalogue() : ReadCatalogue(path);
             }),
             py::arg("path") = py::none())
        .def_readonly("path", &CatalogueObject::path,
                      "The file the rows were read from, or None for the built-in rows.")
        .def("__len__",
             [](const CatalogueObject& self) {
                 return static_cast<std::size_t>(self.table.m_nTypeCount);
             })
        .def(
            "rows",
            [](const CatalogueObject& self) {
                py::list rows;
                for (int i = 0; i < self.table.m_nTypeCount; ++i) {
                    const TypeInfo& row = self.table.m_aTypes[i];
                    const std::string_view tag = TextUpToNul(row.szTag, 4);
                    const std::string_view text =
                        TextUpToNul(row.szDescription, sizeof row.szDescription - 1);
                    rows.append(py::make_tuple(
                        py::reinterpret_steal<py::object>(TextObject(tag.data(), tag.size())),
                        py::reinterpret_steal<py::object>(TextObject(text.data(), text.size()))));
                }
                return rows;
            },
            "The rows as (tag, description) pairs, in file order.")
        .def(
            "describe",
            [](const CatalogueObject& self, const std::string& tag) -> py::object {
                const int nRow = FindTypeIndex(self.table, tag.c_str());
                if (nRow < 0) {
                    return py::none();
                }
                const TypeInfo& row = self.table.m_aTypes[nRow];
                const std::string_view text =
                    TextUpToNul(row.szDescription, sizeof row.szDescription - 1);
                return py::reinterpret_steal<py::object>(TextObject(text.data(), text.size()));
            },
            py::arg("tag"), "The description of the first row whose tag is exactly tag, or None.");
}

void BindDataFile(py::module_& module) {
    py::class_<DataFile>(module, "DataFile",
                         "A loaded data file: its resources in table order, with the\n"
                         "window's grouping and search, and reads of resource data.\n\n"
                         "Made by tagrove.open(). len(f), f[i] (negative from the end) and\n"
                         "iteration give Resources. A closed file raises ValueError.")
        .def("__len__", &DataFile::Length)
        .def("__getitem__", &DataFile::Item, py::arg("index"))
        .def("__iter__", &DataFile::Iterate)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](DataFile& self, const py::args&) {
                 self.Close();
                 return false;
             })
        .def("close", &DataFile::Close,
             "Closes the file; reads under way on other threads finish first.")
        .def_property_readonly("closed", &DataFile::Closed, "True once close() was called.")
        .def_property_readonly("path", &DataFile::Path, "The file's path, as a str.")
        .def_property_readonly("error", &DataFile::Error,
                               "The LoadError of a load opened with partial=True, else None.")
        .def("find", &DataFile::Find, py::arg("text"), py::arg("match_case") = false,
             "The resources whose names contain text (str or bytes), in table order, as\n"
             "the window's Find matches: text occurs in the name as a run of bytes;\n"
             "without match_case only A to Z fold to a to z; an empty text matches\n"
             "every name, one of more than 32 characters none.")
        .def("tree", &DataFile::Tree,
             "The window's tree: [(branch text, [Resource, ...]), ...], branches and\n"
             "their resources in the window's order. 'Unknown Data Types' holds the\n"
             "resources whose tag the catalogue lacks. An empty file gives [].")
        .def("__repr__", [](const DataFile& self) {
            return py::str("<tagrove.DataFile {!r}{}>")
                .format(self.Path(), self.Closed() ? " closed" : "");
        });
}

} // namespace
} // namespace pymodule

PYBIND11_MODULE(_tagrove, module) {
    using namespace pymodule;
    module.doc() = "The tagrove extension; import the tagrove package instead.";
    if (!AddResourceTypes(module.ptr())) {
        throw py::error_already_set();
    }
    AddLoadError(module);
    BindTypeTable(module);
    BindDataFile(module);
    module.def("open", &DataFile::Open, py::arg("path"), py::arg("types") = py::none(),
               py::arg("partial") = false, kOpenDoc);
}
