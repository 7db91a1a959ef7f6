// The commands of tagrove-cli. Each is a CommandSpec in its file, and the one
// list of them is in tools/cli/CMakeLists.txt (tagrove_cli_command: the
// CommandSpec's name and the file that defines it, in the order of the
// general help). The build compiles the files of that list and writes it
// out as tools/cli/commandlist.inc in the build tree, one
// TAGROVE_CLI_COMMAND(kXCommand) line per command, which declares the
// CommandSpecs here and registers them in commands.cpp.
#pragma once

#include "tools/cli/command.h"

#include <span>
#include <string_view>

namespace cli {

#define TAGROVE_CLI_COMMAND(command) extern const CommandSpec command;
#include "tools/cli/commandlist.inc"
#undef TAGROVE_CLI_COMMAND

// Every command, in the order of the general help.
std::span<const CommandSpec* const> Commands();
const CommandSpec* FindCommand(std::string_view name);

} // namespace cli
