// extract: the data of resources, written to files. Many at once into a
// folder tree (-C DIR), or one to a file of the user's choosing (-o OUT) or
// to the standard output (-o -).
//
// The data is read through a descriptor of this command's own, in the
// order of the file (a folder tree of a big file is written in one pass over
// it), each resource copied by the kernel in one call where it can be.
#include "rules/resourcepaths.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/outfile.h"
#include "tools/cli/output.h"

#include "rules/resourcerules.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr char kManifestName[] = "manifest.jsonl";

struct ExtractOptions {
    std::vector<std::string> indices; // as given, after FILE
    std::vector<std::string> tags;
    std::vector<std::string> names;
    std::optional<std::string> folder;
    std::optional<std::string> output;
    bool bAll = false;
    bool bMatchCase = false;
    bool bForce = false;
    bool bDryRun = false;
};

// A descriptor that closes itself.
class CFd {
public:
    explicit CFd(int nFd = -1) : m_nFd(nFd) {}
    CFd(CFd&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}
    CFd& operator=(CFd&& other) noexcept {
        std::swap(m_nFd, other.m_nFd);
        return *this;
    }
    ~CFd() {
        if (m_nFd >= 0) {
            ::close(m_nFd);
        }
    }
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};

// The data file, opened a second time for its data: the entries were read by
// the library, the data is read here.
struct DataFile {
    CFd fd;
    std::uint64_t nSize = 0;
    FileIdentity identity;
};

// The library has just read it as a regular file; O_NONBLOCK keeps a FIFO put
// in its place since from blocking the open.
bool OpenData(const Context& ctx, const std::string& path, DataFile& data) {
    data.fd = CFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (data.fd.Get() < 0 || ::fstat(data.fd.Get(), &st) != 0) {
        Failure(ctx, Concat({"cannot read ", Quoted(path), ": ", ErrorText(errno)}));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Failure(ctx, Concat({"cannot read ", Quoted(path), ": it is no longer a regular file"}));
        return false;
    }
    data.nSize = static_cast<std::uint64_t>(st.st_size);
    data.identity = {st.st_dev, st.st_ino};
    ::posix_fadvise(data.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// The refusal of a resource whose data the file does not hold.
std::optional<std::string> OutsideProblem(const DataFile& data, std::size_t nIndex,
                                          const ResourceEntry& entry) {
    if (std::uint64_t{entry.nDataPos} + entry.nSize <= data.nSize) {
        return std::nullopt;
    }
    return Concat({"the data of resource ", NumberText(nIndex),
                   " lies outside the file: ", NumberText(entry.nSize), " bytes at ",
                   NumberText(entry.nDataPos), ", and the file holds ", NumberText(data.nSize)});
}

// The message for a WriteFileAt that did not write; shown is the quoted name.
std::string WriteProblem(const WriteResult& result, std::string_view shown) {
    if (result.outcome == WriteOutcome::kRefused) {
        return Concat({shown, " ", result.text});
    }
    return Concat({"cannot write ", shown, ": ", result.text});
}

// ---------------------------------------------------------------------------
// One resource, to -o OUT

int ExtractOne(const Context& ctx, const ExtractOptions& options, const std::string& dataPath,
               const std::vector<ResourceEntry>& entries, const ResourceChoice& choice) {
    const std::optional<std::size_t> nIndex = ResolveResource(ctx, choice, entries);
    DataFile data;
    if (!nIndex || !OpenData(ctx, dataPath, data)) {
        return kExitFailure;
    }
    const ResourceEntry& entry = entries[*nIndex];
    if (const std::optional<std::string> problem = OutsideProblem(data, *nIndex, entry)) {
        return Failure(ctx, *problem);
    }
    auto fill = [&](int nFd) { return CopyData(data.fd.Get(), entry.nDataPos, entry.nSize, nFd); };

    const std::string& output = *options.output;
    if (output == "-") {
        if (options.bDryRun) {
            return kExitSuccess;
        }
        std::fflush(ctx.pOut);
        if (const std::optional<std::string> problem = fill(::fileno(ctx.pOut))) {
            return Failure(ctx, Concat({"cannot write the standard output: ", *problem}));
        }
        return kExitSuccess;
    }

    const std::string shown = Quoted(output);
    const fs::path target = output;
    const std::string name = target.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return Failure(ctx, Concat({shown, " is a directory"}));
    }
    const fs::path parent = target.parent_path();
    const CFd folder(
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        return Failure(ctx, Concat({"cannot write ", shown, ": ", ErrorText(errno)}));
    }
    if (options.bDryRun) {
        if (const std::optional<std::string> refusal =
                CheckTarget(folder.Get(), name, options.bForce, data.identity)) {
            return Failure(ctx, Concat({shown, " ", *refusal}));
        }
        std::fprintf(ctx.pOut, "%s\n", output.c_str());
        return kExitSuccess;
    }
    const CInterruptCleanup cleanup;
    const WriteResult result = WriteFileAt(folder.Get(), name, options.bForce, data.identity, fill);
    if (result.outcome != WriteOutcome::kWritten) {
        return Failure(ctx, WriteProblem(result, shown));
    }
    return kExitSuccess;
}

// ---------------------------------------------------------------------------
// Many resources, into -C DIR

// The progress line on standard error, when that is a terminal: count,
// bytes, rate and time left, redrawn at most ten times a second.
class CProgress {
public:
    CProgress(std::FILE* pErr, std::size_t nTotal, std::uint64_t nTotalBytes)
        : m_pErr(pErr), m_bShown(::isatty(::fileno(pErr)) != 0), m_nTotal(nTotal),
          m_nTotalBytes(nTotalBytes), m_start(Clock::now()), m_last(m_start) {}

    void Update(std::size_t nDone, std::uint64_t nBytes) {
        if (!m_bShown) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now - m_last < std::chrono::milliseconds(100)) {
            return;
        }
        m_last = now;
        const double dSeconds = std::chrono::duration<double>(now - m_start).count();
        const double dRate = dSeconds > 0 ? static_cast<double>(nBytes) / dSeconds : 0;
        const double dLeft =
            dRate > 0 ? static_cast<double>(m_nTotalBytes - std::min(nBytes, m_nTotalBytes)) / dRate
                      : 0;
        const auto nLeft = static_cast<unsigned long long>(dLeft + 0.5);
        std::fprintf(
            m_pErr, "\r%zu/%zu resources, %.1f/%.1f MiB, %.1f MiB/s, %llu:%02llu left\x1b[K", nDone,
            m_nTotal, static_cast<double>(nBytes) / kMiB, static_cast<double>(m_nTotalBytes) / kMiB,
            dRate / kMiB, nLeft / 60, nLeft % 60);
        std::fflush(m_pErr);
        m_bDrawn = true;
    }

    // Takes the line away, so that a message or the summary stands alone.
    void Clear() {
        if (m_bDrawn) {
            std::fputs("\r\x1b[K", m_pErr);
            m_bDrawn = false;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr double kMiB = 1024.0 * 1024.0;
    std::FILE* m_pErr;
    bool m_bShown;
    bool m_bDrawn = false;
    std::size_t m_nTotal;
    std::uint64_t m_nTotalBytes;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

// The resources the options pick, in index order; a pick that finds nothing
// is reported (and makes the run a failure).
std::vector<std::size_t> Select(const Context& ctx, const ExtractOptions& options,
                                const std::vector<ResourceEntry>& entries, bool& bFailed) {
    std::vector<char> chosen(entries.size(), options.bAll ? 1 : 0);
    for (const std::string& index : options.indices) {
        std::uint64_t nIndex = 0;
        const auto [p, error] = std::from_chars(index.data(), index.data() + index.size(), nIndex);
        if (error == std::errc() && nIndex < entries.size()) {
            chosen[nIndex] = 1;
        } else {
            ResourceChoice choice;
            choice.index = index;
            ResolveResource(ctx, choice, entries); // writes the message
            bFailed = true;
        }
    }
    for (const std::string& tag : options.tags) {
        bool bFound = false;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (TextUpToNul(entries[j].szTag, 4) == tag) {
                chosen[j] = 1;
                bFound = true;
            }
        }
        if (!bFound) {
            Failure(ctx, Concat({"no resource has the tag ", Quoted(tag)}));
            bFailed = true;
        }
    }
    for (std::string pattern : options.names) {
        // Folded as find folds: A to Z only, the pattern as well as the names.
        if (!options.bMatchCase) {
            LowerCaseText(pattern);
        }
        bool bFound = false;
        std::string name;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            name = NameText(entries[j]);
            if (!options.bMatchCase) {
                LowerCaseText(name);
            }
            if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
                chosen[j] = 1;
                bFound = true;
            }
        }
        if (!bFound) {
            Failure(ctx, Concat({"no resource's name matches ", Quoted(pattern)}));
            bFailed = true;
        }
    }
    std::vector<std::size_t> aSelected;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (chosen[j] != 0) {
            aSelected.push_back(j);
        }
    }
    return aSelected;
}

// Which resources share their tag and name with an earlier one in the file:
// those get their index in their file name. Decided over the whole file, so
// that a resource has the same file name whatever else is extracted with it.
std::vector<char> Collisions(const std::vector<ResourceEntry>& entries) {
    std::vector<char> aCollides(entries.size(), 0);
    std::unordered_set<std::string> seen;
    seen.reserve(entries.size());
    std::string key;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        // A tag text holds no NUL, so the pair is told apart at it.
        key = TextUpToNul(entries[j].szTag, 4);
        key.push_back('\0');
        key.append(NameText(entries[j]));
        aCollides[j] = seen.insert(key).second ? 0 : 1;
    }
    return aCollides;
}

// The tag folders, each made and opened once relative to DIR, never through
// a link: a link or a file planted where a folder belongs is refused.
class CFolders {
public:
    CFolders(int nDirFd, std::string shownDir, bool bCreate)
        : m_nDirFd(nDirFd), m_shownDir(std::move(shownDir)), m_bCreate(bCreate) {}

    struct Folder {
        int nFd = -1;           // -1: not there (a dry run) or refused
        std::string problem;    // why it is refused; empty when not
        bool bReported = false; // the problem is said once
        bool bNew = false;      // made by this run
    };

    Folder& Open(const std::string& name) {
        const auto it = m_folders.find(name);
        if (it != m_folders.end()) {
            return it->second;
        }
        // Past a few hundred tags, the folders are opened afresh as needed.
        if (m_folders.size() >= kMaxOpen) {
            m_folders.clear();
            m_fds.clear();
        }
        Folder& folder = m_folders[name];
        if (m_bCreate) {
            folder.bNew = ::mkdirat(m_nDirFd, name.c_str(), 0777) == 0;
            if (!folder.bNew && errno != EEXIST) {
                folder.problem = Concat({"cannot make ", Shown(name), ": ", ErrorText(errno)});
                return folder;
            }
        }
        const int nFd =
            ::openat(m_nDirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (nFd >= 0) {
            m_fds.emplace_back(nFd);
            folder.nFd = nFd;
            return folder;
        }
        struct stat st;
        const bool bThere = ::fstatat(m_nDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (bThere && S_ISLNK(st.st_mode)) {
            folder.problem =
                Concat({Shown(name), " is a symbolic link: nothing is written through it"});
        } else if (bThere && !S_ISDIR(st.st_mode)) {
            folder.problem = Concat({Shown(name), " is not a directory"});
        } else if (bThere || m_bCreate) {
            folder.problem = Concat({"cannot open ", Shown(name), ": ", ErrorText(errno)});
        }
        return folder;
    }

    std::string Shown(std::string_view relative) const {
        return Quoted(Concat({m_shownDir, "/", relative}));
    }

private:
    static constexpr std::size_t kMaxOpen = 256;
    int m_nDirFd;
    std::string m_shownDir;
    bool m_bCreate;
    std::map<std::string, Folder> m_folders;
    std::vector<CFd> m_fds;
};

// One manifest line: where the resource came from and the file written.
void AppendManifestLine(std::string& manifest, std::size_t nIndex, const ResourceEntry& entry,
                        const std::string& file) {
    std::string line(ShownRoom(4 + 4 + 32 + file.size()) + 5 * kNumberRoom + 96, '\0');
    char* p = line.data();
    p = PutText(p, "{\"index\":");
    p = PutNumber(p, nIndex);
    p = PutText(p, ",\"code\":");
    p = PutJsonString(p, TextUpToNul(entry.szCode, 4));
    p = PutText(p, ",\"tag\":");
    p = PutJsonString(p, TextUpToNul(entry.szTag, 4));
    p = PutText(p, ",\"name\":");
    p = PutJsonString(p, NameText(entry));
    p = PutText(p, ",\"size\":");
    p = PutNumber(p, entry.nSize);
    p = PutText(p, ",\"data_pos\":");
    p = PutNumber(p, entry.nDataPos);
    p = PutText(p, ",\"file\":");
    p = PutJsonString(p, file);
    p = PutText(p, "}\n");
    manifest.append(line.data(), static_cast<std::size_t>(p - line.data()));
}

int ExtractMany(const Context& ctx, const ExtractOptions& options, const std::string& dataPath,
                const std::vector<ResourceEntry>& entries) {
    bool bFailed = false;
    std::vector<std::size_t> aSelected = Select(ctx, options, entries, bFailed);
    // Nothing to write because every pick failed: said already, and no
    // folder is made. (--all on a file without resources still makes one,
    // with an empty manifest.)
    DataFile data;
    if ((aSelected.empty() && bFailed) || !OpenData(ctx, dataPath, data)) {
        return kExitFailure;
    }
    // In the order of the data in the file, so that it is read in one pass.
    std::stable_sort(aSelected.begin(), aSelected.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].nDataPos < entries[b].nDataPos;
    });
    const std::vector<char> aCollides = Collisions(entries);

    const std::string dir = options.folder.value_or(".");
    if (!options.bDryRun && ::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        return Failure(ctx, Concat({"cannot make ", Quoted(dir), ": ", ErrorText(errno)}));
    }
    const CFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0 && !(options.bDryRun && errno == ENOENT)) {
        return Failure(ctx, Concat({"cannot write into ", Quoted(dir), ": ", ErrorText(errno)}));
    }
    CFolders folders(dirFd.Get(), dir, !options.bDryRun);

    std::uint64_t nTotalBytes = 0;
    for (const std::size_t j : aSelected) {
        nTotalBytes += entries[j].nSize;
    }
    CProgress progress(ctx.pErr, aSelected.size(), nTotalBytes);
    auto report = [&](std::string_view problem) {
        progress.Clear();
        Failure(ctx, problem);
        bFailed = true;
    };
    const std::optional<CInterruptCleanup> cleanup =
        options.bDryRun ? std::nullopt : std::make_optional<CInterruptCleanup>();

    COutput listing(ctx.pOut);
    std::string manifest;
    std::size_t nWritten = 0;
    std::uint64_t nBytes = 0;
    for (const std::size_t j : aSelected) {
        const ResourceEntry& entry = entries[j];
        const ResourcePath path =
            MapResourcePath(TextUpToNul(entry.szTag, 4), NameText(entry),
                            aCollides[j] != 0 ? std::optional<std::size_t>(j) : std::nullopt);
        const std::string relative = path.Joined();
        if (const std::optional<std::string> problem = OutsideProblem(data, j, entry)) {
            report(*problem);
            continue;
        }
        // A dry run into a DIR that is not there yet: every folder is new.
        CFolders::Folder absent;
        CFolders::Folder& folder = dirFd.Get() >= 0 ? folders.Open(path.folder) : absent;
        if (!folder.problem.empty()) {
            if (!folder.bReported) {
                report(folder.problem);
                folder.bReported = true;
            }
            bFailed = true;
            continue;
        }
        if (options.bDryRun) {
            const std::optional<std::string> refusal =
                folder.nFd >= 0 ? CheckTarget(folder.nFd, path.file, options.bForce, data.identity)
                                : std::nullopt;
            if (refusal) {
                report(Concat({folders.Shown(relative), " ", *refusal}));
                continue;
            }
            listing.Append(Concat({dir, "/", relative, "\n"}));
        } else {
            const WriteResult result = WriteFileAt(
                folder.nFd, path.file, options.bForce, data.identity,
                [&](int nFd) { return CopyData(data.fd.Get(), entry.nDataPos, entry.nSize, nFd); },
                folder.bNew);
            if (result.outcome != WriteOutcome::kWritten) {
                report(WriteProblem(result, folders.Shown(relative)));
                continue;
            }
        }
        AppendManifestLine(manifest, j, entry, relative);
        ++nWritten;
        nBytes += entry.nSize;
        progress.Update(nWritten, nBytes);
    }
    progress.Clear();

    const std::string shownManifest = folders.Shown(kManifestName);
    if (options.bDryRun) {
        const std::optional<std::string> refusal =
            dirFd.Get() >= 0
                ? CheckTarget(dirFd.Get(), kManifestName, options.bForce, data.identity)
                : std::nullopt;
        if (refusal) {
            report(Concat({shownManifest, " ", *refusal}));
        } else {
            listing.Append(Concat({dir, "/", kManifestName, "\n"}));
        }
    } else {
        const WriteResult result =
            WriteFileAt(dirFd.Get(), kManifestName, options.bForce, data.identity,
                        [&](int nFd) { return WriteBytes(nFd, manifest); });
        if (result.outcome != WriteOutcome::kWritten) {
            report(WriteProblem(result, shownManifest));
        }
    }

    const std::string counts =
        nWritten == aSelected.size()
            ? Concat({NumberText(nWritten), nWritten == 1 ? " resource, " : " resources, "})
            : Concat({NumberText(nWritten), " of ", NumberText(aSelected.size()), " resources, "});
    const std::string failed =
        nWritten == aSelected.size()
            ? std::string()
            : Concat({"; ", NumberText(aSelected.size() - nWritten), " failed"});
    WriteMessage(ctx.pErr, Concat({kProgram, " extract: ", counts, NumberText(nBytes),
                                   options.bDryRun ? " bytes, would be written into "
                                                   : " bytes, written into ",
                                   Quoted(dir), failed}));
    const int nStatus = bFailed ? kExitFailure : kExitSuccess;
    return FinishOutput(ctx, listing, nStatus);
}

// ---------------------------------------------------------------------------
// The command

// The problem with a -o OUT line, which takes one resource as info does.
std::optional<std::string> SingleProblem(const ExtractOptions& options) {
    if (options.folder) {
        return "give -o OUT or -C DIR, not both";
    }
    if (options.bAll || !options.tags.empty() || options.names.size() > 1 || options.bMatchCase) {
        return "-o OUT takes one resource: INDEX or --name NAME";
    }
    return std::nullopt;
}

int RunExtract(const Context& ctx, const std::vector<std::string>& args) {
    CArguments arguments(ctx);
    ExtractOptions options;
    arguments.Flag("--all", options.bAll);
    arguments.Values("--tag", options.tags);
    arguments.Values("--name", options.names);
    arguments.Flag("--match-case", options.bMatchCase);
    arguments.Value("-C,--directory", options.folder);
    arguments.Value("-o,--output", options.output);
    arguments.Flag("--force", options.bForce);
    arguments.Flag("--dry-run", options.bDryRun);
    if (!arguments.Parse(args)) {
        return kExitUsage;
    }
    const std::vector<std::string>& positionals = arguments.Positionals();
    ResourceChoice choice;
    if (options.output) {
        if (const std::optional<std::string> problem = SingleProblem(options)) {
            return UsageError(ctx, *problem);
        }
        if (!options.names.empty()) {
            choice.name = options.names.front();
        }
        if (!TakeResourceChoice(ctx, positionals, choice)) {
            return kExitUsage;
        }
    } else {
        if (positionals.empty()) {
            return UsageError(ctx, "missing FILE");
        }
        options.indices.assign(positionals.begin() + 1, positionals.end());
        for (const std::string& index : options.indices) {
            if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
                return UsageError(ctx, Concat({"INDEX must be a number, not ", Quoted(index)}));
            }
        }
        if (!options.bAll && options.tags.empty() && options.names.empty() &&
            options.indices.empty()) {
            return UsageError(ctx, "missing INDEX, --all, --tag TAG or --name PATTERN");
        }
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    const std::string& dataPath = positionals[0];
    std::vector<ResourceEntry> entries;
    if (!LoadEntries(ctx, dataPath, entries)) {
        return kExitFailure;
    }
    return options.output ? ExtractOne(ctx, options, dataPath, entries, choice)
                          : ExtractMany(ctx, options, dataPath, entries);
}

} // namespace

const CommandSpec kExtractCommand = {
    .name = "extract",
    .szSynopsis = "extract FILE (INDEX... | --all | --tag TAG | --name PATTERN)... "
                  "[--match-case] [-C DIR | -o OUT] [--force] [--dry-run]",
    .szSummary = "writes resources' data to files",
    .szHelp = "Writes the data of resources, each its size in bytes from its data\n"
              "position, to files. Nothing is written to the standard output but what\n"
              "-o - and --dry-run ask for.\n"
              "\n"
              "Many resources: those of the INDEX numbers, of --all, of each --tag TAG\n"
              "(the tag exactly) and of each --name PATTERN (a shell pattern on the\n"
              "name: * ? [...]; only A to Z fold to a to z unless --match-case) go into\n"
              "DIR (the working directory without -C), one folder per tag and one file\n"
              "per resource: DIR/TAG/NAME. Tag and name bytes that are not printable\n"
              "ASCII, and / \\ % ~ \" * : < > ? |, are written %XX (hex); so are a leading\n"
              ". - or space and a trailing . or space, and an empty text is %00. A\n"
              "resource whose tag and name an earlier one in the file has gets ~INDEX\n"
              "after its name. DIR/manifest.jsonl has one JSON line per file written:\n"
              "index, code, tag, name (as in list's JSON), size, data_pos and file (the\n"
              "path under DIR). A folder that is a link is never written through. On a\n"
              "terminal, standard error shows the progress; a summary line ends the\n"
              "run. A resource that cannot be written is reported and the others are\n"
              "still written; the exit status is then 1.\n"
              "\n"
              "One resource: -o OUT writes the resource of INDEX, or of exactly the name\n"
              "--name NAME (case matters; refused when several carry it), to OUT; -o -\n"
              "writes it to the standard output.\n"
              "\n"
              "Every file is written whole under a name of its own and given its name\n"
              "only when complete, so that a failure or an interruption leaves no half\n"
              "file. Refused: data that lies outside the file, a file that exists\n"
              "(unless --force), and the data file itself.\n"
              "\n"
              "  -C, --directory DIR  extract into DIR, made when missing\n"
              "  -o, --output OUT     the one file to write; - for the standard output\n"
              "  --match-case         tell capital letters from small ones in --name\n"
              "  --force              replace files that exist, if regular files; the new\n"
              "                       file keeps the old one's mode\n"
              "  --dry-run            write nothing: print the path of each file that\n"
              "                       would be written, and report what would be refused\n",
    .bShowsFileTexts = false,
    .pRun = RunExtract,
};

} // namespace cli
