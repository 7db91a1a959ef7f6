/*
 * Checks the resource descriptors of a data file against its layout and against each other, and
 * returns the findings as a list of Problem records. FindProblems first judges each entry alone,
 * then passes the same list to three searches that compare entries: overlapping data, equal codes,
 * equal tag and name. Those searches sort 64-bit numbers holding a 32-bit key and an entry index,
 * which brings related entries together without testing every pair. A final sort by entry and kind
 * means the searches may append in whatever order suits them.
 */
#include "tools/cli/checkrules.h"

#include "tools/cli/command.h"
#include "tools/cli/typelookup.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace cli {
namespace {

// Bytes each entry takes in the descriptor table. As a 64-bit constant it also makes the product
// in TableEnd 64 bits wide.
constexpr std::uint64_t kDescriptorSize = 20;

bool IsNamed(const ResourceEntry& entry) {
    return (entry.nFlags & kUnnamedFlag) == 0;
}

// Accepts ASCII from the space to the tilde; an empty text passes, since it has no byte to refuse.
bool IsPrintableText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7F;
    });
}

// A sort key and an entry index in one number: sorting them sorts by key,
// then by index. Indices fit in 32 bits, since the descriptor count does.
std::uint64_t Keyed(std::uint32_t nKey, std::size_t nIndex) {
    // The key is widened before the shift, as a 32-bit value can't be shifted by 32. Key 2 with
    // index 5 gives 0x0000000200000005.
    return std::uint64_t{nKey} << 32 | static_cast<std::uint32_t>(nIndex);
}

std::size_t IndexOf(std::uint64_t nKeyed) {
    return static_cast<std::uint32_t>(nKeyed);
}

std::uint32_t KeyOf(std::uint64_t nKeyed) {
    return static_cast<std::uint32_t>(nKeyed >> 32);
}

// Sorted by start, the ranges that begin inside the reach of an earlier one
// overlap the range that reaches furthest so far.
void FindOverlaps(const std::vector<ResourceEntry>& entries, std::vector<Problem>& problems) {
    std::vector<std::uint64_t> starts;
    starts.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An empty range covers no byte, so an entry of size 0 placed inside another's data is no
        // overlap.
        if (entries[i].nSize > 0) {
            starts.push_back(Keyed(entries[i].nDataPos, i));
        }
    }
    std::sort(starts.begin(), starts.end());
    // With a reach of 0 the first range can't be reported, so the starting value of nReacher never
    // gets into a problem.
    std::uint64_t nReach = 0;
    std::size_t nReacher = 0;
    for (const std::uint64_t nKeyed : starts) {
        const std::size_t i = IndexOf(nKeyed);
        // Added in 64 bits: a start of 0xFFFFFFF0 with size 0x20 ends at 0x100000010 instead of
        // wrapping round to 0x10.
        const std::uint64_t nEnd = std::uint64_t{entries[i].nDataPos} + entries[i].nSize;
        // Take the ranges 100 to 200, 120 to 130 and 150 to 160. The third is reported against the
        // first, because the second ended at 130 and left the reach at 200. A range that starts
        // exactly at the reach only touches it and is not reported.
        if (KeyOf(nKeyed) < nReach) {
            problems.push_back({i, ProblemKind::kDataOverlap, nReacher});
        }
        if (nEnd > nReach) {
            nReach = nEnd;
            nReacher = i;
        }
    }
}

// Each entry after the first of a run of equal keys is a duplicate of that
// first one (the earliest: ties are sorted by index).
void ReportRuns(const std::vector<std::uint64_t>& sorted, ProblemKind kind,
                std::vector<Problem>& problems) {
    // An empty or one-element list skips the loop. Keys 5, 5, 5, 9 with indices 1, 4, 6, 2 report
    // 4 and 6, both against 1; the 9 then starts a new run.
    for (std::size_t nFirst = 0, j = 1; j < sorted.size(); ++j) {
        if (KeyOf(sorted[j]) != KeyOf(sorted[nFirst])) {
            nFirst = j;
        } else {
            problems.push_back({IndexOf(sorted[j]), kind, IndexOf(sorted[nFirst])});
        }
    }
}

void FindDuplicateCodes(const std::vector<ResourceEntry>& entries, std::vector<Problem>& problems) {
    std::vector<std::uint64_t> codes;
    codes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint32_t nCode = 0;
        // All four bytes are compared as one number, including any after a zero byte. Only
        // equality matters here, so the machine's byte order does not change which entries are
        // reported.
        std::memcpy(&nCode, entries[i].szCode, sizeof nCode);
        codes.push_back(Keyed(nCode, i));
    }
    std::sort(codes.begin(), codes.end());
    ReportRuns(codes, ProblemKind::kDuplicateCode, problems);
}

// FNV-1a over the tag's key and the name: equal pairs hash alike, and the
// few unequal pairs that share a hash are told apart by sorting on the texts.
std::uint32_t HashTagName(const ResourceEntry& entry) {
    std::uint32_t nHash = 2166136261u;
    const auto mix = [&nHash](unsigned char c) { nHash = (nHash ^ c) * 16777619u; };
    const std::uint32_t nTag = TypeTagKey(entry.szTag);
    // The tag key goes in as four bytes, a fixed width, so the bytes of the tag and of the name
    // can't run into each other.
    for (int nShift = 0; nShift < 32; nShift += 8) {
        mix(static_cast<unsigned char>(nTag >> nShift));
    }
    for (const char ch : NameText(entry)) {
        mix(static_cast<unsigned char>(ch));
    }
    return nHash;
}

void FindDuplicateTagNames(const std::vector<ResourceEntry>& entries,
                           std::vector<Problem>& problems) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Unnamed entries take no part, so two of them with the same tag are not reported.
        if (IsNamed(entries[i])) {
            hashes.push_back(Keyed(HashTagName(entries[i]), i));
        }
    }
    std::sort(hashes.begin(), hashes.end());
    // Within a run of one hash, the entries sorted by tag, name and index,
    // and each given the rank of its pair as its key.
    const auto lessPair = [&entries](std::uint64_t a, std::uint64_t b) {
        const ResourceEntry& left = entries[IndexOf(a)];
        const ResourceEntry& right = entries[IndexOf(b)];
        const std::uint32_t nLeft = TypeTagKey(left.szTag);
        const std::uint32_t nRight = TypeTagKey(right.szTag);
        if (nLeft != nRight) {
            return nLeft < nRight;
        }
        const int nOrder = NameText(left).compare(NameText(right));
        return nOrder != 0 ? nOrder < 0 : IndexOf(a) < IndexOf(b);
    };
    // Has to compare the same tag key and name text as lessPair and HashTagName; otherwise equal
    // pairs could be split over several groups and missed.
    const auto samePair = [&entries](std::uint64_t a, std::uint64_t b) {
        const ResourceEntry& left = entries[IndexOf(a)];
        const ResourceEntry& right = entries[IndexOf(b)];
        return TypeTagKey(left.szTag) == TypeTagKey(right.szTag) &&
               NameText(left) == NameText(right);
    };
    std::vector<std::uint64_t> run;
    // Each round handles one run of equal hashes and moves nStart to its end, which is at least
    // one further on.
    for (std::size_t nStart = 0; nStart < hashes.size();) {
        std::size_t nEnd = nStart + 1;
        while (nEnd < hashes.size() && KeyOf(hashes[nEnd]) == KeyOf(hashes[nStart])) {
            ++nEnd;
        }
        if (nEnd - nStart > 1) {
            run.assign(hashes.begin() + static_cast<std::ptrdiff_t>(nStart),
                       hashes.begin() + static_cast<std::ptrdiff_t>(nEnd));
            std::sort(run.begin(), run.end(), lessPair);
            for (std::size_t nFirst = 0, j = 1; j < run.size(); ++j) {
                // A run sorted as pair A at 3, pair A at 7, pair B at 2 reports 7 against 3, then
                // makes 2 the head of a new group.
                if (!samePair(run[j], run[nFirst])) {
                    nFirst = j;
                } else {
                    problems.push_back(
                        {IndexOf(run[j]), ProblemKind::kDuplicateTagName, IndexOf(run[nFirst])});
                }
            }
        }
        nStart = nEnd;
    }
}

} // namespace

Severity SeverityOf(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::kDataPastEnd:
    case ProblemKind::kDataInHeader:
    case ProblemKind::kDataInTable:
        return Severity::kError;
    // A kind added to the enumeration counts as a warning until it is listed above.
    default:
        return Severity::kWarning;
    }
}

std::uint64_t TableEnd(std::size_t nEntries) {
    return kHeaderEnd + kDescriptorSize * nEntries;
}

std::vector<Problem> FindProblems(const std::vector<ResourceEntry>& entries,
                                  std::uint64_t nFileSize, const TypeTable& table) {
    const std::uint64_t nTableEnd = TableEnd(entries.size());
    CTypeLookup lookup(table);
    std::vector<Problem> problems;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ResourceEntry& entry = entries[i];
        const std::uint64_t nStart = entry.nDataPos;
        const std::uint64_t nEnd = nStart + entry.nSize;
        // Size 0 is not exempt here, unlike in the next two tests: an empty entry placed beyond
        // the end is reported. Data that ends exactly at the file's size passes.
        if (nEnd > nFileSize) {
            problems.push_back({i, ProblemKind::kDataPastEnd});
        }
        if (entry.nSize > 0 && nStart < kHeaderEnd) {
            problems.push_back({i, ProblemKind::kDataInHeader});
        }
        // Tests whether the data shares a byte with the table, both taken without their end
        // positions. Data that starts in the header and runs on into the table gets both problems.
        if (entry.nSize > 0 && nStart < nTableEnd && nEnd > kHeaderEnd) {
            problems.push_back({i, ProblemKind::kDataInTable});
        }
        // The tag lookup is skipped for unnamed entries too, not just the name tests. A check
        // meant for every entry must stand above this line.
        if (!IsNamed(entry)) {
            continue;
        }
        if (entry.nNamePos >= kHeaderEnd && entry.nNamePos < nTableEnd) {
            problems.push_back({i, ProblemKind::kNameInTable});
        }
        if (lookup.Find(entry) < 0) {
            problems.push_back({i, ProblemKind::kUnknownTag});
        }
        if (!IsPrintableText(NameText(entry))) {
            problems.push_back({i, ProblemKind::kUnprintableName});
        }
    }
    FindOverlaps(entries, problems);
    FindDuplicateCodes(entries, problems);
    FindDuplicateTagNames(entries, problems);
    // Within one entry the order is that of the enumerators in ProblemKind, so moving those
    // changes the order of the findings.
    std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
        return a.nIndex != b.nIndex ? a.nIndex < b.nIndex : a.kind < b.kind;
    });
    return problems;
}

} // namespace cli
