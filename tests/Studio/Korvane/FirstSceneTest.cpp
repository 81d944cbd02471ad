// The world scene: construction, phases, collections, pools, renderer set-up, loading
// and binding, rescaling and LOD repair.
#include "Studio/Korvane/FirstScene.h"
#include "kqRendScene/LProbeTexture.h"
#include "kqRendScene/RAtomRenderResources.h"
#include "kqRendScene/RAtomTSegmMan.h"
#include "Studio/Korvane/FirstScenePhysics.h"
#include "Scene/VoxelApi.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Korvane/SceneVoxelWorld.h"
#include "Scene/VoxelData.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/VArezedObjectFrontEnd.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Studio/Korvane/VoxelRenderModes.h"

#include "Core/CommandLine.h"
#include "game_core/VehicleMan.h"
#include "game_core/kqStreaming.h"
#include "Core/File/FilePath.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"
#include "Studio/App/VoxelInvalidation.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kq_t/TCont.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/LegacyScene/LegacyObjects.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/LightOccluders.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/File/TempDir.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

using database::Layer;
using database::LayerManager;
using YQRendVolume::_Entity;
using YQRendVolume::_Source;

// Publishes a command line for the scene to read, and takes it back after the test.
using Options = test_support::ScopedCommandLine;

// A device that counts what the pools ask for and fails where told.
class RecordingDevice : public VoxelPoolDevice {
public:
    struct State {
        bool nullAdapter = false;
        bool dxt1 = false;
        int failTextureAt = -1;
        bool failGeometry = false;
        int texturesCreated = 0;
        int texturesDestroyed = 0;
        std::uint64_t geometryBytes = 0;
    };
    explicit RecordingDevice(std::shared_ptr<State> s) : s_(std::move(s)) {}
    bool IsNullAdapter() const override { return s_->nullAdapter; }
    bool IsPixelFormatSupported(PixelFormat f) const override {
        return s_->dxt1 && f == PixelFormat::DXT1_with_ALPHA;
    }
    bool CreatePoolTexture(const std::string&, PixelFormat, std::int32_t, std::int32_t) override {
        if (s_->failTextureAt >= 0 && s_->texturesCreated >= s_->failTextureAt)
            return false;
        ++s_->texturesCreated;
        return true;
    }
    void DestroyPoolTexture(std::int32_t) override { ++s_->texturesDestroyed; }
    bool CreateGeometryBuffer(const std::string&, std::uint64_t bytes) override {
        if (s_->failGeometry)
            return false;
        s_->geometryBytes = bytes;
        return true;
    }

private:
    std::shared_ptr<State> s_;
};

// The lighting agent that keeps its calls.
class RecordingAgent : public LightprobeAgent {
public:
    bool GenerateLFDataFromImage(const std::string& path, std::int32_t type, float premultiply, float gamma,
                                   float a, float b, float limit, float yaw) override {
        params = Params{path, type, premultiply, gamma, a, b, limit, yaw};
        ++calls;
        return succeed;
    }
    int calls = 0;
    bool succeed = true;
};

// A voxel scene file with one voxel in the occupancy layer at level 0 (and, unless
// `lod0Only`, the coarser levels built from it).
std::string WriteVoxelScene(const test::TempDir& dir, const char* name, bool lod0Only,
                            const Vec3i& voxel = Vec3i(5, 9, 20)) {
    auto layers = LayerManager::CreateInMemory(13);
    volume::_KqVPlotterHead head(0);
    head.SetLodParams(13, 2, 0, -1);
    head.Init(0, nullptr, layers.get(), "surface0");
    EXPECT_EQ(head.PrepareStandardLayers(0), 0);
    Layer* volume = layers->GetLayer(head.GetSlot(0));
    volume->paramB = 4; // stored with its levels
    volume->GetLod(0)->SetVoxel(voxel);
    if (!lod0Only)
        head.DownsampleLods(head.GetSlot(0), 0, static_cast<int>(volume->GetLodCount()) - 1, false, std::nullopt,
                            false, false);
    const std::string path = dir.Str(name);
    EXPECT_TRUE(layers->SaveVoxelSceneFile(path));
    return path;
}

// A volume-video stream file: a header and one timeline of one state [start, end).
std::string WriteStream(const test::TempDir& dir, const char* name, std::int32_t start, std::int32_t end) {
    std::vector<std::uint8_t> b;
    auto put = [&](const void* p, std::size_t n) {
        const auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    };
    auto u32 = [&](std::uint32_t v) { put(&v, 4); };
    auto text = [&](const char* t) { put(t, std::strlen(t)); };
    text("YQVV");
    u32(0), u32(1), u32(2), u32(1000), u32(1);
    const std::uint64_t zero = 0, whole = ~std::uint64_t{0};
    put(&zero, 8);
    text("BLCK");
    u32(1);
    put(&whole, 8);
    u32(1);
    const std::int32_t pos[3] = {0, 0, 0};
    put(pos, 12);
    const std::uint8_t level = 0, spare = 0;
    const std::uint16_t entity = 0;
    put(&level, 1), put(&spare, 1), put(&entity, 2);
    u32(1);
    YQVVStateRecord state;
    state.start = start;
    state.end = end;
    put(&state, sizeof state);
    const std::string path = dir.Str(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
    return path;
}

class SceneTest : public ::testing::Test {
protected:
    void TearDown() override {
        scene.reset();
        GetVoxelRenderCliModes().pbrMode = -1;
        GetVoxelRenderCliModes().groupingMode = -1;
    }
    FirstScene& Make(bool client, bool ibl = false) {
        scene = std::make_unique<FirstScene>(client, ibl);
        return *scene;
    }
    YQRendVolume::_YQVVRenderer& Renderer() { return *scene->GetRenderer(); }
    // A server scene with the entity of a stream file written into `dir`; -1 when the
    // load or the binding fails.
    std::int32_t MakeWithStreamEntity(const test::TempDir& dir, const char* name) {
        FirstScene& s = Make(false);
        std::vector<InputGeometrySpec> listed;
        InputGeometrySpec spec;
        spec.pathname = WriteStream(dir, name, 0, 10);
        std::int32_t id = -1;
        if (s.LoadYQVVFromDisk(spec, listed) != 0 || listed.empty() || s.BindYQVVGeometrySource(listed[0], &id) != 0)
            return -1;
        return id;
    }
    std::unique_ptr<FirstScene> scene;
};

// ------------------------------------------------------------------ construction, phases

TEST_F(SceneTest, ClientAndServerConstruction) {
    {
        legacy_test::LegacyLogCapture cap;
        FirstScene& s = Make(true);
        ASSERT_NE(s.GetRenderObject(), nullptr);
        EXPECT_FALSE(s.GetRenderObject()->server);
        EXPECT_EQ(Renderer().rv, &s.GetRenderObject()->rendVars) << "the client set-up initialises the renderer";
        EXPECT_EQ(Renderer().streaming.slots[0].clientId, YQRendVolume::kOwnCameraClientId);
        EXPECT_GE(Renderer().common.rootSdpHintMin, 17) << "the renderer may raise the hint's lower end";
        EXPECT_EQ(Renderer().common.rootSdpHintMax, std::max(23, Renderer().common.rootSdpHintMin));
        ASSERT_NE(s.GetDebugLines(), nullptr);
        EXPECT_EQ(s.GetDebugLines()->Capacity(), 20000);
        EXPECT_NE(cap.Text().find("Creating FirstScene\n"), std::string::npos);
        EXPECT_EQ(s.GetMemLeakDetectorSettings(), (std::array<double, 4>{1.0, 1800.0, 30.0, 600.0}));
        EXPECT_EQ(s.GetRenderObject()->uiSettings.quadConstColDim, 1);
    }
    FirstScene& s = Make(false);
    EXPECT_TRUE(s.GetRenderObject()->server);
    EXPECT_EQ(Renderer().streaming.slots[0].clientId, YQRendVolume::kFreeClientId) << "no client set-up";
    EXPECT_EQ(Renderer().common.rootSdpHintMax, 130) << "common parameters untouched";
}

// Building the world scene sets up the renderer's palette tables: sizes 400, count 256,
// counters 0, and the tables at brightness 0, contrast and saturation 1.
TEST_F(SceneTest, ConstructionSetsUpTheRenderersPalettes) {
    for (const bool client : {true, false}) {
        SCOPED_TRACE(client ? "client" : "server");
        const VolumePaletteTables& t = Make(client).GetRenderObject()->rendVars.palettes;
        EXPECT_EQ(t.sizeI, 400);
        EXPECT_EQ(t.sizeF, 400.0f);
        EXPECT_EQ(t.count, 256);
        EXPECT_EQ(t.counters[0], 0);
        EXPECT_EQ(t.counters[1], 0);
        EXPECT_EQ(t.cubePacked[244], 0xFFFFFFFFu);
        // Entry (a, b, c) = (1, 2, 3): 0xFF000000 | 63 << 16 | 85 << 8 | 127.
        EXPECT_EQ(t.cubePacked[1 * 49 + 2 * 7 + 3], 0xFF3F557Fu);
        EXPECT_EQ(t.perm[2][0x0F], 0x55);
        EXPECT_EQ(t.perm[2][0xF0], 0xAA);
        EXPECT_EQ(t.perm4[2][0xF0], 0xAA * 4);
        const std::uint8_t one[9][3] = {{130, 36, 36}, {130, 69, 36}, {130, 130, 36}, {36, 130, 36}, {36, 130, 130},
                                        {36, 36, 130}, {69, 69, 69},  {36, 36, 36},   {36, 36, 36}};
        for (int e = 0; e < 9; ++e)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(t.paletteOneBytes[e][c], one[e][c]) << e << "," << c;
        EXPECT_EQ(t.paletteOneBytes[15][0], 36);
        EXPECT_EQ(t.paletteOneBytes[0][3], 255);
        // Palette two: orange (1, 0.5, 0), then greys from entry 8.
        EXPECT_EQ(t.paletteTwoBytes[1][0], 255);
        EXPECT_EQ(t.paletteTwoBytes[1][1], 0x3FFFFFFF >> 23);
        EXPECT_EQ(t.paletteTwoBytes[1][2], 0);
        EXPECT_EQ(t.paletteTwo[8][0], 0x3FFFFFFFu);
    }
}

// The lighting set-up's cascades become the render object's shadow-pass records: cascade
// i's corners and camera position in record i, the map's texel figures kept by the scene;
// an index no render pass can have changes nothing.
// Tearing the world scene down checks the sized allocator's size hash: the listing of
// every size with the table's own primes, the used managers, then the search for the
// best pair. With 1 MiB pages the 69 sizes from 8 up spread without collision, and 47
// and 53 are the first pair the search meets that does so (size 8 lands in slot
// 8 * 47 mod 256 = 120).
TEST_F(SceneTest, TeardownReportsTheSizedAllocatorsHash) {
    Make(false);
    legacy_test::LegacyLogCapture cap;
    scene.reset();
    const std::string text = cap.Text();
    const std::size_t listing = text.find("TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: ");
    const std::size_t first = text.find("8->120", listing);
    const std::size_t summary =
        text.find(" .. found 0 collisions among 69 sizes within 256 HT slots with primes 47 and 53\n", first);
    const std::size_t search = text.find("TSizedAllocator::DebugFindSizedElmManHashFuncPrimes(): ", summary);
    const std::size_t best = text.find("Least collisions (0) were found with primes 47 and 53\n", search);
    EXPECT_NE(listing, std::string::npos);
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(summary, std::string::npos);
    EXPECT_NE(search, std::string::npos);
    EXPECT_NE(best, std::string::npos);
}

TEST_F(SceneTest, ShadowCascadesReachTheRenderObjectsPassRecords) {
    FirstScene& s = Make(true);
    VArezedObject& ro = *s.GetRenderObject();
    std::array<Vec3f, 8> corners;
    for (std::size_t i = 0; i < 8; ++i)
        corners[i] = Vec3f(float(i), float(i) * 2.0f, -float(i));
    s.SetShadowCascade(77, 1, corners, Vec3f(4, 5, 6), {2048.0f, 2048.0f, 1.0f});
    ASSERT_EQ(ro.shadowCameras.size(), 2u);
    EXPECT_FALSE(ro.shadowCameras[0].hasViewData) << "cascade 0 not handed over yet";
    const ViewCameraRecord& r = ro.shadowCameras[1];
    EXPECT_EQ(r.frameId, 77);
    EXPECT_TRUE(r.hasViewData);
    EXPECT_EQ(r.viewData, corners);
    EXPECT_FLOAT_EQ(r.position.x, 4.0f);
    EXPECT_FLOAT_EQ(r.position.z, 6.0f);
    ASSERT_EQ(s.GetShadowCascadeTexels().size(), 2u);
    EXPECT_FLOAT_EQ(s.GetShadowCascadeTexels()[1].width, 2048.0f);
    EXPECT_FLOAT_EQ(s.GetShadowCascadeTexels()[1].voxelsPerTexel, 1.0f);
    YQRendVolume::RenderPassView view;
    EXPECT_TRUE(ro.BuildViewCamera(1, view, true, true)) << "the shadow pass has a camera";
    s.SetShadowCascade(78, -1, corners, Vec3f(), {});
    s.SetShadowCascade(78, YQRendVolume::kMaxRenderPasses, corners, Vec3f(), {});
    EXPECT_EQ(ro.shadowCameras.size(), 2u);
    EXPECT_EQ(ro.shadowCameras[1].frameId, 77);
}

TEST_F(SceneTest, TheNewestWorldSceneAnswersVoxelQueries) {
    FirstScene& first = Make(false);
    EXPECT_EQ(scene::GetVoxelCollisionRenderer(), &first.GetRenderObject()->renderer);
    auto second = std::make_unique<FirstScene>(true, false);
    EXPECT_EQ(scene::GetVoxelCollisionRenderer(), &second->GetRenderObject()->renderer);
    scene.reset();  // an older scene going leaves the newer one answering
    EXPECT_EQ(scene::GetVoxelCollisionRenderer(), &second->GetRenderObject()->renderer);
    second.reset();
    EXPECT_EQ(scene::GetVoxelCollisionRenderer(), nullptr);
}

// Edits on the project core invalidate the newest world scene's renderer; a scene that
// goes takes its renderer off the core only when it is still the one there.
TEST_F(SceneTest, EditsInvalidateTheNewestWorldScenesRenderer) {
    FirstScene& first = Make(false);
    EXPECT_EQ(GetProjCore().voxelRenderer, &first.GetRenderObject()->renderer);
    auto second = std::make_unique<FirstScene>(true, false);
    EXPECT_EQ(GetProjCore().voxelRenderer, &second->GetRenderObject()->renderer);
    scene.reset();
    EXPECT_EQ(GetProjCore().voxelRenderer, &second->GetRenderObject()->renderer);
    second.reset();
    EXPECT_EQ(GetProjCore().voxelRenderer, nullptr);
}

// A server's world scene runs its clients' queued interaction events once a frame and
// empties the queue; a client's leaves the queue alone.
TEST_F(SceneTest, AServersFrameRunsTheQueuedInteractionEvents) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    static int executed = 0;
    executed = 0;
    int tool = 0;
    stream.interactionTool = &tool;
    stream.interactExecutor = [](void*, std::int64_t, const std::uint8_t*, bool, std::int64_t) {
        ++executed;
        return kqstreaming::_KqStreaming::InteractStep::kFinished;
    };
    struct Case {
        bool server;
        int executed, left;
    } cases[] = {{false, 0, 2}, {true, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server ? "server" : "client");
        FirstScene& s = Make(!c.server);
        stream.interactEvents.count = 2;
        executed = 0;
        s.EarlyControlAndSimulationPrep(1, 0, 0);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(stream.interactEvents.count, c.left);
        scene.reset();
    }
    stream.interactEvents.count = 0;
    stream.interactionTool = nullptr;
    stream.interactExecutor = nullptr;
}

TEST_F(SceneTest, MemLeakDetectorFollowsItsTimeFactor) {
    Options o("--legacy-memleaktest-time-cf=0.1");
    const std::array<double, 4> got = Make(false).GetMemLeakDetectorSettings();
    const double want[4] = {1.0, 180.0, 3.0, 60.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

TEST_F(SceneTest, PhasesWaitForTheFirstFrameStart) {
    FirstScene& s = Make(false);
    VArezedObject& ro = *s.GetRenderObject();
    s.GetDebugLines()->requireView = false;
    s.GetDebugLines()->AddLine(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Colorf::White, Colorf::White, 0);

    s.PreUpdate();
    s.EarlyUpdate();
    s.FixedUpdate();
    s.Update();
    s.LateUpdate();
    s.RenderObjs();
    s.FrameEnd();
    EXPECT_FALSE(s.IsFrameStarted());
    EXPECT_EQ(ro.updates, 0u) << "no world work before the first frame start";
    EXPECT_EQ(ro.frameIndex, -1);
    EXPECT_EQ(s.GetDebugLines()->Count(), 0) << "the lines object ages even before it";

    ro.paramsB = Vec4f(1, 0, 0, 0);
    s.FrameStart();
    s.Update();
    s.FrameEnd();
    EXPECT_TRUE(s.IsFrameStarted());
    EXPECT_EQ(ro.frameIndex, 0);
    EXPECT_EQ(ro.updates, 1u);
    EXPECT_EQ(ro.paramsB.x, 0.0f) << "the second parameter lasts one frame";
}

// A client's update stamps the frame's receive time from the streaming clock and sums up
// the last second's dynamics offsets at it; a server's does neither.
TEST_F(SceneTest, AClientsUpdateStampsTheReceiveTimeAndSumsUpTheDynamicsOffsets) {
    FirstScene& s = Make(true);
    YQRendVolume::_YQVVRenderer& r = Renderer();
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    s.FrameStart();
    s.frameInfo.appFrame = 40;
    const std::int64_t before = stream.Now();
    s.Update();
    const std::int64_t stamp = r.dynamicsReceiveTime;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, stream.Now());
    EXPECT_FALSE(r.clientDynamicsSync.GetSummary().valid) << "nothing received yet";
    EXPECT_TRUE(r.streamingClockRuns) << "the clock-offset diagnostics follow the stamp's clock";

    // Two records just before this frame's stamp, offsets 256 and 1024: one window whose
    // smallest offset is 256 and largest 1024, whatever its weight (powers of two survive
    // the weighting exactly).
    r.clientDynamicsSync.AddEntry(40, stamp - 2, 256);
    r.clientDynamicsSync.AddEntry(40, stamp - 1, 1024);
    s.frameInfo.appFrame = 41;
    s.Update();
    ASSERT_GE(r.dynamicsReceiveTime, stamp) << "a fresh reading each frame";
    const auto& summary = r.clientDynamicsSync.GetSummary();
    ASSERT_TRUE(summary.valid);
    EXPECT_EQ(summary.frame, 41);
    EXPECT_EQ(summary.count, 2);
    EXPECT_EQ(summary.meanMaxOffset, 1024);
    EXPECT_EQ(summary.meanMinOffset, 256);

    FirstScene& server = Make(false);
    server.FrameStart();
    server.Update();
    EXPECT_EQ(Renderer().dynamicsReceiveTime, 0);
    EXPECT_FALSE(Renderer().streamingClockRuns);
    EXPECT_FALSE(Renderer().clientDynamicsSync.GetSummary().valid);
}

// The client's start-up keeps its own camera: a camera the server sends is taken in
// (its receipt feeds the flow control) but neither becomes the camera the client sends
// nor fills the client's own view entry. A scene without the client set-up leaves the
// stream object's adopting as it was made.
TEST_F(SceneTest, AClientsStartUpKeepsItsOwnCameraAgainstTheServers) {
    using Stream = kqstreaming::_KqStreaming;
    Stream& stream = kqstreaming::GetStreaming();
    const Stream::_CameraInfo keptLocal = stream.localCamera;
    struct Case {
        bool client;
        std::int32_t adopt;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client ? "client" : "server");
        stream.adoptReceivedCamera = 1; // as the stream object is made
        FirstScene& s = Make(c.client);
        EXPECT_EQ(stream.adoptReceivedCamera, c.adopt);
        if (!c.client)
            continue;
        // The first streaming frame hands the stream this scene's renderer.
        s.FrameStart();
        s.Update();
        ASSERT_EQ(stream.GetRenderer(), s.GetRenderer());
        Stream::_CameraInfo own;
        own.flag = 1;
        own.pos[0] = 8192.0f;
        own.mtx[12] = 8192.0f;
        stream.localCamera = own;
        YQRendVolume::CameraRecord& entry0 = Renderer().cameras.cam[0];
        entry0.position = Vec3f(1.0f, 2.0f, 3.0f);

        Stream::_CameraInfo server;
        server.flag = 1;
        server.pos[1] = 16384.0f;
        server.mtx[13] = 16384.0f;
        server.fov[0] = 1.0f;
        server.fov[1] = 0.8f;
        server.view[0] = 640;
        server.view[1] = 400;
        server.zRange[0] = 81.92f;
        server.zRange[1] = 8192000.0f;
        Stream::MsgHeader h;
        h.kind = Stream::CAMERA_INFO;
        h.length = h.hint = sizeof server;
        _tNonShrinkingBuffer b;
        const std::int64_t n = Stream::AssembleMessage(h, &server, b);
        ASSERT_GT(n, 0);
        stream.UseCameraInfoMessage(777, Stream::kServerSender, b.Bytes(), std::size_t(n));

        EXPECT_EQ(stream.latestCameraReceipt, 777) << "the server's camera is taken in";
        EXPECT_EQ(stream.latestCamera.pos[1], 16384.0f);
        EXPECT_EQ(stream.localCamera.pos[0], 8192.0f) << "the camera the client sends stays its own";
        EXPECT_EQ(stream.localCamera.pos[1], 0.0f);
        EXPECT_EQ(stream.localCamera.mtx[13], 0.0f);
        EXPECT_EQ(entry0.position, Vec3f(1.0f, 2.0f, 3.0f)) << "the client's own view entry is not the server's";
        scene.reset();
    }
    stream.localCamera = keptLocal;
    stream.latestCamera = Stream::_CameraInfo{};
    stream.latestCameraReceipt = -1;
    stream.adoptReceivedCamera = 1;
}

// A client's streaming set-up puts the stream object's start values back: the 16-bit
// word to 256, the render-lists byte and two 32-bit values to 0; a server's set-up
// leaves them as they are.
TEST_F(SceneTest, AClientsStreamingSetUpResetsTheStartValues) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    for (const bool client : {false, true}) {
        SCOPED_TRACE(client ? "client" : "server");
        stream.startWord = 7;
        stream.renderListsFlag = 1;
        stream.adoptReceivedCamera = 1;
        stream.startValue = 9;
        Make(client);
        EXPECT_EQ(stream.startWord, client ? 256 : 7);
        EXPECT_EQ(stream.renderListsFlag, client ? 0 : 1);
        EXPECT_EQ(stream.adoptReceivedCamera, client ? 0 : 1);
        EXPECT_EQ(stream.startValue, client ? 0 : 9);
        scene.reset();
    }
    stream.startWord = 256;
    stream.renderListsFlag = 0;
    stream.adoptReceivedCamera = 1;
    stream.startValue = 0;
}

TEST_F(SceneTest, StartUpTimesAreCheckedOnceForTheProcessStreamObject) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    // The object is the process's: forget what earlier scenes of this run noted.
    stream.initTime = -1;
    stream.firstFrameTime = -1;
    for (const bool client : {false, true}) {
        SCOPED_TRACE(client ? "client" : "server");
        stream.initTime = -1;
        stream.firstFrameTime = -1;
        legacy_test::LegacyLogCapture cap;
        FirstScene& s = Make(client);
        EXPECT_GE(stream.initTime, stream.creationTime);
        // The client's streaming set-up names itself; a server notes it after its renderer.
        // (A slow start puts "Possible anomaly - " between the label and the text.)
        const std::string text = cap.Text();
        const std::string label = client ? "FirstScene::InitStreamingToThisClient: " : "FirstScene: ";
        const std::size_t at = text.find(label + "kq_streaming object initialized ") != std::string::npos
                                   ? text.find(label + "kq_streaming object initialized ")
                                   : text.find(label + "Possible anomaly - kq_streaming object initialized ");
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(stream.firstFrameTime, -1);
        s.FrameStart();
        const std::int64_t first = stream.firstFrameTime;
        EXPECT_GE(first, stream.initTime);
        EXPECT_NE(cap.Text().find("first frame started "), std::string::npos) << cap.Text();
        // A later scene's first frame leaves the first times alone (each scene starts
        // one frame only: the render object publishes its frame index process-wide).
        cap.Clear();
        Make(client).FrameStart();
        EXPECT_EQ(stream.firstFrameTime, first);
        EXPECT_EQ(cap.Text().find("first frame started "), std::string::npos) << cap.Text();
        EXPECT_EQ(cap.Text().find("kq_streaming object initialized "), std::string::npos) << cap.Text();
    }
}

TEST_F(SceneTest, CommonDbInitialisedOnlyWithLayers) {
    FirstScene& s = Make(false);
    EXPECT_FALSE(s.IsCommonDBInitialized());
    ASSERT_EQ(s.SetupCommonCollection(0, true, FilePath()), 0);
    EXPECT_TRUE(s.IsCommonDBInitialized());
}

// ------------------------------------------------------------------ renderer options

TEST_F(SceneTest, RendererOptions) {
    struct Case {
        const char* options;
        std::int32_t detail;
        float lodAmount;
        std::int32_t lodMode;
        std::uint8_t fastScan;
        bool separate;
        float rot[2];
    } cases[] = {
        {"", 400, 0.0f, 0, 1, true, {0.0f, 1.0f}},
        {"--yqvvrend-detail=250 --yqvvrend-lodcol-amount=0.5", 250, 0.5f, 3, 1, true, {0.0f, 1.0f}},
        {"--yqvvrend-lodcol-amount=-1", 400, 0.0f, 0, 1, true, {0.0f, 1.0f}},
        {"--fast-entity-root-scan=0", 400, 0.0f, 0, 0, true, {0.0f, 1.0f}},
        {"--fast-entity-root-scan=2", 400, 0.0f, 0, 1, true, {0.0f, 1.0f}},
        {"--fast-entity-root-scan", 400, 0.0f, 0, 1, true, {0.0f, 1.0f}},
        {"--yqvvrend-separate-pass-ra-lists=0 --yqvvrend-rot-com-predict-cf=0.25 --yqvvrend-rot-nocom-predict-cf=2",
         400, 0.0f, 0, 1, false, {0.25f, 2.0f}},
    };
    for (const Case& c : cases) {
        Options o(c.options);
        FirstScene& s = Make(true);
        const RendVars& rv = s.GetRenderObject()->rendVars;
        EXPECT_EQ(rv.detailLevel[0], c.detail) << c.options;
        EXPECT_EQ(rv.lodColAmount, c.lodAmount) << c.options;
        EXPECT_EQ(rv.lodColMode, c.lodMode) << c.options;
        EXPECT_EQ(Renderer().common.fastEntityRootScan, c.fastScan) << c.options;
        EXPECT_EQ(Renderer().render.passes.enabled, c.separate ? 1 : 0) << c.options;
        EXPECT_EQ(Renderer().rotComPredictCf, c.rot[0]) << c.options;
        EXPECT_EQ(Renderer().rotNoComPredictCf, c.rot[1]) << c.options;
        scene.reset();
    }
}

// The separate-lists option decides the path a frame's draw takes: by default the
// passes' buckets, with the option 0 the materials' legacy lists.
TEST_F(SceneTest, TheSeparateListsOptionChoosesTheDrawPath) {
    const struct {
        const char* options;
        const char* taken;
        const char* notTaken;
    } cases[] = {
        {"", "_YQVVRenderer::DrawCollectedRAs: Using render-passes code path\n",
         "_YQVVRenderer::DrawCollectedRAs: Using legacy render-pass code path\n"},
        {"--yqvvrend-separate-pass-ra-lists=0", "_YQVVRenderer::DrawCollectedRAs: Using legacy render-pass code path\n",
         "_YQVVRenderer::DrawCollectedRAs: Using render-passes code path\n"},
    };
    for (const auto& c : cases) {
        Options o(c.options);
        FirstScene& s = Make(true);
        VArezedObject& ro = *s.GetRenderObject();
        const std::int32_t id = Renderer().CreateEntity(-1, -1);
        ASSERT_GE(id, 0);
        legacy_test::LegacyLogCapture cap;
        s.FrameStart();
        ro.SetupRenderPasses(0);
        const std::uint64_t passes = Renderer().render.stats.renderPasses;
        s.RenderObjs();
        EXPECT_EQ(Renderer().render.stats.renderPasses, passes + 1) << c.options;
        EXPECT_EQ(cap.Count(c.taken), 1u) << c.options << "\n" << cap.Text();
        EXPECT_EQ(cap.Count(c.notTaken), 0u) << c.options;
        Renderer().RemoveEntity(id);
        scene.reset();
    }
}

// The client set-up marks the streaming part of the renderer: not a server, a client.
// The two flag bytes of the common parameters are another pair and stay as reset.
TEST_F(SceneTest, ClientSetUpMarksTheRendererAsAStreamingClient) {
    Make(true);
    EXPECT_EQ(Renderer().streaming.server, 0);
    EXPECT_EQ(Renderer().streaming.client, 1) << "the world scene's renderer set-up sets the client flag";
}

// The client set-up binds the interaction tools to the legacy world and to the
// renderer's parameter record; the binding goes with the scene, so no tool reaches a
// record that is gone.
TEST_F(SceneTest, ClientSetUpBindsTheInteractionToolsContext) {
    GetProjCore().interactionTools.Bind(nullptr, nullptr);
    FirstScene& s = Make(true);
    const InteractionToolsContext& tools = GetProjCore().interactionTools;
    EXPECT_EQ(tools.world, GetLegacySceneWorld());
    EXPECT_NE(tools.world, nullptr);
    EXPECT_EQ(tools.rendVars, &s.GetRenderObject()->rendVars);
    scene.reset();
    EXPECT_EQ(GetProjCore().interactionTools.world, nullptr);
    EXPECT_EQ(GetProjCore().interactionTools.rendVars, nullptr);
}

TEST_F(SceneTest, RenderModesKeepNotGivenApart) {
    Make(true);
    EXPECT_EQ(scene->GetRenderObject()->rendVars.pbrMode, -1) << "a server's information fills it later";
    EXPECT_EQ(Renderer().common.raGroupingMode, -1);
    scene.reset();
    GetVoxelRenderCliModes().pbrMode = 1;
    GetVoxelRenderCliModes().groupingMode = 0;
    Make(true);
    EXPECT_EQ(scene->GetRenderObject()->rendVars.pbrMode, 1);
    EXPECT_EQ(scene->GetRenderObject()->rendVars.raGroupingMode, 0) << "an explicit 0 is kept";
}

TEST_F(SceneTest, LightingSetUpAndChanges) {
    Options o("--env-image-pathname=/sky.exr --env-image-type=Dome --env-image-gamma=1.8");
    FirstScene& s = Make(true);
    auto agent = std::make_unique<RecordingAgent>();
    RecordingAgent& a = *agent;
    s.SetLightprobeAgent(std::move(agent));
    // The default probes the agent's texture hands out become the voxel shaders' pair.
    ProbeLocator& spec = GetLProbeSlotManager().texture.specularLocator;
    ProbeLocator& diff = GetLProbeSlotManager().texture.diffuseLocator;
    const ProbeLocator keptSpec = spec, keptDiff = diff;
    spec.x = 1, spec.y = 2, spec.z = 3, spec.resolution = 7;
    diff.x = 4, diff.y = 5, diff.z = 0xFFFF, diff.resolution = 3;
    s.InitPBRLighting();
    spec = keptSpec;
    diff = keptDiff;
    const _RAtomTSegmMan& man = s.GetRenderObject()->rendVars.renderResources.tsegmMan;
    EXPECT_EQ(man.defaultLProbePos, 0x0007000300020001ull);
    EXPECT_EQ(man.defaultLProbeRes, 0x0003FFFF00050004ull);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.params.imagePath, "/sky.exr");
    EXPECT_EQ(a.params.imageType, 1);
    EXPECT_FLOAT_EQ(a.params.gamma, 1.8f);
    EXPECT_FLOAT_EQ(a.params.amplitudeLimit, 100.0f);
    EXPECT_EQ(s.GetRenderObject()->lprobeParamsRevision, 1u);

    // All arguments missing: the current values again; one given: only it changes.
    s.ChangeServerPBRLightingParams(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(a.params.imagePath, "/sky.exr");
    EXPECT_FLOAT_EQ(a.params.premultiply, 1.0f);
    s.ChangeServerPBRLightingParams(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50.0f, 0.5f);
    EXPECT_FLOAT_EQ(a.params.amplitudeLimit, 50.0f);
    EXPECT_FLOAT_EQ(a.params.yaw, 0.5f);
    EXPECT_FLOAT_EQ(a.params.gamma, 1.8f);
    a.succeed = false;
    s.ChangeServerPBRLightingParams(std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(s.GetRenderObject()->lprobeParamsRevision, 3u) << "no new data: the defaults stay";
}

TEST_F(SceneTest, LightingImageTypeByNameOrNumber) {
    struct Case {
        const char* options;
        std::int32_t type;
    };
    for (const Case& c : {Case{"--env-image-type=Sphere", 2}, Case{"--env-image-type=1", 1},
                          Case{"--env-image-type=0", 0}, Case{"", 2}}) {
        Options o(c.options);
        FirstScene& s = Make(true);
        auto agent = std::make_unique<RecordingAgent>();
        RecordingAgent& a = *agent;
        s.SetLightprobeAgent(std::move(agent));
        s.InitPBRLighting();
        EXPECT_EQ(a.params.imageType, c.type) << c.options;
    }
}

// ------------------------------------------------------------------ collections

TEST_F(SceneTest, CollectionStorageChoices) {
    struct Case {
        const char* options;
        bool paged;
        std::uint64_t limit;
    } cases[] = {
        {"", false, 0},
        {"--db-use-paged-storage", true, std::uint64_t{16384} << 20},
        {"--db-use-paged-storage --db-load-limit-mb=1", true, 1048576},
    };
    for (const Case& c : cases) {
        Options o(c.options);
        FirstScene& s = Make(false);
        ASSERT_EQ(s.SetupCommonCollection(0, false, FilePath()), 0) << c.options;
        const LayerManager* lm = GetLegacySceneWorld()->collections[0].get();
        ASSERT_NE(lm, nullptr) << c.options;
        if (c.paged) {
            EXPECT_EQ(lm->GetPreferredLoad(), c.limit) << c.options;
            EXPECT_EQ(lm->memoryVersion, -1) << c.options;
        } else {
            EXPECT_EQ(lm->memoryVersion, 13) << c.options;
        }
        scene.reset();
    }
    Options bad("--db-use-mem-storage-version=7");
    FirstScene& s = Make(false);
    EXPECT_EQ(s.SetupCommonCollection(0, false, FilePath()), -1) << "an unknown storage version";
}

TEST_F(SceneTest, SetUpsAndBadIds) {
    FirstScene& s = Make(false);
    for (std::int32_t id : {4, -1})
        EXPECT_EQ(s.SetupCollection(id, 0, true, FilePath()), -1) << id;
    ASSERT_EQ(s.SetupAtlasCollection(0, FilePath()), 0);
    const volume::_KqVPlotterHead* atlas = volume::GetCollectionTable().Get(3);
    EXPECT_GE(atlas->GetSlot(0), 0) << "the atlas always gets its layers";
    EXPECT_EQ(atlas->GetName(), "atlas");

    ASSERT_EQ(s.SetupCollection(2, 0, false, FilePath()), 0);
    LayerManager* before = GetLegacySceneWorld()->collections[2].get();
    database::LayerSetMemoryStats mem{};
    database::LayerSetPagingStats paging{};
    for (std::int32_t id : {4, -1, 100}) {
        EXPECT_FALSE(s.GetCollectionMemoryUsageInfo(id, mem)) << id;
        EXPECT_FALSE(s.GetCollectionPerfCounters(id, paging)) << id;
        EXPECT_EQ(s.GetCollectionPreferredLoad(id), 0u) << id;
        s.SetCollectionPreferredLoad(id, 5);
        s.ClearCollection(id);
    }
    EXPECT_EQ(GetLegacySceneWorld()->collections[2].get(), before) << "a bad id changes nothing";
    EXPECT_EQ(s.GetCollectionPreferredLoad(1), 0u) << "no layer manager yet";
    EXPECT_TRUE(s.GetCollectionMemoryUsageInfo(2, mem));

    s.ClearCollection(0);
    const volume::_KqVPlotterHead* common = volume::GetCollectionTable().Get(0);
    ASSERT_NE(common->GetLayerManager(), nullptr);
    EXPECT_GE(common->GetSlot(0), 0) << "set up again with its layers";
    EXPECT_EQ(common->GetLayerManager()->GetLayer(common->GetSlot(0))->GetLod(0)->voxelShift, 7u) << "depth 7";

    MemoryReport report;
    s.AddStats(report);
    EXPECT_EQ(report.bytes.count("Voxel DB (impex)"), 0u) << "a collection without storage adds no entry";
    EXPECT_EQ(report.bytes.count("Voxel DB (async-impex)"), 1u);
    EXPECT_EQ(report.bytes.count("Debug Draw"), 1u);
}

// The working collections end their set-up with their own weights and a forced
// layer-set name; the common collection keeps the weights of the set-up.
TEST_F(SceneTest, WorkingCollectionsForceTheirWeightsAndLayerSetNames) {
    FirstScene& s = Make(false);
    const struct {
        std::int32_t id;
        const char* name;
        std::array<std::int32_t, 3> ints;
        std::array<float, 2> pair0;
    } cases[] = {
        {0, "", {1, 1, 0}, {2.0f, 1.0f}},
        {1, "dummy-impex-lman-name.kq", {0, 0, 0}, {1.0f, 1.0f}},
        {2, "dummy-async-impex-lman-name.kq", {0, 0, 0}, {1.0f, 1.0f}},
        {3, "dummy-atlas-lman-name.kq", {0, 0, 0}, {1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // What an earlier set-up of the head left: single-source levels and a gather.
        if (volume::_KqVPlotterHead* before = volume::GetCollectionTable().Get(c.id)) {
            before->SetSingleSourceLods(true);
            before->SetGatherRadius(0.75f);
        }
        ASSERT_EQ(s.SetupCollection(c.id, 0, false, FilePath()), 0);
        const volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c.id);
        const LayerManager* lm = GetLegacySceneWorld()->collections[c.id].get();
        ASSERT_TRUE(head && lm);
        EXPECT_EQ(lm->name, c.name);
        EXPECT_EQ(head->GetParamsB(), c.ints);
        EXPECT_EQ(head->GetCompressParams(0), c.pair0);
        EXPECT_EQ(head->GetCompressParams(1), (std::array<float, 2>{0.0f, 1.0f}));
        EXPECT_EQ(head->GetCompressParams(2), (std::array<float, 2>{1.0f, 1.0f}));
        // The depth record's step, the downsampling mode and the level flag of the
        // set-up hold for every collection.
        EXPECT_EQ(head->GetSourceLodCount(), 1);
        const volume::_KqVPlotterHead::DownsampleMode& mode = head->GetParamsA();
        EXPECT_EQ(mode.mode, 2);
        EXPECT_FLOAT_EQ(mode.factor, 1.5f);
        EXPECT_EQ(mode.count, 1);
        EXPECT_TRUE(mode.flag);
        EXPECT_FALSE(head->GetLevelFlag());
        // The set-up clears the single-source flag (head and views) and the gather radius.
        EXPECT_FALSE(head->GetSingleSourceLods());
        for (int v = 0; v < head->GetViewCount(); ++v)
            EXPECT_FALSE(head->GetView(v).singleSource) << "view " << v;
        EXPECT_EQ(head->GetGatherRadius(), 0.0f);
    }
}

// The heads of all four collections split their rebuilds over the program's frame pool:
// the holder current when a rebuild runs, none without one.
TEST_F(SceneTest, CollectionHeadsRebuildOnTheFramePool) {
    FirstScene& s = Make(false);
    std::optional<ThreadPools> pools(std::in_place, false);
    for (std::int32_t id = 0; id < 4; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(s.SetupCollection(id, 0, false, FilePath()), 0);
        const volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(id);
        ASSERT_TRUE(head);
        ASSERT_NE(ThreadPools::GetFramePool(), nullptr);
        EXPECT_EQ(head->GetPool(), ThreadPools::GetFramePool());
    }
    pools.reset();
    EXPECT_EQ(volume::GetCollectionTable().Get(0)->GetPool(), nullptr);
    pools.emplace(false);
    EXPECT_EQ(volume::GetCollectionTable().Get(3)->GetPool(), ThreadPools::GetFramePool());
}

// ------------------------------------------------------------------ pools

// Budgets, texture counts and geometry budgets worked out apart from the sizing rule
// (texels = MiB x 8388608 / bits; one 8-byte gelm per 40 texels of 4 bits or per 20 of
// 32 bits; rounded down to 4 MiB).
TEST(VoxelPools, Sizing) {
    struct Case {
        bool preset, pbr, dxt1, null;
        std::int32_t option;
        VoxelTexelKind kind;
        std::uint64_t mib;
        std::int32_t textures;
        std::uint64_t geometry;
    } cases[] = {
        {false, true, false, false, 0, VoxelTexelKind::PbrUInt32, 2560, 10, 268435456},
        {false, false, true, false, 0, VoxelTexelKind::DXT1, 1280, 40, 536870912},
        {false, false, false, false, 100, VoxelTexelKind::RGBA8888, 100, 1, 8388608},
        {false, false, true, false, 100, VoxelTexelKind::DXT1, 100, 4, 41943040},
        {false, true, false, false, 1, VoxelTexelKind::PbrUInt32, 1, 1, 0},
        {false, true, false, false, -5, VoxelTexelKind::PbrUInt32, 2560, 10, 268435456},
        {true, false, false, true, 100, VoxelTexelKind::RGBA8888, 6144, 24, 641728512},
        {true, false, true, false, 0, VoxelTexelKind::DXT1, 1536, 48, 641728512},
        {true, true, true, false, 0, VoxelTexelKind::PbrUInt32, 3072, 12, 318767104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset << c.pbr << c.dxt1 << c.null << " " << c.option);
        const VoxelPoolSizing s = ComputeVoxelPoolSizing(c.preset, c.pbr, c.dxt1, c.null, c.option);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.textureBudgetMiB, c.mib);
        EXPECT_EQ(PoolTextureCount(s.kind, s.textureBudgetMiB), c.textures);
        EXPECT_EQ(s.geometryBudgetBytes, c.geometry);
    }
}

// The first server information on the Null back end (the render object's own device):
// the texel format the server streams sizes the pools, and the reports name the dummy
// adapter between the number and the unit.
TEST_F(SceneTest, ServerInfoSizesThePoolsOnTheNullAdapter) {
    FirstScene& s = Make(true);
    s.GetRenderObject()->rendVars.pbrMode = 1;
    legacy_test::LegacyLogCapture cap;
    s.OnInitialServerInfoReceived();
    const std::string text = cap.Text();
    for (const char* line :
         {"AllocVRAMResources: allocating 2,560 of dummy (null graphics adapter!) MBytes for TSegms\n",
          "Allocating texture #0 of 10\n", "Adding tsegm-method-material for Float32 (YQ_PBR_FMT0) texture #0\n",
          "Allocating texture #9 of 10\n", "Adding tsegm-method-material for Float32 (YQ_PBR_FMT0) texture #9\n",
          "AllocVRAMResources: allocated 2560 MBytes of dummy (null graphics adapter!) for TSegms in 10 textures "
          "(requested 2560 MBytes)\n",
          "AllocVRAMResources: allocating 268,435,456 of dummy (null graphics adapter!) Bytes for GChunks\n",
          "AllocVRAMResources: allocated 256 MBytes of dummy (null graphics adapter!) for GChunks (268435456 Bytes, "
          "requested 268435456 Bytes)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("Allocating texture #10 "), std::string::npos);
    EXPECT_EQ(s.GetRenderObject()->textures.size(), 10u);
    EXPECT_TRUE(s.IsStoragePbr());
}

TEST_F(SceneTest, PoolsAllocateFailAndAreReused) {
    Options o("--client-vram-mb=100 --client-prealloc-vram=1");
    FirstScene& s = Make(true);
    auto state = std::make_shared<RecordingDevice::State>();
    s.GetRenderObject()->SetDevice(std::make_unique<RecordingDevice>(state));
    std::string exit;
    s.requestExit = [&](const std::string& why) { exit = why; };

    // An idle client pre-allocates once, at frame 30, in the PBR format.
    s.frameInfo.appFrame = 29;
    s.PreallocClientVRAMIfIdle();
    EXPECT_EQ(state->texturesCreated, 0);
    s.frameInfo.appFrame = 30;
    {
        legacy_test::LegacyLogCapture cap;
        s.PreallocClientVRAMIfIdle();
        EXPECT_NE(cap.Text().find("AllocVRAMResources: allocating 8,388,608 of VRAM Bytes for GChunks"),
                  std::string::npos)
            << cap.Text();
        EXPECT_NE(cap.Text().find("Adding tsegm-method-material for Float32 (YQ_PBR_FMT0) texture #0"),
                  std::string::npos);
    }
    EXPECT_EQ(state->texturesCreated, 1) << "ceil(100 / 256) textures";
    EXPECT_TRUE(s.IsStoragePbr());
    EXPECT_EQ(state->geometryBytes, 8u << 20);
    s.PreallocClientVRAMIfIdle();
    EXPECT_EQ(state->texturesCreated, 1);

    // The same format from the server keeps the storage; another re-allocates.
    s.GetRenderObject()->rendVars.pbrMode = 1;
    s.OnInitialServerInfoReceived();
    EXPECT_EQ(state->texturesCreated, 1);
    s.GetRenderObject()->rendVars.pbrMode = 0;
    s.OnInitialServerInfoReceived();
    EXPECT_EQ(state->texturesCreated, 2);
    EXPECT_EQ(state->texturesDestroyed, 1);
    EXPECT_FALSE(s.IsStoragePbr());

    state->failTextureAt = state->texturesCreated;
    s.AllocVRAMResources(false, 0);
    EXPECT_EQ(exit, "voxel texture allocation failed");
    EXPECT_TRUE(s.GetRenderObject()->allocationFailed);
    EXPECT_EQ(s.GetRenderObject()->textures.size(), 1u) << "a failed allocation keeps the textures it had";
    state->failTextureAt = -1;
    state->failGeometry = true;
    s.AllocVRAMResources(false, 0);
    EXPECT_EQ(exit, "voxel geometry allocation failed");

    FirstScene server(false, false);
    server.frameInfo.appFrame = 100;
    server.PreallocClientVRAMIfIdle();
    EXPECT_FALSE(server.WasPreallocTried()) << "a server never pre-allocates";
}

// After each pool is allocated the shared settings take their values.
TEST_F(SceneTest, PoolAllocationsSetTheSharedSettings) {
    Options o("--client-vram-mb=100");
    FirstScene& s = Make(true);
    auto state = std::make_shared<RecordingDevice::State>();
    s.GetRenderObject()->SetDevice(std::make_unique<RecordingDevice>(state));
    RendVars& rv = s.GetRenderObject()->rendVars;
    rv.flags = 0x10;
    rv.geometryFlags = 0xF;
    legacy_test::LegacyLogCapture cap;
    ASSERT_GT(s.AllocTextures(VoxelTexelKind::PbrUInt32, 100), 0);
    EXPECT_EQ(rv.flags, 0x12u);
    EXPECT_EQ(rv.allPlatesParam, 0);
    EXPECT_EQ(rv.texturePoolParams[0], 16);
    EXPECT_EQ(rv.texturePoolFactor, 2.0f);
    EXPECT_EQ(rv.texturePoolParams[1], 2);
    EXPECT_EQ(rv.lodColAmount, 0.25f);
    EXPECT_EQ(YQLog::Get().GetValue("Dev/RendVol/LOD debug col amount", -1.0f), 0.25f);
    EXPECT_NE(cap.Text().find("Note: All-plates-param is extreme now - recommended only with fast camera movement.\n"),
              std::string::npos)
        << cap.Text();
    const float colours[16][4] = {{1, 0.1f, 0.1f, 0}, {1, 0.5f, 0.1f, 0}, {1, 1, 0.1f, 0},    {0.1f, 1, 0.1f, 0},
                                  {0.1f, 1, 1, 0},    {0.1f, 0.1f, 1, 0}, {1, 0.1f, 1, 0},    {1, 0.5f, 0.5f, 0},
                                  {1, 0.1f, 0.1f, 0}, {1, 0.5f, 0.1f, 0}, {1, 1, 0.1f, 0},    {0.1f, 1, 0.1f, 0},
                                  {0.1f, 1, 1, 0},    {0.1f, 0.1f, 1, 0}, {1, 0.1f, 1, 0},    {1, 0.5f, 0.5f, 0}};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rv.lodColors[i][c], colours[i][c]) << i << " " << c;

    s.GetRenderObject()->uiSettings.geomBufferHint = false;
    ASSERT_GT(s.AllocGElmBuffers(false, 8u << 20), 0);
    EXPECT_TRUE(s.GetRenderObject()->uiSettings.geomBufferHint);
    EXPECT_EQ(YQLog::Get().GetValue("Dev/RendVol/Geom Buffer Hint", -1.0f), 1.0f);
    EXPECT_EQ(rv.geometryNoVertexArrays, rv.quadBuffers.flagByte == 0);
    EXPECT_TRUE(rv.geometryFreshSetup);
    EXPECT_EQ(rv.geometryFlags, 0xCu);
    EXPECT_EQ(rv.geometryMode, 13);
    // Keeping the pool's set-up turns the second switch off.
    ASSERT_GT(s.AllocGElmBuffers(true, 8u << 20), 0);
    EXPECT_FALSE(rv.geometryFreshSetup);
    // The settings pass keeps what the allocation set.
    s.GetRenderObject()->UpdateSettingsFromUi();
    EXPECT_EQ(rv.lodColAmount, 0.25f);
    EXPECT_TRUE(s.GetRenderObject()->uiSettings.geomBufferHint);
}

// The world's teardown closes every coder of the process's pool, those the renderer's
// sources do not own included, and frees the pool's table.
TEST_F(SceneTest, TeardownClosesEveryCoderOfThePool) {
    Make(false);
    CoderMan& coders = CoderMan::Get();
    const std::int32_t i = coders.CreateCoder();
    ASSERT_GE(i, 0);
    ASSERT_NE(coders.GetCoder(i), nullptr);
    scene.reset();
    EXPECT_EQ(coders.GetCoder(i), nullptr);
    EXPECT_EQ(coders.GetUsedCount(), 0);
    EXPECT_EQ(coders.GetAllocatedCount(), 0) << "the slot table is freed";
}

// The world's teardown tears the legacy world down with it, not only the atlas records
// and the collections: the cell tree, the materials and the legacy objects go too.
TEST_F(SceneTest, TeardownTearsDownTheLegacyWorld) {
    Make(false);
    LegacySceneWorld* world = GetLegacySceneWorld();
    const std::int32_t corner[3] = {0, 0, 0};
    ASSERT_EQ(world->SetWorldCube(corner, 1 << 20, 10), 0);
    ASSERT_NE(world->root, nullptr);
    ASSERT_TRUE(world->ResizeMaterials(3));
    ASSERT_EQ(world->materialCount, 3u);
    const std::int32_t object = world->objects.Add(true);
    ASSERT_GE(object, 0);
    _ZdObj2_* legacyObject = AllocZdObj2(true);
    ASSERT_NE(legacyObject, nullptr);
    world->objects[object] = legacyObject;
    legacyObject->SetOidx(object);
    legacyObject->name.Set("crate");

    scene.reset();
    EXPECT_EQ(world->root, nullptr) << "the cell tree goes with the world";
    EXPECT_EQ(world->materialCount, 0u) << "the materials go with the world";
    EXPECT_EQ(world->objects.UsedCount(), 0) << "a legacy object that is no atlas object goes as well";
    for (int c = 0; c < LegacySceneWorld::kCollections; ++c)
        EXPECT_EQ(world->collections[c], nullptr) << "the layer manager of collection " << c;

    // The next world scene of the process starts from the empty world: its own set-up
    // stands a fresh cell tree up, with nothing linked in it.
    Make(true);
    ASSERT_NE(world->root, nullptr);
    EXPECT_FALSE(world->root->HasChildren());
    EXPECT_EQ(world->root->links, nullptr);
    EXPECT_EQ(world->materialCount, 0u);
    EXPECT_EQ(world->objects.UsedCount(), 0);
    EXPECT_FALSE(scene->IsCommonDBInitialized());
    world->Destroy(false); // what this test put there leaves before the next one
}

// The world's teardown cleans the process's stream object up: the state of its
// connection goes back to a fresh one and its message buffers are freed.
TEST_F(SceneTest, TeardownCleansTheStreamObjectUp) {
    for (const bool client : {true, false}) {
        SCOPED_TRACE(client ? "client" : "server");
        Make(client);
        kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
        stream.receivedMsgCounter = 7;
        stream.nextSentMsgIdx = 9;
        stream.msgDecomprBuff.assign(4096, 1);
        scene.reset();
        EXPECT_EQ(stream.receivedMsgCounter, 0u) << "the connection's message count starts again";
        EXPECT_EQ(stream.nextSentMsgIdx, 0u) << "the connection's next message index starts again";
        EXPECT_EQ(stream.msgDecomprBuff.capacity(), 0u) << "the message buffers are freed";
        stream.receivedMsgCounter = 0;
        stream.nextSentMsgIdx = 0;
        std::vector<std::uint8_t>().swap(stream.msgDecomprBuff);
    }
}

// An allocation over pools that are still held replaces them: its own textures are the
// materials 0 to N - 1, also on the renderer front end's device.
TEST_F(SceneTest, AnAllocationOverHeldPoolsNamesItsOwnTextures) {
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender context;
    context.AttachBackend(&backend);
    // Declared after the front end, so it goes first.
    auto world = std::make_unique<FirstScene>(true, false);
    auto device = std::make_unique<FrontEndVoxelPoolDevice>(context);
    FrontEndVoxelPoolDevice& pools = *device;
    world->GetRenderObject()->SetDevice(std::move(device));
    legacy_test::LegacyLogCapture cap;
    ASSERT_EQ(world->AllocTextures(VoxelTexelKind::PbrUInt32, 512), std::int64_t{2} * 268435456);
    ASSERT_EQ(world->AllocTextures(VoxelTexelKind::PbrUInt32, 256), std::int64_t{268435456});
    EXPECT_EQ(world->GetRenderObject()->textures.size(), 1u);
    std::array<std::uint8_t, 32> binding{};
    EXPECT_TRUE(pools.PoolTextureBinding(0, binding)) << "material 0 is the new pool's texture";
    EXPECT_FALSE(pools.PoolTextureBinding(1, binding)) << "the earlier pool's textures are gone";
}

// Releasing the video memory empties the quad buffer table and sets its allocation
// settings to zero: a later allocation that keeps the pool's set-up has nothing to
// allocate with until the defaults are set again.
TEST_F(SceneTest, ReleasingVideoMemoryZeroesTheQuadBufferSettings) {
    FirstScene& s = Make(true);
    auto state = std::make_shared<RecordingDevice::State>();
    s.GetRenderObject()->SetDevice(std::make_unique<RecordingDevice>(state));
    _CompiledQuadBufferArr& quads = s.GetRenderObject()->rendVars.quadBuffers;
    legacy_test::LegacyLogCapture cap;
    ASSERT_GT(s.AllocGElmBuffers(false, 8u << 20), 0);
    ASSERT_EQ(quads.activeCount, 1);
    ASSERT_EQ(quads.attributeMask, 512u);

    s.ReleaseVRAMResources();
    EXPECT_EQ(quads.slots.UsedCount(), 0);
    EXPECT_EQ(quads.activeCount, 0);
    EXPECT_EQ(quads.GetAllocatedBytes(true, false), 0);
    EXPECT_EQ(quads.attributeMask, 0u);
    EXPECT_EQ(quads.flagByte, 0u);
    EXPECT_EQ(quads.byteBudget, 0);
    EXPECT_FALSE(quads.pow2);
    EXPECT_EQ(quads.AllocBuffer(8 << 20, false), -1) << "a zero attribute mask allocates nothing";
    EXPECT_EQ(quads.GetChunkCountForGElms(1), -1);
}

// A server whose texel format differs from the storage re-allocates it while render
// atoms hold chunks. Those atoms are released with the old storage: when the renderer
// later releases them, the new (smaller) buffer in the same slot gets none of their
// chunks, so its free count stays its total and every free index lies inside it.
TEST_F(SceneTest, ReallocatingStorageLeavesNoChunksToTheNewBuffer) {
    Options o("--client-vram-mb=100");
    FirstScene& s = Make(true);
    auto state = std::make_shared<RecordingDevice::State>();
    state->dxt1 = true;
    s.GetRenderObject()->SetDevice(std::make_unique<RecordingDevice>(state));
    RendVars& rv = s.GetRenderObject()->rendVars;
    _CompiledQuadBufferArr& quads = rv.quadBuffers;
    RAtomExtInfoTable& infos = rv.renderResources.extInfos;
    TCont* pool = GetTypeRecord<_CompiledQuadChunk>();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t usedBefore = pool->GetUsedCount();
    legacy_test::LegacyLogCapture cap;

    // DXT1 texels: 100 MiB of 4-bit texels give 40 MiB of gelms, 5120 chunks.
    rv.pbrMode = 0;
    s.OnInitialServerInfoReceived();
    _CompiledQuadBuffer* first = quads.Get(0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->totalChunks, 5120);
    // Atoms take chunks the way the renderer does: the highest indices first.
    std::vector<std::int32_t> atoms;
    for (int chunks : {2000, 3000, 100}) {
        const std::int32_t id = infos.Add();
        ASSERT_GE(id, 0);
        ASSERT_EQ(first->GrantChunks(infos, id, chunks), 0);
        atoms.push_back(id);
    }
    ASSERT_EQ(first->freeCount, 20);

    // PBR texels: 32 bits each give 8 MiB of gelms, 1024 chunks, in slot 0 again.
    rv.pbrMode = 1;
    s.OnInitialServerInfoReceived();
    ASSERT_TRUE(s.IsStoragePbr());
    _CompiledQuadBuffer* b = quads.Get(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->totalChunks, 1024);
    EXPECT_EQ(infos.Count(), 0) << "the atoms went with the storage they were loaded into";
    EXPECT_EQ(pool->GetUsedCount(), usedBefore + 1024u) << "only the new buffer's chunks are taken";

    // The renderer releases its nodes' atoms later, by the ids they kept.
    for (std::int32_t id : atoms) ReleaseRAtomExtInfo(rv.renderResources, quads, id, nullptr);
    EXPECT_EQ(b->freeCount, 1024);
    std::int32_t listed = 0;
    std::vector<bool> seen(1024, false);
    for (const _CompiledQuadChunk* c = b->freeChunks; c && listed <= 1024; c = c->next, ++listed) {
        ASSERT_LT(c->Index(), 1024u);
        EXPECT_FALSE(seen[c->Index()]) << c->Index();
        seen[c->Index()] = true;
    }
    EXPECT_EQ(listed, 1024);
    EXPECT_EQ(pool->GetUsedCount(), usedBefore + 1024u);
}

// ------------------------------------------------------------------ loading and binding

TEST_F(SceneTest, LoadRefusals) {
    test::TempDir dir;
    FirstScene& s = Make(false);
    ASSERT_EQ(s.SetupAtlasCollection(0, FilePath()), 0);
    ASSERT_EQ(s.SetupCommonCollection(0, true, FilePath()), 0);
    LayerManager* atlas = GetLegacySceneWorld()->collections[3].get();
    LayerManager* common = GetLegacySceneWorld()->collections[0].get();
    const std::string kq = WriteVoxelScene(dir, "t.kq", false);
    struct Case {
        std::string file;
        std::int32_t collection;
    } cases[] = {{dir.Str("terrain.vox"), 0}, {kq, 5}, {kq, -1}, {kq, 3}};
    for (const Case& c : cases) {
        AABBi box;
        EXPECT_FALSE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(c.file), c.collection, &box)) << c.file;
    }
    EXPECT_EQ(GetLegacySceneWorld()->collections[3].get(), atlas) << "the atlas keeps its layer manager";
    EXPECT_EQ(GetLegacySceneWorld()->collections[0].get(), common);

    // Missing files empty the collection they were to load into.
    EXPECT_FALSE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(dir.Str("missing.kq")), 1, nullptr));
    EXPECT_EQ(GetLegacySceneWorld()->collections[1], nullptr);

    // The old-style pair: a path too long for the folder text is refused whole.
    const std::string longPath = "/" + std::string(1100, 'a') + "/vmanbtt.kq+vlayman.kq";
    legacy_test::LegacyLogCapture cap;
    EXPECT_EQ(s.LoadVoxelDBOldStyleFilesFromDisk(FilePath::FromUtf8(longPath), 0, nullptr), -1);
    EXPECT_NE(cap.Text().find("Failed to load vman BTs from '"), std::string::npos);
}

TEST_F(SceneTest, RelativeVoxelScenePathsReadFromCompiledData) {
    FirstScene& s = Make(false);
    ASSERT_EQ(s.SetupCommonCollection(0, false, FilePath()), 0);
    legacy_test::LegacyLogCapture cap;
    EXPECT_EQ(s.LoadVoxelDBSingleFileFromDisk(FilePath::FromUtf8("level1.kq"), 0, nullptr), -1);
    EXPECT_NE(cap.Text().find("LoadVScene: path \"data/compiled/level1.kq\"."), std::string::npos) << cap.Text();
    EXPECT_EQ(s.LoadVoxelDBSingleFileFromDisk(FilePath::FromUtf8("/nowhere/level1.kq"), 0, nullptr), -1);
    EXPECT_NE(cap.Text().find("LoadVScene: path \"/nowhere/level1.kq\"."), std::string::npos);
}

// The collection's report comes before the surface-voxel lines.
TEST_F(SceneTest, VoxelMatterStatsPrintTheCollectionReportFirst) {
    test::TempDir dir;
    const std::string kq = WriteVoxelScene(dir, "stats.kq", false);
    FirstScene& s = Make(false);
    ASSERT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 0, nullptr));
    legacy_test::LegacyLogCapture cap;
    s.PrintVoxelMatterStats(0);
    const std::string text = cap.Text();
    const std::size_t report = text.find("Generating stats for ph[0]");
    const std::size_t surface = text.find("Surface voxels (may take a while): ");
    const std::size_t counted = text.find("Surface voxels: ");
    ASSERT_NE(report, std::string::npos) << text;
    ASSERT_NE(surface, std::string::npos) << text;
    ASSERT_NE(counted, std::string::npos) << text;
    EXPECT_LT(report, surface);
    EXPECT_LT(surface, counted);
    EXPECT_LT(text.find("Calculating voxel stats.."), report);
}

TEST_F(SceneTest, TerrainLoadsAndBindsBoxedByItsContent) {
    test::TempDir dir;
    const std::string kq = WriteVoxelScene(dir, "terrain.kq", false);
    FirstScene& s = Make(false);
    AABBi box;
    ASSERT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 0, &box));
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_TRUE(s.IsCommonDBInitialized());
    std::vector<std::int32_t> terrain;
    s.GetTerrainEntityIds(terrain);
    ASSERT_EQ(terrain.size(), 1u);
    const _Entity* e = s.GetEntity(terrain[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->aabb.IsEmpty()) << "scans and queries see the terrain";
    EXPECT_NE(e->entityFlags & _Entity::kStaticGeometry, 0);
    EXPECT_NE(e->flags & _Entity::kOwnsSource, 0u);
    AABBi sourceBox;
    ASSERT_TRUE(s.GetEntitySourceBox(terrain[0], sourceBox));
    EXPECT_EQ(sourceBox, e->aabb);
    // The scan reads the terrain's occupancy bricks to skip empty children.
    const _Source* source = Renderer().GetSource(e->sourceIndex);
    ASSERT_NE(source, nullptr);
    EXPECT_NE(source->brickLayer, nullptr);

    // Binding the terrain again purges the old entity and source.
    ASSERT_EQ(s.BindVoxelDBGeometrySourceWithDefaults(nullptr), 0);
    s.GetTerrainEntityIds(terrain);
    EXPECT_EQ(terrain.size(), 1u);
    int sources = 0;
    for (std::int32_t i = 0; i < Renderer().SourceIds().Length(); ++i)
        sources += Renderer().GetSource(i) != nullptr;
    EXPECT_EQ(sources, 1);

    // A spec that does not bind creates nothing.
    InputGeometrySpec quiet;
    quiet.collectionId = 0;
    quiet.bind = false;
    quiet.outStreamEncoder = -1;
    EXPECT_EQ(s.BindVoxelDBGeometrySource(quiet, nullptr), 0);
    s.GetTerrainEntityIds(terrain);
    EXPECT_EQ(terrain.size(), 1u);

    // An impex load lists the file but binds nothing.
    std::vector<InputGeometrySpec> listed;
    ASSERT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 1, listed, nullptr, nullptr));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].collectionId, 1);
    EXPECT_EQ(listed[0].outStreamEncoder, -2);
    EXPECT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 2, nullptr));
    s.GetTerrainEntityIds(terrain);
    EXPECT_EQ(terrain.size(), 1u);
}

// A terrain the scene loads and binds is a healthy database source: the scan visits
// its 512 root cells and does not skip it as a source "not in a good shape".
TEST_F(SceneTest, ABoundTerrainIsScannedNotSkipped) {
    test::TempDir dir;
    const std::string kq = WriteVoxelScene(dir, "terrain.kq", false);
    FirstScene& s = Make(false);
    ASSERT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 0, nullptr));
    std::vector<std::int32_t> terrain;
    s.GetTerrainEntityIds(terrain);
    ASSERT_EQ(terrain.size(), 1u);
    legacy_test::LegacyLogCapture cap;
    Renderer().StartFrame(0, 0);
    Renderer()._Scan(1.0f, {}, -1.0f);
    EXPECT_EQ(cap.Text().find("is not in a good shape"), std::string::npos) << cap.Text();
    const _Entity* e = s.GetEntity(terrain[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->scanRootCells, 512) << "every root cell of the terrain is visited";
}

TEST_F(SceneTest, ALoadedTerrainIsCountedAndListedBeforeItsCollidersAreRebuilt) {
    test::TempDir dir;
    const std::string kq = WriteVoxelScene(dir, "terrain.kq", false);
    Options o("--print-voxel-stats");
    FirstScene& s = Make(false);
    _KqPhysWorld& physics = *GetKqPhysWorld();
    const _KqPhysSimParams savedParams = physics.stepper.params;
    const std::int64_t savedLag = physics.stepper.lagLimit;
    std::string error;
    ASSERT_TRUE(KqPhysConfigureStepper(physics, 1, 1, 1, 1000000, 5000, &error)) << error;
    std::vector<InputGeometrySpec> listed;
    legacy_test::LegacyLogCapture cap;
    const bool loaded = s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 0, listed, nullptr, nullptr);
    KqPhysConfigureStepper(physics, 0, 0, 0, 0, 0, nullptr);
    physics.stepper.params = savedParams;
    physics.stepper.lagLimit = savedLag;
    physics.collidees.Release();
    GetLegacyPhysicsFrameState() = LegacyPhysicsFrameState{};
    ASSERT_TRUE(loaded);
    ASSERT_EQ(listed.size(), 1u);
    const std::string text = cap.Text();
    const std::size_t stats = text.find("Calculating voxel stats..");
    const std::size_t colliders = text.find("FirstScene::InitLegacyPhysicsSurfaceCollidees");
    ASSERT_NE(stats, std::string::npos) << text;
    ASSERT_NE(colliders, std::string::npos) << text;
    EXPECT_LT(stats, colliders) << "the statistics come before the colliders are rebuilt";
}

TEST_F(SceneTest, OldStylePairLoads) {
    test::TempDir dir;
    WriteVoxelScene(dir, "vmanbtt.kq", false);
    WriteVoxelScene(dir, "vlayman.kq", false);
    FirstScene& s = Make(false);
    AABBi box;
    EXPECT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(dir.Str("vmanbtt.kq+vlayman.kq")), 0, &box));
    EXPECT_FALSE(box.IsEmpty());
}

TEST_F(SceneTest, MissingLevelsAreRebuilt) {
    test::TempDir dir;
    const std::string kq = WriteVoxelScene(dir, "lod0.kq", true);
    FirstScene& s = Make(false);
    std::vector<InputGeometrySpec> listed;
    LodRepairResult repair;
    ASSERT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 0, listed, nullptr, &repair));
    const volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(0);
    const Layer* volume = head->GetLayerManager()->GetLayer(head->GetSlot(0));
    const auto n = static_cast<std::int32_t>(volume->GetLodCount());
    EXPECT_EQ(repair, (LodRepairResult{n - 1, 1, n - 1}));
    for (std::int32_t i = 0; i < n; ++i)
        EXPECT_GT(volume->GetBtCount(static_cast<std::uint32_t>(i)), 0u) << i;
    EXPECT_EQ(s.ValidateAndFixLodsInVoxelDB(0, false), LodRepairResult{}) << "nothing left to repair";
    EXPECT_EQ(s.ValidateAndFixLodsInVoxelDB(9, false), (LodRepairResult{-1, -1, -1}));
}

TEST_F(SceneTest, StreamsLoadOncePerPathAndBind) {
    test::TempDir dir;
    const std::string path = WriteStream(dir, "a.yqvv", 0, 10);
    FirstScene& s = Make(false);
    std::vector<InputGeometrySpec> listed;
    InputGeometrySpec spec;
    spec.pathname = path;
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].streamIndex, listed[1].streamIndex) << "the second load opens nothing";
    EXPECT_EQ(listed[0].collectionId, -1);

    std::int32_t first = -1, second = -1;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[0], &first), 0);
    listed[1].newSource = false;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[1], &second), 0);
    const _Entity* a = s.GetEntity(first);
    const _Entity* b = s.GetEntity(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sourceIndex, b->sourceIndex) << "the second entity shares the source";
    EXPECT_NE(b->flags & _Entity::kSharesSource, 0u);
    EXPECT_EQ(a->playback.playbackMode, 2);
    EXPECT_EQ(a->entityTransform.kind, TTransform::kIdentity) << "an identity transform is left alone";
    std::vector<std::int32_t> streams;
    s.GetStreamEntityIds(streams);
    EXPECT_EQ(streams, (std::vector<std::int32_t>{first, second}));

    // A stream spec without a new source for a file nobody plays is refused.
    InputGeometrySpec lone = listed[0];
    lone.pathname = "other.yqvv";
    lone.newSource = false;
    EXPECT_EQ(s.BindYQVVGeometrySource(lone, nullptr), -1);

    InputGeometrySpec missing;
    missing.pathname = dir.Str("none.yqvv");
    EXPECT_EQ(s.LoadYQVVFromDisk(missing, listed), -1);
    EXPECT_EQ(listed.size(), 2u);
}

// After the header load the file's read statistics are printed (the header, one
// timelines block with its one timeline record and one state record, and the empty
// read that ends the file) and then counted again from zero.
TEST_F(SceneTest, StreamLoadPrintsTheHeaderLoadsStatistics) {
    test::TempDir dir;
    const std::string path = WriteStream(dir, "stats.yqvv", 0, 10);
    FirstScene& s = Make(false);
    std::vector<InputGeometrySpec> listed;
    InputGeometrySpec spec;
    spec.pathname = path;
    legacy_test::LegacyLogCapture cap;
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    const std::string text = cap.Text();
    // 32 + 20 + 20 + 52 bytes in five reads, the fifth finding none of its 20.
    const std::string lines = "Read ops:5 Bytes read:124 (failed:20) Blocks read:1\n"
                              "Read RAtom state: Header blocks:1 Headers:1 Data blocks:0 Data:0\n"
                              "Write ops:0 Bytes written:0 (failed:0) Blocks written:0\n"
                              "Write RAtom state: Header blocks:0 Headers:0 Data blocks:0 Data:0\n";
    const std::size_t at = text.find(lines);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(at, text.find("Stream info:")) << "the statistics come before the stream info";
    ASSERT_EQ(listed.size(), 1u);
    const _PrecompiledRAtomManag* coder = CoderMan::Get().GetCoder(listed[0].streamIndex);
    ASSERT_NE(coder, nullptr);
    EXPECT_EQ(coder->files[0].stats.readOps, 0u);
    EXPECT_EQ(coder->files[0].stats.bytesRead, 0u);
}

// A stream timed by time starts at the renderer's frame time: the first scan after the
// bind advances it by the frames' distance only, wherever the process clock stands.
TEST_F(SceneTest, StreamClocksStartAtTheRendererFrameTime) {
    test::TempDir dir;
    const std::string path = WriteStream(dir, "clock.yqvv", 0, 10);
    FirstScene& s = Make(false);
    std::vector<InputGeometrySpec> listed;
    InputGeometrySpec spec;
    spec.pathname = path;
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    ASSERT_EQ(listed.size(), 1u);
    listed[0].startFrame = -1.0;
    listed[0].startTimeMs = 250;
    YQRendVolume::_YQVVRenderer& r = Renderer();
    r.frameInfo.frameTime = 10'000'123; // 10 s after the renderer's clock began
    std::int32_t id = -1;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[0], &id), 0);
    _Entity* e = s.GetEntity(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->playback.clockKind, 2);
    EXPECT_EQ(e->playback.lastClock, 10'000'000) << "whole milliseconds of the frame time";
    EXPECT_EQ(e->playback.accumulatedTime, 250'000);
    // Two frames of 40 ms later, at unit speed: 250 ms + 40.123 ms.
    r.frameInfo.frameTime = 10'040'123;
    r._ScanEntity(*e, *r.GetSource(e->sourceIndex));
    EXPECT_EQ(e->playback.accumulatedTime, 250'000 + 40'123);

    // Before the renderer's first frame the clock has no anchor: the first scan anchors
    // it and adds nothing.
    r.frameInfo.frameTime = -1;
    listed[0].newSource = true;
    std::int32_t early = -1;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[0], &early), 0);
    _Entity* f = s.GetEntity(early);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f->playback.lastClock, 0);
    r.frameInfo.frameTime = 3'000'000;
    r._ScanEntity(*f, *r.GetSource(f->sourceIndex));
    EXPECT_EQ(f->playback.accumulatedTime, 250'000);
    EXPECT_EQ(f->playback.lastClock, 3'000'000);
}

// A scene's static voxel data through the world scene: a stream binds one entity with
// the component's playback parameters, a reload replaces it, clearing removes it; a
// voxel scene file fills the common collection until cleared.
TEST_F(SceneTest, StaticVoxelDataLoadsReplacesAndClears) {
    test::TempDir dir;
    FirstScene& s = Make(false);
    SceneVoxelWorld world(s);
    scene::VoxelDataParams params;
    params.paused = true;
    const std::string stream = WriteStream(dir, "static.yqvv", 0, 10);
    auto streamIds = [&] {
        std::vector<std::int32_t> ids;
        s.GetStreamEntityIds(ids);
        return ids;
    };

    ASSERT_TRUE(world.LoadStaticVoxelFile(stream, params));
    const std::int32_t first = world.StaticStreamEntity();
    ASSERT_GE(first, 0);
    EXPECT_EQ(streamIds(), (std::vector<std::int32_t>{first}));
    ASSERT_NE(s.GetEntity(first), nullptr);

    ASSERT_TRUE(world.LoadStaticVoxelFile(stream, params)) << "a reload";
    EXPECT_EQ(streamIds(), (std::vector<std::int32_t>{world.StaticStreamEntity()})) << "the old entity went first";

    EXPECT_FALSE(world.LoadStaticVoxelFile(dir.Str("missing.yqvv"), params));
    EXPECT_TRUE(streamIds().empty()) << "a failed load still cleared the last one";
    EXPECT_EQ(world.StaticStreamEntity(), -1);

    const std::string db = WriteVoxelScene(dir, "static.kq", false);
    ASSERT_TRUE(world.LoadStaticVoxelFile(db, params));
    std::vector<std::int32_t> terrain;
    s.GetTerrainEntityIds(terrain);
    EXPECT_FALSE(terrain.empty()) << "the common collection is bound";
    world.ClearStaticVoxels();
    terrain.clear();
    s.GetTerrainEntityIds(terrain);
    EXPECT_TRUE(terrain.empty());
}

TEST_F(SceneTest, DamagedStreamTimeRangePlaysNothingWithoutWaiting) {
    test::TempDir dir;
    FirstScene& s = Make(false);
    std::vector<InputGeometrySpec> listed;
    InputGeometrySpec spec;
    spec.pathname = WriteStream(dir, "bug.yqvv", -1, 1);
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t id = -1;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[0], &id), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const _Entity* e = s.GetEntity(id);
    ASSERT_NE(e, nullptr);
    const _Source* src = Renderer().GetSource(e->sourceIndex);
    if (src->streamInfo.time_range[0] == -1 && src->streamInfo.time_range[1] == 1) {
        EXPECT_EQ(e->playback.playbackMode, 0);
    }
}

// ------------------------------------------------------------------ entity operations

// The second entity parameter is the entity's prediction coefficient: the record the
// server sends its clients carries it in sixteenths, truncated and held to 0..15, and
// the entity is marked for resending only when that figure changes.
TEST_F(SceneTest, TheSecondEntityParameterReachesTheClientsAsThePredictionCoefficient) {
    test::TempDir dir;
    const std::int32_t id = MakeWithStreamEntity(dir, "p.yqvv");
    ASSERT_GE(id, 0);
    FirstScene& s = *scene;
    _Entity* e = s.GetEntity(id);
    ASSERT_NE(e, nullptr);
    struct Case {
        float value;
        std::int32_t answer;
        unsigned sixteenths;
        bool marked;
    } const cases[] = {
        {0.50f, 0, 8, true},    {0.53f, 0, 8, false}, {0.53f, 1, 8, false}, {0.99f, 0, 15, true},
        {3.0f, 0, 15, false},   {-1.0f, 0, 0, true},  {0.0625f, 0, 1, true}, {0.0625f, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        e->infoPendingClients = 0;
        EXPECT_EQ(s.SetEntityParamB(id, c.value), c.answer);
        EXPECT_EQ(e->infoPendingClients != 0, c.marked);
        std::uint8_t record[YQRendVolume::kEntityInfoBytes];
        ASSERT_TRUE(s.GetRenderer()->WriteEntityInfoRecord(id, true, record));
        YQRendVolume::ReceivedEntityInfo sent;
        ASSERT_TRUE(YQRendVolume::DecodeEntityInfo(record, sent));
        EXPECT_EQ((sent.flags >> 2) & 15u, c.sixteenths);
    }
    EXPECT_EQ(s.SetEntityParamB(999, 0.5f), -1);
}

TEST_F(SceneTest, EntityOperations) {
    test::TempDir dir;
    const std::int32_t id = MakeWithStreamEntity(dir, "e.yqvv");
    ASSERT_GE(id, 0);
    FirstScene& s = *scene;

    EXPECT_EQ(s.SetEntityRenderFlag1(-1, true), -1);
    EXPECT_EQ(s.SetEntityRenderFlag1(999, true), -2);
    EXPECT_EQ(s.SetEntityRenderFlag2(id, false), 0);
    EXPECT_EQ(s.SetEntityParamA(id, 0.5f), 0);
    EXPECT_EQ(s.SetEntityParamA(id, 0.5f), 1);
    EXPECT_EQ(s.SetEntityParamA(999, 0.5f), -1);

    // Both values are 8 sixteenths: stored, one update mark.
    _Entity* e = s.GetEntity(id);
    e->infoPendingClients = 0;
    EXPECT_EQ(s.SetEntityParamB(id, 0.50f), 0);
    EXPECT_NE(e->infoPendingClients, 0u);
    e->infoPendingClients = 0;
    EXPECT_EQ(s.SetEntityParamB(id, 0.53f), 0);
    EXPECT_EQ(e->infoPendingClients, 0u);
    EXPECT_EQ(s.SetEntityParamB(id, 0.53f), 1);

    const AABBi box = AABBi::Make(0, 0, 0, 8192, 8192, 8192);
    s.SetEntityBox(id, box);
    EXPECT_EQ(s.GetEntityBox(id), box);
    Mat4f m = Mat4f::Identity();
    m(3, 0) = 100.0f;
    EXPECT_EQ(s.SetEntityTransform(id, m), 0);
    Mat4f got;
    ASSERT_TRUE(s.GetEntityTransform(id, got));
    EXPECT_FLOAT_EQ(got(3, 0), 100.0f) << "a pure translation is unchanged by the pivot";
    EXPECT_EQ(s.InvalidateEntityPlacement(id), 0);
    EXPECT_EQ(s.TranslateServerEntityId(3), -1) << "no mapping on a client without a server";
    EXPECT_EQ(s.GetEntityByServerId(-1), nullptr);

    EXPECT_EQ(s.RemoveEntity(-3), -1);
    EXPECT_EQ(s.RemoveEntity(id), 0);
    EXPECT_TRUE(s.GetEntityBox(id).IsEmpty()) << "a removed entity has the empty box";
    EXPECT_FALSE(s.GetEntityTransform(id, got));
}

TEST_F(SceneTest, RenderObjectParameters) {
    FirstScene& s = Make(false);
    EXPECT_FALSE(s.SetRenderObjectParamsA(Vec4f(0.8f, 1.0f, 8.0f, 1.0f))) << "the starting value";
    EXPECT_TRUE(s.SetRenderObjectParamsA(Vec4f(0.8f, 1.0f, 8.0f, 2.0f)));
    EXPECT_EQ(VArezedObject::SharedParamsA().w, 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(s.SetRenderObjectParamsB(Vec4f(nan, 0, 0, 0)));
    EXPECT_TRUE(s.SetRenderObjectParamsB(Vec4f(nan, 0, 0, 0))) << "NaN always counts as a change";

    std::array<std::uint8_t, 96> data{};
    data[0] = 7;
    s.SetRenderObjectView(42, 5, data, {1, 2, 3});
    ASSERT_EQ(s.GetRenderObject()->viewSlots.size(), 6u);
    EXPECT_TRUE(s.GetRenderObject()->viewSlots[5].valid);
    EXPECT_EQ(s.GetRenderObject()->viewSlots[5].data[0], 7);
    s.SetRenderObjectView(1, 1 << 30, data, {0, 0, 0});
    EXPECT_EQ(s.GetRenderObject()->viewSlots.size(), 6u) << "a huge slot grows nothing";
}

TEST_F(SceneTest, VehiclePathsByIndex) {
    const _VehicleMan& vehicles = GetProjCore().vehicles;
    // The project core keeps twenty paths: 0 to 19 name one each, every other index none.
    const struct {
        std::int32_t index;
        bool found;
    } cases[] = {{0, true}, {7, true}, {19, true}, {20, false}, {-1, false}, {INT32_MIN, false}, {INT32_MAX, false}};
    for (const auto& c : cases) {
        const CamKeyPath* path = FirstScene::GetVehiclePath(vehicles, c.index);
        if (c.found)
            EXPECT_EQ(path, &vehicles.paths[c.index]) << c.index;
        else
            EXPECT_EQ(path, nullptr) << c.index;
    }
}

TEST_F(SceneTest, InvalidationsReachTheRenderer) {
    FirstScene& s = Make(false);
    VoxelInvalidation request;
    request.minimum = {0, 0, 0};
    request.maximum = {std::int64_t{1} << 40, 8192, 8192};
    const std::uint64_t before = Renderer().invalidationVisits;
    s.ApplyVoxelInvalidations({request});
    EXPECT_GE(Renderer().invalidationVisits, before) << "runs without entities, boxes clamped";

    // A script's reload request (the whole world, as ReloadGeometry makes it) drops
    // the nodes' data.
    test::TempDir dir;
    std::vector<InputGeometrySpec> listed;
    InputGeometrySpec spec;
    spec.pathname = WriteStream(dir, "reload.yqvv", 0, 10);
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    std::int32_t id = -1;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[0], &id), 0);
    _Entity* e = s.GetEntity(id);
    ASSERT_TRUE(e && e->rootCells);
    Renderer().streaming.server = 1;
    const auto count = [&](std::uint32_t status) {
        int n = 0;
        for (const YQRendVolume::RootCell& c : e->rootCells->cells)
            n += c.node && c.node->status() == status;
        return n;
    };
    for (YQRendVolume::RootCell& c : e->rootCells->cells)
        if (c.node)
            c.node->setStatus(YQRendVolume::NODE_STATUS_DATA);
    ASSERT_EQ(count(YQRendVolume::NODE_STATUS_INVALIDATED), 0);
    VoxelInvalidation reload;
    reload.minimum = {-8388608, -8388608, -8388608};
    reload.maximum = {8388608, 8388608, 8388608};
    reload.flags = 3;
    s.ApplyVoxelInvalidations({reload});
    // The cells that hold the entity's content reload; the others hold nothing.
    EXPECT_GT(count(YQRendVolume::NODE_STATUS_INVALIDATED), 0);
}

// A script's whole-world reload (YQ:ReloadGeometry, YQ:YQVV_InvalidateData) asks the
// renderer for the entities' invalidation with the two values 3 and 0: 3 is the
// flags word, whose bit 2 makes the walk take back the empty marks of missing
// children inside the box, so octants a script's edit filled again are scanned anew.
TEST_F(SceneTest, AScriptsReloadHandsTheRendererItsModeThree) {
    FirstScene& s = Make(false);
    test::TempDir dir;
    std::vector<InputGeometrySpec> listed;
    InputGeometrySpec spec;
    spec.pathname = WriteStream(dir, "marks.yqvv", 0, 10);
    ASSERT_EQ(s.LoadYQVVFromDisk(spec, listed), 0);
    std::int32_t id = -1;
    ASSERT_EQ(s.BindYQVVGeometrySource(listed[0], &id), 0);
    _Entity* e = s.GetEntity(id);
    ASSERT_TRUE(e && e->rootCells);
    Renderer().streaming.server = 1;
    // Every root node marks each of its missing children empty.
    std::vector<YQRendVolume::_RendYQVVGraphNode*> marked;
    for (YQRendVolume::RootCell& c : e->rootCells->cells) {
        if (!c.node)
            continue;
        std::uint32_t bits = 0;
        for (int i = 0; i < 8; ++i)
            if (c.node->children[i] == nullptr)
                bits |= 1u << i;
        if (bits == 0)
            continue;
        c.node->setOctEmpty(bits);
        marked.push_back(c.node);
    }
    ASSERT_FALSE(marked.empty());
    // The request as the script entries make it: the whole world, margin 0, every
    // source and entity, the two values 3 and 0.
    VoxelInvalidation reload;
    reload.minimum = {-8388608, -8388608, -8388608};
    reload.maximum = {8388608, 8388608, 8388608};
    reload.flags = 3;
    reload.local = 0;
    s.ApplyVoxelInvalidations({reload});
    // The walk reaches the root cells that hold the entity's content: their marks are
    // taken back (the others are never visited).
    std::size_t cleared = 0;
    for (const YQRendVolume::_RendYQVVGraphNode* n : marked)
        cleared += n->oct_empty() == 0u;
    EXPECT_GT(cleared, 0u) << "no empty mark taken back among " << marked.size() << " marked root nodes";
}

// ------------------------------------------------------------------ rescale

TEST(Rescale, BestPotScale) {
    struct Case {
        double size, wanted;
        std::int32_t exponent;
    } cases[] = {{10, 100, 3}, {20, 30, 0}, {100, 1, -7}, {100.0 * 4096, 1, -9}, {1, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(BestPotScale(c.size, c.wanted), c.exponent) << c.size << " to " << c.wanted;
}

TEST_F(SceneTest, LoadedGeometryRescaleIsClamped) {
    test::TempDir dir;
    const std::string kq = WriteVoxelScene(dir, "r.kq", false);
    struct Case {
        const char* options;
        std::int32_t shift;
    } cases[] = {{"", 13},
                 {"--kqfile-geometry-pot-scale=-2", 11},
                 {"--kqfile-geometry-pot-scale=-20", 2},
                 {"--kqfile-geometry-pot-scale=5", 13}}; // coarse levels would leave the storable range
    for (const Case& c : cases) {
        Options o(c.options);
        FirstScene& s = Make(false);
        ASSERT_TRUE(s.LoadVoxelDBFromDisk(FilePath::FromUtf8(kq), 1, nullptr)) << c.options;
        const volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(1);
        const Layer* volume = head->GetLayerManager()->GetLayer(head->GetSlot(0));
        EXPECT_EQ(static_cast<std::int32_t>(volume->GetLod(0)->voxelShift), c.shift) << c.options;
        scene.reset();
    }
    FirstScene& s = Make(false);
    EXPECT_FALSE(s.ResizeTerrain(0));
    EXPECT_FALSE(s.ResizeTerrain(2)) << "no terrain loaded";
}

// ------------------------------------------------------------------ debug drawing

TEST_F(SceneTest, DebugTextAndBridge) {
    FirstScene& s = Make(true);
    Vec3f at;
    std::array<std::uint8_t, 4> colour{};
    int texts = 0;
    s.DrawDebugText(Vec3f(8192, 0, -8192), "silent", Vec4f(1, 1, 1, 1), 0);
    s.debugText = [&](const Vec3f& p, const std::string&, std::int32_t, const std::array<std::uint8_t, 4>& c) {
        at = p;
        colour = c;
        ++texts;
    };
    s.DrawDebugText(Vec3f(8192, 0, -8192), "x", Vec4f(1.5f, -1.0f, 0.5f, 1.0f), 3);
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.z, -1.0f);
    EXPECT_EQ(colour, (std::array<std::uint8_t, 4>{255, 0, 127, 255}));

    // The renderer's debug lines land in the scene's lines object, in metres.
    const float from[3] = {0, 0, 0}, to[3] = {16384, 0, 0}, c[4] = {1, 0, 0, 1};
    Renderer().debugDraw->Line(from, to, c, c, 1.0f, 100);
    ASSERT_EQ(s.GetDebugLines()->Count(), 1);
    LinesObject::Vertex a{}, b{};
    std::int32_t life = 0;
    ASSERT_TRUE(s.GetDebugLines()->GetLine(0, a, b, life));
    EXPECT_EQ(b.position[0], 2.0f);
    EXPECT_EQ(life, 100);
    const float point[3] = {8192, 8192, 0};
    Renderer().debugDraw->Text(point, 1.0f, "label", 0);
    EXPECT_EQ(texts, 2);
    Renderer().debugDraw->Quad(from, to, point, from);
    EXPECT_EQ(s.GetDebugLines()->Count(), 5);
    EdgeBox box;
    box.edge[0] = Vec3f(8192, 0, 0);
    box.edge[1] = Vec3f(0, 8192, 0);
    box.edge[2] = Vec3f(0, 0, 8192);
    Renderer().debugDraw->OrientedBox(box, 10);
    EXPECT_EQ(s.GetDebugLines()->Count(), 17);
}

// The renderer's labels (the priority-list counts, the vehicle paths' offsets) are texts
// it draws through its drawer: the bridge places them with the scene's text object, in
// metres, like its plain texts.
TEST_F(SceneTest, RendererLabelsReachTheSceneTextObject) {
    FirstScene& s = Make(true);
    struct Placed {
        Vec3f at;
        std::string text;
    };
    std::vector<Placed> placed;
    s.debugText = [&](const Vec3f& p, const std::string& t, std::int32_t, const std::array<std::uint8_t, 4>&) {
        placed.push_back({p, t});
    };
    const float at[3] = {8192, 16384, -8192};
    // Grey (0.3, 0.3, 0.3, 0.66) as the priority-list overlay packs it, red lowest.
    Renderer().debugDraw->Label(at, "0: 3", at, 0xA84D4D4Du);
    YQRendVolume::DrawLabel(Renderer().debugDraw.get(), Vec3f(-16384, 0, 4096), "ofs:0.500", Vec3f(-16384, 0, 4096));
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].text, "0: 3");
    EXPECT_FLOAT_EQ(placed[0].at.x, 1.0f);
    EXPECT_FLOAT_EQ(placed[0].at.y, 2.0f);
    EXPECT_FLOAT_EQ(placed[0].at.z, -1.0f);
    EXPECT_EQ(placed[1].text, "ofs:0.500");
    EXPECT_FLOAT_EQ(placed[1].at.x, -2.0f);
    EXPECT_FLOAT_EQ(placed[1].at.z, 0.5f);
}

} // namespace
} // namespace yq::studio
