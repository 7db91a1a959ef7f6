#include "python/datafile.h"

#include "rules/resourcerules.h"

#include <mutex>
#include <utility>

namespace pymodule {
namespace {

PyObject* g_pLoadError = nullptr;

constexpr char kLoadErrorDoc[] =
    "A data file failed to load.\n\n"
    "str(e) is the library's message. e.path is the file, e.index the\n"
    "descriptor being read when the load stopped (the number of resources\n"
    "read before it), e.offset the byte position of the record being read\n"
    "then, and e.entries the resources read before the failure. e.errno is\n"
    "the system's error number where the system gave the reason, else None.";

// The bytes the system is given for a path (str, bytes or os.PathLike).
py::bytes EncodedPath(const py::object& path) {
    return py::module_::import("os").attr("fsencode")(path);
}

py::object ShownPath(const py::bytes& encoded) {
    return py::module_::import("os").attr("fsdecode")(encoded);
}

py::object Text(std::string_view text) {
    return py::reinterpret_steal<py::object>(TextObject(text.data(), text.size()));
}

// Resources of the file, by index; nothing a Resource refers to ever moves.
py::list Resources(const py::object& owner, const LoadedFile& file,
                   const std::vector<std::size_t>& aIndices) {
    PyObject* pList = NewResourceList(owner.ptr(), &file, aIndices);
    if (pList == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::list>(pList);
}

std::vector<std::size_t> AllIndices(const LoadedFile& file) {
    std::vector<std::size_t> aIndices(file.entries.size());
    for (std::size_t i = 0; i < aIndices.size(); ++i) {
        aIndices[i] = i;
    }
    return aIndices;
}

// The catalogue an open() names: None, a TypeTable or a path.
TypeTable CatalogueOf(const py::object& types) {
    if (types.is_none()) {
        return DefaultCatalogue().table;
    }
    if (py::isinstance<CatalogueObject>(types)) {
        return types.cast<const CatalogueObject&>().table;
    }
    return ReadCatalogue(types).table;
}

} // namespace

CatalogueObject DefaultCatalogue() {
    CatalogueObject catalogue;
    catalogue.path = py::str("types.ini");
    if (!ReadTypeTable(catalogue.table, "types.ini")) {
        LoadBuiltInTypes(catalogue.table);
        catalogue.path = py::none();
    }
    return catalogue;
}

CatalogueObject ReadCatalogue(const py::object& path) {
    const py::bytes encoded = EncodedPath(path);
    const std::string strPath = encoded;
    CatalogueObject catalogue;
    bool bRead = false;
    {
        const py::gil_scoped_release release;
        bRead = ReadTypeTable(catalogue.table, strPath.c_str());
    }
    catalogue.path = ShownPath(encoded);
    if (!bRead) {
        const py::str message =
            py::str("cannot read the type catalogue {!r}").format(catalogue.path);
        PyErr_SetObject(PyExc_OSError, message.ptr());
        throw py::error_already_set();
    }
    return catalogue;
}

void AddLoadError(py::module_& module) {
    g_pLoadError =
        PyErr_NewExceptionWithDoc("tagrove.LoadError", kLoadErrorDoc, PyExc_OSError, nullptr);
    if (g_pLoadError == nullptr) {
        throw py::error_already_set();
    }
    module.add_object("LoadError", py::handle(g_pLoadError));
}

std::unique_ptr<DataFile> DataFile::Open(const py::object& path, const py::object& types,
                                         bool bPartial) {
    std::unique_ptr<DataFile> data(new DataFile());
    const py::bytes encoded = EncodedPath(path);
    data->m_encodedPath = encoded;
    data->m_path = ShownPath(encoded);

    auto pFile = std::make_unique<LoadedFile>();
    pFile->table = CatalogueOf(types);
    bool bLoaded = false;
    std::string error;
    LoadStop stop;
    {
        const py::gil_scoped_release release;
        bLoaded = LoadDataFile(data->m_encodedPath.c_str(), pFile->entries);
        if (!bLoaded) {
            error = GetErrorText();
            stop = GetLoadStop();
        }
        CTypeLookup lookup(pFile->table);
        pFile->aTypes.reserve(pFile->entries.size());
        for (const ResourceEntry& entry : pFile->entries) {
            pFile->aTypes.push_back(lookup.Find(entry));
        }
    }
    for (int i = 0; i < pFile->table.m_nTypeCount; ++i) {
        const TypeInfo& row = pFile->table.m_aTypes[i];
        pFile->aTypeTexts.push_back(
            Text(TextUpToNul(row.szDescription, sizeof row.szDescription - 1)).release().ptr());
    }
    data->m_pFile = pFile.get();
    data->m_owner =
        py::capsule(pFile.release(), [](void* p) { delete static_cast<LoadedFile*>(p); });

    if (!bLoaded) {
        py::object exception = py::reinterpret_borrow<py::object>(g_pLoadError)(Text(error));
        exception.attr("path") = data->m_path;
        exception.attr("index") = stop.nDescriptor;
        exception.attr("offset") = stop.nOffset;
        exception.attr("entries") =
            Resources(data->m_owner, data->File(), AllIndices(data->File()));
        if (!bPartial) {
            PyErr_SetObject(g_pLoadError, exception.ptr());
            throw py::error_already_set();
        }
        data->m_error = exception;
    }
    return data;
}

void DataFile::CheckOpen() const {
    if (m_bClosed) {
        throw py::value_error("I/O operation on closed data file.");
    }
}

std::size_t DataFile::Length() const {
    CheckOpen();
    return File().entries.size();
}

py::object DataFile::Item(const py::handle& index) const {
    CheckOpen();
    const Py_ssize_t nIndex = ResourceIndex(index.ptr(), m_owner.ptr(), m_pFile);
    if (nIndex < 0) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(
        NewResource(m_owner.ptr(), m_pFile, static_cast<std::size_t>(nIndex)));
}

py::object DataFile::Iterate() const {
    CheckOpen();
    PyObject* pIterator = NewResourceIterator(m_owner.ptr(), m_pFile);
    if (pIterator == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(pIterator);
}

py::list DataFile::Find(const py::object& text, bool bMatchCase) const {
    CheckOpen();
    std::string findText;
    if (py::isinstance<py::bytes>(text)) {
        findText = text.cast<std::string>();
    } else if (py::isinstance<py::str>(text)) {
        // One character per byte, as names are shown: a character above
        // U+00FF stands for no byte, and no name holds it.
        PyObject* pBytes = PyUnicode_AsLatin1String(text.ptr());
        if (pBytes == nullptr) {
            PyErr_Clear();
            return py::list();
        }
        findText = py::reinterpret_steal<py::bytes>(pBytes);
    } else {
        throw py::type_error("find() takes a str or bytes");
    }
    // The window keeps its find text lower-cased when Match case is off, and
    // folds only the names.
    if (!bMatchCase) {
        LowerCaseText(findText);
    }
    std::vector<std::size_t> aFound;
    {
        const py::gil_scoped_release release;
        const std::vector<ResourceEntry>& entries = File().entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (NameMatches(entries[i].szName, findText, bMatchCase)) {
                aFound.push_back(i);
            }
        }
    }
    return Resources(m_owner, File(), aFound);
}

py::list DataFile::Tree() const {
    CheckOpen();
    std::vector<ResourceBranch> branches;
    {
        const py::gil_scoped_release release;
        branches = GroupResources(File().entries, File().table);
    }
    py::list tree;
    for (const ResourceBranch& branch : branches) {
        tree.append(
            py::make_tuple(Text(branch.strText), Resources(m_owner, File(), branch.aEntries)));
    }
    return tree;
}

void DataFile::Close() {
    const py::gil_scoped_release release;
    const std::unique_lock lock(m_mutex);
    m_bClosed = true;
}

} // namespace pymodule
