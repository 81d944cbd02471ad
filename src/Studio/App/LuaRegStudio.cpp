// The registration order of the client's and the server's Lua states.
//
// Each row calls its owner's registration function; a row whose owner class is not
// built yet keeps its place as a comment.

#include "Studio/App/LuaRegStudio.h"

#include "Audio/AudioTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"
#include "Core/Thread/Logging.h"
#include "MUI/UITypes.h"
#include "Render/RenderResourceTypes.h"
#include "Scene/SceneTypes.h"
#include "Scene/ShapeLua.h"
#include "Studio/App/YQ.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

namespace yq::studio {

const std::vector<std::uint16_t>& ExportedAppEnumIds() {
    // ResourceUsage, PrimitiveTopology, BlendMode, ClientPermission, SkyKind,
    // RemoveType, TmpLayerFlags, the two voxel operation enums, ForceMode, HitType,
    // ShaderType, RendererStateFlags, RTAttachment flags, VSyncMode.
    static const std::vector<std::uint16_t> ids = {1000, 1001, 1002, 331,  905,  1100, 1101, 1102,
                                                   1103, 1104, 1105, 1015, 1018, 1019, 1023};
    return ids;
}

void LuaReg_Studio(lua_State* L, bool client, bool server) {
    YQ_LOG_INFO("Register Lua Classes");
    LuaDocClass::LuaDocBegin();

    // Step 3, the core types: Vec2/Vec2i, Vec3/Vec3i, Vec4/Vec4i, Mat3, Mat4, Quat,
    // Random, Rect/Recti, Rangei/Range, Color (as their registrations join the core
    // step), CommandLine, Input with Gamepad (functions in client states only),
    // Image, Asset, AssetLink, ServerObject, ServerComponent, the Time record.
    LuaReg_Core(L, client);

    // Rows 4 to 19: scene, script, physics-query and shape classes.
    scene::ConfigMap::LuaReg(L, client); //  4 "Config"
    scene::Object::LuaReg(L);    //  5
    scene::Component::LuaReg(L); //  6
    scene::Camera::LuaReg(L);    //  7
    scene::Script::LuaReg(L);    //  8
    // The script variables' element values: VarList's record names AnyVar, so both
    // sides bind it here, ahead of the variable containers.
    AnyVar::LuaReg(L);
    scene::VarTable::LuaReg(L);          //  9
    scene::VarList::LuaReg(L);           // 10
    scene::VarEnum::LuaReg(L);           // 11
    scene::Mesh::LuaReg(L);              // 12
    scene::VoxelData::LuaReg(L);         // 13 VoxelData, VoxelDataParams
    scene::RigidBody::LuaReg(L);         // 14
    scene::VoxelDataResource::LuaReg(L); // 15
    scene::LuaReg_VoxelApi(L);           // 16 Filter, Hit, VVCollision, Overlap, PhysSimEvent
    scene::LuaReg_Shapes(L);             // 17 Shape, Box .. Polyhedron
    scene::VoxelInspectData::LuaReg(L);  // 18
    scene::Scene::LuaReg(L);             // 19

    // Rows 20 to 29: side-gated rows, render resources, YQ, Server and Client.
    scene::ServerSceneSettings::LuaReg(L, server); // 20
    scene::ServerScene::LuaReg(L, server);         // 21
    audio::AudioSource::LuaReg(L, client);         // 22 AudioSource, AudioMusic
    audio::Audio::LuaReg(L, client);               // 23
    ui::UI::LuaReg(L, client);                     // 24 UI, Window, UINoValue, the UI enum tables
    render::Texture::LuaReg(L);                    // 25
    render::Material::LuaReg(L);                   // 26
    YQ::LuaReg(L, server);                         // 27
    RegisterServerLuaClass(L, server);             // 28
    RegisterClientLuaClass(L, client);             // 29

    for (std::uint16_t id : ExportedAppEnumIds())
        LuaRegEnumType(L, id);

    LuaDocClass::LuaDocEnd();
}

} // namespace yq::studio
