// The scene rendering set-up: which objects exist and in which render order for
// each option set, the VR warnings and pointers (a test VR device drives their
// poses and life), the render lists' debug regions and Deinit.

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Render/PreRender/PreRender.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/ScreenEffects.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Render/VRDevice.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::studio;

// The shell's test device: pointer poses placed by the test.
using TestVR = TestVRDevice;

// Reduces the scene's list of raw pointers to names, so that one EXPECT_EQ checks presence,
// absence and render order together and a mismatch prints readably.
std::vector<std::string> Order(const SceneRendering& s) {
    std::vector<std::string> names;
    for (const render::RenderObject* o : s.effectsAndAuxiliaryObjects)
        names.push_back(o->name);
    return names;
}

const std::vector<std::string> kPointers = {"VRLeftPointerObject", "VRRightPointerObject"};

TEST(SceneRenderingSetup, OrderPerOptionSet) {
    rendertest::RegisterTypesOnce();
    // With no options, every effect is present and nothing from the debug set is. SSAOEffect sits
    // between the pointers and the billboards while the other effects follow the billboards, so
    // effects are not simply appended at the end.
    const std::vector<std::string> full = {
        "BillboardSphereObject", "PointSpriteSphereObject", "VRLeftPointerObject", "VRRightPointerObject",
        "SSAOEffect", "BillboardObject", "BillboardTextureObject", "GodRaysEffect", "ScreenSpaceReflectionEffect",
        "DepthOfFieldEffect", "TonemappingEffect", "OutlineEffect", "FXAAEffect", "ScreenTransitionEffect",
        "ScreenColorEffect"};
    // The full list without its nine effects; the six remaining objects keep their relative order.
    const std::vector<std::string> noPost = {"BillboardSphereObject", "PointSpriteSphereObject", "VRLeftPointerObject",
                                             "VRRightPointerObject", "BillboardObject", "BillboardTextureObject"};
    struct Case {
        std::string options;
        bool vr;
        std::vector<std::string> order;
        // Texts are given without the "warning|" prefix. An empty list is also a claim: no
        // postprocess warning of any kind may be logged.
        std::vector<std::string> warnings;
    };
    // The null renderer drops the effects silently, while a VR device drops them with a warning,
    // and VR together with --disable-postprocess gives two. In the last case the show and disable
    // options for the same sphere object do not cancel out: the disable option removes the plain
    // object and the show option still adds the one with the Debug suffix.
    const Case cases[] = {
        {"", false, full, {}},
        {"--null-renderer", false, noPost, {}},
        {"--disable-postprocess", true, noPost,
         {"postprocess effects disabled in VR as they don't handle multiview mode correctly",
          "postprocess effects disabled by CLI"}},
        {"", true, noPost, {"postprocess effects disabled in VR"}},
        {"--disable-ssao --disable-fxaa --disable-billboard-object --disable-screen-color-effect",
         false,
         {"BillboardSphereObject", "PointSpriteSphereObject", "VRLeftPointerObject", "VRRightPointerObject",
          "GodRaysEffect", "ScreenSpaceReflectionEffect", "DepthOfFieldEffect", "TonemappingEffect", "OutlineEffect",
          "ScreenTransitionEffect"},
         {}},
        {"--show-debug-object --show-billboard-sphere-object --show-point-sprite-sphere-object "
         "--disable-billboard-sphere-object --disable-point-sprite-sphere-object --null-renderer",
         false,
         {"DebugObject", "BillboardSphereObjectDebug", "PointSpriteSphereObjectDebug", "VRLeftPointerObject",
          "VRRightPointerObject", "BillboardObject", "BillboardTextureObject"},
         {}},
    };
    for (const Case& c : cases) {
        yq::test::LogCapture log;
        // The device is built for each case, but Init sees it only when the case asks for VR, so
        // the "none" log line depends on the pointer passed and not on a device existing. Being
        // declared before the scene, it is also destroyed after it.
        TestVR vr(8, 8, false);
        CommandLine cl(c.options, "");
        SceneRendering s;
        s.Init(nullptr, c.vr ? &vr : nullptr, cl);
        EXPECT_EQ(Order(s), c.order) << c.options;
        for (const std::string& w : c.warnings)
            EXPECT_TRUE(log.Contains("warning|" + w)) << w;
        // All the expected warnings start with these words, so this one check rules out each of
        // them.
        if (c.warnings.empty()) {
            EXPECT_FALSE(log.Contains("postprocess effects disabled")) << c.options;
        }
        EXPECT_TRUE(log.Contains(c.vr ? "SceneRendering::Init (VR device: yes)" : "SceneRendering::Init (VR device: none)"));
    }
}

TEST(SceneRenderingSetup, SsaoSwitchAndSampleObjects) {
    struct Case {
        const char* options;
        bool ssaoOn;
    };
    // --enable-ssao takes effect only on its own: --disable-ssao wins over it, and so does the
    // null renderer.
    for (const Case& c : {Case{"--enable-ssao", true}, Case{"", false}, Case{"--enable-ssao --disable-ssao", false},
                          Case{"--enable-ssao --null-renderer", false}}) {
        // The switch is shared state that outlives each scene. Without this reset, the true left
        // by the first case would carry over into the cases that expect false.
        GetPostprocessSwitches().ssao = false;
        SceneRendering s;
        s.Init(nullptr, nullptr, CommandLine(c.options, ""));
        EXPECT_EQ(GetPostprocessSwitches().ssao, c.ssaoOn) << c.options;
    }
    // Leaves the shared switch off for whatever test runs next in this process.
    GetPostprocessSwitches().ssao = false;

    SceneRendering s;
    s.Init(nullptr, nullptr, CommandLine("--show-debug-object --show-billboard-sphere-object", ""));
    ASSERT_TRUE(s.debugObject);
    EXPECT_EQ(s.debugObject->wireBoxes.size(), 1u);
    EXPECT_EQ(s.debugObject->solidBoxes.size(), 1u);
    EXPECT_EQ(s.debugObject->wireSpheres.size(), 1u);
    EXPECT_EQ(s.debugObject->solidSpheres.size(), 1u);
    EXPECT_EQ(s.debugObject->solidSpheres[0].position.x, 10.0f);
    EXPECT_EQ(s.debugObject->wireBoxes[0].size.y, 3.0f);
    // objects starts with the debug spheres although the render order starts with DebugObject, so
    // an index into one list does not fit the other. The entries are base class pointers, hence
    // the cast and the null check before use.
    auto* debugSpheres = dynamic_cast<BillboardSphereObject*>(s.objects.at(0).get());
    ASSERT_NE(debugSpheres, nullptr);
    EXPECT_EQ(debugSpheres->name, "BillboardSphereObjectDebug");
    // An ASSERT, because the next lines read index 9, the last of the ten spheres, which sits at x
    // = 90.
    ASSERT_EQ(debugSpheres->count, 10u);
    EXPECT_FLOAT_EQ(debugSpheres->spheres[9].color[3], 1.0f);
    EXPECT_EQ(debugSpheres->spheres[9].position[0], 90.0f);
    // The sample shapes outlive any number of updates; debug texts last one frame.
    ASSERT_TRUE(s.debugTextObject);
    EXPECT_EQ(s.debugTextObject->AddText({0, 0, 0}, "label", 0, 0), 0);
    for (int i = 0; i < 100; ++i)
        s.UpdateDebugObject();
    EXPECT_EQ(s.debugObject->wireBoxes.size(), 1u);
    EXPECT_TRUE(s.debugTextObject->Entries().empty());

    // The effects list holds raw pointers while objects holds owning ones. Both have to be emptied
    // together, or a later render call would follow pointers to destroyed objects.
    s.Deinit();
    EXPECT_FALSE(s.debugTextObject);
    EXPECT_TRUE(s.effectsAndAuxiliaryObjects.empty());
    EXPECT_TRUE(s.objects.empty());
    EXPECT_FALSE(s.debugObject);
    EXPECT_FALSE(s.billboardObject);
    s.UpdateDebugObject(); // nothing left to age
    // Nothing is asserted here: the test passes if both calls simply return with their lists
    // empty.
    s.RenderEffectsAndAuxiliaryObjects(0);
    s.RenderObjectsOverUI(0);
}

TEST(SceneRenderingSetup, RenderListsPrepareEnabledObjectsInOrder) {
    struct Probe : render::RenderObject {
        // prepares becomes the answer of PrepareView, which lets a test choose whether the object
        // goes on to be rendered.
        Probe(std::vector<std::string>& log, std::string n, bool prepares)
            : RenderObject(std::move(n)), log_(log), prepares_(prepares) {}
        bool PrepareView(std::int32_t view) override {
            log_.push_back(name + ".prepare" + std::to_string(view));
            return prepares_;
        }
        bool Render() override {
            log_.push_back(name + ".render");
            return false;
        }
        const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }
        // A reference to the test's own vector: all probes write to the same log, so the order of
        // calls across objects is visible.
        std::vector<std::string>& log_;
        bool prepares_;
    };
    render::PreRender pre;
    SceneRendering s;
    // The pointer objects cannot be switched off here and stay in the list, but with no VR device
    // their PrepareView returns false. They write nothing to the log, so only the probes show up
    // in it.
    s.Init(&pre, nullptr, CommandLine("--null-renderer --disable-billboard-object --disable-billboard-sphere-object "
                                      "--disable-point-sprite-sphere-object",
                                      ""));
    std::vector<std::string> log;
    auto a = std::make_unique<Probe>(log, "a", true);
    auto b = std::make_unique<Probe>(log, "b", false);
    auto c = std::make_unique<Probe>(log, "c", true);
    // A disabled object must not even be asked to prepare, so "c" appears nowhere in the expected
    // log.
    c->enabled = false;
    // Kept as a raw pointer because the scene takes ownership below, and the test still needs the
    // address for objectsOverUI. It stays valid until Deinit.
    Probe* over = new Probe(log, "over", true);
    s.AddObject(std::move(a));
    s.AddObject(std::move(b));
    s.AddObject(std::move(c));
    s.AddObject(std::unique_ptr<render::RenderObject>(over));
    // AddObject has also put each probe at the end of the effects list. "over" came last, so
    // pop_back removes exactly that one; otherwise it would be drawn in both passes.
    std::vector<render::RenderObject*> effects = s.effectsAndAuxiliaryObjects;
    effects.pop_back(); // drawn over the UI instead
    s.effectsAndAuxiliaryObjects = effects;
    s.objectsOverUI.push_back(over);
    s.RenderEffectsAndAuxiliaryObjects(1);
    // "a" prepares and is rendered, "b" declines and is skipped after its prepare call, "c" is
    // disabled. The 1 is the view number handed through.
    EXPECT_EQ(log, (std::vector<std::string>{"a.prepare1", "a.render", "b.prepare1"}));
    log.clear();
    s.RenderObjectsOverUI(0);
    EXPECT_EQ(log, (std::vector<std::string>{"over.prepare0", "over.render"}));
    // log is declared after the scene and so is destroyed before it. Deinit releases the probes
    // while the vector they refer to still exists.
    s.Deinit();
}

TEST(SceneRenderingSetup, BillboardHelpersFillTheirSlots) {
    SceneRendering none;
    none.Init(nullptr, nullptr,
              CommandLine("--disable-billboard-object --disable-billboard-sphere-object "
                          "--disable-point-sprite-sphere-object --null-renderer",
                          ""));
    // With the objects switched off, the helpers have nothing to fill and must report false
    // instead of using a null object.
    EXPECT_FALSE(DrawBillboard(none, {}));
    EXPECT_FALSE(DrawBillboardSphere(none, {0, 0, 0}, 1, {1, 1, 1, 1}, false));
    EXPECT_FALSE(DrawPointSpriteSphere(none, {0, 0, 0}, 1, {1, 1, 1, 1}, false));

    SceneRendering s;
    s.Init(nullptr, nullptr, CommandLine("--null-renderer", ""));
    BillboardRequest r;
    r.atlasIndex = 5;
    r.size = 2;
    r.angleDegrees = 90;
    const BillboardRequest list[] = {r, r};
    EXPECT_TRUE(DrawBillboard(s, r));
    EXPECT_TRUE(DrawBillboards(s, list));
    // One entry from the single call plus two from the list: DrawBillboards appends and does not
    // replace.
    ASSERT_EQ(s.billboardObject->entries.size(), 3u);
    EXPECT_NEAR(s.billboardObject->entries[0].params[1], 1.0f, 1e-6); // sin 90 degrees
    EXPECT_TRUE(DrawBillboardSphere(s, {1, 2, 3}, 0.5f, {1, 0, 0, 1}, true));
    EXPECT_TRUE(DrawPointSpriteSphere(s, {1, 2, 3}, 0.5f, {1, 0, 0, 1}, false));
    ASSERT_EQ(s.billboardSphereObject->count, 1u);
    EXPECT_EQ(s.billboardSphereObject->lifetimes[0], 1); // one frame
    EXPECT_EQ(s.pointSpriteSphereObject->count, 1u);
    EXPECT_FALSE(DrawBillboardTexture(s, nullptr, {0, 0, 0}, 1, {1, 1, 1, 1}, 0)); // no texture: nothing
    EXPECT_TRUE(s.billboardTextureObject->entries.empty());
}

TEST(SceneRenderingSetup, PointerPosesFollowTheDevice) {
    render::PreRender pre;
    // Exactly one view exists, so index 0 is the only one that PrepareView can accept; index 3 is
    // tried further down.
    pre.CurrentViews().assign(1, render::ViewRecord{});
    TestVR vr(8, 8, false);
    // The second argument is the hand, and it selects the pose slot: 1 here matches
    // SetPointerPose(1, ...) below. The left pointer starts without a device and has to get one
    // through the signal.
    VRPointerObject right(&pre, 1, &vr, "VRRightPointerObject");
    VRPointerObject left(&pre, 0, nullptr, "VRLeftPointerObject");
    Mat4f pose = Mat4f::Identity();
    // Element 12 is the x translation of a column-major matrix.
    pose.Data()[12] = 2.0f;
    struct Case {
        bool valid;
        bool prepares;
    };
    // The valid pose comes last, so that localToWorld can be checked after the loop.
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        VRTrackedPose tracked;
        tracked.valid = c.valid;
        tracked.matrix = pose;
        vr.SetPointerPose(1, tracked);
        EXPECT_EQ(right.PrepareView(0), c.prepares);
    }
    EXPECT_EQ(right.localToWorld.Data()[12], 2.0f);
    EXPECT_FALSE(right.PrepareView(3)); // no such view
    EXPECT_FALSE(left.PrepareView(0)); // no device
    // The device's life through the two signals: its destruction is announced.
    auto other = std::make_unique<TestVR>(8, 8, false);
    other->SetInitialized(false);
    // Fires the creation signal by hand, as VR::CreateInstance would for a new device.
    VR::OnCreated()(other.get());
    EXPECT_EQ(left.vr, nullptr); // not initialised: ignored
    other->SetInitialized(true);
    VRTrackedPose tracked;
    tracked.valid = true;
    tracked.matrix = pose;
    other->SetPointerPose(0, tracked);
    VR::OnCreated()(other.get());
    EXPECT_EQ(left.vr, other.get());
    EXPECT_TRUE(left.PrepareView(0));
    // The destruction signal carries no argument, so a listener cannot tell which device went.
    // Both pointers therefore drop the device they hold, the right one included, although the
    // device it was built with is still alive.
    other.reset();
    EXPECT_EQ(left.vr, nullptr);
    EXPECT_EQ(right.vr, nullptr);
    EXPECT_FALSE(right.PrepareView(0));
    // The geometry: six indices within four 44-byte vertices spanning one unit along -z.
    EXPECT_EQ(VRPointerObject::Indices(), (std::array<std::uint16_t, 6>{1, 0, 2, 1, 2, 3}));
    EXPECT_EQ(VRPointerObject::Vertices()[2], -1.0f);
    // 44 bytes are 11 floats, so 33 is where vertex 3 starts and + 2 is its z. Vertex 0 lies at z
    // = -1 and vertex 3 at z = 0.
    EXPECT_EQ(VRPointerObject::Vertices()[33 + 2], 0.0f);
}

} // namespace
