// The arguments of one tagrove-cli command, parsed with CLI11.
//
// Options go anywhere after the command, as "--name value" or "--name=value";
// "--" ends them, so that a TEXT or a FILE may begin with a dash. The
// positional arguments are gathered in order and checked by the command, so
// that each says which one is missing or too many. Given twice, an option
// keeps its last value; a repeatable one keeps all.
//
// Every command takes --types PATH. --help is handled before parsing (it wins
// over anything else on the line), so CArguments never prints help.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct Context;

class CArguments {
public:
    explicit CArguments(const Context& ctx);
    ~CArguments();
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;

    // An option without a value, e.g. "--force".
    void Flag(const char* szNames, bool& bValue);
    // An option with a value, e.g. "-o,--output"; unset when not given.
    void Value(const char* szNames, std::optional<std::string>& value);
    // An option with a value that may be given many times, in order.
    void Values(const char* szNames, std::vector<std::string>& values);

    // Parses args (those after the command's name). On a problem writes the
    // usage error and returns false.
    bool Parse(const std::vector<std::string>& args);

    const std::vector<std::string>& Positionals() const { return m_positionals; }
    const std::optional<std::string>& Types() const { return m_types; }

    // Writes the usage error for the first of the named positional arguments
    // that is missing, or the first one too many, and returns false; true
    // when there are exactly as many as names.
    bool CheckPositionals(std::initializer_list<const char*> names) const;

private:
    void AddValueNames(std::string_view names);
    // CLI11 takes a dash and a digit ("-1") for a negative number, so a
    // positional argument. This tool has no negative arguments: before "--"
    // such a word is an unknown option like any other.
    std::optional<std::string_view> NumberLikeOption(const std::vector<std::string>& args) const;

    const Context& m_ctx;
    std::unique_ptr<CLI::App> m_pApp;
    std::vector<std::string> m_positionals;
    std::optional<std::string> m_types;
    std::vector<std::string> m_valueNames; // as typed: "--format", "-o"
};

} // namespace cli
