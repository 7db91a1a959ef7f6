// The usage lines: a command's synopsis, and the line a usage error ends with.
#include "tools/cli/describe.h"
#include "tools/cli/output.h"

#include <span>

namespace cli {
namespace {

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

} // namespace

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

std::string UsageLine(const CommandSpec& cmd) {
    std::string text = Concat({"Usage: ", kProgram, " ", Synopsis(cmd)});
    for (const OptionSpec& option : kCommonOptions) {
        if (option.usage == UsageForm::kOwn) {
            text.append(Concat({" [", UsageOf(option), "]"}));
        }
    }
    return text;
}

std::string NamesText(const OptionSpec& option, std::string_view separator) {
    std::string text;
    for (const std::string_view name : NamesOf(option)) {
        text.append(text.empty() ? "" : separator).append(name);
    }
    return text;
}

} // namespace cli
