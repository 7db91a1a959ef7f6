// tagrove-cli-describe: prints, at build time, what is made from the
// commands' descriptions for installing beside the program.
//
//   tagrove-cli-describe bash-completion   the bash completion script
//   tagrove-cli-describe zsh-completion    the zsh completion function
//   tagrove-cli-describe man-section       the man page's COMMANDS and
//                                          OPTIONS sections, as scdoc source
#include "tools/cli/describe.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view what = argc == 2 ? argv[1] : "";
    std::string text;
    if (what == "bash-completion") {
        text = cli::BashCompletion();
    } else if (what == "zsh-completion") {
        text = cli::ZshCompletion();
    } else if (what == "man-section") {
        text = cli::ManSection();
    } else {
        std::fputs("usage: tagrove-cli-describe bash-completion | zsh-completion | man-section\n",
                   stderr);
        return 2;
    }
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("tagrove-cli-describe: write error\n", stderr);
        return 1;
    }
    return 0;
}
