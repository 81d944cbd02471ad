#pragma once
// A path of an exact length under a folder: the folders it needs are made, the file
// itself is not. The folder is made canonical first, since the length that counts is
// that of the path the system reports for an open file.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace yq::test {

inline std::string MakePathOfLength(const std::filesystem::path& folder, std::size_t length) {
    std::string path = std::filesystem::canonical(folder).string();
    if (path.size() + 2 > length) throw std::invalid_argument("folder path too long for the length asked");
    // Folders of 150 characters until one last name (at most 200) makes up the rest.
    while (length - path.size() > 201) {
        path += "/" + std::string(150, 'd');
        std::filesystem::create_directory(path);
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

} // namespace yq::test
