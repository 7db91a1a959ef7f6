#include "tools/cli/arguments.h"

#include "tools/cli/command.h"
#include "tools/cli/output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>

namespace cli {
namespace {

// CLI11 moves the "--" that ends the options to the unparsed arguments.
constexpr std::string_view kEndOfOptions = "--";

// An argument as the user wrote it, without a "=value" of a long option.
std::string_view OptionName(std::string_view arg) {
    return arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg;
}

// Whether arg, as typed, names the option: "-C", "--directory".
bool Names(const OptionSpec& option, std::string_view arg) {
    std::string_view names = option.szNames;
    while (!names.empty()) {
        const std::size_t nComma = std::min(names.find(','), names.size());
        if (names.substr(0, nComma) == arg) {
            return true;
        }
        names.remove_prefix(std::min(nComma + 1, names.size()));
    }
    return false;
}

const OptionSpec* Named(const std::vector<const OptionSpec*>& options, std::string_view arg) {
    for (const OptionSpec* pOption : options) {
        if (Names(*pOption, arg)) {
            return pOption;
        }
    }
    return nullptr;
}

// The problem CLI11 found with a value, told from the description: a flag
// given one ("--partial=yes"), or an option whose value would be past the
// last argument.
std::string ValueProblem(const std::vector<const OptionSpec*>& options,
                         const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size() && args[i] != kEndOfOptions; ++i) {
        const std::string_view name = OptionName(args[i]);
        const OptionSpec* pOption = Named(options, name);
        if (pOption == nullptr) {
            continue;
        }
        if (pOption->szValue == nullptr && name.size() < args[i].size()) {
            return Concat({"option ", Quoted(name), " takes no value"});
        }
        if (pOption->szValue != nullptr && name.size() == args[i].size()) {
            if (i + 1 == args.size()) {
                return Concat({"option ", Quoted(name), " needs a value"});
            }
            ++i; // the option's value, whatever it looks like
        }
    }
    return "the arguments cannot be read";
}

// CLI11 takes a dash and a digit ("-1") for a negative number, so a
// positional argument. This tool has no negative arguments: before "--"
// such a word is an unknown option like any other.
std::optional<std::string_view> NumberLikeOption(const std::vector<const OptionSpec*>& options,
                                                 const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size() && args[i] != kEndOfOptions; ++i) {
        const std::string& arg = args[i];
        const OptionSpec* pOption = Named(options, arg);
        if (pOption != nullptr && pOption->szValue != nullptr) {
            ++i; // the option's value, whatever it looks like
        } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
            return arg;
        }
    }
    return std::nullopt;
}

// "tsv, csv or json".
std::string ChoicesText(const OptionSpec& option) {
    std::string text;
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
        text.append(i == 0 ? "" : i + 1 == option.choices.size() ? " or " : ", ");
        text.append(option.choices[i].szName);
    }
    return text;
}

// CLI11 reads an argv: the program's name, then the arguments.
void Parse(CLI::App& app, const std::vector<std::string>& args) {
    std::vector<const char*> argv = {kProgram.data()};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    app.parse(static_cast<int>(argv.size()), argv.data());
}

// The option as its description says, its values kept in given.
void AddOption(CLI::App& app, const OptionSpec& option, GivenOption& given) {
    if (option.szValue == nullptr) {
        app.add_flag(option.szNames, given.bFlag)->disable_flag_override();
    } else if (option.bRepeatable) {
        // One value each time it is given: "--tag A B" is the tag A and the
        // positional argument B.
        app.add_option(option.szNames, given.values)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
    } else {
        app.add_option_function<std::string>(
            option.szNames, [&given](const std::string& value) { given.value = value; });
    }
}

} // namespace

std::optional<LeadingOptions> ParseLeadingOptions(const std::vector<std::string>& args,
                                                  std::string& problem) {
    std::vector<const OptionSpec*> options;
    for (const OptionSpec& option : kCommonOptions) {
        options.push_back(&option);
    }
    std::vector<GivenOption> given(options.size());
    CLI::App app;
    app.set_help_flag();
    // Parsing stops at the first word that is not one of these: the command.
    app.prefix_command();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (std::size_t i = 0; i < options.size(); ++i) {
        given[i].pSpec = options[i];
        AddOption(app, *options[i], given[i]);
    }
    try {
        Parse(app, args);
    } catch (const CLI::ParseError&) {
        problem = ValueProblem(options, args);
        return std::nullopt;
    }
    LeadingOptions leading;
    leading.rest = app.remaining();
    if (!leading.rest.empty() && leading.rest.front().starts_with('-')) {
        problem = Concat({"unknown option ", Quoted(OptionName(leading.rest.front()))});
        return std::nullopt;
    }
    for (const GivenOption& one : given) {
        if (Names(*one.pSpec, "--types")) {
            leading.types = one.value;
        }
    }
    return leading;
}

const GivenOption& CArguments::Find(std::string_view name) const {
    for (const GivenOption& given : m_given) {
        if (Names(*given.pSpec, name)) {
            return given;
        }
    }
    // Only a command's own code asks, by the names it describes.
    static const GivenOption kNone;
    return kNone;
}

bool CArguments::Flag(std::string_view name) const {
    return Find(name).bFlag;
}

const std::optional<std::string>& CArguments::Value(std::string_view name) const {
    return Find(name).value;
}

const std::vector<std::string>& CArguments::Values(std::string_view name) const {
    return Find(name).values;
}

std::size_t CArguments::ChoiceIndex(std::string_view name) const {
    const GivenOption& given = Find(name);
    for (std::size_t i = 0; given.value && i < given.pSpec->choices.size(); ++i) {
        if (*given.value == given.pSpec->choices[i].szName) {
            return i;
        }
    }
    return 0;
}

bool AsksFor(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
    for (std::size_t i = 0; i < args.size() && args[i] != kEndOfOptions; ++i) {
        for (const std::string_view name : names) {
            if (args[i] == name) {
                return true;
            }
        }
    }
    return false;
}

bool CArguments::CheckPositionals(const Context& ctx,
                                  std::initializer_list<const char*> names) const {
    if (m_positionals.size() < names.size()) {
        UsageError(ctx, Concat({"missing ", names.begin()[m_positionals.size()]}));
        return false;
    }
    if (m_positionals.size() > names.size()) {
        UsageError(ctx, Concat({"unexpected argument ", Quoted(m_positionals[names.size()])}));
        return false;
    }
    return true;
}

std::optional<CArguments> ParseArguments(const Context& ctx, const std::vector<std::string>& args,
                                         const std::optional<std::string>& types) {
    const std::vector<const OptionSpec*> options = OptionsOf(ctx.cmd);
    CArguments parsed;
    parsed.m_given.resize(options.size());

    CLI::App app;
    app.set_help_flag();
    // Unknown options are gathered and reported below in this tool's words.
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("arguments", parsed.m_positionals)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    for (std::size_t i = 0; i < options.size(); ++i) {
        parsed.m_given[i].pSpec = options[i];
        AddOption(app, *options[i], parsed.m_given[i]);
    }
    for (GivenOption& given : parsed.m_given) {
        if (Names(*given.pSpec, "--types")) {
            given.value = types;
        }
    }

    try {
        Parse(app, args);
    } catch (const CLI::ParseError&) {
        UsageError(ctx, ValueProblem(options, args));
        return std::nullopt;
    }
    std::optional<std::string_view> unknown = NumberLikeOption(options, args);
    const std::vector<std::string> remaining = app.remaining();
    for (const std::string& arg : remaining) {
        if (!unknown && arg != kEndOfOptions) {
            unknown = OptionName(arg);
        }
    }
    if (unknown) {
        UsageError(ctx, Concat({"unknown option ", Quoted(*unknown)}));
        return std::nullopt;
    }
    for (const GivenOption& given : parsed.m_given) {
        const OptionSpec& option = *given.pSpec;
        if (!given.value || option.choices.empty() ||
            std::any_of(option.choices.begin(), option.choices.end(),
                        [&](const Choice& choice) { return *given.value == choice.szName; })) {
            continue;
        }
        UsageError(ctx, Concat({"unknown ", LongName(option).substr(2), " ", Quoted(*given.value),
                                " (", ChoicesText(option), ")"}));
        return std::nullopt;
    }
    return parsed;
}

} // namespace cli
