#pragma once
// Object thumbnails: pictures of one scene object alone, rendered by this process
// into a small supersampled target, read back and written as a PNG or JPEG file.
// One job runs at a time (it takes over the frame loop's rendering for its warm-up
// frames); further requests wait in request order. The job state is plain data of
// the frame loop: the update phase and the replay that captures never run at the
// same time while a job runs (its frames are not deferred for overlap).

#include "Core/File/FilePath.h"
#include "Core/Guid.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yq {
class Asset;
}
namespace yq::scene {
class Object;
class Scene;
}
namespace yq::render {
class Backend;
}

namespace yq::studio {

class ReadbackPort;
struct ReadbackPicture;

struct ObjectThumbnailJob {
    std::uint64_t readbackHandle = 0; // colour-target readback in flight; 0 = none
    double requestTime = 0;           // application time of the readback request
    std::uint64_t requestEpoch = 0;   // the client's render epoch then (0 without a client)
    bool active = false;
    std::int32_t warmupFrames = 0;
    double busySince = 0; // since when the back end reports pending work; 0 = not waiting
    std::int32_t entityId = -1;
    std::int32_t width = 512;
    std::int32_t height = 512;
    std::int32_t renderWidth = 512;
    std::int32_t renderHeight = 512;
    Colorf bgColor{0, 0, 0, 0};
    bool jpg = false;
    std::string name;
    bool hasCamera = false;
    TVector3<float> camPos{0, 0, 0};
    TVector3<float> camRot{0, 0, 0}; // Euler angles, degrees
    bool hasFocus = false;
    TVector3<float> focus{0, 0, 0};
    float radius = 1.0f;
    bool hasDirection = false;
    TVector3<float> direction{0, 0, 1}; // from the target towards the camera
    TVector3<float> up{0, 1, 0};
    std::string outputFolder; // empty: the default thumbnail folder
    std::shared_ptr<Asset> asset;
    scene::Scene* scene = nullptr;
    std::weak_ptr<scene::Object> tempObject; // the materialised asset, removed with the job
    Guid assetId;
    Mat4f view = Mat4f::Identity(); // camera to world
    Mat4f projection = Mat4f::Identity();
};

// The running job and the waiting list (the process context holds one).
struct ObjectThumbnails {
    ObjectThumbnailJob active;
    std::vector<ObjectThumbnailJob> waiting;
    bool Running() const { return active.active; }
};

// A script's request options, each present only when given with the right type.
struct ObjectThumbnailOptions {
    std::optional<float> sizeX; // "size": a number gives both sides
    std::optional<float> sizeY;
    std::optional<Colorf> bgColor;
    std::optional<bool> jpg;
    std::optional<std::string> name;
    std::optional<std::int64_t> warmupFrames;
    std::optional<TVector3<float>> camPos;
    std::optional<TVector3<float>> camRot;
    std::optional<TVector3<float>> focus;
    std::optional<float> radius;
};

// The largest side a thumbnail file or its rendered target may have.
constexpr std::int32_t kMaxThumbnailSide = 8192;

// "thumb <local time>", the name of a request without one.
std::string DefaultThumbnailName(std::time_t now);
// Whether a script's "name" option names a file in the thumbnail folder and nothing
// else: no '/', '\\', "..", ':' or control characters (empty: the default name).
bool IsPlainThumbnailName(std::string_view name);
// The supersampling factor of a file size: 4096 / the larger side, within 1..4.
std::int32_t ThumbnailSupersampling(std::int32_t width, std::int32_t height);
// The supersampling factor of a file size whose rendered target may not exceed
// `maxSide` on either side: at most the factor above, at least 1.
std::int32_t ThumbnailSupersampling(std::int32_t width, std::int32_t height, std::int32_t maxSide);
// A request's job for `entityId` with the options applied (20 warm-up frames
// unless given; the render size supersampled). No side of the file or of the
// rendered target exceeds `maxSide` (held to 1..kMaxThumbnailSide).
ObjectThumbnailJob MakeObjectThumbnailJob(std::int32_t entityId, const ObjectThumbnailOptions& options,
                                          std::time_t now, std::int32_t maxSide = kMaxThumbnailSide);
// The default thumbnail folder under the app-data folder.
FilePath DefaultThumbnailFolder(const FilePath& appDataPath);
// The file the job writes: its folder (backslashes as slashes) and name with ".jpg"
// or ".png".
FilePath ThumbnailFilePath(const ObjectThumbnailJob& job, const FilePath& defaultFolder, std::time_t now);

// Starts the job, or queues it behind the running one.
void SubmitObjectThumbnail(ObjectThumbnails& state, ObjectThumbnailJob job);
// Ends the running job (its readback released through `port` when given) and
// starts the next waiting one.
void FinishObjectThumbnail(ObjectThumbnails& state, ReadbackPort* port);

// A framing sphere in metres.
struct ThumbnailSphere {
    TVector3<float> centre{0, 0, 0};
    float radius = 0;
};
// The job's camera (`view`, `projection`) from its explicit camera, its focus or
// the entity's sphere (none: false, the camera unchanged).
bool ComputeThumbnailCamera(ObjectThumbnailJob& job, const std::optional<ThumbnailSphere>& entitySphere);

// The per-frame step of the update phase: cancels a capture whose client scene was
// reset, then frames the job. `entitySphere` answers an entity's sphere (or none);
// `clientEpoch` is the client's render epoch, none without a client.
// A job that still holds an asset is materialised first (`entityOf` as in
// `ThumbnailWorld`; none: the object's own entity id), unless `sceneAlive` says its
// scene is no longer one of the process's (the job ends).
void UpdateObjectThumbnail(ObjectThumbnails& state, ReadbackPort* port, std::optional<std::uint64_t> clientEpoch,
                           const std::function<std::optional<ThumbnailSphere>(std::int32_t)>& entitySphere,
                           const std::function<std::int32_t(const scene::Object&)>& entityOf = {},
                           const std::function<bool(const scene::Scene*)>& sceneAlive = {});

// What materialising an asset needs of the world: the voxel entity an object got
// (default: its own entity id) and an entity's measured sphere (none: unknown).
struct ThumbnailWorld {
    std::function<std::int32_t(const scene::Object&)> entityOf;
    std::function<std::optional<ThumbnailSphere>(std::int32_t)> entitySphere;
};

// The name of the temporary object an asset thumbnail renders.
inline constexpr const char* kAssetThumbnailObjectName = "Asset Thumbnail Temp";
// The folder of an asset source that holds asset thumbnails.
inline constexpr const char* kAssetThumbnailFolder = ".yq-thumbnails";

// Puts the job's asset into its scene as the temporary object and frames it; takes
// the asset out of the job, so it runs once. False (logged, the object removed) when
// there is nothing to render.
bool MaterializeAssetThumbnail(ObjectThumbnailJob& job, const ThumbnailWorld& world = {});

// Whether the back end still works on uploads (`pendingWork`), for at most 20 s
// from `waitStart` (0: not waiting yet; set to `now` then, reset when idle).
bool IsBackendBusyFor(bool pendingWork, double& waitStart, double now);
// The same for a back end's own answer (`Backend::HasPendingWork`); no back end
// is never busy.
bool IsBackendBusy(render::Backend* backend, double& waitStart, double now);

// The frame replay's step after presenting a thumbnail frame: counts the warm-up
// down (held at 3 or more while `backendBusy` says so for the job's `busySince`)
// and captures when it has run out. `save` writes a finished picture.
struct ThumbnailCaptureInputs {
    std::function<bool(double& waitStart)> backendBusy; // unset: never busy
    double now = 0;
    std::uint64_t clientEpoch = 0;
};
void StepObjectThumbnailCapture(ObjectThumbnails& state, ReadbackPort& port, const ThumbnailCaptureInputs& in,
                                const std::function<void(const ObjectThumbnailJob&, const ReadbackPicture&)>& save);

// Encodes and writes a finished picture for the job; the path written, or empty
// after a logged failure. Texture descriptors for files inside asset sources are
// not made by this build (logged).
FilePath SaveObjectThumbnailRT(const ObjectThumbnailJob& job, const ReadbackPicture& picture,
                               const FilePath& defaultFolder);

// The assets a server announces to its clients after the job's file was written
// at `written`: the pictured asset, the picture and its texture, those that exist
// (none for a job without an asset id or a failed save).
std::vector<Guid> ThumbnailAnnouncement(const ObjectThumbnailJob& job, const FilePath& written);

} // namespace yq::studio

struct lua_State;

namespace yq::studio {

// What a script's request needs of the program.
struct ThumbnailRequestHost {
    bool rendererAvailable = false; // a back end other than Null
    FilePath appDataPath;
    ObjectThumbnails* state = nullptr;
    // The largest texture side of the back end: no thumbnail renders past it.
    std::int32_t maxTextureSide = kMaxThumbnailSide;
    // The renderer's entity of an object's voxel entity id (a client's objects carry
    // the server's ids); unset: the same id. Negative: the renderer has none.
    std::function<std::int32_t(std::int32_t)> rendererEntity;
};

// A script's request (the client's and the server's CaptureObjectThumbnail): the
// target at `targetIndex` (an Object, or nil for the first outlined voxel object
// under the scene's root), the options table at `optionsIndex` (absent or nil: no
// options). The path the file will have, or "" after a logged refusal. Option
// reads index the table normally, so a raising metatable raises here.
std::string LuaRequestObjectThumbnail(lua_State* L, scene::Scene* scene, int targetIndex, int optionsIndex,
                                      const ThumbnailRequestHost& host);
// A server script's asset thumbnail (MakeThumbnailForAsset): the scene, the asset at
// `assetIndex` (an Asset or AssetLink) and the options table at `optionsIndex`
// ("dir", "up", "fromObject"). The path the file will have, or "" after a logged
// refusal; nothing is queued then.
std::string LuaMakeAssetThumbnail(lua_State* L, scene::Scene* scene, int assetIndex, int optionsIndex,
                                  const ThumbnailRequestHost& host);

// The options of the table at `index` (each read only when of the right type).
ObjectThumbnailOptions ReadObjectThumbnailOptions(lua_State* L, int index);

} // namespace yq::studio
