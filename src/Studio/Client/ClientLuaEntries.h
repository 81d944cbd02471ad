#pragma once
// The parts of the "Client" Lua class bound in files of their own, and the order of
// the class's documentation records.

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace yq::studio {

class Client;

// Draws a script may queue for one frame in each sphere or billboard object before
// the frame is drawn; more are dropped (logged once).
inline constexpr std::size_t kMaxQueuedDrawsPerObject = std::size_t(1) << 18;
// Render channels whose opacity scripts may set ("alpha-channel-1" .. "-8").
inline constexpr std::size_t kMaxRenderChannels = 8;
// The longest voxel shader override text a script may set.
inline constexpr std::size_t kMaxShaderDefinesBytes = 64 * 1024;

// Rendering, sky, sun and window entries (ClientRenderLua.cpp).
void BindClientRenderEntries(lua::Usertype<Client>& type);
std::vector<LuaDocFunction> ClientRenderDocs();
// Render diagnostics tables (ClientRenderStatsLua.cpp).
void BindClientRenderStatsEntries(lua::Usertype<Client>& type);
std::vector<LuaDocFunction> ClientRenderStatsDocs();

// Screen labels (ClientScreenLabels.cpp).
void BindClientScreenLabelEntries(lua::Usertype<Client>& type);
std::vector<LuaDocFunction> ClientScreenLabelDocs();

// The documentation position of an entry (1 ..); entries without one sort last.
std::size_t ClientDocPosition(std::string_view name);

} // namespace yq::studio
