#include "Core/YQType.h"

#include "Core/Thread/LogControl.h"
#include "Core/Thread/Logging.h"

#include <cctype>
#include <mutex>

namespace yq {
namespace {

struct NamePair {
    uint16_t id;
    const char* name;
};

// The fixed type-name table, by id range (1-12 scalars and text, 100-155 core value
// types, 200-210 core enums, 300s UI, 400s UI enums, 500s audio, 600s scene, 700s
// components, 800s application objects, 900s render resources, 1000s render enums,
// 1100s voxel and physics enums, 1200s server state and voxel tools).
constexpr NamePair kTypeNames[] = {
    {0, "Unknown"}, {1, "float"}, {2, "double"}, {3, "int8"}, {4, "int16"}, {5, "int32"},
    {6, "int64"}, {7, "uint8"}, {8, "uint16"}, {9, "uint32"}, {10, "uint64"}, {11, "bool"},
    {12, "string"},
    {100, "Colori"}, {101, "Color"}, {102, "ColorHSL"}, {103, "Vec2i"}, {104, "Vec2ui"},
    {105, "Vec2f"}, {106, "Vec2d"}, {107, "Vec3i"}, {108, "Vec3ui"}, {109, "Vec3f"},
    {110, "Vec3d"}, {111, "Vec4i"}, {112, "Vec4ui"}, {113, "Vec4f"}, {114, "Vec4d"},
    {115, "Recti"}, {116, "Rect"}, {117, "Rangei"}, {118, "Range"}, {119, "Asset"},
    {120, "Guid"}, {121, "CommandLine"}, {122, "Mat3"}, {123, "Mat4"}, {124, "Quat"},
    {125, "Input"}, {126, "Gamepad"}, {127, "ConfigMapBasic"}, {129, "FileBoxFile"},
    {130, "Image"}, {131, "Frustum"}, {132, "YQAny"}, {133, "LuaTable"}, {134, "LuaTableRef"},
    {135, "LuaNil"}, {136, "AssetLink"}, {137, "BufAssetLink"}, {138, "Vector_Vec4f"},
    {139, "Vector_Vec4i"}, {140, "Vector_uint32"}, {141, "BinData"}, {142, "FontFile"},
    {143, "Mat3x4f"}, {144, "Mat3d"}, {145, "Mat4d"}, {146, "Mat3x4d"}, {147, "Vec2b"},
    {148, "Vec3b"}, {149, "Vec4b"}, {150, "AssetList"}, {151, "VoxelFile"}, {152, "LuaFile"},
    {153, "ServerAsset"}, {154, "ServerObject"}, {155, "ServerComponent"},
    {200, "PixelFormat"}, {201, "Space"}, {202, "System"}, {203, "CpuArch"}, {204, "Device"},
    {205, "VRControllerButton"}, {206, "Side"}, {207, "CoreMessageLevel"}, {208, "DisplayMode"},
    {209, "GamepadButton"}, {210, "GamepadAxis"},
    {300, "UIWidget"}, {301, "Button"}, {302, "Window"}, {303, "Panel"}, {304, "Header"},
    {305, "Checkbox"}, {306, "Inputbox"}, {307, "Label"}, {308, "Vectorbox"}, {309, "Slider"},
    {310, "Selectbox"}, {311, "Colorbox"}, {312, "ButtonPanel"}, {313, "Rangebox"}, {314, "UI"},
    {315, "UIGlyph"}, {316, "Config"}, {317, "Atlas"}, {318, "AnyVar"}, {319, "UIApp"},
    {320, "UIKeyDown"}, {321, "UIKeyUp"}, {322, "UIKey"}, {323, "UINoValue"},
    {324, "UIFrameTexture"}, {325, "UIFrame"}, {326, "WidgetLuaEvent"}, {327, "UISize"},
    {331, "ClientPermission"}, {334, "Separator"}, {335, "Graph"},
    {400, "UIPosType"}, {401, "UISizeType"}, {402, "UIPropertyMode"}, {403, "UITextAlign"},
    {404, "WidgetEvent"}, {405, "UIInputType"}, {406, "UIButtonType"}, {407, "UISliderType"},
    {408, "UITextureScaleMode"}, {409, "UILabelType"}, {410, "UIRelativeTo"}, {411, "UIAlign"},
    {412, "UIJustify"}, {413, "UIOverflow"},
    {500, "AudioSource"}, {501, "AudioMusic"}, {502, "AudioFile"}, {503, "Audio"},
    {600, "Object"}, {601, "Filter"}, {602, "Hit"}, {603, "VVCollision"}, {604, "Collision"},
    {605, "VoxelEdit"}, {606, "Overlap"}, {607, "PhysSimEvent"}, {608, "PhysSimEvents"},
    {609, "Scene"}, {610, "ServerSceneSettings"}, {611, "VoxelDB"}, {612, "VoxelInspectData"},
    {613, "ServerScene"}, {614, "ConfigMap"}, {615, "ObjectLink"}, {616, "ComponentLink"},
    {617, "Prefab"}, {618, "VarTable"}, {619, "VarList"}, {620, "VarEnum"},
    {700, "Component"}, {701, "Camera"}, {702, "Transform"}, {703, "Script"}, {704, "Mesh"},
    {705, "MeshRenderer"}, {706, "VoxelData"}, {707, "StaticVoxelData"}, {708, "VoxelRenderer"},
    {709, "Sky"}, {710, "RigidBody"}, {712, "VoxelDataParams"}, {713, "VoxelDataResource"},
    {714, "Shape"}, {715, "BoxShape"}, {716, "SphereShape"}, {717, "CapsuleShape"},
    {718, "CylinderShape"}, {719, "PolygonShape"}, {720, "PolyhedronShape"},
    {800, "Server"}, {801, "Client"}, {803, "YQ"},
    {900, "Effect"}, {901, "Texture"}, {902, "Material"}, {903, "Sampler"},
    {904, "SamplerParams"}, {905, "SkyTextureType"}, {906, "LightProbeTexture"},
    {907, "SkyboxTexture"}, {908, "HUNormalsTexture"}, {909, "TextureArray"},
    {911, "VArezedTextureArray"}, {912, "RendererContext"}, {913, "TextureArrayLayerImage"},
    {914, "ZmaFile"}, {915, "SkyAsset"},
    {1000, "ResourceUsage"}, {1001, "PrimitiveTopology"}, {1002, "BlendMode"},
    {1003, "BlendFactor"}, {1004, "BlendOp"}, {1005, "PolygonMode"}, {1006, "CullMode"},
    {1007, "TextureWrap"}, {1008, "TextureFiltering"}, {1009, "CompareFunc"},
    {1010, "StencilOp"}, {1011, "SamplerBorderColor"}, {1012, "BlendParameters"},
    {1013, "DepthStencilParameters"}, {1014, "StencilParams"}, {1015, "ShaderType"},
    {1016, "ShaderFile"}, {1017, "TextureArrayAlignmentType"}, {1018, "RendererStateFlags"},
    {1019, "RTAttachmentFlags"}, {1021, "ShaderPrecisionType"}, {1022, "BackendType"},
    {1023, "VSyncMode"}, {1024, "DepthBufferMode"}, {1025, "TextureType"},
    {1026, "DrawingCommandsFlags"}, {1027, "GfxUpdateFrequency"}, {1029, "GfxResourceState"},
    {1030, "GfxResourceStateTransitionMode"}, {1031, "GfxFrontFaceWinding"},
    {1033, "GfxRTAttachmentStoreOp"}, {1034, "GfxRTAttachmentLayout"},
    {1035, "GfxVertexComponent"}, {1036, "GfxVertexComponentFormat"},
    {1037, "GfxShaderResourceType"}, {1038, "GfxRTXShaderGroupType"},
    {1039, "GfxIAccelerationStructureType"}, {1040, "GfxIAccelerationStructureUsage"},
    {1041, "GfxIBufferType"}, {1042, "GfxIBufferUsage"}, {1044, "GfxITextureUsage"},
    {1045, "LightprobeMapType"},
    {1100, "RemoveType"}, {1101, "TmpLayerFlags"}, {1102, "CopyOperation"},
    {1103, "InsertOperation"}, {1104, "PhysSimEventType"}, {1105, "HitType"},
    {1200, "ServerStateSignal"}, {1210, "VoxMeshMethod"}, {1211, "VoxMeshAlignment"},
    {1212, "VoxImageBlendMode"}, {1213, "VoxInterpolationMode"}, {1214, "VoxRayDirection"},
    {1215, "VoxRayIsectMode"}, {1216, "VoxPointProjMode"}, {1217, "VoxProjectionDirSetType"},
    {1218, "VoxVisualizationMode"},
};

using IdToName = std::unordered_map<uint16_t, std::string, Fnv1aHash>;
using NameToId = std::unordered_map<std::string, uint16_t, Fnv1aHash, std::equal_to<>>;

// Function-local statics: alive before any other unit's static initialiser asks.
YQTypeInfo* Records() {
    static YQTypeInfo records[kYQTypeCount];
    return records;
}

const IdToName& IdNames() {
    static const IdToName map = [] {
        IdToName m;
        for (const NamePair& p : kTypeNames)
            m.emplace(p.id, p.name); // the first pair of an id wins
        return m;
    }();
    return map;
}

NameToId& ExactNames() {
    static NameToId m;
    return m;
}
NameToId& LowerNames() {
    static NameToId m;
    return m;
}
std::unordered_map<const void*, uint16_t, Fnv1aHash>& Tags() {
    static std::unordered_map<const void*, uint16_t, Fnv1aHash> m;
    return m;
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Made during static initialisation, as the program's other initial values are.
struct EarlyInit {
    EarlyInit() {
        Records();
        IdNames();
    }
} g_earlyInit;

void LogAt(spdlog::level::level_enum level, const CallerPlace& where, std::string_view text) {
    const spdlog::source_loc place{where.file, where.line, where.function};
    if (auto* l = Logging::GetLogger())
        l->log(place, level, "{}", text);
    else
        Logging::detail::HoldEarlyLine(level, place, text); // else dropped
}

} // namespace

// Lower-case file extension (no dot) to type id, read by YQTypeFromExtension.
const std::unordered_map<std::string, uint16_t, Fnv1aHash, std::equal_to<>>& YQTypeExtensionMap() {
    static const std::unordered_map<std::string, uint16_t, Fnv1aHash, std::equal_to<>> map = {
        {"glsl", 1016}, {"vert", 1016}, {"vs", 1016},   {"tesc", 1016},  {"tcs", 1016},
        {"tese", 1016}, {"tes", 1016},  {"geom", 1016}, {"gs", 1016},    {"frag", 1016},
        {"fs", 1016},   {"comp", 1016}, {"cs", 1016},   {"rgen", 1016},  {"rahit", 1016},
        {"rchit", 1016}, {"rmiss", 1016}, {"rint", 1016}, {"rcall", 1016},
        {"png", 130},   {"jpg", 130},   {"jpeg", 130},  {"bmp", 130},    {"tga", 130},
        {"dds", 130},   {"pvr", 130},   {"hdr", 130},   {"webp", 130},
        {"dat", 141},
        {"ogg", 502},   {"mp3", 502},
        {"ttf", 142},   {"tte", 142},   {"otf", 142},
        {"kq", 151},    {"yqvv", 151},
        {"zma", 914},
        {"lua", 152},
    };
    return map;
}


void YQTypeInfo::AddEnumValue(const char* valueName, int64_t value) {
    const std::string n = valueName ? valueName : "";
    enumValues.push_back(value);
    enumByValue[value] = n;
    enumByName[n] = value;
}

YQTypeInfo* YQTypeGetInfo(uint32_t id) {
    const auto id16 = static_cast<uint16_t>(id);
    if (id16 < kYQTypeCount)
        return &Records()[id16];
    yqlogerr("YQTypeGetInfo - Invalid Type");
    return nullptr;
}

YQTypeInfo* YQTypeGetInfoOf(const uint16_t* id) {
    if (!id || *id >= kYQTypeCount)
        return nullptr;
    return &Records()[*id];
}

const char* YQTypeGetName(uint32_t id) {
    const auto& m = IdNames();
    const auto it = m.find(static_cast<uint16_t>(id));
    return it == m.end() ? "Invalid" : it->second.c_str();
}

uint16_t YQTypeFindByName(std::string_view name) {
    const auto& m = ExactNames();
    const auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
}

uint16_t YQTypeFromExtension(std::string_view text) {
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    std::string s = Lower(text);
    if (s.size() > 1 && s.starts_with("yq") && s != "yqvv")
        s.erase(0, 2);
    const auto& lower = LowerNames();
    if (const auto it = lower.find(s); it != lower.end())
        return it->second == 302 ? 0 : it->second;
    const auto& ext = YQTypeExtensionMap();
    const auto it = ext.find(s);
    return it == ext.end() ? 0 : it->second;
}

bool YQTypeIsComponent(uint32_t id) {
    switch (id) {
    case 617: case 701: case 703: case 704: case 705: case 706: case 707: case 708: case 710:
        return true;
    default:
        return false;
    }
}

void YQTypeBuildNameMaps() {
    auto& exact = ExactNames();
    auto& lower = LowerNames();
    for (const auto& [id, name] : IdNames()) {
        exact[name] = id;
        lower[Lower(name)] = id;
    }
    exact["MeshData"] = 704;
    lower["meshdata"] = 704;
    exact["VoxelObject"] = 151;
    lower["voxelobject"] = 151;
}

YQTypeInfo& YQTypeRegType(uint32_t id) {
    YQTypeInfo* t = YQTypeGetInfo(id);
    if (!t)
        throw std::runtime_error("YQTypeRegType: YQType out of range");
    if (t->id != 0)
        throw std::runtime_error("YQTypeRegType: YQType already registered: " + t->name);
    if (!t->name.empty())
        throw std::runtime_error("YQTypeRegType: YQType already registered with name: " + t->name);
    return *t;
}

void YQTypeCheckRegistered(uint32_t id) {
    const auto id16 = static_cast<uint16_t>(id);
    if (id16 >= kYQTypeCount)
        throw std::runtime_error("YQType out of range");
    const YQTypeInfo& t = Records()[id16];
    // The id word first: a record whose claim never finished is invalid whatever name
    // it carries; a claimed record without a name was never given one by the
    // registration, and no class may be bound under an empty type name either.
    if (t.id == 0)
        throw std::runtime_error("YQType is Invalid. Forgot to register this type?");
    if (t.name.empty())
        throw std::runtime_error("YQType not registered! Forgot to register this type?");
}

void YQTypeSetTagId(const void* tag, uint16_t id) { Tags()[tag] = id; }

uint16_t YQTypeIdOfTag(const void* tag) {
    const auto& m = Tags();
    const auto it = m.find(tag);
    return it == m.end() ? 0 : it->second;
}

const std::string& YQTypeEnumToStringById(uint16_t id, int64_t value) {
    static const std::string empty;
    if (id == 0 || id >= kYQTypeCount)
        return empty;
    const YQTypeInfo& t = Records()[id];
    const auto it = t.enumByValue.find(value);
    return it == t.enumByValue.end() ? empty : it->second;
}

bool YQTypeStringToEnumById(uint16_t id, const char* text, int64_t& out) {
    if (id == 0)
        return yqlogerr("YQTypeStringToEnum: Undefined enum type");
    const YQTypeInfo* t = YQTypeGetInfo(id);
    if (!t || t->id == 0)
        return yqlogerr("YQTypeStringToEnum: YQType not registered");
    const std::string_view name = text ? text : "";
    const auto it = t->enumByName.find(name);
    if (it == t->enumByName.end())
        return yqlogerr("YQTypeStringToEnum: Enum value not found. Enum: " + t->name + ", Value: " +
                        std::string(name));
    out = it->second;
    return true;
}

// The names are parenthesised so the caller-side macros of the same name do not apply.
bool(yqlogerr)(const char* text, const char* file, int line, const char* function) {
    LogAt(spdlog::level::err, {file, line, function}, text ? text : "");
    return false;
}
bool(yqlogerr)(const std::string& text, const char* file, int line, const char* function) {
    LogAt(spdlog::level::err, {file, line, function}, text);
    return false;
}
bool(yqlogwarn)(const char* text, const char* file, int line, const char* function) {
    LogAt(spdlog::level::warn, {file, line, function}, text ? text : "");
    return false;
}
bool(yqlogwarn)(const std::string& text, const char* file, int line, const char* function) {
    LogAt(spdlog::level::warn, {file, line, function}, text);
    return false;
}

} // namespace yq
