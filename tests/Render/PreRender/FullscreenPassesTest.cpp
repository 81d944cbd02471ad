// Fullscreen passes recorded by the front end against a factory that reserves
// creations into the frame: the per-kind pipeline cache and its states, the target
// checks, each member's checks, passes, labels and constants, SSAO with its noise
// texture and composites, and the UI window pass's refusals.

#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <tuple>

namespace yq::render {
namespace {

// A view with only its viewport set (the passes read nothing else of it).
ViewRecord ViewAt(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    ViewRecord v;
    v.viewport[0] = x;
    v.viewport[1] = y;
    v.viewport[2] = width;
    v.viewport[3] = height;
    return v;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Resource states the test sets per id; new ids start in `initial`.
class StateOwner : public ResourceSlotOwner {
public:
    // The comma operator counts the reference and then yields true, so taking a reference never
    // fails here.
    bool AddRef(std::uint64_t id) override { return ++refs[id], true; }
    void Release(std::uint64_t id) override { --refs[id]; }
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    // Looks up with find because operator[] cannot be used in a const method and would add an
    // entry.
    ResourceState GetState(std::uint64_t id) const override {
        auto it = states.find(id);
        return it == states.end() ? initial : it->second;
    }
    // Read at query time, not when an id is made. Changing it therefore changes the state of
    // existing ids that have no entry in `states`, not just of those made afterwards.
    ResourceState initial = ResourceState::Ready;
    std::map<std::uint64_t, ResourceState> states;
    std::map<std::uint64_t, int> refs;
};

// The Reserve methods hand out new handles, and those for pipelines and textures also keep the
// request for inspection. The Enqueue methods return an invalid handle, so a pass that took that
// route would get nothing usable.
class Factory : public ResourceFactory {
public:
    // Slot numbers count up from 0 with generation 1. SetAll relies on exactly this to rebuild the
    // ids of everything made so far.
    ResourceHandle Make() {
        const std::uint64_t id = MakeSlotId(next++, 1);
        ++owner->refs[id];
        return ResourceHandle(id, 1, owner);
    }
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord&) override { return Make(); }
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord&) override { return Make(); }
    ResourceHandle ReservePipeline(const PipelineRecord& r) override {
        pipelines.push_back(r.desc);
        return Make();
    }
    // Set to false, the factory presents itself as one that creates at once. Fullscreen pipelines
    // and UI windows must then be refused.
    bool RecordsCreations() const override { return records; }
    ResourceHandle ReserveBuffer(const BufferDesc&) override { return Make(); }
    ResourceHandle ReserveTexture(const TextureCreateRecord& r) override {
        textures.push_back(r);
        return Make();
    }
    ResourceHandle ReserveShader(ShaderType, std::string_view) override { return failShaders ? ResourceHandle{} : Make(); }
    ResourceHandle ReserveSampler(const SamplerParams&) override { return Make(); }
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&&) override { return {}; }
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&&) override { return {}; }
    ResourceHandle EnqueuePipeline(PipelineRecord&&) override { return {}; }
    ResourceHandle EnqueueTexture(TextureCreateRecord&&) override { return {}; }
    ResourceHandle EnqueueShader(ShaderRecord&&) override { return {}; }
    ResourceHandle EnqueueBuffer(BufferCreateRecord&&) override { return {}; }
    ResourceHandle EnqueueSampler(SamplerCreateRecord&&) override { return {}; }

    std::shared_ptr<StateOwner> owner = std::make_shared<StateOwner>();
    std::uint32_t next = 0;
    bool records = true;
    bool failShaders = false;
    std::vector<PipelineDesc> pipelines;
    std::vector<TextureCreateRecord> textures;
};

// Grants each request at once and numbers the tickets from 1, so a granted ticket is never 0.
class Source : public FrameSource {
public:
    int SubmitRequest(const FrameRequest& data, FrameRequest& request) override {
        request = data;
        request.ticket = ++ticket;
        return Granted;
    }
    void ReleaseRequest(FrameRequest& request) override { request.ticket = 0; }
    std::unique_ptr<RecordedFrame> TakeShell() override { return nullptr; }
    std::uint64_t ticket = 0;
};

struct Attachment {
    std::uint64_t bit;
    PixelFormat format;
    std::uint32_t mips = 1;
};

// Opens a real frame through the recorder, so the members run against the same state checks as in
// use. The factory and the source are held by address.
class FullscreenPassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.resourceFactory = &factory;
        // The request has to be granted before the frame can start, and both calls use the same
        // three numbers.
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(source, 1, 1, 1));
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(1, 1, 1));
    }
    // Shuts down while the factory and the source still exist. They are declared before `ctx`, so
    // they are also destroyed after it.
    void TearDown() override {
        ctx.Shutdown();
        ctx.frameRecorder.Shutdown();
    }
    // Each attachment gets its own texture, one layer and the size of the whole target. Only the
    // format and the mip count vary, because those are what the target checks look at.
    RenderTargetView Target(std::uint32_t w, std::uint32_t h, std::vector<Attachment> list) {
        RenderTargetView v;
        v.handle = factory.Make();
        v.width = w;
        v.height = h;
        for (const Attachment& a : list) {
            RenderTargetAttachment at;
            at.attachment = a.bit;
            at.texture = factory.Make();
            at.desc.type = TextureType::Texture2D;
            at.desc.format = a.format;
            at.desc.width = w;
            at.desc.height = h;
            at.desc.layers = 1;
            at.desc.mipLevels = a.mips;
            v.attachmentMask |= a.bit;
            v.attachments.push_back(at);
        }
        return v;
    }
    // Carries what the members may ask for: a colour, the second colour attachment that the
    // reflection pass needs, and depth with stencil. Cases that leave one of them out build their
    // target by hand.
    RenderTargetView SceneTarget(std::uint32_t w = 64, std::uint32_t h = 32) {
        return Target(w, h,
                      {{RTAttachmentColor0, PixelFormat::RGBA8888},
                       {RTAttachmentColor1, PixelFormat::RGBA8888},
                       {RTAttachmentDepthAndStencil, PixelFormat::Depth24Stencil8}});
    }
    RecordedFrame& Frame() { return ctx.frameRecorder.GetActive().Builder().frame; }
    std::size_t Passes() { return Frame().fullscreenPasses.size(); }
    // Uses at(), so a wrong index throws instead of reading outside the list.
    const FullscreenPassDesc& PassAt(std::size_t i) { return Frame().fullscreenPasses.at(i); }
    // Makes every pipeline and texture created so far ready (or another state).
    void SetAll(ResourceState s) {
        // Writes an explicit entry for each id, and such an entry wins over `initial` from then
        // on. Ids made later still follow `initial`.
        for (std::uint32_t i = 0; i < factory.next; ++i)
            factory.owner->states[MakeSlotId(i, 1)] = s;
    }

    Factory factory;
    Source source;
    PreRender ctx;
    const ShaderPair shaders{"void main() {}", "out vec4 c; void main() { c = vec4(1.0); }"};
};

// A settled pipeline is what the look-up would give, and the count of slot writes
// stands only while no slot changed: both checked against the look-up itself and the
// slot's contents after each step of a slot's life.
TEST_F(FullscreenPassesTest, SettledPipelineIsTheLookUpsAnswerWhileNoSlotIsWritten) {
    factory.owner->initial = ResourceState::Pending;
    // Together the two texts may have at most this many bytes, so this one text with a
    // single-letter partner is one byte over.
    const std::string big(kMaxFullscreenSourceBytes, 'x');
    const auto ready = [&] { SetAll(ResourceState::Ready); };
    const auto failed = [&] { SetAll(ResourceState::Failed); };
    const auto none = [] {};
    // `before` runs first, then the settled state is read, then the look-up is made. `settled`
    // describes the moment between them.
    struct Step {
        std::function<void()> before;
        std::string_view vertex, fragment;
        bool settled; // whether the slot is settled for these texts before the look-up
    };
    // The rows run in order on one slot, so each depends on those above it. A pipeline that has
    // just become ready is not settled yet, because the look-up itself still has to move it from
    // pending to current. Replacing the kept texts with "v", "h" makes the present pipeline the
    // settled answer for them without a new request.
    const std::vector<Step> steps = {
        {none, "v", "f", false},  // nothing made yet
        {none, "v", "f", false},  // made, pending
        {ready, "v", "f", false}, // ready: this look-up promotes it
        {none, "v", "f", true},   // current, nothing pending
        {none, "v", "g", false},  // other texts: a new pipeline is asked for
        {none, "v", "g", false},  // pending
        {ready, "v", "g", false}, // promoted
        {none, "v", "g", true},
        {none, "", "g", false},                   // an empty text
        {none, std::string_view(big), "g", false}, // too long
        {[&] { ctx.SetFullscreenPipelineSources(FullscreenPassKind::Fxaa, "v", "h"); }, "v", "h", true},
        {none, "v", "k", false},   // a new pipeline asked for
        {failed, "v", "k", false}, // it failed: this look-up drops it
        {none, "v", "k", true},    // the current one stays, with the texts kept
    };
    const auto slot = [&] {
        // The slot at index 3 belongs to Fxaa.
        const FullscreenPipelineSlot& s = ctx.FullscreenPipelines()[3];
        return std::tuple(s.current.GetId(), s.pending.GetId(), s.vertexSource, s.fragmentSource);
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // Both snapshots are taken before `before` runs, so a slot change made by the step's own
        // preparation must be counted as well.
        const auto slotBefore = slot();
        const std::uint64_t writesBefore = ctx.FullscreenPipelineWrites();
        step.before();
        const ShaderPair pair{step.vertex, step.fragment};
        // Has to be asked before the look-up, which may itself promote, drop or request a pipeline
        // and so change the answer.
        const ResourceHandle* settled = ctx.SettledFullscreenPipeline(FullscreenPassKind::Fxaa, pair);
        const ResourceHandle& got = ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, step.vertex, step.fragment);
        EXPECT_EQ(settled != nullptr, step.settled) << "step " << i;
        if (settled) {
            // Compares addresses, not ids: both calls must return the very same handle object.
            EXPECT_EQ(settled, &got) << "step " << i;
            EXPECT_TRUE(got.IsValid()) << "step " << i;
            EXPECT_EQ(ctx.SettledFullscreenPipeline(FullscreenPassKind::Fxaa, pair), settled) << "step " << i;
        }
        // Checked in one direction: an unchanged count promises an unchanged slot. A counted write
        // that leaves the slot as it was would be acceptable.
        if (ctx.FullscreenPipelineWrites() == writesBefore) {
            EXPECT_EQ(slot(), slotBefore) << "the slot changed without a write counted; step " << i;
        }
        // Another kind's slot is not this one.
        EXPECT_EQ(ctx.SettledFullscreenPipeline(FullscreenPassKind::Tonemapping, pair), nullptr) << "step " << i;
    }
    // Shutting down must count as a write too. A caller that remembered a settled pipeline by its
    // count would otherwise go on using one that is gone.
    const std::uint64_t writes = ctx.FullscreenPipelineWrites();
    ctx.Shutdown();
    EXPECT_GT(ctx.FullscreenPipelineWrites(), writes);
    EXPECT_EQ(ctx.SettledFullscreenPipeline(FullscreenPassKind::Fxaa, ShaderPair{"v", "k"}), nullptr);
}

// Follows one slot through its life. A look-up returns the current pipeline, or the pending one
// while there is no current one, and the kept texts decide whether a new pipeline is requested.
TEST_F(FullscreenPassesTest, PipelineSlotsMoveFromPendingToCurrentAndFailedPipelinesStayFailed) {
    factory.owner->initial = ResourceState::Pending;
    // Copied as a handle because the slot changes later. The handle is valid although its pipeline
    // is still pending, as nothing is current yet.
    const ResourceHandle first = ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "f");
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "f").GetId(), first.GetId());
    ASSERT_EQ(factory.pipelines.size(), 1u) << "same texts twice: one pipeline";
    const PipelineDesc& d = factory.pipelines[0];
    EXPECT_EQ(d.name, "FXAA");
    EXPECT_EQ(d.fullscreenKind, 3u);
    EXPECT_EQ(d.attachmentMask, std::uint64_t(RTAttachmentColor0));
    EXPECT_FALSE(d.depthStencil.depthTestEnable);
    EXPECT_FALSE(d.depthStencil.depthWriteEnable);
    ASSERT_EQ(d.vertexLayouts.size(), 1u);
    // The texture coordinate starts at byte 8 of a 16-byte vertex, which leaves 8 bytes for each
    // of the two elements.
    EXPECT_EQ(d.vertexLayouts[0].stride, 16u);
    EXPECT_EQ(d.vertexLayouts[0].elements[1].component, GfxVertexComponent::TexCoord0);
    EXPECT_EQ(d.vertexLayouts[0].elements[1].offset, 8u);
    EXPECT_NE(d.shaderIds[0], 0u);
    EXPECT_NE(d.shaderIds[1], 0u);

    // Ready: the pending one becomes current. A changed text requests another
    // while the current one stays in use until that one is ready.
    factory.owner->states[first.GetId()] = ResourceState::Ready;
    EXPECT_EQ(ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "f").GetId(), first.GetId());
    const ResourceHandle& edited = ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "g");
    EXPECT_EQ(edited.GetId(), first.GetId());
    ASSERT_EQ(factory.pipelines.size(), 2u);
    // The return value still names the old pipeline, so the id of the new one has to be read from
    // the slot.
    const std::uint64_t second = ctx.FullscreenPipelines()[3].pending.GetId();
    factory.owner->states[second] = ResourceState::Ready;
    EXPECT_EQ(ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "g").GetId(), second);

    // A failed creation empties pending, and the same texts do not ask again.
    ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "h");
    factory.owner->states[ctx.FullscreenPipelines()[3].pending.GetId()] = ResourceState::Failed;
    // The failed request leaves the working pipeline in place, so one broken edit does not take
    // the effect away.
    EXPECT_EQ(ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "h").GetId(), second);
    EXPECT_FALSE(ctx.FullscreenPipelines()[3].pending.IsValid());
    // The slot keeps the texts of the failed request, so they compare as unchanged and the count
    // stays at 3 (for "f", "g" and "h"). Otherwise each frame would request the failing pipeline
    // again.
    ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, "v", "h");
    EXPECT_EQ(factory.pipelines.size(), 3u);

    // Texts that are empty or too long return the current pipeline untouched.
    const std::string big(kMaxFullscreenSourceBytes, 'x');
    struct Case {
        std::string_view vertex, fragment;
    };
    // The last two rows are both one byte over the limit, split differently: limit + 1, and (limit
    // - 1) + 2. It is the sum that is checked, not each text alone.
    for (const Case& c : {Case{"", "f"}, Case{"v", ""}, Case{big, "f"},
                          Case{std::string_view(big).substr(1), "fg"}}) {
        EXPECT_EQ(ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, c.vertex, c.fragment).GetId(), second);
    }
    EXPECT_EQ(factory.pipelines.size(), 3u);
    // Exactly the limit together is still taken.
    ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, std::string_view(big).substr(1), "f");
    EXPECT_EQ(factory.pipelines.size(), 4u);

    // A shader that cannot be created, or a factory that creates at once: nothing asked.
    factory.failShaders = true;
    // The Blur slot has not been used yet, so there is no current pipeline to fall back on and the
    // result is invalid.
    EXPECT_FALSE(ctx.GetFullscreenPipeline(FullscreenPassKind::Blur, "v", "f").IsValid());
    factory.failShaders = false;
    factory.records = false;
    EXPECT_FALSE(ctx.GetFullscreenPipeline(FullscreenPassKind::Blur, "v", "f").IsValid());
    EXPECT_EQ(factory.pipelines.size(), 4u);
}

// A pass into a scratch texture asks more of the colour attachment than one that draws into the
// target itself, so the same format can be accepted for one output and refused for the other.
TEST_F(FullscreenPassesTest, TargetChecksPerOutputKind) {
    const ResourceHandle pipeline = factory.Make();
    struct Case {
        PixelFormat format;
        std::uint32_t mips;
        std::uint8_t output;
        PassResult expected;
    };
    // The two RGBA16f rows with 2 mips differ only in their output: recorded for the target,
    // skipped for the scratch. RGB888 is refused even for the target with a single mip.
    const Case cases[] = {
        {PixelFormat::RGBA8888, 1, kOutputScratch0, PassResult::Recorded},
        {PixelFormat::A8, 1, kOutputScratch1, PassResult::Recorded},
        {PixelFormat::RGBA32f, 1, kOutputTarget, PassResult::Recorded},
        {PixelFormat::RGBA16f, 2, kOutputTarget, PassResult::Recorded},
        {PixelFormat::RGBA16f, 2, kOutputScratch0, PassResult::Skipped},
        {PixelFormat::RGB888, 1, kOutputTarget, PassResult::Skipped},
        {PixelFormat::Depth24Stencil8, 1, kOutputScratch0, PassResult::Skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        FullscreenPassDesc d;
        d.kind = 1;
        d.output = c.output;
        EXPECT_EQ(ctx.RecordFullscreenPass(Target(8, 8, {{RTAttachmentColor0, c.format, c.mips}}), pipeline, d),
                  c.expected);
    }
    FullscreenPassDesc d;
    d.kind = 1;
    // The target has a colour attachment, but not in position 0, and the passes look for Color0
    // alone.
    EXPECT_EQ(ctx.RecordFullscreenPass(Target(8, 8, {{RTAttachmentColor1, PixelFormat::RGBA8888}}), pipeline, d),
              PassResult::Skipped)
        << "no Color0";
    // A missing pipeline is Failed, while an unsuitable target is Skipped.
    EXPECT_EQ(ctx.RecordFullscreenPass(SceneTarget(), ResourceHandle{}, d), PassResult::Failed)
        << "a pipeline kind without pipeline";
    // Kind 0 copies and runs no shader, so the same invalid handle is accepted and recorded as 0.
    d.kind = 0;
    d.output = 1;
    EXPECT_EQ(ctx.RecordFullscreenPass(SceneTarget(), ResourceHandle{}, d), PassResult::Recorded) << "a plain copy";
    EXPECT_EQ(Frame().fullscreenPasses.back().pipeline, 0u);
    EXPECT_NE(Frame().fullscreenPasses.back().target, 0u);
}

// What a member recorded: kind, label, inputs, output and flags of each pass.
struct Expected {
    // The rows below fill these fields by position. Inserting or moving one would silently shift
    // the small integers after it.
    std::uint32_t kind;
    DrawLabel label;
    std::array<std::uint8_t, 4> inputs;
    std::uint8_t output;
    std::uint8_t copyBack, stencil, clear, pixelSize;
    // Whether the pass leased a source texture of its own, as the environment and the first god
    // rays pass do for the cube.
    bool source;
};

// Runs the members one after another into one frame and compares each new pass with its row.
// Afterwards it reads the constants back by absolute pass index, so the order of the table
// matters.
TEST_F(FullscreenPassesTest, MembersRecordTheirPassesWithLabelsInputsAndConstants) {
    const RenderTargetView t = SceneTarget();
    const ResourceHandle cube = factory.Make();
    // Floats 0 and 1 are near and far, which must differ for the pass to be accepted. The value at
    // 35 marks the last float, to show that the whole array arrives.
    float dof[36] = {};
    dof[0] = 0.5f;
    dof[1] = 2.0f;
    dof[35] = 7.0f;
    float rays[51] = {};
    // These entries hold values the pass accepts. The entries 42, 43 and 50 carry their own index
    // as value, which shows where the array is divided between the two passes.
    rays[38] = rays[40] = rays[41] = rays[49] = 1.0f;
    rays[39] = 8.0f;
    rays[46] = 1.0f;
    rays[42] = 42.0f;
    rays[43] = 43.0f;
    rays[50] = 50.0f;
    float ssr[48] = {};
    ssr[47] = 47.0f;
    const float mask[4] = {1, 2, 3, 4}, outline[4] = {5, 6, 7, 8}, highlight[4] = {9, 10, 11, 12};

    struct Member {
        const char* name;
        std::function<PassResult()> run;
        std::vector<Expected> passes;
    };
    // Recorded pass indices, as used below: tonemapping 0, screen 1, fxaa 2, blur 3 and 4, depth
    // of field 5 and 6, brdf 7, environment 8, god rays 9 and 10, outline 11 and 12, reflection 13
    // and 14. A member added in the middle shifts those after it.
    const std::vector<Member> members = {
        {"tonemapping", [&] { return ctx.RunTonemappingPass(t, shaders, 1.5f, 0.25f); },
         {{1, 11, {1, 0, 0, 0}, 0, 1, 0, 0, 0, false}}},
        {"screen", [&] { return ctx.RunScreenPass(t, 1, shaders, ScreenPassColor{{1, 0, 0, 1}, 3}); },
         {{2, 17, {1, 0, 0, 0}, 0, 1, 0, 0, 0, false}}},
        {"fxaa", [&] { return ctx.RunFxaaPass(t, shaders, 0.75f, 0.166f, 0.0833f); },
         {{3, 12, {1, 0, 0, 0}, 0, 1, 0, 0, 1, false}}},
        {"blur", [&] { return ctx.RunBlurPass(t, shaders); },
         {{5, 6, {1, 0, 0, 0}, 0, 1, 0, 0, 0, false}, {5, 7, {1, 0, 0, 0}, 0, 1, 0, 0, 0, false}}},
        {"dof", [&] { return ctx.RunDepthOfFieldPass(t, shaders, dof); },
         {{0, 14, {0, 0, 0, 0}, 1, 0, 0, 0, 0, false}, {4, 13, {1, 5, 3, 0}, 0, 1, 0, 0, 1, false}}},
        {"brdf", [&] { return ctx.RunBrdfPass(t, shaders); }, {{17, 20, {0, 0, 0, 0}, 4, 0, 0, 0, 0, false}}},
        {"environment", [&] { return ctx.RunEnvironmentPass(t, cube, 4, 1, 0.5f, shaders); },
         {{16, 20, {8, 0, 0, 0}, 4, 0, 0, 0, 0, true}}},
        {"god rays", [&] { return ctx.RunGodRaysPass(t, shaders, shaders, cube, rays); },
         {{19, 22, {1, 3, 8, 0}, 1, 0, 0, 0, 0, true}, {20, 23, {1, 5, 0, 0}, 0, 1, 0, 0, 0, false}}},
        {"outline", [&] { return ctx.RunOutlinePass(t, shaders, shaders, mask, outline, highlight); },
         {{11, 19, {0, 0, 0, 0}, 0, 0, 1, 1, 0, false}, {12, 18, {4, 0, 0, 0}, 4, 0, 0, 0, 0, false}}},
        {"reflection", [&] { return ctx.RunReflectionPass(t, shaders, shaders, ssr); },
         {{9, 16, {3, 0, 0, 0}, 3, 0, 0, 0, 0, false}, {10, 15, {1, 2, 3, 7}, 0, 1, 0, 0, 0, false}}},
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        // Passes pile up in the one frame, so each member is judged by what was added after this
        // count.
        const std::size_t before = Passes();
        ASSERT_EQ(m.run(), PassResult::Recorded);
        ASSERT_EQ(Passes() - before, m.passes.size());
        for (std::size_t i = 0; i < m.passes.size(); ++i) {
            const FullscreenPassDesc& d = PassAt(before + i);
            const Expected& e = m.passes[i];
            EXPECT_EQ(d.kind, e.kind);
            EXPECT_EQ(d.label, e.label);
            EXPECT_EQ((std::array<std::uint8_t, 4>{d.inputs[0], d.inputs[1], d.inputs[2], d.inputs[3]}), e.inputs);
            EXPECT_EQ(d.output, e.output);
            EXPECT_EQ(d.copyBack, e.copyBack);
            EXPECT_EQ(d.stencilOutput, e.stencil);
            EXPECT_EQ(d.clearOutput, e.clear);
            EXPECT_EQ(d.writePixelSize, e.pixelSize);
            EXPECT_EQ(d.source != 0, e.source);
            // Kind 0, the plain copy that opens depth of field, must carry no pipeline, and the
            // other kinds must have one.
            EXPECT_EQ(d.pipeline != 0, e.kind != 0);
        }
    }
    // Constants at their places.
    const FullscreenPassDesc& tone = PassAt(0);
    EXPECT_EQ(tone.constants[0], 1.5f);
    EXPECT_EQ(tone.constants[1], 0.25f);
    const FullscreenPassDesc& screen = PassAt(1);
    EXPECT_EQ(screen.constants[0], 1.0f);
    // The number after the colour travels as an integer constant, apart from the floats.
    EXPECT_EQ(screen.intConstants[0], 3);
    const FullscreenPassDesc& fxaa = PassAt(2);
    // Floats 0 and 1 stay zero for the pixel size, which the writePixelSize flag asks for, so the
    // caller's three values start at 2.
    EXPECT_EQ(fxaa.constants[0], 0.0f) << "the pixel size is the back end's";
    EXPECT_EQ(fxaa.constants[2], 0.75f);
    EXPECT_EQ(fxaa.constants[4], 0.0833f);
    // The two blur passes share kind and shader and differ in their direction: (1, 0) first, then
    // (0, 1).
    EXPECT_EQ((std::array<float, 2>{PassAt(3).constants[0], PassAt(3).constants[1]}), (std::array<float, 2>{1, 0}));
    EXPECT_EQ((std::array<float, 2>{PassAt(4).constants[0], PassAt(4).constants[1]}), (std::array<float, 2>{0, 1}));
    EXPECT_EQ(PassAt(6).constants[2], 0.5f) << "dof block at c+8";
    // The block is shifted by the two pixel-size floats, so its element 35 lands at 37.
    EXPECT_EQ(PassAt(6).constants[37], 7.0f);
    const FullscreenPassDesc& env = PassAt(8);
    // The pass must carry the inverse of the matrix for face 4, the face it was run with. It fills
    // 16 floats, and the 0.5 follows at 16.
    const Mat4f inverse = CubeFaceViewProjections()[4].GetInverted();
    EXPECT_EQ(std::memcmp(env.constants, inverse.Data(), 64), 0);
    EXPECT_EQ(env.constants[16], 0.5f);
    EXPECT_EQ(PassAt(9).constants[42], 42.0f);
    EXPECT_EQ(PassAt(9).constants[43], 0.0f) << "the rays pass takes floats 0 to 42";
    // Of the 51 floats the first pass takes 0 to 42 and the composite 43 to 50. These become its
    // constants 0 to 7, so 43 is found at 0 and 50 at 7.
    EXPECT_EQ(PassAt(10).constants[0], 43.0f);
    EXPECT_EQ(PassAt(10).constants[7], 50.0f);
    EXPECT_EQ(PassAt(11).constants[3], 4.0f);
    // The first outline pass gets the mask values. The second gets the outline values at 0 and the
    // highlight values right behind them at 4.
    EXPECT_EQ(PassAt(12).constants[0], 5.0f);
    EXPECT_EQ(PassAt(12).constants[4], 9.0f);
    EXPECT_EQ(PassAt(14).constants[47], 47.0f);
}

// Bad numbers give Failed and an unsuitable target mostly Skipped, but depth of field without a
// depth attachment is Failed. Callers can tell the results apart, so a change of order among the
// checks can show up here.
TEST_F(FullscreenPassesTest, MemberChecksAndTheirResults) {
    const RenderTargetView t = SceneTarget();
    const RenderTargetView small = SceneTarget(7, 100);
    const RenderTargetView noDepth = Target(8, 8, {{RTAttachmentColor0, PixelFormat::RGBA8888}});
    // Lacks two things at once: stencil, which the outline needs, and the second colour
    // attachment, which the reflection needs. It serves both cases.
    const RenderTargetView depth24 =
        Target(8, 8, {{RTAttachmentColor0, PixelFormat::RGBA8888}, {RTAttachmentDepth, PixelFormat::Depth24}});
    const ResourceHandle cube = factory.Make();
    const ResourceHandle creating = factory.Make();
    // Its own entry keeps this handle pending while other ids read as ready.
    factory.owner->states[creating.GetId()] = ResourceState::Pending;
    float dofEqual[36] = {};
    dofEqual[0] = dofEqual[1] = 1.0f;
    float dofNaN[36] = {};
    dofNaN[0] = 1.0f;
    dofNaN[1] = 2.0f;
    // Placed deep in the block, away from near and far, so that checking just those two would miss
    // it.
    dofNaN[20] = kNaN;
    float raysHalf[51] = {};
    raysHalf[38] = raysHalf[40] = raysHalf[41] = raysHalf[49] = raysHalf[46] = 1.0f;
    raysHalf[39] = 0.5f;
    // Half a step is too few. The other entries match the accepted array of the previous test,
    // apart from the marker values.
    float raysHalfLit[51];
    std::memcpy(raysHalfLit, raysHalf, sizeof raysHalf);
    // Differs from raysHalf in float 50 alone, and the calls that use it end in Skipped or
    // NotReady instead of Failed.
    raysHalfLit[50] = 1.0f;
    const float ssr[48] = {};
    const float c4[4] = {};

    struct Case {
        const char* name;
        std::function<PassResult()> run;
        PassResult expected;
    };
    const std::vector<Case> cases = {
        {"tonemapping NaN", [&] { return ctx.RunTonemappingPass(t, shaders, kNaN, 1); }, PassResult::Failed},
        {"tonemapping invalid target", [&] { return ctx.RunTonemappingPass(RenderTargetView{}, shaders, 1, 1); },
         PassResult::Failed},
        {"screen mode 2", [&] { return ctx.RunScreenPass(t, 2, shaders, {}); }, PassResult::Skipped},
        {"screen infinite colour",
         [&] { return ctx.RunScreenPass(t, 0, shaders, ScreenPassColor{{INFINITY, 0, 0, 0}, 0}); }, PassResult::Failed},
        {"fxaa NaN", [&] { return ctx.RunFxaaPass(t, shaders, 1, kNaN, 1); }, PassResult::Failed},
        {"dof near = far", [&] { return ctx.RunDepthOfFieldPass(t, shaders, dofEqual); }, PassResult::Failed},
        {"dof NaN in block", [&] { return ctx.RunDepthOfFieldPass(t, shaders, dofNaN); }, PassResult::Failed},
        {"dof without depth",
         [&] {
             // The remaining floats are zero, and near 1 and far 2 are acceptable, so the missing
             // depth attachment is the reason for the result.
             float b[36] = {1, 2};
             return ctx.RunDepthOfFieldPass(noDepth, shaders, b);
         },
         PassResult::Failed},
        {"environment face 6", [&] { return ctx.RunEnvironmentPass(t, cube, 6, 0, 0, shaders); }, PassResult::Failed},
        {"environment cube still created",
         [&] { return ctx.RunEnvironmentPass(t, creating, 0, 0, 0, shaders); }, PassResult::Failed},
        {"god rays half a step", [&] { return ctx.RunGodRaysPass(t, shaders, shaders, cube, raysHalf); },
         PassResult::Failed},
        {"god rays sky not ready", [&] { return ctx.RunGodRaysPass(t, shaders, shaders, creating, raysHalfLit); },
         PassResult::Skipped},
        {"god rays no depth", [&] { return ctx.RunGodRaysPass(noDepth, shaders, shaders, cube, raysHalfLit); },
         PassResult::Skipped},
        {"outline without stencil", [&] { return ctx.RunOutlinePass(depth24, shaders, shaders, c4, c4, c4); },
         PassResult::Skipped},
        {"reflection on 7x100", [&] { return ctx.RunReflectionPass(small, shaders, shaders, ssr); },
         PassResult::Skipped},
        {"reflection without normals", [&] { return ctx.RunReflectionPass(depth24, shaders, shaders, ssr); },
         PassResult::Skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Passes();
        EXPECT_EQ(c.run(), c.expected);
        // The members with two passes must refuse before the first one is stored, or half an
        // effect would be replayed.
        EXPECT_EQ(Passes(), before) << "nothing recorded";
    }

    // Pipelines still being created: ready members wait, valid members record.
    factory.owner->states[cube.GetId()] = ResourceState::Ready;
    // Ids without an entry now read as pending, including those made earlier. The cube was given
    // an explicit Ready just before for that reason.
    factory.owner->initial = ResourceState::Pending;
    // The fragment text differs from `shaders`, so these calls cannot be served by a pipeline made
    // for the earlier texts.
    const ShaderPair fresh{"void main() {}", "void main() { }"};
    EXPECT_EQ(ctx.RunEnvironmentPass(t, cube, 0, 0, 0, fresh), PassResult::NotReady);
    EXPECT_EQ(ctx.RunBrdfPass(t, fresh), PassResult::NotReady);
    float dof[36] = {1, 2};
    const std::size_t before = Passes();
    // Unlike the environment and brdf passes, depth of field records both its passes with a
    // pipeline that is still pending instead of answering NotReady.
    EXPECT_EQ(ctx.RunDepthOfFieldPass(t, fresh, dof), PassResult::Recorded);
    EXPECT_EQ(Passes(), before + 2);
    EXPECT_EQ(ctx.RunGodRaysPass(t, fresh, fresh, cube, raysHalfLit), PassResult::NotReady);
}

// Several arguments are also wrong in themselves: a NaN exposure, face 9, null geometry. With an
// open frame such input gives Failed, so Skipped throughout shows that the frame is checked first.
TEST_F(FullscreenPassesTest, WithoutAFrameEveryMemberSkips) {
    PreRender closed;
    closed.resourceFactory = &factory;
    const RenderTargetView none;
    const float b36[36] = {}, b51[51] = {}, b48[48] = {}, c4[4] = {};
    const PassResult results[] = {
        closed.RunTonemappingPass(none, shaders, kNaN, 0),
        closed.RunScreenPass(none, 0, shaders, {}),
        closed.RunFxaaPass(none, shaders, 0, 0, 0),
        closed.RunBlurPass(none, shaders),
        closed.RunDepthOfFieldPass(none, shaders, b36),
        closed.RunBrdfPass(none, shaders),
        closed.RunEnvironmentPass(none, {}, 9, 0, 0, shaders),
        closed.RunGodRaysPass(none, shaders, shaders, {}, b51),
        closed.RunOutlinePass(none, shaders, shaders, c4, c4, c4),
        closed.RunReflectionPass(none, shaders, shaders, b48),
        closed.RunSsaoPass(none, {}, {}),
        closed.RunUiWindowPass(nullptr, Mat4f(), 0, {}, {}, "v", "f"),
    };
    for (PassResult r : results)
        EXPECT_EQ(r, PassResult::Skipped);
    // The factory is connected, so this shows that no pipeline is requested before the frame
    // check.
    EXPECT_TRUE(factory.pipelines.empty());
}

TEST_F(FullscreenPassesTest, BlurStopsAfterARefusedFirstPass) {
    // A target whose colour cannot take a scratch pass: the first is skipped, the
    // second never attempted.
    const RenderTargetView t = Target(8, 8, {{RTAttachmentColor0, PixelFormat::RGBA16f, 2}});
    // The result of the refused first pass is passed on to the caller.
    EXPECT_EQ(ctx.RunBlurPass(t, shaders), PassResult::Skipped);
    EXPECT_EQ(Passes(), 0u);
}

// Label 24 lies past the last name and falls back to the text of label 0 instead of reading
// outside the table.
TEST(FullscreenPassNames, LabelsAndKinds) {
    EXPECT_STREQ(DrawLabelName(0), "Unlabelled draw");
    EXPECT_STREQ(DrawLabelName(9), "SSAO + fog composite");
    EXPECT_STREQ(DrawLabelName(23), "God rays composite");
    EXPECT_STREQ(DrawLabelName(24), "Unlabelled draw");
    EXPECT_EQ(GetFullscreenPassKindInfo(FullscreenPassKind::Tonemapping).fullscreenKind, 1u);
    // Two pass kinds, transition and colour, share number 2, because they differ in their shader
    // texts and not in how they are drawn. From 3 on the number equals the enumerator.
    EXPECT_EQ(GetFullscreenPassKindInfo(FullscreenPassKind::ScreenTransition).fullscreenKind, 2u);
    EXPECT_EQ(GetFullscreenPassKindInfo(FullscreenPassKind::ScreenColor).fullscreenKind, 2u);
    for (std::uint32_t i = 3; i < kFullscreenPassKindCount; ++i)
        EXPECT_EQ(GetFullscreenPassKindInfo(FullscreenPassKind(i)).fullscreenKind, i);
    EXPECT_STREQ(GetFullscreenPassKindInfo(FullscreenPassKind::SsaoFogSkyComposite).name, "SSAO fog sky composite");
}

TEST(FullscreenPassNames, CubeFaceMatricesMapNearAndFarToTheDepthRange) {
    // The +Z face: a point on its axis at 0.1 lands on depth -1, at 10 on +1.
    const Mat4f& m = CubeFaceViewProjections()[4];
    for (const auto& [distance, depth] : {std::pair{0.1f, -1.0f}, std::pair{10.0f, 1.0f}}) {
        // A row vector times the matrix, matching the convention of Mat4f here. The depth is z /
        // w, so the division has to come before the comparison.
        const Vec4f p = Vec4f(0, 0, distance, 1) * m;
        EXPECT_NEAR(p.z / p.w, depth, 1e-4f);
    }
}

// ---- SSAO -----------------------------------------------------------------------------------

SsaoParameters Parameters(std::uint32_t ssao, std::uint32_t fog) {
    SsaoParameters p;
    // Near and far differ and the other numbers are finite, so the result passes the checks.
    // Refusal cases take it and spoil one field.
    p.nearPlane = 0.1f;
    p.farPlane = 100.0f;
    p.radius = 0.5f;
    p.intensity = 1.0f;
    // One recognisable number per group, so that the place of each group in the recorded constants
    // can be read back.
    p.evaluation[0] = 11.0f;
    p.compositeA[0] = 1.0f;
    p.compositeValues[0] = 2.0f;
    p.compositeB[0] = 3.0f;
    p.compositeC[15] = 4.0f;
    p.ssaoEnabled = ssao;
    p.fogEnabled = fog;
    return p;
}

TEST_F(FullscreenPassesTest, SsaoNoiseIsTheDefaultMersenneTwisterAndTheFirstFrameWaitsForIt) {
    const std::array<std::uint8_t, 256> noise = SsaoNoiseBytes();
    // Pins the start of the sequence: another generator, seed or way of turning numbers into bytes
    // would change the look of the effect and fail here.
    const std::uint8_t first[8] = {0x5C, 0xF6, 0xEE, 0x79, 0x2C, 0xDF, 0x05, 0xE1};
    EXPECT_EQ(std::memcmp(noise.data(), first, 8), 0);

    // Three vertex and fragment pairs, for evaluation, blur and composite, then the fog sky text
    // and a pointer to the sky texture, both left out here.
    SsaoShaderSet set{"v", "ssao", "v", "blur", "v", "composite", "", nullptr};
    const RenderTargetView t = SceneTarget(3, 3);
    factory.owner->initial = ResourceState::Pending;
    // The noise texture has just been requested and is still pending, so the effect sits this
    // frame out and ssaoApplied stays false. The request itself is kept, and the second call finds
    // the texture ready.
    EXPECT_EQ(ctx.RunSsaoPass(t, set, Parameters(1, 0)), PassResult::Skipped);
    EXPECT_FALSE(ctx.ssaoApplied);
    ASSERT_EQ(factory.textures.size(), 1u);
    const TextureCreateRecord& tex = factory.textures[0];
    EXPECT_EQ(tex.name, "SSAO noise");
    EXPECT_EQ(tex.desc.width, 8u);
    EXPECT_EQ(tex.desc.usageBits, 6u);
    ASSERT_EQ(tex.data.size(), 256u);
    EXPECT_EQ(std::memcmp(tex.data.data(), noise.data(), 256), 0);

    SetAll(ResourceState::Ready);
    ASSERT_EQ(ctx.RunSsaoPass(t, set, Parameters(1, 0)), PassResult::Recorded);
    EXPECT_TRUE(ctx.ssaoApplied);
    // Evaluation, two blur passes and the composite.
    ASSERT_EQ(Passes(), 4u);
    EXPECT_EQ(factory.textures.size(), 1u) << "the noise texture is made once";
    const FullscreenPassDesc& e = PassAt(0);
    EXPECT_EQ(e.kind, 6u);
    EXPECT_EQ(e.label, kLabelSsaoEvaluation);
    EXPECT_NE(e.source, 0u);
    EXPECT_EQ(e.constants[0], 11.0f);
    // 0.125 is 1/8, where the full width of 3 over the 8-texel noise would give 0.375.
    EXPECT_EQ(e.constants[32], 0.125f) << "a 3x3 target";
    EXPECT_EQ(e.constants[33], 0.125f);
    // Near plane at 34 and the intensity at 37, behind the evaluation block and the noise scale.
    EXPECT_EQ(e.constants[34], 0.1f);
    EXPECT_EQ(e.constants[37], 1.0f);
    // The blur goes back and forth: it reads scratch 1 and writes scratch 2, then the reverse. The
    // result is in scratch 1 again, which is where the composite reads it.
    EXPECT_EQ(PassAt(1).inputs[0], kInputScratch1);
    EXPECT_EQ(PassAt(1).output, kOutputScratch2);
    EXPECT_EQ(PassAt(2).inputs[0], kInputScratch2);
    EXPECT_EQ(PassAt(2).output, kOutputScratch1);
    const FullscreenPassDesc& c = PassAt(3);
    EXPECT_EQ(c.kind, 7u);
    EXPECT_EQ(c.label, kLabelSsaoComposite);
    EXPECT_EQ(c.inputs[1], kInputScratch1);
    EXPECT_EQ(c.intConstants[0], 1);
    // The groups lie end to end: A at 0 to 15, the single values at 16 to 30, B at 31 to 46 and C
    // at 47 to 62. That is why C[15] is found at 47 + 15 = 62.
    EXPECT_EQ(c.constants[0], 1.0f);
    EXPECT_EQ(c.constants[16], 2.0f);
    EXPECT_EQ(c.constants[31], 3.0f);
    EXPECT_EQ(c.constants[62], 4.0f);
}

TEST_F(FullscreenPassesTest, SsaoCompositesFollowTheSwitches) {
    const ResourceHandle sky = factory.Make();
    // `passes` is what one call adds: the composite alone, or four with SSAO switched on.
    struct Case {
        const char* name;
        std::uint32_t ssao, fog;
        bool depth;
        std::string_view fogSky;
        std::uint32_t kind;
        DrawLabel label;
        std::array<std::uint8_t, 4> inputs;
        std::size_t passes;
    };
    // Fog selects the composite kind: 7 without it, 8 with it, 18 with a sky text as well. The
    // second input changes from 1 to 5 when SSAO ran, and the fog kinds add 3 as a third input.
    const Case cases[] = {
        {"both off, no depth", 0, 0, false, "", 7, 8, {1, 1, 0, 0}, 1},
        {"fog only", 0, 1, true, "", 8, 10, {1, 1, 3, 0}, 1},
        {"fog with sky", 0, 1, true, "sky", 18, 10, {1, 1, 3, 8}, 1},
        {"both", 1, 1, true, "", 8, 9, {1, 5, 3, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderTargetView t =
            c.depth ? SceneTarget() : Target(8, 8, {{RTAttachmentColor0, PixelFormat::RGBA8888}});
        // The sky handle is passed in each case. With an empty sky text it is ignored, and "fog
        // only" stays at kind 8.
        SsaoShaderSet set{"v", "ssao", "v", "blur", "v", "composite", c.fogSky, &sky};
        // Pipelines asked for the first time are pending: a second call finds them ready.
        if (ctx.RunSsaoPass(t, set, Parameters(c.ssao, c.fog)) == PassResult::Recorded && c.fogSky.empty()) {
            const std::size_t before = Passes();
            ASSERT_EQ(ctx.RunSsaoPass(t, set, Parameters(c.ssao, c.fog)), PassResult::Recorded);
            ASSERT_EQ(Passes() - before, c.passes);
        } else {
            const std::size_t before = Passes();
            ASSERT_EQ(ctx.RunSsaoPass(t, set, Parameters(c.ssao, c.fog)), PassResult::Recorded);
            ASSERT_EQ(Passes() - before, c.passes);
        }
        const FullscreenPassDesc& d = PassAt(Passes() - 1);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.label, c.label);
        EXPECT_EQ((std::array<std::uint8_t, 4>{d.inputs[0], d.inputs[1], d.inputs[2], d.inputs[3]}), c.inputs);
        EXPECT_EQ(d.intConstants[0], std::int32_t(c.ssao));
        EXPECT_TRUE(ctx.ssaoApplied);
    }
    // The cases share one context, so the single texture comes from the last one, and the earlier
    // cases added none.
    EXPECT_EQ(factory.textures.size(), 1u) << "fog alone made no noise texture";

    // Refusals before anything is recorded.
    SsaoShaderSet set{"v", "ssao", "v", "blur", "v", "composite", "", nullptr};
    // Equal planes leave no depth range to work with, so the parameters are rejected as Failed.
    SsaoParameters nearIsFar = Parameters(1, 0);
    nearIsFar.farPlane = nearIsFar.nearPlane;
    // SSAO is off here: the composite's values are checked for fog alone as well.
    SsaoParameters nan = Parameters(0, 1);
    nan.compositeValues[3] = kNaN;
    // The counterpart to the refusals: an intensity of 0 is an ordinary value and is recorded.
    SsaoParameters zeroIntensity = Parameters(1, 0);
    zeroIntensity.intensity = 0;
    const std::size_t before = Passes();
    EXPECT_EQ(ctx.RunSsaoPass(SceneTarget(), set, nearIsFar), PassResult::Failed);
    EXPECT_EQ(ctx.RunSsaoPass(SceneTarget(), set, nan), PassResult::Failed);
    // The switches accept 0 and 1; 2 is refused rather than taken as "on".
    EXPECT_EQ(ctx.RunSsaoPass(SceneTarget(), set, Parameters(2, 0)), PassResult::Failed);
    // A width of 1 is refused even with both effects off, while the 3x3 target of the previous
    // test is accepted.
    EXPECT_EQ(ctx.RunSsaoPass(SceneTarget(1, 8), set, Parameters(0, 0)), PassResult::Failed);
    // Fog reads the depth attachment. The first case above, with both effects off, manages without
    // one.
    EXPECT_EQ(ctx.RunSsaoPass(Target(8, 8, {{RTAttachmentColor0, PixelFormat::RGBA8888}}), set, Parameters(0, 1)),
              PassResult::Skipped);
    // The successful cases left the flag true, so a refused call has to clear it and not just
    // leave it alone.
    EXPECT_FALSE(ctx.ssaoApplied);
    EXPECT_EQ(Passes(), before);
    EXPECT_EQ(ctx.RunSsaoPass(SceneTarget(), set, zeroIntensity), PassResult::Recorded);
}

// ---- UI windows -----------------------------------------------------------------------------

TEST_F(FullscreenPassesTest, UiWindowsAreCheckedWholeBeforeTheyReachTheFrame) {
    // The window pass takes its size from the current view, so one has to exist and be selected
    // first.
    ctx.CurrentViews().assign(1, ViewAt(0, 0, 640, 480));
    ctx.currentView = 0;
    auto geometry = std::make_shared<UiWindowGeometry>();
    geometry->key[0] = 0x1111;
    geometry->key[1] = 0x2222;
    // Four vertices and six indices form two triangles, each drawn by its own UiWindowDraw with
    // its own texture.
    geometry->vertices.resize(4 * kUiVertexBytes);
    geometry->indices = {0, 1, 2, 2, 3, 0};
    const std::vector<UiWindowTexture> textures = {{factory.Make(), 0}, {factory.Make(), 1}};
    std::vector<UiWindowDraw> draws(2);
    draws[0].indexCount = 3;
    draws[1].firstIndex = 3;
    draws[1].indexCount = 3;
    draws[1].textureIndex = 1;
    // Marks a byte far into the style block, to show that the copy reaches at least this far.
    draws[1].style[335] = 0x5a;
    Mat4f transform;
    transform(3, 0) = 5.0f;

    ASSERT_EQ(ctx.RunUiWindowPass(geometry, transform, 2.5f, textures, draws, "v", "f"), PassResult::Recorded);
    RecordedFrame& f = Frame();
    ASSERT_EQ(f.uiWindows.size(), 1u);
    const UiWindowDesc& w = f.uiWindows[0];
    EXPECT_EQ(w.target, 0u) << "the default target";
    EXPECT_NE(w.nearestPipeline, 0u);
    // One window needs two pipelines, for nearest and linear filtering, and they are requested
    // together.
    EXPECT_NE(w.linearPipeline, w.nearestPipeline);
    EXPECT_EQ(w.viewWidth, 640u);
    EXPECT_EQ(w.viewHeight, 480u);
    // Row 3, column 0 is flat index 3 * 4 + 0 = 12, so the matrix is stored row by row.
    EXPECT_EQ(w.transform[12], 5.0f);
    EXPECT_EQ(w.time, 2.5f);
    EXPECT_EQ(w.geometryKey[1], 0x2222u);
    ASSERT_EQ(f.uiTextures.size(), 2u);
    EXPECT_EQ(f.uiTextures[1].flag, 1u);
    ASSERT_EQ(f.uiDraws.size(), 2u);
    EXPECT_EQ(f.uiDraws[1].style[335], 0x5a);
    ASSERT_EQ(factory.pipelines.size(), 2u);
    EXPECT_EQ(factory.pipelines[0].name, "UI window nearest");
    EXPECT_EQ(factory.pipelines[1].fullscreenKind, 14u);

    struct Case {
        const char* name;
        // Receives copies of the valid draws, textures and geometry and spoils one of them.
        std::function<void(std::vector<UiWindowDraw>&, std::vector<UiWindowTexture>&, UiWindowGeometry&)> change;
        PassResult expected;
    };
    const ResourceHandle creating = factory.Make();
    factory.owner->states[creating.GetId()] = ResourceState::Pending;
    // The two rows that run past the end both reach 7 of 6 indices: 3 + 4 and 4 + 3. A first index
    // equal to the size is refused even with count 0. Vertex index 4 is refused because the four
    // vertices are numbered 0 to 3.
    const std::vector<Case> cases = {
        {"count of 4", [](auto& d, auto&, auto&) { d[1].indexCount = 4; }, PassResult::Failed},
        {"one past the end", [](auto& d, auto&, auto&) { d[1].firstIndex = 4; }, PassResult::Failed},
        {"first at the end, count 0",
         [](auto& d, auto&, auto&) {
             d[1].firstIndex = 6;
             d[1].indexCount = 0;
         },
         PassResult::Failed},
        {"texture index = count", [](auto& d, auto&, auto&) { d[0].textureIndex = 2; }, PassResult::Failed},
        {"index past the vertices", [](auto&, auto&, auto& g) { g.indices[4] = 4; }, PassResult::Failed},
        {"texture still created", [&](auto&, auto& t, auto&) { t[0].texture = creating; }, PassResult::Failed},
        {"no draws", [](auto& d, auto&, auto&) { d.clear(); }, PassResult::Failed},
        {"no textures", [](auto&, auto& t, auto&) { t.clear(); }, PassResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UiWindowDraw> d = draws;
        std::vector<UiWindowTexture> t = textures;
        // A deep copy: changing the shared geometry itself would alter the window already recorded
        // and spoil the cases that follow.
        auto g = std::make_shared<UiWindowGeometry>(*geometry);
        c.change(d, t, *g);
        EXPECT_EQ(ctx.RunUiWindowPass(g, transform, 0, t, d, "v", "f"), c.expected);
        // One window is there from the valid call, and a refused one must not add to it.
        EXPECT_EQ(f.uiWindows.size(), 1u);
    }
    EXPECT_EQ(ctx.RunUiWindowPass(nullptr, transform, 0, textures, draws, "v", "f"), PassResult::Failed);

    // A view that does not start at the origin, or has no size: skipped.
    for (const ViewRecord& v : {ViewAt(10, 0, 640, 480), ViewAt(0, 0, 0, 480)}) {
        // The geometry and draws are the valid ones, so the view alone decides. This is Skipped,
        // not Failed, as the window itself is in order.
        ctx.CurrentViews().assign(1, v);
        EXPECT_EQ(ctx.RunUiWindowPass(geometry, transform, 0, textures, draws, "v", "f"), PassResult::Skipped);
    }
    EXPECT_EQ(f.uiWindows.size(), 1u);

    EXPECT_TRUE(ctx.CanRecordUiWindows());
    // Multi-view and a factory that does not record creations each rule windows out. The flag is
    // cleared again before the second condition is tried.
    ctx.SetStateFlags(RendererStateMultiView);
    EXPECT_FALSE(ctx.CanRecordUiWindows());
    ctx.ClearStateFlags(RendererStateMultiView);
    factory.records = false;
    EXPECT_FALSE(ctx.CanRecordUiWindows());
}

// The window goes into the current target: a selected target is leased (and one
// whose handle is invalid fails the window rather than drawing it into the default
// target), no selection means the default target, 0.
TEST_F(FullscreenPassesTest, UiWindowsGoIntoTheCurrentTargetAndAnInvalidOneFails) {
    // The default-target case at the end needs a view at the origin, just like the selected target
    // does.
    ctx.CurrentViews().assign(1, ViewAt(0, 0, 64, 32));
    ctx.currentView = 0;
    auto geometry = std::make_shared<UiWindowGeometry>();
    geometry->vertices.resize(3 * kUiVertexBytes);
    geometry->indices = {0, 1, 2};
    const std::vector<UiWindowTexture> textures = {{factory.Make(), 0}};
    std::vector<UiWindowDraw> draws(1);
    draws[0].indexCount = 3;
    const Mat4f transform;
    RecordedFrame& f = Frame();

    RenderTargetView scene = SceneTarget();
    ctx.SetRenderTarget(&scene);
    ASSERT_EQ(ctx.RunUiWindowPass(geometry, transform, 0, textures, draws, "v", "f"), PassResult::Recorded);
    ASSERT_EQ(f.uiWindows.size(), 1u);
    EXPECT_NE(f.uiWindows[0].target, 0u) << "the selected target";

    RenderTargetView gone; // a selection whose handle is invalid
    // The call reports failure but still keeps the selection, as the next line checks. The pass
    // can therefore see that a target was meant and fail, instead of drawing over the default one.
    EXPECT_FALSE(ctx.SetRenderTarget(&gone));
    ASSERT_EQ(ctx.currentTargetView, &gone);
    EXPECT_EQ(ctx.RunUiWindowPass(geometry, transform, 0, textures, draws, "v", "f"), PassResult::Failed);
    EXPECT_EQ(f.uiWindows.size(), 1u) << "nothing recorded";

    // Clears the invalid selection. The same window is then recorded again, so the failure before
    // left nothing behind that blocks later ones.
    ctx.SetRenderTarget(nullptr);
    ASSERT_EQ(ctx.RunUiWindowPass(geometry, transform, 0, textures, draws, "v", "f"), PassResult::Recorded);
    ASSERT_EQ(f.uiWindows.size(), 2u);
    EXPECT_EQ(f.uiWindows[1].target, 0u) << "the default target";
}

} // namespace
} // namespace yq::render
