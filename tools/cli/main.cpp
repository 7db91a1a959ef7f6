// tagrove-cli: the command-line companion of the Tagrove window.
#include "tools/cli/cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard stream the caller closed keeps its number, held by /dev/null
// opened the other way round: a write to a closed output then fails as it
// should ("write error: Bad file descriptor"), and no file this run opens,
// an extracted one say, can take the number and receive the output.
void HoldClosedStandardStreams() {
    for (const int nFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(nFd, F_GETFD) < 0) {
            const int nHeld = ::open("/dev/null", nFd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (nHeld >= 0 && nHeld != nFd) {
                ::dup2(nHeld, nFd);
                ::close(nHeld);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    HoldClosedStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return cli::RunCommandLine(args, stdout, stderr);
}
