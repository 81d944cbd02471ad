// Material draws through the pre-render context and the default draw of a render
// object: the pipeline is bound for the geometry (its stream layouts part of the
// key), the whole geometry is drawn in the current view's viewport inside a debug
// region named after the object, and invisible objects record nothing.

#include "Core/Asset/Asset.h"
#include "Render/Effect.h"
#include "Render/ImmediateFactory.h"
#include "Render/MemoryEffectAccess.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/RenderObject.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace yq::render {
namespace {

using Access = test::MemoryEffectAccess;

// The back end's queries as the draw recording uses them: every buffer is found
// and every pipeline has an empty constant layout.
class Queries : public ResourceQueries {
public:
    explicit Queries(test::ImmediateFactory& f) : factory(f) {}
    ResourceHandle FindBuffer(std::uint64_t) override { return factory.Make(); }
    ResourceHandle FindTexture(std::uint64_t) override { return factory.Make(); }
    ResourceHandle FindSampler(std::uint64_t) override { return factory.Make(); }
    std::shared_ptr<const PipelineBase> GetPipeline(const ResourceHandle&) override { return nullptr; }
    bool IsPixelFormatSupported(PixelFormat) const override { return true; }
    bool GetBufferDesc(const ResourceHandle&, BufferDesc&) override { return false; }
    bool GetTextureDesc(const ResourceHandle&, TextureDescRecord&) override { return false; }
    bool GetShaderDesc(const ResourceHandle&, ShaderInfo&) override { return false; }
    bool GetSamplerDesc(const ResourceHandle&, SamplerParams&) override { return false; }
    bool ValidatePipelineResources(const PipelineRecord&) override { return true; }
    bool IsRenderTargetValid(const ResourceHandle&) override { return false; }
    bool GetRenderTargetDesc(const ResourceHandle&, RenderTargetDesc&, std::vector<ResourceHandle>&,
                             std::uint64_t&) override {
        return false;
    }
    std::shared_ptr<const PipelineConstantLayout> GetPipelineConstantLayout(const ResourceHandle& h) override {
        return h.IsValid() ? std::make_shared<PipelineConstantLayout>() : nullptr;
    }
    test::ImmediateFactory& factory;
};

const std::vector<VertexElement> kMesh = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}};

struct Fixture {
    Fixture() {
        SetEffectAssetAccess(access);
        factory.records = true; // recorded into the (fallback) frame
        ctx.resourceFactory = &factory;
        ctx.drawResourceProvider = &queries;
        ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
        effect.name = "fx";
        effect.shaderFiles[ShaderType::Vertex].id = access->Add(kShaderFileType)->id;
        effect.shaderFiles[ShaderType::Fragment].id = access->Add(kShaderFileType)->id;
        effect.InitAfterLoad();
    }
    ~Fixture() {
        ctx.SetDeviceState(nullptr);
        ctx.drawResourceProvider = nullptr;
        ctx.resourceFactory = nullptr;
        SetEffectAssetAccess(nullptr);
    }
    RecordedFrame& Frame() { return ctx.frameRecorder.GetActive().Builder().frame; }
    std::shared_ptr<Access> access = std::make_shared<Access>();
    test::ImmediateFactory factory;
    Queries queries{factory};
    PreRender ctx;
    Effect effect;
};

class Box : public RenderObject {
public:
    Box(PreRender& ctx, VertexBuffer* g) : RenderObject(ctx), geometry(g) {}
    const VertexBuffer* GetVertexBuffer() override { return geometry; }
    VertexBuffer* geometry;
};

TEST(RenderObjectTest, DefaultDrawRecordsTheWholeGeometryInTheCurrentView) {
    Fixture fx;
    VertexBuffer vb(fx.ctx, "box");
    ASSERT_EQ(vb.AddDataStream(72, 12, ResourceUsage::Static, false, false, kMesh, nullptr), 0);
    ASSERT_TRUE(vb.AddIndexStream(12, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static, nullptr));
    fx.ctx.debugMarkers = true;
    fx.ctx.CurrentViews()[0].viewport[2] = 300;
    fx.ctx.CurrentViews()[0].viewport[3] = 200;

    Box box(fx.ctx, &vb);
    box.name = "crate";
    box.effect = &fx.effect;
    const std::size_t before = fx.Frame().operations.size();
    EXPECT_TRUE(box.Render());
    const RecordedFrame& f = fx.Frame();
    ASSERT_EQ(f.operations.size(), before + 3);
    EXPECT_EQ(f.operations[before].kind, std::uint32_t(FrameOperationKind::DebugRegionBegin));
    EXPECT_EQ(f.operations[before + 1].kind, std::uint32_t(FrameOperationKind::Draw));
    EXPECT_EQ(f.operations[before + 2].kind, std::uint32_t(FrameOperationKind::DebugRegionEnd));
    const DrawView d = f.draws[f.operations[before + 1].tableIndex];
    EXPECT_EQ(d.ranges[0].count, 6u) << "the index count of an indexed geometry";
    EXPECT_EQ(d.viewport.width, 300);
    EXPECT_EQ(box.viewport->height, 200);
    EXPECT_NE(d.index.buffer, 0u);
    // The pipeline was made for the geometry's stream layout.
    ASSERT_EQ(fx.factory.pipelines.size(), 1u);
    ASSERT_EQ(fx.factory.pipelines[0].desc.vertexLayouts.size(), 1u);
    EXPECT_EQ(fx.factory.pipelines[0].desc.vertexLayouts[0].stride, 12u);

    box.enabled = false;
    EXPECT_TRUE(box.Render());
    EXPECT_EQ(f.operations.size(), before + 3);
    Box empty(fx.ctx, nullptr);
    EXPECT_TRUE(empty.Render());
    EXPECT_EQ(f.operations.size(), before + 3);

    EXPECT_TRUE(box.PrepareView(0));
    EXPECT_EQ(box.viewport->width, 300);
    EXPECT_FALSE(box.PrepareView(1)) << "no second view";
    EXPECT_FALSE(box.PrepareView(-1)) << "a negative index names no view";
}

TEST(RenderObjectTest, GeometryDrawsAndLayoutsKeyThePipelines) {
    Fixture fx;
    VertexBuffer plain(fx.ctx, "plain");
    ASSERT_EQ(plain.AddDataStream(120, 12, ResourceUsage::Static, false, false, kMesh, nullptr), 0);
    const Mat4f identity = Mat4f::Identity();
    ASSERT_TRUE(fx.ctx.DrawGeometry(plain, &fx.effect, identity));
    const RecordedFrame& f = fx.Frame();
    ASSERT_EQ(f.draws.size(), 1u);
    EXPECT_EQ(f.draws[0].ranges[0].count, 10u) << "the vertex count without an index stream";

    // Another layout is another pipeline; the same layout in another buffer is not.
    VertexBuffer wide(fx.ctx, "wide");
    std::vector<VertexElement> two = kMesh;
    two.push_back({GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 12, false});
    ASSERT_EQ(wide.AddDataStream(240, 24, ResourceUsage::Static, false, false, two, nullptr), 0);
    ASSERT_TRUE(fx.ctx.DrawGeometry(wide, &fx.effect, identity));
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);
    VertexBuffer same(fx.ctx, "same");
    ASSERT_EQ(same.AddDataStream(36, 12, ResourceUsage::Static, false, false, kMesh, nullptr), 0);
    ASSERT_TRUE(fx.ctx.DrawGeometry(same, &fx.effect, identity));
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);
    EXPECT_EQ(f.draws[2].pipeline, f.draws[0].pipeline);

    fx.ctx.drawsSuspended = true;
    EXPECT_FALSE(fx.ctx.DrawGeometry(plain, &fx.effect, identity));
    fx.ctx.drawsSuspended = false;
    fx.ctx.drawResourceProvider = nullptr;
    EXPECT_FALSE(fx.ctx.DrawGeometry(plain, &fx.effect, identity)) << "nothing to record through";
}

TEST(RenderObjectTest, NoFrameOnAnImmediateBackEndDrawsNothingButSucceeds) {
    Fixture fx;
    fx.factory.records = false;
    VertexBuffer vb(fx.ctx, "vb");
    ASSERT_EQ(vb.AddDataStream(36, 12, ResourceUsage::Static, false, false, kMesh, nullptr), 0);
    EXPECT_TRUE(fx.ctx.DrawGeometry(vb, &fx.effect, Mat4f::Identity()));
    EXPECT_FALSE(fx.ctx.frameRecorder.HasFallback());
    EXPECT_TRUE(fx.ctx.ClearRenderTarget(nullptr, RTAttachmentColor0, nullptr));

    // Batches need a frame to record into; capturing without a begun batch leaves
    // a cleared record.
    ObjectConstantCaptureState state;
    state.begun = true;
    Material material;
    EXPECT_FALSE(fx.ctx.BeginObjectConstantBatch(vb, &material, Mat4f::Identity(), {}, state));
    EXPECT_FALSE(state.begun);
    ObjectConstants out;
    out.blockCount = 3;
    EXPECT_FALSE(fx.ctx.RecordBatchedObjectConstants(state, Mat4f::Identity(), {}, out));
    EXPECT_EQ(out.blockCount, 0u);
}

// A material whose effect asset holds the fixture's effect, as a loaded effect asset
// carries it (a shared object under the effect type).
struct EffectMaterial {
    explicit EffectMaterial(Effect& e) {
        type.id = kEffectType;
        type.destroy = [](void* p) { delete static_cast<std::shared_ptr<void>*>(p); };
        asset->type = kEffectType;
        asset->value.SetTypeRecord(&type);
        asset->value.SetHeapPtr(new std::shared_ptr<void>(&e, [](void*) {}));
        material.effect.asset = asset;
    }
    ~EffectMaterial() { material.effect.asset.reset(); }
    YQTypeInfo type;
    std::shared_ptr<Asset> asset = std::make_shared<Asset>();
    Material material;
};

// The caller word of a draw reaches the recorded draw unchanged, for the back end's
// draw to read: the identity-transform draw passes the caller's, every other material
// draw 0. Draws that differ only in it keep their own words.
TEST(RenderObjectTest, TheCallerWordGoesUnchangedIntoTheRecordedDraw) {
    Fixture fx;
    VertexBuffer vb(fx.ctx, "atoms");
    ASSERT_EQ(vb.AddDataStream(36, 12, ResourceUsage::Static, false, false, kMesh, nullptr), 0);
    EffectMaterial m(fx.effect);
    ASSERT_EQ(m.material.GetEffect(), &fx.effect);
    DrawRange range;
    range.count = 3;
    const std::uint64_t words[] = {0xfedcba9876543210ull, 1ull, 0xfedcba9876543210ull, 0ull, ~0ull};
    for (std::uint64_t w : words)
        ASSERT_TRUE(fx.ctx.DrawRangesIdentity(vb, &m.material, {&range, 1}, w, 0));
    ASSERT_TRUE(fx.ctx.DrawRanges(vb, &m.material, {&range, 1}, Mat4f::Identity(), 0));
    const RecordedFrame& f = fx.Frame();
    ASSERT_EQ(f.draws.size(), std::size(words) + 1);
    for (std::size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(f.draws[i].callerWord, words[i]) << "draw " << i;
    EXPECT_EQ(f.draws[std::size(words)].callerWord, 0u) << "a draw with a transform passes 0";
}

// Recording a render atom's object constants adds the pipeline's preparation and the
// recording itself to the frame's Prepare and Record timers; a refused atom (no
// pipeline while draws are suspended) adds nothing.
TEST(RenderObjectTest, ObjectConstantsAddToThePrepareAndRecordTimers) {
    Fixture fx;
    VertexBuffer vb(fx.ctx, "atom");
    ASSERT_EQ(vb.AddDataStream(36, 12, ResourceUsage::Static, false, false, kMesh, nullptr), 0);
    EffectMaterial m(fx.effect);
    ASSERT_EQ(m.material.GetEffect(), &fx.effect);
    fx.ctx.frameIndex = 0x5eed0001;
    const AtomTimings& t = PublishAtomTimings(fx.ctx.frameIndex); // this frame's sums, from zero
    ASSERT_EQ(t.prepare, 0);
    ASSERT_EQ(t.record, 0);
    ObjectConstants out;
    fx.ctx.RecordObjectConstants(vb, &m.material, Mat4f::Identity(), out);
    const double prepare = t.prepare, record = t.record;
    EXPECT_GT(prepare, 0) << "the pipeline was bound and timed";
    EXPECT_GT(record, 0) << "the recording was timed";
    fx.ctx.drawsSuspended = true;
    EXPECT_FALSE(fx.ctx.RecordObjectConstants(vb, &m.material, Mat4f::Identity(), out));
    EXPECT_EQ(t.prepare, prepare);
    EXPECT_EQ(t.record, record);
    fx.ctx.drawsSuspended = false;
}

// What moves a watcher's revision: each changing write of a watched field of an object
// it watches (-0 over 0 included), the object's end and a change of its context; not
// a write of the same bytes, not a change of an object nobody (or someone else)
// watches, and nothing once the watcher cleared its places.
TEST(RenderObjectTest, WatchedPlacesMoveOnEveryChangeOfAWatchedObjectAndOnNothingElse) {
    Fixture fx;
    auto a = std::make_unique<Box>(fx.ctx, nullptr);
    Box b(fx.ctx, nullptr);
    Box other(fx.ctx, nullptr);
    struct Switches {
        Watched<bool> on = false;
        Watched<float> level = 0.0f;
        Watched<std::shared_ptr<int>> shared;
        Watched<std::vector<RenderObject*>> list;
    } switches;
    WatchedPlaces watch, second;
    ASSERT_TRUE(watch.Add(a.get(), sizeof(Box)));
    ASSERT_TRUE(watch.Add(&b, sizeof(Box)));
    ASSERT_TRUE(watch.Add(&switches, sizeof switches));
    ASSERT_TRUE(second.Add(&other, sizeof(Box)));
    ViewportState half;
    half.width = 8;
    auto same = std::make_shared<int>(1);
    switches.shared = same;
    struct Case {
        const char* what;
        std::function<void()> write;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"enabled off", [&] { a->enabled = false; }, true},
        {"enabled off again", [&] { a->enabled = false; }, false},
        {"viewport", [&] { b.viewport = half; }, true},
        {"the same viewport", [&] { b.viewport = half; }, false},
        {"scissor on", [&] { b.scissorEnabled = true; }, true},
        {"scissor", [&] { b.scissor = half; }, true},
        {"a view's viewport taken", [&] { b.TakeViewport(fx.ctx.CurrentViews()[0]); }, true},
        {"the same view taken", [&] { b.TakeViewport(fx.ctx.CurrentViews()[0]); }, false},
        {"a switch", [&] { switches.on = true; }, true},
        {"-0 over 0", [&] { switches.level = -0.0f; }, true},
        {"the same -0", [&] { switches.level = -0.0f; }, false},
        {"the same shared object", [&] { switches.shared = same; }, false},
        {"another shared object", [&] { switches.shared = std::make_shared<int>(1); }, true},
        {"a list made", [&] { switches.list = std::vector<RenderObject*>{&b, &other}; }, true},
        {"the same list again", [&] { switches.list = std::vector<RenderObject*>{&b, &other}; }, false},
        {"the list reordered", [&] { switches.list = std::vector<RenderObject*>{&other, &b}; }, true},
        {"a member dropped", [&] { switches.list = std::vector<RenderObject*>{&other}; }, true},
        {"a member in its place", [&] { switches.list = std::vector<RenderObject*>{&b}; }, true},
        {"the same context", [&] { a->SetContext(&fx.ctx); }, false},
        {"no context", [&] { a->SetContext(nullptr); }, true},
        {"an object another watches", [&] { other.enabled = false; }, false},
        {"the object's end", [&] { a.reset(); }, true},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = watch.Revision();
        c.write();
        EXPECT_EQ(watch.Revision() != before, c.moves) << c.what;
    }
    EXPECT_NE(second.Revision(), std::uint64_t(1)) << "its own object's change moved the other watcher";
    Box unwatched(fx.ctx, nullptr);
    const std::uint64_t before = watch.Revision();
    unwatched.enabled = false;
    unwatched.viewport = half;
    watch.Clear();
    b.enabled = false;
    switches.on = false;
    EXPECT_EQ(watch.Revision(), before) << "an unwatched object or a cleared watch moved it";
}

} // namespace
} // namespace yq::render
