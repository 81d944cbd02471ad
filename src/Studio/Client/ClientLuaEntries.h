#pragma once
// The parts of the "Client" Lua class written in files of their own.

#include "Core/Script/LuaClass.h"

#include <cstddef>

namespace yq::studio {

class Client;

// Draws a script may queue for one frame in each sphere or billboard object before
// the frame is drawn; more are dropped (logged once).
inline constexpr std::size_t kMaxQueuedDrawsPerObject = std::size_t(1) << 18;
// Render channels whose opacity scripts may set ("alpha-channel-1" .. "-8").
inline constexpr std::size_t kMaxRenderChannels = 8;
// The longest voxel shader override text a script may set.
inline constexpr std::size_t kMaxShaderDefinesBytes = 64 * 1024;

// Rows of the class kept beside the code they call, each group called by
// RegisterClientLuaClass where its rows stand in the documentation order.
// ClientRenderLua.cpp:
void ClientSkyRows(LuaClass<Client>& cls);
void ClientIntersectionRows(LuaClass<Client>& cls);
void ClientWindowRows(LuaClass<Client>& cls);
void ClientChannelAndDeviceRows(LuaClass<Client>& cls);
void ClientShaderRows(LuaClass<Client>& cls);
void ClientDrawRows(LuaClass<Client>& cls);
// ClientRenderStatsLua.cpp: the render diagnostics tables and switches.
void ClientRenderDiagnosticsRows(LuaClass<Client>& cls);
// ClientVR.cpp: the VR device's entries.
void ClientVRRows(LuaClass<Client>& cls);
// ClientScreenLabels.cpp.
void ClientScreenLabelRows(LuaClass<Client>& cls);

} // namespace yq::studio
