/*
 * Measures a voxel entity for pictures of it, converting voxel units to metres. EntityFramingOf
 * first settles which id is valid in this scene, then asks EntitySphere for the volume and the
 * scene for the pose. The two answers are independent, so either can be missing from the result.
 */
#include "Studio/App/EntityFraming.h"

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

namespace yq::studio {

std::optional<ThumbnailSphere> EntitySphere(FirstScene* scene, std::int32_t id) {
    VArezedObject* object = scene ? scene->GetRenderObject() : nullptr;
    if (!object || id < 0)
        return std::nullopt;
    const YQRendVolume::_Entity* entity = object->renderer.GetEntity(id);
    if (!entity)
        return std::nullopt;
    const YQRendVolume::_Source* source =
        entity->sourceIndex >= 0 ? object->renderer.GetSource(entity->sourceIndex) : nullptr;
    const bool stream = source && source->coderIndex >= 0 && !source->streamInfo.AABBDC.IsEmpty();
    // The first usable box wins, in this order. The root box is taken without an emptiness test,
    // which is why the min/max check follows.
    const auto& box = stream                           ? source->streamInfo.AABBDC
                      : !entity->aabb.IsEmpty()       ? entity->aabb
                      : !entity->contentBox.IsEmpty() ? entity->contentBox
                                                      : entity->rootAabb;
    if (box.min[0] > box.max[0] || box.min[1] > box.max[1] || box.min[2] > box.max[2])
        return std::nullopt;
    const Vec3f lo(float(box.min[0]), float(box.min[1]), float(box.min[2]));
    const Vec3f hi(float(box.max[0]), float(box.max[1]), float(box.max[2]));
    const Vec3f centre = entity->entityTransform.TransformPointRelative((lo + hi) * 0.5f, Vec3i(0, 0, 0));
    // Transformed as a direction, so the translation stays out of the radius. Under an identity
    // transform a box from 0 to 8192 on each axis gives centre 0.5, 0.5, 0.5 and radius 0.866.
    const Vec3f half = entity->entityTransform.TransformDirection((hi - lo) * 0.5f);
    constexpr float kMetresPerVoxel = 1.0f / 8192.0f;
    return ThumbnailSphere{centre * kMetresPerVoxel, half.Length() * kMetresPerVoxel};
}

std::optional<EntityFraming> EntityFramingOf(FirstScene* scene, std::int32_t id, bool clientSide) {
    if (!scene || id < 0)
        return std::nullopt;
    const std::int32_t local = clientSide ? scene->TranslateServerEntityId(id) : id;
    // A negative result from the translation means there is no local entity to frame.
    if (local < 0)
        return std::nullopt;
    EntityFraming framing;
    if (const std::optional<ThumbnailSphere> sphere = EntitySphere(scene, local)) {
        framing.hasVolume = true;
        framing.centre = sphere->centre;
        framing.radius = sphere->radius;
    }
    Mat4f pose;
    if (scene->GetEntityTransform(local, pose)) {
        constexpr float kMetresPerVoxel = 1.0f / 8192.0f;
        pose.GetTranslation() = pose.GetTranslation() * kMetresPerVoxel;
        framing.poseValid = true;
        framing.pose = pose;
        // Read from the X axis alone, so it describes the whole entity only when the scale is
        // uniform.
        framing.scale = pose.GetXAxis().Length();
    }
    return framing;
}

} // namespace yq::studio
