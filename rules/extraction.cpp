#include "rules/extraction.h"

#include "base/fd.h"
#include "base/indextable.h"
#include "base/inorder.h"
#include "base/text.h"
#include "base/wholefile.h"
#include "rules/entryjson.h"
#include "rules/resourcerules.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class CFileWriter final : public CExtractWriter {
public:
    explicit CFileWriter(const FileIdentity& dataFile) : m_dataFile(dataFile) {}

    bool MakesFolders() const override { return true; }

    WriteResult Put(int nDirFd, const std::string& name, bool bReplace, const FillFunction& fill,
                    bool bNewFolder, const Landing& landing) override {
        return WriteFileAt(nDirFd, name, bReplace, m_dataFile, fill, bNewFolder, landing);
    }

    std::optional<std::string> Append(int nDirFd, const std::string& name,
                                      std::string_view bytes) override {
        if (!Open(nDirFd, name)) {
            return ErrorText(errno);
        }
        // A write cut short (a full disk) leaves part of the line: the file
        // is cut back to where it ended before, so that it holds whole lines.
        for (std::string_view rest = bytes; !rest.empty();) {
            const ssize_t n = ::write(m_appended.Get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int nError = n < 0 ? errno : ENOSPC;
                if (::ftruncate(m_appended.Get(), static_cast<off_t>(m_nEnd)) != 0) {
                    return Concat({ErrorText(nError),
                                   ", and what was written of the line "
                                   "could not be cut off again: ",
                                   ErrorText(errno)});
                }
                return ErrorText(nError);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        m_nEnd += bytes.size();
        return std::nullopt;
    }

    std::optional<std::string> CutTo(int nDirFd, const std::string& name,
                                     std::uint64_t nLength) override {
        if (!Open(nDirFd, name) ||
            ::ftruncate(m_appended.Get(), static_cast<off_t>(nLength)) != 0) {
            return ErrorText(errno);
        }
        m_nEnd = nLength;
        return std::nullopt;
    }

private:
    bool Open(int nDirFd, const std::string& name) {
        if (m_appended.Get() >= 0) {
            return true;
        }
        m_appended = CFd(::openat(nDirFd, name.c_str(),
                                  O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (m_appended.Get() < 0) {
            return false;
        }
        const off_t nEnd = ::lseek(m_appended.Get(), 0, SEEK_END);
        if (nEnd < 0) {
            m_appended = CFd();
            return false;
        }
        m_nEnd = static_cast<std::uint64_t>(nEnd);
        return true;
    }

    const FileIdentity& m_dataFile;
    CFd m_appended;
    std::uint64_t m_nEnd = 0; // where the bytes appended so far end
};

class CDryRunWriter final : public CExtractWriter {
public:
    explicit CDryRunWriter(const FileIdentity& dataFile) : m_dataFile(dataFile) {}

    bool MakesFolders() const override { return false; }

    WriteResult Put(int nDirFd, const std::string& name, bool bReplace, const FillFunction&, bool,
                    const Landing& landing) override {
        if (nDirFd >= 0) {
            if (std::optional<std::string> refusal =
                    CheckTarget(nDirFd, name, bReplace, m_dataFile)) {
                return {WriteOutcome::kRefused, std::move(*refusal)};
            }
        }
        if (landing.record && !landing.record()) {
            return {WriteOutcome::kUnrecorded, {}};
        }
        if (landing.landed) {
            landing.landed();
        }
        return {};
    }

    std::optional<std::string> Append(int, const std::string&, std::string_view) override {
        return std::nullopt;
    }

    std::optional<std::string> CutTo(int, const std::string&, std::uint64_t) override {
        return std::nullopt;
    }

private:
    const FileIdentity& m_dataFile;
};

// The tag folders, each made (when the writer makes folders) and opened once
// relative to DIR, never through a link: a link or a file planted where a
// folder belongs is refused.
class CFolders {
public:
    CFolders(int nDirFd, bool bCreate, const ExtractionSettings& settings)
        : m_nDirFd(nDirFd), m_bCreate(bCreate), m_settings(settings) {}

    struct Folder {
        int nFd = -1;           // -1: not there (a dry run) or refused
        std::string problem;    // why it is refused; empty when not
        bool bReported = false; // the problem is said once
        bool bNew = false;      // made by this run
    };

    Folder& Open(const std::string& name) {
        const auto it = m_folders.find(name);
        if (it != m_folders.end()) {
            return it->second;
        }
        // Past a few hundred tags, the folders are opened afresh as needed.
        if (m_folders.size() >= kMaxOpen) {
            m_folders.clear();
            m_fds.clear();
        }
        Folder& folder = m_folders[name];
        if (m_nDirFd < 0) {
            return folder; // a dry run into a DIR not there yet: every folder is new
        }
        if (m_bCreate) {
            folder.bNew = ::mkdirat(m_nDirFd, name.c_str(), 0777) == 0;
            if (!folder.bNew && errno != EEXIST) {
                folder.problem = Concat({"cannot make ", Shown(name), ": ", ErrorText(errno)});
                return folder;
            }
        }
        const int nFd =
            ::openat(m_nDirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (nFd >= 0) {
            m_fds.emplace_back(nFd);
            folder.nFd = nFd;
            return folder;
        }
        struct stat st;
        const bool bThere = ::fstatat(m_nDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (bThere && S_ISLNK(st.st_mode)) {
            folder.problem =
                Concat({Shown(name), " is a symbolic link: nothing is written through it"});
        } else if (bThere && !S_ISDIR(st.st_mode)) {
            folder.problem = Concat({Shown(name), " is not a directory"});
        } else if (bThere || m_bCreate) {
            folder.problem = Concat({"cannot open ", Shown(name), ": ", ErrorText(errno)});
        }
        return folder;
    }

    std::string Shown(std::string_view relative) const { return m_settings.ShownPath(relative); }

private:
    static constexpr std::size_t kMaxOpen = 256;
    int m_nDirFd;
    bool m_bCreate;
    const ExtractionSettings& m_settings;
    std::map<std::string, Folder> m_folders;
    std::vector<CFd> m_fds;
};

// The manifest, a line added as each file lands. Made with the first line,
// so that a run that puts nothing in place leaves an existing one alone.
class CManifest {
public:
    CManifest(int nDirFd, CExtractWriter& writer, const ExtractionSettings& settings,
              CExtractionEvents& events)
        : m_nDirFd(nDirFd), m_writer(writer), m_settings(settings), m_events(events) {}

    // The first line, before the first Add.
    void SetHead(std::string head) { m_head = std::move(head); }

    // A file's record: called with the interruption signals held, right
    // before the file gets its name. false: the line could not be written
    // (said, and nothing of it is left), nor can any after it.
    bool Add(const std::string& row) {
        if (m_bFailed) {
            return false;
        }
        m_nBefore = m_nLength;
        if (!m_bMade) {
            return Make(row, m_settings.bReplace || m_settings.bKeep);
        }
        if (std::optional<std::string> problem = m_writer.Append(m_nDirFd, kManifestName, row)) {
            Report({WriteOutcome::kFailed, std::move(*problem)});
            return false;
        }
        m_nLength += row.size();
        return true;
    }

    // The file of the line just added did not get its name: the line goes.
    void TakeBack() {
        if (std::optional<std::string> problem =
                m_writer.CutTo(m_nDirFd, kManifestName, m_nBefore)) {
            Report({WriteOutcome::kFailed, std::move(*problem)});
            return;
        }
        m_nLength = m_nBefore;
    }

    // No more lines can be added.
    bool Failed() const { return m_bFailed; }

    // After the last file: where nothing landed and no manifest is there, one
    // of the data file's line alone says so.
    bool Finish() {
        if (!m_bMade && !m_bFailed) {
            const WriteResult result =
                m_writer.Put(m_nDirFd, kManifestName, false,
                             [this](int nFd) { return WriteBytes(nFd, m_head); }, false, {});
            // One that is there stays as it was.
            m_bMade = result.outcome == WriteOutcome::kWritten;
        }
        if (m_bMade) {
            m_events.Landed(kNoResource, kManifestName);
        }
        return !m_bFailed;
    }

private:
    bool Make(const std::string& row, bool bReplace) {
        const std::string lines = m_head + row;
        const WriteResult result =
            m_writer.Put(m_nDirFd, kManifestName, bReplace,
                         [&lines](int nFd) { return WriteBytes(nFd, lines); }, false, {});
        if (result.outcome != WriteOutcome::kWritten) {
            Report(result);
            return false;
        }
        m_bMade = true;
        m_nBefore = m_head.size(); // taking the row back leaves the first line
        m_nLength = lines.size();
        return true;
    }

    void Report(const WriteResult& result) {
        m_bFailed = true;
        m_events.Problem(WriteProblemText(result, m_settings.ShownPath(kManifestName),
                                          m_settings.replaceOption));
    }

    int m_nDirFd;
    CExtractWriter& m_writer;
    const ExtractionSettings& m_settings;
    CExtractionEvents& m_events;
    std::string m_head;
    bool m_bMade = false;
    bool m_bFailed = false;
    std::uint64_t m_nLength = 0; // of the lines this run wrote
    std::uint64_t m_nBefore = 0; // before the last line
};

} // namespace

std::string WriteProblemText(const WriteResult& result, std::string_view shown,
                             std::string_view replaceOption) {
    if (result.outcome == WriteOutcome::kRefused && result.text == kExistsRefusal) {
        return Concat({shown, " ", result.text, ": use ", replaceOption, " to replace it"});
    }
    if (result.outcome == WriteOutcome::kRefused) {
        return Concat({shown, " ", result.text});
    }
    return Concat({"cannot write ", shown, ": ", result.text});
}

std::unique_ptr<CExtractWriter> MakeExtractWriter(bool bDryRun, const FileIdentity& dataFile) {
    if (bDryRun) {
        return std::make_unique<CDryRunWriter>(dataFile);
    }
    return std::make_unique<CFileWriter>(dataFile);
}

CExtractionPlan::CExtractionPlan(const std::vector<ResourceEntry>& entries,
                                 const CResourceData& data, std::vector<std::size_t> aSelected)
    : CExtractionPlan(entries, data) {
    m_bWholeFile = false;
    m_aOrder = std::move(aSelected);
}

CExtractionPlan::CExtractionPlan(const std::vector<ResourceEntry>& entries,
                                 const CResourceData& data)
    : CExtractionPlan(entries) {
    m_pData = &data;
}

CExtractionPlan::CExtractionPlan(const std::vector<ResourceEntry>& entries)
    : m_entries(entries), m_pData(nullptr), m_bWholeFile(true) {}

void CExtractionPlan::MakeCollisions() const {
    std::call_once(m_collidesOnce, [this] {
        // The first entry of each tag and name seen so far (base/indextable.h).
        // The hashes are made first, so that the slot of an entry a few places
        // ahead can be fetched while this one is placed. A million entries: 85
        // ms and 24 bytes an entry while it runs; a set of the texts took 420 ms.
        m_aCollides.assign(m_entries.size(), 0);
        std::vector<std::uint64_t> aHashes(m_entries.size());
        for (std::size_t j = 0; j < m_entries.size(); ++j) {
            aHashes[j] = TagNameHash(m_entries[j]);
        }
        constexpr std::size_t kAhead = 16;
        CIndexTable<> firsts(m_entries.size());
        for (std::size_t j = 0; j < m_entries.size(); ++j) {
            if (j + kAhead < m_entries.size()) {
                firsts.Prefetch(aHashes[j + kAhead]);
            }
            CIndexTable<>::Slot& slot = firsts.Find(aHashes[j], [&](std::size_t k) {
                return SameTagAndName(m_entries[k], m_entries[j]);
            });
            if (slot.IsFree()) {
                CIndexTable<>::Put(slot, aHashes[j], j);
            } else {
                m_aCollides[j] = 1;
            }
        }
        m_bCollidesMade.store(true, std::memory_order_release);
    });
}

const std::vector<std::size_t>& CExtractionPlan::Order() const {
    std::call_once(m_orderOnce, [this] {
        if (m_bWholeFile) {
            m_aOrder.resize(m_entries.size());
            for (std::size_t j = 0; j < m_aOrder.size(); ++j) {
                m_aOrder[j] = j;
            }
        }
        SortForReading(m_entries, m_aOrder);
    });
    return m_aOrder;
}

ResourcePath CExtractionPlan::PathOf(std::size_t nIndex) const {
    const ResourceEntry& entry = m_entries[nIndex];
    return MapResourcePath(TagText(entry), NameText(entry), CollisionOf(nIndex));
}

void CExtractionPlan::PutFileOf(std::size_t nIndex, std::string& out) const {
    PutResourceFile(out, NameText(m_entries[nIndex]), CollisionOf(nIndex));
}

char* CExtractionPlan::PutFileOf(std::size_t nIndex, char* p) const {
    static_assert(sizeof ResourceEntry::szName == kNameFieldBytes + 1);
    return PutResourceFileOfField(p, m_entries[nIndex].szName, CollisionOf(nIndex));
}

std::string CExtractionPlan::ManifestRowOf(std::size_t nIndex, const ContentHash& hash) const {
    return ManifestRow(nIndex, m_entries[nIndex], PathOf(nIndex).Joined(), hash);
}

std::string CExtractionPlan::ManifestHeadOf(const ContentHash& whole) const {
    TG_ASSERT(m_pData != nullptr);
    return ManifestHead(m_dataPath, m_pData->Size(), whole);
}

std::optional<std::size_t> CExtractionPlan::FindPath(std::string_view relative) const {
    std::call_once(m_pathsOnce, [this] {
        // Paths differ: PathOf marks every later one of a tag and name.
        const auto other = [](std::size_t) { return false; };
        m_paths = CIndexTable<>(m_entries.size());
        for (std::size_t j = 0; j < m_entries.size(); ++j) {
            const std::uint64_t nHash = HashText(PathOf(j).Joined());
            CIndexTable<>::Put(m_paths.Find(nHash, other), nHash, j);
        }
    });
    const CIndexTable<>::Slot& slot = m_paths.Find(
        HashText(relative), [&](std::size_t j) { return PathOf(j).Joined() == relative; });
    return slot.IsFree() ? std::nullopt : std::optional<std::size_t>(slot.Index());
}

std::optional<std::string> OpenOutputFolder(const std::string& dir, bool bDryRun,
                                            std::string_view shown, CFd& folder) {
    folder = CFd();
    if (!bDryRun && ::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        return Concat({"cannot make ", shown, ": ", ErrorText(errno)});
    }
    folder = CFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0 && !(bDryRun && errno == ENOENT)) {
        return Concat({"cannot write into ", shown, ": ", ErrorText(errno)});
    }
    return std::nullopt;
}

std::string ManifestRow(std::size_t nIndex, const ResourceEntry& entry, std::string_view file,
                        const ContentHash& hash) {
    std::string line(kEntryMembersRoom + JsonRoom(file.size()) + kHashTextSize + 32, '\0');
    char* p = line.data();
    *p++ = '{';
    p = PutEntryMembers(p, nIndex, entry, {});
    p = PutText(p, ",\"file\":");
    p = PutJsonString(p, file);
    p = PutText(p, ",\"xxh128\":\"");
    p = PutHashText(p, hash);
    p = PutText(p, "\"}\n");
    line.resize(static_cast<std::size_t>(p - line.data()));
    return line;
}

std::string ManifestHead(const std::optional<std::string>& path, std::uint64_t nSize,
                         const ContentHash& whole) {
    const std::size_t nPath = path ? path->size() : 0;
    std::string line(JsonRoom(nPath) + kNumberRoom * 2 + kHashTextSize + 64, '\0');
    char* p = line.data();
    p = PutText(p, "{\"manifest\":");
    p = PutNumber(p, static_cast<std::uint64_t>(kManifestVersion));
    p = PutText(p, ",\"data_file\":");
    p = path ? PutJsonString(p, *path) : PutText(p, "null");
    p = PutText(p, ",\"data_size\":");
    p = PutNumber(p, nSize);
    p = PutText(p, ",\"xxh128\":\"");
    p = PutHashText(p, whole);
    p = PutText(p, "\"}\n");
    line.resize(static_cast<std::size_t>(p - line.data()));
    return line;
}

std::string AbsoluteDataPath(const std::string& path) {
    char* pResolved = ::realpath(path.c_str(), nullptr);
    if (pResolved == nullptr) {
        return path;
    }
    std::string resolved(pResolved);
    std::free(pResolved);
    return resolved;
}

namespace {

// One extraction's steps over the selected resources, in their order. Each
// resource's file is put in place by Land, on the calling thread and in
// order, so that folders, manifest lines and messages come exactly as on
// one thread; with several jobs, workers fill unnamed files ahead (Fill) and
// Land only names them. Whatever cannot go that way (a dry run, a name that
// is taken, a file system without unnamed files, a failed fill) is written
// by Land through the writer as on one thread, which says why or replaces.
class CExtraction {
public:
    CExtraction(int nDirFd, CResourceData& data, const CExtractionPlan& plan,
                const ExtractionSettings& settings, CExtractionEvents& events)
        : m_nDirFd(nDirFd), m_data(data), m_plan(plan), m_entries(plan.Entries()),
          m_aSelected(plan.Order()), m_settings(settings), m_events(events),
          m_writer(MakeExtractWriter(settings.bDryRun, data.Identity())),
          m_folders(nDirFd, m_writer->MakesFolders(), settings),
          m_manifest(nDirFd, *m_writer, settings, events) {}

    ExtractionResult Run() {
        // The first line of the manifest holds the hash of the whole file,
        // made on a thread of its own while the first files are filled; the
        // first file waits for it before it gets its name (AwaitHead).
        if (!m_settings.bDryRun && m_nDirFd >= 0) {
            StartWholeHash();
        } else {
            m_manifest.SetHead(m_plan.ManifestHeadOf({}));
            m_bHeadKnown = true;
        }
        m_aHashes.resize(m_aSelected.size());
        const unsigned nJobs = m_settings.bDryRun || m_nDirFd < 0 ? 1 : m_settings.nJobs;
        if (nJobs <= 1) {
            for (std::size_t k = 0; k < m_aSelected.size() && !m_bStopped; ++k) {
                Land(k, nullptr);
            }
        } else {
            // In runs of resources: a hand-over between threads per file
            // would cost more than the file.
            const std::size_t nRuns = (m_aSelected.size() + kRun - 1) / kRun;
            std::vector<std::optional<CFilledFile>> filled(m_aSelected.size());
            std::vector<IoBuffer> buffers(std::min<std::size_t>(nJobs, nRuns));
            std::vector<HeldBytes> held(buffers.size());
            auto each = [&](std::size_t nRun, auto&& step) {
                for (std::size_t k = nRun * kRun;
                     k < std::min(m_aSelected.size(), (nRun + 1) * kRun); ++k) {
                    step(k);
                }
            };
            RunInOrder(
                nRuns, nJobs,
                [&](std::size_t nRun, unsigned nWorker) {
                    Hold(nRun, held[nWorker]);
                    each(nRun, [&](std::size_t k) {
                        filled[k] = Fill(k, buffers[nWorker], held[nWorker]);
                    });
                },
                [&](std::size_t nRun) {
                    each(nRun, [&](std::size_t k) {
                        if (!m_bStopped) {
                            Land(k, &filled[k]);
                        }
                        filled[k].reset();
                    });
                });
        }
        if (!AwaitHead()) {
            return m_result; // nothing written: no manifest either
        }
        if (!m_manifest.Finish()) {
            m_result.bFailed = true;
        }
        return m_result;
    }

private:
    static constexpr std::size_t kRun = 64;

    void StartWholeHash() {
        const auto hash = [this] { m_wholeProblem = m_data.HashWhole(m_whole, m_wholeBuffer); };
        {
            const CInterruptionsBlocked blocked;
            try {
                m_wholeThread = std::jthread(hash);
            } catch (const std::system_error&) {
                // No thread to be had: the hash is made here, before the files.
            }
        }
        if (!m_wholeThread.joinable()) {
            hash();
        }
    }

    // The manifest's first line, once the whole file's hash is known: false
    // (said, and the run stopped) when it could not be made, and then no
    // file gets its name.
    bool AwaitHead() {
        if (m_bHeadKnown) {
            return !m_wholeProblem;
        }
        if (m_wholeThread.joinable()) {
            m_wholeThread.join();
        }
        m_bHeadKnown = true;
        if (m_wholeProblem) {
            if (m_wholeProblem->kind == DataProblemKind::kChanged) {
                m_events.FileChanged();
            } else {
                m_events.Problem(Concat({"cannot read the data file: ", m_wholeProblem->text}));
            }
            m_result.bFailed = true;
            m_bStopped = true;
            return false;
        }
        m_manifest.SetHead(m_plan.ManifestHeadOf(m_whole));
        return true;
    }

    // The bytes of a run's resources, read at once: small resources lie next
    // to one another, and one read for the run costs less than one each.
    struct HeldBytes {
        std::uint64_t nPos = 0;
        std::uint64_t nLength = 0; // 0: none held
        IoBuffer bytes;
    };
    static constexpr std::uint64_t kHeldRun = std::uint64_t{1} << 20;

    void Hold(std::size_t nRun, HeldBytes& held) {
        held.nLength = 0;
        std::uint64_t nStart = UINT64_MAX;
        std::uint64_t nEnd = 0;
        for (std::size_t k = nRun * kRun; k < std::min(m_aSelected.size(), (nRun + 1) * kRun);
             ++k) {
            const std::size_t j = m_aSelected[k];
            if (m_plan.LeftOut(j)) {
                continue;
            }
            nStart = std::min<std::uint64_t>(nStart, m_entries[j].nDataPos);
            nEnd = std::max<std::uint64_t>(nEnd, std::uint64_t{m_entries[j].nDataPos} +
                                                     m_entries[j].nSize);
        }
        if (nStart >= nEnd || nEnd - nStart > kHeldRun || m_bStopped) {
            return; // each resource is read by itself
        }
        held.bytes.resize(static_cast<std::size_t>(nEnd - nStart));
        const CResourceData::Read read = m_data.ReadBytesAt(nStart, nEnd - nStart, held.bytes);
        if (!read.problem) {
            held.nPos = nStart;
            held.nLength = nEnd - nStart;
        }
    }

    // The resource's data in an unnamed file in DIR, on a worker, from the
    // bytes held for its run or through that worker's buffer; nothing when
    // it is to be written by Land alone.
    std::optional<CFilledFile> Fill(std::size_t k, IoBuffer& buffer, const HeldBytes& held) {
        const std::size_t j = m_aSelected[k];
        const ResourceEntry& entry = m_entries[j];
        if (m_bStopped || m_data.Changed() || m_plan.LeftOut(j)) {
            return std::nullopt;
        }
        // A file that may be kept is not filled ahead: Land looks at it.
        struct stat st;
        if (m_settings.bKeep &&
            ::fstatat(m_nDirFd, m_plan.PathOf(j).Joined().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return std::nullopt;
        }
        WriteResult failure;
        if (held.nLength != 0 && entry.nDataPos >= held.nPos &&
            entry.nDataPos + std::uint64_t{entry.nSize} <= held.nPos + held.nLength) {
            // Read and checked as one version with the run's other bytes.
            const std::string_view bytes(held.bytes.data() + (entry.nDataPos - held.nPos),
                                         entry.nSize);
            m_aHashes[k] = HashOfBytes(bytes);
            return FillUnnamedFile(
                m_nDirFd, [&](int nFd) { return WriteBytes(nFd, bytes); }, failure);
        }
        return FillUnnamedFile(
            m_nDirFd,
            [&](int nFd) -> std::optional<std::string> {
                const DataResult problem = m_data.CopyTo(entry, nFd, true, buffer, &m_aHashes[k]);
                return problem ? std::optional<std::string>(problem->text) : std::nullopt;
            },
            failure);
    }

    void Land(std::size_t k, std::optional<CFilledFile>* pFilled) {
        if (!AwaitHead()) {
            return;
        }
        const std::size_t j = m_aSelected[k];
        const ResourceEntry& entry = m_entries[j];
        if (DataResult problem = m_plan.LeftOut(j)) {
            m_events.Problem(ResourceDataProblemText(j, *problem));
            m_result.bFailed = true;
            return;
        }
        const ResourcePath path = m_plan.PathOf(j);
        CFolders::Folder& folder = m_folders.Open(path.folder);
        if (!folder.problem.empty()) {
            if (!folder.bReported) {
                m_events.Problem(folder.problem);
                folder.bReported = true;
            }
            m_result.bFailed = true;
            return;
        }
        const std::string relative = path.Joined();
        if (m_settings.bKeep && Keep(k, folder, path.file, relative)) {
            return;
        }
        const Landing landing{
            .record = [&] { return m_manifest.Add(ManifestRow(j, entry, relative, m_aHashes[k])); },
            .takeBack = [&] { m_manifest.TakeBack(); },
            .landed =
                [&] {
                    ++m_result.nLanded;
                    m_result.nBytes += entry.nSize;
                    m_events.Landed(j, relative);
                },
        };
        std::optional<WriteResult> written;
        if (pFilled != nullptr && pFilled->has_value()) {
            written = (*pFilled)->Name(folder.nFd, path.file, landing);
            if (written && written->outcome == WriteOutcome::kRefused) {
                written.reset(); // the writer looks at what holds the name
            }
        }
        DataResult readProblem;
        if (!written) {
            written = m_writer->Put(
                folder.nFd, path.file, m_settings.bReplace,
                [&](int nFd) -> std::optional<std::string> {
                    readProblem = m_data.CopyTo(entry, nFd, true, m_landBuffer, &m_aHashes[k]);
                    return readProblem ? std::optional<std::string>(readProblem->text)
                                       : std::nullopt;
                },
                folder.bNew, landing);
        }
        if (readProblem && readProblem->kind == DataProblemKind::kChanged) {
            m_events.FileChanged();
            m_result.bFailed = true;
            m_bStopped = true;
            return;
        }
        if (written->outcome != WriteOutcome::kWritten &&
            written->outcome != WriteOutcome::kUnrecorded) {
            m_events.Problem(
                WriteProblemText(*written, m_folders.Shown(relative), m_settings.replaceOption));
        }
        if (written->outcome != WriteOutcome::kWritten) {
            m_result.bFailed = true;
        }
        // A manifest that takes no more lines takes no more files: none would
        // be listed.
        if (m_manifest.Failed()) {
            m_result.bFailed = true;
            m_bStopped = true;
        }
    }

    // bKeep: whether something is at file in the folder, and so is kept
    // (listed, unless the manifest takes no more lines) or refused (what
    // --force would not replace either, or the data file).
    bool Keep(std::size_t k, const CFolders::Folder& folder, const std::string& file,
              const std::string& relative) {
        const std::size_t j = m_aSelected[k];
        struct stat st;
        if (folder.bNew || folder.nFd < 0 ||
            ::fstatat(folder.nFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (std::optional<std::string> refusal =
                CheckTarget(folder.nFd, file, true, m_data.Identity())) {
            m_events.Problem(WriteProblemText({WriteOutcome::kRefused, std::move(*refusal)},
                                              m_folders.Shown(relative), m_settings.replaceOption));
            m_result.bFailed = true;
            return true;
        }
        // Its row holds the hash of the resource's data, whatever the kept
        // file holds: what it is compared with.
        if (DataResult problem = m_data.HashOf(m_entries[j], m_aHashes[k], m_landBuffer)) {
            if (problem->kind == DataProblemKind::kChanged) {
                m_events.FileChanged();
            } else {
                m_events.Problem(ResourceDataProblemText(j, *problem));
            }
            m_result.bFailed = true;
            m_bStopped = true;
            return true;
        }
        if (!m_manifest.Add(ManifestRow(j, m_entries[j], relative, m_aHashes[k]))) {
            m_result.bFailed = true;
            m_bStopped = true;
            return true;
        }
        ++m_result.nKept;
        m_events.Kept(j, relative);
        return true;
    }

    int m_nDirFd;
    CResourceData& m_data;
    const CExtractionPlan& m_plan;
    const std::vector<ResourceEntry>& m_entries;
    const std::vector<std::size_t>& m_aSelected; // the plan's order
    const ExtractionSettings& m_settings;
    CExtractionEvents& m_events;
    std::unique_ptr<CExtractWriter> m_writer;
    CFolders m_folders;
    CManifest m_manifest;
    ExtractionResult m_result;
    IoBuffer m_landBuffer;              // Land's, on the calling thread
    std::vector<ContentHash> m_aHashes; // per selected resource, as its file is filled
    // The file changed: nothing more is written. Read by the workers too.
    std::atomic<bool> m_bStopped = false;
    // The whole file's hash, made on m_wholeThread: read once it is joined.
    ContentHash m_whole;
    DataResult m_wholeProblem;
    IoBuffer m_wholeBuffer;
    bool m_bHeadKnown = false;
    std::jthread m_wholeThread; // last: joined before what it writes goes
};

} // namespace

ExtractionResult Extract(int nDirFd, CResourceData& data, const CExtractionPlan& plan,
                         const ExtractionSettings& settings, CExtractionEvents& events) {
    return CExtraction(nDirFd, data, plan, settings, events).Run();
}
