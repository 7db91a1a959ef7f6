#include "tools/cli/arguments.h"

#include "tools/cli/command.h"
#include "tools/cli/output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>

namespace cli {
namespace {

// An argument as the user wrote it, without a "=value" of a long option.
std::string_view OptionName(std::string_view arg) {
    return arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg;
}

// CLI11 moves the "--" that ends the options to the unparsed arguments.
constexpr std::string_view kEndOfOptions = "--";

} // namespace

CArguments::CArguments(const Context& ctx) : m_ctx(ctx), m_pApp(std::make_unique<CLI::App>()) {
    m_pApp->set_help_flag();
    // Unknown options are gathered and reported by Parse in this tool's words.
    m_pApp->allow_extras();
    m_pApp->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    m_pApp->add_option("arguments", m_positionals)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    Value("--types", m_types);
}

CArguments::~CArguments() = default;

void CArguments::Flag(const char* szNames, bool& bValue) {
    m_pApp->add_flag(szNames, bValue)->disable_flag_override();
}

void CArguments::Value(const char* szNames, std::optional<std::string>& value) {
    AddValueNames(szNames);
    m_pApp->add_option_function<std::string>(szNames,
                                             [&value](const std::string& given) { value = given; });
}

void CArguments::Values(const char* szNames, std::vector<std::string>& values) {
    AddValueNames(szNames);
    // One value each time it is given: "--tag A B" is the tag A and the
    // positional argument B.
    m_pApp->add_option(szNames, values)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

bool CArguments::Parse(const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        m_pApp->parse(reversed);
    } catch (const CLI::ArgumentMismatch& error) {
        // A flag given a value ("NAME was given a disallowed flag override"),
        // or an option whose value would be past the last argument.
        const std::string_view text = error.what();
        const std::size_t nEnd = text.find(" was given");
        if (nEnd != std::string_view::npos) {
            const std::string name = Concat({"--", text.substr(0, nEnd)});
            UsageError(m_ctx, Concat({"option ", Quoted(name), " takes no value"}));
        } else {
            const std::string_view last = args.empty() ? std::string_view() : args.back();
            UsageError(m_ctx, Concat({"option ", Quoted(OptionName(last)), " needs a value"}));
        }
        return false;
    } catch (const CLI::ParseError& error) {
        UsageError(m_ctx, error.what());
        return false;
    }
    std::optional<std::string_view> unknown = NumberLikeOption(args);
    const std::vector<std::string> remaining = m_pApp->remaining();
    for (const std::string& arg : remaining) {
        if (!unknown && arg != kEndOfOptions) {
            unknown = OptionName(arg);
        }
    }
    if (unknown) {
        UsageError(m_ctx, Concat({"unknown option ", Quoted(*unknown)}));
        return false;
    }
    return true;
}

void CArguments::AddValueNames(std::string_view names) {
    while (!names.empty()) {
        const std::size_t nComma = std::min(names.find(','), names.size());
        m_valueNames.emplace_back(names.substr(0, nComma));
        names.remove_prefix(std::min(nComma + 1, names.size()));
    }
}

std::optional<std::string_view>
CArguments::NumberLikeOption(const std::vector<std::string>& args) const {
    for (std::size_t i = 0; i < args.size() && args[i] != kEndOfOptions; ++i) {
        const std::string& arg = args[i];
        if (std::find(m_valueNames.begin(), m_valueNames.end(), arg) != m_valueNames.end()) {
            ++i; // the option's value, whatever it looks like
        } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
            return arg;
        }
    }
    return std::nullopt;
}

bool CArguments::CheckPositionals(std::initializer_list<const char*> names) const {
    if (m_positionals.size() < names.size()) {
        UsageError(m_ctx, Concat({"missing ", names.begin()[m_positionals.size()]}));
        return false;
    }
    if (m_positionals.size() > names.size()) {
        UsageError(m_ctx, Concat({"unexpected argument ", Quoted(m_positionals[names.size()])}));
        return false;
    }
    return true;
}

} // namespace cli
