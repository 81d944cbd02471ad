#pragma once
// The stored forms of the scene types whose records are complete (the object, 600, the
// scene, 609, the camera, 701, and the transform, 702), installed into their type-registry records after the
// application has claimed them. A value of such a type in a YQAny is a shared handle;
// reading makes a new default object and reads into it.

namespace yq::scene {

void InstallSceneRecordForms();

} // namespace yq::scene
