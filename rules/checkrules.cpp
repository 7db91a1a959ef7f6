#include "rules/checkrules.h"

#include "base/text.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Printable ASCII, 0x20 to 0x7E, every one.
constexpr ByteSet kPrintable = PlainBytes("");

// A sort key and an entry index in one number: sorting them sorts by key,
// then by index. Indices fit in 32 bits, since the descriptor count does.
std::uint64_t Keyed(std::uint32_t nKey, std::size_t nIndex) {
    return std::uint64_t{nKey} << 32 | static_cast<std::uint32_t>(nIndex);
}

std::size_t IndexOf(std::uint64_t nKeyed) {
    return static_cast<std::uint32_t>(nKeyed);
}

std::uint32_t KeyOf(std::uint64_t nKeyed) {
    return static_cast<std::uint32_t>(nKeyed >> 32);
}

// Sorts keyed numbers by key, keeping equal keys in the order given: made
// in index order, they come out by key, then index. A radix sort, a byte of
// the key a pass, each pass over in one read when the byte is the same
// everywhere: 1M numbers sort in about a fifth of std::sort's time.
void SortByKey(std::vector<std::uint64_t>& items) {
    if (std::is_sorted(items.begin(), items.end())) {
        return; // data positions mostly come in table order
    }
    std::vector<std::uint64_t> sorted(items.size());
    for (int nShift = 32; nShift < 64; nShift += 8) {
        std::size_t aStarts[256] = {};
        for (const std::uint64_t nItem : items) {
            ++aStarts[(nItem >> nShift) & 0xFF];
        }
        if (std::find(std::begin(aStarts), std::end(aStarts), items.size()) != std::end(aStarts)) {
            continue; // one value of this byte throughout
        }
        std::size_t nStart = 0;
        for (std::size_t& nCount : aStarts) {
            nStart += std::exchange(nCount, nStart);
        }
        for (const std::uint64_t nItem : items) {
            sorted[aStarts[(nItem >> nShift) & 0xFF]++] = nItem;
        }
        items.swap(sorted);
    }
}

// Sorted by start, the ranges that begin inside the reach of an earlier one
// overlap the range that reaches furthest so far.
void FindOverlaps(const std::vector<ResourceEntry>& entries, std::vector<Problem>& problems) {
    std::vector<std::uint64_t> starts;
    starts.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].nSize > 0) {
            starts.push_back(Keyed(entries[i].nDataPos, i));
        }
    }
    SortByKey(starts);
    std::uint64_t nReach = 0;
    std::size_t nReacher = 0;
    for (const std::uint64_t nKeyed : starts) {
        const std::size_t i = IndexOf(nKeyed);
        const std::uint64_t nEnd = std::uint64_t{entries[i].nDataPos} + entries[i].nSize;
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
        std::memcpy(&nCode, entries[i].szCode, sizeof nCode);
        codes.push_back(Keyed(nCode, i));
    }
    SortByKey(codes);
    ReportRuns(codes, ProblemKind::kDuplicateCode, problems);
}

// hashes: Keyed(the top half of TagNameHash, index) of every named entry, in
// index order: equal pairs hash alike, and the few unequal pairs that share a
// hash are told apart by their texts.
void FindDuplicateTagNames(const std::vector<ResourceEntry>& entries,
                           std::vector<std::uint64_t>& hashes, std::vector<Problem>& problems) {
    SortByKey(hashes);
    // Within a run of one hash, the entries sorted by tag, name and index:
    // each pair's entries together, the earliest first.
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
    const auto samePair = [&entries](std::uint64_t a, std::uint64_t b) {
        return SameTagAndName(entries[IndexOf(a)], entries[IndexOf(b)]);
    };
    std::vector<std::uint64_t> run;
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
    default:
        return Severity::kWarning;
    }
}

std::string_view SeverityKey(Severity severity) {
    return severity == Severity::kError ? "error" : "warning";
}

CheckCounts CountProblems(bool bLoaded, const std::vector<Problem>& problems) {
    CheckCounts counts{.nErrors = bLoaded ? 0u : 1u, .nWarnings = 0};
    for (const Problem& problem : problems) {
        ++(SeverityOf(problem.kind) == Severity::kError ? counts.nErrors : counts.nWarnings);
    }
    return counts;
}

bool NamesOther(ProblemKind kind) {
    return kind == ProblemKind::kDataOverlap || kind == ProblemKind::kDuplicateCode ||
           kind == ProblemKind::kDuplicateTagName;
}

std::uint64_t TableEnd(std::size_t nEntries) {
    return kHeaderSize + kDescriptorSize * nEntries;
}

std::vector<Problem> FindProblems(const std::vector<ResourceEntry>& entries,
                                  std::uint64_t nFileSize, const TypeTable& table) {
    const std::uint64_t nTableEnd = TableEnd(entries.size());
    CTypeLookup lookup(table);
    std::vector<Problem> problems;
    std::vector<std::uint64_t> hashes;
    hashes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ResourceEntry& entry = entries[i];
        const std::uint64_t nStart = entry.nDataPos;
        const std::uint64_t nEnd = nStart + entry.nSize;
        if (nEnd > nFileSize) {
            problems.push_back({i, ProblemKind::kDataPastEnd});
        }
        if (entry.nSize > 0 && nStart < kHeaderSize) {
            problems.push_back({i, ProblemKind::kDataInHeader});
        }
        if (entry.nSize > 0 && nStart < nTableEnd && nEnd > kHeaderSize) {
            problems.push_back({i, ProblemKind::kDataInTable});
        }
        if (IsUnnamed(entry)) {
            continue;
        }
        if (entry.nNamePos >= kHeaderSize && entry.nNamePos < nTableEnd) {
            problems.push_back({i, ProblemKind::kNameInTable});
        }
        if (lookup.Find(entry) < 0) {
            problems.push_back({i, ProblemKind::kUnknownTag});
        }
        const std::string_view name = NameText(entry);
        if (!AllPlain(kPrintable, name)) {
            problems.push_back({i, ProblemKind::kUnprintableName});
        }
        const std::uint64_t nHash = TagNameHash(TypeTagKey(entry.szTag), name);
        hashes.push_back(Keyed(static_cast<std::uint32_t>(nHash >> 32), i));
    }
    // The problems so far are in order; those of the searches are sorted and
    // merged in.
    const auto nInOrder = static_cast<std::ptrdiff_t>(problems.size());
    FindOverlaps(entries, problems);
    FindDuplicateCodes(entries, problems);
    FindDuplicateTagNames(entries, hashes, problems);
    const auto before = [](const Problem& a, const Problem& b) {
        return a.nIndex != b.nIndex ? a.nIndex < b.nIndex : a.kind < b.kind;
    };
    std::sort(problems.begin() + nInOrder, problems.end(), before);
    std::inplace_merge(problems.begin(), problems.begin() + nInOrder, problems.end(), before);
    return problems;
}

const char* ProblemKey(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::kDataPastEnd:
        return "data_past_end";
    case ProblemKind::kDataInHeader:
        return "data_in_header";
    case ProblemKind::kDataInTable:
        return "data_in_table";
    case ProblemKind::kDataOverlap:
        return "data_overlap";
    case ProblemKind::kDuplicateCode:
        return "duplicate_code";
    case ProblemKind::kNameInTable:
        return "name_in_table";
    case ProblemKind::kUnknownTag:
        return "unknown_tag";
    case ProblemKind::kUnprintableName:
        return "unprintable_name";
    case ProblemKind::kDuplicateTagName:
        return "duplicate_tag_name";
    }
    return "";
}

void AppendProblemText(std::string& out, const Problem& problem,
                       const std::vector<ResourceEntry>& entries, std::uint64_t nFileSize) {
    const ResourceEntry& entry = entries[problem.nIndex];
    const auto data = [&] {
        out.append(": ");
        AppendNumber(out, entry.nSize);
        out.append(" bytes at ");
        AppendNumber(out, entry.nDataPos);
    };
    const auto table = [&] {
        out.append("the descriptor table (bytes 64 to ");
        AppendNumber(out, TableEnd(entries.size()) - 1);
        out.append(")");
    };
    const std::string_view tag = TagText(entry);
    switch (problem.kind) {
    case ProblemKind::kDataPastEnd:
        out.append("data past the end of the file");
        data();
        out.append(", and the file holds ");
        AppendNumber(out, nFileSize);
        return;
    case ProblemKind::kDataInHeader:
        out.append("data overlaps the header (bytes 0 to 63)");
        data();
        return;
    case ProblemKind::kDataInTable:
        out.append("data overlaps ");
        table();
        data();
        return;
    case ProblemKind::kDataOverlap:
        out.append("data overlaps that of resource ");
        AppendNumber(out, problem.nOther);
        data();
        return;
    case ProblemKind::kDuplicateCode:
        AppendPieces(out, {"code ", Quoted(std::string_view(entry.szCode, 4)),
                           " is also that of resource "});
        AppendNumber(out, problem.nOther);
        return;
    case ProblemKind::kNameInTable:
        out.append("name position ");
        AppendNumber(out, entry.nNamePos);
        out.append(" lies inside ");
        table();
        return;
    case ProblemKind::kUnknownTag:
        AppendPieces(out, {"tag ", Quoted(tag), " is not in the type catalogue"});
        return;
    case ProblemKind::kUnprintableName:
        AppendPieces(out,
                     {"name ", Quoted(NameText(entry)), " holds bytes that are not printable"});
        return;
    case ProblemKind::kDuplicateTagName:
        AppendPieces(out, {"tag ", Quoted(tag), " and name ", Quoted(NameText(entry)),
                           " are also those of resource "});
        AppendNumber(out, problem.nOther);
        return;
    }
}
