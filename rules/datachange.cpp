#include "rules/datachange.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A run of lines that one version has and the other has not, between two
// runs both share: old lines [nOld, nOld + nDeleted) give way to new lines
// [nNew, nNew + nInserted).
struct Change {
    std::size_t nOld = 0;
    std::size_t nDeleted = 0;
    std::size_t nNew = 0;
    std::size_t nInserted = 0;
};

// A line with its line feed (the last one may have none), and its hash, so
// that unequal lines are mostly told apart without reading them. No table
// of distinct lines is built: it would cost more than the texts.
struct Line {
    std::string_view text;
    std::size_t nHash = 0;

    bool operator==(const Line& other) const { return nHash == other.nHash && text == other.text; }
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    const std::hash<std::string_view> hash;
    std::size_t nStart = 0;
    while (nStart < text.size()) {
        const std::size_t nFeed = text.find('\n', nStart);
        const std::size_t nEnd = nFeed == std::string_view::npos ? text.size() : nFeed + 1;
        const std::string_view line = text.substr(nStart, nEnd - nStart);
        lines.push_back({line, hash(line)});
        nStart = nEnd;
    }
    return lines;
}

// The changes that turn a into b, in order, with as few lines deleted and
// inserted as can be; nothing when that takes more than nMaxEdits (then
// bTooMany, and nMaxEdits the bound searched to: lower for few lines, see
// below).
std::vector<Change> ShortestChanges(const std::vector<Line>& a, const std::vector<Line>& b,
                                    std::size_t& nMaxEdits, bool& bTooMany) {
    bTooMany = false;
    // What both begin and end with is no part of the search.
    std::size_t nHead = 0;
    while (nHead < a.size() && nHead < b.size() && a[nHead] == b[nHead]) {
        ++nHead;
    }
    std::size_t nTail = 0;
    while (nTail < a.size() - nHead && nTail < b.size() - nHead &&
           a[a.size() - 1 - nTail] == b[b.size() - 1 - nTail]) {
        ++nTail;
    }
    const auto n = static_cast<std::ptrdiff_t>(a.size() - nHead - nTail);
    const auto m = static_cast<std::ptrdiff_t>(b.size() - nHead - nTail);
    const Line* pA = a.data() + nHead;
    const Line* pB = b.data() + nHead;
    if (n == 0 && m == 0) {
        return {};
    }
    if (n == 0 || m == 0) {
        return {{nHead, static_cast<std::size_t>(n), nHead, static_cast<std::size_t>(m)}};
    }
    // v[k]: the furthest x reached on diagonal k (x - y = k) with d edits;
    // trace[d] keeps v's diagonals -d..d after step d, for the walk back.
    // The trace holds about d * d numbers after d edits: d stays below the
    // root of a few dozen numbers a line, so that its memory is of the order
    // of the texts', never of their product.
    const auto nLines = static_cast<std::size_t>(n + m);
    const auto nRoot = static_cast<std::size_t>(std::sqrt(64.0 * double(nLines) + 65536.0));
    nMaxEdits = std::min({nMaxEdits, nLines, nRoot});
    const auto nMax = static_cast<std::ptrdiff_t>(nMaxEdits);
    std::vector<std::ptrdiff_t> v(2 * nMax + 3, 0);
    const std::ptrdiff_t nOffset = nMax + 1;
    std::vector<std::vector<std::ptrdiff_t>> trace;
    std::ptrdiff_t nFound = -1;
    for (std::ptrdiff_t d = 0; d <= nMax && nFound < 0; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = (k == -d || (k != d && v[nOffset + k - 1] < v[nOffset + k + 1]))
                                   ? v[nOffset + k + 1]
                                   : v[nOffset + k - 1] + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && pA[x] == pB[y]) {
                ++x;
                ++y;
            }
            v[nOffset + k] = x;
            if (x >= n && y >= m) {
                nFound = d;
            }
        }
        trace.emplace_back(v.begin() + (nOffset - d), v.begin() + (nOffset + d + 1));
    }
    if (nFound < 0) {
        bTooMany = true;
        return {};
    }
    // Walk back from the end, marking the lines kept on both sides: the
    // runs along a diagonal between one edit and the next.
    std::vector<char> keptOld(n, 0);
    std::vector<char> keptNew(m, 0);
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = nFound; d >= 0; --d) {
        const std::ptrdiff_t k = x - y;
        std::ptrdiff_t nRunX = 0; // where the kept run into (x, y) starts
        std::ptrdiff_t nPrevX = 0;
        std::ptrdiff_t nPrevK = 0;
        if (d > 0) {
            const std::vector<std::ptrdiff_t>& prev = trace[d - 1];
            auto at = [&](std::ptrdiff_t j) { return prev[j + (d - 1)]; };
            const bool bDown = k == -d || (k != d && at(k - 1) < at(k + 1));
            nPrevK = bDown ? k + 1 : k - 1;
            nPrevX = at(nPrevK);
            nRunX = bDown ? nPrevX : nPrevX + 1;
        }
        for (std::ptrdiff_t i = nRunX; i < x; ++i) {
            keptOld[i] = 1;
            keptNew[i - k] = 1;
        }
        x = nPrevX;
        y = nPrevX - nPrevK;
    }
    // The kept lines pair in order; what lies between two kept runs is a
    // change.
    std::vector<Change> changes;
    std::ptrdiff_t i = 0;
    std::ptrdiff_t j = 0;
    while (i < n || j < m) {
        Change change{nHead + static_cast<std::size_t>(i), 0, nHead + static_cast<std::size_t>(j),
                      0};
        for (; i < n && keptOld[i] == 0; ++i) {
            ++change.nDeleted;
        }
        for (; j < m && keptNew[j] == 0; ++j) {
            ++change.nInserted;
        }
        if (change.nDeleted + change.nInserted > 0) {
            changes.push_back(change);
        }
        for (; i < n && j < m && keptOld[i] != 0 && keptNew[j] != 0; ++i, ++j) {
        }
    }
    return changes;
}

// "-12,3", "-12" for one line, "-11,0" for none (the line before).
std::string RangeText(char chSign, std::size_t nStart, std::size_t nCount) {
    std::string text(1, chSign);
    text.append(std::to_string(nCount == 0 ? nStart : nStart + 1));
    if (nCount != 1) {
        text.append(",").append(std::to_string(nCount));
    }
    return text;
}

void WriteLine(char chSign, std::string_view line, const ChangeSink& sink) {
    sink(std::string_view(&chSign, 1));
    sink(line);
    if (line.empty() || line.back() != '\n') {
        sink("\n\\ No newline at end of file\n");
    }
}

void WriteLabels(const ChangeLabels& labels, const ChangeSink& sink) {
    sink("--- ");
    sink(labels.oldLabel);
    sink("\n+++ ");
    sink(labels.newLabel);
    sink("\n");
}

// Groups changes into hunks: a change starts a new hunk when more than
// twice nContext unchanged rows lie between it and the one before. Calls
// write(first, end) for each hunk's changes.
template <typename Write>
void ForEachHunk(const std::vector<Change>& changes, std::size_t nContext, Write write) {
    std::size_t nFirst = 0;
    for (std::size_t c = 1; c <= changes.size(); ++c) {
        if (c == changes.size() ||
            changes[c].nOld - (changes[c - 1].nOld + changes[c - 1].nDeleted) > 2 * nContext) {
            write(nFirst, c);
            nFirst = c;
        }
    }
}

// The 16 bytes of a row from nPos of bytes, as hexdump -C writes them: the
// offset (nShown, the row's in the resource), the bytes in two groups of
// eight, and the printable ones between bars.
void PutRow(std::string& out, std::string_view bytes, std::size_t nPos, std::uint64_t nShown) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::string_view row = nPos < bytes.size() ? bytes.substr(nPos, 16) : std::string_view();
    char szOffset[24];
    std::snprintf(szOffset, sizeof szOffset, "%08llx  ", static_cast<unsigned long long>(nShown));
    out.append(szOffset);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 8) {
            out.push_back(' ');
        }
        if (i < row.size()) {
            const auto ch = static_cast<unsigned char>(row[i]);
            out.push_back(kDigits[ch >> 4]);
            out.push_back(kDigits[ch & 15]);
            out.push_back(' ');
        } else {
            out.append("   ");
        }
    }
    out.append(" |");
    for (const char ch : row) {
        out.push_back(ch >= 0x20 && ch < 0x7F ? ch : '.');
    }
    out.append("|\n");
}

} // namespace

bool LooksLikeText(std::string_view bytes) {
    std::size_t nOther = 0;
    for (const char ch : bytes) {
        const auto by = static_cast<unsigned char>(ch);
        if (by == 0) {
            return false;
        }
        if (by < 0x20 && by != '\t' && by != '\n' && by != '\r' && by != '\f' && by != '\v') {
            ++nOther;
        }
    }
    // Nearly all: one byte in a hundred may be a control byte.
    return nOther * 100 <= bytes.size();
}

void WriteLineDiff(std::string_view oldText, std::string_view newText, const ChangeLabels& labels,
                   std::size_t nContext, const ChangeSink& sink) {
    const std::vector<Line> oldLines = SplitLines(oldText);
    const std::vector<Line> newLines = SplitLines(newText);
    bool bTooMany = false;
    std::size_t nMaxEdits = kMaxLineEdits;
    const std::vector<Change> changes = ShortestChanges(oldLines, newLines, nMaxEdits, bTooMany);
    if (bTooMany) {
        WriteLabels(labels, sink);
        sink("the texts differ throughout: more than ");
        sink(std::to_string(nMaxEdits));
        sink(" lines deleted and inserted\n");
        return;
    }
    if (changes.empty()) {
        return;
    }
    WriteLabels(labels, sink);
    ForEachHunk(changes, nContext, [&](std::size_t nFirst, std::size_t nEnd) {
        const Change& first = changes[nFirst];
        const Change& last = changes[nEnd - 1];
        const std::size_t nOldStart = first.nOld - std::min(nContext, first.nOld);
        const std::size_t nNewStart = first.nNew - (first.nOld - nOldStart);
        const std::size_t nOldEnd = std::min(oldLines.size(), last.nOld + last.nDeleted + nContext);
        const std::size_t nNewEnd =
            last.nNew + last.nInserted + (nOldEnd - last.nOld - last.nDeleted);
        sink("@@ ");
        sink(RangeText('-', nOldStart, nOldEnd - nOldStart));
        sink(" ");
        sink(RangeText('+', nNewStart, nNewEnd - nNewStart));
        sink(" @@\n");
        std::size_t nAt = nOldStart;
        for (std::size_t c = nFirst; c < nEnd; ++c) {
            const Change& change = changes[c];
            for (; nAt < change.nOld; ++nAt) {
                WriteLine(' ', oldLines[nAt].text, sink);
            }
            for (std::size_t i = 0; i < change.nDeleted; ++i) {
                WriteLine('-', oldLines[change.nOld + i].text, sink);
            }
            for (std::size_t i = 0; i < change.nInserted; ++i) {
                WriteLine('+', newLines[change.nNew + i].text, sink);
            }
            nAt = change.nOld + change.nDeleted;
        }
        for (; nAt < nOldEnd; ++nAt) {
            WriteLine(' ', oldLines[nAt].text, sink);
        }
    });
}

HexResult WriteHexDiff(const ByteSide& oldSide, const ByteSide& newSide, const ChangeLabels& labels,
                       std::size_t nContext, const ChangeSink& sink) {
    const std::uint64_t nOldRows = (oldSide.nSize + 15) / 16;
    const std::uint64_t nNewRows = (newSide.nSize + 15) / 16;
    const std::uint64_t nRows = std::max(nOldRows, nNewRows);
    // Both sides' bytes of rows [nFirstRow, nFirstRow + nCount), each in
    // its buffer (shorter where a side ends). False when a read failed.
    std::string oldChunk;
    std::string newChunk;
    auto readRows = [&](std::uint64_t nFirstRow, std::uint64_t nCount) {
        for (const auto& [pSide, pChunk] :
             {std::pair{&oldSide, &oldChunk}, std::pair{&newSide, &newChunk}}) {
            const std::uint64_t nStart = std::min(pSide->nSize, nFirstRow * 16);
            const std::uint64_t nEnd = std::min(pSide->nSize, (nFirstRow + nCount) * 16);
            pChunk->resize(static_cast<std::size_t>(nEnd - nStart));
            if (!pChunk->empty() && !pSide->read(nStart, pChunk->data(), pChunk->size())) {
                return false;
            }
        }
        return true;
    };
    auto rowOf = [](const std::string& chunk, std::uint64_t nRow) {
        const std::string_view bytes(chunk);
        return nRow * 16 < bytes.size() ? bytes.substr(nRow * 16, 16) : std::string_view();
    };
    // First pass, in chunks: the changed rows, as changes of rows (a row
    // deleted and one inserted at one offset); neighbours join. Only the
    // changes are kept, never the bytes.
    constexpr std::uint64_t kChunkRows = 65536; // 1 MiB a side
    std::vector<Change> changes;
    for (std::uint64_t nChunk = 0; nChunk < nRows; nChunk += kChunkRows) {
        const std::uint64_t nCount = std::min(kChunkRows, nRows - nChunk);
        if (!readRows(nChunk, nCount)) {
            return HexResult::kFailed;
        }
        if (oldChunk == newChunk) {
            continue;
        }
        for (std::uint64_t nRow = 0; nRow < nCount; ++nRow) {
            // Equal stretches are skipped in large steps.
            constexpr std::uint64_t kStep = 4096;
            const std::uint64_t nPos = nRow * 16;
            if (nPos + kStep <= std::min(oldChunk.size(), newChunk.size()) &&
                std::memcmp(oldChunk.data() + nPos, newChunk.data() + nPos, kStep) == 0) {
                nRow += kStep / 16 - 1;
                continue;
            }
            if (rowOf(oldChunk, nRow) == rowOf(newChunk, nRow)) {
                continue;
            }
            const std::uint64_t nAt = nChunk + nRow;
            const std::size_t nDeleted = nAt < nOldRows ? 1 : 0;
            const std::size_t nInserted = nAt < nNewRows ? 1 : 0;
            if (!changes.empty() &&
                changes.back().nOld + std::max(changes.back().nDeleted, changes.back().nInserted) ==
                    nAt) {
                changes.back().nDeleted += nDeleted;
                changes.back().nInserted += nInserted;
            } else {
                changes.push_back({static_cast<std::size_t>(nAt), nDeleted,
                                   static_cast<std::size_t>(nAt), nInserted});
            }
        }
    }
    if (changes.empty()) {
        return HexResult::kSame;
    }
    WriteLabels(labels, sink);
    // Rows line up at one offset, so the changes' old and new row numbers
    // are one; a row past one side's end is only the other's.
    std::vector<Change> rowChanges = changes;
    for (Change& change : rowChanges) {
        change.nDeleted = std::max(change.nDeleted, change.nInserted);
    }
    auto lengthOf = [](std::uint64_t nSize, std::uint64_t nFirstRow, std::uint64_t nEndRow) {
        return std::min(nSize, nEndRow * 16) - std::min(nSize, nFirstRow * 16);
    };
    // Second pass: each hunk's rows read again, in chunks, and written.
    std::string out;
    std::uint64_t nChunkFirst = 0;
    std::uint64_t nChunkEnd = 0; // rows [nChunkFirst, nChunkEnd) are read
    bool bReadOk = true;
    auto putRow = [&](char chSign, bool bOld, std::uint64_t nRow) {
        if (nRow < nChunkFirst || nRow >= nChunkEnd) {
            nChunkFirst = nRow;
            nChunkEnd = std::min(nRows, nRow + kChunkRows);
            bReadOk = bReadOk && readRows(nChunkFirst, nChunkEnd - nChunkFirst);
        }
        out.push_back(chSign);
        PutRow(out, bOld ? oldChunk : newChunk, static_cast<std::size_t>(nRow - nChunkFirst) * 16,
               nRow * 16);
        if (out.size() >= 65536) {
            sink(out);
            out.clear();
        }
    };
    ForEachHunk(rowChanges, nContext, [&](std::size_t nFirst, std::size_t nEnd) {
        const std::uint64_t nStartRow =
            changes[nFirst].nOld - std::min<std::uint64_t>(nContext, changes[nFirst].nOld);
        const std::uint64_t nEndRow =
            std::min<std::uint64_t>(nRows, std::uint64_t{rowChanges[nEnd - 1].nOld} +
                                               rowChanges[nEnd - 1].nDeleted + nContext);
        char szHeader[96];
        std::snprintf(szHeader, sizeof szHeader, "@@ -0x%08llx,%llu +0x%08llx,%llu @@\n",
                      static_cast<unsigned long long>(nStartRow * 16),
                      static_cast<unsigned long long>(lengthOf(oldSide.nSize, nStartRow, nEndRow)),
                      static_cast<unsigned long long>(nStartRow * 16),
                      static_cast<unsigned long long>(lengthOf(newSide.nSize, nStartRow, nEndRow)));
        out.append(szHeader);
        std::uint64_t nAt = nStartRow;
        for (std::size_t c = nFirst; c < nEnd && bReadOk; ++c) {
            const Change& change = changes[c];
            for (; nAt < change.nOld; ++nAt) {
                putRow(' ', true, nAt);
            }
            for (std::size_t i = 0; i < change.nDeleted; ++i) {
                putRow('-', true, change.nOld + i);
            }
            for (std::size_t i = 0; i < change.nInserted; ++i) {
                putRow('+', false, change.nNew + i);
            }
            nAt = change.nOld + rowChanges[c].nDeleted;
        }
        for (; nAt < nEndRow && bReadOk; ++nAt) {
            putRow(' ', true, nAt);
        }
    });
    sink(out);
    return bReadOk ? HexResult::kDiffer : HexResult::kFailed;
}
