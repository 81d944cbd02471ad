/*
 * Fills the type registry in one fixed sequence at start-up. RegisterTypes builds the name maps,
 * registers core types, then application types in two halves around the UI's, and finishes with
 * RegisterEnums, which mixes this code's enums with those of rendering and network. Ids are
 * written out by hand and must be unique across all these modules.
 */
#include "Studio/App/RegisterTypes.h"

#include "Core/CoreTypes.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"
#include "Render/RenderEnums.h"
#include "Scene/VoxelEnums.h"
#include "Studio/App/AppTypes.h"
#include "Studio/Client/ClientPermission.h"
#include "kqPhys/KqPhysEnums.h"

namespace yq::studio {

namespace {

void RegisterClientEnums() {
    using P = ClientPermission;
    // After the id, names and values alternate; each name must stand directly before its own
    // value.
    YQTypeRegEnum(331, "View", P::View, "Edit", P::Edit, "DevDebug", P::DevDebug);
}

void RegisterVoxelEnums() {
    using namespace scene;
    YQTypeRegEnum(1100, "All", RemoveType::All, "Hardness", RemoveType::Hardness, "List", RemoveType::List,
                  "SharpList", RemoveType::SharpList);
    YQTypeRegEnum(1101, "None", TmpLayerFlags::None, "Atlas", TmpLayerFlags::Atlas, "Common", TmpLayerFlags::Common);
    using CO = CopyOperation;
    YQTypeRegEnum(1102, "InsertColor", CO::InsertColor, "CopyColor", CO::CopyColor, "Carve", CO::Carve,
                  "CarveColor", CO::CarveColor);
    using IO = InsertOperation;
    YQTypeRegEnum(1103, "Normal", IO::Normal, "Empty", IO::Empty, "Full", IO::Full);
}

void RegisterPhysicsEnums() {
    using namespace phys;
    using PE = PhysSimEventType;
    // The physics ids carry on from the voxel ones: a fifth voxel enum cannot take 1104, since the
    // second registration of an id throws.
    YQTypeRegEnum(1104, "Unspecified", PE::Unspecified, "Impulse", PE::Impulse, "Force", PE::Force);
    YQTypeRegEnum(1105, "Invalid", HitType::Invalid, "StaticCommon", HitType::StaticCommon, "StaticTmp",
                  HitType::StaticTmp, "ObjectVoxel", HitType::ObjectVoxel);
}

} // namespace

// The calls follow no numeric order, so look through all the ranges noted here before choosing an
// id. An exception skips the remaining calls: a clash at 1105 would leave 1018 and everything
// after it unregistered.
void RegisterEnums() {
    render::RegisterRenderStateEnums();   // 1000-1011, 1015
    RegisterClientEnums();                // 331
    render::RegisterRenderTextureEnums(); // 905, 1017
    RegisterVoxelEnums();                 // 1100-1103
    RegisterPhysicsEnums();               // 1104, 1105
    render::RegisterRenderFlagEnums();    // 1018, 1019
    network::RegisterClientStreamEnums(); // 1020
    render::RegisterRenderDeviceEnums();  // 1021-1024, 1026, 1025
    network::RegisterStreamEnums();       // 1200
    render::RegisterRenderGfxEnums();     // 1027-1045
}

void RegisterTypes() {
    YQTypeBuildNameMaps();
    RegisterCoreTypes(); // AssetLink and BufAssetLink included, at their place
    RegisterAppTypesBeforeUI();
    ui::UI::RegisterTypes();
    RegisterAppTypesAfterUI();
    RegisterEnums();
}

} // namespace yq::studio
