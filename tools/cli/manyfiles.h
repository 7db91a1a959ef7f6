// What list, find and check share to read many files: the files that the
// operands name (-r walks directories) and the number of threads (-j); the
// run over the files on those threads is base/inorder.h's.
#pragma once

#include "base/inorder.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Context;
class CArguments;

// The options of the many-file commands, registered on their arguments.
struct ManyFileOptions {
    bool bRecursive = false;
    std::optional<std::string> jobs;

    void AddTo(CArguments& arguments);
};

// The number -j gives, one per core without it; false when it is not a
// number of 1 or more (the usage error is written).
bool TakeJobs(const Context& ctx, const std::optional<std::string>& jobs, unsigned& nJobs);

struct FileSet {
    std::vector<std::string> paths; // sorted by their bytes
    // Rows carry their file's path: more than one operand, or -r. Decided by
    // the command line alone, so that a script sees the same columns however
    // many files a directory holds.
    bool bShowPaths = false;
    unsigned nJobs = 1;
    // Some operand could not be read (the message is written).
    bool bFailed = false;
};

// The files the operands name: a file as it is, a directory (with -r) walked
// for regular files and links to them whose names end in ".dat" in any case,
// never entering a linked directory. Paths are sorted by their bytes. A
// directory without -r, an operand that is not there and a folder that cannot
// be read are reported ("tagrove-cli: PATH: ...") and set bFailed, and so
// does finding no file at all (reported too). False when
// -j is not a number of 1 or more (the usage error is written).
bool GatherFiles(const Context& ctx, const std::vector<std::string>& operands,
                 const ManyFileOptions& options, FileSet& files);

} // namespace cli
