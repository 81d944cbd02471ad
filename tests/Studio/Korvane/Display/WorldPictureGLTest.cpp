// The world scene's voxel render object on a real GL context (under xvfb-run on Mesa):
// the sample world's file is bound to the renderer, the render object scans, loads
// (segments and chunks through its data loader into front-end pool resources) and
// draws the atoms through the front-end sink with the shipped voxel materials, the
// frame is replayed and read back, and the picture is compared with a CPU ray cast of
// the same shapes from the same camera.

#include "SampleWorld.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/VArezedObjectFrontEnd.h"
#include "Studio/Korvane/VArezedObjectVRAMLoader.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/Projection.h"
#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Effect.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Views.h"
#include "Render/RenderTargetView.h"
#include "Studio/App/RegisterTypes.h"
#include "kqRendScene/RAtomTSegmMan.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"

#include "kqRendScene/OriginEntity.h"
#include "Render/Backend/OpenGL/Display/GLBackendFixture.h"
#include "support/GLTestWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace yq;
using namespace yq::render;
using namespace yq::studio;

constexpr int kWidth = 96, kHeight = 72;
constexpr int kAtlas = 2048;
constexpr std::uint8_t kClear[4] = {20, 20, 40, 255};

using yq::test::DVec;

struct Camera {
    DVec eye, forward, right, up;
    double tanHalf, aspect = double(kWidth) / kHeight, zNear = 16, zFar = 65536;
    Camera(DVec e, DVec target, double fovY) : eye(e) {
        forward = Unit(target - eye);
        right = Unit(Cross(forward, DVec{0, 1, 0}));
        up = Cross(right, forward);
        tanHalf = std::tan(fovY / 2);
    }
};

using yq::test::Picture;

// The front-end sink, noting the finest level it drew (the atom being drawn is the
// render object's last state while its chunks are drawn directly, and while its draw
// record is built for a batch).
class LevelSink : public FrontEndVoxelDrawSink {
public:
    using FrontEndVoxelDrawSink::FrontEndVoxelDrawSink;
    bool DrawRanges(Material* m, std::span<const DrawRange> ranges, const Mat4f& model) override {
        Note();
        return FrontEndVoxelDrawSink::DrawRanges(m, ranges, model);
    }
    bool BuildDrawRecordFromBinding(PreparedAtomBinding& binding, const Mat4f& dataToWorld,
                                    const AtomConstantList& constants, AtomDrawRecord& out) override {
        Note();
        return FrontEndVoxelDrawSink::BuildDrawRecordFromBinding(binding, dataToWorld, constants, out);
    }
    bool BuildDrawRecord(Material* m, const Mat4f& dataToWorld, const AtomConstantList* constants,
                         AtomDrawRecord& out) override {
        Note();
        return FrontEndVoxelDrawSink::BuildDrawRecord(m, dataToWorld, constants, out);
    }
    void Note() {
        if (object)
            finest = std::min(finest, object->lastState.level);
    }
    const VArezedObject* object = nullptr;
    std::int32_t finest = 1000;
};

Picture RayCast(const Camera& c) {
    Picture p(std::size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double sx = ((x + 0.5) / kWidth * 2 - 1) * c.tanHalf * c.aspect;
            const double sy = ((y + 0.5) / kHeight * 2 - 1) * c.tanHalf;
            const DVec d = Unit(c.forward + c.right * sx + c.up * sy);
            const double o[3] = {c.eye.x, c.eye.y, c.eye.z}, dir[3] = {d.x, d.y, d.z};
            const auto hit = sampleworld::CastRay(o, dir);
            std::uint8_t* px = &p[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
            if (hit) {
                px[0] = (*hit)[0], px[1] = (*hit)[1], px[2] = (*hit)[2], px[3] = 255;
            } else {
                std::memcpy(px, kClear, 4);
            }
        }
    return p;
}

class WorldPicture : public yq::render::test::GLBackendFixture {
protected:
    void SetUp() override {
        static std::once_flag types;
        std::call_once(types, [] { studio::RegisterTypes(); });
        // The shipped voxel materials and their shaders, from a copy of the data folders.
        dataDir = std::filesystem::temp_directory_path() /
                  ("yq_world_picture_data_" + std::to_string(::getpid()));
        for (const char* sub : {"Materials/Voxel", "Shaders/Voxel", "Shaders/Builtin"}) {
            std::filesystem::create_directories(dataDir / sub);
            std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / sub, dataDir / sub,
                                  std::filesystem::copy_options::recursive);
        }
        Assets::ClearSources();
        Assets::AddSource(dataDir.string(), "App Data", true, false, true, false);
        OpenWorld();
    }
    // A window, a GL back end and the render object over the sample world. The asset
    // source stays as it is, so a world opened again finds the materials loaded before.
    void OpenWorld() {
        OpenBackend("world picture", 0, kWidth, kHeight);
        if (!Ready()) return;
        ASSERT_NE(backend->EnableFrameReplay(), nullptr);
        context.AttachBackend(backend);
        context.SetDeviceState(std::make_unique<PreRenderDeviceState>());
        scope = std::make_unique<ScopedResourceContext>(&context);

        TextureDesc c{TextureType::Texture2D, PixelFormat::RGBA8888};
        c.width = kWidth;
        c.height = kHeight;
        TextureDesc d{TextureType::Texture2D, PixelFormat::Depth24Stencil8};
        d.width = kWidth;
        d.height = kHeight;
        const ResourceHandle depth = Keep(backend->CreateTexture(d, nullptr, false, "depth"));
        const ResourceHandle colour = Keep(backend->CreateTexture(c, nullptr, false, "colour"));
        const std::array<ResourceHandle, 2> textures{depth, colour};
        target = Keep(backend->CreateRenderTarget(
            RenderTargetDesc{kWidth, kHeight, 1, 0, RTAttachmentColor0 | RTAttachmentDepthAndStencil}, textures,
            "world picture"));
        view = context.CreateRenderTargetViews(target);
        ASSERT_FALSE(view.IsEmpty());

        // The render object with front-end pools: one 512 x 512 pool texture of 64 x 64 segments.
        YQLog::Get().SetValue("DevRend/AtomBatching", 0.0f);
        VArezedObject::VRAMDataLoader::ResetReportState();
        object = std::make_unique<VArezedObject>(cl, false);
        object->server = true;
        object->rendVars.pbrMode = 0;
        object->rendVars.raGroupingMode = 0;
        auto device = std::make_unique<FrontEndVoxelPoolDevice>(context);
        ASSERT_TRUE(device->CreatePoolTexture("yq_puzzle", PixelFormat::RGBA8888, kAtlas, kAtlas));
        ASSERT_TRUE(device->CreateGeometryBuffer("yq_varezed", 64 * 8 * 1024 * 8));
        devicePtr = device.get();
        object->textures.push_back({"yq_puzzle", PixelFormat::RGBA8888, kAtlas, kAtlas});
        object->gelmBuffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
        object->gelmBuffer->bytes = 64 * 8 * 1024 * 8;
        object->SetDevice(std::move(device));
        auto sink = std::make_unique<LevelSink>(context, *devicePtr);
        sink->object = object.get();
        sinkPtr = sink.get();
        object->SetDrawSink(std::move(sink));
        object->LoadMaterials();
        ASSERT_TRUE(object->baseMaterial && object->shadowMaterial && object->atomMaterial &&
                    object->intersectionMaterial)
            << log.Text();
        ASSERT_EQ(object->currentMaterial, object->baseMaterial.get());
        // Voxel quads overlap in depth: every voxel effect tests and writes depth.
        for (Material* m : {object->baseMaterial.get(), object->shadowMaterial.get(), object->atomMaterial.get(),
                             object->intersectionMaterial.get()}) {
            ASSERT_NE(m->GetEffect(), nullptr) << log.Text();
            EXPECT_TRUE(m->GetEffect()->GetDepthStencilParameters().depthTestEnable);
            EXPECT_TRUE(m->GetEffect()->GetDepthStencilParameters().depthWriteEnable);
        }

        YQRendVolume::_YQVVRenderer& r = object->renderer;
        r.Init(&object->rendVars, nullptr);
        const float size[3] = {kAtlas, kAtlas, 1};
        const std::int32_t cell[3] = {64, 64, 1};
        ASSERT_EQ(object->rendVars.renderResources.tsegmMan.AddMat(0, TEXTURE_RGBA8888, size, cell), 0);
        object->rendVars.quadBuffers.SetDefaultParams(64 * 8 * 1024);
        ASSERT_EQ(object->rendVars.quadBuffers.AllocBuffer(64 * 8 * 1024, false), 0);
        path = (std::filesystem::temp_directory_path() / ("yq_world_picture_" + std::to_string(::getpid()) + ".yqvv"))
                   .string();
        std::string error;
        ASSERT_TRUE(sampleworld::WriteSampleWorld(path, error)) << error;
        ASSERT_EQ(reader.OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255), 0);
        ASSERT_EQ(reader._LoadFileHeader(false, 0), 0);
        std::int32_t source = -1, entity = -1;
        ASSERT_NE(origin_entity::Bind(r, reader, 1000000, source, entity), nullptr);
        entityId = entity;
        render::ViewportState area = object->viewport;
        area.width = kWidth;
        area.height = kHeight;
        object->viewport = area;
        // An empty frame creates what the set-up recorded.
        Open();
        Close();
    }
    void TearDown() override {
        CloseWorld();
        Assets::ClearSources();
        if (!dataDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dataDir, ec);
        }
    }
    // Everything OpenWorld made, the back end last; the asset source stays.
    void CloseWorld() {
        if (object) {
            object->renderer.Clear();
            ReleaseRenderResources(object->rendVars.renderResources, object->rendVars.quadBuffers);
            object.reset();
        }
        YQLog::Get().SetValue("DevRend/AtomBatching", 1.0f);
        YQLog::Get().SetValue("DevRend/AtomDirectConstantsCheck", 0.0f);
        reader.Close();
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
        context.frameRecorder.Shutdown();
        context.SetDeviceState(nullptr);
        scope.reset();
        context.AttachBackend(nullptr);
        view = RenderTargetView{};
        target = ResourceHandle{};
        CloseBackend();
        path.clear();
        frameNumber = 0;
    }
    void Open() {
        ++frameNumber;
        ASSERT_TRUE(context.frameRecorder.RequestFrame(*backend, frameNumber, frameNumber, 1));
        ASSERT_TRUE(context.frameRecorder.StartFrame(frameNumber, frameNumber, 1));
    }
    void Close() {
        ASSERT_TRUE(context.frameRecorder.PublishFrame(*backend)) << log.Text();
        ASSERT_TRUE(context.frameRecorder.Apply(*backend, frameNumber, 1)) << log.Text();
    }
    // The render object's camera is the test's: the renderer decides levels from it.
    void Aim(const Camera& c) {
        VoxelViewCamera& v = object->viewCamera;
        v.position = Vec3f(float(c.eye.x), float(c.eye.y), float(c.eye.z));
        v.world = Mat4f(Vec4f(float(c.right.x), float(c.right.y), float(c.right.z), 0),
                        Vec4f(float(c.up.x), float(c.up.y), float(c.up.z), 0),
                        Vec4f(float(-c.forward.x), float(-c.forward.y), float(-c.forward.z), 0), Vec4f(0, 0, 0, 1));
        v.fovV = float(2 * std::atan(c.tanHalf) / 0.017453292);
        v.aspect = float(c.aspect);
        v.zNear = float(c.zNear);
        v.zFar = float(c.zFar);
        // The front end's view 0 is the same camera in metres (the atoms' data-to-world
        // matrices take world units to metres).
        constexpr double kMetre = 8192.0;
        const Mat4f cameraToWorld(
            Vec4f(float(c.right.x), float(c.right.y), float(c.right.z), 0),
            Vec4f(float(c.up.x), float(c.up.y), float(c.up.z), 0),
            Vec4f(float(-c.forward.x), float(-c.forward.y), float(-c.forward.z), 0),
            Vec4f(float(c.eye.x / kMetre), float(c.eye.y / kMetre), float(c.eye.z / kMetre), 1));
        const Projection projection(float(c.zNear / kMetre), float(c.zFar / kMetre),
                                    float(2 * std::atan(c.tanHalf) * 180.0 / 3.14159265358979), float(c.aspect));
        const std::int32_t viewport[4] = {0, 0, kWidth, kHeight};
        BuildViewRecord(context.CurrentViews()[0], viewport, cameraToWorld, projection.GetMatrix());
    }
    Picture Frame(const Camera& c) {
        Aim(c);
        ++object->frameIndex;
        object->renderer.StartFrame(object->frameIndex, object->frameIndex * 20000);
        EXPECT_TRUE(object->UpdateScene(0));
        Aim(c);
        Open();
        EXPECT_TRUE(context.SetRenderTarget(&view));
        ViewportState vp;
        vp.width = kWidth;
        vp.height = kHeight;
        context.SetViewport(vp);
        ClearValue clear;
        const float cc[4] = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1};
        std::memcpy(clear.bytes.data(), cc, sizeof cc);
        EXPECT_TRUE(context.ClearRenderTarget(&view, RTAttachmentColor0, &clear));
        ClearValue depthClear;
        const float one = 1.0f;
        std::memcpy(depthClear.bytes.data(), &one, 4);
        EXPECT_TRUE(context.ClearRenderTarget(&view, RTAttachmentDepthAndStencil, &depthClear));
        EXPECT_TRUE(object->Render());
        Close();
        Picture out(std::size_t(kWidth) * kHeight * 4);
        yq::test::ReadColour(*backend, target, kWidth, kHeight, out.data());
        return out;
    }
    void CheckViews(bool batching);
    void ExpectMatches(const Picture& got, const Picture& want, const std::string& name) {
        yq::test::ExpectPicturesMatch(got, want, kWidth, kHeight, name, 10, 0.04);
    }

    yq::test::LogCapture log;
    ResourceHandle target;
    std::unique_ptr<ScopedResourceContext> scope;
    std::filesystem::path dataDir;
    RenderTargetView view;
    PreRender context;
    std::uint64_t frameNumber = 0;
    CommandLine cl;
    std::unique_ptr<VArezedObject> object;
    FrontEndVoxelPoolDevice* devicePtr = nullptr;
    LevelSink* sinkPtr = nullptr;
    _PrecompiledRAtomManag reader;
    std::string path;
    std::int32_t entityId = -1;
};

// Three views of the sample world, with atom batching on or off.
void WorldPicture::CheckViews(bool batching) {
    struct Options {
        CommandLine cl{"--render-report", "/bin/x"};
        Options() { CommandLine::SetProcessWide(&cl); }
        ~Options() { CommandLine::SetProcessWide(nullptr); }
    } options;
    YQLog::Get().SetValue("DevRend/AtomBatching", batching ? 1.0f : 0.0f);
    const struct {
        const char* name;
        DVec eye;
        double fovY;
    } views[] = {
        {"world_near", {1024, 1400, 3000}, 1.0},
        {"world_close", {900, 700, 1400}, 1.0},
        {"world_far", {1024, 9000, 20000}, 0.12},
    };
    std::vector<std::int32_t> levels;
    for (const auto& v : views) {
        const Camera cam(v.eye, {900, 250, 900}, v.fovY);
        Picture got;
        for (int i = 0; i < 6; ++i) {
            sinkPtr->finest = 1000;
            got = Frame(cam);
        }
        EXPECT_FALSE(object->uploadsSuspended) << log.Text();
        EXPECT_GT(sinkPtr->draws + sinkPtr->batchedDraws, 0u) << v.name;
        const Picture reference = RayCast(cam);
        int covered = 0;
        for (std::size_t i = 0; i < reference.size(); i += 4) covered += std::memcmp(&reference[i], kClear, 4) != 0;
        EXPECT_GT(covered, kWidth * kHeight / 4) << v.name;
        ExpectMatches(got, reference, std::string(v.name) + (batching ? "_batched" : "_direct"));
        levels.push_back(sinkPtr->finest);
    }
    // Far away the renderer draws coarser nodes than near by.
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_LT(levels[0], levels[2]);
    EXPECT_LT(levels[1], levels[2]);
    const std::string text = log.Text();
    std::size_t passed = 0;
    for (std::size_t at = text.find("RenderVoxelAtomStateTest: PASSED"); at != std::string::npos;
         at = text.find("RenderVoxelAtomStateTest", at + 1))
        ++passed;
    EXPECT_EQ(passed, 1u);
    EXPECT_EQ(text.find("RenderVoxelUpload"), std::string::npos);
    EXPECT_EQ(text.find("RenderVoxelBatch"), std::string::npos);
    // Every draw and every atom's constants were recorded whole.
    EXPECT_EQ(text.find("RenderFrameRecording"), std::string::npos) << text;
    EXPECT_EQ(text.find("RenderDrawRangeConstants: batched capture differs"), std::string::npos) << text;
}

// An entity placed by a transform (a scene object moved away from the origin) draws
// where the transform puts it: seen from a camera moved the same way, the picture is
// the one of the unmoved world.
TEST_F(WorldPicture, AMovedEntityDrawsWhereItsTransformPutsIt) {
    YQRendVolume::_Entity* e = object->renderer.GetEntity(entityId);
    ASSERT_NE(e, nullptr);
    const DVec offset{49152, 16384, -32768};
    Mat4f m = Mat4f::Identity();
    m(3, 0) = float(offset.x);
    m(3, 1) = float(offset.y);
    m(3, 2) = float(offset.z);
    object->renderer.SetEntityTransform(*e, e->entityTransform.id, m);
    const Camera at({1024, 1400, 3000}, {900, 250, 900}, 1.0);
    const Camera moved(at.eye + offset, DVec{900, 250, 900} + offset, 1.0);
    Picture got;
    for (int i = 0; i < 6; ++i)
        got = Frame(moved);
    ExpectMatches(got, RayCast(at), "world_moved");
}

TEST_F(WorldPicture, SampleWorldMatchesTheRayCastNearAndFar) {
    CheckViews(false);
    // Without batching every atom's chunk list is a draw of its own.
    EXPECT_GT(sinkPtr->draws, 0u);
    EXPECT_EQ(sinkPtr->batchedDraws, 0u);
}

// A second back end in the same process, with the same asset source: the materials
// and effects are the objects the first back end drew with, and their shaders and
// pipelines must be made again for the new device rather than taken from the first.
TEST_F(WorldPicture, ASecondBackEndDrawsTheLoadedMaterialsDirectly) {
    CheckViews(false);
    const std::shared_ptr<Material> firstBase = object->baseMaterial;
    Effect* const firstEffect = firstBase->GetEffect();
    CloseWorld();
    OpenWorld();
    ASSERT_EQ(object->baseMaterial, firstBase) << "the second world did not reuse the loaded materials";
    ASSERT_EQ(object->baseMaterial->GetEffect(), firstEffect);
    log.Clear();
    CheckViews(false);
    EXPECT_GT(sinkPtr->draws, 0u);
    EXPECT_EQ(sinkPtr->batchedDraws, 0u);
    // And batched, in a third back end.
    CloseWorld();
    OpenWorld();
    log.Clear();
    CheckViews(true);
    EXPECT_EQ(sinkPtr->draws, 0u) << "an atom fell back to a direct draw";
    EXPECT_GT(sinkPtr->batchedDraws, 0u);
}

// The first back end still alive (idle: a GL back end draws only on the context made
// current when it was created) while a second one draws the same loaded materials:
// the effects' shaders of the first are valid handles, and must still not be used.
TEST_F(WorldPicture, ASecondBackEndBesideTheFirstCompilesItsOwnShaders) {
    CheckViews(false);
    Effect* const effect = object->baseMaterial->GetEffect();
    ASSERT_NE(effect, nullptr);
    std::unique_ptr<Backend> first = std::move(owned);
    sdl::Window* const firstWindow = std::exchange(window, nullptr);
    videoUp = false; // the video subsystem stays up for the first window
    CloseWorld();
    OpenWorld();
    log.Clear();
    CheckViews(false);
    EXPECT_GT(sinkPtr->draws, 0u);
    // One variant per device for the state drawn, each of its own back end's pools.
    std::set<const void*> owners;
    for (const auto& [key, stages] : effect->compiledShaders)
        for (const auto& [stage, handle] : stages) {
            EXPECT_TRUE(handle.IsValid());
            owners.insert(handle.GetOwner());
        }
    EXPECT_GE(effect->compiledShaders.size(), 2u);
    EXPECT_GE(owners.size(), 2u);
    CloseWorld();
    first.reset();
    sdl::DestroyWindow(firstWindow);
    sdl::QuitSubSystem(sdl::INIT_VIDEO);
}

// Batched: the atoms' constants travel per draw range, many atoms in one recorded draw.
// The picture must be the same as drawn atom by atom.
TEST_F(WorldPicture, BatchedAtomsMatchTheRayCastNearAndFar) {
    CheckViews(true);
    EXPECT_EQ(sinkPtr->draws, 0u) << "an atom fell back to a direct draw";
    EXPECT_GT(sinkPtr->batchedDraws, 0u);
    EXPECT_GT(sinkPtr->batchedRanges, sinkPtr->batchedDraws * 4) << "batches hold few atoms";
}

// With the material properties set as well, the front end compares every batched
// capture with the capture from the properties; they agree and the picture holds.
TEST_F(WorldPicture, BatchedCapturesAgreeWithTheMaterialProperties) {
    YQLog::Get().SetValue("DevRend/AtomDirectConstantsCheck", 1.0f);
    CheckViews(true);
    YQLog::Get().SetValue("DevRend/AtomDirectConstantsCheck", 0.0f);
    EXPECT_NE(log.Text().find("RenderDrawRangeConstants: verifying"), std::string::npos);
    EXPECT_GT(sinkPtr->batchedDraws, 0u);
}

// 10,000 atoms of one chunk draw each, recorded into a GL frame through the front-end
// sink: with batching the frame holds at most 1/50 of the draws it holds without.
TEST_F(WorldPicture, BatchingRecordsFewDrawsForManyAtoms) {
    constexpr int kAtoms = 10000;
    constexpr std::int32_t kChunk = 16;
    const std::uint64_t elements = object->GeometryElementCapacity();
    ASSERT_GT(elements, std::uint64_t(kChunk));
    struct Count {
        std::uint64_t recorded = 0, ranges = 0, skipped = 0;
    };
    const auto run = [&](bool batching) {
        YQLog::Get().SetValue("DevRend/AtomBatching", batching ? 1.0f : 0.0f);
        Open();
        EXPECT_TRUE(context.SetRenderTarget(&view));
        ViewportState vp;
        vp.width = kWidth;
        vp.height = kHeight;
        context.SetViewport(vp);
        const FrameRecordingCounters before = context.frameRecorder.GetActive().Builder().frame.counters;
        {
            VArezedObject::VRAMDataLoader loader(*object);
            EXPECT_EQ(loader.BeginRAGroup(0, 0), 0);
            for (int a = 0; a < kAtoms; ++a) {
                const std::int32_t corner[3] = {(a % 32) * 64, 0, (a / 32) * 64};
                EXPECT_EQ(loader.DrawAtom(corner, 6, nullptr, nullptr, nullptr, false), 0);
                const std::int32_t first = std::int32_t((std::uint64_t(a) * kChunk) % (elements - kChunk));
                EXPECT_EQ(loader.PushGChunkDraw(first, kChunk), 0);
            }
        }
        const FrameRecordingCounters& after = context.frameRecorder.GetActive().Builder().frame.counters;
        const Count c{after.draws - before.draws, after.ranges - before.ranges,
                      after.skippedDraws - before.skippedDraws};
        Close();
        return c;
    };
    // The first draw of a material makes its pipeline; that frame is not counted.
    run(false);
    sinkPtr->draws = 0;
    const Count direct = run(false);
    const std::uint64_t directSink = sinkPtr->draws;
    const Count batched = run(true);
    EXPECT_EQ(direct.skipped, 0u);
    EXPECT_EQ(batched.skipped, 0u);
    EXPECT_EQ(direct.recorded, std::uint64_t(kAtoms));
    EXPECT_EQ(directSink, std::uint64_t(kAtoms));
    EXPECT_EQ(direct.ranges, std::uint64_t(kAtoms));
    // Every atom is still drawn, one range each, in batches of up to 256.
    EXPECT_EQ(batched.ranges, std::uint64_t(kAtoms));
    EXPECT_EQ(batched.recorded, std::uint64_t((kAtoms + 255) / 256));
    EXPECT_LE(batched.recorded * 50, direct.recorded);
    EXPECT_EQ(sinkPtr->batchedDraws, batched.recorded);
    EXPECT_EQ(sinkPtr->draws, directSink) << "an atom fell back to a direct draw";
    EXPECT_EQ(log.Text().find("RenderFrameRecording"), std::string::npos) << log.Text();
}

} // namespace
