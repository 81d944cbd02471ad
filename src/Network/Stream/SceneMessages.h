#pragma once
// The scene stream's data messages between a server and its clients, both
// directions: a u32 magic (UI or sync), a u32 sequence number shared by every UI
// and sync message one side sends to one peer, then the body.
//
// A UI message's body is a run of chunks: a u16 kind and the kind's own fields.
// A sync message's body is a u32 scripts version and sync records (u16 record kind
// and its fields; the record layouts live with the script sync channel).
//
// The readers here take hostile bytes: every count is checked against the bytes
// left before anything is reserved, and every read past the end throws XFile's
// "XFile: File data load failed.".

#include "Core/Guid.h"
#include "Core/XFile.h"
#include "Network/MCP/McpRunRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yq::network {

inline constexpr std::uint32_t kUIMessageMagic = 0x5C5C5C00u;
inline constexpr std::uint32_t kSyncMessageMagic = 0x5C5C5C01u;
// Magic and sequence number.
inline constexpr std::size_t kSceneMessageHeaderSize = 8;
// The sequence placeholder a builder writes; the sender puts its number there.
inline constexpr std::uint32_t kSequencePlaceholder = 0xFFFFFFFFu;

// The chunk kinds of a UI message. Numbers are the wire's; both sides use them.
enum class UIChunkKind : std::uint16_t {
    Hello = 0,
    LuaScriptsRequest = 1,
    LuaScripts = 2,
    ProductAnalytics = 3,
    HWInfo = 4,
    ClientPermission = 5,
    NetworkThrottlingNow = 6,
    RunLuaOverNetwork = 7,
    RunLuaOverNetworkResult = 8,
    GetLuaErrorsOverNetwork = 9,
    GetLuaErrorsOverNetworkResult = 10,
    GetLuaErrorsFromClientRequest = 11,
    GetLuaErrorsFromClientResult = 12,
    RunLuaOnClientFromServer = 13,
    RunLuaOnClientFromServerResult = 14,
    MCPScreenshotRequest = 15,
    MCPScreenshotResult = 16,
    SendMusicFiles = 17,
    MUIWindowOpen = 18,
    MUIWindowClose = 19,
    MUIRpc = 20,
    NewUIFiles = 21,
    MUIResyncWindows = 22,
    AgentLogFiles = 23,
    AssetSync = 24,
    MUIWindowVisible = 25,
    SceneResyncRequest = 26,
};
inline constexpr std::uint16_t kUIChunkKindCount = 27;

// "Hello" ... "SceneResyncRequest"; "Unknown" for any other number.
const char* UIChunkKindName(std::uint16_t kind);

// Appends magic and the sequence placeholder.
void WriteSceneMessageHeader(XFile& out, std::uint32_t magic);
inline void WriteChunkKind(XFile& out, UIChunkKind kind) { out.Save(static_cast<std::uint16_t>(kind)); }

// A text list: u32 count and that many short texts.
void WriteTextList(XFile& out, const std::vector<std::string>& texts);
// The count must fit the bytes left (a short text takes at least one byte).
std::vector<std::string> ReadTextList(XFile& in);
// Reads a u32 count of entries that each take at least `minEntryBytes`; throws the
// load failure when the bytes left cannot hold them.
std::uint32_t ReadBoundedCount(XFile& in, std::size_t minEntryBytes);

// The files of a LuaScripts chunk, a NewUIFiles chunk and a startup bundle are
// relative paths inside one folder: no absolute path, no drive, no ".." or "."
// component, no empty component, no NUL, no backslash.
bool IsSafeRelativePath(std::string_view path);

// The header of a received data message: magic and sequence number. False when the
// payload is shorter than 8 bytes.
struct SceneMessageHeader {
    std::uint32_t magic = 0;
    std::uint32_t sequence = 0;
};
bool ReadSceneMessageHeader(std::string_view payload, SceneMessageHeader& out);

// ---- the MCP service's calls for the other process (chunks 7 to 16) ----------------------
// RunLuaOverNetwork (7): code (short text), u64 request id. GetLuaErrorsOverNetwork (9)
// and GetLuaErrorsFromClientRequest (11) have no body; the error answers (10, 12) are
// one text list; RunLuaOnClientFromServer (13) is the code.
//
// A run record: code, u64 request id, u64 client id, then results, errors and prints
// as text lists. RunLuaOverNetworkResult (8) is a u32 count and that many records;
// RunLuaOnClientFromServerResult (14) is one record.
inline constexpr std::size_t kMinRunRecordBytes = 1 + 8 + 8 + 3 * 4;
void WriteRunLuaOverNetwork(XFile& out, const std::string& code, std::uint64_t requestId);
void ReadRunLuaOverNetwork(XFile& in, std::string& code, std::uint64_t& requestId);
void WriteRunRecord(XFile& out, const McpRunRecord& record);
McpRunRecord ReadRunRecord(XFile& in);
void WriteRunRecords(XFile& out, const std::vector<McpRunRecord>& records);
// The count must fit the bytes left.
std::vector<McpRunRecord> ReadRunRecords(XFile& in);

// MCPScreenshotRequest (15): 58 bytes.
struct McpScreenshotChunk {
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
    std::uint32_t jpegQuality = 90;
    std::uint8_t useCurrentCamera = 0;
    float cameraPosition[3] = {0, 0, 0};
    float cameraRotation[3] = {0, 0, 0};
    std::uint8_t frameTarget = 0;
    Guid target;
    float targetDistance = 0;
};
inline constexpr std::size_t kScreenshotChunkBytes = 58;
void WriteScreenshotRequest(XFile& out, const McpScreenshotChunk& request);
McpScreenshotChunk ReadScreenshotRequest(XFile& in);

// MCPScreenshotResult (16): u8 1 and the JPEG as a long text, or u8 0 and the reason
// as a short text. Any other flag is a read error.
void WriteScreenshotResult(XFile& out, const std::string& jpeg, const std::string& reason);
void ReadScreenshotResult(XFile& in, std::string& jpeg, std::string& reason);

} // namespace yq::network
