#include "Network/Stream/SceneMessages.h"

#include <cstring>

namespace yq::network {

namespace {
constexpr const char* kChunkNames[kUIChunkKindCount] = {
    "Hello",
    "LuaScriptsRequest",
    "LuaScripts",
    "ProductAnalytics",
    "HWInfo",
    "ClientPermission",
    "NetworkThrottlingNow",
    "RunLuaOverNetwork",
    "RunLuaOverNetworkResult",
    "GetLuaErrorsOverNetwork",
    "GetLuaErrorsOverNetworkResult",
    "GetLuaErrorsFromClientRequest",
    "GetLuaErrorsFromClientResult",
    "RunLuaOnClientFromServer",
    "RunLuaOnClientFromServerResult",
    "MCPScreenshotRequest",
    "MCPScreenshotResult",
    "SendMusicFiles",
    "MUIWindowOpen",
    "MUIWindowClose",
    "MUIRpc",
    "NewUIFiles",
    "MUIResyncWindows",
    "AgentLogFiles",
    "AssetSync",
    "MUIWindowVisible",
    "SceneResyncRequest",
};
} // namespace

const char* UIChunkKindName(std::uint16_t kind) { return kind < kUIChunkKindCount ? kChunkNames[kind] : "Unknown"; }

void WriteSceneMessageHeader(XFile& out, std::uint32_t magic) {
    out.Save(magic);
    out.Save(kSequencePlaceholder);
}

void WriteTextList(XFile& out, const std::vector<std::string>& texts) {
    out.Save(static_cast<std::uint32_t>(texts.size()));
    for (const std::string& t : texts)
        out.SaveString(t);
}

std::uint32_t ReadBoundedCount(XFile& in, std::size_t minEntryBytes) {
    const std::uint32_t count = in.LoadU32();
    if (minEntryBytes != 0 && count > in.Remaining() / minEntryBytes)
        XFile::ThrowLoadFailed();
    return count;
}

std::vector<std::string> ReadTextList(XFile& in) {
    const std::uint32_t count = ReadBoundedCount(in, 1);
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back(in.LoadString());
    return out;
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find(':') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    // ".." glued to a name ("a..b") is harmless, but the rule is kept simple for
    // readers: any ".." is refused.
    return path.find("..") == std::string_view::npos;
}

bool ReadSceneMessageHeader(std::string_view payload, SceneMessageHeader& out) {
    if (payload.size() < kSceneMessageHeaderSize)
        return false;
    std::memcpy(&out.magic, payload.data(), 4);
    std::memcpy(&out.sequence, payload.data() + 4, 4);
    return true;
}

} // namespace yq::network
