#include "rules/datawriter.h"

#include "base/text.h"
#include "base/threads.h"
#include "base/wholefile.h"
#include "datlib/datastream.h"
#include "rules/extraction.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header word that holds the data base plus 8, and the two words of a
// descriptor that a replacement may change.
constexpr std::uint64_t kDataWordPos = 32;
constexpr std::uint64_t kOffsetWordPos = 4;
constexpr std::uint64_t kSizeWordPos = 12;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

constexpr std::size_t kCompareBlock = std::size_t{1} << 20;
// What one thread of the read back takes at a time, and how many threads.
constexpr std::uint64_t kPiece = std::uint64_t{16} << 20;
constexpr unsigned kCompareThreads = 4;
// The piece of the template copied at a time while the new data is still
// being found.
constexpr std::uint64_t kStoppablePiece = std::uint64_t{64} << 20;

std::uint32_t LittleWord(const char* p) {
    std::uint32_t nValue = 0;
    for (int i = 3; i >= 0; --i) {
        nValue = (nValue << 8) | static_cast<unsigned char>(p[i]);
    }
    return nValue;
}

std::optional<std::string> PutBytesAt(int nFd, std::uint64_t nPos, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(nFd, bytes.data(), bytes.size(), static_cast<off_t>(nPos));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return ErrorText(n < 0 ? errno : ENOSPC);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        nPos += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> PutWordAt(int nFd, std::uint64_t nPos, std::uint32_t nValue) {
    const char aBytes[4] = {
        static_cast<char>(nValue & 0xFF), static_cast<char>((nValue >> 8) & 0xFF),
        static_cast<char>((nValue >> 16) & 0xFF), static_cast<char>((nValue >> 24) & 0xFF)};
    return PutBytesAt(nFd, nPos, std::string_view(aBytes, 4));
}

// Exactly buffer.size() bytes from nPos; false when the file gives fewer
// (nError 0) or the system fails (nError set).
bool GetBytesAt(int nFd, std::uint64_t nPos, std::span<char> buffer, int& nError) {
    std::size_t nDone = 0;
    nError = 0;
    while (nDone < buffer.size()) {
        const ssize_t n = ::pread(nFd, buffer.data() + nDone, buffer.size() - nDone,
                                  static_cast<off_t>(nPos + nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            nError = errno;
            return false;
        }
        if (n == 0) {
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

std::string IndexText(std::size_t nIndex) {
    return Concat({"resource ", NumberText(nIndex)});
}

// The spans of the template that no new data may overwrite, by start: each
// resource's data (index) and the reserved bytes (kNone), with the largest
// end of the spans before each, so that whether anything but one resource
// reads a range is two binary searches.
class COccupied {
public:
    COccupied(const std::vector<ResourceEntry>& entries,
              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reserved) {
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (entries[j].nSize > 0) {
                m_spans.push_back({entries[j].nDataPos,
                                   std::uint64_t{entries[j].nDataPos} + entries[j].nSize, j});
            }
        }
        for (const auto& [nStart, nEnd] : reserved) {
            if (nStart < nEnd) {
                m_spans.push_back({nStart, nEnd, kNone});
            }
        }
        std::sort(m_spans.begin(), m_spans.end(),
                  [](const Span& a, const Span& b) { return a.nStart < b.nStart; });
        m_aEndBefore.resize(m_spans.size() + 1, 0);
        for (std::size_t k = 0; k < m_spans.size(); ++k) {
            m_aEndBefore[k + 1] = std::max(m_aEndBefore[k], m_spans[k].nEnd);
        }
    }

    // Whether any span but resource nIndex's own takes a byte of [nStart, nEnd).
    bool OthersRead(std::uint64_t nStart, std::uint64_t nEnd, std::size_t nIndex) const {
        if (nStart >= nEnd) {
            return false;
        }
        const auto byStart = [](const Span& span, std::uint64_t nPos) {
            return span.nStart < nPos;
        };
        const auto lo = static_cast<std::size_t>(
            std::lower_bound(m_spans.begin(), m_spans.end(), nStart, byStart) - m_spans.begin());
        if (m_aEndBefore[lo] > nStart) {
            return true; // one that starts before reaches in
        }
        for (std::size_t k = lo; k < m_spans.size() && m_spans[k].nStart < nEnd; ++k) {
            if (m_spans[k].nIndex != nIndex) {
                return true;
            }
        }
        return false;
    }

private:
    struct Span {
        std::uint64_t nStart;
        std::uint64_t nEnd;
        std::size_t nIndex;
    };
    std::vector<Span> m_spans;
    std::vector<std::uint64_t> m_aEndBefore;
};

} // namespace

std::uint32_t MeasureAlignment(const std::vector<ResourceEntry>& entries, std::uint32_t nDataBase) {
    std::uint32_t nBits = 0;
    for (const ResourceEntry& entry : entries) {
        if (entry.nSize > 0) {
            nBits |= entry.nDataPos - nDataBase;
        }
    }
    if (nBits == 0) {
        return 1;
    }
    return std::min(nBits & (~nBits + 1), kMaxAlignment);
}

PlanOutcome PlanPlacements(const PlanInput& input) {
    const std::vector<ResourceEntry>& entries = *input.pEntries;
    PlanOutcome outcome;
    // Appended data keeps the alignment the template's data has: the game may
    // read it with aligned loads, or rely on the packer's rounding, and
    // either way what its own files show is the one safe guess.
    outcome.nAlignment = MeasureAlignment(entries, input.nDataBase);
    const COccupied occupied(entries, input.reserved);
    std::vector<std::pair<std::size_t, std::uint64_t>> sizes = input.sizes;
    std::sort(sizes.begin(), sizes.end());
    std::vector<char> replaced(entries.size(), 0);
    std::uint64_t nEnd = input.nTemplateSize;
    for (const auto& [nIndex, nSize] : sizes) {
        replaced[nIndex] = 1;
        const ResourceEntry& entry = entries[nIndex];
        if (nSize > std::numeric_limits<std::uint32_t>::max()) {
            outcome.problem = Concat({IndexText(nIndex), "'s new data is ", NumberText(nSize),
                                      " bytes; a resource holds at most 4294967295"});
            return outcome;
        }
        const std::uint64_t nOldStart = entry.nDataPos;
        const std::uint64_t nOldEnd = nOldStart + entry.nSize;
        Placement placement{.nIndex = nIndex, .nSize = nSize};
        if (nOldEnd <= input.nTemplateSize && nSize <= entry.nSize &&
            !occupied.OthersRead(nOldStart, nOldEnd, nIndex)) {
            placement.bInPlace = true;
            placement.nPos = nOldStart;
            placement.nOffset = entry.nDataPos - input.nDataBase;
        } else {
            const std::uint32_t nMask = outcome.nAlignment - 1;
            const std::uint32_t nMisfit =
                (static_cast<std::uint32_t>(nEnd) - input.nDataBase) & nMask;
            const std::uint64_t nPos = nEnd + (nMisfit == 0 ? 0 : outcome.nAlignment - nMisfit);
            if (nPos + nSize > kPositionLimit) {
                outcome.problem =
                    Concat({IndexText(nIndex), "'s new data (", NumberText(nSize),
                            " bytes) would lie at ", NumberText(nPos),
                            ", past the 4 GiB that a data offset reaches: it does not fit in its "
                            "old bytes, and the file has no room behind its end"});
                return outcome;
            }
            placement.nPos = nPos;
            placement.nOffset = static_cast<std::uint32_t>(nPos) - input.nDataBase;
            nEnd = nPos + nSize;
        }
        outcome.placements.push_back(placement);
    }
    outcome.nNewSize = nEnd;
    // A resource whose data lies past the template's end must not come to
    // read the appended bytes as its own.
    for (std::size_t j = 0; j < entries.size() && nEnd > input.nTemplateSize; ++j) {
        const std::uint64_t nDataEnd = std::uint64_t{entries[j].nDataPos} + entries[j].nSize;
        if (replaced[j] == 0 && nDataEnd > input.nTemplateSize && nDataEnd <= nEnd) {
            outcome.problem =
                Concat({"cannot append new data: ", IndexText(j), "'s data lies outside the file (",
                        NumberText(entries[j].nSize), " bytes at ", NumberText(entries[j].nDataPos),
                        "), and would take in the appended bytes as its own"});
            outcome.placements.clear();
            return outcome;
        }
    }
    return outcome;
}

struct CDataWriter::Source {
    std::size_t nIndex = 0;
    std::string_view bytes; // when fd is closed
    std::string path;
    CFd fd;
    FileIdentity identity;
    std::uint64_t nSize = 0;
    bool IsFile() const { return fd.Get() >= 0; }
};

CDataWriter::CDataWriter(std::string templatePath, const std::vector<ResourceEntry>& entries,
                         CResourceData& data, std::function<std::string(std::string_view)> shown)
    : m_templatePath(std::move(templatePath)), m_entries(entries), m_data(data),
      m_shown(std::move(shown)) {}

CDataWriter::~CDataWriter() = default;

WriterResult CDataWriter::AddBytes(std::size_t nIndex, std::string_view bytes) {
    if (nIndex >= m_entries.size()) {
        return WriterProblem{
            WriterProblemKind::kRefused,
            Concat({"no resource has index ", NumberText(nIndex),
                    m_entries.empty() ? ": the file has none"
                                      : Concat({": the indices run from 0 to ",
                                                NumberText(m_entries.size() - 1)})})};
    }
    for (const Source& source : m_sources) {
        if (source.nIndex == nIndex) {
            return WriterProblem{WriterProblemKind::kRefused,
                                 Concat({IndexText(nIndex), " is given new data twice"})};
        }
    }
    Source& source = m_sources.emplace_back();
    source.nIndex = nIndex;
    source.bytes = bytes;
    source.nSize = bytes.size();
    m_bPlanned = false;
    return std::nullopt;
}

WriterResult CDataWriter::AddFile(std::size_t nIndex, const std::string& path) {
    if (WriterResult problem = AddBytes(nIndex, {})) {
        return problem;
    }
    Source& source = m_sources.back();
    // The data stream's open: a regular file, or the standard input, copied
    // first to an unnamed file when it is a pipe.
    CDataStream stream;
    if (!stream.Open(path.c_str())) {
        const int nError = stream.Error();
        m_sources.pop_back();
        return WriterProblem{WriterProblemKind::kRefused,
                             Concat({"cannot read ", m_shown(path), ": ",
                                     nError != 0 ? ErrorText(nError) : "not a regular file"})};
    }
    source.path = path;
    source.identity = stream.Identity();
    source.nSize = stream.Size();
    source.fd = CFd(stream.TakeDescriptor());
    return std::nullopt;
}

WriterProblem CDataWriter::TemplateProblem(const DataProblem& problem) const {
    if (problem.kind == DataProblemKind::kChanged) {
        return {WriterProblemKind::kChanged, Concat({m_shown(m_templatePath), ": ", problem.text})};
    }
    return {WriterProblemKind::kFailed,
            Concat({"cannot read ", m_shown(m_templatePath), ": ", problem.text})};
}

namespace {

// OUT's folder, opened, and its name in it; the refusal otherwise, its path
// as shown.
WriterResult OpenOutput(const std::string& out, std::string_view shown, CFd& folder,
                        std::string& name) {
    const std::filesystem::path target = out;
    name = target.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return WriterProblem{WriterProblemKind::kRefused, Concat({shown, " is a directory"})};
    }
    const std::filesystem::path parent = target.parent_path();
    folder = CFd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        return WriterProblem{WriterProblemKind::kRefused,
                             Concat({"cannot write ", shown, ": ", ErrorText(errno)})};
    }
    return std::nullopt;
}

} // namespace

WriterResult CDataWriter::CheckOutput(const std::string& out, bool bReplace,
                                      std::string_view replaceOption) const {
    CFd folder;
    std::string name;
    if (WriterResult problem = OpenOutput(out, m_shown(out), folder, name)) {
        return problem;
    }
    // The template is not the file never to write here: with bReplace, OUT
    // may be the template, which the rename replaces once the new file is
    // whole.
    if (std::optional<std::string> refusal = CheckTarget(folder.Get(), name, bReplace, {})) {
        return WriterProblem{
            WriterProblemKind::kRefused,
            WriteProblemText({WriteOutcome::kRefused, *refusal}, m_shown(out), replaceOption)};
    }
    if (::faccessat(folder.Get(), ".", W_OK, AT_EACCESS) != 0) {
        return WriterProblem{WriterProblemKind::kRefused,
                             Concat({"cannot write ", m_shown(out), ": ", ErrorText(errno)})};
    }
    return std::nullopt;
}

WriterResult CDataWriter::Plan() {
    char aHeader[kHeaderSize];
    const CResourceData::Read header = m_data.ReadBytesAt(0, kHeaderSize, aHeader);
    if (header.problem) {
        return TemplateProblem(*header.problem);
    }
    // As the reader takes it: the word holds the base plus 8, modulo 2^32.
    m_nDataBase = LittleWord(aHeader + kDataWordPos) - 8u;
    PlanInput input;
    input.pEntries = &m_entries;
    input.nTemplateSize = m_data.Size();
    input.nDataBase = m_nDataBase;
    input.reserved.emplace_back(0, kHeaderSize + kDescriptorSize * m_entries.size());
    for (const ResourceEntry& entry : m_entries) {
        if (!IsUnnamed(entry)) {
            // The tag, the name and its NUL.
            input.reserved.emplace_back(entry.nNamePos, std::uint64_t{entry.nNamePos} + 4 +
                                                            std::strlen(entry.szName) + 1);
        }
    }
    for (const Source& source : m_sources) {
        input.sizes.emplace_back(source.nIndex, source.nSize);
    }
    m_plan = PlanPlacements(input);
    if (m_plan.problem) {
        return WriterProblem{WriterProblemKind::kRefused, *m_plan.problem};
    }
    m_bPlanned = true;
    return std::nullopt;
}

WriterResult CDataWriter::CheckSources() const {
    for (const Source& source : m_sources) {
        struct stat st;
        if (source.IsFile() &&
            (::fstat(source.fd.Get(), &st) != 0 || !(IdentityOf(st) == source.identity))) {
            return WriterProblem{WriterProblemKind::kFailed,
                                 Concat({m_shown(source.path), ": ", kChangedText})};
        }
    }
    return std::nullopt;
}

WriterResult CDataWriter::CopyTemplate(int nFd, const std::atomic<bool>* pStop) {
    // In pieces when the copy may be stopped: a run refused meanwhile (data
    // past 4 GiB, a folder's stray file) does not wait for gigabytes.
    const std::uint64_t nPiece = pStop != nullptr ? kStoppablePiece : m_data.Size();
    for (std::uint64_t nPos = 0; nPos < m_data.Size(); nPos += nPiece) {
        if (pStop != nullptr && *pStop) {
            return WriterProblem{WriterProblemKind::kRefused, ""};
        }
        if (DataResult problem = m_data.CopyBytesTo(nPos, std::min(nPiece, m_data.Size() - nPos),
                                                    nFd, true, m_buffer)) {
            // The template's change is the template's; a failed write is OUT's.
            if (problem->kind == DataProblemKind::kChanged) {
                return TemplateProblem(*problem);
            }
            return WriterProblem{WriterProblemKind::kFailed,
                                 Concat({"cannot write ", m_shown(m_out), ": ", problem->text})};
        }
    }
    return std::nullopt;
}

WriterResult CDataWriter::Fill(int nFd, const std::function<bool()>* pAddSources) {
    const auto outFailure = [&](std::string_view reason) {
        return WriterProblem{WriterProblemKind::kFailed,
                             Concat({"cannot write ", m_shown(m_out), ": ", reason})};
    };
    if (pAddSources == nullptr) {
        if (WriterResult problem = CopyTemplate(nFd, nullptr)) {
            return problem;
        }
    } else {
        WriterResult copied;
        bool bGoOn = true;
        WriterResult planned;
        {
            std::atomic<bool> bStop = false;
            std::jthread copier;
            try {
                copier = std::jthread([&] { copied = CopyTemplate(nFd, &bStop); });
            } catch (const std::system_error&) {
                copied = CopyTemplate(nFd, nullptr); // no thread to be had: one after the other
            }
            bGoOn = (*pAddSources)();
            if (bGoOn) {
                planned = Plan();
            }
            bStop = !bGoOn || planned.has_value();
        }
        if (!bGoOn) {
            return WriterProblem{WriterProblemKind::kRefused, ""};
        }
        if (planned) {
            return planned;
        }
        if (copied) {
            return copied;
        }
    }
    std::uint64_t nSize = m_data.Size();
    for (const Placement& placement : m_plan.placements) {
        const Source& source =
            *std::find_if(m_sources.begin(), m_sources.end(),
                          [&](const Source& s) { return s.nIndex == placement.nIndex; });
        if (placement.nPos > nSize) {
            // The padding in front of appended data: zeros.
            if (::ftruncate(nFd, static_cast<off_t>(placement.nPos)) != 0) {
                return outFailure(ErrorText(errno));
            }
        }
        nSize = std::max(nSize, placement.nPos + placement.nSize);
        if (!source.IsFile()) {
            if (std::optional<std::string> problem =
                    PutBytesAt(nFd, placement.nPos, source.bytes)) {
                return outFailure(*problem);
            }
            continue;
        }
        std::uint64_t nDone = 0;
        bool bInKernel = true;
        while (nDone < placement.nSize) {
            const std::uint64_t nLeft = placement.nSize - nDone;
            if (bInKernel) {
                auto nIn = static_cast<off_t>(nDone);
                auto nOut = static_cast<off_t>(placement.nPos + nDone);
                const ssize_t n =
                    ::copy_file_range(source.fd.Get(), &nIn, nFd, &nOut,
                                      static_cast<std::size_t>(
                                          std::min<std::uint64_t>(nLeft, std::uint64_t{1} << 30)),
                                      0);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && nDone == 0 &&
                    (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                     errno == EBADF)) {
                    bInKernel = false;
                    continue;
                }
                if (n < 0) {
                    return outFailure(ErrorText(errno));
                }
                if (n == 0) {
                    return WriterProblem{WriterProblemKind::kFailed,
                                         Concat({m_shown(source.path), ": ", kChangedText})};
                }
                nDone += static_cast<std::uint64_t>(n);
                continue;
            }
            if (m_buffer.size() < kCompareBlock) {
                m_buffer.resize(kCompareBlock);
            }
            const std::span<char> block(
                m_buffer.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, m_buffer.size())));
            int nError = 0;
            if (!GetBytesAt(source.fd.Get(), nDone, block, nError)) {
                return WriterProblem{
                    WriterProblemKind::kFailed,
                    nError != 0
                        ? Concat({"cannot read ", m_shown(source.path), ": ", ErrorText(nError)})
                        : Concat({m_shown(source.path), ": ", kChangedText})};
            }
            if (std::optional<std::string> problem = PutBytesAt(
                    nFd, placement.nPos + nDone, std::string_view(block.data(), block.size()))) {
                return outFailure(*problem);
            }
            nDone += block.size();
        }
    }
    if (nSize < m_plan.nNewSize && ::ftruncate(nFd, static_cast<off_t>(m_plan.nNewSize)) != 0) {
        return outFailure(ErrorText(errno));
    }
    for (const Placement& placement : m_plan.placements) {
        const std::uint64_t nDescriptor = kHeaderSize + kDescriptorSize * placement.nIndex;
        std::optional<std::string> problem =
            PutWordAt(nFd, nDescriptor + kSizeWordPos, static_cast<std::uint32_t>(placement.nSize));
        if (!problem && !placement.bInPlace) {
            problem = PutWordAt(nFd, nDescriptor + kOffsetWordPos, placement.nOffset);
        }
        if (problem) {
            return outFailure(*problem);
        }
    }
    if (WriterResult problem = CheckSources()) {
        return problem;
    }
    return Verify(nFd);
}

WriterResult CDataWriter::Verify(int nFd) {
    const auto differs = [&](std::string_view what) {
        return WriterProblem{WriterProblemKind::kFailed,
                             Concat({"cannot write ", m_shown(m_out), ": read back, ", what,
                                     " is not what was written"})};
    };
    const std::string path = Concat({"/proc/self/fd/", NumberText(static_cast<unsigned>(nFd))});
    CDataStream stream;
    std::vector<ResourceEntry> got;
    if (!LoadDataStream(stream, path.c_str(), got)) {
        const std::string message = GetErrorMessage();
        stream.Close();
        return WriterProblem{WriterProblemKind::kFailed,
                             Concat({"cannot read back ", m_shown(m_out), ": ", message})};
    }
    const CFd out(stream.TakeDescriptor());
    if (got.size() != m_entries.size()) {
        return differs("the number of resources");
    }
    std::vector<const Placement*> placed(m_entries.size(), nullptr);
    for (const Placement& placement : m_plan.placements) {
        placed[placement.nIndex] = &placement;
    }
    std::vector<Range> unchanged;
    for (std::size_t j = 0; j < m_entries.size(); ++j) {
        const ResourceEntry& was = m_entries[j];
        const ResourceEntry& is = got[j];
        const bool bSameName = std::memcmp(was.szCode, is.szCode, sizeof was.szCode) == 0 &&
                               was.nFlags == is.nFlags && was.nNamePos == is.nNamePos &&
                               std::memcmp(was.szTag, is.szTag, sizeof was.szTag) == 0 &&
                               std::strcmp(was.szName, is.szName) == 0;
        const Placement* pPlaced = placed[j];
        const bool bPlace = pPlaced != nullptr
                                ? is.nDataPos == pPlaced->nPos && is.nSize == pPlaced->nSize
                                : is.nDataPos == was.nDataPos && is.nSize == was.nSize;
        if (!bSameName || !bPlace) {
            return differs(Concat({IndexText(j), "'s descriptor"}));
        }
        if (pPlaced == nullptr && was.nSize > 0) {
            if (!m_data.CheckInside(was)) {
                unchanged.push_back({was.nDataPos, std::uint64_t{was.nDataPos} + was.nSize});
            } else if (std::uint64_t{was.nDataPos} + was.nSize <= m_plan.nNewSize) {
                return differs(Concat({IndexText(j), "'s place"}));
            }
        }
    }
    // Shared and overlapping data compared once: the ranges merged.
    std::sort(unchanged.begin(), unchanged.end(),
              [](const Range& a, const Range& b) { return a.nStart < b.nStart; });
    IoBuffer theirs(kCompareBlock);
    IoBuffer ours(kCompareBlock);
    const auto compareOut = [&](std::uint64_t nPos, std::span<const char> expected,
                                std::string_view what) -> WriterResult {
        int nError = 0;
        const std::span<char> block(ours.data(), expected.size());
        if (!GetBytesAt(out.Get(), nPos, block, nError)) {
            return WriterProblem{WriterProblemKind::kFailed,
                                 Concat({"cannot read back ", m_shown(m_out), ": ",
                                         nError != 0 ? ErrorText(nError) : "it is shorter"})};
        }
        if (std::memcmp(block.data(), expected.data(), expected.size()) != 0) {
            return differs(what);
        }
        return std::nullopt;
    };
    // The pieces to compare: the merged ranges cut into blocks that the
    // threads take one by one.
    std::vector<Range> pieces;
    for (std::size_t k = 0; k < unchanged.size();) {
        const std::uint64_t nStart = unchanged[k].nStart;
        std::uint64_t nEnd = unchanged[k].nEnd;
        for (++k; k < unchanged.size() && unchanged[k].nStart <= nEnd; ++k) {
            nEnd = std::max(nEnd, unchanged[k].nEnd);
        }
        for (std::uint64_t nPos = nStart; nPos < nEnd; nPos += kPiece) {
            pieces.push_back({nPos, std::min(nEnd, nPos + kPiece)});
        }
    }
    if (WriterResult problem = CompareWithTemplate(out.Get(), pieces)) {
        return problem;
    }
    for (const Placement& placement : m_plan.placements) {
        const Source& source =
            *std::find_if(m_sources.begin(), m_sources.end(),
                          [&](const Source& s) { return s.nIndex == placement.nIndex; });
        const std::string what = Concat({IndexText(placement.nIndex), "'s new data"});
        for (std::uint64_t nDone = 0; nDone < placement.nSize;) {
            const auto nBlock = static_cast<std::size_t>(
                std::min<std::uint64_t>(placement.nSize - nDone, kCompareBlock));
            std::span<const char> expected;
            if (source.IsFile()) {
                int nError = 0;
                if (!GetBytesAt(source.fd.Get(), nDone, std::span<char>(theirs.data(), nBlock),
                                nError)) {
                    return WriterProblem{WriterProblemKind::kFailed,
                                         nError != 0
                                             ? Concat({"cannot read ", m_shown(source.path), ": ",
                                                       ErrorText(nError)})
                                             : Concat({m_shown(source.path), ": ", kChangedText})};
                }
                expected = std::span<const char>(theirs.data(), nBlock);
            } else {
                expected = std::span<const char>(source.bytes.data() + nDone, nBlock);
            }
            if (WriterResult problem = compareOut(placement.nPos + nDone, expected, what)) {
                return problem;
            }
            nDone += nBlock;
        }
    }
    return CheckSources();
}

WriterResult CDataWriter::CompareWithTemplate(int nOutFd, const std::vector<Range>& pieces) {
    // Reading back is two reads of every byte against the copy's one: on
    // several threads, from the page cache, it costs a fraction of the copy.
    std::atomic<std::size_t> nNext = 0;
    std::mutex problemMutex;
    WriterResult firstProblem;
    std::atomic<bool> bStop = false;
    const auto work = [&] {
        IoBuffer theirs;
        IoBuffer ours;
        WriterResult problem;
        try {
            theirs.resize(kCompareBlock);
            ours.resize(kCompareBlock);
        } catch (const std::bad_alloc&) {
            problem = WriterProblem{WriterProblemKind::kFailed, kMemoryErrorText};
        }
        while (!problem && !bStop) {
            const std::size_t k = nNext++;
            if (k >= pieces.size()) {
                break;
            }
            for (std::uint64_t nPos = pieces[k].nStart; nPos < pieces[k].nEnd && !problem;) {
                const CResourceData::Read read =
                    m_data.ReadBytesAt(nPos, pieces[k].nEnd - nPos, theirs);
                if (read.problem) {
                    problem = TemplateProblem(*read.problem);
                    break;
                }
                int nError = 0;
                const std::span<char> block(ours.data(), read.nRead);
                if (!GetBytesAt(nOutFd, nPos, block, nError)) {
                    problem =
                        WriterProblem{WriterProblemKind::kFailed,
                                      Concat({"cannot read back ", m_shown(m_out), ": ",
                                              nError != 0 ? ErrorText(nError) : "it is shorter"})};
                } else if (std::memcmp(block.data(), theirs.data(), read.nRead) != 0) {
                    problem = WriterProblem{
                        WriterProblemKind::kFailed,
                        Concat({"cannot write ", m_shown(m_out), ": read back, the data at ",
                                NumberText(nPos), " is not what was written"})};
                }
                nPos += read.nRead;
            }
        }
        if (problem) {
            bStop = true;
            const std::lock_guard lock(problemMutex);
            if (!firstProblem) {
                firstProblem = std::move(problem);
            }
        }
    };
    const unsigned nThreads = std::min<unsigned>(
        kCompareThreads,
        static_cast<unsigned>(std::min<std::size_t>(UsableCores(), pieces.size())));
    std::vector<std::thread> threads;
    for (unsigned n = 1; n < nThreads; ++n) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break; // fewer threads: the others take the rest
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return firstProblem;
}

WriterResult CDataWriter::Write(const std::string& out, bool bReplace,
                                std::string_view replaceOption) {
    return WriteWith(out, bReplace, replaceOption, nullptr);
}

WriterResult CDataWriter::Write(const std::string& out, bool bReplace,
                                std::string_view replaceOption,
                                const std::function<bool()>& addSources) {
    return WriteWith(out, bReplace, replaceOption, &addSources);
}

WriterResult CDataWriter::WriteWith(const std::string& out, bool bReplace,
                                    std::string_view replaceOption,
                                    const std::function<bool()>* pAddSources) {
    if (pAddSources == nullptr && !m_bPlanned) {
        if (WriterResult problem = Plan()) {
            return problem;
        }
    }
    m_out = out;
    CFd folder;
    std::string name;
    if (WriterResult problem = OpenOutput(out, m_shown(out), folder, name)) {
        return problem;
    }
    WriterResult fillProblem;
    const WriteResult result =
        WriteFileAt(folder.Get(), name, bReplace, {}, [&](int nFd) -> std::optional<std::string> {
            fillProblem = Fill(nFd, pAddSources);
            return fillProblem ? std::optional<std::string>(fillProblem->text) : std::nullopt;
        });
    if (fillProblem) {
        return fillProblem;
    }
    if (result.outcome != WriteOutcome::kWritten) {
        return WriterProblem{result.outcome == WriteOutcome::kRefused ? WriterProblemKind::kRefused
                                                                      : WriterProblemKind::kFailed,
                             WriteProblemText(result, m_shown(out), replaceOption)};
    }
    return std::nullopt;
}
