// Fuzz target: the scene records that files and peers hand over (the component base
// record, the camera, mesh, legacy mesh-renderer and transform records in their binary and tree forms, and the
// server object and component references, whole scene records with their object trees
// and legacy entries, the voxel data and rigid body records with the older voxel
// records, scene documents, and prefab documents with the instances made from
// them), read directly and through the program's
// type registration. Each either reads or is refused with its error; what reads writes
// and reads back to the same bytes.

#include "Core/ServerRefs.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"
#include "Studio/App/RegisterTypes.h"
#include "FuzzRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

void Base(const uint8_t* data, size_t size) {
    XFile in(data, size);
    Mesh m;
    try {
        m.XFileReadBase(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile once;
    m.XFileWriteBase(once);
    Mesh again;
    again.XFileReadBase(once);
    if (again.GetId() != m.GetId() || again.IsActive() != m.IsActive()) __builtin_trap();
}

// The older voxel records an object loader meets (707 "StaticVoxelData", 708
// "VoxelRenderer"): each reads or is refused with its error.
void LegacyVoxel(const uint8_t* data, size_t size, bool staticRecord) {
    XFile in(data, size);
    try {
        if (staticRecord) {
            VoxelData v;
            v.ReadLegacyStaticRecord(in);
            if (!v.IsStatic() || !v.PeekAssetLink().id.IsNil()) __builtin_trap();
        } else {
            VoxelData::ReadLegacyRendererRecord(in);
        }
    } catch (const std::runtime_error&) {
    }
}

// A scene record: it reads or throws; what was read is bound and registered, and a
// read scene writes a record that reads back to the same bytes.
void SceneRecord(const uint8_t* data, size_t size) {
    XFile in(data, size);
    Scene scene;
    try {
        scene.XFileRead(in);
    } catch (const std::runtime_error&) {
        if (!scene.GetRoot() || scene.GetObjectCount() != scene.GetRoot()->CountObjects()) __builtin_trap();
        return;
    }
    XFile once;
    scene.XFileWrite(once, false);
    Scene again;
    again.XFileRead(once);
    XFile twice;
    again.XFileWrite(twice, false);
    if (once.Data() != twice.Data()) __builtin_trap();
}

void SceneDocument(const uint8_t* data, size_t size) {
    XNode doc;
    XNode* node = fuzz::ParseDocument(doc, data, size, "fuzz.yqScene");
    if (!node) return;
    Scene scene;
    try {
        scene.XSer(*node);
    } catch (const std::runtime_error&) {
        return;
    }
    XNode out;
    out.Clear(false);
    scene.XSer(out);
}

// A prefab document: it reads or leaves the prefab empty; a prefab with content makes
// instances from its snapshot and takes them into a scene.
void PrefabDocument(const uint8_t* data, size_t size) {
    XNode doc;
    XNode* node = fuzz::ParseDocument(doc, data, size, "fuzz.yqPrefab");
    if (!node) return;
    Prefab prefab;
    prefab.XSer(*node);
    if (!prefab.HasContent()) return;
    Object::Ptr instance = prefab.Instantiate();
    if (!instance) __builtin_trap(); // the snapshot was written from what was read
    Scene scene("Fuzz", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    scene.GetRoot()->AdoptChild(instance);
    instance->SetScene(&scene, true);
    if (scene.GetObjectCount() != scene.GetRoot()->CountObjects()) __builtin_trap();
    XNode out;
    out.Clear(false);
    prefab.XSer(out);
    scene.ForceDestroyAllObjects();
}

// The legacy "MeshRenderer" record and node: they give flags or are refused.
void LegacyMeshRenderer(const uint8_t* data, size_t size) {
    XFile in(data, size);
    try {
        (void)Mesh::ReadLegacyMeshRendererRecord(in);
    } catch (const std::runtime_error&) {
    }
    XNode doc;
    if (XNode* node = fuzz::ParseDocument(doc, data, size))
        if (Mesh::ReadLegacyMeshRendererNode(*node) > 7u) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 22) {
    case 0: fuzz::BinaryRoundTrip<Camera>(rest, n, true); break;
    case 1: fuzz::BinaryRoundTrip<Transform>(rest, n, true); break;
    case 2: Base(rest, n); break;
    case 3: fuzz::RegistryRead(rest, n, kCameraTypeId); break;
    case 4: fuzz::RegistryRead(rest, n, kTransformTypeId); break;
    case 5: fuzz::TreeRead<Camera>(rest, n); break;
    case 6: fuzz::TreeRead<Transform>(rest, n); break;
    case 7: fuzz::BinaryRoundTrip<ServerObject>(rest, n, true); break;
    case 8: fuzz::BinaryRoundTrip<ServerComponent>(rest, n, true); break;
    case 9: SceneRecord(rest, n); break;
    case 10: SceneDocument(rest, n); break;
    case 11: PrefabDocument(rest, n); break;
    case 12: fuzz::BinaryRoundTrip<Mesh>(rest, n, true); break;
    case 13: LegacyMeshRenderer(rest, n); break;
    case 14: fuzz::TreeRead<Mesh>(rest, n); break;
    case 15: fuzz::BinaryRoundTrip<VoxelData>(rest, n, true); break;
    case 16: fuzz::BinaryRoundTrip<RigidBody>(rest, n, true); break;
    case 17: fuzz::TreeRead<VoxelData>(rest, n); break;
    case 18: fuzz::TreeRead<RigidBody>(rest, n); break;
    case 19: LegacyVoxel(rest, n, data[0] & 0x80); break;
    case 20: fuzz::RegistryRead(rest, n, kVoxelDataTypeId); break;
    case 21: fuzz::RegistryRead(rest, n, kRigidBodyTypeId); break;
    }
    return 0;
}
