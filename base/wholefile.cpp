#include "base/wholefile.h"

#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The named temporary files being written, for the signal handler: each
// one's folder and name. Set as the file is made (the signals held
// meanwhile), cleared once it is gone or renamed. Two at most: a file, and
// the record of it (a manifest made to replace another) while the file waits
// for its name.
struct PendingTemporary {
    volatile std::sig_atomic_t bArmed = 0;
    int nDirFd = -1;
    char szName[NAME_MAX + 1] = {};
};
PendingTemporary g_aPending[2];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_aSavedActions[std::size(kCleanedSignals)];
struct sigaction g_savedFileSizeAction;

// Removes the temporary file, then lets the signal end the process as it
// would have (SA_RESETHAND restored its default; it is blocked until this
// returns). unlinkat and raise are async-signal-safe.
void OnSignal(int nSignal) {
    for (PendingTemporary& pending : g_aPending) {
        if (pending.bArmed != 0) {
            ::unlinkat(pending.nDirFd, pending.szName, 0);
            pending.bArmed = 0;
        }
    }
    ::raise(nSignal);
}

// Called with the signals held; the slot to Disarm, nullptr when both are
// taken (which no caller does).
PendingTemporary* Arm(int nDirFd, const std::string& name) {
    PendingTemporary* pFree = nullptr;
    for (PendingTemporary& pending : g_aPending) {
        if (pending.bArmed == 0) {
            pFree = &pending;
            break;
        }
    }
    if (pFree == nullptr) {
        return nullptr;
    }
    pFree->nDirFd = nDirFd;
    const std::size_t nLength = std::min(name.size(), sizeof pFree->szName - 1);
    std::copy_n(name.data(), nLength, pFree->szName);
    pFree->szName[nLength] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pFree->bArmed = 1;
    return pFree;
}

void Disarm(PendingTemporary* pPending) {
    if (pPending != nullptr) {
        pPending->bArmed = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

// SIGINT, SIGTERM and SIGHUP wait while alive.
class CHeldSignals {
public:
    CHeldSignals() {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int nSignal : kCleanedSignals) {
            sigaddset(&signals, nSignal);
        }
        ::pthread_sigmask(SIG_BLOCK, &signals, &m_saved);
    }
    ~CHeldSignals() { ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
    CHeldSignals(const CHeldSignals&) = delete;
    CHeldSignals& operator=(const CHeldSignals&) = delete;

private:
    sigset_t m_saved;
};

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
    if (IdentityOf(st).IsSameFile(dataFile)) {
        return "is the data file itself";
    }
    if (!bReplace) {
        return kExistsRefusal;
    }
    if (S_ISDIR(st.st_mode)) {
        return "is a directory";
    }
    if (!S_ISREG(st.st_mode)) {
        return Concat({"is ", KindOf(st.st_mode), ": only a regular file is replaced"});
    }
    return std::nullopt;
}

// Takes back the name just given to a file, when it still names that file
// (own: the file's status, 0: it could not be had).
void Unname(int nDirFd, const std::string& name, int nOwnStatus, const struct stat& own) {
    struct stat named;
    if (nOwnStatus == 0 && ::fstatat(nDirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        IdentityOf(named).IsSameFile(IdentityOf(own))) {
        ::unlinkat(nDirFd, name.c_str(), 0);
    }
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
                                        const FillFunction& fill, const Landing& landing) {
    WriteResult failure;
    std::optional<CFilledFile> file = FillUnnamedFile(nDirFd, fill, failure);
    if (!file) {
        return failure.outcome == WriteOutcome::kWritten ? std::nullopt
                                                         : std::optional<WriteResult>(failure);
    }
    return file->Name(nDirFd, name, landing);
}

// A named temporary beside name, renamed over the existing file pReplaced
// (whose mode it takes), or linked to a free name.
WriteResult WriteNamed(int nDirFd, const std::string& name, const struct stat* pReplaced,
                       const FillFunction& fill, const Landing& landing) {
    constexpr std::string_view kPattern = ".tagrove-XXXXXX";
    std::string path = ProcPath(nDirFd, kPattern);
    const std::string::size_type nNameStart = path.size() - kPattern.size();
    // The signals wait while the file is made and its name handed to the
    // handler, so that no moment leaves a file the handler does not know.
    std::optional<CHeldSignals> held;
    held.emplace();
    const int nFd = ::mkostemps(path.data(), 0, O_CLOEXEC);
    const int nError = errno;
    const std::string temporary = path.substr(nNameStart);
    PendingTemporary* pPending = nullptr;
    if (nFd >= 0) {
        pPending = Arm(nDirFd, temporary);
    }
    held.reset();
    if (nFd < 0) {
        return Failed(nError);
    }
    WriteResult result;
    const mode_t nMode = pReplaced != nullptr ? (pReplaced->st_mode & 07777) : NewFileMode();
    if (::fchmod(nFd, nMode) != 0) {
        result = Failed(errno);
    } else {
        // Memory that runs out while filling is the caller's to report; the
        // temporary file goes, as after any failure.
        try {
            if (std::optional<std::string> problem = fill(nFd)) {
                result = {WriteOutcome::kFailed, std::move(*problem)};
            }
        } catch (...) {
            ::close(nFd);
            ::unlinkat(nDirFd, temporary.c_str(), 0);
            Disarm(pPending);
            throw;
        }
    }
    if (::close(nFd) != 0 && result.outcome == WriteOutcome::kWritten) {
        result = Failed(errno);
    }
    held.emplace();
    try {
        if (result.outcome == WriteOutcome::kWritten && pReplaced != nullptr) {
            // The file replaced cannot come back: the record is written first,
            // and taken back when the rename fails.
            if (landing.record && !landing.record()) {
                result = {WriteOutcome::kUnrecorded, {}};
            } else if (::renameat(nDirFd, temporary.c_str(), nDirFd, name.c_str()) != 0) {
                result = Failed(errno);
                if (landing.takeBack) {
                    landing.takeBack();
                }
            }
        } else if (result.outcome == WriteOutcome::kWritten) {
            if (::linkat(nDirFd, temporary.c_str(), nDirFd, name.c_str(), 0) != 0) {
                result = errno == EEXIST ? Refused(kExistsRefusal) : Failed(errno);
            } else if (landing.record && !landing.record()) {
                struct stat own;
                const int nOwnStatus =
                    ::fstatat(nDirFd, temporary.c_str(), &own, AT_SYMLINK_NOFOLLOW);
                Unname(nDirFd, name, nOwnStatus, own);
                result = {WriteOutcome::kUnrecorded, {}};
            }
        }
    } catch (...) {
        ::unlinkat(nDirFd, temporary.c_str(), 0);
        Disarm(pPending);
        throw;
    }
    if (pReplaced == nullptr || result.outcome != WriteOutcome::kWritten) {
        ::unlinkat(nDirFd, temporary.c_str(), 0);
    }
    Disarm(pPending);
    if (result.outcome == WriteOutcome::kWritten && landing.landed) {
        landing.landed();
    }
    return result;
}

} // namespace

std::optional<WriteResult> CFilledFile::Name(int nFolderFd, const std::string& name,
                                             const Landing& landing) {
    const CHeldSignals held;
    // Linux 6.10 on names an unnamed file by its descriptor alone, without
    // the walk through /proc that costs a tenth of a big extract's time on
    // the thread that names the files; before, only a privileged process
    // may, and /proc stands in.
    if (::linkat(m_fd.Get(), "", nFolderFd, name.c_str(), AT_EMPTY_PATH) == 0 ||
        ((errno == EPERM || errno == ENOENT || errno == EINVAL) &&
         ::linkat(AT_FDCWD, ProcPath(m_fd.Get()).c_str(), nFolderFd, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0)) {
        if (landing.record && !landing.record()) {
            struct stat own;
            Unname(nFolderFd, name, ::fstat(m_fd.Get(), &own), own);
            return WriteResult{WriteOutcome::kUnrecorded, {}};
        }
        if (landing.landed) {
            landing.landed();
        }
        return WriteResult();
    }
    if (errno == EEXIST) {
        return Refused(kExistsRefusal);
    }
    if (errno == ENOENT || errno == EXDEV) {
        // No /proc to name the file by, or the name is on another file system.
        return std::nullopt;
    }
    return Failed(errno);
}

std::optional<CFilledFile> FillUnnamedFile(int nDirFd, const FillFunction& fill,
                                           WriteResult& failure) {
    failure = WriteResult();
    const int nFd = ::openat(nDirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (nFd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            failure = Failed(errno);
        }
        return std::nullopt;
    }
    CFilledFile file(nFd);
    if (std::optional<std::string> problem = fill(nFd)) {
        failure = {WriteOutcome::kFailed, std::move(*problem)};
        return std::nullopt;
    }
    return file;
}

CInterruptCleanup::CInterruptCleanup() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
        // Looked at first: a signal the caller ignores (nohup's SIGHUP, the
        // SIGINT of a script's background job) would otherwise end the run.
        ::sigaction(kCleanedSignals[i], nullptr, &g_aSavedActions[i]);
        if (g_aSavedActions[i].sa_handler != SIG_IGN) {
            ::sigaction(kCleanedSignals[i], &action, nullptr);
        }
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
                        const FileIdentity& dataFile, const FillFunction& fill, bool bNewFolder,
                        const Landing& landing) {
    if (bNewFolder) {
        std::optional<WriteResult> result = WriteUnnamed(nDirFd, name, fill, landing);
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
        return WriteNamed(nDirFd, name, &st, fill, landing);
    }
    if (errno != ENOENT) {
        return Failed(errno);
    }
    if (std::optional<WriteResult> result = WriteUnnamed(nDirFd, name, fill, landing)) {
        return *result;
    }
    return WriteNamed(nDirFd, name, nullptr, fill, landing);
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

mode_t NewFileMode() {
    mode_t nUmask = 022;
    if (std::FILE* pStatus = std::fopen("/proc/self/status", "re")) {
        char szLine[256];
        unsigned int nValue = 0;
        while (std::fgets(szLine, sizeof szLine, pStatus) != nullptr) {
            if (std::sscanf(szLine, "Umask: %o", &nValue) == 1) {
                nUmask = static_cast<mode_t>(nValue);
                break;
            }
        }
        std::fclose(pStatus);
    }
    return static_cast<mode_t>(0666 & ~nUmask);
}
