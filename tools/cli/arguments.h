// The arguments of one tagrove-cli command, parsed with CLI11 from the
// command's description (CommandSpec: its options, the many-file options
// when it reads many files, and the options of every command).
//
// Options go anywhere after the command, as "--name value" or "--name=value";
// "--" ends them, so that a TEXT or a FILE may begin with a dash. The options
// of every command may also stand before the command. The positional
// arguments are gathered in order and checked by the command, so that each
// says which one is missing or too many. Every operand and every value
// reaches the command as it was typed, whatever bytes it holds (brackets,
// commas, "=", nothing at all: "--name=" is an empty NAME). Given twice, an option keeps its
// last value; a repeatable one keeps all. An option that takes choices takes
// only those ("unknown format 'xml' (tsv, csv or json)").
//
// --help and --version are answered before parsing (cli.cpp), so a parse
// never meets them as a problem.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Context;
struct OptionSpec;

// What was given for one option.
struct GivenOption {
    const OptionSpec* pSpec = nullptr;
    bool bFlag = false;
    std::optional<std::string> value;
    std::vector<std::string> values;
};

class CArguments {
public:
    // Whether the flag (any of its names, e.g. "--force") was given.
    bool Flag(std::string_view name) const;
    // The option's last value; unset when not given.
    const std::optional<std::string>& Value(std::string_view name) const;
    // Every value of a repeatable option, in order.
    const std::vector<std::string>& Values(std::string_view name) const;
    // The index of the option's choice in its description; 0 when not given.
    std::size_t ChoiceIndex(std::string_view name) const;

    const std::vector<std::string>& Positionals() const { return m_positionals; }
    const std::optional<std::string>& Types() const { return Value("--types"); }

    // Writes the usage error for the first of the named positional arguments
    // that is missing, or the first one too many, and returns false; true
    // when there are exactly as many as names.
    bool CheckPositionals(const Context& ctx, std::initializer_list<const char*> names) const;

private:
    friend std::optional<CArguments> ParseArguments(const Context& ctx,
                                                    const std::vector<std::string>& args,
                                                    const std::optional<std::string>& types);
    const GivenOption& Find(std::string_view name) const;

    std::vector<GivenOption> m_given; // one per option of the command, in help order
    std::vector<std::string> m_positionals;
};

// Parses args (those after the command's name) by ctx.cmd's description;
// types is a --types given before the command (one after it wins). On a
// problem writes the usage error and returns nothing.
std::optional<CArguments> ParseArguments(const Context& ctx, const std::vector<std::string>& args,
                                         const std::optional<std::string>& types);

// The options of every command that stand before the command, and the
// command line from the command on.
struct LeadingOptions {
    std::optional<std::string> types;
    std::vector<std::string> rest;
};
// Nothing on a usage error (an unknown option, --types without a value),
// with the problem in problem.
std::optional<LeadingOptions> ParseLeadingOptions(const std::vector<std::string>& args,
                                                  std::string& problem);

// Whether one of names stands among args before any "--".
bool AsksFor(const std::vector<std::string>& args, std::initializer_list<std::string_view> names);

} // namespace cli
