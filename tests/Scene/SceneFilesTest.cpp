// The object's and the scene's stored forms (tree and binary), scene files on disk,
// copies, loading from a scene asset, the nesting limit on hostile records, and the
// unsaved-changes report.

#include "SceneTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
using scenetest::LogCapture;

std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::string ReadFile(const std::filesystem::path& p) {
    std::string out;
    FileStream::ReadTextFile(FilePath::FromUtf8(p.string()), out);
    return out;
}

// A minimal object record of version 0 (no transform field) with `depth` levels of
// single children: what a crafted file can claim without any writer's limit.
std::string DeepRecord(int depth) {
    XFile out;
    for (int i = 0; i < depth; ++i) {
        out.SaveTypeVer(600, 0);
        out.SaveString("n");
        out.SaveBytes(std::string(16, '\0').data(), 16);
        out.Save<std::uint8_t>(1);
        out.Save<std::uint8_t>(1);
        out.SaveBytes(std::string(16, '\0').data(), 16);
        out.Save<std::uint16_t>(0); // end of components
    }
    for (int i = 0; i < depth; ++i)
        out.Save<std::uint16_t>(0); // end of children, innermost first
    return out.Data();
}

class SceneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::EnsureNameMaps();
        dir = std::filesystem::temp_directory_path() /
              ("scenefiles-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Root > A (camera, moved) > A1; Root > B (unsaved) > B1 (saved); Root > C.
    void Populate() {
        a = scene.CreateObject(nullptr, "A");
        a->SetSave(true);
        scene.AddCamera(a.get());
        a->GetTransform()->SetLocalPosition({1.0f, 2.0f, 3.0f});
        a1 = scene.CreateObject(a.get(), "A1");
        a1->SetSave(true);
        b = scene.CreateObject(nullptr, "B");
        b1 = scene.CreateObject(b.get(), "B1");
        b1->SetSave(true);
        c = scene.CreateObject(nullptr, "C");
        c->SetSave(true);
    }

    static std::vector<std::string> Names(const Object& o) {
        std::vector<std::string> out;
        std::vector<Object::Ptr> all;
        o.CollectDescendants(all);
        for (const auto& x : all)
            out.push_back(x->GetName());
        return out;
    }

    std::filesystem::path dir;
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr a, a1, b, b1, c;
};

TEST_F(SceneFiles, FreshSceneSavedOnlyRecordStartsWithSceneAndRootHeaders) {
    XFile out;
    scene.XFileWrite(out, true);
    const unsigned char expected[] = {0x61, 0x02, 0x01, 0x00, 0x58, 0x02, 0x02, 0x00, 0x04, 0x52, 0x6F, 0x6F, 0x74};
    ASSERT_GE(out.Size(), sizeof(expected));
    EXPECT_EQ(out.Data().substr(0, sizeof(expected)), std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

TEST_F(SceneFiles, BinaryRecordRoundTripsInBothModes) {
    Populate();
    for (const bool onlySaved : {false, true}) {
        SCOPED_TRACE(onlySaved);
        XFile out;
        scene.XFileWrite(out, onlySaved);
        Scene copy{"Copy", nullptr, nullptr, nullptr, nullptr, false, nullptr};
        copy.XFileRead(out);
        const std::vector<std::string> expected =
            onlySaved ? std::vector<std::string>{"A", "A1", "C"} : std::vector<std::string>{"A", "A1", "B", "B1", "C"};
        EXPECT_EQ(Names(*copy.GetRoot()), expected);
        // The record keeps ids: every object is found under the id it had.
        Object* readA = copy.GetObjectById(a->GetId());
        ASSERT_NE(readA, nullptr);
        EXPECT_EQ(readA->GetName(), "A");
        EXPECT_EQ(readA->GetTransform()->GetLocalPosition().y, 2.0f);
        ASSERT_EQ(readA->GetComponents().size(), 1u);
        EXPECT_EQ(readA->GetComponents()[0]->GetObject(), readA);
        EXPECT_EQ(copy.GetComponentById(a->GetComponents()[0]->GetId()), readA->GetComponents()[0].get());
        EXPECT_EQ(copy.GetRoot()->PeekId(), scene.GetRoot()->PeekId());
        EXPECT_EQ(readA->GetParentRaw(), copy.GetRoot().get());
        // And writes the same bytes again.
        XFile again;
        copy.XFileWrite(again, onlySaved);
        EXPECT_EQ(again.Data(), out.Data());
    }
}

TEST_F(SceneFiles, MalformedRecordsGiveTheirTexts) {
    LogCapture log;
    Populate();
    XFile good;
    a->XSave(good, false);
    const std::string rec = good.Data();
    auto withU16 = [&](std::size_t at, std::uint16_t v) {
        std::string s = rec;
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
        return s;
    };
    // Offset of the first component tag: header 4, name "A" 2, id 16, flags 2, prefab
    // 16, transform 4 + 32.
    const std::size_t firstComponent = 4 + 2 + 16 + 2 + 16 + 36;
    XFile child;
    a1->XSave(child, false);
    const std::size_t childTag = rec.size() - 2 - child.Size();
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"version 3", withU16(2, 3), "XFile: LoadTypeVer: Serializable version mismatch."},
        {"other tag", withU16(0, 601), "XFile: LoadTypeVer: Serializable type mismatch."},
        {"cut in the name", rec.substr(0, 5), "XFile: File data load failed."},
        {"cut before the end", rec.substr(0, rec.size() - 1), "XFile: File data load failed."},
        {"unknown component", withU16(firstComponent, 9999), "Object XLoad failed, unknown component type"},
        {"foreign child tag", withU16(childTag, 77), "Object XLoad failed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XFile in(k.bytes);
        Object o;
        EXPECT_EQ(ThrownText([&] { o.XLoad(in); }), k.text);
    }
    EXPECT_EQ(log.Count("Unknown component type"), 1);

    // A cut record keeps what was read before the cut.
    XFile cut(rec.substr(0, 30));
    Object partial;
    EXPECT_THROW(partial.XLoad(cut), std::runtime_error);
    EXPECT_EQ(partial.GetName(), "A");

    // Version 1 carries no transform field, and without a 702 record none is made.
    XFile v1;
    v1.SaveTypeVer(600, 1);
    v1.SaveString("old");
    v1.SaveBytes(std::string(34, '\1').data(), 34);
    v1.Save<std::uint16_t>(0);
    v1.Save<std::uint16_t>(0);
    Object old;
    old.XLoad(v1);
    EXPECT_EQ(old.GetName(), "old");
    EXPECT_EQ(old.GetTransform(), nullptr);
}

TEST_F(SceneFiles, SceneRecordVersionsAndShortBuffers) {
    XFile v0;
    v0.SaveTypeVer(609, 0);
    scene.GetRoot()->XSave(v0, false);
    Scene s0;
    EXPECT_NO_THROW(s0.XFileRead(v0));
    EXPECT_EQ(s0.GetRoot()->GetName(), "Root");

    XFile v2;
    v2.SaveTypeVer(609, 2);
    Scene s2;
    EXPECT_EQ(ThrownText([&] { s2.XFileRead(v2); }), "XFile: LoadTypeVer: Serializable version mismatch.");
    XFile three(std::string("\x61\x02\x01", 3));
    EXPECT_EQ(ThrownText([&] { s2.XFileRead(three); }), "XFile: File data load failed.");
}

TEST_F(SceneFiles, NestingLimitBindsReadersAndWriters) {
    // At the limit a record reads; one level more is refused with the load text and the
    // scene keeps a bound root with what was read.
    for (const int depth : {kYQMaxNesting, kYQMaxNesting + 1, 100000}) {
        SCOPED_TRACE(depth);
        XFile in;
        in.SaveTypeVer(609, 1);
        in.Data() += DeepRecord(depth);
        Scene s;
        if (depth <= kYQMaxNesting) {
            EXPECT_NO_THROW(s.XFileRead(in));
            EXPECT_EQ(s.GetRoot()->CountObjects(), static_cast<std::size_t>(depth));
        } else {
            EXPECT_EQ(ThrownText([&] { s.XFileRead(in); }), "XFile: File data load failed.");
            ASSERT_NE(s.GetRoot(), nullptr);
            EXPECT_EQ(s.GetObjectCount(), s.GetRoot()->CountObjects());
        }
        EXPECT_EQ(YQNestingGuard::Depth(), 0);
    }

    // A chain deeper than the readers take is refused by the writer too.
    Object::Ptr tip = scene.GetRoot();
    for (int i = 0; i < kYQMaxNesting + 5; ++i) {
        tip = scene.CreateObject(tip.get(), "n");
        tip->SetSave(true);
    }
    XFile out;
    EXPECT_EQ(ThrownText([&] { scene.XFileWrite(out, false); }), "Object XSave failed, object tree nested too deep");
    EXPECT_TRUE(scene.IsHierarchyDirty());
}

TEST_F(SceneFiles, TreeFormKeysAndLegacyEntries) {
    LogCapture log;
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr(R"(<korvane><Scene><Objects>
        <Name>Root</Name>
        <ChildObjects>
          <v><Name>Cam</Name><Save>true</Save>
             <Transform><Pos><x>1</x><y>1</y><z>1</z></Pos></Transform>
             <Components>
               <v type="Transform"><Pos><x>5</x><y>6</y><z>7</z></Pos></v>
               <v type="Camera"><active>false</active></v>
               <v type="NoSuchThing"/>
               <v type="Prefab"><mId>0123456789abcdef0123456789abcdef</mId></v>
               <v><type>VoxelData</type></v>
               <v type="VoxelRenderer"><Sync>false</Sync></v>
               <v type="MeshRenderer"><CastShadow>true</CastShadow></v>
             </Components>
          </v>
          <v><Name>Bare</Name></v>
        </ChildObjects>
      </Objects></Scene></korvane>)",
                                   "t.yqScene"));
    scene.XSer(*doc.GetRoot());
    const Object::Ptr cam = scene.GetRoot()->GetChildByName("Cam");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->GetTransform()->GetLocalPosition().x, 5.0f); // the entry came last
    ASSERT_EQ(cam->GetComponents().size(), 2u);
    EXPECT_EQ(cam->GetComponents()[0]->GetType(), kCameraTypeId);
    EXPECT_FALSE(cam->GetComponents()[0]->IsActive());
    EXPECT_FALSE(std::static_pointer_cast<VoxelData>(cam->GetComponents()[1])->GetSync());
    EXPECT_EQ(cam->GetPrefabId().ToString(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(log.Count("Unknown component type"), 1);
    // Objects read from a document get ids in the scene; the bare one got a transform.
    const Object::Ptr bare = scene.GetRoot()->GetChildByName("Bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_NE(bare->GetTransform(), nullptr);
    EXPECT_EQ(scene.GetObjectById(cam->PeekId()), cam.get());
    EXPECT_EQ(scene.GetComponentById(cam->GetComponents()[0]->GetId()), cam->GetComponents()[0].get());

    // Written back: no "Prefab" key for an object without one, unsaved children absent.
    XNode out;
    out.Clear(false);
    bare->XSerNode(out);
    EXPECT_EQ(out.FindChild("Prefab"), nullptr);
    XNode saved;
    saved.Clear(false);
    scene.XSer(saved);
    XNode* children = saved.FindChild("Scene")->FindChild("Objects")->FindChild("ChildObjects");
    ASSERT_EQ(children->ChildCount(), 1u); // "Bare" is not saved
}

TEST_F(SceneFiles, DocumentShapes) {
    LogCapture log;
    Populate();
    const Guid rootBefore = scene.GetRoot()->PeekId();
    struct Case {
        const char* what;
        const char* xml;
        bool loads;
        const char* firstChild;
    } cases[] = {
        {"top-level Objects wins", "<korvane><Objects><Name>Root</Name><ChildObjects><v><Name>Top</Name></v></ChildObjects></Objects><Scene><Objects><ChildObjects><v><Name>Inner</Name></v></ChildObjects></Objects></Scene></korvane>", true, "Top"},
        {"Scene > Objects", "<korvane><Scene><Objects><ChildObjects><v><Name>Inner</Name></v></ChildObjects></Objects></Scene></korvane>", true, "Inner"},
        {"no Scene", "<korvane><Objects><ChildObjects><v><Name>Top</Name></v></ChildObjects></Objects></korvane>", false, "A"},
        {"no Objects", "<korvane><Scene/></korvane>", false, "A"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Scene s{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
        XFile rec;
        scene.XFileWrite(rec, false);
        s.XFileRead(rec);
        const int before = log.Count("Scene::XSer: failed to load scene, missing nodes");
        XNode doc;
        ASSERT_TRUE(doc.LoadXMLFileStr(k.xml, "t"));
        s.XSer(*doc.GetRoot());
        EXPECT_EQ(log.Count("Scene::XSer: failed to load scene, missing nodes"), before + (k.loads ? 0 : 1));
        ASSERT_GE(s.GetRoot()->GetChildCount(), 1u);
        EXPECT_EQ(s.GetRoot()->GetChild(0)->GetName(), k.firstChild);
        if (k.loads) {
            EXPECT_NE(s.GetRoot()->PeekId(), rootBefore);
        }
    }
    // Writing into a node named "Scene" writes "Objects" straight into it.
    XNode sceneNode;
    sceneNode.Clear(false);
    sceneNode.name = "Scene";
    scene.XSer(sceneNode);
    EXPECT_NE(sceneNode.FindChild("Objects"), nullptr);
    EXPECT_EQ(sceneNode.FindChild("Scene"), nullptr);
}

TEST_F(SceneFiles, SaveToFileLoadsBackWithFreshIdsAndNeverLosesThePreviousFile) {
    Populate();
    const auto path = dir / "world.yqScene";
    ASSERT_TRUE(scene.SaveToFile(path.string(), true));
    EXPECT_FALSE(scene.IsHierarchyDirty());
    const std::string first = ReadFile(path);
    EXPECT_NE(first.find("<korvane"), std::string::npos);
    EXPECT_NE(first.find("<Scene>"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".saving"));

    auto asset = std::make_shared<Asset>("world.yqScene", path.string(), Guid::Generate(), "world");
    asset->type = 609;
    Scene loaded{"L", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    ASSERT_TRUE(loaded.LoadFromAsset(asset));
    // B is not saved, so B1 is absent although it is.
    EXPECT_EQ(Names(*loaded.GetRoot()), (std::vector<std::string>{"A", "A1", "C"}));
    Object::Ptr readA = loaded.GetRoot()->GetChildByName("A");
    ASSERT_NE(readA, nullptr);
    EXPECT_NE(readA->PeekId(), a->PeekId());
    EXPECT_EQ(loaded.GetObjectById(readA->PeekId()), readA.get());
    EXPECT_EQ(readA->GetTransform()->GetLocalPosition().z, 3.0f);
    EXPECT_EQ(loaded.GetObjectCount(), loaded.GetRoot()->CountObjects());

    // An asset of another type leaves the scene untouched.
    auto other = std::make_shared<Asset>("x.png", path.string(), Guid::Generate(), "x");
    other->type = 1;
    EXPECT_FALSE(loaded.LoadFromAsset(other));
    EXPECT_EQ(loaded.GetRoot()->GetChildByName("A"), readA);

    // A tree deeper than any a script may build fails the save and keeps the old file.
    Object::Ptr tip = scene.GetRoot();
    for (int i = 0; i < kMaxObjectLevels; ++i) {
        tip = scene.CreateObject(tip.get(), "deep");
        tip->SetSave(true);
    }
    EXPECT_FALSE(scene.SaveToFile(path.string(), true));
    EXPECT_EQ(ReadFile(path), first);
    EXPECT_TRUE(scene.IsHierarchyDirty()); // the failed save did not take a clean point

    // A target that cannot be written fails too.
    EXPECT_FALSE(scene.SaveToFile((dir / "missing" / "x.yqScene").string(), false));
}

// A scene asset whose document reads but holds no scene: the load logs the missing
// nodes, leaves an empty scene on a fresh root and still counts as done; only an asset
// whose document cannot be read fails.
TEST_F(SceneFiles, ADocumentWithoutASceneLoadsAnEmptyScene) {
    const auto path = dir / "empty.yqScene";
    ASSERT_TRUE(FileStream::WriteTextFile(FilePath::FromUtf8(path.string()), "<korvane><Other/></korvane>"));
    auto asset = std::make_shared<Asset>("empty.yqScene", path.string(), Guid::Generate(), "empty");
    asset->type = 609;
    Scene loaded{"L", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    loaded.CreateObject(nullptr, "old");
    LogCapture log;
    EXPECT_TRUE(loaded.LoadFromAsset(asset));
    EXPECT_EQ(log.Count("Scene::XSer: failed to load scene, missing nodes"), 1);
    ASSERT_NE(loaded.GetRoot(), nullptr);
    EXPECT_EQ(loaded.GetRoot()->GetChildCount(), 0u);
    EXPECT_EQ(loaded.GetObjectCount(), 1u);

    // A file that is not there gives no document: false, and again a fresh empty root.
    auto gone = std::make_shared<Asset>("gone.yqScene", (dir / "gone.yqScene").string(), Guid::Generate(), "gone");
    gone->type = 609;
    EXPECT_FALSE(loaded.LoadFromAsset(gone));
    ASSERT_NE(loaded.GetRoot(), nullptr);
    EXPECT_EQ(loaded.GetRoot()->GetChildCount(), 0u);
}

TEST_F(SceneFiles, CloneObjectCopiesWithFreshIds) {
    Populate();
    const Object::Ptr clone = scene.CloneObject(a.get(), nullptr, "A copy", false, false);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParentRaw(), scene.GetRoot().get());
    EXPECT_EQ(clone->GetName(), "A copy");
    EXPECT_NE(clone->PeekId(), a->PeekId());
    EXPECT_FALSE(clone->GetSave());
    ASSERT_EQ(clone->GetChildCount(), 1u);
    EXPECT_FALSE(clone->GetChild(0)->GetSave());
    EXPECT_NE(clone->GetComponents()[0]->GetId(), a->GetComponents()[0]->GetId());
    EXPECT_EQ(scene.GetObjectById(clone->GetChild(0)->PeekId()), clone->GetChild(0).get());
    EXPECT_EQ(scene.GetObjectCount(), scene.GetRoot()->CountObjects());

    const Object::Ptr under = scene.CloneObject(a1.get(), c.get(), "", true, true);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->GetParentRaw(), c.get());
    EXPECT_EQ(under->GetName(), "A1");
    EXPECT_EQ(scene.CloneObject(nullptr, nullptr, "", true, false), nullptr);
}

TEST_F(SceneFiles, ChangeReportNamesEveryEdit) {
    Populate();
    struct Edit {
        const char* what;
        std::function<void()> apply;
        std::function<std::string()> report;
    };
    Object::Ptr added;
    std::string removedId;
    const std::vector<Edit> edits = {
        {"nothing", [] {}, [] { return std::string("clean"); }},
        {"rename", [&] { a1->SetName("Renamed"); }, [] { return std::string("changed: Root/A/Renamed\n"); }},
        {"component change", [&] { a->GetComponents()[0]->SetActive(false); },
         [] { return std::string("changed: Root/A\n"); }},
        {"swap", [&] { scene.MoveObjectToFront(c.get()); },
         [] { return std::string("dirty, but every object's own bytes match - child ORDER changed"); }},
        {"add saved", [&] { added = scene.CreateObject(nullptr, "New"); added->SetSave(true); },
         [] { return std::string("added:   Root/New\n"); }},
        {"add unsaved", [&] { scene.CreateObject(nullptr, "Tool"); }, [] { return std::string("clean"); }},
        {"destroy", [&] { removedId = c->GetId().ToString(); scene.DestroyObject(c.get()); },
         [&] { return "removed: uid " + removedId + "\n"; }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        scene.TakeCleanSnapshot();
        EXPECT_FALSE(scene.IsHierarchyDirty());
        e.apply();
        EXPECT_EQ(scene.ReportHierarchyDirty(), e.report());
    }
    // Undoing an edit makes the scene clean again.
    scene.TakeCleanSnapshot();
    a->SetName("Other");
    EXPECT_TRUE(scene.IsHierarchyDirty());
    a->SetName("A");
    EXPECT_FALSE(scene.IsHierarchyDirty());
    EXPECT_EQ(a->GetFingerprint(), a->HashOwnBytes());
}

// A chain far deeper than a save can hold: the change walks keep their own stacks, and
// a path names at most the saveable depth, the rest through "...".
TEST_F(SceneFiles, ChangeReportOfADeepChainStaysBounded) {
    scene.TakeCleanSnapshot();
    constexpr int kDepth = 20000;
    Object::Ptr tip = scene.GetRoot();
    for (int i = 0; i < kDepth; ++i) {
        tip = scene.CreateObject(tip.get(), "n");
        tip->SetSave(true);
    }
    const std::string report = scene.ReportHierarchyDirty();
    std::size_t lines = 0, cut = 0, longest = 0, start = 0;
    for (std::size_t end = report.find('\n'); end != std::string::npos; end = report.find('\n', start)) {
        const std::string line = report.substr(start, end - start);
        ++lines;
        cut += line.find("/.../") != std::string::npos;
        longest = std::max(longest, line.size());
        start = end + 1;
    }
    EXPECT_EQ(lines, std::size_t(kDepth));
    EXPECT_EQ(cut, std::size_t(kDepth - kYQMaxNesting));
    EXPECT_EQ(longest, std::string("added:   Root").size() + 2 * kYQMaxNesting + std::string("/.../n").size());
    EXPECT_EQ(report.substr(0, 16), "added:   Root/n\n");
    // The baseline walk takes the chain too; clearing the first object's Save flag
    // removes the whole chain from what is compared.
    scene.TakeCleanSnapshot();
    scene.GetRoot()->GetChildren()[0]->SetSave(false);
    const std::string removed = scene.ReportHierarchyDirty();
    EXPECT_EQ(std::count(removed.begin(), removed.end(), '\n'), kDepth);
    EXPECT_EQ(removed.rfind("removed: uid ", 0), 0u);
}

TEST_F(SceneFiles, RegistryFormsOfObjectAndScene) {
    Populate();
    XFile rec;
    a->XSave(rec, false);
    const Object::Ptr copy = a->Clone();
    XFile again;
    copy->XSave(again, false);
    EXPECT_EQ(again.Data(), rec.Data());
    EXPECT_EQ(copy->GetChild(0)->GetName(), "A1");
}


// Every tree a script may build (objects kMaxObjectLevels - 1 below the root, each with
// its transform and a component) saves and loads back equal.
TEST_F(SceneFiles, TheDeepestTreeAScriptMayBuildSavesAndLoadsBackEqual) {
    Object::Ptr tip = scene.GetRoot();
    for (int depth = 1; depth < kMaxObjectLevels; ++depth) {
        tip = scene.CreateObject(tip.get(), "level" + std::to_string(depth));
        tip->SetSave(true);
        tip->GetTransform()->SetLocalPosition({float(depth), 0.0f, 0.0f});
    }
    ASSERT_EQ(tip->GetDepth(), kMaxObjectLevels - 1);
    scene.AddCamera(tip.get());
    const auto path = dir / "deep.yqScene";
    ASSERT_TRUE(scene.SaveToFile(path.string(), false));

    auto asset = std::make_shared<Asset>("deep.yqScene", path.string(), Guid::Generate(), "deep");
    asset->type = 609;
    Scene loaded{"L", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    ASSERT_TRUE(loaded.LoadFromAsset(asset));
    Object* at = loaded.GetRoot().get();
    for (int depth = 1; depth < kMaxObjectLevels; ++depth) {
        ASSERT_EQ(at->GetChildCount(), 1u) << depth;
        at = at->GetChild(0).get();
        ASSERT_EQ(at->GetName(), "level" + std::to_string(depth));
        ASSERT_EQ(at->GetTransform()->GetLocalPosition().x, float(depth));
    }
    EXPECT_EQ(at->GetChildCount(), 0u);
    EXPECT_EQ(at->GetComponents().size(), tip->GetComponents().size());
    EXPECT_EQ(loaded.GetObjectCount(), scene.GetObjectCount());
}

// A save never writes through a link standing under its target's name (or under the
// name the older saves wrote first), and two saves of one target at once leave one
// whole scene file and nothing beside it.
TEST_F(SceneFiles, ASaveNeverWritesThroughALinkAndTwoSavesLeaveOneWholeFile) {
    Populate();
    namespace sfs = std::filesystem;
    const sfs::path tessary = dir / "tessary";
    const sfs::path outside = dir / "outside";
    sfs::create_directories(tessary / "Scenes");
    sfs::create_directories(outside);
    { std::ofstream(outside / "existing.txt") << "OUTSIDE"; }
    sfs::create_symlink(outside / "evil.txt", tessary / "Scenes" / "dangling.yqScene");
    sfs::create_symlink(outside / "existing.txt", tessary / "Scenes" / "existing.yqScene");
    sfs::create_symlink(outside / "evil2.txt", tessary / "Scenes" / "old.yqScene.saving");
    for (const char* name : {"dangling.yqScene", "existing.yqScene", "old.yqScene"}) {
        const sfs::path target = tessary / "Scenes" / name;
        ASSERT_TRUE(scene.SaveToFile(target.string(), false)) << name;
        EXPECT_FALSE(sfs::is_symlink(target)) << name;
        EXPECT_NE(ReadFile(target).find("<Scene>"), std::string::npos) << name;
    }
    EXPECT_FALSE(sfs::exists(outside / "evil.txt"));
    EXPECT_FALSE(sfs::exists(outside / "evil2.txt"));
    EXPECT_EQ(ReadFile(outside / "existing.txt"), "OUTSIDE");

    // Two scenes of different sizes saved to one target at once, many times.
    Scene other{"O", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    for (int i = 0; i < 50; ++i)
        other.CreateObject(nullptr, "other" + std::to_string(i))->SetSave(true);
    const sfs::path target = tessary / "Scenes" / "both.yqScene";
    ASSERT_TRUE(scene.SaveToFile(target.string(), false));
    const std::string mine = ReadFile(target);
    ASSERT_TRUE(other.SaveToFile(target.string(), false));
    const std::string theirs = ReadFile(target);
    ASSERT_NE(mine, theirs);
    std::atomic<int> failed{0};
    std::thread a([&] {
        for (int i = 0; i < 30; ++i)
            failed += scene.SaveToFile(target.string(), false) ? 0 : 1;
    });
    std::thread b([&] {
        for (int i = 0; i < 30; ++i)
            failed += other.SaveToFile(target.string(), false) ? 0 : 1;
    });
    a.join();
    b.join();
    EXPECT_EQ(failed, 0);
    const std::string last = ReadFile(target);
    EXPECT_TRUE(last == mine || last == theirs);
    std::size_t files = 0;
    for (const auto& e : sfs::directory_iterator(tessary / "Scenes"))
        files += e.path().filename().string().find(".tmp.") != std::string::npos ? 1 : 0;
    EXPECT_EQ(files, 0u) << "a temporary stayed";
}

} // namespace
