#pragma once
// The physics step: KqPhysRunStep advances the world from the stamp it reached to the
// target in frames of fixed steps of the step domains; each step runs the spring stage
// and hands every object of the step's domain to its class step function.

#include "kqPhys/KqPhysWorld.h"

#include <cstdint>

// What a class step function gets.
struct _KqPhysStepCtx {
    _KqPhysStepper* stepper = nullptr;
    _KqPhysStepRec* step = nullptr;
    _KqPhysDomain* domain = nullptr;  // the step's domain record (clamped)
    std::int32_t objectId = -1;
    void* object = nullptr;            // the legacy object
    void* further[4] = {};
    KqPhysKineticProps* kinetic = nullptr;
    _KqPhysClass* cls = nullptr;
    _KqPhysWorld* world = nullptr;
    std::int64_t zeroed[4] = {};
    std::int32_t ids[4] = {-1, -1, -1, -1};
    std::int64_t mode = 3;
    std::int32_t result = 0;
};

struct _KqPhysStepStatCounter {
    std::int64_t frameNumber = -1;
    std::int64_t elapsedUs = -1;
    std::int64_t visited = 0;
    std::int64_t sleeping = 0;
};

// Always 0. Runs nothing while the stepper has no configured range.
std::int32_t KqPhysRunStep(_KqPhysWorld& w, std::int32_t frameNumber, std::int64_t targetStamp, std::int64_t userArg);
std::int32_t KqPhysRunStep(std::int32_t frameNumber, std::int64_t targetStamp, std::int64_t userArg);

// One object in one step: 0, -1 (no kinetic props) or the class step function's result.
std::int32_t _KqPhysRunStep(_KqPhysWorld& w, _KqPhysStepRec& step, std::int32_t objectId,
                            _KqPhysStepStatCounter& stat);

// The stamp text of the timer report: S,M,U (F).
std::string KqPhysStampText(std::int64_t stamp);
