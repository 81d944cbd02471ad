// Files dropped onto the client window, and the client's other window events: the
// hidden corner-tap gesture that asks the server for DevDebug.
//
// A drop runs from its begin event to its complete event. Each dropped file becomes an
// asset in ".dropped-assets" of the world's asset source and is queued for upload; the
// UI may claim the stored assets where they landed, otherwise Callbacks.dropAssets gets
// them. This platform's drop events carry no position, so at the end of a drop the
// pointer position relative to the window stands in for it.
//
// Dropped files come from anyone: nothing is read above the transfer cap, nothing is
// written outside ".dropped-assets" (by canonical path, links resolved), and the
// number of paths and the numbering of taken names are bounded. Paths are the
// platform's bytes: a name the tessary cannot hold (not UTF-8) is refused like any
// file that cannot be written, and nothing one file of a drop raises reaches the frame.

#include "Studio/Client/Client.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "MUI/UITypes.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <filesystem>
#include <system_error>

namespace yq::studio {

namespace {

constexpr const char* kDropFolder = ".dropped-assets";

// A dropped path as the platform gave it: bytes, whatever their encoding.
FilePath PlatformPath(const std::string& path) { return FilePath(std::filesystem::path(path)); }

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The ".dropped-assets" folder of a source, made when missing, named as the source
// names its root (so that the files written there belong to the source, also when the
// root is reached through a link); empty when the folder is (or leads through) a link,
// or cannot be made.
std::string DropFolderOf(const AssetSource& source) {
    std::error_code ec;
    const std::string& named = source.GetRoot();
    const std::filesystem::path root = std::filesystem::canonical(std::filesystem::path(named), ec);
    if (ec)
        return {};
    const std::filesystem::path folder = root / kDropFolder;
    const std::filesystem::file_status st = std::filesystem::symlink_status(folder, ec);
    if (std::filesystem::is_symlink(st))
        return {};
    if (!std::filesystem::exists(st) && !FileSystem::CreateFolderInside(root.string(), folder.string()))
        return {};
    const std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
    if (ec || canonical != folder || !std::filesystem::is_directory(canonical, ec))
        return {};
    return (named.empty() || named.back() == '/' ? named : named + "/") + kDropFolder;
}

// The file's bytes, read from the one opened file (a file that grows after the size
// check is not read past the cap). Empty detail on plain failures.
bool ReadDroppedFile(const std::string& path, std::string& bytes, std::string& detail) {
    FileStream f(PlatformPath(path), FileStream::Mode::Read | FileStream::Mode::Binary);
    if (!f.IsOpen())
        return false;
    const std::int64_t size = f.GetSize();
    if (size < 0)
        return false;
    if (std::uint64_t(size) > Client::kMaxDroppedFileBytes) {
        detail = fmt::format("{} bytes is above the cap of {} bytes", size, Client::kMaxDroppedFileBytes);
        return false;
    }
    bytes.resize(std::size_t(size));
    return size == 0 || f.Read(bytes.data(), bytes.size());
}

} // namespace

// ---- window events -------------------------------------------------------------------------

void Client::OnSDLEvent(const sdl::Event& e) {
    switch (e.type) {
    case sdl::EVENT_MOUSE_BUTTON_DOWN: {
        const float w = float(mWindowSize[0]), h = float(mWindowSize[1]);
        if (w > 0 && h > 0 && e.button.x / w < 0.25f && e.button.y / h < 0.25f)
            CountCornerTap();
        else
            mCornerTapCount = 0;
        break;
    }
    case sdl::EVENT_FINGER_DOWN:
        if (e.tfinger.x < 0.25f && e.tfinger.y < 0.25f)
            CountCornerTap();
        else
            mCornerTapCount = 0;
        break;
    case sdl::EVENT_DROP_BEGIN:
        YQ_LOG_DEBUG("SDL_EVENT_DROP_BEGIN");
        mDroppedPaths.clear();
        mDropPosKnown = false;
        mDropOverflowWarned = false;
        break;
    case sdl::EVENT_DROP_POSITION:
        mDropPos[0] = e.drop.x;
        mDropPos[1] = e.drop.y;
        mDropPosKnown = true;
        if (!mExternalDragActive) {
            mExternalDragActive = true;
            BeginExternalDrag("", false);
        }
        if (mUI)
            mUI->ExternalDragMove({mDropPos[0], mDropPos[1]});
        break;
    case sdl::EVENT_DROP_FILE: {
        std::string path = e.drop.data != nullptr ? e.drop.data : "";
        if (mDroppedPaths.size() >= kMaxDroppedFiles || path.size() > kMaxDroppedPathBytes) {
            if (!mDropOverflowWarned)
                YQ_LOG_WARN("Client::OnSDLEvent: dropped path refused (more than {} files or a path above {} bytes)",
                            kMaxDroppedFiles, kMaxDroppedPathBytes);
            mDropOverflowWarned = true;
            break;
        }
        const bool exists = FileSystem::IsFile(PlatformPath(path));
        YQ_LOG_DEBUG("SDL_EVENT_DROP_FILE={}, exist={}", path, exists ? "yes" : "no");
        mDroppedPaths.push_back(std::move(path));
        break;
    }
    case sdl::EVENT_DROP_COMPLETE: {
        YQ_LOG_INFO("SDL_EVENT_DROP_COMPLETE");
        float x = 0, y = 0;
        if (!mDropPosKnown && system::GetPointerInWindow(e.drop.windowID, x, y)) {
            mDropPos[0] = x;
            mDropPos[1] = y;
            mDropPosKnown = true;
        }
        // Taken first: the drop belongs to this event, whatever the handlers do.
        const std::vector<std::string> paths = std::move(mDroppedPaths);
        mDroppedPaths.clear();
        if (!paths.empty())
            OnDropAssets(paths);
        mDropPosKnown = false;
        if (mUI)
            mUI->ExternalDragEnd();
        mExternalDragActive = false;
        break;
    }
    default:
        break;
    }
}

void Client::CountCornerTap() {
    const double now = Now();
    if (mCornerTapCount == 0)
        mCornerTapCount = 1;
    else if (now - mLastCornerTapTime > kCornerTapGap)
        mCornerTapCount = 0;
    else
        ++mCornerTapCount;
    mLastCornerTapTime = now;
    if (mCornerTapCount >= kCornerTapsForDevDebug) {
        mCornerTapCount = 0;
        SendRequestClientPermission(static_cast<std::uint16_t>(ClientPermission::DevDebug));
    }
}

// ---- external drag and drop ------------------------------------------------------------------

void Client::BeginExternalDrag(const std::string& text, bool flag) {
    std::vector<YQAny> items;
    std::size_t start = 0;
    // An empty text gives one empty line; a line break ends a line ("\r\n" too).
    while (items.size() < kMaxDroppedFiles) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        items.push_back(MakeExternalFileValue(line, flag));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!items.empty() && mUI) {
        const YQAny first = items.front(); // a copy: the list moves into the call
        mUI->SetExternalDragPayload(first, std::move(items));
    }
}

const std::string& Client::GetDragDropBlockedReason() {
    if (!mDragDropChecked) {
        mDragDropChecked = true;
        mDragDropBlockedReason = system::GetDragDropBlockedReason();
        if (!mDragDropBlockedReason.empty())
            YQ_LOG_ERROR("Drag and drop is blocked: {}", mDragDropBlockedReason);
    }
    return mDragDropBlockedReason;
}

void Client::DropAssetsFailed(const std::string& reason, const std::string& fileName, const std::string& detail) {
    if (!mLuaState || !mLuaState->IsOpen())
        return;
    mLuaState->CallCallback("dropAssetsFailed", [&](lua_State* L) {
        luaL_checkstack(L, 3, "dropAssetsFailed");
        lua_pushlstring(L, reason.data(), reason.size());
        lua_pushlstring(L, fileName.data(), fileName.size());
        lua_pushlstring(L, detail.data(), detail.size());
        return 3;
    });
}

std::shared_ptr<Asset> Client::StoreDroppedFile(const std::string& path, const std::string& name,
                                                const std::string& folder, std::string& bytes) {
    if (!FileSystem::IsFile(PlatformPath(path))) {
        YQ_LOG_ERROR("Client::OnDropAssets: dropped path is not a readable file: '{}'", path);
        DropAssetsFailed("not-a-file", name, "");
        return nullptr;
    }
    std::string detail;
    if (!ReadDroppedFile(path, bytes, detail)) {
        YQ_LOG_ERROR("Client::OnDropAssets: can't read dropped file '{}'", path);
        DropAssetsFailed("unreadable", name, detail);
        return nullptr;
    }
    // Asset paths are UTF-8 text: a name in another encoding has no place in the tessary.
    if (!pathdetail::IsValidUtf8(name)) {
        YQ_LOG_ERROR("Client::OnDropAssets: can't write asset file '{}/{}': the file name is not UTF-8", folder,
                     name);
        DropAssetsFailed("write-failed", name, "the file name is not UTF-8");
        return nullptr;
    }
    std::string target;
    if (!folder.empty()) {
        const FilePath free =
            FileSystem::MakeNumberedPath(FilePath::FromUtf8(folder + "/" + name), 0, 999999999999999999,
                                        kMaxDropNameTries);
        target = free.IsEmpty() ? std::string() : free.ToUTF8();
    }
    std::shared_ptr<Asset> asset;
    const bool written = !target.empty() && Assets::WriteBinaryFile(target, bytes, &asset);
    if (!written || !asset) {
        // A file written but not taken in as an asset is not left behind.
        if (written)
            FileSystem::Remove(FilePath::FromUtf8(target));
        const std::string shown = target.empty() ? folder + "/" + name : target;
        YQ_LOG_ERROR("Client::OnDropAssets: can't write asset file '{}'", shown);
        DropAssetsFailed("write-failed", name, "");
        return nullptr;
    }
    return asset;
}

std::vector<std::shared_ptr<Asset>> Client::OnDropAssets(const std::vector<std::string>& paths) {
    std::vector<std::shared_ptr<Asset>> stored;
    AssetSource* source = Assets::GetSource("Tessary-Client");
    if (source == nullptr)
        source = Assets::GetSource("Tessary-Server");
    if (source == nullptr) {
        YQ_LOG_ERROR("Client::OnDropAssets: no tessary asset source");
        return stored;
    }
    // Made and checked once per drop: a folder that is or goes through a link refuses
    // every file of the drop.
    const std::string folder = DropFolderOf(*source);
    std::string bytes;
    for (const std::string& path : paths) {
        const std::string name = FileNameOf(path);
        // One file's failure, whatever raised it, is that file's alone.
        try {
            if (std::shared_ptr<Asset> asset = StoreDroppedFile(path, name, folder, bytes)) {
                assetSync_->QueueAsset(asset, true);
                stored.push_back(std::move(asset));
            }
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Client::OnDropAssets: can't store dropped file '{}': {}", path, e.what());
            DropAssetsFailed("write-failed", name, e.what());
        }
    }
    bytes = std::string(); // a large file's buffer goes now, not with the client
    if (stored.empty())
        return stored;
    if (!mLuaState || !mLuaState->IsOpen()) {
        YQ_LOG_INFO("Client::OnDropAssets: {} asset(s) stored; no Lua state to hand them to", stored.size());
        mDropPosKnown = false;
        return stored;
    }
    lua_State* L = mLuaState->L();
    bool claimed = false;
    if (mDropPosKnown && mUI) {
        std::vector<YQAny> payload;
        payload.reserve(stored.size());
        for (const auto& a : stored) {
            luaL_checkstack(L, 1, "OnDropAssets");
            lua::Push(L, a);
            YQAny value;
            if (YQAny::FromLuaObj(value, lua::LuaRef::Pop(L)))
                payload.push_back(std::move(value));
        }
        if (!payload.empty()) {
            const YQAny first = payload.front(); // a copy: the list moves into the call
            claimed = mUI->OnExternalDrop({mDropPos[0], mDropPos[1]}, first, std::move(payload));
        }
    }
    YQ_LOG_INFO("Client::OnDropAssets: {} asset(s), pos {},{} (known={}) -> {}", stored.size(), mDropPos[0],
                mDropPos[1], mDropPosKnown, claimed ? "claimed by a UI widget" : "viewport (unclaimed)");
    mDropPosKnown = false;
    // A UI handler may have closed the state.
    if (!claimed && mLuaState && mLuaState->IsOpen()) {
        mLuaState->CallCallback("dropAssets", [&stored](lua_State* L) {
            luaL_checkstack(L, 2, "dropAssets");
            lua_createtable(L, int(stored.size()), 0);
            lua_Integer i = 1;
            for (const auto& a : stored) {
                lua::Push(L, a);
                lua_rawseti(L, -2, i++);
            }
            return 1;
        });
    }
    return stored;
}

} // namespace yq::studio
