#include "tools/cli/grepmatch.h"

#include "base/text.h"
#include "tools/cli/output.h"

#include <hs/hs.h>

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

} // namespace

void CGrepMatcher::FreeScratch::operator()(hs_scratch* p) const {
    hs_free_scratch(p);
}

CGrepMatcher::~CGrepMatcher() {
    hs_free_database(m_pDatabase);
}

std::optional<std::string> CGrepMatcher::Compile(const std::string& pattern, bool bFixed,
                                                 bool bCaseless) {
    if (pattern.empty()) {
        return "PATTERN is empty: it would match everywhere";
    }
    hs_free_database(m_pDatabase);
    m_pDatabase = nullptr;
    const unsigned nFlags = HS_FLAG_SOM_LEFTMOST | (bCaseless ? HS_FLAG_CASELESS : 0u);
    hs_compile_error_t* pError = nullptr;
    const hs_error_t nResult =
        bFixed ? hs_compile_lit(pattern.data(), nFlags, pattern.size(), HS_MODE_BLOCK, nullptr,
                                &m_pDatabase, &pError)
               : hs_compile(pattern.c_str(), nFlags, HS_MODE_BLOCK, nullptr, &m_pDatabase, &pError);
    if (nResult == HS_SUCCESS) {
        return std::nullopt;
    }
    std::string reason = pError != nullptr ? pError->message : "it cannot be compiled";
    hs_free_compile_error(pError);
    if (SaysMatchesEmpty(reason)) {
        reason = "it matches the empty text, so it would match everywhere";
    }
    return Concat({"bad PATTERN ", Quoted(pattern), ": ", reason});
}

std::optional<std::string> CGrepMatcher::ScanWith(Scratch& scratch, std::string_view data,
                                                  Report report, void* pFound) const {
    // The engine frees or grows the room it is given, and leaves null when
    // it fails.
    hs_scratch_t* pScratch = scratch.release();
    const hs_error_t nMade = hs_alloc_scratch(m_pDatabase, &pScratch);
    scratch.reset(pScratch);
    if (nMade != HS_SUCCESS) {
        return EngineErrorText(nMade);
    }
    struct State {
        Report report;
        void* pFound;
        unsigned long long nTaken = 0; // the end of the last match taken
        bool bAny = false;
    } state{report, pFound};
    // The engine refuses a null pointer even for no bytes at all, which is
    // what a view of an empty buffer holds.
    const char* pBytes = data.data() != nullptr ? data.data() : "";
    const hs_error_t nResult = hs_scan(
        m_pDatabase, pBytes, static_cast<unsigned>(data.size()), 0, scratch.get(),
        [](unsigned, unsigned long long nFrom, unsigned long long nTo, unsigned,
           void* pState) -> int {
            State& s = *static_cast<State*>(pState);
            if (s.bAny && nFrom < s.nTaken) {
                return 0;
            }
            s.bAny = true;
            s.nTaken = nTo;
            return s.report(s.pFound, nFrom, nTo) ? 0 : 1;
        },
        &state);
    if (nResult == HS_SUCCESS || nResult == HS_SCAN_TERMINATED) {
        return std::nullopt;
    }
    return EngineErrorText(nResult);
}

} // namespace cli
