// extract: the data of resources, written to files. Many at once into a
// folder tree (-C DIR), or one to a file of the user's choosing (-o OUT) or
// to the standard output (-o -). The layout, the reading and the writing are
// the shared extraction's (rules/extraction.h); this command picks the
// resources, shows the progress and says what happened.
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include "base/fd.h"
#include "base/wholefile.h"
#include "rules/extraction.h"
#include "rules/opendata.h"
#include "rules/resourcedata.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The option that lets extract replace files, named again by its refusals.
constexpr char kForceOption[] = "--force";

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
    bool bQuiet = false;
    std::optional<unsigned> jobs;
};

// Whether the data of the loaded file can be read; false when it cannot
// (the message is written).
bool Readable(const Context& ctx, const std::string& path, const OpenedDataFile& file) {
    const std::optional<DataProblem>& problem = file.dataProblem;
    if (!problem) {
        return true;
    }
    if (problem->kind == DataProblemKind::kChanged) {
        ReportFileProblem(ctx, path, problem->text);
    } else {
        Failure(ctx, Concat({"cannot read ", QuotedPath(path), ": ", problem->text}));
    }
    return false;
}

// ---------------------------------------------------------------------------
// One resource, to -o OUT

int ExtractOne(const Context& ctx, const ExtractOptions& options, const std::string& dataPath,
               OpenedDataFile& file, const ResourceChoice& choice) {
    const std::vector<ResourceEntry>& entries = file.entries;
    const std::optional<std::size_t> nIndex = ResolveResource(ctx, choice, entries);
    if (!nIndex || !Readable(ctx, dataPath, file)) {
        return kExitFailure;
    }
    CResourceData& data = file.data;
    const ResourceEntry& entry = entries[*nIndex];
    if (const DataResult problem = data.CheckInside(entry)) {
        return Failure(ctx, ResourceDataProblemText(*nIndex, *problem));
    }
    // What a failed copy says; a change of the file is said of the file.
    DataResult copyProblem;
    std::vector<char> copyBuffer;
    auto report = [&](std::string_view prefix) {
        if (copyProblem->kind == DataProblemKind::kChanged) {
            ReportFileProblem(ctx, dataPath, copyProblem->text);
            return kExitFailure;
        }
        return Failure(ctx, Concat({prefix, copyProblem->text}));
    };

    const std::string& output = *options.output;
    if (output == "-") {
        if (options.bDryRun) {
            return kExitSuccess;
        }
        std::fflush(ctx.pOut);
        copyProblem = data.CopyTo(entry, ::fileno(ctx.pOut), false, copyBuffer);
        return copyProblem ? report("write error: ") : kExitSuccess;
    }

    const std::string shown = QuotedPath(output);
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
    const std::unique_ptr<CExtractWriter> writer =
        MakeExtractWriter(options.bDryRun, data.Identity());
    std::string listed; // a dry run's path of the file that would be written
    const Landing landing{.record = {}, .takeBack = {}, .landed = [&] {
                              if (options.bDryRun) {
                                  listed = Concat({EscapedPath(output), "\n"});
                              }
                          }};
    const CInterruptCleanup cleanup;
    const WriteResult result = writer->Put(
        folder.Get(), name, options.bForce,
        [&](int nFd) -> std::optional<std::string> {
            copyProblem = data.CopyTo(entry, nFd, true, copyBuffer);
            return copyProblem ? std::optional<std::string>(copyProblem->text) : std::nullopt;
        },
        false, landing);
    if (copyProblem) {
        return report(Concat({"cannot write ", shown, ": "}));
    }
    if (result.outcome != WriteOutcome::kWritten) {
        return Failure(ctx, WriteProblemText(result, shown, kForceOption));
    }
    COutput listing(ctx.pOut);
    listing.Append(listed);
    return FinishOutput(ctx, listing, kExitSuccess);
}

// ---------------------------------------------------------------------------
// Many resources, into -C DIR

// Whether the progress line may be drawn on pErr: a terminal that can go
// back over a line, which a TERM that is unset or "dumb" says it cannot.
bool CanDrawProgress(std::FILE* pErr) {
    const char* szTerm = std::getenv("TERM");
    return ::isatty(::fileno(pErr)) != 0 && szTerm != nullptr && *szTerm != '\0' &&
           std::string_view(szTerm) != "dumb";
}

// The progress line on standard error, when bShown: count, bytes, rate and
// time left, redrawn at most ten times a second.
class CProgress {
public:
    CProgress(std::FILE* pErr, bool bShown, std::size_t nTotal, std::uint64_t nTotalBytes)
        : m_pErr(pErr), m_bShown(bShown), m_nTotal(nTotal), m_nTotalBytes(nTotalBytes),
          m_start(Clock::now()), m_last(m_start) {}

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
struct Selection {
    std::vector<std::size_t> aIndices;
    bool bFailed = false; // some pick found nothing
};

Selection Select(const Context& ctx, const ExtractOptions& options,
                 const std::vector<ResourceEntry>& entries) {
    Selection selection;
    std::vector<char> chosen(entries.size(), options.bAll ? 1 : 0);
    for (const std::string& index : options.indices) {
        const std::optional<std::uint64_t> nIndex = ParseIndex(index);
        if (nIndex && *nIndex < entries.size()) {
            chosen[*nIndex] = 1;
        } else {
            ResourceChoice choice;
            choice.index = index;
            ResolveResource(ctx, choice, entries); // writes the message
            selection.bFailed = true;
        }
    }
    for (const std::string& tag : options.tags) {
        bool bFound = false;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (TagText(entries[j]) == tag) {
                chosen[j] = 1;
                bFound = true;
            }
        }
        if (!bFound) {
            Failure(ctx, Concat({"no resource has the tag ", Quoted(tag)}));
            selection.bFailed = true;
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
            selection.bFailed = true;
        }
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (chosen[j] != 0) {
            selection.aIndices.push_back(j);
        }
    }
    return selection;
}

// What the extraction tells: the progress line, the messages, and in a dry
// run the paths that would be written.
class CExtractReport final : public CExtractionEvents {
public:
    CExtractReport(const Context& ctx, const std::string& dataPath, const std::string& dir,
                   const std::vector<ResourceEntry>& entries, bool bDryRun, CProgress& progress,
                   COutput& listing)
        : m_ctx(ctx), m_dataPath(dataPath), m_dir(dir), m_entries(entries), m_bDryRun(bDryRun),
          m_progress(progress), m_listing(listing) {}

    void Landed(std::size_t nIndex, const std::string& relative) override {
        if (m_bDryRun) {
            m_listing.Append(Concat({EscapedPath(m_dir), "/", relative, "\n"}));
        }
        if (nIndex != kNoResource) {
            ++m_nLanded;
            m_nBytes += m_entries[nIndex].nSize;
            m_progress.Update(m_nLanded, m_nBytes);
        }
    }

    void Problem(std::string_view text) override {
        m_progress.Clear();
        Failure(m_ctx, text);
    }

    void FileChanged() override {
        m_progress.Clear();
        ReportFileProblem(m_ctx, m_dataPath, kChangedText);
    }

private:
    const Context& m_ctx;
    const std::string& m_dataPath;
    const std::string& m_dir;
    const std::vector<ResourceEntry>& m_entries;
    bool m_bDryRun;
    CProgress& m_progress;
    COutput& m_listing;
    std::size_t m_nLanded = 0;
    std::uint64_t m_nBytes = 0;
};

int ExtractMany(const Context& ctx, const ExtractOptions& options, const std::string& dataPath,
                OpenedDataFile& file) {
    const std::vector<ResourceEntry>& entries = file.entries;
    Selection selection = Select(ctx, options, entries);
    // Nothing to write because every pick failed: said already, and no
    // folder is made. (--all on a file without resources still makes one,
    // with an empty manifest.)
    if ((selection.aIndices.empty() && selection.bFailed) || !Readable(ctx, dataPath, file)) {
        return kExitFailure;
    }

    const std::string dir = options.folder.value_or(".");
    CFd dirFd;
    if (const std::optional<std::string> problem =
            OpenOutputFolder(dir, options.bDryRun, QuotedPath(dir), dirFd)) {
        return Failure(ctx, *problem);
    }

    std::uint64_t nTotalBytes = 0;
    for (const std::size_t j : selection.aIndices) {
        nTotalBytes += entries[j].nSize;
    }
    CProgress progress(ctx.pErr, !options.bQuiet && CanDrawProgress(ctx.pErr),
                       selection.aIndices.size(), nTotalBytes);
    COutput listing(ctx.pOut);
    CExtractReport report(ctx, dataPath, dir, entries, options.bDryRun, progress, listing);
    const ExtractionSettings settings{
        .bReplace = options.bForce,
        .bDryRun = options.bDryRun,
        .replaceOption = kForceOption,
        .nJobs = JobCount(options.jobs),
        .ShownPath =
            [&dir](std::string_view relative) {
                return QuotedPath(Concat({dir, "/", relative}));
            },
    };
    const std::size_t nSelected = selection.aIndices.size();
    const CExtractionPlan plan(entries, file.data, std::move(selection.aIndices));
    const CInterruptCleanup cleanup;
    const ExtractionResult result = Extract(dirFd.Get(), file.data, plan, settings, report);
    progress.Clear();

    const std::string counts =
        result.nLanded == nSelected
            ? Concat({NumberText(result.nLanded),
                      result.nLanded == 1 ? " resource, " : " resources, "})
            : Concat({NumberText(result.nLanded), " of ", NumberText(nSelected), " resources, "});
    const std::string failed =
        result.nLanded == nSelected
            ? std::string()
            : Concat({"; ", NumberText(nSelected - result.nLanded), " failed"});
    if (!options.bQuiet) {
        WriteMessage(ctx.pErr, Concat({kProgram, " extract: ", counts, NumberText(result.nBytes),
                                       result.nBytes == 1 ? " byte, " : " bytes, ",
                                       options.bDryRun ? "would be written into " : "written into ",
                                       QuotedPath(dir), failed}));
    }
    const bool bFailed = selection.bFailed || result.bFailed;
    return FinishOutput(ctx, listing, bFailed ? kExitFailure : kExitSuccess);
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

int RunExtract(const Context& ctx, const CArguments& arguments, const ExtractOptions& given) {
    ExtractOptions options = given;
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
            if (!ParseIndex(index)) {
                return BadIndex(ctx, index);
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
    return RunOnDataFile(ctx, dataPath, [&] {
        OpenedDataFile file = OpenDataFile(dataPath, false);
        if (file.loadFailure) {
            ReportFileProblem(ctx, dataPath, file.loadFailure->message);
            return kExitFailure;
        }
        return options.output ? ExtractOne(ctx, options, dataPath, file, choice)
                              : ExtractMany(ctx, options, dataPath, file);
    });
}

} // namespace

constexpr OptionSpec kExtractOptions[] = {
    {.szNames = "--all",
     .szHelp = "every resource",
     .usage = UsageForm::kInOperands,
     .field = Field<&ExtractOptions::bAll>},
    TagOption<&ExtractOptions::tags>("the resources of the tag TAG exactly",
                                     UsageForm::kInOperands),
    {.szNames = "--name",
     .szValue = "PATTERN",
     .szHelp = "the resources whose names match the shell pattern; with -o, the one resource "
               "of exactly that name",
     .usage = UsageForm::kInOperands,
     .field = Field<&ExtractOptions::names>},
    MatchCaseOption<&ExtractOptions::bMatchCase>("tell capital letters from small ones in --name"),
    {.szNames = "-C,--directory",
     .szValue = "DIR",
     .szHelp = "extract into DIR, made when missing",
     .completion = Completion::kDirectory,
     .field = Field<&ExtractOptions::folder>},
    {.szNames = "-o,--output",
     .szValue = "OUT",
     .szHelp = "the one file to write; - for the standard output",
     .completion = Completion::kFile,
     .usage = UsageForm::kOrPrevious,
     .field = Field<&ExtractOptions::output>},
    {.szNames = kForceOption,
     .szHelp = "replace files that exist, if regular files; the new file keeps the old one's "
               "mode",
     .field = Field<&ExtractOptions::bForce>},
    {.szNames = "--dry-run",
     .szHelp = "write nothing: print the path of each file that would be written, and report "
               "what would be refused",
     .field = Field<&ExtractOptions::bDryRun>},
    {.szNames = "-q,--quiet",
     .szHelp = "no progress line and no summary; problems are still told",
     .field = Field<&ExtractOptions::bQuiet>},
    JobsOption<&ExtractOptions::jobs>(
        "write up to N files at once (default: one per core); the tree, the manifest and "
        "the messages are the same for every N"),
};

const CommandSpec kExtractCommand = {
    .name = "extract",
    .szOperands = "FILE (INDEX... | --all | --tag TAG | --name PATTERN)...",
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
              "path under DIR), each written as its file gets its name, so that it\n"
              "lists exactly the files the run wrote, whatever ends the run; a\n"
              "run that writes none leaves it as it was. A folder that is a link is\n"
              "never written through. On a terminal, standard error shows the progress;\n"
              "a summary line ends the run. A resource that cannot be written is\n"
              "reported and the others are still written; the exit status is then 1.\n"
              "When the manifest can take no more lines (a full disk; one there\n"
              "already, without --force), or should the data file change during the\n"
              "run, the resources not yet written are refused.\n"
              "\n"
              "One resource: -o OUT writes the resource of INDEX, or of exactly the name\n"
              "--name NAME (case matters; refused when several carry it), to OUT; -o -\n"
              "writes it to the standard output.\n"
              "\n"
              "Every file is written whole under a name of its own and given its name\n"
              "only when complete, so that a failure or an interruption leaves no half\n"
              "file. Refused: data that lies outside the file, a file that exists\n"
              "(unless --force), and the data file itself.\n",
    .options = kExtractOptions,
    .pRun = ParseThenRun<RunExtract>,
};

} // namespace cli
