#include "tools/cli/outfile.h"

#include "tools/cli/output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

// The named temporary file being written, for the signal handler: its folder
// and name. Set as the file is made (the signals held meanwhile), cleared
// once it is gone or renamed.
struct PendingTemporary {
    volatile std::sig_atomic_t bArmed = 0;
    int nDirFd = -1;
    char szName[NAME_MAX + 1] = {};
};
PendingTemporary g_pending;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_aSavedActions[std::size(kCleanedSignals)];
struct sigaction g_savedFileSizeAction;

// Removes the temporary file, then lets the signal end the process as it
// would have (SA_RESETHAND restored its default; it is blocked until this
// returns). unlinkat and raise are async-signal-safe.
void OnSignal(int nSignal) {
    if (g_pending.bArmed != 0) {
        ::unlinkat(g_pending.nDirFd, g_pending.szName, 0);
        g_pending.bArmed = 0;
    }
    ::raise(nSignal);
}

void Arm(int nDirFd, const std::string& name) {
    g_pending.nDirFd = nDirFd;
    const std::size_t nLength = std::min(name.size(), sizeof g_pending.szName - 1);
    std::copy_n(name.data(), nLength, g_pending.szName);
    g_pending.szName[nLength] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pending.bArmed = 1;
}

void Disarm() {
    g_pending.bArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The mode a new file gets: what open would give it under the process's umask.
mode_t NewFileMode() {
    static const mode_t nMode = [] {
        const mode_t nMask = ::umask(0);
        ::umask(nMask);
        return static_cast<mode_t>(0666 & ~nMask);
    }();
    return nMode;
}

// A path that reaches a name inside the folder open as nDirFd, for the calls
// that take only paths (mkstemps, and linkat of an unnamed file).
std::string ProcPath(int nFd, std::string_view name = {}) {
    std::string path = Concat({"/proc/self/fd/", NumberText(static_cast<unsigned>(nFd))});
    if (!name.empty()) {
        path.push_back('/');
        path.append(name);
    }
    return path;
}

const char* KindOf(mode_t nMode) {
    if (S_ISLNK(nMode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(nMode)) {
        return "a FIFO";
    }
    if (S_ISCHR(nMode) || S_ISBLK(nMode)) {
        return "a device";
    }
    if (S_ISSOCK(nMode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Why an existing file may not be written; nothing when it may be replaced.
std::optional<std::string> Refusal(const struct stat& st, bool bReplace,
                                   const FileIdentity& dataFile) {
    if (st.st_dev == dataFile.nDevice && st.st_ino == dataFile.nInode) {
        return "is the data file itself";
    }
    if (!bReplace) {
        return "exists: use --force to replace it";
    }
    if (S_ISDIR(st.st_mode)) {
        return "is a directory";
    }
    if (!S_ISREG(st.st_mode)) {
        return Concat({"is ", KindOf(st.st_mode), ": only a regular file is replaced"});
    }
    return std::nullopt;
}

WriteResult Failed(int nError) {
    return {WriteOutcome::kFailed, ErrorText(nError)};
}

WriteResult Refused(std::string text) {
    return {WriteOutcome::kRefused, std::move(text)};
}

// The unnamed file: filled, then linked under name, which must still be free.
// Nothing: the folder's file system has no unnamed files, or no name can be
// given to one here.
std::optional<WriteResult> WriteUnnamed(int nDirFd, const std::string& name,
                                        const FillFunction& fill) {
    const int nFd = ::openat(nDirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (nFd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return std::nullopt;
        }
        return Failed(errno);
    }
    std::optional<WriteResult> result = WriteResult();
    if (std::optional<std::string> problem = fill(nFd)) {
        result = {WriteOutcome::kFailed, std::move(*problem)};
    } else if (::linkat(AT_FDCWD, ProcPath(nFd).c_str(), nDirFd, name.c_str(), AT_SYMLINK_FOLLOW) !=
               0) {
        // ENOENT: no /proc to name the file by; a named temporary stands in.
        if (errno == EEXIST) {
            result = Refused("exists: use --force to replace it");
        } else if (errno == ENOENT) {
            result = std::nullopt;
        } else {
            result = Failed(errno);
        }
    }
    ::close(nFd);
    return result;
}

// A named temporary beside name, renamed over the existing file pReplaced
// (whose mode it takes), or linked to a free name.
WriteResult WriteNamed(int nDirFd, const std::string& name, const struct stat* pReplaced,
                       const FillFunction& fill) {
    constexpr std::string_view kPattern = ".tagrove-XXXXXX";
    std::string path = ProcPath(nDirFd, kPattern);
    const std::string::size_type nNameStart = path.size() - kPattern.size();
    // The signals wait while the file is made and its name handed to the
    // handler, so that no moment leaves a file the handler does not know.
    sigset_t signals;
    sigset_t saved;
    sigemptyset(&signals);
    for (const int nSignal : kCleanedSignals) {
        sigaddset(&signals, nSignal);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, &saved);
    const int nFd = ::mkostemps(path.data(), 0, O_CLOEXEC);
    const int nError = errno;
    const std::string temporary = path.substr(nNameStart);
    if (nFd >= 0) {
        Arm(nDirFd, temporary);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (nFd < 0) {
        return Failed(nError);
    }
    WriteResult result;
    const mode_t nMode = pReplaced != nullptr ? (pReplaced->st_mode & 07777) : NewFileMode();
    if (::fchmod(nFd, nMode) != 0) {
        result = Failed(errno);
    } else if (std::optional<std::string> problem = fill(nFd)) {
        result = {WriteOutcome::kFailed, std::move(*problem)};
    }
    if (::close(nFd) != 0 && result.outcome == WriteOutcome::kWritten) {
        result = Failed(errno);
    }
    if (result.outcome == WriteOutcome::kWritten) {
        if (pReplaced != nullptr) {
            if (::renameat(nDirFd, temporary.c_str(), nDirFd, name.c_str()) != 0) {
                result = Failed(errno);
            }
        } else if (::linkat(nDirFd, temporary.c_str(), nDirFd, name.c_str(), 0) != 0) {
            result = errno == EEXIST ? Refused("exists: use --force to replace it") : Failed(errno);
        }
    }
    if (pReplaced == nullptr || result.outcome != WriteOutcome::kWritten) {
        ::unlinkat(nDirFd, temporary.c_str(), 0);
    }
    Disarm();
    return result;
}

} // namespace

CInterruptCleanup::CInterruptCleanup() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
        ::sigaction(kCleanedSignals[i], &action, &g_aSavedActions[i]);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &g_savedFileSizeAction);
}

CInterruptCleanup::~CInterruptCleanup() {
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
        ::sigaction(kCleanedSignals[i], &g_aSavedActions[i], nullptr);
    }
    ::sigaction(SIGXFSZ, &g_savedFileSizeAction, nullptr);
}

std::optional<std::string> CheckTarget(int nDirFd, const std::string& name, bool bReplace,
                                       const FileIdentity& dataFile) {
    struct stat st;
    if (::fstatat(nDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return Refusal(st, bReplace, dataFile);
}

WriteResult WriteFileAt(int nDirFd, const std::string& name, bool bReplace,
                        const FileIdentity& dataFile, const FillFunction& fill, bool bNewFolder) {
    if (bNewFolder) {
        std::optional<WriteResult> result = WriteUnnamed(nDirFd, name, fill);
        // A name taken meanwhile is looked at as any other.
        if (result && !(bReplace && result->outcome == WriteOutcome::kRefused)) {
            return *result;
        }
    }
    struct stat st;
    if (::fstatat(nDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (std::optional<std::string> refusal = Refusal(st, bReplace, dataFile)) {
            return Refused(std::move(*refusal));
        }
        return WriteNamed(nDirFd, name, &st, fill);
    }
    if (errno != ENOENT) {
        return Failed(errno);
    }
    if (std::optional<WriteResult> result = WriteUnnamed(nDirFd, name, fill)) {
        return *result;
    }
    return WriteNamed(nDirFd, name, nullptr, fill);
}

std::optional<std::string> CopyData(int nInFd, std::uint64_t nPos, std::uint64_t nSize,
                                    int nOutFd) {
    // One copy_file_range is one system call for a whole resource; it is not
    // to be had between some file systems, to a pipe or to a file opened for
    // appending, and then a read and a write per block stand in.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    auto offset = static_cast<off_t>(nPos);
    std::uint64_t nLeft = nSize;
    bool bInKernel = true;
    static thread_local std::vector<char> buffer;
    while (nLeft > 0) {
        const std::size_t nChunk = static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, kBlock));
        ssize_t nDone = 0;
        if (bInKernel) {
            nDone = ::copy_file_range(
                nInFd, &offset, nOutFd, nullptr,
                static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, std::uint64_t{1} << 30)),
                0);
            if (nDone < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                              errno == EOPNOTSUPP || errno == EBADF)) {
                bInKernel = false;
                continue;
            }
        } else {
            buffer.resize(kBlock);
            nDone = ::pread(nInFd, buffer.data(), nChunk, offset);
            if (nDone > 0) {
                const std::string_view block(buffer.data(), static_cast<std::size_t>(nDone));
                if (std::optional<std::string> problem = WriteBytes(nOutFd, block)) {
                    return problem;
                }
                offset += nDone;
            }
        }
        if (nDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ErrorText(errno);
        }
        if (nDone == 0) {
            return Concat({"the data file ended after ", NumberText(nSize - nLeft), " of ",
                           NumberText(nSize), " bytes: it has changed since it was loaded"});
        }
        nLeft -= static_cast<std::uint64_t>(nDone);
    }
    return std::nullopt;
}

std::optional<std::string> WriteBytes(int nFd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(nFd, bytes.data(), bytes.size());
        if (n < 0 && errno != EINTR) {
            return ErrorText(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return std::nullopt;
}

std::string ErrorText(int nError) {
    return std::generic_category().message(nError);
}

} // namespace cli
