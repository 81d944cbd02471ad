#pragma once
// The carve filter of the physics interactions: impacts that may carve the terrain wait
// in the edit-op array; after each physics update the filter limits how often and how
// many edits run, drops records whose object is gone, keeps the strongest and moves each
// carve point into the surface by a depth from the object's size and the impact.

#include <cstdint>
#include <vector>

struct _KqPhysWorld;

namespace yq {
struct ScopeTimeGuardRateLimit;
}

struct _KqPhysStepInteractionRec {
    std::int32_t kind;
    std::int32_t objectId;
    float point[3];      // carve point, voxel units
    float direction[3];  // impact direction
    std::int32_t sub[8]; // the collision code's own sub-records
    float key;           // impact strength
};

struct KqPhysCarveFilter {
    float mIntervalBetweenEditsS = 0.1f;
    std::int32_t mMaxEditsToExecPerInterval = 1;
    std::int32_t spare = 0;
    bool mCanExecEdits = false;
    std::int64_t lastEditStampUs = -1;
    std::int32_t spare2 = 0;
    float mPhysImpulseCarveDepthCf = 1.0f;
    float carveDy10cm = 0.0f, carveDy1m = 0.0f, carveDy10m = 0.0f;
    float carveFreq10cm = 20.0f, carveFreq1m = 20.0f, carveFreq10m = 20.0f;
    float carveFreq = 30.0f;
    bool carveByVehicles = false;
    bool spareFlag = true;
    float spareValue = 0.25f;
    std::vector<_KqPhysStepInteractionRec> mInteractionArray;
    std::vector<_KqPhysStepInteractionRec> mEditOpInteractionArray;
    bool debugPrints = false;
    bool debugLogs = false;
};

namespace KqPhysExecuteStep::Interactions {
// The filter over the world's edit-op array at `stampS` (seconds).
// The whole call is an execution-time anomaly scope of 1 ms.
void FilterInteractionsForCarveOps(_KqPhysWorld& w, double stampS);
// The scope's rate limit, shared by every call (tests start it afresh).
yq::ScopeTimeGuardRateLimit& FilterAnomalyRateLimit();
} // namespace KqPhysExecuteStep::Interactions
