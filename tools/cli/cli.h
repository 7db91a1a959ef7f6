// tagrove-cli: the command-line companion of the window. It reads a data file
// with the same library and shows it with the same rules (the catalogue
// lookup, the grouping of the tree, the name matching of Find, the texts of
// the properties dialog), so that the two never disagree.
//
//   tagrove-cli list FILE... [--format tsv|csv|json] [--partial] [-r] [-j N]
//   tagrove-cli tree FILE [--partial]
//   tagrove-cli find FILE... TEXT [--match-case] [--format tsv|csv|json] [-r] [-j N]
//   tagrove-cli info FILE (INDEX | --name NAME)
//   tagrove-cli extract FILE (INDEX... | --all | --tag TAG | --name PATTERN)...
//                       [--match-case] [-C DIR] [--force] [--dry-run]
//   tagrove-cli extract FILE (INDEX | --name NAME) -o (OUT | -) [--force] [--dry-run]
//   tagrove-cli check FILE... [--format text|json] [-r] [-j N]
//   tagrove-cli grep PATTERN FILE... [-F] [-i] [--tag TAG]... [-c | -l]
//                    [--format tsv|csv|json] [-r] [-j N]
//   tagrove-cli diff OLD NEW [--format text|json] [--no-content]
//   every command: [--types PATH] [--help]
//   tagrove-cli help [COMMAND] | --help | --version
//
// Exit status: 0 done; 1 a data file failed to load, check found an error, no
// such resource, or an extraction of some resource was refused or failed; 2 a
// usage error; diff and grep: 0 the same or a match, 1 a difference or no
// match, 2 trouble. Results go to the output stream only, messages to the error
// stream only.
//
// Standard library only: like the core it runs on, it never sees the GUI.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line: args are the arguments after the program's name.
// Writes results to pOut and messages to pErr; returns the exit status.
int RunCommandLine(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr);

} // namespace cli
