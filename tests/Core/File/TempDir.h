#pragma once
// Test helper: a fresh folder under the system temporary folder, removed with all it
// holds when the helper goes out of scope.

#include "Core/File/FilePath.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace yq::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "yqtestXXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = FilePath::FromUtf8(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_.Native(), ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const FilePath& Path() const { return path_; }
    FilePath operator/(const char* rel) const { return path_.JoinUTF8(rel); }
    std::string Str(const char* rel) const { return (*this / rel).ToUTF8(); }

private:
    FilePath path_;
};

} // namespace yq::test
