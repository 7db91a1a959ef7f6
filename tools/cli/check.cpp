// check: whether data files are sound: the load's result, then what the
// rules of checkrules.h find in what loaded, and a verdict per file.
#include "tools/cli/arguments.h"
#include "tools/cli/checkrules.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/output.h"

#include <filesystem>
#include <system_error>

namespace cli {
namespace {

enum class CheckFormat { kText, kJson };

std::string JsonText(std::string_view text) {
    std::string out(ShownRoom(text.size()), '\0');
    out.resize(static_cast<std::size_t>(PutJsonString(out.data(), text) - out.data()));
    return out;
}

std::string Counted(std::size_t nCount, std::string_view one, std::string_view many) {
    return Concat({NumberText(nCount), " ", nCount == 1 ? one : many});
}

const char* ProblemKey(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::kDataPastEnd:
        return "data_past_end";
    case ProblemKind::kDataInHeader:
        return "data_in_header";
    case ProblemKind::kDataInTable:
        return "data_in_table";
    case ProblemKind::kDataOverlap:
        return "data_overlap";
    case ProblemKind::kDuplicateCode:
        return "duplicate_code";
    case ProblemKind::kNameInTable:
        return "name_in_table";
    case ProblemKind::kUnknownTag:
        return "unknown_tag";
    case ProblemKind::kUnprintableName:
        return "unprintable_name";
    case ProblemKind::kDuplicateTagName:
        return "duplicate_tag_name";
    }
    return "";
}

// What a problem is, in words, with the numbers that show it.
std::string ProblemText(const Problem& problem, const std::vector<ResourceEntry>& entries,
                        std::uint64_t nFileSize) {
    const ResourceEntry& entry = entries[problem.nIndex];
    const std::string data =
        Concat({NumberText(entry.nSize), " bytes at ", NumberText(entry.nDataPos)});
    const std::string table = Concat(
        {"the descriptor table (bytes 64 to ", NumberText(TableEnd(entries.size()) - 1), ")"});
    const std::string other = NumberText(problem.nOther);
    const std::string tag = Quoted(FieldText(entry.szTag, 4));
    switch (problem.kind) {
    case ProblemKind::kDataPastEnd:
        return Concat({"data past the end of the file: ", data, ", and the file holds ",
                       NumberText(nFileSize)});
    case ProblemKind::kDataInHeader:
        return Concat({"data overlaps the header (bytes 0 to 63): ", data});
    case ProblemKind::kDataInTable:
        return Concat({"data overlaps ", table, ": ", data});
    case ProblemKind::kDataOverlap:
        return Concat({"data overlaps that of resource ", other, ": ", data});
    case ProblemKind::kDuplicateCode:
        return Concat({"code ", Quoted(std::string_view(entry.szCode, 4)),
                       " is also that of resource ", other});
    case ProblemKind::kNameInTable:
        return Concat({"name position ", NumberText(entry.nNamePos), " lies inside ", table});
    case ProblemKind::kUnknownTag:
        return Concat({"tag ", tag, " is not in the type catalogue"});
    case ProblemKind::kUnprintableName:
        return Concat({"name ", Quoted(NameText(entry)), " holds bytes that are not printable"});
    case ProblemKind::kDuplicateTagName:
        return Concat({"tag ", tag, " and name ", Quoted(NameText(entry)),
                       " are also those of resource ", other});
    }
    return "";
}

// One file's report, made on the thread that read it.
struct FileCheck {
    bool bLoaded = false;
    std::string error; // the library's text, or why the size is unknown
    std::size_t nErrors = 0;
    std::string report;
};

void CheckFile(const std::string& path, const TypeTable& table, CheckFormat format,
               FileCheck& check) {
    std::vector<ResourceEntry> entries;
    check.bLoaded = LoadDataFile(path.c_str(), entries);
    const LoadStop stop = GetLoadStop();
    if (!check.bLoaded) {
        check.error = GetErrorText();
    }
    std::error_code sizeError;
    const std::uint64_t nFileSize = std::filesystem::file_size(path, sizeError);
    if (check.bLoaded && sizeError) {
        // The file went away after it was read: its data cannot be placed.
        check.bLoaded = false;
        check.error = Concat({"cannot read the size of the file: ", sizeError.message()});
        entries.clear();
    }
    const std::vector<Problem> problems =
        sizeError ? std::vector<Problem>() : FindProblems(entries, nFileSize, table);

    std::size_t nWarnings = 0;
    check.nErrors = check.bLoaded ? 0 : 1;
    for (const Problem& problem : problems) {
        ++(SeverityOf(problem.kind) == Severity::kError ? check.nErrors : nWarnings);
    }
    const std::string counts = Concat({Counted(check.nErrors, "error", "errors"), ", ",
                                       Counted(nWarnings, "warning", "warnings")});
    std::string& out = check.report;
    if (format == CheckFormat::kText) {
        const std::string shownPath = Escaped(path);
        const std::string stopText = Concat(
            {"descriptor ", NumberText(stop.nDescriptor), ", byte ", NumberText(stop.nOffset)});
        out = check.bLoaded ? Concat({shownPath, ": loaded ",
                                      Counted(entries.size(), "resource", "resources"), "\n"})
                            : Concat({shownPath, ": load failed at ", stopText, ": ",
                                      Escaped(check.error), "\n"});
        for (const Problem& problem : problems) {
            out.append(
                Concat({shownPath, ": resource ", NumberText(problem.nIndex),
                        SeverityOf(problem.kind) == Severity::kError ? ": error: " : ": warning: ",
                        ProblemText(problem, entries, nFileSize), "\n"}));
        }
        out.append(check.nErrors > 0 ? Concat({shownPath, ": FAILED: ", counts, "\n"})
                   : nWarnings > 0   ? Concat({shownPath, ": OK, ",
                                               Counted(nWarnings, "warning", "warnings"), "\n"})
                                     : Concat({shownPath, ": OK\n"}));
        return;
    }
    out =
        Concat({"  {\"path\":", JsonText(path), ",\"ok\":", check.nErrors == 0 ? "true" : "false",
                ",\"errors\":", NumberText(check.nErrors), ",\"warnings\":", NumberText(nWarnings),
                ",\"loaded\":", check.bLoaded ? "true" : "false",
                ",\"load_error\":", check.bLoaded ? "null" : JsonText(check.error)});
    out.append(check.bLoaded || sizeError
                   ? std::string(",\"stopped_at\":null")
                   : Concat({",\"stopped_at\":{\"descriptor\":", NumberText(stop.nDescriptor),
                             ",\"offset\":", NumberText(stop.nOffset), "}"}));
    out.append(Concat({",\"resources\":", NumberText(entries.size()), ",\"size\":",
                       sizeError ? "null" : NumberText(nFileSize), ",\"problems\":["}));
    for (std::size_t j = 0; j < problems.size(); ++j) {
        const Problem& problem = problems[j];
        const bool bPaired = problem.kind == ProblemKind::kDataOverlap ||
                             problem.kind == ProblemKind::kDuplicateCode ||
                             problem.kind == ProblemKind::kDuplicateTagName;
        out.append(Concat(
            {j == 0 ? "\n" : ",\n", "    {\"index\":", NumberText(problem.nIndex), ",\"severity\":",
             SeverityOf(problem.kind) == Severity::kError ? "\"error\"" : "\"warning\"",
             ",\"problem\":\"", ProblemKey(problem.kind),
             "\",\"other\":", bPaired ? NumberText(problem.nOther) : std::string("null"),
             ",\"text\":", JsonText(ProblemText(problem, entries, nFileSize)), "}"}));
    }
    out.append(problems.empty() ? "]}" : "\n  ]}");
}

int RunCheck(const Context& ctx, const std::vector<std::string>& args) {
    CArguments arguments(ctx);
    std::optional<std::string> formatName;
    ManyFileOptions options;
    arguments.Value("--format", formatName);
    options.AddTo(arguments);
    if (!arguments.Parse(args)) {
        return kExitUsage;
    }
    if (arguments.Positionals().empty()) {
        return UsageError(ctx, "missing FILE");
    }
    if (formatName && *formatName != "text" && *formatName != "json") {
        return UsageError(ctx, Concat({"unknown format ", Quoted(*formatName), " (text or json)"}));
    }
    const CheckFormat format =
        formatName && *formatName == "json" ? CheckFormat::kJson : CheckFormat::kText;
    TypeTable table;
    FileSet files;
    if (!LoadCatalogue(ctx, arguments.Types(), table) ||
        !GatherFiles(ctx, arguments.Positionals(), options, files)) {
        return kExitUsage;
    }
    if (files.paths.empty()) {
        return kExitFailure;
    }

    std::vector<FileCheck> checks(files.paths.size());
    COutput output(ctx.pOut);
    output.Append(format == CheckFormat::kJson ? "[\n" : "");
    bool bFailed = files.bFailed;
    RunInOrder(
        files.paths.size(), files.nJobs,
        [&](std::size_t i) { CheckFile(files.paths[i], table, format, checks[i]); },
        [&](std::size_t i) {
            FileCheck& check = checks[i];
            if (!check.bLoaded) {
                ReportFileProblem(ctx, files.paths[i], check.error);
            }
            bFailed |= check.nErrors > 0;
            output.Append(format == CheckFormat::kJson && i > 0 ? ",\n" : "");
            output.Append(check.report);
            check = FileCheck();
        });
    output.Append(format == CheckFormat::kJson ? "\n]\n" : "");
    return FinishOutput(ctx, output, bFailed ? kExitFailure : kExitSuccess);
}

} // namespace

const CommandSpec kCheckCommand = {
    .name = "check",
    .szSynopsis = "check FILE... [--format text|json] [-r] [-j N]",
    .szSummary = "whether data files are sound: what is wrong, with numbers",
    .szHelp =
        "For each file, in the order of their paths: the load's result, then the\n"
        "problems found in what loaded, then a verdict. Every line starts with the\n"
        "file's path:\n"
        "\n"
        "  PATH: loaded N resources\n"
        "  PATH: load failed at descriptor D, byte B: the reader's message\n"
        "  PATH: resource I: error: ...     or     PATH: resource I: warning: ...\n"
        "  PATH: OK    or    PATH: OK, W warnings    or    PATH: FAILED: E errors, W warnings\n"
        "\n"
        "Errors: a failed load; data past the end of the file; data that overlaps\n"
        "the header (bytes 0 to 63) or the descriptor table (20 bytes per resource\n"
        "from byte 64). Warnings: data that overlaps another resource's (reported on\n"
        "the one that starts later); a code, all four bytes, that an earlier\n"
        "resource has too; and for named resources: a name position inside the\n"
        "descriptor table, a tag the type catalogue does not have, a name with bytes\n"
        "outside printable ASCII, a tag and name that an earlier resource has too.\n"
        "After a failed load, the resources read before it are checked. A file that\n"
        "fails to load is also reported on the error stream. The exit status is 0\n"
        "when no file has an error, 1 otherwise.\n"
        "\n"
        "  --format text  (the default) the lines above\n"
        "  --format json  an array with one object per file: path, ok, errors,\n"
        "                 warnings, loaded, load_error, stopped_at (descriptor and\n"
        "                 offset, or null), resources, size, and problems (index,\n"
        "                 severity, problem, other: the resource it is compared\n"
        "                 with or null, text)\n",
    .bShowsFileTexts = true,
    .bReadsManyFiles = true,
    .pRun = RunCheck,
};

} // namespace cli
