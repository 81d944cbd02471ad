/*
 * Exposes the inspection record to Lua in both directions of use, single values as read-only
 * properties and the three lists as functions. Each list call builds a fresh table through
 * PushCopies, so scripts never reach the vectors themselves. Entry i of one table belongs with
 * entry i of the others, as long as the producer kept the lists equally long.
 */
#include "Scene/VoxelInspectData.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"

namespace yq::scene {

namespace {

// A new table of new value copies: a script changing one leaves the record alone.
template <class T>
lua::StackReturn PushCopies(lua_State* L, const std::vector<T>& values) {
    lua::EnsureStack(L, 3);
    // The size is only a preallocation hint; a count that does not fit an int passes 0 and the
    // table grows as it is filled.
    lua_createtable(L, values.size() < 0x7fffffff ? static_cast<int>(values.size()) : 0, 0);
    lua_Integer k = 0;
    for (const T& v : values) {
        lua::Push(L, T(v));
        // Lua indices start at 1, so k is raised before use: three values land at keys 1, 2 and 3.
        // The call pops the value, leaving the table on top for the next round and for the return.
        lua_rawseti(L, -2, ++k);
    }
    return lua::StackReturn{1};
}

} // namespace

void VoxelInspectData::LuaReg(lua_State* L) {
    LuaClass<VoxelInspectData> cls(L, "VoxelInspectData", LuaSides::Both);
    // The record is read-only to scripts: the properties take no writes.
    cls.Readonly("voxelSize : int : readonly", "Gets the size of a voxel in millimeters.",
                 [](VoxelInspectData& d) { return d.voxelSize; });
    cls.Readonly("header : string : readonly", "Gets the header information of the voxel inspection.",
                 [](VoxelInspectData& d) { return d.header; });
    cls.Readonly("headerPos : Vec3 : readonly", "Gets the position of the header in voxel coordinates.",
                 [](VoxelInspectData& d) { return d.headerPos; });
    cls.Fn("GetTexts", {{}, {"table"}, "Gets the list of text descriptions for each inspected voxel."},
           [](const VoxelInspectData& d, lua_State* S) { return PushCopies(S, d.texts); });
    cls.Fn("GetPositions", {{}, {"table"}, "Gets the list of voxel positions for each inspected voxel."},
           [](const VoxelInspectData& d, lua_State* S) { return PushCopies(S, d.positions); });
    cls.Fn("GetColors", {{}, {"table"}, "Gets the list of colors for each inspected voxel."},
           [](const VoxelInspectData& d, lua_State* S) { return PushCopies(S, d.colors); });
    cls.Register();
}

} // namespace yq::scene
