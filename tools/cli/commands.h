// The commands of tagrove-cli, one family per file: listing.cpp (list, tree,
// find, info), extract.cpp (extract).
#pragma once

#include "tools/cli/command.h"

namespace cli {

extern const CommandSpec kListCommand;
extern const CommandSpec kTreeCommand;
extern const CommandSpec kFindCommand;
extern const CommandSpec kInfoCommand;
extern const CommandSpec kExtractCommand;

} // namespace cli
