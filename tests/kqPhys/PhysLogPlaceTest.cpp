// Where the spring manager's and the carve filter's program-log entries say they come
// from: the legacy source file, line and function callers and log readers know,
// whatever file of this tree holds the code now.

#include "Core/Thread/Logging.h"
#include "PhysWorldTestSupport.h"

#include <spdlog/sinks/base_sink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using phys_test::PhysWorldFixture;

namespace {

struct Placed {
    std::string message, file, function;
    int line = 0;
};

class PlaceSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Placed> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back({std::string(msg.payload.data(), msg.payload.size()),
                         msg.source.filename ? msg.source.filename : "", msg.source.funcname ? msg.source.funcname : "",
                         msg.source.line});
    }
    void flush_() override {}

private:
    std::vector<Placed> lines;
};

// Adds a capturing sink to the program log for the test's life.
class PlaceCapture {
public:
    PlaceCapture() {
        if (!yq::Logging::GetLogger()) yq::Logging::Init("test", 5, false, 1);
        yq::Logging::SetLevel(5);
        yq::Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~PlaceCapture() {
        auto& sinks = yq::Logging::GetLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // The first entry whose text starts with `prefix`.
    const Placed* Find(const std::string& prefix) {
        lines_ = sink_->Lines();
        for (const Placed& p : lines_)
            if (p.message.rfind(prefix, 0) == 0) return &p;
        return nullptr;
    }

private:
    std::shared_ptr<PlaceSink> sink_ = std::make_shared<PlaceSink>();
    std::vector<Placed> lines_;
};

struct Place {
    const char* file;
    int line;
    const char* function;
};

void ExpectPlace(const Placed* p, const Place& want, const char* what) {
    ASSERT_NE(p, nullptr) << what << ": nothing logged";
    EXPECT_EQ(p->file, want.file) << what;
    EXPECT_EQ(p->line, want.line) << what;
    EXPECT_EQ(p->function, want.function) << what;
}

TEST(PhysLogPlace, SpringManagerEntriesNameTheSpringSource) {
    PlaceCapture log;
    _KqPhysWorld w;
    KqPhysics::SpringManager& m = w.springs;
    EXPECT_EQ(m.AddSpring(3, 3), nullptr);
    ExpectPlace(log.Find("SpringManager::AddSpring: Cannot create spring"),
                {"kqPhys/kqPhysSpring", 332, "KqPhysics::SpringManager::AddSpring"}, "refused pair");

    // A pair whose second object no longer lists the spring: the removal goes on and says so.
    KqPhysics::_Spring* s = m.AddSpring(1, 2);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(m.UnlinkSpringFromObject(m.objectSprings[2], s->id), 0);
    EXPECT_EQ(m.RemoveAllSprings(1), 1);
    ExpectPlace(log.Find("SpringManager::RemoveAllConnectingSprings: Error removing spring"),
                {"kqPhys/kqPhysSpring", 384, "KqPhysics::SpringManager::RemoveAllSprings"}, "inconsistent pair");
}

class PhysLogPlaceCarve : public ::testing::Test, public PhysWorldFixture {};

TEST_F(PhysLogPlaceCarve, FilterEntriesNameTheInteractionSource) {
    constexpr const char* kFunction = "KqPhysExecuteStep::Interactions::FilterInteractionsForCarveOps";
    objects.table[1].size = 0.0f;
    world->carve.debugLogs = true;
    _KqPhysStepInteractionRec r{};
    r.objectId = 1;
    r.direction[1] = -1.0f;
    r.key = 1.0f;
    {
        // A batch opens: the state line, then the verdict from the batch's branch.
        PlaceCapture log;
        world->carve.mEditOpInteractionArray.push_back(r);
        KqPhysExecuteStep::Interactions::FilterInteractionsForCarveOps(*world, 1.0);
        ASSERT_TRUE(world->carve.mCanExecEdits);
        ExpectPlace(log.Find("FilterInteractions:  "), {"kqPhys/kqPhysStepInteraction", 161, kFunction}, "state");
        ExpectPlace(log.Find("->mCanExecEdits="), {"kqPhys/kqPhysStepInteraction", 181, kFunction}, "after a batch");
    }
    {
        // Inside the interval: the verdict from the other branch.
        PlaceCapture log;
        KqPhysExecuteStep::Interactions::FilterInteractionsForCarveOps(*world, 1.05);
        ASSERT_FALSE(world->carve.mCanExecEdits);
        ExpectPlace(log.Find("->mCanExecEdits="), {"kqPhys/kqPhysStepInteraction", 196, kFunction}, "between batches");
    }
}

} // namespace
