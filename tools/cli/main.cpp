// tagrove-cli: the command-line companion of the Tagrove window.
#include "tools/cli/cli.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return cli::RunCommandLine(args, stdout, stderr);
}
