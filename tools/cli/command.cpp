#include "tools/cli/command.h"

#include "tools/cli/cli.h"
#include "tools/cli/output.h"

#include <charconv>
#include <system_error>

namespace cli {
namespace {

constexpr char kCommonHelp[] =
    "  --types PATH   the type catalogue to use; without it, types.ini in the\n"
    "                 working directory when there is one, else the 42 built-in\n"
    "                 types. A catalogue file is never created or written.\n"
    "  --help         this help\n";

constexpr char kManyFilesHelp[] =
    "  -r, --recursive  read the .dat files (any case) in the directories given\n"
    "                 and in their folders; linked folders are not entered\n"
    "  -j, --jobs N   read at most N files at once (default: one per core)\n";

constexpr char kEscapesHelp[] =
    "Texts are the file's single-byte characters. In TSV and CSV a backslash is\n"
    "shown as \\\\ and every byte outside printable ASCII as \\xNN (two upper-case\n"
    "hex digits). JSON is plain ASCII: such a byte is \\u00NN, so the code point\n"
    "of every character is the byte it stands for.\n";

std::string Prefix(const Context& ctx, std::string_view problem) {
    return Concat({kProgram, " ", ctx.cmd.name, ": ", problem});
}

} // namespace

std::string UsageLine(const CommandSpec& cmd) {
    return Concat({"Usage: ", kProgram, " ", cmd.szSynopsis, " [--types PATH]"});
}

void WriteCommandHelp(const CommandSpec& cmd, std::FILE* pOut) {
    std::string text = UsageLine(cmd);
    text.append("\n\n");
    text.append(cmd.szHelp);
    if (cmd.bReadsManyFiles) {
        text.append(kManyFilesHelp);
    }
    text.append(kCommonHelp);
    if (cmd.bShowsFileTexts) {
        text.append("\n");
        text.append(kEscapesHelp);
    }
    std::fputs(text.c_str(), pOut);
}

int UsageError(const Context& ctx, std::string_view problem) {
    WriteMessage(ctx.pErr, Prefix(ctx, problem));
    WriteMessage(ctx.pErr, UsageLine(ctx.cmd));
    return kExitUsage;
}

int Failure(const Context& ctx, std::string_view problem) {
    WriteMessage(ctx.pErr, Prefix(ctx, problem));
    return kExitFailure;
}

bool LoadCatalogue(const Context& ctx, const std::optional<std::string>& types, TypeTable& table) {
    if (types) {
        if (!ReadTypeTable(table, types->c_str())) {
            WriteMessage(ctx.pErr,
                         Prefix(ctx, Concat({"cannot read the type catalogue ", Quoted(*types)})));
            return false;
        }
        return true;
    }
    ReadDefaultTypeTable(table);
    return true;
}

bool LoadEntries(const Context& ctx, const std::string& path, std::vector<ResourceEntry>& entries,
                 FileIdentity* pIdentity) {
    FileIdentity identity;
    if (LoadDataFile(path.c_str(), entries, identity)) {
        if (pIdentity != nullptr) {
            *pIdentity = identity;
        }
        return true;
    }
    ReportFileProblem(ctx, path, GetErrorText());
    return false;
}

void ReportFileProblem(const Context& ctx, std::string_view path, std::string_view text) {
    WriteMessage(ctx.pErr, Concat({kProgram, ": ", path, ": ", text}));
}

int FinishOutput(const Context& ctx, COutput& output, int nStatus) {
    if (!output.Flush()) {
        return Failure(ctx, "cannot write the output");
    }
    return nStatus;
}

bool TakeResourceChoice(const Context& ctx, const std::vector<std::string>& positionals,
                        ResourceChoice& choice) {
    if (positionals.empty()) {
        UsageError(ctx, "missing FILE");
        return false;
    }
    if (positionals.size() > 1) {
        choice.index = positionals[1];
    }
    if (choice.index && choice.name) {
        UsageError(ctx, "give INDEX or --name, not both");
        return false;
    }
    if (!choice.index && !choice.name) {
        UsageError(ctx, "missing INDEX or --name NAME");
        return false;
    }
    if (positionals.size() > 2) {
        UsageError(ctx, Concat({"unexpected argument ", Quoted(positionals[2])}));
        return false;
    }
    if (choice.index && choice.index->find_first_not_of("0123456789") != std::string::npos) {
        UsageError(ctx, Concat({"INDEX must be a number, not ", Quoted(*choice.index)}));
        return false;
    }
    return true;
}

std::optional<std::size_t> ResolveResource(const Context& ctx, const ResourceChoice& choice,
                                           const std::vector<ResourceEntry>& entries) {
    if (choice.index) {
        const std::string& text = *choice.index;
        std::uint64_t nIndex = 0;
        const auto [p, error] = std::from_chars(text.data(), text.data() + text.size(), nIndex);
        if (error == std::errc() && nIndex < entries.size()) {
            return static_cast<std::size_t>(nIndex);
        }
        const std::string range =
            entries.empty()
                ? std::string(": the file holds none")
                : Concat({": the indices run from 0 to ", NumberText(entries.size() - 1)});
        Failure(ctx, Concat({"no resource has index ", text, range}));
        return std::nullopt;
    }

    std::vector<std::size_t> aFound;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (NameText(entries[j]) == *choice.name) {
            aFound.push_back(j);
        }
    }
    if (aFound.size() == 1) {
        return aFound.front();
    }
    if (aFound.empty()) {
        Failure(ctx, Concat({"no resource is named ", Quoted(*choice.name)}));
        return std::nullopt;
    }
    constexpr std::size_t kShownIndices = 10;
    std::string indices;
    for (std::size_t i = 0; i < aFound.size() && i < kShownIndices; ++i) {
        indices.append(i > 0 ? ", " : "");
        indices.append(NumberText(aFound[i]));
    }
    Failure(ctx, Concat({NumberText(aFound.size()), " resources are named ", Quoted(*choice.name),
                         " (indices ", indices, aFound.size() > kShownIndices ? ", ...)" : ")",
                         ": give an index"}));
    return std::nullopt;
}

} // namespace cli
