// Writing one file inside a folder, whole or not at all, never through a link.
//
// The file is made relative to the folder's descriptor (openat), so that
// nothing a path might resolve to elsewhere is written. Its data goes to an
// unnamed file (O_TMPFILE) that gets its name only when complete (linkat),
// so that an interruption leaves nothing behind; where the file system has no
// unnamed files, and when an existing file is replaced, to a temporary name
// made by mkstemps beside it, which is removed on every error and on SIGINT,
// SIGTERM and SIGHUP (CInterruptCleanup).
//
// An existing name is refused, or with bReplace replaced when it is a regular
// file (the new file keeps its mode); a directory, a link, a FIFO or a device
// is never replaced. The file given as the one never to write (the data file
// being read) is refused whatever its name.
//
// Standard library and POSIX only: the tool's extract and the type
// catalogue's writer both write through here.
#pragma once

#include "base/fd.h"
#include "base/fileidentity.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

// While alive: SIGINT, SIGTERM and SIGHUP first remove the temporary file
// being written, then end the process as they would have; SIGXFSZ is ignored,
// so that a file size limit is a failed write with a message, not a kill. A
// signal the process was started with ignored (nohup, a script's background
// job) stays ignored.
class CInterruptCleanup {
public:
    CInterruptCleanup();
    ~CInterruptCleanup();
    CInterruptCleanup(const CInterruptCleanup&) = delete;
    CInterruptCleanup& operator=(const CInterruptCleanup&) = delete;
};

// Writes the file's contents to nFd; the error's text on failure.
using FillFunction = std::function<std::optional<std::string>(int nFd)>;

// What is kept of a file as it gets its name (a manifest line), with SIGINT,
// SIGTERM and SIGHUP held from before the name is given until landed
// returns, so that however the run ends, a file has its name exactly when
// its record is kept. A file given a free name is recorded once it has it,
// so that a name found taken is said as such, and the name goes again when
// the record cannot be written; one that replaces another is recorded just
// before, since what it replaces cannot come back, and the record is taken
// back when the rename fails. Each step may be left empty.
struct Landing {
    // Writes the record. false when it cannot be written (it says why
    // itself): the file then does not keep its name, nor get it.
    std::function<bool()> record;
    // The name could not be given after the record: the record goes.
    std::function<void()> takeBack;
    // The file has its name.
    std::function<void()> landed;
};

// kUnrecorded: the landing's record could not be written, so the file does
// not have its name.
enum class WriteOutcome { kWritten, kRefused, kFailed, kUnrecorded };

// The refusal of a name that is taken, when bReplace was false. Each front
// end adds how its user asks for the file to be replaced.
inline constexpr char kExistsRefusal[] = "exists";

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::kWritten;
    // For a refusal, what follows the file's shown name (kExistsRefusal, "is
    // a directory"); for a failure, the reason after "cannot write NAME: ".
    std::string text;
};

// Makes name (one path component) in the folder nDirFd and fills it.
// bNewFolder: this run made the folder, so its names are free (unless another
// program writes there, which the final link still catches), and the look at
// what the name holds is left out: a tenth of the system time of a big
// extract.
WriteResult WriteFileAt(int nDirFd, const std::string& name, bool bReplace,
                        const FileIdentity& dataFile, const FillFunction& fill,
                        bool bNewFolder = false, const Landing& landing = {});

// A file filled ahead of getting its name: an unnamed file (O_TMPFILE),
// gone when dropped unnamed. Many can be filled at once on several threads
// and named one after another in a set order (extract -j).
class CFilledFile {
public:
    explicit CFilledFile(int nFd) : m_fd(nFd) {}

    // Links the file under name in nFolderFd, which must be free, with the
    // landing's steps around it as WriteFileAt does. A refusal when the name
    // is taken; nothing when no name can be given to it there (no /proc,
    // another file system): write it with WriteFileAt then.
    std::optional<WriteResult> Name(int nFolderFd, const std::string& name, const Landing& landing);

private:
    CFd m_fd;
};

// An unnamed file made in nDirFd and filled. Nothing when the folder's file
// system has no unnamed files (failure stays kWritten) or making or filling
// it failed (failure says why).
std::optional<CFilledFile> FillUnnamedFile(int nDirFd, const FillFunction& fill,
                                           WriteResult& failure);

// What is at name in nDirFd that would stop WriteFileAt, without writing:
// nothing when the name is free or would be replaced.
std::optional<std::string> CheckTarget(int nDirFd, const std::string& name, bool bReplace,
                                       const FileIdentity& dataFile);

// The mode open(2) gives a new file under the process's umask: 0666 less the
// umask. Read from /proc, since umask() would change it for every thread
// while it asks; 0644 where the system does not say.
mode_t NewFileMode();

// Writes all of bytes to nFd.
std::optional<std::string> WriteBytes(int nFd, std::string_view bytes);

// The system's text for an error number.
std::string ErrorText(int nError);
