// diff: what changed between two versions of a data file.
//
// Resources are paired by the shared rule (rules/resourcepairs.h); a pair
// differs in its size, code or flags (CompareEntries) or, unless
// --no-content, in its bytes. The bytes of pairs of one size are compared
// through the one read path in blocks of the old file's neighbouring
// resources (datablocks.h), each block's partners read from the new file in
// one read where they lie together, the blocks on as many threads as there
// are cores.
#include "base/iobuffer.h"
#include "base/threads.h"
#include "rules/datachange.h"
#include "rules/extraction.h"
#include "rules/resourcepairs.h"
#include "rules/resourcepick.h"
#include "rules/resourcerules.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/datablocks.h"
#include "tools/cli/listrows.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace cli {
namespace {

// In the order of kDiffFormats.
enum class DiffFormat { kText, kJson, kJsonl };

// What the command line asks for, with two fields that only diff -r sets. DiffFiles takes it as
// const, so with -r one copy serves all the threads that compare files at once.
struct DiffOptions {
    DiffFormat format = DiffFormat::kText;
    bool bNoHeader = false;
    bool bNoContent = false;
    // Drops the output but not the work: the comparison still runs as far as it must to find the
    // exit status, in the table form and in the content form alike.
    bool bBrief = false;
    std::vector<std::string> tags;
    std::vector<std::string> names;
    bool bMatchCase = false;
    // Kept as the text given, because its presence counts as well as its value. Without it the
    // context is 3 lines and nothing asks for content; "-U 0" gives no context lines but still
    // turns the content form on (ShowsContent).
    std::optional<std::string> context; // -U N
    bool bText = false;
    bool bHex = false;
    // Set by -r, bound to no option: a file of the folders that holds no
    // resource of a --tag or --name has nothing to show, which is no fault.
    bool bPicksMayMiss = false;
    // Set by -r, bound to no option: the threads one pair of files is
    // compared on; 0 for every usable core.
    unsigned nFileThreads = 0;
};

// One side of the comparison: DiffFiles fills entries and data in one load, and everything after
// works by index into entries.
struct Version {
    // A reference, not a copy: the string handed to DiffFiles must outlive the Version, and so
    // must the path that diff -r joins for each pair of files.
    const std::string& path;
    std::vector<ResourceEntry> entries;
    CResourceData data;
};

// The data of every pair, compared over the length both sides share: the
// pairs whose shared bytes differ get kDiffersData, and every compared pair
// its DataDifference in aWhere (by pair). False on trouble (written).
bool CompareData(const Context& ctx, Version& oldVersion, Version& newVersion,
                 const std::vector<ResourcePair>& pairs, unsigned nJobs,
                 std::vector<unsigned>& aDiffers, std::vector<DataDifference>& aWhere) {
    // From an index in OLD to the index of its partner in NEW. Only pairs that are really compared
    // are entered, and only those reach the blocks below, so kNoEntry is never looked up there.
    std::vector<std::size_t> partnerOfOld(oldVersion.entries.size(), kNoEntry);
    std::vector<std::size_t> compared;
    bool bOk = true;
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const ResourcePair& pair = pairs[n];
        if (pair.nOld == kNoEntry || pair.nNew == kNoEntry) {
            continue;
        }
        // With an empty side there is nothing to read, so the pair stays out of the blocks. {0, 0}
        // still marks it as compared; a resource that grew from 0 to 5 bytes is reported by its
        // size alone, because TellsWhere wants a common length above 0.
        if (std::min(oldVersion.entries[pair.nOld].nSize, newVersion.entries[pair.nNew].nSize) ==
            0) {
            aWhere[n] = {0, 0};
            continue;
        }
        for (const auto& [pVersion, j] :
             {std::pair{&oldVersion, pair.nOld}, {&newVersion, pair.nNew}}) {
            // Both sides of every pair are checked before anything is read, and the loop goes on
            // after a fault, so one run reports each resource whose data is not inside its file.
            // The function then stops before planning blocks over such positions.
            if (const DataResult problem = pVersion->data.CheckInside(pVersion->entries[j])) {
                ReportFileProblem(ctx, pVersion->path, ResourceDataProblemText(j, *problem));
                bOk = false;
            }
        }
        partnerOfOld[pair.nOld] = pair.nNew;
        compared.push_back(pair.nOld);
    }
    if (!bOk) {
        return false;
    }
    const std::vector<ResourceEntry>& oldEntries = oldVersion.entries;
    const std::vector<ResourceEntry>& newEntries = newVersion.entries;
    // Another name for the same vector, not a copy: from the sort on, compared is in reading order
    // and each block is a range of places in it. It must not be reordered once the blocks are
    // planned.
    std::vector<std::size_t>& order = compared;
    SortForReading(oldEntries, order);
    const std::vector<DataBlock> blocks = PlanBlocks(oldEntries, order);
    struct BlockResult {
        DataResult oldProblem;
        DataResult newProblem;
    };
    // One slot per block, filled by the thread that works on the block and looked at in emit.
    // Threads write no messages themselves, so what is reported does not depend on which thread
    // finishes first.
    std::vector<BlockResult> results(blocks.size());
    // What each thread of the run reads into, kept from block to block.
    struct Buffers {
        IoBuffer oldBytes;
        IoBuffer newBytes;
    };
    // No more workers than blocks are needed, and nWorker picks the slot, so two threads never
    // share a buffer. With 3 blocks and 8 jobs there are 3 pairs of buffers.
    std::vector<Buffers> workers(std::min<std::size_t>(nJobs, blocks.size()));
    auto work = [&](std::size_t b, unsigned nWorker) {
        auto& [oldBytes, newBytes] = workers[nWorker];
        const DataBlock& block = blocks[b];
        BlockResult& result = results[b];
        // The assignment is meant: an empty result is success, and a problem is kept for emit
        // while the rest of the block is left uncompared.
        if ((result.oldProblem = ReadBlock(oldVersion.data, block, oldBytes))) {
            return;
        }
        // The partners' data in one read when it lies as close together as
        // the old block's; else one read each.
        std::uint64_t nNewStart = UINT64_MAX;
        std::uint64_t nNewEnd = 0;
        // The smallest start and largest end over all partners, so their order in the new file
        // does not matter. The end is summed in 64 bits, since a 32-bit position plus a 32-bit
        // size can pass 32 bits.
        for (std::size_t k = block.nFirst; k < block.nEnd; ++k) {
            const ResourceEntry& partner = newEntries[partnerOfOld[order[k]]];
            nNewStart = std::min<std::uint64_t>(nNewStart, partner.nDataPos);
            nNewEnd =
                std::max<std::uint64_t>(nNewEnd, std::uint64_t{partner.nDataPos} + partner.nSize);
        }
        // The span may be as long as the old block plus one permitted gap. For an old block of
        // 1000 bytes, partners spread over 1000 + kMaxGap bytes are still read together; one byte
        // more and each is read alone, so a few scattered partners do not pull in most of the
        // file.
        const bool bOneRead = nNewEnd - nNewStart <= std::uint64_t{block.nSize} + kMaxGap;
        // Used only when bOneRead holds; a span too wide for that may also be too wide for the
        // narrowing cast here. The zeros stand where a planned block has its range of resources,
        // as this one is only a place to read.
        const DataBlock newBlock = {static_cast<std::uint32_t>(nNewStart),
                                    static_cast<std::uint32_t>(nNewEnd - nNewStart), 0, 0};
        if (bOneRead && (result.newProblem = ReadBlock(newVersion.data, newBlock, newBytes))) {
            return;
        }
        for (std::size_t k = block.nFirst; k < block.nEnd; ++k) {
            const std::size_t i = order[k];
            const ResourceEntry& oldEntry = oldEntries[i];
            const ResourceEntry& newEntry = newEntries[partnerOfOld[i]];
            const char* pNew = nullptr;
            if (bOneRead) {
                // Positions in the entries count from the start of the file and the buffer starts
                // at nNewStart: a partner at 5200 in a span from 5000 begins at byte 200.
                pNew = newBytes.data() + (newEntry.nDataPos - nNewStart);
            } else if ((result.newProblem =
                            ReadBlock(newVersion.data, {newEntry.nDataPos, newEntry.nSize, 0, 0},
                                      newBytes))) {
                return;
            } else {
                // A partner read alone begins at the start of newBytes, which the next partner
                // overwrites. The comparison below therefore has to finish before the loop goes
                // on.
                pNew = newBytes.data();
            }
            // pairs[i] is old entry i's
            aWhere[i] = CompareBytes(oldBytes.data() + (oldEntry.nDataPos - block.nPos), pNew,
                                     std::min(oldEntry.nSize, newEntry.nSize));
            // Each old entry is in one pair and its pair has the same index, so threads at work on
            // different blocks write different elements and need no lock. The bit is added to
            // those CompareEntries has already set, so DiffFiles must run that step first.
            if (aWhere[i].nBytes != 0) {
                aDiffers[i] |= kDiffersData;
            }
        }
    };
    bool bFailed = false;
    // Takes the blocks in their order and reports the first trouble only. Later blocks often fail
    // for the same reason, and one message for the file is enough to give up on the comparison.
    auto emit = [&](std::size_t b) {
        if (bFailed) {
            return;
        }
        if (results[b].oldProblem) {
            ReportFileProblem(ctx, oldVersion.path, results[b].oldProblem->text);
            bFailed = true;
        } else if (results[b].newProblem) {
            ReportFileProblem(ctx, newVersion.path, results[b].newProblem->text);
            bFailed = true;
        }
    };
    RunInOrder(blocks.size(), nJobs, work, emit);
    return !bFailed;
}

// A pair whose bytes were not compared: added, removed, or --no-content.
constexpr DataDifference kUncompared{UINT64_MAX, 0};

// Whether the row tells where the data differs: the bytes were compared,
// they or the sizes differ, and the two share some length to compare.
bool TellsWhere(const ResourceEntry& oldEntry, const ResourceEntry& newEntry,
                const DataDifference& where, unsigned nDiffers) {
    // A difference in size is enough even when the shared bytes agree: 10 bytes that grew to 12 by
    // appending say that 0 of the common 10 bytes differ. A change of code or flags alone says
    // nothing about data.
    return where.nFirst != kUncompared.nFirst && (nDiffers & (kDiffersData | kDiffersSize)) != 0 &&
           std::min(oldEntry.nSize, newEntry.nSize) != 0;
}

// "size 10 -> 12, code 'AB' -> 'AC', flags 0x00000000 -> 0x00000002, data
// from 4: 3 of the common 10 bytes differ" ("of 10 bytes" when the sizes are
// the same).
std::string DifferenceText(const ResourceEntry& oldEntry, const ResourceEntry& newEntry,
                           unsigned nDiffers, const DataDifference& where) {
    std::string text;
    // Puts the comma before each piece but the first, so the parts below can be present or absent
    // in any combination.
    auto add = [&](std::initializer_list<std::string_view> pieces) {
        text.append(text.empty() ? "" : ", ");
        text.append(Concat(pieces));
    };
    if ((nDiffers & kDiffersSize) != 0) {
        add({"size ", NumberText(oldEntry.nSize), " -> ", NumberText(newEntry.nSize)});
    }
    if ((nDiffers & kDiffersCode) != 0) {
        add({"code ", Quoted(CodeText(oldEntry)), " -> ", Quoted(CodeText(newEntry))});
    }
    if ((nDiffers & kDiffersFlags) != 0) {
        // Ten characters hold "0x" and eight digits with no terminator. The view is bounded by
        // what PutHex32 returns, so these arrays must not be used as C strings.
        char szOld[10];
        char szNew[10];
        add({"flags ", std::string_view(szOld, PutHex32(szOld, oldEntry.nFlags)), " -> ",
             std::string_view(szNew, PutHex32(szNew, newEntry.nFlags))});
    }
    if (TellsWhere(oldEntry, newEntry, where, nDiffers)) {
        // Only the length both sides have was compared, so it is the total that the count of
        // differing bytes refers to: with sizes 10 and 12, "3 of the common 10 bytes differ".
        const std::uint32_t nCommon = std::min(oldEntry.nSize, newEntry.nSize);
        add({"data from ", NumberText(where.nFirst), ": ", NumberText(where.nBytes),
             (nDiffers & kDiffersSize) != 0 ? " of the common " : " of ", NumberText(nCommon),
             " bytes differ"});
    } else if ((nDiffers & kDiffersData) != 0) {
        add({"data"});
    }
    return text;
}

// "+", "-" or "~", a tab, the tag, a tab, the name, a tab and what differs
// (the size alone for an added or removed resource).
void WriteTextLine(COutput& output, char chSign, const ResourceEntry& entry,
                   std::string_view what) {
    // The row is written straight through p with no check on the way, so the room asked for has to
    // cover the longest case: tag and name at their widest once escaped, what as it is, and the
    // sign, three tabs and line feed, which take five of the 8 bytes.
    char* p = output.Room(ShownRoom(4 + 32) + what.size() + 8);
    *p++ = chSign;
    *p++ = '\t';
    p = PutEscaped(p, TagText(entry));
    *p++ = '\t';
    p = PutEscaped(p, NameText(entry));
    *p++ = '\t';
    // Copied without escaping, unlike the tag and name: the callers build it from fixed words,
    // numbers and text already passed through Quoted.
    p = PutText(p, what);
    *p++ = '\n';
    output.Written(p);
}

// The change's object, after szBefore (what separates it from the one before).
void WriteJsonChange(COutput& output, const char* szBefore, const char* szChange,
                     CListWriter& oldRows, CListWriter& newRows, const ResourcePair& pair,
                     unsigned nDiffers, const DataDifference& where, const Version& oldVersion,
                     const Version& newVersion) {
    output.Append(Concat({szBefore, "{\"change\":\"", szChange, "\",\"old\":"}));
    // Both list writers append to this same output, so the order of the calls is the order in the
    // JSON text. A side without a resource has no index to give its writer and becomes null.
    pair.nOld == kNoEntry ? output.Append("null") : oldRows.JsonObject(pair.nOld);
    output.Append(",\"new\":");
    pair.nNew == kNoEntry ? output.Append("null") : newRows.JsonObject(pair.nNew);
    if (pair.nOld != kNoEntry && pair.nNew != kNoEntry) {
        // Gathers the names with their quotes and commas: a pair with kDiffersSize and
        // kDiffersData set gives "size","data", in this fixed order whatever set the bits first.
        std::string differs;
        for (const auto& [nBit, szName] : {std::pair{kDiffersSize, "size"},
                                           {kDiffersCode, "code"},
                                           {kDiffersFlags, "flags"},
                                           {kDiffersData, "data"}}) {
            if ((nDiffers & nBit) != 0) {
                differs.append(Concat({differs.empty() ? "\"" : ",\"", szName, "\""}));
            }
        }
        output.Append(Concat({",\"differs\":[", differs, "]"}));
        // The flags are plain decimal numbers here, where the text form shows them in hex, because
        // JSON has no hex numbers.
        if ((nDiffers & kDiffersFlags) != 0) {
            output.Append(
                Concat({",\"old_flags\":", NumberText(oldVersion.entries[pair.nOld].nFlags),
                        ",\"new_flags\":", NumberText(newVersion.entries[pair.nNew].nFlags)}));
        }
        const ResourceEntry& oldEntry = oldVersion.entries[pair.nOld];
        const ResourceEntry& newEntry = newVersion.entries[pair.nNew];
        output.Append(Concat({",\"old_size\":", NumberText(oldEntry.nSize),
                              ",\"new_size\":", NumberText(newEntry.nSize)}));
        // The same test as in DifferenceText, so JSON has these two members exactly when the text
        // tells where the data differs. A reader must expect them to be absent, for instance with
        // --no-content.
        if (TellsWhere(oldEntry, newEntry, where, nDiffers)) {
            output.Append(Concat({",\"first_difference\":", NumberText(where.nFirst),
                                  ",\"bytes_differing\":", NumberText(where.nBytes)}));
        }
    }
    output.Append("}");
}

// Whether the command shows the change itself: resources are picked, or a
// form of it is asked for. --tag alone only narrows the rows.
bool ShowsContent(const CArguments& arguments, const DiffOptions& options) {
    // The first two operands are the files, so a third is a RESOURCE. For -U it is the presence
    // that is tested, so -U 0 counts too.
    return arguments.Positionals().size() > 2 || !options.names.empty() || options.bText ||
           options.bHex || options.context;
}

// The pairs the RESOURCE operands, --tag and --name pick, by extract's rule
// (rules/resourcepick.h): an INDEX of OLD; a TAG/NAME, a tag or a name
// pattern on either side, so that an added resource can be picked. Every
// pair when none is given. Nothing and bFailed when a pick finds nothing
// (written).
std::vector<std::size_t> PickPairs(const Context& ctx, const DiffOptions& options,
                                   const std::vector<std::string>& resources,
                                   const std::vector<ResourcePair>& pairs,
                                   const std::array<const CExtractionPlan*, 2>& plans,
                                   bool& bFailed) {
    // Told apart from picks that match nothing: without any pick every pair is taken, while a pick
    // that finds nothing is an error, or with -r an empty result.
    const bool bAll = resources.empty() && options.tags.empty() && options.names.empty();
    const TagAndNamePicks asked{
        .tags = options.tags, .names = options.names, .bMatchCase = options.bMatchCase};
    // Each side is matched on its own: aChosen has a mark per entry, and aTagFound and aNameFound
    // one per tag and per pattern, so that below a pick counts as missing only when both sides
    // lack it.
    const std::array<PickedResources, 2> sides = {PickByTagAndName(plans[0]->Entries(), asked),
                                                  PickByTagAndName(plans[1]->Entries(), asked)};
    // pairs[i] is old entry i's; NEW's entries are found through their pairs.
    std::vector<std::size_t> pairOfNew(plans[1]->Entries().size(), kNoEntry);
    // One mark per pair, so a resource named by several picks, or matched on both sides, is still
    // shown once.
    std::vector<char> chosen(pairs.size(), 0);
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const ResourcePair& pair = pairs[n];
        if (pair.nNew != kNoEntry) {
            pairOfNew[pair.nNew] = n;
        }
        // If OLD holds A and B and NEW holds B and C, the pairs are A alone, B with B, and C
        // alone. Entry 0 of NEW then belongs to pair 1 and entry 1 to pair 2, which is why NEW
        // needs the table while OLD's own indexes serve as they are.
        chosen[n] = (pair.nOld != kNoEntry && sides[0].aChosen[pair.nOld] != 0) ||
                    (pair.nNew != kNoEntry && sides[1].aChosen[pair.nNew] != 0);
    }
    for (const std::string& resource : resources) {
        // OLD is searched first, so a TAG/NAME present on both sides resolves through OLD. The
        // loop does not stop at a failure: every operand that cannot be found gets its message in
        // one run.
        FoundResource found = FindResource(*plans[0], resource);
        if (found.nIndex) {
            // The index of an old entry is also the index of its pair, so no table is needed on
            // this side.
            chosen[*found.nIndex] = 1;
        } else if (FormOfResource(resource) == ResourceForm::kPath &&
                   (found = FindResource(*plans[1], resource)).nIndex) {
            chosen[pairOfNew[*found.nIndex]] = 1;
        } else {
            // When the path was looked up in NEW as well, found was assigned again and the message
            // is that of the second search. An INDEX is not tried in NEW, since it means a place
            // in OLD's table.
            Failure(ctx, found.problem);
            bFailed = true;
        }
    }
    // With -r, a file of the folders that holds no resource of a --tag or
    // --name has nothing to show.
    for (std::size_t t = 0; t < options.tags.size() && !options.bPicksMayMiss; ++t) {
        // A tag on one side only is no failure: its resources were added or removed, which is just
        // what is to be shown.
        if (sides[0].aTagFound[t] == 0 && sides[1].aTagFound[t] == 0) {
            Failure(ctx, NoTagText(options.tags[t]));
            bFailed = true;
        }
    }
    for (std::size_t p = 0; p < options.names.size() && !options.bPicksMayMiss; ++p) {
        if (sides[0].aNameFound[p] == 0 && sides[1].aNameFound[p] == 0) {
            Failure(ctx, NoNameMatchText(options.names[p]));
            bFailed = true;
        }
    }
    // Collected in pair order, so the output follows OLD's table and then the added resources, not
    // the order in which the picks were typed.
    std::vector<std::size_t> picked;
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        if (bAll || chosen[n] != 0) {
            picked.push_back(n);
        }
    }
    return picked;
}

// The change of each picked pair that differs: its line or hex diff, or,
// when only its code or flags differ, its row. The exit status.
int WriteContent(const Context& ctx, const DiffOptions& options, const CArguments& arguments,
                 Version& oldVersion, Version& newVersion, const std::vector<ResourcePair>& pairs) {
    std::size_t nContext = 3;
    if (options.context) {
        // Parsed here and not with the options, so text that is no number gets a message naming
        // -U. Zero is accepted; above 1000000 is refused, which also keeps the value well within
        // size_t.
        const std::optional<std::uint64_t> nGiven = ParseIndex(*options.context);
        if (!nGiven || *nGiven > 1000000) {
            return UsageError(ctx, Concat({"-U needs a number of lines, 0 or more, not ",
                                           Quoted(*options.context)}));
        }
        nContext = static_cast<std::size_t>(*nGiven);
    }
    if (options.bText && options.bHex) {
        return UsageError(ctx, "give --text or --hex, not both");
    }
    if (options.format != DiffFormat::kText || options.bNoContent) {
        return UsageError(ctx, "the change itself is shown as text, with its bytes: no --format "
                               "json, no --no-content");
    }
    // The plans give each resource the path it has for extract. Picks are looked up in them and
    // labels made from them, so a path read from a label can be given back as a RESOURCE.
    const CExtractionPlan oldPlan(oldVersion.entries, oldVersion.data);
    const CExtractionPlan newPlan(newVersion.entries, newVersion.data);
    bool bFailed = false;
    const std::vector<std::string> resources(arguments.Positionals().begin() + 2,
                                             arguments.Positionals().end());
    const std::vector<std::size_t> picked =
        PickPairs(ctx, options, resources, pairs, {&oldPlan, &newPlan}, bFailed);
    // PickPairs has already written what was wrong. Leaving before any output exists means a bad
    // pick never yields half a diff.
    if (bFailed) {
        return kExitUsage;
    }
    COutput output(ctx.pOut);
    IoBuffer oldBytes;
    IoBuffer newBytes;
    bool bDiffer = false;
    // Whether the resource's data can be read (false: written), and its
    // label, "FILE:TAG/NAME".
    auto check = [&](const Version& version, const CExtractionPlan& plan, std::size_t j,
                     std::string& label) {
        // Set before the early return, so a side without a resource keeps /dev/null as its label,
        // as diff does for a file that was added or deleted.
        label = "/dev/null";
        if (j == kNoEntry) {
            return true;
        }
        label = Concat({version.path, ":", plan.PathOf(j).Joined()});
        if (const DataResult problem = version.data.CheckInside(version.entries[j])) {
            ReportFileProblem(ctx, version.path, ResourceDataProblemText(j, *problem));
            return false;
        }
        return true;
    };
    // The first nLimit bytes of the resource's data (none without it), in
    // place of what bytes held. False on trouble (written).
    auto read = [&](Version& version, std::size_t j, std::uint32_t nLimit, IoBuffer& bytes) {
        bytes.clear();
        if (j == kNoEntry) {
            return true;
        }
        const ResourceEntry& entry = version.entries[j];
        const std::uint32_t nSize = std::min(entry.nSize, nLimit);
        // Nothing to read for an empty resource: bytes was cleared above, so the caller sees an
        // empty text and not the previous resource's data.
        if (nSize == 0) {
            return true;
        }
        if (const DataResult problem =
                ReadBlock(version.data, {entry.nDataPos, nSize, 0, 0}, bytes)) {
            ReportFileProblem(ctx, version.path, problem->text);
            return false;
        }
        // The callers take size() as the length of the data, so it is set to exactly the bytes
        // asked for: the whole resource, or its first nLimit bytes when only a sample is wanted.
        bytes.resize(nSize);
        return true;
    };
    // A side of a hex diff, read as it goes.
    auto side = [&](Version& version, std::size_t j) {
        ByteSide byteSide;
        // The side of an added or removed resource is left as constructed, without a read
        // function.
        if (j == kNoEntry) {
            return byteSide;
        }
        const ResourceEntry& entry = version.entries[j];
        byteSide.nSize = entry.nSize;
        // The entry is copied into the function, but ctx and version are held by reference: the
        // result may be used only while both live, as it is in the loop below.
        byteSide.read = [&ctx, &version, entry](std::uint64_t nOffset, char* p,
                                                std::size_t nCount) {
            // The hex diff asks for pieces by offset, so a large binary resource is never held
            // whole. Fewer bytes than asked for, with no problem given, is treated as a file that
            // changed under the reader and fails like any read error.
            const CResourceData::Read got = version.data.ReadAt(entry, nOffset, {p, nCount});
            if (got.problem || got.nRead != nCount) {
                ReportFileProblem(ctx, version.path,
                                  got.problem ? got.problem->text : kChangedText);
                return false;
            }
            return true;
        };
        return byteSide;
    };
    // Enough of each side to tell text from binary without reading a large
    // binary resource whole.
    constexpr std::uint32_t kSample = 65536;
    const ChangeSink sink = [&](std::string_view text) { output.Append(text); };
    // With --brief the hex comparison still has to run, since its result says whether the data is
    // the same; only its text is thrown away.
    const ChangeSink nowhere = [](std::string_view) {};
    std::string oldLabel;
    std::string newLabel;
    for (const std::size_t n : picked) {
        const ResourcePair& pair = pairs[n];
        // Both labels must be made and both sides checked before the first read. On failure the
        // changes of earlier pairs are flushed, so what was already found is not lost, and the
        // status is that of trouble, not of a difference.
        if (!check(oldVersion, oldPlan, pair.nOld, oldLabel) ||
            !check(newVersion, newPlan, pair.nNew, newLabel)) {
            output.Flush();
            return kExitUsage;
        }
        // --text and --hex decide without looking at the data. Otherwise both samples have to look
        // like text: one binary side makes the whole pair a hex diff.
        bool bAsText = options.bText;
        if (!options.bText && !options.bHex) {
            if (!read(oldVersion, pair.nOld, kSample, oldBytes) ||
                !read(newVersion, pair.nNew, kSample, newBytes)) {
                output.Flush();
                return kExitUsage;
            }
            bAsText = LooksLikeText({oldBytes.data(), oldBytes.size()}) &&
                      LooksLikeText({newBytes.data(), newBytes.size()});
        }
        const ChangeLabels labels{oldLabel, newLabel};
        bool bSameData = false;
        if (bAsText) {
            // Replaces the samples with the whole data, as UINT32_MAX limits nothing. A line diff
            // needs both sides in memory at once, unlike the hex diff.
            if (!read(oldVersion, pair.nOld, UINT32_MAX, oldBytes) ||
                !read(newVersion, pair.nNew, UINT32_MAX, newBytes)) {
                output.Flush();
                return kExitUsage;
            }
            const std::string_view oldData(oldBytes.data(), oldBytes.size());
            const std::string_view newData(newBytes.data(), newBytes.size());
            bSameData = oldData == newData;
            // Equal texts are not handed on: the comparison just made settles that, and with
            // --brief no one would see the lines.
            if (!bSameData && !options.bBrief) {
                WriteLineDiff(oldData, newData, labels, nContext, sink);
            }
        } else {
            const HexResult result =
                WriteHexDiff(side(oldVersion, pair.nOld), side(newVersion, pair.nNew), labels,
                             nContext, options.bBrief ? nowhere : sink);
            if (result == HexResult::kFailed) {
                output.Flush();
                return kExitUsage;
            }
            bSameData = result == HexResult::kSame;
        }
        // A resource on one side only is a difference even when it is empty and so has no
        // differing bytes. The loop must go on from here, because the steps below index both
        // tables.
        if (pair.nOld == kNoEntry || pair.nNew == kNoEntry) {
            bDiffer = true;
            // An added or removed empty resource has no line to show.
            if (bSameData && !options.bBrief) {
                output.Append(Concat({"--- ", oldLabel, "\n+++ ", newLabel, "\n"}));
            }
            continue;
        }
        // The data was compared above but not the code and flags, and the exit status has to count
        // these too.
        const unsigned nDiffers =
            CompareEntries(oldVersion.entries[pair.nOld], newVersion.entries[pair.nNew]);
        bDiffer = bDiffer || !bSameData || nDiffers != 0;
        if (bSameData && nDiffers != 0 && !options.bBrief) {
            // Sizes cannot differ here, since the data is the same, so the row tells of code or
            // flags. kUncompared keeps it from adding a part about the data.
            WriteTextLine(output, '~', oldVersion.entries[pair.nOld],
                          DifferenceText(oldVersion.entries[pair.nOld],
                                         newVersion.entries[pair.nNew], nDiffers, kUncompared));
        }
    }
    return FinishOutput(ctx, output, bDiffer ? kExitFailure : kExitSuccess);
}

// Declared ahead because DiffFolders, defined before it, runs it once for each pair of files.
int DiffFiles(const Context& ctx, const CArguments& arguments, const DiffOptions& options,
              const TypeTable& table, const std::string& oldPath, const std::string& newPath);

// What one pair of data files of diff -r wrote, caught, and its status.
struct FilePairResult {
    // What the pair would have written to the two streams, kept apart so that emit can send each
    // to its own stream, in the order of the paths.
    std::string out;
    std::string err;
    int nStatus = kExitSuccess;
};

// Runs DiffFiles with its output and messages caught. False when there was
// no memory to catch them in.
bool CatchDiff(const Context& ctx, const std::function<int(const Context&)>& run,
               FilePairResult& result) {
    // open_memstream allocates these buffers and sets each pointer and length when its stream is
    // flushed or closed. They may therefore be read only after fclose, and have to be given back
    // with free.
    char* pOut = nullptr;
    char* pErr = nullptr;
    std::size_t nOut = 0;
    std::size_t nErr = 0;
    std::FILE* pOutFile = ::open_memstream(&pOut, &nOut);
    std::FILE* pErrFile = ::open_memstream(&pErr, &nErr);
    bool bCaught = pOutFile != nullptr && pErrFile != nullptr;
    if (bCaught) {
        const Context caught{ctx.cmd, pOutFile, pErrFile};
        // The status comes back through result because the return value of RunForOneFile says
        // something else: whether the run got through without running out of memory.
        bCaught = RunForOneFile([&] { result.nStatus = run(caught); });
    }
    // Each stream that did open is closed even if the other did not. A failing close means the
    // caught text may be incomplete, so the result is then not used.
    for (std::FILE* pFile : {pOutFile, pErrFile}) {
        if (pFile != nullptr && std::fclose(pFile) != 0) {
            bCaught = false;
        }
    }
    if (bCaught) {
        result.out.assign(pOut, nOut);
        result.err.assign(pErr, nErr);
    }
    // Reached on every path, success or not. A pointer that was never set is null, which free
    // accepts.
    std::free(pOut);
    std::free(pErr);
    return bCaught;
}

// The data files under a folder, by their paths relative to it, sorted by
// their bytes. False when the folder is none or cannot be read (written).
bool FolderFiles(const Context& ctx, const std::string& dir, const ManyFileOptions& many,
                 std::vector<std::string>& relatives) {
    std::error_code error;
    // The form with an error code does not throw: a path that does not exist or cannot be looked
    // at is reported as no folder.
    if (!std::filesystem::is_directory(dir, error)) {
        ReportFileProblem(ctx, dir, "not a folder: diff -r compares two folders");
        return false;
    }
    FileSet files;
    if (!GatherFiles(ctx, {dir}, many, files)) {
        return false;
    }
    bool bOk = true;
    // The length of the folder's part of each path, slash included: both "old" and "old/" give 4,
    // so "old/a/b" becomes "a/b". Without the correction for the slash the two folders' files
    // would not pair when only one was typed with it.
    const std::size_t nSkip = dir.size() + (dir.ends_with('/') ? 0 : 1);
    for (const FileItem& item : files.items) {
        if (!item.problem.empty()) {
            ReportFileProblem(ctx, item.path, item.problem);
            // One unusable file makes the whole call fail, but the loop goes on, so all of them
            // are named in the same run.
            bOk = false;
        } else if (item.path.size() > nSkip) {
            relatives.push_back(item.path.substr(nSkip));
        }
    }
    // DiffFolders merges the two lists in one pass and relies on both being in this order;
    // unsorted, files present on both sides would come out as removed and added.
    std::sort(relatives.begin(), relatives.end());
    return bOk;
}

// diff -r OLDDIR NEWDIR: the data files of the two folders paired by their
// relative paths, each pair diffed on -j threads and told in the paths'
// order; a file on one side only is added or removed.
int DiffFolders(const Context& ctx, const CArguments& arguments, const DiffOptions& options,
                const TypeTable& table) {
    const std::string& oldDir = arguments.Positionals()[0];
    const std::string& newDir = arguments.Positionals()[1];
    if (arguments.Positionals().size() > 2) {
        return UsageError(ctx, "diff -r compares two folders: give no RESOURCE");
    }
    std::vector<std::string> oldFiles;
    std::vector<std::string> newFiles;
    // Both folders are gathered before either result is tested, so faults in both are reported
    // together.
    const bool bOldOk = FolderFiles(ctx, oldDir, arguments.ManyFiles(), oldFiles);
    const bool bNewOk = FolderFiles(ctx, newDir, arguments.ManyFiles(), newFiles);
    if (!bOldOk || !bNewOk) {
        return kExitUsage;
    }
    struct FilePair {
        // Points into oldFiles or newFiles, which must stay unchanged until the last pair is told.
        // For a file on both sides it is OLD's string, equal to NEW's.
        const std::string* pRelative;
        bool bOld;
        bool bNew;
    };
    std::vector<FilePair> filePairs;
    // A merge of two sorted lists: OLD with a and b, NEW with b and c give a removed, b on both
    // sides and c added. The first test also covers a used-up NEW and the second a used-up OLD, so
    // neither list is read past its end.
    for (std::size_t i = 0, j = 0; i < oldFiles.size() || j < newFiles.size();) {
        if (j == newFiles.size() || (i < oldFiles.size() && oldFiles[i] < newFiles[j])) {
            filePairs.push_back({&oldFiles[i++], true, false});
        } else if (i == oldFiles.size() || newFiles[j] < oldFiles[i]) {
            filePairs.push_back({&newFiles[j++], false, true});
        } else {
            filePairs.push_back({&oldFiles[i++], true, true});
            ++j;
        }
    }
    auto joined = [](const std::string& dir, const std::string& relative) {
        return dir.ends_with('/') ? dir + relative : Concat({dir, "/", relative});
    };
    const bool bJson = options.format != DiffFormat::kText;
    const bool bLines = options.format == DiffFormat::kJsonl;
    const bool bContent = ShowsContent(arguments, options);
    DiffOptions fileOptions = options;
    fileOptions.bPicksMayMiss = true;
    // The cores are shared out among the files compared at once: each
    // file's own threads on top of -j's would hold cores the others wait
    // for, and buffers for each.
    const unsigned nJobs = JobCount(arguments.ManyFiles().jobs);
    // With 8 usable cores and 2 files at once, each file gets 4 threads. With 4 cores and 8 files
    // the division gives 0, which nFileThreads would take as every core, so it is raised to 1. The
    // inner maximum keeps the divisor above 0.
    fileOptions.nFileThreads = std::max(1u, UsableCores() / std::max(1u, nJobs));
    std::vector<FilePairResult> results(filePairs.size());
    auto work = [&](std::size_t n) {
        const FilePair& pair = filePairs[n];
        // Nothing to compare and nothing loaded: the result keeps its empty texts and status of
        // success. emit looks at which side has the file before it looks at the status.
        if (!pair.bOld || !pair.bNew) {
            return;
        }
        const std::string oldPath = joined(oldDir, *pair.pRelative);
        const std::string newPath = joined(newDir, *pair.pRelative);
        if (!CatchDiff(
                ctx,
                [&](const Context& caught) {
                    return DiffFiles(caught, arguments, fileOptions, table, oldPath, newPath);
                },
                results[n])) {
            // Whatever the pair had written is dropped, since it may be cut short, and a single
            // message takes its place. The other pairs go on, and the overall status becomes that
            // of trouble.
            results[n] = {{}, {}, kExitUsage};
            results[n].err =
                Concat({"tagrove-cli: ", EscapedPath(oldPath), ": ", kMemoryErrorText, "\n"});
        }
    };
    COutput output(ctx.pOut);
    std::size_t nAdded = 0;
    std::size_t nRemoved = 0;
    std::size_t nChanged = 0;
    std::size_t nSame = 0;
    int nStatus = kExitSuccess;
    if (bJson && !bLines && !options.bBrief) {
        output.Append("[");
    }
    auto emit = [&](std::size_t n) {
        const FilePair& pair = filePairs[n];
        FilePairResult& result = results[n];
        // Taken before the counters move, as it decides whether this object follows another and
        // needs a comma. Pairs that are the same or failed write no object, so they do not count
        // here.
        const bool bFirst = nAdded + nRemoved + nChanged == 0;
        const char* szChange = nullptr;
        if (!pair.bNew) {
            ++nRemoved;
            szChange = "removed";
        } else if (!pair.bOld) {
            ++nAdded;
            szChange = "added";
        } else if (result.nStatus == kExitFailure) {
            ++nChanged;
            szChange = "changed";
        } else {
            // A pair that could not be compared is counted nowhere, not even as the same. The four
            // counts can then add up to fewer than the pairs, and its message explains why.
            nSame += result.nStatus == kExitSuccess ? 1 : 0;
        }
        // The statuses rank as 0 same, 1 different and 2 trouble, so the largest one wins: after
        // one file in trouble, later differences cannot lower the result.
        nStatus = std::max(nStatus, szChange != nullptr ? kExitFailure : result.nStatus);
        // The output is flushed first, so that when both streams go to one terminal the message
        // appears between the files it belongs between. Messages are written even with --brief.
        if (!result.err.empty()) {
            output.Flush();
            std::fwrite(result.err.data(), 1, result.err.size(), ctx.pErr);
        }
        if (szChange == nullptr || options.bBrief) {
            return;
        }
        if (bJson) {
            const char* szBefore = bLines   ? "{\"file\":"
                                   : bFirst ? "\n  {\"file\":"
                                            : ",\n  {\"file\":";
            output.Append(
                Concat({szBefore, JsonPath(*pair.pRelative), ",\"change\":\"", szChange, "\""}));
            if (pair.bOld && pair.bNew) {
                output.Append(",\"changes\":");
                std::string_view changes = result.out;
                // The caught output ends in a line feed that would break up the enclosing object.
                // For JSON lines it would also become a comma before the closing bracket.
                if (changes.ends_with('\n')) {
                    changes.remove_suffix(1);
                }
                if (bLines) {
                    // The file's lines, one object each, as one array on the
                    // file's line: a JSON text holds no raw line feed.
                    std::string array = Concat({"[", changes, "]"});
                    // Two lines {A} and {B} become [{A},{B}]. This works only because the line
                    // feeds in the caught text are those between objects.
                    std::replace(array.begin(), array.end(), '\n', ',');
                    output.Append(array);
                } else {
                    output.Append(changes); // the file's own array
                }
            }
            output.Append(bLines ? "}\n" : "}");
        } else if (bContent && pair.bOld && pair.bNew) {
            // The diff's own --- and +++ labels already carry both full paths, so no line for the
            // file goes before it. A file on one side only has no such diff and takes the branch
            // below.
            output.Append(result.out);
        } else {
            output.Append(Concat({pair.bOld && pair.bNew ? "~"
                                  : pair.bOld            ? "-"
                                                         : "+",
                                  "\t", EscapedPath(*pair.pRelative), "\n"}));
            // Follows the path with the pair's change lines and, unless --no-header was given, its
            // own line of counts. It is empty for an added or removed file.
            output.Append(result.out);
        }
        // Frees the texts as soon as they are told, so memory does not grow with all that has been
        // written so far.
        result = {};
    };
    RunInOrder(filePairs.size(), nJobs, work, emit);
    if (options.bBrief || bLines) {
        // Only the status tells, or every line is written.
    } else if (bJson) {
        // With no object written the array closes on the same line as "[]". Otherwise the bracket
        // goes on a line of its own, which the objects, each preceded by its separator, leave to
        // be started here.
        output.Append(nAdded + nRemoved + nChanged == 0 ? "]\n" : "\n]\n");
    } else if (!bContent && !options.bNoHeader) {
        output.Append(Concat({"data files: ", NumberText(nAdded), " added, ", NumberText(nRemoved),
                              " removed, ", NumberText(nChanged), " changed, ", NumberText(nSame),
                              " the same\n"}));
    }
    return FinishOutput(ctx, output, nStatus);
}

int RunDiff(const Context& ctx, const CArguments& arguments, const DiffOptions& options) {
    // Operands after the second are resources, so the strict check for exactly these two is made
    // only when one is missing, to have that reported.
    if (arguments.Positionals().size() < 2 && !arguments.CheckPositionals(ctx, {"OLD", "NEW"})) {
        return kExitUsage;
    }
    // Looks only at the form of each operand, before any file is opened: a mistyped one fails at
    // once and not after two large files are loaded.
    for (std::size_t n = 2; n < arguments.Positionals().size(); ++n) {
        const std::string& resource = arguments.Positionals()[n];
        if (FormOfResource(resource) == ResourceForm::kNeither) {
            return UsageError(ctx, NeitherIndexNorPathText(resource));
        }
    }
    // Standard input can be read through only once, so it may stand for OLD or for NEW but not for
    // both.
    if (arguments.Positionals()[0] == kStandardInputPath &&
        arguments.Positionals()[1] == kStandardInputPath) {
        return UsageError(ctx, kStandardInputOnceText);
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    if (arguments.ManyFiles().bRecursive) {
        return DiffFolders(ctx, arguments, options, table);
    }
    return DiffFiles(ctx, arguments, options, table, arguments.Positionals()[0],
                     arguments.Positionals()[1]);
}

// Loads both files, pairs their resources and then takes one of two ways: the content form is left
// to WriteContent, the table form compares entries and data for all pairs and then writes the
// rows. It writes only through ctx, which is what lets CatchDiff collect the output of many runs
// at once.
int DiffFiles(const Context& ctx, const CArguments& arguments, const DiffOptions& options,
              const TypeTable& table, const std::string& oldPath, const std::string& newPath) {
    const bool bContent = ShowsContent(arguments, options);
    const bool bJson = options.format != DiffFormat::kText;
    const bool bLines = options.format == DiffFormat::kJsonl;
    const bool bNoContent = options.bNoContent;
    Version oldVersion{oldPath, {}, {}};
    Version newVersion{newPath, {}, {}};
    // Both at once: each load is one thread's pass over its file. Memory
    // that runs out is said of the file it was loading; nothing is thrown
    // off the other thread.
    std::optional<std::string> oldProblem;
    std::optional<std::string> newProblem;
    auto load = [](Version& version, std::optional<std::string>& problem) {
        return RunForOneFile(
            [&] { problem = LoadWithData(version.path, version.entries, version.data); });
    };
    const unsigned nThreads = options.nFileThreads != 0 ? options.nFileThreads : UsableCores();
    bool bOldFits = true;
    std::thread oldLoad;
    // The second thread is started only when this file may use more than one, so diff -r keeps to
    // its share of the cores. bOldFits and oldProblem belong to that thread until the join and
    // must not be read before it.
    if (nThreads > 1) {
        oldLoad = std::thread([&] { bOldFits = load(oldVersion, oldProblem); });
    } else {
        bOldFits = load(oldVersion, oldProblem);
    }
    const bool bNewFits = load(newVersion, newProblem);
    // Has to come before any return: destroying a std::thread that was not joined ends the
    // program.
    if (oldLoad.joinable()) {
        oldLoad.join();
    }
    if (!bOldFits) {
        oldProblem = kMemoryErrorText;
    }
    if (!bNewFits) {
        newProblem = kMemoryErrorText;
    }
    // Both problems are told before giving up, so a user with two bad files learns of both in one
    // run, OLD's first.
    for (const auto& [pVersion, pProblem] :
         {std::pair{&oldVersion, &oldProblem}, {&newVersion, &newProblem}}) {
        if (*pProblem) {
            ReportFileProblem(ctx, pVersion->path, **pProblem);
        }
    }
    if (oldProblem || newProblem) {
        return kExitUsage;
    }

    const std::vector<ResourcePair> pairs = PairResources(oldVersion.entries, newVersion.entries);
    if (bContent) {
        return WriteContent(ctx, options, arguments, oldVersion, newVersion, pairs);
    }
    // On threads, in runs of pairs: where the tables are in another order,
    // nearly every look at a partner is a cache miss.
    std::vector<unsigned> aDiffers(pairs.size(), 0);
    // Indexed by pair, like aDiffers. Every pair starts as uncompared and CompareData overwrites
    // those it handles, so with --no-content no row says anything about the bytes.
    std::vector<DataDifference> aWhere(pairs.size(), kUncompared);
    // The count of runs is rounded up: 70000 pairs make 2 runs, 0 to 65535 and 65536 to 69999, and
    // no pairs make none. Each run writes only its own stretch of aDiffers, so no lock is needed.
    constexpr std::size_t kRun = 65536;
    RunInOrder((pairs.size() + kRun - 1) / kRun, nThreads,
               [&](std::size_t nRun) {
                   for (std::size_t n = nRun * kRun; n < std::min(pairs.size(), (nRun + 1) * kRun);
                        ++n) {
                       if (pairs[n].nOld != kNoEntry && pairs[n].nNew != kNoEntry) {
                           aDiffers[n] = CompareEntries(oldVersion.entries[pairs[n].nOld],
                                                        newVersion.entries[pairs[n].nNew]);
                       }
                   }
               },
               [](std::size_t) {});
    // On failure nothing has been written to the output yet, so a file that cannot be read gives
    // its message and no partial list.
    if (!bNoContent &&
        !CompareData(ctx, oldVersion, newVersion, pairs, nThreads, aDiffers, aWhere)) {
        return kExitUsage;
    }

    COutput output(ctx.pOut);
    // Both writers share the one output with the code below, so their objects land exactly where
    // WriteJsonChange calls for them. The text form does not use them.
    CListWriter oldRows(output, Format::kJson, table, oldVersion.entries, nullptr);
    CListWriter newRows(output, Format::kJson, table, newVersion.entries, nullptr);
    std::size_t nAdded = 0;
    std::size_t nRemoved = 0;
    std::size_t nChanged = 0;
    std::size_t nSame = 0;
    if (bJson && !bLines && !options.bBrief) {
        output.Append("[");
    }
    // --tag: the pairs of which either side has one of the tags.
    auto shown = [&](const ResourcePair& pair) {
        if (options.tags.empty()) {
            return true;
        }
        for (const auto& [pEntries, j] :
             {std::pair{&oldVersion.entries, pair.nOld}, {&newVersion.entries, pair.nNew}}) {
            // A side without a resource is passed over, so an added or removed one is judged by
            // the tag of the side it is on. If only one side of a pair has the tag, the pair is
            // still shown.
            if (j != kNoEntry && std::find(options.tags.begin(), options.tags.end(),
                                           TagText((*pEntries)[j])) != options.tags.end()) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const ResourcePair& pair = pairs[n];
        // A pair left out by --tag is not counted either, so neither the line of counts nor the
        // exit status tells of its changes.
        if (!shown(pair)) {
            continue;
        }
        // Has to be read before the counters below move, or the first object would get a comma in
        // front of it.
        const bool bFirst = nAdded + nRemoved + nChanged == 0;
        const char* szChange = nullptr;
        if (pair.nOld == kNoEntry) {
            ++nAdded;
            szChange = "added";
        } else if (pair.nNew == kNoEntry) {
            ++nRemoved;
            szChange = "removed";
        } else if (aDiffers[n] != 0) {
            ++nChanged;
            szChange = "changed";
        } else {
            ++nSame;
            continue;
        }
        // Comes after the counter was raised: the return value below depends on that count being
        // above 0.
        if (options.bBrief) {
            break; // one difference says it
        }
        if (bJson) {
            // The separator goes before an object because only then is it known that another
            // follows. JSON lines need none, as each object ends its own line.
            const char* szBefore = bLines ? "" : bFirst ? "\n  " : ",\n  ";
            WriteJsonChange(output, szBefore, szChange, oldRows, newRows, pair, aDiffers[n],
                            aWhere[n], oldVersion, newVersion);
            output.Append(bLines ? "\n" : "");
        } else if (pair.nOld == kNoEntry) {
            const ResourceEntry& entry = newVersion.entries[pair.nNew];
            WriteTextLine(output, '+', entry, Concat({"size ", NumberText(entry.nSize)}));
        } else if (pair.nNew == kNoEntry) {
            const ResourceEntry& entry = oldVersion.entries[pair.nOld];
            WriteTextLine(output, '-', entry, Concat({"size ", NumberText(entry.nSize)}));
        } else {
            const ResourceEntry& oldEntry = oldVersion.entries[pair.nOld];
            WriteTextLine(
                output, '~', oldEntry,
                DifferenceText(oldEntry, newVersion.entries[pair.nNew], aDiffers[n], aWhere[n]));
        }
    }
    if (options.bBrief) {
        // Only the status tells.
    } else if (bJson && !bLines) {
        output.Append(nAdded + nRemoved + nChanged == 0 ? "]\n" : "\n]\n");
    } else if (!bJson && !options.bNoHeader) {
        output.Append(
            Concat({NumberText(nAdded), " added, ", NumberText(nRemoved), " removed, ",
                    NumberText(nChanged), " changed, ", NumberText(nSame), " the same\n"}));
    }
    // A write error outranks the comparison: the reader may have only part of the list, so neither
    // "same" nor "different" would be a true answer.
    if (!output.Flush()) {
        Failure(ctx, WriteErrorText(output.Error()));
        return kExitUsage;
    }
    return nAdded + nRemoved + nChanged == 0 ? kExitSuccess : kExitFailure;
}

} // namespace

// The --format of diff, in the order of DiffFormat.
constexpr Choice kDiffFormats[] = {
    {.szName = "text", .szHelp = "(the default) the lines above"},
    {.szName = "json", .szHelp = "the array above"},
    {.szName = "jsonl", .szHelp = "the array's objects, one change a line"},
};

// Ties each option to the member of DiffOptions it fills. The two members that only diff -r sets
// have no entry here, so they keep their defaults when the command line is parsed.
constexpr OptionSpec kDiffOptions[] = {
    FormatOption<&DiffOptions::format>(kDiffFormats),
    NoHeaderOption<&DiffOptions::bNoHeader>(
        "the text's change lines alone, without the line of counts: nothing when the files "
        "hold the same"),
    {.szNames = "--no-content",
     .szHelp = "compare sizes, codes and flags only; no data is read",
     .field = Field<&DiffOptions::bNoContent>},
    {.szNames = "-q,--brief",
     .szHelp = "write nothing: the exit status alone says whether they differ",
     .field = Field<&DiffOptions::bBrief>},
    TagOption<&DiffOptions::tags>("only the resources of the tag TAG exactly; with RESOURCE, "
                                  "--name, --text, --hex or -U, show their changes"),
    {.szNames = "--name",
     .szValue = "PATTERN",
     .szHelp = "show the changes of the resources whose names match the shell pattern",
     .field = Field<&DiffOptions::names>},
    MatchCaseOption<&DiffOptions::bMatchCase>("tell capital letters from small ones in --name"),
    {.szNames = "-U,--unified",
     .szValue = "N",
     .szHelp = "N lines (hex: rows) of context around each change, not 3",
     .field = Field<&DiffOptions::context>},
    {.szNames = "--text",
     .szHelp = "show each change as a line diff, whatever its bytes",
     .field = Field<&DiffOptions::bText>},
    {.szNames = "--hex",
     .szHelp = "show each change as a hex diff, whatever its bytes",
     .field = Field<&DiffOptions::bHex>},
};

// Status 1 means that the files differ, so trouble has to end in kExitUsage instead; otherwise a
// script would take a failure for a difference. The names and conditions in the help text describe
// what the writers above produce and have to change with them.
const CommandSpec kDiffCommand = {
    .name = "diff",
    .szOperands = "OLD NEW [RESOURCE...]",
    .szSummary = "what changed between two versions of a data file",
    .szHelp = "Pairs the resources of OLD and NEW by tag and name (case matters); of\n"
              "several with one tag and name, the first pairs with the first, the second\n"
              "with the second; unnamed resources pair in table order among the unnamed.\n"
              "A pair is changed when its size, code or flags differ, or its data bytes;\n"
              "a new data position alone is no change. A resource without a partner was\n"
              "removed (OLD) or added (NEW).\n"
              "\n"
              "Text: one line per change, in OLD's table order and then the added in\n"
              "NEW's: +, - or ~, a tab, the tag, a tab, the name, a tab and the size (+,\n"
              "-) or what differs (~: size OLD -> NEW, code, flags in hex, and where the\n"
              "bytes differ: \"data from F: B of N bytes differ\", F the offset of the\n"
              "first byte that differs, B how many of the N bytes both sides share\n"
              "differ, \"of the common N\" when the sizes differ), then a line of\n"
              "counts. JSON: an array with an object per change: \"change\" (added,\n"
              "removed or changed), \"old\" and \"new\" (the resource as a row of list\n"
              "--format json, or null), and for a changed one \"differs\" (a list of\n"
              "size, code, flags, data), \"old_size\" and \"new_size\", F and B as\n"
              "\"first_difference\" and \"bytes_differing\" when the text tells them,\n"
              "and, when the flags differ, \"old_flags\" and \"new_flags\". JSON lines:\n"
              "those objects, one a line, and nothing more (with -r, one file's object\n"
              "a line, its \"changes\" on that line).\n"
              "\n"
              "The change itself: of the resources that RESOURCE (an INDEX of OLD, or\n"
              "TAG/NAME as extract writes it), --tag and --name pick, as extract picks\n"
              "them (on either side, so that an added one can be picked), or of every\n"
              "resource when only --text, --hex or -U is given. Of each that differs: when\n"
              "both sides are text (no NUL, nearly all bytes printable or white space), a\n"
              "unified line diff as diff -u writes it, its --- and +++ lines naming\n"
              "OLD:TAG/NAME and NEW:TAG/NAME (/dev/null for a side without it); past\n"
              "2000 lines deleted and inserted (fewer in short texts: the search holds\n"
              "memory of the order of the texts), one line says the texts differ\n"
              "throughout. Otherwise a hex diff: the 16-byte rows of hexdump -C at one\n"
              "offset on both sides, the changed ones as - (OLD) then + (NEW) rows, -U\n"
              "rows of context, each hunk headed \"@@ -0xOFFSET,LENGTH +0xOFFSET,LENGTH\n"
              "@@\". A pair whose bytes are the same but its code or flags not has its\n"
              "row.\n"
              "\n"
              "With -r, OLD and NEW are two game folders: their data files (as list -r\n"
              "finds them) pair by their paths below the folders, and each pair is\n"
              "diffed as above, -j N at once, in the paths' order. Text: a data file only\n"
              "in NEW is a line \"+\", a tab and its path, one only in OLD \"-\", one\n"
              "that differs \"~\" followed by its lines; then a line of the files'\n"
              "counts. JSON: an array with an object per file: \"file\", \"change\"\n"
              "and, for a changed one, \"changes\" (its array).\n"
              "\n"
              "Exit status: 0 when the files (or the picked resources) hold the same, 1\n"
              "when they differ, 2 when either fails to load or to read, when a pick\n"
              "finds nothing, or on a usage error.\n",
    .options = kDiffOptions,
    .bReadsManyFiles = true,
    .fileTexts = FileTexts::kTextAndJson,
    .pRun = ParseThenRun<RunDiff>,
    .nTroubleStatus = kExitUsage,
};

} // namespace cli
