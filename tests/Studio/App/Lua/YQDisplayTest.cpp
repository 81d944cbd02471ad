// YQ's display and video entries: the published platform state as scripts read it,
// the requests they submit (as the application receives them), the application's
// checks of a request, and the request queue on the window's owner thread.

#include "LuaSupport.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/SDLPlatform.h"
#include "Core/System/SystemWindow.h"
#include "Core/Thread/Thread.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Studio/App/PlatformRequests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace yq::test {
namespace {

using studio::PlatformRequest;
using studio::PlatformRequestKind;

// Records what scripts submit; answers `answer`.
struct RecordingSink {
    // Requests are kept in arrival order, so the tests can pair each index with the script call
    // that submitted it.
    std::vector<PlatformRequest> got;
    bool answer = true;
    // A static function with a context pointer, the shape SetPlatformRequestSink takes. The
    // request is stored before the answer is given, so a sink that refuses still shows what
    // reached it.
    static bool Take(void* self, const PlatformRequest& r) {
        auto* s = static_cast<RecordingSink*>(self);
        s->got.push_back(r);
        return s->answer;
    }
};

// The published platform state, the request sink and the saved vsync mode all outlive a single
// test. They are therefore reset on both sides of each test, and a test starts with no window and
// no saved mode whatever ran before it.
class YQDisplayTest : public ::testing::Test {
protected:
    SidesFixture f;
    RecordingSink sink;
    void SetUp() override {
        studio::PublishPlatformState(nullptr);
        ConfigMapBasic::GetGlobal()->RemoveKey(studio::kVSyncModeSetting);
    }
    void TearDown() override {
        // The sink may still hold the address of this fixture's member, which is about to be
        // destroyed, so it has to be detached here.
        studio::SetPlatformRequestSink(nullptr, nullptr);
        studio::PublishPlatformState(nullptr);
        ConfigMapBasic::GetGlobal()->RemoveKey(studio::kVSyncModeSetting);
    }
};

// Covers the two ways a request can come to nothing without a window: no sink is installed, or one
// is installed and answers false. Scripts see false in both cases and no error.
TEST_F(YQDisplayTest, WithoutAWindowTheReadersGiveTheDefaultsAndTheWritersRefuse) {
    // One text for both states. The table passed to SetVideoMode raises 'read' on any field
    // access, so a single lookup would turn the expected false into a Lua error and fail the run.
    const char* checks = R"(
        assert(YQ:GetDisplayScale() == 1.0)
        for _, a in ipairs({YQ:GetSafeArea(), YQ:GetDisplayUsableArea()}) do
            assert(a.x == 0 and a.y == 0 and a.w == 0 and a.h == 0 and math.type(a.w) == 'integer')
        end
        assert(next(YQ:GetVideoModes()) == nil)
        local m = YQ:GetVideoMode()
        assert(m.mode == 0 and m.width == 0 and m.height == 0 and m.refreshRate == 0)
        -- no window: the table is not even read
        local raising = setmetatable({}, {__index = function() error('read') end})
        assert(YQ:SetVideoMode(raising) == false)
        assert(YQ:ToggleFullScreen() == false and YQ:SetVSyncMode(1) == false)
        assert(YQ:GetVSyncMode() == 1)
    )";
    // RunLua gives back the error text of the chunk, so the empty string means that every assert
    // in it held.
    EXPECT_EQ(RunLua(f.C(), checks), "");
    EXPECT_EQ(RunLua(f.S(), checks), "");
    // With an application object but no window, requests still go there (it refuses).
    studio::SetPlatformRequestSink(&RecordingSink::Take, &sink);
    // With the sink answering false, the script's result alone could not tell a request that was
    // passed on from one dropped earlier. The two recorded requests below make that difference
    // visible.
    sink.answer = false;
    EXPECT_EQ(RunLua(f.C(), "assert(YQ:ToggleFullScreen() == false and YQ:SetVSyncMode(2) == false)"), "");
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].kind, PlatformRequestKind::ToggleFullScreen);
    EXPECT_EQ(sink.got[1].kind, PlatformRequestKind::SetVSyncMode);
    // The field a carries the requested mode, here the 2 the script passed.
    EXPECT_EQ(sink.got[1].a, 2u);
}

// Reading the setting and checking the arguments follow different rules: a stored value of the
// wrong kind quietly falls back to the default 1, while a wrong argument raises an error in the
// calling script.
TEST_F(YQDisplayTest, SavedVSyncModeAndArgumentChecks) {
    ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
    EXPECT_EQ(RunLua(f.C(), "assert(YQ:GetVSyncMode() == 1)"), "");
    config.SetInt(studio::kVSyncModeSetting, 2);
    EXPECT_EQ(RunLua(f.C(), "assert(YQ:GetVSyncMode() == 2)"), "");
    config.SetString(studio::kVSyncModeSetting, "2");
    EXPECT_EQ(RunLua(f.C(), "assert(YQ:GetVSyncMode() == 1)"), "") << "a text is not a saved mode";
    // In Lua 1.0 has the float subtype. It is refused although its value is whole, so the entry
    // does not round or convert.
    EXPECT_NE(RunLua(f.C(), "YQ:SetVSyncMode(1.0)").find("not a numeric type that fits exactly an integer"),
              std::string::npos);
    for (const char* call : {"YQ:SetVideoMode(5)", "YQ:SetVideoMode('x')", "YQ:SetVideoMode(nil)"})
        EXPECT_NE(RunLua(f.C(), call).find("value is not a table or a userdata that can behave like one"),
                  std::string::npos)
            << call;
    // The dot call passes no object, and the error concerns that missing first argument, not the
    // modes.
    EXPECT_NE(RunLua(f.C(), "YQ.GetVideoModes()").find("value is not a valid userdata"), std::string::npos);
}

// The saved mode is read back as the integer the setting holds, whatever its width:
// a 64-bit value is not cut to 32 bits on the way.
TEST_F(YQDisplayTest, SavedVSyncModeOfEveryIntegerWidthReadsBackWhole) {
    ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
    struct Case {
        std::int64_t saved;
        const char* check;
    };
    // Cut to 32 bits, 4294967298 would read back as 2, which looks like a proper mode, and minus 2
    // to the power of 40 would read back as 0. The row with 3 fits either width and serves as the
    // plain case.
    const Case cases[] = {
        {3, "assert(YQ:GetVSyncMode() == 3)"},
        {(std::int64_t(1) << 32) + 2, "local m = YQ:GetVSyncMode(); assert(m == 4294967298, tostring(m))"},
        {-(std::int64_t(1) << 40), "local m = YQ:GetVSyncMode(); assert(m == -1099511627776, tostring(m))"},
    };
    for (const Case& c : cases) {
        // The value goes in through a YQAny that is explicitly given a 64-bit integer, so the
        // width under test is the one stored.
        YQAny v;
        v.SetInt64(c.saved);
        config.SetValue(studio::kVSyncModeSetting, v);
        EXPECT_EQ(RunLua(f.C(), c.check), "") << c.saved;
    }
}

// Calls the application's check directly, without Lua or a sink, and expects false for each
// request. The window pointer is null throughout, while the vsync rows of the table do get a back
// end.
TEST_F(YQDisplayTest, RequestChecksOfTheApplication) {
    render::BackendParams params;
    render::BackendNull backend(params);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using R = PlatformRequest;
    // Modes travel as unsigned numbers, so a mode of -1 arrives as 4294967295 and lies above the
    // upper limit. The infinity and not-a-number rows are needed because a test for a negative
    // rate would let both through.
    const PlatformRequest refused[] = {
        R::Of(PlatformRequestKind::ToggleFullScreen),  // no window
        R::SetVideoMode(0, 0, 0, 0.0f),                // no window
        R::SetVideoMode(3, 0, 0, 0.0f),                // mode above 2
        R::SetVideoMode(std::uint32_t(-1), 0, 0, 0.0f), // negative mode
        R::SetVideoMode(0, -1, 10, 0.0f),              // negative width
        R::SetVideoMode(0, 10, -1, 0.0f),              // negative height
        R::SetVideoMode(2, 0, 0, nan),                 // rate not a number
        R::SetVideoMode(2, 0, 0, inf),                 // infinite rate
        R::SetVideoMode(2, 0, 0, -60.0f),              // negative rate
        R::SetVSyncMode(7),                            // mode above 3
        R::SetVSyncMode(std::uint32_t(-1)),            // negative mode
        R::SetVSyncMode(2),                            // the Null back end declines
        R::SetVSyncMode(3),                            // Adaptive, then Enabled: declined
        R::ResizeWindow(640, 480),                     // no window
        R::ResizeWindow(0, 480),                       // empty width
        R::ResizeWindow(640, -1),                      // negative height
        R::Of(PlatformRequestKind::TogglePhoneResolution), // no window
        R::Of(static_cast<PlatformRequestKind>(9)),    // unknown kind
    };
    for (const PlatformRequest& r : refused)
        EXPECT_FALSE(studio::ApplyPlatformRequest(r, nullptr, &backend))
            << int(r.kind) << " " << r.a << " " << r.Width() << " " << r.Height() << " " << r.RefreshRate();
    // Mode 1 is within the range, so this refusal comes from having neither a window nor a back
    // end.
    EXPECT_FALSE(studio::ApplyPlatformRequest(R::SetVSyncMode(1), nullptr, nullptr));
    // SetUp removed the key, so finding it here would mean that one of the refused requests had
    // still written the setting.
    EXPECT_FALSE(ConfigMapBasic::GetGlobal()->HasKey(studio::kVSyncModeSetting)) << "nothing saved on a refusal";
}

// Uses a real window, with the recording sink in the application's place. What scripts read comes
// from the published state, and what they submit is compared field by field after the scripts have
// run.
TEST_F(YQDisplayTest, WithAWindowScriptsReadItAndTheirRequestsCarryTheirFields) {
    // The static makes SDL start at most once per process through this test. DISPLAY is looked at
    // first, so without it SDL is not started and the test is skipped.
    static const bool video = std::getenv("DISPLAY") != nullptr && sdl::Init(sdl::INIT_VIDEO | sdl::INIT_EVENTS);
    if (!video)
        GTEST_SKIP() << "no display";
    MemoryWindowSettings settings;
    SystemWindow window("YQ display", true, false, PackSize(640, 480), &settings);
    ASSERT_NE(window.GetSDLWindow(), nullptr);
    // Scripts read the published state, not the window object, so this has to come before the
    // first chunk.
    studio::PublishPlatformState(&window);
    ASSERT_TRUE(studio::GetPlatformState().windowPresent);
    studio::SetPlatformRequestSink(&RecordingSink::Take, &sink);
    // The two calls with modes 3 and -1 and the one whose mode reads as 5 return false before the
    // sink is reached. The order tables log each key looked up, which pins both the reading order
    // and the early stop after a bad mode.
    EXPECT_EQ(RunLua(f.C(), R"(
        local a = YQ:GetSafeArea()
        assert(a.x == 0 and a.y == 0 and a.w == 640 and a.h == 480, a.w .. 'x' .. a.h)
        assert(YQ:GetDisplayScale() > 0)
        local m = YQ:GetVideoMode()
        assert(m.mode == 0 and m.width == 640 and m.height == 480)
        for _, row in ipairs(YQ:GetVideoModes()) do
            assert(math.type(row.width) == 'integer' and type(row.refreshRates) == 'table')
            assert(#row.refreshRates == 0 or row.refreshRates[1] == row.refreshRate)
        end
        local u = YQ:GetDisplayUsableArea()
        assert(u.w >= 0 and u.h >= 0)

        assert(YQ:SetVideoMode({mode = 3}) == false)
        assert(YQ:SetVideoMode({mode = -1}) == false)
        assert(YQ:SetVideoMode({mode = 1.0}) == true)
        assert(YQ:SetVideoMode({width = 1920.0, height = 1080, refreshRate = 59.5}) == true)
        assert(YQ:SetVideoMode({mode = 2, width = 800, height = 600, refreshRate = 60}) == true)
        local order = {}
        assert(YQ:SetVideoMode(setmetatable({}, {__index = function(_, k) order[#order + 1] = k end})) == true)
        assert(table.concat(order, ',') == 'mode,height,width,refreshRate', table.concat(order, ','))
        local order2 = {}
        assert(YQ:SetVideoMode(setmetatable({}, {__index = function(_, k)
            order2[#order2 + 1] = k
            if k == 'mode' then return 5 end
        end})) == false)
        assert(table.concat(order2, ',') == 'mode', 'an out-of-range mode reads no further field')
        assert(YQ:ToggleFullScreen() == true and YQ:SetVSyncMode(3) == true)
    )"),
              "");
    // Level 0 keeps Lua from adding a position, so the text can be compared exactly. An error
    // raised while a field is read reaches the caller unchanged, and no request is submitted.
    EXPECT_EQ(RunLua(f.C(), "YQ:SetVideoMode(setmetatable({}, {__index = function() error('boom', 0) end}))"),
              "boom");
    // Four accepted SetVideoMode calls, one ToggleFullScreen and one SetVSyncMode make six. A
    // larger count would mean that a refused or raising call had been passed on.
    ASSERT_EQ(sink.got.size(), 6u);
    EXPECT_EQ(sink.got[0].kind, PlatformRequestKind::SetVideoMode);
    EXPECT_EQ(sink.got[0].a, 0u) << "a float mode counts as absent: the current mode";
    EXPECT_EQ(sink.got[1].Width(), 0) << "a float width counts as absent";
    EXPECT_EQ(sink.got[1].Height(), 1080);
    // Unlike width and mode, the refresh rate accepts a float, so 59.5 arrives intact beside a
    // width that was dropped.
    EXPECT_FLOAT_EQ(sink.got[1].RefreshRate(), 59.5f);
    EXPECT_EQ(sink.got[2].a, 2u);
    EXPECT_EQ(sink.got[2].Width(), 800);
    EXPECT_EQ(sink.got[2].Height(), 600);
    // The logging table answered nil for each key. Missing fields are not an error, and the
    // request goes out with mode 0.
    EXPECT_EQ(sink.got[3].a, 0u);
    EXPECT_EQ(sink.got[4].kind, PlatformRequestKind::ToggleFullScreen);
    EXPECT_EQ(sink.got[5].kind, PlatformRequestKind::SetVSyncMode);
    EXPECT_EQ(sink.got[5].a, 3u);
}

} // namespace
} // namespace yq::test
