// check: whether data files are sound: the load's result, then what the
// rules of checkrules.h find in what loaded, and a verdict per file.
#include "rules/checkrules.h"
#include "tools/cli/arguments.h"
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

// What check found in one file.
struct FileCheck {
    bool bLoaded = false;
    std::string error;            // the library's text, or why the size is unknown
    std::optional<LoadStop> stop; // where a failed load stopped
    std::optional<std::uint64_t> nFileSize;
    std::vector<ResourceEntry> entries;
    std::vector<Problem> problems;
    std::size_t nErrors = 0;
    std::size_t nWarnings = 0;
    std::string report; // when made on the thread that read the file
};

void CheckFile(const std::string& path, const TypeTable& table, FileCheck& check) {
    const bool bRead = LoadDataFile(path.c_str(), check.entries);
    if (!bRead) {
        check.stop = GetLoadStop();
        check.error = GetErrorText();
    }
    std::error_code sizeError;
    const std::uint64_t nFileSize = std::filesystem::file_size(path, sizeError);
    check.bLoaded = bRead && !sizeError;
    if (sizeError) {
        if (bRead) {
            // The file went away after it was read: its data cannot be placed.
            check.error = Concat({"cannot read the size of the file: ", sizeError.message()});
        }
        check.entries.clear();
    } else {
        check.nFileSize = nFileSize;
        check.problems = FindProblems(check.entries, nFileSize, table);
    }
    check.nErrors = check.bLoaded ? 0 : 1;
    for (const Problem& problem : check.problems) {
        ++(SeverityOf(problem.kind) == Severity::kError ? check.nErrors : check.nWarnings);
    }
}

void WriteTextReport(COutput& out, const std::string& path, const FileCheck& check) {
    const std::string shownPath = Escaped(path);
    if (check.bLoaded) {
        out.Append(Concat({shownPath, ": loaded ",
                           Counted(check.entries.size(), "resource", "resources"), "\n"}));
    } else if (check.stop) {
        out.Append(
            Concat({shownPath, ": load failed at descriptor ", NumberText(check.stop->nDescriptor),
                    ", byte ", NumberText(check.stop->nOffset), ": ", Escaped(check.error), "\n"}));
    } else {
        out.Append(Concat({shownPath, ": ", Escaped(check.error), "\n"}));
    }
    std::string line;
    for (const Problem& problem : check.problems) {
        line.clear();
        AppendPieces(line, {shownPath, ": resource "});
        AppendNumber(line, problem.nIndex);
        line.append(SeverityOf(problem.kind) == Severity::kError ? ": error: " : ": warning: ");
        AppendProblemText(line, problem, check.entries, check.nFileSize.value_or(0));
        line.append("\n");
        out.Append(line);
    }
    const std::string warnings = Counted(check.nWarnings, "warning", "warnings");
    out.Append(check.nErrors > 0
                   ? Concat({shownPath, ": FAILED: ", Counted(check.nErrors, "error", "errors"),
                             ", ", warnings, "\n"})
               : check.nWarnings > 0 ? Concat({shownPath, ": OK, ", warnings, "\n"})
                                     : Concat({shownPath, ": OK\n"}));
}

void WriteJsonReport(COutput& out, const std::string& path, const FileCheck& check) {
    out.Append(Concat(
        {"  {\"path\":", JsonText(path), ",\"ok\":", check.nErrors == 0 ? "true" : "false",
         ",\"errors\":", NumberText(check.nErrors), ",\"warnings\":", NumberText(check.nWarnings),
         ",\"loaded\":", check.bLoaded ? "true" : "false",
         ",\"load_error\":", check.bLoaded ? "null" : JsonText(check.error)}));
    out.Append(
        !check.stop
            ? std::string(",\"stopped_at\":null")
            : Concat({",\"stopped_at\":{\"descriptor\":", NumberText(check.stop->nDescriptor),
                      ",\"offset\":", NumberText(check.stop->nOffset), "}"}));
    out.Append(Concat({",\"resources\":", NumberText(check.entries.size()), ",\"size\":",
                       check.nFileSize ? NumberText(*check.nFileSize) : std::string("null"),
                       ",\"problems\":["}));
    std::string line;
    std::string text;
    for (std::size_t j = 0; j < check.problems.size(); ++j) {
        const Problem& problem = check.problems[j];
        line.clear();
        AppendPieces(line, {j == 0 ? "\n" : ",\n", "    {\"index\":"});
        AppendNumber(line, problem.nIndex);
        AppendPieces(line,
                     {",\"severity\":",
                      SeverityOf(problem.kind) == Severity::kError ? "\"error\"" : "\"warning\"",
                      ",\"problem\":\"", ProblemKey(problem.kind), "\",\"other\":"});
        if (ComparesWithOther(problem.kind)) {
            AppendNumber(line, problem.nOther);
        } else {
            line.append("null");
        }
        text.clear();
        AppendProblemText(text, problem, check.entries, check.nFileSize.value_or(0));
        AppendPieces(line, {",\"text\":", JsonText(text), "}"});
        out.Append(line);
    }
    out.Append(check.problems.empty() ? "]}" : "\n  ]}");
}

void WriteReport(COutput& out, CheckFormat format, const std::string& path,
                 const FileCheck& check) {
    if (format == CheckFormat::kText) {
        WriteTextReport(out, path, check);
    } else {
        WriteJsonReport(out, path, check);
    }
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

    // Reports are made on the worker threads when there are several, else
    // written straight to the output.
    const bool bStream = files.paths.size() == 1 || files.nJobs == 1;
    std::vector<FileCheck> checks(files.paths.size());
    COutput output(ctx.pOut);
    output.Append(format == CheckFormat::kJson ? "[\n" : "");
    bool bFailed = files.bFailed;
    const auto work = [&](std::size_t i) {
        FileCheck& check = checks[i];
        CheckFile(files.paths[i], table, check);
        if (!bStream) {
            COutput report(check.report);
            WriteReport(report, format, files.paths[i], check);
            report.Flush();
            check.entries = {};
            check.problems = {};
        }
    };
    const auto emit = [&](std::size_t i) {
        FileCheck& check = checks[i];
        if (!check.bLoaded) {
            ReportFileProblem(ctx, files.paths[i], check.error);
        }
        bFailed |= check.nErrors > 0;
        output.Append(format == CheckFormat::kJson && i > 0 ? ",\n" : "");
        if (bStream) {
            WriteReport(output, format, files.paths[i], check);
        } else {
            output.Append(check.report);
        }
        check = FileCheck();
    };
    RunInOrder(files.paths.size(), files.nJobs, work, emit);
    output.Append(format == CheckFormat::kJson ? "\n]\n" : "");
    return FinishOutput(ctx, output, bFailed ? kExitFailure : kExitSuccess);
}

} // namespace

const CommandSpec kCheckCommand = {
    .name = "check",
    .szSynopsis = "check FILE... [--format text|json] [-r] [-j N]",
    .szSummary = "whether data files are sound: what is wrong, with numbers",
    .szHelp = "For each file, in the order of their paths' bytes: the load's result, then the\n"
              "problems found in what loaded, then a verdict. Every line starts with the\n"
              "file's path:\n"
              "\n"
              "  PATH: loaded N resources\n"
              "  PATH: load failed at descriptor D, byte B: the reader's message\n"
              "  PATH: resource I: error: ...     or     PATH: resource I: warning: ...\n"
              "  PATH: OK   or   PATH: OK, W warnings   or   PATH: FAILED: E errors, W warnings\n"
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
              "Paths and the file's texts are shown as list shows them: in the text form\n"
              "a backslash as \\\\ and every byte outside printable ASCII as \\xNN, in JSON\n"
              "such a byte as \\u00NN.\n"
              "\n"
              "  --format text  (the default) the lines above\n"
              "  --format json  an array with one object per file: path, ok, errors,\n"
              "                 warnings, loaded, load_error, stopped_at (descriptor and\n"
              "                 offset, or null), resources, size, and problems (index,\n"
              "                 severity, problem, other: the resource it is compared\n"
              "                 with or null, text)\n",
    .bShowsFileTexts = false,
    .bReadsManyFiles = true,
    .pRun = RunCheck,
};

} // namespace cli
