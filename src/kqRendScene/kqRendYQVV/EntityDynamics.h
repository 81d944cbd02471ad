#pragma once
// Records a server's renderer streams about its entities (info, transforms, dynamics)
// and what a client keeps to show a moving entity between records: the newest and
// previous dynamics records, the extrapolated pose and the arrival statistics.

#include "kqRendScene/RAtomRenderResources.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kqRendScene/kqRendYQVV/LightOccluders.h"

#include "kq_t/TTransform.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace YQRendVolume {

static_assert(std::endian::native == std::endian::little, "wire records are copied as little-endian memory");

// The pose of a physics-driven entity at a server time with its velocities; the same
// 168 bytes travel on the wire. Positions in DC units, velocities in m/s and rad/s,
// times in microseconds.
struct DynamicsRecord {
    static constexpr std::uint32_t kValid = 1u << 0;
    static constexpr std::uint32_t kOwnEntity = 1u << 1;
    static constexpr std::uint32_t kMoving = 1u << 2;
    static constexpr std::uint32_t kHasCom = 1u << 3;
    static constexpr std::uint32_t kPunchThrough = 1u << 4;

    std::uint32_t flags = 0;
    std::uint32_t zero = 0;
    std::int64_t stateTime = 0;
    std::int64_t serverFrameTime[2] = {0, 0};  // not read by a client
    std::int64_t timeCorrection = 0;
    float velocityFactor = 0.0f;
    float field44 = 1.0f;  // copied into the extrapolated state
    std::int64_t physicsTime = 0;
    std::int64_t receiveTime = 0;
    float centerOfMass[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float angularVelocity[3] = {0, 0, 0};
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::uint32_t tail = 0;

    // Every float (velocity factor, the field at 44, centre, velocities, matrix) finite
    // and the state and physics times within 2^60 us of zero.
    bool IsFinite() const noexcept;
};
static_assert(sizeof(DynamicsRecord) == 168);
static_assert(offsetof(DynamicsRecord, velocityFactor) == 40 && offsetof(DynamicsRecord, physicsTime) == 48 &&
              offsetof(DynamicsRecord, centerOfMass) == 64 && offsetof(DynamicsRecord, matrix) == 100 &&
              offsetof(DynamicsRecord, tail) == 164);

// The pose a client shows for a moving entity, recomputed every frame.
struct ExtrapolatedState {
    std::int32_t entityIndex = -1;
    std::uint8_t valid = 0;
    std::int64_t time = -1;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float comCorrection[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float angularVelocity[3] = {0, 0, 0};
    float velocityFactor = 1.0f;
    std::int64_t restBlendStart = -1;
    float restBlend = 0.0f;
    float blendDuration = 0.05f;
    float blendProgress = 1.0f;
    float displacement[3] = {0, 0, 0};
    float previousMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float timeScale = 1.0f;
    std::int64_t stateTime = -1;
    std::int64_t timeCorrection = -1;
    std::int64_t sinceReceive = -1;
    float elapsed = -1.0f;
    float field252 = 1.0f;
};

// Wire records of the entity messages (little-endian).
constexpr std::size_t kEntityInfoBytes = 64;
constexpr std::size_t kMaxEntityInfosPerMessage = 621;
constexpr std::size_t kEntityTransfBytes = 76;
constexpr std::size_t kMaxEntityTransfsPerMessage = 523;
constexpr std::size_t kEntityDynamicsBytes = 176;
constexpr std::size_t kMaxEntityDynamicsPerMessage = 225;

// A light occluder as it travels (20 bytes): integer midpoint, direction bytes (x 126),
// radius and length in tenths of a metre.
struct PackedLightOccluder {
    std::int32_t mid[3] = {0, 0, 0};
    std::int8_t dir[3] = {0, 0, 0};
    std::int8_t radius = 0;
    std::uint8_t length = 0;
    std::uint8_t zero[3] = {0, 0, 0};
};
static_assert(sizeof(PackedLightOccluder) == 20);
PackedLightOccluder PackLightOccluder(const LightOccluder& o) noexcept;
LightOccluder UnpackLightOccluder(const PackedLightOccluder& p) noexcept;

// What a client's receiver builds from one present entity info record.
struct ReceivedEntityInfo {
    std::uint8_t flags = 0;  // bit 0 global visibility, bit 1 static geometry, bits 2-5 prediction
    std::uint8_t sdpOffset = 13;
    std::uint8_t rootNodeSdp = 0;
    std::int8_t detailDelta20 = 0;
    std::uint32_t colorTint = 0;
    std::int8_t nodeMSdpFinest = 0;
    std::int8_t nodeMSdpCoarsest = 0;
    AABBi aabb;
    PackedLightOccluder packedLightOccluder;
    std::uint32_t serverSourceIndex = 0;
    std::uint32_t serverEntityIndex = 0;
};

// One 64-byte entity record: `present` false makes a removal (only the index counts).
void EncodeEntityInfo(const ReceivedEntityInfo& info, bool present, std::uint8_t out[kEntityInfoBytes]) noexcept;
// False for a removal record (only `serverEntityIndex` is filled then).
bool DecodeEntityInfo(const std::uint8_t in[kEntityInfoBytes], ReceivedEntityInfo& info) noexcept;

// The wire values of the two quantised properties.
std::int8_t DetailDeltaToWire(float d) noexcept;
std::uint8_t PredictionCfToWire(float p) noexcept;

void EncodeEntityTransform(std::uint32_t entity, const TTransform& t, std::uint8_t out[kEntityTransfBytes]) noexcept;
void DecodeEntityTransform(const std::uint8_t in[kEntityTransfBytes], std::uint32_t& entity, TTransform& t) noexcept;
void EncodeEntityDynamics(std::uint32_t entity, const DynamicsRecord& r, std::uint8_t out[kEntityDynamicsBytes]) noexcept;
void DecodeEntityDynamics(const std::uint8_t in[kEntityDynamicsBytes], std::uint32_t& entity, DynamicsRecord& r) noexcept;

// Arrival statistics of dynamics records: 50 windows of 20 ms plus a total, and a
// summary weighted toward the last second.
class ClientDynamicsRecordSync {
public:
    static constexpr int kWindows = 50;
    using Record = StatsWindow;
    struct Summary {
        bool valid = false;
        std::int64_t frame = INT64_MIN;
        std::int64_t count = 0;
        std::int64_t meanMinOffset = 0, meanMaxOffset = 0;
        Record newest;
    };

    void AddEntry(std::int64_t frame, std::int64_t time, std::int64_t offset) noexcept;
    void Summarise(std::int64_t frame, std::int64_t time) noexcept;
    void Reset() noexcept { *this = ClientDynamicsRecordSync{}; }

    const Record& Window(int i) const noexcept { return windows_[i]; }
    const Record& Total() const noexcept { return total_; }
    int Current() const noexcept { return current_; }
    const Summary& GetSummary() const noexcept { return summary_; }

private:
    Record windows_[kWindows];
    Record total_;
    int current_ = -1;
    Summary summary_;
    std::int64_t lastSummaryFrame_ = INT64_MIN;
};

}  // namespace YQRendVolume
