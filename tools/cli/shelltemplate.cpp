// What both completions need to fill their templates.
#include "tools/cli/describe.h"
#include "tools/cli/output.h"

#include <algorithm>
#include <stdexcept>

namespace cli {
namespace {

// A placeholder's name: capitals and underscores.
bool IsNameChar(char ch) {
    return (ch >= 'A' && ch <= 'Z') || ch == '_';
}

} // namespace

// Goes through the template once. Inserted text is not scanned again, so an @NAME@ inside it stays
// as it is.
std::string FillTemplate(std::string_view templateText,
                         std::initializer_list<std::pair<std::string_view, std::string>> texts) {
    std::vector<bool> used(texts.size(), false);
    std::string out;
    std::string_view rest = templateText;
    while (!rest.empty()) {
        const std::size_t nAt = rest.find('@');
        out.append(rest.substr(0, nAt));
        // No '@' is left, and the append above has copied the whole rest.
        if (nAt == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nAt);
        // "@NAME@" is a placeholder; any other "@" (bash's @(a|b)) is text.
        std::size_t nEnd = 1;
        while (nEnd < rest.size() && IsNameChar(rest[nEnd])) {
            ++nEnd;
        }
        // "@(" stops at 1, "@FOO" runs to the end, "@FOO-" has no closing '@'. Only one character
        // is consumed, so a placeholder may begin right after.
        if (nEnd == 1 || nEnd == rest.size() || rest[nEnd] != '@') {
            out.push_back('@');
            rest.remove_prefix(1);
            continue;
        }
        const std::string_view name = rest.substr(1, nEnd - 1);
        const auto found = std::find_if(texts.begin(), texts.end(),
                                        [&](const auto& text) { return text.first == name; });
        if (found == texts.end()) {
            throw std::runtime_error(Concat({"the template's @", name, "@ has no text"}));
        }
        used[static_cast<std::size_t>(found - texts.begin())] = true;
        out.append(found->second);
        // For "@DIR@", nEnd is 4, the name has 3 characters and 5 are removed.
        rest.remove_prefix(nEnd + 1);
    }
    // Catches a text whose placeholder is gone. A name given twice fails too, as only its first
    // text is ever found.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!used[i]) {
            throw std::runtime_error(
                Concat({"the template has no @", texts.begin()[i].first, "@"}));
        }
    }
    return out;
}

std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char ch : text) {
        // Single quotes allow no escape inside, so the quoting is closed and reopened: it's
        // becomes 'it'\''s'.
        out.append(ch == '\'' ? "'\\''" : std::string(1, ch));
    }
    return out.append("'");
}

} // namespace cli
