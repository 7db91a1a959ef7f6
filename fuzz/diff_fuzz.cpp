// Runs tagrove-cli diff on two versions of a data file made from the input
// and checks every line it reports against the pairing rule (PairResources,
// checked on its own by resourcepairs_fuzz) and the bytes of the two files:
// a pair is reported changed exactly when its size, code (up to its first
// NUL) or flags differ or, but for --no-content, the bytes both sides share
// differ, and the text says where and how many; added and removed come from
// the pairing; the counts and the exit
// status follow. A pair whose data would be compared but lies outside its
// file makes diff fail naming that file. The JSON form reports the same
// changes in the same order.
//
// Input: the first byte's low five bits give the number of resources, five
// bytes each, then the rest is the data pool, copied into both files (the
// new one with the pokes below). A resource's bytes:
//   0  bit 7: which version; bits 0-1 one of four tags, bits 2-4 one of
//      eight names (case pairs among them), bits 5-6 both set: unnamed
//   1  the data size, 0 to 255
//   2  where its data starts in the pool
//   3  bit 7: in the far copy of the pool, more than a block's gap away, so
//      that a block's partners take reads of their own; bits 0-1 one of four
//      codes (two alike up to their NUL); bits 2-3 one of four flag words
//   4  bits 0-4, a number N: when not 0, the N-th byte of its data is
//      changed in its version's file (and so in whatever else lies there)
#include "fuzz/fuzzrun.h"
#include "rules/resourcepairs.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kHeader = 64;
constexpr std::size_t kDescriptor = 20;
// The far copy of the pool lies this far behind the near one: past the
// 64 KiB gap that splits diff's read blocks.
constexpr std::size_t kFar = std::size_t{80} << 10;

struct Resource {
    ResourceEntry entry; // as the reader should load it
    std::size_t nPoke = 0;
};

// One version's file: header, table, names, the pool and, when a resource
// lies there, its far copy.
struct Version {
    std::vector<Resource> resources;
    std::vector<ResourceEntry> entries;
    std::string bytes;
};

void PutDword(std::string& bytes, std::size_t nPos, std::uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        bytes[nPos + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
}

Resource MakeResource(const std::uint8_t* p) {
    static const char* const kTags[] = {"TXMP", "SNDD", "WALL", "DOOR"};
    static const char* const kNames[] = {"wall", "Wall", "door", "a", "A", "x y", "", "b_07"};
    static const char kCodes[][5] = {"RSRC", "RSRD", {'R', 'S', 0, 'C', 0}, {'R', 'S', 0, 'D', 0}};
    static const std::uint32_t kFlags[] = {0, 2, 4, 0x80000000u};
    Resource resource;
    ResourceEntry& entry = resource.entry;
    std::memcpy(entry.szCode, kCodes[p[3] & 3], 4);
    entry.nFlags = kFlags[(p[3] >> 2) & 3];
    if ((p[0] & 0x60) == 0x60) {
        entry.nFlags |= kUnnamedFlag;
        std::memcpy(entry.szTag, "????", 4);
        std::memcpy(entry.szName, "???", 3);
    } else {
        std::memcpy(entry.szTag, kTags[p[0] & 3], 4);
        std::strcpy(entry.szName, kNames[(p[0] >> 2) & 7]);
    }
    entry.nSize = p[1];
    entry.nDataPos = p[2] + ((p[3] & 0x80) != 0 ? kFar : 0); // from the pool's start for now
    resource.nPoke = p[4] & 0x1F;
    return resource;
}

void Lay(Version& version, std::string_view pool, bool bFar) {
    const std::size_t nCount = version.resources.size();
    std::string names;
    std::vector<std::size_t> aNamePos(nCount, 0);
    const std::size_t nNames = kHeader + kDescriptor * nCount;
    for (std::size_t i = 0; i < nCount; ++i) {
        const ResourceEntry& entry = version.resources[i].entry;
        if (!IsUnnamed(entry)) {
            aNamePos[i] = nNames + names.size();
            names.append(entry.szTag, 4);
            names.append(entry.szName);
            names.push_back('\0');
        }
    }
    const std::size_t nPool = nNames + names.size();
    version.bytes.assign(nPool + (bFar ? kFar : 0) + pool.size(), '\0');
    PutDword(version.bytes, 20, static_cast<std::uint32_t>(nCount));
    PutDword(version.bytes, 32, 8); // data base 0: data offsets are positions
    PutDword(version.bytes, 40, 0); // so are name offsets
    version.bytes.replace(nNames, names.size(), names);
    version.bytes.replace(nPool, pool.size(), pool);
    if (bFar) {
        version.bytes.replace(nPool + kFar, pool.size(), pool);
    }
    for (std::size_t i = 0; i < nCount; ++i) {
        Resource& resource = version.resources[i];
        ResourceEntry& entry = resource.entry;
        entry.nDataPos += static_cast<std::uint32_t>(nPool);
        entry.nNamePos = static_cast<std::uint32_t>(aNamePos[i]);
        const std::size_t nDescriptor = kHeader + kDescriptor * i;
        version.bytes.replace(nDescriptor, 4, entry.szCode, 4);
        PutDword(version.bytes, nDescriptor + 4, entry.nDataPos);
        PutDword(version.bytes, nDescriptor + 8, entry.nNamePos);
        PutDword(version.bytes, nDescriptor + 12, entry.nSize);
        PutDword(version.bytes, nDescriptor + 16, entry.nFlags);
    }
    for (const Resource& resource : version.resources) {
        const std::size_t nPos = resource.entry.nDataPos + resource.nPoke - 1;
        if (resource.nPoke != 0 && nPos < version.bytes.size() && nPos >= nPool) {
            version.bytes[nPos] = static_cast<char>(version.bytes[nPos] ^ 0x5A);
        }
    }
    for (const Resource& resource : version.resources) {
        version.entries.push_back(resource.entry);
    }
}

bool Inside(const Version& version, const ResourceEntry& entry) {
    return std::uint64_t{entry.nDataPos} + entry.nSize <= version.bytes.size();
}

// What the model says of one pair: its sign, and for a changed pair the
// names of what differs, in the order diff gives them.
struct Change {
    char chSign = 0; // '+', '-', '~', or 0 for the same
    std::vector<std::string> differs;
    // Where the shared bytes differ, as the text tells it ("data from 4: 3
    // of 10 bytes differ"), or empty when it tells nothing of them.
    std::string where;
};

std::string_view Text(const char* sz, std::size_t nMax) {
    return {sz, ::strnlen(sz, nMax)};
}

Change Model(const Version& oldVersion, const Version& newVersion, const ResourcePair& pair,
             bool bContent) {
    Change change;
    if (pair.nOld == kNoEntry) {
        change.chSign = '+';
        return change;
    }
    if (pair.nNew == kNoEntry) {
        change.chSign = '-';
        return change;
    }
    const ResourceEntry& oldEntry = oldVersion.entries[pair.nOld];
    const ResourceEntry& newEntry = newVersion.entries[pair.nNew];
    if (oldEntry.nSize != newEntry.nSize) {
        change.differs.emplace_back("size");
    }
    if (Text(oldEntry.szCode, 4) != Text(newEntry.szCode, 4)) {
        change.differs.emplace_back("code");
    }
    if (oldEntry.nFlags != newEntry.nFlags) {
        change.differs.emplace_back("flags");
    }
    const std::uint32_t nCommon = std::min(oldEntry.nSize, newEntry.nSize);
    std::size_t nFirst = nCommon;
    std::size_t nBytes = 0;
    for (std::size_t i = 0; bContent && i < nCommon; ++i) {
        if (oldVersion.bytes[oldEntry.nDataPos + i] != newVersion.bytes[newEntry.nDataPos + i]) {
            nFirst = std::min(nFirst, i);
            ++nBytes;
        }
    }
    if (nBytes != 0) {
        change.differs.emplace_back("data");
    }
    const bool bSizes = oldEntry.nSize != newEntry.nSize;
    if (bContent && nCommon != 0 && (bSizes || nBytes != 0)) {
        change.where = "data from " + std::to_string(nFirst) + ": " + std::to_string(nBytes) +
                       (bSizes ? " of the common " : " of ") + std::to_string(nCommon) +
                       " bytes differ";
    }
    change.chSign = change.differs.empty() ? 0 : '~';
    return change;
}

// The text lines: one per change in the pairs' order, then the counts.
void CheckText(const Outcome& outcome, const Version& oldVersion, const Version& newVersion,
               const std::vector<ResourcePair>& pairs, const std::vector<Change>& changes) {
    std::size_t nCounts[4] = {}; // added, removed, changed, the same
    std::size_t nStart = 0;
    auto nextLine = [&] {
        const std::size_t nEnd = outcome.out.find('\n', nStart);
        Check(nEnd != std::string::npos);
        const std::string line = outcome.out.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        return line;
    };
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const Change& change = changes[n];
        if (change.chSign == 0) {
            ++nCounts[3];
            continue;
        }
        const bool bAdded = change.chSign == '+';
        const ResourceEntry& entry =
            bAdded ? newVersion.entries[pairs[n].nNew] : oldVersion.entries[pairs[n].nOld];
        std::string expected = {change.chSign, '\t'};
        expected.append(TagText(entry)).append("\t").append(NameText(entry)).append("\t");
        const std::string line = nextLine();
        Check(line.starts_with(expected));
        const std::string what = line.substr(expected.size());
        if (change.chSign != '~') {
            ++nCounts[bAdded ? 0 : 1];
            Check(what == "size " + std::to_string(entry.nSize));
            continue;
        }
        ++nCounts[2];
        // "size 10 -> 12, code 'AB' -> 'AC', data from 1: 2 of the common 10
        // bytes differ": the first word of each part, and where the data
        // differs whole.
        std::vector<std::string> differs;
        std::string last;
        for (std::size_t nPart = 0; nPart <= what.size();) {
            const std::size_t nEnd = std::min(what.find(", ", nPart), what.size());
            last = what.substr(nPart, nEnd - nPart);
            differs.push_back(last.substr(0, last.find(' ')));
            nPart = nEnd + 2;
        }
        std::vector<std::string> expectedWords = change.differs;
        std::erase(expectedWords, "data");
        if (!change.where.empty()) {
            expectedWords.emplace_back("data");
            Check(last == change.where);
        }
        Check(differs == expectedWords);
    }
    Check(nextLine() == std::to_string(nCounts[0]) + " added, " + std::to_string(nCounts[1]) +
                            " removed, " + std::to_string(nCounts[2]) + " changed, " +
                            std::to_string(nCounts[3]) + " the same");
    Check(nStart == outcome.out.size());
    Check(outcome.nStatus == (nCounts[0] + nCounts[1] + nCounts[2] == 0 ? 0 : 1));
    Check(outcome.err.empty());
}

// The JSON array: the same changes in the same order, each with its
// "differs".
void CheckJson(const Outcome& outcome, const std::vector<Change>& changes, int nTextStatus) {
    Check(outcome.nStatus == nTextStatus && outcome.err.empty());
    const std::string_view out = outcome.out;
    Check(out.starts_with("[") && out.ends_with("]\n"));
    std::size_t nAt = 0;
    for (const Change& change : changes) {
        if (change.chSign == 0) {
            continue;
        }
        const char* szKind = change.chSign == '+'   ? "added"
                             : change.chSign == '-' ? "removed"
                                                    : "changed";
        const std::string object = std::string("{\"change\":\"") + szKind + "\"";
        nAt = out.find("{\"change\":\"", nAt);
        Check(nAt != std::string_view::npos && out.substr(nAt).starts_with(object));
        nAt += object.size();
        if (change.chSign == '~') {
            std::string differs = ",\"differs\":[";
            for (std::size_t i = 0; i < change.differs.size(); ++i) {
                differs.append(i == 0 ? "\"" : ",\"").append(change.differs[i]).append("\"");
            }
            differs.append("]");
            const std::size_t nDiffers = out.find(",\"differs\":[", nAt);
            Check(nDiffers != std::string_view::npos && out.substr(nDiffers).starts_with(differs) &&
                  nDiffers < out.find("{\"change\":\"", nAt));
        }
    }
    Check(out.find("{\"change\":\"", nAt) == std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize == 0) {
        return 0;
    }
    static const CMemoryFile oldFile("diff-fuzz-old");
    static const CMemoryFile newFile("diff-fuzz-new");

    const std::size_t nCount = std::min<std::size_t>(pData[0] & 31, (nSize - 1) / 5);
    Version versions[2];
    for (std::size_t i = 0; i < nCount; ++i) {
        const Resource resource = MakeResource(pData + 1 + 5 * i);
        versions[pData[1 + 5 * i] >> 7].resources.push_back(resource);
    }
    const std::string_view pool(reinterpret_cast<const char*>(pData) + 1 + 5 * nCount,
                                nSize - 1 - 5 * nCount);
    Version& oldVersion = versions[0];
    Version& newVersion = versions[1];
    // Most inputs make small files: the far copy is there only for those
    // that use it.
    bool bFar = false;
    for (const Version& version : versions) {
        for (const Resource& resource : version.resources) {
            bFar = bFar || resource.entry.nDataPos >= kFar;
        }
    }
    Lay(oldVersion, pool, bFar);
    Lay(newVersion, pool, bFar);
    oldFile.Fill(oldVersion.bytes.data(), oldVersion.bytes.size());
    newFile.Fill(newVersion.bytes.data(), newVersion.bytes.size());

    const std::vector<ResourcePair> pairs = PairResources(oldVersion.entries, newVersion.entries);
    // The pairs whose data diff reads: both sides there, sharing some
    // length. One of them outside its file is a failure of that file.
    std::string outside; // the start of the message that says so, or empty
    for (const ResourcePair& pair : pairs) {
        if (pair.nOld == kNoEntry || pair.nNew == kNoEntry || !outside.empty()) {
            continue;
        }
        const ResourceEntry& oldEntry = oldVersion.entries[pair.nOld];
        const ResourceEntry& newEntry = newVersion.entries[pair.nNew];
        if (std::min(oldEntry.nSize, newEntry.nSize) == 0) {
            continue;
        }
        if (!Inside(oldVersion, oldEntry)) {
            outside = "tagrove-cli: " + oldFile.Path() + ": the data of resource " +
                      std::to_string(pair.nOld) + " ";
        } else if (!Inside(newVersion, newEntry)) {
            outside = "tagrove-cli: " + newFile.Path() + ": the data of resource " +
                      std::to_string(pair.nNew) + " ";
        }
    }

    for (const bool bContent : {true, false}) {
        std::vector<std::string> args = {"diff", oldFile.Path(), newFile.Path(), "--types",
                                         FuzzTypesPath()};
        if (!bContent) {
            args.emplace_back("--no-content");
        }
        const Outcome text = RunInProcess(args);
        if (bContent && !outside.empty()) {
            // Nothing is reported of a pair before the failure, and the
            // message names the file and the first resource outside it.
            Check(text.nStatus == 2 && text.out.empty() && text.err.starts_with(outside));
            continue;
        }
        std::vector<Change> changes;
        for (const ResourcePair& pair : pairs) {
            changes.push_back(Model(oldVersion, newVersion, pair, bContent));
        }
        CheckText(text, oldVersion, newVersion, pairs, changes);
        args.insert(args.end(), {"--format", "json"});
        CheckJson(RunInProcess(args), changes, text.nStatus);
    }
    return 0;
}
