/*
 * Keeps a player's capsules sorted by the cell size they ask for and looks up which one touches a
 * box. The holder functions wrap this: a reset empties the bubble, then shapes are added one by
 * one, and the valid flag is raised once one is accepted.
 */
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"

#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

namespace LodPriorityBubbleSystem {

int PlayerBubble::AddShape(const Capsule& capsule, const yq::Vec3f& velocity, float detailSize) {
    if (count >= kMaxShapes || count < 0) {
        YQ_LOG_WARN(
            "LodPriorityBubbleSystem::PlayerBubble::AddShape: Too many bubbles already - did you forget to reset "
            "bubble?");
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Warning: LodPriorityBubbleSystem::PlayerBubble::AddShape: Too many bubbles already - did you "
                     "forget to reset bubble?\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    // Steps past equal sizes too, so among 64, 128, 128, 256 a new 128 gets index 3.
    int k = 0;
    while (k < count && !(shapes[k].detailSize > detailSize)) ++k;
    // Moves from the end down so that no shape is overwritten before it is copied; the full check
    // above guarantees the extra slot.
    for (int i = count; i > k; --i) shapes[i] = shapes[i - 1];
    Shape& s = shapes[k];
    s = Shape{};
    s.capsule = capsule;
    s.velocity = velocity;
    s.damped = yq::Vec3f(0.0f, 0.0f, 0.0f);
    s.damping = 0.5f;
    s.detailSize = detailSize;
    s.zero = 0.0f;
    ++count;
    return k;
}

// Because shapes are sorted ascending, the first hit is the one with the smallest detail size.
int PlayerBubble::FindShape(const OBox& box) const noexcept {
    // A stored count comes from a peer: only the eight slots there are count.
    const int n = count < 0 ? 0 : (count > kMaxShapes ? kMaxShapes : count);
    for (int i = 0; i < n; ++i)
        if (CapsuleOBoxOverlap(shapes[i].capsule, box)) return i;
    return -1;
}

}  // namespace LodPriorityBubbleSystem

namespace YQRendVolume {

void ResetPlayerBubble(PlayerBubbleHolder& holder) noexcept {
    holder.flags = 1;
    holder.bubble.Clear();
}

int AddPlayerBubbleShape(PlayerBubbleHolder& holder, const Capsule& shape, const yq::Vec3f& velocity,
                         float detailSize) {
    const int r = holder.bubble.AddShape(shape, velocity, detailSize);
    // A refused shape leaves the flag as it was.
    if (r >= 0) holder.valid = 1;
    return r;
}

}  // namespace YQRendVolume
