// Fences, execution leases, asset retirement and the frame mailbox, with the GL
// sync calls answered by a fake so that the order of completion is the test's.

#include "Render/Backend/Null/BackendNull.h"
#include "Render/Backend/OpenGL/CompletionOwnerGL.h"
#include "Render/Backend/OpenGL/FrameCompletionGL.h"
#include "Render/RenderStats.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace yq::render {
namespace {

// Swaps four GL entry points for fakes while it lives and puts the old ones back at the end. The
// state is static because the replacements are lambdas converted to plain function pointers, which
// cannot capture an object. Two instances at once would share that state.
struct FakeSync {
    // Fences are numbered from 1 in order of creation, so a test can refer to the second fence as
    // 2. A handle of 0 would read as a failed creation.
    static inline std::uintptr_t next = 1;
    // Filled by the tests, which decide in this way which fences have completed and in what order.
    static inline std::set<std::uintptr_t> signalled;
    // Fences created and not yet deleted; an empty set at the end means none leaked.
    static inline std::set<std::uintptr_t> alive;
    static inline bool failCreate = false;
    static inline bool failWait = false;

    FakeSync() {
        // Saved before anything is replaced, in the order of the members of saved.
        saved = {gl::glFenceSync, gl::glClientWaitSync, gl::glDeleteSync, gl::glFlush};
        // Being static, the state outlives each instance, so it is reset here to keep one test
        // from affecting the next.
        next = 1;
        signalled.clear();
        alive.clear();
        failCreate = failWait = false;
        gl::glFenceSync = [](GLenum, GLbitfield) -> GLsync {
            if (failCreate)
                return nullptr;
            alive.insert(next);
            return reinterpret_cast<GLsync>(next++);
        };
        gl::glClientWaitSync = [](GLsync s, GLbitfield, GLuint64) -> GLenum {
            if (failWait)
                return GL_WAIT_FAILED;
            // An unsignalled fence reports a timeout at once, whatever timeout was asked for, so
            // no test ever blocks.
            return signalled.contains(reinterpret_cast<std::uintptr_t>(s)) ? GLenum(GL_ALREADY_SIGNALED)
                                                                          : GLenum(GL_TIMEOUT_EXPIRED);
        };
        gl::glDeleteSync = [](GLsync s) { alive.erase(reinterpret_cast<std::uintptr_t>(s)); };
        gl::glFlush = [] {};
    }
    ~FakeSync() {
        gl::glFenceSync = saved.fence;
        gl::glClientWaitSync = saved.wait;
        gl::glDeleteSync = saved.del;
        gl::glFlush = saved.flush;
    }
    struct {
        PFNGLFENCESYNCPROC fence;
        PFNGLCLIENTWAITSYNCPROC wait;
        PFNGLDELETESYNCPROC del;
        decltype(gl::glFlush) flush;
    } saved;
};

// Requests made here differ only in their sequence.
ExecutionReservation Request(std::uint64_t sequence) { return {{1, 2, 3, sequence}, 0}; }

TEST(FenceRingTest, CompletesStrictlyInOrder) {
    FakeSync fake;
    FenceRing ring;
    EXPECT_EQ(ring.TakeSerial(), 1u);
    EXPECT_EQ(ring.TakeSerial(), 0u) << "one serial pending at a time";
    // Inserting the fence is what frees the ring to give out the next serial.
    ring.InsertPending();
    EXPECT_EQ(ring.TakeSerial(), 2u);
    ring.InsertPending();
    // Serials and fake fence numbers both start at 1 here, so this completes serial 1. The count
    // drops from 2 to 1 and only fence 2 stays alive.
    FakeSync::signalled = {1};
    EXPECT_TRUE(ring.PollCompleted());
    EXPECT_EQ(ring.GetLastCompletedSerial(), 1u);
    EXPECT_EQ(ring.GetCount(), 1u);
    EXPECT_EQ(FakeSync::alive, (std::set<std::uintptr_t>{2}));
    // A fence that signalled behind an unsignalled one waits for it.
    ring.TakeSerial();
    ring.InsertPending();
    FakeSync::signalled = {3};
    // True although nothing completed: the result tells that polling worked, not that it made
    // progress. Serial 3 is held back by serial 2.
    EXPECT_TRUE(ring.PollCompleted());
    EXPECT_EQ(ring.GetLastCompletedSerial(), 1u);
    ring.Shutdown();
    EXPECT_TRUE(FakeSync::alive.empty()) << "shutdown deletes without waiting";
    EXPECT_FALSE(ring.PollCompleted());
}

TEST(LeaseTableTest, LeasesGateExecutionOrderAndFenceInsertion) {
    FakeSync fake;
    FenceRing ring;
    LeaseTable leases(ring);
    RetiringAssetLeases retiring;
    ExecutionReservation a, b, c;
    EXPECT_EQ(leases.Reserve(Request(5), a, 4, false, retiring), ReservationResult::Granted);
    EXPECT_EQ(leases.Reserve(Request(6), b, 4, false, retiring), ReservationResult::Granted);
    // Sequence 7 is fresh, so only the lack of a free slot stands in its way, and that gives Busy.
    EXPECT_EQ(leases.Reserve(Request(7), c, 4, false, retiring), ReservationResult::Busy) << "both slots held";
    // Refused and not Busy although both slots are still held, so the sequence is judged before
    // the slots. The 4 passed as third argument is the last consumed sequence, which makes 5 the
    // lowest one accepted.
    EXPECT_EQ(leases.Reserve(Request(4), c, 4, false, retiring), ReservationResult::Refused) << "already consumed";
    EXPECT_EQ(leases.Reserve(Request(6), c, 4, false, retiring), ReservationResult::Refused) << "sequence held";
    EXPECT_EQ(leases.Reserve(Request(8), c, 4, true, retiring), ReservationResult::Unavailable);
    EXPECT_EQ(leases.BeginExecution(b.leaseId), 0u) << "the older lease goes first";
    const std::uint64_t serial = leases.BeginExecution(a.leaseId);
    EXPECT_EQ(serial, 1u);
    // Beginning twice must not use up a second serial, since a lease gets a single fence on
    // release.
    EXPECT_EQ(leases.BeginExecution(a.leaseId), serial) << "the same serial again";
    EXPECT_TRUE(leases.Release(a.leaseId));
    EXPECT_EQ(ring.GetCount(), 1u) << "release inserts the lease's fence";
    EXPECT_FALSE(leases.Release(a.leaseId)) << "no slot holds it any more";
    EXPECT_EQ(leases.BeginExecution(b.leaseId), 2u);
    // This lease has already begun with serial 2, so cancelling it still inserts its fence and the
    // ring's count goes from 1 to 2. The reservation's id is cleared as well.
    leases.Cancel(b);
    EXPECT_EQ(b.leaseId, 0u);
    EXPECT_EQ(ring.GetCount(), 2u);
    EXPECT_EQ(leases.GetHeldCount(), 0u);
    // A failed fence makes later reservations unavailable.
    FakeSync::failCreate = true;
    ExecutionReservation d;
    ASSERT_EQ(leases.Reserve(Request(9), d, 4, false, retiring), ReservationResult::Granted);
    leases.BeginExecution(d.leaseId);
    // The failed fence creation comes out as a false Release and marks the ring as failed.
    EXPECT_FALSE(leases.Release(d.leaseId));
    EXPECT_TRUE(ring.IsFailed());
    ExecutionReservation e;
    // Sequence 10 is fresh, so the answer comes from the failed ring and not from the sequence
    // rules.
    EXPECT_EQ(leases.Reserve(Request(10), e, 4, false, retiring), ReservationResult::Unavailable);
    leases.Close();
    EXPECT_TRUE(leases.IsClosed());
}

TEST(RetiringAssetLeasesTest, AssetsLiveUntilTheirFenceSignals) {
    // The null back end counts its live samplers, which shows whether a held handle has really
    // been let go.
    BackendNull backend{BackendParams{}};
    const auto frameAssets = [&](int n) {
        std::vector<FrameAssetEntry> v(static_cast<std::size_t>(n));
        // One slot is filled per entry, so the number of entries equals the number of samplers
        // held.
        for (FrameAssetEntry& e : v)
            e.slots[1] = backend.CreateSampler({}, "held");
        return v;
    };
    backend.Update();
    RetiringAssetLeases retiring;
    auto never = frameAssets(2);
    // Serial 0 stands for work that never began, so there is no fence to wait for. Add empties the
    // caller's vector here too.
    retiring.Add(0, never);
    EXPECT_TRUE(never.empty());
    EXPECT_EQ(retiring.GetHeldCount(), 0u) << "a frame that never started releases at once";
    auto first = frameAssets(2);
    auto second = frameAssets(3);
    retiring.Add(1, first);
    retiring.Add(2, second);
    EXPECT_EQ(retiring.GetHeldCount(), 5u);
    backend.Update();
    EXPECT_EQ(backend.GetCounters().samplers, 5u);
    // Returns the number of batches, not assets: one batch goes, and its two samplers bring the
    // count from 5 to 3.
    EXPECT_EQ(retiring.Retire(1), 1u);
    backend.Update();
    EXPECT_EQ(backend.GetCounters().samplers, 3u);
    EXPECT_EQ(retiring.Retire(1), 0u);
    // Retires everything up to the given serial, so 7 covers the batch queued under 2.
    EXPECT_EQ(retiring.Retire(7), 1u);
    EXPECT_EQ(retiring.GetHeldCount(), 0u);
    EXPECT_EQ(retiring.GetSpareCount(), 2u);
    // Serials 10 to 15 all fall under the 100 passed below, and the spare count then stands at its
    // cap.
    for (int i = 0; i < 6; ++i) {
        auto v = frameAssets(1);
        retiring.Add(std::uint64_t(10 + i), v);
    }
    retiring.Retire(100);
    EXPECT_EQ(retiring.GetSpareCount(), RetiringAssetLeases::kMaxSpares);
}

// Admission of the completion owner: one submission waits for its fence at a
// time, two fences at most are in flight, and a closed or failed owner admits
// nothing.
TEST(CompletionOwnerTest, AdmissionRules) {
    // prepare brings a new owner into the state named by what; admitted tells whether the next
    // Admit must return a non-zero number.
    struct Case {
        const char* what;
        void (*prepare)(CompletionOwnerGL&);
        bool admitted;
    };
    const Case cases[] = {
        {"fresh", [](CompletionOwnerGL&) {}, true},
        {"one pending", [](CompletionOwnerGL& o) { o.Admit(); }, false},
        {"one in flight", [](CompletionOwnerGL& o) { o.Fence(o.Admit()); }, true},
        {"two in flight",
         [](CompletionOwnerGL& o) {
             o.Fence(o.Admit());
             o.Fence(o.Admit());
         },
         false},
        {"closed", [](CompletionOwnerGL& o) { o.Close(); }, false},
        {"failed fence",
         [](CompletionOwnerGL& o) {
             FakeSync::failCreate = true;
             o.Fence(o.Admit());
             FakeSync::failCreate = false;
         },
         false},
        {"one retired, one in flight",
         [](CompletionOwnerGL& o) {
             // Two submissions fill the owner, then the first fence signals and Poll retires it,
             // which makes room for a third.
             o.Fence(o.Admit());
             o.Fence(o.Admit());
             FakeSync::signalled = {1};
             o.Poll();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the owner and therefore destroyed after it, so whatever the owner does
        // on destruction still meets the fakes. It also resets the static state between cases.
        FakeSync fake;
        CompletionOwnerGL owner;
        c.prepare(owner);
        const std::uint64_t s = owner.Admit();
        EXPECT_EQ(s != 0, c.admitted);
        if (c.admitted) {
            EXPECT_EQ(owner.Pending(), s);
            // In the last case one submission is retired and one is in flight, so the new number
            // is 1 + 1 + 1 = 3.
            EXPECT_EQ(s, owner.Retired() + owner.InFlight() + 1) << "submissions are numbered in order";
        }
    }
}

TEST(CompletionOwnerTest, FencesRetireInOrderWithTheirHandles) {
    FakeSync fake;
    BackendNull backend{BackendParams{}};
    RenderStats stats;
    CompletionOwnerGL owner(&stats);
    EXPECT_EQ(owner.OwnerThread(), std::this_thread::get_id());
    EXPECT_FALSE(owner.Fence(1)) << "nothing admitted";
    const std::uint64_t first = owner.Admit();
    // A wrong number is rejected without disturbing the pending submission, which the next line
    // can still fence.
    EXPECT_FALSE(owner.Fence(first + 1)) << "not the pending submission";
    ASSERT_TRUE(owner.Fence(first));
    const std::uint64_t second = owner.Admit();
    ASSERT_TRUE(owner.Fence(second));
    EXPECT_EQ(owner.InFlight(), 2u);
    // The two rejected Fence calls are not counted, and each accepted one flushes once.
    EXPECT_EQ(stats.completionFenceInsertions, 2u);
    EXPECT_EQ(stats.completionFlushCalls, 2u);

    const auto samplers = [&](int n) {
        std::vector<ResourceHandle> v;
        for (int i = 0; i < n; ++i) v.push_back(backend.CreateSampler({}, "held"));
        return v;
    };
    backend.Update();
    std::vector<ResourceHandle> now = samplers(1), one = samplers(2), two = samplers(3);
    owner.QueueForRetirement(0, now);
    EXPECT_TRUE(now.empty()) << "submission 0 releases at once";
    // The submission is already fenced here; further down, handles are queued for one that has
    // only been admitted. Both are accepted.
    owner.QueueForRetirement(first, one);
    owner.QueueForRetirement(second, two);
    EXPECT_TRUE(one.empty());
    EXPECT_EQ(owner.QueuedHandles(), 5u);
    backend.Update();
    EXPECT_EQ(backend.GetCounters().samplers, 5u);

    // The second fence signalled first: nothing retires behind the first.
    FakeSync::signalled = {2};
    EXPECT_TRUE(owner.Poll());
    EXPECT_EQ(owner.Retired(), 0u);
    EXPECT_EQ(stats.completionPendingPolls, 1u);
    FakeSync::signalled = {1, 2};
    EXPECT_TRUE(owner.Poll());
    EXPECT_EQ(owner.Retired(), second);
    EXPECT_EQ(owner.InFlight(), 0u);
    EXPECT_EQ(owner.QueuedHandles(), 0u);
    EXPECT_TRUE(FakeSync::alive.empty());
    EXPECT_EQ(stats.completionFenceDeletions, 2u);
    // Three queries: one in the first poll, which stopped at the unsignalled first fence, and two
    // in the second poll.
    EXPECT_EQ(stats.completionNonblockingPolls, 3u);
    backend.Update();
    EXPECT_EQ(backend.GetCounters().samplers, 0u);
    // The retired lists come back as spares for the next caller.
    EXPECT_EQ(owner.SpareLists(), 2u);
    std::vector<ResourceHandle> three = samplers(1);
    const std::uint64_t third = owner.Admit();
    // Queueing takes one of the two spare lists for its storage, which leaves one.
    owner.QueueForRetirement(third, three);
    EXPECT_EQ(owner.SpareLists(), 1u);

    // A wait that fails fails the owner.
    ASSERT_TRUE(owner.Fence(third));
    FakeSync::failWait = true;
    EXPECT_FALSE(owner.Poll());
    EXPECT_TRUE(owner.Failed());
    EXPECT_EQ(owner.Admit(), 0u);
    owner.Close();
    EXPECT_TRUE(FakeSync::alive.empty()) << "closing deletes the fences in flight";
    // Closing a second time must do no harm.
    owner.Close();
    EXPECT_EQ(owner.InFlight(), 0u);
}

TEST(FrameMailboxTest, AtMostTwoFramesOutstanding) {
    auto box = FrameMailbox<int>::Create();
    // The sizes pushed with these frames, 10, 20 and 30, differ so that a byte total shows which
    // frames it includes.
    auto one = std::make_unique<int>(1), two = std::make_unique<int>(2), three = std::make_unique<int>(3);
    EXPECT_EQ(box->Push(one, 10), FrameMailbox<int>::Pushed);
    EXPECT_EQ(box->Push(two, 20), FrameMailbox<int>::Pushed);
    EXPECT_EQ(box->Push(three, 30), FrameMailbox<int>::Busy);
    ASSERT_TRUE(three) << "a refused frame stays with the caller";
    std::unique_ptr<int> none;
    EXPECT_EQ(box->Push(none, 1), FrameMailbox<int>::NoFrame);
    {
        // The ticket lives only in this block, and its destruction gives the frame's place back.
        auto ticket = box->Take();
        ASSERT_FALSE(ticket.Empty());
        EXPECT_EQ(*ticket.Get(), 1);
        EXPECT_EQ(box->Push(three, 30), FrameMailbox<int>::Busy) << "the taken frame holds its place";
        // Closing drops the queued second frame with its 20 bytes. The taken one stays counted,
        // which leaves one frame and 10 bytes.
        box->Close();
        auto stats = box->GetStatistics();
        EXPECT_EQ(stats.outstanding, 1u);
        EXPECT_EQ(stats.bytesInFlight, 10u);
        EXPECT_TRUE(box->Take().Empty()) << "a closed mailbox hands nothing out";
    }
    auto stats = box->GetStatistics();
    // The ticket's end is accounted for even though the mailbox was closed in the meantime.
    EXPECT_EQ(stats.outstanding, 0u);
    EXPECT_EQ(stats.bytesInFlight, 0u);
    // The peak is 10 + 20 from the two accepted frames; the third was turned away and never
    // counted.
    EXPECT_EQ(stats.peakBytes, 30u);
    EXPECT_EQ(box->Push(three, 30), FrameMailbox<int>::Closed);
    EXPECT_EQ(box->Push(none, 1), FrameMailbox<int>::NoFrame) << "a null frame even when closed";
    FrameMailbox<int>::MailboxTicket empty;
    // Returning a ticket that holds no frame gives null and needs no mailbox.
    EXPECT_EQ(empty.Return(), nullptr);
}

} // namespace
} // namespace yq::render
