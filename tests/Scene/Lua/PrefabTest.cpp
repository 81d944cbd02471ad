// Prefabs as the program stores and uses them: a ".yqPrefab" document written from an
// object tree, read back through the asset layer, instantiated into scenes with fresh
// ids, reset to its asset and unpacked; the refusals and texts of each step.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/Script/LuaBind.h"
#include "Core/Thread/MemoryReport.h"
#include "Core/XNode.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
namespace fs = std::filesystem;

class Prefabs : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        std::string tmpl = (fs::temp_directory_path() / "yqprefabXXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        Assets::ClearSources();
        Assets::AddSource(dir.string(), "Tessary-Server", false, false, true, true);

        // The prefab's tree: Crate (camera, local x 5) > Lid.
        Object::Ptr crate = scratch.CreateObject(nullptr, "Crate");
        crate->GetTransform()->SetLocalPosition({5.0f, 0.0f, 0.0f});
        scratch.AddCamera(crate.get());
        scratch.CreateObject(crate.get(), "Lid")->SetSave(true);
        asset = WritePrefab("Crate.yqPrefab", crate);
        ASSERT_NE(asset, nullptr);
    }
    void TearDown() override {
        server.ForceDestroyAllObjects();
        client.ForceDestroyAllObjects();
        scratch.ForceDestroyAllObjects();
        Assets::ClearSources();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::shared_ptr<Asset> WritePrefab(const std::string& file, const Object::Ptr& top) {
        Prefab prefab(top);
        XNode node;
        node.Clear(false);
        node.name = "Prefab";
        node.SetAttribute("type", "Prefab");
        prefab.XSer(node);
        const std::string path = (dir / file).string();
        if (!node.SaveXMLFile(path, {}))
            return nullptr;
        return Assets::UpdateAssetByFile(path, 1, "", Guid(), false);
    }
    static std::vector<std::string> Names(const Object& parent) {
        std::vector<std::string> out;
        for (const auto& c : parent.GetChildren())
            out.push_back(c->GetName());
        return out;
    }
    static std::string ErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return {};
    }

    fs::path dir;
    Scene scratch{"Scratch", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    Scene client{"Client", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    std::shared_ptr<Asset> asset;
};

TEST_F(Prefabs, TheDocumentReadsBackThroughTheAssetLayer) {
    ASSERT_EQ(asset->type, kPrefabTypeId);
    const auto prefab = PrefabOfAsset(asset.get());
    ASSERT_NE(prefab, nullptr);
    ASSERT_TRUE(prefab->HasContent());
    EXPECT_EQ(prefab->GetObject()->GetName(), "Crate");
    EXPECT_EQ(Names(*prefab->GetObject()), (std::vector<std::string>{"Lid"}));
    EXPECT_FALSE(prefab->GetSnapshot().empty()); // rebuilt when the document was read
    EXPECT_EQ(prefab->GetMemoryUsage(), prefab->GetObject()->GetMemoryUsage() + prefab->GetSnapshot().size());

    // A document without the object, or a damaged one, gives a prefab without content.
    std::ofstream(dir / "Empty.yqPrefab") << "<Prefab type=\"Prefab\"></Prefab>";
    auto empty = Assets::UpdateAssetByFile((dir / "Empty.yqPrefab").string(), 1, "", Guid(), false);
    ASSERT_NE(empty, nullptr);
    const auto none = PrefabOfAsset(empty.get());
    EXPECT_TRUE(none == nullptr || !none->HasContent());
    EXPECT_EQ(server.InstantiatePrefab(empty, "", true, true), nullptr);
    EXPECT_EQ(PrefabOfAsset(nullptr), nullptr);
}

// Components whose links are empty still refer, under the all-zero id: the set of a
// prefab's references holds one such entry however many components have one, the
// first component's, and the pairs list shows it as {nil, type}; the plain list skips it.
TEST_F(Prefabs, EmptyComponentLinksAreOneReferenceWithoutAnAsset) {
    Object::Ptr holder = scratch.CreateObject(nullptr, "Holder");
    holder->AddComponentRaw(kMeshTypeId);
    holder->AddComponentRaw(kVoxelDataTypeId);
    Object::Ptr child = scratch.CreateObject(holder.get(), "Inner");
    child->AddComponentRaw(kVoxelDataTypeId);
    child->SetSave(true);
    const auto written = WritePrefab("Holder.yqPrefab", holder);
    ASSERT_NE(written, nullptr);

    lua_State* L = luaL_newstate();
    scenetest::OpenSceneState(L);
    lua::Push(L, written);
    lua_setglobal(L, "p");
    const char* check = R"(
        local pairs_ = p:GetReferencedAssetsAndTypes()
        assert(#pairs_ == 1, #pairs_)
        assert(pairs_[1][1] == nil and pairs_[1][2] == 'Material', tostring(pairs_[1][2]))
        assert(#p:GetReferencedAssets() == 0)
    )";
    std::string error;
    if (luaL_dostring(L, check) != LUA_OK)
        error = lua_tostring(L, -1);
    lua_close(L);
    EXPECT_EQ(error, "");
}

TEST_F(Prefabs, InstancesTakeFreshIdsAndTheLink) {
    double made = -1.0, started = -1.0;
    const Object::Ptr first = server.InstantiatePrefab(asset, "", true, false, &made, &started);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(made, 0.0);
    EXPECT_GE(started, 0.0);
    EXPECT_EQ(first->GetName(), "Crate"); // named after the asset
    EXPECT_EQ(first->GetParentRaw(), server.GetRoot().get());
    EXPECT_EQ(first->GetPrefabId(), asset->id);
    EXPECT_FALSE(first->GetSave());
    EXPECT_FALSE(first->GetChild(0)->GetSave()); // save applies to the whole tree
    EXPECT_EQ(first->GetTransform()->GetLocalPosition().x, 5.0f);
    EXPECT_TRUE(first->HasComponentOfType(kCameraTypeId));
    EXPECT_EQ(first->GetPrefab(), asset);

    const Object::Ptr second = server.InstantiatePrefab(asset, "Other", false, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetName(), "Other");
    EXPECT_TRUE(second->GetChild(0)->GetSave());
    EXPECT_NE(first->PeekId(), second->PeekId());
    EXPECT_NE(first->GetChild(0)->PeekId(), second->GetChild(0)->PeekId());
    EXPECT_NE(first->GetComponents()[0]->GetId(), second->GetComponents()[0]->GetId());
    EXPECT_EQ(server.GetObjectById(second->GetChild(0)->PeekId()), second->GetChild(0).get());
    EXPECT_EQ(server.GetObjectCount(), server.GetRoot()->CountObjects());
    EXPECT_EQ(server.GetComponentCount(), 2u);

    // Not a prefab asset, or none: nothing is made.
    auto scene = std::make_shared<Asset>("x.yqScene", (dir / "x.yqScene").string(), Guid::Generate(), "x");
    scene->type = 609;
    EXPECT_EQ(server.InstantiatePrefab(scene, "", true, true), nullptr);
    EXPECT_EQ(server.InstantiatePrefab(nullptr, "", true, true), nullptr);
    EXPECT_EQ(server.GetRoot()->GetChildCount(), 2u);
}

TEST_F(Prefabs, ResetGivesTheAssetBackKeepingNameLocalTransformAndPlace) {
    const Object::Ptr holder = server.CreateObject(nullptr, "Holder");
    const Object::Ptr inst = server.InstantiatePrefab(asset, "Mine", true, true);
    ASSERT_NE(inst, nullptr);
    ASSERT_TRUE(server.MoveObject(inst.get(), holder.get()));
    inst->GetTransform()->SetLocalPosition({1.0f, 2.0f, 3.0f});
    const Guid oldId = inst->PeekId();
    const Guid oldChild = inst->GetChild(0)->PeekId();
    server.CreateObject(inst.get(), "Extra");
    server.RemoveComponent(inst->GetComponents()[0]);
    server.AddMesh(inst.get());

    EXPECT_TRUE(server.LuaResetPrefab(inst));
    EXPECT_EQ(inst->GetName(), "Mine");
    EXPECT_EQ(inst->GetParentRaw(), holder.get());
    EXPECT_EQ(inst->GetTransform()->GetLocalPosition().y, 2.0f);
    EXPECT_EQ(Names(*inst), (std::vector<std::string>{"Lid"}));
    ASSERT_EQ(inst->GetComponents().size(), 1u);
    EXPECT_EQ(inst->GetComponents()[0]->GetType(), kCameraTypeId);
    EXPECT_NE(inst->PeekId(), oldId);
    EXPECT_NE(inst->GetChild(0)->PeekId(), oldChild);
    EXPECT_EQ(server.GetObjectById(oldId), nullptr);
    EXPECT_EQ(server.GetObjectById(inst->PeekId()), inst.get());
    EXPECT_EQ(inst->GetPrefabId(), asset->id);
    EXPECT_EQ(server.GetObjectCount(), server.GetRoot()->CountObjects());
    EXPECT_EQ(server.GetComponentCount(), server.GetRoot()->CountComponents());

    // Unpacking cuts the link only; a reset is then refused.
    server.LuaUnpackPrefab(inst);
    EXPECT_TRUE(inst->GetPrefabId().IsNil());
    EXPECT_EQ(Names(*inst), (std::vector<std::string>{"Lid"}));
    EXPECT_EQ(ErrorOf([&] { server.LuaResetPrefab(inst); }), "Object is not a prefab");
}

TEST_F(Prefabs, RefusalsAndTheirTexts) {
    const Object::Ptr inst = server.InstantiatePrefab(asset, "", true, true);
    const Object::Ptr plain = server.CreateObject(nullptr, "Plain");
    const Object::Ptr dying = server.InstantiatePrefab(asset, "", true, true);
    dying->MarkBeingDestroyed();
    const Object::Ptr dead = server.InstantiatePrefab(asset, "", true, true);
    server.DestroyObject(dead.get());
    const Object::Ptr none;
    struct Case {
        Object::Ptr object;
        std::string text;
    };
    const std::vector<Case> cases = {
        {none, "Invalid object"},
        {server.GetRoot(), "Invalid object"},
        {dead, "Invalid object"},
        {dying, "Object is being destroyed."},
        {plain, "Object is not a prefab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorOf([&] { server.LuaResetPrefab(c.object); }), c.text);
        EXPECT_EQ(ErrorOf([&] { server.LuaUnpackPrefab(c.object); }), c.text);
    }

    // A client scene never resets, and nothing changes.
    const Object::Ptr onClient = client.InstantiatePrefab(asset, "", true, true);
    ASSERT_NE(onClient, nullptr);
    const Guid id = onClient->PeekId();
    EXPECT_FALSE(client.LuaResetPrefab(onClient));
    EXPECT_EQ(onClient->PeekId(), id);

    // A link to an asset that is gone (or not a prefab) is refused the same way.
    inst->SetPrefabId(Guid::Generate());
    EXPECT_FALSE(server.ResetPrefab(inst.get()));
    EXPECT_EQ(inst->GetPrefab(), nullptr);
    EXPECT_EQ(Names(*inst), (std::vector<std::string>{"Lid"}));
}

TEST_F(Prefabs, PreloadRequestsFillThePoolAndTheQueue) {
    // Voxel data assets shown by the prefab's top object and by its child (which also
    // carries a rigid body).
    const auto top = WritePrefab("Top.yqPrefab", scratch.CreateObject(nullptr, "T"));
    const auto lid = WritePrefab("Lid.yqPrefab", scratch.CreateObject(nullptr, "L"));
    ASSERT_TRUE(top && lid);
    const auto prefab = PrefabOfAsset(asset.get());
    ASSERT_TRUE(prefab && prefab->HasContent());
    Object& crate = *prefab->GetObject();
    Object& lidObject = *crate.GetChild(0);
    crate.AddComponentRaw(kVoxelDataTypeId);
    crate.RefreshComponentCaches();
    crate.GetVoxelData()->SetAssetLink(AssetLink(top));
    lidObject.AddComponentRaw(kVoxelDataTypeId);
    lidObject.AddComponentRaw(kRigidBodyTypeId);
    lidObject.RefreshComponentCaches();
    lidObject.GetVoxelData()->SetAssetLink(AssetLink(lid));

    // Client scenes and a server started with "disable-preloading" record nothing.
    client.PreloadVDRsForPrefab(asset, 2);
    EXPECT_TRUE(client.GetPreloadQueue().empty());
    const CommandLine off("--disable-preloading", "/prog");
    ServerScene quiet(nullptr, nullptr, nullptr, nullptr, const_cast<CommandLine*>(&off));
    quiet.PreloadVDRsForPrefab(asset, 2);
    EXPECT_TRUE(quiet.GetPreloadQueue().empty());
    EXPECT_TRUE(quiet.GetVdrPool().empty());
    quiet.ForceDestroyAllObjects();

    server.PreloadVDRsForPrefab(asset, 0); // 0 wants one
    ASSERT_EQ(server.GetVdrPool().size(), 2u);
    EXPECT_EQ(server.GetVdrPool().at(top).wanted, 1u);
    EXPECT_FALSE(server.GetVdrPool().at(top).withRigidBody);
    EXPECT_TRUE(server.GetVdrPool().at(lid).withRigidBody);
    // The child comes first, the prefab's object last; each goes to the front.
    EXPECT_EQ(server.GetPreloadQueue(), (std::vector<std::shared_ptr<Asset>>{top, lid}));
    server.PreloadVDRsForPrefab(asset, 3);
    EXPECT_EQ(server.GetVdrPool().at(lid).wanted, 3u);
    EXPECT_EQ(server.GetPreloadQueue(), (std::vector<std::shared_ptr<Asset>>{top, lid, top, lid}));
    server.PreloadVDRsForPrefab(nullptr, 1);
    EXPECT_EQ(server.GetPreloadQueue().size(), 4u);

    MemoryReport report;
    server.CollectMemoryUsage(report);
    EXPECT_GE(report.bytes["Scene - VDR Pool"], 2u * 72u);
    EXPECT_EQ(report.counts["Scene - VDR Pooled Objects"], 0u);
}

} // namespace

namespace {

// A prefab's content placed at an instance's place keeps the tree within its 256 levels:
// an instance reset deep down is refused when the content would reach further.
TEST_F(Prefabs, ResetRefusesContentDeeperThanTheTreeAllows) {
    const yq::scene::Object::Ptr inst = server.InstantiatePrefab(asset, "", true, true);
    ASSERT_NE(inst, nullptr);
    server.DestroyObjectComponentsAndChildren(inst.get()); // one level: it fits anywhere
    yq::scene::Object::Ptr parent = server.GetRoot();
    for (int depth = 1; depth < yq::scene::kMaxObjectLevels - 1; ++depth)
        parent = server.CreateObject(parent.get(), "level");
    ASSERT_EQ(parent->GetDepth(), yq::scene::kMaxObjectLevels - 2);
    ASSERT_TRUE(server.MoveObject(inst.get(), parent.get()));
    EXPECT_EQ(inst->GetDepth(), yq::scene::kMaxObjectLevels - 1);
    // Crate > Lid: two levels, one too many here.
    EXPECT_FALSE(server.PrefabFitsAt(*inst));
    EXPECT_NE(ErrorOf([&] { server.LuaResetPrefab(inst); }).find("deeper than 256 levels"), std::string::npos);
    EXPECT_FALSE(server.ResetPrefab(inst.get()));
    EXPECT_EQ(inst->GetChildCount(), 0u);
    // One level up it fits, and the reset brings the content back.
    ASSERT_TRUE(server.MoveObject(inst.get(), parent->GetParentRaw()));
    EXPECT_TRUE(server.PrefabFitsAt(*inst));
    EXPECT_TRUE(server.LuaResetPrefab(inst));
    ASSERT_EQ(inst->GetChildCount(), 1u);
    EXPECT_EQ(inst->GetChild(0)->GetDepth(), yq::scene::kMaxObjectLevels - 1);
}

} // namespace
