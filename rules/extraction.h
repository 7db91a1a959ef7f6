// Extraction: the data of resources written as files into a folder tree, by
// a plan (CExtractionPlan) that extract, the module's extract and the mount
// all build from.
//
// Layout. DIR holds one folder per tag and one file per resource,
// DIR/TAG/NAME, both names made by FileNameOf (resourcepaths.h). A resource
// whose tag and name an earlier one in the file has gets "~INDEX" after its
// name; this is decided over the whole file, so that a resource has the same
// path whatever else is extracted with it. DIR/manifest.jsonl starts with a
// line of its own about the data file, then has one JSON line per file put
// in place:
//
//   {"manifest":1,"data_file":"/abs/level.dat","data_size":N,"xxh128":"H"}
//   {"index":N,"code":"C","tag":"T","name":"N","size":N,"data_pos":N,"file":"T/N","xxh128":"H"}
//
// data_file is the data file's absolute path (null when it was read from the
// standard input), data_size its size and xxh128 the hash of all its bytes;
// a resource's row has the members of list's JSON, file (the path under DIR)
// and the hash of the resource's data (rules/contenthash.h: 32 hex digits,
// so that every row of a resource has a width known without its data). Only
// resource rows have "index" (jq 'select(has("index"))'). The data file's
// line costs one read of the whole file (CResourceData::HashWhole: 0.15 to
// 0.45 s a GB from the page cache), made on a thread of its own while the
// first files are filled; the first file waits for it before it gets its
// name, so that the line is there first. Each resource's data is hashed as
// its file is filled, the bytes going through user space (a kernel copy and
// a read of the same bytes to hash measured slower at every size): on
// several threads, the data of a run of resources that lies within a
// megabyte is read at once and each file is filled from it; otherwise
// through CResourceData::CopyTo's buffer.
//
// The manifest tells the truth: each file's line is written as the file gets
// its name, with the interruption signals held throughout, and a file whose
// line cannot be written does not keep its name (base/wholefile.h, Landing).
// So after any run, one interrupted or stopped by a full disk too, it lists
// exactly the files that run put in place, in whole lines. A line that cannot
// be written (a full disk; a manifest that is there and not to be replaced)
// is cut back to the last whole one and stops the run: its file, and every
// one after it, stays unwritten. A run that put nothing in place leaves a
// manifest that is there as it was (and makes one of the data file's line
// alone where there is none), unless its first row replaced the manifest and
// then its file, one replacing another, could not be renamed: that manifest
// stays, with the data file's line alone.
//
// Every file is written whole (base/wholefile.h); folders are made and opened
// relative to DIR and never through a link. The data is read through
// CResourceData, in the order of the file; once the file is seen to have
// changed, nothing more is written.
//
// A dry run goes through the same steps with a writer that writes nothing:
// it makes no folder, and reports what would be written and refused.
//
// Keeping (bKeep): a regular file already at a resource's path is left as it
// is, whatever it holds, and listed as a file put in place (it is on disk);
// the manifest is then written afresh with the run's first line, so that it
// lists the files of this run's resources, kept or written.
#pragma once

#include "base/diag.h"
#include "base/fd.h"
#include "base/indextable.h"
#include "base/wholefile.h"
#include "datlib/datlib.h"
#include "rules/contenthash.h"
#include "rules/resourcedata.h"
#include "rules/resourcepaths.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kManifestName[] = "manifest.jsonl";

// Where the files go: the real tree (WriteFileAt), or a dry run's look at it
// that writes nothing and says what WriteFileAt would refuse. The steps of
// an extraction are the same for both; only these differ.
class CExtractWriter {
public:
    virtual ~CExtractWriter() = default;
    // Whether folders that are missing are made.
    virtual bool MakesFolders() const = 0;
    // WriteFileAt, or what it would do (then the landing's record and landed
    // are called, fill is not). nDirFd -1: a dry run's folder that is not
    // there yet.
    virtual WriteResult Put(int nDirFd, const std::string& name, bool bReplace,
                            const FillFunction& fill, bool bNewFolder, const Landing& landing) = 0;
    // Adds bytes to the end of name, a file this writer put in place, whole
    // or not at all: what a failed write left of them is cut off again. A
    // writer appends to one file only (the manifest).
    virtual std::optional<std::string> Append(int nDirFd, const std::string& name,
                                              std::string_view bytes) = 0;
    // Cuts that file back to its first nLength bytes.
    virtual std::optional<std::string> CutTo(int nDirFd, const std::string& name,
                                             std::uint64_t nLength) = 0;
};

// The message for a Put that did not write, shown being the file's shown
// name and replaceOption how the front end's user asks for files to be
// replaced: "SHOWN exists: use --force to replace it", "cannot write SHOWN:
// ...".
std::string WriteProblemText(const WriteResult& result, std::string_view shown,
                             std::string_view replaceOption);

// dataFile: the file never to write; it must outlive the writer.
std::unique_ptr<CExtractWriter> MakeExtractWriter(bool bDryRun, const FileIdentity& dataFile);

// What an extraction of a file writes, decided once: extract and the
// module's extract write from it, and the mount serves it, so that the
// mount's tree is the folder extract writes. It says which resources get a
// file and a manifest row (those whose data lies inside the file), the
// order in which the files are written and the manifest lists them (the
// order of their data in the file: one pass over it), and each file's path
// under DIR.
class CExtractionPlan {
public:
    // Every resource of the file, as extract --all writes it and the mount
    // serves it. data: the read path of the file the entries came from.
    CExtractionPlan(const std::vector<ResourceEntry>& entries, const CResourceData& data);
    // The resources of aSelected (indices into entries, each once); ties in
    // the order are taken in the order given.
    CExtractionPlan(const std::vector<ResourceEntry>& entries, const CResourceData& data,
                    std::vector<std::size_t> aSelected);
    // The paths alone (PathOf, FindPath), for a front end that names
    // resources by their paths and reads no data through the plan: LeftOut
    // is not to be asked of it.
    explicit CExtractionPlan(const std::vector<ResourceEntry>& entries);
    CExtractionPlan(const CExtractionPlan&) = delete;
    CExtractionPlan& operator=(const CExtractionPlan&) = delete;

    const std::vector<ResourceEntry>& Entries() const { return m_entries; }
    // The chosen resources in the order their files are written and their
    // rows listed, those that get none included (where extract says why).
    // Made when first asked for (a mount that is only walked never needs
    // it); safe on several threads at once.
    const std::vector<std::size_t>& Order() const;
    // Why the resource gets no file and no row: its data does not lie inside
    // the file (kOutside). Nothing when it gets them.
    DataResult LeftOut(std::size_t nIndex) const {
        TG_ASSERT(m_pData != nullptr);
        return m_pData->CheckInside(m_entries[nIndex]);
    }
    // Its path under DIR: TAG/NAME, or TAG/NAME~INDEX when an earlier
    // resource in the file has its tag and name, whatever else is chosen.
    ResourcePath PathOf(std::size_t nIndex) const;
    // PathOf(nIndex).file, in place of out's text.
    void PutFileOf(std::size_t nIndex, std::string& out) const;
    // The same written at p, which has kFileRoom bytes of room: the end of
    // what was written.
    char* PutFileOf(std::size_t nIndex, char* p) const;
    // Fetches what PutFileOf reads for nIndex into the cache, for a caller
    // that makes the files of many resources lying far apart (a listing):
    // asked some names ahead, it waits for none of them.
    void PrefetchFileOf(std::size_t nIndex) const {
        const ResourceEntry& entry = m_entries[nIndex];
        __builtin_prefetch(&entry.szName[0]);
        __builtin_prefetch(&entry.szName[sizeof entry.szName - 1]);
        if (m_bCollidesMade.load(std::memory_order_relaxed)) {
            __builtin_prefetch(&m_aCollides[nIndex]);
        }
    }
    static constexpr std::size_t kFileRoom = ResourceFileRoom(sizeof ResourceEntry::szName - 1);
    // Its manifest row, the line feed included, with hash the hash of its
    // data.
    std::string ManifestRowOf(std::size_t nIndex, const ContentHash& hash) const;
    // The data file's absolute path for the manifest's first line (nothing:
    // the standard input); AbsoluteDataPath makes it.
    void SetDataPath(std::optional<std::string> path) { m_dataPath = std::move(path); }
    const std::optional<std::string>& DataPath() const { return m_dataPath; }
    // The manifest's first line, the line feed included, with whole the hash
    // of the whole data file (CResourceData::HashWhole).
    std::string ManifestHeadOf(const ContentHash& whole) const;
    // The resource, of all the file's whether chosen or not, whose path under
    // DIR is relative (PathOf joined); nothing when none has it. The table of
    // paths is made when first asked for; safe on several threads at once.
    std::optional<std::size_t> FindPath(std::string_view relative) const;

private:
    // Decided at the first path asked for: a plan that only picks by index
    // (extract -o, diff's INDEX) never pays for it. Once decided, a path
    // costs one load here rather than a call into the thread library, and
    // the answer stays in registers (a listing asks once a name).
    std::optional<std::size_t> CollisionOf(std::size_t nIndex) const {
        if (!m_bCollidesMade.load(std::memory_order_acquire)) {
            MakeCollisions();
        }
        return m_aCollides[nIndex] != 0 ? std::optional<std::size_t>(nIndex) : std::nullopt;
    }

    const std::vector<ResourceEntry>& m_entries;
    const CResourceData* m_pData; // none for a plan of the paths alone
    std::optional<std::string> m_dataPath;
    bool m_bWholeFile = false;
    void MakeCollisions() const;
    mutable std::once_flag m_collidesOnce;
    mutable std::atomic<bool> m_bCollidesMade = false;
    mutable std::vector<char> m_aCollides; // shares tag and name with an earlier entry
    mutable std::once_flag m_orderOnce;
    mutable std::vector<std::size_t> m_aOrder;
    mutable std::once_flag m_pathsOnce;
    mutable CIndexTable<> m_paths; // every entry, by the hash of its joined path
};

// One manifest line of a resource, its line feed included.
std::string ManifestRow(std::size_t nIndex, const ResourceEntry& entry, std::string_view file,
                        const ContentHash& hash);
// The manifest's first line, its line feed included: path nothing for the
// standard input.
std::string ManifestHead(const std::optional<std::string>& path, std::uint64_t nSize,
                         const ContentHash& whole);
// The manifest's version, its first line's "manifest".
inline constexpr int kManifestVersion = 1;
// path as the manifest's data_file names it: absolute, links resolved
// (realpath); path itself when that fails.
std::string AbsoluteDataPath(const std::string& path);

// What an extraction tells its front end as it goes.
class CExtractionEvents {
public:
    virtual ~CExtractionEvents() = default;
    // The resource's file was put in place (a dry run: would be), at relative
    // under DIR; last, the manifest, with nIndex kNoResource, when this run
    // wrote it.
    virtual void Landed(std::size_t nIndex, const std::string& relative) = 0;
    // bKeep: a file was already at relative and is kept (and listed).
    virtual void Kept(std::size_t /*nIndex*/, const std::string& /*relative*/) {}
    // Something could not be written: the message, its paths shown by the
    // settings' ShownPath.
    virtual void Problem(std::string_view text) = 0;
    // The data file changed: nothing more is read from it.
    virtual void FileChanged() = 0;
};

inline constexpr std::size_t kNoResource = static_cast<std::size_t>(-1);

struct ExtractionSettings {
    bool bReplace = false; // replace regular files that exist
    bool bDryRun = false;
    // Keep the regular files that exist, unwritten but listed; the manifest
    // is replaced (see the top of this file). Not with bReplace.
    bool bKeep = false;
    // What a refusal of an existing file tells the user to give for
    // bReplace: "--force".
    std::string_view replaceOption;
    // Files filled on this many threads at once; each still gets its name,
    // its manifest line and its messages in the order of aSelected, so the
    // tree, the manifest and the messages are those of one thread. Folders
    // on Linux file systems take new files from many threads at once.
    unsigned nJobs = 1;
    // How a message shows a path under DIR ("" is DIR itself).
    std::function<std::string(std::string_view relative)> ShownPath;
};

struct ExtractionResult {
    std::size_t nLanded = 0; // files put in place (a dry run: would be)
    std::size_t nKept = 0;   // files there already and kept (bKeep)
    std::uint64_t nBytes = 0;
    bool bFailed = false; // something was refused or failed
};

// The folder DIR that an extraction writes into, made when missing (not in
// a dry run) and opened into folder; a dry run into a DIR that is not there
// yet leaves folder closed. The problem otherwise, shown naming DIR:
// "cannot make SHOWN: ...", "cannot write into SHOWN: ...".
std::optional<std::string> OpenOutputFolder(const std::string& dir, bool bDryRun,
                                            std::string_view shown, CFd& folder);

// Writes what plan says into the folder open as nDirFd (OpenOutputFolder):
// -1 only in a dry run into a DIR that is not there yet. plan is made over
// data.
ExtractionResult Extract(int nDirFd, CResourceData& data, const CExtractionPlan& plan,
                         const ExtractionSettings& settings, CExtractionEvents& events);
