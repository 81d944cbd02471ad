/*
 * Takes thumbnail jobs one at a time from a script's options to a written picture file. A
 * submitted job becomes the active one or joins the waiting list. In each frame the update step
 * puts a pending asset into its scene and sets the camera, while the capture step counts the
 * warm-up down, requests a readback, polls it in later frames and hands the picture to the save
 * callback. Success, failure and cancellation all end in FinishObjectThumbnail, which releases
 * what the job holds and moves the next waiting job into the active slot.
 */
#include "Studio/App/ObjectThumbnails.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/CameraView.h"
#include "Core/File/FileSystem.h"
#include "Core/Image/Image.h"
#include "Core/Projection.h"
#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/Backend.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/App/ScreenshotSlots.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace yq::studio {

namespace {

constexpr std::int32_t kRequestWarmupFrames = 20;
constexpr float kHalfAngle = 0.34906584f; // 20 degrees
// Keeps the camera distance above zero for a point-like or negative radius; otherwise the eye
// would fall on the centre and the view would have no direction.
constexpr float kMinFramedRadius = 0.05f;
constexpr float kDistanceMargin = 1.05f;
constexpr double kReadbackTimeout = 5.0;
// Seconds after which pending back-end work no longer holds the warm-up, so a back end that never
// goes idle cannot block the job forever.
constexpr double kBusyLimit = 20.0;
constexpr std::int32_t kBusyWarmupFrames = 3;
constexpr float kDegToRad = 0.017453292f;

// A side from a script's number: truncated, below 2 one pixel; a value that is not
// a finite number is no size, and no side exceeds the limit.
std::optional<std::int32_t> SideFrom(std::optional<float> v, std::int32_t maxSide) {
    // Tested before the conversion below, because casting NaN or infinity to an integer is
    // undefined.
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    if (*v < 2.0f)
        return 1;
    // The limit is applied while the value is still a float, so a huge number cannot overflow the
    // cast. With a limit of 8192, 300.7 gives 300 and 1e12 gives 8192.
    return std::int32_t(std::min(*v, float(maxSide)));
}

bool Finite(const TVector3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The asset's name while the job still holds the asset, and the file name once it is gone.
std::string DisplayName(const ObjectThumbnailJob& job) {
    if (job.asset)
        return job.asset->name;
    return job.name;
}

} // namespace

std::string DefaultThumbnailName(std::time_t now) { return fmt::format("thumb {:%Y-%m-%d %H-%M-%S}", fmt::localtime(now)); }

std::int32_t ThumbnailSupersampling(std::int32_t width, std::int32_t height) {
    // The 1 keeps the division defined for zero or negative sides. A larger side of 512 gives 8,
    // held to 4; 1500 gives 2; 5000 gives 0, raised to 1.
    const std::int32_t larger = std::max({width, height, 1});
    return std::clamp(4096 / larger, 1, 4);
}

std::int32_t ThumbnailSupersampling(std::int32_t width, std::int32_t height, std::int32_t maxSide) {
    // A 1000x500 file with maxSide 2048 could take factor 4 by its size, but 2048 / 1000 allows 2,
    // so it renders at 2000x1000. A file already larger than maxSide still gets 1, so callers must
    // limit the file size first.
    const std::int32_t larger = std::max({width, height, 1});
    return std::clamp(std::min(ThumbnailSupersampling(width, height), std::max(maxSide, 1) / larger), 1, 4);
}

ObjectThumbnailJob MakeObjectThumbnailJob(std::int32_t entityId, const ObjectThumbnailOptions& o, std::time_t now,
                                          std::int32_t maxSide) {
    maxSide = std::clamp(maxSide, 1, kMaxThumbnailSide);
    ObjectThumbnailJob job;
    job.entityId = entityId;
    job.warmupFrames = kRequestWarmupFrames;
    // A missing or non-finite size leaves the job's default side in place.
    if (const auto w = SideFrom(o.sizeX, maxSide))
        job.width = *w;
    // The width stands in only when no second side was given; a second side that is not finite
    // keeps the default height instead.
    if (const auto h = SideFrom(o.sizeY ? o.sizeY : o.sizeX, maxSide))
        job.height = *h;
    // The default size too stays within what the back end can render.
    job.width = std::min(job.width, maxSide);
    job.height = std::min(job.height, maxSide);
    if (o.bgColor)
        job.bgColor = *o.bgColor;
    if (o.jpg)
        job.jpg = *o.jpg;
    if (o.name)
        job.name = *o.name;
    // Clamped in 64 bits before narrowing, so a huge script number cannot wrap to a negative
    // count.
    if (o.warmupFrames)
        job.warmupFrames = std::int32_t(std::clamp<std::int64_t>(*o.warmupFrames, 0, 100000));
    // Position and rotation count only as a pair; one alone, or a non-finite component, leaves the
    // job to its focus or entity sphere.
    if (o.camPos && o.camRot && Finite(*o.camPos) && Finite(*o.camRot)) {
        job.hasCamera = true;
        job.camPos = *o.camPos;
        job.camRot = *o.camRot;
    }
    if (o.focus && o.radius && Finite(*o.focus) && std::isfinite(*o.radius)) {
        job.hasFocus = true;
        job.focus = *o.focus;
        job.radius = *o.radius;
    }
    // Fixed at request time, so a job that waits in the queue keeps the name it was given here
    // rather than one from the time of saving.
    if (job.name.empty())
        job.name = DefaultThumbnailName(now);
    // Computed from the limited sides, so the products below stay within maxSide: 512x512 with a
    // limit of 8192 renders at 2048x2048.
    const std::int32_t factor = ThumbnailSupersampling(job.width, job.height, maxSide);
    job.renderWidth = job.width * factor;
    job.renderHeight = job.height * factor;
    return job;
}

FilePath DefaultThumbnailFolder(const FilePath& appDataPath) { return appDataPath.JoinUTF8("Studio").JoinUTF8("Screenshots"); }

bool IsPlainThumbnailName(std::string_view name) {
    if (name.find("..") != std::string_view::npos)
        return false;
    // The cast matters where char is signed: the bytes of non-ASCII UTF-8 characters would
    // otherwise be negative, compare below 0x20 and be refused.
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

FilePath ThumbnailFilePath(const ObjectThumbnailJob& job, const FilePath& defaultFolder, std::time_t now) {
    FilePath folder = defaultFolder;
    // A job's own folder replaces the default one; it is not joined to it.
    if (!job.outputFolder.empty()) {
        std::string slashes = job.outputFolder;
        std::replace(slashes.begin(), slashes.end(), '\\', '/');
        folder = FilePath::FromUtf8(slashes);
    }
    const std::string name = job.name.empty() ? DefaultThumbnailName(now) : job.name;
    // The extension is appended, never swapped: the name "cat.png" with jpg set gives
    // "cat.png.jpg".
    return folder.JoinUTF8(name + (job.jpg ? ".jpg" : ".png"));
}

void SubmitObjectThumbnail(ObjectThumbnails& state, ObjectThumbnailJob job) {
    // Set before queueing too, so a waiting job counts as running as soon as FinishObjectThumbnail
    // moves it into the active slot.
    job.active = true;
    // Taken before the job is moved from, since the log lines below still need it.
    const std::string name = DisplayName(job);
    if (state.Running()) {
        state.waiting.push_back(std::move(job));
        YQ_LOG_INFO("Object thumbnail: queued '{}' ({} waiting)", name, state.waiting.size());
        return;
    }
    state.active = std::move(job);
    YQ_LOG_INFO("Object thumbnail: starting '{}'", name);
}

// Ends the active job in place. Callers hold references into state.active, which after this call
// may describe the next job, so they must return without touching the old one.
void FinishObjectThumbnail(ObjectThumbnails& state, ReadbackPort* port) {
    ObjectThumbnailJob& job = state.active;
    if (port && job.readbackHandle != 0)
        port->ReleaseReadback(job.readbackHandle);
    // Cleared even without a port, so the handle is not used again.
    job.readbackHandle = 0;
    job.asset.reset();
    // The materialised asset lives only as long as its job.
    // Through the object's own scene: the job's may have been replaced meanwhile.
    if (const std::shared_ptr<scene::Object> temp = job.tempObject.lock(); temp && temp->GetScene() && !temp->IsDestroyed())
        temp->GetScene()->DestroyObject(temp.get());
    job.tempObject.reset();
    job.active = false;
    YQ_LOG_INFO("Object thumbnail: finished '{}'", job.name);
    // With nothing waiting, the ended job's plain data stays in the slot, and only the cleared
    // active flag marks it as free.
    if (state.waiting.empty())
        return;
    state.active = std::move(state.waiting.front());
    state.waiting.erase(state.waiting.begin());
    YQ_LOG_INFO("Object thumbnail: starting queued '{}' ({} more waiting)", DisplayName(state.active),
                state.waiting.size());
}

bool ComputeThumbnailCamera(ObjectThumbnailJob& job, const std::optional<ThumbnailSphere>& entitySphere) {
    // Guards the division; a job without a height is treated as square.
    const float aspect = job.height < 1 ? 1.0f : float(job.width) / float(job.height);
    if (job.hasCamera) {
        // The angles turn as every other camera of the program turns them (the
        // first about Y, the second about X, the third about Z), so a script's
        // camera placed from a view it saw gives that view.
        const CameraView camera(job.camPos, job.camRot, Projection(0.05f, 2000.0f, 60.0f, aspect));
        job.view = camera.GetTransformMatrix();
        job.projection = camera.GetProjectionMatrix();
        return true;
    }
    TVector3<float> centre;
    float r = 0;
    if (job.hasFocus) {
        centre = job.focus;
        r = std::max(job.radius, kMinFramedRadius);
    } else if (entitySphere && Finite(entitySphere->centre) && std::isfinite(entitySphere->radius)) {
        centre = entitySphere->centre;
        r = std::max(entitySphere->radius, kMinFramedRadius);
    } else {
        return false;
    }
    // The picture keeps its 40 degree vertical field; across a portrait picture the
    // field is narrower, so the camera stands back far enough for the sphere to fit
    // that way too.
    float half = kHalfAngle;
    // For aspect 0.5 the half angle shrinks from 20 to about 10.3 degrees, which moves the camera
    // for a radius of 1 from about 3.07 to about 5.86 away.
    if (aspect < 1.0f)
        half = std::atan(std::tan(kHalfAngle) * aspect);
    // The sine, not the tangent, because the edge of the view touches the sphere's side rather
    // than the ends of its diameter.
    const float d = r / std::sin(half) * kDistanceMargin;
    TVector3<float> direction = job.direction;
    TVector3<float> up = job.up;
    // Without a usable direction the job's up vector is dropped as well, and the view is a fixed
    // one from slightly above.
    if (!job.hasDirection || !Finite(direction) || direction.Length() <= 0.0f) {
        direction = TVector3<float>(-0.5f, 0.35f, 1.0f).GetNormalized();
        up = TVector3<float>(0, 1, 0);
    } else {
        direction.Normalize();
    }
    if (!Finite(up) || up.Length() <= 0.0f)
        up = TVector3<float>(0, 1, 0);
    // LookAt needs an up vector that is not parallel to the view. Looking straight down with Y as
    // up switches to Z; in other near-parallel cases Y serves.
    if (std::fabs(direction.Dot(up.GetNormalized())) > 0.99f)
        up = std::fabs(direction.y) > 0.99f ? TVector3<float>(0, 0, 1) : TVector3<float>(0, 1, 0);
    const TVector3<float> eye = centre + direction * d;
    // Inverted because the job keeps its view as camera to world.
    job.view = Mat4f::LookAt(eye, centre, up).GetInverted();
    // The depth range surrounds the sphere with room to spare: radius 1 at distance 3.07 spans
    // about 1.07 to 7.07. The field of view is passed in degrees, here 40.
    job.projection =
        Projection(std::max(d - 2.0f * r, 0.01f), d + 4.0f * r, 2.0f * kHalfAngle / kDegToRad, aspect).GetMatrix();
    return true;
}

void UpdateObjectThumbnail(ObjectThumbnails& state, ReadbackPort* port, std::optional<std::uint64_t> clientEpoch,
                           const std::function<std::optional<ThumbnailSphere>(std::int32_t)>& entitySphere,
                           const std::function<std::int32_t(const scene::Object&)>& entityOf,
                           const std::function<bool(const scene::Scene*)>& sceneAlive) {
    ObjectThumbnailJob& job = state.active;
    // The epoch is recorded with the readback request, so a reset is noticed only while a readback
    // is in flight; a job still warming up carries on.
    if (job.active && job.readbackHandle != 0 && clientEpoch && *clientEpoch != job.requestEpoch) {
        YQ_LOG_INFO("Object thumbnail: cancelled on scene reset");
        FinishObjectThumbnail(state, port);
        return;
    }
    if (!state.Running())
        return;
    // A job whose scene is gone (replaced while it waited) has nothing to put its asset in.
    if (job.asset && sceneAlive && !sceneAlive(job.scene)) {
        YQ_LOG_ERROR("MakeThumbnailForAsset: the scene of '{}' is gone", job.asset->name);
        FinishObjectThumbnail(state, port);
        return;
    }
    // Success takes the asset out of the job, so later frames skip this step. On failure the next
    // waiting job becomes active and is framed from the next call on.
    if (job.asset && !MaterializeAssetThumbnail(job, ThumbnailWorld{entityOf, entitySphere})) {
        FinishObjectThumbnail(state, port);
        return;
    }
    if (job.hasCamera || job.hasFocus) {
        ComputeThumbnailCamera(job, std::nullopt);
        return;
    }
    // Asked again in each frame, so the camera follows an entity whose bounds change during the
    // warm-up, and the job ends if the entity disappears.
    const std::optional<ThumbnailSphere> sphere = entitySphere ? entitySphere(job.entityId) : std::nullopt;
    if (!sphere) {
        YQ_LOG_ERROR("Object thumbnail: entity {} not found", job.entityId);
        FinishObjectThumbnail(state, port);
        return;
    }
    ComputeThumbnailCamera(job, sphere);
}

bool IsBackendBusyFor(bool pendingWork, double& waitStart, double now) {
    // Going idle clears the start time, so a later wait gets the full limit again.
    if (!pendingWork) {
        waitStart = 0;
        return false;
    }
    if (waitStart == 0)
        waitStart = now;
    // A wait begun at 100 reports busy until 120. After that the start time is kept, so the answer
    // stays false until the back end has been idle once.
    return now - waitStart < kBusyLimit;
}

bool IsBackendBusy(render::Backend* backend, double& waitStart, double now) {
    return IsBackendBusyFor(backend && backend->HasPendingWork() != 0, waitStart, now);
}

void StepObjectThumbnailCapture(ObjectThumbnails& state, ReadbackPort& port, const ThumbnailCaptureInputs& in,
                                const std::function<void(const ObjectThumbnailJob&, const ReadbackPicture&)>& save) {
    ObjectThumbnailJob& job = state.active;
    if (!job.active)
        return;
    // Each busy frame lifts the counter to at least 3 and the step below takes one off, so at
    // least two more warm-up frames follow the last busy one before the capture.
    if (in.backendBusy && in.backendBusy(job.busySince))
        job.warmupFrames = std::max(job.warmupFrames, kBusyWarmupFrames);
    // With 20 warm-up frames and an idle back end, the first 20 calls only count and the 21st
    // requests the readback.
    if (job.warmupFrames >= 1) {
        --job.warmupFrames;
        return;
    }
    // The capture proper.
    if (job.readbackHandle != 0) {
        ReadbackPicture picture;
        if (port.TryReadback(job.readbackHandle, picture)) {
            // Released and zeroed here, so FinishObjectThumbnail does not release the handle a
            // second time.
            port.ReleaseReadback(job.readbackHandle);
            job.readbackHandle = 0;
            // Must run before the job is finished, because finishing may replace the job that the
            // callback reads.
            if (save)
                save(job, picture);
            FinishObjectThumbnail(state, &port);
            return;
        }
        // Still in flight and within the time limit: poll again in the next frame. A readback that
        // is no longer pending yet gave no picture ends the job at once.
        if (port.IsReadbackPending(job.readbackHandle) && in.now - job.requestTime < kReadbackTimeout)
            return;
        YQ_LOG_ERROR("Object thumbnail: readback cancelled or timed out");
        FinishObjectThumbnail(state, &port);
        return;
    }
    // The request is only made here; the result is polled from the next call on.
    job.readbackHandle = port.CreateFrameReadback();
    job.requestTime = in.now;
    job.requestEpoch = in.clientEpoch;
    if (job.readbackHandle == 0) {
        YQ_LOG_ERROR("Object thumbnail: readback request rejected");
        FinishObjectThumbnail(state, &port);
    }
}

FilePath SaveObjectThumbnailRT(const ObjectThumbnailJob& job, const ReadbackPicture& picture,
                               const FilePath& defaultFolder) {
    const std::unique_ptr<Image> image = ReadbackToImage(picture);
    if (!image) {
        YQ_LOG_ERROR("Object thumbnail: render target readback failed");
        return {};
    }
    std::vector<std::uint8_t> bytes;
    // The file gets the job's size, not the rendered one, which is where the supersampling pays
    // off: a 2048x2048 picture becomes a 512x512 file.
    const bool encoded = job.jpg ? image->SaveAsJPG(job.width, job.height, bytes, 92)
                                 : image->SaveAsPNG(job.width, job.height, bytes);
    if (!encoded || bytes.empty()) {
        YQ_LOG_ERROR("Object thumbnail: image encoding failed");
        return {};
    }
    const FilePath path = ThumbnailFilePath(job, defaultFolder, std::time(nullptr));
    const FilePath folder(path.Native().parent_path());
    if (!FileSystem::Exists(folder))
        FileSystem::CreateDir(folder);
    Assets::AssetPtr asset;
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A null asset after a successful write is no failure: the file exists, and its path is still
    // returned below.
    if (!Assets::WriteBinaryFile(path.ToUTF8(), view, &asset)) {
        YQ_LOG_ERROR("Object thumbnail: failed to write '{}' ({} bytes)", path.ToUTF8(), bytes.size());
        return {};
    }
    YQ_LOG_INFO("Object thumbnail saved: {} ({}x{}, rendered {}x{})", path.ToUTF8(), job.width, job.height,
                picture.width, picture.height);
    if (asset) {
        // Scripts and clients use the picture through its texture descriptor.
        if (const Assets::AssetPtr texture = Assets::MakeTextureForImage(asset))
            YQ_LOG_INFO("Object thumbnail: texture asset ready: {}", texture->name);
        else
            YQ_LOG_ERROR("Object thumbnail: failed to create the Texture asset for '{}'", path.ToUTF8());
    } else {
        YQ_LOG_WARN("Object thumbnail: '{}' written but not registered as an asset (outside all asset sources?)",
                    path.ToUTF8());
    }
    return path;
}

std::vector<Guid> ThumbnailAnnouncement(const ObjectThumbnailJob& job, const FilePath& written) {
    std::vector<Guid> ids;
    // An empty path is how SaveObjectThumbnailRT reports failure, so nothing is announced for a
    // picture that was not written.
    if (job.assetId.IsNil() || written.IsEmpty())
        return ids;
    ids.push_back(job.assetId);
    // The pictured asset is announced even when the written file is not found as an asset; the
    // texture is looked up only through a found picture.
    if (const Assets::AssetPtr image = Assets::FindAssetByFullPath(written.ToUTF8())) {
        ids.push_back(image->id);
        if (const Assets::AssetPtr texture = Assets::FindTextureForImage(image))
            ids.push_back(texture->id);
    }
    return ids;
}

} // namespace yq::studio
