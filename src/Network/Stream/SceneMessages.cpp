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
    // A backslash is a separator on some peers and a name character here: refused.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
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

// ---- MCP chunks ---------------------------------------------------------------------------

void WriteRunLuaOverNetwork(XFile& out, const std::string& code, std::uint64_t requestId) {
    out.SaveString(code);
    out.Save(requestId);
}

void ReadRunLuaOverNetwork(XFile& in, std::string& code, std::uint64_t& requestId) {
    code = in.LoadString();
    requestId = in.LoadU64();
}

void WriteRunRecord(XFile& out, const McpRunRecord& record) {
    out.SaveString(record.code);
    out.Save(record.requestId);
    out.Save(record.clientId);
    WriteTextList(out, record.results);
    WriteTextList(out, record.errors);
    WriteTextList(out, record.prints);
}

McpRunRecord ReadRunRecord(XFile& in) {
    McpRunRecord r;
    r.code = in.LoadString();
    r.requestId = in.LoadU64();
    r.clientId = in.LoadU64();
    r.results = ReadTextList(in);
    r.errors = ReadTextList(in);
    r.prints = ReadTextList(in);
    return r;
}

void WriteRunRecords(XFile& out, const std::vector<McpRunRecord>& records) {
    out.Save(static_cast<std::uint32_t>(records.size()));
    for (const McpRunRecord& r : records)
        WriteRunRecord(out, r);
}

std::vector<McpRunRecord> ReadRunRecords(XFile& in) {
    const std::uint32_t count = ReadBoundedCount(in, kMinRunRecordBytes);
    std::vector<McpRunRecord> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back(ReadRunRecord(in));
    return out;
}

void WriteScreenshotRequest(XFile& out, const McpScreenshotChunk& r) {
    out.Save(r.maxWidth);
    out.Save(r.maxHeight);
    out.Save(r.jpegQuality);
    out.Save(r.useCurrentCamera);
    for (float v : r.cameraPosition)
        out.Save(v);
    for (float v : r.cameraRotation)
        out.Save(v);
    out.Save(r.frameTarget);
    XFileWrite(out, r.target);
    out.Save(r.targetDistance);
}

McpScreenshotChunk ReadScreenshotRequest(XFile& in) {
    McpScreenshotChunk r;
    r.maxWidth = in.LoadU32();
    r.maxHeight = in.LoadU32();
    r.jpegQuality = in.LoadU32();
    r.useCurrentCamera = in.Load<std::uint8_t>();
    for (float& v : r.cameraPosition)
        v = in.Load<float>();
    for (float& v : r.cameraRotation)
        v = in.Load<float>();
    r.frameTarget = in.Load<std::uint8_t>();
    XFileRead(in, r.target);
    r.targetDistance = in.Load<float>();
    return r;
}

void WriteScreenshotResult(XFile& out, const std::string& jpeg, const std::string& reason) {
    const bool image = !jpeg.empty();
    out.Save(static_cast<std::uint8_t>(image ? 1 : 0));
    if (image)
        out.WriteString(jpeg);
    else
        out.SaveString(reason);
}

void ReadScreenshotResult(XFile& in, std::string& jpeg, std::string& reason) {
    jpeg.clear();
    reason.clear();
    const std::uint8_t flag = in.Load<std::uint8_t>();
    if (flag == 1)
        in.ReadString(jpeg);
    else if (flag == 0)
        in.LoadString(reason);
    else
        XFile::ThrowLoadFailed();
}

} // namespace yq::network
