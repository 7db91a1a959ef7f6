// Everything tagrove-cli says about itself, made from the commands'
// descriptions (CommandSpec, command.h): the usage lines, the general help
// and each command's help, the bash and zsh completions and the commands
// section of the man page. Nothing here is written twice.
#pragma once

#include "tools/cli/command.h"

#include <cstdio>
#include <span>
#include <string>

namespace cli {

// Every command, in the order of the general help.
std::span<const CommandSpec* const> Commands();
const CommandSpec* FindCommand(std::string_view name);

// "Usage: tagrove-cli NAME OPERANDS [OPTIONS...] [--types PATH]".
std::string UsageLine(const CommandSpec& cmd);
std::string CommandHelp(const CommandSpec& cmd);
std::string GeneralHelp();

// The bash completion script (bash-completion's _init_completion).
std::string BashCompletion();
// The zsh completion function (compsys's _arguments), for a file named
// _tagrove-cli in zsh's $fpath.
std::string ZshCompletion();
// The COMMANDS and OPTIONS sections of the man page, as scdoc source.
std::string ManSection();

} // namespace cli
