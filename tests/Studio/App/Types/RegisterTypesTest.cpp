// The program's type registration: the enum tables, in the order start-up registers
// them, and the refusal of a second registration.

#include "TestSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "MUI/UIDragPreview.h"
#include "Render/RenderEnums.h"
#include "Render/RenderResourceTypes.h"
#include "Scene/ObjectLink.h"
#include "Scene/SceneTypes.h"
#include "Scene/ShapeLua.h"
#include "Studio/App/AppTypes.h"
#include "Studio/App/RegisterTypes.h"
#include "Studio/App/Studio.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace yq::test {
namespace {

using render::BackendType;

// One enum as the tests expect to find it in the registry. The pairs are a vector and not a map
// because their order is itself checked: the values, taken in sequence, must equal the record's
// enumValues element by element. A pair moved within a row therefore fails, even if names and
// numbers still agree.
struct EnumRow {
    uint16_t id;
    const char* name;
    std::vector<std::pair<const char*, int64_t>> values; // registration order
};

// Every application enum with its value table, as files and scripts spell them.
const std::vector<EnumRow>& EnumRows() {
    // Built on the first call and shared afterwards, so the returned reference stays valid for the
    // whole run. The rows are looked up by id, so their sequence relative to each other does not
    // affect a result; only the sequence of pairs inside a row does. Some rows are deliberately
    // not in numeric order, such as 1101, which lists 0, 2, 1.
    static const std::vector<EnumRow> rows = {
        {1000, "ResourceUsage", {{"Static", 0}, {"Dynamic", 1}, {"Stream", 2}}},
        {1001,
         "PrimitiveTopology",
         {{"Points", 0}, {"LineStrip", 1}, {"Lines", 2}, {"TriangleStrip", 3}, {"TriangleFan", 4}, {"Triangles", 5}}},
        {1002, "BlendMode", {{"Normal", 0},      {"Darken", 1},      {"Multiply", 2},      {"ColorBurn", 3},
                             {"LinearBurn", 4},  {"DarkenColor", 5}, {"Lighten", 6},       {"Screen", 7},
                             {"ColorDodge", 8},  {"LinearDodge", 9}, {"LightenColor", 10}, {"Overlay", 11},
                             {"SoftLight", 12},  {"HardLight", 13},  {"VividLight", 14},   {"LinearLight", 15},
                             {"PinLight", 16},   {"HardMix", 17},    {"Difference", 18},   {"Exclusion", 19},
                             {"Subtract", 20},   {"Divide", 21},     {"Hue", 22},          {"Color", 23},
                             {"Saturation", 24}, {"Luminosity", 25}}},
        {1003,
         "BlendFactor",
         {{"Zero", 0},
          {"One", 1},
          {"SrcColor", 2},
          {"OneMinusSrcColor", 3},
          {"DstColor", 4},
          {"OneMinusDstColor", 5},
          {"SrcAlpha", 6},
          {"OneMinusSrcAlpha", 7},
          {"DstAlpha", 8},
          {"OneMinusDstAlpha", 9},
          {"ConstantColor", 10},
          {"OneMinusConstantColor", 11},
          {"ConstantAlpha", 12},
          {"OneMinusConstantAlpha", 13},
          {"SrcAlphaSaturate", 14},
          {"Src1Color", 15},
          {"OneMinusSrc1Color", 16},
          {"Src1Alpha", 17},
          {"OneMinusSrc1Alpha", 18}}},
        {1004, "BlendOp", {{"Add", 0}, {"Subtract", 1}, {"ReverseSubtract", 2}, {"Min", 3}, {"Max", 4}}},
        {1005, "PolygonMode", {{"Fill", 0}, {"Line", 1}, {"Point", 2}}},
        {1006, "CullMode", {{"None", 0}, {"Front", 1}, {"Back", 2}, {"FrontAndBack", 3}}},
        {1007, "TextureWrap", {{"ClampToEdge", 0}, {"ClampToBorder", 1}, {"Repeat", 2}, {"MirroredRepeat", 3}}},
        {1008, "TextureFiltering", {{"None", 0}, {"Linear", 1}, {"Bilinear", 2}, {"Trilinear", 3}, {"Anisotropic", 4}}},
        {1009,
         "CompareFunc",
         {{"Never", 0},
          {"Less", 1},
          {"Equal", 2},
          {"Lequal", 3},
          {"Greater", 4},
          {"Notequal", 5},
          {"Gequal", 6},
          {"Always", 7}}},
        {1010,
         "StencilOp",
         {{"Keep", 0},
          {"Zero", 1},
          {"Replace", 2},
          {"Increment", 3},
          {"IncrementWrap", 4},
          {"Decrement", 5},
          {"DecrementWrap", 6},
          {"Invert", 7}}},
        {1011,
         "SamplerBorderColor",
         {{"BlackTransparentFloat", 0},
          {"BlackTransparentInt", 1},
          {"BlackOpaqueFloat", 2},
          {"BlackOpaqueInt", 3},
          {"WhiteOpaqueFloat", 4},
          {"WhiteOpaqueInt", 5}}},
        {1015,
         "ShaderType",
         {{"Unknown", 0},
          {"Vertex", 1},
          {"TesselationControl", 2},
          {"TesselationEvaluation", 3},
          {"Geometry", 4},
          {"Fragment", 5},
          {"Compute", 6},
          {"RayGen", 7},
          {"AnyHit", 8},
          {"ClosestHit", 9},
          {"Miss", 10},
          {"Intersection", 11},
          {"Callable", 12},
          {"Count", 13}}},
        {331, "ClientPermission", {{"View", 0}, {"Edit", 1}, {"DevDebug", 2}}},
        {905, "SkyTextureType", {{"Unknown", 0}, {"Cube", 1}, {"Dome", 2}, {"Sphere", 3}}},
        {1017,
         "TextureArrayAlignmentType",
         {{"AlignToTopLeft", 0},
          {"AlignToTopRight", 1},
          {"AlignToBottomLeft", 2},
          {"AlignToBottomRight", 3},
          {"AlignToTopCenter", 4},
          {"AlignToBottomCenter", 5},
          {"AlignToLeftCenter", 6},
          {"AlignToRightCenter", 7},
          {"AlignToCenter", 8},
          {"ScaleToFit", 9}}},
        {1100, "RemoveType", {{"All", 0}, {"Hardness", 1}, {"List", 2}, {"SharpList", 3}}},
        {1101, "TmpLayerFlags", {{"None", 0}, {"Atlas", 2}, {"Common", 1}}},
        {1102, "CopyOperation", {{"InsertColor", 0}, {"CopyColor", 1}, {"Carve", 2}, {"CarveColor", 3}}},
        {1103, "InsertOperation", {{"Normal", 0}, {"Empty", 1}, {"Full", 2}}},
        {1104, "PhysSimEventType", {{"Unspecified", 0}, {"Impulse", 1}, {"Force", 2}}},
        {1105, "HitType", {{"Invalid", 0}, {"StaticCommon", 1}, {"StaticTmp", 2}, {"ObjectVoxel", 3}}},
        {1018,
         "RendererStateFlags",
         {{"Shadows", 1},
          {"Fog", 2},
          {"MultiView", 4},
          {"Lighting", 8},
          {"PBR", 16},
          {"IBL", 32},
          {"VR", 64},
          {"RASibGrouping", 128},
          {"DepthPass", 131072}}},
        {1019,
         "RTAttachmentFlags",
         {{"Depth", 2}, {"DepthAndStencil", 4}, {"Color0", 8}, {"Color1", 16}, {"Color2", 32}, {"Color3", 64}}},
        {1020,
         "Invalid",
         {{"Unknown", 0},
          {"Connecting", 1},
          {"FailedToConnect", 2},
          {"StatusMessage", 3},
          {"ReadyToAcknowledge", 4},
          {"Connected", 5},
          {"Disconnected", 6}}},
        {1021,
         "ShaderPrecisionType",
         {{"LowFloat", 0}, {"MediumFloat", 1}, {"HighFloat", 2}, {"LowInt", 3}, {"MediumInt", 4}, {"HighInt", 5}}},
        {1022, "BackendType", {{"Unknown", 0}, {"Null", 1}, {"D3D", 2}, {"GL", 3}, {"Vulkan", 4}}},
        {1023, "VSyncMode", {{"Default", 0}, {"Enabled", 1}, {"Disabled", 2}, {"Adaptive", 3}}},
        {1024, "DepthBufferMode", {{"None", 0}, {"DepthOnly", 1}, {"DepthAndStencil", 2}}},
        {1026,
         "DrawingCommandsFlags",
         {{"BaseVertex", 1},
          {"BaseInstance", 2},
          {"BaseVertexBaseInstance", 4},
          {"MultiBaseVertex", 8},
          {"MultiBaseInstance", 16},
          {"MultiBaseVertexBaseInstance", 32}}},
        {1025,
         "TextureType",
         {{"Unknown", 0},
          {"Texture1D", 1},
          {"Texture1DArray", 2},
          {"Texture2D", 3},
          {"Texture2DArray", 4},
          {"Texture3D", 5},
          {"TextureCube", 6},
          {"TextureCubeArray", 7}}},
        {1200,
         "ServerStateSignal",
         {{"ClientConnectionRefused", 0},
          {"ClientConnectionLost", 1},
          {"WaitingForClientAcknowledgment", 2},
          {"ClientConnected", 3}}},
        {1027, "GfxUpdateFrequency", {{"Once", 0}, {"Frame", 1}, {"ObjectFrame", 2}, {"ObjectDraw", 3}}},
        {1029,
         "GfxResourceState",
         {{"Unknown", 0},
          {"Undefined", 1},
          {"VertexBuffer", 2},
          {"ConstantBuffer", 4},
          {"IndexBuffer", 8},
          {"SBTBuffer", 16},
          {"RenderTarget", 32},
          {"UnorderedAccess", 64},
          {"DepthWrite", 128},
          {"DepthRead", 256},
          {"ShaderResource", 512},
          {"IndirectArgument", 2048},
          {"CopyDest", 4096},
          {"CopySource", 8192},
          {"AccelerationStructure", 65536},
          {"Present", 131072}}},
        {1030, "GfxResourceStateTransitionMode", {{"None", 0}, {"Transition", 1}, {"Verify", 2}}},
        {1031, "GfxFrontFaceWinding", {{"Clockwise", 0}, {"CounterClockwise", 1}}},
        {1033, "GfxRTAttachmentStoreOp", {{"Store", 0}, {"DontCare", 1}}},
        {1034,
         "GfxRTAttachmentLayout",
         {{"Undefined", 0},
          {"General", 1},
          {"ColorAttachmentOptimal", 2},
          {"DepthStencilAttachmentOptimal", 3},
          {"DepthStencilReadOnlyOptimal", 4},
          {"ShaderReadOnlyOptimal", 5},
          {"TransferSrcOptimal", 6},
          {"TransferDstOptimal", 7},
          {"Preinitialized", 8},
          {"DepthReadOnlyStencilAttachmentOptimal", 9},
          {"DepthAttachmentStencilReadOnlyOptimal", 10},
          {"PresentSrc", 11},
          {"SharedPresentSrc", 12},
          {"ShadingRateOptimal", 13},
          {"FragmentDensityMapOptimal", 14}}},
        {1035,
         "GfxVertexComponent",
         {{"Unknown", 0},    {"Index", 1},     {"Position0", 2}, {"Position1", 3}, {"Position2", 4},  {"Position3", 5},
          {"TexCoord0", 6},  {"TexCoord1", 7}, {"TexCoord2", 8}, {"TexCoord3", 9}, {"TexCoord4", 10}, {"Color0", 11},
          {"Color1", 12},    {"Index0", 13},   {"Index1", 14},   {"Normal0", 15},  {"Normal1", 16},   {"Tangent", 17},
          {"Bitangent", 18}, {"Data0", 19},    {"Data1", 20},    {"Data2", 21},    {"Data3", 22},     {"Data4", 23}}},
        {1036,
         "GfxVertexComponentFormat",
         {{"Unknown", 0},       {"Int8", 1},          {"Int8Vec2", 2},      {"Int8Vec3", 3},      {"Int8Vec4", 4},
          {"Int16", 5},         {"Int16Vec2", 6},     {"Int16Vec3", 7},     {"Int16Vec4", 8},     {"Int32", 9},
          {"Int32Vec2", 10},    {"Int32Vec3", 11},    {"Int32Vec4", 12},    {"UInt8", 13},        {"UInt8Vec2", 14},
          {"UInt8Vec3", 15},    {"UInt8Vec4", 16},    {"UInt16", 17},       {"UInt16Vec2", 18},   {"UInt16Vec3", 19},
          {"UInt16Vec4", 20},   {"UInt32", 21},       {"UInt32Vec2", 22},   {"UInt32Vec3", 23},   {"UInt32Vec4", 24},
          {"Float", 25},        {"FloatVec2", 26},    {"FloatVec3", 27},    {"FloatVec4", 28},    {"FloatMat2x2", 29},
          {"FloatMat2x3", 30},  {"FloatMat2x4", 31},  {"FloatMat3x2", 32},  {"FloatMat3x3", 33},  {"FloatMat3x4", 34},
          {"FloatMat4x2", 35},  {"FloatMat4x3", 36},  {"FloatMat4x4", 37},  {"Double", 38},       {"DoubleVec2", 39},
          {"DoubleVec3", 40},   {"DoubleVec4", 41},   {"DoubleMat2x2", 42}, {"DoubleMat2x3", 43}, {"DoubleMat2x4", 44},
          {"DoubleMat3x2", 45}, {"DoubleMat3x3", 46}, {"DoubleMat3x4", 47}, {"DoubleMat4x2", 48}, {"DoubleMat4x3", 49},
          {"DoubleMat4x4", 50}}},
        {1037,
         "GfxShaderResourceType",
         {{"Unknown", 0},
          {"Bool", 1},
          {"BoolVec2", 2},
          {"BoolVec3", 3},
          {"BoolVec4", 4},
          {"Int", 5},
          {"IntVec2", 6},
          {"IntVec3", 7},
          {"IntVec4", 8},
          {"UInt", 9},
          {"UIntVec2", 10},
          {"UIntVec3", 11},
          {"UIntVec4", 12},
          {"Float", 13},
          {"FloatVec2", 14},
          {"FloatVec3", 15},
          {"FloatVec4", 16},
          {"FloatMat2x2", 17},
          {"FloatMat2x3", 18},
          {"FloatMat2x4", 19},
          {"FloatMat3x2", 20},
          {"FloatMat3x3", 21},
          {"FloatMat3x4", 22},
          {"FloatMat4x2", 23},
          {"FloatMat4x3", 24},
          {"FloatMat4x4", 25},
          {"Double", 26},
          {"DoubleVec2", 27},
          {"DoubleVec3", 28},
          {"DoubleVec4", 29},
          {"DoubleMat2x2", 30},
          {"DoubleMat2x3", 31},
          {"DoubleMat2x4", 32},
          {"DoubleMat3x2", 33},
          {"DoubleMat3x3", 34},
          {"DoubleMat3x4", 35},
          {"DoubleMat4x2", 36},
          {"DoubleMat4x3", 37},
          {"DoubleMat4x4", 38},
          {"Image", 39},
          {"Texture", 40},
          {"Buffer", 41},
          {"AccelerationStructure", 42}}},
        {1038, "GfxRTXShaderGroupType", {{"General", 0}, {"TrianglesHitGroup", 1}, {"ProceduralHitGroup", 2}}},
        {1041,
         "GfxIBufferType",
         {{"Unknown", 0},
          {"Vertex", 1},
          {"Index", 2},
          {"Constant", 3},
          {"Storage", 4},
          {"ShaderBindingTable", 5},
          {"Auto", 6}}},
        {1042,
         "GfxIBufferUsage",
         {{"UsageTransferSrcBIT", 1},
          {"UsageTransferDstBIT", 2},
          {"UsageUniformTexelBufferBIT", 4},
          {"UsageStorageTexelBufferBIT", 8},
          {"UsageUniformBufferBIT", 16},
          {"UsageStorageBufferBIT", 32},
          {"UsageIndexBufferBIT", 64},
          {"UsageVertexBufferBIT", 128},
          {"UsageIndirectBufferBIT", 256},
          {"UsageConditionalRenderingBIT", 512},
          {"UsageRayTracingBIT", 1024},
          {"UsageShaderDeviceAddressBIT", 131072}}},
        {1044,
         "GfxITextureUsage",
         {{"UsageTransferSrcBIT", 1},
          {"UsageTransferDstBIT", 2},
          {"UsageSampledBIT", 4},
          {"UsageStorageBIT", 8},
          {"UsageColorAttachmentBIT", 16},
          {"UsageDepthStencilAttachmentBIT", 32},
          {"UsageTransientAttachmentBIT", 64},
          {"UsageInputAttachmentBIT", 128},
          {"UsageShadingRateImageBIT", 256},
          {"UsageFragmentDensityMapBIT", 512}}},
        {1045, "LightprobeMapType", {{"None", 0}, {"Dome", 1}, {"Sphere", 2}, {"Cube", 3}}},
        // The UI's enums, registered before the application's.
        {400, "UIPosType", {{"Inline", 0}, {"Fixed", 1}, {"Percent", 2}}},
        {401, "UISizeType", {{"Units", 0}, {"Percent", 1}, {"ByContent", 2}, {"Ratio", 3}}},
        {402, "UIPropertyMode", {{"Default", 0}, {"Inherit", 1}, {"Override", 2}}},
        {403, "UITextAlign", {{"Left", 0}, {"Center", 1}, {"Right", 2}, {"Stretch", 3}}},
        {404,
         "WidgetEvent",
         {{"OnHover", 1},
          {"OnHoverEnd", 2},
          {"OnFocus", 3},
          {"OnFocusEnd", 4},
          {"OnPressStart", 5},
          {"OnPressCancel", 6},
          {"OnPress", 7},
          {"OnMouseMove", 8},
          {"OnKeyUp", 10},
          {"OnKeyDown", 9},
          {"OnValueChange", 11},
          {"OnDragStart", 12},
          {"OnDragOver", 13},
          {"OnDragLeave", 15},
          {"OnDragEnd", 14},
          {"None", 0},
          {"OnRightPress", 16},
          {"OnValueCommit", 17}}},
        {405, "UIInputType", {{"Text", 1}, {"Int", 2}, {"Float", 3}}},
        {406,
         "UIButtonType",
         {{"Gray", 1}, {"Normal", 2}, {"Suggest", 3}, {"Transparent", 4}, {"Silent", 5}, {"Toggle", 6}}},
        {407, "UISliderType", {{"Normal", 1}, {"Transparent", 2}}},
        {408, "UITextureScaleMode", {{"Stretch", 0}, {"Fit", 1}, {"FitWidth", 2}, {"FitHeight", 3}, {"FrameStretch", 4}}},
        {409, "UILabelType", {{"Normal", 0}, {"Label", 1}}},
        {410, "UIRelativeTo", {{"Viewport", 0}, {"Window", 1}}},
        {411, "UIAlign", {{"Auto", 0}, {"Start", 1}, {"Center", 2}, {"End", 3}, {"Stretch", 4}}},
        {412, "UIJustify", {{"Start", 0}, {"Center", 1}, {"End", 2}, {"SpaceBetween", 3}, {"SpaceAround", 4}}},
        {413, "UIOverflow", {{"Hidden", 0}, {"Wrap", 1}}},
    };
    return rows;
}

// Checks each enum in both directions, name to value and value to name, and then checks that the
// record holds nothing beyond the table. Like the other tests that read the registry directly, it
// begins with RegisterTypesOnce: the registry belongs to the process and a repeated registration
// throws, so tests sharing a process must not call studio::RegisterTypes on their own to fill it.
TEST(RegisterTypes, EveryEnumHasItsNameAndValueTable) {
    RegisterTypesOnce();
    for (const EnumRow& row : EnumRows()) {
        SCOPED_TRACE(row.name);
        const YQTypeInfo* t = YQTypeGetInfo(row.id);
        // Must be a fatal check, because the lines below dereference the record. A missing id ends
        // the whole test here, so rows after it are not examined in that run.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, row.id);
        EXPECT_EQ(t->storage, YQTypeStorageShared); // the category word of enum types
        EXPECT_EQ(t->name, row.name);
        // The name is checked through two routes, the record's own field and YQTypeGetName. The
        // latter is compared with STREQ because it yields a C string, and plain equality would
        // compare addresses instead of text.
        EXPECT_STREQ(YQTypeGetName(row.id), row.name);
        // Collects the expected values in table order while the pairs are being checked, for the
        // comparison with enumValues after the loop.
        std::vector<int64_t> order;
        for (const auto& [name, value] : row.values) {
            order.push_back(value);
            // None of the tables contains a negative value, so -1 shows up a lookup that reports
            // success without writing its result. Starting from 0 would hide that for the many
            // enums whose first value is 0.
            int64_t got = -1;
            EXPECT_TRUE(YQTypeStringToEnumById(row.id, name, got)) << name;
            EXPECT_EQ(got, value) << name;
            EXPECT_EQ(YQTypeEnumToStringById(row.id, value), name);
        }
        // For 1101 the expected sequence is 0, 2, 1, and for 404 it runs 8, 10, 9, 11 in the
        // middle and 15, 14, 0, 16, 17 at the end. Sorting the values during registration would
        // fail on both. Since whole vectors are compared, a value registered in addition to the
        // table fails as well.
        EXPECT_EQ(t->enumValues, order); // kept as registered, also where not numeric
        // The loop above proves that each listed name is present; the equal count proves that no
        // other name was registered beside them. This relies on the names within one row being
        // distinct.
        EXPECT_EQ(t->enumByName.size(), row.values.size());
        // No operation slot: an enum value is converted by name, never created.
        EXPECT_EQ(t->construct, nullptr);
        EXPECT_EQ(t->xfileRead, nullptr);
    }
}

// Covers the lookups that have no answer: numbers without a name and names that differ from the
// registered spelling. The first gives an empty string, the second gives false.
TEST(RegisterTypes, EnumLookupsAtGapsAndOddNames) {
    RegisterTypesOnce();
    struct Missing {
        uint16_t id;
        int64_t value;
    };
    // Flag sets leave gaps; a value between the named bits has no name.
    for (const Missing m :
         {Missing{1018, 256}, Missing{1029, 1024}, Missing{1019, 1}, Missing{1042, 2048}, Missing{1101, 3}}) {
        // The lookup matches whole values and does not split flags into bits. For 1101, 3 is
        // Common (1) plus Atlas (2), yet it gives an empty string and not a joined name. The other
        // cases are single bits the tables skip: 1029 goes from 512 straight to 2048, so 1024 has
        // no name, and 1019 starts at 2, so 1 has none.
        EXPECT_EQ(YQTypeEnumToStringById(m.id, m.value), "") << m.id << " " << m.value;
    }
    // The counterpart to the gap at 256 in the same enum. DepthPass is the ninth entry but has the
    // value 131072, so the lookup has to go by value and not by position, and the value has to
    // survive in more than 16 bits.
    EXPECT_EQ(YQTypeEnumToStringById(1018, 131072), "DepthPass");
    // 1020 has no entry in the type-name table and yet converts like any other enum.
    int64_t v = -1;
    EXPECT_TRUE(YQTypeStringToEnumById(1020, "Disconnected", v));
    EXPECT_EQ(v, 6);
    LogCapture capture;
    // A failed lookup must leave the output argument alone. At this point v still holds 6 from
    // "Disconnected"; a lookup that ignored case would have returned true and written 25, the
    // value of "Luminosity".
    EXPECT_FALSE(YQTypeStringToEnumById(1002, "luminosity", v)); // names are exact
    EXPECT_EQ(v, 6);
}

// Exercises the templated interface, where the C++ type selects the id, in place of the ById
// functions used above. Each native enum has to be tied to the same id that its table row carries,
// since otherwise names would be resolved against another enum's table.
TEST(RegisterTypes, NativeEnumsMapToTheirIds) {
    RegisterTypesOnce();
    EXPECT_EQ(YQTypeOf<BackendType>(), 1022);
    EXPECT_EQ(YQTypeOf<render::BlendMode>(), 1002);
    EXPECT_EQ(YQTypeOf<render::RendererStateFlags>(), 1018);
    EXPECT_EQ(YQTypeOf<render::GfxFrontFaceWinding>(), 1031);
    // Names read back give the native value the back end applies.
    render::GfxFrontFaceWinding w = render::GfxFrontFaceWinding::CounterClockwise;
    // The variable starts at CounterClockwise (1) so that the change to Clockwise (0) can be seen.
    // The BackendType check below does the same, going from GL to Unknown, which is also 0: a
    // result that was never written cannot pass for a correct one.
    EXPECT_TRUE(YQTypeStringToEnum(w, "Clockwise"));
    EXPECT_EQ(w, render::GfxFrontFaceWinding::Clockwise);
    BackendType b = BackendType::GL;
    EXPECT_TRUE(YQTypeStringToEnum(b, "Unknown"));
    EXPECT_EQ(b, BackendType::Unknown);
    EXPECT_EQ(YQTypeEnumToString(BackendType::Vulkan), "Vulkan");
    LogCapture capture;
    BackendType kept = BackendType::D3D;
    // Lower-case "gl" does not match "GL". The caller's value has to stay as it was, so a misspelt
    // setting leaves the earlier choice in force, and the log names both the enum and the rejected
    // text exactly once.
    EXPECT_FALSE(YQTypeStringToEnum(kept, "gl"));
    EXPECT_EQ(kept, BackendType::D3D);
    EXPECT_EQ(CountRecords(capture.Records(), "YQTypeStringToEnum: Enum value not found. Enum: BackendType, Value: gl"),
              1);
}

// Feeds a hand-made stream to the self-describing read, in which the type id comes first and
// decides how the rest is interpreted.
TEST(RegisterTypes, AStoredValueOfAnEnumTypeIsAReadError) {
    RegisterTypesOnce();
    // An enum type has no binary form of its own, so a stream that claims one cannot
    // be read past it: the read stops there instead of misreading the next fields.
    XFile in;
    // The stream claims type 1002, BlendMode, followed by a number that could pass for its value
    // and then one more 16-bit field. Enum records have a null xfileRead, so nothing can tell how
    // many bytes belong to the claimed value.
    in.Save<uint16_t>(1002);
    in.Save<int32_t>(7);
    in.Save<uint16_t>(0);
    YQAny value;
    // Has to exist before the read, so that the record written on the way to the exception is
    // caught by it.
    LogCapture capture;
    EXPECT_THROW(value.XFileRead(in), std::runtime_error);
    // The exception must not leave a half-built value behind: after the failed read the YQAny is
    // still empty.
    EXPECT_FALSE(value.HasValue());
    // The reported offset is the position where the type id begins, not the one after it. The id
    // is the first thing in this stream, hence 0.
    EXPECT_EQ(CountRecords(capture.Records(), "YQAny::XFileRead: unreadable type id 1002 at offset 0"), 1);
}

// Expected properties of one application type. The handle flag selects between shared and value
// storage, and create says whether the record has a construct slot. The two serialisation flags
// matter only where create is true, because the test leaves a row that cannot be created before it
// looks at them.
struct TypeRow {
    uint16_t id;
    const char* name;
    bool handle;
    bool create;
    bool binary; // has an XFile form
    bool tree;   // has an XNode form
};

// The application's types in registration order.
const std::vector<TypeRow>& TypeRows() {
    // Four rows are held by value and not as handles: 615, 602, 904 and 1014. Row 503 is the only
    // one that cannot be created. The binary and tree flags are independent of each other: 617 and
    // the texture types, for example, have a tree form but no binary one.
    static const std::vector<TypeRow> rows = {
        {615, "ObjectLink", false, true, true, true},
        {614, "ConfigMap", true, true, true, true},
        {600, "Object", true, true, true, true},
        {701, "Camera", true, true, true, true},
        {702, "Transform", true, true, true, true},
        {703, "Script", true, true, true, true},
        {618, "VarTable", true, true, true, true},
        {619, "VarList", true, true, true, true},
        {620, "VarEnum", true, true, true, true},
        {704, "Mesh", true, true, true, true},
        {706, "VoxelData", true, true, true, true},
        {710, "RigidBody", true, true, true, true},
        {712, "VoxelDataParams", true, true, true, true},
        {713, "VoxelDataResource", true, true, false, false},
        {617, "Prefab", true, true, false, true},
        {601, "Filter", true, true, false, false},
        {602, "Hit", false, true, true, true},
        {603, "VVCollision", true, true, false, false},
        {606, "Overlap", true, true, false, false},
        {607, "PhysSimEvent", true, true, false, false},
        {715, "BoxShape", true, true, true, true},
        {716, "SphereShape", true, true, true, true},
        {717, "CapsuleShape", true, true, true, true},
        {718, "CylinderShape", true, true, true, true},
        {719, "PolygonShape", true, true, true, true},
        {720, "PolyhedronShape", true, true, true, true},
        {610, "ServerSceneSettings", true, true, false, false},
        {612, "VoxelInspectData", true, true, false, false},
        {609, "Scene", true, true, true, true},
        {613, "ServerScene", true, true, false, false},
        {500, "AudioSource", true, true, false, false},
        {501, "AudioMusic", true, true, false, false},
        {503, "Audio", true, false, false, false},
        {901, "Texture", true, true, false, true},
        {909, "TextureArray", true, true, false, true},
        {913, "TextureArrayLayerImage", true, true, false, true},
        {911, "VArezedTextureArray", true, true, false, true},
        {908, "HUNormalsTexture", true, true, false, true},
        {906, "LightProbeTexture", true, true, false, true},
        {907, "SkyboxTexture", true, true, false, true},
        {915, "SkyAsset", true, true, false, true},
        {902, "Material", true, true, true, true},
        {900, "Effect", true, true, true, true},
        {903, "Sampler", true, true, true, true},
        {904, "SamplerParams", false, true, true, true},
        {1012, "BlendParameters", true, true, true, true},
        {1013, "DepthStencilParameters", true, true, true, true},
        {1014, "StencilParams", false, true, true, true},
        {912, "RendererContext", true, true, false, false},
        {803, "YQ", true, true, false, false},
        {800, "Server", true, true, false, false},
        {801, "Client", true, true, false, false},
    };
    return rows;
}

// Compares each record with its row and then tries out the slots of the types that have no binary
// form, since for those the expected behaviour is simple enough to check without knowing the type.
TEST(RegisterTypes, EveryApplicationTypeHasItsNameCategoryAndSlots) {
    RegisterTypesOnce();
    for (const TypeRow& row : TypeRows()) {
        SCOPED_TRACE(row.name);
        const YQTypeInfo* t = YQTypeGetInfo(row.id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, row.id);
        // Storage decides what ValueLocation refers to: a shared_ptr for a handle, the object
        // itself for a value type. Code that casts the location depends on this, as the drag
        // preview test does for 600 and 615.
        EXPECT_EQ(t->storage, row.handle ? YQTypeStorageShared : YQTypeStorageValue);
        EXPECT_EQ(t->name, row.name);
        // The reverse of the name check above. It also shows that no two rows share a name,
        // because the lookup could return just one of their ids.
        EXPECT_EQ(YQTypeFindByName(row.name), row.id);
        EXPECT_EQ(t->construct != nullptr, row.create);
        // Destroy and copy are required of every row, including 503, which has no construct slot.
        // They are checked before the early exit below for that reason.
        EXPECT_NE(t->destroy, nullptr);
        EXPECT_NE(t->copy, nullptr);
        if (!row.create)
            continue; // nothing creates or stores such a value
        // A type without a binary form writes nothing and reads a new default value
        // without consuming input; one with a form leaves it to its serialiser.
        if (!row.binary) {
            // Having no binary form does not mean null slots here. Both functions must exist so
            // that they can be called, and they do nothing to the stream. A null reader means
            // something different: it makes the self-describing read throw, as the test on types
            // without a reader shows.
            EXPECT_NE(t->xfileWrite, nullptr);
            EXPECT_NE(t->xfileRead, nullptr);
            XFile in;
            // Four bytes that do not belong to the value. A reader that consumed any of them would
            // move the read position away from 0, and in a real stream the field after the value
            // would then be misread.
            in.Save<uint32_t>(0xDEADBEEF);
            YQAny value;
            EXPECT_TRUE(value.XFileReadAs(in, row.id));
            EXPECT_EQ(in.GetReadPos(), 0u);
            XFile out;
            // Calls the slot directly with the storage of the value just read. Writing no bytes is
            // what matches reading none: if only one of the two changed, a saved stream would no
            // longer line up on loading.
            t->xfileWrite(value.ValueLocation(), out);
            EXPECT_EQ(out.Size(), 0u);
        }
        // A type without a tree form still has its slot filled. Rows whose flag is set are not
        // examined for it here.
        if (!row.tree) {
            EXPECT_NE(t->xnodeSer, nullptr);
        }
    }
    // The native types find their ids.
    EXPECT_EQ(YQTypeOf<scene::Scene>(), 609);
    EXPECT_EQ(YQTypeOf<scene::ObjectLink>(), 615);
    EXPECT_EQ(YQTypeOf<render::StencilParams>(), 1014);
    EXPECT_EQ(YQTypeOf<render::Effect>(), 900);
    EXPECT_EQ(YQTypeOf<studio::YQ>(), 803);
    // Aliases and an id the name table lacks.
    EXPECT_EQ(YQTypeFindByName("MeshData"), 704);
    EXPECT_STREQ(YQTypeGetName(1020), "Invalid");
}

// The row without a binary form (the audio system): a stored value of such a type
// stops the read there (an error), so the fields after it are never misread.
TEST(RegisterTypes, StoredValuesOfTypesWithoutAReaderAreReadErrors) {
    // Picks its candidates by the null reader in the record and not by the flags in the table. The
    // ids found are collected and compared at the end, so the test also notices when the set of
    // such types changes.
    RegisterTypesOnce();
    std::vector<uint16_t> unread;
    for (const TypeRow& row : TypeRows()) {
        const YQTypeInfo* t = YQTypeGetInfo(row.id);
        if (t->xfileRead != nullptr)
            continue;
        SCOPED_TRACE(row.name);
        unread.push_back(row.id);
        XFile in;
        // A stored value of the type in question, followed by a complete second value: type id 6
        // and its 64-bit number 42. If the read went on after the unknown part, it could take
        // bytes of the second value for something else.
        in.Save<uint16_t>(row.id);
        in.Save<uint32_t>(0);
        in.Save<uint16_t>(6); // a following int64 field
        in.Save<int64_t>(42);
        YQAny value;
        LogCapture capture;
        EXPECT_THROW(value.XFileRead(in), std::runtime_error);
        EXPECT_FALSE(value.HasValue());
        EXPECT_EQ(CountRecords(capture.Records(),
                               "YQAny::XFileRead: unreadable type id " + std::to_string(row.id) + " at offset 0"),
                  1);
    }
    // Fixes the whole set, not just the behaviour. If another type in the table loses its reader,
    // its id appears here and the comparison fails; if 503 gains one, the list is empty and fails
    // too.
    EXPECT_EQ(unread, (std::vector<uint16_t>{503}));
}

// The type ids of the Lua classes a script state of the program holds, read from the
// marks of the global class tables.
std::set<uint16_t> LuaClassIds(lua_State* L) {
    std::set<uint16_t> ids;
    lua_pushglobaltable(L);
    // A nil key tells lua_next to start at the beginning. Each call then replaces the key with the
    // next key and its value, so inside the loop the value is at -1, the key at -2 and the globals
    // below them.
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // lua_getmetatable pushes something only when it returns true. The pop on the next line is
        // therefore inside the branch, and a table without a metatable leaves nothing extra on the
        // stack.
        if (lua_type(L, -1) == LUA_TTABLE && lua_getmetatable(L, -1)) {
            lua_pop(L, 1);
            // lua_getfield pushes a result in every case, nil if the field is absent, and returns
            // its type. The integer test also turns away numbers held as floats. Since the access
            // respects __index, a mark inherited through the metatable counts as well.
            if (lua_getfield(L, -1, "yqtype") == LUA_TNUMBER && lua_isinteger(L, -1)) {
                const lua_Integer id = lua_tointeger(L, -1);
                // The range check has to come before the narrowing cast: 65537, for instance,
                // would otherwise turn into id 1. Id 0 is left out too.
                if (id > 0 && id < kYQTypeCount)
                    ids.insert(static_cast<uint16_t>(id));
            }
            // Removes the field read above, whether or not it was a usable number.
            lua_pop(L, 1);
        }
        // Takes off the value but leaves the key, which the next lua_next call needs in order to
        // continue.
        lua_pop(L, 1);
    }
    // When lua_next finds no further entry it pops the key and pushes nothing, so just the globals
    // table remains to be removed.
    lua_pop(L, 1);
    return ids;
}

// Every registered type whose Lua class exists passes to and from Lua through its
// record.
TEST(RegisterTypes, TypesWithALuaClassHaveTheirLuaSlots) {
    // Registers a number of Lua classes in a fresh state, finds out from the state which type ids
    // they carry, and sends a default value of each such type to Lua and back.
    RegisterTypesOnce();
    lua::OwnedState state;
    lua_State* L = state.Get();
    luaL_openlibs(L);
    LuaReg_Core(L, true);
    AnyVar::LuaReg(L);
    scene::VarTable::LuaReg(L);
    scene::VarList::LuaReg(L);
    scene::VarEnum::LuaReg(L);
    render::Texture::LuaReg(L);
    render::Material::LuaReg(L);
    scene::LuaReg_Shapes(L);
    const std::set<uint16_t> classes = LuaClassIds(L);
    // Makes sure the loop below has something to work on. If the marks could not be found, the set
    // would be empty and the loop would pass without checking a single type.
    for (uint16_t id : {uint16_t(121), uint16_t(318), uint16_t(618), uint16_t(619), uint16_t(620), uint16_t(901),
                        uint16_t(902)})
        EXPECT_TRUE(classes.count(id)) << id;

    for (uint16_t id : classes) {
        const YQTypeInfo* t = YQTypeGetInfo(id);
        // A class may carry an id without a registered type, and the id may belong to an enum.
        // Neither has a value that could make the round trip, so both are passed over.
        if (t == nullptr || !t->IsRegistered() || !t->enumValues.empty())
            continue;
        SCOPED_TRACE(t->name);
        EXPECT_NE(t->pushToLua, nullptr);
        EXPECT_NE(t->fromLua, nullptr);
        // Without a construct slot there is no default value to send. The second condition is
        // needed because the check on pushToLua above does not stop the test, and the call below
        // would otherwise go through a missing slot.
        if (t->construct == nullptr || t->pushToLua == nullptr)
            continue;
        // A default value goes to Lua and comes back as a value of the same type.
        YQAny value;
        ASSERT_TRUE(value.Init(id));
        lua::LuaRef pushed = value.PushToLua(L);
        ASSERT_FALSE(pushed.IsNil());
        YQAny back;
        EXPECT_TRUE(YQAny::FromLuaObj(back, pushed));
        EXPECT_EQ(back.GetTypeId(), id);
        if (t->storage == YQTypeStorageShared) {
            // Compares the addresses of the objects the two shared_ptrs point to, not the
            // addresses of the shared_ptrs. Equality proves that Lua passed the same object back
            // and did not copy it; a type held by value has no such guarantee and is left out.
            EXPECT_EQ(static_cast<const std::shared_ptr<void>*>(back.GetHeapPtr())->get(),
                      static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr())->get())
                << "a handle comes back sharing its object";
        }
    }
}

// Follows the lifetime of an object held by two values, from outside and without taking part in
// its ownership.
TEST(RegisterTypes, HandleCopiesShareOneObjectThatGoesWithTheLast) {
    RegisterTypesOnce();
    // An empty stream is enough, because the reader of 601 consumes nothing and just makes a
    // default object.
    XFile none;
    // Held through unique_ptr so that each of the two values can be destroyed at a chosen moment
    // and not at the end of the scope.
    auto first = std::make_unique<YQAny>();
    ASSERT_TRUE(first->XFileReadAs(none, 601)); // Filter: read makes a default object
    const auto* holder = static_cast<const std::shared_ptr<void>*>(first->GetHeapPtr());
    // A weak_ptr, since a shared_ptr would keep the object alive and add one to the count. The
    // holder pointer refers to storage inside the first value and must not be used once that value
    // has been reset.
    const std::weak_ptr<void> object = *holder;
    auto second = std::make_unique<YQAny>(*first);
    EXPECT_EQ(static_cast<const std::shared_ptr<void>*>(second->GetHeapPtr())->get(), object.lock().get());
    // The two owners are the two YQAny values. The temporary from lock() in the line above has
    // already gone by the end of that statement, so it is not counted.
    EXPECT_EQ(object.use_count(), 2);
    first.reset();
    EXPECT_FALSE(object.expired());
    second.reset();
    EXPECT_TRUE(object.expired());
}

TEST(RegisterTypes, EffectKeepsItsFirstName) {
    RegisterTypesOnce();
    const YQTypeInfo* t = YQTypeGetInfo(900);
    ASSERT_NE(t->setSourceName, nullptr);
    std::shared_ptr<void> effect = std::make_shared<render::Effect>();
    // The slot takes the address of the handle and not of the effect, hence the shared_ptr<void>
    // variable and the ampersand. The second call must have no effect: once named, an effect keeps
    // "first.fx".
    t->setSourceName(&effect, "first.fx");
    t->setSourceName(&effect, "second.fx");
    EXPECT_EQ(static_cast<render::Effect*>(effect.get())->GetName(), "first.fx");
}

TEST(RegisterTypes, RegisteringATakenOrOutOfRangeIdThrowsAndChangesNothing) {
    RegisterTypesOnce();
    // Copied into a string of its own, so that the later comparison is against the old text and
    // not against the record that might have been changed.
    const std::string nameBefore = YQTypeGetInfo(615)->name;
    try {
        YQTypeRegType(615);
        // Reached only if the call returned without throwing. The same pattern is used below,
        // because the text of the exception is checked as well as its type.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "YQTypeRegType: YQType already registered: ObjectLink");
    }
    EXPECT_EQ(YQTypeGetInfo(615)->name, nameBefore);
    LogCapture capture;
    try {
        // An id beyond the registry's range. The exception differs from the one for a taken id,
        // and in addition one record under the name of YQTypeGetInfo appears in the log.
        YQTypeRegType(1300);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "YQTypeRegType: YQType out of range");
    }
    EXPECT_EQ(CountRecords(capture.Records(), "YQTypeGetInfo - Invalid Type"), 1);
}

// The drag preview's rows for the scene's values, which the program hands the UI:
// objects and object links show "Object" and the object's name.
TEST(RegisterTypes, SceneValuesAreDescribedForTheDragPreview) {
    RegisterTypesOnce();
    auto object = std::make_shared<scene::Object>();
    object->SetName("Lamp post");
    // Values of the two types as the registry makes them.
    auto make = [](std::uint16_t id) {
        YQAny v;
        const YQTypeInfo* t = YQTypeGetInfo(id);
        t->construct(v, *t);
        v.SetTypeRecord(t);
        return v;
    };
    // The two types need different casts in the assignments that follow. Type 600 is a handle, so
    // its location holds a shared_ptr<void>; type 615 is held by value, so its location is an
    // ObjectLink itself. The third value keeps its default state and links to nothing.
    YQAny held = make(600), link = make(615), unresolved = make(615);
    *static_cast<std::shared_ptr<void>*>(held.ValueLocation()) = object;
    *static_cast<scene::ObjectLink*>(link.ValueLocation()) = scene::ObjectLink(object);
    const struct {
        const char* what;
        const YQAny& value;
        const char* kind;
        const char* name;
    } rows[] = {
        {"object", held, "Object", "Lamp post"},
        {"object link", link, "Object", "Lamp post"},
        {"link to nothing", unresolved, "Object", ""},
    };
    for (const auto& row : rows) {
        // Fresh strings for each row, so text from an earlier row cannot satisfy a later one. This
        // matters for the last row, where the kind is still "Object" but the name has to be empty.
        std::string kind, name;
        ui::DescribeDragPayload(row.value, kind, name);
        EXPECT_EQ(kind, row.kind) << row.what;
        EXPECT_EQ(name, row.name) << row.what;
    }
}

TEST(RegisterTypes, UITypesAreHeldAsHandlesOrBoxes) {
    RegisterTypesOnce();
    struct UIRow {
        uint16_t id;
        const char* name;
        bool shared;
        bool create;
    };
    for (const UIRow row : {UIRow{314, "UI", true, false},
                            UIRow{320, "UIKeyDown", true, false},
                            UIRow{321, "UIKeyUp", true, false},
                            UIRow{322, "UIKey", true, false},
                            UIRow{323, "UINoValue", true, false},
                            UIRow{327, "UISize", true, false},
                            UIRow{326, "WidgetLuaEvent", false, true},
                            UIRow{318, "AnyVar", false, true},
                            UIRow{324, "UIFrameTexture", true, true},
                            UIRow{325, "UIFrame", true, true},
                            UIRow{301, "Button", true, true},
                            UIRow{312, "ButtonPanel", true, true},
                            UIRow{305, "Checkbox", true, true},
                            UIRow{311, "Colorbox", true, true},
                            UIRow{335, "Graph", true, true},
                            UIRow{304, "Header", true, true},
                            UIRow{306, "Inputbox", true, true},
                            UIRow{307, "Label", true, true},
                            UIRow{303, "Panel", true, true},
                            UIRow{310, "Selectbox", true, true},
                            UIRow{334, "Separator", true, true},
                            UIRow{309, "Slider", true, true},
                            UIRow{308, "Vectorbox", true, true},
                            UIRow{300, "UIWidget", true, true},
                            UIRow{302, "Window", true, true},
                            UIRow{316, "Config", true, true},
                            UIRow{317, "Atlas", true, true},
                            UIRow{315, "UIGlyph", true, true}}) {
        SCOPED_TRACE(row.name);
        const YQTypeInfo* t = YQTypeGetInfo(row.id);
        EXPECT_EQ(t->id, row.id);
        EXPECT_EQ(t->name, row.name);
        // The first six rows, 314 to 327, have no construct slot and yet need destroy and copy
        // like the others, as the two checks below require.
        EXPECT_EQ(t->construct != nullptr, row.create);
        EXPECT_NE(t->destroy, nullptr);
        EXPECT_NE(t->copy, nullptr);
    }
    // Windows save and load themselves, never as values.
    const YQTypeInfo* window = YQTypeGetInfo(302);
    // All three slots are null here, unlike the application types without a binary form, whose
    // read and write slots exist and do nothing.
    EXPECT_EQ(window->xfileWrite, nullptr);
    EXPECT_EQ(window->xfileRead, nullptr);
    EXPECT_EQ(window->xnodeSer, nullptr);
    // An empty configuration reads nothing and writes nothing.
    XFile in;
    // Stands for the field after the configuration. The read has to succeed and leave it
    // untouched, so the position stays at 0.
    in.Save<uint16_t>(77);
    YQAny config;
    EXPECT_TRUE(config.XFileReadAs(in, 316));
    EXPECT_EQ(in.GetReadPos(), 0u);
    // 0 has no name where the values start at 1.
    EXPECT_EQ(YQTypeEnumToStringById(405, 0), "");
    // The first registered value of 404 is OnHover with 1, even though the enum also has None with
    // 0. That one comes sixteenth in the table, and the values are not sorted.
    EXPECT_EQ(YQTypeGetInfo(404)->enumValues.front(), 1);
}

TEST(RegisterTypes, ASecondRegistrationFailsAtTheFirstCoreType) {
    RegisterTypesOnce();
    // A copy of the whole record and not the pointer, because the pointer leads to the live record
    // and would show any change on both sides of the comparison.
    const YQTypeInfo before = *YQTypeGetInfo(1);
    try {
        // Stops at the first type it tries, id 1, whose name ends up in the message. Because the
        // exception leaves the function at that point, the later steps are not run again.
        studio::RegisterTypes();
        FAIL() << "a second registration was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("YQTypeRegType: YQType already registered: ") + before.name);
    }
    const YQTypeInfo* after = YQTypeGetInfo(1);
    EXPECT_EQ(after->id, before.id);
    EXPECT_EQ(after->name, before.name);
    EXPECT_EQ(after->construct, before.construct);
    // The enum step alone is refused the same way, at its first id.
    try {
        studio::RegisterEnums();
        FAIL() << "a second enum registration was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "YQTypeRegType: YQType already registered: ResourceUsage");
    }
    // The three values are Static, Dynamic and Stream. A larger count would mean that the refused
    // call had added values before it noticed that the id was taken.
    EXPECT_EQ(YQTypeGetInfo(1000)->enumValues.size(), 3u);
}

TEST(RegisterTypes, AFailedRegistrationEndsTheStartThroughItsFailurePath) {
    // In a process whose registry is filled already, the program's own registration
    // fails at its first core type, and start-up stops with the error logged.
    const TempDir home;
    // With the "fast" style the child is forked and runs the statement directly, without starting
    // the test program anew, so it inherits the parent's state, including an already filled
    // registry.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The block runs in the child process, so the changed environment variables and the
    // registration made there do not reach other tests. It calls RegisterTypesOnce itself and so
    // also works when this test is run alone. Two things must hold: the exit code is 1, and the
    // child's error output contains the message naming "float", the first core type.
    EXPECT_EXIT(
        {
            setenv("XDG_DATA_HOME", (home.Path() / "xdg").c_str(), 1);
            setenv("HOME", home.Path().c_str(), 1);
            RegisterTypesOnce();
            const CommandLine commandLine("--auto-exit-after=0 --windowless", ProgramPath().string());
            ExitChild(studio::RunStudio(commandLine));
        },
        ::testing::ExitedWithCode(1), "YQTypeRegType: YQType already registered: float");
}

} // namespace
} // namespace yq::test
