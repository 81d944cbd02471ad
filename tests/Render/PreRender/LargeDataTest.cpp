// Large initial data through the context: copied whole up to 64 MiB or when the
// back end creates at once; cut into pieces of at most 4 MiB that cover the data
// exactly when creations are recorded; sizes that do not match are refused.

#include "Render/ImmediateFactory.h"
#include "Render/PreRender/PreRender.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

// Runs buffer and texture creations through a context whose factory either records them or creates
// at once, then inspects what came out. Each probe owns one factory and one context, and its flag
// picks the mode before the first creation. The recorded cases read the newest entry of the active
// frame's creation list; the immediate ones look at the returned handle or at the factory's own
// list.
struct QueueProbe {
    test::ImmediateFactory factory;
    PreRender ctx;
    QueueProbe(bool records) {
        factory.records = records;
        ctx.resourceFactory = &factory;
    }
    ~QueueProbe() {
        // Shutdown comes first, while the factory is still attached; the pointer is cleared only
        // afterwards.
        ctx.Shutdown();
        ctx.resourceFactory = nullptr;
    }
    // The reference points into the active recorder's frame, so it must not outlive the probe.
    const std::vector<ResourceCreation>& Queued() {
        return ctx.frameRecorder.GetActive().Builder().frame.creations.Records();
    }
};

BufferCreateRecord Buffer(std::uint64_t size, bool data) {
    BufferCreateRecord r;
    r.desc.kind = GfxIBufferType::Vertex;
    r.desc.size = std::int64_t(size);
    if (data) {
        r.contents.resize(size);
        // Marks the first byte of each 4096-byte page with the page number modulo 256; resize has
        // left the rest zero.
        for (std::uint64_t i = 0; i < size; i += 4096)
            r.contents[i] = std::uint8_t(i >> 12);
    }
    return r;
}

TEST(LargeDataTest, BuffersAreCutOnlyAboveTheLimitWhenRecorded) {
    {
        QueueProbe p(true);
        ASSERT_TRUE(p.ctx.CreateBuffer(Buffer(kWholeUploadLimit, true)).IsValid());
        const auto& r = std::get<BufferCreateRecord>(p.Queued().back().record);
        EXPECT_TRUE(r.writes.empty());
        EXPECT_EQ(r.contents.size(), kWholeUploadLimit);
    }
    {
        QueueProbe p(true);
        // One byte over the limit gives 16 full pieces and a 17th that holds the single last byte,
        // at offset 64 MiB.
        ASSERT_TRUE(p.ctx.CreateBuffer(Buffer(kWholeUploadLimit + 1, true)).IsValid());
        const auto& r = std::get<BufferCreateRecord>(p.Queued().back().record);
        EXPECT_TRUE(r.contents.empty());
        ASSERT_EQ(r.writes.size(), 17u);
        EXPECT_EQ(r.writes[16].bytes.size(), 1u);
        EXPECT_EQ(r.writes[16].offset, kWholeUploadLimit);
        EXPECT_EQ(r.writes[3].offset, 3 * kUploadChunkLimit);
        EXPECT_EQ(r.writes[3].bytes[0], std::uint8_t((3 * kUploadChunkLimit) >> 12));
    }
    QueueProbe p(false);
    EXPECT_TRUE(p.ctx.CreateBuffer(Buffer(128, true)).IsValid());
    BufferCreateRecord mismatched = Buffer(128, true);
    // Only the description shrinks, so 128 bytes arrive for a 64-byte buffer.
    mismatched.desc.size = 64;
    EXPECT_FALSE(p.ctx.CreateBuffer(std::move(mismatched)).IsValid());
    EXPECT_FALSE(p.ctx.CreateBuffer(Buffer(0, false)).IsValid());
}

TEST(LargeDataTest, TexturesAreCutIntoTheLayoutTheQueueChecks) {
    TextureCreateRecord r;
    r.desc.type = TextureType::Texture2D;
    r.desc.format = PixelFormat::RGBA8888;
    r.desc.width = 4096;
    r.desc.height = 4097; // just above 64 MiB in RGBA8888
    r.desc.depth = 1;
    r.desc.layers = 1;
    r.desc.mipLevels = 1;
    r.dataFormat = PixelFormat::RGBA8888;
    // A row takes 16384 bytes, so 4 MiB holds 256 rows and 4097 rows need 16 full bands plus one
    // row.
    r.data.assign(std::size_t(4096) * 4097 * 4, 7);
    {
        QueueProbe p(true);
        ASSERT_TRUE(p.ctx.CreateTexture(r).IsValid());
        const auto& q = std::get<TextureCreateRecord>(p.Queued().back().record);
        EXPECT_TRUE(q.data.empty());
        ASSERT_EQ(q.uploads.size(), 17u); // bands of 256 rows, the last of one
        std::uint64_t total = 0;
        for (const TextureUpload& u : q.uploads) {
            EXPECT_LE(u.bytes.size(), kUploadChunkLimit);
            total += u.bytes.size();
        }
        EXPECT_EQ(total, std::uint64_t(4096) * 4097 * 4);
    }
    QueueProbe immediate(false);
    EXPECT_TRUE(immediate.ctx.CreateTexture(r).IsValid());
    EXPECT_EQ(immediate.factory.textures.back().data.size(), r.data.size()); // whole
    r.data.pop_back();
    EXPECT_FALSE(immediate.ctx.CreateTexture(r).IsValid()); // data shorter than the texture
    r.desc.depth = 0;
    // With depth 0 the texture holds no bytes, which empty data would match, so the refusal has to
    // come from the dimensions.
    r.data.clear();
    EXPECT_FALSE(immediate.ctx.CreateTexture(r).IsValid()); // no such texture
}

} // namespace
} // namespace yq::render
