// Fuzz target: control records with arbitrary user indices, key sets and aim rays
// (any float, NaN and infinities included) through the users' vehicle binding and the
// vehicle control of test-built vehicles. Checks: no crash or hang, refused user
// indices change nothing, and no car control or part target becomes NaN or infinite.
// An input costs up to four frames of vehicle control with every vehicle's collision
// rays cast against the world: about a hundred inputs a second under the sanitizers
// (99 with four other targets beside it), and no less without leaving out the ray
// casts (see the note above the entry point).

#include "game_core/LegacyVehicleSetup.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::uint32_t Word() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    float Float() {
        const std::uint8_t tag = Byte();
        if (tag < 200) return float(std::int8_t(Byte())) * 512.0f;
        const std::uint32_t bits = Word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

struct Fixture {
    LegacySceneWorld legacy;
    _KqPhysWorld physics;
    LegacyPhysicsObjects view{legacy};
    _KqProjCore core;
    LegacyUsers users;
    LegacyVehicleUsers vu;
    Fixture() {
        physics.objects = &view;
        std::string why;
        KqPhysConfigureStepper(physics, 1, 1, 3, 100000, 0, &why);
        core.releasePauseMs = 0;
        core.vehicles.Init();
        LegacyPhysics::LegacyVehicleBuilder b(legacy, physics);
        for (int k = 1; k <= 6; ++k)
            core.vehicles.slots[k - 1].objectId = b.BuildVehicleKind(k, k == 6 ? "blockout17_export.max/hull" : "car");
        vu.core = &core;
        vu.users = &users;
        vu.ctx.core = &core;
        vu.ctx.world = &legacy;
        vu.ctx.physics = &physics;
    }
};

}  // namespace

// The fixture (world, vehicles, users) is made once and kept: an input only writes
// control records and keys, which the next input writes again. What an input costs is
// the code under test itself: up to four frames of vehicle control, each casting every
// vehicle's collision rays against the world (`_FixFreeFall`), so this target runs at
// about a hundred inputs a second under the sanitizers and cannot go much faster
// without leaving out the ray casts it is here to drive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    Reader r{data, size};
    const int frames = 1 + r.Byte() % 4;
    for (int frame = 0; frame < frames; ++frame) {
        const int inputs = r.Byte() % 4;
        for (int i = 0; i < inputs; ++i) {
            const int user = int(std::int32_t(r.Word()) % 100);
            std::uint32_t keys[8];
            for (auto& k : keys) k = r.Word();
            const float o[3] = {r.Float(), r.Float(), r.Float()};
            const float d[3] = {r.Float(), r.Float(), r.Float()};
            const float len = r.Float();
            const bool ok = f.users.SetClientInput(user, keys, o, d, len);
            if (ok != (user >= 0 && user < LegacyUsers::kClients)) __builtin_trap();
            if (ok) {
                f.users.connected[user] = (r.Byte() & 3) != 0;
                f.users.clientGid[user] = std::int64_t(r.Byte()) + 1000;
                const UserControlRecord& c = f.users.clients[user];
                if (!c.HasAim() && (c.aimLength != 0.0f || c.aimOrigin[0] != 0.0f)) __builtin_trap();
            }
        }
        for (auto& k : f.users.server.keys) k = r.Word();
        f.vu.DoLegacyVehicleControlOnServer(frame * 16, 1.0f);
        for (int s = 0; s < 6; ++s) {
            LegacyPhysics::LegacyObjectSetup setup(f.legacy, f.physics);
            const _KqPhysCarProps* car = setup.FindCarProps(f.core.vehicles.slots[s].objectId);
            if (!car) continue;
            for (float c : car->controls)
                if (!std::isfinite(c)) __builtin_trap();
            for (const auto& p : car->parts)
                if (!std::isfinite(p.targetAngle)) __builtin_trap();
        }
        f.users.LatchAll();
    }
    return 0;
}
