// grep: where a pattern occurs in the data of resources.
//
// The engine is Hyperscan, measured against PCRE2's JIT, RE2 and memmem on a
// 1 GB file of lifelike data (bench/core/grep_engines_bench.cpp), finding
// every match, in ms: a fixed string seen 4,138 times 75 (memmem 146, PCRE2
// 233, RE2 273), one seen 2.4M times 134 (PCRE2 127, memmem 426), the same
// with -i 140 (PCRE2 138, RE2 717); [a-z]+_[0-9][0-9]\.tga 170 (PCRE2 1662,
// RE2 1851); alarm|vent|spark 542 (PCRE2 462), with -i 540 (PCRE2 1680); only
// a pattern without a literal, [0-9][0-9]\.[a-z]{3}, took it twice PCRE2's
// 149. No other engine comes near it on a class-led pattern, and none is
// ever more than twice as fast. Which matches are taken is grepmatch.h's.
//
// Each file's resources are read through the one read path in the order of
// their data, in blocks of neighbouring resources (datablocks.h) searched on
// -j threads, their rows written in that order.
#include "base/iobuffer.h"
#include "base/wholefile.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/datablocks.h"
#include "tools/cli/grepmatch.h"
#include "tools/cli/listrows.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace cli {
namespace {

enum class Shown { kMatches, kCounts, kResources, kWithout };

struct GrepOptions {
    std::vector<std::string> patterns;     // -e
    std::vector<std::string> patternFiles; // -f
    bool bFixed = false;
    bool bCaseless = false;
    bool bWords = false;
    std::optional<unsigned> maxCount; // -m
    std::optional<unsigned> context;  // --context
    bool bCount = false;
    bool bList = false;
    bool bWithout = false; // -L
    std::vector<std::string> tags;
    Format format = Format::kTsv;
    bool bNoHeader = false;
};

// Writes the rows of one file's resources: the columns path (when shown),
// index, tag, name, then offset, file_offset, length, match, (with
// --context) before and after, and (with -e or -f) pattern per match, count
// per resource, or nothing more.
class CGrepRows {
public:
    // One match: the resource's bytes, where in them it is, which pattern.
    struct Match {
        std::string_view bytes;
        std::uint64_t nStart;
        std::uint64_t nEnd;
        unsigned nPattern;
    };

    CGrepRows(Format format, Shown shown, const std::string* pPath,
              const std::vector<std::string>* pPatterns, unsigned nContext)
        : m_format(format), m_shown(shown), m_pPatterns(pPatterns), m_nContext(nContext) {
        if (pPath != nullptr) {
            m_pathField = PathField(format, *pPath);
        }
    }

    static void Begin(COutput& output, Format format, Shown shown, bool bPaths, bool bPatterns,
                      bool bContext, bool bHeader) {
        if (format == Format::kJson) {
            output.Append("[");
        }
        if (IsJson(format) || !bHeader) {
            return;
        }
        const char* szSeparator = format == Format::kTsv ? "\t" : ",";
        std::string header = bPaths ? Concat({"path", szSeparator}) : std::string();
        header.append(Concat({"index", szSeparator, "tag", szSeparator, "name"}));
        if (shown == Shown::kMatches) {
            header.append(Concat({szSeparator, "offset", szSeparator, "file_offset", szSeparator,
                                  "length", szSeparator, "match"}));
            if (bContext) {
                header.append(Concat({szSeparator, "before", szSeparator, "after"}));
            }
            if (bPatterns) {
                header.append(Concat({szSeparator, "pattern"}));
            }
        } else if (shown == Shown::kCounts) {
            header.append(Concat({szSeparator, "count"}));
        }
        header.push_back('\n');
        output.Append(header);
    }

    // The rows of a block as the output's first: without JSON's leading comma.
    static std::string_view FirstRows(Format format, std::string_view rows) {
        return format == Format::kJson && !rows.empty() ? rows.substr(1) : rows;
    }

    static void End(COutput& output, Format format, std::size_t nRows) {
        if (format == Format::kJson) {
            output.Append(nRows == 0 ? "]\n" : "\n]\n");
        }
    }

    // A row: the match's columns, or the count, as shown (pMatch for a
    // match's row, nCount for a count's). A JSON row starts with the comma
    // that separates it from the one before; the output's first row drops it
    // (FirstRows).
    void Row(COutput& output, std::size_t nIndex, const ResourceEntry& entry, std::uint64_t nCount,
             const Match* pMatch = nullptr) const {
        std::string_view match;
        std::string_view before;
        std::string_view after;
        std::string_view pattern;
        if (pMatch != nullptr) {
            const std::string_view bytes = pMatch->bytes;
            match = bytes.substr(pMatch->nStart, pMatch->nEnd - pMatch->nStart);
            const std::uint64_t nFrom =
                pMatch->nStart - std::min<std::uint64_t>(pMatch->nStart, m_nContext);
            before = bytes.substr(nFrom, pMatch->nStart - nFrom);
            after = bytes.substr(pMatch->nEnd, m_nContext);
            if (m_pPatterns != nullptr) {
                pattern = (*m_pPatterns)[pMatch->nPattern];
            }
        }
        char* p = output.Room(m_pathField.size() + ShownRoom(4 + 32) + ShownRoom(match.size()) +
                              ShownRoom(before.size()) + ShownRoom(after.size()) +
                              ShownRoom(pattern.size()) + 5 * kNumberRoom + 128);
        const bool bJson = IsJson(m_format);
        const char chSeparator = m_format == Format::kTsv ? '\t' : ',';
        auto separate = [&](const char* szKey) {
            if (bJson) {
                p = PutText(p, szKey);
            } else {
                *p++ = chSeparator;
            }
        };
        if (bJson) {
            p = PutText(p, m_format == Format::kJson ? ",\n  {" : "{");
        }
        p = PutText(p, m_pathField);
        p = PutText(p, bJson ? "\"index\":" : "");
        p = PutNumber(p, nIndex);
        separate(",\"tag\":");
        p = PutShown(p, m_format, TagText(entry));
        separate(",\"name\":");
        p = PutShown(p, m_format, NameText(entry));
        if (pMatch != nullptr) {
            separate(",\"offset\":");
            p = PutNumber(p, pMatch->nStart);
            separate(",\"file_offset\":");
            p = PutNumber(p, entry.nDataPos + pMatch->nStart);
            separate(",\"length\":");
            p = PutNumber(p, match.size());
            separate(",\"match\":");
            p = PutShown(p, m_format, match);
            if (m_nContext > 0) {
                separate(",\"before\":");
                p = PutShown(p, m_format, before);
                separate(",\"after\":");
                p = PutShown(p, m_format, after);
            }
            if (m_pPatterns != nullptr) {
                separate(",\"pattern\":");
                p = PutShown(p, m_format, pattern);
            }
        } else if (m_shown == Shown::kCounts) {
            separate(",\"count\":");
            p = PutNumber(p, nCount);
        }
        if (bJson) {
            *p++ = '}';
        }
        if (m_format != Format::kJson) {
            *p++ = '\n';
        }
        output.Written(p);
    }

private:
    Format m_format;
    Shown m_shown;
    const std::vector<std::string>* m_pPatterns; // the pattern column's texts, when shown
    unsigned m_nContext;                         // bytes either side; 0: no such columns
    std::string m_pathField;
};

// One grep over all the files, its rows going to one output.
class CGrep {
public:
    // pPatterns: the patterns, named in a column of each match's row; none
    // for no such column.
    CGrep(const Context& ctx, const CGrepMatcher& matcher, const GrepOptions& options,
          Format format, Shown shown, const FileSet& files,
          const std::vector<std::string>* pPatterns)
        : m_ctx(ctx), m_matcher(matcher), m_options(options), m_format(format), m_shown(shown),
          m_files(files), m_pPatterns(pPatterns), m_output(ctx.pOut) {}

    int Run() {
        CGrepRows::Begin(m_output, m_format, m_shown, m_files.bShowPaths, m_pPatterns != nullptr,
                         m_options.context.has_value(), !m_options.bNoHeader);
        for (const FileItem& item : m_files.items) {
            if (item.problem.empty()) {
                // Memory that runs out is this file's trouble; the rows it
                // gave before stay, and the other files are still searched.
                if (!RunForOneFile([&] { SearchFile(item.path); })) {
                    ReportFileProblem(m_ctx, item.path, kMemoryErrorText);
                    m_bTrouble = true;
                }
            } else {
                ReportFileProblem(m_ctx, item.path, item.problem);
                m_bTrouble = true;
            }
        }
        CGrepRows::End(m_output, m_format, m_nRows);
        const int nStatus = m_bTrouble || m_files.items.empty() ? kExitUsage
                            : m_nRows > 0                       ? kExitSuccess
                                                                : kExitFailure;
        if (!m_output.Flush()) {
            Failure(m_ctx, WriteErrorText(m_output.Error()));
            return kExitUsage;
        }
        return nStatus;
    }

private:
    // What a worker thread reuses from block to block and file to file.
    struct Worker {
        IoBuffer buffer;
        CGrepMatcher::Scratch scratch;
    };

    // A block's rows, made on a worker thread, and what went wrong there.
    struct BlockResult {
        std::string rows;
        std::size_t nRows = 0;
        std::vector<std::string> problems;
        bool bStop = false; // the file cannot be read on
    };

    void SearchFile(const std::string& path) {
        std::vector<ResourceEntry> entries;
        CResourceData data;
        if (const std::optional<std::string> problem = LoadWithData(path, entries, data)) {
            ReportFileProblem(m_ctx, path, *problem);
            m_bTrouble = true;
            return;
        }
        std::vector<std::size_t> order;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (!Chosen(entries[j])) {
                continue;
            }
            if (const DataResult problem = data.CheckInside(entries[j])) {
                ReportFileProblem(m_ctx, path, ResourceDataProblemText(j, *problem));
                m_bTrouble = true;
            } else {
                order.push_back(j);
            }
        }
        SortForReading(entries, order);
        const std::vector<DataBlock> blocks = PlanBlocks(entries, order);
        const CGrepRows rows(m_format, m_shown, m_files.bShowPaths ? &path : nullptr, m_pPatterns,
                             m_options.context.value_or(0));
        std::vector<BlockResult> results(blocks.size());
        // A worker for each thread the run may take, kept for the next file.
        const std::size_t nWorkers = std::min<std::size_t>(m_files.nJobs, blocks.size());
        if (m_workers.size() < nWorkers) {
            m_workers.resize(nWorkers);
        }
        bool bStopped = false;
        auto work = [&](std::size_t b, unsigned nWorker) {
            Worker& worker = m_workers[nWorker];
            BlockResult& result = results[b];
            const DataBlock& block = blocks[b];
            if (DataResult problem = ReadBlock(data, block, worker.buffer)) {
                result.problems.push_back(std::move(problem->text));
                result.bStop = true;
                return;
            }
            COutput text(result.rows);
            for (std::size_t k = block.nFirst; k < block.nEnd; ++k) {
                const std::size_t j = order[k];
                const ResourceEntry& entry = entries[j];
                const std::string_view bytes(worker.buffer.data() + (entry.nDataPos - block.nPos),
                                             entry.nSize);
                if (const std::optional<std::string> problem =
                        SearchResource(worker.scratch, text, rows, result, j, entry, bytes)) {
                    result.problems.push_back(
                        Concat({"cannot search resource ", NumberText(j), ": ", *problem}));
                }
            }
            text.Flush();
        };
        auto emit = [&](std::size_t b) {
            BlockResult& result = results[b];
            if (bStopped) {
                result = BlockResult();
                return;
            }
            m_output.Append(m_nRows == 0 ? CGrepRows::FirstRows(m_format, result.rows)
                                         : std::string_view(result.rows));
            m_nRows += result.nRows;
            for (const std::string& problem : result.problems) {
                ReportFileProblem(m_ctx, path, problem);
                m_bTrouble = true;
            }
            bStopped = result.bStop;
            result = BlockResult();
        };
        RunInOrder(blocks.size(), m_files.nJobs, work, emit);
    }

    bool Chosen(const ResourceEntry& entry) const {
        if (m_options.tags.empty()) {
            return true;
        }
        const std::string_view tag = TagText(entry);
        for (const std::string& wanted : m_options.tags) {
            if (tag == wanted) {
                return true;
            }
        }
        return false;
    }

    // The resource's rows, into the block's text; what the engine said when
    // it failed.
    std::optional<std::string> SearchResource(CGrepMatcher::Scratch& scratch, COutput& text,
                                              const CGrepRows& rows, BlockResult& result,
                                              std::size_t j, const ResourceEntry& entry,
                                              std::string_view bytes) const {
        std::uint64_t nCount = 0;
        // -l and -L need no more than one match; -m no more than its N.
        const std::uint64_t nMost = m_shown == Shown::kResources || m_shown == Shown::kWithout
                                        ? 1
                                        : m_options.maxCount.value_or(0);
        std::optional<std::string> problem = m_matcher.Scan(
            scratch, bytes, [&](std::uint64_t nOffset, std::uint64_t nEnd, unsigned nPattern) {
                ++nCount;
                if (m_shown == Shown::kMatches) {
                    const CGrepRows::Match match{bytes, nOffset, nEnd, nPattern};
                    rows.Row(text, j, entry, 0, &match);
                    ++result.nRows;
                }
                return nMost == 0 || nCount < nMost;
            });
        if (problem) {
            return problem;
        }
        if (m_shown == Shown::kWithout ? nCount == 0 : nCount > 0 && m_shown != Shown::kMatches) {
            rows.Row(text, j, entry, nCount);
            ++result.nRows;
        }
        return problem;
    }

    const Context& m_ctx;
    const CGrepMatcher& m_matcher;
    const GrepOptions& m_options;
    Format m_format;
    Shown m_shown;
    const FileSet& m_files;
    const std::vector<std::string>* m_pPatterns;
    COutput m_output;
    std::size_t m_nRows = 0;
    bool m_bTrouble = false;
    std::vector<Worker> m_workers; // one for each thread of RunInOrder
};

// Adds the patterns of a -f file, one a line (the last line's feed may be
// left out); the problem, naming the file, when it cannot be read or holds
// an empty line.
std::optional<std::string> ReadPatternFile(const std::string& path,
                                           std::vector<std::string>& patterns) {
    std::string text;
    const int nError = ReadListFile(path, false, text);
    if (nError != 0) {
        return Concat({"cannot read the pattern file ", QuotedPath(path), ": ", ErrorText(nError)});
    }
    std::size_t nLine = 1;
    for (std::size_t nAt = 0; nAt < text.size(); ++nLine) {
        const std::size_t nEnd = std::min(text.find('\n', nAt), text.size());
        if (nEnd == nAt) {
            return Concat({"the pattern file ", QuotedPath(path), " has an empty line ",
                           NumberText(nLine), ": it would match everywhere"});
        }
        patterns.push_back(text.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
    }
    return std::nullopt;
}

int RunGrep(const Context& ctx, const CArguments& arguments, const GrepOptions& options) {
    const std::vector<std::string>& positionals = arguments.Positionals();
    // With -e or -f every operand is a FILE.
    const bool bPatternOptions = !options.patterns.empty() || !options.patternFiles.empty();
    const std::size_t nFirstFile = bPatternOptions ? 0 : 1;
    if (positionals.size() < nFirstFile + 1) {
        return UsageError(ctx, positionals.empty() && !bPatternOptions ? "missing PATTERN"
                                                                       : "missing FILE");
    }
    if (int{options.bCount} + int{options.bList} + int{options.bWithout} > 1) {
        return UsageError(ctx, "give one of -c, -l and -L");
    }
    const Format format = options.format;
    std::vector<std::string> patterns = options.patterns;
    for (const std::string& path : options.patternFiles) {
        if (const std::optional<std::string> problem = ReadPatternFile(path, patterns)) {
            Failure(ctx, *problem);
            return kExitUsage;
        }
    }
    if (!bPatternOptions) {
        patterns.push_back(positionals[0]);
    } else if (patterns.empty()) {
        return UsageError(ctx, "the pattern files hold no PATTERN");
    }
    CGrepMatcher matcher;
    if (const std::optional<std::string> problem =
            matcher.Compile(patterns, options.bFixed, options.bCaseless, options.bWords)) {
        return UsageError(ctx, *problem);
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    FileSet files;
    const std::vector<std::string> operands(
        positionals.begin() + static_cast<std::ptrdiff_t>(nFirstFile), positionals.end());
    if (!GatherFiles(ctx, operands, arguments.ManyFiles(), files)) {
        return kExitUsage;
    }
    const Shown shown = options.bCount     ? Shown::kCounts
                        : options.bList    ? Shown::kResources
                        : options.bWithout ? Shown::kWithout
                                           : Shown::kMatches;
    return CGrep(ctx, matcher, options, format, shown, files, bPatternOptions ? &patterns : nullptr)
        .Run();
}

} // namespace

// grep's --format, in the order of Format.
constexpr Choice kGrepFormats[] = {
    {.szName = "tsv", .szHelp = "(the default) a header line, then one tab-separated line per row"},
    {.szName = "csv",
     .szHelp = "a header line, then one comma-separated line per row, quoted as list quotes"},
    {.szName = "json", .szHelp = "an array of objects keyed by the column names"},
    {.szName = "jsonl",
     .szHelp = "the objects of json, one a line, written as they are found (no array held to "
               "the end)"},
};

constexpr OptionSpec kGrepOptions[] = {
    {.szNames = "-e,--regexp",
     .szValue = "PATTERN",
     .szHelp = "search for PATTERN too; may be given many times, and then every operand is a "
               "FILE",
     .field = Field<&GrepOptions::patterns>},
    {.szNames = "-f,--file",
     .szValue = "FILE",
     .szHelp = "search for the patterns of FILE, one a line; may be given many times, and then "
               "every operand is a FILE",
     .completion = Completion::kFile,
     .field = Field<&GrepOptions::patternFiles>},
    {.szNames = "-F,--fixed-strings",
     .szHelp = "PATTERN is a plain run of bytes",
     .field = Field<&GrepOptions::bFixed>},
    {.szNames = "-i,--ignore-case",
     .szHelp = "A to Z match a to z; no other byte folds",
     .field = Field<&GrepOptions::bCaseless>},
    {.szNames = "-w,--word-regexp",
     .szHelp = "only a match that starts and ends at the edge of a word (where a letter, digit "
               "or _ meets another byte or the data's edge)",
     .field = Field<&GrepOptions::bWords>},
    TagOption<&GrepOptions::tags>(
        "search only the resources of this tag (exactly); may be given many times"),
    {.szNames = "-c,--count",
     .szHelp = "a row per resource that matches, with its count",
     .field = Field<&GrepOptions::bCount>},
    {.szNames = "-l,--resources-with-matches",
     .szHelp = "a row per resource that matches",
     .usage = UsageForm::kOrPrevious,
     .field = Field<&GrepOptions::bList>},
    {.szNames = "-L,--resources-without-match",
     .szHelp = "a row per resource searched that does not match",
     .usage = UsageForm::kOrPrevious,
     .field = Field<&GrepOptions::bWithout>},
    {.szNames = "-m,--max-count",
     .szValue = "N",
     .szHelp = "take at most N matches in each resource",
     .field = Field<&GrepOptions::maxCount>},
    {.szNames = "--context",
     .szValue = "N",
     .szHelp = "add the columns before and after: up to N bytes either side of the match, "
               "within its resource, escaped as the match is",
     .field = Field<&GrepOptions::context>},
    FormatOption<&GrepOptions::format>(kGrepFormats),
    NoHeaderOption<&GrepOptions::bNoHeader>(
        "no header line in TSV and CSV: the rows alone, nothing when nothing matched"),
};

const CommandSpec kGrepCommand = {
    .name = "grep",
    .szOperands = "PATTERN FILE...",
    .szSummary = "where PATTERN occurs in the resources' data",
    .szHelp = "Searches the data of every resource (never the header, the table or the\n"
              "names, and never across two resources) and writes a row per match: index,\n"
              "tag, name, offset (from the start of the resource's data), file_offset\n"
              "(from the start of the file), length and match (the bytes matched, escaped\n"
              "as names are), with a first column path when there are several FILEs or\n"
              "-r; JSON objects have those keys. With -c the rows end in count instead,\n"
              "with -l and -L after name. Rows come in the order of the data in the file.\n"
              "\n"
              "PATTERN is a regular expression on bytes in the syntax of PCRE (Perl's):\n"
              "\\xNN for any byte, . for any byte but a line feed, ^ at the start of a\n"
              "resource's data and $ at its end or before a line feed that ends it;\n"
              "back-references and look-around are not supported. A pattern that matches\n"
              "the empty text is refused. The matches are those grep -E -o finds: the\n"
              "leftmost match, the longest of those that start there (an alternation\n"
              "takes its longest branch, not its first), then the same again from its\n"
              "end, so that they never overlap. Put -- before a PATTERN that begins with\n"
              "a dash.\n"
              "\n"
              "With -e or -f there is no PATTERN operand, and the patterns are searched\n"
              "for at once, in one pass over the data: the leftmost and longest match of\n"
              "any of them is taken, that of the first given when several match the\n"
              "same bytes, and a last column pattern says which matched, by its text.\n"
              "\n"
              "Exit status: 0 when something matched (with -L, when a resource did\n"
              "not), 1 when nothing did, 2 on trouble (a file that fails to load or to\n"
              "read, a bad PATTERN or pattern file, a usage error).\n"
              "",
    .options = kGrepOptions,
    .bReadsManyFiles = true,
    .fileTexts = FileTexts::kAllForms,
    .pRun = ParseThenRun<RunGrep>,
    .nTroubleStatus = kExitUsage,
};

} // namespace cli
