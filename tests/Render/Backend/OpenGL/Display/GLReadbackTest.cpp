// GPU readback on a real GL context (run under xvfb-run on Mesa): buffers and
// textures read back synchronously and through tickets with the bytes written,
// the four slots' life, and the refusals of reads that do not fit.

#include "GLBackendFixture.h"

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/FrameBuilder.h"
#include "Render/RenderStats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace yq::render {
namespace {

class GLReadbackTest : public test::GLBackendFixture {
protected:
    void SetUp() override {
        OpenBackend("GL readback test");
        if (!Ready())
            return;
        for (std::uint8_t i = 0; i < 16; ++i)
            bytes[i] = std::uint8_t(i * 3 + 1);
        buffer = Keep(backend->CreateBuffer(BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static, 0x80, 16, 0},
                                            bytes.data(), "data"));
        ASSERT_TRUE(buffer.IsValid());
    }
    TextureBase* Texture(PixelFormat format, std::uint32_t size, const void* data, std::uint32_t mips = 1) {
        TextureDesc t{TextureType::Texture2D, format};
        t.width = t.height = size;
        t.mipLevels = mips;
        return backend->GetTextureStorage(Keep(backend->CreateTexture(t, data, false, "texture")));
    }
    // Polls until the request leaves the pending state (the GPU is finished first).
    std::uint8_t Settle(std::uint64_t ticket) {
        backend->Finish(0);
        for (int i = 0; i < 100 && backend->GetAsyncReadState(ticket) == 1; ++i)
            backend->PollAsyncReads();
        return backend->GetAsyncReadState(ticket);
    }
    // Polls until none of `tickets` is pending; whether none is. Each round finishes the
    // GPU's work and the copies handed to the slots' threads, so every poll moves each
    // request on, and a few rounds settle even requests queued behind full slots.
    bool SettleAll(const std::vector<std::uint64_t>& tickets) {
        const auto pending = [&] {
            return std::any_of(tickets.begin(), tickets.end(),
                               [&](std::uint64_t t) { return backend->GetAsyncReadState(t) == 1; });
        };
        for (int round = 0; round < 100 && pending(); ++round) {
            backend->Finish(0);
            backend->PollAsyncReads();
            backend->WaitReadbackCopiesForTest();
        }
        return !pending();
    }
    BufferBase* Buffer() { return backend->GetBufferStorage(buffer); }
    // Releases every resource and closes the back end, with whatever it still has in
    // flight; the log lines the close wrote.
    std::string CloseBackend() {
        yq::test::LogCapture log;
        handles.clear();
        buffer = ResourceHandle{};
        owned.reset();
        backend = nullptr;
        return log.Text();
    }

    std::array<std::uint8_t, 16> bytes{};
    ResourceHandle buffer;
};

TEST_F(GLReadbackTest, BufferRangesReadBackThroughTicketsAndDirectly) {
    struct Case {
        std::uint64_t offset, size;
        bool accepted;
    };
    const Case cases[] = {{8, 8, true}, {0, 16, true}, {9, 8, false}, {16, 0, false}, {0, 17, false}};
    for (const Case& c : cases) {
        const std::uint64_t ticket = backend->ReadBufferAsync(Buffer(), c.offset, c.size);
        EXPECT_EQ(ticket != 0, c.accepted) << c.offset << "+" << c.size;
        std::vector<std::uint8_t> direct(16, 0xee);
        EXPECT_EQ(backend->ReadBuffer(Buffer(), c.offset, c.size, direct.data()), c.accepted);
        if (!c.accepted)
            continue;
        const std::vector<std::uint8_t> expected(bytes.begin() + c.offset, bytes.begin() + c.offset + c.size);
        EXPECT_EQ(std::vector<std::uint8_t>(direct.begin(), direct.begin() + c.size), expected);
        ASSERT_EQ(Settle(ticket), 2u);
        AsyncReadResult result;
        ASSERT_TRUE(backend->TakeAsyncReadResult(ticket, result));
        EXPECT_EQ(result.state, 2u);
        EXPECT_EQ(result.bytes, expected);
        EXPECT_FALSE(backend->TakeAsyncReadResult(ticket, result)) << "a second take";
        EXPECT_EQ(backend->GetAsyncReadState(ticket), 0u);
    }
    // Another thread without a render-thread runner is refused, not served off-thread.
    bool fromThread = true;
    std::thread([&] {
        std::uint8_t out[4];
        fromThread = backend->ReadBuffer(Buffer(), 0, 4, out);
    }).join();
    EXPECT_FALSE(fromThread);
    EXPECT_EQ(backend->ReadBufferAsync(nullptr, 0, 4), 0u);
}

// Serves the back end's render-thread runner on the calling (render) thread while
// `caller` runs on a thread of its own: every task the caller forwards is run here
// and the caller waits for it, as the application's runner does.
template <class F>
void ServeRenderThreadWhile(BackendGL& backend, F caller) {
    struct Runner {
        std::mutex m;
        std::condition_variable cv;
        void (*callback)(void*) = nullptr;
        void* argument = nullptr;
        bool done = false;
        bool quit = false;
    } runner;
    backend.SetOwnerHook(&runner, [](void* user, void (*callback)(void*), void* argument) {
        auto& r = *static_cast<Runner*>(user);
        std::unique_lock lock(r.m);
        r.callback = callback;
        r.argument = argument;
        r.done = false;
        r.cv.notify_all();
        r.cv.wait(lock, [&] { return r.done; });
        return true;
    });
    std::thread thread([&] {
        caller();
        std::scoped_lock lock(runner.m);
        runner.quit = true;
        runner.cv.notify_all();
    });
    {
        std::unique_lock lock(runner.m);
        for (;;) {
            runner.cv.wait(lock, [&] { return runner.callback != nullptr || runner.quit; });
            if (!runner.callback)
                break;
            void (*callback)(void*) = std::exchange(runner.callback, nullptr);
            lock.unlock();
            callback(runner.argument);
            lock.lock();
            runner.done = true;
            runner.cv.notify_all();
        }
    }
    thread.join();
    backend.SetOwnerHook(nullptr, nullptr);
}

// A read forwarded from another thread runs on the render thread on behalf of its
// caller: while the task runs the render thread carries the caller's render-phase
// marker, and its own marker is back once the task is done.
TEST_F(GLReadbackTest, ForwardedReadsRunWithTheCallersRenderPhase) {
    if (!Ready())
        return;
    std::int32_t seen = -1;
    bool readOk = false;
    std::uint8_t out[4] = {};
    std::int32_t own = 0;
    SetRenderPhase(own, 1);
    ServeRenderThreadWhile(*backend, [&] {
        std::int32_t saved = 0;
        SetRenderPhase(saved, 2);
        backend->RunOnRenderThread([&] {
            seen = GetRenderPhase();
            return true;
        });
        readOk = backend->ReadBuffer(Buffer(), 0, 4, out);
        RestoreRenderPhase(saved);
    });
    EXPECT_EQ(seen, 2) << "the task ran with the render thread's own marker, not the caller's";
    EXPECT_EQ(GetRenderPhase(), 1) << "the render thread's marker is put back after the task";
    RestoreRenderPhase(own);
    EXPECT_TRUE(readOk);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4));
}

// Adopting a GL texture and making render-target views are render-thread steps that
// another thread gets done through the runner, waiting for them: the adopted texture
// and the views come back live.
TEST_F(GLReadbackTest, AdoptionAndViewsAreForwardedToTheRenderThread) {
    if (!Ready())
        return;
    GLuint name = 0;
    gl::glGenTextures(1, &name);
    gl::glBindTexture(GL_TEXTURE_2D, name);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA8888};
    d.width = d.height = 16;
    d.mipLevels = 1;
    const ResourceHandle color = Keep(backend->CreateTexture(d, nullptr, false, "view colour"));
    ASSERT_TRUE(color.IsValid());
    RenderTargetViewsRecord views;
    views.width = views.height = 16;
    views.entries.push_back({RTAttachmentColor0, color.GetId(), 0, 0});
    views.textures.push_back(color);
    views.name = "views from another thread";
    ResourceHandle adopted;
    RenderTargetRef target;
    ServeRenderThreadWhile(*backend, [&] {
        adopted = backend->AdoptExternalTexture(d, name);
        target = backend->CreateRenderTargetViews(views);
    });
    EXPECT_TRUE(adopted.IsValid()) << "adoption from another thread was not forwarded";
    EXPECT_NE(backend->GetTextureStorage(adopted), nullptr);
    // The views come back made, with their storage, as on the render thread.
    EXPECT_TRUE(target.handle.IsValid());
    EXPECT_NE(target.storage, nullptr) << "the views were not made on the render thread for their caller";
    EXPECT_EQ(backend->GetRenderTargetHandle(target.storage), target.handle);
    adopted = {};
    target = {};
    backend->ProcessDeferredReleases();
    gl::glDeleteTextures(1, &name);
}

// Processing the pending work from another thread is forwarded to the render thread
// and waited for: a texture declared from that thread is created by it.
TEST_F(GLReadbackTest, PendingWorkIsForwardedToTheRenderThread) {
    if (!Ready())
        return;
    TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA8888};
    d.width = d.height = 16;
    d.mipLevels = 1;
    ResourceHandle declared;
    ResourceState declaredState = ResourceState::Free;
    ServeRenderThreadWhile(*backend, [&] {
        declared = backend->CreateTexture(d, nullptr, false, "declared off the render thread");
        backend->ProcessDeferredReleases();
        declaredState = declared.GetState();
    });
    EXPECT_EQ(declaredState, ResourceState::Ready) << "the forwarded processing did not create the declared texture";
    declared = {};
    backend->ProcessDeferredReleases();
}

TEST_F(GLReadbackTest, TexturesReadBackFourBytesAPixel) {
    std::vector<std::uint8_t> rgba(4 * 4 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(i);
    TextureBase* colour = Texture(PixelFormat::RGBA8888, 4, rgba.data());
    std::vector<std::uint8_t> alpha(16, 0x80);
    TextureBase* a8 = Texture(PixelFormat::A8, 4, alpha.data());
    ASSERT_TRUE(colour && a8);
    const std::uint64_t t1 = backend->ReadTextureAsync(colour);
    const std::uint64_t t2 = backend->ReadTextureAsync(a8);
    ASSERT_TRUE(t1 && t2);
    ASSERT_EQ(Settle(t1), 2u);
    ASSERT_EQ(Settle(t2), 2u);
    AsyncReadResult r1, r2;
    ASSERT_TRUE(backend->TakeAsyncReadResult(t1, r1));
    ASSERT_TRUE(backend->TakeAsyncReadResult(t2, r2));
    EXPECT_EQ(r1.width, 4u);
    EXPECT_EQ(r1.height, 4u);
    EXPECT_EQ(r1.bytes, rgba);
    EXPECT_EQ(r2.bytes.size(), 4u * 4u * 4u) << "an A8 texture reads four bytes a pixel";
    // A half-float texture cannot be read through a ticket.
    TextureDesc half{TextureType::Texture2D, PixelFormat::RGBA16f};
    half.width = half.height = 4;
    EXPECT_EQ(backend->ReadTextureAsync(backend->GetTextureStorage(Keep(backend->CreateTexture(half, nullptr, false,
                                                                                                "half")))),
              0u);
    // Only a texture of one sample can be read (the word after the mip count is the
    // sample count; 0 counts as one).
    struct SampleCase {
        std::uint32_t samples;
        bool readable;
    } samples[] = {{0, true}, {1, true}, {2, false}, {4, false}};
    for (const SampleCase& c : samples) {
        SCOPED_TRACE(c.samples);
        TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA8888};
        d.width = d.height = 4;
        d.reserved = c.samples;
        TextureBase* t = backend->GetTextureStorage(Keep(backend->CreateTexture(d, nullptr, false, "sampled")));
        ASSERT_NE(t, nullptr);
        const std::uint64_t ticket = backend->ReadTextureAsync(t);
        EXPECT_EQ(ticket != 0, c.readable);
        if (ticket != 0) {
            EXPECT_EQ(Settle(ticket), 2u);
            backend->CancelAsyncRead(ticket);
        }
    }
}

TEST_F(GLReadbackTest, SlotsFillReleaseAndCancel) {
    std::array<std::uint64_t, 4> tickets{};
    for (auto& t : tickets) {
        t = backend->ReadBufferAsync(Buffer(), 0, 4);
        ASSERT_NE(t, 0u);
    }
    EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 4u);
    EXPECT_EQ(backend->GetReplayStatistics().bytesRequested, 4u * 2u * 4u);
    // The statistics snapshot carries the same figures.
    const GpuReadbackStats figures = backend->GetReadbackStats();
    EXPECT_EQ(figures.requests, 4u);
    EXPECT_EQ(figures.reservedBytes, 4u * 2u * 4u);
    EXPECT_EQ(backend->ReadBufferAsync(Buffer(), 0, 4), 0u) << "a fifth request while four are held";
    // Off the owner thread every readback operation answers as if there were no slots.
    ReplayStatistics offThread{1, 1, 1, 1};
    std::uint64_t offThreadTicket = 1;
    std::uint8_t offThreadState = 1;
    std::thread([&] {
        offThread = backend->GetReplayStatistics();
        offThreadTicket = backend->ReadBufferAsync(Buffer(), 0, 4);
        offThreadState = backend->GetAsyncReadState(tickets[0]);
    }).join();
    EXPECT_EQ(offThread.occupiedReadSlots, 0u);
    EXPECT_EQ(offThread.bytesRequested, 0u);
    EXPECT_EQ(offThreadTicket, 0u);
    EXPECT_EQ(offThreadState, 0u);
    // A pending request given up is freed when its GPU work ends, without data.
    backend->CancelAsyncRead(tickets[0]);
    EXPECT_EQ(backend->GetAsyncReadState(tickets[0]), 0u);
    ASSERT_EQ(Settle(tickets[1]), 2u);
    EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 3u);
    EXPECT_EQ(backend->GetReplayStatistics().bytesTaken, 3u * 4u) << "the three requests left are ready";
    // A ready result released without a take frees its slot at once.
    backend->CancelAsyncRead(tickets[1]);
    EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 2u);
    EXPECT_NE(backend->ReadBufferAsync(Buffer(), 0, 4), 0u);
}

// Results larger than the render thread copies itself are copied out elsewhere: the
// request stays pending until a poll finds the copy done, slots keep their buffers for
// later requests (a larger one takes a new buffer), a request given up while its copy
// runs is freed when the copy ends, and a back end closed with a copy in flight waits
// for it.
TEST_F(GLReadbackTest, LargeResultsAreCopiedOutOffTheRenderThread) {
    const auto pattern = [](std::uint32_t size, std::uint8_t seed) {
        std::vector<std::uint8_t> rgba(std::size_t(size) * size * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = std::uint8_t(i * 7 + seed + i / 4096);
        return rgba;
    };
    const auto settle = [&](std::uint64_t ticket) {
        SettleAll({ticket});
        return backend->GetAsyncReadState(ticket);
    };
    struct Case {
        std::uint32_t size;
        std::uint8_t seed;
    };
    // 16 and 64 stay on the render thread; 512 and 1024 go off it; the second 512
    // reuses the buffer the first left in its slot, 1024 needs a larger one.
    const Case cases[] = {{512, 1}, {512, 2}, {16, 3}, {1024, 4}, {64, 5}, {1024, 6}};
    for (const Case& c : cases) {
        const auto rgba = pattern(c.size, c.seed);
        TextureBase* texture = Texture(PixelFormat::RGBA8888, c.size, rgba.data());
        ASSERT_NE(texture, nullptr);
        const std::uint64_t ticket = backend->ReadTextureAsync(texture);
        ASSERT_NE(ticket, 0u);
        ASSERT_EQ(settle(ticket), 2u) << c.size;
        AsyncReadResult result;
        ASSERT_TRUE(backend->TakeAsyncReadResult(ticket, result));
        EXPECT_EQ(result.width, c.size);
        EXPECT_TRUE(result.bytes == rgba) << c.size << " seed " << int(c.seed);
        EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 0u);
    }
    const auto big = pattern(1024, 9);
    TextureBase* texture = Texture(PixelFormat::RGBA8888, 1024, big.data());
    ASSERT_NE(texture, nullptr);
    // Given up after the poll that started its copy: freed once the copy is done.
    const std::uint64_t dropped = backend->ReadTextureAsync(texture);
    ASSERT_NE(dropped, 0u);
    backend->Finish(0);
    backend->PollAsyncReads();
    backend->CancelAsyncRead(dropped);
    EXPECT_EQ(backend->GetAsyncReadState(dropped), 0u);
    // Its copy done, the next poll frees the slot.
    backend->WaitReadbackCopiesForTest();
    backend->PollAsyncReads();
    EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 0u);
    // Closed with copies in flight: the close waits for them.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(backend->ReadTextureAsync(texture), 0u);
    backend->Finish(0);
    backend->PollAsyncReads();
    const std::string closing = CloseBackend();
    EXPECT_EQ(closing.find("error|"), std::string::npos) << closing;
}

// The threads of this process (0 where the system does not list them).
std::size_t ThreadCount() {
    std::error_code error;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

// The framebuffer names the context holds (names up to 4096; the tests make few).
std::size_t LiveFramebuffers() {
    std::size_t n = 0;
    for (GLuint name = 1; name <= 4096; ++name)
        n += gl::glIsFramebuffer(name) ? 1 : 0;
    return n;
}

// Each slot's large results are copied by a thread that serves the slot's later
// requests too: four reads in flight at once, taken in changing orders, over many
// rounds that reuse every slot's buffer and thread; a result taken many frames late;
// a texture released while its read is pending and a new one made after it; and a
// close with requests at every stage. Every result holds exactly the texels uploaded.
TEST_F(GLReadbackTest, SlotCopyThreadsServeEveryLaterRead) {
    // Rows of distinct bytes, different for each seed (a size above the render
    // thread's own copy: 300 x 300 x 4 and 512 x 512 x 4 bytes).
    const auto pattern = [](std::uint32_t size, std::uint32_t seed) {
        std::vector<std::uint8_t> rgba(std::size_t(size) * size * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = std::uint8_t(i * 13 + seed * 101 + i / 1201 + i / 65536);
        return rgba;
    };
    const std::uint32_t sizes[] = {300, 512, 300, 512};
    std::size_t threadsAfterFirstRound = 0;
    for (std::uint32_t round = 0; round < 6; ++round) {
        std::vector<std::vector<std::uint8_t>> expected;
        std::vector<std::uint64_t> tickets;
        for (std::uint32_t k = 0; k < 4; ++k) {
            // A larger size in a slot that held a smaller one takes a new buffer.
            const std::uint32_t size = sizes[(k + round) % 4];
            expected.push_back(pattern(size, round * 4 + k));
            TextureBase* texture = Texture(PixelFormat::RGBA8888, size, expected.back().data());
            ASSERT_NE(texture, nullptr);
            tickets.push_back(backend->ReadTextureAsync(texture));
            ASSERT_NE(tickets.back(), 0u);
        }
        EXPECT_EQ(backend->ReadBufferAsync(Buffer(), 0, 4), 0u) << "a fifth request while four are in flight";
        ASSERT_TRUE(SettleAll(tickets)) << "round " << round;
        for (std::uint32_t n = 0; n < 4; ++n) {
            const std::uint32_t k = (n * 3 + round) % 4; // each round another order
            AsyncReadResult result;
            ASSERT_TRUE(backend->TakeAsyncReadResult(tickets[k], result));
            EXPECT_EQ(result.state, 2u);
            EXPECT_EQ(std::size_t(result.width) * result.height * 4, expected[k].size());
            EXPECT_TRUE(result.bytes == expected[k]) << "round " << round << " read " << k;
            EXPECT_FALSE(backend->TakeAsyncReadResult(tickets[k], result)) << "a result is taken once";
        }
        EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 0u);
        if (round == 0)
            threadsAfterFirstRound = ThreadCount();
    }
    EXPECT_LE(ThreadCount(), threadsAfterFirstRound) << "no thread is added per read";

    // Taken late: the result stays as it was through many frames and other reads.
    const auto late = pattern(512, 77);
    const std::uint64_t lateTicket = backend->ReadTextureAsync(Texture(PixelFormat::RGBA8888, 512, late.data()));
    ASSERT_NE(lateTicket, 0u);
    ASSERT_TRUE(SettleAll({lateTicket}));
    for (std::uint32_t frame = 0; frame < 5; ++frame) {
        const auto other = pattern(300, 90 + frame);
        const std::uint64_t t = backend->ReadTextureAsync(Texture(PixelFormat::RGBA8888, 300, other.data()));
        ASSERT_NE(t, 0u);
        ASSERT_TRUE(SettleAll({t}));
        AsyncReadResult result;
        ASSERT_TRUE(backend->TakeAsyncReadResult(t, result));
        EXPECT_TRUE(result.bytes == other) << "frame " << frame;
        EXPECT_EQ(backend->GetAsyncReadState(lateTicket), 2u);
    }
    AsyncReadResult lateResult;
    ASSERT_TRUE(backend->TakeAsyncReadResult(lateTicket, lateResult));
    EXPECT_TRUE(lateResult.bytes == late);

    // A texture released while its read is pending: the read holds what it had when
    // requested, the framebuffer texture reads go through lets go of it (it would
    // keep the texture's storage), and a texture made after it (whose GL name may be
    // the same) reads its own texels.
    const std::size_t framebuffers = LiveFramebuffers();
    const auto gone = pattern(512, 123), next = pattern(512, 124);
    TextureDesc desc{TextureType::Texture2D, PixelFormat::RGBA8888};
    desc.width = desc.height = 512;
    ResourceHandle released = backend->CreateTexture(desc, gone.data(), false, "released");
    ASSERT_TRUE(released.IsValid());
    const std::uint64_t goneTicket = backend->ReadTextureAsync(backend->GetTextureStorage(released));
    ASSERT_NE(goneTicket, 0u);
    released.Release();
    backend->ProcessDeferredReleases(); // deletes the GL texture now
    EXPECT_EQ(LiveFramebuffers(), framebuffers - 1) << "the framebuffer holding the deleted texture is gone";
    TextureBase* after = Texture(PixelFormat::RGBA8888, 512, next.data());
    ASSERT_NE(after, nullptr);
    const std::uint64_t nextTicket = backend->ReadTextureAsync(after);
    ASSERT_NE(nextTicket, 0u);
    ASSERT_TRUE(SettleAll({goneTicket, nextTicket}));
    AsyncReadResult goneResult, nextResult;
    ASSERT_TRUE(backend->TakeAsyncReadResult(goneTicket, goneResult));
    ASSERT_TRUE(backend->TakeAsyncReadResult(nextTicket, nextResult));
    EXPECT_TRUE(goneResult.bytes == gone);
    EXPECT_TRUE(nextResult.bytes == next);
    // The same texture read again after its texels changed, then once more as it is.
    const auto rewritten = pattern(512, 125);
    ASSERT_TRUE(backend->WriteTexture(after, 0, PixelFormat::RGBA8888, rewritten.data(), rewritten.size(), 0));
    for (int again = 0; again < 2; ++again) {
        const std::uint64_t t = backend->ReadTextureAsync(after);
        ASSERT_NE(t, 0u);
        ASSERT_TRUE(SettleAll({t}));
        AsyncReadResult result;
        ASSERT_TRUE(backend->TakeAsyncReadResult(t, result));
        EXPECT_TRUE(result.bytes == rewritten) << "read " << again;
    }

    // Closed with one request at every stage: never polled, its copy handed over,
    // ready and never taken, and given up during its copy.
    const auto last = pattern(512, 200);
    TextureBase* texture = Texture(PixelFormat::RGBA8888, 512, last.data());
    ASSERT_NE(texture, nullptr);
    const std::uint64_t ready = backend->ReadTextureAsync(texture);
    ASSERT_TRUE(SettleAll({ready}));
    const std::uint64_t copying = backend->ReadTextureAsync(texture);
    const std::uint64_t cancelled = backend->ReadTextureAsync(texture);
    ASSERT_TRUE(copying && cancelled);
    backend->Finish(0);
    backend->PollAsyncReads();
    backend->CancelAsyncRead(cancelled);
    ASSERT_NE(backend->ReadTextureAsync(texture), 0u); // never polled
    const std::string closing = CloseBackend();
    EXPECT_EQ(closing.find("error|"), std::string::npos) << closing;
}

TEST_F(GLReadbackTest, SynchronousTextureReadsStayInsideTheDestinationAndTheChain) {
    yq::test::LogCapture log;
    std::vector<std::uint8_t> rgba(8 * 8 * 4, 0x5a);
    TextureBase* texture = Texture(PixelFormat::RGBA8888, 8, rgba.data());
    ASSERT_NE(texture, nullptr);
    const TextureRegion whole{0, 8, 0, 8, 0, 1};
    // Three levels asked of a one-level texture: only the level it has is read.
    std::vector<std::uint8_t> out(8 * 8 * 4 + 16, 0xee);
    ASSERT_TRUE(backend->ReadTexture(texture, whole, 0, 3, PixelFormat::RGBA8888, out.data(), out.size()));
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 256, [](std::uint8_t b) { return b == 0x5a; }));
    EXPECT_TRUE(std::all_of(out.begin() + 256, out.end(), [](std::uint8_t b) { return b == 0xee; }));
    // A destination one byte short is refused before anything is written.
    std::vector<std::uint8_t> small(255, 0xee);
    EXPECT_FALSE(backend->ReadTexture(texture, whole, 0, 1, PixelFormat::RGBA8888, small.data(), small.size()));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xee; }));
    // A sub-region halves with the level.
    std::vector<std::uint8_t> corner(4 * 4 * 4, 0);
    EXPECT_TRUE(backend->ReadTexture(texture, TextureRegion{0, 4, 0, 4, 0, 1}, 0, 1, PixelFormat::RGBA8888,
                                     corner.data(), corner.size()));
    EXPECT_TRUE(std::all_of(corner.begin(), corner.end(), [](std::uint8_t b) { return b == 0x5a; }));
    // Half floats are refused with their message.
    EXPECT_FALSE(backend->ReadTexture(texture, whole, 0, 1, PixelFormat::RGBA16f, out.data(), out.size()));
    EXPECT_TRUE(log.Contains("Half-float CPU readback is unsupported")) << log.Text();
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLReadbackTest, IdleSelfCheckPassesAndShutdownLeavesNothingBehind) {
    yq::test::LogCapture log;
    EXPECT_FALSE(backend->RunIdleCompletionSelfCheck()) << "the first step only submits";
    ASSERT_NE(backend->GetCompletionOwner(), nullptr);
    EXPECT_EQ(backend->GetCompletionOwner()->InFlight(), 1u) << "one fenced submission";
    EXPECT_EQ(backend->GetCompletionOwner()->QueuedHandles(), 1u) << "the buffer lives until it retires";
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
        backend->Finish(0);
        done = backend->RunIdleCompletionSelfCheck();
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(log.Contains("RenderIdleCompletionCheck: PASSED")) << log.Text();
    EXPECT_EQ(backend->GetCompletionOwner(), nullptr) << "the owner goes once the check has passed";
    EXPECT_TRUE(backend->RunIdleCompletionSelfCheck()) << "done once and for all";
    EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 0u);
    log.Clear();
    handles.clear();
    buffer = ResourceHandle{};
    owned.reset();
    backend = nullptr;
    EXPECT_FALSE(log.Contains("error|")) << "a clean shutdown leaves no GL object: " << log.Text();
}

// Statistics switched on at a frame boundary while the idle check runs reach its
// completion owner: the poll that finds the check's fence signalled and the fence's
// deletion are counted and published; its insertion came before the record did.
TEST_F(GLReadbackTest, TheIdleCheckCountsIntoTheRecordAFrameBoundaryHandsOver) {
    yq::test::LogCapture log;
    RenderStatsHub hub;
    EXPECT_FALSE(backend->RunIdleCompletionSelfCheck()) << "the first step submits";
    ASSERT_NE(backend->GetCompletionOwner(), nullptr);
    hub.SetRenderStatsEnabled(true);
    ASSERT_NE(hub.ApplyAtFrameBoundary(*backend), nullptr);
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
        backend->Finish(0);
        done = backend->RunIdleCompletionSelfCheck();
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(log.Contains("RenderIdleCompletionCheck: PASSED")) << log.Text();
    hub.Publish(*backend);
    const RenderStats& s = hub.GetSnapshot()->stats;
    EXPECT_EQ(s.completionFenceInsertions, 0u);
    EXPECT_EQ(s.completionNonblockingPolls, 1u) << "the GPU had finished: one poll finds the fence signalled";
    EXPECT_EQ(s.completionPendingPolls, 0u);
    EXPECT_EQ(s.completionFenceDeletions, 1u);
}

TEST_F(GLReadbackTest, APresentDuringTheIdleCheckFailsIt) {
    yq::test::LogCapture log;
    EXPECT_FALSE(backend->RunIdleCompletionSelfCheck());
    ASSERT_TRUE(backend->Present());
    EXPECT_TRUE(backend->RunIdleCompletionSelfCheck());
    EXPECT_TRUE(log.Contains("RenderIdleCompletionCheck: FAILED (present occurred during idle check)")) << log.Text();
    // The check's readback was released: its slot is free once its GPU work ended.
    backend->Finish(0);
    backend->PollAsyncReads();
    EXPECT_EQ(backend->GetReplayStatistics().occupiedReadSlots, 0u);
    EXPECT_TRUE(backend->RunIdleCompletionSelfCheck()) << "a failed check is not repeated";
}

} // namespace
} // namespace yq::render
