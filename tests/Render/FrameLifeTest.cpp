// Frame life against a small recording back end: request, start, record, seal,
// publish and apply; refused and handed-back publications; the fallback recorder
// carrying work (and failures) into the next frame; hand-offs and mismatched
// completion reports; and the creation calls that reserve through the factory.

#include "Render/FrameBuilder.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace yq::render {
namespace {

// Keeps a reference count and a cancellation count per id for the tests to read. It reports itself
// open and its resources as Pending, whatever the id, and checks nothing: one Release too many
// shows as a count of -1, not as an error.
class Owner : public ResourceSlotOwner {
public:
    // The map starts an unseen id at 0, so the first call leaves 1. The comma expression then
    // returns true, so taking a reference cannot be refused here.
    bool AddRef(std::uint64_t id) override { return ++refs[id], true; }
    void Release(std::uint64_t id) override { --refs[id]; }
    bool IsOpen() const override { return true; }
    // Counted rather than flagged, so a test can tell one cancellation from two.
    void CancelPendingCreation(std::uint64_t id) override { ++abandoned[id]; }
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Pending; }
    std::map<std::uint64_t, int> refs;
    std::map<std::uint64_t, int> abandoned;
};

// Grants tickets, takes sealed frames and reports them consumed in order.
class TestBackend : public FrameSource, public FrameCompletion, public FramePublisher {
public:
    // An answer other than Granted goes back at once with the caller's request untouched, so a
    // recorder refused this way gets no ticket from here.
    int SubmitRequest(const FrameRequest& data, FrameRequest& request) override {
        if (answer != Granted)
            return answer;
        // The copy comes before the ticket: the other way round, the ticket just granted would be
        // overwritten by the one in data.
        request = data;
        request.ticket = ++lastTicket;
        return Granted;
    }
    // Zeroing the ticket makes a second release of the same request a no-op for the counter.
    void ReleaseRequest(FrameRequest& request) override {
        if (request.ticket)
            ++released;
        request.ticket = 0;
    }
    std::unique_ptr<RecordedFrame> TakeShell() override { return nullptr; }
    // Three outcomes share one bool. With refuse the pointer stays with the caller; with
    // refuseAndKeep the frame is moved out although the answer is false; otherwise it is queued.
    // After false, a null pointer is what tells a kept frame from a returned one.
    bool PublishSealedFrame(std::unique_ptr<RecordedFrame>& frame) override {
        if (refuse)
            return false; // handed back as it came
        if (refuseAndKeep) {
            kept.push_back(std::move(frame));
            return false;
        }
        published.push_back(std::move(frame));
        return true;
    }
    // Takes the oldest published frame and returns true even when fail is set: the failure travels
    // in the report's last field, 1 for success and 0 for failure. The frame moves to consumed, so
    // tests can inspect it afterwards and even publish it again.
    bool ConsumePublishedFrame(CompletionReport& report, std::uint64_t, std::uint64_t) override {
        if (published.empty())
            return false;
        const RecordedFrame& f = *published.front();
        // A nonzero sequenceSkew falsifies the report without touching the frame: sequence 2 with
        // a skew of 1 is reported as 3.
        report = {f.header.publicationId, f.header.ticket, f.header.sequence + sequenceSkew, std::uint8_t(!fail)};
        consumed.push_back(std::move(published.front()));
        published.pop_front();
        return true;
    }

    int answer = Granted;
    // Incremented before use, so the first ticket granted is 101.
    std::uint64_t lastTicket = 100;
    int released = 0;
    bool refuse = false, refuseAndKeep = false, fail = false;
    std::uint64_t sequenceSkew = 0;
    std::deque<std::unique_ptr<RecordedFrame>> published, consumed, kept;
};

// Reserve calls hand out live handles and are counted in calls, so a test can prove that nothing
// was reserved. Enqueue calls return empty handles and are not counted.
class TestFactory : public ResourceFactory {
public:
    explicit TestFactory(std::shared_ptr<Owner> o) : owner(std::move(o)) {}
    // The reference is counted before the handle is built, because the handle takes over an
    // existing reference and gives it back on release. Slots are numbered from 0, so the first id
    // is MakeSlotId(0, 1).
    ResourceHandle Make() {
        ++calls;
        const std::uint64_t id = MakeSlotId(next++, 1);
        ++owner->refs[id];
        return ResourceHandle(id, 1, owner);
    }
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord&) override { return Make(); }
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord&) override { return Make(); }
    ResourceHandle ReservePipeline(const PipelineRecord&) override { return Make(); }
    bool RecordsCreations() const override { return true; }
    ResourceHandle ReserveBuffer(const BufferDesc&) override { return Make(); }
    ResourceHandle ReserveTexture(const TextureCreateRecord&) override { return Make(); }
    ResourceHandle ReserveShader(ShaderType, std::string_view) override { return Make(); }
    ResourceHandle ReserveSampler(const SamplerParams&) override { return Make(); }
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&&) override { return {}; }
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&&) override { return {}; }
    ResourceHandle EnqueuePipeline(PipelineRecord&&) override { return {}; }
    ResourceHandle EnqueueTexture(TextureCreateRecord&&) override { return {}; }
    ResourceHandle EnqueueShader(ShaderRecord&&) override { return {}; }
    ResourceHandle EnqueueBuffer(BufferCreateRecord&&) override { return {}; }
    ResourceHandle EnqueueSampler(SamplerCreateRecord&&) override { return {}; }
    std::shared_ptr<Owner> owner;
    std::uint32_t next = 0;
    int calls = 0;
};

// Appends one operation with a one-byte payload to whichever recorder is active: the open frame,
// or the fallback when none is open. The ASSERT leaves just this helper, so a failure here does
// not stop the calling test.
void Record(FrameRecorder& r, std::uint32_t kind, std::uint8_t byte) {
    FrameBuilder& b = r.GetActive().Builder();
    FrameOperation op;
    op.kind = kind;
    ASSERT_TRUE(b.AppendOperation(op, &byte, 1));
}

TEST(FrameLifeTest, FramesArePublishedAndAppliedBackToBack) {
    TestBackend be;
    FrameRecorder r;
    for (std::uint32_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        // Also succeeds on the first pass, when nothing has been published yet.
        ASSERT_TRUE(r.HandOffPublication());
        ASSERT_TRUE(r.RequestFrame(be, n, 1, 1));
        ASSERT_TRUE(r.StartFrame(n, 5, 1));
        EXPECT_TRUE(r.IsOpen());
        EXPECT_EQ(&r.GetActive(), &r);
        Record(r, n, std::uint8_t(n));
        ASSERT_TRUE(r.PublishFrame(be));
        EXPECT_FALSE(r.IsOpen());
        // The recorded operations left with the published frame, so the next one starts empty.
        EXPECT_TRUE(r.Builder().frame.operations.empty());
        EXPECT_TRUE(r.Apply(be, 0, 0));
    }
    ASSERT_EQ(be.consumed.size(), 2u);
    for (std::uint32_t n = 1; n <= 2; ++n) {
        const RecordedFrame& f = *be.consumed[n - 1];
        EXPECT_EQ(f.header.publicationId, n);
        EXPECT_EQ(f.header.sequence, n);
        EXPECT_EQ(f.header.ticket, 100 + n);
        EXPECT_EQ(f.header.frameNumber, n);
        EXPECT_EQ(f.header.frameValue, 5u);
        ASSERT_EQ(f.operations.size(), 1u);
        EXPECT_EQ(f.operations[0].kind, n);
        ASSERT_EQ(f.uploadBuffer.Length(), 1u);
        EXPECT_EQ(f.uploadBuffer.Data()[0], std::uint8_t(n));
        EXPECT_EQ(f.sealFailed, 0u);
    }
    // The sequence starts at 1 and moves on by one per publication: frames 1 and 2 took 1 and 2,
    // which leaves 3 for the next.
    EXPECT_EQ(r.Builder().sequence, 3u);
}

TEST(FrameLifeTest, FailedFrameIsStillPublishedWithItsPosition) {
    TestBackend be;
    FrameRecorder r;
    ASSERT_TRUE(r.RequestFrame(be, 1, 1, 1));
    ASSERT_TRUE(r.StartFrame(1, 1, 1));
    r.Builder().Fail("WriteBuffer", "Recorder.cpp", 42);
    r.FailFrame(); // the first failure wins
    EXPECT_EQ(r.Builder().failure.function, "WriteBuffer");
    EXPECT_TRUE(r.PublishFrame(be)); // accepted, carrying its failure
    ASSERT_EQ(be.published.size(), 1u);
    EXPECT_EQ(be.published[0]->sealFailed, 1u);
    EXPECT_EQ(be.published[0]->sealFile, "Recorder.cpp");
    EXPECT_EQ(be.published[0]->sealLine, 42u);
    be.fail = true;
    // The frame is consumed, but the report carries 0 for success, so Apply answers false. The
    // failure now names Apply although the first one wins within a frame, so publishing must have
    // cleared the WriteBuffer entry.
    EXPECT_FALSE(r.Apply(be, 0, 0));
    EXPECT_EQ(r.Builder().failure.function, "Apply");
}

// One recorder runs through the whole sequence, so each block depends on the state the previous
// one left; moving a block changes what the later ones check.
TEST(FrameLifeTest, RefusalsAndMismatches) {
    TestBackend be;
    FrameRecorder r;
    // Nothing open: publish answers by the failed flag and changes nothing.
    EXPECT_TRUE(r.PublishFrame(be));
    EXPECT_FALSE(r.StartFrame(1, 1, 1)); // no ticket
    EXPECT_FALSE(r.IsOpen());

    be.answer = FrameSource::Busy;
    // Busy is not an error: the call returns true without a ticket and the request counts as
    // deferred. Stale, below, makes it return false.
    EXPECT_TRUE(r.RequestFrame(be, 1, 1, 1));
    EXPECT_TRUE(r.IsRequestDeferred());
    be.answer = FrameSource::Stale;
    EXPECT_FALSE(r.RequestFrame(be, 1, 1, 1));
    be.answer = FrameSource::Granted;
    // A deferred request does not block a new one, whereas a ticket already held does until it is
    // cancelled or used.
    ASSERT_TRUE(r.RequestFrame(be, 1, 1, 1));
    EXPECT_FALSE(r.RequestFrame(be, 1, 1, 1)); // already holds a ticket
    r.CancelRequest(be);
    EXPECT_EQ(be.released, 1);

    // Refused and handed back: discarded, Idle, failed, sequence + 1.
    ASSERT_TRUE(r.RequestFrame(be, 1, 1, 1));
    ASSERT_TRUE(r.StartFrame(1, 1, 1));
    Record(r, 3, 1);
    be.refuse = true;
    EXPECT_FALSE(r.PublishFrame(be));
    be.refuse = false;
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.Builder().failure.function, "DiscardPublication");
    EXPECT_EQ(r.Builder().sequence, 2u);
    EXPECT_EQ(r.Builder().publishedId, 0u);
    // The returned frame is kept for reuse, emptied of the operation recorded above.
    ASSERT_TRUE(r.Builder().spareShell);
    EXPECT_TRUE(r.Builder().spareShell->operations.empty());
    EXPECT_FALSE(r.Apply(be, 0, 0));

    // Published; a report with a wrong sequence leaves it outstanding.
    ASSERT_TRUE(r.RequestFrame(be, 2, 1, 1));
    ASSERT_TRUE(r.StartFrame(2, 1, 1));
    ASSERT_TRUE(r.PublishFrame(be));
    ASSERT_TRUE(r.RequestFrame(be, 3, 1, 1) == false); // publication outstanding
    EXPECT_FALSE(r.PublishFrame(be));
    // This frame has sequence 2, because the discarded one used up 1. The report will say 3, so
    // Apply must reject it.
    be.sequenceSkew = 1;
    EXPECT_FALSE(r.Apply(be, 0, 0));
    EXPECT_NE(r.Builder().publishedId, 0u);

    // Hand-off: the next frame may start; a second hand-off waits for the apply.
    ASSERT_TRUE(r.HandOffPublication());
    ASSERT_NE(r.Publication(), nullptr);
    EXPECT_FALSE(r.HandOffPublication());
    be.sequenceSkew = 0;
    // The rejected report already took the frame off the queue, so it has to be put back before
    // Apply can see a matching report. The pop_back below drops the null pointer left by the move.
    be.published.push_front(std::move(be.consumed.back())); // replay the same frame's report
    be.consumed.pop_back();
    EXPECT_TRUE(r.Apply(be, 0, 0));
    EXPECT_TRUE(r.Publication()->Empty());
    EXPECT_TRUE(r.HandOffPublication());

    // Refused and kept by the back end: outstanding and failed until applied.
    FrameRecorder k;
    ASSERT_TRUE(k.RequestFrame(be, 1, 1, 1));
    ASSERT_TRUE(k.StartFrame(1, 1, 1));
    be.refuseAndKeep = true;
    EXPECT_FALSE(k.PublishFrame(be));
    // A nonzero id marks the frame as still outstanding, unlike the handed-back case above, where
    // the id was 0.
    EXPECT_NE(k.Builder().publishedId, 0u);
    EXPECT_EQ(k.Builder().failure.function, "PublishFrame");
}

TEST(FrameLifeTest, FallbackWorkAndFailureLeadTheNextFrame) {
    TestBackend be;
    FrameRecorder r;
    FrameRecorder& fb = r.GetActive();
    // With no frame open, GetActive returns a separate fallback recorder, so work recorded early
    // has somewhere to go.
    ASSERT_NE(&fb, &r);
    Record(r, 7, 9);
    fb.Builder().Fail("AppendUpload");
    ASSERT_TRUE(r.RequestFrame(be, 4, 1, 1));
    r.SetViewport({0, 0, 0, 10, 0}); // zero width: not copied
    // Starting the frame succeeds although the fallback has failed: its operation and its failure
    // both move into the new frame, and the fallback is gone afterwards.
    ASSERT_TRUE(r.StartFrame(4, 2, 3));
    EXPECT_FALSE(r.HasFallback());
    const RecordedFrame& f = r.Builder().frame;
    ASSERT_EQ(f.operations.size(), 1u);
    EXPECT_EQ(f.operations[0].kind, 7u);
    // Ticket and frame number come from this request and start, not from the fallback that
    // supplied the operation.
    EXPECT_EQ(f.header.ticket, r.Builder().ticket);
    EXPECT_EQ(f.header.frameNumber, 4u);
    EXPECT_EQ(f.layout.set, 0);
    EXPECT_EQ(r.Builder().failed, 1);
    EXPECT_EQ(r.Builder().failure.function, "AppendUpload");
}

TEST(FrameLifeTest, CreationsReserveOnlyWhenAdmittedAndAbandonWhenDiscarded) {
    auto owner = std::make_shared<Owner>();
    TestFactory factory(owner);
    TestBackend be;
    FrameRecorder r;
    // Not open: nothing reserved.
    EXPECT_FALSE(r.Builder().RecordCreate(factory, SamplerCreateRecord{}).IsValid());
    EXPECT_EQ(factory.calls, 0);
    ASSERT_TRUE(r.RequestFrame(be, 1, 1, 1));
    ASSERT_TRUE(r.StartFrame(1, 1, 1));
    EXPECT_FALSE(r.Builder().RecordCreate(factory, ShaderRecord{}).IsValid()); // empty source
    EXPECT_EQ(factory.calls, 0);
    ShaderRecord shader;
    shader.source = "void main() {}";
    ResourceHandle h = r.Builder().RecordCreate(factory, shader);
    ASSERT_TRUE(h.IsValid());
    EXPECT_EQ(r.Builder().frame.creations.Records().size(), 1u);
    // Discarding the frame abandons the queued reservation once.
    r.Builder().frame.Reset();
    EXPECT_EQ(owner->abandoned[h.GetId()], 1);
    // The cancellation did not take away the caller's own reference, so the handle is released
    // separately. A final count of 0 shows that the discarded creation record holds no reference
    // either.
    h.Release();
    EXPECT_EQ(owner->refs[MakeSlotId(0, 1)], 0);
}

TEST(FrameLifeTest, ConstantRangeHash) {
    // FNV-1a 64 of eight zero bytes.
    std::uint64_t fnv = 0xcbf29ce484222325ull;
    // XOR with a zero byte changes nothing, so eight rounds of FNV-1a reduce to eight
    // multiplications.
    for (int i = 0; i < 8; ++i)
        fnv *= 0x100000001b3ull;
    EXPECT_EQ(HashConstantRangeKey({0, 0, 0}), fnv);
    // The last two fields are mixed in by XOR after the hash of the first: here 1 contributes
    // 16777619 and 2 contributes 2, while the zeros in the key above contribute nothing.
    EXPECT_EQ(HashConstantRangeKey({0, 1, 2}), fnv ^ 16777619ull ^ 2);
    ConstantRangeCache cache;
    EXPECT_GE(cache.map.bucket_count(), 8u);
    EXPECT_EQ(cache.generation, 1u);
    cache.Reset();
    EXPECT_EQ(cache.generation, 2u);
}

// Recording operations between start and publication: what the back end takes
// over holds the operations and their bytes; a frame that fails mid-way is still
// published, carrying the recorder's own position of the first failure.
TEST(FrameLifeTest, RecordedOperationsTravelAndFailuresCarryTheirPosition) {
    TestBackend be;
    FrameRecorder r;
    auto owner = std::make_shared<Owner>();
    ResourceHandle buffer(MakeSlotId(1, 1), 9, owner);
    // Building a handle from an id does not count a reference, so it is added by hand; otherwise
    // the handle's release would take the count below zero.
    ++owner->refs[buffer.GetId()];
    BufferDesc desc;
    desc.size = 16;
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(r.HandOffPublication());
        ASSERT_TRUE(r.RequestFrame(be, 1, 1, 1));
        ASSERT_TRUE(r.StartFrame(1, 1, 1));
        FrameRecorder& active = r.GetActive();
        ASSERT_TRUE(active.WriteBuffer(buffer, desc, 4, bytes, 4, 0));
        ASSERT_TRUE(active.DebugRegion(FrameOperationKind::DebugMarker, "m"));
        if (frame == 1) {
            // A region without a name is refused and marks the frame failed, but appends nothing,
            // which is why the second frame also ends with two operations.
            EXPECT_FALSE(active.DebugRegion(FrameOperationKind::DebugRegionBegin, nullptr));
        }
        EXPECT_TRUE(r.PublishFrame(be)); // a failed frame is published all the same
        // True for the failed frame as well: Apply goes by the back end's report, and that says
        // success here.
        EXPECT_TRUE(r.Apply(be, 0, 0));
    }
    ASSERT_EQ(be.consumed.size(), 2u);
    const RecordedFrame& ok = *be.consumed[0];
    ASSERT_EQ(ok.operations.size(), 2u);
    EXPECT_EQ(ok.operations[0].kind, std::uint32_t(FrameOperationKind::BufferWrite));
    // The payload is found through the operation's own offset into the shared upload buffer; index
    // 3 is the last of the four bytes written, value 4.
    EXPECT_EQ(ok.uploadBuffer.Data()[ok.operations[0].payloadOffset + 3], 4);
    EXPECT_EQ(ok.assets.Size(), 1u); // the buffer stays leased until the frame is done with
    EXPECT_EQ(ok.sealFailed, 0u);
    const RecordedFrame& failed = *be.consumed[1];
    EXPECT_EQ(failed.sealFailed, 1u);
    // Searched for rather than compared whole, since the directory part of a recorded source path
    // depends on the build.
    EXPECT_NE(failed.sealFile.find("FrameRecording.cpp"), std::string::npos) << failed.sealFile;
    EXPECT_NE(failed.sealLine, 0u);
    EXPECT_EQ(failed.operations.size(), 2u); // its resource writes still run
}

} // namespace
} // namespace yq::render
