// What grep takes for a match, apart from the files and the rows: the
// compiled pattern and the scan of one run of bytes, so that whatever checks
// the matching (the fuzz target against its reference) runs the very code
// grep runs.
//
// The engine (Hyperscan; see grep.cpp for why) reports where matches end,
// and with SOM_LEFTMOST the leftmost start of a match ending there. For each
// end in turn, that match is taken when it starts at or after the end of the
// last one taken, so matches never overlap and come in the order of their
// offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct hs_database;
struct hs_scratch;

namespace cli {

class CGrepMatcher {
public:
    struct FreeScratch {
        void operator()(hs_scratch* p) const;
    };
    // The engine's room for one scan at a time: each thread that scans
    // keeps one of its own. Made (or grown) by the first scan through it.
    using Scratch = std::unique_ptr<hs_scratch, FreeScratch>;

    CGrepMatcher() = default;
    CGrepMatcher(const CGrepMatcher&) = delete;
    CGrepMatcher& operator=(const CGrepMatcher&) = delete;
    ~CGrepMatcher();

    // The problem with the pattern, in words for the user; nothing when it
    // compiled. bFixed takes the pattern as a plain run of bytes; bCaseless
    // folds A to Z with a to z and nothing else.
    std::optional<std::string> Compile(const std::string& pattern, bool bFixed, bool bCaseless);

    // Calls found(start, end) for every match taken in data, in order;
    // found returns false to stop. Nothing when the scan went through or was
    // stopped; otherwise what the engine said, in words ("not enough
    // memory" only when memory ran out).
    template <typename Found>
    std::optional<std::string> Scan(Scratch& scratch, std::string_view data, Found found) const {
        return ScanWith(
            scratch, data,
            [](void* pFound, std::uint64_t nStart, std::uint64_t nEnd) {
                return (*static_cast<Found*>(pFound))(nStart, nEnd);
            },
            &found);
    }

private:
    using Report = bool (*)(void* pFound, std::uint64_t nStart, std::uint64_t nEnd);
    std::optional<std::string> ScanWith(Scratch& scratch, std::string_view data, Report report,
                                        void* pFound) const;

    hs_database* m_pDatabase = nullptr;
};

} // namespace cli
