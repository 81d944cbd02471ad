// The voxel render object's passes on the front end: which view, target, render flag,
// draw context and material each pass draws with (shadow maps, the main pass and the
// channel passes), and what the front end is left with afterwards. Frames run over the
// sample world's file with the real renderer; a sink notes the front end's state at
// every voxel draw.
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderTarget.h"
#include "SampleWorld.h"
#include "kqRendScene/RAtomTSegmMan.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/OriginEntity.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace yq::studio {
namespace {

// The state flag that tells depth-only drawing from colour drawing: it has to be set at a shadow
// map's draws, and clear at the main pass's draws and after the frame.
constexpr std::uint64_t kDepthPassFlag = 0x20000;

// A copy of the front end's state at one draw, needed because Render puts that state back before
// it returns. The target and material are bare pointers used for identity checks and are not
// owned.
struct DrawNote {
    const render::RenderTargetView* target;
    std::uint32_t view;
    bool depthPass;
    render::DrawPassContext context;
    const render::Material* material;
};

// Stands in for the real voxel drawing. Both kinds of draw end in Note and ignore the ranges and
// matrices they are given, so a note says where and how something was drawn but not what.
class NotingSink : public VoxelDrawSink {
public:
    // The object pointer is held by reference, so the sink reads the fixture's current value at
    // each draw. The context and the note list are held by reference too and must outlive the
    // sink.
    NotingSink(render::PreRender& ctx, const VArezedObject*& object, std::vector<DrawNote>& notes)
        : ctx_(ctx), object_(object), notes_(notes) {}
    bool DrawRanges(render::Material*, std::span<const render::DrawRange>, const Mat4f&) override {
        return Note();
    }
    bool DrawBatch(render::Material*, std::span<const render::DrawRange>, std::span<const AtomDrawRecord>) override {
        return Note();
    }

private:
    bool Note() {
        // The material is the object's current one and not the one passed to the draw, so it shows
        // what the pass selected on the object.
        notes_.push_back({ctx_.currentTargetView, ctx_.currentView, ctx_.TestStateFlags(kDepthPassFlag),
                          ctx_.drawContext, object_ ? object_->currentMaterial : nullptr});
        return true;
    }
    render::PreRender& ctx_;
    const VArezedObject*& object_;
    std::vector<DrawNote>& notes_;
};

// A layered target whose layers are views without resources (the front end takes
// them as targets; nothing is created or drawn).
std::unique_ptr<render::RenderTarget> Layers(const char* name, std::size_t n) {
    auto t = std::make_unique<render::RenderTarget>(name, 16, 16);
    // The views are empty, but each has its own address, and that address is what the tests
    // compare to tell one layer from another.
    t->Views().resize(n);
    return t;
}

// Runs real frames of the sample world with the drawing replaced by a sink. A test picks its
// targets and flags, calls Frames, and then reads the notes of the last frame.
class PassTargets : public ::testing::Test {
protected:
    void SetUp() override {
        object = std::make_unique<VArezedObject>(cl, false);
        observed = object.get();
        // The sink refers to the context, the notes and the observed pointer, so observed is set
        // first. The object owns the sink.
        object->SetDrawSink(std::make_unique<NotingSink>(ctx, observed, notes));
        object->textures.resize(2);
        object->gelmBuffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
        // Just the size is given, 8 MiB; no buffer is created behind it.
        object->gelmBuffer->bytes = std::uint64_t(1) << 23;
        // Four separate materials, so that a pointer comparison tells which one a pass selected.
        object->baseMaterial = std::make_shared<render::Material>();
        object->shadowMaterial = std::make_shared<render::Material>();
        object->intersectionMaterial = std::make_shared<render::Material>();
        object->selectedMaterial = std::make_shared<render::Material>();
        object->currentMaterial = object->baseMaterial.get();
        object->dummyCameraUsed = true;

        // The process id in the name keeps test processes that run side by side from writing to
        // each other's file.
        path = (std::filesystem::temp_directory_path() / ("yq_passes_" + std::to_string(::getpid()) + ".yqvv"))
                   .string();
        std::string error;
        ASSERT_TRUE(sampleworld::WriteSampleWorld(path, error)) << error;
        object->server = true;
        object->rendVars.pbrMode = 0;
        object->rendVars.raGroupingMode = 0;
        YQRendVolume::_YQVVRenderer& r = object->renderer;
        r.Init(&object->rendVars, nullptr);
        const float size[3] = {8192.0f, 8192.0f, 1.0f};
        const std::int32_t seg[3] = {64, 64, 1};
        ASSERT_GE(object->rendVars.renderResources.tsegmMan.AddMat(0, TEXTURE_RGBA8888, size, seg), 0);
        object->rendVars.quadBuffers.SetDefaultParams(64 * 8 * 1024);
        ASSERT_EQ(object->rendVars.quadBuffers.AllocBuffer(64 * 8 * 1024, false), 0);
        // The order matters: the file is opened, its header is loaded, and then the reader is
        // bound to a source and an entity of the renderer. The reader must stay open while that
        // renderer is in use.
        ASSERT_EQ(reader.OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255), 0);
        ASSERT_EQ(reader._LoadFileHeader(false, 0), 0);
        std::int32_t source = -1, entity = -1;
        ASSERT_NE(origin_entity::Bind(r, reader, 1000000, source, entity), nullptr);
        // 64 by 48 differs from the 32 by 24 that UseShadowMaps gives view 0, so a test can see
        // whether the viewport was taken from the restored view list.
        render::ViewportState area = object->viewport;
        area.width = 64;
        area.height = 48;
        object->viewport = area;
        object->dummyPosition = Vec3f(1024.0f, 1500.0f, 4000.0f);
        object->SetContext(&ctx);
        ctx.passTargets.scene = scene.get();
    }
    void TearDown() override {
        // Teardown goes from user to used: the context is detached, the renderer lets go of its
        // entities, then its resources are released, and last the reader is closed and its file
        // removed.
        object->SetContext(nullptr);
        object->renderer.Clear();
        ReleaseRenderResources(object->rendVars.renderResources, object->rendVars.quadBuffers);
        reader.Close();
        // With an error code the removal doesn't throw when the file was never written, as after
        // an early failure in SetUp.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        // The switch is static and would otherwise stay on for later tests.
        VArezedObject::SkipShadowPasses() = false;
    }
    // Shadow maps whose views see what the main camera sees.
    void UseShadowMaps(std::size_t n) {
        // The target, the view records and the state flag stay set after this call, so a test that
        // goes on without shadows has to clear the target pointer and the flag itself.
        shadows = Layers("shadow", n);
        ctx.passTargets.shadowMaps = shadows.get();
        ctx.frameInputs.shadowViews.assign(n, render::ViewRecord{});
        for (render::ViewRecord& v : ctx.frameInputs.shadowViews)
            v.viewport[2] = v.viewport[3] = 16;
        // View 0 gets a size unlike the 16 by 16 of the shadow views, so a viewport left over from
        // a shadow pass would show.
        ctx.CurrentViews()[0].viewport[2] = 32;
        ctx.CurrentViews()[0].viewport[3] = 24;
        ctx.SetStateFlags(0x1);
    }
    // Shadow views over the camera's frustum, corners in metres in the lighting
    // set-up's order (per face: (-1, -1), (1, -1), (1, 1), (-1, 1) in clip space).
    void ShadowRecordsFromTheCamera() {
        Vec3f corners[8];
        // The corners are computed from the current camera, so the dummy camera has to be in place
        // first.
        object->UseDummyCamera();
        object->ViewCameraCorners(corners);
        // Each face is walked in the opposite direction: entry 0 takes camera corner 3 and entry 3
        // takes corner 0, while the second face does the same with 7 to 4. The first four corners
        // stay on one face and the last four on the other.
        static constexpr int kOrder[8] = {3, 2, 1, 0, 7, 6, 5, 4};
        std::array<Vec3f, 8> metres;
        for (int i = 0; i < 8; ++i) {
            const Vec3f& c = corners[kOrder[i]];
            metres[std::size_t(i)] = Vec3f(c.x / 8192.0f, c.y / 8192.0f, c.z / 8192.0f);
        }
        // The records are written for the frame after the current index. Without shadow views the
        // loop does nothing, so Frames can call this in every test.
        for (std::int32_t i = 0; i < std::int32_t(ctx.frameInputs.shadowViews.size()); ++i)
            object->SetViewRecord(object->frameIndex + 1, i, metres, Vec3f());
    }
    // Frames until the sample world is loaded; the notes are those of the last frame.
    void Frames(int n = 6) {
        // Loading is spread over several frames, which is why the default is more than one.
        // Clearing the notes at the start of each pass leaves those of the last frame.
        for (int i = 0; i < n; ++i) {
            notes.clear();
            ++object->frameIndex;
            // Time advances by a fixed 20000 per frame and does not come from a clock, so a run
            // can be repeated exactly.
            object->renderer.StartFrame(object->frameIndex, object->frameIndex * 20000);
            ShadowRecordsFromTheCamera();
            // A failed assertion here leaves this helper but not the test that called it, which
            // then goes on with whatever notes there are.
            ASSERT_TRUE(object->UpdateScene(0));
            // The shadow maps draw at full detail, so the nodes the main camera had
            // loaded are drawn in them too.
            YQRendVolume::RenderPassArr& passes = object->renderer.render.passes;
            // The factor is changed between UpdateScene and Render so that the drawing of this
            // same frame uses it.
            for (std::int32_t s = 0; s < passes.ShadowCount(); ++s)
                passes.GetShadowPass(s).view.lodFactor = 1e-3f;
            ASSERT_TRUE(object->Render());
        }
    }
    // The pass numbers that drew at least once. Many draws of one pass give one entry, and a pass
    // that was set up but drew nothing is missing.
    std::set<std::int32_t> PassesDrawn() const {
        std::set<std::int32_t> out;
        for (const DrawNote& n : notes)
            out.insert(n.context.passIndex);
        return out;
    }

    CommandLine cl;
    render::PreRender ctx;
    std::vector<DrawNote> notes;
    // Declared after the context and the notes, and so destroyed before them, because its sink
    // refers to both.
    std::unique_ptr<VArezedObject> object;
    const VArezedObject* observed = nullptr;
    std::unique_ptr<render::RenderTarget> scene = Layers("scene", 1);
    std::unique_ptr<render::RenderTarget> shadows;
    std::unique_ptr<render::RenderTarget> channels;
    std::string path;
    _PrecompiledRAtomManag reader;
};

TEST_F(PassTargets, ShadowMapsThenTheMainPassEachInItsTargetAndView) {
    UseShadowMaps(3);
    // Compared again after the frames: as many view lists must be popped as were pushed.
    const std::size_t stackDepth = ctx.viewStack.size();
    Frames();
    // Three shadow passes and the main pass.
    EXPECT_EQ(VArezedObject::RenderPassCount(), 4);
    // An assertion, because the loop below would prove nothing about a pass that made no draws.
    ASSERT_EQ(PassesDrawn(), (std::set<std::int32_t>{0, 1, 2, 3}));
    for (const DrawNote& n : notes) {
        const std::int32_t pass = n.context.passIndex;
        EXPECT_TRUE(n.context.active);
        // Shadow passes come first, so their pass number is also the layer and view number: pass 2
        // draws into layer 2 with view 2. The main pass is number 3 here but uses view 0 of its
        // own list.
        if (pass < 3) {
            EXPECT_EQ(n.target, shadows->GetView(std::size_t(pass))) << pass;
            EXPECT_EQ(n.view, std::uint32_t(pass));
            EXPECT_TRUE(n.depthPass);
            EXPECT_EQ(n.context.passKind, 2);
            EXPECT_EQ(n.material, object->shadowMaterial.get());
        } else {
            EXPECT_EQ(n.target, scene->GetView(0));
            EXPECT_EQ(n.view, 0u);
            EXPECT_FALSE(n.depthPass);
            EXPECT_EQ(n.context.passKind, 1);
            EXPECT_EQ(n.material, object->baseMaterial.get());
        }
    }
    // The front end is left on the scene target and view 0 of its own list.
    EXPECT_EQ(ctx.currentTargetView, scene->GetView(0));
    EXPECT_EQ(ctx.currentView, 0u);
    EXPECT_EQ(ctx.viewStack.size(), stackDepth);
    EXPECT_FALSE(ctx.TestStateFlags(kDepthPassFlag));
    EXPECT_FALSE(ctx.drawContext.active);
    // Between passes the draw context is inactive and carries -1, so a later draw can't be taken
    // for one of pass 3.
    EXPECT_EQ(ctx.drawContext.passIndex, -1);
    EXPECT_EQ(object->viewport->width, 32) << "view 0's viewport of the restored list";
    EXPECT_EQ(object->viewport->height, 24);
}

TEST_F(PassTargets, OnlyViewZeroDrawsTheShadowMapsAndSkippedShadowPassesDrawNone) {
    struct Case {
        const char* name;
        std::uint32_t currentView;
        bool skipShadowPasses;
        // The expected numbers differ because the two cases leave the shadow maps out in different
        // ways. From view 1 the three shadow passes still hold numbers 0 to 2 and the main pass is
        // 3; with the switch on they take no number and the main pass is 0.
        std::set<std::int32_t> passes;
    } cases[] = {
        {"view 1", 1, false, {3}},
        {"shadow passes skipped", 0, true, {0}},
    };
    for (const Case& c : cases) {
        UseShadowMaps(3);
        // View 1 has to exist before it is made current.
        ctx.CurrentViews().resize(2);
        ctx.currentView = c.currentView;
        VArezedObject::SkipShadowPasses() = c.skipShadowPasses;
        Frames();
        EXPECT_EQ(PassesDrawn(), c.passes) << c.name;
        for (const DrawNote& n : notes) {
            EXPECT_EQ(n.context.passKind, 1) << c.name;
            EXPECT_FALSE(n.depthPass) << c.name;
            EXPECT_EQ(n.material, object->baseMaterial.get()) << c.name;
        }
        // The frame must hand back the view it was started with, not simply view 0.
        EXPECT_EQ(ctx.currentView, c.currentView == 1 ? 1u : 0u) << c.name;
        ctx.currentView = 0;
    }
}

TEST_F(PassTargets, WithoutShadowsTheMainPassDrawsWhereTheFrameIs) {
    // The test selects the target itself. Without shadow maps or channels the main pass is
    // expected to draw to whatever is selected.
    ctx.SetRenderTarget(scene->GetView(0));
    Frames();
    EXPECT_EQ(VArezedObject::RenderPassCount(), 1);
    ASSERT_EQ(PassesDrawn(), (std::set<std::int32_t>{0}));
    for (const DrawNote& n : notes) {
        EXPECT_EQ(n.target, scene->GetView(0));
        EXPECT_EQ(n.context.passKind, 1);
    }
}

TEST_F(PassTargets, AHiddenSceneIsNotDrawn) {
    UseShadowMaps(2);
    ctx.renderSkipFlag = true;
    // Starting without a target makes any switch visible, since a hidden scene must leave the
    // selection as it was.
    ctx.SetRenderTarget(nullptr);
    // Frames also requires UpdateScene and Render to succeed, so a skipped scene is not reported
    // as a failure.
    Frames();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(ctx.currentTargetView, nullptr) << "no target switched";
    ctx.renderSkipFlag = false;
    // One frame is enough, because the hidden frames before it already updated the scene.
    Frames(1);
    EXPECT_FALSE(notes.empty());
}

TEST_F(PassTargets, ChannelPassesDrawIntoTheirLayersWhileTheChannelIsVisible) {
    struct Case {
        float opacity;
        bool shadows;
        // An opacity of 0.005 is not zero but still counts as invisible, so the channel's pass
        // draws nothing. The third case adds shadow maps, which must change neither the pass count
        // nor the layer drawn to.
        bool drawn;
    } cases[] = {{1.0f, false, true}, {0.005f, false, false}, {1.0f, true, true}};
    for (const Case& c : cases) {
        // One channel needs two layers: layer 0 is for the composite and channel 0 draws into
        // layer 1.
        channels = Layers("Channel rendertarget", 2);
        ctx.passTargets.channels = channels.get();
        if (c.shadows)
            UseShadowMaps(2);
        // The sample world's one entity is channel 0, shown by "alpha-channel-2".
        YQLog::Get().SetValue("alpha-channel-2", c.opacity);
        Frames();
        // The log is shared by the process, so the opacity is set to zero before the checks, where
        // a failed one can't leave the channel visible.
        YQLog::Get().SetValue("alpha-channel-2", 0.0f);
        EXPECT_EQ(VArezedObject::RenderPassCount(), 1);
        EXPECT_EQ(ctx.passTargets.channelsWanted, 1);
        EXPECT_EQ(object->renderer.render.passes.ShadowCount(), 0) << "channel passes have no shadow maps";
        EXPECT_EQ(!notes.empty(), c.drawn) << c.opacity;
        for (const DrawNote& n : notes) {
            EXPECT_EQ(n.target, channels->GetView(1));
            EXPECT_EQ(n.context.passIndex, 0);
            EXPECT_EQ(n.context.passKind, 1);
        }
        EXPECT_EQ(ctx.currentTargetView, channels->GetView(0)) << "the composite's layer is selected afterwards";
        // Undoes UseShadowMaps, so that the next case starts without shadows.
        ctx.ClearStateFlags(0x1);
        ctx.passTargets.shadowMaps = nullptr;
    }
    // Channels off again: every entity is drawn in the main pass.
    ctx.passTargets.channels = nullptr;
    ctx.SetRenderTarget(scene->GetView(0));
    Frames(2);
    EXPECT_EQ(PassesDrawn(), (std::set<std::int32_t>{0}));
    // All bits set means that the entity belongs to whatever pass there is; a mask left over from
    // the channel passes would keep it out of some.
    EXPECT_EQ(object->renderer.GetEntity(0)->passMask, ~std::uint64_t{0});
}

// An object thumbnail pictures its entity alone: with a solo entity every other
// entity leaves every pass (the main pass, the shadow maps and the channel passes).
TEST_F(PassTargets, ShownShadowFrustumsAreDrawnInTheirPassColours) {
    // A debug drawer that keeps the lines it is given. It stores just the colour at the start of a
    // line and drops the end colour and the width.
    struct LineLog final : YQRendVolume::DebugDraw {
        struct Line {
            Vec3f a, b;
            float colour[4];
        };
        std::vector<Line> lines;
        void Line(const float from[3], const float to[3], const float fromColour[4], const float*, float,
                  std::uint32_t) override {
            lines.push_back({Vec3f(from[0], from[1], from[2]), Vec3f(to[0], to[1], to[2]),
                             {fromColour[0], fromColour[1], fromColour[2], fromColour[3]}});
        }
    };
    auto owned = std::make_unique<LineLog>();
    // The reference is taken before the object takes ownership and is valid until debugDraw is
    // reset at the end of the test.
    LineLog& log = *owned;
    object->renderer.debugDraw = std::move(owned);
    UseShadowMaps(3);
    ShadowRecordsFromTheCamera();
    Vec3f corners[8];
    object->ViewCameraCorners(corners); // world units, as the shadow passes hold them
    // The passes are set up directly, without a frame, because the frustum lines are issued at
    // this step and not by the drawing.
    object->SetupRenderPasses(0);
    EXPECT_TRUE(log.lines.empty()) << "off by default";

    object->uiSettings.showShadowMapsFrustums = true;
    object->SetupRenderPasses(0);
    // A frustum has four edges on each of its two faces and four between them, so three passes
    // give 36 lines.
    ASSERT_EQ(log.lines.size(), 36u) << "twelve edges per shadow pass";
    const auto nearCorner = [&](const Vec3f& p) {
        for (const Vec3f& c : corners) {
            // The corners went to metres and back, so the tolerance grows with their size: a
            // largest component of 20000 allows 20 units. The floor of 1 keeps it above zero near
            // the origin.
            const float tolerance = 1e-3f * std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z), 1.0f});
            if (std::fabs(p.x - c.x) <= tolerance && std::fabs(p.y - c.y) <= tolerance &&
                std::fabs(p.z - c.z) <= tolerance)
                return true;
        }
        return false;
    };
    for (std::size_t k = 0; k < log.lines.size(); ++k) {
        const int pass = int(k / 12);
        const auto& l = log.lines[k];
        EXPECT_EQ(l.colour[0], float(pass & 1)) << k;
        EXPECT_EQ(l.colour[1], float((pass >> 1) & 1)) << k;
        EXPECT_EQ(l.colour[2], float((pass >> 2) & 1)) << k;
        EXPECT_TRUE(nearCorner(l.a) && nearCorner(l.b)) << k;
    }
    object->renderer.debugDraw.reset();
    ctx.passTargets.shadowMaps = nullptr;
    ctx.ClearStateFlags(0x1);
}

TEST_F(PassTargets, ASoloEntityIsTheOnlyOneDrawn) {
    struct Case {
        const char* name;
        // -1 means no solo entity. The world holds just entity 0, so 7 names none that exists and
        // leaves nothing to draw.
        std::int32_t solo;
        bool shadows;
        bool channelPasses;
        bool drawn;
    } cases[] = {
        {"every entity", -1, false, false, true},
        {"the sample world alone", 0, false, false, true},
        {"another entity alone", 7, false, false, false},
        {"another entity alone, with shadow maps", 7, true, false, false},
        {"another entity alone, in channels", 7, false, true, false},
        {"the sample world alone, in channels", 0, false, true, true},
    };
    for (const Case& c : cases) {
        // An earlier channel case leaves a channel layer selected, so the scene target is chosen
        // again for each case.
        ctx.SetRenderTarget(scene->GetView(0));
        if (c.shadows)
            UseShadowMaps(2);
        if (c.channelPasses) {
            channels = Layers("Channel rendertarget", 2);
            ctx.passTargets.channels = channels.get();
            // The channel is made fully visible, so that an empty frame can be put down to the
            // solo entity and not to the opacity.
            YQLog::Get().SetValue("alpha-channel-2", 1.0f);
        }
        object->soloEntity = c.solo;
        Frames();
        EXPECT_EQ(!notes.empty(), c.drawn) << c.name;
        // The mask is compared with zero and not with all bits, because in the channel case a
        // drawn entity need not belong to every pass.
        EXPECT_EQ(object->renderer.GetEntity(0)->passMask != 0, c.drawn) << c.name;
        object->soloEntity = -1;
        YQLog::Get().SetValue("alpha-channel-2", 0.0f);
        ctx.passTargets.channels = nullptr;
        ctx.passTargets.shadowMaps = nullptr;
        ctx.ClearStateFlags(0x1);
    }
    // Without a solo entity everything is drawn again.
    ctx.SetRenderTarget(scene->GetView(0));
    Frames(2);
    EXPECT_FALSE(notes.empty());
    EXPECT_EQ(object->renderer.GetEntity(0)->passMask, ~std::uint64_t{0});
}

} // namespace
} // namespace yq::studio
