// Which regular-expression engine grep uses: PCRE2 with its JIT, RE2 and
// Hyperscan (the three Debian has), and for a fixed string glibc's memmem,
// each finding every match, one after another without overlaps, in the data
// of every resource of a 100,000-resource, 1 GB file of lifelike data (datgen
// big 100000 --data --lifelike --max-size 20000). The data is read into
// memory first, so that the times are the engines' own.
//
// Hyperscan reports where matches end, each end of every match; with
// HS_FLAG_SOM_LEFTMOST also the leftmost start. Its count here takes a
// match only where it starts past the last one taken, which is what a
// caller would have to do to show matches as grep does.
//
// The best of three runs per case, in milliseconds, and the matches found
// (that the engines agree is the first check).
//
//   grep_engines_bench [FILE]   FILE: an existing corpus; else one is made
//                               in the temporary folder and removed after
#include "bench/support/benchsupport.h"
#include "datlib/datlib.h"
#include "tools/datgen/datgen.h"

// pcre2.h needs the code unit width before it is included. With 8, plain names such as
// pcre2_compile stand for the 8-bit library's functions, which take the data byte by byte.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <hs/hs.h>
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The views in resources point into bytes, so bytes must not be resized, moved or copied away once
// they are made. Each resource is searched through its own view, so no match can run from one
// resource into its neighbour.
struct Corpus {
    std::string bytes;
    std::vector<std::string_view> resources;
};

// Goes over the entries three times in the same order: to sum the sizes, to read the data and to
// cut the views. On failure it returns false after a message, and corpus may be partly filled.
bool ReadCorpus(const std::string& path, Corpus& corpus) {
    std::vector<ResourceEntry> entries;
    if (!LoadDataFile(path.c_str(), entries)) {
        std::fprintf(stderr, "grep_engines_bench: %s: %s\n", path.c_str(), GetErrorText());
        return false;
    }
    // The sum lets the buffer be sized once, before any pointer into it is taken.
    std::uint64_t nTotal = 0;
    for (const ResourceEntry& entry : entries) {
        nTotal += entry.nSize;
    }
    corpus.bytes.resize(nTotal);
    const int nFd = ::open(path.c_str(), O_RDONLY);
    std::uint64_t nAt = 0;
    for (const ResourceEntry& entry : entries) {
        // Resources are packed without gaps, wherever they lie in the file: sizes 5, 0 and 7 land
        // at offsets 0, 5 and 5. An empty resource passes, as a read of 0 bytes returns 0.
        if (::pread(nFd, corpus.bytes.data() + nAt, entry.nSize, entry.nDataPos) !=
            static_cast<ssize_t>(entry.nSize)) {
            std::fprintf(stderr, "grep_engines_bench: %s: short read\n", path.c_str());
            ::close(nFd);
            return false;
        }
        nAt += entry.nSize;
    }
    ::close(nFd);
    // Repeats the offsets of the read loop, so both loops must advance by the same sizes in the
    // same order.
    nAt = 0;
    for (const ResourceEntry& entry : entries) {
        corpus.resources.emplace_back(corpus.bytes.data() + nAt, entry.nSize);
        nAt += entry.nSize;
    }
    return true;
}

// Counts the matches in one resource; -1 when the engine cannot take the
// pattern.
using Searcher = std::function<long(std::string_view)>;

struct Pattern {
    const char* szName;
    const char* szPattern;
    bool bCaseless;
    bool bFixed;
};

// An engine that cannot take a pattern is told by an empty Searcher, not by a count; main then
// prints "-" in its column. memmem compares bytes exactly, so only fixed, case-sensitive patterns
// get through.
Searcher MakeMemmem(const Pattern& pattern) {
    if (!pattern.bFixed || pattern.bCaseless) {
        return nullptr;
    }
    const std::string needle = pattern.szPattern;
    return [needle](std::string_view data) {
        long nCount = 0;
        const char* p = data.data();
        const char* pEnd = p + data.size();
        while (const void* pFound =
                   ::memmem(p, static_cast<std::size_t>(pEnd - p), needle.data(), needle.size())) {
            ++nCount;
            // Going on behind the whole needle keeps matches from overlapping: "aa" in "aaaa" is
            // found at 0 and 2, not at 1. The needle must not be empty, or p would stand still.
            p = static_cast<const char*>(pFound) + needle.size();
        }
        return nCount;
    };
}

Searcher MakePcre2(const Pattern& pattern) {
    int nError = 0;
    PCRE2_SIZE nOffset = 0;
    std::uint32_t nOptions = pattern.bCaseless ? PCRE2_CASELESS : 0;
    nOptions |= pattern.bFixed ? PCRE2_LITERAL : 0;
    pcre2_code* pCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.szPattern),
                                      PCRE2_ZERO_TERMINATED, nOptions, &nError, &nOffset, nullptr);
    // pcre2_jit_match runs only JIT-compiled code, so a pattern without it is refused here rather
    // than interpreted.
    if (pCode == nullptr || pcre2_jit_compile(pCode, PCRE2_JIT_COMPLETE) != 0) {
        return nullptr;
    }
    // One match block serves every call of the returned function, so that function must not run on
    // two threads at once.
    pcre2_match_data* pMatch = pcre2_match_data_create_from_pattern(pCode, nullptr);
    return [pCode, pMatch](std::string_view data) {
        long nCount = 0;
        PCRE2_SIZE nStart = 0;
        const auto* pSubject = reinterpret_cast<PCRE2_SPTR>(data.data());
        // A match returns a positive number; no match and errors are both negative and end the
        // count.
        while (pcre2_jit_match(pCode, pSubject, data.size(), nStart, 0, pMatch, nullptr) > 0) {
            const PCRE2_SIZE* pOffsets = pcre2_get_ovector_pointer(pMatch);
            ++nCount;
            // The next search starts at the match's end, but at least one byte past its start. A
            // match from 3 to 9 goes on at 9; an empty one at 7 goes on at 8 instead of being
            // found forever.
            nStart = std::max(pOffsets[1], pOffsets[0] + 1);
        }
        return nCount;
    };
}

Searcher MakeRe2(const Pattern& pattern) {
    RE2::Options options;
    // Latin-1 makes each byte one character, so data that is not valid UTF-8 can still be matched.
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(!pattern.bCaseless);
    options.set_literal(pattern.bFixed);
    options.set_log_errors(false);
    // 64 MiB, above RE2's default, leaves more room for the automaton states it caches while
    // matching.
    options.set_max_mem(std::int64_t{64} << 20);
    // Shared because std::function needs a copyable callable and an RE2 object cannot be copied.
    auto pRe = std::make_shared<RE2>(pattern.szPattern, options);
    if (!pRe->ok()) {
        return nullptr;
    }
    return [pRe](std::string_view data) {
        long nCount = 0;
        re2::StringPiece text(data.data(), data.size());
        re2::StringPiece match;
        std::size_t nStart = 0;
        // The start may equal the size, so that an empty match at the very end counts; the step
        // after it then ends the loop.
        while (nStart <= data.size() &&
               pRe->Match(text, nStart, data.size(), RE2::UNANCHORED, &match, 1)) {
            ++nCount;
            // The match is a view into data, so the pointer difference is its offset.
            const auto nMatchStart = static_cast<std::size_t>(match.data() - data.data());
            nStart = std::max(nMatchStart + match.size(), nMatchStart + 1);
        }
        return nCount;
    };
}

Searcher MakeHyperscan(const Pattern& pattern) {
    std::string expression = pattern.szPattern;
    // Each byte is written as a hex escape so that none acts as an operator: "door" becomes
    // \x64\x6F\x6F\x72. The unsigned cast keeps bytes from 0x80 up at two digits.
    if (pattern.bFixed) {
        std::string quoted;
        for (const char ch : expression) {
            char szHex[8];
            std::snprintf(szHex, sizeof szHex, "\\x%02X", static_cast<unsigned char>(ch));
            quoted += szHex;
        }
        expression = quoted;
    }
    const unsigned nFlags = HS_FLAG_SOM_LEFTMOST | (pattern.bCaseless ? HS_FLAG_CASELESS : 0);
    hs_database_t* pDatabase = nullptr;
    hs_compile_error_t* pError = nullptr;
    if (hs_compile(expression.c_str(), nFlags, HS_MODE_BLOCK, nullptr, &pDatabase, &pError) !=
        HS_SUCCESS) {
        hs_free_compile_error(pError);
        return nullptr;
    }
    hs_scratch_t* pScratch = nullptr;
    // Scratch space belongs to one scan at a time, so this function too must not be called
    // concurrently.
    hs_alloc_scratch(pDatabase, &pScratch);
    return [pDatabase, pScratch](std::string_view data) {
        struct Count {
            long nCount = 0;
            unsigned long long nLastEnd = 0;
            bool bAny = false;
        } count;
        hs_scan(
            pDatabase, data.data(), static_cast<unsigned>(data.size()), 0, pScratch,
            [](unsigned, unsigned long long nFrom, unsigned long long nTo, unsigned,
               void* pContext) {
                Count& c = *static_cast<Count*>(pContext);
                // For "aa" in "aaaa" the reports are 0-2, 1-3 and 2-4. The first is taken, the
                // second starts before 2 and is dropped, the third is taken: 2 matches, as the
                // other engines count.
                if (!c.bAny || nFrom >= c.nLastEnd) {
                    ++c.nCount;
                    c.nLastEnd = nTo;
                    c.bAny = true;
                }
                // Zero lets the scan go on; any other value would stop it at this match.
                return 0;
            },
            &count);
        return count.nCount;
    };
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir;
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        dir = benchsupport::MakeTempFolder("tagrove-grep-engines");
        path = (dir / "lifelike.dat").string();
        datgen::Build(datgen::LifelikeLayout(100000, 20000)).image.Write(path);
    }
    Corpus corpus;
    const bool bRead = ReadCorpus(path, corpus);
    // The corpus is in memory by now, so the folder goes before the result is checked, also after
    // a failed read. dir is empty when FILE was given, so the user's own file is not removed.
    if (!dir.empty()) {
        fs::remove_all(dir);
    }
    if (!bRead) {
        return 1;
    }
    std::printf("%zu resources, %.0f MB\n\n", corpus.resources.size(),
                static_cast<double>(corpus.bytes.size()) / 1e6);

    const Pattern aPatterns[] = {
        {"fixed, rare", "lamp_stair_", false, true},
        {"fixed, common", "door", false, true},
        {"fixed, -i", "DOOR", true, true},
        {"file name", "[a-z]+_[0-9][0-9]\\.tga", false, false},
        {"alternation", "alarm|vent|spark", false, false},
        {"alternation, -i", "ALARM|VENT|SPARK", true, false},
        {"no literal", "[0-9][0-9]\\.[a-z]{3}", false, false},
    };
    const std::pair<const char*, Searcher (*)(const Pattern&)> aEngines[] = {
        {"memmem", MakeMemmem},
        {"pcre2-jit", MakePcre2},
        {"re2", MakeRe2},
        {"hyperscan", MakeHyperscan},
    };
    std::printf("%-18s", "pattern");
    for (const auto& [szEngine, make] : aEngines) {
        std::printf(" %20s", szEngine);
    }
    std::printf("\n");
    for (const Pattern& pattern : aPatterns) {
        std::printf("%-18s", pattern.szName);
        for (const auto& [szEngine, make] : aEngines) {
            // The pattern is compiled once, outside the timed runs, so the times hold only the
            // searching.
            const Searcher search = make(pattern);
            if (!search) {
                std::printf(" %20s", "-");
                continue;
            }
            long nMatches = 0;
            double dBest = 1e9;
            for (int nRun = 0; nRun < 3; ++nRun) {
                // Reset for each run, so the count printed is that of one pass over the corpus,
                // not the sum of three.
                nMatches = 0;
                dBest = std::min(dBest, Seconds([&] {
                                     for (const std::string_view resource : corpus.resources) {
                                         nMatches += search(resource);
                                     }
                                 }));
            }
            char szCell[32];
            std::snprintf(szCell, sizeof szCell, "%.0f ms %ld", dBest * 1e3, nMatches);
            std::printf(" %20s", szCell);
        }
        std::printf("\n");
    }
    return 0;
}
