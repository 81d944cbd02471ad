// Recording operations against an open frame: what each records, refuses, skips
// or fails; the upload block's alignment and budget; leases undone by skips; UI
// and fullscreen tables cut back on failure; section markers; the lease adapter.

#include "Render/FrameBuilder.h"
#include "Render/RenderTargetView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace yq::render {
namespace {

// Stands in for the slot owner and keeps a net reference count per id, so a test can compare
// counts before and after a call and see whether a lease was kept or let go. It is ready and open
// at once, so no test here waits on resource creation.
class Owner : public ResourceSlotOwner {
public:
    // The comma expression raises the count and then yields true, so each reference asked for is
    // granted. Refusing in the asset table test overrides this to deny them.
    bool AddRef(std::uint64_t id) override { return ++refs[id], true; }
    void Release(std::uint64_t id) override { --refs[id]; }
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
    // Net count per id: operator[] starts an unseen id at 0, and nothing clamps the value, so one
    // release too many would show as a negative number.
    std::map<std::uint64_t, int> refs;
};

// Gives each test its own recorder with a frame already open, plus helpers that make handles and
// targets belonging to one shared counting owner. Tests reach into the frame through Frame() and
// Builder() to check the tables directly.
struct Fixture {
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::uint32_t next = 0;
    FrameRecorder recorder;

    Fixture() {
        // An open frame as StartFrame leaves it.
        FrameBuilder& b = recorder.Builder();
        // The builder's ticket and the ticket in the frame header have to agree for recording to
        // be accepted. ClosedFrameFailsAtCanAppend changes just the header's 7 to 8 and the next
        // operation fails the frame.
        b.open = 1;
        b.ticket = 7;
        b.frame.header.ticket = 7;
    }
    // Makes a new handle with an id of its own on each call. The slot number takes next before the
    // increment and the key takes it after, so the first handle has slot 0 and key 101, the second
    // slot 1 and key 102.
    ResourceHandle Make() {
        const std::uint64_t id = MakeSlotId(next++, 1);
        // The reference held by the new handle is entered by hand, so the count for its id already
        // stands at 1 before any lease is taken.
        ++owner->refs[id];
        return ResourceHandle(id, 100 + next, owner);
    }
    // Builds a target whose attachment mask is the caller's choice and whose handle is valid. The
    // default size of 64 by 32 differs from the viewport used in the section marker test, which
    // lets that test tell the two sources apart.
    RenderTargetView Target(std::uint64_t mask, std::uint32_t w = 64, std::uint32_t h = 32) {
        RenderTargetView v;
        v.handle = Make();
        v.attachmentMask = mask;
        v.width = w;
        v.height = h;
        v.backendObject = &v; // any distinct key
        return v;
    }
    RecordedFrame& Frame() { return recorder.Builder().frame; }
    FrameBuilder& Builder() { return recorder.Builder(); }
};

// Describes a vertex buffer of the given size. The recorder takes its range limits from this
// description and not from the handle, so a test can claim any size without allocating it.
BufferDesc Buffer(std::int64_t size, std::uint32_t flags = 0) {
    BufferDesc d;
    d.kind = GfxIBufferType::Vertex;
    d.size = size;
    d.usageBits = flags;
    return d;
}

// The render-phase marker is the calling thread's own: setting it keeps the previous
// value for the restore, and another thread's marker is untouched.
TEST(FrameRecordingTest, RenderPhaseMarkerIsPerThreadAndRestored) {
    // The restores at the end are checked against 0, so the test stops here if the thread already
    // carries another value.
    ASSERT_EQ(GetRenderPhase(), 0);
    // Starts at -1, a value the marker does not have here, so that reading 0 afterwards proves
    // SetRenderPhase wrote the previous value.
    std::int32_t saved = -1;
    SetRenderPhase(saved, 4);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(GetRenderPhase(), 4);
    std::int32_t other = -1, seen = -1;
    // The lambda writes through references to locals of this function. The join on the temporary
    // thread comes before those locals are read, so the reads below see finished writes.
    std::thread([&] {
        seen = GetRenderPhase();
        std::int32_t kept = -1;
        SetRenderPhase(kept, 7);
        other = kept;
        RestoreRenderPhase(kept);
    }).join();
    EXPECT_EQ(seen, 0) << "a new thread starts at 0";
    EXPECT_EQ(other, 0);
    EXPECT_EQ(GetRenderPhase(), 4) << "the other thread's change stays its own";
    // Nested use: the marker goes 0, 4, 2, then back to 4 and to 0. Each saved value belongs to
    // one level, so the restores must run in the reverse order of the sets.
    std::int32_t inner = -1;
    SetRenderPhase(inner, 2);
    EXPECT_EQ(inner, 4);
    RestoreRenderPhase(inner);
    EXPECT_EQ(GetRenderPhase(), 4);
    RestoreRenderPhase(saved);
    EXPECT_EQ(GetRenderPhase(), 0);
}

// Follows one block through padding, refusals and growth. The length goes 3, 17, 34 and finally
// 5034, and each refused append must leave it where it was for the later numbers to hold.
TEST(FrameRecordingTest, UploadBufferAlignsGrowsAndRefusesPastItsLimit) {
    UploadBuffer u;
    const char a[3] = {'a', 'b', 'c'};
    ASSERT_TRUE(u.Append(a, 3, 1, 100000));
    EXPECT_EQ(u.Capacity(), 4096u);
    ASSERT_TRUE(u.Append(a, 1, 16, 100000));
    EXPECT_EQ(u.Length(), 17u); // 13 zero bytes of padding, then the byte
    for (int i = 3; i < 16; ++i)
        EXPECT_EQ(u.Data()[i], 0);
    EXPECT_EQ(u.Data()[16], 'a');
    EXPECT_TRUE(u.Append(nullptr, 0, 16, 100000)); // nothing to add
    // A null source is accepted with a length of zero but refused once there is a byte to read.
    // The next line refuses an alignment of zero, which has no multiple to round up to.
    EXPECT_FALSE(u.Append(nullptr, 1, 1, 100000));
    EXPECT_FALSE(u.Append(a, 1, 0, 100000));
    // Padding and bytes together must fit under the limit.
    EXPECT_FALSE(u.Append(a, 3, 16, 34));
    // The length is 17, so alignment 16 moves the start to 32. Three bytes would end at 35 and are
    // refused above; two end at 34, exactly the limit, which is allowed.
    EXPECT_TRUE(u.Append(a, 2, 16, 34));
    EXPECT_EQ(u.Length(), 34u);
    std::vector<std::uint8_t> big(5000, 7);
    // 34 + 5000 = 5034 bytes do not fit in 4096, so the block has to grow, and one doubling is
    // enough.
    ASSERT_TRUE(u.Append(big.data(), big.size(), 1, 100000));
    EXPECT_EQ(u.Capacity(), 8192u); // doubled
    EXPECT_EQ(u.Data()[16], 'a');   // old bytes moved
}

// Separates three outcomes of blits and clears: recorded, recorded with an empty mask, and
// refused. None of the refusals here may mark the frame as failed, since a bad argument to one
// operation should not cost the whole frame.
TEST(FrameRecordingTest, BlitAndClearOutcomes) {
    Fixture fx;
    RenderTargetView t = fx.Target(RTAttachmentColor0 | RTAttachmentDepth);
    FrameRecorder& r = fx.recorder;
    // Default target on both sides: recorded with no table entries.
    EXPECT_TRUE(r.BlitTarget(nullptr, {0, 0, 4, 4}, nullptr, {1, 1, 2, 2}, 8));
    // The default target is written as asset id 0 and takes no lease. That is why the blit below
    // has a nonzero assetA for the real target and a zero assetB.
    EXPECT_EQ(fx.Frame().assets.Size(), 0u);
    EXPECT_TRUE(r.BlitTarget(&t, {0, 0, 4, 4}, nullptr, {0, 0, 4, 4}, 8));
    const FrameOperation& blit = fx.Frame().operations.back();
    EXPECT_EQ(blit.kind, std::uint32_t(FrameOperationKind::TargetBlit));
    EXPECT_NE(blit.assetA, 0u);
    EXPECT_EQ(blit.assetB, 0u);
    EXPECT_EQ(blit.destRect.width, 4);

    // Each value carries its position plus one in its first byte, so the operation shows which
    // values were copied and into which places.
    ClearValue values[6];
    for (int i = 0; i < 6; ++i)
        values[i].bytes[0] = std::uint8_t(i + 1);
    struct Case {
        const char* what;
        bool withTarget;
        std::uint64_t requested;
        bool values;
        bool recorded;
        std::uint64_t mask;
    };
    // The recorded mask is the request cut down to what exists: the target's own attachments, or
    // the mask passed last when the target is null. Asking for Color0 and Color1 on a target with
    // Color0 and depth leaves Color0. Values are required only if something is left, so the Color3
    // case passes without them and the depth case does not.
    const Case cases[] = {
        {"present bits only", true, RTAttachmentColor0 | RTAttachmentColor1, true, true, RTAttachmentColor0},
        {"nothing present: empty clear", true, RTAttachmentColor3, false, true, 0},
        {"values missing", true, RTAttachmentDepth, false, false, 0},
        {"default target mask", false, kRTAttachmentAll, true, true, RTAttachmentColor0 | RTAttachmentDepthAndStencil},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = fx.Frame().operations.size();
        const bool ok = r.ClearTarget(c.withTarget ? &t : nullptr, c.requested, c.values ? values : nullptr,
                                      RTAttachmentColor0 | RTAttachmentDepthAndStencil);
        EXPECT_EQ(ok, c.recorded);
        ASSERT_EQ(fx.Frame().operations.size(), before + (c.recorded ? 1 : 0));
        if (c.recorded) {
            const FrameOperation& op = fx.Frame().operations.back();
            EXPECT_EQ(op.mask, c.mask);
            // A clear leaves assetA at zero even when it has a target. The target is still leased:
            // the asset table test sees one table entry after a single clear.
            EXPECT_EQ(op.assetA, 0u);
            // Counts the attachments left in the mask. That many values are copied from the front
            // and the remaining places stay zero, so Color0 alone gives first bytes 1, 0, 0, 0, 0.
            const int n = __builtin_popcountll(c.mask);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(op.clearValues[i].bytes[0], i < n ? i + 1 : 0);
        }
    }
    // Six present and requested attachments cannot be cleared in one operation.
    RenderTargetView wide = fx.Target(0x1f8 | RTAttachmentDepth);
    // 0x1f8 has six bits set, so even without depth the mask is one over the five values an
    // operation is checked for above. The request is refused whole and not cut down to five.
    EXPECT_FALSE(r.ClearTarget(&wide, ~0ull, values, 0));
    EXPECT_FALSE(fx.Builder().failed);
    // An invalid target is refused without trace.
    RenderTargetView stale;
    EXPECT_FALSE(r.BlitTarget(&stale, {}, nullptr, {}, 8));
    EXPECT_FALSE(r.ClearTarget(&stale, 8, values, 0));
    EXPECT_FALSE(fx.Builder().failed);
}

// Checks ranges against the described size of 256 bytes. A refused copy or write must add no
// operation and must leave the frame usable for the next one.
TEST(FrameRecordingTest, BufferCopiesAndWritesCheckTheirRanges) {
    Fixture fx;
    FrameRecorder& r = fx.recorder;
    ResourceHandle a = fx.Make();
    ResourceHandle b = fx.Make();
    const BufferDesc d = Buffer(256);
    struct Case {
        const char* what;
        bool sameBuffer;
        std::uint64_t src, dst, size;
        bool recorded;
    };
    // Ends are exclusive: 200 + 57 = 257 and 255 + 2 = 257 are both one byte too far. An offset of
    // 257 is tested by itself because subtracting it from 256 in unsigned arithmetic would wrap to
    // a huge remainder. Within one buffer, [0, 16) and [16, 32) merely touch, while [0, 16) and
    // [15, 31) share byte 15.
    const Case copies[] = {
        {"plain", false, 0, 0, 256, true},
        {"zero size", false, 0, 0, 0, false},
        {"source past end", false, 200, 0, 57, false},
        {"destination past end", false, 0, 255, 2, false},
        {"offset past end", false, 257, 0, 1, false},
        {"touching ranges in one buffer", true, 0, 16, 16, true},
        {"overlapping ranges in one buffer", true, 0, 15, 16, false},
        {"overlap from above", true, 20, 10, 16, false},
    };
    for (const Case& c : copies) {
        SCOPED_TRACE(c.what);
        const std::size_t before = fx.Frame().operations.size();
        // Source and destination are the same handle just in the cases marked so. The overlap rule
        // does not concern two different buffers: the plain case copies bytes 0 to 255 onto the
        // same offsets of another one.
        EXPECT_EQ(r.CopyBuffer(a, d, c.src, c.sameBuffer ? a : b, d, c.dst, c.size), c.recorded);
        EXPECT_EQ(fx.Frame().operations.size(), before + (c.recorded ? 1 : 0));
    }

    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(r.WriteBuffer(a, d, 8, bytes, 8, 0x55));
    const FrameOperation& w = fx.Frame().operations.back();
    EXPECT_EQ(w.kind, std::uint32_t(FrameOperationKind::BufferWrite));
    // The payload's place in the upload block is aligned to 16 whatever the destination offset is;
    // here the destination is 8.
    EXPECT_EQ(w.payloadOffset % 16, 0u);
    EXPECT_EQ(w.writeFlags, 0x55u);
    EXPECT_EQ(std::memcmp(fx.Frame().uploadBuffer.Data() + w.payloadOffset, bytes, 8), 0);
    // 250 + 8 = 258 runs past the 256 bytes of the buffer.
    EXPECT_FALSE(r.WriteBuffer(a, d, 250, bytes, 8, 0));
    // Without data: the whole of a mutable buffer only.
    EXPECT_FALSE(r.WriteBuffer(a, d, 0, nullptr, 128, 0));
    EXPECT_FALSE(r.WriteBuffer(a, Buffer(256, kBufferImmutableStorageFlag), 0, nullptr, 256, 0));
    // A write without data is a recorded operation flagged by noData. It must not take space in
    // the upload block, so the length is compared before and after.
    const std::uint64_t lengthBefore = fx.Frame().uploadBuffer.Length();
    EXPECT_TRUE(r.WriteBuffer(a, d, 0, nullptr, 256, 0));
    EXPECT_EQ(fx.Frame().operations.back().noData, 1);
    EXPECT_EQ(fx.Frame().uploadBuffer.Length(), lengthBefore);
    EXPECT_FALSE(fx.Builder().failed);
}

// A write removes the remembered constant ranges it touches, so none is left describing bytes that
// have since been replaced. Ranges it does not reach, and those of other buffers, must stay.
TEST(FrameRecordingTest, WritesDropOverlappingConstantRanges) {
    Fixture fx;
    ResourceHandle a = fx.Make();
    // Leasing the buffer up front gives the id that the map keys need. The writes below have to
    // resolve the same handle to this same id, or they would not find the entries to drop.
    const FrameAssetId id = fx.Frame().assets.AddBufferRef(a);
    auto& map = fx.Frame().constantRanges.map;
    // Keys are asset id, offset and size, so the three entries cover [0, 16), [16, 32) and [48,
    // 64), leaving a gap from 32 to 48.
    map[{id, 0, 16}] = 1;
    map[{id, 16, 16}] = 2;
    map[{id, 48, 16}] = 3;
    map[{id + 1, 16, 16}] = 4; // another buffer
    const std::uint8_t bytes[20] = {};
    // The write covers [20, 40). It cuts into [16, 32) without containing it, which is enough to
    // drop the entry, and it ends short of 48.
    ASSERT_TRUE(fx.recorder.WriteBuffer(a, Buffer(256), 20, bytes, 20, 0));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_FALSE(map.contains({id, 16, 16}));
    // The write covers [40, 49), so byte 48 is the single byte it shares with the third range.
    // With 8 bytes it would merely touch the range.
    ASSERT_TRUE(fx.recorder.WriteBuffer(a, Buffer(256), 40, bytes, 9, 0)); // reaches into 48
    EXPECT_FALSE(map.contains({id, 48, 16}));
    EXPECT_TRUE(map.contains({id, 0, 16}));
    EXPECT_TRUE(map.contains({id + 1, 16, 16}));
}

// A texture write takes its byte count from the region and the format, as the caller passes no
// length. The refusals afterwards each change one argument of the accepted call.
TEST(FrameRecordingTest, TextureWritesCarryTheirRegionAndPayload) {
    Fixture fx;
    ResourceHandle t = fx.Make();
    TextureDesc d;
    d.type = TextureType::Texture2D;
    d.format = PixelFormat::RGBA8888;
    d.width = 8;
    d.height = 8;
    d.mipLevels = 1;
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 9);
    ASSERT_TRUE(fx.recorder.WriteTexture(t, d, {0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888, pixels.data(), 3));
    const FrameOperation& op = fx.Frame().operations.back();
    // 4 by 4 pixels at 4 bytes each are 64 bytes, the size of the pixel vector, and not the 256
    // bytes of the whole 8 by 8 level.
    EXPECT_EQ(op.size, 64u);
    EXPECT_EQ(op.region[1], 4u);
    EXPECT_EQ(op.mipCount, 1u);
    EXPECT_EQ(op.dataFormat, std::uint32_t(PixelFormat::RGBA8888));
    // Refused: no data, unknown format, a description without levels.
    EXPECT_FALSE(fx.recorder.WriteTexture(t, d, {0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888, nullptr, 0));
    EXPECT_FALSE(fx.recorder.WriteTexture(t, d, {0, 4, 0, 4, 0, 1}, PixelFormat::Unknown, pixels.data(), 0));
    TextureDesc noLevels = d;
    noLevels.mipLevels = 0;
    EXPECT_FALSE(fx.recorder.WriteTexture(t, noLevels, {0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888, pixels.data(), 0));
    // The one accepted write is still the only operation, so the three refusals recorded nothing.
    EXPECT_EQ(fx.Frame().operations.size(), 1u);
}

// Covers two ways a debug name is adjusted and one that breaks the frame. Unlike the refusals of
// copies and clears, a region begun without a name sets the failed state, and that state holds for
// all later operations.
TEST(FrameRecordingTest, DebugNamesAreCutAndMalformedRegionsFailTheFrame) {
    Fixture fx;
    const std::string longName(2000, 'n');
    ASSERT_TRUE(fx.recorder.DebugRegion(FrameOperationKind::DebugRegionBegin, longName.c_str()));
    const FrameOperation& op = fx.Frame().operations.back();
    // The 1024 bytes include the terminator: byte 1023 is zero, so 1023 characters of the 2000 are
    // kept.
    EXPECT_EQ(op.size, 1024u);
    EXPECT_EQ(fx.Frame().uploadBuffer.Data()[op.payloadOffset + 1023], 0);
    ASSERT_TRUE(fx.recorder.DebugRegion(FrameOperationKind::DebugRegionEnd, "ignored"));
    // Ending a region stores no name, even when one is passed. The upload block therefore stays at
    // the 1024 bytes of the first name.
    EXPECT_EQ(fx.Frame().operations.back().size, 0u);
    EXPECT_EQ(fx.Frame().uploadBuffer.Length(), 1024u);

    EXPECT_FALSE(fx.recorder.DebugRegion(FrameOperationKind::DebugRegionBegin, nullptr));
    EXPECT_TRUE(fx.Builder().failed);
    EXPECT_EQ(fx.Builder().failure.function, "DebugRegion");
    // Everything after fails too; the first position stays.
    ResourceHandle buf = fx.Make();
    const std::uint8_t byte = 1;
    // One byte at offset 0 of a 16-byte buffer would be accepted on a healthy frame, so this
    // failure comes from the frame's state and not from the arguments.
    EXPECT_FALSE(fx.recorder.WriteBuffer(buf, Buffer(16), 0, &byte, 1, 0));
    EXPECT_FALSE(fx.recorder.DebugRegion(FrameOperationKind::DebugMarker, "m"));
    EXPECT_EQ(fx.Builder().failure.function, "DebugRegion");
    EXPECT_EQ(fx.Frame().operations.size(), 2u);
    // A marker is still taken on a failed frame.
    fx.recorder.MarkSection(FrameSectionMarker{0, 1, 0, 0, 0, 3, 0});
    ASSERT_EQ(fx.Frame().sectionMarkers.size(), 1u);
    // The marker stores how many operations came before it: the begin and the end of the region
    // make 2. The failed calls in between added none and so do not shift it.
    EXPECT_EQ(fx.Frame().sectionMarkers[0].operationIndex, 2u);
}

// A ticket mismatch is treated as a frame that is not open for recording. The failure keeps the
// function, file and line of the check that caught it, which is CanAppend and not the operation
// that was called.
TEST(FrameRecordingTest, ClosedFrameFailsAtCanAppend) {
    Fixture fx;
    fx.Builder().frame.header.ticket = 8; // header no longer matches the ticket
    EXPECT_FALSE(fx.recorder.BlitTarget(nullptr, {}, nullptr, {}, 8));
    EXPECT_EQ(fx.Builder().failure.function, "CanAppend");
    EXPECT_FALSE(fx.Builder().failure.file.empty());
    EXPECT_NE(fx.Builder().failure.line, 0u);
}

// An operation with two targets can lease the first and then be denied the second. The lease
// already taken must be given back, while those of earlier operations stay, because their recorded
// ids still refer to the table.
TEST(FrameRecordingTest, FullAssetTableSkipsAndUndoesOnlyThatOperation) {
    Fixture fx;
    RenderTargetView kept = fx.Target(RTAttachmentColor0);
    ASSERT_TRUE(fx.recorder.ClearTarget(&kept, 0, nullptr, 0));
    EXPECT_EQ(fx.Frame().assets.Size(), 1u);
    // Both handles' owner stops accepting copies after the first lease: the
    // second target of the blit cannot enter the table.
    RenderTargetView src = fx.Target(RTAttachmentColor0);
    RenderTargetView dst;
    dst.handle = ResourceHandle(MakeSlotId(999, 1), 1, std::make_shared<Owner>());
    // Denies each new reference, which is how the lease of the destination is made to fail. The
    // override is private here but is still reached through the virtual call on the base class.
    class Refusing : public Owner {
        bool AddRef(std::uint64_t) override { return false; }
    };
    auto refusing = std::make_shared<Refusing>();
    dst.handle = ResourceHandle(MakeSlotId(5, 1), 1, refusing);
    // Taken after the source handle exists and before the blit, so an equal count afterwards means
    // that the lease taken for the blit was released again.
    const int srcRefs = fx.owner->refs[src.handle.GetId()];
    EXPECT_FALSE(fx.recorder.BlitTarget(&src, {}, &dst, {}, 8));
    EXPECT_EQ(fx.Frame().assets.Size(), 1u);               // only the earlier lease stays
    EXPECT_EQ(fx.owner->refs[src.handle.GetId()], srcRefs); // the source's lease was let go
    // The operation is counted as skipped and the frame goes on. Callers see the same false as for
    // a refusal or a failure; this counter and the failed flag tell the cases apart.
    EXPECT_EQ(fx.Frame().skippedOperations, 1u);
    EXPECT_FALSE(fx.Builder().failed);
    EXPECT_EQ(fx.Frame().operations.size(), 1u);
}

// Running out of upload space costs the one operation and not the frame. It must leave no lease
// behind for a write that was dropped.
TEST(FrameRecordingTest, UploadBudgetSkipsWithoutFailing) {
    Fixture fx;
    ResourceHandle a = fx.Make();
    // A zero-filled 4 GiB block would be too much for a test; ask with a size the
    // budget cannot take and a buffer description that allows it.
    const std::uint8_t byte = 0;
    // The described size is larger than the write, so the range check passes and the budget is
    // what stops it.
    const BufferDesc huge = Buffer(std::int64_t(kFrameUploadBudget) + 16);
    // The source is a single byte while the length claims more than the budget. The budget has to
    // be checked before the data is read, or the copy would run far past that byte.
    EXPECT_FALSE(fx.recorder.WriteBuffer(a, huge, 0, &byte, kFrameUploadBudget + 1, 0));
    EXPECT_EQ(fx.Frame().skippedOperations, 1u);
    EXPECT_EQ(fx.Frame().assets.Size(), 0u);
    EXPECT_FALSE(fx.Builder().failed);
    // The skip does not stick: a small write to the same buffer is still recorded.
    EXPECT_TRUE(fx.recorder.WriteBuffer(a, Buffer(16), 0, &byte, 1, 0));
}

// Passes and windows live in side tables that the operations point into by index. A call that does
// not succeed must add to none of these tables, or later indices would no longer line up.
TEST(FrameRecordingTest, FullscreenAndUiTablesStayConsistent) {
    Fixture fx;
    FullscreenPassDesc pass;
    // Uses high and low bits of the 64-bit word, so a target cut to 32 bits on its way into assetA
    // would not compare equal.
    pass.target = 0x8000000100000001ull;
    pass.kind = 3;
    ASSERT_TRUE(fx.recorder.RecordFullscreenPass(pass));
    EXPECT_EQ(fx.Frame().operations.back().assetA, pass.target);
    EXPECT_EQ(fx.Frame().operations.back().tableIndex, 0u);
    EXPECT_EQ(fx.Frame().fullscreenPasses.size(), 1u);

    auto geometry = std::make_shared<UiWindowGeometry>();
    UiWindowDesc window;
    window.target = 0;
    std::vector<UiWindowDraw> draws(2);
    std::vector<UiWindowTextureEntry> textures(1);
    EXPECT_FALSE(fx.recorder.RecordUiWindow(window, draws, {}, geometry)); // no textures
    EXPECT_FALSE(fx.recorder.RecordUiWindow(window, draws, textures, nullptr));
    ASSERT_TRUE(fx.recorder.RecordUiWindow(window, draws, textures, geometry));
    ASSERT_TRUE(fx.recorder.RecordUiWindow(window, draws, textures, geometry));
    // Each window adds two draws and one texture entry. The second window's area therefore begins
    // at draw 2 and at texture entry 1. The two refused calls before it must not have moved these
    // positions.
    const UiWindowDesc& second = fx.Frame().uiWindows[1];
    EXPECT_EQ(second.tableArea[0], 2u);
    EXPECT_EQ(second.tableArea[1], 2u);
    EXPECT_EQ(second.tableArea[2], 1u);
    EXPECT_EQ(second.tableArea[3], 1u);
    EXPECT_EQ(second.tableArea[4], 1u);
    // One reference is the local pointer and one comes from each recorded window. The frame shares
    // ownership, so the geometry outlives a caller that lets go of it early.
    EXPECT_EQ(geometry.use_count(), 3);

    // A failed frame takes no pass and no window, and leaves the tables alone.
    fx.Builder().Fail("test");
    EXPECT_FALSE(fx.recorder.RecordFullscreenPass(pass));
    EXPECT_FALSE(fx.recorder.RecordUiWindow(window, draws, textures, geometry));
    EXPECT_EQ(fx.Frame().fullscreenPasses.size(), 1u);
    EXPECT_EQ(fx.Frame().uiWindows.size(), 2u);
    EXPECT_EQ(fx.Frame().uiDraws.size(), 4u);
    EXPECT_EQ(geometry.use_count(), 3);
}

// An opening marker has its target and width filled in by the recorder, whatever the caller put
// there. The steps move from the default target to a real one and back, and check the recorder's
// own target state on the way.
TEST(FrameRecordingTest, SectionMarkersTakeTheCurrentTarget) {
    Fixture fx;
    ViewportState vp;
    vp.width = 320;
    vp.height = 200;
    fx.recorder.SetViewport(vp);
    EXPECT_EQ(fx.Frame().layout.width, 320);
    EXPECT_EQ(fx.Frame().layout.set, 1);
    // The last field is 1 for an opening marker. The target word 99 is replaced by 0 for the
    // default target, and the width comes from the viewport set above.
    fx.recorder.MarkSection({0, 1, 99, 0, 0, 4, 1});
    EXPECT_EQ(fx.Frame().sectionMarkers.back().width, 320u);
    EXPECT_EQ(fx.Frame().sectionMarkers.back().targetWord, 0u);
    RenderTargetView t = fx.Target(RTAttachmentColor0, 64, 32);
    // With a real target the attachment mask is the target's own, and the 0 passed here is not
    // used. The second argument counts when the target is null, as the mask 12 shows below.
    ASSERT_TRUE(fx.recorder.SetTarget(&t, 0));
    EXPECT_EQ(fx.recorder.AttachmentMask(), std::uint64_t(RTAttachmentColor0));
    fx.recorder.MarkSection({0, 1, 0, 0, 0, 5, 1});
    // The target's 64 wins over the viewport's 320, which is still set.
    EXPECT_EQ(fx.Frame().sectionMarkers.back().width, 64u);
    EXPECT_EQ(fx.Frame().sectionMarkers.back().targetWord, t.handle.GetKey());
    fx.recorder.MarkSection({0, 1, 77, 1, 2, -1, 0}); // closing: taken as given
    EXPECT_EQ(fx.Frame().sectionMarkers.back().targetWord, 77u);
    RenderTargetView stale;
    // A refused target leaves the previous one in place, so the size is still 64 by 32 afterwards.
    EXPECT_FALSE(fx.recorder.SetTarget(&stale, 0));
    EXPECT_EQ(fx.recorder.TargetWidth(), 64u);
    EXPECT_EQ(fx.recorder.TargetHeight(), 32u);
    ASSERT_TRUE(fx.recorder.SetTarget(nullptr, 12));
    EXPECT_EQ(fx.recorder.AttachmentMask(), 12u);
    // The default target has no size of its own.
    EXPECT_EQ(fx.recorder.TargetWidth(), 0u);
    EXPECT_EQ(fx.recorder.TargetHeight(), 0u);
    EXPECT_FALSE(fx.recorder.Target().IsValid());
}

// Answers the adapter's lookups and counts them in asked, so a test can see whether the adapter
// found a lease in the frame or had to come here. Pipelines and layouts are not counted.
class Provider : public DrawResourceProvider {
public:
    explicit Provider(Fixture& f) : fx(f) {}
    // Ignores the reference and hands out a fresh handle, whose id need not match the one asked
    // for. The tests look at whether a lease results, not at its identity.
    ResourceHandle GetBuffer(const ResourceRef&) override { return ++asked, fx.Make(); }
    ResourceHandle GetTexture(const ResourceRef&) override { return ++asked, fx.Make(); }
    // Counts the question but answers with an empty handle, which plays the part of a resource
    // that cannot be found.
    ResourceHandle GetSampler(const ResourceRef&) override { return ++asked, ResourceHandle{}; }
    std::shared_ptr<void> GetPipeline(const ResourceHandle& h) override {
        // The int is a placeholder object: callers get it as a void pointer and can do no more
        // than test that it is there.
        return h.IsValid() ? std::make_shared<int>(1) : nullptr;
    }
    std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle& h) override {
        return h.IsValid() ? std::make_shared<PipelineConstantLayout>() : nullptr;
    }
    // A reference, so the fixture has to outlive the provider. Tests declare the fixture first,
    // and locals are destroyed in reverse order.
    Fixture& fx;
    int asked = 0;
};

TEST(FrameRecordingTest, LeaseAdapterAsksOnlyForWhatTheFrameLacks) {
    Fixture fx;
    Provider p(fx);
    AssetLeaseAdapter adapter(fx.recorder, p);
    EXPECT_EQ(adapter.Capacity(), 262144u);
    ResourceHandle leased = fx.Make();
    const FrameAssetId id = fx.Frame().assets.AddTextureRef(leased);
    // The reference carries the id and key of a handle already in the table. The adapter returns
    // the existing asset id, and the count of 0 shows that the provider was not asked.
    EXPECT_EQ(adapter.Texture({leased.GetId(), leased.GetKey()}), id);
    EXPECT_EQ(p.asked, 0);
    // Slot 40 was not leased, so this takes one question to the provider and then enters the
    // handle it returned.
    EXPECT_NE(adapter.Buffer({MakeSlotId(40, 1), 5}), 0u);
    EXPECT_EQ(p.asked, 1);
    EXPECT_EQ(adapter.Buffer({0, 5}), 0u);                   // bad key
    EXPECT_EQ(adapter.Sampler({MakeSlotId(41, 1), 5}), 0u);  // provider has none
    std::shared_ptr<void> object;
    EXPECT_NE(adapter.Pipeline(fx.Make(), object), 0u);
    EXPECT_TRUE(object);
    // On failure the output pointer is cleared and does not keep the object from the call before.
    // A caller can rely on it being empty whenever the id is 0.
    EXPECT_EQ(adapter.Pipeline(ResourceHandle{}, object), 0u);
    EXPECT_FALSE(object);
}

// Puts at least one entry into several tables and checks that reuse starts from empty ones. A
// leftover entry would shift the indices that operations of the next frame store.
TEST(FrameRecordingTest, ClearForReuseEmptiesEveryTable) {
    Fixture fx;
    FullscreenPassDesc pass;
    ASSERT_TRUE(fx.recorder.RecordFullscreenPass(pass));
    std::vector<UiWindowDraw> draws(1);
    std::vector<UiWindowTextureEntry> textures(1);
    auto geometry = std::make_shared<UiWindowGeometry>();
    ASSERT_TRUE(fx.recorder.RecordUiWindow({}, draws, textures, geometry));
    fx.recorder.MarkSection({});
    fx.Frame().ClearForReuse();
    const RecordedFrame& f = fx.Frame();
    EXPECT_TRUE(f.operations.empty());
    EXPECT_TRUE(f.fullscreenPasses.empty());
    EXPECT_TRUE(f.uiWindows.empty());
    EXPECT_TRUE(f.uiDraws.empty());
    EXPECT_TRUE(f.sectionMarkers.empty());
    EXPECT_EQ(f.uploadBuffer.Length(), 0u);
    // Back to the local pointer alone: clearing also has to drop the shared ownership taken for
    // the window, or a frame kept for reuse would hold its geometry alive.
    EXPECT_EQ(geometry.use_count(), 1);
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

// Every member travels with a swap: fill one frame's tables, swap with an empty
// one, and find them all on the other side.
TEST(FrameRecordingTest, SwapMovesEveryTable) {
    // Only the first frame is filled, so after the swap each value found in the second must have
    // come across, and the first must show the second's emptiness. A member added to RecordedFrame
    // needs a line in the fill and one in the checks to be covered.
    RecordedFrame a, b;
    a.header.ticket = 5;
    a.layout.width = 7;
    a.sectionMarkers.push_back({});
    a.droppedMarkers = 2;
    a.fullscreenPasses.push_back({});
    a.preparedFullscreenPasses.push_back({});
    a.uiWindows.push_back({});
    a.uiDraws.push_back({});
    a.uiTextures.push_back({});
    a.keepAlive.push_back(std::make_shared<UiWindowGeometry>());
    a.preparedUiWindows.push_back({});
    a.preparedUiPasses.push_back({});
    a.operations.push_back({});
    DrawRecord draw;
    draw.ranges.push_back(DrawRange{0, 3, 0, 0, 0});
    ASSERT_TRUE(a.draws.Append(draw));
    // The byte total is a member beside the draw table and is set by hand here, because the draw
    // is appended straight to the table and not through the recorder.
    a.drawBytes = draw.ByteSize();
    const char byte = 'x';
    ASSERT_TRUE(a.uploadBuffer.Append(&byte, 1, 1, 16));
    a.skippedOperations = 3;
    a.counters.draws = 4;
    a.constantRanges.map[{1, 2, 3}] = 4;
    a.sealFailed = 1;
    a.sealFile = "f";
    a.Swap(b);
    EXPECT_EQ(b.header.ticket, 5u);
    EXPECT_EQ(b.layout.width, 7);
    EXPECT_EQ(b.sectionMarkers.size(), 1u);
    EXPECT_EQ(b.droppedMarkers, 2u);
    EXPECT_EQ(b.fullscreenPasses.size(), 1u);
    EXPECT_EQ(b.preparedFullscreenPasses.size(), 1u);
    EXPECT_EQ(b.uiWindows.size(), 1u);
    EXPECT_EQ(b.uiDraws.size(), 1u);
    EXPECT_EQ(b.uiTextures.size(), 1u);
    EXPECT_EQ(b.keepAlive.size(), 1u);
    EXPECT_EQ(b.preparedUiWindows.size(), 1u);
    EXPECT_EQ(b.preparedUiPasses.size(), 1u);
    EXPECT_EQ(b.operations.size(), 1u);
    EXPECT_EQ(b.draws.size(), 1u);
    EXPECT_EQ(b.drawBytes, draw.ByteSize());
    EXPECT_EQ(b.uploadBuffer.Length(), 1u);
    EXPECT_EQ(b.skippedOperations, 3u);
    EXPECT_EQ(b.counters.draws, 4u);
    EXPECT_EQ(b.constantRanges.map.size(), 1u);
    EXPECT_EQ(b.sealFile, "f");
    // Checks the other direction: a member merely copied would pass the checks above but leave its
    // content here as well.
    EXPECT_TRUE(a.operations.empty());
    EXPECT_TRUE(a.draws.empty());
    EXPECT_TRUE(a.keepAlive.empty());
    EXPECT_EQ(a.uploadBuffer.Length(), 0u);
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

// The overloads share one name so that the list comparison in ExpectViewOf can call it for any
// element type. They compare field by field, which leaves padding bytes out; a new field has to be
// added here or a difference in it goes unnoticed.
bool Same(const DrawRange& a, const DrawRange& b) {
    return a.first == b.first && a.count == b.count && a.baseInstance == b.baseInstance &&
           a.instanceCount == b.instanceCount && a.baseVertex == b.baseVertex;
}
bool Same(const ConstantBlockBinding& a, const ConstantBlockBinding& b) {
    return a.fallbackKey[0] == b.fallbackKey[0] && a.fallbackKey[1] == b.fallbackKey[1] && a.blockId == b.blockId &&
           a.key == b.key && a.binding == b.binding && a.bindPoint == b.bindPoint &&
           a.fallbackBinding == b.fallbackBinding && a.size == b.size;
}
bool Same(const InlineConstantBinding& a, const InlineConstantBinding& b) {
    return a.uniformIndex == b.uniformIndex && a.offset == b.offset && a.size == b.size;
}
bool Same(const DrawTextureBinding& a, const DrawTextureBinding& b) {
    return a.texture == b.texture && a.sampler == b.sampler && a.unit == b.unit;
}
// Lets the inline bytes go through the same list comparison as the structured bindings.
bool Same(std::uint8_t a, std::uint8_t b) { return a == b; }

// Whether `v` reads exactly what `d` holds, field by field, as far as the counts let
// a reader go (the first four streams, each stream's first sixteen attributes).
void ExpectViewOf(const DrawRecord& d, const DrawView& v, const std::string& what) {
    EXPECT_EQ(v.pipeline, d.pipeline) << what;
    EXPECT_EQ(v.target, d.target) << what;
    EXPECT_EQ(v.passLabel, d.passLabel) << what;
    EXPECT_EQ(v.streamCount, d.streamCount) << what;
    // The count itself is compared as recorded, but elements are read for at most four streams.
    // With a count of 5 the loop still stops after the fourth.
    for (std::uint32_t s = 0; s < std::min<std::uint32_t>(d.streamCount, 4); ++s) {
        const DrawVertexStream& a = d.streams[s];
        const DrawStreamView& b = v.streams[s];
        EXPECT_EQ(b.buffer, a.buffer) << what << ", stream " << s;
        EXPECT_EQ(b.baseOffset, a.baseOffset) << what << ", stream " << s;
        EXPECT_EQ(b.stride, a.stride) << what << ", stream " << s;
        EXPECT_EQ(b.extra, a.extra) << what << ", stream " << s;
        EXPECT_EQ(b.perInstance, a.perInstance) << what << ", stream " << s;
        // A fatal check returns from this helper and not from the test, so the remaining fields of
        // this draw go unchecked while the caller carries on.
        ASSERT_EQ(b.attributeCount, a.attributeCount) << what << ", stream " << s;
        for (std::uint32_t k = 0; k < std::min<std::uint32_t>(a.attributeCount, 16); ++k)
            EXPECT_EQ(b.attributes[k], a.attributes[k]) << what << ", stream " << s << ", attribute " << k;
    }
    EXPECT_EQ(v.index.buffer, d.index.buffer) << what;
    EXPECT_EQ(v.index.byteOffset, d.index.byteOffset) << what;
    EXPECT_EQ(v.index.componentCount, d.index.componentCount) << what;
    EXPECT_EQ(v.index.elementType, d.index.elementType) << what;
    const DrawViewport &p = v.viewport, &q = d.viewport;
    EXPECT_TRUE(p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height &&
                p.scissorEnabled == q.scissorEnabled && p.scissorX == q.scissorX && p.scissorY == q.scissorY &&
                p.scissorWidth == q.scissorWidth && p.scissorHeight == q.scissorHeight)
        << what;
    // The sizes are compared first and fatally, since the loop indexes the span by the vector's
    // length. The return leaves just this lambda, so the other lists are still compared.
    const auto same = [&](auto span, const auto& vector, const char* list) {
        ASSERT_EQ(span.size(), vector.size()) << what << ", " << list;
        for (std::size_t i = 0; i < vector.size(); ++i)
            EXPECT_TRUE(Same(span[i], vector[i])) << what << ", " << list << " " << i;
    };
    same(v.ranges, d.ranges, "ranges");
    same(v.constantBlocks, d.constantBlocks, "blocks");
    same(v.inlineConstants, d.inlineConstants, "inline constants");
    same(v.textures, d.textures, "textures");
    same(v.inlineBytes, d.inlineBytes, "inline bytes");
    same(v.rangeBlocks, d.rangeBlocks, "range blocks");
    same(v.rangeTextures, d.rangeTextures, "range textures");
    EXPECT_EQ(v.blocksPerRange, d.blocksPerRange) << what;
    EXPECT_EQ(v.texturesPerRange, d.texturesPerRange) << what;
}

// Every draw of a frame's table reads back as it was appended, whatever the draw
// before it shared with it (streams and attribute lists are kept once when equal),
// and counts above the readable limits come back as recorded.
TEST(FrameRecordingTest, DrawTableKeepsEveryDrawAsAppended) {
    using F = GfxVertexComponentFormat;
    DrawRecord base;
    base.pipeline = 11;
    base.target = 12;
    base.passLabel = 2;
    base.streamCount = 2;
    // The two streams have equal attribute lists but different buffers, so even the first draw
    // offers lists that can be kept once and streams that cannot.
    for (std::uint32_t s = 0; s < 2; ++s) {
        base.streams[s].buffer = 20 + s;
        base.streams[s].stride = 16;
        base.streams[s].attributeCount = 2;
        base.streams[s].attributes[0] = {GfxVertexComponent::Position0, F::FloatVec2, 0, false};
        base.streams[s].attributes[1] = {GfxVertexComponent::Color0, F::UInt8Vec4, 8, true};
    }
    base.index = {30, 4, 1, F::UInt16};
    base.viewport = {1, 2, 64, 48, 1, 3, 4, 5, 6};
    base.ranges = {DrawRange{0, 3, 0, 0, 0}, DrawRange{3, 6, 1, 2, 7}};
    ConstantBlockBinding block;
    block.blockId = 40;
    block.size = 16;
    base.constantBlocks = {block};
    base.textures = {DrawTextureBinding{50, 51, 0}};
    struct Case {
        const char* what;
        // A plain function pointer is enough, because none of the lambdas captures anything.
        void (*change)(DrawRecord& d);
    };
    // The order matters: each case starts from base again, but the table may share state with the
    // draw appended just before. Most cases change one thing, so a wrongly shared part shows as
    // the previous draw's value. The last one returns to the base state after draws that differ
    // from it.
    const Case cases[] = {
        {"the first draw", [](DrawRecord&) {}},
        {"the same state again", [](DrawRecord&) {}},
        {"other ranges", [](DrawRecord& d) { d.ranges = {DrawRange{9, 1, 0, 0, 0}}; }},
        {"another buffer in the second stream", [](DrawRecord& d) { d.streams[1].buffer = 99; }},
        {"the second stream's attributes changed", [](DrawRecord& d) { d.streams[1].attributes[1].offset = 12; }},
        {"an attribute fewer", [](DrawRecord& d) { d.streams[0].attributeCount = 1; }},
        {"an unused attribute changed", [](DrawRecord& d) { d.streams[0].attributes[9].format = F::Float; }},
        {"one stream", [](DrawRecord& d) { d.streamCount = 1; }},
        {"another block", [](DrawRecord& d) { d.constantBlocks[0].blockId = 42; }},
        {"another texture unit", [](DrawRecord& d) { d.textures[0].unit = 3; }},
        {"a second block", [](DrawRecord& d) { d.constantBlocks.push_back(d.constantBlocks[0]); }},
        {"four streams of sixteen attributes",
         [](DrawRecord& d) {
             d.streamCount = 4;
             for (DrawVertexStream& s : d.streams) {
                 s.attributeCount = 16;
                 for (std::uint32_t k = 0; k < 16; ++k)
                     s.attributes[k] = {GfxVertexComponent::Position0, F::Float, 4 * k, false};
             }
         }},
        {"five streams and seventeen attributes, as recorded",
         [](DrawRecord& d) {
             // Both counts are one above what a view can hold. They must come back as 5 and 17,
             // while the comparison reads four streams and sixteen attributes.
             d.streamCount = 5;
             d.streams[0].attributeCount = 17;
         }},
        {"no streams", [](DrawRecord& d) { d.streamCount = 0; }},
        {"per-range blocks and textures",
         [](DrawRecord& d) {
             ConstantBlockBinding b;
             b.blockId = 41;
             b.size = 32;
             // The base draw has two ranges, so one block per range makes two entries here, and
             // the same goes for the textures below.
             d.rangeBlocks = {b, b};
             d.blocksPerRange = 1;
             d.rangeTextures = {DrawTextureBinding{52, 51, 1}, DrawTextureBinding{53, 51, 1}};
             d.texturesPerRange = 1;
         }},
        {"inline constants",
         [](DrawRecord& d) {
             d.inlineBytes = {1, 2, 3, 4, 5, 6, 7, 8};
             // The two constants split the eight bytes into [0, 4) and [4, 8).
             d.inlineConstants = {InlineConstantBinding{0, 0, 4}, InlineConstantBinding{1, 4, 4}};
         }},
        {"no lists", [](DrawRecord& d) {
             // Empties lists that the base fills, so the view has to give empty spans and not
             // those of an earlier draw.
             d.ranges.clear();
             d.constantBlocks.clear();
             d.textures.clear();
         }},
        {"the first draw once more", [](DrawRecord&) {}},
    };
    RecordedFrame frame;
    std::vector<DrawRecord> appended;
    for (const Case& c : cases) {
        // Starts from a fresh copy, so changes do not pile up from one case to the next.
        DrawRecord d = base;
        c.change(d);
        ASSERT_TRUE(frame.draws.Append(d)) << c.what;
        // Kept in the order of the cases, so one index finds the record, its view in the table and
        // its name when everything is read again.
        appended.push_back(d);
        ExpectViewOf(d, frame.draws[frame.draws.size() - 1], c.what);
        // The view of the record itself reads the same.
        ExpectViewOf(d, DrawView(d), std::string(c.what) + " (its own view)");
    }
    // Later draws leave the earlier ones as they were.
    ASSERT_EQ(frame.draws.size(), appended.size());
    // Reading again after all appends catches storage that moved or was overwritten while later
    // draws were added; the check inside the loop sees just the newest draw.
    for (std::size_t i = 0; i < appended.size(); ++i)
        ExpectViewOf(appended[i], frame.draws[i], std::string(cases[i].what) + " (read again)");
    // A swap takes the draws along; a clear empties the table and keeps its storage.
    RecordedFrame other;
    frame.Swap(other);
    EXPECT_TRUE(frame.draws.empty());
    ASSERT_EQ(other.draws.size(), appended.size());
    // Index 4 is the draw whose second stream has a changed attribute offset, so it needs a stored
    // list of its own to have come along.
    ExpectViewOf(appended[4], other.draws[4], "after the swap");
    // Taken before the clear: an equal footprint afterwards shows that the storage is kept for the
    // next frame and not freed.
    const std::uint64_t footprint = other.draws.Footprint();
    other.ClearForReuse();
    EXPECT_TRUE(other.draws.empty());
    EXPECT_EQ(other.draws.Footprint(), footprint);
    EXPECT_TRUE(other.draws.AllBlocks().empty());
}

} // namespace
} // namespace yq::render
