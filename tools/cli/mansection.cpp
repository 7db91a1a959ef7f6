// The commands section of the man page, as scdoc source: each command's
// synopsis, summary, help and options, then the options that several
// commands share.
#include "tools/cli/commands.h"
#include "tools/cli/describe.h"
#include "tools/cli/output.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace cli {
namespace {

// scdoc source for a text: its marks escaped.
std::string ScdocText(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '*' || ch == '_' || ch == '`') {
            out.push_back('\\');
        }
        out.push_back(ch);
    }
    return out;
}

// A command's help paragraphs as scdoc: a paragraph of broken lines is one
// line (scdoc fills it), an indented one is kept as it is shown.
void AppendScdocParagraphs(std::string& out, std::string_view help) {
    while (!help.empty()) {
        std::size_t nEnd = help.find("\n\n");
        nEnd = nEnd == std::string_view::npos ? help.size() : nEnd;
        std::string_view paragraph = help.substr(0, nEnd);
        help.remove_prefix(std::min(nEnd + 2, help.size()));
        while (paragraph.ends_with('\n')) {
            paragraph.remove_suffix(1);
        }
        if (paragraph.empty()) {
            continue;
        }
        if (paragraph.starts_with("  ")) {
            out.append("```\n").append(paragraph).append("\n```\n\n");
            continue;
        }
        std::string line(paragraph);
        for (char& ch : line) {
            ch = ch == '\n' ? ' ' : ch;
        }
        out.append(ScdocText(line)).append("\n\n");
    }
}

void AppendScdocOptions(std::string& out, std::span<const OptionSpec> options) {
    for (const OptionSpec& option : options) {
        for (const HelpRow& row : HelpRowsOf(option)) {
            out.append(Concat({"*", ScdocText(row.label), "*\n\t", ScdocText(row.szText), "\n\n"}));
        }
    }
}

} // namespace

std::string ManSection() {
    std::string out = "# COMMANDS\n\n";
    for (const CommandSpec* pCommand : Commands()) {
        out.append(
            Concat({"## ", pCommand->name, "\n\n*", kProgram, " ", ScdocText(Synopsis(*pCommand)),
                    "*\n\n", ScdocText(pCommand->szSummary), ".\n\n"}));
        AppendScdocParagraphs(out, pCommand->szHelp);
        AppendScdocOptions(out, pCommand->options);
        if (pCommand->fileTexts != FileTexts::kNone) {
            AppendScdocParagraphs(out, FileTextsParagraph(pCommand->fileTexts));
        }
        AppendScdocParagraphs(out, PathTexts(*pCommand));
    }
    out.append("# OPTIONS OF THE COMMANDS THAT READ MANY FILES\n\n");
    AppendScdocOptions(out, kManyFileOptions);
    out.append("# OPTIONS OF EVERY COMMAND\n\n"
               "These may also stand before the command.\n\n");
    AppendScdocOptions(out, kCommonOptions);
    return out;
}

} // namespace cli
