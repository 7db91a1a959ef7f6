#include "tools/cli/describe.h"

#include "tools/cli/commands.h"
#include "tools/cli/output.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace cli {
namespace {

const CommandSpec* const kCommands[] = {
    &kListCommand,    &kTreeCommand,  &kFindCommand, &kInfoCommand,
    &kExtractCommand, &kCheckCommand, &kGrepCommand, &kDiffCommand,
#ifdef TAGROVE_MOUNT
    &kMountCommand,
#endif
};

// Help rows: the label in a column of this width after two spaces, the text
// after it, wrapped to lines of at most kLineWidth.
constexpr std::size_t kLabelWidth = 15;
constexpr std::size_t kLineWidth = 78;

constexpr char kEscapedTexts[] =
    "Texts are the file's single-byte characters: printable ASCII as it is, a\n"
    "backslash as \\\\ and every other byte as \\xNN (two upper-case hex digits).\n";
constexpr char kAllFormTexts[] =
    "Texts are the file's single-byte characters. In TSV and CSV a backslash is\n"
    "shown as \\\\ and every byte outside printable ASCII as \\xNN (two upper-case\n"
    "hex digits). JSON is plain ASCII: such a byte is \\u00NN, so the code point\n"
    "of every character is the byte it stands for.\n";
constexpr char kTextAndJsonTexts[] =
    "Texts are the file's single-byte characters. In the text form a backslash\n"
    "is shown as \\\\ and every byte outside printable ASCII as \\xNN (two\n"
    "upper-case hex digits). JSON is plain ASCII: such a byte is \\u00NN, so the\n"
    "code point of every character is the byte it stands for.\n";

const char* FileTextsParagraph(FileTexts texts) {
    switch (texts) {
    case FileTexts::kEscaped:
        return kEscapedTexts;
    case FileTexts::kTextAndJson:
        return kTextAndJsonTexts;
    default:
        return kAllFormTexts;
    }
}

constexpr char kPathTexts[] =
    "Paths are shown as the file system holds them: their bytes read as UTF-8,\n"
    "each character as it is, but a control character and a byte that is not\n"
    "UTF-8 as \\xNN, a backslash as \\\\.\n";
constexpr char kJsonPathTexts[] =
    "In JSON a character of a path outside printable ASCII is \\uXXXX (a pair of\n"
    "them above U+FFFF), and a byte that is not UTF-8 is U+DC00 plus the byte\n"
    "(\\uDC80 to \\uDCFF), which Python's os.fsencode turns back into the byte.\n";

// Whether the command writes JSON: one of its options takes "json".
bool WritesJson(const CommandSpec& cmd) {
    for (const OptionSpec& option : cmd.options) {
        for (const Choice& choice : option.choices) {
            if (std::string_view(choice.szName) == "json") {
                return true;
            }
        }
    }
    return false;
}

// How paths are shown, in the paragraphs the command's output needs.
std::string PathTexts(const CommandSpec& cmd) {
    return WritesJson(cmd) ? Concat({kPathTexts, kJsonPathTexts}) : std::string(kPathTexts);
}

// The names of an option as typed, one by one.
std::vector<std::string_view> NamesOf(const OptionSpec& option) {
    std::vector<std::string_view> names;
    std::string_view rest = option.szNames;
    while (!rest.empty()) {
        const std::size_t nComma = std::min(rest.find(','), rest.size());
        names.push_back(rest.substr(0, nComma));
        rest.remove_prefix(std::min(nComma + 1, rest.size()));
    }
    return names;
}

// "tsv|csv|json", or the value's name.
std::string ValueText(const OptionSpec& option) {
    if (option.choices.empty()) {
        return option.szValue != nullptr ? option.szValue : "";
    }
    std::string text;
    for (const Choice& choice : option.choices) {
        text.append(text.empty() ? "" : "|").append(choice.szName);
    }
    return text;
}

// The option in a usage line: its first name and its value, "-C DIR".
std::string UsageOf(const OptionSpec& option) {
    const std::string value = ValueText(option);
    return Concat({NamesOf(option).front(), value.empty() ? "" : " ", value});
}

// "list FILE... [--format tsv|csv|json] [--partial] [-r] [-j N]": the
// command's operands and options, those of every command aside.
std::string Synopsis(const CommandSpec& cmd) {
    std::string text = Concat({cmd.name, " ", cmd.szOperands});
    for (const std::span<const OptionSpec> group :
         {cmd.options, cmd.bReadsManyFiles ? kManyFileOptions : std::span<const OptionSpec>()}) {
        for (const OptionSpec& option : group) {
            if (option.usage == UsageForm::kOwn) {
                text.append(Concat({" [", UsageOf(option), "]"}));
            } else if (option.usage == UsageForm::kOrPrevious) {
                text.insert(text.size() - 1, Concat({" | ", UsageOf(option)}));
            }
        }
    }
    return text;
}

// One help row: "  LABEL  text", the text wrapped under itself.
void AppendRow(std::string& help, std::string_view label, std::string_view text) {
    const std::size_t nColumn = 2 + kLabelWidth;
    std::string line = Concat({"  ", label});
    line.append(line.size() + 2 > nColumn ? 2 : nColumn - line.size(), ' ');
    bool bLineHasWord = false;
    while (!text.empty()) {
        const std::size_t nSpace = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, nSpace);
        text.remove_prefix(std::min(nSpace + 1, text.size()));
        if (bLineHasWord && line.size() + 1 + word.size() > kLineWidth) {
            help.append(line).append("\n");
            line.assign(nColumn, ' ');
            bLineHasWord = false;
        }
        line.append(bLineHasWord ? " " : "").append(word);
        bLineHasWord = true;
    }
    help.append(line).append("\n");
}

// The option's help rows: one per choice that has a help of its own, or one
// for the option.
template <typename Row> void ForEachRow(const OptionSpec& option, Row row) {
    if (option.szHelp == nullptr) {
        for (const Choice& choice : option.choices) {
            row(Concat({NamesOf(option).back(), " ", choice.szName}), choice.szHelp);
        }
        return;
    }
    std::string label;
    for (const std::string_view name : NamesOf(option)) {
        label.append(label.empty() ? "" : ", ").append(name);
    }
    if (option.szValue != nullptr) {
        label.append(" ").append(option.szValue);
    }
    row(label, option.szHelp);
}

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
        ForEachRow(option, [&out](std::string_view label, const char* szHelp) {
            out.append(Concat({"*", ScdocText(label), "*\n\t", ScdocText(szHelp), "\n\n"}));
        });
    }
}

// The shell's command that offers names of the kind.
std::string BashNamesAction(Completion completion) {
    switch (completion) {
    case Completion::kFile:
        return "_filedir";
    case Completion::kDirectory:
        return "_filedir -d";
    case Completion::kDataFile:
        return "_filedir '[dD][aA][tT]'";
    case Completion::kNothing:
        break;
    }
    return ":";
}

// The shell's words for a value's completion, after "case $prev in NAMES)".
std::string BashValueAction(const OptionSpec& option) {
    if (option.choices.empty()) {
        return BashNamesAction(option.completion);
    }
    std::string words;
    for (const Choice& choice : option.choices) {
        words.append(words.empty() ? "" : " ").append(choice.szName);
    }
    return Concat({"mapfile -t COMPREPLY < <(compgen -W '", words, "' -- \"$cur\")"});
}

std::string BashAlternatives(const OptionSpec& option, std::string_view separator) {
    std::string text;
    for (const std::string_view name : NamesOf(option)) {
        text.append(text.empty() ? "" : separator).append(name);
    }
    return text;
}

// A text inside single quotes of a shell script.
std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char ch : text) {
        out.append(ch == '\'' ? "'\\''" : std::string(1, ch));
    }
    return out.append("'");
}

// A text for a part of a zsh _arguments spec or a _describe item, a
// backslash before each of the marks that would end the part: "]" in an
// option's description, ":" in a message or an item's name and text.
std::string ZshSpecText(std::string_view text, std::string_view marks) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || marks.find(ch) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(ch);
    }
    return out;
}

// What zsh shows beside an option: its help up to the first "; " or ". ", or
// its choices when each has a help row of its own.
std::string ZshDescription(const OptionSpec& option) {
    if (option.szHelp == nullptr) {
        std::string text;
        for (std::size_t i = 0; i < option.choices.size(); ++i) {
            text.append(i == 0 ? "" : i + 1 == option.choices.size() ? " or " : ", ");
            text.append(option.choices[i].szName);
        }
        return text;
    }
    std::string_view help = option.szHelp;
    help = help.substr(0, std::min(help.find("; "), help.find(". ")));
    while (help.ends_with('.')) {
        help.remove_suffix(1);
    }
    return std::string(help);
}

// The zsh action that offers names of the kind; a space offers nothing and
// shows the message.
std::string ZshNamesAction(Completion completion) {
    switch (completion) {
    case Completion::kFile:
        return "_files";
    case Completion::kDirectory:
        return "_files -/";
    case Completion::kDataFile:
        return "_tagrove_cli_data_files";
    case Completion::kNothing:
        break;
    }
    return " ";
}

// One option as _arguments reads it, in shell words: the options it
// excludes (its other names, and the one it is an alternative to: -c | -l),
// its names with the value's form (-C+ for -CDIR or -C DIR, --directory= for
// --directory=DIR or --directory DIR), its description, then for a value
// its message and action. --help and --version exclude everything else.
std::string ZshOptionSpec(std::span<const OptionSpec* const> options, std::size_t nAt) {
    const OptionSpec& option = *options[nAt];
    std::string excluded;
    if (option.usage == UsageForm::kNotShown) {
        excluded = "(- : *)";
    } else if (!option.bRepeatable) {
        // zsh offers an option once already: list its names only when it
        // has another name, or an alternative.
        excluded = BashAlternatives(option, " ");
        if (option.usage == UsageForm::kOrPrevious && nAt > 0) {
            excluded.append(" ").append(BashAlternatives(*options[nAt - 1], " "));
        }
        if (nAt + 1 < options.size() && options[nAt + 1]->usage == UsageForm::kOrPrevious) {
            excluded.append(" ").append(BashAlternatives(*options[nAt + 1], " "));
        }
        excluded = excluded == option.szNames ? "" : Concat({"(", excluded, ")"});
    }
    std::string names;
    for (const std::string_view name : NamesOf(option)) {
        const char* szValueForm = option.szValue == nullptr ? ""
                                  : name.starts_with("--")  ? "="
                                                            : "+";
        names.append(names.empty() ? "" : ",").append(name).append(szValueForm);
    }
    if (NamesOf(option).size() > 1) {
        names = Concat({"{", names, "}"});
    }
    const std::string prefix = Concat({option.bRepeatable ? "*" : "", excluded});
    std::string spec =
        Concat({prefix.empty() ? "" : ShellQuoted(prefix), names,
                ShellQuoted(Concat({"[", ZshSpecText(ZshDescription(option), "]"), "]"}))});
    if (option.szValue != nullptr) {
        std::string action;
        if (option.choices.empty()) {
            action = ZshNamesAction(option.completion);
        } else {
            for (const Choice& choice : option.choices) {
                action.append(action.empty() ? "(" : " ").append(choice.szName);
            }
            action.append(")");
        }
        spec.append(ShellQuoted(Concat({":", ZshSpecText(option.szValue, ":"), ":", action})));
    }
    return spec;
}

// An _arguments call over the options, then the operands' specs, each on a
// line of its own.
std::string ZshArguments(std::string_view indent, std::string_view flags,
                         std::span<const OptionSpec* const> options,
                         std::initializer_list<std::string_view> operands) {
    std::string text = Concat({indent, "_arguments ", flags, ": \\\n"});
    for (std::size_t i = 0; i < options.size(); ++i) {
        text.append(Concat({indent, "    ", ZshOptionSpec(options, i), " \\\n"}));
    }
    for (const std::string_view operand : operands) {
        text.append(Concat({indent, "    ", operand, " \\\n"}));
    }
    text.resize(text.size() - 3);
    return text.append(" && ret=0\n");
}

} // namespace

std::span<const CommandSpec* const> Commands() {
    return kCommands;
}

const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec* pCommand : kCommands) {
        if (pCommand->name == name) {
            return pCommand;
        }
    }
    return nullptr;
}

std::string UsageLine(const CommandSpec& cmd) {
    std::string text = Concat({"Usage: ", kProgram, " ", Synopsis(cmd)});
    for (const OptionSpec& option : kCommonOptions) {
        if (option.usage == UsageForm::kOwn) {
            text.append(Concat({" [", UsageOf(option), "]"}));
        }
    }
    return text;
}

std::string CommandHelp(const CommandSpec& cmd) {
    std::string help = Concat({UsageLine(cmd), "\n\n", cmd.szHelp, "\n"});
    for (const OptionSpec* pOption : OptionsOf(cmd)) {
        ForEachRow(*pOption, [&help](std::string_view label, const char* szHelp) {
            AppendRow(help, label, szHelp);
        });
    }
    if (cmd.fileTexts != FileTexts::kNone) {
        help.append("\n").append(FileTextsParagraph(cmd.fileTexts));
    }
    help.append("\n").append(PathTexts(cmd));
    return help;
}

std::string GeneralHelp() {
    std::string text = Concat({"Usage: ", kProgram,
                               " COMMAND FILE [ARGUMENTS] [OPTIONS]\n"
                               "       ",
                               kProgram,
                               " help [COMMAND] | --help | --version\n"
                               "\n"
                               "Shows a Veskar data file (.dat) as Tagrove's window does.\n"
                               "\n"
                               "Commands:\n"});
    for (const CommandSpec* pCommand : kCommands) {
        text.append(Concat({"  ", Synopsis(*pCommand), "\n        ", pCommand->szSummary, "\n"}));
    }
    text.append("\n"
                "Every command takes --types PATH, the type catalogue to use (without it,\n"
                "types.ini in the working directory when there is one, else the 42 built-in\n"
                "types), --help and --version, after the command or before it.\n"
                "'tagrove-cli help COMMAND' tells more.\n"
                "\n"
                "Exit status: 0 done; 1 a data file failed to load, check found an error,\n"
                "find matched nothing, no such resource, or an extraction was refused or\n"
                "failed; 2 a usage error. diff and grep answer as diff and grep do: 0 the\n"
                "same or something matched, 1 a difference or no match, 2 trouble.\n"
                "\n"
                "FILE - is the standard input (once in a command line).\n");
    return text;
}

std::string BashCompletion() {
    std::string commands;
    for (const CommandSpec* pCommand : kCommands) {
        commands.append(commands.empty() ? "" : " ").append(pCommand->name);
    }
    std::string common;
    std::string commonValued;
    for (const OptionSpec& option : kCommonOptions) {
        common.append(common.empty() ? "" : " ").append(BashAlternatives(option, " "));
        if (option.szValue != nullptr) {
            commonValued.append(commonValued.empty() ? "" : "|")
                .append(BashAlternatives(option, "|"));
        }
    }
    std::string script = Concat({
        "# bash completion for tagrove-cli, made from its commands' descriptions when\n"
        "# it was built: its commands (also after \"help\"), each command's options, the\n"
        "# values an option takes, and names where a file or a folder goes. Nothing is\n"
        "# offered for a number or a text.\n"
        "\n"
        "_tagrove_cli() {\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "\n"
        "    local commands='",
        commands,
        "'\n"
        "    # The command: the first word that is neither an option of every\n"
        "    # command nor its value.\n"
        "    local i at=1\n"
        "    while ((at < cword)) && [[ ${words[at]} == -?* ]]; do\n"
        "        [[ ${words[at]} == @(",
        commonValued,
        ") ]] && ((at++))\n"
        "        ((at++))\n"
        "    done\n"
        "    if ((cword <= at)); then\n"
        "        case $prev in\n"
        "            ",
        commonValued,
        ") _filedir; return ;;\n"
        "        esac\n"
        "        mapfile -t COMPREPLY < <(compgen -W \"$commands help ",
        common,
        "\" -- \"$cur\")\n"
        "        return\n"
        "    fi\n"
        "\n"
        "    local command=${words[at]} options valued allFiles=false later=:\n"
        "    case $command in\n"
        "        help)\n"
        "            if ((cword == at + 1)); then\n"
        "                mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
        "            fi\n"
        "            return\n"
        "            ;;\n",
    });
    for (const CommandSpec* pCommand : kCommands) {
        std::string options;
        std::string valued;
        std::string cases;
        for (const OptionSpec* pOption : OptionsOf(*pCommand)) {
            options.append(options.empty() ? "" : " ").append(BashAlternatives(*pOption, " "));
            if (pOption->szValue != nullptr) {
                valued.append(valued.empty() ? "" : "|").append(BashAlternatives(*pOption, "|"));
                cases.append(Concat({"                ", BashAlternatives(*pOption, " | "), ") ",
                                     BashValueAction(*pOption), "; return ;;\n"}));
            }
        }
        script.append(Concat(
            {"        ", pCommand->name, ")\n", "            options='", options, "'\n",
             "            valued='", valued, "'\n", "            case $prev in\n", cases,
             "            esac\n", pCommand->bReadsManyFiles ? "            allFiles=true\n" : "",
             pCommand->laterOperands != Completion::kNothing
                 ? Concat({"            later='", BashNamesAction(pCommand->laterOperands), "'\n"})
                 : "",
             "            ;;\n"}));
    }
    script.append("        *) return ;;\n"
                  "    esac\n"
                  "    $split && return\n"
                  "\n"
                  "    # Count the arguments before this one, passing over options and their\n"
                  "    # values; after \"--\" every word is an argument.\n"
                  "    local nArguments=0 bOptionsEnded=false\n"
                  "    for ((i = at + 1; i < cword; i++)); do\n"
                  "        if $bOptionsEnded || [[ ${words[i]} != -?* ]]; then\n"
                  "            ((nArguments++))\n"
                  "        elif [[ ${words[i]} == -- ]]; then\n"
                  "            bOptionsEnded=true\n"
                  "        elif [[ ${words[i]} == @($valued) ]]; then\n"
                  "            ((i++))\n"
                  "        fi\n"
                  "    done\n"
                  "\n"
                  "    if ! $bOptionsEnded && [[ $cur == -* ]]; then\n"
                  "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
                  "        return\n"
                  "    fi\n"
                  "    # A command that reads many files takes FILEs and folders for every\n"
                  "    # argument (find's last one is its TEXT, but any before it may be one\n"
                  "    # more FILE); the others take one FILE, then what $later offers.\n"
                  "    if ((nArguments == 0)) || $allFiles; then\n"
                  "        _filedir '[dD][aA][tT]'\n"
                  "    else\n"
                  "        $later\n"
                  "    fi\n"
                  "} &&\n"
                  "    complete -F _tagrove_cli tagrove-cli\n");
    return script;
}

std::string ZshCompletion() {
    std::string commands;
    for (const CommandSpec* pCommand : kCommands) {
        commands.append(Concat({"        ",
                                ShellQuoted(Concat({ZshSpecText(pCommand->name, ":"), ":",
                                                    ZshSpecText(pCommand->szSummary, ":")})),
                                "\n"}));
    }
    std::vector<const OptionSpec*> common;
    for (const OptionSpec& option : kCommonOptions) {
        common.push_back(&option);
    }
    std::string script = Concat({
        "#compdef tagrove-cli\n"
        "# zsh completion for tagrove-cli, made from its commands' descriptions when\n"
        "# it was built: its commands (also after \"help\"), each command's options\n"
        "# with their help, the values an option takes, and names where a file or a\n"
        "# folder goes. Nothing is offered for a number or a text.\n"
        "\n"
        "# .dat files in any case, and folders (to go into, or to read with -r).\n"
        "_tagrove_cli_data_files() {\n"
        "    _files -g '*.(#i)dat(-.)'\n"
        "}\n"
        "\n"
        "_tagrove_cli_commands() {\n"
        "    local -a commands=(\n",
        commands,
        "        'help:the help of every command, or of one'\n"
        "    )\n"
        "    _describe -t commands 'tagrove-cli command' commands\n"
        "}\n"
        "\n"
        "_tagrove-cli() {\n"
        "    local curcontext=$curcontext state state_descr line ret=1\n"
        "    local -a context\n"
        "    local -A opt_args\n"
        "\n"
        "    # The options of every command may stand before it.\n",
        ZshArguments("    ", "-C -s -S ", common,
                     {"': :_tagrove_cli_commands'", "'*:: :->command'"}),
        "    [[ $state == command ]] || return ret\n"
        "\n"
        "    curcontext=${curcontext%:*:*}:tagrove-cli-$words[1]:\n"
        "    case $words[1] in\n"
        "        help)\n"
        "            _arguments : ': :_tagrove_cli_commands' && ret=0\n"
        "            ;;\n",
    });
    for (const CommandSpec* pCommand : kCommands) {
        const std::vector<const OptionSpec*> options = OptionsOf(*pCommand);
        // A command that reads many files takes FILEs and folders for every
        // operand (find's last one is its TEXT, but any before it may be one
        // more FILE); the others take one FILE, then what laterOperands says.
        const std::string later = ShellQuoted(
            Concat({"*:", pCommand->laterOperands == Completion::kNothing ? "argument" : "file",
                    ":", ZshNamesAction(pCommand->laterOperands)}));
        script.append(Concat({"        ", pCommand->name, ")\n"}));
        script.append(pCommand->bReadsManyFiles
                          ? ZshArguments("            ", "-s -S ", options,
                                         {"'*:file:_tagrove_cli_data_files'"})
                          : ZshArguments("            ", "-s -S ", options,
                                         {"':file:_tagrove_cli_data_files'", later}));
        script.append("            ;;\n");
    }
    script.append("    esac\n"
                  "    return ret\n"
                  "}\n"
                  "\n"
                  "_tagrove-cli \"$@\"\n");
    return script;
}

std::string ManSection() {
    std::string out = "# COMMANDS\n\n";
    for (const CommandSpec* pCommand : kCommands) {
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
