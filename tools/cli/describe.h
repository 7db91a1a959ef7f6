// Everything tagrove-cli says about itself, made from the commands'
// descriptions (CommandSpec, command.h), one writer per file: the usage
// lines (usage.cpp), the general help and each command's help (help.cpp),
// the commands section of the man page (mansection.cpp), and the bash and
// zsh completions (bashcompletion.cpp, zshcompletion.cpp), each filled into
// a template that is a shell script but for its @PLACEHOLDERS@
// (completion.bash.in, completion.zsh.in). Nothing here is written twice.
#pragma once

#include "tools/cli/command.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// "Usage: tagrove-cli NAME OPERANDS [OPTIONS...] [--types PATH]".
std::string UsageLine(const CommandSpec& cmd);
std::string CommandHelp(const CommandSpec& cmd);
std::string GeneralHelp();

// The bash completion script (bash-completion's _init_completion), from
// the template completion.bash.in.
std::string BashCompletion(std::string_view templateText);
// The zsh completion function (compsys's _arguments), for a file named
// _tagrove-cli in zsh's $fpath, from the template completion.zsh.in.
std::string ZshCompletion(std::string_view templateText);
// The COMMANDS and OPTIONS sections of the man page, as scdoc source.
std::string ManSection();

// What the writers share.

// "list FILE... [--format tsv|csv|json] [--partial] [-r] [-j N]": the
// command's operands and options, those of every command aside.
std::string Synopsis(const CommandSpec& cmd);
// The option's names joined by separator: "-C --directory".
std::string NamesText(const OptionSpec& option, std::string_view separator);

// One row of an option's help: "-C, --directory DIR" and its text.
struct HelpRow {
    std::string label;
    const char* szText;
};
// The option's help rows: one per choice that has a help of its own, or one
// for the option.
std::vector<HelpRow> HelpRowsOf(const OptionSpec& option);
// The paragraph on how the command shows the file's texts (none: empty),
// and the paragraphs on how it shows paths.
const char* FileTextsParagraph(FileTexts texts);
std::string PathTexts(const CommandSpec& cmd);

// templateText with each @NAME@ replaced by its text. Throws
// std::runtime_error on a placeholder that has no text, or a text that has
// no placeholder: a template and its writer that disagree stop the build.
std::string FillTemplate(std::string_view templateText,
                         std::initializer_list<std::pair<std::string_view, std::string>> texts);
// A text inside single quotes of a shell script.
std::string ShellQuoted(std::string_view text);

} // namespace cli
