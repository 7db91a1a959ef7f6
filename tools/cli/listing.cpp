// list, find, tree and info: what a data file holds, shown with the window's
// rules.
#include "rules/entryjson.h"
#include "rules/resourcerules.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/listrows.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include <cstring>
#include <utility>

namespace cli {
namespace {

// The options of each command, bound to these fields by its OptionSpecs.
struct ListOptions {
    Format format = Format::kTsv;
    bool bNoHeader = false;
    bool bPartial = false;
};
struct FindOptions {
    bool bMatchCase = false;
    Format format = Format::kTsv;
    bool bNoHeader = false;
};
struct TreeOptions {
    bool bPartial = false;
};
struct InfoOptions {
    std::optional<std::string> name;
};

// Which rows list and find show of a file: all, or those whose names match.
struct RowChoice {
    bool bPartial = false; // also the rows of a file that failed to load
    const CNameFind* pFind = nullptr;
    bool bHeader = true; // TSV's and CSV's line of column names
};

void WriteRows(CListWriter& writer, const std::vector<ResourceEntry>& entries,
               const RowChoice& choice) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (choice.pFind == nullptr || choice.pFind->Matches(entries[j].szName)) {
            writer.Row(j);
        }
    }
}

// Success when every file loaded and, for find, some name matched: as with
// grep, a find that matches nothing has failed.
int ListingStatus(bool bAllLoaded, const RowChoice& choice, std::size_t nRows) {
    const bool bMatched = choice.pFind == nullptr || nRows > 0;
    return bAllLoaded && bMatched ? kExitSuccess : kExitFailure;
}

// One file: its rows go straight to the output, as they are made.
int ListOneFile(const Context& ctx, const std::string& path, Format format, const TypeTable& table,
                const RowChoice& choice) {
    std::vector<ResourceEntry> entries;
    const bool bLoaded = LoadEntries(ctx, path, entries);
    if (!bLoaded && !choice.bPartial) {
        return kExitFailure;
    }
    COutput output(ctx.pOut);
    CListWriter::Begin(output, format, false, choice.bHeader);
    CListWriter writer(output, format, table, entries, nullptr);
    WriteRows(writer, entries, choice);
    CListWriter::End(output, format, writer.Rows());
    return FinishOutput(ctx, output, ListingStatus(bLoaded, choice, writer.Rows()));
}

// Several files: each is read and its rows are made on a worker thread, and
// they are written here in the files' order.
int ListFiles(const Context& ctx, const FileSet& files, Format format, const TypeTable& table,
              const RowChoice& choice) {
    const std::vector<FileItem>& items = files.items;
    if (items.size() == 1 && !files.bShowPaths) {
        if (!items.front().problem.empty()) {
            ReportFileProblem(ctx, items.front().path, items.front().problem);
            return kExitFailure;
        }
        const std::string& path = items.front().path;
        return RunOnDataFile(ctx, path,
                             [&] { return ListOneFile(ctx, path, format, table, choice); });
    }
    struct FileRows {
        bool bLoaded = false;
        std::string error;
        std::string rows;
        std::size_t nRows = 0;
    };
    std::vector<FileRows> results(items.size());
    const auto work = [&](std::size_t i) {
        FileRows& result = results[i];
        if (!items[i].problem.empty()) {
            result.error = items[i].problem;
            return;
        }
        const bool bWithinMemory = RunForOneFile([&] {
            std::vector<ResourceEntry> entries;
            result.bLoaded = LoadDataFile(items[i].path.c_str(), entries);
            if (!result.bLoaded) {
                result.error = GetErrorMessage();
            }
            if (result.bLoaded || choice.bPartial) {
                COutput text(result.rows);
                CListWriter writer(text, format, table, entries, &items[i].path);
                WriteRows(writer, entries, choice);
                text.Flush();
                result.nRows = writer.Rows();
            }
        });
        if (!bWithinMemory) {
            result = FileRows();
            result.error = kMemoryErrorText;
        }
    };
    COutput output(ctx.pOut);
    CListWriter::Begin(output, format, true, choice.bHeader);
    std::size_t nRows = 0;
    bool bFailed = false;
    const auto emit = [&](std::size_t i) {
        FileRows& result = results[i];
        if (!result.bLoaded) {
            ReportFileProblem(ctx, items[i].path, result.error);
            bFailed = true;
        }
        if (result.nRows > 0 && nRows > 0) {
            CListWriter::Between(output, format);
        }
        output.Append(result.rows);
        nRows += result.nRows;
        result = FileRows();
    };
    RunInOrder(items.size(), files.nJobs, work, emit);
    CListWriter::End(output, format, nRows);
    return FinishOutput(ctx, output, ListingStatus(!bFailed, choice, nRows));
}

// What list and find share: --format, -r and -j, then the files (at least
// one) and, for find, its TEXT (szTrailing names it). Nothing on a usage
// error (written), with the exit status.
struct ListSetup {
    Format format = Format::kTsv;
    TypeTable table;
    FileSet files;
};

struct SetUp {
    std::optional<ListSetup> setup;
    int nStatus = kExitSuccess; // when there is no setup
};

SetUp SetUpListing(const Context& ctx, const CArguments& arguments, Format format,
                   const char* szTrailing) {
    std::vector<std::string> operands = arguments.Positionals();
    if (szTrailing != nullptr && !operands.empty()) {
        operands.pop_back();
    }
    if (operands.empty()) {
        return {std::nullopt,
                UsageError(ctx, Concat({"missing ",
                                        arguments.Positionals().empty() ? "FILE" : szTrailing}))};
    }
    ListSetup setup;
    setup.format = format;
    if (!LoadCatalogue(ctx, arguments.Types(), setup.table) ||
        !GatherFiles(ctx, operands, arguments.ManyFiles(), setup.files)) {
        return {std::nullopt, kExitUsage};
    }
    if (setup.files.items.empty()) {
        return {std::nullopt, kExitFailure};
    }
    return {std::move(setup)};
}

int RunList(const Context& ctx, const CArguments& arguments, const ListOptions& options) {
    RowChoice choice;
    choice.bPartial = options.bPartial;
    choice.bHeader = !options.bNoHeader;
    const SetUp set = SetUpListing(ctx, arguments, options.format, nullptr);
    if (!set.setup) {
        return set.nStatus;
    }
    return ListFiles(ctx, set.setup->files, set.setup->format, set.setup->table, choice);
}

int RunFind(const Context& ctx, const CArguments& arguments, const FindOptions& options) {
    const SetUp set = SetUpListing(ctx, arguments, options.format, "TEXT");
    if (!set.setup) {
        return set.nStatus;
    }
    const CNameFind find(arguments.Positionals().back(), options.bMatchCase);
    RowChoice choice;
    choice.pFind = &find;
    choice.bHeader = !options.bNoHeader;
    return ListFiles(ctx, set.setup->files, set.setup->format, set.setup->table, choice);
}

// A branch: its text, a tab and its count; under it one line per resource: a
// tab, its index, a tab and its name. Texts never hold a raw tab.
int RunTree(const Context& ctx, const CArguments& arguments, const TreeOptions& options) {
    const bool bPartial = options.bPartial;
    if (!arguments.CheckPositionals(ctx, {"FILE"})) {
        return kExitUsage;
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    const std::string& path = arguments.Positionals()[0];
    return RunOnDataFile(ctx, path, [&] {
        std::vector<ResourceEntry> entries;
        const bool bLoaded = LoadEntries(ctx, path, entries);
        if (!bLoaded && !bPartial) {
            return kExitFailure;
        }
        COutput output(ctx.pOut);
        for (const ResourceBranch& branch : GroupResources(entries, table)) {
            char* p = output.Room(ShownRoom(branch.strText.size()) + kNumberRoom + 2);
            p = PutEscaped(p, branch.strText);
            *p++ = '\t';
            p = PutNumber(p, branch.aEntries.size());
            *p++ = '\n';
            output.Written(p);
            for (const std::size_t j : branch.aEntries) {
                p = output.Room(ShownRoom(sizeof entries[j].szName) + kNumberRoom + 3);
                *p++ = '\t';
                p = PutNumber(p, j);
                *p++ = '\t';
                p = PutEscaped(p, NameText(entries[j]));
                *p++ = '\n';
                output.Written(p);
            }
        }
        return FinishOutput(ctx, output, bLoaded ? kExitSuccess : kExitFailure);
    });
}

// The labels and texts of the window's properties dialog.
int RunInfo(const Context& ctx, const CArguments& arguments, const InfoOptions& options) {
    ResourceChoice choice;
    choice.name = options.name;
    if (!TakeResourceChoice(ctx, arguments.Positionals(), choice)) {
        return kExitUsage;
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    const std::string& path = arguments.Positionals()[0];
    return RunOnDataFile(ctx, path, [&] {
        std::vector<ResourceEntry> entries;
        if (!LoadEntries(ctx, path, entries)) {
            return kExitFailure;
        }
        const std::optional<std::size_t> nIndex = ResolveResource(ctx, choice, entries);
        if (!nIndex) {
            return kExitFailure;
        }
        const ResourceProperties props = DescribeResource(entries[*nIndex]);
        COutput output(ctx.pOut);
        const std::pair<std::string_view, const std::string*> aFields[] = {
            {"Name", &props.strName}, {"Code", &props.strCode},        {"Type", &props.strType},
            {"Size", &props.strSize}, {"Data Pos", &props.strDataPos},
        };
        for (const auto& [label, pText] : aFields) {
            output.Append(Concat({label, ": ", Escaped(*pText), "\n"}));
        }
        return FinishOutput(ctx, output, kExitSuccess);
    });
}

} // namespace

constexpr OptionSpec kListOptions[] = {
    FormatOption<&ListOptions::format>(kFormats),
    NoHeaderOption<&ListOptions::bNoHeader>(
        "no header line in TSV and CSV: the rows alone, nothing for a file without resources"),
    PartialOption<&ListOptions::bPartial>(
        "when a file fails to load, still list the resources read before the failure "
        "(the exit status stays 1)"),
};

const CommandSpec kListCommand = {
    .name = "list",
    .szOperands = "FILE...",
    .szSummary = "every resource, in the file's order",
    .szHelp = "One row per resource, in the order of the file's descriptor table, with the\n"
              "columns index, code, tag, type, name, size, data_pos, data_pos_hex. type is\n"
              "the tag's description in the type catalogue, empty (null in JSON) when the\n"
              "catalogue has no row for the tag; size and data_pos are decimal bytes,\n"
              "data_pos_hex is 0x and eight hex digits.\n"
              "\n"
              "With several FILEs, or with -r, every row starts with the file's path: a\n"
              "first column \"path\" in TSV and CSV, a first key \"path\" in JSON (one\n"
              "array for all files), escaped as the file's texts are. Files come in the\n"
              "order of their paths' bytes, each file's rows in table order. A file that\n"
              "fails to load is reported on the error stream, the others are still\n"
              "listed, and the exit status is 1.\n",
    .options = kListOptions,
    .bReadsManyFiles = true,
    .fileTexts = FileTexts::kAllForms,
    .pRun = ParseThenRun<RunList>,
};

constexpr OptionSpec kTreeOptions[] = {
    PartialOption<&TreeOptions::bPartial>(
        "when the file fails to load, still show the resources read before the "
        "failure (the exit status stays 1)"),
};

const CommandSpec kTreeCommand = {
    .name = "tree",
    .szOperands = "FILE",
    .szSummary = "the resources grouped by type, as in the window's tree",
    .szHelp = "The grouping the window's tree shows: one line per branch, in the window's\n"
              "order, with the branch's text, a tab and its number of resources; below it\n"
              "one line per resource, in the window's order: a tab, the index, a tab and\n"
              "the name. \"Unknown Data Types\" holds the resources whose tag has no row in\n"
              "the type catalogue.\n",
    .options = kTreeOptions,
    .fileTexts = FileTexts::kEscaped,
    .pRun = ParseThenRun<RunTree>,
};

constexpr OptionSpec kFindOptions[] = {
    MatchCaseOption<&FindOptions::bMatchCase>("tell capital letters from small ones"),
    FormatOption<&FindOptions::format>(kFormats,
                                       "tsv (the default), csv, json or jsonl, as for list"),
    NoHeaderOption<&FindOptions::bNoHeader>(
        "no header line in TSV and CSV: the rows alone, nothing when no name matched"),
};

const CommandSpec kFindCommand = {
    .name = "find",
    .szOperands = "FILE... TEXT",
    .szSummary = "the resources whose names contain TEXT",
    .szHelp = "The resources whose names contain TEXT, in list order and in the columns\n"
              "and formats of list. As in the window's Find: a name matches when TEXT\n"
              "occurs in it as a run of bytes; without --match-case only A to Z are folded\n"
              "to a to z; an empty TEXT matches every name; a TEXT of more than 32\n"
              "characters matches none. Put -- before a TEXT that begins with a dash.\n"
              "Several FILEs and -r as for list.\n"
              "\n"
              "As with grep, the exit status is 0 when a resource matched in any file, 1\n"
              "when none matched or a file failed to load, and 2 on a usage error.\n",
    .options = kFindOptions,
    .bReadsManyFiles = true,
    .fileTexts = FileTexts::kAllForms,
    .pRun = ParseThenRun<RunFind>,
};

constexpr OptionSpec kInfoOptions[] = {
    {.szNames = "--name",
     .szValue = "NAME",
     .szHelp = "the resource of exactly that name",
     .usage = UsageForm::kInOperands,
     .field = Field<&InfoOptions::name>},
};

const CommandSpec kInfoCommand = {
    .name = "info",
    .szOperands = "FILE (INDEX | --name NAME)",
    .szSummary = "the properties of one resource",
    .szHelp = "The properties of one resource as the window's properties dialog shows\n"
              "them: Name, Code, Type, Size and Data Pos, one \"Label: text\" line each.\n"
              "INDEX is the resource's index in list; --name NAME takes the resource of\n"
              "exactly that name (case matters), and is refused when several carry it.\n",
    .options = kInfoOptions,
    .fileTexts = FileTexts::kEscaped,
    .pRun = ParseThenRun<RunInfo>,
};

} // namespace cli
