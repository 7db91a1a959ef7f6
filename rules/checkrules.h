// What check finds wrong in a loaded data file: the rules alone, over the
// entries and the file's size, with no reading or writing, so that they can
// be tested directly and run on any thread; and the words for each problem,
// so that the tool and the Python module report it alike.
//
// The file as the rules see it: the header, then the descriptor table of
// one descriptor per loaded entry (datlib.h's kHeaderSize, kDescriptorSize) (after a failed load,
// the table is at least that long), the rest holding data and names. A data range is nSize bytes
// from nDataPos, taken without wrapping at 2^32; an empty range overlaps nothing.
//
// Errors, for every entry:
//   - its data runs past the end of the file;
//   - its data overlaps the header, or the descriptor table.
// Warnings:
//   - its data overlaps another entry's (files may share data); reported on
//     the entry that starts later (of two that start together, the later in
//     the table), naming the one it overlaps;
//   - its code, all four bytes, is that of an earlier entry, named.
// Warnings for named entries only (an unnamed one's tag and name are the
// reader's "????" and "???", and its name position is never followed):
//   - its name position lies inside the descriptor table;
//   - its tag has no row in the type catalogue;
//   - its name holds a byte that is not printable ASCII (0x20 to 0x7E);
//   - its tag and name (each up to its NUL) are those of an earlier named
//     entry, named.
//
// Every rule costs O(n log n) at most in the number of entries: overlaps and
// duplicates are found by sorting, never by comparing every pair.
#pragma once

#include "catalogue/typetable.h"
#include "datlib/datlib.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ProblemKind : unsigned char {
    kDataPastEnd,
    kDataInHeader,
    kDataInTable,
    kDataOverlap,
    kDuplicateCode,
    kNameInTable,
    kUnknownTag,
    kUnprintableName,
    kDuplicateTagName,
};

enum class Severity : unsigned char { kError, kWarning };

Severity SeverityOf(ProblemKind kind);
// The name of a severity in reports: "error" or "warning".
std::string_view SeverityKey(Severity severity);
// Whether a problem of the kind names another entry (Problem::nOther): an
// overlap or a duplicate.
bool NamesOther(ProblemKind kind);

struct Problem {
    std::size_t nIndex = 0; // the entry
    ProblemKind kind = ProblemKind::kDataPastEnd;
    // The earlier entry it is compared with, when NamesOther(kind); else 0.
    std::size_t nOther = 0;

    bool operator==(const Problem&) const = default;
};

// A file's verdict: its errors and warnings. A load that failed counts as one
// error, beside the problems of what it loaded; the file is sound when there
// is no error.
struct CheckCounts {
    std::size_t nErrors = 0;
    std::size_t nWarnings = 0;
};
CheckCounts CountProblems(bool bLoaded, const std::vector<Problem>& problems);

// The first byte behind the header and the descriptor table of nEntries.
std::uint64_t TableEnd(std::size_t nEntries);

// Every problem of the entries of a file of nFileSize bytes, ordered by entry
// index, then in the order of ProblemKind.
std::vector<Problem> FindProblems(const std::vector<ResourceEntry>& entries,
                                  std::uint64_t nFileSize, const TypeTable& table);

// The name of a kind in reports, e.g. "data_overlap".
const char* ProblemKey(ProblemKind kind);
// What a problem is, in words, with the numbers that show it, added to out;
// the file's texts in it are Quoted (base/text.h). A file may have a problem
// per resource: the pieces go straight to out.
void AppendProblemText(std::string& out, const Problem& problem,
                       const std::vector<ResourceEntry>& entries, std::uint64_t nFileSize);
