// The server's per-frame collector work in the late update: with the flag
// "lua-force-full-gc-cycle" the frame runs the two full collections and then the
// per-frame step as every frame does; without it only the step runs (a full
// collection once the heap doubled).

#include "ServerTestSupport.h"

#include "Core/Script/LuaState.h"

namespace yq::studio {
namespace {

using servertest::ServerFixture;
using servertest::WriteFile;

class ServerLuaGC : public ServerFixture {
protected:
    Server& Started(const std::string& options) {
        WriteFile(tessary_.JoinUTF8("Scripts").JoinUTF8("never.lua"), "return {}");
        Server& s = Make(options);
        s.Init();
        return s;
    }
    // Fills the state with live data far past twice the heap measured when the collector
    // mode was applied, so the step's rule asks for a full collection (which stores a new
    // heap size) and a full collection keeps the data.
    std::int64_t GrownHeapAtFullCollect(LuaState& st) {
        EXPECT_EQ(Run("keepForGC = {} for i = 1, 50000 do keepForGC[i] = {i} end"), "");
        const std::int64_t h = st.HeapAtFullCollect();
        EXPECT_TRUE(LuaState::NeedsFullCollect(st.MeasureHeap(), h));
        return h;
    }
};

TEST_F(ServerLuaGC, StepRunsEachFrameWithoutTheFlag) {
    Server& s = Started("");
    LuaState& st = *s.GetLuaState();
    ASSERT_TRUE(st.IsOpen());
    ASSERT_EQ(st.GetGCMode(), LuaGCMode::Generational);
    const std::int64_t before = GrownHeapAtFullCollect(st);
    s.LateUpdate();
    EXPECT_GT(st.HeapAtFullCollect(), before); // the step's full collection stored the heap after it
}

TEST_F(ServerLuaGC, ForcedFullCycleStillRunsTheStepAfterIt) {
    Server& s = Started("-lua-force-full-gc-cycle=1 -server-port=0");
    LuaState& st = *s.GetLuaState();
    ASSERT_TRUE(st.IsOpen());
    ASSERT_EQ(st.GetGCMode(), LuaGCMode::Generational);
    const std::int64_t before = GrownHeapAtFullCollect(st);
    s.LateUpdate();
    // The live data survives the two full collections, so the step that follows them
    // still finds the heap doubled and stores the heap after its own full collection.
    EXPECT_GT(st.HeapAtFullCollect(), before);
}

} // namespace
} // namespace yq::studio
