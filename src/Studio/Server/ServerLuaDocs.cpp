// The documentation record of the server's script class: what the annotation file
// lists for "Server" in every registration pass, client or server.

#include "Studio/Server/Server.h"

namespace yq::studio {

// Builds the list of documentation records that describes the server's script interface to people
// and editors. The records are plain data: nothing here binds, calls or checks a script function,
// so the compiler will not notice when a name, parameter or description drifts from the real
// binding. Whoever changes a function's signature or behaviour has to change its record by hand.
// The vector is built anew on each call, holds no shared state and keeps the order written below,
// so callers may alter their copy freely.
std::vector<LuaDocFunction> ServerDocFunctions() {
    // Each record reads: function name, parameters as "name : type", return types, description,
    // and a flag that is false throughout this list. Empty braces stand for no parameters or no
    // results, so {"GetClients", {}, {"int[]"}, ...} takes nothing and returns one array. A
    // trailing "?" on a type marks a value that may be nil or left out. Long descriptions are
    // adjacent literals that the compiler joins without adding anything: "helloAnswered = "
    // followed by "boolean" gives "helloAnswered = boolean". Each piece therefore needs its own
    // space at the break, and no comma may stand between pieces.
    return {
        {"GetClients",
         {},
         {"int[]"},
         "Returns a list of client IDs.",
         false},
        {"GetAssetSyncStatus",
         {"clientID : int"},
         {"table?"},
         "Server-to-client asset sync state of a client (Dev Tools' Assets Sync window): { helloAnswered = "
         "boolean, assets = { {id, path, source, type, size, state, highPrio, position, progress, age}, ... } "
         "}. state is 'queued' (position = place in the send queue), 'sending' (progress 0..1), 'sent', "
         "'registered' (the client confirmed registering it) or 'up to date' (offered at connect, the client "
         "already had it); age = seconds since a sent asset finished. nil for an unknown client.",
         false},
        {"IsVRClient",
         {"clientID : int"},
         {"boolean"},
         "Checks if the client is a VR client.",
         false},
        {"DisconnectClient",
         {"clientID : int"},
         {},
         "Disconnects the specified client.",
         false},
        {"LuaReset",
         {},
         {},
         "Resets the Lua state.",
         false},
        {"GetLuaResetsSkipped",
         {},
         {"int"},
         "How many times a saved .lua change skipped the Lua reset because no changed script had run in the "
         "current Lua state.",
         false},
        {"GetSceneLoadCount",
         {},
         {"int"},
         "How many scene loads this server has started: 1 after the boot load, plus one per Server:OpenScene, "
         "New Scene or scene reload. A script's Start runs again after both a scene load and a .lua hot "
         "reload; compare this with a value kept in Config temp storage to tell them apart.",
         false},
        {"GetLuaResetSkippedAt",
         {},
         {"number"},
         "Time.appTime of the last skipped Lua reset (0 when none).",
         false},
        {"InsertPrefab",
         {"prefab : Asset", "newName : string?", "setSave : boolean?"},
         {"Object"},
         "Inserts a prefab into the scene. Specify newName to give the inserted prefab a different name, "
         "otherwise it will keep the name stored in the prefab asset. setSave specifies whether the inserted "
         "prefab object should be set to save or not.",
         false},
        {"MakePrefab",
         {"fromObject : Object"},
         {"Asset"},
         "Creates a prefab from specified object, returns prefab asset.",
         false},
        {"UpdatePrefab",
         {"obj : Object"},
         {"boolean"},
         "Saves the current state of a prefab object back to its prefab file on disk.",
         false},
        {"GetInsertPrefabStats",
         {},
         {"table"},
         "Returns statistics about the last inserted prefab.",
         false},
        {"PreloadVDRsForPrefab",
         {"prefab : Asset", "count : int"},
         {},
         "Preloads VDRs for the specified prefab asset. Errors when prefab is not a Prefab asset.",
         false},
        {"SaveScene",
         {},
         {},
         "Saves the current scene: voxel objects, the terrain and the object hierarchy. The terrain is always "
         "written to 'Voxels/Terrain/<sceneName> Terrain.kq', named after the scene file being written "
         "(InitScene.yqScene -> 'Voxels/Terrain/InitScene Terrain.kq'), so a scene and its terrain stay one "
         "pair - a scene loaded from a shared terrain asset gets its own copy here on the first save rather "
         "than writing back into it. In a play session (current scene = PlayScene.yqScene) the save is "
         "redirected into the scene the session was made from, recorded as the play asset's name - hierarchy "
         "and terrain both land there, and the play session stays current so play continues; "
         "PlayScene.yqScene itself keeps whatever the last SaveToPlayScene wrote.",
         false},
        {"SaveSceneHierarchy",
         {},
         {},
         "Saves the scene hierarchy.",
         false},
        {"AutoSaveScene",
         {},
         {},
         "Writes the scene hierarchy to <tessary>/Scenes/AutoSave.yqScene (overwriting) as a crash-recovery "
         "copy. The current scene file is not touched and does not change, and the unsaved-changes state "
         "(IsHierarchyDirty) is left as it was - this is not a save.",
         false},
        {"IsHierarchyDirty",
         {},
         {"boolean"},
         "True when the scene hierarchy changed since the last load or save - i.e. the object graph or its "
         "serialized properties have unsaved changes. Exact in both directions: an edit that is undone back "
         "to the original state reports false, unlike a change counter. Covers the OBJECT GRAPH only; voxel "
         "content has its own signals (see VoxelData.isSaved). Fast in-memory binary compare against the last "
         "load/save snapshot - still call it on demand or on a poll interval, not per frame.",
         false},
        {"ReportHierarchyDirty",
         {},
         {"string"},
         "Diagnostic companion to IsHierarchyDirty: names exactly which persisted objects "
         "changed/appeared/vanished since the last load/save baseline, one 'changed|added|removed: <path>' "
         "line each ('clean' when nothing did). Use it to find out WHAT makes the scene report unsaved "
         "changes.",
         false},
        {"SaveSceneAs",
         {"name : string"},
         {"boolean"},
         "Writes the scene to Scenes/<name>.yqScene in the tessary folder (name is normalized with "
         "MakeNameValid) and makes it the current scene file - subsequent SaveScene calls overwrite it. "
         "Returns success.",
         false},
        {"SaveSceneAsFileExists",
         {"name : string"},
         {"boolean"},
         "True when Scenes/<name>.yqScene already exists. Shares SaveSceneAs' path resolution, for overwrite "
         "pre-flight checks.",
         false},
        {"SaveToPlayScene",
         {"enterSession : boolean"},
         {"boolean"},
         "Saves the world as the play session and switches to it: the terrain to 'Voxels/Terrain/PlayScene "
         "Terrain.kq' and the scene to <tessary>/Scenes/PlayScene.yqScene (both overwriting, created on first "
         "use), the static VoxelData left linked to the play terrain, and PlayScene.yqScene adopted as the "
         "current scene - so work continues IN the play session, on its own terrain copy, leaving the scene "
         "it came from untouched. That scene is remembered as the play asset's display name (its "
         "tessary-relative path without the extension, e.g. 'Scenes/Level 2'), which is where a later "
         "SaveScene pushes the session back to. Pass enterSession = false for a pure snapshot: the same two "
         "files are written and the same source name recorded, but the current scene file, the terrain link, "
         "the terrain dirty flag and the hierarchy dirty baseline are all left exactly as they were "
         "(crash-recovery / idle autosave use). Returns success.",
         false},
        {"NewScene",
         {"name : string", "terrain : Asset?"},
         {"boolean"},
         "Starts a new scene file: writes the hierarchy to Scenes/<name>.yqScene (name normalized with "
         "MakeNameValid), registers it and makes it the current scene file. The content written is the "
         "CURRENT hierarchy, a placeholder - the New Scene flow overwrites it with the wiped scene right "
         "after. 'terrain' is REQUIRED but may be nil: a VoxelFile asset is loaded as the static volume, nil "
         "CLEARS it; either way the result is written to 'Voxels/Terrain/<name> Terrain.kq' and the static "
         "VoxelData is linked to THAT copy, so the new scene always owns its terrain file and editing it "
         "never writes back into the asset it came from. Returns success; a terrain failure aborts before the "
         "current scene file is retargeted.",
         false},
        {"OpenScene",
         {"sceneAsset : Asset"},
         {"boolean"},
         "Makes the given Scene (.yqScene) asset the current scene file (subsequent saves overwrite it) and "
         "schedules a scene reload over it (deferred, ends in a full Lua reset). Errors when the argument is "
         "not a Scene asset; returns false when its file is missing.",
         false},
        {"DeleteTessaryAsset",
         {"asset : Asset"},
         {"boolean"},
         "Deletes the asset's file and its .zma sidecar from disk and unregisters the asset. Refuses any "
         "asset outside the tessary folder (common/cloud assets are shared content). Irreversible - there is "
         "no recycle bin and no undo, so confirm with the user first. Errors when the argument is not an "
         "asset. Returns success.",
         false},
        {"GetCurrentScene",
         {},
         {"Asset"},
         "The Scene asset the loaded scene came from (the startup scene file - Scenes/InitScene.yqScene, else "
         "any scene asset found in the tessary, else a freshly created Scenes/InitScene.yqScene - or the "
         "picked/named file after Open Scene / Save Scene As). Nil only while no scene file exists. Read the "
         "display name from asset.name.",
         false},
        {"ReloadScene",
         {},
         {},
         "Reloads the current scene.",
         false},
        {"ResizeTerrain",
         {"potDelta : int"},
         {},
         "Scales the terrain (static volume) in place by a power of two: potDelta 1 doubles its size, -1 "
         "halves it. Voxel count stays the same, only the voxel size changes, so scaling up coarsens the "
         "resolution. Scaling down is clamped so terminal LOD voxels never get too small (a warning is logged "
         "and nothing happens when the whole request is clamped away). The result is unsaved - use the "
         "terrain Save to keep it.",
         false},
        {"ResetSceneToInitState",
         {"reloadTerrain : bool?"},
         {},
         "Resets the scene to its initial state. Reloads terrain if specified, true by default.",
         false},
        {"BackupTessary",
         {},
         {},
         "Creates a backup of the current tessary.",
         false},
        {"GetMemoryUsage",
         {},
         {"int"},
         "Server process resident memory, in MB. Compare against GetMemoryLimit() for headroom.",
         false},
        {"GetMemoryLimit",
         {},
         {"int?"},
         "Memory ceiling this server may use, in MB: the cgroup limit when one bounds the process "
         "(containers), otherwise the host's physical RAM. Returns nil when a memory cgroup exists but its "
         "limit cannot be read - reporting host RAM there would over-report the budget by an order of "
         "magnitude on a shared host. Read it rather than assuming a fixed size; the limit can change between "
         "deployments.",
         false},
        {"GetErrors",
         {},
         {"table"},
         "Returns a list of errors.",
         false},
        {"GetMaxConnections",
         {},
         {"int"},
         "Returns the maximum number of connections.",
         false},
        {"HttpPost",
         {"url : string", "headers : table", "data : string", "onResponse : fun(success : boolean, response : string, statusCode : integer)"},
         {},
         "Performs an HTTP POST request.",
         false},
        {"HttpGet",
         {"url : string", "headers : table", "onResponse : fun(success : boolean, response : string, statusCode : integer)"},
         {},
         "Performs an HTTP GET request.",
         false},
        {"HttpDownload",
         {"url : string", "headers : table", "destPathInTessary : string", "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)"},
         {},
         "Downloads a file via HTTP into the tessary folder at the given relative path (a name collision gets "
         "an incremented filename) and registers it as an asset, provided to the callback on success.",
         false},
        {"TrackAnalytics",
         {"name : string", "properties : table", "clientID : int?"},
         {},
         "Queues a zd-platform analytics event. Omit clientID for a server-scoped event; when provided, the "
         "server resolves it to the connection's verified platform presenceId (a just-disconnected client "
         "still resolves for a short grace window, so disconnect-time stats aren't lost; a clientID gone "
         "longer than that raises an error).",
         false},
        {"GetPing",
         {"clientID : int"},
         {"int"},
         "Returns the ping for the specified client.",
         false},
        {"GetSceneSendQueueMax",
         {},
         {"int"},
         "Returns the deepest scene-stream send queue across all clients (messages waiting for the network "
         "send thread). A sustained value above ~2 means the link cannot keep up with what the server "
         "produces.",
         false},
        {"MakeUrlForAsset",
         {"asset : Asset", "eventUpdate : fun(progress : number)", "eventFinish : fun(success : boolean, url : string)"},
         {},
         "Generates a URL for the specified asset's file. Uploads a sanitized-named copy; the asset's own "
         "file is never renamed.",
         false},
        {"CaptureObjectThumbnail",
         {"target : Object", "opts : table?"},
         {"string"},
         "Captures a thumbnail of a single object (no UI, sky or other objects) with this process' renderer "
         "into AppData/Studio/Screenshots and returns the file path ('' on error, e.g. headless server). "
         "target: Object, or nil for the selected voxel object. opts: size (Vec2|number, default 512), "
         "bgColor (Color, default transparent), jpg (bool, default false = png), name (string, default "
         "datetime), camPos+camRot (Vec3, explicit camera), focus+radius (Vec3+number, exact auto-framing "
         "bounds in meters, e.g. from vd:GetAABounds()), warmupFrames (int).",
         false},
        {"MakeThumbnailForAsset",
         {"asset : Asset", "opts : table?"},
         {"string"},
         "Renders a 128px transparent PNG thumbnail of the asset into '<asset source "
         "folder>/.yq-thumbnails/<asset id>.png' via the object-thumbnail capture. VoxelFile assets only (for "
         "now): a temporary object holding the asset's voxel data is created and destroyed around the "
         "capture. Requests are queued if another thumbnail is already running. opts: dir + up (Vec3) "
         "override the default front-left view; fromObject (Object) captures that object's LIVE voxel content "
         "(its entity) instead of materializing the asset's file content - use it when the thumbnail should "
         "include unsaved edits, and pass dir/up in WORLD space then (without fromObject they are "
         "OBJECT-LOCAL, the asset renders unrotated at the origin - convert with objRot:GetInversed(); see "
         "ED.MakeThumbnail, which handles both). Returns the target file path ('' on error, e.g. headless "
         "server or unsupported type).",
         false},
        {"GetStreamingStats",
         {},
         {"table"},
         "Returns streaming statistics.",
         false},
        {"GetVolumeDbInfo",
         {},
         {"table"},
         "Returns content stats of the volume DB collections (common/atlas/impex plotter heads): per pen, per "
         "layer descriptor BT counts and approximate sizes.",
         false},
        {"GetVolumeDbStats",
         {},
         {"table"},
         "Returns per collection volume DB memory usage info (loads, block counts, BT/Elm sizes) and "
         "performance counters (page hits/misses/evicts, disk read/write durations, accessors).",
         false},
        {"GetMainDispatcherStats",
         {},
         {"table"},
         "Returns main dispatcher statistics.",
         false},
        {"GetCollectionPreferredLoad",
         {"collectionId : number"},
         {"int"},
         "Gets the preferred load for a collection.",
         false},
        {"SetCollectionPreferredLoad",
         {"collectionId : number", "preferredLoad : int"},
         {},
         "Sets the preferred load for a collection.",
         false},
        {"GenTestVoxelScene",
         {},
         {},
         "Generates a test voxel scene.",
         false},
        {"GenTestVoxelScene2",
         {},
         {},
         "Generates a second test voxel scene.",
         false},
        {"GenTestVoxelScene3",
         {},
         {},
         "Generates a third test voxel scene.",
         false},
        {"MakeVoxelScene",
         {"maxZ : int", "maxY : int", "maxX : int", "patternSize : int"},
         {},
         "Creates a voxel scene.",
         false},
        {"RebuildLODsBrightnessMethod",
         {"minPos : Vec3i?", "maxPos : Vec3i?"},
         {},
         "Rebuilds LODs using the brightness method for a specified region.",
         false},
        {"RebuildLODsGradientMethod",
         {"minPos : Vec3i?", "maxPos : Vec3i?"},
         {"boolean"},
         "Rebuilds LODs using the gradient method for a specified region.",
         false},
        {"ShowAllNormalsPerVoxel",
         {"lodI : int"},
         {"boolean"},
         "Displays all normals per voxel.",
         false},
        {"ShowAllNormalsPerBT",
         {"lodI : int"},
         {"boolean"},
         "Displays all normals per brick type.",
         false},
        {"PBRTranscodeToPBR0Ver1",
         {},
         {},
         "Transcodes PBR materials to PBR0 version 1.",
         false},
    };
}

} // namespace yq::studio
