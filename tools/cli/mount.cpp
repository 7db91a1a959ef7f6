// mount: a data file, or a folder tree of them, served as a read-only file
// system in the layout extract writes (tools/mount/ holds the server).
#include "base/wholefile.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/manyfiles.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"
#include "tools/mount/fuseserver.h"
#include "tools/mount/mounttree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace cli {
namespace {

namespace fs = std::filesystem;

struct MountOptions {
    bool bRecursive = false;
    bool bForeground = false;
    bool bPartial = false;
};

// A mount table's path: a space, a tab, a line end and a backslash are
// written as three octal digits after a backslash.
std::string UnescapedMountPath(std::string_view field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits(field.substr(i + 1, 3));
            char* pEnd = nullptr;
            const long nByte = std::strtol(digits.c_str(), &pEnd, 8);
            if (pEnd == digits.c_str() + 3) {
                path.push_back(static_cast<char>(nByte));
                i += 3;
                continue;
            }
        }
        path.push_back(field[i]);
    }
    return path;
}

// Whether something is mounted at path: its device differs from its
// parent's, or the mount table lists it (a bind mount shares the device).
bool IsMountPoint(const std::string& path, const struct stat& st) {
    struct stat parent;
    if (::stat((fs::path(path) / "..").c_str(), &parent) == 0 &&
        (parent.st_dev != st.st_dev || parent.st_ino == st.st_ino)) {
        return true;
    }
    char szReal[PATH_MAX];
    if (::realpath(path.c_str(), szReal) == nullptr) {
        return false;
    }
    // Each line: id, parent id, device, root, mount point, ...
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::size_t nStart = 0;
        for (int nField = 0; nField < 4 && nStart != std::string::npos; ++nField) {
            nStart = line.find(' ', nStart);
            nStart = nStart == std::string::npos ? nStart : nStart + 1;
        }
        if (nStart == std::string::npos) {
            continue;
        }
        const std::size_t nEnd = line.find(' ', nStart);
        if (UnescapedMountPath(std::string_view(line).substr(nStart, nEnd - nStart)) == szReal) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> MountPointProblem(const std::string& mountPoint) {
    const std::string shown = Quoted(mountPoint);
    // The kernel may answer a stat from what it keeps of a server that has
    // ended; a statfs always asks the server.
    const std::string ended = Concat({"cannot mount on ", shown,
                                      ": it is a mount whose server has ended; 'fusermount3 -u ",
                                      mountPoint, "' clears it"});
    struct stat st;
    if (::stat(mountPoint.c_str(), &st) != 0) {
        return errno == ENOTCONN ? ended
                                 : Concat({"cannot mount on ", shown, ": ", ErrorText(errno)});
    }
    if (!S_ISDIR(st.st_mode)) {
        return Concat({"cannot mount on ", shown, ": ", ErrorText(ENOTDIR)});
    }
    if (IsMountPoint(mountPoint, st)) {
        struct statvfs fs;
        if (::statvfs(mountPoint.c_str(), &fs) != 0 && errno == ENOTCONN) {
            return ended;
        }
        return Concat({"cannot mount on ", shown, ": it is a mount point already"});
    }
    return std::nullopt;
}

// The data files under dir, as list -r finds them.
std::optional<std::vector<std::string>> TreeFiles(const Context& ctx, const std::string& dir) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        Failure(ctx, Concat({"cannot mount ", Quoted(dir), ": ",
                             ErrorText(fs::exists(dir, error) ? ENOTDIR : ENOENT)}));
        return std::nullopt;
    }
    ManyFileOptions options;
    options.bRecursive = true;
    FileSet files;
    if (!GatherFiles(ctx, {dir}, options, files)) {
        return std::nullopt;
    }
    // A folder below dir that cannot be read is said and left out.
    std::vector<std::string> paths;
    for (const FileItem& item : files.items) {
        if (item.problem.empty()) {
            paths.push_back(item.path);
        } else {
            ReportFileProblem(ctx, item.path, item.problem);
        }
    }
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths;
}

// A mount on a folder that holds data files of the tree, or on one above
// them, would hide them: a file loaded when first looked into would be
// looked for in the mount itself.
std::optional<std::string> HiddenFileProblem(const std::string& mountPoint,
                                             const std::vector<std::string>& paths) {
    std::error_code error;
    const fs::path mounted = fs::canonical(mountPoint, error);
    if (error) {
        return Concat({"cannot mount on ", Quoted(mountPoint), ": ", ErrorText(error.value())});
    }
    for (const std::string& path : paths) {
        const fs::path file = fs::canonical(path, error);
        if (error) {
            continue; // refused with its reason when it is looked into
        }
        const fs::path inside = file.lexically_relative(mounted);
        if (!inside.empty() && *inside.begin() != "..") {
            return Concat({"cannot mount on ", Quoted(mountPoint), ": the mount would hide ",
                           Quoted(path), ", which it serves"});
        }
    }
    return std::nullopt;
}

int RunMount(const Context& ctx, const CArguments& arguments, const MountOptions& given) {
    const bool bRecursive = given.bRecursive;
    const bool bPartial = given.bPartial;
    if (!arguments.CheckPositionals(ctx, {bRecursive ? "DIR" : "FILE", "MOUNTPOINT"})) {
        return kExitUsage;
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    const std::string& source = arguments.Positionals()[0];
    const std::string& mountPoint = arguments.Positionals()[1];
    if (const std::optional<std::string> problem = MountPointProblem(mountPoint)) {
        return Failure(ctx, *problem);
    }

    std::optional<mountfs::CMountTree> tree;
    if (bRecursive) {
        const std::optional<std::vector<std::string>> paths = TreeFiles(ctx, source);
        if (!paths) {
            return kExitFailure;
        }
        if (const std::optional<std::string> problem = HiddenFileProblem(mountPoint, *paths)) {
            return Failure(ctx, *problem);
        }
        tree.emplace(source, *paths, bPartial);
    } else {
        // Loaded here, before the server leaves the working folder.
        mountfs::CDataFolder::LoadResult loaded =
            mountfs::CMountTree::LoadRoot(source, source, bPartial);
        if (!loaded.problem.empty()) {
            ReportFileProblem(ctx, source, loaded.problem);
        }
        if (loaded.pFolder == nullptr) {
            return kExitFailure;
        }
        tree.emplace(std::move(loaded.pFolder));
    }
    // Said as the command's own messages are, on the error stream, until a
    // server in the background leaves it for the system log.
    mountfs::CServerLog log(ctx.pErr);
    tree->SetReport([&log](const std::string& path, const std::string& text) {
        log.Say(Concat({EscapedPath(path), ": ", text}));
    });
    mountfs::ServeOptions options;
    options.mountPoint = fs::absolute(mountPoint).lexically_normal().string();
    options.source = source == kStandardInputPath
                         ? std::string("(standard input)")
                         : fs::absolute(source).lexically_normal().string();
    options.bForeground = given.bForeground;
    return mountfs::Serve(*tree, options, log);
}

constexpr OptionSpec kMountOptions[] = {
    RecursiveOption<&MountOptions::bRecursive>(
        "serve every .dat file (any case) under DIR, each as a folder at its path "
        "there, read when first looked into; linked folders are not entered",
        UsageForm::kInOperands),
    {.szNames = "-f,--foreground",
     .szHelp = "stay in the foreground; SIGINT, SIGTERM or SIGHUP unmounts",
     .field = Field<&MountOptions::bForeground>},
    PartialOption<&MountOptions::bPartial>("serve what was read of a file that fails to load"),
};

} // namespace

const CommandSpec kMountCommand = {
    .name = "mount",
    .szOperands = "(FILE | -r DIR) MOUNTPOINT",
    .szSummary = "serves the resources as a read-only file system",
    .szHelp = "Serves the data file at MOUNTPOINT, a directory, as a read-only file\n"
              "system (FUSE) laid out as 'extract --all -C DIR' writes DIR: one folder\n"
              "per tag, one file per resource under the same names, and manifest.jsonl,\n"
              "so that any program reads the resources where they are. Files are 0444,\n"
              "folders 0555, of the user who mounted; times are the data file's.\n"
              "Returns once the mount is ready, and goes on serving in the background\n"
              "until 'fusermount3 -u MOUNTPOINT' (or umount) unmounts it. A file that\n"
              "fails to load is refused, and nothing is mounted. What mount has to say\n"
              "before it returns (why nothing was mounted, a file read in part) is on\n"
              "the standard error; then the server lets go of the streams it was\n"
              "started with, so that a $(...) or a pipe that reads them gets their\n"
              "end, and says what it has to say later in the system log, as\n"
              "tagrove-cli ('journalctl -t tagrove-cli'). With -f, it stays on the\n"
              "standard error.\n"
              "\n"
              "When the data file changes while mounted, its resources fail to read\n"
              "(EIO) and the server says once which file changed.\n",
    .options = kMountOptions,
    .laterOperands = Completion::kDirectory,
    .pRun = ParseThenRun<RunMount>,
};

} // namespace cli
