// The resource factory and the pending-creation queue on the Null back end:
// reservations from other threads created on the owner in dependency order,
// cancelled and unwanted creations doing no work, a closed factory, counters
// returning to their start, render-target attachment records and refused
// descriptions.

#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/Null/BackendNull.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace yq::render {
namespace {

// Leaves depth, layers and usage bits at the defaults of TextureDesc, so a test sets only what it
// is about. At 4 bytes a texel, one level takes w * h * 4 bytes. A mips of 0 is passed on as it
// is, which the normalisation test relies on.
TextureDesc Tex2D(std::uint32_t w, std::uint32_t h, std::uint32_t mips = 1) {
    TextureDesc d;
    d.type = TextureType::Texture2D;
    d.format = PixelFormat::RGBA8888;
    d.width = w;
    d.height = h;
    d.mipLevels = mips;
    return d;
}

// The size is signed and goes in unchecked, so the refusal test can ask for 0 and -5 bytes through
// the same helper.
BufferDesc Buf(std::int64_t size) {
    BufferDesc d;
    d.kind = GfxIBufferType::Vertex;
    d.size = size;
    return d;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with an empty queue and
// zero counters. That is what lets the tests expect absolute counts, such as 4 buffers or 0 slots,
// rather than differences.
class CreationTest : public ::testing::Test {
protected:
    BackendParams Params() {
        BackendParams p;
        p.type = BackendType::Null;
        return p;
    }
    // Params() runs while the fixture is still being constructed. It reads no member, so it can be
    // called this early; a version that used other fields would need them declared above this one.
    BackendNull backend{Params()};
};

TEST_F(CreationTest, RequestsFromOtherThreadsAreCreatedOnTheOwner) {
    // Sized before any thread starts: each thread assigns only its own element and the vector
    // never reallocates, so the handles need no lock.
    std::vector<ResourceHandle> handles(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // t is captured by value because the loop changes it while earlier threads may still
            // be running; the other names are captured by reference and outlive the joins below.
            // The sizes asked for are 64, 128, 192 and 256 bytes.
            handles[t] = backend.EnqueueBuffer(BufferCreateRecord{Buf(64 * (t + 1)), {}, "buffer", 0, {}});
        });
    // The joins must come before the handles are read: they order each thread's write to its
    // element before the checks below.
    for (std::thread& t : threads)
        t.join();
    for (const ResourceHandle& h : handles)
        EXPECT_EQ(h.GetState(), ResourceState::Pending);
    EXPECT_EQ(backend.GetQueuedCount(), 4u);
    EXPECT_EQ(backend.GetCounters().buffers, 0u) << "nothing is created before processing";

    backend.ProcessPendingCreations();
    EXPECT_EQ(backend.GetQueuedCount(), 0u);
    EXPECT_EQ(backend.GetQueuedRecordBytes(), 0u);
    // Adds up the sizes read back from the descriptions, 64 + 128 + 192 + 256 = 640, to compare
    // with the back end's own byte counter.
    std::uint64_t bytes = 0;
    for (const ResourceHandle& h : handles) {
        ASSERT_EQ(h.GetState(), ResourceState::Ready);
        BufferBase* s = backend.GetBufferStorage(h);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetKey(), h.GetKey()) << "the reserved key stays the resource's key";
        BufferDesc d;
        ASSERT_TRUE(backend.GetBufferDesc(h, d));
        bytes += std::uint64_t(d.size);
    }
    EXPECT_EQ(backend.GetCounters().buffers, 4u);
    EXPECT_EQ(backend.GetCounters().bufferBytes, bytes);
}

TEST_F(CreationTest, DependenciesAreCreatedFirstAcrossPasses) {
    // A frame's creation list with the target before its texture: the first pass
    // creates the texture and the target waits; the next pass creates the target.
    TextureCreateRecord tex;
    tex.desc = Tex2D(64, 64);
    tex.name = "color";
    // Reserving hands out a Pending handle but leaves the record with the caller, who moves it
    // into a creation list later. The Enqueue calls, in contrast, put the record in the back end's
    // own queue.
    ResourceHandle texture = backend.ReserveTexture(tex);
    RenderTargetRecord rt;
    rt.target = RenderTargetDesc{64, 64, 1, 0, RTAttachmentColor0};
    rt.textures = {texture};
    rt.name = "target";
    ResourceHandle target = backend.ReserveRenderTarget(rt);
    ASSERT_TRUE(texture.IsValid() && target.IsValid());

    ResourceCreationList list;
    // The target goes in first on purpose: entry 0 then depends on entry 1, so one walk through
    // the list from front to back cannot finish it.
    ASSERT_TRUE(list.Push(target, std::move(rt)));
    ASSERT_TRUE(list.Push(texture, std::move(tex)));
    bool progress = false;
    // Running the target's entry on its own shows the waiting case. The attempt must leave the
    // entry usable, since the same list is run in full right after and has to complete it.
    backend.ExecuteCreation(list.entries[0], progress);
    EXPECT_FALSE(progress) << "the target waits for its texture";
    EXPECT_EQ(target.GetState(), ResourceState::Pending);

    backend.RunFrameCreations(list);
    EXPECT_EQ(texture.GetState(), ResourceState::Ready);
    EXPECT_EQ(target.GetState(), ResourceState::Ready);
    EXPECT_TRUE(list.entries.empty()) << "a settled frame list is emptied";
    RenderTargetBase* rts = backend.GetRenderTargetStorage(target);
    ASSERT_NE(rts, nullptr);
    EXPECT_EQ(rts->GetAttachmentTexture(RTAttachmentColor0), backend.GetTextureStorage(texture));
    EXPECT_TRUE(backend.IsRenderTargetValid(target));
}

// Nothing the Null back end is given reaches a GPU: queued or not, it has no work
// in flight.
TEST_F(CreationTest, TheNullBackEndNeverHasPendingWork) {
    EXPECT_EQ(backend.HasPendingWork(), 0u);
    const ResourceHandle queued = backend.EnqueueBuffer(BufferCreateRecord{Buf(32), {}, "queued", 0, {}});
    ASSERT_EQ(backend.GetQueuedCount(), 1u);
    EXPECT_EQ(backend.HasPendingWork(), 0u);
    backend.ProcessPendingCreations();
    EXPECT_EQ(queued.GetState(), ResourceState::Ready);
    EXPECT_EQ(backend.HasPendingWork(), 0u);
}

TEST_F(CreationTest, UnwantedAndFailedDependenciesDoNoWork) {
    // The requester dropped its handle before processing: never created.
    backend.EnqueueBuffer(BufferCreateRecord{Buf(100), {}, "dropped", 0, {}});
    // A pipeline on a failed shader is cancelled even while its target is pending.
    ResourceHandle shader = backend.ReserveShader(ShaderType::Fragment, "fs");
    // The shader never reaches a compile: its reserved slot is marked failed directly, which gives
    // the pipeline a dependency that can no longer become ready.
    backend.Shaders()->MarkFailed(shader);
    TextureCreateRecord tex;
    tex.desc = Tex2D(8, 8);
    // Only reserved, with no creation queued for it, so this texture and the target on it stay
    // pending throughout. Waiting would therefore keep the pipeline Pending; its Failed state
    // below can only come from the shader.
    ResourceHandle pendingTexture = backend.ReserveTexture(tex);
    ResourceHandle pendingTarget =
        backend.ReserveRenderTarget(RenderTargetRecord{{8, 8, 1, 0, RTAttachmentColor0}, {pendingTexture}, {}, "rt"});
    ResourceHandle pipeline = backend.EnqueuePipeline(PipelineRecord{{}, {ResourceHandle(), shader}, pendingTarget, "p"});
    // Queuing does not look at the state of the dependencies, so the pipeline is still Pending
    // here although its shader has already failed. The cancellation happens during processing.
    ASSERT_EQ(pipeline.GetState(), ResourceState::Pending);

    backend.ProcessPendingCreations();
    EXPECT_EQ(pipeline.GetState(), ResourceState::Failed);
    // Zero buffers covers the dropped handle and zero pipelines the failed shader. The queue count
    // of 0 then shows that both entries were removed rather than kept for another run.
    const ResourceCountersSnapshot c = backend.GetCounters();
    EXPECT_EQ(c.buffers, 0u);
    EXPECT_EQ(c.pipelines, 0u);
    EXPECT_EQ(backend.GetQueuedCount(), 0u);
    EXPECT_EQ(backend.GetPipeline(pipeline), nullptr);
}

// A pipeline's entry shares the pipeline storage itself: the look-up hands out that
// storage (kept alive by the shared reference), not a copy of its description.
TEST_F(CreationTest, GetPipelineHandsOutTheSharedPipelineStorage) {
    const char src[] = "void main(){}";
    // The length leaves out the terminating zero of the array: sizeof gives 14 and the source has
    // 13 characters.
    const ResourceHandle sh = backend.CreateShader(ShaderType::Vertex, src, sizeof src - 1, "vs");
    const ResourceHandle shaders[] = {sh};
    const ResourceHandle p = backend.CreatePipeline({}, shaders, {}, "p");
    ASSERT_EQ(p.GetState(), ResourceState::Ready);
    const PipelineBase* storage = backend.GetPipelineStorage(p);
    ASSERT_NE(storage, nullptr);
    const auto shared = backend.GetPipeline(p);
    ASSERT_NE(shared, nullptr);
    // Compares plain addresses, so the pointer types need not match. A copied description would
    // hold equal values but live at another address and fail here.
    EXPECT_EQ(static_cast<const void*>(shared.get()), static_cast<const void*>(storage));
}

// A shader's entry keeps its stage and its source text, made directly or queued.
TEST_F(CreationTest, ShaderDescriptionsCarryStageAndSourceText) {
    const std::string src = "void main(){ gl_Position = vec4(0.0); }";
    const ResourceHandle direct = backend.CreateShader(ShaderType::Vertex, src.data(), src.size(), "vs");
    const ResourceHandle queued =
        backend.EnqueueShader(ShaderRecord{ShaderType::Fragment, src, "fs"});
    // Needed for the queued shader only; the one made with CreateShader does not go through the
    // queue. Both are then held to the same expectations, so the two paths cannot drift apart.
    backend.ProcessPendingCreations();
    const std::pair<ResourceHandle, ShaderType> cases[] = {{direct, ShaderType::Vertex},
                                                           {queued, ShaderType::Fragment}};
    for (const auto& [handle, stage] : cases) {
        ShaderInfo info;
        ASSERT_TRUE(backend.GetShaderDesc(handle, info));
        EXPECT_EQ(info.stage, stage);
        EXPECT_EQ(info.source, src);
    }
}

TEST_F(CreationTest, APendingDependencyKeepsTheEntryQueuedForTheNextRun) {
    TextureCreateRecord tex;
    tex.desc = Tex2D(8, 8);
    ResourceHandle texture = backend.ReserveTexture(tex); // never created in this run
    ResourceHandle target =
        backend.EnqueueRenderTarget(RenderTargetRecord{{8, 8, 1, 0, RTAttachmentColor0}, {texture}, {}, "rt"});
    backend.ProcessPendingCreations();
    EXPECT_EQ(target.GetState(), ResourceState::Pending);
    // An entry that waits stays in the queue and its record bytes stay counted. Both figures drop
    // only when the entry is settled.
    EXPECT_EQ(backend.GetQueuedCount(), 1u);
    EXPECT_GT(backend.GetQueuedRecordBytes(), 0u);
    // Gives the reserved slot its storage by hand, without the queue. This has to happen before
    // the next run, as otherwise the target would find its texture pending again and stay queued.
    EXPECT_TRUE(backend.Textures()->Fulfil(texture, backend.CreateTextureStorage(tex.desc, {}, nullptr, false, "t")));
    backend.ProcessPendingCreations();
    EXPECT_EQ(target.GetState(), ResourceState::Ready);
}

TEST_F(CreationTest, AClosedFactoryCancelsEverything) {
    ResourceHandle queued = backend.EnqueueSampler(SamplerCreateRecord{{}, "s"});
    ASSERT_EQ(queued.GetState(), ResourceState::Pending);
    // Closing settles queued entries at once: the sampler is Failed before any processing. A
    // request made after it gets an invalid handle, not a handle in the Failed state, so callers
    // have two outcomes to handle.
    backend.CloseCreationQueue();
    EXPECT_EQ(queued.GetState(), ResourceState::Failed);
    EXPECT_FALSE(backend.EnqueueSampler(SamplerCreateRecord{{}, "late"}).IsValid());
    // Processing may still be called after the close; it finds nothing to create.
    backend.ProcessPendingCreations();
    EXPECT_EQ(backend.GetCounters().samplers, 0u);
}

TEST_F(CreationTest, EnqueueRefusesRegionWritesAndUploads) {
    BufferCreateRecord b{Buf(16), {}, "b", 0, {}};
    b.writes.push_back({0, {1, 2}});
    EXPECT_FALSE(backend.EnqueueBuffer(std::move(b)).IsValid());
    TextureCreateRecord t;
    t.desc = Tex2D(4, 4);
    // The upload is well formed, since a 4x4 region at 4 bytes a texel is exactly 64 bytes. The
    // refusal is thus about the record having an upload at all, not about its size.
    t.uploads.push_back({0, {0, 4, 0, 4, 0, 1}, std::vector<std::uint8_t>(64)});
    EXPECT_FALSE(backend.EnqueueTexture(std::move(t)).IsValid());
    EXPECT_EQ(backend.Buffers()->GetSlotCount(), 0u) << "nothing reserved";
}

TEST_F(CreationTest, CountersAndLogValuesReturnToTheirStart) {
    YQLog& log = YQLog::Get();
    // These values belong to the log, which outlives this fixture's back end, so the checks are
    // relative to what was there before and not to zero.
    const float buffersBefore = log.GetValue("Graphics Adapter/Buffers Total", 0.0f);
    const float sizeBefore = log.GetValue("Graphics Adapter/Buffers Size Total", 0.0f);
    const ResourceCountersSnapshot start = backend.GetCounters();
    {
        // All handles live in this inner scope and are released together at its end, the render
        // target first and the buffer last. The checks after it depend on no handle being left.
        ResourceHandle b = backend.CreateBuffer(Buf(1000), nullptr, "b");
        // 256 is 2^8, so 9 levels is the full chain down to 1x1.
        ResourceHandle t = backend.CreateTexture(Tex2D(256, 256, 9), nullptr, false, "t");
        ResourceHandle s = backend.CreateSampler({}, "s");
        const char src[] = "void main(){}";
        ResourceHandle sh = backend.CreateShader(ShaderType::Vertex, src, sizeof src - 1, "vs");
        const ResourceHandle shaders[] = {sh};
        ResourceHandle p = backend.CreatePipeline({}, shaders, {}, "p");
        ResourceHandle rt = backend.CreateRenderTarget({256, 256, 1, 0, RTAttachmentColor0}, std::span(&t, 1), "rt");
        EXPECT_EQ(log.GetValue("Graphics Adapter/Buffers Total", 0.0f), buffersBefore + 1.0f);
        EXPECT_EQ(log.GetValue("Graphics Adapter/Buffers Size Total", 0.0f), sizeBefore + 1000.0f);
        const ResourceCountersSnapshot live = backend.GetCounters();
        EXPECT_EQ(live.buffers, 1u);
        EXPECT_EQ(live.textures, 1u);
        // 4 bytes x (256^2 + 128^2 + ... + 1)
        std::uint64_t expected = 0;
        // The loop ends when 1 / 2 gives 0. It adds 4 * 87381 = 349524 bytes for the nine levels.
        for (std::uint64_t s2 = 256; s2 >= 1; s2 /= 2)
            expected += 4 * s2 * s2;
        EXPECT_EQ(live.textureBytes, expected);
        EXPECT_EQ(live.samplers, 1u);
        EXPECT_EQ(live.shaders, 1u);
        EXPECT_EQ(live.pipelines, 1u);
        EXPECT_EQ(live.renderTargets, 1u);
        std::vector<ResourceListEntry> list;
        backend.ListResources(list);
        // Six resources are alive here, yet only the texture is listed; the other kinds made above
        // do not appear in this list.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "t");
        EXPECT_EQ(list[0].width, 256u);
    }
    // Released slots keep their storage until the back end's maintenance.
    EXPECT_EQ(backend.GetCounters().buffers, 1u);
    backend.Update();
    backend.Update(); // the target and pipeline released their own references
    EXPECT_EQ(backend.GetCounters(), start);
    EXPECT_EQ(log.GetValue("Graphics Adapter/Buffers Total", 0.0f), buffersBefore);
    EXPECT_EQ(log.GetValue("Graphics Adapter/Buffers Size Total", 0.0f), sizeBefore);
}

TEST_F(CreationTest, TextureDescriptionsAreNormalised) {
    TextureDesc d = Tex2D(1024, 512, 0);
    d.depth = 4;
    d.layers = 3;
    ResourceHandle h = backend.CreateTexture(d, nullptr, false, "t");
    TextureDescRecord r;
    ASSERT_TRUE(backend.GetTextureDesc(h, r));
    // A plain 2D texture has neither depth nor layers, so the 4 and 3 asked for both become 1, and
    // a level count of 0 is raised to 1.
    EXPECT_EQ(r.desc.depth, 1u);
    EXPECT_EQ(r.desc.layers, 1u);
    EXPECT_EQ(r.desc.mipLevels, 1u);
    EXPECT_EQ(r.key, h.GetKey());
    d.mipLevels = 20;
    // The handle is a temporary that lives until the end of the full expression, so the texture is
    // still there during the look-up. Each successful look-up overwrites r.
    ASSERT_TRUE(backend.GetTextureDesc(backend.CreateTexture(d, nullptr, false, "t"), r));
    // The longer side sets the limit: 1024 halves ten times down to 1, which gives 11 levels,
    // while 512 alone would give 10. The 20 asked for is cut to that.
    EXPECT_EQ(r.desc.mipLevels, 11u);
    d.mipLevels = 1;
    // With the third argument true, the single level asked for is replaced by the full chain of
    // 11, and the two lowest usage bits are set.
    ASSERT_TRUE(backend.GetTextureDesc(backend.CreateTexture(d, nullptr, true, "t"), r));
    EXPECT_EQ(r.desc.mipLevels, 11u);
    EXPECT_EQ(r.desc.usageBits & 3u, 3u);
    // The same description with an array type keeps its 3 layers, so the reset to 1 above depends
    // on the type.
    d.type = TextureType::Texture2DArray;
    ASSERT_TRUE(backend.GetTextureDesc(backend.CreateTexture(d, nullptr, false, "t"), r));
    EXPECT_EQ(r.desc.layers, 3u);
}

TEST_F(CreationTest, RefusedDescriptionsGiveAnInvalidHandleAndOneWarning) {
    test::LogCapture log;
    // Each case breaks one rule, and limit is the part of the warning that names it. Without that
    // text a case could be refused for another reason and still pass.
    struct Case {
        const char* what;
        TextureDesc desc;
        const char* limit;
    };
    TextureDesc badType = Tex2D(4, 4);
    badType.type = TextureType(9);
    TextureDesc badFormat = Tex2D(4, 4);
    // The first value past the supported range: the Null back end accepts formats 0 to 46.
    badFormat.format = PixelFormat(47);
    TextureDesc huge = Tex2D(1u << 20, 4);
    TextureDesc layers = Tex2D(4, 4);
    layers.type = TextureType::Texture2DArray;
    layers.layers = 0xFFFFFFFFu;
    // Six layers are what a cube needs, so only the unequal sides are left to refuse.
    TextureDesc cube = Tex2D(8, 4);
    cube.type = TextureType::TextureCube;
    cube.layers = 6;
    // Each extent and the layer count sit exactly on their limits and pass. The product does not:
    // 16384 * 16384 * 4 bytes is 1 GiB a layer, and 2048 layers make 2 TiB.
    TextureDesc tooBig = Tex2D(16384, 16384);
    tooBig.type = TextureType::Texture2DArray;
    tooBig.layers = 2048;
    const Case cases[] = {
        {"type", badType, "texture type 9"},     {"format", badFormat, "pixel format 47"},
        {"extent", huge, "extent limit 16384"},  {"layers", layers, "layers exceed the limit 2048"},
        {"cube", cube, "cube faces must be square"}, {"size", tooBig, "exceed the size limit"},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_FALSE(backend.CreateTexture(c.desc, nullptr, false, "t").IsValid()) << c.what;
        TextureCreateRecord r;
        r.desc = c.desc;
        // Reserving applies the same checks as creating, so a bad description is refused on the
        // calling side and never becomes a pending entry.
        EXPECT_FALSE(backend.ReserveTexture(r).IsValid()) << c.what;
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.limit), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find("warning|"), std::string::npos) << c.what;
    }
    // 3 << 30 is 3221225472, more than a 32-bit signed integer holds, so the cast to 64 bits must
    // come before the shift.
    for (std::int64_t size : {std::int64_t(0), std::int64_t(-5), std::int64_t(3) << 30}) {
        log.Clear();
        EXPECT_FALSE(backend.CreateBuffer(Buf(size), nullptr, "b").IsValid()) << size;
        EXPECT_FALSE(backend.ReserveBuffer(Buf(size)).IsValid()) << size;
        EXPECT_TRUE(log.Contains("Buffer description refused")) << size;
    }
    EXPECT_EQ(backend.GetCounters(), ResourceCountersSnapshot{});
    EXPECT_EQ(backend.Textures()->GetSlotCount(), 0u);
}

TEST_F(CreationTest, RenderTargetAttachmentRecordsAndWarnings) {
    ResourceHandle depth = backend.CreateTexture(Tex2D(64, 64), nullptr, false, "depth");
    ResourceHandle c0 = backend.CreateTexture(Tex2D(64, 64), nullptr, false, "c0");
    ResourceHandle c2 = backend.CreateTexture(Tex2D(32, 64), nullptr, false, "c2");
    // Textures are paired with the set attachment bits in ascending order, and a missing bit takes
    // no place: Color1 is absent, so c2 is at index 2 and not 3.
    const ResourceHandle textures[] = {depth, c0, c2};
    const RenderTargetDesc desc{64, 64, 1, 0, RTAttachmentDepth | RTAttachmentColor0 | RTAttachmentColor2};
    {
        test::LogCapture log;
        const ResourceHandle quiet = backend.CreateRenderTarget(desc, textures, "rt");
        EXPECT_FALSE(log.Contains("different width")) << "below debug level 4 sizes are not compared";
        RenderTargetBase* rt = backend.GetRenderTargetStorage(quiet);
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->GetAttachmentTexture(RTAttachmentColor2), backend.GetTextureStorage(c2));
        EXPECT_EQ(rt->GetAttachmentTexture(RTAttachmentColor1), nullptr);
        // A bit the target lacks answers with one shared entry that is all zero;
        // the target's own entries are level 0, layer 0, one layer, both flags clear.
        const AttachmentEntry& absent = rt->GetAttachmentEntry(RTAttachmentColor1);
        // The addresses are compared, not the values, so two separate zeroed entries would not
        // pass.
        EXPECT_EQ(&absent, &rt->GetAttachmentEntry(RTAttachmentColor3)) << "one shared entry";
        EXPECT_FALSE(absent.texture.IsValid());
        EXPECT_EQ(absent.storage, nullptr);
        EXPECT_EQ(absent.attachment, 0u);
        EXPECT_EQ(absent.level, 0u);
        EXPECT_EQ(absent.layer, 0u);
        EXPECT_EQ(absent.layerCount, 0u);
        EXPECT_FALSE(absent.layered);
        EXPECT_FALSE(absent.multiview);
        const struct {
            std::uint64_t bit;
            const ResourceHandle& texture;
        } present[] = {{RTAttachmentDepth, depth}, {RTAttachmentColor0, c0}, {RTAttachmentColor2, c2}};
        for (const auto& p : present) {
            const AttachmentEntry& e = rt->GetAttachmentEntry(p.bit);
            EXPECT_EQ(e.attachment, p.bit);
            EXPECT_EQ(e.storage, backend.GetTextureStorage(p.texture)) << p.bit;
            EXPECT_EQ(e.level, 0u) << p.bit;
            EXPECT_EQ(e.layer, 0u) << p.bit;
            EXPECT_EQ(e.layerCount, 1u) << p.bit;
            EXPECT_FALSE(e.layered) << p.bit;
            EXPECT_FALSE(e.multiview) << p.bit;
        }
        EXPECT_FALSE(rt->Resize(10, 10));
        EXPECT_TRUE(rt->IsPlain2D());

        RenderTargetDesc info;
        std::vector<ResourceHandle> attachments;
        std::uint64_t revision = 0;
        ASSERT_TRUE(backend.GetRenderTargetDesc(quiet, info, attachments, revision));
        EXPECT_EQ(info.attachments, desc.attachments);
        ASSERT_EQ(attachments.size(), 3u);
        EXPECT_EQ(attachments[2], c2);
        EXPECT_EQ(revision, 1u);
        // A stale handle leaves the outputs alone.
        attachments.clear();
        EXPECT_FALSE(backend.GetRenderTargetDesc(ResourceHandle(), info, attachments, revision));
        EXPECT_TRUE(attachments.empty());
    }
    BackendParams p;
    p.type = BackendType::Null;
    // The level is handed over when a back end is constructed, so the check of sizes needs a
    // second back end instead of a change to the fixture's.
    p.options.debugLevel = 4;
    BackendNull loud(p);
    // Only the width differs from the 64x64 target made below, so the width warning must come
    // without one about the height.
    ResourceHandle lt = loud.CreateTexture(Tex2D(32, 64), nullptr, false, "c");
    test::LogCapture log;
    loud.CreateRenderTarget({64, 64, 1, 0, RTAttachmentColor0}, std::span(&lt, 1), "rt");
    EXPECT_TRUE(log.Contains("warning|Attachment Color0 has different width (=32) than the render target (=64). This "
                             "is probably not what you want."))
        << log.Text();
    EXPECT_FALSE(log.Contains("different height"));
}

TEST_F(CreationTest, ViewsRecordsOrderAttachmentsByBit) {
    ResourceHandle a = backend.CreateTexture(Tex2D(16, 16), nullptr, false, "a");
    ResourceHandle b = backend.CreateTexture(Tex2D(16, 16), nullptr, false, "b");
    ResourceHandle c = backend.CreateTexture(Tex2D(16, 16), nullptr, false, "c");
    RenderTargetViewsRecord views;
    views.width = views.height = 16;
    // Entries are matched with textures by position, so a goes to Color2, b to Color0 and c to
    // Color1. Read back in bit order this becomes b, c, a.
    views.entries = {{RTAttachmentColor2, 0, 0, 0}, {RTAttachmentColor0, 0, 0, 0}, {RTAttachmentColor1, 0, 1, 0}};
    views.textures = {a, b, c};
    const ResourceHandle reserved = backend.ReserveRenderTargetViews(views);
    RenderTargetDesc info;
    std::vector<ResourceHandle> attachments;
    std::uint64_t revision = 0;
    // The target is only reserved at this point: its description can be read before any storage
    // exists.
    ASSERT_TRUE(backend.GetRenderTargetDesc(reserved, info, attachments, revision));
    // The union of the three colour bits, 8 + 16 + 32.
    EXPECT_EQ(info.attachments, 56u);
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0], b);
    EXPECT_EQ(attachments[1], c);
    EXPECT_EQ(attachments[2], a);
    EXPECT_FALSE(backend.RenderTargets()->GetInfo(reserved)->plain2D) << "a view of mip level 1";

    const RenderTargetRef made = backend.CreateRenderTargetViews(views);
    ASSERT_NE(made.storage, nullptr);
    EXPECT_EQ(made.storage->GetAttachmentEntry(RTAttachmentColor1).level, 1u);
    EXPECT_FALSE(made.storage->IsPlain2D());
    // The look-up also works backwards, from the storage to the handle that owns it.
    EXPECT_EQ(backend.GetRenderTargetHandle(made.storage), made.handle);
}

TEST_F(CreationTest, DescriptionLookUpsRefuseOtherBackEndsAndCancelledSlots) {
    BackendNull other{BackendParams{}};
    const ResourceHandle foreign = other.CreateBuffer(Buf(16), nullptr, "b");
    BufferDesc d;
    EXPECT_FALSE(backend.GetBufferDesc(foreign, d));
    TextureCreateRecord tex;
    tex.desc = Tex2D(4, 4);
    ResourceHandle cancelled = backend.ReserveTexture(tex);
    // Cancelled through the owner by id while the test still holds the handle. Holding a handle
    // therefore does not guarantee a description.
    cancelled.GetOwner()->CancelPendingCreation(cancelled.GetId());
    TextureDescRecord r;
    EXPECT_FALSE(backend.GetTextureDesc(cancelled, r));
    const ResourceHandle pendingPipeline = backend.ReservePipeline(PipelineRecord{});
    EXPECT_EQ(backend.GetPipeline(pendingPipeline), nullptr);
    const ResourceHandle found = backend.FindBuffer(foreign.GetId());
    EXPECT_FALSE(found.IsValid()) << "ids are per back end";
    EXPECT_EQ(other.FindBuffer(foreign.GetId()), foreign);
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

TEST(CheckedEntryPointsTest, BufferWritesAndCopiesAreCheckedBeforeTheBackEnd) {
    BackendNull backend{BackendParams{}};
    BackendNull other{BackendParams{}};
    BufferDesc d;
    d.kind = GfxIBufferType::Vertex;
    d.size = 64;
    const ResourceHandle h = backend.CreateBuffer(d, nullptr, "b");
    const ResourceHandle foreignHandle = other.CreateBuffer(d, nullptr, "f");
    BufferBase* b = backend.GetBufferStorage(h);
    BufferBase* foreign = other.GetBufferStorage(foreignHandle);
    ASSERT_TRUE(b && foreign);
    // As long as the buffer, so the largest accepted write, 64 bytes from offset 0, stays within
    // the array.
    const std::uint8_t bytes[64] = {};
    // A write may end exactly at byte 64 (60 + 4) but not one past it (60 + 5), and an empty write
    // is refused. Null data is accepted only when the write covers the whole buffer. In the last
    // row offset + size wraps round to 1, so the range check must not rely on that sum.
    struct Write {
        std::uint64_t offset, size;
        bool data;
        bool ok;
    } writes[] = {
        {0, 64, true, true},  {60, 4, true, true},   {60, 5, true, false}, {65, 0, true, false},
        {0, 0, true, false},  {0, 32, false, false}, {0, 64, false, true}, {~0ull, 2, true, false},
    };
    for (const Write& w : writes)
        EXPECT_EQ(backend.WriteBufferChecked(b, w.offset, w.data ? bytes : nullptr, w.size, 0), w.ok)
            << w.offset << " " << w.size << " " << w.data;
    // The range would fit, as both buffers are 64 bytes; the refusal comes from the buffer
    // belonging to another back end.
    EXPECT_FALSE(backend.WriteBufferChecked(foreign, 0, bytes, 4, 0));
    EXPECT_FALSE(backend.CopyBufferChecked(b, 0, b, 8, 16)) << "overlapping ranges of one buffer";
    // Ranges that only touch, 0 to 16 and 16 to 32, do not overlap. The refused copy above shares
    // bytes 8 to 16.
    EXPECT_TRUE(backend.CopyBufferChecked(b, 0, b, 16, 16));
    EXPECT_FALSE(backend.CopyBufferChecked(b, 50, b, 0, 16)) << "source range past the end";
    EXPECT_FALSE(backend.CopyBufferChecked(b, 0, foreign, 0, 16));
    EXPECT_FALSE(backend.GenerateMipmapsChecked(nullptr));
}

TEST(RetireHandlesTest, ReleasesOnlyCompletedSubmissionsInOrder) {
    BackendNull backend{BackendParams{}};
    SamplerParams s;
    RetirementQueue queue;
    for (std::uint64_t submission : {3, 5, 9}) {
        // The entry holds the only handles to its two samplers, so retiring it drops the last
        // references to them.
        RetirementQueue::Entry e{submission, {backend.CreateSampler(s, "a"), backend.CreateSampler(s, "b")}};
        // total counts handles, not entries, and is kept by whoever pushes. It must be updated
        // before the move below, which takes the handles out of e.
        queue.total += e.handles.size();
        queue.entries.push_back(std::move(e));
    }
    EXPECT_EQ(RetireHandles(queue, 2), 0u);
    // The completed number is inclusive: submissions 3 and 5 go, two handles each, and 9 stays.
    // The two emptied entries are kept as spares.
    EXPECT_EQ(RetireHandles(queue, 5), 4u);
    ASSERT_EQ(queue.entries.size(), 1u);
    EXPECT_EQ(queue.entries[0].submission, 9u);
    EXPECT_EQ(queue.total, 2u);
    EXPECT_EQ(queue.spares.size(), 2u);
    // Releasing the handles does not lower the counter by itself; the maintenance in Update does.
    // Of the 6 samplers, 4 are gone and 2 remain with submission 9.
    backend.Update();
    EXPECT_EQ(backend.GetCounters().samplers, 2u) << "the released samplers are gone";
}

} // namespace
} // namespace yq::render
