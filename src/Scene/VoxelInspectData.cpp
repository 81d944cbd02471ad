#include "Scene/VoxelInspectData.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/RegisterYQType.h"
#include "Core/Script/Script.h"

namespace yq::scene {

namespace {

// A new table of new value copies: a script changing one leaves the record alone.
template <class T>
lua::StackReturn PushCopies(lua_State* L, const std::vector<T>& values) {
    lua::EnsureStack(L, 3);
    lua_createtable(L, values.size() < 0x7fffffff ? static_cast<int>(values.size()) : 0, 0);
    lua_Integer k = 0;
    for (const T& v : values) {
        lua::Push(L, T(v));
        lua_rawseti(L, -2, ++k);
    }
    return lua::StackReturn{1};
}

} // namespace

void VoxelInspectData::LuaReg(lua_State* L) {
    lua::Usertype<VoxelInspectData> ut = RegisterYQType<VoxelInspectData>(L, 612, "VoxelInspectData");
    // The record is read-only to scripts: the properties take no writes.
    ut.Readonly("voxelSize", [](VoxelInspectData& d) { return d.voxelSize; })
        .Readonly("header", [](VoxelInspectData& d) { return d.header; })
        .Readonly("headerPos", [](VoxelInspectData& d) { return d.headerPos; })
        .Method("GetTexts", [](const VoxelInspectData& d, lua_State* S) { return PushCopies(S, d.texts); })
        .Method("GetPositions", [](const VoxelInspectData& d, lua_State* S) { return PushCopies(S, d.positions); })
        .Method("GetColors", [](const VoxelInspectData& d, lua_State* S) { return PushCopies(S, d.colors); });
    LuaDocClass doc("VoxelInspectData", true, true, false);
    doc.Properties({{"voxelSize : int : readonly", "Gets the size of a voxel in millimeters."},
                    {"header : string : readonly", "Gets the header information of the voxel inspection."},
                    {"headerPos : Vec3 : readonly", "Gets the position of the header in voxel coordinates."}});
    doc.Functions({
        {"GetTexts", {}, {"table"}, "Gets the list of text descriptions for each inspected voxel.", false},
        {"GetPositions", {}, {"table"}, "Gets the list of voxel positions for each inspected voxel.", false},
        {"GetColors", {}, {"table"}, "Gets the list of colors for each inspected voxel.", false},
    });
    doc.Register(L);
}

} // namespace yq::scene
