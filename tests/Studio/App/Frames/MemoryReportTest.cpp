// The memory report: every area in its order, the assets' figures, and the rows that
// exist only with thread pools or a server's scene stream.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Thread/ThreadPool.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/App/MemoryReportCollect.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace yq::test {
namespace {

using namespace studio;

TEST(MemoryReportTest, AreasAddTheirRowsInOrder) {
    RegisterTypesOnce();
    // The callbacks write their names here as they are called, because the report is looked up by
    // row name and would not show the order.
    std::vector<std::string> order;
    MemoryReportSources sources;
    sources.client = [&order](yq::MemoryReport& r) {
        order.push_back("client");
        r.AddBytes("Client", 10);
    };
    sources.renderer = [&order](yq::MemoryReport& r) {
        order.push_back("renderer");
        r.AddBytes("GPU", 20);
    };
    sources.worldScene = [&order](yq::MemoryReport& r) {
        order.push_back("world");
        // Bytes and counts are kept apart, so one row name can carry both figures, 30 and 3,
        // without a clash.
        r.AddBytes("Voxel DB (test)", 30);
        r.AddCount("Voxel DB (test)", 3);
    };
    const yq::MemoryReport report = CollectMemoryReport(sources);
    EXPECT_EQ(order, (std::vector<std::string>{"client", "renderer", "world"}));
    EXPECT_EQ(report.bytes.at("Client"), 10u);
    EXPECT_EQ(report.bytes.at("GPU"), 20u);
    EXPECT_EQ(report.counts.at("Voxel DB (test)"), 3u);
    // No source above supplies this row; the collector adds it by itself.
    EXPECT_GT(report.bytes.at("Config"), 0u);
    const auto all = report.GetAllBytes();
    for (const char* row : {"Assets - Cache", "Assets - Resources", "Assets - Sys"})
        EXPECT_EQ(all.count(row), 1u) << row;
}

TEST(MemoryReportTest, PoolAndSendQueueRowsExistOnlyWithTheirSources) {
    RegisterTypesOnce();
    ThreadPool frame(0, "TestFramePool");
    ThreadPool longPool(0, "TestLongPool");
    // The posted tasks must still be waiting at the last case: each report with pools expects 2
    // for the frame pool and 1 for the long pool.
    frame.Post([] {});
    frame.Post([] {});
    longPool.Post([] {});
    struct Case {
        const char* what;
        bool pools;
        int queue; // -1: no server stream; -2: a server whose stream is gone
        bool poolRows;
        bool queueRow;
    };
    // The last case has a queue of 0 and still expects its row: a stream with nothing to send is
    // not the same as no stream.
    const Case cases[] = {
        {"nothing", false, -1, false, false},
        {"pools", true, -1, true, false},
        {"server stream", false, 7, false, true},
        {"stream gone", false, -2, false, false},
        {"both", true, 0, true, true},
    };
    for (const Case& c : cases) {
        MemoryReportSources sources;
        if (c.pools) {
            sources.framePool = &frame;
            sources.longPool = &longPool;
        }
        // With -1 the function stays unset, with -2 it is set but returns no value. Both must
        // leave the row out, by different paths.
        if (c.queue != -1)
            sources.netSendQueue = [&c]() -> std::optional<std::uint64_t> {
                // The sign is tested before the cast, since -2 as an unsigned 64-bit number would
                // be a huge queue length.
                if (c.queue < 0)
                    return std::nullopt;
                return std::uint64_t(c.queue);
            };
        const yq::MemoryReport report = CollectMemoryReport(sources);
        EXPECT_EQ(report.counts.count("Thread Pool Tasks (Frame)"), c.poolRows ? 1u : 0u) << c.what;
        EXPECT_EQ(report.counts.count("Thread Pool Tasks (Long)"), c.poolRows ? 1u : 0u) << c.what;
        // The figures are read only where the row is expected, because at() throws on a missing
        // key.
        if (c.poolRows) {
            EXPECT_EQ(report.counts.at("Thread Pool Tasks (Frame)"), 2u) << c.what;
            EXPECT_EQ(report.counts.at("Thread Pool Tasks (Long)"), 1u) << c.what;
        }
        EXPECT_EQ(report.counts.count("Net Send Queue"), c.queueRow ? 1u : 0u) << c.what;
        if (c.queueRow) {
            EXPECT_EQ(report.counts.at("Net Send Queue"), std::uint64_t(c.queue)) << c.what;
        }
    }
    // The sources hold plain pointers to the pools, so the pools are stopped after the last report
    // is collected.
    frame.Stop(true);
    longPool.Stop(true);
}

TEST(MemoryReportTest, BothScenesAndTheAssetsAreCounted) {
    RegisterTypesOnce();
    TempDir dir;
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the folder is added as a source.
    std::ofstream(dir.Path() / "a.txt", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(dir.Path() / "b.txt", std::ios::binary) << "b";
    Assets::AddSource(dir.Path().string(), "Tessary-Server", false, false, true, false);
    const auto a = Assets::FindAssetByFullPath((dir.Path() / "a.txt").string());
    ASSERT_TRUE(a);
    // Only a.txt is loaded, which accounts for the 1000 cached bytes; b.txt just raises the number
    // of known assets to two.
    ASSERT_TRUE(a->EnsureFileData());
    const yq::MemoryReport without = CollectMemoryReport(MemoryReportSources{});
    // The asset registry is reached through static calls and shared by the whole process, so these
    // are lower bounds, not exact figures.
    EXPECT_GE(without.assetsAll, 2u);
    EXPECT_GE(without.assetsCached, 1u);
    EXPECT_GE(without.assetCacheBytes, 1000u);
    EXPECT_GT(without.assetSysBytes, 0u);

    scene::Scene clientScene("C", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    scene::Scene serverScene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    for (int i = 0; i < 5; ++i)
        serverScene.CreateObject(nullptr, "O" + std::to_string(i));
    MemoryReportSources one;
    one.clientScene = &clientScene;
    // Copying the first set leaves the server's scene as the one difference between the two
    // reports.
    MemoryReportSources both = one;
    both.serverScene = &serverScene;
    const yq::MemoryReport a1 = CollectMemoryReport(one);
    const yq::MemoryReport a2 = CollectMemoryReport(both);
    // The sums run over every byte row, so the check does not depend on which rows the scene's
    // objects are counted in.
    std::uint64_t total1 = 0, total2 = 0;
    for (const auto& [name, n] : a1.bytes)
        total1 += n;
    for (const auto& [name, n] : a2.bytes)
        total2 += n;
    EXPECT_GT(total2, total1) << "the server's scene adds its objects";
    // The file data and the source are given up here so that they do not carry over into later
    // tests in the same process.
    a->ReleaseFileData();
    Assets::ClearSources();
}

} // namespace
} // namespace yq::test
