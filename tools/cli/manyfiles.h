// What list, find and check share to read many files: the files that the
// operands name (-r walks directories), the number of threads (-j), and a run
// over the files on those threads whose results come out in the files' order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Context;
class CArguments;

// The options of the many-file commands (kManyFileOptions), as given.
struct ManyFileOptions {
    bool bRecursive = false;
    std::optional<std::string> jobs;

    static ManyFileOptions From(const CArguments& arguments);
};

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

// Calls work(i) for every i below nCount on up to nJobs threads, and emit(i)
// on the calling thread in the order of i, each after its work(i) has
// returned; a few items at most run ahead of the last one emitted, so that
// results wait in memory only briefly. An exception from work or emit stops
// the run (the threads finish the item they hold) and is thrown on here.
void RunInOrder(std::size_t nCount, unsigned nJobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& emit);

} // namespace cli
