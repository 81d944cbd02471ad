// Users' control records, the editing tool and material keys, the splat option and the
// volume-video playback keys.

#include "game_core/LegacyUserControl.h"
#include "Core/CommandLine.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;

// Latching first moves the keys held so far into the previous frame, so the key set afterwards
// counts as new. In the opposite order it would already be held, and the editing keys would ignore
// it.
void Press(UserControlRecord& r, int code) {
    r.Latch();
    r.SetKey(code, true);
}

TEST(LegacyUsers, OnlyTheServerUserAndSixtyFourClientsExist) {
    LegacyUsers u;
    const std::uint32_t keys[8] = {1u << 24};
    const float o[3] = {1, 2, 3}, d[3] = {0, 0, 1};
    struct Case {
        int user;
        bool accepted;
    } cases[] = {{-1, false}, {0, true}, {63, true}, {64, false}, {-2, false}, {1 << 30, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(u.SetClientInput(c.user, keys, o, d, 100.0f), c.accepted) << c.user;
        // User -1, the server, is valid, yet client input for it is refused, so the two answers
        // differ in that one case.
        EXPECT_EQ(LegacyUsers::ValidUser(c.user), c.accepted || c.user == -1) << c.user;
    }
    EXPECT_TRUE(u.clients[63].Pressed(LegacyKeys::kU));
    EXPECT_EQ(u.Find(64), nullptr);
    EXPECT_EQ(u.Find(-1), &u.server);
    EXPECT_EQ(u.Gid(-1), -2);
    EXPECT_EQ(u.Gid(99), -1);
}

// A bad ray costs only the aim: the call still succeeds and the record stays valid. In the last
// case each component is finite, but 1e30 squared is 1e60, past the float limit of about 3.4e38.
TEST(LegacyUsers, RaysThatAreNotFiniteCountAsNoAim) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float o[3], d[3], len;
        bool aim;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}, 10, true},      {{nan, 0, 0}, {0, 0, 1}, 10, false},
        {{0, 0, 0}, {0, inf, 1}, 10, false},   {{0, 0, 0}, {0, 0, 1}, nan, false},
        {{0, 0, 0}, {0, 0, 0}, 10, false},     {{0, 0, 0}, {0, 0, 1}, -1, false},
        {{0, 0, 0}, {1e30f, 1e30f, 0}, 10, false},
    };
    // One record serves every case, so the second case must wipe the length of 10 that the first
    // one left.
    LegacyUsers u;
    const std::uint32_t keys[8] = {};
    for (const Case& c : cases) {
        ASSERT_TRUE(u.SetClientInput(5, keys, c.o, c.d, c.len));
        EXPECT_EQ(u.clients[5].HasAim(), c.aim);
        if (!c.aim) {
            EXPECT_EQ(u.clients[5].aimLength, 0.0f);
            EXPECT_EQ(u.clients[5].aimOrigin[0], 0.0f);
        }
        EXPECT_EQ(u.clients[5].valid, 1);
    }
}

TEST(LegacyUsers, KeysAreNewOnlyInTheFrameTheyGoDown) {
    UserControlRecord r;
    r.SetKey(LegacyKeys::kP, true);
    EXPECT_TRUE(r.NewlyPressed(LegacyKeys::kP));
    r.Latch();
    EXPECT_TRUE(r.Pressed(LegacyKeys::kP));
    EXPECT_FALSE(r.NewlyPressed(LegacyKeys::kP));
    r.SetKey(300, true);  // outside the set: nothing
    EXPECT_FALSE(r.Pressed(300));
    EXPECT_FALSE(r.Pressed(-1));
    // Clearing empties only the current keys; the latched set survives, so a release can still be
    // seen.
    r.ClearInput();
    EXPECT_FALSE(r.Pressed(LegacyKeys::kP));
    EXPECT_TRUE(r.WasPressed(LegacyKeys::kP));
}

// The defaults are 0.2, 0.6 and 1.5. Values left out at the end keep them, while one bad value
// refuses the whole text: "0.1 0.9 -1" does not even keep its 0.1. A fourth value is ignored.
TEST(SplatRange, OptionTextAndItsRefusals) {
    struct Case {
        const char* text;
        bool ok;
        float min, max, power;
    } cases[] = {
        {"0.1 0.9 2", true, 0.1f, 0.9f, 2.0f},  {"0.3 0.3 2", false, 0.2f, 0.6f, 1.5f},
        {"0.1", true, 0.1f, 0.6f, 1.5f},        {"0.1 0.5", true, 0.1f, 0.5f, 1.5f},
        {"x 0.9 2", false, 0.2f, 0.6f, 1.5f},   {"0.1 0.9 -1", false, 0.2f, 0.6f, 1.5f},
        {"  0.1\t0.9\n3  ", true, 0.1f, 0.9f, 3.0f}, {"0.1 0.9 nan", false, 0.2f, 0.6f, 1.5f},
        {"0.1 1e39 2", false, 0.2f, 0.6f, 1.5f}, {"0.1 0.9 2 7", true, 0.1f, 0.9f, 2.0f},
        {"0.1x 0.9 2", false, 0.2f, 0.6f, 1.5f},
    };
    for (const Case& c : cases) {
        SplatRange r;
        EXPECT_EQ(ParseSplatRange(c.text, r), c.ok) << c.text;
        EXPECT_FLOAT_EQ(r.min, c.min) << c.text;
        EXPECT_FLOAT_EQ(r.max, c.max) << c.text;
        EXPECT_FLOAT_EQ(r.power, c.power) << c.text;
    }
    LegacyToolTable t;
    SplatRange r;
    ParseSplatRange("0.1 0.9 2", r);
    SetSplatTool(t, r);
    // Slot 1 is two thirds of the maximum, 0.9 * 2 / 3 = 0.6, and slot 3 the minimum over the
    // maximum, 0.1 / 0.9.
    EXPECT_FLOAT_EQ(t.Get(6).params[1], 0.6f);
    EXPECT_FLOAT_EQ(t.Get(6).params[2], 0.9f);
    EXPECT_NEAR(t.Get(6).params[3], 0.1111111f, 1e-6f);
    EXPECT_FLOAT_EQ(t.Get(6).params[4], 2.0f);
    // A maximum near the float limit: two thirds of it, still finite.
    ASSERT_TRUE(ParseSplatRange("1 3e38 1", r));
    // Doubling 3e38 in float before dividing by 3 would overflow, the limit being about 3.4e38.
    SetSplatTool(t, r);
    EXPECT_TRUE(std::isfinite(t.Get(6).params[1]));
    EXPECT_NEAR(double(t.Get(6).params[1]), 2e38, 1e32);
}

TEST(LegacyTools, OptionsFillTheToolTable) {
    const yq::CommandLine cl("--legacy-paint-radiusm=0.5 --legacy-eraser-radiusm=0.4 --splat-rangem-pow=\"0.3 0.3 2\"",
                             "prog");
    LegacyToolTable t;
    // Set before the tools are filled in, because tool 1 takes its colour from the palette during
    // that call.
    t.palette[0][0] = 0.25f;
    InitLegacyEditingTools(t, cl);
    EXPECT_FLOAT_EQ(t.Get(1).params[1], 0.5f);
    EXPECT_FLOAT_EQ(t.Get(1).colour[0], 0.25f);
    EXPECT_FLOAT_EQ(t.Get(2).params[1], 0.2f);
    EXPECT_FLOAT_EQ(t.Get(2).params[9], 0.75f);
    EXPECT_FLOAT_EQ(t.Get(2).params[2], 0.05f);
    EXPECT_FLOAT_EQ(t.Get(3).params[2], 0.4f);
    EXPECT_FLOAT_EQ(t.Get(4).colour[1], 1.0f);
    EXPECT_FLOAT_EQ(t.Get(6).params[2], 0.6f);  // the refused range fell back
    EXPECT_EQ(&t.Get(9), &t.Get(0));
}

TEST(LegacyTools, ToolAndMaterialKeysCycle) {
    struct ToolCase {
        std::int32_t from, to;
        const char* line;
    } tools[] = {{1, 2, "(#0) to 2 (#1)"}, {6, 1, "(#4) to 1 (#0)"}, {5, 1, "from 5 (#-1) to 1 (#0)"}};
    // The logged # is the position in the cycle: tool 6 at #4 wraps to #0, and tool 5, which is
    // not in the cycle, is found at #-1, so one step on lands on #0.
    for (const ToolCase& c : tools) {
        LegacyLogCapture log;
        UserControlRecord r;
        LegacyToolTable t;
        r.tool = c.from;
        Press(r, LegacyKeys::kP);
        DoLegacyEditingKeys(r, t);
        EXPECT_EQ(r.tool, c.to);
        EXPECT_EQ(log.Count(c.line), 1u) << c.from;
        r.Latch();  // the end of the frame: held from now on, not new
        DoLegacyEditingKeys(r, t);
        EXPECT_EQ(r.tool, c.to);
    }
    struct MatCase {
        std::int32_t from, to;
    } mats[] = {{0, 1}, {18, 4}, {4, 0}, {7, 1}};
    // Materials do not follow numeric order: 18 leads to 4, 4 to 0 and 0 to 1. The target's
    // palette entry is given a colour so that the last check shows the tool's colour following its
    // new material.
    for (const MatCase& c : mats) {
        UserControlRecord r;
        LegacyToolTable t;
        r.tool = 2;
        t.Get(2).material = c.from;
        t.palette[c.to][2] = 0.5f;
        Press(r, LegacyKeys::kC);
        DoLegacyEditingKeys(r, t);
        EXPECT_EQ(t.Get(2).material, c.to) << c.from;
        EXPECT_EQ(t.Get(2).colour[2], 0.5f);
    }
}

TEST(VVPlayback, PauseAndSeekKeysOfEveryUser) {
    LegacyLogCapture log;
    // Entry 0 counts in frames and entry 1 in time, where one frame is 40 units; a seek moves each
    // by its own measure, 10.0 to 11.0 and 1000 to 1040.
    std::vector<VVPlaybackState> e(4);
    e[0] = {0, 1, 1, 0, 10.0, 40, true};
    e[1] = {0, 2, 1, 1000, 0.0, 40, true};
    e[2] = {0, 7, 1, 0, 0.0, 40, true};   // unknown timing mode
    e[3] = {0, 1, 0, 0, 5.0, 40, true};   // not active
    UserControlRecord a, b;
    a.SetKey(LegacyKeys::kSpace, true);
    b.SetKey(LegacyKeys::kSpace, true);
    DoLegacyVVPlaybackControl(a, e);
    DoLegacyVVPlaybackControl(b, e);  // two users: paused, then resumed
    EXPECT_EQ(e[0].flags & 1, 0);
    EXPECT_EQ(log.Count("paused/unpaused VVs"), 2u);
    UserControlRecord s;
    s.SetKey(LegacyKeys::kPeriod, true);
    DoLegacyVVPlaybackControl(s, e);
    EXPECT_EQ(e[0].framePosition, 11.0);
    EXPECT_EQ(e[1].time, 1040);
    EXPECT_EQ(e[3].framePosition, 5.0);
    s.Latch();  // held: no repeat
    DoLegacyVVPlaybackControl(s, e);
    EXPECT_EQ(e[0].framePosition, 11.0);
    UserControlRecord back;
    back.SetKey(LegacyKeys::kComma, true);
    DoLegacyVVPlaybackControl(back, e);
    EXPECT_EQ(e[1].time, 1000);
    EXPECT_EQ(log.Count("VV seek by -1 frames"), 1u);
    // Two seeks reach entry 2, but its message may appear once at most.
    EXPECT_LE(log.Count("Unknown timing mode - cannot seek"), 1u);
}

}  // namespace
