// What list, find, check and grep share to read many files: the files that
// the operands name (-r walks directories) and the number of threads (-j);
// the run over the files on those threads is base/inorder.h's. The options
// themselves are kManyFileOptions (command.h), bound to ManyFileOptions.
#pragma once

#include "base/inorder.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Context;
struct ManyFileOptions;

// One file to read, or an operand or folder that cannot be read.
struct FileItem {
    std::string path;
    std::string problem; // why it is not read ("is a directory: ..."); empty for a file to read
};

// The number -j gives, one per core without it.
unsigned JobCount(const std::optional<unsigned>& jobs);

// The usage error of "-" given twice.
inline constexpr char kStandardInputOnceText[] = "'-' (the standard input) can be read only once";

struct FileSet {
    std::vector<FileItem> items; // sorted by their paths' bytes
    // Rows carry their file's path: more than one operand, or -r. Decided by
    // the command line alone, so that a script sees the same columns however
    // many files a directory holds.
    bool bShowPaths = false;
    unsigned nJobs = 1;
};

// The files the operands name: a file as it is ("-" the standard input), a
// directory (with -r) walked for regular files and links to them whose names
// end in ".dat" in any case, never entering a linked directory. A directory
// without -r, or a folder that cannot be read, is an item with its problem,
// in its place among the files, so that each command reports it in order
// (check gives it an entry of its own). Finding no item at all is reported
// here and leaves the set empty. False on a usage error (written): "-" is
// given twice (the standard input can be read only once).
bool GatherFiles(const Context& ctx, const std::vector<std::string>& operands,
                 const ManyFileOptions& options, FileSet& files);

// Runs work on one file of a many-file run and gives true; false when
// memory ran out on the way (whatever work did by then is its caller's to
// undo). The file is then that file's failure alone: the others are still
// read.
bool RunForOneFile(const std::function<void()>& work);

} // namespace cli
