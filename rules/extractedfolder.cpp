/*
 * Reads the manifest of an extracted folder back into rows and finds how the folder now differs
 * from it. The manifest's bytes are cut at line feeds; each line is parsed into a map of members,
 * which then fills the head (the first line) or a row, and duplicates are looked for once all rows
 * are there. The comparison takes those rows, hashes their files on several threads while another
 * thread walks the folder for files no row names, and joins both results into one list. Reading
 * the manifest stops at the first problem and returns its text, nothing meaning success; the
 * comparison notes a problem and goes on with the other files.
 */
#include "rules/extractedfolder.h"

#include "base/fd.h"
#include "base/text.h"
#include "base/wholefile.h"
#include "rules/extraction.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A member's value on one of our lines: a text, a whole number or null.
struct Null {};
using Value = std::variant<Null, std::string, std::uint64_t>;
using Members = std::map<std::string, Value, std::less<>>;

// One line as one flat JSON object of such members; the problem otherwise.
class CLineParser {
public:
    // Keeps a view, not a copy: the line's bytes must stay alive while Parse runs. The position
    // only moves forward, so one parser serves one line.
    explicit CLineParser(std::string_view line) : m_line(line) {}

    // Goes left to right without backing up. After a comma the loop needs another member, so
    // {"a":1,} is refused, and so are nested objects and arrays, since ValueAt knows neither. On a
    // problem, members keeps what was read before it.
    std::optional<std::string> Parse(Members& members) {
        Space();
        if (!Take('{')) {
            return "not a JSON object";
        }
        Space();
        if (Take('}')) {
            return End();
        }
        for (;;) {
            std::string name;
            Space();
            if (!String(name)) {
                return "not a JSON object of texts and numbers";
            }
            Space();
            if (!Take(':')) {
                return "not a JSON object of texts and numbers";
            }
            Space();
            Value value;
            if (!ValueAt(value)) {
                return "not a JSON object of texts and numbers";
            }
            // emplace leaves a value that is already there alone and says so, which is how a
            // repeated name is noticed instead of one of the two values winning silently.
            if (!members.emplace(std::move(name), std::move(value)).second) {
                return "a member given twice";
            }
            Space();
            if (Take('}')) {
                return End();
            }
            if (!Take(',')) {
                return "not a JSON object of texts and numbers";
            }
        }
    }

private:
    // Only blanks may follow the closing brace, so two objects on one line are refused.
    std::optional<std::string> End() {
        Space();
        if (m_nAt != m_line.size()) {
            return "more after the JSON object";
        }
        return std::nullopt;
    }

    // The carriage return counts as a blank, so lines that end in CR LF parse too; the line feed
    // itself was cut off by the caller.
    void Space() {
        while (m_nAt < m_line.size() &&
               (m_line[m_nAt] == ' ' || m_line[m_nAt] == '\t' || m_line[m_nAt] == '\r')) {
            ++m_nAt;
        }
    }

    bool Take(char c) {
        if (m_nAt < m_line.size() && m_line[m_nAt] == c) {
            ++m_nAt;
            return true;
        }
        return false;
    }

    bool ValueAt(Value& value) {
        // Only the four letters are compared. In "nullx" the x is left over, and Parse refuses it
        // when it finds neither a comma nor a brace there. substr cannot throw here, as m_nAt
        // never passes the line's end.
        if (m_line.substr(m_nAt, 4) == "null") {
            m_nAt += 4;
            value = Null{};
            return true;
        }
        if (m_nAt < m_line.size() && m_line[m_nAt] == '"') {
            std::string text;
            if (!String(text)) {
                return false;
            }
            value = std::move(text);
            return true;
        }
        std::uint64_t nNumber = 0;
        const std::size_t nStart = m_nAt;
        while (m_nAt < m_line.size() && m_line[m_nAt] >= '0' && m_line[m_nAt] <= '9') {
            const auto nDigit = static_cast<std::uint64_t>(m_line[m_nAt] - '0');
            // Tests before multiplying, so that the sum cannot wrap around. For
            // 18446744073709551615, the largest value, the last step compares 1844674407370955161
            // with (UINT64_MAX - 5) / 10, which is the same, and goes on; with a last digit of 6
            // the limit is one lower and the number is refused.
            if (nNumber > (UINT64_MAX - nDigit) / 10) {
                return false;
            }
            nNumber = nNumber * 10 + nDigit;
            ++m_nAt;
        }
        // No digit at all covers signs, true, false and every other start. Leading zeros are
        // refused as JSON does: "0" passes, "007" does not. A fraction such as 1.5 is read as 1
        // here and fails in Parse at the point.
        if (m_nAt == nStart || (m_nAt - nStart > 1 && m_line[nStart] == '0')) {
            return false;
        }
        value = nNumber;
        return true;
    }

    // A JSON string; \u00XX stands for the byte XX, as the manifest writes
    // every byte that is not printable ASCII.
    bool String(std::string& out) {
        // Appends to out, so the caller passes an empty text. On failure out may hold part of the
        // string.
        if (!Take('"')) {
            return false;
        }
        while (m_nAt < m_line.size()) {
            const char c = m_line[m_nAt++];
            if (c == '"') {
                return true;
            }
            // The cast matters where char is signed: without it, bytes from 0x80 up would be
            // negative and refused as control characters. As it is, they are taken over unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_nAt >= m_line.size()) {
                return false;
            }
            const char e = m_line[m_nAt++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (m_nAt + 4 > m_line.size()) {
                    return false;
                }
                unsigned nCode = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    const char h = m_line[m_nAt + i];
                    const int nDigit = HexDigitValue(h);
                    if (nDigit < 0) {
                        return false;
                    }
                    nCode = nCode << 4 | static_cast<unsigned>(nDigit);
                }
                m_nAt += 4;
                if (nCode > 0xFF) {
                    return false; // the manifest writes bytes, never other characters
                }
                out += static_cast<char>(nCode);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    std::string_view m_line;
    std::size_t m_nAt = 0;
};

// Null both when the member is absent and when it is of another kind, so callers need one test for
// the two. The pointer leads into members and is good only as long as that map.
const std::string* TextOf(const Members& members, std::string_view name) {
    const auto it = members.find(name);
    return it != members.end() ? std::get_if<std::string>(&it->second) : nullptr;
}

const std::uint64_t* NumberOf(const Members& members, std::string_view name) {
    const auto it = members.find(name);
    return it != members.end() ? std::get_if<std::uint64_t>(&it->second) : nullptr;
}

std::string Missing(std::string_view name, std::string_view what) {
    return Concat({"no \"", name, "\" ", what});
}

// The version is looked at before the other members, so a manifest of another version is refused
// for that and not for some member it may lack.
std::optional<std::string> ReadHead(const Members& members, ManifestDataFile& dataFile) {
    const std::uint64_t* pVersion = NumberOf(members, "manifest");
    if (pVersion == nullptr) {
        return "not a manifest extract wrote: its first line does not name the data file";
    }
    if (*pVersion != static_cast<std::uint64_t>(kManifestVersion)) {
        return Concat({"a manifest of version ", NumberText(*pVersion), ", not ",
                       NumberText(static_cast<std::uint64_t>(kManifestVersion))});
    }
    const auto path = members.find("data_file");
    if (path == members.end() || !(std::holds_alternative<Null>(path->second) ||
                                   std::holds_alternative<std::string>(path->second))) {
        return Missing("data_file", "of the data file's path");
    }
    // A null path is accepted and leaves dataFile.path as it was; a data_file member that is
    // absent altogether was refused above.
    if (const std::string* pPath = std::get_if<std::string>(&path->second)) {
        dataFile.path = *pPath;
    }
    const std::uint64_t* pSize = NumberOf(members, "data_size");
    if (pSize == nullptr) {
        return Missing("data_size", "of the data file's size");
    }
    dataFile.nSize = *pSize;
    const std::string* pHash = TextOf(members, "xxh128");
    // An absent hash, one that is not a text and one that does not parse all end in the same
    // message.
    const std::optional<ContentHash> hash = pHash ? ParseHashText(*pHash) : std::nullopt;
    if (!hash) {
        return Missing("xxh128", "of 32 hex digits");
    }
    dataFile.hash = *hash;
    return std::nullopt;
}

std::optional<std::string> ReadRow(const Members& members, ManifestRecord& row) {
    // A first line further down, as when two manifests are joined, is told apart by its "manifest"
    // number and gets its own message instead of one about a missing index.
    if (NumberOf(members, "manifest") != nullptr) {
        return "a second first line";
    }
    const std::uint64_t* pIndex = NumberOf(members, "index");
    if (pIndex == nullptr) {
        return Missing("index", "of the resource's index");
    }
    row.nIndex = static_cast<std::size_t>(*pIndex);
    // Pairs each member's name with the field it fills; the first one missing, in this order, is
    // the one reported.
    for (const auto& [name, pText] : {std::pair<const char*, std::string*>{"code", &row.code},
                                      {"tag", &row.tag},
                                      {"name", &row.name},
                                      {"file", &row.file}}) {
        const std::string* pGiven = TextOf(members, name);
        if (pGiven == nullptr) {
            return Missing(name, "text");
        }
        *pText = *pGiven;
    }
    for (const auto& [name, pNumber] : {std::pair<const char*, std::uint64_t*>{"size", &row.nSize},
                                        {"data_pos", &row.nDataPos}}) {
        const std::uint64_t* pGiven = NumberOf(members, name);
        if (pGiven == nullptr) {
            return Missing(name, "number");
        }
        *pNumber = *pGiven;
    }
    // A path that would leave the folder is none extract writes.
    const std::string_view file = row.file;
    // The test for empty comes first because front and back need a character. With a slash put at
    // both ends, one search finds a ".." part anywhere: ".." becomes "/../" and "a/../b" becomes
    // "/a/../b/", while "a..b" stays allowed. A NUL is refused because LookAt opens the path as a
    // C string, which would end there and name another file.
    if (file.empty() || file.front() == '/' || file == kManifestName ||
        file.find('\0') != std::string_view::npos ||
        ("/" + row.file + "/").find("/../") != std::string::npos ||
        ("/" + row.file + "/").find("/./") != std::string::npos ||
        file.find("//") != std::string_view::npos || file.back() == '/') {
        return Concat({"\"file\" is not a path under the folder: ", JsonText(file)});
    }
    const std::string* pHash = TextOf(members, "xxh128");
    const std::optional<ContentHash> hash = pHash ? ParseHashText(*pHash) : std::nullopt;
    if (!hash) {
        return Missing("xxh128", "of 32 hex digits");
    }
    row.hash = *hash;
    return std::nullopt;
}

// Hashes a row's file and says how it stands.
constexpr std::size_t kHashBlock = std::size_t{1} << 20;

// A system failure is reported as kChanged with problem filled in; a file that merely differs
// leaves problem empty. The caller tells the two apart by that text.
FolderFileState LookAt(int nDirFd, const ManifestRecord& row, IoBuffer& buffer,
                       std::string& problem) {
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO has taken the file's place;
    // the fstat below then finds that it is not a regular file. O_NOFOLLOW makes a link as the
    // last part of the path fail with ELOOP.
    const CFd file(::openat(nDirFd, row.file.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return FolderFileState::kMissing;
        }
        if (errno == ELOOP) {
            return FolderFileState::kChanged; // a link in its place
        }
        problem = ErrorText(errno);
        return FolderFileState::kChanged;
    }
    struct stat st;
    if (::fstat(file.Get(), &st) != 0) {
        problem = ErrorText(errno);
        return FolderFileState::kChanged;
    }
    // A different size settles the matter without reading a byte.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != row.nSize) {
        return FolderFileState::kChanged;
    }
    // The size fstat gave, read and hashed: no read to see the end, which
    // for 100,000 small files is a fifth of the system calls.
    if (buffer.size() < kHashBlock) {
        // The buffer belongs to the calling thread and is grown at its first file, then used again
        // for the files after it.
        buffer.resize(kHashBlock);
    }
    CContentHasher hasher;
    for (std::uint64_t nDone = 0; nDone < row.nSize;) {
        // Asks for no more than is left of the row's size: 2,500,000 bytes take at least three
        // reads, of 1,048,576, 1,048,576 and 402,848. A short read just advances nDone by what
        // came. A row of size 0 skips the loop and compares the hash of no bytes.
        const ssize_t n = ::pread(
            file.Get(), buffer.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), row.nSize - nDone)),
            static_cast<off_t>(nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem = ErrorText(errno);
            return FolderFileState::kChanged;
        }
        if (n == 0) {
            return FolderFileState::kChanged; // cut short meanwhile
        }
        hasher.Add(buffer.data(), static_cast<std::size_t>(n));
        nDone += static_cast<std::uint64_t>(n);
    }
    return hasher.Result() == row.hash ? FolderFileState::kUnchanged : FolderFileState::kChanged;
}

// The regular files and links under the folder open as nFd, at prefix,
// that known does not hold; folders are walked, never through a link.
void FindExtra(int nFd, const std::string& prefix, const std::unordered_set<std::string>& known,
               std::vector<std::string>& extra, std::vector<std::string>& unreadable) {
    // closedir closes the descriptor its stream was made from. The duplicate is given up to it, so
    // nFd stays open for the fstatat and openat calls here and for the caller, who owns it.
    const int nDup = ::dup(nFd);
    DIR* pDir = nDup >= 0 ? ::fdopendir(nDup) : nullptr;
    if (pDir == nullptr) {
        if (nDup >= 0) {
            ::close(nDup);
        }
        unreadable.push_back(prefix);
        return;
    }
    // Subfolders are gathered first and entered after closedir, so no directory stream stays open
    // during the recursion, only one descriptor per level.
    std::vector<std::string> folders;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string_view name = pEntry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Prefix is empty at the top and ends in a slash below it, so "textures/" and "wall.tga"
        // give "textures/wall.tga", the form the rows' paths have and known is searched for.
        const std::string relative = Concat({prefix, name});
        // The entry's type as the folder lists it, where the file system
        // says it: a stat of each of 100,000 files costs a tenth of a second.
        bool bFolder = pEntry->d_type == DT_DIR;
        if (pEntry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(nFd, pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue; // gone since it was listed
            }
            bFolder = S_ISDIR(st.st_mode);
        }
        // Whatever is not a folder is looked up by its path, a link included. The manifest is
        // passed over only at the top: a file of that name in a subfolder counts as extra. Folders
        // themselves are not reported, so an empty one leaves no trace.
        if (bFolder) {
            folders.push_back(std::string(name));
        } else if (!(prefix.empty() && name == kManifestName) && !known.contains(relative)) {
            extra.push_back(relative);
        }
    }
    ::closedir(pDir);
    for (const std::string& name : folders) {
        // If a link or a file has replaced the folder since it was listed, these flags make the
        // open fail, and the name goes to unreadable instead of the walk leaving the tree.
        const CFd folder(
            ::openat(nFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0) {
            unreadable.push_back(Concat({prefix, name}));
            continue;
        }
        FindExtra(folder.Get(), Concat({prefix, name, "/"}), known, extra, unreadable);
    }
}

// Appends until read returns 0. After a failure bytes holds what came before it, so the caller
// must look at the result first.
std::optional<std::string> ReadAllFrom(int nFd, std::string& bytes) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(nFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrorText(errno);
        }
        if (n == 0) {
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

// Starts by clearing manifest, but a problem further on leaves it partly filled: it may be used
// only when nothing is returned. Messages take the form "shown:line: what", with lines counted
// from 1.
std::optional<std::string> ParseExtractedManifest(std::string_view bytes, std::string_view shown,
                                                  ExtractedManifest& manifest) {
    manifest = {};
    const auto at = [&](std::size_t nLine, std::string_view what) {
        return Concat({shown, ":", NumberText(nLine), ": ", what});
    };
    if (bytes.empty()) {
        return Concat({shown, ": empty: not a manifest extract wrote"});
    }
    std::unordered_map<std::string_view, std::size_t> byFile;
    std::unordered_map<std::size_t, std::size_t> byIndex;
    std::size_t nLine = 0;
    while (!bytes.empty()) {
        ++nLine;
        // The last line needs its line feed too, which is how a manifest cut off in the middle of
        // a line is noticed. An empty line is no way out either: it fails as not being a JSON
        // object.
        const std::size_t nEnd = bytes.find('\n');
        if (nEnd == std::string_view::npos) {
            return at(nLine, "the line is cut short (no line feed)");
        }
        const std::string_view line = bytes.substr(0, nEnd);
        bytes.remove_prefix(nEnd + 1);
        Members members;
        if (std::optional<std::string> problem = CLineParser(line).Parse(members)) {
            return at(nLine, *problem);
        }
        if (nLine == 1) {
            if (std::optional<std::string> problem = ReadHead(members, manifest.dataFile)) {
                return at(nLine, *problem);
            }
            continue;
        }
        ManifestRecord row;
        if (std::optional<std::string> problem = ReadRow(members, row)) {
            return at(nLine, *problem);
        }
        row.nLine = nLine;
        manifest.rows.push_back(std::move(row));
    }
    // Checked once the rows stay where they are: byFile holds views of them.
    for (std::size_t i = 0; i < manifest.rows.size(); ++i) {
        const ManifestRecord& row = manifest.rows[i];
        if (const auto [it, bNew] = byFile.emplace(row.file, i); !bNew) {
            return at(row.nLine, Concat({"a second row of the file ", JsonText(row.file), " (line ",
                                         NumberText(manifest.rows[it->second].nLine), ")"}));
        }
        if (const auto [it, bNew] = byIndex.emplace(row.nIndex, i); !bNew) {
            return at(row.nLine,
                      Concat({"a second row of resource ", NumberText(row.nIndex), " (line ",
                              NumberText(manifest.rows[it->second].nLine), ")"}));
        }
    }
    return std::nullopt;
}

// The bytes may go away on return, as the rows hold their own copies of the texts.
std::optional<std::string> ReadExtractedManifest(int nDirFd, std::string_view shown,
                                                 ExtractedManifest& manifest) {
    std::string bytes;
    if (std::optional<std::string> problem = ReadExtractedManifestBytes(nDirFd, shown, bytes)) {
        return problem;
    }
    return ParseExtractedManifest(bytes, shown, manifest);
}

std::optional<std::string> ReadExtractedManifestBytes(int nDirFd, std::string_view shown,
                                                      std::string& bytes) {
    const CFd file(::openat(nDirFd, kManifestName, O_RDONLY | O_NOCTTY | O_CLOEXEC));
    std::optional<std::string> problem;
    if (file.Get() < 0) {
        problem = ErrorText(errno);
    } else {
        problem = ReadAllFrom(file.Get(), bytes);
    }
    if (problem) {
        return Concat({"cannot read ", shown, ": ", *problem});
    }
    return std::nullopt;
}

// A problem counts as a change, so a folder that could not be read in full is not taken for an
// unchanged one.
bool FolderComparison::AnyChange() const {
    return !problems.empty() || std::any_of(files.begin(), files.end(), [](const FolderFile& file) {
        return file.state != FolderFileState::kUnchanged;
    });
}

FolderComparison
CompareExtractedFolder(int nDirFd, const ExtractedManifest& manifest, unsigned nJobs,
                       const std::function<std::string(std::string_view relative)>& ShownPath) {
    const std::vector<ManifestRecord>& rows = manifest.rows;
    // One slot per row, sized before any thread starts: each thread writes only to the slots of
    // the rows it drew, so no lock is needed, and the results stay in manifest order whichever
    // thread finishes first.
    std::vector<FolderFileState> states(rows.size());
    std::vector<std::string> problems(rows.size());
    std::atomic<std::size_t> nNext = 0;
    const auto work = [&] {
        IoBuffer buffer;
        // fetch_add hands each index to one thread only. A thread that draws a number past the
        // last row stops, so large files do not hold up the other threads' share.
        for (std::size_t i; (i = nNext.fetch_add(1)) < rows.size();) {
            states[i] = LookAt(nDirFd, rows[i], buffer, problems[i]);
        }
    };
    // No more threads than rows, and nJobs of 0 counts as 1. With 8 jobs and 3 rows this is 3: the
    // loop below starts two and the calling thread is the third, the folder walk coming on top.
    // With no rows it is 0, and work returns at once.
    const unsigned nThreads =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, nJobs), rows.size()));
    // Filled before the walk starts and only read from then on, so the walking thread needs no
    // lock for it.
    std::unordered_set<std::string> known;
    known.reserve(rows.size());
    for (const ManifestRecord& row : rows) {
        known.insert(row.file);
    }
    std::vector<std::string> extra;
    std::vector<std::string> unreadable;
    {
        // The walk for extra files, one pass over the folders, beside the
        // hashing rather than after it.
        std::vector<std::jthread> threads;
        // Until the threads are joined, extra and unreadable belong to this thread alone.
        threads.emplace_back([&] { FindExtra(nDirFd, "", known, extra, unreadable); });
        for (unsigned t = 1; t < nThreads; ++t) {
            threads.emplace_back(work);
        }
        // The calling thread hashes too. The jthreads are joined when their vector goes at the end
        // of this block, so everything after it sees complete results.
        work();
    }

    FolderComparison comparison;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        comparison.files.push_back({states[i], rows[i].file, i});
        // A file that could not be read appears twice in the outcome: in files as changed, and
        // here with the reason.
        if (!problems[i].empty()) {
            comparison.problems.push_back(
                Concat({"cannot read ", ShownPath(rows[i].file), ": ", problems[i]}));
        }
    }
    // readdir promises no order; sorting makes the extra files come out the same way each time,
    // after the rows' files.
    std::sort(extra.begin(), extra.end());
    for (std::string& file : extra) {
        // No row belongs to an extra file, hence no row number.
        comparison.files.push_back({FolderFileState::kExtra, std::move(file), std::nullopt});
    }
    for (const std::string& folder : unreadable) {
        comparison.problems.push_back(
            Concat({"cannot read ", ShownPath(folder), ": ", ErrorText(EACCES)}));
    }
    return comparison;
}
