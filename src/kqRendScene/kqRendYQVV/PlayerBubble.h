#pragma once
// Player LOD priority bubbles: up to eight capsules around a player, each asking for a
// render-atom cell size. The record's bytes are what a client sends and a server keeps.

#include "kqRendScene/kqRendYQVV/OBox.h"

#include "kq_t/Geometry.h"

#include <cstdint>

namespace LodPriorityBubbleSystem {

struct PlayerBubble {
    static constexpr int kMaxShapes = 8;

    struct Shape {
        Capsule capsule;          // world, DC units
        yq::Vec3f velocity;       // metres per second
        yq::Vec3f damped;         // damped together with the velocity
        float damping = 0.5f;     // per second
        float detailSize = 0.0f;  // the render-atom cell size (DC) the shape asks for
        float zero = 0.0f;
    };

    std::int64_t timeUs = 0;
    std::int32_t count = 0;
    Shape shapes[kMaxShapes];  // ascending detail size

    // The index the shape got (behind shapes of equal detail size), or -1 with a
    // warning when the bubble is full.
    int AddShape(const Capsule& capsule, const yq::Vec3f& velocity, float detailSize);
    // The first shape whose capsule touches the box, or -1.
    int FindShape(const OBox& box) const noexcept;
    void Clear() noexcept { count = 0; }
};

static_assert(sizeof(PlayerBubble::Shape) == 68);
static_assert(sizeof(PlayerBubble) == 560);

}  // namespace LodPriorityBubbleSystem

namespace YQRendVolume {

// The local player's bubble with the flag word and valid flag the world scene keeps.
struct PlayerBubbleHolder {
    std::uint32_t flags = 0;
    std::uint8_t valid = 0;
    LodPriorityBubbleSystem::PlayerBubble bubble;
};

void ResetPlayerBubble(PlayerBubbleHolder& holder) noexcept;
// Adds the shape with velocity 0 (the player's motion reaches the server with the next
// bubble); sets the valid flag on success.
int AddPlayerBubbleShape(PlayerBubbleHolder& holder, const Capsule& shape, const yq::Vec3f& velocity,
                         float detailSize);

}  // namespace YQRendVolume
