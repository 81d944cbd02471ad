#pragma once
// Helpers of the voxel database tests: a temporary folder, raw file bytes.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::test {

class DbTempDir {
public:
    DbTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "yqdbtestXXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~DbTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    DbTempDir(const DbTempDir&) = delete;
    DbTempDir& operator=(const DbTempDir&) = delete;
    std::string operator/(const char* name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t b[65536];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
        std::fclose(f);
    }
    return out;
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::uint64_t GetU64(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
inline void PutU64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
inline std::size_t PageAt(std::uint64_t p) { return std::size_t(24 + 4096 * p); }

} // namespace yq::test
