// What every tagrove-cli command is and shares: its description (name, usage,
// help), the streams it writes to, its messages, and the first steps of every
// command (the catalogue, the load of a data file).
//
// A command is one function over its arguments; it parses them with
// CArguments (arguments.h), so that each command's options stay beside its
// code. The commands are listed in cli.cpp; each family of commands lives in
// a file of its own (listing.cpp, extract.cpp).
#pragma once

#include "app/typetable.h"
#include "datlib/datlib.h"
#include "rules/resourcerules.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class COutput;
struct CommandSpec;

struct Context {
    const CommandSpec& cmd;
    std::FILE* pOut;
    std::FILE* pErr;
};

// Runs the command over its arguments (those after its name); returns the
// exit status.
using CommandFunction = int (*)(const Context& ctx, const std::vector<std::string>& args);

struct CommandSpec {
    std::string_view name;
    // The command's own part of the usage line, after the program's name and
    // before the options every command takes.
    const char* szSynopsis;
    // One line of the general help.
    const char* szSummary;
    // What the command writes, and its options.
    const char* szHelp;
    // Whether the command shows texts from the file (then its help says how
    // their bytes are written).
    bool bShowsFileTexts;
    // Whether the command reads many files (then its help shows -r and -j).
    bool bReadsManyFiles = false;
    CommandFunction pRun;
};

inline constexpr std::string_view kProgram = "tagrove-cli";

// "Usage: tagrove-cli SYNOPSIS [--types PATH]".
std::string UsageLine(const CommandSpec& cmd);
void WriteCommandHelp(const CommandSpec& cmd, std::FILE* pOut);

// "tagrove-cli COMMAND: problem" then the usage line; returns the usage status.
int UsageError(const Context& ctx, std::string_view problem);
// "tagrove-cli COMMAND: problem"; returns the failure status.
int Failure(const Context& ctx, std::string_view problem);

// The catalogue: the file named by --types, else types.ini here, else the
// built-in rows. A named file that cannot be read is a usage error (the
// message is written): the user meant that file.
bool LoadCatalogue(const Context& ctx, const std::optional<std::string>& types, TypeTable& table);

// Loads the data file; on failure writes "tagrove-cli: PATH: <the library's
// text>", as archive tools name the file a message is about. The entries read
// before a failure stay in the list.
// pIdentity: see LoadDataFile.
bool LoadEntries(const Context& ctx, const std::string& path, std::vector<ResourceEntry>& entries,
                 FileIdentity* pIdentity = nullptr);
// "tagrove-cli: PATH: text", as archive tools name the file a message is about.
void ReportFileProblem(const Context& ctx, std::string_view path, std::string_view text);

// Flushes the results; a failed write turns nStatus into a failure.
int FinishOutput(const Context& ctx, COutput& output, int nStatus);

// The one resource that INDEX or --name NAME picks. Checks the arguments
// before anything is read (false: the usage error is written), then picks
// from the loaded entries (nothing: the failure is written). A name that
// several resources carry is refused rather than guessed at: names repeat
// across types, and taking the wrong one would go unseen.
struct ResourceChoice {
    std::optional<std::string> index;
    std::optional<std::string> name;
};
// FILE [INDEX] from the positional arguments, with the --name already set;
// false when they do not make a choice (the usage error is written).
bool TakeResourceChoice(const Context& ctx, const std::vector<std::string>& positionals,
                        ResourceChoice& choice);
std::optional<std::size_t> ResolveResource(const Context& ctx, const ResourceChoice& choice,
                                           const std::vector<ResourceEntry>& entries);

} // namespace cli
