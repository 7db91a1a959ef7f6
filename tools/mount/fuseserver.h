// The FUSE side of `tagrove-cli mount`: the kernel's requests answered from
// a CMountTree with the low-level API, on the library's multi-threaded loop.
//
// Read-only: every request that would change something fails with EROFS, on
// top of the mount's own "ro". Nothing changes underneath while the data
// file keeps its identity, so the kernel may keep what it was told for long
// (entries, attributes, pages, listings).
#pragma once

#include "tools/mount/mounttree.h"

#include <cstdio>
#include <string>

namespace mountfs {

struct ServeOptions {
    std::string mountPoint; // absolute: a server in the background leaves the working folder
    std::string source;     // the data file or folder, shown in the mount table
    bool bForeground = false;
};

// Mounts tree at the mount point and serves it until it is unmounted
// (fusermount3 -u, umount) or, in the foreground, SIGINT, SIGTERM or SIGHUP
// unmounts it. In the background the process forks: the caller's process
// returns 0 once the kernel has begun to talk to the server (or 1 when the
// mount failed, the reason written by the server), and the server goes on
// alone, its standard input and output on /dev/null, its error stream kept
// for the messages of changed files. The server's own end is 0 after an
// unmount, 1 after a failure (said on pErr).
int Serve(CMountTree& tree, const ServeOptions& options, std::FILE* pErr);

} // namespace mountfs
