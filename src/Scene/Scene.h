#pragma once
// Scene: one tree of objects under a root, with the registries that find any object or
// component by its id, the mesh spatial index and the view the scene writes.
//
// Index:
//   construction              default (type registry: no root, no index, no log) and
//                             full (name, Lua state, dispatcher, scheduler, view,
//                             static-voxel flag, command line)
//   registries                Register/Unregister{Object,Component}Uid, GetObjectById,
//                             CheckObjsAndComponentsReg (logs only)
//   creating and destroying   SetupRootObject, CreateObject, Add{Camera,...},
//                             DestroyObject, ForceDestroyAllObjects, ClearObjectsById,
//                             Reset, DestroyUnsavedObjects
//   moves                     MoveObject, MoveObjectAfter/Before, MoveObjectToFront
//   component hooks           AttachMesh, AttachRigidBody, RefreshComponentActivation,
//                             MarkMeshDirty, OnCameraChanged, GetActiveCamera
//
// Registry faults never throw: each is logged at error level and the registry stays as
// it was. Nothing here locks: the scene runs on the thread of the update phase.

#include "Core/File/FilePath.h"
#include "Core/Guid.h"
#include "Core/Projection.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/XFile.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/SkyRenderPass.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace yq {
struct MemoryReport;
class Asset;
class AssetLinkSet;
class XNode;
class LuaState;
class Dispatcher;
class AsyncCallScheduler;
class CommandLine;
} // namespace yq

namespace yq::studio {
class FirstScene;
} // namespace yq::studio

namespace yq::render {
class Material;
class PreRender;
} // namespace yq::render

namespace yq::scene {

class Object;
class Component;
class Camera;
class Mesh;
class Script;
class RigidBody;
class VoxelData;
class VoxelDataResource;
class MeshOctree;
struct StaticBatch;

// One draw of a scene render call: an individual mesh or a static batch.
struct SceneDrawRecord {
    render::Material* material = nullptr;
    std::uint16_t key1 = 0;
    std::uint16_t key2 = 0;
    Mesh* mesh = nullptr;
    StaticBatch* batch = nullptr;
    std::uint32_t count = 0; // elements drawn
};
class PhysSimEvent;
class Prefab;
class VoxelWorld;
struct SceneMemoryStats;

using LegacyMeasurement = DebugLegacyCodeMemLeakDetector::Measurement;
using LegacyClassRec = DebugLegacyCodeMemLeakDetector::Measurement::ClassRec;

// The view a scene writes its main camera's pose into and reads the projection from.
struct SceneView {
    TVector3<float> position{0.0f, 0.0f, 0.0f};
    Quatf rotation{};
    Projection projection;
};

// The registries' hash of a uid: lo XOR (hi + golden + (lo << 6) + (lo >> 2)).
struct SceneUidHash {
    std::size_t operator()(const Guid& g) const noexcept {
        const std::uint64_t lo = g.first, hi = g.second;
        return static_cast<std::size_t>(lo ^ (hi + 0x9e3779b97f4a7c15ull + (lo << 6) + (lo >> 2)));
    }
};

class Scene {
public:
    using ObjectPtr = std::shared_ptr<Object>;
    using ComponentPtr = std::shared_ptr<Component>;

    Scene();
    Scene(const std::string& name, LuaState* luaState, Dispatcher* updateDispatcher, AsyncCallScheduler* scheduler,
          SceneView* view, bool staticVoxelEnabled, CommandLine* commandLine);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    virtual ~Scene();

    // The frame phases (ScenePhases.cpp): each walks the scripts in update order on its
    // own copy of the list, skipping destroyed ones, and ends by refreshing the view.
    virtual void OnUpdate();
    virtual void FixedUpdate();
    // Returns the seconds of the "Scene::Update" timer.
    virtual double Update();
    virtual void LateUpdate();
    // Active scripts of the tree (children entered only when their own flag is set, the
    // root always), stably ordered by ascending priority. Fills `out` (cleared first) so
    // a caller may keep its storage from frame to frame.
    void GetScriptsInUpdateOrder(std::vector<std::shared_ptr<Script>>& out);
    std::vector<std::shared_ptr<Script>> GetScriptsInUpdateOrder();
    void FlushInvalidatedMeshes();
    virtual void OnComponentAttached(Object* /*object*/) {}
    // The update's voxel stage: `SyncVoxelEntities`.
    virtual void UpdateVoxelSystem();
    // Hands every dynamic voxel object that has an entity to the voxel world
    // (`VoxelWorld::SyncEntity`), so the entity follows its object; nothing without a
    // voxel world.
    void SyncVoxelEntities();
    virtual void UpdateVoxelSystemLate() {}
    virtual void OnCommonCollectionReload() {}
    // Called before static voxel data is loaded into the common collection.
    virtual void OnCommonCollectionPreReload() {}

    // ---- registries -------------------------------------------------------------
    void RegisterObjectUid(const Guid& uid, const ObjectPtr& object);
    void RegisterComponentUid(const ComponentPtr& component);
    void UnregisterObjectUid(const Guid& uid, const ObjectPtr& object);
    void UnregisterComponentUid(const ComponentPtr& component);
    Object* GetObjectById(const Guid& uid) const;
    ObjectPtr GetObjectSharedById(const Guid& uid) const;
    Component* GetComponentById(const Guid& uid) const;
    void CheckObjsAndComponentsReg();
    std::size_t GetObjectCount() const;
    // The most objects scripts may bring the scene to by creating and cloning (the
    // scene's own loads and the engine's creations are not bounded by it).
    static constexpr std::size_t kDefaultScriptObjectLimit = std::size_t{1} << 20;
    // The error of a script call given another scene's object where one of this scene's
    // is needed.
    static constexpr const char* kObjectNotInScene = "Object is not in this scene.";
    std::size_t GetScriptObjectLimit() const { return mScriptObjectLimit; }
    void SetScriptObjectLimit(std::size_t limit) { mScriptObjectLimit = limit; }
    std::size_t GetComponentCount() const;
    const std::set<std::shared_ptr<VoxelData>>& GetVoxelDataComponents() const { return mVoxelDataComponents; }

    // ---- root, creation, destruction --------------------------------------------
    const ObjectPtr& GetRoot() const { return mRoot; }
    void SetupRootObject();
    ObjectPtr CreateObject(Object* parent, const std::string& name);
    std::shared_ptr<Camera> AddCamera(Object* object);
    std::shared_ptr<Mesh> AddMesh(Object* object);
    std::shared_ptr<Script> AddScript(Object* object);
    std::shared_ptr<RigidBody> AddRigidBody(Object* object);
    std::shared_ptr<VoxelData> AddVoxelData(Object* object);
    bool CreateTransform(Object* object);
    void LinkChild(const ObjectPtr& child, const ObjectPtr& parent);
    void DestroyObject(Object* object);
    void DestroyObjectComponentsAndChildren(Object* object);
    void DestroyAllObjects();
    // One component off its object with the clean-up its kind needs (spatial index,
    // entity id, withdrawal from clients); false for a null, released or unowned
    // component, changing nothing.
    bool RemoveComponent(const ComponentPtr& component);
    bool RemoveMesh(const std::shared_ptr<Mesh>& mesh);
    bool RemoveRigidBody(const std::shared_ptr<RigidBody>& body);
    bool RemoveScript(const std::shared_ptr<Script>& script);
    bool RemoveVoxelData(const std::shared_ptr<VoxelData>& voxelData);
    bool ForceDestroyAllObjects();
    void ClearObjectsById(bool setupRoot);
    void Reset();
    // Before the Lua state closes for a reload: objects not saved with the scene go
    // (unless preserved, or the editor tools when kept), and every script left is
    // detached and unloaded, so the next compile runs its file in the new state.
    void DestroyUnsavedObjects(bool keepEditorTools);
    // A copy through the object's record, bound here with fresh ids; empty for a null
    // or destroyed object.
    ObjectPtr CloneObject(Object* object, Object* newParent, const std::string& name, bool save, bool init);
    // A "Scene" asset's document replaces the tree; false (with a fresh root) when the
    // asset is not one or its document cannot be read.
    bool LoadFromAsset(const std::shared_ptr<Asset>& asset);

    // ---- stored forms (SceneFiles.cpp) --------------------------------------------
    // The document: "Scene" > "Objects" (or a top-level "Objects") under "korvane".
    void XSer(XNode& node);
    // The record: u16 609, u16 1, the root object's record.
    void XFileWrite(XFile& out, bool onlySaved);
    // Throws the XFile texts on malformed data, keeping a fresh root with what was read.
    void XFileRead(XFile& in);
    // Writes a temporary file beside the target and renames it over the target, so a
    // failed save leaves the previous file whole. False on any failure (logged).
    bool SaveToFile(const std::string& path, bool markClean);

    // ---- change tracking ----------------------------------------------------------
    bool IsHierarchyDirty();
    void TakeCleanSnapshot();
    std::string ReportHierarchyDirty();

    // Lua-facing: "Nil Object passed.", "Object is destroyed already.", "Object is
    // being destroyed." as runtime errors; else DestroyObject.
    void LuaDestroyObject(const ObjectPtr& object);

    // ---- moves ------------------------------------------------------------------
    bool MoveObject(Object* object, Object* newParent);
    bool MoveObjectAfter(Object* object, Object* sibling);
    bool MoveObjectBefore(Object* object, Object* sibling);
    bool MoveObjectToFront(Object* object);
    // The moves scripts call: argument checks with the texts scripts see (runtime
    // errors), then the moves above. MoveObject keeps the world pose (a null parent is
    // the root); the sibling moves keep the local one.
    bool LuaMoveObject(const ObjectPtr& object, const ObjectPtr& newParent);
    bool LuaMoveObjectToRoot(const ObjectPtr& object);
    bool LuaMoveObjectAfter(const ObjectPtr& object, const ObjectPtr& sibling);
    bool LuaMoveObjectBefore(const ObjectPtr& object, const ObjectPtr& sibling);
    // Never raises; false also for a move to the current parent.
    bool CanMoveObject(const ObjectPtr& object, const ObjectPtr& newParent) const;

    // ---- prefab instances (ScenePrefabs.cpp) ----------------------------------------
    // A new object from a prefab asset under the root, with fresh ids and the asset as
    // its prefab link; named after the asset when `name` is empty. Empty for anything
    // but a prefab asset with content. The out values receive the seconds spent making
    // and starting the tree. Throws std::runtime_error when the instance would make the
    // tree deeper than kMaxObjectLevels.
    ObjectPtr InstantiatePrefab(const std::shared_ptr<Asset>& asset, const std::string& name, bool init, bool save,
                                double* instantiateSeconds = nullptr, double* initSeconds = nullptr);
    // Whether the prefab of an instance, reset in its place, keeps within those levels.
    bool PrefabFitsAt(const Object& object) const;
    // Server scenes only: the object's components and children are replaced by its
    // prefab's, with fresh ids; it keeps its name, local transform and place.
    bool ResetPrefab(Object* object);
    // Script forms: "Invalid object", "Object is being destroyed.", "Object is not a
    // prefab"; unpacking only cuts the prefab link.
    bool LuaResetPrefab(const ObjectPtr& object);
    void LuaUnpackPrefab(const ObjectPtr& object);

    // ---- component hooks --------------------------------------------------------
    bool AttachMesh(const std::shared_ptr<Mesh>& mesh);
    bool AttachRigidBody(const std::shared_ptr<RigidBody>& body);
    void RefreshComponentActivation(const ComponentPtr& component);
    bool CompileScript(const std::shared_ptr<Script>& script);
    bool AttachComponent(const ComponentPtr& component);
    // The component's own detach step; false for a null component.
    bool DetachComponent(const ComponentPtr& component);
    // A voxel data component joins the scene's voxel systems (a static one loads its
    // file first); nothing for a null, destroyed or attached one.
    void AttachVoxelData(const std::shared_ptr<VoxelData>& voxelData);
    // The object's voxel entity id is -1 again.
    static void ClearEntityId(Object* object);
    // Writes the object's id into its legacy voxel object; false for a missing, destroyed
    // or dying object, or one without a legacy voxel object.
    static bool SyncVoxelObjectUid(Object* object);
    // Every script of the tree, inactive subtrees included, after a Lua reload:
    // "Load Scripts" compiles them, "AttachAllScripts" attaches them.
    void LoadScripts();
    void AttachAllScripts();
    // After a tessary's scene is loaded: the tree's components join the scene's
    // systems, then its scripts compile, attach and (server) replicate.
    void InitRootObject();
    void MarkMeshDirty(Object* object);
    const std::vector<std::shared_ptr<Mesh>>& GetInvalidatedMeshes() const { return mInvalidatedMeshes; }
    void OnCameraChanged(Camera* camera);
    // The remembered camera, or the first camera depth-first below the root whose
    // object is active in the hierarchy.
    std::shared_ptr<Camera> GetActiveCamera();
    // The camera made active takes the viewport's aspect and its projection becomes the
    // view's: what a script set on it before (its field of view, near and far) holds.
    void SetActiveCamera(std::shared_ptr<Camera> camera);
    // The first camera below `object` (its own excluded), depth-first, on an object
    // active in the hierarchy.
    std::shared_ptr<Camera> FindFirstCamera(const Object* object) const;
    // Writes the active camera's world pose and projection (or the override's pose)
    // into the view.
    void UpdateView();

    // ---- view override and sky state ----------------------------------------------
    void SetViewOverride(bool on, const TVector3<float>& position, const TVector3<float>& eulerDeg);
    bool IsViewOverridden() const { return mViewOverride; }
    // When set, framing an object asks for its voxel content to be there (a camera
    // aimed at an object whose voxels are not loaded would show nothing of it).
    void SetContentCheck(bool on) { mContentCheck = on; }
    bool GetContentCheck() const { return mContentCheck; }
    const TVector3<float>& GetViewOverridePosition() const { return mViewOverridePosition; }
    bool IsSkyPending() const { return mSkyPending; }
    // A sky asset (type 915) becomes the scene's sky, the pass made when there is none;
    // false for anything else (nothing changes) or when the asset has no sky material.
    bool SetSkyAsset(const std::shared_ptr<Asset>& asset);
    void SetSkyEnabled(bool on);
    // A pass exists, is enabled and published its cube in its last frame.
    bool IsSkyReady() const;
    // The pass's published cube; empty without a pass.
    SkyOutput GetSkyOutput() const;
    // The pass gives up its asset and GPU resources but stays.
    void ReleaseSky();
    SkyRenderPass* GetSkyPass() const { return mSkyPass.get(); }
    void SetSkyOverride(const TVector4<float>& a, const TVector4<float>& b);
    void ClearSkyOverride() { mSkyOverride = false; }
    bool GetSkyParams(TVector4<float>& a, TVector4<float>& b, bool force) const;
    MeshOctree* GetSpatialIndex() const { return mSpatialIndex.get(); }

    // ---- rendering (SceneRender.cpp) -------------------------------------------------
    // Culls the meshes against view `viewIndex` of the frame being recorded, folds
    // static meshes into batches, records the draws in key and material order and sets
    // the "Scene Render/" statistics. A view index the frame lacks draws nothing.
    void RenderScene(render::PreRender& context, std::uint32_t viewIndex);
    // Counts a qualifying render call of the mesh and joins it to a batch from the 30th.
    bool TryAddToStaticBatch(Mesh& mesh);
    void RemoveFromStaticBatch(Mesh& mesh);
    void RebuildStaticBatch(render::PreRender& context, StaticBatch& batch);
    const std::vector<std::unique_ptr<StaticBatch>>& GetStaticBatches() const { return mStaticBatches; }
    // The draws of the last render call in recording order (valid until the next call;
    // the pointers it holds live as long as their meshes and batches).
    std::vector<SceneDrawRecord> GetRecordedDraws() const;

    // ---- services (SceneServices.cpp) -------------------------------------------------
    // The first static VoxelData below the root (inactive subtrees skipped, the root's
    // own excluded); null unless static voxels are enabled and a world scene is set.
    VoxelData* GetStaticVoxelData() const;
    // This build has no voxel database: always empty, with the reason in `error`.
    std::shared_ptr<void> OpenVoxelDatabase(const std::string& path, int mode, std::string* error = nullptr);
    void SetWorldScene(studio::FirstScene* world) { mWorldScene = world; }
    studio::FirstScene* GetWorldScene() const { return mWorldScene; }
    void SetTessaryFolder(const FilePath& folder);
    void SetTessaryFolders(const FilePath& folder, const FilePath& second);
    // The voxel world the scene's voxel components load into, save from and query
    // (not owned; the world scene outlives the scenes it serves).
    void SetVoxelWorld(VoxelWorld* world) { mVoxelWorld = world; }
    VoxelWorld* GetVoxelWorld() const { return mVoxelWorld; }
    // Set by the server around a Lua reload: the terrain keeps its content.
    bool IsReloading() const { return mReloading; }
    void SetReloading(bool on) { mReloading = on; }
    // The common collection's (terrain's) content version and its unsaved-changes mark.
    std::uint64_t GetCommonContentVersion() const { return mCommonContentVersion; }
    // Every writer of the terrain's voxels calls this once its edit is in: a new version,
    // and content that differs from the file until the next load of it.
    void NoteCommonCollectionEdit() {
        ++mCommonContentVersion;
        mCommonCollectionChanged = true;
    }
    bool IsCommonCollectionChanged() const { return mCommonCollectionChanged; }
    void SetCommonCollectionChanged(bool on) { mCommonCollectionChanged = on; }
    // Saving the terrain: this build has no voxel database to write from, so no asset
    // and "voxel DB not available in this build".
    std::shared_ptr<Asset> SaveStaticVoxelData(const std::string& path, bool overwrite, std::string& error);
    // Takes voxel data out of the running scene (only an attached, live one with an
    // object; false otherwise); an object without a rigid body gives up its entity id
    // first.
    bool DetachVoxelData(VoxelData& voxelData);
    const FilePath& GetTessaryFolder() const { return mTessaryFolder; }
    const FilePath& GetVoxelsFolder() const { return mVoxelsFolder; }
    const FilePath& GetSecondFolder() const { return mSecondFolder; }
    const std::string& GetTessaryFolderText() const { return mTessaryFolderText; }
    using CollisionEvents = std::vector<std::shared_ptr<PhysSimEvent>>;
    // The events of a body, or a shared empty list (the lookup adds no entry).
    const CollisionEvents& GetCollisionEventsA(std::int32_t bodyId) const;
    const CollisionEvents& GetCollisionEventsB(std::int32_t bodyId) const;
    std::map<std::int32_t, CollisionEvents>& CollisionEventsA() { return mCollisionEventsA; }
    std::map<std::int32_t, CollisionEvents>& CollisionEventsB() { return mCollisionEventsB; }
    void CollectAssetRefs(AssetLinkSet& links) const;
    // The scene of a Lua state's global "Scene": throws "requires scene" when there is
    // none (or it is no object), "invalid server scene" when it is another class or
    // holds nothing.
    static Scene* FromLuaState(lua_State* L);

    // Every camera of the tree takes the aspect ratio of the new size, and the view
    // the active camera's projection with it.
    void SetScreenSize(float width, float height);
    // The window's viewport, as the client hands it over at start and on every resize.
    void SetViewportSize(float width, float height) { SetScreenSize(width, height); }
    std::pair<float, float> GetScreenSize() const { return mScreenSize; }
    // Scripts are told that an asset has arrived.
    void OnAssetSynced(const Guid& id);
    // The sky pass is released and deleted; the next rendering makes the default again.
    void DropSkyPass();

    // The pool of voxel data resources kept ready for prefab instances, by the voxel
    // data asset they show. A preload request records how many instances of each asset
    // of a prefab are wanted and queues (newest first) the assets short of that; making
    // the instances is the pool owner's work.
    struct VdrPoolEntry {
        std::uint64_t wanted = 1;
        bool withRigidBody = false;
        std::vector<std::shared_ptr<VoxelDataResource>> instances;
    };
    // Server scenes only, and not with "disable-preloading" on the command line.
    void PreloadVDRsForPrefab(const std::shared_ptr<Asset>& prefab, std::uint64_t count);
    // The pool owner hands a resource it made for an asset to the pool (an entry is made
    // when the asset has none); nothing for an empty asset or resource.
    void AddPooledVDR(const std::shared_ptr<Asset>& asset, std::shared_ptr<VoxelDataResource> resource);
    const std::unordered_map<std::shared_ptr<Asset>, VdrPoolEntry>& GetVdrPool() const { return mVdrPool; }
    const std::vector<std::shared_ptr<Asset>>& GetPreloadQueue() const { return mPreloadQueue; }

    // ---- memory (SceneMemory.cpp) ------------------------------------------------------
    // One row of the legacy memory report: a pool, a geometry class or a buffer of the
    // older modules, or a counter (no record): the voxel renderer's live entities
    // ("Entity") and the legacy world's objects ("ZdObj2") close the list.
    struct LegacyMemoryRow {
        std::string name;
        std::optional<std::string> group;
        std::uint64_t count = 0;
        std::optional<LegacyClassRec> record;
    };
    // Adds the scene's entries: its objects and components ("Scene - Objects",
    // "Scene - <component type>"), "Scene - Mesh Storage", "Scene - Sys", "Scene - VDR
    // Pool" (with the pooled resources' own memory), "Memory YQ".
    void CollectMemoryUsage(MemoryReport& report) const;
    static std::vector<LegacyMemoryRow> CollectLegacyMemoryRows(const LegacyMeasurement& measurement);
    // Pushes the rows of a fresh measurement as a table (returns 1, the values pushed),
    // each with its difference from the baseline the last reset stored.
    int GetLogCounters(lua_State* L) const;
    // The counts of a fresh measurement become the baselines.
    void ResetLogCountersDif();

    // ---- state ------------------------------------------------------------------
    bool IsServerScene() const { return mIsServerScene; }
    bool IsStaticVoxelEnabled() const { return mStaticVoxelEnabled; }
    LuaState* GetLuaState() const { return mLuaState; }
    SceneView* GetView() const { return mView; }
    void SetProcessState(const std::string& text) { mProcessState = text; }
    std::string GetProcessState() const { return mProcessState; }

    static void LuaReg(lua_State* L);
    // Sets the global "Scene" of a state to the scene (nil for none), as the shared
    // reference scripts hold.
    static void SetLuaGlobal(lua_State* L, const std::shared_ptr<Scene>& scene);

    // Running per-script-name statistics of GetScriptsProfiling: averages smoothed over
    // about sixty calls and maxima of the update, late-update, fixed-update and RPC times.
    struct ScriptProfileStats {
        bool seen = false;
        double avg[4] = {0, 0, 0, 0};
        double max[4] = {0, 0, 0, 0};
    };
    // The Lua function: pushes the array (returns 1).
    int GetScriptsProfiling(lua_State* L);
    void SetProfileScriptsUpdate(bool value);

private:
    struct RootBinder;
    void DestroyObjectSteps(Object* object);
    // Checks, unlinks and tears down an object whose children and components are gone.
    void FinishObjectDestroy(Object* object);
    void RemoveObjectComponents(Object* object);
    bool LuaMoveObjectBeside(const ObjectPtr& object, const ObjectPtr& sibling, bool after);

    ObjectPtr mRoot;
    // The object and component registries (open-addressing maps kept out of this header).
    struct Registries;
    std::unique_ptr<Registries> mRegistries;
    std::set<std::shared_ptr<VoxelData>> mVoxelDataComponents;
    bool mIsServerScene = false;
    bool mStaticVoxelEnabled = false;
    LuaState* mLuaState = nullptr;
    // The running statistics of GetScriptsProfiling, by script name (the memory report
    // counts them too).
    std::map<std::string, ScriptProfileStats> mScriptProfiles;
    std::size_t mScriptObjectLimit = kDefaultScriptObjectLimit;
    // The active camera takes the viewport's aspect and gives the view its projection.
    void AdoptActiveCamera();
    SceneView* mView = nullptr;
    std::shared_ptr<Camera> mActiveCamera;
    SceneView mOwnView;
    bool mViewOverride = false;
    bool mContentCheck = false;
    TVector3<float> mViewOverridePosition{0.0f, 0.0f, 0.0f};
    TVector3<float> mViewOverrideEulerDeg{0.0f, 0.0f, 0.0f};
    std::vector<std::shared_ptr<Mesh>> mInvalidatedMeshes;
    std::unique_ptr<MeshOctree> mSpatialIndex;
    std::vector<std::unique_ptr<StaticBatch>> mStaticBatches;
    // The render call's draw items and their sorted order, kept to reuse their storage.
    std::vector<SceneDrawRecord> mDrawItems;
    std::vector<std::uint32_t> mDrawOrder;
    bool mSkyPending = true;
    bool mSkyOverride = false;
    TVector4<float> mSkyOverrideA{};
    TVector4<float> mSkyOverrideB{};
    std::unique_ptr<SkyRenderPass> mSkyPass;
    std::string mProcessState = "none";
    CommandLine* mCommandLine = nullptr;
    Dispatcher* mUpdateDispatcher = nullptr;
    AsyncCallScheduler* mAsyncScheduler = nullptr;
    std::uint32_t mAsyncSchedulerHandle = 0;
    XFile mCleanSnapshot;
    // The phases' script list and its collection buffer, kept to reuse their storage.
    std::vector<std::shared_ptr<Script>> mPhaseScripts;
    std::unordered_map<Guid, std::uint64_t, GuidHash> mBaselineHashes;
    studio::FirstScene* mWorldScene = nullptr;
    VoxelWorld* mVoxelWorld = nullptr;
    bool mReloading = false;
    std::uint64_t mCommonContentVersion = 0;
    bool mCommonCollectionChanged = false;
    FilePath mTessaryFolder;
    FilePath mVoxelsFolder;
    FilePath mSecondFolder;
    std::string mTessaryFolderText;
    std::map<std::int32_t, CollisionEvents> mCollisionEventsA;
    std::map<std::int32_t, CollisionEvents> mCollisionEventsB;
    std::pair<float, float> mScreenSize{1920.0f, 1080.0f};
    std::map<std::string, std::uint64_t> mLogCounterBaselines;
    std::unordered_map<std::shared_ptr<Asset>, VdrPoolEntry> mVdrPool;
    std::vector<std::shared_ptr<Asset>> mPreloadQueue;
};

class ServerSceneSettings;

// The server's scene: static voxels enabled, with the debug settings scripts reach
// through the server's "settings". The server's own is named "ServerScene", which makes
// it a server scene (IsServerScene); the default one the type registry makes has no
// name and stays off that mark.
class ServerScene : public Scene {
public:
    ServerScene();
    ServerScene(LuaState* luaState, Dispatcher* updateDispatcher, AsyncCallScheduler* scheduler, SceneView* view,
                CommandLine* commandLine);
    ~ServerScene() override;
    void OnCommonCollectionPreReload() override {}
    // Logs "ServerScene::OnCommonCollectionReload".
    void OnCommonCollectionReload() override;
    // Logs "RunVoxelServerBenchmark"; the benchmark has no body yet.
    void RunVoxelServerBenchmark();
    const std::shared_ptr<ServerSceneSettings>& GetSettings() const { return mSettings; }

    // Binds only in a server state.
    static void LuaReg(lua_State* L, bool server);

private:
    SceneView mServerView;
    std::shared_ptr<ServerSceneSettings> mSettings;
};

} // namespace yq::scene
