#pragma once
// What the world scene knows of a voxel entity for pictures of it: the sphere that
// frames it and its pose, as object thumbnails and framed captures read them.

#include "Studio/App/McpCapture.h"
#include "Studio/App/ObjectThumbnails.h"

#include <cstdint>
#include <optional>

namespace yq::studio {

class FirstScene;

// The framing sphere of a voxel entity in metres: the centre of the box of what it
// holds placed by the entity's transform, half the box's diagonal scaled the same way.
// The box is the stream's own bounds for an entity of a stream file, else the
// entity's content box, else its root node's box (a power-of-two cell, coarser than
// the content). None without such an entity.
std::optional<ThumbnailSphere> EntitySphere(FirstScene* scene, std::int32_t id);

// A voxel entity as framing reads it: its measured sphere and its pose with the
// translation in metres (the entity transform works in voxels; the linear part is the
// same in both units). A client maps the server's entity id to its own first.
std::optional<EntityFraming> EntityFramingOf(FirstScene* scene, std::int32_t id, bool clientSide);

} // namespace yq::studio
