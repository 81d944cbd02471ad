// The front end's creation queue: admission per kind (chunk rules, texture data
// sizes and region layouts, render-target attachment counts, empty shaders), byte
// accounting, and reservations abandoned once when refused or discarded.

#include "Render/ResourceCreationQueue.h"
#include "Render/TextureFootprint.h"

#include <gtest/gtest.h>

#include <map>

namespace yq::render {
namespace {

// Feeds creation records to the queue and watches, through a fake slot owner, what becomes of the
// reservation behind each one. Reserve makes a handle with one counted reference, a builder makes
// the record, and Add either keeps both or cancels the reservation. The owner counts references
// and cancellations per slot id, so a missing, doubled or early cancellation shows up as a wrong
// number. The handles share ownership of the owner, and the tests keep their own pointer to it to
// read the counts after a queue is gone.
class Owner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t id) override { return ++refs[id], true; }
    void Release(std::uint64_t id) override { --refs[id]; }
    bool IsOpen() const override { return true; }
    // Counted rather than flagged, so that cancelling the same slot twice would show as 2.
    void CancelPendingCreation(std::uint64_t id) override { ++abandoned[id]; }
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Pending; }
    // Balance of references per slot id: Reserve starts it at 1, and it is back at 0 once every
    // handle to the slot has gone.
    std::map<std::uint64_t, int> refs;
    std::map<std::uint64_t, int> abandoned;
};

ResourceHandle Reserve(const std::shared_ptr<Owner>& o, std::uint32_t index) {
    const std::uint64_t id = MakeSlotId(index, 1);
    // The reference is counted by hand because the handle built on the next line takes it over;
    // without this the count would end at -1 after the release.
    ++o->refs[id];
    return ResourceHandle(id, 1, o);
}

// The declared size, the initial contents and the {offset, byte count} chunks are set
// independently, so a case can make them disagree.
BufferCreateRecord Buffer(std::int64_t size, std::size_t contents, std::vector<std::pair<std::uint64_t, std::size_t>> chunks) {
    BufferCreateRecord r;
    r.desc.kind = GfxIBufferType::Vertex;
    r.desc.size = size;
    r.contents.resize(contents);
    for (auto [offset, bytes] : chunks)
        r.writes.push_back({offset, std::vector<std::uint8_t>(bytes)});
    return r;
}

// mask has one bit per attachment, while handles and layers set the lengths of two lists that
// admission compares with the number of bits.
RenderTargetRecord Target(std::uint64_t mask, std::size_t handles, std::size_t layers) {
    RenderTargetRecord r;
    r.target.width = 64;
    r.target.height = 64;
    r.target.attachments = mask;
    r.textures.resize(handles);
    r.values.resize(layers);
    return r;
}

// data is a plain byte count that is not derived from the size; a 16x16 texture in this format
// needs 16 * 16 * 4 = 1024.
TextureCreateRecord Texture(std::uint32_t w, std::uint32_t h, std::size_t data) {
    TextureCreateRecord r;
    r.desc.type = TextureType::Texture2D;
    r.desc.format = PixelFormat::RGBA8888;
    r.desc.width = w;
    r.desc.height = h;
    r.desc.depth = 1;
    r.desc.layers = 1;
    r.desc.mipLevels = 1;
    r.dataFormat = PixelFormat::RGBA8888;
    r.data.resize(data);
    return r;
}

TEST(ResourceCreationQueueTest, AdmissionTable) {
    constexpr std::size_t M = 4194304;
    struct Case {
        const char* what;
        CreationRecord record;
        bool ok;
    };
    TextureCreateRecord regions = Texture(2048, 2048, 0);
    // Each region holds 512 rows of 2048 texels at 4 bytes, which is exactly M bytes, so four of
    // them cover the 2048 rows.
    for (int i = 0; i < 4; ++i)
        regions.uploads.push_back({0, {0, 2048, i * 512, (i + 1) * 512, 0, 1}, std::vector<std::uint8_t>(M)});
    TextureCreateRecord badRegions = regions;
    // Sizes and total stay the same, so only the order can cause the refusal.
    std::swap(badRegions.uploads[0], badRegions.uploads[1]);
    TextureCreateRecord regionsAndData = regions;
    regionsAndData.data.resize(16);
    ShaderRecord emptyShader;
    ShaderRecord shader;
    shader.source = "void main() {}";

    // Most refusals break one rule of an otherwise good record. In the gap case the chunks add up
    // to the declared 150 bytes, so only the offsets, 0 to 50 and then 100 to 200, give it away.
    // The mask 8 | 16 has two bits and needs two handles, with either no layer values or one for
    // each attachment.
    Case cases[] = {
        {"5 MiB buffer from one block", Buffer(5 * M / 4, 5 * M / 4, {}), true},
        {"buffer in two chunks", Buffer(5 * M / 4, 0, {{0, M}, {M, M / 4}}), true},
        {"chunks beside initial data", Buffer(5 * M / 4, 5 * M / 4, {{0, M}, {M, M / 4}}), false},
        {"empty chunk", Buffer(1, 0, {{0, 0}}), false},
        {"chunk above the piece limit", Buffer(M + 1, 0, {{0, M + 1}}), false},
        {"gap between chunks", Buffer(150, 0, {{0, 50}, {100, 100}}), false},
        {"chunks not adding up to the size", Buffer(200, 0, {{0, 50}}), false},
        {"initial data of the wrong size", Buffer(200, 100, {}), false},
        {"zero-size buffer", Buffer(0, 0, {}), false},
        {"two attachments, two handles", Target(8 | 16, 2, 0), true},
        {"two attachments, two layers", Target(8 | 16, 2, 2), true},
        {"two attachments, one layer", Target(8 | 16, 2, 1), false},
        {"two attachments, one handle", Target(8 | 16, 1, 0), false},
        {"empty shader", emptyShader, false},
        {"shader", shader, true},
        {"texture with whole data", Texture(16, 16, 1024), true},
        {"texture without data", Texture(16, 16, 0), true},
        {"texture data one byte short", Texture(16, 16, 1023), false},
        {"texture in regions", regions, true},
        {"texture regions out of order", badRegions, false},
        {"texture regions beside data", regionsAndData, false},
        {"render-target views without entries", RenderTargetViewsRecord{1, 1, {}, {}, ""}, false},
        {"sampler", SamplerCreateRecord{}, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceCreationQueue q;
        // Admits has to be asked before Add, which moves the record out of the case.
        EXPECT_EQ(q.Admits(c.record), c.ok);
        auto owner = std::make_shared<Owner>();
        EXPECT_EQ(q.Add(Reserve(owner, 0), std::move(c.record)), c.ok);
        // Read while the queue is still alive: an admitted reservation must not be cancelled yet,
        // and a refused one must have been cancelled exactly once by Add itself.
        EXPECT_EQ(owner->abandoned[MakeSlotId(0, 1)], c.ok ? 0 : 1);
        EXPECT_EQ(q.Records().size(), c.ok ? 1u : 0u);
    }
}

TEST(ResourceCreationQueueTest, CostsAndUploadBytes) {
    ResourceCreationQueue q;
    auto owner = std::make_shared<Owner>();
    SamplerCreateRecord sampler;
    sampler.name = "linear";
    ASSERT_TRUE(q.Add(Reserve(owner, 0), sampler));
    EXPECT_EQ(q.MetadataBytes(), 38u);
    ASSERT_TRUE(q.Add(Reserve(owner, 1), Buffer(150, 0, {{0, 50}, {50, 100}})));
    // The buffer adds 32 + 128 = 160 to the sampler's 38, giving 198. Its 150 chunk bytes are
    // counted apart, in UploadBytes.
    EXPECT_EQ(q.MetadataBytes(), 38u + 32 + 128);
    EXPECT_EQ(q.UploadBytes(), 150u);
    PipelineRecord pipeline;
    pipeline.name = "p";
    pipeline.shaders.resize(2);
    std::uint64_t cost = 0;
    ASSERT_TRUE(ResourceCreationQueue::RecordCost(pipeline, &cost));
    EXPECT_EQ(cost, 2u * (344 + 1 + 64));

    // A queue whose base count is at the limit admits nothing more.
    q.baseCount = kMaxCreationRecords;
    EXPECT_FALSE(q.Admits(sampler));
    q.baseCount = 0;
    // Leaves room for exactly 37 more bytes, one less than the 38 the sampler costs. baseCount is
    // put back to 0 first, so the refusal can only come from the byte limit.
    q.baseBytes = std::uint64_t(std::numeric_limits<std::int64_t>::max()) - q.MetadataBytes() - 37;
    EXPECT_FALSE(q.Admits(sampler));
    q.baseBytes = 0;
}

// A pipeline costs twice (344 + name length + 40 per vertex layout + 32 per
// shader handle + 16 per attribute of all its layouts), and the queue adds that
// cost when it takes the record: the layouts a material's pipeline carries count.
TEST(ResourceCreationQueueTest, PipelineCostCountsVertexLayoutsAndAttributes) {
    struct Case {
        const char* what;
        std::size_t nameLength;
        std::vector<std::size_t> attributesPerLayout;
        std::size_t shaders;
        std::uint64_t cost;
    };
    // Worked through for one layout of two attributes: 344 + 3 + 40 + 64 + 32 = 483, doubled to
    // 966.
    const Case cases[] = {
        {"no layouts", 1, {}, 2, 2 * (344 + 1 + 2 * 32)},
        {"one layout of two attributes", 3, {2}, 2, 2 * (344 + 3 + 40 + 2 * 32 + 2 * 16)},
        {"two layouts, three attributes", 3, {2, 1}, 1, 2 * (344 + 3 + 2 * 40 + 32 + 3 * 16)},
        {"an empty layout still counts", 0, {0}, 0, 2 * (344 + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipelineRecord pipeline;
        pipeline.name.assign(c.nameLength, 'p');
        pipeline.shaders.resize(c.shaders);
        for (std::size_t n : c.attributesPerLayout) {
            VertexStreamLayout layout;
            layout.elements.resize(n);
            pipeline.desc.vertexLayouts.push_back(layout);
        }
        std::uint64_t cost = 0;
        // The cost is taken before Add moves the pipeline away; the queue must then arrive at the
        // same number.
        ASSERT_TRUE(ResourceCreationQueue::RecordCost(pipeline, &cost));
        EXPECT_EQ(cost, c.cost);
        ResourceCreationQueue q;
        auto owner = std::make_shared<Owner>();
        ASSERT_TRUE(q.Add(Reserve(owner, 0), std::move(pipeline)));
        EXPECT_EQ(q.MetadataBytes(), c.cost);
    }
}

TEST(ResourceCreationQueueTest, DiscardedAndInvalidReservationsAreAbandonedOnce) {
    auto owner = std::make_shared<Owner>();
    {
        ResourceCreationQueue q;
        for (std::uint32_t i = 0; i < 3; ++i)
            ASSERT_TRUE(q.Add(Reserve(owner, i), SamplerCreateRecord{}));
        ResourceCreationQueue published;
        // Swap hands the records over together with their reservations, so clearing q afterwards
        // must cancel nothing; the three are cancelled when published is destroyed at the end of
        // the block.
        q.Swap(published);
        EXPECT_EQ(q.Records().size(), 0u);
        EXPECT_EQ(published.Records().size(), 3u);
        q.Clear();
        // Checked with empty() before any lookup, because operator[] on the map would insert
        // entries.
        EXPECT_TRUE(owner->abandoned.empty());
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(owner->abandoned[MakeSlotId(i, 1)], 1);
        EXPECT_EQ(owner->refs[MakeSlotId(i, 1)], 0);
    }
    ResourceCreationQueue q;
    // A good record does not help an invalid handle: there is no slot to create into, so Add
    // refuses it.
    EXPECT_FALSE(q.Add(ResourceHandle(), SamplerCreateRecord{}));
}

} // namespace
} // namespace yq::render
