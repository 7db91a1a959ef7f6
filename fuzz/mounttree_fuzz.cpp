// Drives the mount's tree without the kernel, as the kernel would and as it
// never should, over a data file from the input, and checks every answer
// against a model made apart from it: the files extract would write (a dry
// run of the extraction, its names and its manifest) and the input's own
// bytes. Listings come in pieces of any size and from any offset, and must
// give each name once and nothing else; every name looks up to the node its
// listing gave, with its attributes; every read at any offset and length
// gives the resource's very bytes, or the manifest's; any other inode number
// is refused, whatever is asked of it.
//
// Input: a byte of flags (bit 0: --partial; bit 1: the file as the one data
// file of a tree, as -r serves it), two bytes (little-endian) giving the
// length of the script that follows, the script, then the data file. The
// script's bytes choose the pieces, offsets, lengths and inode numbers; once
// it runs out, every choice is 0.
#include "datlib/datlib.h"
#include "fuzz/fuzzfile.h"
#include "rules/extraction.h"
#include "rules/resourcedata.h"
#include "tools/mount/mounttree.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using mountfs::Ino;

// The script: each call takes the next bytes.
class CScript {
public:
    explicit CScript(std::string_view bytes) : m_bytes(bytes) {}
    std::uint8_t Byte() {
        if (m_nAt >= m_bytes.size()) {
            return 0;
        }
        return static_cast<std::uint8_t>(m_bytes[m_nAt++]);
    }
    std::uint64_t Word() {
        std::uint64_t nValue = 0;
        for (int i = 0; i < 8; ++i) {
            nValue |= std::uint64_t{Byte()} << (8 * i);
        }
        return nValue;
    }
    bool Done() const { return m_nAt >= m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_nAt = 0;
};

// What extract would write: each file's path under DIR and the resource it
// holds, in the order written, and the manifest's bytes.
struct Expected {
    std::vector<std::pair<std::size_t, std::string>> files; // index, "TAG/NAME"
    std::string manifest;
};

class CLandings final : public CExtractionEvents {
public:
    explicit CLandings(Expected& expected) : m_expected(expected) {}
    void Landed(std::size_t nIndex, const std::string& relative) override {
        if (nIndex != kNoResource) {
            m_expected.files.emplace_back(nIndex, relative);
        }
    }
    void Problem(std::string_view) override {}
    void FileChanged() override { Check(false); }

private:
    Expected& m_expected;
};

// The model's nodes, by inode number as the mount's listings and lookups
// gave them.
struct Node {
    bool bFolder = false;
    std::uint64_t nSize = 0;
    // A file: its bytes (a resource's in the input, or the manifest).
    std::string_view bytes = {};
    // A resource's file: the folder it is in (0 for the manifest).
    Ino folder = 0;
};

struct Listed {
    std::string name;
    struct stat st;
    bool bWhole;
    std::uint64_t nNext;
};

struct Run {
    mountfs::CMountTree& tree;
    CScript& script;
    std::map<Ino, Node> nodes;
};

// One piece of a listing from nOffset, of at most nMost names; bMore when
// the piece was full, so that more may follow.
std::vector<Listed> ListPiece(Run& run, Ino ino, std::uint64_t nOffset, std::size_t nMost,
                              bool bWhole, bool& bMore) {
    std::vector<Listed> piece;
    bMore = false;
    const int nError = run.tree.List(
        ino, nOffset, bWhole,
        [&](std::string_view name, const struct stat& st, bool bNameWhole, std::uint64_t nNext) {
            if (piece.size() == nMost) {
                bMore = true;
                return false;
            }
            piece.push_back({std::string(name), st, bNameWhole, nNext});
            return true;
        });
    Check(nError == 0);
    return piece;
}

// A folder's whole listing, in pieces the script sizes; then listings from
// offsets the script picks, each of which must be the rest of the whole one
// from there. Offsets are places: the k-th name's is the offset after the
// name before it.
std::vector<Listed> ListWhole(Run& run, Ino ino, std::size_t nExpected) {
    const mountfs::CMountTree::FolderOpened opened = run.tree.OpenFolder(ino);
    Check(opened.nError == 0);
    std::vector<Listed> whole;
    std::uint64_t nOffset = 0;
    for (bool bMore = true; bMore;) {
        const std::size_t nMost = 1 + run.script.Byte() % 16;
        const std::vector<Listed> piece = ListPiece(run, ino, nOffset, nMost, opened.bWhole, bMore);
        Check(!piece.empty() || !bMore);
        whole.insert(whole.end(), piece.begin(), piece.end());
        Check(whole.size() <= nExpected);
        if (!piece.empty()) {
            nOffset = piece.back().nNext;
        }
    }
    Check(whole.size() == nExpected);
    std::vector<std::uint64_t> aPlaces = {0};
    for (const Listed& listed : whole) {
        Check(listed.nNext > aPlaces.back());
        aPlaces.push_back(listed.nNext);
    }
    // "." and ".." first, then each name once, none of them "." or "..", and
    // each with the attributes the folder's opening promised (a folder's
    // come whole in any listing).
    Check(whole.size() >= 2 && whole[0].name == "." && whole[1].name == "..");
    Check(whole[0].st.st_ino == ino && S_ISDIR(whole[0].st.st_mode) &&
          S_ISDIR(whole[1].st.st_mode));
    std::set<std::string> names;
    for (std::size_t k = 2; k < whole.size(); ++k) {
        Check(whole[k].name != "." && whole[k].name != ".." && !whole[k].name.empty());
        Check(whole[k].name.find('/') == std::string::npos);
        Check(names.insert(whole[k].name).second);
        Check(whole[k].bWhole == (opened.bWhole || S_ISDIR(whole[k].st.st_mode)));
    }
    Check(!whole[0].bWhole && !whole[1].bWhole);

    for (int nSeeks = run.script.Byte() % 4; nSeeks > 0; --nSeeks) {
        // A place of the listing or just past it, any offset, or one near
        // the largest.
        const std::uint8_t nHow = run.script.Byte();
        std::uint64_t nFrom = aPlaces[nHow % aPlaces.size()] + (nHow & 0x80 ? 1 : 0);
        if (nHow % 8 == 0) {
            nFrom = run.script.Word();
        } else if (nHow % 8 == 4) {
            nFrom = ~std::uint64_t{0} - run.script.Byte();
        }
        const std::size_t nMost = 1 + run.script.Byte() % 8;
        bool bMore = false;
        const std::vector<Listed> piece = ListPiece(run, ino, nFrom, nMost, opened.bWhole, bMore);
        const std::size_t nFirst = static_cast<std::size_t>(
            std::lower_bound(aPlaces.begin(), aPlaces.end() - 1, nFrom) - aPlaces.begin());
        const std::size_t nRest = whole.size() - std::min(nFirst, whole.size());
        Check(piece.size() == std::min(nRest, nMost));
        Check(bMore == (nRest > nMost));
        for (std::size_t k = 0; k < piece.size(); ++k) {
            Check(piece[k].name == whole[nFirst + k].name);
            Check(piece[k].nNext == whole[nFirst + k].nNext);
            Check(piece[k].st.st_ino == whole[nFirst + k].st.st_ino);
        }
    }
    return whole;
}

void CheckAttributes(const struct stat& st, Ino ino, const Node& node) {
    Check(st.st_ino == ino);
    if (node.bFolder) {
        Check(S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0555);
    } else {
        Check(S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0444);
        Check(static_cast<std::uint64_t>(st.st_size) == node.nSize);
    }
}

// A listing's name and what it stands for, looked up: the same node, with
// the attributes the model gives it, and, when the listing carried them
// whole, the very attributes it gave.
void CheckListedName(Run& run, Ino folder, const Listed& listed, const Node& node) {
    struct stat st;
    Check(run.tree.Lookup(folder, listed.name, st) == 0);
    CheckAttributes(st, st.st_ino, node);
    Check(listed.st.st_ino == st.st_ino);
    Check((listed.st.st_mode & S_IFMT) == (st.st_mode & S_IFMT));
    if (listed.bWhole) {
        Check(listed.st.st_size == st.st_size && listed.st.st_mode == st.st_mode);
    }
    struct stat again;
    Check(run.tree.GetAttr(st.st_ino, again) == 0);
    Check(std::memcmp(&again, &st, sizeof st) == 0);
}

// Reads at offsets and of lengths the script picks, each checked against
// the node's bytes.
void CheckReads(Run& run, Ino ino, const Node& node, std::vector<char>& buffer) {
    for (int nReads = 1 + run.script.Byte() % 4; nReads > 0; --nReads) {
        const std::uint8_t nHow = run.script.Byte();
        std::uint64_t nOffset = 0;
        switch (nHow % 8) {
        case 0:
            break;
        case 1:
            nOffset = node.nSize;
            break;
        case 2:
            nOffset = node.nSize + 1;
            break;
        case 3:
            nOffset = run.script.Word();
            break;
        case 4:
            nOffset = std::uint64_t{1} << 63;
            break;
        case 5:
            nOffset = ~std::uint64_t{0};
            break;
        default:
            nOffset = node.nSize == 0 ? 0 : run.script.Word() % (node.nSize + 1);
            break;
        }
        const std::size_t nCount =
            (nHow & 0x80) != 0 ? buffer.size() : (run.script.Byte() * 37u) % 4097u;
        std::size_t nGot = ~std::size_t{0};
        Check(run.tree.Read(ino, nOffset, nCount, buffer.data(), &nGot) == 0);
        const std::uint64_t nLeft = nOffset < node.nSize ? node.nSize - nOffset : 0;
        Check(nGot == std::min<std::uint64_t>(nLeft, nCount));
        Check(nGot == 0 || std::memcmp(buffer.data(), node.bytes.data() + nOffset, nGot) == 0);
        if (nOffset == 0) {
            // What the server would hand on: files of the same folder, each
            // once, never this one.
            std::set<Ino> ahead;
            for (const Ino next : run.tree.FilesAhead(ino, 0)) {
                const auto it = run.nodes.find(next);
                Check(it != run.nodes.end() && !it->second.bFolder);
                Check(node.folder != 0 && it->second.folder == node.folder);
                Check(next != ino && ahead.insert(next).second);
            }
        }
    }
}

// An inode number the script picks: near one the model knows, in another
// file's range, or any at all.
Ino PickIno(Run& run, const std::vector<Ino>& known) {
    const std::uint8_t nHow = run.script.Byte();
    if (nHow % 4 == 0) {
        return run.script.Word();
    }
    if (nHow % 4 == 1) {
        return (Ino{run.script.Byte()} << mountfs::CMountTree::kGroupShift) | run.script.Byte();
    }
    const Ino base = known[run.script.Byte() % known.size()];
    const Ino nDelta = run.script.Byte() % 16;
    return base + nDelta - 8; // wraps below 0 as inode numbers do
}

// Whatever is asked of an inode number outside the model is refused, and
// what is asked of one inside gives what the model says.
void CheckAnyIno(Run& run, Ino ino, std::vector<char>& buffer) {
    const auto it = run.nodes.find(ino);
    struct stat st;
    const int nAttr = run.tree.GetAttr(ino, st);
    std::size_t nGot = 0;
    const int nRead = run.tree.Read(ino, 0, buffer.size(), buffer.data(), &nGot);
    const int nOpen = run.tree.Open(ino);
    const int nLookup = run.tree.Lookup(ino, "manifest.jsonl", st);
    const std::vector<Ino> ahead = run.tree.FilesAhead(ino, 0);
    const int nOpenFolder = run.tree.OpenFolder(ino).nError;
    std::size_t nNames = 0;
    const int nList = run.tree.List(
        ino, run.script.Byte() % 4, false,
        [&](std::string_view, const struct stat&, bool, std::uint64_t) { return ++nNames < 4; });
    if (it == run.nodes.end()) {
        Check(nAttr != 0 && nRead != 0 && nOpen != 0 && nLookup != 0 && ahead.empty());
        Check(nOpenFolder != 0 && nList != 0 && nNames == 0);
        return;
    }
    Check(nAttr == 0);
    Check(it->second.bFolder ? nOpenFolder == 0 && nList == 0
                             : nOpenFolder == ENOTDIR && nList == ENOTDIR && nNames == 0);
    Check(it->second.bFolder ? nOpen == EISDIR && nRead != 0 : nOpen == 0 && nRead == 0);
    if (!it->second.bFolder) {
        Check(nLookup == ENOTDIR);
        Check(nGot == std::min<std::uint64_t>(it->second.nSize, buffer.size()));
        Check(nGot == 0 || std::memcmp(buffer.data(), it->second.bytes.data(), nGot) == 0);
    }
}

// One input: the data file in the memory file at path, served and walked.
void Exercise(const std::string& path, std::string_view data, bool bPartial, bool bTreeMode,
              CScript& script) {
    // The model: the entries as the library loads them, and what a dry
    // run of extract --all would write.
    std::vector<ResourceEntry> entries;
    CDataStream stream;
    const bool bLoaded = LoadDataStream(stream, path.c_str(), entries);
    const std::string loadProblem = bLoaded ? std::string() : GetErrorMessage();
    CResourceData resourceData;
    const bool bServed = (bLoaded || bPartial) && !resourceData.Open(stream).has_value();
    if (!bServed) {
        CloseStream(stream);
    }
    Expected expected;
    if (bServed) {
        ExtractionSettings settings;
        settings.bDryRun = true;
        settings.replaceOption = "--force";
        settings.ShownPath = [](std::string_view relative) { return std::string(relative); };
        CLandings landings(expected);
        Extract(-1, resourceData, CExtractionPlan(entries, resourceData), settings, landings);
        // The hashes made here from the input's bytes, as the mount must
        // make them through the read path.
        expected.manifest = ManifestHead(AbsoluteDataPath(path), data.size(), HashOfBytes(data));
        for (const auto& [j, relative] : expected.files) {
            expected.manifest +=
                ManifestRow(j, entries[j], relative,
                            HashOfBytes(data.substr(entries[j].nDataPos, entries[j].nSize)));
        }
    }

    // The mount, as one data file or as the one file of a tree.
    std::vector<std::string> reports;
    std::unique_ptr<mountfs::CMountTree> pTree;
    Ino top = mountfs::kRootIno;
    const std::string dir = "/proc/self/fd";
    const std::string leaf = path.substr(dir.size() + 1);
    if (bTreeMode) {
        pTree =
            std::make_unique<mountfs::CMountTree>(dir, std::vector<std::string>{path}, bPartial);
    } else {
        mountfs::CDataFolder::LoadResult loaded =
            mountfs::CMountTree::LoadRoot(path, path, bPartial);
        Check(loaded.problem == loadProblem || (!bServed && !loaded.problem.empty()));
        Check((loaded.pFolder != nullptr) == bServed);
        if (loaded.pFolder == nullptr) {
            return;
        }
        pTree = std::make_unique<mountfs::CMountTree>(std::move(loaded.pFolder));
    }
    mountfs::CMountTree& tree = *pTree;
    tree.SetReport([&](const std::string& shown, const std::string& text) {
        Check(shown == path);
        reports.push_back(text);
    });
    Run run{tree, script, {}};
    std::vector<char> buffer(std::size_t{1} << 16);

    if (bTreeMode) {
        run.nodes[mountfs::kRootIno] = {.bFolder = true};
        const std::vector<Listed> root = ListWhole(run, mountfs::kRootIno, 3);
        Check(root[2].name == leaf && root[1].st.st_ino == mountfs::kRootIno);
        struct stat st;
        Check(tree.Lookup(mountfs::kRootIno, leaf, st) == 0 && S_ISDIR(st.st_mode));
        top = st.st_ino;
        Check(top != mountfs::kRootIno && root[2].st.st_ino == top);
        const mountfs::CMountTree::FolderOpened opened = tree.OpenFolder(top);
        Check(opened.nError == (bServed ? 0 : EIO));
        // A file that fails to load is said once, however often it is asked for.
        Check(tree.OpenFolder(top).nError == opened.nError);
        Check(reports.size() == (loadProblem.empty() && bServed ? 0u : 1u));
        Check(reports.empty() || reports[0] == loadProblem || !bServed);
        reports.clear();
        if (!bServed) {
            return;
        }
    }
    run.nodes[top] = {.bFolder = true};

    // The model's tree: folders by name, files by name in each.
    std::map<std::string, std::map<std::string, std::size_t>> folders;
    std::set<std::size_t> landed;
    for (const auto& [j, relative] : expected.files) {
        const ResourceEntry& entry = entries[j];
        // extract writes exactly the resources whose data lies inside the file.
        Check(std::uint64_t{entry.nDataPos} + entry.nSize <= data.size());
        const std::size_t nSlash = relative.find('/');
        Check(nSlash != std::string::npos);
        Check(folders[relative.substr(0, nSlash)].emplace(relative.substr(nSlash + 1), j).second);
        landed.insert(j);
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
        Check(landed.count(j) == 1 ||
              std::uint64_t{entries[j].nDataPos} + entries[j].nSize > data.size());
    }

    // The top folder: the manifest and one folder per tag.
    const std::vector<Listed> topListing = ListWhole(run, top, 3 + folders.size());
    Check(topListing[1].st.st_ino == mountfs::kRootIno);
    const Node manifest = {.nSize = expected.manifest.size(), .bytes = expected.manifest};
    std::vector<std::pair<Ino, std::string>> tagFolders;
    bool bManifest = false;
    for (std::size_t k = 2; k < topListing.size(); ++k) {
        const Listed& listed = topListing[k];
        if (listed.name == kManifestName) {
            bManifest = true;
            CheckListedName(run, top, listed, manifest);
            run.nodes[listed.st.st_ino] = manifest;
            CheckReads(run, listed.st.st_ino, manifest, buffer);
            continue;
        }
        Check(folders.count(listed.name) == 1);
        CheckListedName(run, top, listed, {.bFolder = true});
        run.nodes[listed.st.st_ino] = {.bFolder = true};
        tagFolders.emplace_back(listed.st.st_ino, listed.name);
    }
    Check(bManifest);

    // Each tag folder: its files, their attributes and their bytes.
    for (const auto& [folderIno, name] : tagFolders) {
        const std::map<std::string, std::size_t>& files = folders[name];
        const std::vector<Listed> listing = ListWhole(run, folderIno, 2 + files.size());
        Check(listing[1].st.st_ino == top);
        for (std::size_t k = 2; k < listing.size(); ++k) {
            const auto it = files.find(listing[k].name);
            Check(it != files.end());
            const ResourceEntry& entry = entries[it->second];
            const Node node = {.nSize = entry.nSize,
                               .bytes = data.substr(entry.nDataPos, entry.nSize),
                               .folder = folderIno};
            CheckListedName(run, folderIno, listing[k], node);
            run.nodes[listing[k].st.st_ino] = node;
        }
        // Names that are not there: each file's with a byte more or less.
        for (const auto& [file, j] : files) {
            struct stat st;
            for (const std::string& other : {file + "~", file.substr(1)}) {
                if (files.count(other) == 0) {
                    Check(tree.Lookup(folderIno, other, st) == ENOENT);
                }
            }
        }
    }
    // Reads of the files in their listing's order (as a reader going
    // through the folders does, and so handed on ahead) and in others.
    std::vector<Ino> known;
    for (const auto& [ino, node] : run.nodes) {
        known.push_back(ino);
    }
    for (const auto& [ino, node] : run.nodes) {
        if (!node.bFolder && node.folder != 0) {
            CheckReads(run, ino, node, buffer);
        }
    }
    while (!script.Done()) {
        const Ino ino = PickIno(run, known);
        const auto it = run.nodes.find(ino);
        if (it != run.nodes.end() && !it->second.bFolder) {
            CheckReads(run, ino, it->second, buffer);
        }
        CheckAnyIno(run, ino, buffer);
    }
    // Nothing changed under the mount: nothing was said.
    Check(reports.empty());
    struct statvfs fs;
    tree.StatFs(fs);
    Check(fs.f_blocks == (data.size() + 4095) / 4096);
}

// The lowest descriptor that is free.
int LowestFreeFd() {
    const int nFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Check(nFd >= 0 && ::close(nFd) == 0);
    return nFd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static const CMemoryFile file("mounttree-fuzz");
    if (nSize < 3) {
        return 0;
    }
    const bool bPartial = (pData[0] & 1) != 0;
    const bool bTreeMode = (pData[0] & 2) != 0;
    const std::size_t nScript =
        std::min(static_cast<std::size_t>(pData[1] | pData[2] << 8), nSize - 3);
    CScript script(std::string_view(reinterpret_cast<const char*>(pData) + 3, nScript));
    const std::string_view data(reinterpret_cast<const char*>(pData) + 3 + nScript,
                                nSize - 3 - nScript);
    file.Fill(data.data(), data.size());
    const int nFreeFd = LowestFreeFd();
    Exercise(file.Path(), data, bPartial, bTreeMode, script);
    // Every descriptor the load and the mount took was given back.
    Check(LowestFreeFd() == nFreeFd);
    return 0;
}
