#include "catalogue/typetable.h"

#include "base/diag.h"
#include "base/fd.h"
#include "base/wholefile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBuiltInTypeCount = 42;

// Characters of a line that are looked at; the rest of a longer line is passed over.
constexpr std::size_t kMaxLineChars = 511;
// A line needs a tag, the separator and at least one character of description.
constexpr std::size_t kMinRowChars = 6;
constexpr std::size_t kTagChars = 4;
constexpr std::size_t kMaxDescriptionChars = sizeof(TypeInfo::szDescription) - 1;

struct BuiltInRow {
    const char* szTag;
    const char* szDescription;
};

// The rows written to a new types.ini, in this order. "Varients" and the question
// marks are the catalogue's own wording.
constexpr BuiltInRow kBuiltInRows[kBuiltInTypeCount] = {
    {"BINA", "Raw Binary Data"},
    {"DPge", "Diary Page Pointers"},
    {"FILM", "Cutscenes"},
    {"IDXA", "3D Data Point Index Lists"},
    {"IGHH", "In-Game Help"},
    {"IGPG", "Diary Page Descriptions"},
    {"IGSA", "Diary Page String Lists"},
    {"Impt", "Impacts"},
    {"IPge", "Info Page Pointers"},
    {"KeyI", "Key Icons"},
    {"M3GM", "3D Objects"},
    {"Mtrl", "Materials"},
    {"OBAN", "Observer Angles"},
    {"ONCV", "Character Varients"},
    {"ONGS", "Game Settings"},
    {"ONLD", "Level Descriptions"},
    {"ONSK", "Sky/Weather Conditions (ONSK)"},
    {"ONVL", "Character Varient Lists"},
    {"OSBD", "Data Groups"},
    {"PNTA", "3D Point Lists"},
    {"PSpc", "Interface Widgets"},
    {"PSpL", "Interface Widget Tables?"},
    {"PSUI", "User Interface Descriptions"},
    {"SNDD", "Sounds"},
    {"StNA", "String Lists?"},
    {"SUBT", "Subtitle Lists"},
    {"TRAC", "Character Animation Collections? (TRAC)"},
    {"TRAM", "Character Animations? (TRAM)"},
    {"TRMA", "Character Textures? (TRMA)"},
    {"TStr", "Strings"},
    {"TSFL", "Fonts (TSFL)"},
    {"TSFF", "Fonts (TSFF)"},
    {"TURR", "Turrets"},
    {"TXCA", "Texture Coordinate Lists"},
    {"TXMB", "Large Textures"},
    {"TXMP", "Texture Maps"},
    {"VCRA", "3D Coordinate Lists?"},
    {"WMCL", "Window Manager Cursor Lists"},
    {"WMDD", "Window Descriptors"},
    {"WMMB", "Window Menu Item Lists"},
    {"WMM_", "Window Menu Items"},
    {"????", "Unnamed Resources"},
};

TypeInfo MakeRow(const char* pTag, const char* pDescription, std::size_t nDescriptionChars) {
    TypeInfo row = {};
    std::memcpy(row.szTag, pTag, kTagChars);
    std::memcpy(row.szDescription, pDescription, std::min(nDescriptionChars, kMaxDescriptionChars));
    return row;
}

// Made afresh each time it is needed, so nothing can have changed it.
std::array<TypeInfo, kBuiltInTypeCount> BuildBuiltInTable() {
    std::array<TypeInfo, kBuiltInTypeCount> aRows;
    for (int i = 0; i < kBuiltInTypeCount; ++i) {
        const BuiltInRow& builtIn = kBuiltInRows[i];
        aRows[i] =
            MakeRow(builtIn.szTag, builtIn.szDescription, std::strlen(builtIn.szDescription));
    }
    return aRows;
}

// Splits bytes into lines and takes the rows, however the bytes arrive. The
// caller feeds what it reads and calls Finish at the end of the file; after a
// read error it does not, so the interrupted line is not taken.
class RowReader {
public:
    explicit RowReader(TypeInfo (&aRows)[kMaxTypeCount]) : m_aRows(aRows) {}

    bool Full() const { return m_nCount == kMaxTypeCount; }
    int Count() const { return m_nCount; }

    // Returns false once the table is full: nothing more needs to be read.
    bool Feed(const char* pBytes, std::size_t nBytes) {
        while (nBytes > 0 && !Full()) {
            if (m_bCarriageReturn) {
                m_bCarriageReturn = false;
                if (*pBytes == '\n') {
                    // The carriage return and this line feed end the line together.
                    EndLine();
                    ++pBytes;
                    --nBytes;
                    continue;
                }
                Append("\r", 1);
            }
            const void* pLineFeed = std::memchr(pBytes, '\n', nBytes);
            if (pLineFeed == nullptr) {
                // The line goes on in the next bytes; a carriage return at their end
                // waits to see whether a line feed follows it.
                m_bCarriageReturn = pBytes[nBytes - 1] == '\r';
                Append(pBytes, nBytes - (m_bCarriageReturn ? 1 : 0));
                return true;
            }
            const std::size_t nChars = static_cast<const char*>(pLineFeed) - pBytes;
            // A carriage return right before the line feed is part of the line end.
            const bool bCrLf = nChars > 0 && pBytes[nChars - 1] == '\r';
            Append(pBytes, nChars - (bCrLf ? 1 : 0));
            EndLine();
            pBytes += nChars + 1;
            nBytes -= nChars + 1;
        }
        return !Full();
    }

    // The file ended: a last line without a line end is used like any other.
    void Finish() {
        if (m_bCarriageReturn) {
            Append("\r", 1);
            m_bCarriageReturn = false;
        }
        EndLine();
    }

private:
    // Keeps the characters up to the 511th of the line; the rest only counts.
    void Append(const char* pChars, std::size_t nChars) {
        if (m_nLength < kMaxLineChars) {
            std::memcpy(m_szLine + m_nLength, pChars, std::min(nChars, kMaxLineChars - m_nLength));
        }
        m_nLength = std::min(m_nLength + nChars, kMaxLineChars);
    }

    void EndLine() {
        const std::size_t nChars = m_nLength;
        m_nLength = 0;
        if (nChars < kMinRowChars || Full()) {
            return;
        }
        // The fifth character separates the tag from the description, whatever it is.
        const std::size_t nDescriptionStart = kTagChars + 1;
        m_aRows[m_nCount] =
            MakeRow(m_szLine, m_szLine + nDescriptionStart, nChars - nDescriptionStart);
        ++m_nCount;
    }

    TypeInfo (&m_aRows)[kMaxTypeCount];
    int m_nCount = 0;
    char m_szLine[kMaxLineChars] = {};
    std::size_t m_nLength = 0;      // characters of the current line kept, at most 511
    bool m_bCarriageReturn = false; // a carriage return waits to see what follows it
};

// Closes the file when it goes out of scope.
struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file (or a link to one) is opened: a pipe could block start-up,
// and a device could never end. Anything else counts as a failed open; the
// system's error number goes to nError (EISDIR for a directory, 0 for
// anything else that is not a regular file).
FilePtr OpenForReading(const char* szPath, int& nError) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(szPath, error);
    if (!std::filesystem::is_regular_file(status)) {
        nError = error ? error.value() : std::filesystem::is_directory(status) ? EISDIR : 0;
        return nullptr;
    }
    FilePtr pFile(std::fopen(szPath, "rb"));
    nError = pFile ? 0 : errno;
    return pFile;
}

// True when anything at all stands at the path, a dangling link included.
bool SomethingExistsAt(const char* szPath) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(szPath, error));
}

int ReadRows(std::FILE* pFile, TypeInfo (&aRows)[kMaxTypeCount]) {
    RowReader reader(aRows);
    char aBuffer[4096];
    while (!reader.Full()) {
        const std::size_t nRead = std::fread(aBuffer, 1, sizeof aBuffer, pFile);
        reader.Feed(aBuffer, nRead);
        if (std::ferror(pFile)) {
            break;
        }
        if (nRead < sizeof aBuffer) {
            reader.Finish();
            break;
        }
    }
    return reader.Count();
}

// The folder of a new catalogue file, where its rows are written whole
// (base/wholefile.h): a program that opens the file meanwhile finds no file
// or the whole file, and a file that appeared there is never replaced.
class CatalogueFolder {
public:
    explicit CatalogueFolder(const char* szPath) {
        const std::filesystem::path path(szPath);
        m_name = path.filename().string();
        const std::filesystem::path parent = path.parent_path();
        m_dir =
            CFd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    bool fail() const { return m_dir.Get() < 0 || m_bFailed; }

    // The rows, lines ended by CR LF on every platform. Afterwards there is
    // a whole file unless fail(): ours, or one that another program wrote at
    // the same time.
    void Write(const std::array<TypeInfo, kBuiltInTypeCount>& aRows) {
        if (fail()) {
            return;
        }
        std::string text;
        for (const TypeInfo& row : aRows) {
            text.append(row.szTag).append(1, ' ').append(row.szDescription).append("\r\n");
        }
        const WriteResult result = WriteFileAt(m_dir.Get(), m_name, false, {},
                                               [&text](int nFd) { return WriteBytes(nFd, text); });
        m_bFailed = result.outcome == WriteOutcome::kFailed;
    }

private:
    std::string m_name;
    CFd m_dir;
    bool m_bFailed = false;
};

enum class Attempt {
    Read,         // the file opened and was read
    WroteBuiltIn, // there was no file; now there is a whole one: ours, or one that
                  // another program wrote at the same time
    Failed,       // a file exists that cannot be read, or none could be created
};

Attempt MakeAttempt(TypeTable& table, const char* szPath, int& n) {
    // Open for reading, never creating.
    int nError = 0;
    FilePtr pIn = OpenForReading(szPath, nError);
    if (pIn) {
        // Take the rows; the file closes on return.
        n = ReadRows(pIn.get(), table.m_aTypes);
        return Attempt::Read;
    }

    // The open failed. The built-in rows are written only where no file exists.
    if (SomethingExistsAt(szPath)) {
        return Attempt::Failed;
    }
    CatalogueFolder out(szPath);
    out.Write(BuildBuiltInTable());
    TG_ASSERT(!out.fail());
    return out.fail() ? Attempt::Failed : Attempt::WroteBuiltIn;
}

} // namespace

void LoadTypeTable(TypeTable& table, const char* szPath) {
    // No rows yet.
    int n = 0;

    // One attempt; when it wrote the built-in rows to a new file, one more
    // reads them back.
    if (MakeAttempt(table, szPath, n) == Attempt::WroteBuiltIn) {
        MakeAttempt(table, szPath, n);
    }

    // No usable row in an existing file, an unreadable file, a file that could not be
    // created: the program still knows the built-in types.
    if (n == 0) {
        LoadBuiltInTypes(table);
        return;
    }

    // The count is set last, once every row it counts is in place.
    table.m_nTypeCount = n;
}

void LoadBuiltInTypes(TypeTable& table) {
    const std::array<TypeInfo, kBuiltInTypeCount> aBuiltIn = BuildBuiltInTable();
    std::copy(aBuiltIn.begin(), aBuiltIn.end(), table.m_aTypes);
    table.m_nTypeCount = kBuiltInTypeCount;
}

bool ReadTypeTable(TypeTable& table, const char* szPath, int* pError) {
    int nError = 0;
    FilePtr pIn = OpenForReading(szPath, nError);
    if (pError != nullptr) {
        *pError = nError;
    }
    if (!pIn) {
        return false;
    }
    const int n = ReadRows(pIn.get(), table.m_aTypes);
    if (n == 0) {
        LoadBuiltInTypes(table);
        return true;
    }
    table.m_nTypeCount = n;
    return true;
}

std::string TypeTableProblem(int nError) {
    return nError != 0 ? ErrorText(nError) : "not a regular file";
}

bool ReadDefaultTypeTable(TypeTable& table) {
    if (ReadTypeTable(table, kTypeFileName)) {
        return true;
    }
    LoadBuiltInTypes(table);
    return false;
}

int ReadTypeRows(std::string_view text, TypeInfo (&aRows)[kMaxTypeCount]) {
    RowReader reader(aRows);
    if (reader.Feed(text.data(), text.size())) {
        reader.Finish();
    }
    return reader.Count();
}

int ReadTypeRows(std::istream& in, TypeInfo (&aRows)[kMaxTypeCount]) {
    RowReader reader(aRows);
    // Takes what the stream holds in its buffer, and a single character whenever
    // the buffer must be refilled: a refill that fails part-way through a block
    // read would take the whole block with it, rows before the error included.
    char aBuffer[4096];
    while (!reader.Full()) {
        const std::streamsize nBuffered = in.readsome(aBuffer, sizeof aBuffer);
        if (nBuffered > 0) {
            reader.Feed(aBuffer, static_cast<std::size_t>(nBuffered));
            continue;
        }
        const std::istream::int_type c = in.get();
        if (c == std::istream::traits_type::eof()) {
            break;
        }
        const char ch = std::istream::traits_type::to_char_type(c);
        reader.Feed(&ch, 1);
    }
    if (!in.bad()) {
        reader.Finish();
    }
    return reader.Count();
}

std::uint32_t TypeTagKey(const char* szTag) {
    std::uint32_t nKey = 0;
    for (std::size_t i = 0; i < kTagChars && szTag[i] != '\0'; ++i) {
        nKey |= std::uint32_t{static_cast<unsigned char>(szTag[i])} << (8 * i);
    }
    return nKey;
}

int FindTypeIndex(const TypeTable& table, const char* szTag) {
    if (szTag == nullptr) {
        return -1;
    }
    const int nCount = std::clamp(table.m_nTypeCount, 0, kMaxTypeCount);
    for (int i = 0; i < nCount; ++i) {
        if (std::strncmp(table.m_aTypes[i].szTag, szTag, sizeof table.m_aTypes[i].szTag) == 0) {
            return i;
        }
    }
    return -1;
}
