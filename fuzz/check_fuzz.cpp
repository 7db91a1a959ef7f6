// Gives arbitrary bytes to tagrove-cli as a data file and runs what reads the
// whole of a damaged file: check in both forms, tree --partial, list --partial
// and extract --all --dry-run. None may crash, fail a sanitizer, take the
// input for a usage error or write anything; and what they say must agree
// with their exit status.
#include "fuzz/fuzzrun.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs one command line; none of these may take the input for a usage error.
Outcome Run(const std::vector<std::string>& args) {
    Outcome outcome = RunInProcess(args);
    Check(outcome.nStatus == 0 || outcome.nStatus == 1);
    return outcome;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static const CMemoryFile file("check-fuzz");
    file.Fill(pData, nSize);
    const std::string& path = file.Path();
    const std::string& typesPath = FuzzTypesPath();

    // check: the verdict ends the report, and the status follows it.
    const Outcome text = Run({"check", path, "--types", typesPath});
    const bool bSound = text.nStatus == 0;
    Check(text.out.size() >= 2 && EndsWith(text.out, "\n"));
    const std::size_t nLastLine = text.out.rfind('\n', text.out.size() - 2) + 1;
    Check(text.out.substr(nLastLine).starts_with(path + (bSound ? ": OK" : ": FAILED: ")));
    const Outcome json = Run({"check", "--format", "json", path, "--types", typesPath});
    Check(json.nStatus == text.nStatus);
    Check(json.out.starts_with("[\n  {\"path\":") && EndsWith(json.out, "]}\n]\n"));
    Check(json.out.find(bSound ? "\"ok\":true" : "\"ok\":false") != std::string::npos);

    // What was read before a failure is shown, and the status says it failed.
    const Outcome tree = Run({"tree", "--partial", path, "--types", typesPath});
    Check(tree.out.empty() || EndsWith(tree.out, "\n"));
    const Outcome list = Run({"list", "--partial", path, "--types", typesPath});
    Check(list.out.starts_with("index\t") && tree.nStatus == list.nStatus);

    // A dry run into a folder that is not there: every path it prints lies
    // inside that folder.
    const std::string dir = "/nonexistent/tagrove-check-fuzz";
    const Outcome extract =
        Run({"extract", path, "--all", "--dry-run", "-C", dir, "--types", typesPath});
    for (std::size_t nStart = 0; nStart < extract.out.size();) {
        const std::size_t nEnd = extract.out.find('\n', nStart);
        Check(nEnd != std::string::npos);
        const std::string_view line(extract.out.data() + nStart, nEnd - nStart);
        Check(line.starts_with(dir + "/") && line.find("/../") == std::string_view::npos);
        nStart = nEnd + 1;
    }
    return 0;
}
