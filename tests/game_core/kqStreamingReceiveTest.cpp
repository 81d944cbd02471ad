// Taking in: sender ordering, frame-bound messages held back until their frame
// completes, decompression refusals, and the client inputs on the server
// (interaction queue with stroke prolonging and budget, commands, bubbles).

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "../support/LegacyLogCapture.h"

#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;

std::string Message(std::int16_t kind, std::uint64_t index, const void* payload, std::uint32_t length,
                    std::uint32_t hint) {
    _KqStreaming::MsgHeader h;
    h.kind = kind;
    h.index = index;
    h.length = length;
    h.hint = hint;
    _tNonShrinkingBuffer b;
    const std::int64_t n = _KqStreaming::AssembleMessage(h, payload, b);
    return std::string(reinterpret_cast<const char*>(b.Bytes()), std::size_t(n));
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(plain.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 5));
    return out;
}

struct Client {
    Client() : loader(256 * 2048) { s.SetMessageLoader(&loader); }
    std::uint64_t local = 0;
    void Store(const std::string& m, std::int64_t sender = -2) {
        ASSERT_GE(loader.LoadMessageFromNetLayer(local++, sender, m.data(), m.size(), {}, 1, 0), 0);
    }
    MessageLoader loader;
    _KqStreaming s;
};

std::string ActionList(std::uint64_t index, std::uint32_t code, std::int32_t x) {
    std::uint8_t rec[32] = {};
    std::memcpy(rec, &x, 4);
    std::memcpy(rec + 24, &code, 4);
    return Message(_KqStreaming::RA_ACTION_LIST, index, rec, 32, 32);
}

std::string FrameCompleted(std::uint64_t index) {
    std::uint8_t p[24] = {};
    return Message(_KqStreaming::FRAME_COMPLETED, index, p, 24, 0);
}

TEST(StreamingIngest, FrameBoundMessagesWaitForTheirFrameAndOlderRenderActionsAreSkipped) {
    Client c;
    // Render actions of frame A arrive before its completion.
    c.Store(ActionList(1, 10, 1));
    c.s.IngestAccumulatedMessages(false, 100);
    EXPECT_TRUE(c.s.rast_to_render_arr.empty());
    EXPECT_EQ(c.loader.RecordsInUse(), 1u) << "held back";
    // Completion of A, then B's action and completion, out of order on arrival.
    c.Store(FrameCompleted(4));
    c.Store(ActionList(3, 10, 3));
    c.Store(FrameCompleted(2));
    c.Store(ActionList(5, 10, 5)); // belongs to a frame not yet complete
    c.s.IngestAccumulatedMessages(false, 200);
    // The action of the older frame (index 1, before the second-latest completion)
    // does not render; the one of the latest frame does; the last one waits.
    ASSERT_EQ(c.s.rast_to_render_arr.size(), 1u);
    std::int32_t x;
    std::memcpy(&x, c.s.rast_to_render_arr[0].data(), 4);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(c.loader.RecordsInUse(), 1u);
    // A later frame's completion releases the waiting action.
    c.Store(FrameCompleted(6));
    c.s.IngestAccumulatedMessages(false, 300);
    ASSERT_EQ(c.s.rast_to_render_arr.size(), 1u);
    std::memcpy(&x, c.s.rast_to_render_arr[0].data(), 4);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(c.loader.RecordsInUse(), 0u);
}

// Every listener to the server's initial information hears it, in the order it
// connected, once the render flags it carries are applied; a listener that left hears
// no more.
TEST(StreamingIngest, InitialServerInfoNotifiesEveryListenerInOrder) {
    Client c;
    RendVars rv;
    YQRendVolume::_YQVVRenderer r;
    r.Init(&rv, nullptr);
    c.s.AttachRenderer(&r);
    std::vector<std::string> heard;
    boost::signals2::scoped_connection first =
        c.s.onInitialServerInfo.connect([&] { heard.push_back("first grouping=" + std::to_string(rv.raGroupingMode)); });
    boost::signals2::scoped_connection second = c.s.onInitialServerInfo.connect([&] { heard.push_back("second"); });
    const std::uint32_t flags[2] = {0, 1};
    c.Store(Message(_KqStreaming::INITIAL_SERVER_INFO, 0, flags, 8, 8));
    c.s.IngestAccumulatedMessages(false, 100);
    EXPECT_EQ(heard, (std::vector<std::string>{"first grouping=1", "second"}));
    first.disconnect();
    c.Store(Message(_KqStreaming::INITIAL_SERVER_INFO, 1, flags, 8, 8));
    c.s.IngestAccumulatedMessages(false, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"first grouping=1", "second", "second"}));
    c.s.AttachRenderer(nullptr);
    r.Clear();
}

TEST(StreamingIngest, FrameCompletionSearch) {
    _KqStreaming s;
    auto entry = [](std::int16_t kind, std::uint64_t index) {
        _KqStreaming::OrderingEntry e;
        e.header.kind = kind;
        e.header.index = index;
        return e;
    };
    s.msg_ordering_arr = {entry(_KqStreaming::FRAME_COMPLETED, 2), entry(_KqStreaming::RA_ACTION_LIST, 3),
                          entry(_KqStreaming::FRAME_COMPLETED, 4), entry(_KqStreaming::FRAME_COMPLETED, 4)};
    auto f = s.FindLatestFrameCompleted();
    EXPECT_EQ(f.count, 3);
    EXPECT_EQ(f.latest, 3) << "equal indices: the later entry is the latest";
    EXPECT_EQ(f.secondLatest, 2);
    s.msg_ordering_arr = {entry(_KqStreaming::RA_ACTION_LIST, 1)};
    f = s.FindLatestFrameCompleted();
    EXPECT_EQ(f.latest, -1);
    EXPECT_EQ(f.secondLatest, -1);
}

TEST(StreamingIngest, UnhandledKindsAndPingsAreReleased) {
    Client c;
    std::uint8_t p[8] = {};
    c.Store(Message(_KqStreaming::PING, 0, p, 8, 8));
    c.Store(Message(_KqStreaming::DEBUG_TEXT_MESSAGE, 1, p, 8, 8));
    c.Store(Message(_KqStreaming::THROUGHPUT_TEST_NOISE, 2, p, 8, 8));
    legacy_test::LegacyLogCapture log;
    c.s.IngestAccumulatedMessages(false, 10);
    EXPECT_EQ(c.loader.RecordsInUse(), 0u);
    EXPECT_EQ(c.s.stats.recvMsgs, 1u);
    EXPECT_NE(log.Text().find("This (recently added?) message of type DEBUG_TEXT_MESSAGE won't be handled"),
              std::string::npos);
}

TEST(StreamingIngest, CompressedPayloadHintsAreCheckedBeforeAnyBufferGrows) {
    _KqStreaming s;
    std::vector<std::uint8_t> plain(1000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i % 7);
    const auto z = Compress(plain);
    struct Case {
        const char* name;
        std::uint32_t hint;
        std::uint32_t max;
        bool ok;
    } cases[] = {
        {"exact", 1000, 39750, true},
        {"one short", 999, 39750, false},
        {"one long", 1001, 39750, false},
        {"beyond the kind's largest", 0xFFFFFFF0u, 39750, false},
        {"kind's largest below the plain size", 1000, 560, false},
    };
    for (const Case& k : cases) {
        s.msgDecomprBuff.clear();
        s.msgDecomprBuff.shrink_to_fit();
        EXPECT_EQ(s.DecompressMessageData(z.data(), std::uint32_t(z.size()), k.hint, k.max) == 0, k.ok) << k.name;
        if (k.hint > k.max) {
            EXPECT_EQ(s.msgDecomprBuff.capacity(), 0u) << k.name;
        }
        if (k.ok) {
            EXPECT_EQ(std::memcmp(s.msgDecomprBuff.data(), plain.data(), plain.size()), 0);
        }
    }
    // A compressed action list with a zero hint is refused with the handler's text.
    legacy_test::LegacyLogCapture log;
    const std::string m = Message(_KqStreaming::RA_ACTION_COMPR_LIST, 0, z.data(), std::uint32_t(z.size()), 0);
    s.UseYQVVMessage(-2, reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), false);
    EXPECT_NE(log.Text().find("Warning: _KqStreaming::UseRASTActionMessage: Invalid message uncompressed size hint.\n"),
              std::string::npos);
}

// An action list's mark records set and clear the marks of the mapped client entity's
// source in the list's order, between its other records.
TEST(StreamingIngest, ActionListMarksReachTheRenderer) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.client = 1;
    const std::int32_t source = renderer.CreateSource();
    const std::int32_t ce = renderer.CreateEntity(source, -1);
    ASSERT_TRUE(renderer.streaming.entityMap.Set(40, ce));
    _KqStreaming s;
    s.AttachRenderer(&renderer);
    // A record: position (x, y, z i32), level byte, a spare byte, the server entity
    // (u16), the time range, the action kind, four zero bytes.
    const auto record = [](std::vector<std::uint8_t>& out, std::int32_t x, std::uint32_t kind) {
        std::uint8_t rec[32] = {};
        const std::int32_t y = 2, z = 3, start = 0, end = 1;
        const std::uint16_t server = 40;
        std::memcpy(rec, &x, 4);
        std::memcpy(rec + 4, &y, 4);
        std::memcpy(rec + 8, &z, 4);
        rec[12] = std::uint8_t(-1);
        std::memcpy(rec + 14, &server, 2);
        std::memcpy(rec + 16, &start, 4);
        std::memcpy(rec + 20, &end, 4);
        std::memcpy(rec + 24, &kind, 4);
        out.insert(out.end(), rec, rec + 32);
    };
    const auto local = [&](std::int32_t x) {
        YQRendVolume::RASTKey k;
        k.pos[0] = x;
        k.pos[1] = 2;
        k.pos[2] = 3;
        k.pos.level = -1;
        k.pos.entityId = std::uint16_t(ce);
        k.start = 0;
        k.end = 1;
        return k;
    };
    const auto use = [&](const std::vector<std::uint8_t>& recs) {
        const std::string m = Message(_KqStreaming::RA_ACTION_LIST, 0, recs.data(), std::uint32_t(recs.size()),
                                      std::uint32_t(recs.size()));
        s.UseYQVVMessage(-2, reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), false);
    };
    std::vector<std::uint8_t> recs;
    record(recs, 1, 11); // empty mark on 1
    record(recs, 2, 13); // nosurf mark on 2
    record(recs, 7, 10); // render: handed to the stream layer
    record(recs, 3, 11); // empty mark on 3
    record(recs, 1, 12); // ...and off 1 again
    record(recs, 9, 77); // no such action: warned, the rest goes on
    record(recs, 4, 13);
    record(recs, 4, 14); // nosurf on 4 and off again
    record(recs, 5, 11); // the list ends with a mark
    legacy_test::LegacyLogCapture log;
    use(recs);
    YQRendVolume::_Source& src = *renderer.GetSource(source);
    EXPECT_FALSE(src.emptyMarks.Contains(local(1)));
    EXPECT_TRUE(src.emptyMarks.Contains(local(3)));
    EXPECT_TRUE(src.emptyMarks.Contains(local(5)));
    EXPECT_EQ(src.emptyMarks.Count(), 2);
    EXPECT_TRUE(src.nosurfMarks.Contains(local(2)));
    EXPECT_EQ(src.nosurfMarks.Count(), 1);
    ASSERT_EQ(s.rast_to_render_arr.size(), 1u);
    std::int32_t x;
    std::memcpy(&x, s.rast_to_render_arr[0].data(), 4);
    EXPECT_EQ(x, 7);
    EXPECT_NE(log.Text().find("Warning: _KqStreaming::UseRASTActionMessage: Invalid action in RASTAction rec.\n"),
              std::string::npos);

    // A full message of marks (1242 records) lands whole.
    recs.clear();
    for (std::int32_t i = 0; i < 1242; ++i) record(recs, 100 + i, 13);
    use(recs);
    EXPECT_EQ(src.nosurfMarks.Count(), 1 + 1242);
    EXPECT_TRUE(src.nosurfMarks.Contains(local(100 + 1241)));
    s.AttachRenderer(nullptr);
}

// A server source that the client cannot give a source of its own is reported by the
// server's index, and stays without a counterpart.
TEST(StreamingIngest, ASourceTheClientCannotAllocateIsReported) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.client = 1;
    // Every source slot the table holds is taken, and it cannot grow.
    while (renderer.SourceIds().Count() < renderer.SourceIds().Capacity())
        ASSERT_GE(renderer.CreateSource(), 0);
    renderer.SourceIds().failNextGrowth = true;

    Client c;
    c.s.AttachRenderer(&renderer);
    YQRendVolume::RendSourceInfoRecord r;
    r.present = true;
    r.serverSource = 7;
    std::uint8_t rec[YQRendVolume::kSourceInfoBytes];
    YQRendVolume::EncodeSourceInfo(r, rec);
    c.Store(Message(_KqStreaming::REND_SOURCE_INFO, 1, rec, sizeof rec, sizeof rec));
    c.Store(FrameCompleted(2));
    legacy_test::LegacyLogCapture log;
    c.s.IngestAccumulatedMessages(false, 100);
    EXPECT_EQ(c.loader.RecordsInUse(), 0u);
    EXPECT_LT(renderer.streaming.sourceMap.Get(7), 0);
    EXPECT_NE(log.Text().find("InitGPUClientSource: Failed to allocate a Client's side 'source' for a Server's one "
                              "with idx=7.\n"),
              std::string::npos)
        << log.Text();
    // Once the table can grow again the same record binds the source.
    c.Store(Message(_KqStreaming::REND_SOURCE_INFO, 3, rec, sizeof rec, sizeof rec));
    c.Store(FrameCompleted(4));
    c.s.IngestAccumulatedMessages(false, 200);
    EXPECT_GE(renderer.streaming.sourceMap.Get(7), 0);
    c.s.AttachRenderer(nullptr);
}

// A server source becomes a client source with an in-stream coder of its own, reading
// from a "dummy" link timed by change every 40000; when the coder pool has none to give,
// the failure is reported with the client source's number and no source is left behind.
TEST(StreamingIngest, AServerSourceGetsAnInStreamCoderTimedByChange) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.client = 1;
    Client c;
    c.s.AttachRenderer(&renderer);
    std::uint64_t index = 1;
    const auto sendInfo = [&](std::uint32_t serverSource, std::int64_t now) {
        YQRendVolume::RendSourceInfoRecord r;
        r.present = true;
        r.serverSource = serverSource;
        std::uint8_t rec[YQRendVolume::kSourceInfoBytes];
        YQRendVolume::EncodeSourceInfo(r, rec);
        c.Store(Message(_KqStreaming::REND_SOURCE_INFO, index++, rec, sizeof rec, sizeof rec));
        c.Store(FrameCompleted(index++));
        c.s.IngestAccumulatedMessages(false, now);
    };

    const std::int32_t sourcesBefore = renderer.SourceIds().Count();
    const std::int32_t codersBefore = CoderMan::Get().GetUsedCount();
    sendInfo(3, 100);
    const std::int32_t client = renderer.streaming.sourceMap.Get(3);
    ASSERT_GE(client, 0);
    const YQRendVolume::_Source* s = renderer.GetSource(client);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->coder, nullptr);
    EXPECT_EQ(s->ownsCoder, 1);
    EXPECT_EQ(CoderMan::Get().GetUsedCount(), codersBefore + 1);
    ASSERT_EQ(s->coder->files.size(), 1u);
    const auto& link = s->coder->files[0];
    EXPECT_EQ(link.mode, 17u);
    EXPECT_STREQ(link.path, "dummy");
    EXPECT_EQ(link.tag, 255);
    EXPECT_EQ(link.flags, 2u); // the static flag
    EXPECT_EQ(link.timingMode, 3u);
    EXPECT_EQ(link.framePeriod, 40000);
    EXPECT_EQ(s->streamInfo.timing, 3u);
    EXPECT_EQ(s->streamInfo.timingValues[0], 40000);

    // The pool gives nothing: reported, and neither a source nor a mapping stays.
    CoderMan::Get().failNextCreate = true;
    const std::int32_t expectedClient = [&] {
        // The slot the renderer would hand out next.
        const std::int32_t probe = renderer.CreateSource();
        renderer.RemoveSource(probe);
        return probe;
    }();
    {
        legacy_test::LegacyLogCapture log;
        sendInfo(4, 200);
        EXPECT_LT(renderer.streaming.sourceMap.Get(4), 0);
        EXPECT_EQ(renderer.SourceIds().Count(), sourcesBefore + 1);
        EXPECT_NE(log.Text().find("InitGPUClientSource: Failed to fetch in-stream coder #" +
                                  std::to_string(expectedClient) + ".\n"),
                  std::string::npos)
            << log.Text();
    }
    // The next info record for it succeeds.
    sendInfo(4, 300);
    EXPECT_GE(renderer.streaming.sourceMap.Get(4), 0);
    EXPECT_EQ(CoderMan::Get().GetUsedCount(), codersBefore + 2);

    // Removing the source frees its coder with it.
    YQRendVolume::RendSourceInfoRecord gone;
    gone.present = false;
    gone.serverSource = 3;
    std::uint8_t rec[YQRendVolume::kSourceInfoBytes];
    YQRendVolume::EncodeSourceInfo(gone, rec);
    c.Store(Message(_KqStreaming::REND_SOURCE_INFO, index++, rec, sizeof rec, sizeof rec));
    c.Store(FrameCompleted(index++));
    c.s.IngestAccumulatedMessages(false, 400);
    EXPECT_LT(renderer.streaming.sourceMap.Get(3), 0);
    EXPECT_EQ(CoderMan::Get().GetUsedCount(), codersBefore + 1);
    c.s.AttachRenderer(nullptr);
}

// Entity property records the renderer cannot apply are reported by entity, the first
// and then every 1000th per form (transforms, dynamics); per-tick ones are not.
TEST(StreamingIngest, FailedEntityPropertyRecordsAreReportedFirstAndEveryThousandth) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.client = 1;
    const std::int32_t ce = renderer.CreateEntity(renderer.CreateSource(), -1);
    ASSERT_TRUE(renderer.streaming.entityMap.Set(30, ce));
    _KqStreaming s;
    s.AttachRenderer(&renderer);
    const auto transforms = [&](std::int16_t kind, const std::vector<std::uint32_t>& ids) {
        TTransform t;
        t.SetIdentity();
        t.kind = TTransform::kMatrix;
        std::vector<std::uint8_t> recs(ids.size() * YQRendVolume::kEntityTransfBytes);
        for (std::size_t i = 0; i < ids.size(); ++i)
            YQRendVolume::EncodeEntityTransform(ids[i], t, recs.data() + i * YQRendVolume::kEntityTransfBytes);
        const std::string m = Message(kind, 0, recs.data(), std::uint32_t(recs.size()), std::uint32_t(recs.size()));
        s.UseYQVVMessage(-2, reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), false);
    };
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string prefix = "Error: UseRendEntityPropMessage: Failed to update renderer's entity property with "
                               "server-side entity #";
    legacy_test::LegacyLogCapture log;
    // 30 is known and applied; 42 is the first failure, 43 the second.
    transforms(_KqStreaming::REND_ENTITY_TRANSF, {30, 42, 43});
    EXPECT_EQ(count(log.Text(), prefix), 1u) << log.Text();
    EXPECT_NE(log.Text().find(prefix + "42 (message type: REND_ENTITY_TRANSF)!\n"), std::string::npos);
    // Per-tick records that miss say nothing and do not count.
    transforms(_KqStreaming::REND_ENTITY_TRANSF_PT, std::vector<std::uint32_t>(500, 44));
    EXPECT_EQ(count(log.Text(), prefix), 1u);
    // Failures 3 to 1002: the 1001st (the first record of the second message, entity 61) is reported.
    transforms(_KqStreaming::REND_ENTITY_TRANSF, std::vector<std::uint32_t>(498, 60));
    transforms(_KqStreaming::REND_ENTITY_TRANSF, std::vector<std::uint32_t>(502, 61));
    EXPECT_EQ(count(log.Text(), prefix), 2u);
    EXPECT_NE(log.Text().find(prefix + "61 (message type: REND_ENTITY_TRANSF)!\n"), std::string::npos);
    // Dynamics count on their own.
    YQRendVolume::DynamicsRecord d;
    std::uint8_t rec[YQRendVolume::kEntityDynamicsBytes];
    YQRendVolume::EncodeEntityDynamics(50, d, rec);
    const std::string m = Message(_KqStreaming::REND_ENTITY_DYNAMICS, 0, rec, sizeof rec, sizeof rec);
    s.UseYQVVMessage(-2, reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), false);
    EXPECT_NE(log.Text().find(prefix + "50 (message type: REND_ENTITY_DYNAMICS)!\n"), std::string::npos)
        << log.Text();
    s.AttachRenderer(nullptr);
}

// Entity transforms reach a client by the voxel stream (applied frame by frame) and as
// per-tick states (applied at once), so an older one can arrive after a newer one. The
// server numbers its voxel-stream messages as it sends them, and a per-tick state takes
// the number of the next one without using it up: a transform is taken only when it was
// sent after the one the entity has, and a new connection starts the order again.
TEST(StreamingIngest, EntityTransformsOfBothRoutesKeepTheServersOrder) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.client = 1;
    const std::int32_t ce = renderer.CreateEntity(renderer.CreateSource(), -1);
    ASSERT_TRUE(renderer.streaming.entityMap.Set(30, ce));
    YQRendVolume::_Entity& e = *renderer.GetEntity(ce);
    renderer.SetEntityFrozen(e, true, false);
    yq::network::ClientStreamSettings voxelSettings;
    voxelSettings.port = yq::network::kDefaultVoxelPort;
    voxelSettings.version = 40;
    yq::network::ClientStream stream("voxel-stream", voxelSettings);
    {
        _KqStreaming s;
        s.AttachRenderer(&renderer);
        s.CreateClient(&stream, nullptr);
        const auto use = [&](std::uint64_t index, bool perTick, float x) {
            TTransform t;
            t.SetIdentity();
            t.kind = TTransform::kMatrix;
            t.matrix[12] = x;
            std::uint8_t rec[YQRendVolume::kEntityTransfBytes];
            YQRendVolume::EncodeEntityTransform(30, t, rec);
            const std::string m = Message(perTick ? _KqStreaming::REND_ENTITY_TRANSF_PT : _KqStreaming::REND_ENTITY_TRANSF,
                                          index, rec, sizeof rec, sizeof rec);
            s.UseYQVVMessage(-2, reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), false);
            return e.entityTransform.matrix[12];
        };
        struct Case {
            const char* name;
            std::uint64_t index;
            bool perTick;
            bool reconnect;
            bool taken;
        };
        const Case cases[] = {
            {"a per-tick state", 5, true, false, true},
            {"the voxel stream's transform sent before it (older)", 4, false, false, false},
            {"the voxel stream's next transform (newer)", 5, false, false, true},
            {"a per-tick state sent before that one (older)", 5, true, false, false},
            {"the voxel stream's transform again (equal)", 5, false, false, true},
            {"a later per-tick state (newer)", 6, true, false, true},
            {"the first transform of a new connection", 0, false, true, true},
            {"the next per-tick state there", 1, true, false, true},
        };
        float x = 1.0f;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            if (k.reconnect)
                stream.Disconnect(); // the next connection's messages count from 0 again
            const float before = e.entityTransform.matrix[12];
            x += 1.0f;
            EXPECT_EQ(use(k.index, k.perTick, x), k.taken ? x : before);
        }
    }
    renderer.storeReceivedState = nullptr;
}

struct Server {
    Server() : loader(64 * 2048) {
        s.SetMessageLoader(&loader);
        s.AttachServer(&fake);
        fake.ids = {11, 12};
        s.frameNow = 0;
        s.UpdateClientsRecordsOnServer();
    }
    struct Fake : yq::network::IKqServer {
        void SetHandshakeInfo(std::uint64_t) override {}
        bool SendMsg(std::uint64_t, yq::network::NetMsgType, yq::network::MessagePriority, yq::XFile&&) override {
            return true;
        }
        void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
        std::uint32_t GetClientCount() override { return std::uint32_t(ids.size()); }
        void GetClientIds(std::vector<std::uint64_t>& out) override { out = ids; }
        std::string GetClientName(std::uint64_t) override { return {}; }
        std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
        std::uint16_t GetPort() const override { return 0; }
        std::vector<std::uint64_t> ids;
    } fake;
    MessageLoader loader;
    _KqStreaming s;
};

struct Event {
    std::uint8_t b[96] = {};
    Event(std::uint32_t key, std::uint16_t tool, std::uint8_t continuation, std::uint8_t tag) {
        std::memcpy(b + 44, &key, 4);
        b[48] = continuation;
        std::memcpy(b + 58, &tool, 2);
        b[90] = tag;
    }
};

std::string Interactions(const std::vector<Event>& events, std::int32_t claimed = -1) {
    std::vector<std::uint8_t> p(16 + 96 * events.size());
    const std::int32_t n = claimed >= 0 ? claimed : std::int32_t(events.size());
    std::memcpy(p.data() + 8, &n, 4);
    for (std::size_t i = 0; i < events.size(); ++i) std::memcpy(p.data() + 16 + 96 * i, events[i].b, 96);
    return Message(_KqStreaming::INTERACTION_COMMANDS, 0, p.data(), std::uint32_t(p.size()), std::uint32_t(p.size()));
}

void Use(_KqStreaming& s, std::int64_t sender, const std::string& m) {
    s.UseClientInteracionEventsMessage(sender, reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
}

TEST(StreamingInputs, StrokesAreProlongedInPlaceAndTheQueueIsBounded) {
    Server sv;
    _KqStreaming& s = sv.s;
    Use(s, 11, Interactions({Event(5, 2, 0, 1), Event(5, 2, 1, 2), Event(6, 2, 0, 3)}));
    ASSERT_EQ(s.interactEvents.count, 3);
    EXPECT_EQ(s.interactEvents.events[0][90], 1);
    std::int64_t id;
    std::memcpy(&id, s.interactEvents.events[0], 8);
    EXPECT_EQ(id, 11) << "the client id is the sender's";
    // The continuing event of stroke 5 is overwritten in place; an event without the
    // continuation flag is never replaced; another client's stroke is its own.
    Use(s, 11, Interactions({Event(5, 2, 1, 9), Event(6, 2, 1, 8)}));
    Use(s, 12, Interactions({Event(5, 2, 1, 7)}));
    ASSERT_EQ(s.interactEvents.count, 5);
    EXPECT_EQ(s.interactEvents.events[0][90], 1);
    EXPECT_EQ(s.interactEvents.events[1][90], 9);
    EXPECT_EQ(s.interactEvents.events[2][90], 3);
    EXPECT_EQ(s.interactEvents.events[3][90], 8);

    // A count larger than the payload holds reads only the whole events present.
    Use(s, 12, Interactions({Event(100, 1, 0, 1)}, 1000000));
    EXPECT_EQ(s.interactEvents.count, 6);
    // One client holds at most its share of the queue; past it events are dropped with
    // the warning, and the other client still gets its events in.
    legacy_test::LegacyLogCapture log;
    std::vector<Event> many;
    for (std::uint32_t k = 0; k < 130; ++k) many.emplace_back(1000 + k, 1, 0, 0);
    Use(s, 12, Interactions(many));
    EXPECT_EQ(s.interactEvents.count, 4 + _KqStreaming::ClientInteractEventMan::kMaxEventsPerClient);
    EXPECT_NE(log.Text().find("Too many interaction events put into the event manager"), std::string::npos);
    Use(s, 11, Interactions({Event(2000, 1, 0, 42)}));
    EXPECT_EQ(s.interactEvents.count, 5 + _KqStreaming::ClientInteractEventMan::kMaxEventsPerClient);
    EXPECT_EQ(s.interactEvents.events[s.interactEvents.count - 1][90], 42);
}

_KqStreaming* gRunning = nullptr;
// (client, tag) of each event run, in order; an event's byte 91 is what it costs in
// milliseconds of streaming clock, seconds when byte 92 is set.
std::vector<std::pair<std::int64_t, int>> gRan;
std::vector<std::int64_t> gCostUs; // each run event's own cost, beside gRan
_KqStreaming::InteractStep TimedExecutor(void*, std::int64_t client, const std::uint8_t* event, bool, std::int64_t) {
    gRan.emplace_back(client, event[90]);
    const std::int64_t costUs = std::int64_t(event[91]) * (event[92] ? 1'000'000 : 1000);
    gCostUs.push_back(costUs);
    gRunning->flowControl.clock.Shift(costUs);
    return _KqStreaming::InteractStep::kFinished;
}
Event Timed(std::uint8_t tag, std::uint8_t cost, bool seconds = false) {
    Event e(10000u + tag, 1, 0, tag);
    e.b[91] = cost;
    e.b[92] = seconds ? 1 : 0;
    return e;
}

// Tool events run within a budget a frame can carry, in turns between the clients;
// what does not fit waits for the next frames, and an event that ran long makes its
// own client wait, not the others.
TEST(StreamingInputs, ToolEventsShareAFrameBudgetAndCarryOver) {
    struct Case {
        const char* name;
        std::vector<Event> eleven, twelve;
        std::vector<int> firstFrameHas; // tags of client 12 that run in the first frame
        std::vector<int> secondFrameHas; // tags of client 12 that run in the second frame
        bool elevenWaitsLong;           // client 11's later events wait out a debt
    };
    std::vector<Event> flood;
    for (std::uint8_t t = 1; t <= 30; ++t) flood.push_back(Timed(t, 3));
    const Case cases[] = {
        {"one client's flood", flood, {Timed(100, 1)}, {100}, {}, false},
        {"an event far past the budget", {Timed(1, 25, true), Timed(2, 1), Timed(3, 1)},
         {Timed(10, 1), Timed(11, 1), Timed(12, 1)}, {}, {10, 11, 12}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server sv;
        _KqStreaming& s = sv.s;
        gRunning = &s;
        gRan.clear();
        gCostUs.clear();
        int tool = 0;
        s.interactionTool = &tool;
        s.interactExecutor = &TimedExecutor;
        Use(s, 11, Interactions(c.eleven));
        Use(s, 12, Interactions(c.twelve));
        const std::int64_t budgetUs = s.interactionBudgetMs * 1000;
        auto frame = [&] {
            const std::size_t before = gRan.size();
            s.ExecuteClientInteracionEventsMessages();
            std::vector<std::pair<std::int64_t, int>> ran(gRan.begin() + std::ptrdiff_t(before), gRan.end());
            // Every event but the last started while the budget lasted: the events'
            // own costs (the clock also runs in real time, which a busy machine
            // stretches, so the frame's length on it proves nothing either way).
            std::int64_t startedWithin = 0;
            for (std::size_t i = before; i + 1 < gCostUs.size(); ++i)
                startedWithin += gCostUs[i];
            EXPECT_LT(startedWithin, budgetUs);
            return ran;
        };
        auto tagsOf = [](const std::vector<std::pair<std::int64_t, int>>& ran, std::int64_t client) {
            std::vector<int> tags;
            for (const auto& [id, tag] : ran)
                if (id == client) tags.push_back(tag);
            return tags;
        };
        const auto first = frame();
        EXPECT_EQ(tagsOf(first, 12), c.firstFrameHas);
        const auto second = frame();
        EXPECT_EQ(tagsOf(second, 12), c.secondFrameHas);
        if (c.elevenWaitsLong) {
            EXPECT_TRUE(tagsOf(second, 11).empty()) << "client 11 pays for its long event";
        }
        // The rest runs over later frames, in order, and nothing is dropped.
        int frames = 2;
        while (s.interactEvents.count > 0 && frames < 20000) {
            frame();
            ++frames;
        }
        EXPECT_EQ(s.interactEvents.count, 0);
        std::vector<int> expected;
        for (const Event& e : c.eleven) expected.push_back(e.b[90]);
        EXPECT_EQ(tagsOf(gRan, 11), expected);
        if (c.elevenWaitsLong) {
            // 25 s of debt paid at the whole budget per frame once client 11 waits alone.
            EXPECT_GT(frames, 25'000 / (s.interactionBudgetMs * 2));
        } else {
            EXPECT_LT(frames, 30) << "a flood of short events is spread over a few frames";
        }
    }
}

// A tool that splits: an event's byte 91 is its whole cost in milliseconds (seconds when
// byte 92 is set); each turn runs what the turn allows of what is left and reports a
// piece until it is done. Byte 93 is how many turns the event waits (kWaiting) before it
// may start. Each call is recorded with the resume flag and the allowance.
struct Turn {
    std::int64_t client;
    int tag;
    bool resume;
    std::int64_t allowanceUs;
};
std::vector<Turn> gTurns;
std::map<int, std::int64_t> gLeftUs;  // by tag: what a started event has left
std::map<int, int> gWaits;            // by tag: the waits it has had
std::int64_t gShiftedUs = 0;          // the tool time the executor has run
_KqStreaming::InteractStep SplittingExecutor(void*, std::int64_t client, const std::uint8_t* event, bool resume,
                                             std::int64_t allowanceUs) {
    const int tag = event[90];
    gTurns.push_back({client, tag, resume, allowanceUs});
    if (!resume && gWaits[tag] < event[93]) {
        ++gWaits[tag];
        return _KqStreaming::InteractStep::kWaiting;
    }
    if (!resume) gLeftUs[tag] = std::int64_t(event[91]) * (event[92] ? 1'000'000 : 1000);
    const std::int64_t run = std::min(gLeftUs[tag], allowanceUs);
    gRunning->flowControl.clock.Shift(run);
    gShiftedUs += run;
    gLeftUs[tag] -= run;
    return gLeftUs[tag] > 0 ? _KqStreaming::InteractStep::kPartial : _KqStreaming::InteractStep::kFinished;
}

// Events a tool splits run a piece per turn within the client's share: no frame takes
// more than the budget, another client's small event runs in the first frame, a
// client's later events wait behind its started one, a waiting event keeps its client's
// order, a started stroke segment is never overwritten by a later message (the new
// segment queues behind it), nothing is dropped and nothing starts twice.
TEST(StreamingInputs, LargeEventsRunAPiecePerTurnWithinTheShare) {
    Server sv;
    _KqStreaming& s = sv.s;
    gRunning = &s;
    gTurns.clear();
    gLeftUs.clear();
    gWaits.clear();
    gShiftedUs = 0;
    int tool = 0;
    s.interactionTool = &tool;
    s.interactExecutor = &SplittingExecutor;
    // Client 11: a continuing stroke segment of 130 ms, then two small events; client 12:
    // a small event, one that waits three turns, and a small one behind it.
    Event big = Timed(1, 130);
    big.b[48] = 1;
    Event waits = Timed(21, 1);
    waits.b[93] = 3;
    Use(s, 11, Interactions({big, Timed(2, 1), Timed(3, 1)}));
    Use(s, 12, Interactions({Timed(20, 1), waits, Timed(22, 1)}));
    const std::int64_t budgetUs = s.interactionBudgetMs * 1000;
    std::vector<std::vector<Turn>> frames;
    for (int f = 0; f < 1000 && s.interactEvents.count > 0; ++f) {
        const std::size_t before = gTurns.size();
        const std::int64_t toolBefore = gShiftedUs;
        s.ExecuteClientInteracionEventsMessages();
        // The tool's time on the streaming clock (which also runs on between the calls).
        EXPECT_LE(gShiftedUs - toolBefore, budgetUs) << "frame " << f;
        frames.emplace_back(gTurns.begin() + std::ptrdiff_t(before), gTurns.end());
        if (f == 0) {
            // The next segment of the big event's stroke, after it started.
            Event next = Timed(9, 1);
            std::memcpy(next.b + 44, big.b + 44, 4);
            next.b[48] = 1;
            Use(s, 11, Interactions({next}));
            ASSERT_GT(s.interactEvents.count, 0);
            EXPECT_EQ(s.interactEvents.events[0][90], 1) << "the started segment keeps its bytes";
        }
    }
    EXPECT_EQ(s.interactEvents.count, 0) << "nothing is dropped";
    ASSERT_GT(frames.size(), 3u);
    bool smallFirst = false;
    for (const Turn& t : frames[0]) smallFirst |= t.client == 12 && t.tag == 20;
    EXPECT_TRUE(smallFirst) << "the other client's small event runs in the first frame";
    int bigTurns = 0;
    for (const auto& frame : frames) {
        int bigThisFrame = 0;
        for (const Turn& t : frame) {
            if (t.tag != 1) continue;
            ++bigThisFrame;
            EXPECT_EQ(t.resume, bigTurns + bigThisFrame > 1) << "only its first turn starts it";
        }
        EXPECT_LE(bigThisFrame, 1) << "one piece per turn, one turn per frame";
        bigTurns += bigThisFrame;
    }
    EXPECT_GE(bigTurns, 130 * 1000 / budgetUs);
    // Per client, the order in which events start is the queue's, and none starts twice.
    std::map<std::int64_t, std::vector<int>> starts;
    for (const Turn& t : gTurns) {
        if (t.resume) continue;
        auto& list = starts[t.client];
        if (list.empty() || list.back() != t.tag) list.push_back(t.tag);
    }
    EXPECT_EQ(starts[11], (std::vector<int>{1, 2, 3, 9}));
    EXPECT_EQ(starts[12], (std::vector<int>{20, 21, 22}));
    EXPECT_EQ(gWaits[21], 3);
    s.interactExecutor = nullptr;
    s.interactionTool = nullptr;
}

TEST(StreamingInputs, WithoutAToolTheQueueIsDrainedUnexecuted) {
    Server sv;
    _KqStreaming& s = sv.s;
    gRunning = &s;
    gRan.clear();
    Use(s, 11, Interactions({Event(1, 1, 0, 0), Event(2, 1, 0, 0)}));
    s.ExecuteClientInteracionEventsMessages();
    EXPECT_EQ(s.interactEvents.count, 0);
    EXPECT_TRUE(gRan.empty());
}

TEST(StreamingInputs, CommandsAndBubbles) {
    Server sv;
    _KqStreaming& s = sv.s;
    std::uint8_t cmd[72] = {};
    cmd[8] = 0x05; // bits 0 and 2
    legacy_test::LegacyLogCapture log;
    const std::string ok = Message(_KqStreaming::CLIENT_COMMANDS, 0, cmd, 72, 72);
    const std::string shortOne = Message(_KqStreaming::CLIENT_COMMANDS, 0, cmd, 40, 40);
    s.UseClientCommandsMessage(99, reinterpret_cast<const std::uint8_t*>(ok.data()), ok.size());
    EXPECT_EQ(log.Text(), "") << "unknown sender: nothing changes, nothing traced";
    s.UseClientCommandsMessage(11, reinterpret_cast<const std::uint8_t*>(shortOne.data()), shortOne.size());
    EXPECT_EQ(s.clients[0].commands[8], 0);
    s.UseClientCommandsMessage(11, reinterpret_cast<const std::uint8_t*>(ok.data()), ok.size());
    EXPECT_EQ(s.clients[0].commands[8], 0x05);
    EXPECT_NE(log.Text().find("{0->61}{2->63}"), std::string::npos);

    // A compressed bubble with a zero hint is refused; one of the wrong size too.
    std::vector<std::uint8_t> bubble(560, 3);
    const auto z = Compress(bubble);
    log.Clear();
    const std::string zeroHint =
        Message(_KqStreaming::PLAYER_LOD_PRIORITY_BUBBLE_COMPR, 0, z.data(), std::uint32_t(z.size()), 0);
    s.UsePlayerPriorityBubbleMessage(11, reinterpret_cast<const std::uint8_t*>(zeroHint.data()), zeroHint.size());
    EXPECT_NE(log.Text().find("UsePlayerPriorityBubbleMessage: Invalid message uncompressed size hint.\n"),
              std::string::npos);
    std::vector<std::uint8_t> big(4096, 3);
    const auto zb = Compress(big);
    const std::string tooBig =
        Message(_KqStreaming::PLAYER_LOD_PRIORITY_BUBBLE_COMPR, 0, zb.data(), std::uint32_t(zb.size()), 4096);
    s.msgDecomprBuff.clear();
    s.msgDecomprBuff.shrink_to_fit();
    s.UsePlayerPriorityBubbleMessage(11, reinterpret_cast<const std::uint8_t*>(tooBig.data()), tooBig.size());
    EXPECT_EQ(s.msgDecomprBuff.capacity(), 0u) << "refused before the buffer grew";

    // On a client a bubble only warns.
    _KqStreaming client;
    log.Clear();
    const std::string plainBubble = Message(_KqStreaming::PLAYER_LOD_PRIORITY_BUBBLE, 0, bubble.data(), 560, 560);
    client.UsePlayerPriorityBubbleMessage(-2, reinterpret_cast<const std::uint8_t*>(plainBubble.data()),
                                          plainBubble.size());
    EXPECT_NE(log.Text().find("Received a PLAYER_LOD_PRIORITY_BUBBLE message on client - why?"), std::string::npos);
}

} // namespace
