#include "tools/cli/commands.h"

namespace cli {
namespace {

const CommandSpec* const kCommands[] = {
#define TAGROVE_CLI_COMMAND(command) &command,
#include "tools/cli/commandlist.inc"
#undef TAGROVE_CLI_COMMAND
};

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

} // namespace cli
