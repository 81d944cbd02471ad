#pragma once
// FileSystem: the program's thin layer over the platform's file-system library.
//
// Failures return false (or -1) and log one line naming the paths and the system's
// message; status queries, file opens and folder walks are counted in three
// process-wide counters ("{} fs ops ({} stat, {} open, {} dir)").
// It also makes the two kinds of generated paths the program needs: a free numbered
// variant of a name and a fresh temporary file.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace yq::FileSystem {

struct OpCounters {
    uint64_t stat = 0;
    uint64_t open = 0;
    uint64_t dir = 0;
    std::string ToString() const;
};

enum CopyOptions : uint32_t {
    None = 0,
    SkipExisting = 1,
    OverwriteExisting = 2,
    UpdateExisting = 4,
    Recursive = 8,
    DirectoriesOnly = 16,
};

// Status questions; each counts one stat. Links are followed.
bool Exists(const FilePath& path);
bool IsFile(const FilePath& path);
bool IsDirectory(const FilePath& path);

void CountStatOp();
void CountOpenOp();
OpCounters GetOpCounters();

// Destination first, source second.
bool Copy(const FilePath& destination, const FilePath& source, uint32_t options);
// Creates the folder and every missing parent; true when it exists afterwards.
bool CreateDir(const FilePath& path);
// Size in bytes from the file's metadata, -1 on failure.
int64_t GetFileSize(const FilePath& path);
// Removes a file or a folder with all it holds; true also when nothing was there.
bool Remove(const FilePath& path);
// Moves or renames, replacing an existing destination file.
bool Rename(const FilePath& destination, const FilePath& source);

// Depth-first pre-order walk; fn(entry, depth) returns false to stop. False when the
// folder is missing or the walk was stopped. Errors inside the walk throw
// std::filesystem::filesystem_error. Each folder (by device and inode) is entered
// once: a link to a folder the walk has already entered, or a second link to one, is
// reported but not entered, so link cycles end and links between siblings cannot make
// the walk exponential.
bool ForEachInDirectory(const FilePath& folder, std::function<bool(const FilePath&, int)> fn);
// The same walk, except that links resolving outside the folder (by canonical path)
// are neither reported nor entered: a walk of a content folder stays inside it.
bool ForEachInDirectoryInside(const FilePath& folder, std::function<bool(const FilePath&, int)> fn);
// Files under the folder, relative to it, filtered by extension ('.png', exact
// case) and depth (negative: no limit).
std::vector<FilePath> ListDirectory(const FilePath& folder, const std::set<std::string>& extensions,
                                    int maxDepth);

// The path itself when free, else the first free numbered variant ('Shot 2.png').
FilePath MakeUniquePath(const FilePath& path);
// The path itself when free, else numbered until free: the stem's trailing digits,
// when their value is at most `maxNumber` (leading zeros count for nothing; a larger
// value stays text, so the number never overflows), are a number N (`bare` without
// digits) and are removed, a blank is added unless the stem ends in one, and N + 1 is
// appended. A name is taken when anything has it, a link included. Empty after
// `maxTries` taken names.
FilePath MakeNumberedPath(const FilePath& path, int64_t bare, int64_t maxNumber, size_t maxTries);
// A fresh file (prefix plus 15 capital letters) in the folder (default: the system
// temporary folder), created empty and exclusively so no other process can take the
// same name. Empty path (and an error log) when no file can be created there.
// Throws std::filesystem::filesystem_error "temp_directory_path" when there is no
// usable temporary folder.
FilePath GetTempFilePath(const std::string& prefix, const FilePath& folder = FilePath());

} // namespace yq::FileSystem
