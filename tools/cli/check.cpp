// check: whether data files are sound: the load's result, then what the
// rules of checkrules.h find in what loaded, and a verdict per file.
#include "rules/checkrules.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include <filesystem>
#include <system_error>

namespace cli {
namespace {

enum class CheckFormat { kText, kJson, kJsonl };

struct CheckOptions {
    CheckFormat format = CheckFormat::kText;
};

std::string Counted(std::size_t nCount, std::string_view one, std::string_view many) {
    return Concat({NumberText(nCount), " ", nCount == 1 ? one : many});
}

const char* PartKey(LoadPart part) {
    switch (part) {
    case LoadPart::kNotOpened:
        return "not_opened";
    case LoadPart::kHeader:
        return "header";
    case LoadPart::kDescriptor:
        return "descriptor";
    case LoadPart::kName:
        return "name";
    case LoadPart::kWhole:
        return "end";
    }
    return "";
}

// Where a failed load stopped, in words: a file that did not open, or one too
// short for its header, has no descriptor or byte to name.
std::string StopText(const LoadStop& stop) {
    switch (stop.part) {
    case LoadPart::kNotOpened:
        return "not opened";
    case LoadPart::kHeader:
        return "load failed in the header";
    default:
        return Concat({"load failed at descriptor ", NumberText(stop.nDescriptor), ", byte ",
                       NumberText(stop.nOffset)});
    }
}

// What check found in one file.
struct FileCheck {
    bool bLoaded = false;
    std::string error;            // the load's message, or why the file is not read
    std::optional<LoadStop> stop; // where a failed load stopped; none when not read
    std::optional<std::uint64_t> nFileSize;
    std::vector<ResourceEntry> entries;
    std::vector<Problem> problems;
    CheckCounts counts;
    std::string report; // when made on the thread that read the file
};

// An operand that is not read, or a file that memory ran out on: one error,
// nothing loaded.
FileCheck Unread(std::string error) {
    FileCheck check;
    check.error = std::move(error);
    check.counts = CountProblems(false, {});
    return check;
}

void CheckFile(const std::string& path, const TypeTable& table, FileCheck& check) {
    // The size is the stream's: that of the very bytes the entries came from
    // (the standard input has no other).
    CDataStream stream;
    check.bLoaded = LoadDataStream(stream, path.c_str(), check.entries);
    if (!check.bLoaded) {
        check.stop = GetLoadStop();
        check.error = GetErrorMessage();
    }
    if (!check.stop || check.stop->part != LoadPart::kNotOpened) {
        check.nFileSize = stream.Size();
        stream.Close(); // its blocks are not needed by the rules
        check.problems = FindProblems(check.entries, *check.nFileSize, table);
    }
    check.counts = CountProblems(check.bLoaded, check.problems);
}

void WriteTextReport(COutput& out, const std::string& path, const FileCheck& check) {
    const std::string shownPath = EscapedPath(path);
    if (check.bLoaded) {
        out.Append(Concat({shownPath, ": loaded ",
                           Counted(check.entries.size(), "resource", "resources"), "\n"}));
    } else if (check.stop) {
        out.Append(
            Concat({shownPath, ": ", StopText(*check.stop), ": ", Escaped(check.error), "\n"}));
    } else {
        out.Append(Concat({shownPath, ": ", Escaped(check.error), "\n"}));
    }
    std::string line;
    for (const Problem& problem : check.problems) {
        line.clear();
        AppendPieces(line, {shownPath, ": resource "});
        AppendNumber(line, problem.nIndex);
        line.append(": ").append(SeverityKey(SeverityOf(problem.kind))).append(": ");
        AppendProblemText(line, problem, check.entries, check.nFileSize.value_or(0));
        line.append("\n");
        out.Append(line);
    }
    const std::string warnings = Counted(check.counts.nWarnings, "warning", "warnings");
    out.Append(
        check.counts.nErrors > 0
            ? Concat({shownPath, ": FAILED: ", Counted(check.counts.nErrors, "error", "errors"),
                      ", ", warnings, "\n"})
        : check.counts.nWarnings > 0 ? Concat({shownPath, ": OK, ", warnings, "\n"})
                                     : Concat({shownPath, ": OK\n"}));
}

// The file's object: indented inside the array of JSON, or alone on one line
// (bOneLine) for JSON lines.
void WriteJsonReport(COutput& out, const std::string& path, const FileCheck& check, bool bOneLine) {
    out.Append(Concat({bOneLine ? "{\"path\":" : "  {\"path\":", JsonPath(path),
                       ",\"ok\":", check.counts.nErrors == 0 ? "true" : "false",
                       ",\"errors\":", NumberText(check.counts.nErrors),
                       ",\"warnings\":", NumberText(check.counts.nWarnings),
                       ",\"loaded\":", check.bLoaded ? "true" : "false",
                       ",\"opened\":", check.nFileSize ? "true" : "false",
                       ",\"load_error\":", check.bLoaded ? "null" : JsonText(check.error)}));
    const bool bStopped = check.stop && check.stop->part != LoadPart::kNotOpened;
    out.Append(
        !bStopped ? std::string(",\"stopped_at\":null")
                  : Concat({",\"stopped_at\":{\"descriptor\":", NumberText(check.stop->nDescriptor),
                            ",\"offset\":", NumberText(check.stop->nOffset), ",\"part\":\"",
                            PartKey(check.stop->part), "\"}"}));
    out.Append(Concat({",\"resources\":", NumberText(check.entries.size()), ",\"size\":",
                       check.nFileSize ? NumberText(*check.nFileSize) : std::string("null"),
                       ",\"problems\":["}));
    std::string line;
    std::string text;
    for (std::size_t j = 0; j < check.problems.size(); ++j) {
        const Problem& problem = check.problems[j];
        line.clear();
        AppendPieces(line, {j == 0 ? "" : ",", bOneLine ? "" : "\n    ", "{\"index\":"});
        AppendNumber(line, problem.nIndex);
        AppendPieces(line, {",\"severity\":\"", SeverityKey(SeverityOf(problem.kind)),
                            "\",\"problem\":\"", ProblemKey(problem.kind), "\",\"other\":"});
        if (NamesOther(problem.kind)) {
            AppendNumber(line, problem.nOther);
        } else {
            line.append("null");
        }
        text.clear();
        AppendProblemText(text, problem, check.entries, check.nFileSize.value_or(0));
        AppendPieces(line, {",\"text\":", JsonText(text), "}"});
        out.Append(line);
    }
    out.Append(bOneLine ? "]}\n" : check.problems.empty() ? "]}" : "\n  ]}");
}

void WriteReport(COutput& out, CheckFormat format, const std::string& path,
                 const FileCheck& check) {
    if (format == CheckFormat::kText) {
        WriteTextReport(out, path, check);
    } else {
        WriteJsonReport(out, path, check, format == CheckFormat::kJsonl);
    }
}

int RunCheck(const Context& ctx, const CArguments& arguments, const CheckOptions& options) {
    if (arguments.Positionals().empty()) {
        return UsageError(ctx, "missing FILE");
    }
    const CheckFormat format = options.format;
    TypeTable table;
    FileSet files;
    if (!LoadCatalogue(ctx, arguments.Types(), table) ||
        !GatherFiles(ctx, arguments.Positionals(), arguments.ManyFiles(), files)) {
        return kExitUsage;
    }

    // Reports are made on the worker threads when there are several, else
    // written straight to the output.
    const std::vector<FileItem>& items = files.items;
    const bool bStream = items.size() == 1 || files.nJobs == 1;
    std::vector<FileCheck> checks(items.size());
    COutput output(ctx.pOut);
    output.Append(format == CheckFormat::kJson ? "[\n" : "");
    bool bFailed = items.empty();
    const auto work = [&](std::size_t i) {
        FileCheck& check = checks[i];
        if (!items[i].problem.empty()) {
            check = Unread(items[i].problem);
            return;
        }
        const bool bWithinMemory = RunForOneFile([&] {
            CheckFile(items[i].path, table, check);
            if (!bStream) {
                COutput report(check.report);
                WriteReport(report, format, items[i].path, check);
                report.Flush();
                check.entries = {};
                check.problems = {};
            }
        });
        if (!bWithinMemory) {
            check = Unread(kMemoryErrorText);
        }
    };
    const auto emit = [&](std::size_t i) {
        FileCheck& check = checks[i];
        if (!check.bLoaded) {
            ReportFileProblem(ctx, items[i].path, check.error);
        }
        bFailed |= check.counts.nErrors > 0;
        output.Append(format == CheckFormat::kJson && i > 0 ? ",\n" : "");
        // A file read on a worker brings its report, unless there was no
        // memory to make it.
        if (check.report.empty()) {
            WriteReport(output, format, items[i].path, check);
        } else {
            output.Append(check.report);
        }
        check = FileCheck();
    };
    RunInOrder(items.size(), files.nJobs, work, emit);
    output.Append(format != CheckFormat::kJson ? "" : items.empty() ? "]\n" : "\n]\n");
    return FinishOutput(ctx, output, bFailed ? kExitFailure : kExitSuccess);
}

} // namespace

// In the order of CheckFormat.
constexpr Choice kCheckFormats[] = {
    {.szName = "text", .szHelp = "(the default) the lines above"},
    {.szName = "json",
     .szHelp = "an array with one object per operand or file found: path, ok, errors, "
               "warnings, loaded, opened, load_error, stopped_at (descriptor, offset and part: "
               "header, descriptor, name or end; null when the file was not opened or not "
               "read), resources, size (null when not opened), and problems (index, severity, "
               "problem, other: the resource it is compared with or null, text)"},
    {.szName = "jsonl",
     .szHelp = "the objects of json, one a line: a line per operand or file found, written as "
               "its check ends"},
};

constexpr OptionSpec kCheckOptions[] = {
    FormatOption<&CheckOptions::format>(kCheckFormats),
};

// The help, its sizes the reader's.
const std::string kCheckHelp =
    Concat({"For each file, in the order of their paths' bytes: the load's result, then the\n"
            "problems found in what loaded, then a verdict. Every line starts with the\n"
            "file's path:\n"
            "\n"
            "  PATH: loaded N resources\n"
            "  PATH: not opened: the reader's message (the system's reason)\n"
            "  PATH: load failed in the header: the reader's message (how short it is)\n"
            "  PATH: load failed at descriptor D, byte B: the reader's message\n"
            "  PATH: is a directory: -r reads the .dat files in it\n"
            "  PATH: resource I: error: ...     or     PATH: resource I: warning: ...\n"
            "  PATH: OK   or   PATH: OK, W warnings   or   PATH: FAILED: E errors, W warnings\n"
            "\n"
            "Errors: a failed load; data past the end of the file; data that overlaps\n",
            "the header (bytes 0 to ", NumberText(kHeaderSize - 1), ") or the descriptor table (",
            NumberText(kDescriptorSize),
            " bytes per resource\n"
            "from byte ",
            NumberText(kHeaderSize),
            "). Warnings: data that overlaps another resource's (reported on\n"
            "the one that starts later); a code, all four bytes, that an earlier\n"
            "resource has too; and for named resources: a name position inside the\n"
            "descriptor table, a tag the type catalogue does not have, a name with bytes\n"
            "outside printable ASCII, a tag and name that an earlier resource has too.\n"
            "After a failed load, the resources read before it are checked. A file that\n"
            "fails to load is also reported on the error stream. The exit status is 0\n"
            "when no file has an error, 1 otherwise.\n"
            "\n"
            "The file's texts are shown as list shows them: in the text form a\n"
            "backslash as \\\\ and every byte outside printable ASCII as \\xNN, in JSON\n"
            "such a byte as \\u00NN. Paths are shown as below.\n"});

const CommandSpec kCheckCommand = {
    .name = "check",
    .szOperands = "FILE...",
    .szSummary = "whether data files are sound: what is wrong, with numbers",
    .szHelp = kCheckHelp.c_str(),
    .options = kCheckOptions,
    .bReadsManyFiles = true,
    .pRun = ParseThenRun<RunCheck>,
};

} // namespace cli
