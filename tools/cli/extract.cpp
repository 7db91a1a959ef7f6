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
#include "base/iobuffer.h"
#include "base/wholefile.h"
#include "rules/extraction.h"
#include "rules/opendata.h"
#include "rules/resourcedata.h"
#include "rules/resourcepick.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The option that lets extract replace files, named again by its refusals.
constexpr char kForceOption[] = "--force";

// A resource asked for by INDEX or TAG/NAME (resourcepick.h); where says
// where it was asked for in front of its message ("LIST:N: "), empty for an
// operand.
struct Pick {
    std::string text;
    std::string where;
};

// Field<> in the option table fills every member but picks. RunExtract adds those itself, to a
// copy, because operands and list lines need their form checked first.
struct ExtractOptions {
    std::vector<Pick> picks; // the operands after FILE, then -T's lines
    std::vector<std::string> tags;
    std::vector<std::string> names;
    // Unset means the working directory: ExtractMany falls back to ".". It cannot stand beside
    // output, which SingleProblem refuses.
    std::optional<std::string> folder;
    // Whether this is set decides the whole course of the run: ExtractOne when it is, ExtractMany
    // when it is not.
    std::optional<std::string> output;
    bool bAll = false;
    bool bMatchCase = false;
    bool bForce = false;
    bool bKeep = false;
    // Stays set after the list is read, so that a list without a single resource still counts as a
    // choice made in RunExtract.
    std::optional<std::string> list; // -T
    bool bDryRun = false;
    bool bQuiet = false;
    std::optional<unsigned> jobs;
};

// Whether the data of the loaded file can be read; false when it cannot
// (the message is written).
bool Readable(const Context& ctx, const std::string& path, const OpenedDataFile& file) {
    // This is apart from loadFailure, which RunExtract handles first: a file can load, with its
    // entries known, and still have data that cannot be read.
    const std::optional<DataProblem>& problem = file.dataProblem;
    if (!problem) {
        return true;
    }
    // A changed file is a problem of the file as a whole and goes through ReportFileProblem, as
    // every other report of a change here does. Other kinds get the "cannot read" prefix.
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
    // Spans all entries and writes nothing here: it only lets a TAG/NAME be matched against the
    // paths that a full extraction would give.
    const CExtractionPlan paths(entries, file.data);
    // The choice is resolved before the data is checked, so a resource that is not found is what
    // the user hears of first, even when the data cannot be read either.
    const std::optional<std::size_t> nIndex = ResolveResource(ctx, choice, entries, &paths);
    if (!nIndex || !Readable(ctx, dataPath, file)) {
        return kExitFailure;
    }
    CResourceData& data = file.data;
    const ResourceEntry& entry = entries[*nIndex];
    // A set DataResult is a problem, an empty one is success. Checking ahead of any output means
    // that data outside the file never touches OUT, and that a dry run refuses it as well.
    if (const DataResult problem = data.CheckInside(entry)) {
        return Failure(ctx, ResourceDataProblemText(*nIndex, *problem));
    }
    // What a failed copy says; a change of the file is said of the file.
    DataResult copyProblem;
    IoBuffer copyBuffer;
    // Call this only when copyProblem is set, since it dereferences it without a test. The prefix
    // is left out for a changed file, where the fault does not lie with the output.
    auto report = [&](std::string_view prefix) {
        if (copyProblem->kind == DataProblemKind::kChanged) {
            ReportFileProblem(ctx, dataPath, copyProblem->text);
            return kExitFailure;
        }
        return Failure(ctx, Concat({prefix, copyProblem->text}));
    };

    const std::string& output = *options.output;
    // Taken before any path handling, so "-" is never a file name here; a file of that name needs
    // a path such as "./-". The folder, the writer and --force play no part in this branch.
    if (output == "-") {
        if (options.bDryRun) {
            return kExitSuccess;
        }
        // CopyTo writes to the descriptor and bypasses the stdio buffer. Text still waiting in
        // pOut would otherwise come out after the data, or in the middle of it.
        std::fflush(ctx.pOut);
        copyProblem = data.CopyTo(entry, ::fileno(ctx.pOut), false, copyBuffer);
        return copyProblem ? report("write error: ") : kExitSuccess;
    }

    const std::string shown = QuotedPath(output);
    const fs::path target = output;
    const std::string name = target.filename().native();
    // The writer needs a plain name inside a folder. "out/" has an empty filename and "a/.." has
    // "..", so both are refused here as directories, whether or not they exist.
    if (name.empty() || name == "." || name == "..") {
        return Failure(ctx, Concat({shown, " is a directory"}));
    }
    // "a/x.bin" gives the parent "a"; plain "x.bin" gives an empty one, which open would reject,
    // hence the "." in its place.
    const fs::path parent = target.parent_path();
    // The folder has to exist already: unlike DIR of -C, the parent of OUT is not made.
    // O_DIRECTORY makes the open fail when the parent is something else. Put then works from this
    // descriptor and the bare name.
    const CFd folder(
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        return Failure(ctx, Concat({"cannot write ", shown, ": ", ErrorText(errno)}));
    }
    // Dry and real runs share all the code below; only the writer differs. It is given the
    // identity of the data file because that file is one of the targets the command refuses.
    const std::unique_ptr<CExtractWriter> writer =
        MakeExtractWriter(options.bDryRun, data.Identity());
    std::string listed; // a dry run's path of the file that would be written
    // A single file has no manifest, so record and takeBack stay empty. The path is only noted in
    // listed here and printed at the end, once the result is known to be good.
    const Landing landing{.record = {}, .takeBack = {}, .landed = [&] {
                              if (options.bDryRun) {
                                  listed = Concat({EscapedPath(output), "\n"});
                              }
                          }};
    // Has to be in place before Put starts writing, and stays until the function returns.
    const CInterruptCleanup cleanup;
    const WriteResult result = writer->Put(
        folder.Get(), name, options.bForce,
        [&](int nFd) -> std::optional<std::string> {
            // The problem is kept in copyProblem as well as returned: the writer takes only a
            // text, while report needs the kind to tell a changed file from a failed write.
            copyProblem = data.CopyTo(entry, nFd, true, copyBuffer);
            return copyProblem ? std::optional<std::string>(copyProblem->text) : std::nullopt;
        },
        false, landing);
    // Looked at before the outcome, because a failed copy also makes Put fail, and the copy's own
    // problem says more than the writer's result.
    if (copyProblem) {
        return report(Concat({"cannot write ", shown, ": "}));
    }
    if (result.outcome != WriteOutcome::kWritten) {
        return Failure(ctx, WriteProblemText(result, shown, kForceOption));
    }
    // Empty unless this is a dry run, so a real run prints nothing to the standard output.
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
    // The order matters: szTerm must be known not to be null before it is dereferenced or made
    // into a string_view.
    return ::isatty(::fileno(pErr)) != 0 && szTerm != nullptr && *szTerm != '\0' &&
           std::string_view(szTerm) != "dumb";
}

// The progress line on standard error, when bShown: count, bytes, rate and
// time left, redrawn at most ten times a second.
class CProgress {
public:
    // m_last starts at the start time, not at zero, so nothing is drawn in the first 100 ms and a
    // quick run shows no progress line at all.
    CProgress(std::FILE* pErr, bool bShown, std::size_t nTotal, std::uint64_t nTotalBytes)
        : m_pErr(pErr), m_bShown(bShown), m_nTotal(nTotal), m_nTotalBytes(nTotalBytes),
          m_start(Clock::now()), m_last(m_start) {}

    // Both arguments are running totals, not steps, so a call dropped by the time limit loses
    // nothing: the next one that draws shows the full state.
    void Update(std::size_t nDone, std::uint64_t nBytes) {
        if (!m_bShown) {
            return;
        }
        const Clock::time_point now = Clock::now();
        // The last update can fall inside this limit too, so the line need not reach the full
        // count. The summary, not this line, gives the final numbers.
        if (now - m_last < std::chrono::milliseconds(100)) {
            return;
        }
        m_last = now;
        const double dSeconds = std::chrono::duration<double>(now - m_start).count();
        const double dRate = dSeconds > 0 ? static_cast<double>(nBytes) / dSeconds : 0;
        // The rate is the average since the start. With 100 of 300 MiB done in 4 s it is 25 MiB/s,
        // and the 200 MiB left take 8 s. The min keeps the unsigned subtraction from wrapping
        // should nBytes exceed the total, and a rate of zero gives 0 instead of a division by
        // zero.
        const double dLeft =
            dRate > 0 ? static_cast<double>(m_nTotalBytes - std::min(nBytes, m_nTotalBytes)) / dRate
                      : 0;
        // Adding a half rounds to the nearest second: 90.6 becomes 91, shown below as 1:31.
        const auto nLeft = static_cast<unsigned long long>(dLeft + 0.5);
        // The carriage return goes back to the start of the line, and the escape sequence at the
        // end erases what a longer earlier line left behind. No newline is written, so whatever
        // prints next must call Clear first.
        std::fprintf(
            m_pErr, "\r%zu/%zu resources, %.1f/%.1f MiB, %.1f MiB/s, %llu:%02llu left\x1b[K", nDone,
            m_nTotal, static_cast<double>(nBytes) / kMiB, static_cast<double>(m_nTotalBytes) / kMiB,
            dRate / kMiB, nLeft / 60, nLeft % 60);
        std::fflush(m_pErr);
        m_bDrawn = true;
    }

    // Takes the line away, so that a message or the summary stands alone.
    void Clear() {
        // Does nothing when no line stands, so it can be called before every message, and no
        // escape sequences reach a standard error that is not a terminal.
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
    // Must stay declared before m_last: members are initialised in the order of declaration, and
    // m_last copies this one.
    Clock::time_point m_start;
    Clock::time_point m_last;
};

// The resources the options pick, in index order; a pick that finds nothing
// is reported (and makes the run a failure).
struct Selection {
    // Ascending and without duplicates, since Select reads them off one flag per entry.
    std::vector<std::size_t> aIndices;
    bool bFailed = false; // some pick found nothing
};

Selection Select(const Context& ctx, const ExtractOptions& options, const CExtractionPlan& paths) {
    Selection selection;
    // Gives one flag per entry, and one per tag and per name pattern that tells whether it matched
    // anything. The latter are read further down, so that each fruitless option gets its own
    // message.
    const PickedResources picked = PickByTagAndName(
        paths.Entries(),
        {.tags = options.tags, .names = options.names, .bMatchCase = options.bMatchCase});
    // Flags rather than a list of indices: the picks 5, 2 and 5 set two flags and come out as 2,
    // 5. A resource that is named twice, or by both a tag and an operand, is therefore written
    // once.
    std::vector<char> chosen = picked.aChosen;
    for (const Pick& pick : options.picks) {
        // Searched in the plan, not in the entries, because a TAG/NAME is the path extract writes,
        // with its %XX escapes and ~INDEX endings, rather than the raw name.
        const FoundResource found = FindResource(paths, pick.text);
        if (found.nIndex) {
            chosen[*found.nIndex] = 1;
        } else {
            // One bad pick does not end the selection: the others are still looked up and written,
            // and only the exit status remembers it.
            Failure(ctx, Concat({pick.where, found.problem}));
            selection.bFailed = true;
        }
    }
    for (std::size_t t = 0; t < options.tags.size(); ++t) {
        if (picked.aTagFound[t] == 0) {
            Failure(ctx, NoTagText(options.tags[t]));
            selection.bFailed = true;
        }
    }
    for (std::size_t p = 0; p < options.names.size(); ++p) {
        if (picked.aNameFound[p] == 0) {
            Failure(ctx, NoNameMatchText(options.names[p]));
            selection.bFailed = true;
        }
    }
    for (std::size_t j = 0; j < chosen.size(); ++j) {
        // --all takes every entry whatever the flags say, but the loops above have run by then, so
        // a pick that finds nothing still fails the run.
        if (options.bAll || chosen[j] != 0) {
            selection.aIndices.push_back(j);
        }
    }
    return selection;
}

// What the extraction tells: the progress line, the messages, and in a dry
// run the paths that would be written.
class CExtractReport final : public CExtractionEvents {
public:
    // Keeps references to all but bDryRun, so the caller's context, strings, entries, progress and
    // listing must outlive the report. In ExtractMany they are all declared before it.
    CExtractReport(const Context& ctx, const std::string& dataPath, const std::string& dir,
                   const std::vector<ResourceEntry>& entries, bool bDryRun, CProgress& progress,
                   COutput& listing)
        : m_ctx(ctx), m_dataPath(dataPath), m_dir(dir), m_entries(entries), m_bDryRun(bDryRun),
          m_progress(progress), m_listing(listing) {}

    void Landed(std::size_t nIndex, const std::string& relative) override {
        if (m_bDryRun) {
            m_listing.Append(Concat({EscapedPath(m_dir), "/", relative, "\n"}));
        }
        // A file that belongs to no resource comes with kNoResource. A dry run lists its path
        // above, but it must not be counted, nor its index used to look up an entry.
        if (nIndex != kNoResource) {
            ++m_nLanded;
            m_nBytes += m_entries[nIndex].nSize;
            m_progress.Update(m_nLanded + m_nKept, m_nBytes);
        }
    }

    // Raises the count of resources done but not the bytes, which stand for data written. When
    // files are kept, the line therefore reaches its full count before its full number of bytes.
    void Kept(std::size_t, const std::string&) override {
        ++m_nKept;
        m_progress.Update(m_nLanded + m_nKept, m_nBytes);
    }

    void Problem(std::string_view text) override {
        // Without this the message would be written onto the end of the progress line. A later
        // Update draws the line again.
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
    std::size_t m_nKept = 0;
    std::uint64_t m_nBytes = 0;
};

int ExtractMany(const Context& ctx, const ExtractOptions& options, const std::string& dataPath,
                OpenedDataFile& file) {
    const std::vector<ResourceEntry>& entries = file.entries;
    // This plan spans all entries, since operands may name any of them; the one used for writing,
    // below, holds only the selection. It can be a temporary because Selection keeps indices, not
    // references into it.
    Selection selection = Select(ctx, options, CExtractionPlan(entries, file.data));
    // Nothing to write because every pick failed: said already, and no
    // folder is made. (--all on a file without resources still makes one,
    // with an empty manifest.)
    if ((selection.aIndices.empty() && selection.bFailed) || !Readable(ctx, dataPath, file)) {
        return kExitFailure;
    }

    const std::string dir = options.folder.value_or(".");
    CFd dirFd;
    // Comes after the selection and the data check, so a run that fails there leaves no new folder
    // behind. On success dirFd holds the folder that everything is written under.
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
    // ShownPath captures dir by reference, which holds because dir lives until the function ends,
    // after Extract has returned.
    const ExtractionSettings settings{
        .bReplace = options.bForce,
        .bDryRun = options.bDryRun,
        .bKeep = options.bKeep,
        .replaceOption = kForceOption,
        .nJobs = JobCount(options.jobs),
        .ShownPath =
            [&dir](std::string_view relative) {
                return QuotedPath(Concat({dir, "/", relative}));
            },
    };
    // Must be taken before the next statement, which moves the indices away; both the summary and
    // the count of failures need it.
    const std::size_t nSelected = selection.aIndices.size();
    CExtractionPlan plan(entries, file.data, std::move(selection.aIndices));
    // Data from the standard input has no path that could be made absolute, so none is set.
    if (dataPath != kStandardInputPath) {
        plan.SetDataPath(AbsoluteDataPath(dataPath));
    }
    const CInterruptCleanup cleanup;
    const ExtractionResult result = Extract(dirFd.Get(), file.data, plan, settings, report);
    // The last progress line would otherwise still stand where the summary is written.
    progress.Clear();

    // Kept files count as done: "2 resources, ...; 4 kept" when nothing failed.
    const std::size_t nWritten = nSelected - result.nKept;
    // With 10 selected, 4 kept and 6 landed, 6 of 6 were to be written: "6 resources, ...; 4
    // kept". If only 5 landed it reads "5 of 10 resources, ...; 4 kept; 1 failed", where the 10
    // includes the kept files.
    const bool bAllDone = result.nLanded == nWritten;
    const std::string counts =
        bAllDone
            ? Concat({NumberText(result.nLanded),
                      result.nLanded == 1 ? " resource, " : " resources, "})
            : Concat({NumberText(result.nLanded), " of ", NumberText(nSelected), " resources, "});
    // Said whenever -k was given, also as "0 kept", so the user sees that the option was in force.
    const std::string kept =
        options.bKeep ? Concat({"; ", NumberText(result.nKept), " kept"}) : std::string();
    const std::string failed =
        bAllDone ? std::string() : Concat({"; ", NumberText(nWritten - result.nLanded), " failed"});
    // The summary goes to standard error, which leaves the standard output of a dry run as a clean
    // list of paths. --quiet drops the summary but does not touch the exit status.
    if (!options.bQuiet) {
        WriteMessage(ctx.pErr, Concat({kProgram, " extract: ", counts, NumberText(result.nBytes),
                                       result.nBytes == 1 ? " byte, " : " bytes, ",
                                       options.bDryRun ? "would be written into " : "written into ",
                                       QuotedPath(dir), kept, failed}));
    }
    // Either half is enough: a pick that found nothing fails the run even when every selected
    // resource was written.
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
    // A single --name is let through and is then an exact name, not a pattern, which is why
    // --match-case has no place here. RESOURCE operands are not looked at; TakeResourceChoice gets
    // them in RunExtract.
    if (options.bAll || !options.tags.empty() || options.names.size() > 1 || options.bMatchCase ||
        options.list) {
        return "-o OUT takes one resource: RESOURCE or --name NAME";
    }
    if (options.bKeep) {
        return "-k keeps files in -C DIR, not -o OUT";
    }
    return std::nullopt;
}

// The resources of a -T list, one a line, after picks: an INDEX or a TAG/NAME
// as extract writes it. Empty lines are passed over, and
// a line's closing carriage return. Nothing when it was read; else the exit
// status, the problem said naming the list and the line.
std::optional<int> ReadList(const Context& ctx, const std::string& path, std::vector<Pick>& picks) {
    const bool bStandardInput = path == kStandardInputPath;
    std::string text;
    // Returns an error number, zero when the whole list is in text.
    const int nError = ReadListFile(path, true, text);
    const std::string shown = bStandardInput ? "(standard input)" : EscapedPath(path);
    if (nError != 0) {
        Failure(ctx, Concat({"cannot read ", bStandardInput ? shown : QuotedPath(path), ": ",
                             ErrorText(nError)}));
        return kExitFailure;
    }
    // Counts empty lines as well, so that the number in a message is the one an editor shows.
    std::size_t nLine = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t nEnd = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, nEnd);
        // Drops the line and its newline. The min matters on a last line without one, where nEnd +
        // 1 would go past the end.
        rest.remove_prefix(std::min(nEnd + 1, rest.size()));
        ++nLine;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::string where = Concat({shown, ":", NumberText(nLine), ": "});
        // Only the form is judged here, as no data file is open yet. Whether the resource exists
        // comes out in Select, which puts the stored where in front of its message.
        if (FormOfResource(line) == ResourceForm::kNeither) {
            Failure(ctx, Concat({where, NeitherIndexNorPathText(line)}));
            return kExitUsage;
        }
        // The line is copied because it is a view into text, which ends with this function.
        picks.push_back({std::string(line), where});
    }
    return std::nullopt;
}

int RunExtract(const Context& ctx, const CArguments& arguments, const ExtractOptions& given) {
    // A copy, because the operands and the lines of the list are added to picks below.
    ExtractOptions options = given;
    const std::vector<std::string>& positionals = arguments.Positionals();
    ResourceChoice choice;
    if (options.output) {
        if (const std::optional<std::string> problem = SingleProblem(options)) {
            return UsageError(ctx, *problem);
        }
        // SingleProblem has already refused more than one name, so the front one is the only one.
        if (!options.names.empty()) {
            choice.name = options.names.front();
        }
        if (!TakeResourceChoice(ctx, positionals, choice, true)) {
            return kExitUsage;
        }
    } else {
        // Must come first: begin() + 1 and positionals[0] below need at least one element.
        if (positionals.empty()) {
            return UsageError(ctx, "missing FILE");
        }
        for (auto it = positionals.begin() + 1; it != positionals.end(); ++it) {
            if (FormOfResource(*it) == ResourceForm::kNeither) {
                return UsageError(ctx, NeitherIndexNorPathText(*it));
            }
            options.picks.push_back({*it, {}});
        }
        // The two contradict each other: one leaves an existing file alone, the other replaces it.
        if (options.bKeep && options.bForce) {
            return UsageError(ctx, "give -k or --force, not both");
        }
        // The standard input can be read only once, so it cannot be both list and data file. This
        // has to be tested before ReadList, which would use it up.
        if (options.list && *options.list == "-" && positionals[0] == "-") {
            return UsageError(ctx, kStandardInputOnceText);
        }
        // Read after the operands, which keeps picks in the order operands, then list. A bad line
        // ends the run here, before the data file is opened or a folder made.
        if (options.list) {
            if (const std::optional<int> nStatus = ReadList(ctx, *options.list, options.picks)) {
                return *nStatus;
            }
        }
        // Asks whether a list was given, not whether it held anything. With an empty list the run
        // goes on, selects nothing, counts no failed pick and ends as a run of zero resources.
        if (!options.bAll && options.tags.empty() && options.names.empty() &&
            options.picks.empty() && !options.list) {
            return UsageError(ctx, "missing RESOURCE, --all, --tag TAG, --name PATTERN or -T LIST");
        }
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    const std::string& dataPath = positionals[0];
    return RunOnDataFile(ctx, dataPath, [&] {
        OpenedDataFile file = OpenDataFile(dataPath, false);
        // Without a loaded file there are no entries to choose from, so this ends the run for both
        // forms. Data that cannot be read is left to Readable, after the choice of resources.
        if (file.loadFailure) {
            ReportFileProblem(ctx, dataPath, file.loadFailure->message);
            return kExitFailure;
        }
        // Only the -o form uses choice; the other takes its resources from options.
        return options.output ? ExtractOne(ctx, options, dataPath, file, choice)
                              : ExtractMany(ctx, options, dataPath, file);
    });
}

} // namespace

// Each row ties an option to the ExtractOptions member that receives its value. Rules between
// options, such as -k against --force or -o against -C, are not expressed here but checked in
// RunExtract and SingleProblem.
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
    {.szNames = "-k,--keep",
     .szHelp = "keep the files that are there already, whatever they hold: they are not "
               "written, and the manifest, written afresh, lists them with the others; not "
               "with --force",
     .field = Field<&ExtractOptions::bKeep>},
    {.szNames = "-T,--files-from",
     .szValue = "LIST",
     .szHelp = "also the resources of the file LIST, one RESOURCE a line (an INDEX or a "
               "TAG/NAME); - for the standard input",
     .completion = Completion::kFile,
     .usage = UsageForm::kInOperands,
     .field = Field<&ExtractOptions::list>},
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

// Ties the option table to RunExtract, which ParseThenRun calls with the filled ExtractOptions.
// The help states behaviour that the code above carries out, such as exit status 2 for a malformed
// list line and 1 for a resource not found, so the two must be changed together.
const CommandSpec kExtractCommand = {
    .name = "extract",
    .szOperands = "FILE (RESOURCE... | --all | --tag TAG | --name PATTERN | -T LIST)...",
    .szSummary = "writes resources' data to files",
    .szHelp = "Writes the data of resources, each its size in bytes from its data\n"
              "position, to files. Nothing is written to the standard output but what\n"
              "-o - and --dry-run ask for.\n"
              "\n"
              "A RESOURCE is an INDEX, or the TAG/NAME of the file extract writes it to,\n"
              "as the manifest's file gives it (TXMP/wall~3, %3F%3F%3F%3F/door%3F).\n"
              "\n"
              "Many resources: those of the RESOURCE operands, of --all, of each --tag\n"
              "TAG (the tag exactly) and of each --name PATTERN (a shell pattern on the\n"
              "name: * ? [...]; only A to Z fold to a to z unless --match-case) go into\n"
              "DIR (the working directory without -C), one folder per tag and one file\n"
              "per resource: DIR/TAG/NAME. Tag and name bytes that are not printable\n"
              "ASCII, and / \\ % ~ \" * : < > ? |, are written %XX (hex); so are a leading\n"
              ". - or space and a trailing . or space, and an empty text is %00. A\n"
              "resource whose tag and name an earlier one in the file has gets ~INDEX\n"
              "after its name. DIR/manifest.jsonl has a first line of the data file\n"
              "(manifest, data_file: its absolute path, data_size, xxh128: the XXH3-128\n"
              "hash of all of it), then one JSON line per file written: index, code,\n"
              "tag, name (as in list's JSON), size, data_pos, file (the path under DIR)\n"
              "and xxh128 (of the resource's data), each written as its file gets its\n"
              "name, so that it\n"
              "lists exactly the files the run wrote, whatever ends the run; a\n"
              "run that writes none leaves it as it was. A folder that is a link is\n"
              "never written through. On a terminal, standard error shows the progress;\n"
              "a summary line ends the run. A resource that cannot be written is\n"
              "reported and the others are still written; the exit status is then 1.\n"
              "When the manifest can take no more lines (a full disk; one there\n"
              "already, without --force), or should the data file change during the\n"
              "run, the resources not yet written are refused.\n"
              "\n"
              "A list, -T LIST, adds the resources of its lines, each a RESOURCE; empty\n"
              "lines are passed over. A line (or an operand) that is neither an INDEX\n"
              "nor a TAG/NAME stops the run before anything is written (status 2); one\n"
              "that finds no resource is said, naming LIST and the line, and the others\n"
              "are written (status 1).\n"
              "\n"
              "Keeping, -k, leaves every regular file that is at a resource's path\n"
              "already as it is, whatever it holds (an edit of your own stays), and\n"
              "writes the rest: run again after the data file changed, it writes only\n"
              "what is missing. The manifest is then written afresh, replacing one that\n"
              "is there, and lists the kept files and the written ones in the one order;\n"
              "its lines say what the resources hold, not what kept files hold. The\n"
              "summary says how many were kept; a kept file is no failure.\n"
              "\n"
              "One resource: -o OUT writes the resource of RESOURCE, or of exactly the\n"
              "name --name NAME (case matters; refused when several carry it), to OUT;\n"
              "-o - writes it to the standard output.\n"
              "\n"
              "Every file is written whole under a name of its own and given its name\n"
              "only when complete, so that a failure or an interruption leaves no half\n"
              "file. Refused: data that lies outside the file, a file that exists\n"
              "(unless --force), and the data file itself.\n",
    .options = kExtractOptions,
    .szLaterOperands = "RESOURCE (an INDEX or a TAG/NAME)",
    .pRun = ParseThenRun<RunExtract>,
};

} // namespace cli
