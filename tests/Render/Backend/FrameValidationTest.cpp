// Validation of published frames: the structure check that decides whether a
// frame's picture is drawn at all, the per-operation checks that mark single
// operations to be skipped, debug-region nesting and texts, the creation list's
// re-accounting, and the once-per-key reporting.

#include "Render/Backend/Common/FrameValidation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace yq::render {
namespace {

// Frames are built by hand around fake storage and passed through validation, which answers on two
// levels: whether the frame is sound, and a mark per operation, 0 to run and 1 to skip. Most tests
// are tables of cases, each of which changes a fresh fixture in one respect and compares the
// answer with the expected one. Draws are checked alone and again after a draw of the same state,
// because the shorter check of a repeated draw must decide alike. The host remembers which reports
// it has let through, and marks set before a validation are kept, so both have to be fresh
// wherever a case must not see an earlier one.
class Owner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t) override { return true; }
    void Release(std::uint64_t) override {}
    bool IsOpen() const override { return live; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
    // Turning this off makes the handles made with this owner invalid at once, which stands for
    // resources that went away after they were recorded.
    bool live = true;
};

struct FakeBuffer {
    std::uint64_t size = 0;
};
// Storage for the kinds whose contents are not looked at here. Only its address counts, as
// something other than null.
struct FakeObject {
    int unused = 0;
};

// Lets a report through the first time its category, detail and number occur together, and counts
// those that got through. A test that passes one host to several frames therefore sees the
// suppression carry over from frame to frame.
class Host : public FrameValidationHost {
public:
    bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) override {
        const bool fresh = keys.insert(std::string(category) + "/" + std::string(detail) + "/" + std::to_string(n)).second;
        if (fresh)
            ++reports;
        return fresh;
    }
    // The cast is unchecked, so whatever is entered as a buffer's storage has to be a FakeBuffer.
    // The fixture's textures, targets and pipelines point at a FakeObject instead.
    std::uint64_t BufferSize(const void* storage) const override {
        return static_cast<const FakeBuffer*>(storage)->size;
    }
    std::set<std::string> keys;
    int reports = 0;
};

// A frame holding one resolved asset of each kind, a 64-byte buffer, a second
// target, an unresolved buffer, and 64 bytes of upload data.
struct FrameFixture {
    // Every asset gets its own slot index, so FindOrAdd makes separate entries of them, even where
    // two share one storage.
    FrameFixture() {
        frame.header.frameNumber = 9;
        buffer = Add(FrameAssetKind::Buffer, 1, &bufferStorage);
        texture = Add(FrameAssetKind::Texture, 2, &object);
        target = Add(FrameAssetKind::RenderTarget, 3, &object);
        target2 = Add(FrameAssetKind::RenderTarget, 4, &object);
        pipeline = Add(FrameAssetKind::Pipeline, 5, &object);
        // A second entry over the same storage as buffer. A copy between the two is a copy within
        // one buffer, which comparing asset ids alone would not reveal.
        geometry = Add(FrameAssetKind::Buffer, 6, &bufferStorage);
        unresolved = Add(FrameAssetKind::Buffer, 7, nullptr);
        const std::uint8_t bytes[64] = {};
        frame.uploadBuffer.Append(bytes, sizeof bytes, 16, kFrameUploadBudget);
    }
    // Finds or makes the entry and then sets its backend object by hand, the step that resolves an
    // asset. A null storage leaves an entry that exists but does not resolve.
    FrameAssetId Add(FrameAssetKind kind, std::uint32_t index, void* storage) {
        const FrameAssetId id = frame.assets.FindOrAdd(kind, ResourceHandle(MakeSlotId(index, 1), 1, owner), nullptr);
        frame.assets.Resolve(id)->backendObject = storage;
        return id;
    }
    // An operation other than a draw, its record open to the case's changes.
    FrameOperation& Push(FrameOperationKind kind) {
        FrameOperation op;
        op.kind = std::uint32_t(kind);
        frame.operations.push_back(op);
        return frame.operations.Record(frame.operations.size() - 1);
    }
    // Only the index is recorded, so the draw itself may be appended to the frame's table later,
    // as long as it is there when the frame is validated.
    void PushDraw(std::uint32_t tableIndex) { frame.operations.PushDraw(tableIndex); }
    // Appends the text to the upload data and pushes an operation that covers exactly those bytes.
    // With terminate off the final zero byte is left out of both the data and the size.
    void PushText(FrameOperationKind kind, const std::string& text, bool terminate = true) {
        std::string bytes = text;
        if (terminate)
            bytes.push_back('\0');
        frame.uploadBuffer.Append(bytes.data(), bytes.size(), 1, kFrameUploadBudget);
        FrameOperation& op = Push(kind);
        op.size = bytes.size();
        // The text is the last thing appended, so its start is the new length less its size.
        // Another append before this line would shift the result.
        op.payloadOffset = std::uint32_t(frame.uploadBuffer.Length() - bytes.size());
    }
    // The marks are a member and survive the call. A second validation of the same fixture takes
    // them as preset and does not check the operations marked 1 again.
    bool Validate() { return ValidateFrame(host, frame, marks); }

    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    FakeBuffer bufferStorage{64};
    FakeObject object;
    RecordedFrame frame;
    Host host;
    std::vector<std::uint8_t> marks;
    // The sampler stays 0 here. Tests that bind textures add one of their own.
    FrameAssetId buffer = 0, texture = 0, target = 0, target2 = 0, pipeline = 0, geometry = 0, unresolved = 0,
                 sampler = 0;
};

TEST(FrameValidationTest, ResolutionNeedsEntryKindAndStorage) {
    FrameFixture f;
    EXPECT_NE(f.host.Resolve(f.frame, FrameAssetKind::Buffer, f.buffer), nullptr);
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Texture, f.buffer), nullptr); // wrong kind
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Buffer, f.unresolved), nullptr);
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Buffer, 0), nullptr);
    // An asset id carries a stamp in its high 32 bits, so flipping bit 32 names the same index in
    // another table.
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Buffer, f.buffer ^ (1ull << 32)), nullptr); // stamp
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Buffer, 0x80000000u | (1ull << 32)), nullptr); // index 0
    // 0x63 is index 99, far beyond the seven assets of the fixture.
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Buffer, 0x80000063u | (1ull << 32)), nullptr); // past end
    // The entry and its storage are untouched and the same id resolved at the top of this test.
    // Only the handle's owner has closed.
    f.owner->live = false;
    EXPECT_EQ(f.host.Resolve(f.frame, FrameAssetKind::Buffer, f.buffer), nullptr); // handle no longer valid
}

// Each case pushes one operation into a fresh fixture, whose buffers and upload data are 64 bytes
// long. Most of the refused cases break one rule and keep the others, so that the refusal can be
// put down to that rule.
TEST(FrameValidationTest, OperationsAtTheirLimits) {
    struct Case {
        const char* what;
        bool runs;
        void (*build)(FrameFixture&);
    };
    using K = FrameOperationKind;
    const Case cases[] = {
        {"write filling the buffer", true,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferWrite);
             // Both ranges end exactly at their limit: 32 + 32 = 64 in the buffer and 32 + 32 = 64
             // in the upload data.
             op.assetB = f.buffer, op.offset = 32, op.size = 32, op.payloadOffset = 32;
         }},
        {"write one byte past the buffer", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferWrite);
             // 33 + 32 = 65, one more than the buffer holds. The payload starts at 0 and fits.
             op.assetB = f.buffer, op.offset = 33, op.size = 32;
         }},
        {"write with offset near 2^64", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferWrite);
             // The offset is 2^64 - 2, and adding the size of 4 wraps to 2, which would pass a
             // check that compares the sum with 64. Setting noData keeps the payload check out of
             // the case.
             op.assetB = f.buffer, op.offset = ~0ull - 1, op.size = 4, op.noData = 1;
         }},
        {"write without payload ignores upload bytes", true,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferWrite);
             // Payload offset 4000 lies far outside the 64 upload bytes but is not looked at when
             // the write carries no data.
             op.assetB = f.buffer, op.size = 64, op.payloadOffset = 4000, op.noData = 1;
         }},
        {"write to an unresolved buffer", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferWrite);
             op.assetB = f.unresolved, op.size = 4, op.noData = 1;
         }},
        {"copy inside both buffers", true,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferCopy);
             // The destination ends at 60 + 4 = 64. Both entries share one storage, but bytes 0 to
             // 3 and 60 to 63 do not meet.
             op.assetA = f.buffer, op.assetB = f.geometry, op.sourceOffset = 0, op.offset = 60, op.size = 4;
         }},
        {"copy reading past its source", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferCopy);
             // The source would end at 61 + 4 = 65.
             op.assetA = f.buffer, op.assetB = f.geometry, op.sourceOffset = 61, op.size = 4;
         }},
        {"copy overlapping within one buffer", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferCopy);
             // Source bytes 0 to 15 and destination bytes 8 to 23 share 8 to 15.
             op.assetA = f.buffer, op.assetB = f.buffer, op.sourceOffset = 0, op.offset = 8, op.size = 16;
         }},
        {"copy overlapping from above", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferCopy);
             // Here the destination starts below the source: 30 to 45 against 40 to 55, sharing 40
             // to 45. A test that only looks for a destination start inside the source would miss
             // it.
             op.assetA = f.buffer, op.assetB = f.buffer, op.sourceOffset = 40, op.offset = 30, op.size = 16;
         }},
        {"copy touching within one buffer", true,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferCopy);
             // Source 16 to 31 begins right where destination 0 to 15 ends. Ranges that only touch
             // do not overlap.
             op.assetA = f.buffer, op.assetB = f.buffer, op.sourceOffset = 16, op.offset = 0, op.size = 16;
         }},
        {"copy overlapping through two entries of one storage", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::BufferCopy);
             // The same overlap as in the first overlapping case, but between two asset ids, so it
             // can only be found by comparing the storage.
             op.assetA = f.buffer, op.assetB = f.geometry, op.sourceOffset = 0, op.offset = 8, op.size = 16;
         }},
        {"texture write to a buffer", false,
         [](FrameFixture& f) {
             auto& op = f.Push(K::TextureWrite);
             op.assetB = f.buffer, op.size = 16;
         }},
        {"texture write", true,
         [](FrameFixture& f) {
             auto& op = f.Push(K::TextureWrite);
             op.assetB = f.texture, op.size = 16;
         }},
        {"mipmaps of a target", false, [](FrameFixture& f) { f.Push(K::MipmapGeneration).assetB = f.target; }},
        {"clear of the default framebuffer", true, [](FrameFixture& f) { f.Push(K::TargetClear); }},
        {"blit default to default", true, [](FrameFixture& f) { f.Push(K::TargetBlit); }},
        {"blit from a texture", false, [](FrameFixture& f) { f.Push(K::TargetBlit).assetA = f.texture; }},
        {"colour clear needs a target", false, [](FrameFixture& f) { f.Push(K::ColourClear); }},
        {"depth clear of a target", true, [](FrameFixture& f) { f.Push(K::DepthClear).assetB = f.target; }},
        {"colour copy with one side default", false,
         [](FrameFixture& f) { f.Push(K::ColourCopy).assetA = f.target; }},
        {"colour copy between targets", true,
         [](FrameFixture& f) {
             auto& op = f.Push(K::ColourCopy);
             op.assetA = f.target, op.assetB = f.target2;
         }},
        {"unknown kind", false, [](FrameFixture& f) { FrameOperation op;
                                 // Built without Push, which takes a named kind, so that a number
                                 // outside the known kinds gets into the frame.
                                 op.kind = 99;
                                 f.frame.operations.push_back(op); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameFixture f;
        c.build(f);
        EXPECT_TRUE(f.Validate()); // a bad operation never makes the frame unsound
        ASSERT_EQ(f.marks.size(), 1u);
        // A skipped operation has mark 1 and exactly one report, and one that runs has neither.
        EXPECT_EQ(f.marks[0], c.runs ? 0 : 1);
        EXPECT_EQ(f.host.reports, c.runs ? 0 : 1);
        // Overlapping copies are reported under their own reason.
        const bool overlap = std::string(c.what).find("overlapping") != std::string::npos;
        // The expectation is read from the case's name: a case with "overlapping" in it must be
        // reported as an overlapping copy, the others must not. Renaming a case can therefore
        // change what is tested. A failing case leaves a single key, so looking at the first one
        // is enough.
        EXPECT_EQ(!f.host.keys.empty() && f.host.keys.begin()->starts_with("overlapping copy/"), overlap);
    }
}

// Descriptions and their prepared counterparts are parallel lists, matched by index. Pass 0 has no
// pipeline and runs without geometry, pass 1 has a pipeline but no prepared geometry and is
// skipped, and pass 2 has both and runs.
TEST(FrameValidationTest, FullscreenPassesAndUiWindows) {
    FrameFixture f;
    FullscreenPassDesc blit;
    blit.target = f.target;
    f.frame.fullscreenPasses.push_back(blit);
    PreparedFullscreenPass prepared;
    prepared.output = f.target2;
    f.frame.preparedFullscreenPasses.push_back(prepared);
    FullscreenPassDesc effect = blit;
    effect.pipeline = f.pipeline;
    f.frame.fullscreenPasses.push_back(effect);
    f.frame.preparedFullscreenPasses.push_back(prepared); // no geometry prepared
    f.frame.fullscreenPasses.push_back(effect);
    prepared.geometry = f.geometry;
    f.frame.preparedFullscreenPasses.push_back(prepared);
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto& op = f.Push(FrameOperationKind::FullscreenPass);
        op.assetA = f.target, op.tableIndex = i;
    }
    f.frame.uiWindows.emplace_back();
    f.frame.uiWindows.emplace_back();
    PreparedUiWindow ui;
    ui.vertices = f.geometry, ui.indices = f.buffer;
    // Window 1 is described but has no prepared entry. Its operation is skipped while the frame
    // stays sound, unlike an index that lies outside the descriptions.
    f.frame.preparedUiWindows.push_back(ui); // the second window was not prepared
    f.Push(FrameOperationKind::UiWindow).tableIndex = 0;
    f.Push(FrameOperationKind::UiWindow).tableIndex = 1;

    EXPECT_TRUE(f.Validate());
    // Three passes followed by two windows, in the order they were pushed.
    EXPECT_EQ(f.marks, (std::vector<std::uint8_t>{0, 1, 0, 0, 1}));

    // A pass index past the descriptions is a structural fault.
    f.Push(FrameOperationKind::FullscreenPass).tableIndex = 3;
    // Index 3 is the first one past the three pass descriptions.
    EXPECT_FALSE(CheckFrameStructure(f.frame));
}

// A host whose index buffers report the largest index they hold, and whose
// pipelines have four uniforms.
class DrawHost : public Host {
public:
    // Gives the same answer for any buffer and range. An empty answer means that the reach of the
    // indices is unknown, and an indexed draw is then refused.
    std::optional<std::uint32_t> LargestIndex(const void*, std::uint64_t, std::uint32_t, std::uint32_t) const override {
        return largest;
    }
    // Four uniforms, so 3 is the last uniform an inline constant may name.
    std::uint64_t PipelineUniformCount(const void* pipeline) const override { return pipeline ? 4 : 0; }
    // 7 is the last of the eight vertices that the test's vertex buffer holds.
    std::optional<std::uint32_t> largest = 7;
};

// The unchanged draw fills its buffer exactly: 8 vertices with a stride of 8 and one attribute of
// 8 bytes end at byte 64. It is not indexed until a case sets the index buffer. Each case then
// changes the draw, its frame or the host, and the outcome is expected in three places: from
// CheckDraw, in the mark of the frame's operation, and in the mark after a draw of the original
// state.
TEST(FrameValidationTest, DrawCheckAtItsLimits) {
    struct Case {
        const char* what;
        bool runs;
        void (*change)(FrameFixture& f, DrawRecord& d, DrawHost& h);
    };
    using F = GfxVertexComponentFormat;
    const Case cases[] = {
        {"eight vertices filling the 64-byte buffer", true, [](FrameFixture&, DrawRecord&, DrawHost&) {}},
        {"a ninth vertex past the buffer", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.ranges[0].count = 9; }},
        {"no range", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.ranges.clear(); }},
        {"256 ranges", true, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.ranges.assign(256, d.ranges[0]); }},
        {"257 ranges", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.ranges.assign(257, d.ranges[0]); }},
        {"a range of count 0", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.ranges[0].count = 0; }},
        {"first + count past 32 bits", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) { d.ranges[0].first = 0xffffffffu; }},
        {"five streams", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.streamCount = 5; }},
        {"a stride of 0", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.streams[0].stride = 0; }},
        {"17 attributes", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.streams[0].attributeCount = 17; }},
        {"an attribute of no size", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) { d.streams[0].attributes[0].format = F::Unknown; }},
        {"no pipeline", false, [](FrameFixture&, DrawRecord& d, DrawHost&) { d.pipeline = 0; }},
        {"an unresolved stream buffer", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) { d.streams[0].buffer = f.unresolved; }},
        {"a target that is not one", false, [](FrameFixture& f, DrawRecord& d, DrawHost& h) { d.target = f.buffer; }},
        {"indexed, largest index 7 of 8 vertices", true,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) { d.index.buffer = f.geometry; }},
        {"indexed, an index naming vertex 8", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) {
             d.index.buffer = f.geometry;
             // Vertex 8 would take bytes 64 to 71 of a 64-byte buffer.
             h.largest = 8;
         }},
        {"indexed, a base vertex pushing index 7 past the data", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) {
             d.index.buffer = f.geometry;
             // The base vertex is added to the index before the reach is checked: 7 + 1 = 8, one
             // vertex too far.
             d.ranges[0].baseVertex = 1;
         }},
        {"indexed, indices of unknown reach", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) {
             d.index.buffer = f.geometry;
             // With no largest index there is nothing to compare with the vertex buffer, so the
             // draw is refused instead of being let through.
             h.largest.reset();
         }},
        {"indexed, 17 u32 indices past the 64-byte index buffer", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) {
             d.index.buffer = f.geometry;
             // 17 indices of 4 bytes need 68 bytes. The largest index is still 7, so only the
             // index buffer is too short.
             d.ranges[0].count = 17;
         }},
        {"indexed with float indices", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) {
             d.index.buffer = f.geometry;
             d.index.elementType = F::Float;
         }},
        {"indexed with two index components", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) {
             d.index.buffer = f.geometry;
             d.index.componentCount = 2;
         }},
        {"instances 0-7 of a per-instance stream", true,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             // A per-instance stream advances once per instance, so its reach follows the
             // instances and not the vertex count. Instances 0 to 7 end at 8 x 8 = 64.
             d.streams[0].perInstance = 1;
             d.ranges[0].instanceCount = 8;
         }},
        {"instance 8 of a per-instance stream", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.streams[0].perInstance = 1;
             // Starting at instance 1, eight instances end with instance 8, whose bytes would run
             // to 72.
             d.ranges[0].baseInstance = 1;
             d.ranges[0].instanceCount = 8;
         }},
        {"a stored constant block", true, [](FrameFixture&, DrawRecord&, DrawHost&) {}},
        {"a block id of another table", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) { d.constantBlocks[0].blockId ^= 1ull << 32; }},
        {"a block named with the wrong size", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) { d.constantBlocks[0].size = 32; }},
        {"65 constant blocks", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) { d.constantBlocks.assign(65, d.constantBlocks[0]); }},
        {"two ranges with one block each", true,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.ranges.push_back(d.ranges[0]);
             d.blocksPerRange = 1;
             // The list holds blocksPerRange entries for each range: 2 ranges x 1 block = 2
             // entries.
             d.rangeBlocks.assign(2, d.constantBlocks[0]);
         }},
        {"two ranges and one per-range block", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.ranges.push_back(d.ranges[0]);
             d.blocksPerRange = 1;
             // Two ranges with one block each need two entries, so the second range would have
             // none.
             d.rangeBlocks.assign(1, d.constantBlocks[0]);
         }},
        {"nine blocks per range", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.blocksPerRange = 9;
             // Nine entries match one range of nine blocks, so the list's length is right and only
             // the number of blocks per range is too high.
             d.rangeBlocks.assign(9, d.constantBlocks[0]);
         }},
        {"a texture with its sampler", true,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) { d.textures.push_back({f.texture, f.sampler, 0}); }},
        {"a texture without a sampler", false,
         [](FrameFixture& f, DrawRecord& d, DrawHost& h) { d.textures.push_back({f.texture, f.unresolved, 0}); }},
        {"a per-range texture count without its bindings", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) { d.texturesPerRange = 1; }},
        {"inline constants inside their bytes", true,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.inlineBytes.resize(16);
             // An inline constant names a uniform, an offset into the inline bytes and a size.
             // Uniform 3 is the last of four, and 0 + 16 fills the 16 bytes.
             d.inlineConstants.push_back({3, 0, 16});
         }},
        {"an inline constant past its bytes", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.inlineBytes.resize(16);
             // 8 + 9 = 17, one byte more than there is.
             d.inlineConstants.push_back({3, 8, 9});
         }},
        {"an inline constant of a fifth uniform", false,
         [](FrameFixture&, DrawRecord& d, DrawHost&) {
             d.inlineBytes.resize(16);
             d.inlineConstants.push_back({4, 0, 16});
         }},
    };
    for (const Case& c : cases) {
        FrameFixture f;
        DrawHost host;
        f.sampler = f.Add(FrameAssetKind::Sampler, 8, &f.object);
        // The table has to be reset before the Store further down, since a table without a stamp
        // stores nothing and returns id 0.
        f.frame.constants.Reset(1024, 64, 3);
        const float tint[4] = {1, 0, 0, 1};
        DrawRecord d;
        d.pipeline = f.pipeline;
        d.streamCount = 1;
        d.streams[0].buffer = f.buffer;
        d.streams[0].stride = 8;
        d.streams[0].attributeCount = 1;
        d.streams[0].attributes[0] = {GfxVertexComponent::Position0, F::FloatVec2, 0, false};
        d.index.elementType = F::UInt32;
        d.ranges.push_back(DrawRange{0, 8, 0, 0, 0});
        ConstantBlockBinding block;
        block.key = 42;
        block.size = 16;
        block.blockId = f.frame.constants.Store({42, 0, 16}, tint);
        d.constantBlocks.push_back(block);
        f.PushDraw(0);
        // Copied before the change, to serve later as the draw whose state comes first.
        const DrawRecord original = d;
        c.change(f, d, host);
        ASSERT_TRUE(f.frame.draws.Append(d)) << c.what;
        EXPECT_EQ(CheckDraw(host, f.frame, d, f.frame.constants), c.runs) << c.what;
        // The same answer decides the operation's mark, and a marked draw leaves the frame sound.
        EXPECT_TRUE(ValidateFrame(host, f.frame, f.marks)) << c.what;
        EXPECT_EQ(f.marks[0] == 0, c.runs) << c.what;
        // And again when the draw follows a draw of the original state: a draw of the
        // state before it has only its ranges checked, which must decide alike.
        ASSERT_TRUE(f.frame.draws.Append(original)) << c.what;
        f.PushDraw(1);
        // The operations are now the changed draw, the original and the changed draw again. The
        // last one follows a draw that runs, which is what allows a check of its ranges alone.
        f.PushDraw(0);
        // A new list, because the fixture's marks already hold the first answer and would be taken
        // as preset for operation 0.
        std::vector<std::uint8_t> marks;
        RepeatedDraws repeats;
        EXPECT_TRUE(ValidateFrame(host, f.frame, marks, &repeats)) << c.what;
        ASSERT_EQ(marks.size(), 3u);
        EXPECT_EQ(marks[1], 0) << c.what << ": the original draw runs";
        EXPECT_EQ(marks[2] == 0, c.runs) << c.what << ", after a draw of the original state";
    }
}

// Random vertex streams (one to four, per vertex or per instance, strides, offsets,
// attribute offsets and sizes, buffers of any size, the degenerate ones among them)
// and ranges: a draw runs exactly when every attribute of every stream ends inside
// its buffer for the last vertex or instance of every range, as worked out here
// attribute by attribute; alone and as a draw repeating the state before it.
TEST(FrameValidationTest, StreamReachDecidesAsEveryAttributesEndDoes) {
    using F = GfxVertexComponentFormat;
    struct Format {
        F format;
        std::uint64_t bytes;
    };
    // Unknown has no size and stands for the broken attribute, which must make the whole draw
    // fail.
    const Format formats[] = {{F::Float, 4}, {F::FloatVec2, 8}, {F::FloatVec3, 12}, {F::FloatVec4, 16}, {F::Unknown, 0}};
    // A fixed seed, and plain remainders instead of a library distribution, give the same draws in
    // each run and on each platform. A failing round can be repeated by its number.
    std::mt19937 random(124);
    // Both ends are included: upTo(3) gives 0 to 3.
    const auto upTo = [&](std::uint32_t n) { return std::uint32_t(random() % (n + 1)); };
    int accepted = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        FrameFixture f;
        DrawHost host;
        f.frame.constants.Reset(1024, 64, 3);
        // The frame's assets point into this array, so it has to outlive the validation and must
        // not move. A container that grew while the streams were added could leave those pointers
        // dangling.
        std::array<FakeBuffer, kMaxDrawVertexStreams> buffers{};
        DrawRecord d;
        d.pipeline = f.pipeline;
        d.streamCount = 1 + upTo(3);
        // The size of each attribute, in the same order as the stream's attributes. The expected
        // answer uses these numbers and asks none of the code under test for a format's size.
        std::array<std::vector<std::uint64_t>, kMaxDrawVertexStreams> bytes;
        for (std::uint32_t s = 0; s < d.streamCount; ++s) {
            buffers[s].size = upTo(600);
            DrawVertexStream& stream = d.streams[s];
            stream.buffer = f.Add(FrameAssetKind::Buffer, 10 + s, &buffers[s]);
            // About one stream in 51 gets the invalid stride 0, the others 1 to 41. Faults are
            // kept rare because a single one refuses the whole draw, and too many would leave few
            // draws to accept.
            stream.stride = upTo(50) == 0 ? 0 : 1 + upTo(40);
            stream.baseOffset = upTo(80);
            stream.perInstance = upTo(2) == 0;
            stream.attributeCount = upTo(40) == 0 ? 0 : 1 + upTo(3);
            for (std::uint32_t a = 0; a < stream.attributeCount; ++a) {
                // Index 4 is the format without a size, picked about once in 31 attributes.
                // Otherwise one of the four real formats is taken.
                const Format& format = formats[upTo(30) == 0 ? 4 : upTo(3)];
                stream.attributes[a] = {GfxVertexComponent::Position0, format.format, upTo(32), false};
                bytes[s].push_back(format.bytes);
            }
        }
        const std::uint32_t rangeCount = 1 + upTo(2);
        for (std::uint32_t r = 0; r < rangeCount; ++r)
            d.ranges.push_back(DrawRange{upTo(24), 1 + upTo(24), upTo(12), upTo(12), 0});
        // The expected answer, worked out the long way: it starts as true and is cleared by the
        // first attribute that does not fit, for any range.
        bool runs = true;
        for (const DrawRange& r : d.ranges)
            for (std::uint32_t s = 0; s < d.streamCount; ++s) {
                const DrawVertexStream& stream = d.streams[s];
                // The last element read decides, in 64 bits so that the sum cannot wrap. An
                // instance count of 0 is treated as one instance. The base vertex plays no part,
                // since these draws have no index buffer.
                const std::uint64_t last = stream.perInstance
                                               ? std::uint64_t(r.baseInstance) + std::max(r.instanceCount, 1u) - 1
                                               : std::uint64_t(r.first) + r.count - 1;
                // A stream without attributes or with stride 0 refuses the draw whatever its
                // buffer holds.
                runs = runs && stream.attributeCount > 0 && stream.stride > 0;
                // The end of an attribute is base offset + stride x last + attribute offset +
                // attribute size. With base 8, stride 12, last element 5, offset 4 and 8 bytes
                // that is 8 + 60 + 4 + 8 = 80, which fits a buffer of 80 bytes and not one of 79.
                for (std::uint32_t a = 0; a < stream.attributeCount; ++a)
                    runs = runs && bytes[s][a] > 0 &&
                           stream.baseOffset + stream.stride * last + stream.attributes[a].offset + bytes[s][a] <=
                               buffers[s].size;
            }
        (runs ? accepted : refused)++;
        ConstantBlockBinding block;
        block.key = 42;
        block.size = 16;
        const float tint[4] = {1, 0, 0, 1};
        block.blockId = f.frame.constants.Store({42, 0, 16}, tint);
        d.constantBlocks.push_back(block);
        ASSERT_TRUE(f.frame.draws.Append(d));
        EXPECT_EQ(CheckDraw(host, f.frame, f.frame.draws[0], f.frame.constants), runs) << "round " << round;
        // The same draw after a draw of its state whose ranges all fit (one vertex,
        // one instance) is checked by its ranges alone.
        DrawRecord first = d;
        // One vertex and one instance from element 0 is the smallest reach this state can have. If
        // even that does not fit, the random draw cannot fit either, so both operations are
        // expected to be skipped.
        first.ranges.assign(1, DrawRange{0, 1, 0, 0, 0});
        ASSERT_TRUE(f.frame.draws.Append(first));
        f.PushDraw(1);
        f.PushDraw(0);
        RepeatedDraws repeats;
        EXPECT_TRUE(ValidateFrame(host, f.frame, f.marks, &repeats));
        ASSERT_EQ(f.marks.size(), 2u);
        EXPECT_EQ(f.marks[1] == 0, runs) << "round " << round << ", after a draw of its state";
        // If the first draw is skipped, no state has been set up that the second could repeat. If
        // it runs, the second repeats it exactly when it runs itself, since a skipped draw does
        // not count as a repeat.
        if (f.marks[0] == 0) {
            EXPECT_EQ(repeats.At(1), runs) << "round " << round;
        }
    }
    // Guards the test itself: if a change to the ranges above made nearly all draws pass or nearly
    // all fail, the comparison would prove little.
    EXPECT_GT(accepted, 200);
    EXPECT_GT(refused, 300);
}

// A draw repeats the state before it when it runs right after a draw of the same
// state (only skipped operations between them): each case changes the second of
// two draws, or puts something between them.
TEST(FrameValidationTest, RepeatedDrawsAreTheDrawsOfTheStateBefore) {
    using F = GfxVertexComponentFormat;
    struct Case {
        const char* what;
        bool repeats;
        void (*change)(FrameFixture& f, DrawRecord& second);
        // Cases that leave this out get 0, with the two draws side by side.
        int between = 0; // 0 nothing, 1 a clear, 2 a marker, 3 a draw validation skips
    };
    const Case cases[] = {
        {"the same draw", true, [](FrameFixture&, DrawRecord&) {}},
        {"other ranges only", true,
         [](FrameFixture&, DrawRecord& d) { d.ranges = {DrawRange{2, 3, 0, 0, 0}, DrawRange{0, 8, 0, 0, 0}}; }},
        {"another pipeline", false,
         [](FrameFixture& f, DrawRecord& d) { d.pipeline = f.Add(FrameAssetKind::Pipeline, 9, &f.object); }},
        {"another target", false, [](FrameFixture& f, DrawRecord& d) { d.target = f.target2; }},
        {"another pass label", false, [](FrameFixture&, DrawRecord& d) { d.passLabel = 3; }},
        {"another viewport", false, [](FrameFixture&, DrawRecord& d) { d.viewport.width = 32; }},
        {"a scissor", false, [](FrameFixture&, DrawRecord& d) { d.viewport.scissorEnabled = 1; }},
        {"another stream offset", false,
         [](FrameFixture&, DrawRecord& d) {
             d.streams[0].baseOffset = 8;
             // Moving the stream by 8 bytes leaves room for 7 vertices: 8 + 7 x 8 = 64. With 8
             // vertices the second draw would be skipped and the case would say nothing about
             // state.
             d.ranges[0].count = 7;
         }},
        {"another attribute format", false,
         [](FrameFixture&, DrawRecord& d) { d.streams[0].attributes[0].format = F::Float; }},
        {"an unused attribute slot differs", true,
         [](FrameFixture&, DrawRecord& d) { d.streams[0].attributes[5].format = F::FloatVec3; }},
        {"another constant block", false,
         [](FrameFixture& f, DrawRecord& d) {
             const float other[4] = {0, 1, 0, 1};
             // Same key, binding and size but other bytes. The table does not merge blocks, so the
             // new one has its own id, and that makes the state differ.
             d.constantBlocks[0].blockId = f.frame.constants.Store({42, 0, 16}, other);
         }},
        {"a texture", false, [](FrameFixture& f, DrawRecord& d) { d.textures.push_back({f.texture, f.sampler, 0}); }},
        {"inline constants", false,
         [](FrameFixture&, DrawRecord& d) {
             d.inlineBytes.resize(16);
             d.inlineConstants.push_back({3, 0, 16});
         }},
        {"per-range blocks", false,
         [](FrameFixture&, DrawRecord& d) {
             d.blocksPerRange = 1;
             // One range with one block keeps the draw valid, so only the difference in state can
             // decide.
             d.rangeBlocks.assign(1, d.constantBlocks[0]);
         }},
        {"a clear between", false, [](FrameFixture&, DrawRecord&) {}, 1},
        {"a marker between", false, [](FrameFixture&, DrawRecord&) {}, 2},
        {"a draw validation skips between", true, [](FrameFixture&, DrawRecord&) {}, 3},
    };
    for (const Case& c : cases) {
        FrameFixture f;
        DrawHost host;
        f.sampler = f.Add(FrameAssetKind::Sampler, 8, &f.object);
        f.frame.constants.Reset(1024, 64, 3);
        const float tint[4] = {1, 0, 0, 1};
        DrawRecord base;
        base.pipeline = f.pipeline;
        base.target = f.target;
        base.streamCount = 1;
        base.streams[0].buffer = f.buffer;
        base.streams[0].stride = 8;
        base.streams[0].attributeCount = 1;
        base.streams[0].attributes[0] = {GfxVertexComponent::Position0, F::FloatVec2, 0, false};
        base.ranges.push_back(DrawRange{0, 8, 0, 0, 0});
        base.viewport = DrawViewport{0, 0, 64, 48};
        ConstantBlockBinding block;
        block.key = 42;
        block.size = 16;
        block.blockId = f.frame.constants.Store({42, 0, 16}, tint);
        base.constantBlocks.push_back(block);
        // Both copies are taken before the case makes its change, so the third draw keeps the base
        // state and differs only in its range.
        DrawRecord changed = base, third = base;
        third.ranges[0].count = 9; // past the buffer: never runs
        c.change(f, changed);
        for (const DrawRecord* d : {&base, &changed, &third})
            ASSERT_TRUE(f.frame.draws.Append(*d)) << c.what;
        // Operations name draws by their place in the table: 0 is the base, 1 the changed draw and
        // 2 the one that is skipped. The order in which they run is set here and not by the order
        // of the table.
        f.PushDraw(0);
        if (c.between == 1)
            f.Push(FrameOperationKind::ColourClear).assetB = f.target;
        else if (c.between == 2)
            f.PushText(FrameOperationKind::DebugMarker, "m");
        else if (c.between == 3)
            f.PushDraw(2);
        f.PushDraw(1);
        RepeatedDraws repeats;
        ASSERT_TRUE(ValidateFrame(host, f.frame, f.marks, &repeats)) << c.what;
        const std::size_t second = f.frame.operations.size() - 1;
        // A skipped draw is not a repeat either, so without this check a case that expects false
        // could pass for the wrong reason.
        ASSERT_EQ(f.marks[second], 0) << c.what << ": the second draw runs";
        ASSERT_EQ(repeats.repeated.size(), f.frame.operations.size());
        EXPECT_EQ(repeats.At(second), c.repeats) << c.what;
        // Only the second draw can repeat: the first, and what lies between (a
        // skipped draw included), are set up or run in full.
        for (std::size_t i = 0; i < second; ++i)
            EXPECT_FALSE(repeats.At(i)) << c.what << ", operation " << i;
        // An index past the last operation gives false instead of reading beyond the list.
        EXPECT_FALSE(repeats.At(second + 1)) << c.what << ": past the frame";
    }
}

TEST(FrameValidationTest, ReportsOncePerKindAcrossFrames) {
    // The frames are checked with this host and not with the fixtures' own, because the memory of
    // what was reported has to last over all three frames.
    Host shared;
    for (int frame = 0; frame < 3; ++frame) {
        FrameFixture f;
        f.Push(FrameOperationKind::ColourClear);
        f.Push(FrameOperationKind::ColourClear);
        f.Push(FrameOperationKind::MipmapGeneration);
        std::vector<std::uint8_t> marks;
        EXPECT_TRUE(ValidateFrame(shared, f.frame, marks));
        EXPECT_EQ(marks, (std::vector<std::uint8_t>{1, 1, 1}));
    }
    // Nine operations are skipped but they are of two kinds, colour clears and mipmap generations,
    // so two reports get through. The marks do not depend on that: in each frame all three
    // operations are still marked.
    EXPECT_EQ(shared.reports, 2);
}

TEST(FrameValidationTest, PresetMarksAreKeptAndNotChecked) {
    FrameFixture f;
    f.Push(FrameOperationKind::ColourClear);
    // A colour clear without a target would end up with mark 1 in any case. What shows that it was
    // not checked is the report count of 0.
    f.marks = {1};
    EXPECT_TRUE(f.Validate());
    EXPECT_EQ(f.marks[0], 1);
    EXPECT_EQ(f.host.reports, 0);
}

// Regions may be nested 64 deep, and each end has to match an open begin. A breach makes the whole
// frame unsound, unlike a bad operation, which is only marked.
TEST(FrameValidationTest, DebugRegionNesting) {
    {
        FrameFixture f;
        for (int i = 0; i < 64; ++i)
            f.PushText(FrameOperationKind::DebugRegionBegin, "r");
        for (int i = 0; i < 64; ++i)
            f.Push(FrameOperationKind::DebugRegionEnd);
        EXPECT_TRUE(f.Validate());
    }
    {
        FrameFixture f;
        // As many ends as begins, so the depth of 65 is the only thing wrong.
        for (int i = 0; i < 65; ++i)
            f.PushText(FrameOperationKind::DebugRegionBegin, "r");
        for (int i = 0; i < 65; ++i)
            f.Push(FrameOperationKind::DebugRegionEnd);
        EXPECT_FALSE(f.Validate());
    }
    {
        FrameFixture f; // an end with nothing open, then a balanced pair
        f.Push(FrameOperationKind::DebugRegionEnd);
        f.PushText(FrameOperationKind::DebugRegionBegin, "r");
        f.Push(FrameOperationKind::DebugRegionEnd);
        EXPECT_FALSE(f.Validate());
        // The stray end is not carried along as a negative depth. If it were, the balanced pair
        // after it could not bring the depth back to 0 and the report for regions left open would
        // appear.
        EXPECT_EQ(f.host.keys.count("debug regions//0"), 0u); // depth went back to 0
    }
    {
        FrameFixture f;
        f.PushText(FrameOperationKind::DebugRegionBegin, "a");
        f.PushText(FrameOperationKind::DebugRegionBegin, "b");
        EXPECT_FALSE(f.Validate());
        // Two regions are still open when the frame ends, which is reported under this key.
        EXPECT_EQ(f.host.keys.count("debug regions//0"), 1u);
    }
}

TEST(FrameValidationTest, DebugTexts) {
    struct Case {
        std::size_t length;
        bool terminated;
        bool sound;
    };
    // The limit counts the final zero byte: 1023 characters make 1024 bytes and pass, 1024 make
    // 1025 and fail. Five characters without the zero fail at any length, and an empty text is its
    // zero byte alone and passes.
    const Case cases[] = {{1023, true, true}, {1024, true, false}, {5, false, false}, {0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FrameFixture f;
        f.PushText(FrameOperationKind::DebugMarker, std::string(c.length, 'm'), c.terminated);
        EXPECT_EQ(f.Validate(), c.sound);
    }
    FrameFixture f; // a text whose range runs past the upload bytes
    f.PushText(FrameOperationKind::DebugMarker, "abc");
    f.frame.operations.Record(f.frame.operations.size() - 1).payloadOffset = 62;
    EXPECT_FALSE(f.Validate());
}

// These faults concern the frame as a whole, such as its layout, the order of its pass events and
// the indices into its tables. They make it unsound, where a fault in a single operation's
// resources only gets that operation skipped.
TEST(FrameValidationTest, StructureRules) {
    struct Case {
        const char* what;
        bool sound;
        void (*build)(FrameFixture&);
    };
    const Case cases[] = {
        {"empty frame", true, [](FrameFixture&) {}},
        {"layout with no height", false,
         [](FrameFixture& f) {
             f.frame.layout.set = 1;
             f.frame.layout.width = 10;
         }},
        {"layout with a negative scissor", false,
         [](FrameFixture& f) {
             // The size is valid, so the scissor width of -1 is the only fault.
             f.frame.layout = {.width = 10, .height = 10, .scissorWidth = -1, .scissorHeight = 4, .set = 1};
         }},
        {"layout without a scissor", true,
         [](FrameFixture& f) { f.frame.layout = {.width = 10, .height = 10, .set = 1}; }},
        {"pass events going back", false,
         [](FrameFixture& f) {
             f.Push(FrameOperationKind::TargetClear);
             f.Push(FrameOperationKind::TargetClear);
             f.frame.sectionMarkers.push_back({.operationIndex = 2});
             // Both events lie within the two operations, at 2 and then at 1, so only their order
             // is wrong.
             f.frame.sectionMarkers.push_back({.operationIndex = 1});
         }},
        {"pass event at the end", true,
         [](FrameFixture& f) {
             f.Push(FrameOperationKind::TargetClear);
             // An event names the operation it comes before, and an index equal to the number of
             // operations puts it after the last one.
             f.frame.sectionMarkers.push_back({.operationIndex = 1});
         }},
        {"pass event past the end", false,
         [](FrameFixture& f) { f.frame.sectionMarkers.push_back({.operationIndex = 1}); }},
        {"a draw past the draw count", false, [](FrameFixture& f) { f.PushDraw(0); }},
        {"texture payload past the upload bytes", false,
         [](FrameFixture& f) {
             auto& op = f.Push(FrameOperationKind::TextureWrite);
             // The payload would end at 48 + 17 = 65, past the 64 upload bytes.
             op.assetB = f.texture, op.payloadOffset = 48, op.size = 17;
         }},
        {"UI window index past the windows", false,
         [](FrameFixture& f) { f.Push(FrameOperationKind::UiWindow).tableIndex = 0; }},
        {"fullscreen pass without output", false,
         [](FrameFixture& f) {
             // Described but not prepared, so there is no output for the pass to draw into.
             f.frame.fullscreenPasses.emplace_back();
             f.Push(FrameOperationKind::FullscreenPass);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameFixture f;
        c.build(f);
        EXPECT_EQ(CheckFrameStructure(f.frame), c.sound);
        if (!c.sound) {
            EXPECT_FALSE(f.Validate());
            // Whichever rule is broken, the report goes under this one category.
            EXPECT_EQ(f.host.keys.count("layout//0"), 1u);
        }
        // Operations marked before validation (as preparation marks them) are not
        // checked to run, but they are still part of the frame's structure.
        std::vector<std::uint8_t> marked(f.frame.operations.size(), 1);
        // Here a mark does not excuse an operation: with all of them marked as skipped, the same
        // frames are still found unsound.
        EXPECT_EQ(ValidateFrame(f.host, f.frame, marked), c.sound);
    }
}

TEST(FrameValidationTest, CreationListIsReaccounted) {
    auto owner = std::make_shared<Owner>();
    // Makes a creation record for a buffer of the given size, written in pieces given as offset
    // and byte count. The bytes are all zero, since only the sizes matter here.
    auto buffer = [](std::int64_t size, std::vector<std::pair<std::uint64_t, std::size_t>> chunks) {
        BufferCreateRecord r;
        r.desc.kind = GfxIBufferType::Vertex;
        r.desc.size = size;
        for (auto [offset, bytes] : chunks)
            r.writes.push_back({offset, std::vector<std::uint8_t>(bytes)});
        return r;
    };
    RecordedFrame frame;
    // Two pieces, bytes 0 to 9 and 10 to 19, cover the 20-byte buffer without a gap.
    ASSERT_TRUE(frame.creations.Add(ResourceHandle(MakeSlotId(1, 1), 1, owner), buffer(20, {{0, 10}, {10, 10}})));
    EXPECT_TRUE(CheckFrameStructure(frame));
    // Regions of 0 and of more than 4 MiB are refused at admission already.
    EXPECT_FALSE(frame.creations.Add(ResourceHandle(MakeSlotId(2, 1), 1, owner), buffer(20, {{0, 0}, {0, 20}})));
    // 0x400001 is 4194305, one byte more than 4 MiB.
    EXPECT_FALSE(
        frame.creations.Add(ResourceHandle(MakeSlotId(3, 1), 1, owner), buffer(0x400001, {{0, 0x400001}})));
    // A creation whose handle lapsed after it was queued no longer validates.
    owner->live = false;
    EXPECT_FALSE(CheckFrameStructure(frame));
    owner->live = true;
    // With the owner open again the list passes, so the lapse left no trace in it, and neither did
    // the two refused additions.
    EXPECT_TRUE(frame.creations.CheckRecords());
}

} // namespace
} // namespace yq::render
