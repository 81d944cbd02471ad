// The application types through their type records: one row per type over every slot
// (construct, copy, both stored forms, Lua both ways, asset references, memory), the
// defaults of the records the registration subsystem owns, and the documented edges.

#include "TestSupport.h"

#include "Audio/AudioTypes.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/YQTypeHandles.h"
#include "Render/RenderResourceTypes.h"
#include "Render/RenderStateRecords.h"
#include "Scene/SceneTypes.h"
#include "Studio/App/LuaRegStudio.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::test {
namespace {

enum class Form { Own, None, Absent };

struct SlotRow {
    std::uint16_t id;
    const char* name;
    int kind; // 1 shared object, 0 plain value
    bool construct;
    Form binary;
    Form tree;
    bool assets;
    bool memory;
};

constexpr Form O = Form::Own;
constexpr Form N = Form::None;
constexpr Form A = Form::Absent;

// In registration order.
const std::vector<SlotRow>& SlotRows() {
    static const std::vector<SlotRow> rows = {
        {615, "ObjectLink", 0, true, O, O, false, false},
        {614, "ConfigMap", 1, true, O, O, false, true},
        {600, "Object", 1, true, O, O, true, true},
        {701, "Camera", 1, true, O, O, true, true},
        {702, "Transform", 1, true, O, O, false, false},
        {703, "Script", 1, true, O, O, true, true},
        {618, "VarTable", 1, true, O, O, true, true},
        {619, "VarList", 1, true, O, O, true, false},
        {620, "VarEnum", 1, true, O, O, false, false},
        {704, "Mesh", 1, true, O, O, true, true},
        {706, "VoxelData", 1, true, O, O, true, true},
        {710, "RigidBody", 1, true, O, O, true, true},
        {712, "VoxelDataParams", 1, true, O, O, false, false},
        {713, "VoxelDataResource", 1, true, N, N, false, false},
        {617, "Prefab", 1, true, N, O, true, true},
        {601, "Filter", 1, true, N, N, false, false},
        {602, "Hit", 0, true, O, O, false, false},
        {603, "VVCollision", 1, true, N, N, false, false},
        {606, "Overlap", 1, true, N, N, false, false},
        {607, "PhysSimEvent", 1, true, N, N, false, false},
        {715, "BoxShape", 1, true, O, O, false, false},
        {716, "SphereShape", 1, true, O, O, false, false},
        {717, "CapsuleShape", 1, true, O, O, false, false},
        {718, "CylinderShape", 1, true, O, O, false, false},
        {719, "PolygonShape", 1, true, O, O, false, false},
        {720, "PolyhedronShape", 1, true, O, O, false, false},
        {610, "ServerSceneSettings", 1, true, N, N, false, false},
        {612, "VoxelInspectData", 1, true, N, N, false, false},
        {609, "Scene", 1, true, O, O, true, false},
        {613, "ServerScene", 1, true, N, N, true, false},
        {500, "AudioSource", 1, true, N, N, false, false},
        {501, "AudioMusic", 1, true, N, N, false, false},
        {503, "Audio", 1, false, A, A, false, false},
        {901, "Texture", 1, true, N, O, true, true},
        {909, "TextureArray", 1, true, N, O, true, true},
        {913, "TextureArrayLayerImage", 1, true, N, O, true, false},
        {911, "VArezedTextureArray", 1, true, N, O, true, true},
        {908, "HUNormalsTexture", 1, true, N, O, true, true},
        {906, "LightProbeTexture", 1, true, N, O, true, true},
        {907, "SkyboxTexture", 1, true, N, O, true, true},
        {915, "SkyAsset", 1, true, N, O, true, true},
        {902, "Material", 1, true, N, O, true, true},
        {900, "Effect", 1, true, N, O, true, true},
        {903, "Sampler", 1, true, O, O, false, true},
        {904, "SamplerParams", 0, true, O, O, false, false},
        {1012, "BlendParameters", 1, true, O, O, false, true},
        {1013, "DepthStencilParameters", 1, true, O, O, false, true},
        {1014, "StencilParams", 0, true, O, O, false, false},
        {912, "RendererContext", 1, true, N, N, false, false},
        {803, "YQ", 1, true, N, N, false, false},
        {800, "Server", 1, true, N, N, false, false},
        {801, "Client", 1, true, N, N, false, false},
    };
    return rows;
}

// A value read back through the type's own Lua slot, whatever mark the Lua value has.
bool SlotFromLua(YQAny& v, std::uint16_t id, const lua::LuaRef& ref) {
    v.Clear();
    const YQTypeInfo* t = YQTypeGetInfo(id);
    if (!t->fromLua(v, ref))
        return false;
    v.SetTypeRecord(t);
    return true;
}

const void* SharedObject(const YQAny& v) { return static_cast<const std::shared_ptr<void>*>(v.GetHeapPtr())->get(); }

// A Lua state with every class of both sides, as the program registers them.
struct ProgramState {
    ProgramState() {
        RegisterTypesOnce();
        L = state.Get();
        luaL_openlibs(L);
        studio::LuaReg_Studio(L, true, true);
    }
    lua::OwnedState state;
    lua_State* L = nullptr;
};

TEST(AppTypeSlots, EveryRowOverEverySlot) {
    ProgramState s;
    lua_State* L = s.L;
    ASSERT_EQ(SlotRows().size(), 52u);
    std::vector<std::uint16_t> unmarked;
    for (const SlotRow& row : SlotRows()) {
        SCOPED_TRACE(row.name);
        const YQTypeInfo* t = YQTypeGetInfo(row.id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, row.name);
        EXPECT_EQ(t->storage, row.kind == 1 ? YQTypeStorageShared : YQTypeStorageValue);
        EXPECT_EQ(t->construct != nullptr, row.construct);
        EXPECT_NE(t->destroy, nullptr);
        EXPECT_NE(t->copy, nullptr);
        EXPECT_NE(t->pushToLua, nullptr);
        EXPECT_NE(t->fromLua, nullptr);
        EXPECT_EQ(t->inlineConstruct, nullptr);
        EXPECT_EQ(t->inlineXFileRead, nullptr);
        EXPECT_EQ(t->inlineFromLua, nullptr);
        EXPECT_EQ(t->xfileWrite != nullptr, row.binary != Form::Absent);
        EXPECT_EQ(t->xfileRead != nullptr, row.binary != Form::Absent);
        EXPECT_EQ(t->xnodeSer != nullptr, row.tree != Form::Absent);
        EXPECT_EQ(t->collectAssetLinks != nullptr, row.assets);
        EXPECT_EQ(t->getMemoryUsage != nullptr, row.memory);
        EXPECT_EQ(t->setSourceName != nullptr, row.id == 900) << "only the effect takes its asset's name";

        // An empty share is harmless where the slots allow one.
        if (row.kind == 1) {
            const std::shared_ptr<void> empty;
            lua::LuaRef pushed;
            t->pushToLua(pushed, &empty, L);
            EXPECT_TRUE(pushed.IsNil());
            if (t->getMemoryUsage) {
                EXPECT_EQ(t->getMemoryUsage(&empty), 0);
            }
            AssetLinkSet links;
            if (t->collectAssetLinks)
                t->collectAssetLinks(&empty, links);
            EXPECT_EQ(links.Size(), 0u);
        }
        if (!row.construct)
            continue;

        YQAny value;
        ASSERT_TRUE(value.Init(row.id));
        // Copies share a shared object and duplicate a plain record.
        const YQAny copy(value);
        if (row.kind == 1)
            EXPECT_EQ(SharedObject(copy), SharedObject(value));
        else
            EXPECT_NE(copy.GetHeapPtr(), value.GetHeapPtr());

        // Binary form: a type without content writes only its id and reads back a
        // default value from those two bytes.
        XFile out;
        value.XFileWrite(out);
        if (row.binary == Form::None) {
            EXPECT_EQ(out.Size(), 2u);
        }
        YQAny read;
        EXPECT_NO_THROW(read.XFileRead(out));
        EXPECT_EQ(read.GetTypeId(), row.id);
        EXPECT_EQ(out.GetReadPos(), out.Size()) << "the read takes exactly what was written";

        // Tree form: written under the type's name and read back as the same type.
        XNode node;
        node.readMode = 0;
        value.XSer(node);
        if (row.tree == Form::Own) {
            node.readMode = 1;
            YQAny back;
            back.XSer(node);
            EXPECT_EQ(back.GetTypeId(), row.id);
        }

        // Lua, both ways: the same object for a shared type, an equal record otherwise.
        lua::LuaRef pushed = value.PushToLua(L);
        ASSERT_FALSE(pushed.IsNil());
        // Types without a class of their own in scripts (the object link, the transform,
        // the prefab, most render resources) push values without a type mark, so only
        // their own slot reads them back.
        const bool marked = Lua::GetTypeFromSolObj(pushed) == row.id;
        if (!marked)
            unmarked.push_back(row.id);
        YQAny back;
        if (marked)
            ASSERT_TRUE(YQAny::FromLuaObj(back, pushed));
        else
            ASSERT_TRUE(SlotFromLua(back, row.id, pushed));
        EXPECT_EQ(back.GetTypeId(), row.id);
        if (row.kind == 1)
            EXPECT_EQ(SharedObject(back), SharedObject(value));
        else
            EXPECT_NE(back.GetHeapPtr(), value.GetHeapPtr());

        AssetLinkSet links;
        value.CollectAssetLinks(links);
        if (row.id == 704 || row.id == 706) {
            // A mesh's material and a voxel data's file are empty links, which count
            // as one reference without an asset.
            ASSERT_EQ(links.Size(), 1u);
            EXPECT_TRUE(links.Items().begin()->first.IsNil());
        } else {
            EXPECT_EQ(links.Size(), 0u) << "a default value refers to no asset";
        }
        if (row.memory) {
            // An empty prefab holds no object to count.
            if (row.id == 617)
                EXPECT_EQ(value.GetMemoryUsage(), 0);
            else
                EXPECT_GT(value.GetMemoryUsage(), 0);
        }
    }
    const std::vector<std::uint16_t> classless = {615, 702, 617, 909, 913, 911, 908, 906,
                                                  907, 915, 900, 903, 904, 1012, 1013, 1014, 912};
    for (std::uint16_t id : unmarked)
        EXPECT_NE(std::find(classless.begin(), classless.end(), id), classless.end()) << id;
}

// A texture array counts its record and the room of its layer list; the voxel
// renderer's array counts a texture array's record once more.
TEST(AppTypeSlots, TextureArrayMemoryCountsTheVoxelArrayTwice) {
    ProgramState s;
    for (const std::uint16_t id : {std::uint16_t(909), std::uint16_t(911)}) {
        YQAny value;
        ASSERT_TRUE(value.Init(id));
        auto* array = static_cast<render::TextureArray*>(const_cast<void*>(SharedObject(value)));
        ASSERT_NE(array, nullptr);
        array->layerImages.reserve(7);
        const std::uint64_t records = id == 911 ? 2 : 1;
        const std::uint64_t expected = records * sizeof(render::TextureArray) +
                                       array->layerImages.capacity() * sizeof(render::TextureArrayLayerImage);
        EXPECT_EQ(static_cast<std::uint64_t>(value.GetMemoryUsage()), expected) << id;
    }
}

// An object value counts 232 for each object record of its tree plus each component's
// own figure (a camera and a rigid body are their objects' sizes).
TEST(AppTypeSlots, ObjectMemoryIsTheRecordsPlusTheirComponents) {
    ProgramState s;
    YQAny value;
    ASSERT_TRUE(value.Init(600));
    auto* object = static_cast<scene::Object*>(const_cast<void*>(SharedObject(value)));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(value.GetMemoryUsage(), 232);
    ASSERT_NE(object->AddComponentRaw(scene::kCameraTypeId), nullptr);
    auto child = std::make_shared<scene::Object>();
    ASSERT_NE(child->AddComponentRaw(scene::kRigidBodyTypeId), nullptr);
    child->AdoptChild(std::make_shared<scene::Object>());
    object->AdoptChild(child);
    EXPECT_EQ(static_cast<std::uint64_t>(value.GetMemoryUsage()),
              3 * 232 + sizeof(scene::Camera) + sizeof(scene::RigidBody));
    object->OnDestroy(); // the parent links hold the tree in a cycle
}

// A value of another family or class is refused with its family's line, storing nothing.
TEST(AppTypeSlots, FromLuaRefusesOtherClassesWithItsFamilysLine) {
    ProgramState s;
    lua_State* L = s.L;
    YQAny mesh, camera, sampler, stencil;
    ASSERT_TRUE(mesh.Init(704));
    ASSERT_TRUE(camera.Init(701));
    ASSERT_TRUE(sampler.Init(904));
    ASSERT_TRUE(stencil.Init(1014));
    struct Case {
        std::uint16_t id;
        lua::LuaRef value;
        const char* line;
    };
    const Case cases[] = {
        {701, mesh.PushToLua(L), "Type Mismatch - YQTypeFromLuaObjSharedImpl"},
        {701, lua::LuaRef(), "Type Mismatch - YQTypeFromLuaObjSharedImpl"},
        {600, sampler.PushToLua(L), "Type Mismatch - YQTypeFromLuaObjSharedImpl"},
        {904, stencil.PushToLua(L), "Type Mismatch - YQTypeFromLuaObjImpl"},
        {904, lua::LuaRef(), "Type Mismatch - YQTypeFromLuaObjImpl"},
        {602, camera.PushToLua(L), "Type Mismatch - YQTypeFromLuaObjImpl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        LogCapture capture;
        YQAny target;
        EXPECT_FALSE(SlotFromLua(target, c.id, c.value));
        EXPECT_FALSE(target.HasValue());
        EXPECT_EQ(CountRecords(capture.Records(), c.line), 1);
    }
    // A camera userdata gives another share of that camera; a sampler-settings userdata
    // an equal, independent record.
    YQAny shared;
    ASSERT_TRUE(SlotFromLua(shared, 701, camera.PushToLua(L)));
    EXPECT_EQ(SharedObject(shared), SharedObject(camera));
    static_cast<render::SamplerParams*>(sampler.GetHeapPtr())->maxAnisotropy = 4.0f;
    YQAny own;
    ASSERT_TRUE(SlotFromLua(own, 904, sampler.PushToLua(L)));
    EXPECT_EQ(static_cast<render::SamplerParams*>(own.GetHeapPtr())->maxAnisotropy, 4.0f);
    EXPECT_NE(own.GetHeapPtr(), sampler.GetHeapPtr());
}

TEST(AppTypeSlots, SharedScenesAndIndependentHits) {
    RegisterTypesOnce();
    YQAny scene;
    ASSERT_TRUE(scene.Init(609));
    const YQAny sceneCopy(scene);
    auto* first = static_cast<scene::Scene*>(SharedObject(scene) ? const_cast<void*>(SharedObject(scene)) : nullptr);
    ASSERT_NE(first, nullptr);
    first->SetupRootObject();
    EXPECT_NE(static_cast<const scene::Scene*>(SharedObject(sceneCopy))->GetRoot(), nullptr)
        << "a change through one copy shows through the other";

    YQAny hit;
    ASSERT_TRUE(hit.Init(602));
    auto object = std::make_shared<scene::Object>();
    object->SetId(Guid::Generate());
    static_cast<scene::Hit*>(hit.GetHeapPtr())->obj = scene::ObjectLink(object);
    YQAny hitCopy(hit);
    static_cast<scene::Hit*>(hitCopy.GetHeapPtr())->distance = 5.0f;
    const auto* a = static_cast<const scene::Hit*>(hit.GetHeapPtr());
    const auto* b = static_cast<const scene::Hit*>(hitCopy.GetHeapPtr());
    EXPECT_EQ(a->distance, 0.0f);
    EXPECT_EQ(b->distance, 5.0f);
    EXPECT_EQ(a->obj.GetObject(), b->obj.GetObject());
    EXPECT_EQ(a->obj.GetObject(), object);
}

// The absent forms of the audio system: nothing is written for it in either form.
TEST(AppTypeSlots, AudioHasNoStoredForm) {
    ProgramState s;
    EXPECT_FALSE(YQAny().Init(503));
    std::shared_ptr<audio::Audio> audio = audio::Audio::Create();
    lua::Traits<std::shared_ptr<audio::Audio>>::Push(s.L, audio);
    YQAny value;
    ASSERT_TRUE(YQAny::FromLuaObj(value, lua::LuaRef::Pop(s.L)));
    EXPECT_EQ(value.GetTypeId(), 503);
    EXPECT_EQ(SharedObject(value), audio.get());
    XFile out;
    value.XFileWrite(out);
    ASSERT_EQ(out.Size(), 2u);
    EXPECT_EQ(out.Load<std::uint16_t>(), 0u);
    XNode node;
    node.readMode = 0;
    value.XSer(node);
    EXPECT_TRUE(node.GetAttributeMap().empty());
    EXPECT_EQ(node.ChildCount(), 0u);
}

TEST(AppTypeSlots, DefaultRecords) {
    RegisterTypesOnce();
    auto object = [](const char* what, std::uint16_t id, YQAny& v) -> const void* {
        EXPECT_TRUE(v.Init(id)) << what;
        return YQTypeGetInfo(id)->storage == YQTypeStorageShared ? SharedObject(v) : v.GetHeapPtr();
    };
    YQAny v1, v2, v3, v4, v5, v6, v7, v8;
    const auto* config = static_cast<const scene::ConfigMap*>(object("ConfigMap", 614, v1));
    EXPECT_FALSE(config->StoredMapIsGlobal());
    EXPECT_NE(&config->Persistent(), ConfigMapBasic::GetGlobal());
    EXPECT_EQ(config->ValueCount(), 0);
    EXPECT_EQ(v1.GetMemoryUsage(), 2 * ConfigMapBasic().GetMemoryUsage()) << "both maps, both empty";

    const auto* filter = static_cast<const scene::Filter*>(object("Filter", 601, v2));
    EXPECT_TRUE(filter->useStatic);
    EXPECT_TRUE(filter->useNotStatic);
    EXPECT_FALSE(filter->useTmpStatic);
    EXPECT_FALSE(filter->useTmpNotStatic);
    EXPECT_TRUE(filter->ignoreList.empty());
    EXPECT_TRUE(filter->forceList.empty());

    const auto* overlap = static_cast<const scene::Overlap*>(object("Overlap", 606, v3));
    EXPECT_EQ(overlap->boundsMin.x, 1e36f);
    EXPECT_EQ(overlap->boundsMax.z, -1e36f);
    EXPECT_GT(overlap->boundsMin.y, overlap->boundsMax.y);
    EXPECT_EQ(overlap->radius, 0.0f);
    EXPECT_EQ(overlap->obj, nullptr);

    const auto* sky = static_cast<const render::SkyAsset*>(object("SkyAsset", 915, v4));
    EXPECT_EQ(sky->bakeResolution, 512);
    EXPECT_EQ(sky->sunAzimuth, 45.0f);
    EXPECT_EQ(sky->sunAltitude, 45.0f);
    EXPECT_TRUE(sky->useForLighting);
    EXPECT_FALSE(sky->followSceneSun);

    const auto* skybox = static_cast<const render::SkyboxTexture*>(object("SkyboxTexture", 907, v5));
    EXPECT_EQ(skybox->strength, 1.0f);
    EXPECT_EQ(skybox->color.w, 0.0f);
    EXPECT_EQ(skybox->color.x, 0.0f);

    const auto* stencil = static_cast<const render::StencilParams*>(object("StencilParams", 1014, v6));
    EXPECT_EQ(YQTypeEnumToStringById(YQTypeOf<render::StencilOp>(), int64_t(stencil->depthFailOp)), "Increment");
    EXPECT_EQ(YQTypeEnumToStringById(YQTypeOf<render::CompareFunc>(), int64_t(stencil->compareOp)), "Always");

    const auto* sampler = static_cast<const render::SamplerParams*>(object("SamplerParams", 904, v7));
    EXPECT_EQ(sampler->maxAnisotropy, 1.0f);
    EXPECT_EQ(YQTypeEnumToStringById(YQTypeOf<render::CompareFunc>(), int64_t(sampler->compareOp)), "Always");

    const auto* hit = static_cast<const scene::Hit*>(object("Hit", 602, v8));
    EXPECT_EQ(hit->color.r(), 1.0f);
    EXPECT_EQ(hit->color.a(), 1.0f);
    EXPECT_EQ(YQTypeEnumToStringById(1105, int64_t(hit->type)), "Invalid");
}

// The settings store as a value: only its stored map is written and read; the
// process's store counts only its temporary map.
TEST(AppTypeSlots, ConfigMapValuesCarryTheirStoredMapOnly) {
    RegisterTypesOnce();
    YQAny value;
    ASSERT_TRUE(value.Init(614));
    auto* config = static_cast<scene::ConfigMap*>(const_cast<void*>(SharedObject(value)));
    config->SetInt("kept", 7);
    config->Temporary().SetInt("dropped", 1);
    XFile out;
    value.XFileWrite(out);
    YQAny read;
    read.XFileRead(out);
    const auto* back = static_cast<const scene::ConfigMap*>(SharedObject(read));
    EXPECT_EQ(back->GetInt("kept"), 7);
    EXPECT_FALSE(back->TempExists("dropped"));
    EXPECT_EQ(back->ValueCount(), 1);

    // Short data and a foreign record are the binary form's errors, storing nothing.
    for (const std::vector<std::uint16_t>& words :
         {std::vector<std::uint16_t>{614}, std::vector<std::uint16_t>{614, 128, 1}, std::vector<std::uint16_t>{614, 127, 9}}) {
        XFile bad;
        for (std::uint16_t w : words)
            bad.Save(w);
        YQAny none;
        EXPECT_THROW(none.XFileRead(bad), std::runtime_error);
        EXPECT_FALSE(none.HasValue());
    }

    const scene::ConfigMap& process = scene::GetConfig();
    EXPECT_TRUE(process.StoredMapIsGlobal());
    EXPECT_EQ(process.ValueMemorySize(), process.MemoryUsage());
}

} // namespace
} // namespace yq::test
