// The command line: which command runs, the general help, --version and
// "help COMMAND". Each command parses its own arguments (arguments.h).
#include "tools/cli/cli.h"

#include "tools/cli/commands.h"
#include "tools/cli/output.h"

#include <exception>
#include <new>

#ifndef TAGROVE_VERSION
#define TAGROVE_VERSION "(unknown version)"
#endif

namespace cli {
namespace {

const CommandSpec* const kCommands[] = {
    &kListCommand,    &kTreeCommand,  &kFindCommand, &kInfoCommand,
    &kExtractCommand, &kCheckCommand, &kGrepCommand, &kDiffCommand,
};

const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec* pCommand : kCommands) {
        if (pCommand->name == name) {
            return pCommand;
        }
    }
    return nullptr;
}

void WriteGeneralHelp(std::FILE* pOut) {
    std::string text = "Usage: tagrove-cli COMMAND FILE [ARGUMENTS] [OPTIONS]\n"
                       "       tagrove-cli help [COMMAND] | --help | --version\n"
                       "\n"
                       "Shows a Veskar data file (.dat) as Tagrove's window does.\n"
                       "\n"
                       "Commands:\n";
    for (const CommandSpec* pCommand : kCommands) {
        text.append(Concat({"  ", pCommand->szSynopsis, "\n        ", pCommand->szSummary, "\n"}));
    }
    text.append("\n"
                "Every command takes --types PATH, the type catalogue to use (without it,\n"
                "types.ini in the working directory when there is one, else the 42 built-in\n"
                "types), and --help. 'tagrove-cli help COMMAND' tells more.\n"
                "\n"
                "Exit status: 0 done; 1 a data file failed to load, check found an error,\n"
                "no such resource, or an extraction was refused; 2 a usage error. diff and\n"
                "grep answer as diff and grep do: 0 the same or something matched, 1 a\n"
                "difference or no match, 2 trouble.\n");
    std::fputs(text.c_str(), pOut);
}

// --help or -h before any "--" asks for the command's help, whatever else
// the line holds.
bool AsksForHelp(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            return true;
        }
    }
    return false;
}

int UnknownCommand(std::FILE* pErr, std::string_view command) {
    WriteMessage(pErr, Concat({kProgram, ": unknown command ", Quoted(command)}));
    WriteMessage(pErr, "Try 'tagrove-cli --help'.");
    return kExitUsage;
}

int Run(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr) {
    if (args.empty()) {
        WriteMessage(pErr, Concat({kProgram, ": no command given"}));
        WriteMessage(pErr, "Try 'tagrove-cli --help'.");
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        WriteGeneralHelp(pOut);
        return kExitSuccess;
    }
    if (command == "--version") {
        std::fputs("tagrove-cli " TAGROVE_VERSION "\n", pOut);
        return kExitSuccess;
    }
    if (command == "help") {
        if (args.size() == 1) {
            WriteGeneralHelp(pOut);
            return kExitSuccess;
        }
        const CommandSpec* pCommand = FindCommand(args[1]);
        if (pCommand == nullptr) {
            return UnknownCommand(pErr, args[1]);
        }
        WriteCommandHelp(*pCommand, pOut);
        return kExitSuccess;
    }
    const CommandSpec* pCommand = FindCommand(command);
    if (pCommand == nullptr) {
        return UnknownCommand(pErr, command);
    }
    if (AsksForHelp(args)) {
        WriteCommandHelp(*pCommand, pOut);
        return kExitSuccess;
    }
    const Context ctx{*pCommand, pOut, pErr};
    return pCommand->pRun(ctx, std::vector<std::string>(args.begin() + 1, args.end()));
}

} // namespace

int RunCommandLine(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr) {
    // No exception leaves the tool: the one a command can meet is a lack of
    // memory, which the library reports in these words.
    try {
        return Run(args, pOut, pErr);
    } catch (const std::bad_alloc&) {
        WriteMessage(pErr, Concat({kProgram, ": Not enough memory to read the file."}));
    } catch (const std::exception& error) {
        WriteMessage(pErr, Concat({kProgram, ": ", error.what()}));
    }
    return kExitFailure;
}

} // namespace cli
