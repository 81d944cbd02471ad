// Vertex buffers and streams on the Null back end: buffers made lazily or at
// once, writes inside the capacity, exact growth with the old bytes kept, the
// capacity message, and the vertex count over the streams.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::render {
namespace {

// The front end with its buffer writes and copies counted.
class CountingPreRender final : public PreRender {
public:
    struct Write {
        std::uint64_t offset, size;
    };
    std::vector<Write> writes;
    std::vector<std::uint64_t> copies;
    std::vector<std::uint64_t> copyTargets; // destination offset of each copy
    bool UpdateBuffer(const ResourceHandle& b, std::uint64_t offset, const void* data, std::uint64_t size,
                      std::uint32_t flags) override {
        writes.push_back({offset, size});
        return PreRender::UpdateBuffer(b, offset, data, size, flags);
    }
    bool CopyBuffer(const ResourceHandle& s, std::uint64_t so, const ResourceHandle& d, std::uint64_t doff,
                    std::uint64_t size) override {
        copies.push_back(size);
        copyTargets.push_back(doff);
        return PreRender::CopyBuffer(s, so, d, doff, size);
    }
};

const std::vector<VertexElement> kMeshLayout = {
    {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
    {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false},
    {GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4, 20, true},
    {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 24, false},
};

class VertexBufferTest : public ::testing::Test {
protected:
    VertexBufferTest() { preRender.AttachBackend(&backend); }
    std::uint64_t BufferSize(const VertexStream& s) {
        BufferDesc d;
        return backend.GetBufferDesc(s.GetBuffer(), d) ? std::uint64_t(d.size) : 0;
    }
    BackendNull backend{BackendParams{}};
    CountingPreRender preRender;
    VertexBuffer vb{preRender, "mesh"};
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(256, 7);
    yq::test::LogCapture log;
};

TEST_F(VertexBufferTest, LayoutTables) {
    EXPECT_EQ(GetVertexLayoutStride(kMeshLayout), 36u);
    EXPECT_EQ(GetVertexComponentFormatComponentCount(GfxVertexComponentFormat::FloatMat4x3), 3u);
    EXPECT_EQ(GetVertexComponentFormatSize(GfxVertexComponentFormat::FloatMat4x3), 48u);
    EXPECT_EQ(GetVertexComponentFormatSize(GfxVertexComponentFormat::DoubleMat4x4), 128u);
    EXPECT_EQ(GetRTAttachmentFlagName(0x20), "Color2");
    EXPECT_EQ(GetRTAttachmentFlagName(1), "MAX_BIT");
    EXPECT_EQ(GetVertexComponentName(GfxVertexComponent::Bitangent), "Bitangent");
    EXPECT_EQ(GetVertexComponentName(GfxVertexComponent(24)), "");
}

TEST_F(VertexBufferTest, LazyBufferAndExactGrowth) {
    ASSERT_EQ(vb.AddDataStream(0, 36, ResourceUsage::Dynamic, false, false, kMeshLayout, nullptr), 0);
    EXPECT_FALSE(vb.IsReadyForDraw());
    EXPECT_EQ(vb.GetDataStream(0)->GetName(), "mesh data stream 0");
    // Without growth a first write past capacity 0 fails with the capacity message.
    EXPECT_FALSE(vb.UpdateStreamRaw(0, 0, bytes.data(), 72, false));
    EXPECT_TRUE(log.Contains("error|Failed to update stream buffer named 'mesh data stream 0'. The buffer has capacity "
                             "of 0, but the update operation requested to update data of size 72 at offset 0."))
        << log.Text();
    // With growth it makes a 72-byte buffer and writes the bytes once.
    ASSERT_TRUE(vb.UpdateStreamRaw(0, 0, bytes.data(), 72, true)) << log.Text();
    EXPECT_EQ(vb.GetDataStream(0)->GetCapacity(), 72u);
    EXPECT_EQ(vb.GetStreamBindings()[0]->elementCount, 2u);
    EXPECT_EQ(vb.GetVertexCount(), 2u);
    ASSERT_EQ(preRender.writes.size(), 1u);
    EXPECT_EQ(preRender.writes[0].size, 72u);
    EXPECT_TRUE(vb.IsReadyForDraw());

    // Growth at an offset keeps the bytes before it: a 100-byte stream written at 80.
    VertexBuffer other{preRender, "grow"};
    ASSERT_EQ(other.AddDataStream(100, 10, ResourceUsage::Dynamic, false, false, kMeshLayout, "pos"), 0);
    VertexStream& s = *other.GetDataStream(0);
    EXPECT_EQ(s.GetName(), "grow pos");
    EXPECT_EQ(BufferSize(s), 100u);
    log.Clear();
    EXPECT_FALSE(other.UpdateStreamRaw(0, 80, bytes.data(), 50, false));
    EXPECT_TRUE(log.Contains("capacity of 100, but the update operation requested to update data of size 50 at offset 80."));
    const std::uint64_t oldId = s.GetBinding().resourceId;
    preRender.writes.clear();
    ASSERT_TRUE(other.UpdateStreamRaw(0, 80, bytes.data(), 50, true)) << log.Text();
    EXPECT_EQ(s.GetCapacity(), 130u);
    EXPECT_EQ(BufferSize(s), 130u);
    EXPECT_NE(s.GetBinding().resourceId, oldId);
    EXPECT_EQ(s.GetBinding().elementCount, 13u);
    EXPECT_EQ(preRender.copies, (std::vector<std::uint64_t>{80}));
    ASSERT_EQ(preRender.writes.size(), 1u);
    EXPECT_EQ(preRender.writes[0].offset, 80u);
    // Past the capacity at offset 0: re-created at the new size without a copy.
    preRender.copies.clear();
    ASSERT_TRUE(other.UpdateStreamRaw(0, 0, bytes.data(), 200, true));
    EXPECT_EQ(s.GetCapacity(), 200u);
    EXPECT_TRUE(preRender.copies.empty());
}

TEST_F(VertexBufferTest, InitialUploadCreatesWithTheDataAndCountsFollowTheStreams) {
    ASSERT_EQ(vb.AddDataStream(72, 36, ResourceUsage::Static, false, false, kMeshLayout, nullptr), 0);
    preRender.writes.clear();
    // The stream made its 72-byte buffer at creation: a whole write is one write.
    ASSERT_TRUE(vb.UpdateStreamRaw(0, 0, bytes.data(), 72, false));
    EXPECT_EQ(preRender.writes.size(), 1u);

    VertexBuffer lazy{preRender, "lazy"};
    lazy.AddDataStream(0, 10, ResourceUsage::Static, false, false, kMeshLayout, nullptr);
    preRender.writes.clear();
    // Capacity 0 and 10 bytes at 20: a 30-byte buffer and one write at 20.
    ASSERT_TRUE(lazy.UpdateStreamRaw(0, 20, bytes.data(), 10, true));
    EXPECT_EQ(lazy.GetDataStream(0)->GetCapacity(), 30u);
    ASSERT_EQ(preRender.writes.size(), 1u);
    EXPECT_EQ(preRender.writes[0].offset, 20u);

    EXPECT_EQ(vb.AddDataStream(70, 10, ResourceUsage::Static, false, true, kMeshLayout, nullptr), 1);
    EXPECT_EQ(vb.AddDataStream(0, 10, ResourceUsage::Static, false, false, kMeshLayout, nullptr), 2);
    EXPECT_EQ(vb.GetDataStream(2)->GetName(), "mesh data stream 2");
    EXPECT_EQ(vb.GetVertexCount(), 0u);
    EXPECT_FALSE(vb.UpdateStreamRaw(3, 0, bytes.data(), 4, true)) << "no stream 3";

    ASSERT_TRUE(vb.AddIndexStream(12, 4, GfxVertexComponentFormat::UInt32, ResourceUsage::Static, nullptr));
    ASSERT_TRUE(vb.AddIndexStream(12, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static, nullptr));
    EXPECT_EQ(vb.GetIndexBinding()->layout[0].format, GfxVertexComponentFormat::UInt32) << "the first one stays";
    EXPECT_EQ(vb.GetIndexStream()->GetName(), "index stream");

    log.Clear();
    EXPECT_FALSE(vb.UpdateStreamRaw(0, 0, nullptr, 4, true));
    EXPECT_TRUE(log.Contains("warning|VertexStream::UpdateRaw: Invalid input parameters"));
    EXPECT_FALSE(vb.UpdateStreamRaw(0, 0, bytes.data(), 0, true));

    vb.Clear();
    EXPECT_EQ(vb.GetVertexCount(), 0u);
    EXPECT_EQ(vb.GetIndexBinding(), nullptr);
    vb.UpdateVertexCount();
    EXPECT_EQ(vb.GetVertexCount(), 0xFFFFFFFFu);
    EXPECT_EQ(vb.GetName(), "mesh");
}

TEST_F(VertexBufferTest, GrowthKeepsTheContentsWhereAsked) {
    ASSERT_EQ(vb.AddDataStream(0, 8, ResourceUsage::Dynamic, false, true, kMeshLayout, "gelms"), 0);
    VertexStream& s = *vb.GetDataStream(0);
    // A stream without storage gets its first buffer without a copy.
    ASSERT_TRUE(vb.GrowStream(0, 64, 64));
    EXPECT_EQ(s.GetCapacity(), 64u);
    EXPECT_EQ(BufferSize(s), 64u);
    EXPECT_TRUE(preRender.copies.empty());
    EXPECT_EQ(vb.GetVertexCount(), 8u);
    // The old 64 bytes move to the top of the 256-byte buffer.
    const std::uint64_t oldId = s.GetBinding().resourceId;
    ASSERT_TRUE(vb.GrowStream(0, 256, 192));
    EXPECT_EQ(s.GetCapacity(), 256u);
    EXPECT_EQ(BufferSize(s), 256u);
    EXPECT_NE(s.GetBinding().resourceId, oldId);
    EXPECT_EQ(preRender.copies, (std::vector<std::uint64_t>{64}));
    EXPECT_EQ(preRender.copyTargets, (std::vector<std::uint64_t>{192}));
    EXPECT_EQ(vb.GetVertexCount(), 32u);
    // Shrinking, a kept part past the end and a missing stream are refused; the same
    // size is nothing to do.
    EXPECT_FALSE(vb.GrowStream(0, 128, 0));
    EXPECT_FALSE(vb.GrowStream(0, 300, 45));
    EXPECT_FALSE(vb.GrowStream(1, 300, 0));
    EXPECT_TRUE(vb.GrowStream(0, 256, 0));
    EXPECT_EQ(preRender.copies.size(), 1u);
    EXPECT_EQ(s.GetCapacity(), 256u);
    // A buffer the back end refuses leaves the stream as it was.
    log.Clear();
    EXPECT_FALSE(vb.GrowStream(0, std::uint64_t(8) << 30, 0));
    EXPECT_EQ(s.GetCapacity(), 256u);
    EXPECT_TRUE(log.Contains("error|Failed to create stream buffer named mesh gelms")) << log.Text();
}

TEST_F(VertexBufferTest, RefusedBuffersFailTheStream) {
    log.Clear();
    const std::uint64_t huge = std::uint64_t(8) << 30; // beyond what a buffer may hold
    EXPECT_EQ(vb.AddDataStream(huge, 36, ResourceUsage::Static, false, false, kMeshLayout, "big"), -1);
    EXPECT_TRUE(log.Contains("error|Failed to create stream buffer named mesh big"));
    EXPECT_TRUE(log.Contains("error|Failed to create graphics resource for VertexStream"));
    EXPECT_TRUE(log.Contains("error|Failed to add data stream 'mesh big'"));
    EXPECT_EQ(vb.AddDataStream(36, 0, ResourceUsage::Static, false, false, kMeshLayout, "zero"), -1)
        << "a stride of 0 makes no stream";
}

} // namespace
} // namespace yq::render
