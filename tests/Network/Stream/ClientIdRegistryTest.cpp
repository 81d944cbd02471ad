// Binding the streams of one client session to one client id.

#include "Network/Stream/ClientIdRegistry.h"

#include "StreamTestSupport.h"

namespace streamtest {
namespace {

TEST(ClientIdRegistryTest, BindingAndRefusals) {
    ClientIdRegistry r; // a fresh registry, as in a fresh process
    const yq::Guid s(1, 1), other(2, 2);
    LogWatch log;

    EXPECT_EQ(r.Acquire(s, "scene-stream", "t"), 1);
    EXPECT_EQ(r.Acquire(other, "scene-stream", "u"), 2);
    EXPECT_EQ(r.Acquire(s, "voxel-stream", "t"), 1); // same session, other stream
    // The same stream a second time, even with the same ticket.
    EXPECT_EQ(r.Acquire(s, "scene-stream", "t"), ClientIdRegistry::kRefused);
    EXPECT_TRUE(log.Has("ClientIdRegistry: stream 'scene-stream' is already bound to session "
                        "00000000000000010000000000000001 (client 1), refusing"));
    // Another ticket on a new stream.
    EXPECT_EQ(r.Acquire(other, "voxel-stream", "x"), ClientIdRegistry::kRefused);
    EXPECT_TRUE(log.Has("ClientIdRegistry: stream 'voxel-stream' presented session "
                        "00000000000000020000000000000002 (client 2) with a different ticket, refusing"));
    // A zero session always gets a fresh id and is never refused.
    EXPECT_EQ(r.Acquire(yq::Guid(), "scene-stream", "t"), 3);
    EXPECT_EQ(r.Acquire(yq::Guid(), "scene-stream", "t"), 4);

    // Releasing what is not bound changes nothing.
    r.Release(s, "other-stream");
    r.Release(yq::Guid(9, 9), "scene-stream");
    r.Release(yq::Guid(), "scene-stream");
    EXPECT_EQ(r.Acquire(s, "voxel-stream", "t"), ClientIdRegistry::kRefused);

    // One stream released: the session keeps its id; both released: a new id.
    r.Release(s, "scene-stream");
    EXPECT_EQ(r.Acquire(s, "scene-stream", "t"), 1);
    r.Release(s, "scene-stream");
    r.Release(s, "voxel-stream");
    EXPECT_EQ(r.Acquire(s, "scene-stream", "t"), 5);
}

TEST(ClientIdRegistryTest, ConcurrentStreamsOfOneSessionShareTheId) {
    ClientIdRegistry r;
    constexpr int kSessions = 200;
    std::vector<std::int64_t> scene(kSessions), voxel(kSessions), dup(kSessions);
    std::thread a([&] {
        for (int i = 0; i < kSessions; ++i)
            scene[i] = r.Acquire(yq::Guid(1, static_cast<std::uint64_t>(i) + 1), "scene-stream", "");
    });
    std::thread b([&] {
        for (int i = 0; i < kSessions; ++i)
            voxel[i] = r.Acquire(yq::Guid(1, static_cast<std::uint64_t>(i) + 1), "voxel-stream", "");
    });
    std::thread c([&] {
        for (int i = 0; i < kSessions; ++i)
            dup[i] = r.Acquire(yq::Guid(1, static_cast<std::uint64_t>(i) + 1), "voxel-stream", "");
    });
    a.join();
    b.join();
    c.join();
    for (int i = 0; i < kSessions; ++i) {
        EXPECT_GT(scene[i], 0);
        // Of the two voxel connections one gets the session's id, the other is refused.
        EXPECT_NE(voxel[i] == ClientIdRegistry::kRefused, dup[i] == ClientIdRegistry::kRefused);
        EXPECT_EQ(std::max(voxel[i], dup[i]), scene[i]);
    }
}

} // namespace
} // namespace streamtest
