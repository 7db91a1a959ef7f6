// Writing a new data file from an old one (the template) with some resources'
// data replaced: what replace, pack and the module's save_as write through.
//
// We do not know what the header's other words, the gaps or the bytes behind
// the last resource mean, so nothing is ever laid out afresh: the new file
// starts as every byte of the template, and a replacement changes only its
// descriptor's size word, and its data offset word when the data moves. The
// table's order, codes, flags and name offsets stay; names are never touched.
//
// Where new data goes: in place, over the resource's old bytes, when it fits
// in them and nothing else reads any of them (another resource's data: real
// files share and overlap data ranges; the header, the table, a name record);
// otherwise it is appended behind the end of the template, at the alignment
// the template's data offsets show. A shrunken resource's leftover bytes stay
// as they were. Positions are 32-bit: data that would lie past 4 GiB is
// refused before anything is written (or, for new data found while the
// template is copied, as soon as it is found: the copy stops and its
// temporary goes).
//
// The file is written whole under a temporary in OUT's folder
// (base/wholefile.h: unnamed where the file system allows, else
// .tagrove-XXXXXX, removed on SIGINT, SIGTERM, SIGHUP and every failure),
// read back with the library (every resource: the unchanged ones equal to
// the template's bytes, the replaced ones to their new data; the table's
// order, codes, flags and names as they were), and only then given its name.
// OUT may be the template itself only when replacing is allowed; the
// template stays whole until the rename. Every read of the template goes
// through its read path, so a template that changes meanwhile fails the run.
// The template is never opened for writing.
//
//   OpenedDataFile file = OpenDataFile(path, false);      // no load failure
//   CDataWriter writer(path, file.entries, file.data, shown);
//   writer.AddBytes(3, bytes);  writer.AddFile(7, "wall.tga");
//   if (problem = writer.CheckOutput(out, bForce, "--force")) ...;
//   if (problem = writer.Plan()) ...;                     // writer.Placements(): a dry run
//   CInterruptCleanup cleanup;                            // the front end's, around the write
//   if (problem = writer.Write(out, bForce, "--force")) ...;
//   or, the new data found while the template is copied (pack):
//   if (problem = writer.Write(out, bForce, "--force", [&] { ...AddFile...; return true; })) ...;
//
// Standard library and POSIX only.
#pragma once

#include "base/fd.h"
#include "base/fileidentity.h"
#include "base/iobuffer.h"
#include "datlib/datlib.h"
#include "rules/resourcedata.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The furthest a data offset reaches: data must end at or before it.
inline constexpr std::uint64_t kPositionLimit = std::uint64_t{1} << 32;

// The largest alignment a template's offsets are taken to show: a file of
// few resources shows large powers of two by chance.
inline constexpr std::uint32_t kMaxAlignment = 4096;

enum class WriterProblemKind {
    kRefused, // nothing was written: a resource, a size, OUT that is there
    kFailed,  // the system failed a read or a write, or the read back differed
    kChanged, // the template changed while it was read
};

struct WriterProblem {
    WriterProblemKind kind = WriterProblemKind::kFailed;
    // The whole message, its paths as the front end shows them:
    // "OUT exists: use --force to replace it", "cannot write OUT: No space
    // left on device", "TEMPLATE: the file changed while it was read".
    std::string text;
};

using WriterResult = std::optional<WriterProblem>; // nothing: done

// Where one replacement's data goes.
struct Placement {
    std::size_t nIndex = 0;    // the resource
    bool bInPlace = false;     // over its old bytes; else appended
    std::uint64_t nPos = 0;    // where its data starts in the new file
    std::uint64_t nSize = 0;   // its new size
    std::uint32_t nOffset = 0; // the data offset word that says nPos
};

// The alignment the template's data offsets show: the largest power of two,
// at most kMaxAlignment, that divides the data offset of every resource
// that has data (offsets of 0 show nothing); 1 when no offset shows one.
std::uint32_t MeasureAlignment(const std::vector<ResourceEntry>& entries, std::uint32_t nDataBase);

// The placement of new data of the given sizes, by the rules above, in index
// order; the problem when one cannot be placed (nothing is written then).
// nTemplateSize: the template's size; names: the bytes of the template that
// are neither header nor table nor data, as [start, end) pairs, which no
// new data may overwrite. Apart from CDataWriter for the tests of the rules.
struct PlanInput {
    const std::vector<ResourceEntry>* pEntries = nullptr;
    std::uint64_t nTemplateSize = 0;
    std::uint32_t nDataBase = 0;
    // The header, the table and the name records.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reserved = {};
    // (index, new size), each index once.
    std::vector<std::pair<std::size_t, std::uint64_t>> sizes = {};
};
struct PlanOutcome {
    std::vector<Placement> placements; // in index order
    std::uint64_t nNewSize = 0;        // the new file's size
    std::uint32_t nAlignment = 1;
    // Why not; nothing when every replacement was placed. The text names no
    // file: "resource 4's new data (12 bytes) would lie past 4 GiB, ...".
    std::optional<std::string> problem;
};
PlanOutcome PlanPlacements(const PlanInput& input);

class CDataWriter {
public:
    // The template: its path (for messages), its entries (a load that did
    // not fail) and its read path; all outlive the writer. shown: how a
    // message shows a path.
    CDataWriter(std::string templatePath, const std::vector<ResourceEntry>& entries,
                CResourceData& data, std::function<std::string(std::string_view)> shown);
    CDataWriter(const CDataWriter&) = delete;
    CDataWriter& operator=(const CDataWriter&) = delete;
    ~CDataWriter();

    // New data for resource nIndex: bytes the caller keeps alive until the
    // write is done, or the file at path ("-": the standard input), read as
    // it is written (never held whole) and checked to stay as it was until
    // the new file has its name. Refused: an index past the last, a resource
    // given twice, a file that will not open or is not a regular file.
    WriterResult AddBytes(std::size_t nIndex, std::string_view bytes);
    WriterResult AddFile(std::size_t nIndex, const std::string& path);

    // What stops OUT from being written, looked at before anything is read
    // or written: a folder that is not there, a name that is taken (unless
    // bReplace), a directory or a link there. replaceOption: how the front
    // end's user asks for OUT to be replaced ("--force"), for the refusal.
    WriterResult CheckOutput(const std::string& out, bool bReplace,
                             std::string_view replaceOption) const;

    // Decides where each replacement goes; refused when one cannot go
    // anywhere (4 GiB). Write plans first when this was not called.
    WriterResult Plan();
    // The plan, in index order: what a dry run shows.
    const std::vector<Placement>& Placements() const { return m_plan.placements; }
    std::uint64_t NewSize() const { return m_plan.nNewSize; }

    // Writes OUT by the plan, reads it back, and gives it its name.
    WriterResult Write(const std::string& out, bool bReplace, std::string_view replaceOption);
    // The same for a front end whose new data takes long to find (pack
    // hashes a folder of files to know which changed): addSources, which
    // adds them (AddFile, AddBytes), runs on this thread while another
    // copies the template's bytes into the new file, which are the same
    // whatever is replaced; the plan is made after it. When it returns
    // false (it has said why), the run stops and nothing is written: the
    // problem then has no text.
    WriterResult Write(const std::string& out, bool bReplace, std::string_view replaceOption,
                       const std::function<bool()>& addSources);

private:
    struct Source;
    struct Range {
        std::uint64_t nStart;
        std::uint64_t nEnd;
    };
    WriterResult WriteWith(const std::string& out, bool bReplace, std::string_view replaceOption,
                           const std::function<bool()>* pAddSources);
    WriterResult Fill(int nFd, const std::function<bool()>* pAddSources);
    WriterResult CopyTemplate(int nFd, const std::atomic<bool>* pStop);
    WriterResult Verify(int nFd);
    // Each piece of nOutFd equal to the template's bytes there, on threads.
    WriterResult CompareWithTemplate(int nOutFd, const std::vector<Range>& pieces);
    WriterResult CheckSources() const;
    WriterProblem TemplateProblem(const DataProblem& problem) const;

    std::string m_templatePath;
    const std::vector<ResourceEntry>& m_entries;
    CResourceData& m_data;
    std::function<std::string(std::string_view)> m_shown;
    std::vector<Source> m_sources;
    bool m_bPlanned = false;
    PlanOutcome m_plan;
    std::string m_out; // as given, for messages
    std::uint32_t m_nDataBase = 0;
    IoBuffer m_buffer;
};
