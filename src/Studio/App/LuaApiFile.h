#pragma once
// The Lua annotation file of the SDK, "apiEmmyKorvane.lua", from the registration order
// of both sides: one registration pass on a fresh Lua state with the client's flags,
// one with the server's, their doc records merged by name.

#include "Core/Script/LuaAnnotations.h"
#include "Core/Script/Script.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq::studio {

// What one registration pass leaves: a copy of its doc records, the enum ids it
// exported and the forms of the functions its state binds.
struct LuaApiPass {
    std::vector<LuaDocClass> records;
    std::vector<std::uint16_t> enumIds;
    LuaMemberForms forms;
};

// Runs LuaReg_Studio on a fresh state of one side (client: (true, false), server:
// (false, true)) and takes its snapshot. The type registry must be filled. A failing
// registration or documentation check throws.
LuaApiPass RunLuaApiPass(bool client);

// The file's text from the client's and the server's passes (MergeLuaDocRecords and
// WriteLuaAnnotations: a conflict or a bad definition throws).
std::string LuaApiText(const LuaApiPass& client, const LuaApiPass& server);

} // namespace yq::studio
