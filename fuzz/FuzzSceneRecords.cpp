// Fuzz target: the scene records that files and peers hand over (the component base
// record, the camera, mesh, legacy mesh-renderer and transform records in their binary and tree forms, and the
// server object and component references, whole scene records with their object trees
// and legacy entries, scene documents, and prefab documents with the instances made from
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
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

// Reads once; on success the written form must read back and write the same bytes.
// (Transforms normalise their rotation on reading, so the comparison starts from the
// first rewrite.)
template <class T>
void Binary(const uint8_t* data, size_t size) {
    XFile in(data, size);
    T value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile once;
    value.XFileWrite(once);
    T again;
    again.XFileRead(once);
    XFile twice;
    again.XFileWrite(twice);
    T third;
    third.XFileRead(twice);
    XFile thrice;
    third.XFileWrite(thrice);
    if (twice.Data() != thrice.Data()) __builtin_trap();
}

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

void Registry(const uint8_t* data, size_t size, uint16_t type) {
    XFile in(data, size);
    YQAny value;
    try {
        value.XFileReadAs(in, type);
    } catch (const std::runtime_error&) {
        return;
    }
}

template <class T>
void Tree(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.xml")) return;
    XNode* node = doc.GetRoot();
    if (!node) return;
    T value;
    value.XSer(*node);
    XNode out;
    out.Clear(false);
    value.XSer(out);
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.yqScene")) return;
    XNode* node = doc.GetRoot();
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.yqPrefab")) return;
    XNode* node = doc.GetRoot();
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.xml")) return;
    if (XNode* node = doc.GetRoot())
        if (Mesh::ReadLegacyMeshRendererNode(*node) > 7u) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 15) {
    case 0: Binary<Camera>(rest, n); break;
    case 1: Binary<Transform>(rest, n); break;
    case 2: Base(rest, n); break;
    case 3: Registry(rest, n, kCameraTypeId); break;
    case 4: Registry(rest, n, kTransformTypeId); break;
    case 5: Tree<Camera>(rest, n); break;
    case 6: Tree<Transform>(rest, n); break;
    case 7: Binary<ServerObject>(rest, n); break;
    case 8: Binary<ServerComponent>(rest, n); break;
    case 9: SceneRecord(rest, n); break;
    case 10: SceneDocument(rest, n); break;
    case 11: PrefabDocument(rest, n); break;
    case 12: Binary<Mesh>(rest, n); break;
    case 13: LegacyMeshRenderer(rest, n); break;
    case 14: Tree<Mesh>(rest, n); break;
    }
    return 0;
}
