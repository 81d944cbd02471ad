// Users bound to legacy vehicles: binding, rotation, release of departed clients, keys
// into the control records, roads for vehicles without input, the highlight box.

#include "game_core/LegacyVehicleSetup.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using legacy_test::LegacyLogCapture;

class VehicleUsers : public ::testing::Test {
protected:
    void SetUp() override {
        physics->objects = &view;
        core.vehicles.Init();
        vu.core = &core;
        vu.users = &users;
        vu.ctx.core = &core;
        vu.ctx.world = legacy.get();
        vu.ctx.physics = physics.get();
        vu.findEntity = [](std::int32_t o) { return 100 + o; };
    }
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
        core.vehicles.Reset();
    }
    void Vehicles(int n) {
        for (int i = 0; i < n; ++i)
            core.vehicles.slots[i].objectId = b.BuildVehicleKind1(("car" + std::to_string(i)).c_str());
    }
    void Connect(int c, std::int64_t gid) {
        users.connected[c] = true;
        users.clientGid[c] = gid;
    }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    LegacyPhysicsObjects view{*legacy};
    LegacyPhysics::LegacyVehicleBuilder b{*legacy, *physics};
    _KqProjCore core;
    LegacyUsers users;
    LegacyVehicleUsers vu;
};

TEST_F(VehicleUsers, UsersBindToFreeVehiclesAndDepartedClientsAreReleased) {
    Vehicles(3);
    Connect(4, 7000);
    Connect(9, 123456789);
    LegacyLogCapture log;
    vu.CheckBindLegacyVehiclesToUsers(true, 1000);
    EXPECT_EQ(users.server.vehicle, 0);
    EXPECT_EQ(users.clients[4].vehicle, 1);
    EXPECT_EQ(users.clients[9].vehicle, 2);
    EXPECT_EQ(core.vehicles.slots[0].clientGid, -2);
    EXPECT_EQ(core.vehicles.slots[2].clientGid, 123456789);
    EXPECT_EQ(core.vehicles.slots[1].bindTimeMs, 1000);
    EXPECT_EQ(users.clients[4].entity, 100 + core.vehicles.slots[1].objectId);
    EXPECT_EQ(log.Count("Server-user: Selected object 'car0'"), 1u);
    // Client 9 leaves: its slot is freed at the next check, once; the server user's never.
    users.connected[9] = false;
    vu.CheckBindLegacyVehiclesToUsers(false, 2000);
    vu.CheckBindLegacyVehiclesToUsers(false, 3000);
    EXPECT_EQ(core.vehicles.slots[2].clientGid, -1);
    EXPECT_EQ(core.vehicles.slots[0].clientGid, -2);
    EXPECT_EQ(log.Count("Detaching vehicle #2 from a (probably) diconnected client with GID=123,456,789 "
                        "(hex=00000000075bcd15)"),
              1u);
    // Users outside -1 and 0..63 are refused.
    vu.BindLegacyVehicleToUser(64, 2, 0);
    vu.BindLegacyVehicleToUser(-5, 2, 0);
    EXPECT_EQ(core.vehicles.slots[2].clientGid, -1);
}

TEST_F(VehicleUsers, RotationSkipsTakenVehicles) {
    Vehicles(3);
    core.vehicles.slots[1].clientGid = 555;  // another user's
    struct Case {
        std::int32_t from, to;
    } cases[] = {{0, 2}, {2, 0}};
    for (const Case& c : cases) {
        vu.BindLegacyVehicleToUser(-1, c.from, 0);
        users.server.Latch();
        users.server.SetKey(LegacyKeys::kO, true);
        vu.ApplyUserVehicleInput(-1, "You", 0);
        EXPECT_EQ(users.server.vehicle, c.to) << c.from;
        EXPECT_EQ(core.vehicles.slots[c.from].clientGid, -1);
        EXPECT_EQ(core.vehicles.slots[c.to].clientGid, -2);
        users.server.SetKey(LegacyKeys::kO, false);
    }
    // Nothing free: the user keeps the vehicle.
    core.vehicles.slots[2].clientGid = 556;
    LegacyLogCapture log;
    users.server.Latch();
    users.server.SetKey(LegacyKeys::kO, true);
    vu.ApplyUserVehicleInput(-1, "You", 0);
    EXPECT_EQ(users.server.vehicle, 0);
    EXPECT_EQ(log.Count("No free vehicle found - skipping"), 1u);
    EXPECT_EQ(vu.FindFreeLegacyVehicle(-3), -1);
}

TEST_F(VehicleUsers, KeysSteerAndVehiclesWithoutInputDriveTheirRoads) {
    Vehicles(2);
    vu.BindLegacyVehicleToUser(-1, 0, 0);
    struct Case {
        int keys[2];
        float acc, brake, left, right;
    } cases[] = {{{LegacyKeys::kU, -1}, 1, 0, 0, 0},
                 {{LegacyKeys::kU, LegacyKeys::kJ}, 0, 0, 0, 0},
                 {{LegacyKeys::kJ, LegacyKeys::kH}, 0, 1, 1, 0},
                 {{LegacyKeys::kK, -1}, 0, 0, 0, 1}};
    for (const Case& c : cases) {
        users.server.ClearInput();
        for (int k : c.keys) users.server.SetKey(k, true);
        for (auto& r : vu.records) r = VehicleControlInput{};
        vu.ApplyUserVehicleInput(-1, "You", 0);
        EXPECT_EQ(vu.records[0].accelerate, c.acc);
        EXPECT_EQ(vu.records[0].brake, c.brake);
        EXPECT_EQ(vu.records[0].left, c.left);
        EXPECT_EQ(vu.records[0].right, c.right);
    }
    // Aim: a usable ray is copied, one that is not finite is not.
    users.server.ClearInput();
    users.server.SetKey(LegacyKeys::kI, true);
    users.server.aimOrigin[0] = std::numeric_limits<float>::quiet_NaN();
    users.server.aimDirection[1] = -1.0f;
    users.server.aimLength = 10.0f;
    vu.records[0] = VehicleControlInput{};
    vu.ApplyUserVehicleInput(-1, "You", 0);
    EXPECT_EQ(vu.records[0].reposition, 1);
    EXPECT_EQ(vu.records[0].rayLength, 0.0f);

    // A frame: the server user's vehicle takes the pedals; the other one has no road and
    // gets nothing; the first report names -1.
    LegacyLogCapture log;
    users.server.ClearInput();
    users.server.SetKey(LegacyKeys::kU, true);
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_EQ(b.FindCarProps(core.vehicles.slots[0].objectId)->controls[0], 1.0f);
    EXPECT_EQ(b.FindCarProps(core.vehicles.slots[1].objectId)->controls[0], 0.0f);
    EXPECT_EQ(log.Count("Vehicles moving: -1 -> 0"), 1u);
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_EQ(log.Count("Vehicles moving:"), 1u);
}

TEST(VehicleHighlight, GrowsToFullSizeAndIsGoneAt500ms) {
    const std::int32_t lo[3] = {0, 0, 0}, hi[3] = {1000, 1000, 1000};
    float boxes[4][6], colour[3];
    struct Case {
        std::int64_t t;
        bool drawn;
        float size;
    } cases[] = {{0, true, 0}, {125, true, 500}, {250, true, 1000}, {375, true, 500}, {499, true, 4},
                 {500, false, 0}, {-600, false, 0}, {1 << 30, false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(VehicleHighlightBoxes(c.t, lo, hi, boxes, colour), c.drawn) << c.t;
        if (!c.drawn) continue;
        EXPECT_NEAR(boxes[0][3] - boxes[0][0], c.size, 1.0f) << c.t;
        EXPECT_LT(boxes[3][3] - boxes[3][0], boxes[0][3] - boxes[0][0] + 1e-3f);
        EXPECT_NEAR(colour[1], 1.0f - 0.6f * float(c.t) / 500.0f, 1e-5f);
    }
}

}  // namespace
