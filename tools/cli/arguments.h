// The arguments of one tagrove-cli command, parsed with CLI11 from the
// command's description (CommandSpec: its options, the many-file options
// when it reads many files, and the options of every command), then written
// into the fields the options are bound to (OptionSpec::field).
//
// Options go anywhere after the command, as "--name value" or "--name=value";
// "--" ends them, so that a TEXT or a FILE may begin with a dash. The options
// of every command may also stand before the command. The positional
// arguments are gathered in order and checked by the command, so that each
// says which one is missing or too many. Every operand and every value
// reaches the command as it was typed, whatever bytes it holds (brackets,
// commas, "=", nothing at all: "--name=" is an empty NAME). Given twice, an
// option keeps its last value; a repeatable one keeps all. An option that
// takes choices takes only those ("unknown format 'xml' (tsv, csv or json)"),
// one that takes a number only a number of 1 or more ("-j needs a number of
// 1 or more, not 'x'").
//
// --help and --version are answered before parsing (cli.cpp), so a parse
// never meets them as a problem.
#pragma once

#include "tools/cli/command.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What was given for one option, as typed.
struct GivenOption {
    const OptionSpec* pSpec = nullptr;
    bool bGiven = false;
    std::vector<std::string> values; // every value, in order; the last one counts
};

// A command's line as it was typed: what was given for each of its options
// (OptionsOf, in help order) and its operands, in order.
struct GivenLine {
    std::vector<GivenOption> options;
    std::vector<std::string> operands;
};

// The options of every command that stand before the command, and the
// command line from the command on.
struct LeadingOptions {
    std::vector<GivenOption> options; // one per option of kCommonOptions
    std::vector<std::string> rest;
};
// Nothing on a usage error (an unknown option, --types without a value),
// with the problem in problem.
std::optional<LeadingOptions> ParseLeadingOptions(const std::vector<std::string>& args,
                                                  std::string& problem);

// Parses args (those after the command's name) by ctx.cmd's description; an
// option of every command given before the command counts unless given
// again after it. On a problem writes the usage error and returns nothing.
std::optional<GivenLine> ParseArguments(const Context& ctx, const std::vector<std::string>& args,
                                        const LeadingOptions& leading);

// What a command reads besides its own options: its operands, and the
// options of the many-file commands and of every command.
class CArguments {
public:
    const std::vector<std::string>& Positionals() const { return m_positionals; }
    const std::optional<std::string>& Types() const { return m_common.types; }
    const ManyFileOptions& ManyFiles() const { return m_manyFiles; }

    // Writes the usage error for the first of the named positional arguments
    // that is missing, or the first one too many, and returns false; true
    // when there are exactly as many as names.
    bool CheckPositionals(const Context& ctx, std::initializer_list<const char*> names) const;

private:
    friend bool BindOptions(const Context& ctx, GivenLine line, void* pOptions, const void* pOwner,
                            CArguments& arguments);

    std::vector<std::string> m_positionals;
    ManyFileOptions m_manyFiles;
    CommonOptions m_common;
};

// Writes what line gives into the options' fields: the command's own into
// pOptions (the struct of pOwner, &kOwnerTag<Options>), the others into
// arguments, with the operands. False on a value that the option does not
// take (the usage error is written).
bool BindOptions(const Context& ctx, GivenLine line, void* pOptions, const void* pOwner,
                 CArguments& arguments);

template <typename Run> struct OptionsOfRun;
template <typename Options>
struct OptionsOfRun<int (*)(const Context&, const CArguments&, const Options&)> {
    using Type = Options;
};

// The CommandFunction of a command's function
//     int RunX(const Context& ctx, const CArguments& arguments, const XOptions& options)
// where XOptions holds the fields that the command's OptionSpecs are bound to.
template <auto Run>
int ParseThenRun(const Context& ctx, const std::vector<std::string>& args,
                 const LeadingOptions& leading) {
    using Options = typename OptionsOfRun<decltype(Run)>::Type;
    std::optional<GivenLine> line = ParseArguments(ctx, args, leading);
    Options options;
    CArguments arguments;
    if (!line || !BindOptions(ctx, std::move(*line), &options, &kOwnerTag<Options>, arguments)) {
        return kExitUsage;
    }
    return Run(ctx, arguments, options);
}

// Whether the option (one of its names) stands among args before any "--".
bool AsksFor(const std::vector<std::string>& args, const OptionSpec& option);

} // namespace cli
