// tagrove-cli-describe: prints, at build time, what is made from the
// commands' descriptions for installing beside the program.
//
//   tagrove-cli-describe bash-completion completion.bash.in
//                                          the bash completion script
//   tagrove-cli-describe zsh-completion completion.zsh.in
//                                          the zsh completion function
//   tagrove-cli-describe man-section       the man page's COMMANDS and
//                                          OPTIONS sections, as scdoc source
#include "tools/cli/describe.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr char kUsage[] = "usage: tagrove-cli-describe bash-completion TEMPLATE | "
                          "zsh-completion TEMPLATE | man-section\n";

// The whole of a template file; false when it cannot be read.
bool ReadTemplate(const char* szPath, std::string& text) {
    std::ifstream in(szPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return in.good() || in.eof();
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc >= 2 ? argv[1] : "";
    const bool bCompletion = what == "bash-completion" || what == "zsh-completion";
    if (!(bCompletion && argc == 3) && !(what == "man-section" && argc == 2)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string text;
    try {
        if (bCompletion) {
            std::string templateText;
            if (!ReadTemplate(argv[2], templateText) || templateText.empty()) {
                std::fprintf(stderr, "tagrove-cli-describe: cannot read %s\n", argv[2]);
                return 1;
            }
            text = what == "bash-completion" ? cli::BashCompletion(templateText)
                                             : cli::ZshCompletion(templateText);
        } else {
            text = cli::ManSection();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tagrove-cli-describe: %s: %s\n", argc == 3 ? argv[2] : "",
                     error.what());
        return 1;
    }
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("tagrove-cli-describe: write error\n", stderr);
        return 1;
    }
    return 0;
}
