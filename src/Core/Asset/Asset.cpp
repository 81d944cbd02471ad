#include "Core/Asset/Asset.h"

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/Thread/Logging.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace yq {

namespace {

std::int64_t Stamp(const std::string& path);

struct FolderSource {
    std::string root; // without trailing "/"
    std::map<std::string, std::shared_ptr<Asset>> byPath;
};

struct Registry {
    std::mutex mutex;
    std::vector<FolderSource> sources;
};

Registry& Reg() {
    static Registry r;
    return r;
}

std::string TrimSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad())
        return false;
    out = ss.str();
    return true;
}

// The relative part of path under root, or false when it does not lie under it.
bool RelativeTo(const std::string& root, const std::string& path, std::string& rel) {
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
    rel = path.substr(root.size() + 1);
    return true;
}

std::int64_t Stamp(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::u8path(path);
    auto t = std::filesystem::last_write_time(p, ec);
    if (ec)
        return 0;
    auto size = std::filesystem::file_size(p, ec);
    // Time and size together: a rewrite within the clock's resolution still shows.
    // Mixed in unsigned arithmetic: the product wraps instead of overflowing.
    const auto ticks = static_cast<std::uint64_t>(t.time_since_epoch().count());
    return static_cast<std::int64_t>(ticks * 31u + (ec ? 0u : static_cast<std::uint64_t>(size)));
}

std::shared_ptr<Asset> Lookup(FolderSource& src, const std::string& fullPath, const std::string& rel) {
    auto it = src.byPath.find(fullPath);
    std::error_code ec;
    bool exists = std::filesystem::is_regular_file(std::filesystem::u8path(fullPath), ec);
    if (it != src.byPath.end()) {
        Asset& a = *it->second;
        a.deleted = !exists;
        // A file changed on disk is read again on the next LoadText.
        if (exists && a.textLoaded && Stamp(fullPath) != a.fileStamp)
            a.ForgetText();
        return it->second;
    }
    if (!exists)
        return nullptr;
    auto a = std::make_shared<Asset>();
    a->id = Guid::Generate();
    a->filePath = fullPath;
    a->relativePath = rel;
    std::filesystem::path p = std::filesystem::u8path(rel);
    a->name = p.stem().string();
    if (p.extension() == ".lua")
        a->type = 152;
    src.byPath.emplace(fullPath, a);
    return a;
}

} // namespace

bool Asset::LoadText() {
    if (deleted)
        return false;
    if (textLoaded)
        return true;
    std::int64_t stamp = Stamp(filePath);
    if (!ReadFile(filePath, text))
        return false;
    fileStamp = stamp;
    textLoaded = true;
    return true;
}

void Asset::ForgetText() {
    text.clear();
    textLoaded = false;
}

void Assets::AddFolderSource(const std::string& root) {
    std::lock_guard lock(Reg().mutex);
    FolderSource s;
    s.root = TrimSlash(root);
    Reg().sources.push_back(std::move(s));
}

void Assets::ClearSources() {
    std::lock_guard lock(Reg().mutex);
    Reg().sources.clear();
}

std::shared_ptr<Asset> Assets::FindAssetByPath(const std::string& utf8Path) {
    std::lock_guard lock(Reg().mutex);
    for (FolderSource& s : Reg().sources) {
        std::string rel;
        if (!RelativeTo(s.root, utf8Path, rel))
            continue;
        if (auto a = Lookup(s, utf8Path, rel))
            return a;
    }
    return nullptr;
}

std::shared_ptr<Asset> Assets::FindAssetById(const Guid& id) {
    if (id.IsNil())
        return nullptr;
    std::lock_guard lock(Reg().mutex);
    for (FolderSource& s : Reg().sources)
        for (auto& [path, a] : s.byPath)
            if (a->id == id && !a->deleted)
                return a;
    return nullptr;
}

bool Assets::ReadText(const std::string& utf8Path, std::string& out) {
    if (auto a = FindAssetByPath(utf8Path); a && !a->deleted && a->LoadText()) {
        out = a->text;
        return true;
    }
    return ReadFile(utf8Path, out);
}

std::vector<std::shared_ptr<Asset>> Assets::ListAssetsUnder(const std::string& folder, const std::string& ext) {
    std::vector<std::shared_ptr<Asset>> out;
    std::lock_guard lock(Reg().mutex);
    std::string f = TrimSlash(folder);
    for (FolderSource& s : Reg().sources) {
        std::string rel;
        if (f != s.root && !RelativeTo(s.root, f, rel))
            continue;
        std::error_code ec;
        std::vector<std::string> files;
        for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::u8path(f), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            std::string e = it->path().extension().string();
            if (e.size() > 1 && e.substr(1) == ext)
                files.push_back(it->path().generic_string());
        }
        std::sort(files.begin(), files.end());
        for (const std::string& p : files) {
            std::string r;
            if (RelativeTo(s.root, p, r))
                if (auto a = Lookup(s, p, r))
                    out.push_back(a);
        }
        break;
    }
    return out;
}

} // namespace yq

namespace yq {

std::size_t Assets::PreloadAssets(const std::set<std::uint16_t>& types) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Asset>> wanted;
    {
        std::lock_guard lock(Reg().mutex);
        for (const FolderSource& src : Reg().sources)
            for (const auto& [path, asset] : src.byPath)
                if (!asset->deleted && types.count(asset->type))
                    wanted.push_back(asset);
    }
    // Files are read outside the registry's lock.
    std::size_t loaded = 0;
    for (const std::shared_ptr<Asset>& asset : wanted)
        if (asset->LoadText())
            ++loaded;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    YQ_LOG_INFO("PreloadAssets loaded {} assets in {} sec", loaded, seconds);
    return loaded;
}

bool Assets::WriteFile(const std::string& utf8Path, std::string_view bytes,
                       std::shared_ptr<Asset>& out) {
    if (!FileStream::WriteBinaryFile(FilePath::FromUtf8(utf8Path), bytes.data(), bytes.size()))
        return false;
    std::shared_ptr<Asset> asset = FindAssetByPath(utf8Path);
    if (!asset)
        return false;
    asset->deleted = false;
    asset->ForgetText();
    out = std::move(asset);
    return true;
}

} // namespace yq
