// The server's web functions for scripts.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FileSystem.h"
#include "Core/Guid.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Network/Stream/Http.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace yq::studio {

namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string KeepAlnum(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (IsAsciiAlnum(c))
            out += c;
    }
    return out;
}

std::string HexDigits(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'F')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            out += c;
    }
    return out;
}

struct StagedCopy {
    std::filesystem::file_time_type staged;
    std::string name;
    std::uint64_t bytes = 0;
};

// The regular files of the staging folder, oldest first (a name breaks a tie), or
// nullopt when the folder cannot be read.
std::optional<std::vector<StagedCopy>> ListStaged(const std::filesystem::path& folder) {
    std::vector<StagedCopy> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        std::error_code fileEc;
        // A link or a folder put there by someone else is no copy of ours and is left alone.
        if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc))
            continue;
        StagedCopy c;
        c.name = it->path().filename().string();
        c.bytes = it->file_size(fileEc);
        if (fileEc)
            continue;
        c.staged = it->last_write_time(fileEc);
        if (fileEc)
            continue;
        out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const StagedCopy& a, const StagedCopy& b) {
        return a.staged != b.staged ? a.staged < b.staged : a.name < b.name;
    });
    return out;
}

} // namespace

void Server::HttpGet(const std::string& url, const lua::LuaRef& headers, lua::LuaRef onResponse) {
    webRequests.GetWithHeaders(url, headers, std::move(onResponse), luaResetCount);
}

void Server::HttpPost(const std::string& url, const lua::LuaRef& headers, std::string data, lua::LuaRef onResponse) {
    const std::size_t cap = network::GetHttpLimits().maxResponseBytes;
    if (data.size() > cap)
        throw lua::LuaErrorText{"HttpPost: the body is larger than " + std::to_string(cap) + " bytes"};
    webRequests.Post(url, headers, std::move(data), std::move(onResponse), luaResetCount);
}

void Server::HttpDownload(const std::string& url, const lua::LuaRef& headers, const std::string& dest,
                          lua::LuaRef onResponse) {
    // A NUL would end the path early on its way to the file system.
    if (dest.empty() || dest.find("..") != std::string::npos || dest.find(':') != std::string::npos ||
        dest.front() == '/' || dest.front() == '\\' || dest.find('\0') != std::string::npos)
        throw lua::LuaErrorText{"HttpDownload: invalid destination path: " + dest};
    if (tessaryFolder.IsEmpty())
        throw lua::LuaErrorText{"HttpDownload: the server has no tessary folder"};
    std::string relative = dest;
    for (char& c : relative) {
        if (c == '\\')
            c = '/';
    }
    // A folder inside the tessary may be a link to elsewhere: the resolved path decides.
    const FilePath target = tessaryFolder.JoinUTF8(relative);
    if (!PathCanonicallyInside(tessaryFolder, target))
        throw lua::LuaErrorText{"HttpDownload: invalid destination path: " + dest};
    webRequests.DownloadWithHeaders(url, headers, std::move(onResponse), luaResetCount, target.ToUTF8());
}

void Server::MakeUrlForAsset(const lua::LuaRef& assetArg, const lua::LuaRef&, const lua::LuaRef&) {
    const std::shared_ptr<Asset> asset = Lua::GetAssetArg(assetArg, 0);
    std::error_code ec;
    const std::filesystem::path file(asset ? asset->fullPath : std::string{});
    if (!asset || file.empty() || !std::filesystem::is_regular_file(file, ec))
        throw lua::LuaErrorText{"Can't make URL for asset, its file is not available"};
    std::string stem = KeepAlnum(file.stem().string());
    std::string ext = file.has_extension() ? KeepAlnum(file.extension().string().substr(1)) : std::string{};
    if (stem.empty())
        stem = "file";
    if (ext.empty())
        ext = "txt";
    const std::string copyName = stem + "~" + HexDigits(Guid::Generate().ToString()) + "." + ext;
    // Staged in the user's own data, never in the tessary, whose files go to every
    // client and into its backups. The copy stays: it is what an upload would take.
    const FilePath& userData = env_.userDataFolder;
    const FilePath staging = userData.JoinUTF8("!UrlUpload");
    const std::uint64_t bytes = std::filesystem::file_size(file, ec);
    if (ec)
        throw lua::LuaErrorText{"Can't make URL for asset, its file is not available"};
    if (bytes > urlStagingMaxBytes_ || urlStagingMaxFiles_ == 0)
        throw lua::LuaErrorText{"Can't make URL for asset, its file of " + std::to_string(bytes) +
                                " bytes is larger than the staging limit of " + std::to_string(urlStagingMaxBytes_) +
                                " bytes"};
    if (userData.IsEmpty() || !FileSystem::CreateDir(staging))
        throw lua::LuaErrorText{"Can't make URL for asset, copy failed"};
    const std::filesystem::path folder(staging.ToUTF8());
    std::optional<std::vector<StagedCopy>> kept = ListStaged(folder);
    if (!kept)
        throw lua::LuaErrorText{"Can't make URL for asset, copy failed"};
    std::uint64_t total = 0;
    for (const StagedCopy& c : *kept)
        total += c.bytes;
    // The newest stage time kept: the new copy is stamped after it, so the order of
    // removal follows the order of staging even when the clock's steps are coarse.
    std::filesystem::file_time_type newest = std::filesystem::file_time_type::min();
    if (!kept->empty())
        newest = kept->back().staged;
    std::size_t count = kept->size();
    for (const StagedCopy& c : *kept) {
        if (count < urlStagingMaxFiles_ && total + bytes <= urlStagingMaxBytes_)
            break;
        std::error_code removeEc;
        if (!std::filesystem::remove(folder / c.name, removeEc) || removeEc) {
            YQ_LOG_WARN("MakeUrlForAsset: could not remove the staged copy '{}': {}", c.name, removeEc.message());
            throw lua::LuaErrorText{"Can't make URL for asset, the staging folder is full"};
        }
        --count;
        total -= c.bytes;
    }
    const std::filesystem::path target = folder / copyName;
    if (!std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec))
        throw lua::LuaErrorText{"Can't make URL for asset, copy failed"};
    const std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(target, newest < now ? now : newest + std::chrono::nanoseconds(1), ec);
    throw lua::LuaErrorText{"Can't make URL for asset, S3 not enabled"};
}

void Server::ProcessHttpRequests() {
    if (!luaState || !luaState->IsOpen())
        return;
    DeliverHttpResults();
}

void Server::DeliverHttpResults() {
    for (HttpLua::PendingRequest& p : webRequests.GetFinishedRequests(luaResetCount)) {
        // Answers to scripts of an earlier Lua state call nothing.
        if (p.generation != luaResetCount)
            continue;
        HttpLua::CallBack(p);
    }
}

void Server::ProcessGeneratedUrlEvents() {
    if (!luaState || !luaState->IsOpen())
        return;
    webRequestCallbacks.Drain();
}

} // namespace yq::studio
