// The commands of tagrove-cli, one family per file: listing.cpp (list, tree,
// find, info), extract.cpp (extract), check.cpp (check), grep.cpp (grep), diff.cpp (diff),
// mount.cpp (mount, where the FUSE server is built). A new command is its CommandSpec here and in
// its file, and its place in describe.cpp's list.
#pragma once

#include "tools/cli/command.h"

namespace cli {

extern const CommandSpec kListCommand;
extern const CommandSpec kTreeCommand;
extern const CommandSpec kFindCommand;
extern const CommandSpec kInfoCommand;
extern const CommandSpec kExtractCommand;
extern const CommandSpec kCheckCommand;
extern const CommandSpec kMountCommand;
extern const CommandSpec kGrepCommand;
extern const CommandSpec kDiffCommand;

} // namespace cli
