// Object thumbnails without a GPU: request options and sizes, the queue of jobs,
// the framing camera, the warm-up and capture rules over a scripted readback port,
// the busy wait, the file written from a readback, and the script request.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Studio/App/ObjectThumbnails.h"
#include "Studio/App/ScreenshotSlots.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace yq::test {
namespace {

using namespace studio;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ObjectThumbnailsTest, RequestSizesAndOptions) {
    struct Case {
        std::optional<float> x, y;
        std::int32_t width, height, renderWidth, renderHeight;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 512, 512, 2048, 2048},
        {128.0f, std::nullopt, 128, 128, 512, 512},
        {1500.0f, std::nullopt, 1500, 1500, 3000, 3000},
        {5000.0f, std::nullopt, 5000, 5000, 5000, 5000},
        {0.0f, std::nullopt, 1, 1, 4, 4},
        {1.5f, std::nullopt, 1, 1, 4, 4},
        {-7.0f, std::nullopt, 1, 1, 4, 4},
        {256.0f, 512.0f, 256, 512, 1024, 2048},
        // Hostile sizes: not a number is no size; a huge side stops at the limit.
        {kNaN, std::nullopt, 512, 512, 2048, 2048},
        {std::numeric_limits<float>::infinity(), std::nullopt, 512, 512, 2048, 2048},
        {1e30f, std::nullopt, kMaxThumbnailSide, kMaxThumbnailSide, kMaxThumbnailSide, kMaxThumbnailSide},
    };
    for (const Case& c : cases) {
        ObjectThumbnailOptions o;
        o.sizeX = c.x;
        o.sizeY = c.y;
        const ObjectThumbnailJob job = MakeObjectThumbnailJob(3, o, 0);
        const std::string what = c.x ? std::to_string(*c.x) : "none";
        EXPECT_EQ(job.width, c.width) << what;
        EXPECT_EQ(job.height, c.height) << what;
        EXPECT_EQ(job.renderWidth, c.renderWidth) << what;
        EXPECT_EQ(job.renderHeight, c.renderHeight) << what;
        EXPECT_EQ(job.entityId, 3);
        EXPECT_EQ(job.warmupFrames, 20);
        EXPECT_FALSE(job.active);
    }

    ObjectThumbnailOptions o;
    o.camPos = TVector3<float>(1, 2, 3); // without camRot: automatic framing
    o.focus = TVector3<float>(0, 1, 0);
    o.radius = 0.01f;
    o.warmupFrames = -4;
    o.jpg = true;
    o.name = "rock";
    o.bgColor = Colorf(1, 0, 0, 1);
    ObjectThumbnailJob job = MakeObjectThumbnailJob(0, o, 0);
    EXPECT_FALSE(job.hasCamera);
    EXPECT_TRUE(job.hasFocus);
    EXPECT_EQ(job.warmupFrames, 0);
    EXPECT_TRUE(job.jpg);
    EXPECT_EQ(job.bgColor.x, 1.0f);
    EXPECT_EQ(ThumbnailFilePath(job, FilePath::FromUtf8("/data"), 0).ToUTF8(), "/data/rock.jpg");
    job.outputFolder = "C:\\out\\thumbs";
    job.jpg = false;
    EXPECT_EQ(ThumbnailFilePath(job, FilePath::FromUtf8("/data"), 0).ToUTF8(), "C:/out/thumbs/rock.png");

    o.camRot = TVector3<float>(0, 90, 0);
    EXPECT_TRUE(MakeObjectThumbnailJob(0, o, 0).hasCamera);
    o.camRot = TVector3<float>(0, kNaN, 0);
    EXPECT_FALSE(MakeObjectThumbnailJob(0, o, 0).hasCamera) << "a camera that is not finite is no camera";

    const ObjectThumbnailJob unnamed = MakeObjectThumbnailJob(0, {}, 0);
    EXPECT_EQ(unnamed.name.rfind("thumb ", 0), 0u) << unnamed.name;
    EXPECT_EQ(DefaultThumbnailFolder(FilePath::FromUtf8("/app")).ToUTF8(), "/app/Studio/Screenshots");
}

// No side of the file or of the rendered target exceeds the back end's largest
// texture: the supersampling gives way first, then the file's size.
TEST(ObjectThumbnailsTest, TheBackEndsLargestTextureBoundsTheSizes) {
    struct Case {
        std::int32_t maxSide;
        std::optional<float> x, y;
        std::int32_t width, height, renderWidth, renderHeight;
    };
    const Case cases[] = {
        {2048, std::nullopt, std::nullopt, 512, 512, 2048, 2048},
        {2048, 1500.0f, std::nullopt, 1500, 1500, 1500, 1500},
        {2048, 3000.0f, std::nullopt, 2048, 2048, 2048, 2048},
        {2048, 600.0f, 300.0f, 600, 300, 1800, 900},
        {2048, 100.0f, 4000.0f, 100, 2048, 100, 2048},
        {256, std::nullopt, std::nullopt, 256, 256, 256, 256},
        {256, 100.0f, std::nullopt, 100, 100, 200, 200},
        // A limit no back end reports is held to the thumbnails' own range.
        {0, 64.0f, std::nullopt, 1, 1, 1, 1},
        {-5, std::nullopt, std::nullopt, 1, 1, 1, 1},
        {1 << 30, 1e30f, std::nullopt, kMaxThumbnailSide, kMaxThumbnailSide, kMaxThumbnailSide, kMaxThumbnailSide},
    };
    for (const Case& c : cases) {
        ObjectThumbnailOptions o;
        o.sizeX = c.x;
        o.sizeY = c.y;
        const ObjectThumbnailJob job = MakeObjectThumbnailJob(3, o, 0, c.maxSide);
        const std::string what = std::to_string(c.maxSide) + " / " + (c.x ? std::to_string(*c.x) : "none");
        EXPECT_EQ(job.width, c.width) << what;
        EXPECT_EQ(job.height, c.height) << what;
        EXPECT_EQ(job.renderWidth, c.renderWidth) << what;
        EXPECT_EQ(job.renderHeight, c.renderHeight) << what;
    }
}

TEST(ObjectThumbnailsTest, JobsRunOneAtATimeInRequestOrder) {
    LogCapture capture;
    ObjectThumbnails state;
    ObjectThumbnailJob a;
    a.name = "a";
    ObjectThumbnailJob b;
    b.name = "b";
    ObjectThumbnailJob c;
    c.name = "c";
    SubmitObjectThumbnail(state, a);
    SubmitObjectThumbnail(state, b);
    SubmitObjectThumbnail(state, c);
    EXPECT_TRUE(state.Running());
    EXPECT_EQ(state.active.name, "a");
    ASSERT_EQ(state.waiting.size(), 2u);
    EXPECT_TRUE(state.waiting[0].active);
    FinishObjectThumbnail(state, nullptr);
    EXPECT_EQ(state.active.name, "b");
    EXPECT_TRUE(state.Running());
    FinishObjectThumbnail(state, nullptr);
    FinishObjectThumbnail(state, nullptr);
    EXPECT_FALSE(state.Running());
    const auto log = capture.Records();
    for (const char* line :
         {"Object thumbnail: starting 'a'", "Object thumbnail: queued 'b' (1 waiting)",
          "Object thumbnail: queued 'c' (2 waiting)", "Object thumbnail: finished 'a'",
          "Object thumbnail: starting queued 'b' (1 more waiting)", "Object thumbnail: starting queued 'c' (0 more waiting)",
          "Object thumbnail: finished 'c'"})
        EXPECT_EQ(CountRecords(log, line), 1) << line;
}

TVector3<float> Eye(const ObjectThumbnailJob& job) { return job.view.GetTranslation(); }

TEST(ObjectThumbnailsTest, FramingCamera) {
    const float sin20 = std::sin(0.34906584f);
    struct Case {
        const char* what;
        std::int32_t width, height;
        float radius;
        TVector3<float> direction;
        bool hasDirection;
        float expectedDistance;
    };
    const TVector3<float> defaultDir = TVector3<float>(-0.5f, 0.35f, 1.0f).GetNormalized();
    const float portraitHalf = std::atan(std::tan(0.34906584f) * 0.5f);
    const Case cases[] = {
        {"small radius frames 5 cm", 512, 512, 0.01f, defaultDir, false, 0.05f / sin20 * 1.05f},
        {"one metre", 512, 512, 1.0f, defaultDir, false, 1.0f / sin20 * 1.05f},
        {"portrait narrows the angle", 256, 512, 1.0f, defaultDir, false, 1.0f / std::sin(portraitHalf) * 1.05f},
        {"straight down", 512, 512, 1.0f, TVector3<float>(0, -1, 0), true, 1.0f / sin20 * 1.05f},
    };
    for (const Case& c : cases) {
        ObjectThumbnailJob job;
        job.width = c.width;
        job.height = c.height;
        job.hasFocus = true;
        job.focus = TVector3<float>(1, 2, 3);
        job.radius = c.radius;
        job.hasDirection = c.hasDirection;
        job.direction = c.direction;
        ASSERT_TRUE(ComputeThumbnailCamera(job, std::nullopt)) << c.what;
        const TVector3<float> expected = job.focus + c.direction * c.expectedDistance;
        const TVector3<float> eye = Eye(job);
        EXPECT_NEAR(eye.x, expected.x, 1e-3f) << c.what;
        EXPECT_NEAR(eye.y, expected.y, 1e-3f) << c.what;
        EXPECT_NEAR(eye.z, expected.z, 1e-3f) << c.what;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                EXPECT_TRUE(std::isfinite(job.view(i, j))) << c.what;
                EXPECT_TRUE(std::isfinite(job.projection(i, j))) << c.what;
            }
    }
    // Straight down with the default up: the camera's up turns to +z, so its
    // looking axis stays well defined.
    ObjectThumbnailJob down;
    down.hasFocus = true;
    down.hasDirection = true;
    down.direction = TVector3<float>(0, -1, 0);
    ASSERT_TRUE(ComputeThumbnailCamera(down, std::nullopt));
    EXPECT_NEAR(std::fabs(down.view.GetYAxis().z), 1.0f, 1e-4f);

    // The entity's sphere stands in when no focus is given; nothing without either.
    ObjectThumbnailJob entity;
    EXPECT_FALSE(ComputeThumbnailCamera(entity, std::nullopt));
    ASSERT_TRUE(ComputeThumbnailCamera(entity, ThumbnailSphere{TVector3<float>(0, 0, 0), 2.0f}));
    EXPECT_NEAR(Eye(entity).Length(), 2.0f / sin20 * 1.05f, 1e-3f);
    EXPECT_FALSE(ComputeThumbnailCamera(entity, ThumbnailSphere{TVector3<float>(kNaN, 0, 0), 2.0f}));

    // An explicit camera sits where it is put.
    ObjectThumbnailJob placed;
    placed.hasCamera = true;
    placed.camPos = TVector3<float>(4, 5, 6);
    placed.camRot = TVector3<float>(0, 0, 0);
    ASSERT_TRUE(ComputeThumbnailCamera(placed, std::nullopt));
    EXPECT_EQ(Eye(placed).x, 4.0f);
    EXPECT_EQ(Eye(placed).z, 6.0f);
}

// Whatever the picture's shape, the framed sphere fits it in both directions and the
// vertical field stays 40 degrees. Worked out apart in doubles: the sphere seen from
// distance d subtends the half angle asin(r / d), which on the picture reaches
// tan(asin(r / d)) times the projection's scale of each axis (its elements (0, 0) and
// (1, 1)); the picture's edge is at 1.
TEST(ObjectThumbnailsTest, TheFramedSphereFitsPortraitAndLandscapePictures) {
    const double kPi = 3.14159265358979323846;
    const struct {
        std::int32_t width, height;
    } sizes[] = {{200, 400}, {256, 512}, {400, 200}, {512, 512}, {100, 700}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        ObjectThumbnailJob job;
        job.width = size.width;
        job.height = size.height;
        job.hasFocus = true;
        job.focus = TVector3<float>(1, 2, 3);
        job.radius = 0.5f;
        ASSERT_TRUE(ComputeThumbnailCamera(job, std::nullopt));
        const TVector3<float> eye = Eye(job);
        const double dx = double(eye.x) - 1.0, dy = double(eye.y) - 2.0, dz = double(eye.z) - 3.0;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double reach = std::tan(std::asin(0.5 / d));
        const double scaleX = double(job.projection(0, 0)), scaleY = double(job.projection(1, 1));
        // The vertical field of view: 40 degrees for every shape.
        EXPECT_NEAR(2.0 * std::atan(1.0 / scaleY) * 180.0 / kPi, 40.0, 1e-3);
        // The aspect of the picture.
        EXPECT_NEAR(scaleY / scaleX, double(size.width) / double(size.height), 1e-4);
        const double extentX = reach * scaleX, extentY = reach * scaleY;
        EXPECT_LE(extentX, 1.0) << "the sphere fits across";
        EXPECT_LE(extentY, 1.0) << "the sphere fits up and down";
        // Tight: the narrower direction is filled but for the 5 % margin.
        EXPECT_GT(std::max(extentX, extentY), 0.9);
    }
}

// Readbacks as a test scripts them: each created handle is pending until it is
// made ready (or dropped).
class ScriptedPort final : public ReadbackPort {
public:
    std::uint64_t CreateFrameReadback() override {
        ++created;
        if (refuse)
            return 0;
        pending.insert(next);
        return next++;
    }
    bool TryReadback(std::uint64_t handle, ReadbackPicture& out) override {
        auto it = ready.find(handle);
        if (it == ready.end())
            return false;
        out = it->second;
        ready.erase(it);
        return true;
    }
    bool IsReadbackPending(std::uint64_t handle) override { return pending.count(handle) != 0; }
    void ReleaseReadback(std::uint64_t handle) override {
        released.push_back(handle);
        pending.erase(handle);
    }
    bool refuse = false;
    int created = 0;
    std::uint64_t next = 10;
    std::set<std::uint64_t> pending;
    std::map<std::uint64_t, ReadbackPicture> ready;
    std::vector<std::uint64_t> released;
};

ReadbackPicture Picture(std::uint32_t w, std::uint32_t h, std::uint32_t format = 2) {
    ReadbackPicture p;
    p.format = format;
    p.width = w;
    p.height = h;
    p.bytes.assign(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
        p.bytes[i] = 200;
        p.bytes[i + 3] = 255;
    }
    return p;
}

TEST(ObjectThumbnailsTest, WarmupThenCaptureThenNextJob) {
    LogCapture capture;
    ObjectThumbnails state;
    ObjectThumbnailJob first;
    first.name = "first";
    first.warmupFrames = 2;
    ObjectThumbnailJob second;
    second.name = "second";
    SubmitObjectThumbnail(state, first);
    SubmitObjectThumbnail(state, second);
    ScriptedPort port;
    std::vector<std::string> saved;
    auto save = [&](const ObjectThumbnailJob& job, const ReadbackPicture& p) {
        saved.push_back(job.name + " " + std::to_string(p.width));
    };
    ThumbnailCaptureInputs in;
    in.now = 1.0;
    in.clientEpoch = 7;
    StepObjectThumbnailCapture(state, port, in, save); // 2 -> 1
    StepObjectThumbnailCapture(state, port, in, save); // 1 -> 0
    EXPECT_EQ(port.created, 0);
    // Pending work holds the warm-up at three frames or more.
    in.backendBusy = [](double&) { return true; };
    StepObjectThumbnailCapture(state, port, in, save);
    EXPECT_EQ(state.active.warmupFrames, 2);
    in.backendBusy = [](double&) { return false; };
    StepObjectThumbnailCapture(state, port, in, save);
    StepObjectThumbnailCapture(state, port, in, save);
    EXPECT_EQ(port.created, 0);
    StepObjectThumbnailCapture(state, port, in, save); // the readback request
    ASSERT_EQ(port.created, 1);
    EXPECT_EQ(state.active.readbackHandle, 10u);
    EXPECT_EQ(state.active.requestEpoch, 7u);
    in.now = 3.0;
    StepObjectThumbnailCapture(state, port, in, save); // pending, under 5 s: wait
    EXPECT_EQ(state.active.name, "first");
    port.ready[10] = Picture(8, 8);
    StepObjectThumbnailCapture(state, port, in, save);
    EXPECT_EQ(saved, (std::vector<std::string>{"first 8"}));
    EXPECT_EQ(port.released, (std::vector<std::uint64_t>{10}));
    EXPECT_EQ(state.active.name, "second") << "the waiting job starts";
    EXPECT_EQ(state.active.readbackHandle, 0u);
}

TEST(ObjectThumbnailsTest, CaptureFailures) {
    struct Case {
        const char* what;
        bool refuse;
        bool dropPending; // the back end forgets the readback
        double laterTime;
        const char* line;
    };
    const Case cases[] = {
        {"refused request", true, false, 0.0, "Object thumbnail: readback request rejected"},
        {"neither ready nor pending", false, true, 0.5, "Object thumbnail: readback cancelled or timed out"},
        {"still pending after 5 s", false, false, 6.5, "Object thumbnail: readback cancelled or timed out"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        ObjectThumbnails state;
        ObjectThumbnailJob job;
        job.name = "x";
        SubmitObjectThumbnail(state, job);
        ScriptedPort port;
        port.refuse = c.refuse;
        ThumbnailCaptureInputs in;
        in.now = 1.0;
        bool savedAny = false;
        auto save = [&](const ObjectThumbnailJob&, const ReadbackPicture&) { savedAny = true; };
        StepObjectThumbnailCapture(state, port, in, save);
        if (!c.refuse) {
            ASSERT_TRUE(state.Running()) << c.what;
            if (c.dropPending)
                port.pending.clear();
            in.now = 1.0 + c.laterTime;
            StepObjectThumbnailCapture(state, port, in, save);
        }
        EXPECT_FALSE(state.Running()) << c.what;
        EXPECT_FALSE(savedAny) << c.what;
        EXPECT_EQ(CountRecords(capture.Records(), c.line), 1) << c.what;
        EXPECT_EQ(CountRecords(capture.Records(), "Object thumbnail: finished 'x'"), 1) << c.what;
        if (!c.refuse) {
            EXPECT_EQ(port.released.size(), 1u) << c.what << ": the readback is given back";
        }
    }
}

TEST(ObjectThumbnailsTest, UpdateCancelsOnSceneResetAndNeedsItsEntity) {
    LogCapture capture;
    ObjectThumbnails state;
    ObjectThumbnailJob job;
    job.name = "e";
    job.entityId = 4;
    SubmitObjectThumbnail(state, job);
    ScriptedPort port;
    int looked = 0;
    auto sphere = [&](std::int32_t id) -> std::optional<ThumbnailSphere> {
        ++looked;
        if (id == 4)
            return ThumbnailSphere{TVector3<float>(0, 0, 0), 1.0f};
        return std::nullopt;
    };
    UpdateObjectThumbnail(state, &port, 3, sphere);
    EXPECT_TRUE(state.Running());
    EXPECT_EQ(looked, 1);
    EXPECT_NE(state.active.view(3, 2), 0.0f) << "framed from the entity's sphere";
    // A readback in flight when the client's scene is reset ends the job.
    state.active.readbackHandle = 99;
    state.active.requestEpoch = 3;
    UpdateObjectThumbnail(state, &port, 3, sphere);
    EXPECT_TRUE(state.Running());
    UpdateObjectThumbnail(state, &port, 4, sphere);
    EXPECT_FALSE(state.Running());
    EXPECT_EQ(port.released, (std::vector<std::uint64_t>{99}));

    ObjectThumbnailJob missing;
    missing.name = "m";
    missing.entityId = 5;
    SubmitObjectThumbnail(state, missing);
    UpdateObjectThumbnail(state, &port, std::nullopt, sphere);
    EXPECT_FALSE(state.Running());
    const auto log = capture.Records();
    EXPECT_EQ(CountRecords(log, "Object thumbnail: cancelled on scene reset"), 1);
    EXPECT_EQ(CountRecords(log, "Object thumbnail: entity 5 not found"), 1);
}

TEST(ObjectThumbnailsTest, BusyBackEndIsWaitedForAtMostTwentySeconds) {
    double since = 0;
    EXPECT_FALSE(IsBackendBusyFor(false, since, 5.0));
    EXPECT_EQ(since, 0.0);
    EXPECT_TRUE(IsBackendBusyFor(true, since, 5.0));
    EXPECT_EQ(since, 5.0);
    EXPECT_TRUE(IsBackendBusyFor(true, since, 24.9));
    EXPECT_FALSE(IsBackendBusyFor(true, since, 25.0));
    EXPECT_FALSE(IsBackendBusyFor(false, since, 26.0));
    EXPECT_EQ(since, 0.0) << "idle resets the wait";
    EXPECT_TRUE(IsBackendBusyFor(true, since, 30.0));
}

// The frame replay's step asks the busy wait with the running job's own wait start:
// while the back end reports pending work the warm-up stays at three frames or more,
// for at most 20 s from the first busy frame; an idle frame ends the wait. The clock
// is the test's own: one step of it per frame.
TEST(ObjectThumbnailsTest, TheCaptureWaitsForPendingWorkAtMostTwentySeconds) {
    struct Case {
        const char* what;
        double idleFrom; // the back end reports no pending work from this time on
        double capturedAt;
    };
    // Frames at t = 1, 2, 3, ...; the job has no warm-up of its own left. Busy from
    // t = 1: the wait ends at t = 21 (20 s after the first busy frame), the warm-up
    // then runs 2, 1, 0 down and the capture is asked at t = 23. Idle at t = 5: the
    // frames at 5 and 6 run 2 and 1 down, 7 captures.
    const Case cases[] = {
        {"busy throughout", 1e9, 23.0},
        {"idle after four frames", 5.0, 7.0},
        {"never busy", 0.0, 1.0},
    };
    for (const Case& c : cases) {
        ObjectThumbnails state;
        ObjectThumbnailJob job;
        job.name = "w";
        job.warmupFrames = 0;
        SubmitObjectThumbnail(state, job);
        ScriptedPort port;
        double clock = 0;
        std::uint32_t pendingWork = 0;
        std::vector<double> waitStarts;
        ThumbnailCaptureInputs in;
        in.backendBusy = [&](double& waitStart) {
            const bool busy = IsBackendBusyFor(pendingWork != 0, waitStart, clock);
            waitStarts.push_back(waitStart);
            return busy;
        };
        double capturedAt = -1;
        for (int frame = 1; frame <= 40 && capturedAt < 0; ++frame) {
            clock = double(frame);
            in.now = clock;
            pendingWork = clock < c.idleFrom ? 1u : 0u;
            StepObjectThumbnailCapture(state, port, in, {});
            if (port.created > 0)
                capturedAt = clock;
        }
        EXPECT_EQ(capturedAt, c.capturedAt) << c.what;
        ASSERT_FALSE(waitStarts.empty()) << c.what;
        EXPECT_EQ(waitStarts.size(), std::size_t(c.capturedAt)) << c.what << ": asked once a frame";
        // The wait start is kept in the job: the first busy frame's time, 0 once idle.
        EXPECT_EQ(waitStarts.front(), c.idleFrom > 1.0 ? 1.0 : 0.0) << c.what;
        EXPECT_EQ(state.active.busySince, c.idleFrom > c.capturedAt ? 1.0 : 0.0) << c.what;
    }
}

// The back end's own answer decides: none, or one that reports no pending work (the
// Null back end never does, queued creations or not), is idle and ends the wait.
TEST(ObjectThumbnailsTest, NoBackEndOrAnIdleOneIsNeverBusy) {
    double since = 4.0;
    EXPECT_FALSE(IsBackendBusy(nullptr, since, 10.0));
    EXPECT_EQ(since, 0.0);
    render::BackendParams params;
    params.type = render::BackendType::Null;
    render::BackendNull null(params);
    render::BufferDesc buffer;
    buffer.kind = render::GfxIBufferType::Vertex;
    buffer.size = 64;
    null.EnqueueBuffer(render::BufferCreateRecord{buffer, {}, "queued", 0, {}});
    ASSERT_EQ(null.GetQueuedCount(), 1u);
    since = 4.0;
    EXPECT_FALSE(IsBackendBusy(&null, since, 10.0));
    EXPECT_EQ(since, 0.0);
    null.ProcessPendingCreations();
}

TEST(ObjectThumbnailsTest, SavedFileIsTheScaledDownPicture) {
    LogCapture capture;
    TempDir dir;
    const FilePath folder(dir.Path() / "thumbs");
    ObjectThumbnailJob job;
    job.name = "box";
    job.width = 4;
    job.height = 2;
    const FilePath png = SaveObjectThumbnailRT(job, Picture(16, 8), folder);
    ASSERT_FALSE(png.IsEmpty());
    EXPECT_EQ(png.ToUTF8(), (dir.Path() / "thumbs" / "box.png").string());
    Image written;
    ASSERT_TRUE(written.LoadFromFile(png));
    ASSERT_FALSE(written.mips.empty());
    EXPECT_EQ(written.mips[0].width, 4u);
    EXPECT_EQ(written.mips[0].height, 2u);
    job.jpg = true;
    EXPECT_TRUE(std::filesystem::exists(SaveObjectThumbnailRT(job, Picture(16, 8), folder).Native()));

    // Wrong format and a readback that does not fill its size write nothing.
    job.name = "bad";
    EXPECT_TRUE(SaveObjectThumbnailRT(job, Picture(16, 8, 0), folder).IsEmpty());
    ReadbackPicture shortPicture = Picture(16, 8);
    shortPicture.bytes.resize(100);
    EXPECT_TRUE(SaveObjectThumbnailRT(job, shortPicture, folder).IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "thumbs" / "bad.jpg"));
    const auto log = capture.Records();
    // The logger folds a repeated line into one.
    EXPECT_GE(CountRecords(log, "Object thumbnail: render target readback failed"), 1);
    EXPECT_GE(FindRecordStartingWith(log, "Object thumbnail saved: "), 0);
    EXPECT_TRUE(AnyRecordContains(log, "(4x2, rendered 16x8)"));
    EXPECT_TRUE(AnyRecordContains(log, "written but not registered as an asset (outside all asset sources?)"));
}

TEST(ObjectThumbnailsTest, OnlyPlainNamesAreJoinedIntoThePath) {
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"", true},           {"box", true},          {"my crate 2", true}, {"a.b", true},
        {"../up", false},     {"..", false},          {"a..b", false},      {"sub/box", false},
        {"/etc/x", false},    {"sub\\box", false},   {"C:box", false},     {"tab\there", false},
        {std::string("nul\0x", 5), false},            {"del\x7f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainThumbnailName(c.name), c.plain) << c.name;
}

TEST(ObjectThumbnailsTest, AThumbnailInsideAnAssetSourceGetsItsTexture) {
    RegisterTypesOnce();
    LogCapture capture;
    TempDir dir;
    Assets::AddSource(dir.Path().string(), "Tessary-Server", false, false, true, false);
    ObjectThumbnailJob job;
    job.name = "crate";
    job.width = 4;
    job.height = 4;
    const FilePath png = SaveObjectThumbnailRT(job, Picture(8, 8), FilePath(dir.Path() / "thumbs"));
    ASSERT_FALSE(png.IsEmpty());
    const auto image = Assets::FindAssetByFullPath(png.ToUTF8());
    ASSERT_TRUE(image);
    const auto texture = Assets::FindTextureForImage(image);
    ASSERT_TRUE(texture) << "the picture is usable as a texture";
    EXPECT_EQ(texture->relativePath, "thumbs/crate.png.yqTexture");
    // Saved again: the same descriptor, found rather than made twice.
    EXPECT_FALSE(SaveObjectThumbnailRT(job, Picture(8, 8), FilePath(dir.Path() / "thumbs")).IsEmpty());
    EXPECT_EQ(Assets::FindTextureForImage(image), texture);
    const auto log = capture.Records();
    EXPECT_GE(FindRecord(log, "Object thumbnail: texture asset ready: " + texture->name), 0);
    EXPECT_FALSE(AnyRecordContains(log, "failed to create the Texture asset"));
    Assets::ClearSources();
}

TEST(ObjectThumbnailsTest, ScriptRequests) {
    LogCapture capture;
    std::unique_ptr<lua_State, decltype(&lua_close)> lua(luaL_newstate(), &lua_close);
    lua_State* L = lua.get();
    luaL_openlibs(L);
    ObjectThumbnails state;
    ThumbnailRequestHost host;
    host.appDataPath = FilePath::FromUtf8("/app");
    host.state = &state;
    lua_pushnil(L);
    // Headless: refused before anything is looked at.
    EXPECT_EQ(LuaRequestObjectThumbnail(L, nullptr, 1, 2, host), "");
    host.rendererAvailable = true;
    // No target and no scene to search.
    EXPECT_EQ(LuaRequestObjectThumbnail(L, nullptr, 1, 2, host), "");
    EXPECT_FALSE(state.Running());
    const auto log = capture.Records();
    EXPECT_EQ(CountRecords(log, "CaptureObjectThumbnail: no renderer available (headless?)"), 1);
    EXPECT_EQ(CountRecords(log, "CaptureObjectThumbnail: no target object (pass an Object or select a voxel object)"),
              1);
    lua_settop(L, 0);

    // Options of the right type are taken; others are ignored.
    ASSERT_EQ(luaL_dostring(L, "return {size = 128, jpg = true, name = 'n', warmupFrames = 3, radius = 2, "
                               "focus = 5, camPos = 'x'}"),
              LUA_OK);
    ObjectThumbnailOptions o = ReadObjectThumbnailOptions(L, -1);
    EXPECT_EQ(o.sizeX, 128.0f);
    EXPECT_EQ(o.jpg, true);
    EXPECT_EQ(o.name, "n");
    EXPECT_EQ(o.warmupFrames, 3);
    EXPECT_EQ(o.radius, 2.0f);
    EXPECT_FALSE(o.focus);
    EXPECT_FALSE(o.camPos);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "return {size = 'big', jpg = 1, name = 5, warmupFrames = 2.5}"), LUA_OK);
    o = ReadObjectThumbnailOptions(L, -1);
    EXPECT_FALSE(o.sizeX);
    EXPECT_FALSE(o.jpg);
    EXPECT_FALSE(o.warmupFrames);
    lua_settop(L, 0);
    // A raising metatable raises as a Lua error, caught by the protected call.
    ASSERT_EQ(luaL_dostring(L, "return setmetatable({}, {__index = function() error('no fields') end})"), LUA_OK);
    lua_pushcfunction(L, [](lua_State* S) -> int {
        ReadObjectThumbnailOptions(S, 1);
        return 0;
    });
    lua_insert(L, 1);
    EXPECT_NE(lua_pcall(L, 1, 0, 0), LUA_OK);
    lua_settop(L, 0);
}

// A request names the renderer's entity of its target (a client's objects carry the
// server's entity ids); an object the renderer has no entity for, and a name that
// would lead out of the folder, are refused before anything is queued.
TEST(ObjectThumbnailsTest, ScriptRequestsNameTheRenderersEntity) {
    RegisterTypesOnce();
    std::unique_ptr<lua_State, decltype(&lua_close)> lua(luaL_newstate(), &lua_close);
    lua_State* L = lua.get();
    luaL_openlibs(L);
    scene::Object::LuaReg(L);
    scene::Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    const auto known = scene.CreateObject(nullptr, "Known");
    known->SetEntityId(5);
    const auto unknown = scene.CreateObject(nullptr, "Unknown");
    unknown->SetEntityId(6);
    ObjectThumbnails state;
    ThumbnailRequestHost host;
    host.rendererAvailable = true;
    host.appDataPath = FilePath::FromUtf8("/app");
    host.state = &state;
    host.rendererEntity = [](std::int32_t id) { return id == 5 ? 12 : -1; };
    struct Case {
        const char* what;
        scene::Object::Ptr target;
        const char* options;
        std::int32_t entity; // -1: refused
        const char* line;
    };
    const Case cases[] = {
        {"mapped", known, "return {size = 64}", 12, nullptr},
        {"no entity in the renderer", unknown, "return {}", -1,
         "CaptureObjectThumbnail: no target object (pass an Object or select a voxel object)"},
        {"a name leading out", known, "return {name = '../../x'}", -1,
         "CaptureObjectThumbnail: the name must be a plain file name (no '/', '\\', '..', ':' or control "
         "characters)"},
        {"a name with a folder", known, "return {name = 'a/b'}", -1, nullptr},
        {"a self-referencing table", known, "local t = {} t.size = t t.name = t t.focus = t return t", 12, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        state = ObjectThumbnails{};
        lua_settop(L, 0);
        lua::Push(L, c.target);
        ASSERT_EQ(luaL_dostring(L, c.options), LUA_OK) << c.what;
        const std::string path = LuaRequestObjectThumbnail(L, &scene, 1, 2, host);
        EXPECT_EQ(path.empty(), c.entity < 0) << c.what;
        EXPECT_EQ(state.Running(), c.entity >= 0) << c.what;
        if (c.entity >= 0) {
            EXPECT_EQ(state.active.entityId, c.entity) << c.what;
        }
        if (c.line) {
            EXPECT_EQ(CountRecords(capture.Records(), c.line), 1) << c.what;
        }
        if (c.entity < 0) {
            const auto records = capture.Records();
            EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                    [](const LogRecord& r) { return r.message.rfind("CaptureObjectThumbnail: ", 0) == 0; }),
                      1)
                << c.what << ": one line says why";
        }
    }
    EXPECT_EQ(state.waiting.size(), 0u);
    // A back end with smaller textures bounds the sizes it takes.
    host.maxTextureSide = 2048;
    for (const auto& [options, taken] : {std::pair<const char*, bool>{"return {size = 2048}", true},
                                         {"return {size = 2049}", false}}) {
        LogCapture capture;
        state = ObjectThumbnails{};
        lua_settop(L, 0);
        lua::Push(L, known);
        ASSERT_EQ(luaL_dostring(L, options), LUA_OK);
        EXPECT_EQ(LuaRequestObjectThumbnail(L, &scene, 1, 2, host).empty(), !taken) << options;
        EXPECT_EQ(state.Running(), taken) << options;
        EXPECT_EQ(AnyRecordContains(capture.Records(), "of at most 2048 (the largest texture side), not 2049"), !taken)
            << options;
    }
}

// Without a target the scene is searched from its root, depth first with each object
// before its children: the first outlined voxel object in that order is taken, not a
// shallower one later in the tree.
TEST(ObjectThumbnailsTest, WithoutATargetTheFirstOutlinedVoxelObjectDepthFirstIsTaken) {
    RegisterTypesOnce();
    std::unique_ptr<lua_State, decltype(&lua_close)> lua(luaL_newstate(), &lua_close);
    lua_State* L = lua.get();
    luaL_openlibs(L);
    scene::Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    // root
    //   first          voxels, not outlined   (entity 1)
    //     deep         no voxels              (entity 2)
    //       deeper     voxels, outlined       (entity 3)
    //   second         voxels, outlined       (entity 4)
    const auto first = scene.CreateObject(nullptr, "first");
    const auto deep = scene.CreateObject(first.get(), "deep");
    const auto deeper = scene.CreateObject(deep.get(), "deeper");
    const auto second = scene.CreateObject(nullptr, "second");
    std::int32_t id = 1;
    for (const auto& o : {first, deep, deeper, second})
        o->SetEntityId(id++);
    ASSERT_TRUE(scene.AddVoxelData(first.get()));
    const auto deeperVoxels = scene.AddVoxelData(deeper.get());
    const auto secondVoxels = scene.AddVoxelData(second.get());
    ASSERT_TRUE(deeperVoxels && secondVoxels);
    ObjectThumbnails state;
    ThumbnailRequestHost host;
    host.rendererAvailable = true;
    host.appDataPath = FilePath::FromUtf8("/app");
    host.state = &state;
    struct Case {
        const char* what;
        bool deeperOutlined;
        bool secondOutlined;
        std::int32_t entity; // -1: refused
    };
    const Case cases[] = {
        {"the deeper one comes first", true, true, 3},
        {"only the later sibling", false, true, 4},
        {"nothing outlined", false, false, -1},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        state = ObjectThumbnails{};
        deeperVoxels->outline = c.deeperOutlined;
        secondVoxels->outline = c.secondOutlined;
        lua_settop(L, 0);
        lua_pushnil(L);
        const std::string path = LuaRequestObjectThumbnail(L, &scene, 1, 0, host);
        EXPECT_EQ(path.empty(), c.entity < 0) << c.what;
        EXPECT_EQ(state.Running(), c.entity >= 0) << c.what;
        if (c.entity >= 0)
            EXPECT_EQ(state.active.entityId, c.entity) << c.what;
        else
            EXPECT_EQ(CountRecords(capture.Records(),
                                   "CaptureObjectThumbnail: no target object (pass an Object or select a voxel object)"),
                      1)
                << c.what;
    }
}

// A script's "size": truncated to whole pixels, anything below 2 (zero and negative
// sides too) one pixel; the rendered target is 4096 / the larger side times that,
// at most 4 times. What is not a finite number, or exceeds the largest texture side
// (this host's: 8192), is refused with one line before anything is queued.
TEST(ObjectThumbnailsTest, ScriptSizes) {
    RegisterTypesOnce();
    std::unique_ptr<lua_State, decltype(&lua_close)> lua(luaL_newstate(), &lua_close);
    lua_State* L = lua.get();
    luaL_openlibs(L);
    scene::Object::LuaReg(L);
    scene::Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    const auto target = scene.CreateObject(nullptr, "Target");
    target->SetEntityId(5);
    ObjectThumbnails state;
    ThumbnailRequestHost host;
    host.rendererAvailable = true;
    host.appDataPath = FilePath::FromUtf8("/app");
    host.state = &state;
    const char* const refusal = "CaptureObjectThumbnail: the size must be a finite number of at most 8192 (the "
                                "largest texture side), not ";
    struct Case {
        const char* size;
        std::int32_t side;       // 0: refused
        std::int32_t renderSide; // the supersampled target
        const char* shown;       // the refused value as the line shows it
    };
    const Case cases[] = {
        {"0", 1, 4, nullptr},
        {"-7", 1, 4, nullptr},
        {"0.5", 1, 4, nullptr},
        {"1", 1, 4, nullptr},
        {"1.9", 1, 4, nullptr},
        {"2", 2, 8, nullptr},
        {"64", 64, 256, nullptr},
        {"64.99", 64, 256, nullptr},
        {"8192", 8192, 8192, nullptr},
        {"0/0", 0, 0, nullptr},
        {"math.huge", 0, 0, "inf"},
        {"-math.huge", 0, 0, "-inf"},
        {"8193", 0, 0, "8193"},
        {"1e9", 0, 0, "1000000000"},
        {"1e300", 0, 0, "inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LogCapture capture;
        state = ObjectThumbnails{};
        lua_settop(L, 0);
        lua::Push(L, target);
        ASSERT_EQ(luaL_dostring(L, (std::string("return {size = ") + c.size + "}").c_str()), LUA_OK);
        const std::string path = LuaRequestObjectThumbnail(L, &scene, 1, 2, host);
        const auto records = capture.Records();
        if (c.side == 0) {
            EXPECT_EQ(path, "");
            EXPECT_FALSE(state.Running());
            EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                    [&](const LogRecord& r) { return r.message.rfind(refusal, 0) == 0; }),
                      1);
            if (c.shown) {
                EXPECT_EQ(CountRecords(records, std::string(refusal) + c.shown), 1);
            }
            continue;
        }
        EXPECT_FALSE(path.empty());
        ASSERT_TRUE(state.Running());
        EXPECT_EQ(state.active.width, c.side);
        EXPECT_EQ(state.active.height, c.side);
        EXPECT_EQ(state.active.renderWidth, c.renderSide);
        EXPECT_EQ(state.active.renderHeight, c.renderSide);
        EXPECT_FALSE(AnyRecordContains(records, "CaptureObjectThumbnail: "));
    }
}

// A camera axis turned as the program's cameras turn their Euler angles, worked out
// apart in doubles: a0 about Y, a1 about X, a2 about Z, with the rotation
// Rz(a2) * Rx(a1) * Ry(a0) of row vectors, so an axis is turned about Z first, then
// about X, then about Y.
std::array<double, 3> TurnedAxis(std::array<double, 3> v, double a0, double a1, double a2) {
    const double toRad = 3.14159265358979323846 / 180.0;
    double c = std::cos(a2 * toRad), s = std::sin(a2 * toRad);
    v = {v[0] * c - v[1] * s, v[0] * s + v[1] * c, v[2]};
    c = std::cos(a1 * toRad), s = std::sin(a1 * toRad);
    v = {v[0], v[1] * c - v[2] * s, v[1] * s + v[2] * c};
    c = std::cos(a0 * toRad), s = std::sin(a0 * toRad);
    v = {v[0] * c + v[2] * s, v[1], -v[0] * s + v[2] * c};
    return v;
}

// A script's explicit camera ("camPos" with "camRot"), through the request and the
// update step that frames the job: the camera sits at camPos, looks along its turned
// -Z axis with its turned +Y axis up, and sees through a 60 degree vertical field.
TEST(ObjectThumbnailsTest, AScriptsCameraTurnsAsTheProgramsCamerasDo) {
    RegisterTypesOnce();
    std::unique_ptr<lua_State, decltype(&lua_close)> lua(luaL_newstate(), &lua_close);
    lua_State* L = lua.get();
    luaL_openlibs(L);
    LuaReg_Vec3(L);
    scene::Object::LuaReg(L);
    scene::Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    const auto target = scene.CreateObject(nullptr, "Target");
    target->SetEntityId(5);
    ObjectThumbnails state;
    ThumbnailRequestHost host;
    host.rendererAvailable = true;
    host.appDataPath = FilePath::FromUtf8("/app");
    host.state = &state;
    struct Case {
        double a0, a1, a2;
        std::array<double, 3> forward, up; // NaN: from TurnedAxis
    };
    constexpr double kFromRule = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // By hand: a turn about Y swings the view sideways to -X and keeps up; about X
        // it tips the view up to +Y and up to +Z; about Z it rolls up to -X.
        {90, 0, 0, {-1, 0, 0}, {0, 1, 0}},
        {0, 90, 0, {0, 1, 0}, {0, 0, 1}},
        {0, 0, 90, {0, 0, -1}, {-1, 0, 0}},
        {30, 45, 10, {kFromRule, 0, 0}, {kFromRule, 0, 0}},
        {-120, 30, 200, {kFromRule, 0, 0}, {kFromRule, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a0 << ", " << c.a1 << ", " << c.a2);
        state = ObjectThumbnails{};
        lua_settop(L, 0);
        lua::Push(L, target);
        const std::string options = "return {size = 64, camPos = Vec3(1, 2, 3), camRot = Vec3(" +
                                    std::to_string(c.a0) + ", " + std::to_string(c.a1) + ", " +
                                    std::to_string(c.a2) + ")}";
        ASSERT_EQ(luaL_dostring(L, options.c_str()), LUA_OK);
        ASSERT_FALSE(LuaRequestObjectThumbnail(L, &scene, 1, 2, host).empty());
        ASSERT_TRUE(state.active.hasCamera);
        // No entity sphere is needed for an explicit camera.
        UpdateObjectThumbnail(state, nullptr, std::nullopt,
                              [](std::int32_t) -> std::optional<ThumbnailSphere> { return std::nullopt; });
        ASSERT_TRUE(state.Running());
        const Mat4f& view = state.active.view;
        const std::array<double, 3> forward =
            std::isnan(c.forward[0]) ? TurnedAxis({0, 0, -1}, c.a0, c.a1, c.a2) : c.forward;
        const std::array<double, 3> up = std::isnan(c.up[0]) ? TurnedAxis({0, 1, 0}, c.a0, c.a1, c.a2) : c.up;
        // Camera to world with row vectors: row 2 is the camera's back (+Z) axis, row 1
        // its up axis, row 3 its position.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(-double(view(2, i)), forward[i], 1e-5) << "forward " << i;
            EXPECT_NEAR(double(view(1, i)), up[i], 1e-5) << "up " << i;
        }
        EXPECT_NEAR(view(3, 0), 1.0f, 1e-6f);
        EXPECT_NEAR(view(3, 1), 2.0f, 1e-6f);
        EXPECT_NEAR(view(3, 2), 3.0f, 1e-6f);
        EXPECT_EQ(view(3, 3), 1.0f);
        // A square picture: both scales are 1 / tan(30 degrees).
        const double scale = 1.0 / std::tan(30.0 * 3.14159265358979323846 / 180.0);
        EXPECT_NEAR(double(state.active.projection(1, 1)), scale, 1e-5);
        EXPECT_NEAR(double(state.active.projection(0, 0)), scale, 1e-5);
    }
}

} // namespace
} // namespace yq::test
