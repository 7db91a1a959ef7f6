#include "tools/mount/fuseserver.h"

#include "base/programname.h"
#include "base/text.h"
#include "base/threadbuffer.h"
#include "base/threads.h"
#include "base/wholefile.h"
#include "tools/mount/listingreply.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace mountfs {
namespace {

// Nothing changes underneath while the data file keeps its identity: the
// kernel may keep names and attributes for a day rather than the usual second.
constexpr double kTimeout = 86400.0;
// The largest read the kernel is asked to send at once (its own limit is
// 256 pages, 1 MiB on x86-64).
constexpr unsigned kMaxRead = 1u << 20;
// The most of one file handed to the kernel ahead of its reader.
constexpr std::size_t kAheadBytes = 128 * 1024;
// How long a file looked up is offered to the kernel while it has no node
// for it yet (PushLookedUp).
constexpr std::chrono::microseconds kNodeWait{200};

struct Server {
    Server(CMountTree& served, CServerLog& serverLog) : tree(served), log(serverLog) {}

    CMountTree& tree;
    CServerLog& log;
    bool bDebug = false; // libfuse's log of every request is said (LibraryLog)
    fuse_session* pSession = nullptr;
    // In the background: written when the kernel's first request (INIT)
    // comes, once the server has left its caller's streams.
    int nReadyFd = -1;
    // While the mount is made, where libfuse's messages are kept for the one
    // that says why it failed (LibraryLog).
    std::string* pMountProblem = nullptr;
    // Where each thread of the loop puts a listing or a read: no lock and no
    // allocation per request (a read's 1 MiB would be an mmap and a munmap
    // each time). The loop's threads come and go, so the buffers are kept
    // under a key that frees them as their threads end (base/threadbuffer.h);
    // a listing and a read never need one at once on a thread.
    CThreadBuffer buffers;
};

Server& ServerOf(fuse_req_t req) {
    return *static_cast<Server*>(fuse_req_userdata(req));
}

CMountTree& TreeOf(fuse_req_t req) {
    return ServerOf(req).tree;
}

// Answers req through answer, which replies to it and throws only before it
// does. A request that cannot get its memory is answered ENOMEM and the
// server goes on: no exception may leave a callback of libfuse, which is C.
template <auto answer, typename... Args> void Guarded(fuse_req_t req, Args... args) noexcept {
    try {
        answer(req, args...);
    } catch (const std::bad_alloc&) {
        fuse_reply_err(req, ENOMEM);
    } catch (const std::exception&) {
        fuse_reply_err(req, EIO);
    }
}

// The standard streams given on /dev/null.
void ToNull(std::initializer_list<int> fds) {
    const int nNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nNull >= 0) {
        for (const int nFd : fds) {
            ::dup2(nNull, nFd);
        }
        ::close(nNull);
    }
}

void OnInit(void* pUserData, struct fuse_conn_info* pConn) {
    auto* pServer = static_cast<Server*>(pUserData);
    // Every listing in the form that can carry the attributes of its names;
    // whether it does is the tree's choice (CDataFolder::List). Where the
    // kernel chooses instead, a listing's pieces after the first carry none,
    // and a reader of what was listed looks up every file.
    pConn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    pConn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    pConn->max_read = kMaxRead;
    pConn->time_gran = 1;
    if (pServer->nReadyFd >= 0) {
        // The mount is up, and all that the caller had to hear (a failure, a
        // file loaded in part) has been said: the server leaves the caller's
        // error stream before it lets the caller go. No other request comes
        // before this one is answered.
        pServer->log.Detach();
        ToNull({STDERR_FILENO});
        const char cReady = 1;
        (void)!::write(pServer->nReadyFd, &cReady, 1);
        ::close(pServer->nReadyFd);
        pServer->nReadyFd = -1;
    }
}

fuse_entry_param EntryOf(const struct stat& st) {
    fuse_entry_param entry = {};
    entry.ino = st.st_ino;
    entry.attr = st;
    entry.attr_timeout = kTimeout;
    entry.entry_timeout = kTimeout;
    return entry;
}

void OnGetAttr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
    struct stat st;
    const int nError = TreeOf(req).GetAttr(ino, st);
    if (nError != 0) {
        fuse_reply_err(req, nError);
        return;
    }
    fuse_reply_attr(req, &st, kTimeout);
}

void OnOpenDir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* pInfo) {
    const CMountTree::FolderOpened opened = TreeOf(req).OpenFolder(ino);
    if (opened.nError != 0) {
        fuse_reply_err(req, opened.nError);
        return;
    }
    // The kernel keeps only whole listings (keeping one costs about what a
    // bare listing does), and those for good: nothing changes underneath.
    // fh: 0 for a whole listing, else 1 + the file uses at the opening, for
    // a bare one that turns whole once they change (UsedSince).
    pInfo->fh = opened.bWhole ? 0 : 1 + opened.nUses;
    pInfo->cache_readdir = opened.bWhole ? 1 : 0;
    pInfo->keep_cache = 1;
    fuse_reply_open(req, pInfo);
}

// bPlus: the kernel asked for attributes; bWholeListing: the folder was
// opened for a listing that gives them (OnOpenDir).
void ReplyListing(fuse_req_t req, fuse_ino_t ino, std::size_t nSize, off_t nOffset, bool bPlus,
                  bool bWholeListing) {
    CListingReply reply(ServerOf(req).buffers.Room(nSize).first(nSize), bPlus, kTimeout);
    const int nError =
        TreeOf(req).List(ino, static_cast<std::uint64_t>(nOffset), bWholeListing,
                         [&](std::string_view name, const struct stat& st, bool bWhole,
                             std::uint64_t nNext) { return reply.Add(name, st, bWhole, nNext); });
    if (nError != 0) {
        fuse_reply_err(req, nError);
        return;
    }
    fuse_reply_buf(req, reply.Data(), reply.Size());
}

void OnReadDir(fuse_req_t req, fuse_ino_t ino, std::size_t nSize, off_t nOffset,
               struct fuse_file_info*) {
    ReplyListing(req, ino, nSize, nOffset, false, false);
}

void OnReadDirPlus(fuse_req_t req, fuse_ino_t ino, std::size_t nSize, off_t nOffset,
                   struct fuse_file_info* pInfo) {
    ReplyListing(req, ino, nSize, nOffset, true,
                 pInfo->fh == 0 || TreeOf(req).UsedSince(ino, pInfo->fh - 1));
}

// Opening a file needs nothing of the server: the first open that would
// succeed is answered ENOSYS, and from then on the kernel opens and closes
// files without asking, keeping their pages (a file costs one request, its
// read, rather than three: reading 100,000 files took 8.3 s with opens and
// releases, 5.8 s without). The mount is read-only, so the kernel refuses
// every open for writing itself.
void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* pInfo) {
    if ((pInfo->flags & O_ACCMODE) != O_RDONLY || (pInfo->flags & O_TRUNC) != 0) {
        fuse_reply_err(req, EROFS);
        return;
    }
    const int nError = TreeOf(req).Open(ino);
    fuse_reply_err(req, nError != 0 ? nError : ENOSYS);
}

// The start of a file (as much as buffer holds), put in the kernel's page
// cache: 0, or the kernel's refusal (-ENOENT: it holds no node for the
// file, -ENOSYS: it takes none), or 1 when the file has nothing to put or
// could not be read. bUntilNode: offered again while the kernel has no node
// for it, up to kNodeWait. For a reader of many small files, a file put
// there costs no round trip to the server (each costs 30-50 us here, mostly
// waking the other side). Called after a request was answered, so nothing
// may be thrown on from it.
int Store(Server& server, fuse_ino_t ino, std::span<char> buffer, bool bUntilNode) noexcept {
    std::size_t nGot = 0;
    if (server.tree.Read(ino, 0, buffer.size(), buffer.data(), &nGot) != 0 || nGot == 0) {
        return 1;
    }
    // One buffer in memory (FUSE_BUFVEC_INIT is a C compound literal).
    fuse_bufvec data = {};
    data.count = 1;
    data.buf[0].size = nGot;
    data.buf[0].mem = buffer.data();
    data.buf[0].fd = -1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int nStored =
            fuse_lowlevel_notify_store(server.pSession, ino, 0, &data, FUSE_BUF_NO_SPLICE);
        if (nStored != -ENOENT || !bUntilNode ||
            std::chrono::steady_clock::now() - start > kNodeWait) {
            return nStored;
        }
    }
}

// The files that a reader going through a folder will read next, put in the
// kernel's page cache before it asks, their bytes read and checked as every
// read's are: a reader of many small files waits for one round trip to the
// server per window of files rather than per file (reading 100,000 files of
// 5-15 KiB took 7.6 s without, 3.1 s with, the extracted folder 2.7 s).
void PushAhead(Server& server, fuse_ino_t ino, std::uint64_t nOffset) noexcept {
    try {
        const std::vector<Ino> files = server.tree.FilesAhead(ino, nOffset);
        if (files.empty()) {
            return;
        }
        const std::span<char> buffer = server.buffers.Room(kAheadBytes).first(kAheadBytes);
        for (const Ino next : files) {
            // The kernel refuses a file it holds no node for: it is read as usual.
            if (Store(server, next, buffer, false) == -ENOSYS) {
                return;
            }
        }
    } catch (const std::exception&) {
        // Nothing more is handed ahead.
    }
}

// A file looked up by a reader that has just read the file before it in its
// folder (listed without nodes, so nothing could be handed ahead): put in
// the kernel's cache as soon as the kernel has made its node from the
// answer, which it does once the reader wakes, a few microseconds before
// the reader asks for the bytes. When the reader asks first, it is read as
// usual (reading every file of a fresh mount of 50,000 files of up to 64
// KiB, paired runs: 5% less time; a lookup alone, as ls -l or stat does,
// puts nothing).
void PushLookedUp(Server& server, fuse_ino_t ino) noexcept {
    try {
        if (server.tree.FollowsLastRead(ino)) {
            Store(server, ino, server.buffers.Room(kAheadBytes).first(kAheadBytes), true);
        }
    } catch (const std::exception&) {
        // Read as usual.
    }
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* szName) {
    struct stat st;
    const int nError = TreeOf(req).Lookup(parent, szName, st);
    if (nError != 0) {
        fuse_reply_err(req, nError);
        return;
    }
    const fuse_entry_param entry = EntryOf(st);
    Server& server = ServerOf(req); // the request is gone once answered
    fuse_reply_entry(req, &entry);
    if (S_ISREG(st.st_mode)) {
        PushLookedUp(server, st.st_ino);
    }
}

void OnRead(fuse_req_t req, fuse_ino_t ino, std::size_t nSize, off_t nOffset,
            struct fuse_file_info*) {
    Server& server = ServerOf(req); // the request is gone once answered
    const std::span<char> buffer = server.buffers.Room(nSize);
    std::size_t nGot = 0;
    const int nError =
        server.tree.Read(ino, static_cast<std::uint64_t>(nOffset), nSize, buffer.data(), &nGot);
    if (nError != 0) {
        fuse_reply_err(req, nError);
        return;
    }
    fuse_reply_buf(req, buffer.data(), nGot);
    PushAhead(server, ino, static_cast<std::uint64_t>(nOffset));
}

void OnStatFs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st;
    TreeOf(req).StatFs(st);
    fuse_reply_statfs(req, &st);
}

// Everything that would change the file system.
void Refuse(fuse_req_t req) {
    fuse_reply_err(req, EROFS);
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops = {};
    ops.init = OnInit;
    ops.lookup = Guarded<OnLookup>;
    ops.getattr = Guarded<OnGetAttr>;
    ops.opendir = Guarded<OnOpenDir>;
    ops.readdir = Guarded<OnReadDir>;
    ops.readdirplus = Guarded<OnReadDirPlus>;
    ops.open = Guarded<OnOpen>;
    ops.read = Guarded<OnRead>;
    ops.statfs = Guarded<OnStatFs>;
    ops.setattr = [](fuse_req_t req, fuse_ino_t, struct stat*, int, struct fuse_file_info*) {
        Refuse(req);
    };
    ops.mknod = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { Refuse(req); };
    ops.mkdir = [](fuse_req_t req, fuse_ino_t, const char*, mode_t) { Refuse(req); };
    ops.unlink = [](fuse_req_t req, fuse_ino_t, const char*) { Refuse(req); };
    ops.rmdir = [](fuse_req_t req, fuse_ino_t, const char*) { Refuse(req); };
    ops.symlink = [](fuse_req_t req, const char*, fuse_ino_t, const char*) { Refuse(req); };
    ops.rename = [](fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*,
                    unsigned int) { Refuse(req); };
    ops.link = [](fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { Refuse(req); };
    ops.write = [](fuse_req_t req, fuse_ino_t, const char*, std::size_t, off_t,
                   struct fuse_file_info*) { Refuse(req); };
    ops.create = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, struct fuse_file_info*) {
        Refuse(req);
    };
    ops.setxattr = [](fuse_req_t req, fuse_ino_t, const char*, const char*, std::size_t, int) {
        Refuse(req);
    };
    ops.removexattr = [](fuse_req_t req, fuse_ino_t, const char*) { Refuse(req); };
    ops.fallocate = [](fuse_req_t req, fuse_ino_t, int, off_t, off_t, struct fuse_file_info*) {
        Refuse(req);
    };
    return ops;
}

// "-o" options take a comma as a separator and a backslash as an escape.
std::string OptionValue(std::string_view text) {
    std::string value;
    for (const char c : text) {
        if (c == ',' || c == '\\') {
            value.push_back('\\');
        }
        value.push_back(c);
    }
    return value;
}

// libfuse's own messages, which it would write on the error stream: said
// through the server's log, so that a server in the background has them in
// the system log too; while the mount is being made, kept for the message
// that says why it failed. One server to a process.
Server* g_pLibraryServer = nullptr;

void LibraryLog(enum fuse_log_level level, const char* szFormat, va_list args) {
    Server* pServer = g_pLibraryServer;
    if (pServer == nullptr || (level == FUSE_LOG_DEBUG && !pServer->bDebug)) {
        return;
    }
    char szText[1024];
    std::vsnprintf(szText, sizeof szText, szFormat, args);
    std::string_view text = szText;
    if (level == FUSE_LOG_DEBUG) {
        pServer->log.Trace(text);
        return;
    }
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.starts_with("fuse: ")) {
        text.remove_prefix(6);
    }
    // Called from C: without the memory for it, the message is lost.
    try {
        if (pServer->pMountProblem == nullptr) {
            pServer->log.SayOwn(std::string(text));
        } else if (!text.empty()) {
            AppendPieces(*pServer->pMountProblem,
                         {pServer->pMountProblem->empty() ? "" : "; ", text});
        }
    } catch (const std::exception&) {
    }
}

// Mounts and runs the loop until the mount ends; 0 after an unmount.
int Run(Server& server, const ServeOptions& options) {
    // Made of what the options hold, never of text as given: the one text,
    // the name, is escaped.
    const std::string mountOptions =
        Concat({"ro,default_permissions,subtype=", kFileSystemName,
                ",max_read=", NumberText(kMaxRead), options.bAllowOther ? ",allow_other" : "",
                options.bDebug ? ",debug" : "", ",fsname=", OptionValue(options.source)});
    const char* argv[] = {kProgramName, "-o", mountOptions.c_str(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const fuse_lowlevel_ops ops = Operations();
    fuse_session* pSession = fuse_session_new(&args, &ops, sizeof ops, &server);
    // The session may have copied the arguments to add its own.
    fuse_opt_free_args(&args);
    server.pSession = pSession;
    if (pSession == nullptr) {
        server.log.SayOwn("the FUSE session could not be made");
        return 1;
    }
    int nStatus = 1;
    std::string mountProblem = "the signal handlers could not be set";
    if (fuse_set_signal_handlers(pSession) == 0) {
        mountProblem.clear();
        server.pMountProblem = &mountProblem;
        const bool bMounted = fuse_session_mount(pSession, options.mountPoint.c_str()) == 0;
        server.pMountProblem = nullptr;
        if (!bMounted && mountProblem.empty()) {
            mountProblem = "the mount failed";
        }
        if (bMounted) {
            fuse_loop_config* pConfig = fuse_loop_cfg_create();
            // Threads to spare for many readers at once; each its own copy of
            // the device, so that they do not queue on one.
            fuse_loop_cfg_set_max_threads(pConfig, std::max(16u, 2 * UsableCores()));
            fuse_loop_cfg_set_clone_fd(pConfig, 1);
            const int nLoop = fuse_session_loop_mt(pSession, pConfig);
            fuse_loop_cfg_destroy(pConfig);
            fuse_session_unmount(pSession);
            // An unmount or a signal ends the loop; an error of the device is
            // negative.
            nStatus = nLoop < 0 ? 1 : 0;
            if (nLoop < 0) {
                server.log.SayOwn(Concat({"the server of ", Quoted(options.mountPoint),
                                          " stopped: ", ErrorText(-nLoop)}));
            }
        }
        fuse_remove_signal_handlers(pSession);
    }
    if (!mountProblem.empty()) {
        server.log.SayOwn(
            Concat({"cannot mount on ", Quoted(options.mountPoint), ": ", mountProblem}));
    }
    fuse_session_destroy(pSession);
    return nStatus;
}

// Runs the server with libfuse's messages said through its log.
int RunLogged(Server& server, const ServeOptions& options) {
    g_pLibraryServer = &server;
    fuse_set_log_func(LibraryLog);
    const int nStatus = Run(server, options);
    fuse_set_log_func(nullptr);
    g_pLibraryServer = nullptr;
    return nStatus;
}

} // namespace

void SystemLog(const std::string& message) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(kProgramName, LOG_PID, LOG_USER); });
    ::syslog(LOG_ERR, "%s", message.c_str());
}

CServerLog::Sink& CServerLog::DetachedSink() {
    static Sink sink = SystemLog;
    return sink;
}

void CServerLog::Say(const std::string& message) const {
    Write("", message);
}

void CServerLog::SayOwn(const std::string& message) const {
    Write(" mount", message);
}

void CServerLog::Trace(std::string_view text) const {
    std::fwrite(text.data(), 1, text.size(), m_pErr);
    std::fflush(m_pErr);
}

void CServerLog::Write(std::string_view command, const std::string& message) const {
    if (m_bDetached.load()) {
        DetachedSink()(message);
        return;
    }
    // One write, so that the lines of the server's threads do not mix.
    const std::string line = Concat({kProgramName, command, ": ", message, "\n"});
    std::fwrite(line.data(), 1, line.size(), m_pErr);
    std::fflush(m_pErr);
}

int Serve(CMountTree& tree, const ServeOptions& options, CServerLog& log) {
    Server server(tree, log);
    server.bDebug = options.bDebug;
    if (server.buffers.Error() != 0) {
        log.SayOwn(ErrorText(server.buffers.Error()));
        return 1;
    }
    if (options.bForeground) {
        return RunLogged(server, options);
    }
    int aPipe[2];
    if (::pipe2(aPipe, O_CLOEXEC) != 0) {
        log.SayOwn(ErrorText(errno));
        return 1;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        log.SayOwn(ErrorText(errno));
        return 1;
    }
    if (pid > 0) {
        ::close(aPipe[1]);
        char cReady = 0;
        ssize_t nRead = 0;
        do {
            nRead = ::read(aPipe[0], &cReady, 1);
        } while (nRead < 0 && errno == EINTR);
        ::close(aPipe[0]);
        if (nRead == 1) {
            return 0;
        }
        // The server failed before the kernel spoke to it, and said why.
        int nWait = 0;
        ::waitpid(pid, &nWait, 0);
        return 1;
    }
    ::close(aPipe[0]);
    server.nReadyFd = aPipe[1];
    ::setsid();
    (void)!::chdir("/");
    // The error stream stays the caller's until the mount is up (OnInit).
    ToNull({STDIN_FILENO, STDOUT_FILENO});
    const int nStatus = RunLogged(server, options);
    // The tree is the parent's too: nothing to tear down on the way out.
    ::_exit(nStatus);
}

} // namespace mountfs
