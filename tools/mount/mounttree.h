// The file system that `tagrove-cli mount` serves, apart from the kernel's
// protocol: which node an inode number names, its attributes, the names in a
// folder and the bytes of a file. Standard library and POSIX only; the FUSE
// side (fuseserver.h) is a thin layer over it.
//
// One data file is a folder holding what extract --all writes into a folder,
// made from the same plan (CExtractionPlan, rules/extraction.h): one folder
// per tag, one file per resource under the same names and collision marks,
// and manifest.jsonl in the same order. With -r, a folder tree of data
// files is a tree of folders, each data file a folder of its own, loaded
// when first looked into.
//
// Inode numbers are made, not stored: the top bits name the data file (0 for
// the folders of a tree), the low ones the node inside it (the top folder,
// the manifest, the tag folders, then one per resource in the file's order).
// They hold for the life of the mount and cost nothing per node. The nodes of
// a loaded data file never change, so nothing on the read path takes a lock:
// a data file is published once, complete, through an atomic pointer.
//
// A read goes through the one read path for resource data (CResourceData):
// good only while the file is the version that was loaded. Once it is not,
// every read of that file fails with EIO, and the change is reported once.
#pragma once

#include "base/indextable.h"
#include "datlib/datlib.h"
#include "rules/extraction.h"
#include "rules/resourcedata.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace mountfs {

using Ino = std::uint64_t;
inline constexpr Ino kRootIno = 1;

// A message of the server: a file that changed, a file of a tree that failed
// to load. Called on the server's threads.
using ReportFunction = std::function<void(const std::string& path, const std::string& text)>;

// What the mount's options make every node show: its owner and group (else
// the server's), and the permission bits taken away.
struct Attributes {
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    mode_t nUmask = 0;
};

// A callable borrowed for the length of one call, taken from a lambda as a
// std::function is: no copy, no allocation.
template <typename Signature> class FunctionRef;
template <typename Result, typename... Args> class FunctionRef<Result(Args...)> {
public:
    template <typename Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef>)
        FunctionRef(Callable&& callable)
        : m_pCallable(const_cast<void*>(static_cast<const void*>(&callable))),
          m_pCall([](void* pCallable, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable>*>(pCallable))(
                  std::forward<Args>(args)...);
          }) {}
    Result operator()(Args... args) const {
        return m_pCall(m_pCallable, std::forward<Args>(args)...);
    }

private:
    void* m_pCallable;
    Result (*m_pCall)(void*, Args...);
};

// The attributes every node shares: the owner (the server's, or the one the
// options give) and the times of the data file.
struct NodeBase {
    uid_t nUid = 0;
    gid_t nGid = 0;
    mode_t nUmask = 0;
    struct timespec atime = {}, mtime = {}, ctime = {};

    // A folder (0555) or a file (0444) of nSize bytes, without the bits of nUmask.
    struct stat Folder(Ino ino, nlink_t nLinks) const;
    struct stat File(Ino ino, std::uint64_t nSize) const;
    // st, made by File, made the file ino of nSize bytes.
    static void SetFile(struct stat& st, Ino ino, std::uint64_t nSize);
};

// One loaded data file, as its folder.
class CDataFolder {
public:
    struct LoadResult {
        std::unique_ptr<CDataFolder> pFolder; // null when refused
        // The library's text and the system's reason when the load failed (then
        // pFolder holds what was read only if bPartial), or why the file could not be read.
        std::string problem;
    };
    // Loads path (shown as shown in messages); nGroup numbers its inodes,
    // nTopIno is its folder's.
    static LoadResult Load(const std::string& path, const std::string& shown, bool bPartial,
                           Ino nGroup, Ino nTopIno, const Attributes& attributes = {});
    ~CDataFolder();
    CDataFolder(const CDataFolder&) = delete;
    CDataFolder& operator=(const CDataFolder&) = delete;

    bool Owns(Ino ino) const;
    std::size_t ResourceCount() const { return m_entries.size(); }
    std::size_t FolderCount() const { return m_folders.size(); }
    std::uint64_t FileSize() const { return m_data.Size(); }
    const NodeBase& Base() const { return m_base; }

    // The callers below pass an inode number this folder owns (Owns).
    int GetAttr(Ino ino, nlink_t nTopLinks, struct stat& st) const;
    int Lookup(Ino parent, std::string_view name, nlink_t nTopLinks, struct stat& st) const;
    // Whether the listing of a folder opened now is to be whole (see List):
    // when a file of this data file has been looked up or read since one of
    // the last kOpensRemembered folders was opened. (A reader of a whole
    // listing looks nothing up, and reads from the server once per window of
    // files handed ahead; while it reads a window from the kernel's pages the
    // server hears nothing of it, and a walk that lists ahead of it, as find
    // does for xargs, opens a few folders in that time. Reading every file
    // through a fresh mount so, against the extracted folder: 50,000 files of
    // up to 64 KiB 1.59x when only the last opening counted, 1.47x with
    // four; 100,000 of up to 20 KiB 1.50x and 1.39x.)
    bool OpensWhole() const;
    // Lookups and reads of this data file's files so far.
    std::uint64_t FileUses() const { return m_nFileUses.load(std::memory_order_relaxed); }
    // When ino is this file's own folder, its whole file's hash (the
    // manifest's first line) is begun on a thread of its own if every page of
    // the file is in the page cache: a reader of the whole tree, which reads
    // the manifest after the tag folders (List), then finds it made. A file
    // not all in memory is left to the reader of the manifest: no one is
    // made to wait on a disk for a hash they did not ask for.
    void HashAhead(Ino ino) const;
    // Calls add(name, attributes, whether they are whole, offset of the next
    // name) for the names after offset, until add returns false; "." and ".."
    // first. The attributes are whole with bWhole (what OpensWhole said when
    // the folder was opened), never for "." and ".."; else they hold the
    // inode number and the type alone, and the kernel keeps no node for the
    // name but looks it up when it is used.
    //
    // A walk that only lists names (find, ls, a shell's completion) spends
    // most of its time on the kernel making a node per name (find -type f
    // over 100,000 files: 0.41 s with whole attributes, 0.08 s without); a
    // reader that opens what it listed would look every file up without them,
    // and the files ahead of it would have no node to be handed to
    // (FilesAhead). Files being used while folders are opened tell the two
    // apart (OpensWhole); the first listings of a fresh mount are bare.
    //
    // add is called once a name, and a listing of a large folder is most of
    // what the server does for a walk: the name is made where add can take
    // it without a copy into a string, and add is called through a pointer
    // rather than a std::function.
    using AddFunction = FunctionRef<bool(std::string_view name, const struct stat& st, bool bWhole,
                                         std::uint64_t nNext)>;
    int List(Ino ino, std::uint64_t nOffset, bool bWhole, Ino parentOfTop, nlink_t nTopLinks,
             AddFunction add) const;
    int Open(Ino ino) const;
    // Copies up to nCount bytes at nOffset of a file; *pGot is how many.
    int Read(Ino ino, std::uint64_t nOffset, std::size_t nCount, char* pBuffer, std::size_t* pGot,
             const ReportFunction& report) const;
    // When a read at the start of a file follows one of the file before it
    // in its folder, the files after it (a window of them, each given out
    // once), for the server to hand to the kernel before they are asked for.
    std::vector<Ino> FilesAhead(Ino ino, std::uint64_t nOffset) const;
    // Whether ino is the file after the one last read from its start in its
    // folder, as a reader going through the folder looks it up; it then
    // counts as read, so that the reader's next lookup follows it too.
    bool FollowsLastRead(Ino ino) const;
    // A window is kFilesAhead files at first, and twice the last one when the
    // reader has come to its end, up to kMostFilesAhead: the reader then
    // asks the server once per window, and a long walk seldom.
    static constexpr std::uint32_t kFilesAhead = 64;
    static constexpr std::uint32_t kMostFilesAhead = 512;

private:
    CDataFolder() = default;
    // The tag folders and their members, from the plan.
    void BuildLayout();

    // The manifest is made when first asked for, and never held whole (a
    // file of a million resources has a manifest of 150 MB): its rows are
    // those of the plan's order, and it keeps where every kRowsPerMark-th
    // row starts, so that a read makes only the rows it covers.
    // Its size is known without the data: the hashes in its rows have one
    // width. Their values are made when a read first covers them, per
    // group of kRowsPerMark rows (the first line's, of the whole file, when
    // a read covers that line), and kept.
    struct ManifestIndex {
        std::uint64_t nHeadSize = 0; // the first line's
        std::vector<std::uint64_t> aMarks;
        std::uint64_t nSize = 0;
        std::unique_ptr<std::once_flag[]> pHashed; // per mark
        std::vector<char> aFailed;                 // per mark: its data could not be read
        std::vector<ContentHash> aHashes;          // per row
        std::once_flag wholeHashed;
        bool bWholeFailed = false;
        ContentHash whole;
    };
    static constexpr std::size_t kRowsPerMark = 64;
    ManifestIndex& Manifest() const;
    // Resource j's row, with hash its data's; empty when the plan leaves it
    // out.
    std::string ManifestRowOf(std::size_t j, const ContentHash& hash) const;
    // 0, or EIO when the data that a row's hash is made of cannot be read.
    int ReadManifest(std::uint64_t nOffset, std::size_t nCount, char* pBuffer,
                     std::size_t* pGot) const;
    // The hash of the whole file, made once (bWholeFailed says when it could
    // not be read).
    void HashWholeOnce(IoBuffer& buffer) const;
    // The hashes of one mark's rows, made once (aFailed says when its data
    // could not be read).
    void HashMark(std::size_t nMark, IoBuffer& buffer) const;
    // Marks nFirst to nEnd hashed on up to kHashThreads threads, beside what
    // beside (when given) does on the calling thread.
    void HashMarks(std::size_t nFirst, std::size_t nEnd, const std::function<void()>& beside) const;
    static constexpr std::size_t kHashThreads = 8;

    static constexpr std::uint32_t kNoFolder = ~std::uint32_t{0};
    static constexpr Ino kManifestLocal = 1;
    static constexpr Ino kFirstFolderLocal = 2;
    Ino Local(Ino ino) const;
    Ino InoOf(Ino nLocal) const;
    Ino FolderIno(std::uint32_t nFolder) const { return InoOf(kFirstFolderLocal + nFolder); }
    Ino ResourceIno(std::size_t nEntry) const {
        return InoOf(kFirstFolderLocal + m_folders.size() + nEntry);
    }
    bool IsFolder(Ino nLocal) const {
        return nLocal >= kFirstFolderLocal && nLocal < kFirstFolderLocal + m_folders.size();
    }
    void FileName(std::size_t nEntry, std::string& out) const { m_plan->PutFileOf(nEntry, out); }
    char* FileName(std::size_t nEntry, char* p) const { return m_plan->PutFileOf(nEntry, p); }
    std::size_t FindResource(std::uint32_t nFolder, std::string_view wanted) const;

    std::string m_shown;
    NodeBase m_base;
    Ino m_nGroup = 0;
    Ino m_nTopIno = 0;

    std::vector<ResourceEntry> m_entries;
    // Reads check the file's identity; ReadAt notes a change it sees.
    mutable CResourceData m_data;
    // What extract --all writes, over m_entries and m_data: what is served.
    std::optional<CExtractionPlan> m_plan;
    // Per resource: its tag folder, or kNoFolder when the plan leaves it out
    // (its data is not in the file: no file, no manifest row).
    std::vector<std::uint32_t> m_aFolderOf;
    struct Folder {
        std::string name;
        std::uint32_t nBegin = 0, nEnd = 0; // into m_aMembers
    };
    std::vector<Folder> m_folders;
    std::unordered_map<std::string, std::uint32_t> m_folderByName;
    std::vector<std::uint32_t> m_aMembers; // resources, grouped by folder, in index order
    // A folder's names, hashed when a name is first looked up in it (a
    // listing with attributes leaves the kernel little to look up): the
    // resources' indices by the hash of their file names.
    struct NameIndex {
        std::once_flag made;
        CIndexTable<> byName;
    };
    std::unique_ptr<NameIndex[]> m_pNameIndexes;
    // Per resource, its place in m_aMembers; per folder, the place of the
    // file last read from its start and the end of the files given out ahead.
    std::vector<std::uint32_t> m_aMemberOf;
    struct ReadAhead {
        std::atomic<std::uint32_t> nLast = kNoFolder;
        std::atomic<std::uint32_t> nEnd = 0;
        std::atomic<std::uint32_t> nWindow = kFilesAhead;
    };
    std::unique_ptr<ReadAhead[]> m_pAhead;
    // A resource's file: its tag folder and its place among the folder's
    // members; none for another node or a resource the plan leaves out.
    struct Member {
        std::uint32_t nFolder = 0;
        std::uint32_t nAt = 0;
    };
    std::optional<Member> MemberOf(Ino ino) const;
    // Lookups and reads of files so far, and their number at each of the
    // last kOpensRemembered openings of a folder (by the count of openings).
    mutable std::atomic<std::uint64_t> m_nFileUses = 0;
    static constexpr std::size_t kOpensRemembered = 4;
    mutable std::atomic<std::uint64_t> m_aUsesAtOpen[kOpensRemembered] = {};
    mutable std::atomic<std::uint64_t> m_nOpens = 0;
    void NoteFileUse() const { m_nFileUses.fetch_add(1, std::memory_order_relaxed); }

    mutable std::once_flag m_aheadOnce;
    mutable std::thread m_ahead;
    mutable std::once_flag m_manifestOnce;
    mutable ManifestIndex m_manifest;
    mutable std::atomic<bool> m_bReported = false;
};

// The whole mount: one data file at the root, or a tree of data files.
class CMountTree {
public:
    // Loads the one data file that a mount serves at its root.
    static CDataFolder::LoadResult LoadRoot(const std::string& path, const std::string& shown,
                                            bool bPartial, const Attributes& attributes = {});
    // One data file, loaded by LoadRoot, at the root.
    explicit CMountTree(std::unique_ptr<CDataFolder> pFolder);
    // The data files under dir (their paths, as the walk gave them, which
    // messages show); each is loaded when first looked into.
    CMountTree(const std::string& dir, const std::vector<std::string>& paths, bool bPartial,
               const Attributes& attributes = {});
    ~CMountTree();
    CMountTree(const CMountTree&) = delete;
    CMountTree& operator=(const CMountTree&) = delete;

    // Where the messages of the server go.
    void SetReport(ReportFunction report) { m_report = std::move(report); }

    // Each returns 0 or an errno value.
    int GetAttr(Ino ino, struct stat& st);
    int Lookup(Ino parent, std::string_view name, struct stat& st);
    // 0 or an errno value, and whether the listing of this opening is whole
    // (CDataFolder::OpensWhole; the folders of a tree always are). A bare
    // one turns whole from the first piece asked for after a file has been
    // used (UsedSince nUses): the walk that lists ahead of a reader may be
    // in the middle of a folder when the reader begins.
    struct FolderOpened {
        int nError = 0;
        bool bWhole = true;
        std::uint64_t nUses = 0; // of the data file's files, at the opening
    };
    FolderOpened OpenFolder(Ino ino);
    bool UsedSince(Ino ino, std::uint64_t nUses) const;
    int List(Ino ino, std::uint64_t nOffset, bool bWhole, CDataFolder::AddFunction add);
    int Open(Ino ino);
    int Read(Ino ino, std::uint64_t nOffset, std::size_t nCount, char* pBuffer, std::size_t* pGot);
    std::vector<Ino> FilesAhead(Ino ino, std::uint64_t nOffset) const;
    bool FollowsLastRead(Ino ino) const; // CDataFolder::FollowsLastRead
    void StatFs(struct statvfs& st) const;

    // How the inode number's top bits name the data file.
    static constexpr unsigned kGroupShift = 34;

private:
    struct PlainFolder {
        Ino parent = kRootIno;
        struct Child {
            std::string name;
            Ino ino = 0;
        };
        std::vector<Child> children; // sorted by name
        nlink_t nLinks = 2;
        NodeBase base;
    };
    struct Slot {
        std::string path;  // absolute: a server in the background leaves the working folder
        std::string shown; // as the walk gave it
        Ino nGroup = 0;    // its inode numbers' top bits
        Ino parent = kRootIno;
        NodeBase base; // the data file's, as the walk found it
        std::mutex loading;
        bool bTried = false;
        std::unique_ptr<CDataFolder> pOwned;
        std::atomic<const CDataFolder*> pLoaded = nullptr;
    };
    struct Node {
        const PlainFolder* pPlain = nullptr;
        Slot* pSlot = nullptr;
        bool bTop = false; // the slot's own folder
    };
    Node Resolve(Ino ino) const;
    // The loaded data file that ino is a node of, below its own folder; null
    // when none is.
    const CDataFolder* LoadedOwner(Ino ino) const;
    // The slot's folder, loaded now if it was not yet; null when it failed.
    const CDataFolder* Loaded(Slot& slot);
    // The loaded data file that a node outside the plain folders stands in:
    // null with nError ENOENT when the node is none, EIO when its file failed
    // to load.
    const CDataFolder* LoadedFolder(const Node& node, int& nError);
    nlink_t TopLinks(const CDataFolder& folder) const;
    Ino PlainIno(std::size_t nIndex) const { return kRootIno + nIndex; }

    bool m_bTree = false;
    bool m_bPartial = false;
    Attributes m_attributes; // of the data files loaded later
    std::vector<PlainFolder> m_plain;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::uint64_t m_nTotalBytes = 0;
    ReportFunction m_report;
};

} // namespace mountfs
