// replace and pack: a new data file, OUT, that is a template byte for byte
// but for the data of some resources: those given (replace), or those whose
// files in a folder that extract wrote were edited since (pack). Where the
// new data goes and how OUT is written, read back and named is the shared
// writer's (rules/datawriter.h); these commands find the template and the
// resources, check them, and say what happened.
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include "base/fd.h"
#include "base/iobuffer.h"
#include "base/wholefile.h"
#include "rules/datawriter.h"
#include "rules/extractedfolder.h"
#include "rules/extraction.h"
#include "rules/opendata.h"
#include "rules/resourcepick.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>

namespace cli {
namespace {

// Both commands drive one CDataWriter in a fixed order: CheckOutput, an AddFile for each resource,
// then Plan and a listing for a dry run, or Write for a real one. RunReplace takes its resources
// from the operands and resolves them through a CExtractionPlan. RunPack finds them by comparing a
// folder with its manifest, and hands that work to Write as a callback, so that it runs while the
// template is copied. Checks that need no file come first, and those that read whole files come
// last. A step that fails has its message printed and ends the command with a failure code.
constexpr char kForceOption[] = "--force";

// -o OUT, which replace and pack both need: the new data file.
template <auto Member> constexpr OptionSpec OutputOption() {
    // Member is the pointer to the field to fill, so one description serves ReplaceOptions::output
    // and PackOptions::output, and the help of the two commands cannot drift apart.
    return {.szNames = "-o,--output",
            .szValue = "OUT",
            .szHelp = "the new data file to write (required)",
            .completion = Completion::kDataFile,
            .usage = UsageForm::kInOperands,
            .field = Field<Member>};
}

struct ReplaceOptions {
    // Empty when the option was not given; RunReplace turns that into a usage error, so past its
    // first checks the value may be dereferenced.
    std::optional<std::string> output;
    bool bForce = false;
    bool bDryRun = false;
};

// Prints a writer's refusal as it stands and gives back the exit code to return. RunPack must not
// pass it the empty text that stands for a refusal already printed.
int Report(const Context& ctx, const WriterProblem& problem) {
    return Failure(ctx, problem.text);
}

// A dry run's lines: one per replacement, in index order; "nothing changed"
// when there is none.
int ShowPlacements(const Context& ctx, const CDataWriter& writer, const CExtractionPlan& plan) {
    // The rows go through COutput's block, and FinishOutput is given the listing to end with, so
    // the exit code can depend on whether the writing worked. The writer must have been planned
    // before: the positions come from its placements.
    COutput listing(ctx.pOut);
    for (const Placement& placement : writer.Placements()) {
        listing.Append(
            Concat({NumberText(placement.nIndex), "\t",
                    EscapedPath(plan.PathOf(placement.nIndex).Joined()), "\t",
                    placement.bInPlace ? "in place" : "appended", "\t", NumberText(placement.nPos),
                    "\t", NumberText(placement.nSize), "\n"}));
    }
    // Reached by a pack whose folder has no edited file; without this line its dry run would print
    // nothing at all.
    if (writer.Placements().empty()) {
        listing.Append("nothing changed\n");
    }
    return FinishOutput(ctx, listing, kExitSuccess);
}

// Works in three stages: the shape of the operands is checked with no file opened, then every
// RESOURCE is resolved to an index, and only then does the writer see OUT and the DATAFILEs. A
// mistake in the last pair is thus found before anything is written.
int RunReplace(const Context& ctx, const CArguments& arguments, const ReplaceOptions& options) {
    const std::vector<std::string>& positionals = arguments.Positionals();
    if (positionals.empty()) {
        return UsageError(ctx, "missing FILE");
    }
    if (!options.output) {
        return UsageError(ctx, "missing -o OUT");
    }
    // One pair is the least: FILE, RESOURCE, DATAFILE. With one operand both of the pair are
    // missing, with two only the DATAFILE.
    if (positionals.size() < 3) {
        return UsageError(ctx, positionals.size() == 1 ? "missing RESOURCE DATAFILE"
                                                       : "missing DATAFILE");
    }
    // FILE and whole pairs make an odd count. With four operands, FILE R1 D1 R2, the last one is a
    // RESOURCE without its DATAFILE, which is why back() is the one to name.
    if (positionals.size() % 2 == 0) {
        return UsageError(ctx, Concat({"missing DATAFILE after ", Quoted(positionals.back())}));
    }
    if (*options.output == "-") {
        return UsageError(ctx, "OUT must be a file: a data file is not written to the standard "
                               "output");
    }
    // The standard input can be read through only once, so FILE and the DATAFILEs are counted
    // together: "- 5 -" gives 2 and is refused below, "a.dat 5 -" gives 1.
    std::size_t nStandardInput = positionals[0] == "-" ? 1 : 0;
    // Odd positions hold the RESOURCEs, and the DATAFILE follows each. i + 1 stays in range
    // because the count is known to be odd here.
    for (std::size_t i = 1; i < positionals.size(); i += 2) {
        if (FormOfResource(positionals[i]) == ResourceForm::kNeither) {
            return UsageError(ctx, NeitherIndexNorPathText(positionals[i]));
        }
        nStandardInput += positionals[i + 1] == "-" ? 1 : 0;
    }
    if (nStandardInput > 1) {
        return UsageError(ctx, kStandardInputOnceText);
    }
    const std::string& dataPath = positionals[0];
    const std::string& out = *options.output;
    return RunOnDataFile(ctx, dataPath, [&] {
        OpenedDataFile file = OpenDataFile(dataPath, false);
        // A file that could not be loaded and one whose contents are no good are told apart: the
        // first is reported as a problem of the file, the second, below, as "cannot read" with the
        // reason.
        if (file.loadFailure) {
            ReportFileProblem(ctx, dataPath, file.loadFailure->message);
            return kExitFailure;
        }
        if (file.dataProblem) {
            // A file that changed while it was read says nothing about its format, so it is
            // reported without the "cannot read" wording.
            if (file.dataProblem->kind == DataProblemKind::kChanged) {
                ReportFileProblem(ctx, dataPath, file.dataProblem->text);
                return kExitFailure;
            }
            return Failure(
                ctx, Concat({"cannot read ", QuotedPath(dataPath), ": ", file.dataProblem->text}));
        }
        const std::vector<ResourceEntry>& entries = file.entries;
        const CExtractionPlan plan(entries, file.data); // for TAG/NAME and the dry run's lines
        // All resources are looked up before the writer exists, so an unknown TAG/NAME is refused
        // before OUT is checked or a DATAFILE is added. The order is that of the command line,
        // which the loop over AddFile relies on.
        std::vector<std::size_t> aIndices;
        for (std::size_t i = 1; i < positionals.size(); i += 2) {
            const FoundResource found = FindResource(plan, positionals[i]);
            if (!found.nIndex) {
                return Failure(ctx, found.problem);
            }
            aIndices.push_back(*found.nIndex);
        }
        CDataWriter writer(dataPath, entries, file.data,
                           [](std::string_view path) { return QuotedPath(path); });
        // Asked before the DATAFILEs are added, so that an OUT that cannot be taken is refused
        // early. Write is given the same path and force flag again.
        if (WriterResult problem = writer.CheckOutput(out, options.bForce, kForceOption)) {
            return Report(ctx, *problem);
        }
        for (std::size_t k = 0; k < aIndices.size(); ++k) {
            // aIndices[k] came from positionals[2k + 1], so its DATAFILE is at 2k + 2: for k = 1,
            // the RESOURCE is operand 3 and the DATAFILE operand 4.
            if (WriterResult problem = writer.AddFile(aIndices[k], positionals[2 * k + 2])) {
                return Report(ctx, *problem);
            }
        }
        // Comes after the last AddFile, since where data goes depends on all the replacements
        // together. It runs for a real run too, so a refusal here comes before Write is called.
        if (WriterResult problem = writer.Plan()) {
            return Report(ctx, *problem);
        }
        if (options.bDryRun) {
            return ShowPlacements(ctx, writer, plan);
        }
        // Must stay in scope until Write has returned, as the temporary file exists during that
        // call. A dry run returns before this line, having nothing to clean up.
        const CInterruptCleanup cleanup;
        if (WriterResult problem = writer.Write(out, options.bForce, kForceOption)) {
            return Report(ctx, *problem);
        }
        return kExitSuccess;
    });
}

} // namespace

constexpr OptionSpec kReplaceOptions[] = {
    OutputOption<&ReplaceOptions::output>(),
    {.szNames = kForceOption,
     .szHelp = "replace OUT when it exists, if a regular file (FILE itself too); the new file "
               "keeps the old one's mode",
     .field = Field<&ReplaceOptions::bForce>},
    {.szNames = "--dry-run",
     .szHelp = "write nothing: print where each resource's new data would go",
     .field = Field<&ReplaceOptions::bDryRun>},
};

const CommandSpec kReplaceCommand = {
    .name = "replace",
    .szOperands = "FILE -o OUT RESOURCE DATAFILE [RESOURCE DATAFILE]...",
    .szSummary = "writes a new data file with resources' data replaced",
    .szHelp = "Writes OUT, a new data file that is FILE byte for byte but for the data\n"
              "of each RESOURCE, which becomes the bytes of its DATAFILE (- for the\n"
              "standard input, once). RESOURCE is an INDEX or a TAG/NAME as extract\n"
              "writes it (TXMP/wall~3); a resource given twice is refused. FILE itself\n"
              "is never written.\n"
              "\n"
              "Only a replaced resource's size word changes, and its data offset word\n"
              "when its data moves; the header, the table's order, codes, flags and\n"
              "names, the gaps and the bytes behind the last resource stay as they are.\n"
              "New data goes over the resource's old bytes when it fits in them and no\n"
              "other resource, nor the header, the table or a name, reads any of them;\n"
              "otherwise it is appended behind the end of FILE, aligned as FILE's data\n"
              "offsets show (the padding is zeros). A shrunken resource's leftover\n"
              "bytes stay. Data that would lie past 4 GiB, where a data offset ends,\n"
              "is refused before anything is written.\n"
              "\n"
              "OUT is written under a temporary name in its folder, read back (every\n"
              "resource's data and descriptor) and only then given its name, so that a\n"
              "failure, a full disk or an interruption leaves no OUT and no temporary.\n"
              "Refused: an OUT that exists (unless --force; FILE itself too, which stays\n"
              "whole until the new file takes its name), a FILE that changes while it\n"
              "is read, a DATAFILE that changes before OUT has its name.\n"
              "\n"
              "A dry run, --dry-run, prints one line per replacement, in index order: the index,\n"
              "TAG/NAME, \"in place\" or \"appended\", the data position and the new size,\n"
              "separated by tabs.\n",
    .options = kReplaceOptions,
    .laterOperands = Completion::kFile,
    .pRun = ParseThenRun<RunReplace>,
};

namespace {

struct PackOptions {
    // Unset means the option was missing, which RunPack refuses before it opens the folder.
    std::optional<std::string> output;
    // Whether this is set decides more than the path: a template named here needs only matching
    // resources, while the manifest's own must also match in size and hash.
    std::optional<std::string> templatePath;
    bool bForce = false;
    bool bDryRun = false;
    // Left unset unless the user gave a number; JobCount turns either case into the count used for
    // the comparison.
    std::optional<unsigned> jobs;
};

// Shared by the option table and the messages that advise giving a template, so that the advice
// names an option that exists.
constexpr char kTemplateOption[] = "--template";

// A descriptor's code, tag or name as the manifest writes it: its bytes up
// to the NUL.
template <std::size_t N> std::string_view FieldText(const char (&field)[N]) {
    // Stops at N - 1 bytes, so the array's last byte is never part of the text and a field without
    // a NUL is not read past its end: in a field of 4, "abcd" gives "abc". The view points into
    // the entry, which must outlive it.
    return {field, ::strnlen(field, N - 1)};
}

// Used for both sides of a mismatch, the manifest's row and the template's entry, so that the two
// can be compared by eye.
std::string ResourceText(std::string_view code, std::string_view tag, std::string_view name) {
    return Concat({"code ", Quoted(code), ", tag ", Quoted(tag), ", name ", Quoted(name)});
}

// Whether every row of the manifest names a resource of the template, with
// the same index, code, tag and name; the refusal when one does not.
std::optional<std::string> CheckRows(const ExtractedManifest& manifest,
                                     const std::vector<ResourceEntry>& entries,
                                     std::string_view shownManifest,
                                     std::string_view shownTemplate) {
    // Stops at the first row that does not fit. Only the manifest's rows are walked, so a template
    // may hold resources that the manifest does not list; those keep their data.
    for (const ManifestRecord& row : manifest.rows) {
        const std::string head =
            Concat({shownManifest, " is a manifest of another file: line ", NumberText(row.nLine),
                    " is resource ", NumberText(row.nIndex), " (",
                    ResourceText(row.code, row.tag, row.name), ")"});
        // Must come before entries is indexed, as the number is read from the manifest. With 3
        // entries, index 3 is refused with "resources 0 to 2 only". No entries at all has its own
        // wording, because size() - 1 would wrap around there.
        if (row.nIndex >= entries.size()) {
            return Concat({head, ", and ", shownTemplate, " has ",
                           entries.empty() ? std::string("no resources")
                                           : Concat({"resources 0 to ",
                                                     NumberText(entries.size() - 1), " only"})});
        }
        const ResourceEntry& entry = entries[row.nIndex];
        // The index alone proves little: another data file may well have a resource at the same
        // place. All three fields have to agree.
        if (row.code != FieldText(entry.szCode) || row.tag != FieldText(entry.szTag) ||
            row.name != FieldText(entry.szName)) {
            return Concat({head, ", which in ", shownTemplate, " is ",
                           ResourceText(FieldText(entry.szCode), FieldText(entry.szTag),
                                        FieldText(entry.szName))});
        }
    }
    return std::nullopt;
}

// The writer keeps each new file open until OUT has its name, to see that
// none changed meanwhile: as many as the hard limit allows, not the soft
// one's 1024.
void MakeRoomForOpenFiles(std::size_t nFiles) {
    struct rlimit limit = {};
    // The 64 leaves room for the descriptors that are not new files. With a soft limit of 1024,
    // 960 files leave it alone and 961 raise it.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max &&
        nFiles + 64 > limit.rlim_cur) {
        // Raises only the soft limit, up to the hard one, which a process may do without
        // privileges. A failure is not reported; the limit then stays as it was, and the opening
        // of files decides.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads the manifest, opens the template that it or the user names, and makes the quick checks;
// the slow ones are gathered in addSources. A dry run calls that directly, a real run lets the
// writer call it. Both commands then report and name the result alike.
int RunPack(const Context& ctx, const CArguments& arguments, const PackOptions& options) {
    if (!arguments.CheckPositionals(ctx, {"DIR"})) {
        return kExitUsage;
    }
    if (!options.output) {
        return UsageError(ctx, "missing -o OUT");
    }
    if (*options.output == "-") {
        return UsageError(ctx, "OUT must be a file: a data file is not written to the standard "
                               "output");
    }
    const std::string& dir = arguments.Positionals()[0];
    const std::string& out = *options.output;
    // Avoids a doubled slash: "out/" and "out" both give "out/a.txt" for "a.txt". The result is a
    // path to open; shown, below, is its quoted form for messages.
    const auto inDir = [&dir](std::string_view relative) {
        return dir.ends_with('/') ? Concat({dir, relative}) : Concat({dir, "/", relative});
    };
    const auto shown = [&](std::string_view relative) { return QuotedPath(inDir(relative)); };
    // O_DIRECTORY makes a plain file fail here and not at the manifest. The manifest and the
    // comparison both go through this one descriptor, so they look at the same folder even if its
    // path is given to another meanwhile.
    const CFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        return Failure(ctx, Concat({"cannot open ", QuotedPath(dir), ": ", ErrorText(errno)}));
    }
    const std::string shownManifest = shown(kManifestName);
    // The first line now, which names the template; the rows, which take a
    // third of a second for 100,000 resources, while the template is copied.
    std::string manifestBytes;
    if (std::optional<std::string> problem =
            ReadExtractedManifestBytes(folder.Get(), shownManifest, manifestBytes)) {
        return Failure(ctx, *problem);
    }
    ExtractedManifest manifest;
    // The line is passed with its line end: a '\n' at 80 gives 81 bytes. Without any '\n', substr
    // up to npos passes the whole text.
    const std::size_t nFirstLineEnd = manifestBytes.find('\n');
    if (std::optional<std::string> problem = ParseExtractedManifest(
            std::string_view(manifestBytes)
                .substr(0, nFirstLineEnd == std::string::npos ? nFirstLineEnd : nFirstLineEnd + 1),
            shownManifest, manifest)) {
        return Failure(ctx, *problem);
    }
    const bool bExplicit = options.templatePath.has_value();
    // Nothing can stand in for the path here, so the message names the option that supplies it.
    if (!bExplicit && !manifest.dataFile.path) {
        return Failure(ctx, Concat({shownManifest,
                                    " names no data file (it was extracted from the standard "
                                    "input): give the template with ",
                                    kTemplateOption, " FILE"}));
    }
    // A copy on purpose of either path: addSources parses into the same manifest again, and the
    // template's path must not change under the writer and the messages.
    const std::string templatePath = bExplicit ? *options.templatePath : *manifest.dataFile.path;
    const std::string shownTemplate = QuotedPath(templatePath);
    return RunOnDataFile(ctx, templatePath, [&] {
        OpenedDataFile file = OpenDataFile(templatePath, false);
        // Only for the manifest's own template, whose path the user may not have typed; the
        // message therefore says where the path came from and how to give another.
        if (file.loadFailure && !bExplicit) {
            // Moved or removed since the extraction, most often.
            return Failure(ctx,
                           Concat({"cannot read ", shownTemplate, ", the file ", QuotedPath(dir),
                                   " was extracted from: ", file.loadFailure->message,
                                   "; give its template with ", kTemplateOption}));
        }
        if (file.loadFailure) {
            ReportFileProblem(ctx, templatePath, file.loadFailure->message);
            return kExitFailure;
        }
        if (file.dataProblem) {
            if (file.dataProblem->kind == DataProblemKind::kChanged) {
                ReportFileProblem(ctx, templatePath, file.dataProblem->text);
                return kExitFailure;
            }
            return Failure(ctx,
                           Concat({"cannot read ", shownTemplate, ": ", file.dataProblem->text}));
        }
        CDataWriter writer(templatePath, file.entries, file.data,
                           [](std::string_view path) { return QuotedPath(path); });
        // Done before any hashing, so that an existing OUT is refused without a read of the
        // folder's files.
        if (WriterResult problem = writer.CheckOutput(out, options.bForce, kForceOption)) {
            return Report(ctx, *problem);
        }
        // The file the folder came from, unless the user named another.
        const std::string differs =
            Concat({shownTemplate, " is not the file ", QuotedPath(dir), " was extracted from: "});
        const std::string how =
            Concat({" (to pack onto it all the same, give it with ", kTemplateOption, ")"});
        // The size is known already, so a template that has grown or shrunk is refused without
        // hashing it. An equal size proves nothing yet; the hash in addSources decides.
        if (!bExplicit && file.data.Size() != manifest.dataFile.nSize) {
            return Failure(ctx, Concat({differs, "it holds ", NumberText(file.data.Size()),
                                        " bytes, the manifest says ",
                                        NumberText(manifest.dataFile.nSize), how}));
        }
        // Which files changed, and whether the template is the folder's:
        // for a real run, found while the writer copies the template.
        const auto addSources = [&]() -> bool {
            // Prints the reason and gives false, the only thing addSources tells its caller. Each
            // refusal must therefore be printed before it returns.
            const auto refuse = [&](std::string_view text) {
                Failure(ctx, text);
                return false;
            };
            // The whole text this time, rows included; the rows used below do not exist before
            // this call.
            if (std::optional<std::string> problem =
                    ParseExtractedManifest(manifestBytes, shownManifest, manifest)) {
                return refuse(*problem);
            }
            // Swapping with a temporary gives the memory back at once, where clear() could keep
            // it. It also means that addSources can run only once, as its input is gone.
            std::string().swap(manifestBytes); // parsed: 20 MB for 100,000 rows
            // The template named by the user is taken if it has the
            // manifest's resources; the one the manifest names only if it is
            // still the file the folder came from, and saying so takes a
            // read of all its bytes, done beside the hashing of the folder's
            // files.
            if (bExplicit) {
                if (std::optional<std::string> problem =
                        CheckRows(manifest, file.entries, shownManifest, shownTemplate)) {
                    return refuse(*problem);
                }
            }
            // The hashing thread writes to these three through references, so they are declared
            // outside the block that holds the thread and outlive it.
            ContentHash hash;
            DataResult hashProblem;
            IoBuffer hashBuffer;
            const auto hashWhole = [&] { hashProblem = file.data.HashWhole(hash, hashBuffer); };
            FolderComparison comparison;
            {
                // The end of the block joins the thread, also when the comparison throws. Only
                // after that may hash and hashProblem be read; moving the checks into the block
                // would make them race with the hashing.
                std::jthread hashing;
                if (!bExplicit) {
                    try {
                        hashing = std::jthread(hashWhole);
                    } catch (const std::system_error&) {
                        hashWhole(); // no thread to be had: one after the other
                    }
                }
                comparison =
                    CompareExtractedFolder(folder.Get(), manifest, JobCount(options.jobs), shown);
            }
            if (!bExplicit) {
                // Looked at before the hash, which means nothing when the read did not finish.
                if (hashProblem) {
                    return refuse(
                        hashProblem->kind == DataProblemKind::kChanged
                            ? Concat({shownTemplate, ": ", hashProblem->text})
                            : Concat({"cannot read ", shownTemplate, ": ", hashProblem->text}));
                }
                if (!(hash == manifest.dataFile.hash)) {
                    return refuse(
                        Concat({differs, "its bytes hash to ", HashText(hash),
                                ", the manifest says ", HashText(manifest.dataFile.hash), how}));
                }
                // The hash vouches for the template's bytes, not for the manifest's rows, which
                // could have been edited. Checking them keeps each nIndex used below within the
                // entries and on the right resource.
                if (std::optional<std::string> problem =
                        CheckRows(manifest, file.entries, shownManifest, shownTemplate)) {
                    return refuse(*problem);
                }
            }
            // From here problems are gathered, not returned at the first: the user sees every
            // stray and missing file in one run.
            bool bRefused = false;
            for (const std::string& problem : comparison.problems) {
                Failure(ctx, problem);
                bRefused = true;
            }
            std::vector<const FolderFile*> changed;
            // Extra files are reported without touching nRow, as no row stands for them; missing
            // and changed ones are traced to their resource through it. A file in no state named
            // here adds nothing, and its resource keeps the template's data.
            for (const FolderFile& folderFile : comparison.files) {
                if (folderFile.state == FolderFileState::kExtra) {
                    Failure(ctx, Concat({shown(folderFile.file), " is not in the manifest: no "
                                                                 "resource stands for it"}));
                    bRefused = true;
                } else if (folderFile.state == FolderFileState::kMissing) {
                    Failure(ctx, Concat({shown(folderFile.file), " is missing: resource ",
                                         NumberText(manifest.rows[*folderFile.nRow].nIndex),
                                         " would have no data"}));
                    bRefused = true;
                } else if (folderFile.state == FolderFileState::kChanged) {
                    // The pointers stay good because comparison.files is not altered after this.
                    changed.push_back(&folderFile);
                }
            }
            if (bRefused) {
                return false;
            }
            // Needs the final count, and has to come before the first AddFile opens anything.
            MakeRoomForOpenFiles(changed.size());
            for (const FolderFile* pChanged : changed) {
                if (WriterResult problem = writer.AddFile(manifest.rows[*pChanged->nRow].nIndex,
                                                          inDir(pChanged->file))) {
                    return refuse(problem->text);
                }
            }
            // Also with no changed file: the writer then has no replacement, and OUT becomes a
            // copy of the template.
            return true;
        };
        if (options.bDryRun) {
            // Nothing is copied in a dry run, so the sources are found right here. The reason for
            // a false is already on the error stream, so only the code is returned.
            if (!addSources()) {
                return kExitFailure;
            }
            if (WriterResult problem = writer.Plan()) {
                return Report(ctx, *problem);
            }
            return ShowPlacements(ctx, writer, CExtractionPlan(file.entries, file.data));
        }
        const CInterruptCleanup cleanup;
        // Plan is not called here as in the dry run: the replacements are not known until Write
        // has called addSources. If that returns false, Write's problem has an empty text, and
        // printing it would add a blank message.
        if (WriterResult problem = writer.Write(out, options.bForce, kForceOption, addSources)) {
            // No text: addSources said why.
            return problem->text.empty() ? kExitFailure : Report(ctx, *problem);
        }
        return kExitSuccess;
    });
}

} // namespace

constexpr OptionSpec kPackOptions[] = {
    OutputOption<&PackOptions::output>(),
    {.szNames = kTemplateOption,
     .szValue = "FILE",
     .szHelp = "the data file to start from, in place of the one the manifest names; taken "
               "even when it is not the file DIR was extracted from, if it has every resource "
               "of the manifest",
     .completion = Completion::kDataFile,
     .field = Field<&PackOptions::templatePath>},
    {.szNames = kForceOption,
     .szHelp = "replace OUT when it exists, if a regular file (the template itself too); the "
               "new file keeps the old one's mode",
     .field = Field<&PackOptions::bForce>},
    {.szNames = "--dry-run",
     .szHelp = "write nothing: print where each changed resource's new data would go",
     .field = Field<&PackOptions::bDryRun>},
    JobsOption<&PackOptions::jobs>("hash up to N files of DIR at once (default: one per core)"),
};

const CommandSpec kPackCommand = {
    .name = "pack",
    .szOperands = "DIR -o OUT",
    .szSummary = "writes a new data file from a folder that extract wrote",
    .szHelp = "Writes OUT, a new data file from DIR, a folder that extract --all wrote\n"
              "(and that has been edited since): every file of DIR whose bytes differ from\n"
              "its resource's data, as its manifest.jsonl hashes them, replaces that\n"
              "resource's data, as replace does; everything else is the template's, byte\n"
              "for byte. With nothing changed, OUT is a copy of the template.\n"
              "\n"
              "The template is the data file the manifest names, which must still be the\n"
              "file DIR was extracted from (its size and the hash of its bytes as the\n"
              "manifest says), or the file --template names, which is taken as it is if\n"
              "it has every resource the manifest lists, with the same index, code, tag\n"
              "and name. A folder extracted from the standard input needs --template.\n"
              "\n"
              "Refused, with nothing written: a file of DIR that the manifest does not\n"
              "list, a file it lists that is missing (a resource that extract did not\n"
              "write is no matter), a manifest of another file, data that would lie past\n"
              "4 GiB, an OUT that exists (unless --force; the template itself too), a\n"
              "template that changes while it is read. OUT is written, read back and\n"
              "named as replace does it.\n"
              "\n"
              "A dry run, --dry-run, prints what replace --dry-run prints for the changed\n"
              "resources, or \"nothing changed\".\n",
    .options = kPackOptions,
    .firstOperand = Completion::kDirectory,
    .pRun = ParseThenRun<RunPack>,
};

} // namespace cli
