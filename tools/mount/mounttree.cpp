#include "tools/mount/mounttree.h"

#include "base/text.h"
#include "base/threads.h"
#include "base/wholefile.h"
#include "rules/opendata.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <thread>

#include <unistd.h>

namespace mountfs {
namespace {

namespace fs = std::filesystem;

constexpr char kChangedReport[] =
    "the file changed while mounted: its resources fail to read (EIO) until it is mounted again";

// Offsets of a listing: "." and ".." first, then the folder's names.
constexpr std::uint64_t kFirstNameOffset = 2;

NodeBase BaseOf(const struct stat& st, const Attributes& attributes) {
    NodeBase base;
    base.nUid = attributes.uid.value_or(::getuid());
    base.nGid = attributes.gid.value_or(::getgid());
    base.nUmask = attributes.nUmask;
    base.atime = st.st_atim;
    base.mtime = st.st_mtim;
    base.ctime = st.st_ctim;
    return base;
}

// A tag text (at most four bytes) as one number: the folder of every
// resource is found without making a string.
std::uint64_t TagKey(const ResourceEntry& entry) {
    const std::string_view tag = TagText(entry);
    std::uint64_t nKey = tag.size();
    for (const char c : tag) {
        nKey = nKey << 8 | static_cast<unsigned char>(c);
    }
    return nKey;
}

} // namespace

struct stat NodeBase::Folder(Ino ino, nlink_t nLinks) const {
    struct stat st = {};
    st.st_ino = ino;
    st.st_mode = S_IFDIR | (0555 & ~nUmask);
    st.st_nlink = nLinks;
    st.st_uid = nUid;
    st.st_gid = nGid;
    st.st_blksize = 4096;
    st.st_atim = atime;
    st.st_mtim = mtime;
    st.st_ctim = ctime;
    return st;
}

struct stat NodeBase::File(Ino ino, std::uint64_t nSize) const {
    struct stat st = Folder(ino, 1);
    st.st_mode = S_IFREG | (0444 & ~nUmask);
    SetFile(st, ino, nSize);
    return st;
}

void NodeBase::SetFile(struct stat& st, Ino ino, std::uint64_t nSize) {
    st.st_ino = ino;
    st.st_size = static_cast<off_t>(nSize);
    st.st_blocks = static_cast<blkcnt_t>((nSize + 511) / 512);
}

// ---------------------------------------------------------------------------
// One data file

CDataFolder::LoadResult CDataFolder::Load(const std::string& path, const std::string& shown,
                                          bool bPartial, Ino nGroup, Ino nTopIno,
                                          const Attributes& attributes) {
    std::unique_ptr<CDataFolder> pFolder(new CDataFolder);
    pFolder->m_shown = shown;
    pFolder->m_nGroup = nGroup;
    pFolder->m_nTopIno = nTopIno;
    OpenedDataFile file = OpenDataFile(path, bPartial);
    LoadResult result;
    result.problem = file.ProblemText().value_or(std::string());
    if (file.dataProblem) {
        return result;
    }
    pFolder->m_entries = std::move(file.entries);
    pFolder->m_data = std::move(file.data);
    // The times of the version loaded; its modification time stands for the
    // access time, which is no part of a file's identity.
    const FileIdentity& loaded = pFolder->m_data.Identity();
    struct stat st = {};
    st.st_mtim = {static_cast<time_t>(loaded.nModifiedSec), loaded.nModifiedNsec};
    st.st_atim = st.st_mtim;
    st.st_ctim = {static_cast<time_t>(loaded.nChangedSec), loaded.nChangedNsec};
    pFolder->m_base = BaseOf(st, attributes);
    pFolder->BuildLayout();
    if (path != kStandardInputPath) {
        pFolder->m_plan->SetDataPath(AbsoluteDataPath(path));
    }
    result.pFolder = std::move(pFolder);
    return result;
}

CDataFolder::~CDataFolder() {
    if (m_ahead.joinable()) {
        m_ahead.join();
    }
}

void CDataFolder::BuildLayout() {
    const std::size_t nCount = m_entries.size();
    m_plan.emplace(m_entries, m_data);
    m_aFolderOf.assign(nCount, kNoFolder);
    std::unordered_map<std::uint64_t, std::uint32_t> byTag;
    std::size_t nIncluded = 0;
    for (std::size_t j = 0; j < nCount; ++j) {
        if (m_plan->LeftOut(j)) {
            continue;
        }
        auto [it, bNew] =
            byTag.try_emplace(TagKey(m_entries[j]), static_cast<std::uint32_t>(m_folders.size()));
        if (bNew) {
            m_folders.push_back({m_plan->PathOf(j).folder});
            m_folderByName.emplace(m_folders.back().name, it->second);
        }
        m_aFolderOf[j] = it->second;
        ++m_folders[it->second].nEnd;
        ++nIncluded;
    }
    // The members of each folder, in index order.
    std::uint32_t nNext = 0;
    for (Folder& folder : m_folders) {
        folder.nBegin = nNext;
        nNext += folder.nEnd;
        folder.nEnd = folder.nBegin;
    }
    m_aMembers.resize(nIncluded);
    for (std::size_t j = 0; j < nCount; ++j) {
        if (m_aFolderOf[j] != kNoFolder) {
            m_aMembers[m_folders[m_aFolderOf[j]].nEnd++] = static_cast<std::uint32_t>(j);
        }
    }
    m_pNameIndexes = std::make_unique<NameIndex[]>(m_folders.size());
    m_aMemberOf.assign(nCount, kNoFolder);
    for (std::uint32_t i = 0; i < m_aMembers.size(); ++i) {
        m_aMemberOf[m_aMembers[i]] = i;
    }
    m_pAhead = std::make_unique<ReadAhead[]>(m_folders.size());
}

std::optional<CDataFolder::Member> CDataFolder::MemberOf(Ino ino) const {
    const Ino nLocal = Local(ino);
    const Ino nFirstResource = kFirstFolderLocal + m_folders.size();
    if (nLocal < nFirstResource) {
        return std::nullopt;
    }
    const std::size_t j = nLocal - nFirstResource;
    if (m_aFolderOf[j] == kNoFolder) {
        return std::nullopt;
    }
    return Member{m_aFolderOf[j], m_aMemberOf[j]};
}

std::vector<Ino> CDataFolder::FilesAhead(Ino ino, std::uint64_t nOffset) const {
    const std::optional<Member> member = MemberOf(ino);
    if (nOffset != 0 || !member) {
        return {};
    }
    // Reads that go from one file to the next, or that reach the end of the
    // files given out, go on in order.
    const std::uint32_t nFolder = member->nFolder;
    const std::uint32_t nAt = member->nAt;
    ReadAhead& ahead = m_pAhead[nFolder];
    const std::uint32_t nLast = ahead.nLast.exchange(nAt, std::memory_order_relaxed);
    std::uint32_t nEnd = ahead.nEnd.load(std::memory_order_relaxed);
    if (!((nLast != kNoFolder && nLast + 1 == nAt) || nAt == nEnd)) {
        return {};
    }
    std::uint32_t nWindow = ahead.nWindow.load(std::memory_order_relaxed);
    if (nAt == nEnd && nEnd != 0) {
        nWindow = std::min(2 * nWindow, kMostFilesAhead);
        ahead.nWindow.store(nWindow, std::memory_order_relaxed);
    }
    const std::uint32_t nFrom = std::max(nEnd, nAt + 1);
    const std::uint32_t nTo = std::min(nAt + 1 + nWindow, m_folders[nFolder].nEnd);
    // Another thread may have given out the same files a moment earlier.
    if (nFrom >= nTo || !ahead.nEnd.compare_exchange_strong(nEnd, nTo)) {
        return {};
    }
    std::vector<Ino> files;
    for (std::uint32_t i = nFrom; i < nTo; ++i) {
        files.push_back(ResourceIno(m_aMembers[i]));
    }
    return files;
}

std::size_t CDataFolder::FindResource(std::uint32_t nFolder, std::string_view wanted) const {
    const Folder& folder = m_folders[nFolder];
    NameIndex& index = m_pNameIndexes[nFolder];
    std::string name;
    std::call_once(index.made, [&] {
        // The names of one folder differ: each goes into a slot of its own.
        const auto other = [](std::size_t) { return false; };
        index.byName = CIndexTable<>(folder.nEnd - folder.nBegin);
        for (std::uint32_t i = folder.nBegin; i < folder.nEnd; ++i) {
            const std::uint32_t j = m_aMembers[i];
            FileName(j, name);
            const std::uint64_t nHash = HashText(name);
            CIndexTable<>::Put(index.byName.Find(nHash, other), nHash, j);
        }
    });
    const CIndexTable<>::Slot& slot = index.byName.Find(HashText(wanted), [&](std::size_t j) {
        FileName(j, name);
        return name == wanted;
    });
    return slot.IsFree() ? m_entries.size() : slot.Index();
}

std::string CDataFolder::ManifestRowOf(std::size_t j, const ContentHash& hash) const {
    // A resource the plan leaves out has no row: an empty one stands in.
    return m_aFolderOf[j] != kNoFolder ? m_plan->ManifestRowOf(j, hash) : std::string();
}

CDataFolder::ManifestIndex& CDataFolder::Manifest() const {
    std::call_once(m_manifestOnce, [this] {
        ManifestIndex& manifest = m_manifest;
        const std::vector<std::size_t>& aOrder = m_plan->Order();
        manifest.nHeadSize = m_plan->ManifestHeadOf({}).size();
        manifest.nSize = manifest.nHeadSize;
        for (std::size_t nRow = 0; nRow < aOrder.size(); ++nRow) {
            if (nRow % kRowsPerMark == 0) {
                manifest.aMarks.push_back(manifest.nSize);
            }
            manifest.nSize += ManifestRowOf(aOrder[nRow], {}).size();
        }
        manifest.pHashed = std::make_unique<std::once_flag[]>(manifest.aMarks.size());
        manifest.aFailed.assign(manifest.aMarks.size(), 0);
        manifest.aHashes.resize(aOrder.size());
    });
    return m_manifest;
}

void CDataFolder::HashWholeOnce(IoBuffer& buffer) const {
    ManifestIndex& manifest = Manifest();
    std::call_once(manifest.wholeHashed, [&] {
        manifest.bWholeFailed = m_data.HashWhole(manifest.whole, buffer).has_value();
    });
}

void CDataFolder::HashMark(std::size_t nMark, IoBuffer& buffer) const {
    ManifestIndex& manifest = m_manifest;
    const std::vector<std::size_t>& aOrder = m_plan->Order();
    std::call_once(manifest.pHashed[nMark], [&] {
        for (std::size_t r = nMark * kRowsPerMark;
             r < std::min(aOrder.size(), (nMark + 1) * kRowsPerMark); ++r) {
            const std::size_t j = aOrder[r];
            if (m_aFolderOf[j] != kNoFolder &&
                m_data.HashOf(m_entries[j], manifest.aHashes[r], buffer)) {
                manifest.aFailed[nMark] = 1;
                return;
            }
        }
    });
}

void CDataFolder::HashMarks(std::size_t nFirst, std::size_t nEnd,
                            const std::function<void()>& beside) const {
    std::atomic<std::size_t> nNext = nFirst;
    // A thread that cannot get its buffer stops: the marks it leaves are
    // hashed by the reader, which meets every mark it covers.
    const auto work = [&] {
        try {
            IoBuffer buffer;
            for (std::size_t nMark = nNext++; nMark < nEnd; nMark = nNext++) {
                HashMark(nMark, buffer);
            }
        } catch (const std::exception&) {
        }
    };
    std::vector<std::thread> threads;
    const std::size_t nThreads =
        std::min<std::size_t>({nEnd - nFirst, UsableCores(), kHashThreads});
    try {
        while (threads.size() + (beside ? 0 : 1) < nThreads) {
            threads.emplace_back(work);
        }
    } catch (const std::exception&) {
        // Fewer threads, or none: the reader hashes what is left.
    }
    if (beside) {
        beside();
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

int CDataFolder::ReadManifest(std::uint64_t nOffset, std::size_t nCount, char* pBuffer,
                              std::size_t* pGot) const {
    *pGot = 0;
    ManifestIndex& manifest = Manifest();
    if (nOffset >= manifest.nSize) {
        return 0;
    }
    thread_local IoBuffer buffer;
    const std::vector<std::size_t>& aOrder = m_plan->Order();
    const std::uint64_t nFrom = std::max(nOffset, manifest.nHeadSize);
    const auto markOf = [&](std::uint64_t nPos) {
        return static_cast<std::size_t>(
            std::upper_bound(manifest.aMarks.begin(), manifest.aMarks.end(), nPos) -
            manifest.aMarks.begin() - 1);
    };
    // The rows this read covers are hashed on several threads, beside the
    // hash of the whole file when the read covers the first line: a reader
    // of the whole manifest has every resource's data hashed, and the
    // whole file's (1.6 GB: 0.33 s for the whole, as long again for the
    // rows on one thread).
    const std::uint64_t nTo = std::min(nOffset + nCount, manifest.nSize);
    const std::size_t nFirstMark = aOrder.empty() || nTo <= manifest.nHeadSize ? 0 : markOf(nFrom);
    const std::size_t nEndMark =
        aOrder.empty() || nTo <= manifest.nHeadSize ? 0 : markOf(nTo - 1) + 1;
    std::function<void()> wholeHash;
    if (nOffset < manifest.nHeadSize) {
        wholeHash = [&] { HashWholeOnce(buffer); };
    }
    HashMarks(nFirstMark, nEndMark, wholeHash);
    std::size_t nDone = 0;
    if (nOffset < manifest.nHeadSize) {
        if (manifest.bWholeFailed) {
            return EIO;
        }
        const std::string head = m_plan->ManifestHeadOf(manifest.whole);
        const auto nHeadFrom = static_cast<std::size_t>(nOffset);
        nDone = std::min(head.size() - nHeadFrom, nCount);
        std::memcpy(pBuffer, head.data() + nHeadFrom, nDone);
    }
    if (nDone == nCount || aOrder.empty()) {
        *pGot = nDone;
        return 0;
    }
    std::size_t nMark = markOf(nFrom);
    std::uint64_t nPos = manifest.aMarks[nMark];
    for (std::size_t nRow = nMark * kRowsPerMark; nRow < aOrder.size() && nDone < nCount; ++nRow) {
        nMark = nRow / kRowsPerMark;
        HashMark(nMark, buffer);
        if (manifest.aFailed[nMark] != 0) {
            return EIO;
        }
        const std::string row = ManifestRowOf(aOrder[nRow], manifest.aHashes[nRow]);
        if (nPos + row.size() > nFrom) {
            const std::size_t nSkip = nFrom > nPos ? static_cast<std::size_t>(nFrom - nPos) : 0;
            const std::size_t nTake = std::min(row.size() - nSkip, nCount - nDone);
            std::memcpy(pBuffer + nDone, row.data() + nSkip, nTake);
            nDone += nTake;
        }
        nPos += row.size();
    }
    *pGot = nDone;
    return 0;
}

Ino CDataFolder::Local(Ino ino) const {
    return ino == m_nTopIno ? 0 : ino - m_nGroup;
}

Ino CDataFolder::InoOf(Ino nLocal) const {
    return nLocal == 0 ? m_nTopIno : m_nGroup | nLocal;
}

bool CDataFolder::Owns(Ino ino) const {
    if (ino == m_nTopIno) {
        return true;
    }
    const Ino nLocal = ino - m_nGroup;
    return ino > m_nGroup && nLocal < kFirstFolderLocal + m_folders.size() + m_entries.size();
}

int CDataFolder::GetAttr(Ino ino, nlink_t nTopLinks, struct stat& st) const {
    const Ino nLocal = Local(ino);
    if (nLocal == 0) {
        st = m_base.Folder(ino, nTopLinks);
    } else if (nLocal == kManifestLocal) {
        st = m_base.File(ino, Manifest().nSize);
    } else if (IsFolder(nLocal)) {
        st = m_base.Folder(ino, 2);
    } else {
        const std::size_t j = nLocal - kFirstFolderLocal - m_folders.size();
        if (m_aFolderOf[j] == kNoFolder) {
            return ENOENT;
        }
        st = m_base.File(ino, m_entries[j].nSize);
    }
    return 0;
}

int CDataFolder::Lookup(Ino parent, std::string_view name, nlink_t nTopLinks,
                        struct stat& st) const {
    const Ino nLocal = Local(parent);
    if (nLocal == 0) {
        if (name == kManifestName) {
            NoteFileUse();
            return GetAttr(InoOf(kManifestLocal), nTopLinks, st);
        }
        const auto it = m_folderByName.find(std::string(name));
        return it == m_folderByName.end() ? ENOENT : GetAttr(FolderIno(it->second), nTopLinks, st);
    }
    if (!IsFolder(nLocal)) {
        return ENOTDIR;
    }
    const auto nFolder = static_cast<std::uint32_t>(nLocal - kFirstFolderLocal);
    const std::size_t j = FindResource(nFolder, name);
    if (j == m_entries.size()) {
        return ENOENT;
    }
    NoteFileUse();
    return GetAttr(ResourceIno(j), nTopLinks, st);
}

void CDataFolder::HashAhead(Ino ino) const {
    if (ino != m_nTopIno) {
        return;
    }
    // Walking a tree of data files opens many: a few hashes at a time.
    static std::atomic<unsigned> s_nRunning = 0;
    constexpr unsigned kAtOnce = 2;
    std::call_once(m_aheadOnce, [this] {
        if (s_nRunning.fetch_add(1) >= kAtOnce) {
            --s_nRunning;
            return;
        }
        try {
            m_ahead = std::thread([this] {
                struct Done {
                    ~Done() { --s_nRunning; }
                } done;
                // Without the memory for it, the reader of the manifest makes it.
                try {
                    if (!m_data.InPageCache()) {
                        return;
                    }
                    IoBuffer buffer;
                    HashWholeOnce(buffer);
                } catch (const std::exception&) {
                }
            });
        } catch (const std::exception&) {
            // No thread: the reader of the manifest makes the hash.
            --s_nRunning;
        }
    });
}

bool CDataFolder::OpensWhole() const {
    const std::uint64_t nNow = m_nFileUses.load(std::memory_order_relaxed);
    const std::uint64_t nSlot = m_nOpens.fetch_add(1, std::memory_order_relaxed) % kOpensRemembered;
    return m_aUsesAtOpen[nSlot].exchange(nNow, std::memory_order_relaxed) != nNow;
}

int CDataFolder::List(Ino ino, std::uint64_t nOffset, bool bWhole, Ino parentOfTop,
                      nlink_t nTopLinks, AddFunction add) const {
    const Ino nLocal = Local(ino);
    const bool bTop = nLocal == 0;
    if (!bTop && !IsFolder(nLocal)) {
        return ENOTDIR;
    }
    struct stat st = {};
    if (nOffset == 0) {
        GetAttr(ino, nTopLinks, st);
        if (!add(".", st, false, 1)) {
            return 0;
        }
        nOffset = 1;
    }
    if (nOffset == 1) {
        st = m_base.Folder(bTop ? parentOfTop : m_nTopIno, 2);
        if (!add("..", st, false, kFirstNameOffset)) {
            return 0;
        }
        nOffset = kFirstNameOffset;
    }
    if (bTop) {
        // The tag folders, then the manifest: a reader of the whole tree
        // comes to it last, when its first line may have been made ahead
        // (HashAhead). A bare name needs no size, so that a walk does not
        // make the manifest; the tag folders come whole either way, few as
        // they are, so that a walk into them looks none up.
        for (std::uint64_t i = nOffset - kFirstNameOffset; i <= m_folders.size(); ++i) {
            const bool bManifest = i == m_folders.size();
            const Ino child = bManifest ? InoOf(kManifestLocal) : FolderIno(i);
            if (!bManifest) {
                st = m_base.Folder(child, 2);
            } else if (bWhole) {
                GetAttr(child, nTopLinks, st);
            } else {
                st = m_base.File(child, 0);
            }
            if (!add(bManifest ? kManifestName : m_folders[i].name, st, bWhole || !bManifest,
                     i + 1 + kFirstNameOffset)) {
                break;
            }
        }
        return 0;
    }
    const Folder& folder = m_folders[nLocal - kFirstFolderLocal];
    // An offset past the end lists nothing, however large (a directory's
    // offset is the reader's to set).
    if (nOffset - kFirstNameOffset >= folder.nEnd - folder.nBegin) {
        return 0;
    }
    // The files' attributes differ in their inode numbers and sizes alone.
    st = m_base.File(0, 0);
    char aName[CExtractionPlan::kFileRoom];
    // The members of a folder lie far apart in the table: what their names
    // are made of is fetched kAhead names ahead, the first ones at once (a
    // reply holds about two hundred names).
    constexpr std::size_t kAhead = 8;
    const std::uint64_t nFirst = folder.nBegin + (nOffset - kFirstNameOffset);
    for (std::uint64_t i = nFirst; i < std::min<std::uint64_t>(nFirst + kAhead, folder.nEnd); ++i) {
        m_plan->PrefetchFileOf(m_aMembers[i]);
    }
    for (std::uint64_t i = nFirst; i < folder.nEnd; ++i) {
        if (i + kAhead < folder.nEnd) {
            m_plan->PrefetchFileOf(m_aMembers[i + kAhead]);
        }
        const std::uint32_t j = m_aMembers[i];
        NodeBase::SetFile(st, ResourceIno(j), bWhole ? m_entries[j].nSize : 0);
        const char* pEnd = FileName(j, aName);
        if (!add(std::string_view(aName, static_cast<std::size_t>(pEnd - aName)), st, bWhole,
                 i - folder.nBegin + 1 + kFirstNameOffset)) {
            break;
        }
    }
    return 0;
}

int CDataFolder::Open(Ino ino) const {
    const Ino nLocal = Local(ino);
    if (nLocal == 0 || IsFolder(nLocal)) {
        return EISDIR;
    }
    struct stat st;
    return GetAttr(ino, 0, st);
}

int CDataFolder::Read(Ino ino, std::uint64_t nOffset, std::size_t nCount, char* pBuffer,
                      std::size_t* pGot, const ReportFunction& report) const {
    const Ino nLocal = Local(ino);
    if (nLocal == kManifestLocal) {
        // Its hashes are read from the data: a change is told as a file's is.
        const int nError = ReadManifest(nOffset, nCount, pBuffer, pGot);
        if (nError != 0 && m_data.Changed() && !m_bReported.exchange(true) && report) {
            report(m_shown, kChangedReport);
        }
        return nError;
    }
    *pGot = 0;
    if (nLocal == 0 || IsFolder(nLocal)) {
        return EISDIR;
    }
    NoteFileUse();
    const std::size_t j = nLocal - kFirstFolderLocal - m_folders.size();
    const CResourceData::Read read = m_data.ReadAt(m_entries[j], nOffset, {pBuffer, nCount});
    if (!read.problem) {
        *pGot = read.nRead;
        return 0;
    }
    if (read.problem->kind == DataProblemKind::kChanged && !m_bReported.exchange(true) && report) {
        report(m_shown, kChangedReport);
    }
    return EIO;
}

// ---------------------------------------------------------------------------
// The mount

CDataFolder::LoadResult CMountTree::LoadRoot(const std::string& path, const std::string& shown,
                                             bool bPartial, const Attributes& attributes) {
    return CDataFolder::Load(path, shown, bPartial, Ino{1} << kGroupShift, kRootIno, attributes);
}

CMountTree::CMountTree(std::unique_ptr<CDataFolder> pFolder) {
    auto pSlot = std::make_unique<Slot>();
    pSlot->bTried = true;
    pSlot->base = pFolder->Base();
    m_nTotalBytes = pFolder->FileSize();
    pSlot->pLoaded.store(pFolder.get());
    pSlot->pOwned = std::move(pFolder);
    m_slots.push_back(std::move(pSlot));
}

CMountTree::CMountTree(const std::string& dir, const std::vector<std::string>& paths, bool bPartial,
                       const Attributes& attributes)
    : m_bTree(true), m_bPartial(bPartial), m_attributes(attributes) {
    struct stat st = {};
    ::stat(dir.c_str(), &st);
    m_plain.emplace_back();
    m_plain.back().base = BaseOf(st, attributes);
    // Folders by their path under dir.
    std::map<fs::path, std::size_t> byPath = {{fs::path(), 0}};
    for (const std::string& path : paths) {
        const fs::path relative = fs::path(path).lexically_relative(dir);
        std::size_t nParent = 0;
        fs::path sofar;
        for (const fs::path& part : relative.parent_path()) {
            sofar /= part;
            auto [it, bNew] = byPath.try_emplace(sofar, m_plain.size());
            if (bNew) {
                struct stat folderSt = {};
                ::stat((fs::path(dir) / sofar).c_str(), &folderSt);
                PlainFolder folder;
                folder.parent = PlainIno(nParent);
                folder.base = BaseOf(folderSt, attributes);
                m_plain.push_back(std::move(folder));
                m_plain[nParent].children.push_back({part.string(), PlainIno(it->second)});
            }
            nParent = it->second;
        }
        auto pSlot = std::make_unique<Slot>();
        pSlot->path = fs::absolute(path).lexically_normal().string();
        pSlot->shown = path;
        pSlot->parent = PlainIno(nParent);
        struct stat fileSt = {};
        ::stat(path.c_str(), &fileSt);
        pSlot->base = BaseOf(fileSt, attributes);
        m_nTotalBytes += static_cast<std::uint64_t>(fileSt.st_size);
        const Ino nGroup = Ino{m_slots.size() + 1} << kGroupShift;
        pSlot->nGroup = nGroup;
        m_plain[nParent].children.push_back({relative.filename().string(), nGroup});
        m_slots.push_back(std::move(pSlot));
    }
    for (PlainFolder& folder : m_plain) {
        std::sort(folder.children.begin(), folder.children.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        folder.nLinks = 2 + folder.children.size();
    }
}

CMountTree::~CMountTree() = default;

CMountTree::Node CMountTree::Resolve(Ino ino) const {
    const Ino nGroup = ino >> kGroupShift;
    Node node;
    if (nGroup == 0) {
        if (!m_bTree) {
            if (ino == kRootIno) {
                node.pSlot = m_slots.front().get();
                node.bTop = true;
            }
        } else if (ino >= kRootIno && ino - kRootIno < m_plain.size()) {
            node.pPlain = &m_plain[ino - kRootIno];
        }
        return node;
    }
    if (nGroup - 1 < m_slots.size()) {
        node.pSlot = m_slots[nGroup - 1].get();
        node.bTop = m_bTree && (ino & ((Ino{1} << kGroupShift) - 1)) == 0;
    }
    return node;
}

const CDataFolder* CMountTree::LoadedFolder(const Node& node, int& nError) {
    if (node.pSlot == nullptr) {
        nError = ENOENT;
        return nullptr;
    }
    const CDataFolder* pFolder = Loaded(*node.pSlot);
    nError = pFolder == nullptr ? EIO : 0;
    return pFolder;
}

const CDataFolder* CMountTree::Loaded(Slot& slot) {
    if (const CDataFolder* pFolder = slot.pLoaded.load(std::memory_order_acquire)) {
        return pFolder;
    }
    const std::lock_guard lock(slot.loading);
    if (!slot.bTried) {
        slot.bTried = true;
        try {
            CDataFolder::LoadResult result = CDataFolder::Load(
                slot.path, slot.shown, m_bPartial, slot.nGroup, slot.nGroup, m_attributes);
            if (!result.problem.empty() && m_report) {
                m_report(slot.shown, result.problem);
            }
            slot.pOwned = std::move(result.pFolder);
        } catch (const std::bad_alloc&) {
            slot.pOwned.reset();
            if (m_report) {
                m_report(slot.shown, kMemoryErrorText);
            }
        }
        slot.pLoaded.store(slot.pOwned.get(), std::memory_order_release);
    }
    return slot.pLoaded.load(std::memory_order_acquire);
}

nlink_t CMountTree::TopLinks(const CDataFolder& folder) const {
    // In a tree the folder's links are not known before it is loaded; 1 is
    // the usual "unknown" (find then looks into every folder).
    return m_bTree ? 1 : static_cast<nlink_t>(2 + folder.FolderCount());
}

int CMountTree::GetAttr(Ino ino, struct stat& st) {
    const Node node = Resolve(ino);
    if (node.pPlain != nullptr) {
        st = node.pPlain->base.Folder(ino, node.pPlain->nLinks);
        return 0;
    }
    if (node.pSlot == nullptr) {
        return ENOENT;
    }
    if (node.bTop) {
        st = node.pSlot->base.Folder(ino, 1);
        return 0;
    }
    const CDataFolder* pFolder = node.pSlot->pLoaded.load(std::memory_order_acquire);
    if (pFolder == nullptr || !pFolder->Owns(ino)) {
        return ENOENT;
    }
    return pFolder->GetAttr(ino, TopLinks(*pFolder), st);
}

int CMountTree::Lookup(Ino parent, std::string_view name, struct stat& st) {
    const Node node = Resolve(parent);
    if (node.pPlain != nullptr) {
        const auto& children = node.pPlain->children;
        const auto it = std::lower_bound(
            children.begin(), children.end(), name,
            [](const auto& child, std::string_view wanted) { return child.name < wanted; });
        if (it == children.end() || it->name != name) {
            return ENOENT;
        }
        return GetAttr(it->ino, st);
    }
    int nError = 0;
    const CDataFolder* pFolder = LoadedFolder(node, nError);
    if (pFolder == nullptr) {
        return nError;
    }
    if (!pFolder->Owns(parent)) {
        return ENOENT;
    }
    return pFolder->Lookup(parent, name, TopLinks(*pFolder), st);
}

CMountTree::FolderOpened CMountTree::OpenFolder(Ino ino) {
    const Node node = Resolve(ino);
    if (node.pPlain != nullptr) {
        return {};
    }
    int nError = 0;
    const CDataFolder* pFolder = LoadedFolder(node, nError);
    if (pFolder == nullptr) {
        return {nError};
    }
    struct stat st;
    nError = GetAttr(ino, st);
    if (nError == 0 && !S_ISDIR(st.st_mode)) {
        nError = ENOTDIR;
    }
    if (nError != 0) {
        return {nError};
    }
    pFolder->HashAhead(ino);
    const std::uint64_t nUses = pFolder->FileUses();
    return {0, pFolder->OpensWhole(), nUses};
}

bool CMountTree::UsedSince(Ino ino, std::uint64_t nUses) const {
    const CDataFolder* pFolder = LoadedOwner(ino);
    return pFolder != nullptr && pFolder->FileUses() != nUses;
}

int CMountTree::List(Ino ino, std::uint64_t nOffset, bool bWhole, CDataFolder::AddFunction add) {
    const Node node = Resolve(ino);
    if (node.pPlain != nullptr) {
        const PlainFolder& folder = *node.pPlain;
        struct stat st;
        for (std::uint64_t i = nOffset; i < kFirstNameOffset + folder.children.size(); ++i) {
            std::string_view name;
            if (i < kFirstNameOffset) {
                name = i == 0 ? "." : "..";
                GetAttr(i == 0 ? ino : folder.parent, st);
            } else {
                const PlainFolder::Child& child = folder.children[i - kFirstNameOffset];
                name = child.name;
                GetAttr(child.ino, st);
            }
            if (!add(name, st, i >= kFirstNameOffset, i + 1)) {
                break;
            }
        }
        return 0;
    }
    int nError = 0;
    const CDataFolder* pFolder = LoadedFolder(node, nError);
    if (pFolder == nullptr) {
        return nError;
    }
    if (!pFolder->Owns(ino)) {
        return ENOENT;
    }
    return pFolder->List(ino, nOffset, bWhole, node.pSlot->parent, TopLinks(*pFolder), add);
}

int CMountTree::Open(Ino ino) {
    const Node node = Resolve(ino);
    if (node.pPlain != nullptr || node.bTop) {
        return EISDIR;
    }
    const CDataFolder* pFolder =
        node.pSlot == nullptr ? nullptr : node.pSlot->pLoaded.load(std::memory_order_acquire);
    if (pFolder == nullptr || !pFolder->Owns(ino)) {
        return ENOENT;
    }
    return pFolder->Open(ino);
}

const CDataFolder* CMountTree::LoadedOwner(Ino ino) const {
    const Node node = Resolve(ino);
    const CDataFolder* pFolder = node.pSlot == nullptr || node.bTop
                                     ? nullptr
                                     : node.pSlot->pLoaded.load(std::memory_order_acquire);
    return pFolder != nullptr && pFolder->Owns(ino) ? pFolder : nullptr;
}

int CMountTree::Read(Ino ino, std::uint64_t nOffset, std::size_t nCount, char* pBuffer,
                     std::size_t* pGot) {
    const CDataFolder* pFolder = LoadedOwner(ino);
    if (pFolder == nullptr) {
        return ENOENT;
    }
    return pFolder->Read(ino, nOffset, nCount, pBuffer, pGot, m_report);
}

bool CDataFolder::FollowsLastRead(Ino ino) const {
    const std::optional<Member> member = MemberOf(ino);
    if (!member) {
        return false;
    }
    std::atomic<std::uint32_t>& last = m_pAhead[member->nFolder].nLast;
    std::uint32_t nLast = last.load(std::memory_order_relaxed);
    return nLast != kNoFolder && nLast + 1 == member->nAt &&
           last.compare_exchange_strong(nLast, member->nAt);
}

bool CMountTree::FollowsLastRead(Ino ino) const {
    const CDataFolder* pFolder = LoadedOwner(ino);
    return pFolder != nullptr && pFolder->FollowsLastRead(ino);
}

std::vector<Ino> CMountTree::FilesAhead(Ino ino, std::uint64_t nOffset) const {
    const CDataFolder* pFolder = LoadedOwner(ino);
    return pFolder == nullptr ? std::vector<Ino>() : pFolder->FilesAhead(ino, nOffset);
}

void CMountTree::StatFs(struct statvfs& st) const {
    st = {};
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    st.f_blocks = (m_nTotalBytes + 4095) / 4096;
    std::uint64_t nFiles = m_plain.size();
    for (const auto& pSlot : m_slots) {
        const CDataFolder* pFolder = pSlot->pLoaded.load(std::memory_order_acquire);
        nFiles +=
            1 + (pFolder != nullptr ? pFolder->ResourceCount() + pFolder->FolderCount() + 1 : 0);
    }
    st.f_files = nFiles;
    st.f_namemax = 255;
}

} // namespace mountfs
