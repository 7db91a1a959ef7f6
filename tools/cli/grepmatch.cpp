#include "tools/cli/grepmatch.h"

#include "base/text.h"
#include "tools/cli/output.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace cli {
namespace {

// What the engine's failure codes mean, said to a user. Only HS_NOMEM is a
// lack of memory; the others are the engine refusing what it was given or
// where it runs, and are reported as such so that they are not mistaken for
// a machine short of memory.
std::string EngineErrorText(hs_error_t nError) {
    switch (nError) {
    case HS_NOMEM:
        return "not enough memory";
    case HS_INVALID:
        return "the search engine refused a parameter as invalid";
    case HS_DB_VERSION_ERROR:
        return "the compiled pattern is for another version of the search engine";
    case HS_DB_PLATFORM_ERROR:
        return "the compiled pattern is for another kind of processor";
    case HS_DB_MODE_ERROR:
        return "the compiled pattern is for another mode of searching";
    case HS_BAD_ALIGN:
        return "the search engine was given memory that is not aligned";
    case HS_BAD_ALLOC:
        return "the memory allocator gave the search engine memory that is not aligned";
    case HS_SCRATCH_IN_USE:
        return "the search engine's scratch room was already in use";
    case HS_ARCH_ERROR:
        return "this processor lacks instructions the search engine needs";
    case HS_INSUFFICIENT_SPACE:
        return "a buffer given to the search engine was too small";
    case HS_UNKNOWN_ERROR:
        return "the search engine failed in a way it does not explain";
    default:
        return Concat({"the search engine failed with error ", std::to_string(nError)});
    }
}

// The engine's own words for a pattern that matches the empty text, which
// it refuses for a search that wants where matches start.
bool SaysMatchesEmpty(std::string_view reason) {
    return reason.starts_with("Pattern matches empty buffer") ||
           reason.ends_with("patterns which match an empty buffer.");
}

// A regular expression behind one byte of any value: its matches there
// start one byte on, see the byte before as context and never start before
// it. (Plain runs of bytes never need it: each matches one length.)
std::string AfterOneByte(const std::string& pattern) {
    return Concat({"[\\x00-\\xFF](?:", pattern, ")"});
}

// A plain run of bytes as a regular expression, each byte \xNN.
std::string ByteByByte(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        text.append({'\\', 'x', kHex[c >> 4], kHex[c & 15]});
    }
    return text;
}

// One match reported by the engine: its leftmost start for that end.
struct Found {
    std::uint64_t nStart;
    std::uint64_t nEnd;
    unsigned nPattern;
};

} // namespace

void CGrepMatcher::FreeScratch::operator()(hs_scratch* p) const {
    hs_free_scratch(p);
}

CGrepMatcher::~CGrepMatcher() {
    Free();
}

void CGrepMatcher::Free() {
    hs_free_database(m_pDatabase);
    hs_free_database(m_pAfterDatabase);
    m_pDatabase = nullptr;
    m_pAfterDatabase = nullptr;
    m_fixedWidth.clear();
    m_minWidth.clear();
    m_bAsReported = false;
    m_nCompiled = 0;
}

std::optional<std::string> CGrepMatcher::Compile(const std::vector<std::string>& patterns,
                                                 bool bFixed, bool bCaseless, bool bWords) {
    Free();
    if (patterns.empty()) {
        return "no PATTERN given";
    }
    for (const std::string& pattern : patterns) {
        if (pattern.empty()) {
            return "PATTERN is empty: it would match everywhere";
        }
    }
    const unsigned nFlags = HS_FLAG_SOM_LEFTMOST | (bCaseless ? HS_FLAG_CASELESS : 0u);
    const auto nCount = static_cast<unsigned>(patterns.size());
    // Whole words: each pattern between word edges, a plain run of bytes
    // written byte by byte.
    std::vector<std::string> words;
    if (bWords) {
        for (const std::string& pattern : patterns) {
            words.push_back(Concat({"\\b(?:", bFixed ? ByteByByte(pattern) : pattern, ")\\b"}));
        }
        bFixed = false;
    }
    const std::vector<std::string>& expressions = bWords ? words : patterns;
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < nCount; ++i) {
        texts.push_back(expressions[i].c_str());
        lengths.push_back(expressions[i].size());
        ids.push_back(i);
    }
    const std::vector<unsigned> flags(nCount, nFlags);
    hs_compile_error_t* pError = nullptr;
    const hs_error_t nResult =
        bFixed ? hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                                      nCount, HS_MODE_BLOCK, nullptr, &m_pDatabase, &pError)
               : hs_compile_multi(texts.data(), flags.data(), ids.data(), nCount, HS_MODE_BLOCK,
                                  nullptr, &m_pDatabase, &pError);
    if (nResult != HS_SUCCESS) {
        std::string reason = pError != nullptr ? pError->message : "it cannot be compiled";
        const int nWhich = pError != nullptr && pError->expression >= 0 ? pError->expression : 0;
        hs_free_compile_error(pError);
        if (SaysMatchesEmpty(reason)) {
            reason = "it matches the empty text, so it would match everywhere";
        }
        const std::string& pattern = patterns[static_cast<std::size_t>(nWhich) % nCount];
        Free();
        return Concat({"bad PATTERN ", Quoted(pattern), ": ", reason});
    }
    // Matches taken as they are reported need them in the order of their
    // ends, which the engine keeps for one pattern that says so, not across
    // several.
    bool bAsReported = nCount == 1;
    for (unsigned i = 0; i < nCount; ++i) {
        unsigned nMin = static_cast<unsigned>(expressions[i].size());
        unsigned nMax = nMin;
        if (!bFixed) {
            hs_expr_info_t* pInfo = nullptr;
            if (hs_expression_info(texts[i], nFlags, &pInfo, &pError) != HS_SUCCESS) {
                hs_free_compile_error(pError);
                pError = nullptr;
                nMin = 1;
                nMax = 0; // not known: taken as not fixed
            } else {
                nMin = pInfo->min_width;
                nMax = pInfo->max_width;
                bAsReported &= pInfo->unordered_matches == 0;
                std::free(pInfo);
            }
        }
        m_fixedWidth.push_back(nMin == nMax);
        m_minWidth.push_back(nMin);
        bAsReported &= nMin == nMax && nMin == m_minWidth[0];
    }
    m_bAsReported = bAsReported;
    static std::atomic<std::uint64_t> nCompiles{0};
    m_nCompiled = ++nCompiles;
    // A match hidden behind another is one of a pattern of many lengths:
    // without one, the search never goes on from inside the data.
    if (std::find(m_fixedWidth.begin(), m_fixedWidth.end(), false) == m_fixedWidth.end()) {
        return std::nullopt;
    }
    std::vector<std::string> after;
    std::vector<const char*> afterTexts;
    for (const std::string& expression : expressions) {
        after.push_back(AfterOneByte(expression));
    }
    for (const std::string& text : after) {
        afterTexts.push_back(text.c_str());
    }
    if (hs_compile_multi(afterTexts.data(), flags.data(), ids.data(), nCount, HS_MODE_BLOCK,
                         nullptr, &m_pAfterDatabase, &pError) != HS_SUCCESS) {
        std::string reason = pError != nullptr ? pError->message : "it cannot be compiled";
        hs_free_compile_error(pError);
        Free();
        return Concat({"a PATTERN cannot be searched for from inside the data: ", reason});
    }
    return std::nullopt;
}

std::optional<std::string> CGrepMatcher::ScanWith(Scratch& scratch, std::string_view data,
                                                  Report report, void* pFound) const {
    // The engine frees or grows the room it is given, and leaves null when
    // it fails.
    if (scratch.nMadeFor != m_nCompiled || m_nCompiled == 0) {
        hs_scratch_t* pScratch = scratch.p.release();
        hs_error_t nMade = hs_alloc_scratch(m_pDatabase, &pScratch);
        if (nMade == HS_SUCCESS && m_pAfterDatabase != nullptr) {
            nMade = hs_alloc_scratch(m_pAfterDatabase, &pScratch);
        }
        scratch.p.reset(pScratch);
        scratch.nMadeFor = nMade == HS_SUCCESS ? m_nCompiled : 0;
        if (nMade != HS_SUCCESS) {
            return EngineErrorText(nMade);
        }
    }
    // The engine refuses a null pointer even for no bytes at all, which is
    // what a view of an empty buffer holds.
    const char* pBytes = data.data() != nullptr ? data.data() : "";

    if (m_bAsReported) {
        // One pattern, every match as long as every other, in the order of
        // their ends: each is taken when it starts at or after the end of
        // the last one taken.
        struct State {
            Report report;
            void* pFound;
            unsigned long long nTaken = 0; // the end of the last match taken
        } state{report, pFound};
        const hs_error_t nResult = hs_scan(
            m_pDatabase, pBytes, static_cast<unsigned>(data.size()), 0, scratch.p.get(),
            [](unsigned nId, unsigned long long nFrom, unsigned long long nTo, unsigned,
               void* pState) -> int {
                State& s = *static_cast<State*>(pState);
                if (nFrom < s.nTaken) {
                    return 0;
                }
                s.nTaken = nTo;
                return s.report(s.pFound, nFrom, nTo, nId) ? 0 : 1;
            },
            &state);
        if (nResult == HS_SUCCESS || nResult == HS_SCAN_TERMINATED) {
            return std::nullopt;
        }
        return EngineErrorText(nResult);
    }

    // Every report to the end of the data (or from nFrom on), then the
    // matches chosen from them.
    std::vector<Found> reports;
    std::vector<Found> chain;
    struct Crossing {
        std::size_t nAt; // the match crossed, in chain
        std::uint64_t nStart;
        std::uint64_t nEnd;
    };
    std::vector<Crossing> crossings;
    std::uint64_t nFrom = 0;
    while (true) {
        reports.clear();
        const bool bAfter = nFrom > 0;
        const std::uint64_t nBase = bAfter ? nFrom - 1 : 0;
        struct State {
            std::vector<Found>* pReports;
            std::uint64_t nBase;
            std::uint64_t nShift; // from a start the engine reports to the match's
        } state{&reports, nBase, bAfter ? 1u : 0u};
        const hs_error_t nResult = hs_scan(
            bAfter ? m_pAfterDatabase : m_pDatabase, pBytes + nBase,
            static_cast<unsigned>(data.size() - nBase), 0, scratch.p.get(),
            [](unsigned nId, unsigned long long nStart, unsigned long long nEnd, unsigned,
               void* pState) -> int {
                State& s = *static_cast<State*>(pState);
                const Found found{s.nBase + nStart + s.nShift, s.nBase + nEnd, nId};
                // A longer match from the same start of the same pattern
                // stands for the shorter: it is taken before it, and it
                // crosses any end the shorter crosses.
                if (!s.pReports->empty() && s.pReports->back().nStart == found.nStart &&
                    s.pReports->back().nPattern == found.nPattern) {
                    s.pReports->back().nEnd = std::max(s.pReports->back().nEnd, found.nEnd);
                } else {
                    s.pReports->push_back(found);
                }
                return 0;
            },
            &state);
        if (nResult != HS_SUCCESS) {
            return EngineErrorText(nResult);
        }
        // Several patterns' reports come in the order of their ends only
        // nearly.
        auto byEnd = [](const Found& a, const Found& b) { return a.nEnd < b.nEnd; };
        if (!std::is_sorted(reports.begin(), reports.end(), byEnd)) {
            std::stable_sort(reports.begin(), reports.end(), byEnd);
        }
        // The matches as taken were these all there is: each report takes
        // the place of those it starts before and that it overlaps.
        // A report that starts inside a match taken and ends beyond it may
        // hide a later match of its pattern, one that starts after that
        // match, when its pattern matches more than one length: such a
        // crossing, kept with the match it crosses, counts when that match
        // is still taken at the end (when it is not, a later report took
        // its place and holds the crossing report whole).
        chain.clear();
        crossings.clear();
        for (const Found& found : reports) {
            std::size_t j = chain.size();
            while (j > 0 && chain[j - 1].nStart > found.nStart) {
                --j;
            }
            if (j == 0 || found.nStart >= chain[j - 1].nEnd) {
                chain.resize(j);
                chain.push_back(found);
            } else if (chain[j - 1].nStart == found.nStart) {
                Found& same = chain[j - 1];
                same.nPattern = found.nEnd > same.nEnd ? found.nPattern
                                                       : std::min(same.nPattern, found.nPattern);
                same.nEnd = found.nEnd;
                chain.resize(j);
            } else if (!m_fixedWidth[found.nPattern] &&
                       chain[j - 1].nEnd + m_minWidth[found.nPattern] <= found.nEnd) {
                crossings.push_back({j - 1, chain[j - 1].nStart, chain[j - 1].nEnd});
            }
        }
        // Up to the first match taken that such a report crosses the end of.
        std::size_t nTrusted = chain.size();
        bool bHidden = false;
        for (const Crossing& crossing : crossings) {
            if (crossing.nAt < chain.size() && chain[crossing.nAt].nStart == crossing.nStart &&
                chain[crossing.nAt].nEnd == crossing.nEnd) {
                nTrusted = std::min(nTrusted, crossing.nAt + 1);
                bHidden = true;
            }
        }
        for (std::size_t k = 0; k < nTrusted; ++k) {
            if (!report(pFound, chain[k].nStart, chain[k].nEnd, chain[k].nPattern)) {
                return std::nullopt;
            }
        }
        if (!bHidden) {
            return std::nullopt;
        }
        nFrom = chain[nTrusted - 1].nEnd;
    }
}

} // namespace cli
