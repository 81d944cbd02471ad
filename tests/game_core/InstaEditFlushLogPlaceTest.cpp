// Where the flush's refusal of a bad box is logged from: the cache's own source and
// the function callers know, whatever helper does the work.

#include "game_core/InstaEditFlush.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"

#include <spdlog/sinks/base_sink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace yq::database;

struct Placed {
    std::string message, file, function;
};

// Keeps a copy of each logged line with its source place. base_sink holds mutex_ while it calls
// sink_it_, so sink_it_ must not lock it again, whereas Lines is called from outside and has to.
class PlaceSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Placed> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The message text is valid during this call, so it is copied, and by length, as it need
        // not end in a zero.
        lines.push_back({std::string(msg.payload.data(), msg.payload.size()),
                         msg.source.filename ? msg.source.filename : "",
                         msg.source.funcname ? msg.source.funcname : ""});
    }
    void flush_() override {}

private:
    std::vector<Placed> lines;
};

TEST(InstaEditFlushLogPlace, InvalidBoxWarningNamesTheCacheAndItsFlush) {
    if (!yq::Logging::GetLogger()) yq::Logging::Init("test", 5, false, 1);
    yq::Logging::SetLevel(5);
    auto sink = std::make_shared<PlaceSink>();
    auto& sinks = yq::Logging::GetLogger()->sinks();
    sinks.push_back(sink);

    auto layers = LayerManager::CreateInMemory(13);
    Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
    l->bitsCode = 4; // 16-bit normals
    l->AddLod(3, 0);
    auto cache = std::make_unique<EffectCache<64>>();
    cache->regionBox.min = {0, 0, 0};
    cache->regionBox.max = {64, 64, 64};
    cache->lodLevel = 0;
    Box3 inverted;
    inverted.min = {16, 0, 0};
    inverted.max = {0, 8, 8};
    FlushLayerChanges(*cache, cache->normalGrid, inverted, *l->GetLod(0), 1);
    // The logger is shared by the whole test program, so the sink is taken out again once the
    // flush has run.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());

    const std::string text = "EffectCache<64>::FlushLayerChanges called with modifAABWc that is not a valid volume";
    bool found = false;
    for (const Placed& p : sink->Lines()) {
        if (p.message != text) continue;
        found = true;
        // The path of an InstaEditFlush source would fail here, which is how a helper's own place
        // is told from the cache's.
        EXPECT_NE(p.file.find("game_core/InstaEditCache"), std::string::npos) << p.file;
        EXPECT_NE(p.function.find("EffectCache<64>::FlushLayerChanges"), std::string::npos) << p.function;
    }
    // Without this check the test would pass when the warning was not logged at all, as the loop
    // would then compare nothing.
    EXPECT_TRUE(found);
}

} // namespace
