#pragma once
// Whole-file reads and writes below a content folder that links cannot lead out of
// (asset folders hold files that peers and scripts name), and the one way a file is
// replaced through a temporary beside it. Counted as file-system opens.

#include "Core/File/UniqueFd.h"

#include <string>
#include <string_view>

namespace yq::FileSystem {

// A file that replaces the one at `path` when committed. `path` must name a place
// below `root` (compared by text after removing "." and ".." steps, which must not
// climb above the root). Every folder on the way is opened from the root's descriptor
// (missing ones are made) and must lie inside the root; the bytes go to a fresh file
// of a unique name in that folder, made exclusively and never through a link, which
// then takes the name (a link under the name is replaced, never written through). A
// temporary that is not committed goes with the object.
class FileReplacement {
public:
    // The temporary's name is `temporaryStem` (default "." and the target's name and
    // ".tmp.") followed by random letters.
    FileReplacement(const std::string& root, const std::string& path, unsigned permissions = 0666,
                    const std::string& temporaryStem = {});
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool IsOpen() const { return file_.Valid(); }
    // The temporary's descriptor (stays owned by this object).
    int Descriptor() const { return file_.Get(); }
    // Where the temporary lies, for messages.
    const std::string& TemporaryPath() const { return shownTemporary_; }
    // Why opening or committing failed (empty otherwise).
    const std::string& Error() const { return error_; }
    // Flushes the temporary to the disk and gives it the target's name.
    bool Commit();

private:
    UniqueFd folder_;
    UniqueFd file_;
    std::string name_;
    std::string temporary_;
    std::string shownTemporary_;
    std::string error_;
};

// Writes the whole file below `root` through a FileReplacement. False (logged) when
// refused or failed.
bool WriteFileInside(const std::string& root, const std::string& path, std::string_view bytes,
                     unsigned permissions = 0666);
// Replaces a file at a place the program chose through a temporary beside it: the
// file's own folder (which must exist) is the root. False (logged) when it failed.
bool ReplaceFile(const std::string& path, std::string_view bytes, unsigned permissions = 0666);
// Makes the folder `path` and every folder on the way below `root`, each made or
// opened inside the root (a link leading out is refused). False (logged) otherwise.
bool CreateFolderInside(const std::string& root, const std::string& path);
// Reads the whole file. What counts is the file actually opened: it must be a plain
// file inside the root, whatever links the name went through. `outside` (when given)
// tells a file that exists but lies outside the root from one that is missing.
bool ReadFileInside(const std::string& root, const std::string& path, std::string& out, bool* outside = nullptr);

} // namespace yq::FileSystem
