// The world scene's voxel render object: options, camera records and choice, material
// choice, and its data loader (uploads, suspension, atom batching and the limits).
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObjectVRAMLoader.h"

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Core/Image/Image.h"
#include "Core/Projection.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderResourceTypes.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/RAtomTSegmMan.h"
#include "kqRendScene/OriginEntity.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

using Loader = VArezedObject::VRAMDataLoader;

using Options = test_support::ScopedCommandLine;

// Sets YQLog values for one test and removes their effect afterwards.
class Setting {
public:
    Setting(std::string name, float value) : name_(std::move(name)) { YQLog::Get().SetValue(name_, value); }
    ~Setting() { YQLog::Get().SetValue(name_, Default(name_)); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    static float Default(const std::string& n) {
        if (n == "DevRend/AtomBatchRanges")
            return 256.0f;
        if (n == "DevRend/AtomDirectConstantsCheck")
            return 0.0f;
        return 1.0f;
    }
    std::string name_;
};

struct DeviceLog {
    struct TextureWrite {
        std::int32_t index, x, y;
        std::uint32_t firstTexel;
    };
    std::vector<TextureWrite> textures;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> geometry; // byte offset, bytes
    bool failTexture = false;
    bool failGeometry = false;
    int bindingCalls = 0;
};

class TestDevice : public VoxelPoolDevice {
public:
    explicit TestDevice(DeviceLog& log) : log_(log) {}
    bool UpdatePoolTexture(std::int32_t index, const Image& image, std::int32_t x, std::int32_t y) override {
        std::uint32_t first = 0;
        if (!image.mips.empty() && image.mips[0].data)
            std::memcpy(&first, image.mips[0].data, 4);
        log_.textures.push_back({index, x, y, first});
        return !log_.failTexture;
    }
    bool UpdateGeometry(std::uint64_t offset, const void*, std::uint64_t bytes) override {
        log_.geometry.emplace_back(offset, bytes);
        return !log_.failGeometry;
    }
    // Pool texture i's binding: 32 bytes of i + 1; texture 1 has none.
    bool PoolTextureBinding(std::int32_t index, std::array<std::uint8_t, 32>& out) override {
        ++log_.bindingCalls;
        if (index == 1)
            return false;
        out.fill(std::uint8_t(index + 1));
        return true;
    }

private:
    DeviceLog& log_;
};

struct SinkLog {
    struct Draw {
        bool batch = false;
        const render::Material* material = nullptr;
        std::vector<render::DrawRange> ranges;
        std::vector<std::uint64_t> serials;
    };
    std::vector<std::string> markers;
    std::vector<Draw> draws;
    // The first byte of each record's texture binding (constant 0, 32 bytes).
    std::vector<int> textureBytes;
    int prepared = 0;
    int builtFromBinding = 0;
    int built = 0;
    bool recordsFail = false;
    bool batchFails = false;
    // The next draw keeps the clock running this long (watched, not slept on).
    double holdSeconds = 0.0;
};

void HoldTheNextDraw(SinkLog& log) {
    if (log.holdSeconds <= 0.0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(log.holdSeconds);
    while (std::chrono::steady_clock::now() < until) {
    }
    log.holdSeconds = 0.0;
}

class TestSink : public VoxelDrawSink {
public:
    explicit TestSink(SinkLog& log) : log_(log) {}
    void InsertDebugMarker(std::string_view text) override { log_.markers.emplace_back(text); }
    bool DrawRanges(render::Material* m, std::span<const render::DrawRange> r, const Mat4f&) override {
        HoldTheNextDraw(log_);
        log_.draws.push_back({false, m, {r.begin(), r.end()}, {}});
        return true;
    }
    bool DrawBatch(render::Material* m, std::span<const render::DrawRange> r,
                   std::span<const AtomDrawRecord> records) override {
        HoldTheNextDraw(log_);
        SinkLog::Draw d{true, m, {r.begin(), r.end()}, {}};
        for (const AtomDrawRecord& rec : records)
            d.serials.push_back(rec.serial);
        log_.draws.push_back(std::move(d));
        return !log_.batchFails;
    }
    bool PrepareDrawBinding(render::Material*, const Mat4f&, const AtomConstantList&,
                            PreparedAtomBinding& entry) override {
        ++log_.prepared;
        entry.valid = !log_.recordsFail;
        return entry.valid;
    }
    bool BuildDrawRecordFromBinding(PreparedAtomBinding&, const Mat4f&, const AtomConstantList& list,
                                    AtomDrawRecord&) override {
        ++log_.builtFromBinding;
        if (list.length[0] == 32 && list.data[0])
            log_.textureBytes.push_back(*static_cast<const std::uint8_t*>(list.data[0]));
        return !log_.recordsFail;
    }
    bool BuildDrawRecord(render::Material*, const Mat4f&, const AtomConstantList*, AtomDrawRecord&) override {
        ++log_.built;
        return !log_.recordsFail;
    }

private:
    SinkLog& log_;
};

constexpr std::uint64_t kGeometryElements = 1u << 20;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A render object with two pool textures, a geometry buffer, one tsegm material and
// recording device and sink.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loader::ResetReportState();
        VRAMMultiDataConsumer::ResetReportFlags();
        object = std::make_unique<VArezedObject>(cl, false);
        object->SetDevice(std::make_unique<TestDevice>(device));
        object->SetDrawSink(std::make_unique<TestSink>(sink));
        object->textures.resize(2);
        object->gelmBuffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
        object->gelmBuffer->bytes = kGeometryElements * 8;
        object->baseMaterial = std::make_shared<render::Material>();
        object->shadowMaterial = std::make_shared<render::Material>();
        object->intersectionMaterial = std::make_shared<render::Material>();
        object->selectedMaterial = std::make_shared<render::Material>();
        object->currentMaterial = object->baseMaterial.get();
    }
    void AddMaterial(std::int32_t format, std::int32_t side) {
        const float size[3] = {8192.0f, 8192.0f, 1.0f};
        const std::int32_t seg[3] = {side, side, 1};
        ASSERT_GE(object->rendVars.renderResources.tsegmMan.AddMat(0, format, size, seg), 0);
    }
    // n atoms of one group, each with `chunks` chunk draws of 16 elements.
    void DrawAtoms(Loader& loader, int n, int chunks = 1) {
        for (int a = 0; a < n; ++a) {
            const std::int32_t corner[3] = {a, 0, 0};
            ASSERT_EQ(loader.DrawAtom(corner, 5, nullptr, nullptr, nullptr, false), 0);
            for (int c = 0; c < chunks; ++c)
                ASSERT_EQ(loader.PushGChunkDraw((a * chunks + c) * 16, 16), 0);
        }
    }
    std::vector<std::size_t> DrawSizes(bool batch) const {
        std::vector<std::size_t> out;
        for (const auto& d : sink.draws)
            if (d.batch == batch)
                out.push_back(d.ranges.size());
        return out;
    }
    int Markers(const std::string& text) const {
        int n = 0;
        for (const auto& m : sink.markers)
            n += m == text;
        return n;
    }

    CommandLine cl;
    DeviceLog device;
    SinkLog sink;
    std::unique_ptr<VArezedObject> object;
};

// ---- settings ------------------------------------------------------------------------

TEST(VArezedLoaderSettings, BatchRangesAreClampedAndFlagsReadAsFloats) {
    struct Case {
        float ranges;
        std::uint32_t expected;
    } cases[] = {{0.0f, 1}, {1000.0f, 256}, {10.7f, 10}, {-3.0f, 1}, {std::nanf(""), 256}};
    for (const Case& c : cases) {
        Setting s("DevRend/AtomBatchRanges", c.ranges);
        EXPECT_EQ(Loader::ReadSettings().batchRanges, c.expected) << c.ranges;
    }
    {
        Setting off("DevRend/AtomBatching", 0.0f);
        EXPECT_FALSE(Loader::ReadSettings().batching);
    }
    Setting nan("DevRend/AtomBatching", std::nanf(""));
    const Loader::Settings s = Loader::ReadSettings();
    EXPECT_TRUE(s.batching); // NaN counts as on
    EXPECT_TRUE(s.directConstants);
    EXPECT_FALSE(s.directConstantsCheck);
    EXPECT_TRUE(s.bulkConstants);
}

// ---- batching ------------------------------------------------------------------------

TEST_F(LoaderTest, ThreeHundredAtomsMakeTwoBatchedDrawsOfTheRangeLimit) {
    {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        DrawAtoms(loader, 300);
        EXPECT_EQ(DrawSizes(true), (std::vector<std::size_t>{256}));
    }
    EXPECT_EQ(DrawSizes(true), (std::vector<std::size_t>{256, 44}));
    EXPECT_TRUE(DrawSizes(false).empty());
    EXPECT_EQ(Markers("Atom batch"), 2);
    // Each range carries its own atom's record, in drawing order.
    ASSERT_EQ(sink.draws[0].serials.size(), 256u);
    EXPECT_EQ(sink.draws[0].serials[1], sink.draws[0].serials[0] + 1);
    EXPECT_EQ(sink.draws[0].ranges[3].baseInstance, 48u);
    EXPECT_EQ(sink.draws[0].ranges[3].count, 4u);
    EXPECT_EQ(sink.draws[0].ranges[3].instanceCount, 16u);
    // Prepared bindings: one material, one geometry, one layout: prepared once.
    EXPECT_EQ(sink.prepared, 1);
    EXPECT_EQ(sink.builtFromBinding, 300);
}

// The atoms' texture binding is the pool device's binding of the group's texture,
// asked once per change of texture index; a texture without one gives null references.
TEST_F(LoaderTest, TextureBindingFollowsTheGroupTextureAndIsCached) {
    {
        Loader loader(*object);
        const struct {
            std::int32_t texture;
            int atoms;
        } groups[] = {{0, 3}, {0, 2}, {1, 2}, {0, 1}};
        for (const auto& g : groups) {
            ASSERT_EQ(loader.BeginRAGroup(g.texture, 0), 0);
            DrawAtoms(loader, g.atoms);
        }
    }
    EXPECT_EQ(device.bindingCalls, 3); // texture 0, texture 1, texture 0 again
    EXPECT_EQ(sink.textureBytes, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 1}));
}

TEST_F(LoaderTest, WithoutBatchingChunksAreDrawnPerAtomInListsOfThirtyTwo) {
    Setting off("DevRend/AtomBatching", 0.0f);
    {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        DrawAtoms(loader, 2, 33);
    }
    // Atom 0: 32, then its 33rd alone when atom 1 begins; atom 1 the same.
    EXPECT_EQ(DrawSizes(false), (std::vector<std::size_t>{32, 1, 32, 1}));
    EXPECT_EQ(Markers("Atom batch"), 0);
    EXPECT_EQ(Markers("GChunk batch"), 4);
    // The constants went to the material instead.
    EXPECT_TRUE(object->baseMaterial->HasProperty("ratom_dc2wc_tm"));
    EXPECT_TRUE(object->baseMaterial->HasProperty("rgb_cf_bias_arr"));
}

TEST_F(LoaderTest, SmallerRangeLimitAndMaterialChangeFlushTheBatch) {
    Setting limit("DevRend/AtomBatchRanges", 10.0f);
    {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        DrawAtoms(loader, 25);
        // An intersection shape with a translucent tint switches the material.
        object->paramsA.w = 0.5f;
        object->paramsB.w = 100.0f;
        DrawAtoms(loader, 3);
    }
    EXPECT_EQ(DrawSizes(true), (std::vector<std::size_t>{10, 10, 5, 3}));
    EXPECT_EQ(sink.draws[2].material, object->baseMaterial.get());
    EXPECT_EQ(sink.draws[3].material, object->intersectionMaterial.get());
}

TEST_F(LoaderTest, GroupChangeAndFailedRecordsChooseTheDrawPath) {
    {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        DrawAtoms(loader, 3);
        ASSERT_EQ(loader.BeginRAGroup(1, 0), 0); // same group id: the batch stays
        EXPECT_TRUE(sink.draws.empty());
        ASSERT_EQ(loader.BeginRAGroup(1, 1), 0); // another group id: drawn
        EXPECT_EQ(DrawSizes(true), (std::vector<std::size_t>{3}));
        sink.recordsFail = true;
        DrawAtoms(loader, 2);
    }
    // Without a record the chunks are drawn directly, one list per atom.
    EXPECT_EQ(DrawSizes(false), (std::vector<std::size_t>{1, 1}));
}

TEST_F(LoaderTest, FailedBatchDrawIsReportedAndTheBatchEmptied) {
    sink.batchFails = true;
    Loader loader(*object);
    ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
    DrawAtoms(loader, 3);
    ASSERT_EQ(loader.DrawAccumulatedGChunks(), 0);
    EXPECT_EQ(loader.FlushAtomBatch(), -1);
    EXPECT_EQ(loader.BatchedRanges(), 0u);
    EXPECT_EQ(loader.FlushAtomBatch(), 0);
}

TEST_F(LoaderTest, SkippedVoxelDrawsKeepMarkersButDrawNothing) {
    VArezedObject::SkipVoxelDraws() = true;
    {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        DrawAtoms(loader, 5);
    }
    VArezedObject::SkipVoxelDraws() = false;
    EXPECT_TRUE(sink.draws.empty());
    EXPECT_EQ(Markers("Atom batch"), 1);
}

TEST_F(LoaderTest, AtomStateErrorsAndSerials) {
    test::LogCapture log;
    Loader loader(*object);
    const std::int32_t corner[3] = {1, 2, 3};
    // No group begun on a new render object.
    EXPECT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), -1);
    EXPECT_TRUE(log.Contains("RenderVoxelAtomState: invalid producer state"));
    ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
    // A coefficient vector of the wrong length.
    object->producer.coefficients.resize(10);
    EXPECT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), -1);
    object->producer.coefficients.resize(AtomProducerState::kCoefficients);
    ASSERT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), 0);
    EXPECT_EQ(object->lastState.serial, 1u);
    // The data-to-world matrix turns world units into metres.
    const float t[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 8192, 16384, 0, 1};
    ASSERT_EQ(loader.DrawAtom(corner, 4, t, nullptr, nullptr, false), 0);
    EXPECT_EQ(object->lastState.serial, 2u);
    EXPECT_FLOAT_EQ(object->lastState.dataToWorld.x.x, 2.0f / 8192.0f);
    EXPECT_FLOAT_EQ(object->lastState.dataToWorld.w.x, 1.0f);
    EXPECT_FLOAT_EQ(object->lastState.dataToWorld.w.y, 2.0f);
    EXPECT_FLOAT_EQ(object->lastState.dataToWorld.w.w, 1.0f);
    // An exhausted serial refuses the atom without a message.
    object->lastState.serial = std::numeric_limits<std::uint64_t>::max();
    log.Clear();
    EXPECT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), -1);
    EXPECT_TRUE(log.Empty());
}

TEST_F(LoaderTest, WithoutColourSetsTheInitialCoefficientsHoldAndTheMaterialGetsTheAtomsTransform) {
    Setting off("DevRend/AtomBatching", 0.0f);
    Loader loader(*object);
    ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
    const std::int32_t corner[3] = {0, 0, 0};
    const float t[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 8192, 16384, 0, 1};
    ASSERT_EQ(loader.DrawAtom(corner, 4, t, nullptr, nullptr, false), 0);
    for (std::size_t i = 0; i < 54; ++i)
        EXPECT_EQ(object->lastState.coefficients[i], i < 27 ? 0xFFFFFFFFu : 0u) << i;
    EXPECT_EQ(object->lastState.setIds[0], 0xFFFFFFFFu);
    EXPECT_EQ(object->lastState.setIds[1], 0u);
    // The same value as the constant list would carry: world units, not metres.
    const render::UniformValue* v = object->baseMaterial->FindProperty("ratom_dc2wc_tm");
    ASSERT_NE(v, nullptr);
    const auto* m = std::get_if<TMatrix4<float>>(v);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x.x, 2.0f);
    EXPECT_EQ(m->w.x, 8192.0f);
    EXPECT_EQ(m->w.y, 16384.0f);
    // A new render object starts over.
    ResetProducerState(*object);
    EXPECT_FALSE(object->lastStateValid);
    EXPECT_EQ(object->producer.groupId, -1);
    EXPECT_EQ(object->producer.coefficients[26], 0xFFFFFFFFu);
}

TEST_F(LoaderTest, DrawRAPacksTheRendererColoursIntoCoefficientSets) {
    Loader loader(*object);
    ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
    std::vector<float> mul(27 * 4, 1.0f), add(37 * 4, 0.0f);
    add[0] = 1.0f; // red of the first add colour
    const std::int32_t pos[3] = {0, 0, 0};
    loader.DrawRA(pos, 3, nullptr, nullptr, mul.data(), add.data(), 0);
    EXPECT_EQ(loader.lastDrawRAResult, 0);
    EXPECT_EQ(object->lastState.coefficients[0], 0xFFFFFFFFu);
    EXPECT_EQ(object->lastState.coefficients[27], 0x000000FFu);
    EXPECT_EQ(object->lastState.setIds[0], 0xFFFFFFFFu);
    EXPECT_EQ(object->lastState.setIds[1], 0x000000FFu);
}

TEST_F(LoaderTest, SelectedAtomUsesTheSelectedMaterialOnlyWhileSelected) {
    render::PreRender ctx;
    ctx.frameIndex = 42;
    object->SetContext(&ctx);
    {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        const std::int32_t corner[3] = {0, 0, 0};
        ASSERT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), 0);
        EXPECT_EQ(ctx.postprocessInputs.outlineFrame, 0u) << "nothing selected drawn yet";
        ASSERT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, true), 0);
        EXPECT_EQ(object->currentMaterial, object->selectedMaterial.get());
        // The outline effect draws in this frame.
        EXPECT_EQ(ctx.postprocessInputs.outlineFrame, 42u);
        ctx.frameIndex = 43;
        ASSERT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), 0);
        EXPECT_EQ(object->currentMaterial, object->baseMaterial.get());
        EXPECT_EQ(ctx.postprocessInputs.outlineFrame, 42u) << "an unselected atom marks nothing";
    }
    object->SetContext(nullptr);
}

TEST_F(LoaderTest, RenderReportSelfTestRunsOncePerProcess) {
    Options options("--render-report");
    test::LogCapture log;
    for (int round = 0; round < 2; ++round) {
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        DrawAtoms(loader, 3);
    }
    const std::string text = log.Text();
    std::size_t n = 0;
    for (std::size_t at = text.find("RenderVoxelAtomStateTest: PASSED"); at != std::string::npos;
         at = text.find("RenderVoxelAtomStateTest", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
}

// Everything the renderer hands over is checked before it reaches a draw.
TEST_F(LoaderTest, DrawRangesOutsideTheGeometryAreRefused) {
    struct Case {
        std::int32_t first, count;
    } cases[] = {{-1, 4}, {std::int32_t(kGeometryElements) - 2, 4}, {0, Loader::kMaxChunkElements + 1}};
    for (const Case& c : cases) {
        sink = SinkLog{};
        test::LogCapture log;
        Loader loader(*object);
        ASSERT_EQ(loader.BeginRAGroup(0, 0), 0);
        const std::int32_t corner[3] = {0, 0, 0};
        ASSERT_EQ(loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false), 0);
        ASSERT_EQ(loader.PushGChunkDraw(c.first, c.count), 0);
        EXPECT_EQ(loader.DrawAccumulatedGChunks(), -1) << c.first;
        EXPECT_TRUE(log.Contains("RenderVoxelBatch: invalid collected draw ranges"));
        // The refused list is dropped, so the next atom does not meet it again.
        log.Clear();
        EXPECT_EQ(loader.DrawAccumulatedGChunks(), 0);
        EXPECT_TRUE(log.Empty());
        EXPECT_TRUE(sink.draws.empty());
    }
}

// ---- uploads -------------------------------------------------------------------------

TEST_F(LoaderTest, SegmentsAreBatchedSixteenAtATimeAndWithinSixtyFourKiB) {
    AddMaterial(TEXTURE_RGBA8888, 64);
    struct Case {
        int side, pushes;
        std::size_t writtenBeforeLast;
    } cases[] = {{16, 17, 16}, {64, 5, 4}};
    for (const Case& c : cases) {
        device = DeviceLog{};
        Loader loader(*object);
        std::vector<std::uint32_t> texels(std::size_t(c.side * c.side), 0xFF00FF00u);
        for (int i = 0; i < c.pushes - 1; ++i)
            ASSERT_EQ(loader.PushTSegm(1, i * c.side, 0, c.side, c.side, TEXTURE_RGBA8888, texels.data()), 0);
        EXPECT_TRUE(device.textures.empty());
        ASSERT_EQ(loader.PushTSegm(1, 0, c.side, c.side, c.side, TEXTURE_RGBA8888, texels.data()), 0);
        EXPECT_EQ(device.textures.size(), c.writtenBeforeLast) << c.side;
        EXPECT_TRUE(loader.CompleteUploads());
        EXPECT_EQ(device.textures.size(), std::size_t(c.pushes));
        EXPECT_EQ(device.textures.back().index, 1);
        EXPECT_EQ(device.textures.back().firstTexel, 0xFF00FF00u);
    }
}

// A segment too large for the batch goes up at once, but after the segments batched
// ahead of it: where two pushes cover the same texels the later one wins.
TEST_F(LoaderTest, ALargeSegmentLandsAfterTheSegmentsBatchedAheadOfIt) {
    AddMaterial(TEXTURE_RGBA8888, 128);
    const std::vector<std::uint32_t> older(16 * 16, 0x11111111u), newer(128 * 128, 0x22222222u);
    {
        Loader loader(*object);
        ASSERT_EQ(loader.PushTSegm(1, 0, 0, 16, 16, TEXTURE_RGBA8888, older.data()), 0);
        ASSERT_EQ(loader.PushTSegm(1, 0, 0, 128, 128, TEXTURE_RGBA8888, newer.data()), 0);
        EXPECT_TRUE(loader.CompleteUploads());
        EXPECT_FALSE(loader.UploadFailed());
    }
    // Texel (0, 0) of pool texture 1 after the writes, in the order they reached it.
    ASSERT_EQ(device.textures.size(), 2u);
    std::uint32_t texel = 0;
    for (const DeviceLog::TextureWrite& w : device.textures)
        if (w.index == 1 && w.x == 0 && w.y == 0)
            texel = w.firstTexel;
    EXPECT_EQ(texel, 0x22222222u);
}

TEST_F(LoaderTest, HelperImageIsMadeOnceFromTheMaterialAndSizesAreChecked) {
    AddMaterial(TEXTURE_RGBA8888, 32);
    legacy_test::LegacyLogCapture legacy;
    std::vector<std::uint32_t> texels(64 * 64, 1u);
    {
        Loader loader(*object);
        EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 32, 32, TEXTURE_RGBA8888, texels.data()), 0);
        // Larger than the helper image in one dimension.
        EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 32, 33, TEXTURE_RGBA8888, texels.data()), -1);
        EXPECT_FALSE(loader.UploadFailed());
    }
    {
        Loader again(*object);
        EXPECT_EQ(again.PushTSegmToTargetRenderer(1, 32, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), 0);
    }
    const std::string text = legacy.Text();
    EXPECT_NE(text.find("Created helper_tsegm_image as a 32x32 image with RGBA8888 format.\n"), std::string::npos);
    EXPECT_EQ(text.find("Created helper_tsegm_image"), text.rfind("Created helper_tsegm_image"));
    EXPECT_NE(text.find("incoming tsegm too large (32x33) while currently used tsegms are smaller (32x32)"),
              std::string::npos);
    EXPECT_EQ(device.textures.size(), 2u);
}

TEST_F(LoaderTest, SegmentWithoutMaterialOrWithUnknownFormatIsRefused) {
    legacy_test::LegacyLogCapture legacy;
    std::vector<std::uint32_t> texels(16 * 16, 1u);
    Loader loader(*object);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, 7, texels.data()), -1);
    EXPECT_TRUE(legacy.Text().empty());
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), -1);
    EXPECT_NE(legacy.Text().find("Cannot upload tsegm - no valid tsegm material found"), std::string::npos);
    // Batched, the refusal fails the loader's flush, and drawing is suspended.
    ASSERT_EQ(loader.PushTSegm(0, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), 0);
    EXPECT_FALSE(loader.CompleteUploads());
    EXPECT_TRUE(object->uploadsSuspended);
}

// Mended: an incompatible segment used to upload the helper image with the previous
// segment's texels and report success.
TEST_F(LoaderTest, IncompatibleSegmentFormatUploadsNothing) {
    AddMaterial(TEXTURE_RGBA8888, 16);
    test::LogCapture log;
    std::vector<std::uint8_t> blocks(16 * 16 / 2, 0xAB);
    Loader loader(*object);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_ETC2_PTALPHA, blocks.data()), -1);
    EXPECT_TRUE(device.textures.empty());
    EXPECT_TRUE(log.Contains("Incompatible tsegm format pushed to consumer, source is "
                             "'ETC2_RGBA_PUNCHTHROUGH_ALPHA', dest is 'RGBA8888'"));
}

TEST_F(LoaderTest, DxtSegmentIntoAPbrHelperIsTranscodedWithOneWarning) {
    AddMaterial(TEXTURE_PBR_FMT0, 16);
    test::LogCapture log;
    std::vector<std::uint64_t> blocks(16, 0);
    Loader loader(*object);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_DXT1_with_ALPHA, blocks.data()), 0);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 16, 0, 16, 16, TEXTURE_DXT1_with_ALPHA, blocks.data()), 0);
    EXPECT_EQ(device.textures.size(), 2u);
    const std::string text = log.Text();
    const std::string warning = "Using fallback to transcode DXT1wA source tsegm to PBR0";
    EXPECT_NE(text.find(warning), std::string::npos);
    EXPECT_EQ(text.find(warning), text.rfind(warning));
}

TEST_F(LoaderTest, ChunksUploadOnlyIntoBufferZeroAndInsideIt) {
    std::vector<std::uint64_t> gelms(1024, 7);
    {
        Loader loader(*object);
        ASSERT_EQ(loader.PushGChunk(0, 1024, 100, gelms.data()), 0);
        EXPECT_TRUE(loader.CompleteUploads());
        ASSERT_EQ(device.geometry.size(), 1u);
        EXPECT_EQ(device.geometry[0], std::make_pair(std::uint64_t(1024 * 8), std::uint64_t(800)));
        // Direct path: refused without failing the loader.
        EXPECT_EQ(loader.UploadGChunk(1, 0, 10, gelms.data()), -1);
        EXPECT_EQ(loader.UploadGChunk(0, std::int32_t(kGeometryElements) - 5, 10, gelms.data()), -1);
        EXPECT_FALSE(loader.UploadFailed());
    }
    struct Case {
        std::int32_t buffer, first, count;
    } bad[] = {{1, 0, 10}, {0, -1, 10}, {0, 0, 0}, {0, std::int32_t(kGeometryElements) - 5, 10}};
    for (const Case& c : bad) {
        device = DeviceLog{};
        SetUp();
        Loader loader(*object);
        ASSERT_EQ(loader.PushGChunk(c.buffer, c.first, c.count, gelms.data()), 0);
        EXPECT_FALSE(loader.CompleteUploads()) << c.buffer << " " << c.first << " " << c.count;
        EXPECT_TRUE(device.geometry.empty());
    }
}

TEST_F(LoaderTest, FailedUploadSuspendsVoxelDrawsWithOneMessage) {
    AddMaterial(TEXTURE_RGBA8888, 16);
    test::LogCapture log;
    device.failGeometry = true;
    std::vector<std::uint64_t> gelms(64, 1);
    {
        Loader loader(*object);
        ASSERT_EQ(loader.PushGChunk(0, 0, 64, gelms.data()), 0);
        EXPECT_FALSE(loader.CompleteUploads());
        EXPECT_EQ(loader.BeginRAGroup(0, 0), -1);
        EXPECT_EQ(loader.DrawAccumulatedGChunks(), -1);
        EXPECT_EQ(loader.PushGChunkDraw(0, 4), -1);
    }
    device.failGeometry = false;
    for (int i = 0; i < 2; ++i) {
        Loader later(*object);
        EXPECT_FALSE(later.CompleteUploads());
        const std::int32_t corner[3] = {0, 0, 0};
        EXPECT_EQ(later.DrawAtom(corner, 1, nullptr, nullptr, nullptr, false), -1);
    }
    const std::string text = log.Text();
    const std::string message = "RenderVoxelUpload: load failed; voxel draws suspended until scene reload";
    EXPECT_NE(text.find(message), std::string::npos);
    EXPECT_EQ(text.find(message), text.rfind(message));
    EXPECT_TRUE(sink.draws.empty());
}

TEST_F(LoaderTest, SegmentForAPoolThatDoesNotExistFailsTheUpload) {
    AddMaterial(TEXTURE_RGBA8888, 16);
    std::vector<std::uint32_t> texels(16 * 16, 1u);
    Loader loader(*object);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(5, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), -1);
    EXPECT_TRUE(loader.UploadFailed());
    EXPECT_TRUE(device.textures.empty());
}

// ---- options, cameras and materials ----------------------------------------------------

TEST(VArezedObjectOptions, PrepareWindowsAndDummyCameraDecision) {
    struct Case {
        const char* options;
        bool nullBackend;
        std::int64_t window;
        bool dummy;
    } cases[] = {
        {"", false, 50000, false},
        {"--ra-prepare-ms=5", false, 5000, false},
        {"--ra-prepare-ms=-1 --ra-compile-ms=7", false, 7000, false},
        {"--ra-compile-ms=-4", false, 50000, false},
        {"", true, 50000, true},
        {"--dummy-yqvvrend-cam", false, 50000, true},
        {"--dummy-yqvvrend-cam=0", false, 50000, false},
        {"--dummy-yqvvrend-cam-preset=1", false, 50000, true},
        {"--enforce-use-context-cam --dummy-yqvvrend-cam --dummy-yqvvrend-cam-preset=1", true, 50000, false},
    };
    for (const Case& c : cases) {
        CommandLine cl(c.options, "/bin/x");
        VArezedObject o(cl, c.nullBackend);
        EXPECT_EQ(o.raPrepareWindowUs, c.window) << c.options;
        EXPECT_EQ(o.dummyCameraUsed, c.dummy) << c.options;
        EXPECT_EQ(YQLog::Get().GetValue("DevRend/RAPrepareMs", -5.0f), float(c.window / 1000));
    }
    CommandLine cl("--ra-prepare-dyn-cam-ms=3 --ra-compile-nodes-max=9 --yqvv-load-nodes-max=77 "
                   "--player-lod-bubble-capsule-radius=2",
                   "/bin/x");
    VArezedObject o(cl, false);
    EXPECT_EQ(o.raPrepareDynCamWindowUs, 3000);
    EXPECT_EQ(o.raCompileNodesMax, 9);
    EXPECT_EQ(o.vvLoadNodesMax, 77);
    EXPECT_FLOAT_EQ(o.bubbleCapsuleRadius, 2.0f);
    EXPECT_FLOAT_EQ(o.bubbleMaxVoxelSize, 0.15f);
}

TEST(VArezedObjectCamera, ChoiceFollowsClientPresetDummyAndContext) {
    struct Case {
        const char* options;
        bool nullBackend;
        std::int32_t source;
    } cases[] = {
        {"", false, 4},
        {"", true, 1},
        {"--dummy-yqvvrend-cam-preset=2", false, 2},
        {"--dummy-yqvvrend-cam-by-client", true, 1}, // no client: falls back to the dummy
        {"--enforce-use-context-cam", true, 4},
    };
    for (const Case& c : cases) {
        CommandLine cl(c.options, "/bin/x");
        VArezedObject o(cl, c.nullBackend);
        o.ChooseCamera();
        EXPECT_EQ(o.viewCamera.source, c.source) << c.options;
    }
    CommandLine cl("--dummy-yqvvrend-cam-preset=1", "/bin/x");
    VArezedObject o(cl, false);
    o.ChooseCamera();
    EXPECT_FLOAT_EQ(o.viewCamera.position.y, -163840.0f);
    EXPECT_FLOAT_EQ(o.viewCamera.angles.x, 1.5358897f);
    EXPECT_FLOAT_EQ(o.viewCamera.zNear, 819.2f);
    EXPECT_FLOAT_EQ(o.viewCamera.zFar, 8388608.0f);
    EXPECT_NEAR(o.viewCamera.fovH, 91.49f, 0.01f);
    EXPECT_EQ(o.viewCamera.outputSize[0], 1280);
    // No client connected: -1 and a zero dummy pose.
    EXPECT_EQ(o.UseClientCamera(), -1);
    EXPECT_FLOAT_EQ(o.viewCamera.position.y, 0.0f);
}

TEST(VArezedObjectCamera, ViewRecordsGrowWithDefaultsAndBuildPassViews) {
    CommandLine cl;
    VArezedObject o(cl, true);
    std::array<Vec3f, 8> corners{};
    const float n = 1.0f, f = 10.0f;
    corners = {Vec3f(-n, -n, -n), Vec3f(n, -n, -n), Vec3f(n, n, -n), Vec3f(-n, n, -n),
               Vec3f(-f, -f, -f), Vec3f(f, -f, -f), Vec3f(f, f, -f), Vec3f(-f, f, -f)};
    o.SetViewRecord(12, 3, corners, Vec3f(1.0f, 2.0f, 3.0f));
    ASSERT_EQ(o.shadowCameras.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o.shadowCameras[std::size_t(i)].frameId, -1);
        EXPECT_FLOAT_EQ(o.shadowCameras[std::size_t(i)].position.z, 1.0f);
        EXPECT_FALSE(o.shadowCameras[std::size_t(i)].hasViewData);
    }
    EXPECT_EQ(o.shadowCameras[3].frameId, 12);
    YQRendVolume::RenderPassView view;
    ASSERT_TRUE(o.BuildViewCamera(3, view, true, true));
    EXPECT_EQ(view.kind, 1);
    // A record without view data is built from its projection and transform.
    o.shadowCameras[0].projection = Mat4f(Vec4f(1, 0, 0, 0), Vec4f(0, 1, 0, 0), Vec4f(0, 0, -1.2f, -1),
                                          Vec4f(0, 0, -2.2f, 0));
    ASSERT_TRUE(o.BuildViewCamera(0, view, true, true));
    EXPECT_EQ(view.kind, 1);
    EXPECT_FALSE(o.BuildViewCamera(4, view, true, true));
    // A view index past the pass limit is ignored instead of growing the table.
    o.SetViewRecord(1, 1000000, corners, Vec3f());
    EXPECT_EQ(o.shadowCameras.size(), 4u);
}

// A record without view data: a projection of 90 degrees vertically, aspect 2, planes
// at 1 and 11 m, placed by a camera at (3, 4, 5) m turned so that it looks along -x
// (axes right (0, 0, -1), up (0, 1, 0), back (1, 0, 0)). Worked out apart: the near face
// is centred at (2, 4, 5), 4 m wide and 2 m high, corners (2, 3, 7), (2, 3, 3), (2, 5, 3),
// (2, 5, 7); the far face is centred at (-8, 4, 5), 44 by 22 m. The near plane is
// x <= 2, normal (-1, 0, 0), offset 2 m = 16384 units; the far plane x >= -8, normal
// (1, 0, 0), offset 65536. The frame's axes are (0, 0, -1), (0, 1, 0) and back (1, 0, 0);
// its origin is the near face's centre, (16384, 32768, 40960), or, seen from the
// camera, the camera position (24576, 32768, 40960). Box: width max(44, 4) m = 360448,
// height max(22, 2) m = 180224 units.
TEST(VArezedObjectCamera, ARecordsProjectionAndCameraPositionMakeItsPassView) {
    CommandLine cl;
    VArezedObject o(cl, true);
    std::array<Vec3f, 8> unused{};
    o.SetViewRecord(7, 0, unused, Vec3f(3.0f, 4.0f, 5.0f));
    ViewCameraRecord& r = o.shadowCameras[0];
    r.hasViewData = false;
    r.projection = Projection(1.0f, 11.0f, 90.0f, 2.0f).GetMatrix();
    r.cameraTransform = Mat4f(Vec4f(0, 0, -1, 0), Vec4f(0, 1, 0, 0), Vec4f(1, 0, 0, 0), Vec4f(3, 4, 5, 1));
    const auto near3 = [](const Vec3f& v, double x, double y, double z, double tol, const char* what) {
        EXPECT_NEAR(v.x, x, tol) << what;
        EXPECT_NEAR(v.y, y, tol) << what;
        EXPECT_NEAR(v.z, z, tol) << what;
    };
    for (const bool fromCamera : {false, true}) {
        YQRendVolume::RenderPassView view;
        ASSERT_TRUE(o.BuildViewCamera(0, view, true, fromCamera));
        EXPECT_EQ(view.kind, 1) << "a perspective frustum";
        near3(view.planes[4].n, -1.0, 0.0, 0.0, 1e-5, "near normal");
        EXPECT_NEAR(view.planes[4].d, 16384.0, 0.05);
        near3(view.planes[5].n, 1.0, 0.0, 0.0, 1e-5, "far normal");
        EXPECT_NEAR(view.planes[5].d, 65536.0, 0.1);
        near3(Vec3f(view.frame.x.x, view.frame.x.y, view.frame.x.z), 0.0, 0.0, -1.0, 1e-5, "X axis");
        near3(Vec3f(view.frame.y.x, view.frame.y.y, view.frame.y.z), 0.0, 1.0, 0.0, 1e-5, "Y axis");
        near3(Vec3f(view.frame.z.x, view.frame.z.y, view.frame.z.z), 1.0, 0.0, 0.0, 1e-5, "back axis");
        near3(Vec3f(view.frame.w.x, view.frame.w.y, view.frame.w.z), fromCamera ? 24576.0 : 16384.0, 32768.0,
              40960.0, 0.1, fromCamera ? "origin at the camera" : "origin at the near face");
        EXPECT_NEAR(view.box.edge.x, 360448.0, 0.5);
        EXPECT_NEAR(view.box.edge.y, 180224.0, 0.5);
    }
    // Unscaled, the lengths stay in metres.
    YQRendVolume::RenderPassView metres;
    ASSERT_TRUE(o.BuildViewCamera(0, metres, false, true));
    EXPECT_NEAR(metres.planes[4].d, 2.0, 1e-5);
    near3(Vec3f(metres.frame.w.x, metres.frame.w.y, metres.frame.w.z), 3.0, 4.0, 5.0, 1e-5, "unscaled camera");
    // A record that was never set describes no volume: no camera.
    o.SetViewRecord(8, 2, unused, Vec3f());
    YQRendVolume::RenderPassView none;
    EXPECT_FALSE(o.BuildViewCamera(1, none, true, true)) << "identity projection";
}

TEST(VArezedObjectMaterial, ChoiceByPassTintAndShapes) {
    CommandLine cl;
    VArezedObject o(cl, true);
    o.baseMaterial = std::make_shared<render::Material>();
    o.shadowMaterial = std::make_shared<render::Material>();
    o.intersectionMaterial = std::make_shared<render::Material>();
    struct Case {
        bool shadow;
        float alpha, radius;
        bool box;
        const render::Material* expected;
    } cases[] = {
        {false, 1.0f, 0.0f, false, o.baseMaterial.get()},
        {false, 1.0f, 5.0f, true, o.baseMaterial.get()},         // alpha exactly 1 never selects it
        {false, 0.5f, 0.0f, false, o.baseMaterial.get()},        // no shape set
        {false, 0.5f, 5.0f, false, o.intersectionMaterial.get()},
        {false, 0.5f, 0.0f, true, o.intersectionMaterial.get()}, // a zero-size box counts
        {true, 0.5f, 5.0f, true, o.shadowMaterial.get()},
    };
    for (const Case& c : cases) {
        o.inShadowPass = c.shadow;
        o.paramsA.w = c.alpha;
        o.paramsB.w = c.radius;
        o.FrameEnd(); // clears the one-frame shapes
        o.paramsB.w = c.radius;
        if (c.box)
            o.SetIntersectionBox(Vec3f(), Quatf(), Vec3f());
        EXPECT_EQ(o.ChooseMaterial(), c.expected) << c.shadow << c.alpha << c.radius << c.box;
    }
}

} // namespace
} // namespace yq::studio

// ---- the renderer and the loader together on the sample world --------------------------

#include "SampleWorld.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include <filesystem>
#include <unistd.h>

namespace yq::studio {
namespace {

// Scan, load and render frames of the render object over the sample world's file: the
// segments and chunks land through the loader and the atoms are drawn in batches.
class SampleWorldFrames : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        path = (std::filesystem::temp_directory_path() / ("yq_world2_" + std::to_string(::getpid()) + ".yqvv"))
                   .string();
        std::string error;
        ASSERT_TRUE(sampleworld::WriteSampleWorld(path, error)) << error;
        object->server = true;
        object->rendVars.pbrMode = 0;
        object->rendVars.raGroupingMode = 0;
        YQRendVolume::_YQVVRenderer& r = object->renderer;
        r.Init(&object->rendVars, nullptr);
        AddMaterial(TEXTURE_RGBA8888, 64);
        object->rendVars.quadBuffers.SetDefaultParams(64 * 8 * 1024);
        ASSERT_EQ(object->rendVars.quadBuffers.AllocBuffer(64 * 8 * 1024, false), 0);
        ASSERT_EQ(reader.OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255), 0);
        ASSERT_EQ(reader._LoadFileHeader(false, 0), 0);
        std::int32_t source = -1, entity = -1;
        ASSERT_NE(origin_entity::Bind(r, reader, 1000000, source, entity), nullptr);
        render::ViewportState area = object->viewport;
        area.width = 64;
        area.height = 48;
        object->viewport = area;
        object->viewCamera.position = Vec3f(1024.0f, 1500.0f, 4000.0f);
    }
    void TearDown() override {
        object->renderer.Clear();
        ReleaseRenderResources(object->rendVars.renderResources, object->rendVars.quadBuffers);
        reader.Close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    void Frame(const Vec3f& at = Vec3f(1024.0f, 1500.0f, 4000.0f)) {
        // Without a front end the camera is the one the object holds.
        object->dummyPosition = at;
        object->viewCamera.position = at;
        ++object->frameIndex;
        object->renderer.StartFrame(object->frameIndex, object->frameIndex * 20000);
        ASSERT_TRUE(object->UpdateScene(0));
        ASSERT_TRUE(object->Render());
    }
    std::string path;
    _PrecompiledRAtomManag reader;
};

TEST_F(SampleWorldFrames, SegmentsAndChunksLandAndAtomsAreDrawnInBatches) {
    Options options("--render-report");
    test::LogCapture log;
    for (int i = 0; i < 6; ++i)
        Frame();
    EXPECT_TRUE(object->lastScanDone);
    EXPECT_FALSE(object->uploadsSuspended);
    EXPECT_FALSE(device.textures.empty()) << "segments reached the pool texture";
    EXPECT_FALSE(device.geometry.empty()) << "chunks reached the geometry buffer";
    ASSERT_FALSE(sink.draws.empty());
    std::size_t ranges = 0;
    for (const auto& d : sink.draws) {
        EXPECT_TRUE(d.batch);
        for (const render::DrawRange& r : d.ranges) {
            EXPECT_EQ(r.count, 4u);
            EXPECT_LE(std::uint64_t(r.baseInstance) + r.instanceCount, object->GeometryElementCapacity());
        }
        ranges += d.ranges.size();
    }
    EXPECT_GT(ranges, 0u);
    EXPECT_EQ(Count(log.Text(), "RenderVoxelAtomStateTest: PASSED"), 1u);
    EXPECT_FALSE(log.Contains("RenderVoxelBatch"));
    EXPECT_FALSE(log.Contains("RenderVoxelAtomState: invalid"));
}

// A render whose pass runs long is reported by the pass's slow-run scope (0.05 s) and by
// the render's (0.1 s), each naming its function, line and file.
TEST_F(SampleWorldFrames, ASlowPassIsReportedByThePassAndTheRender) {
    static std::vector<std::string> reports;
    reports.clear();
    // Reports of slow passes earlier in this process do not hold this one back.
    VArezedObject::RenderReportRateLimit() = ScopeTimeGuardRateLimit{};
    VArezedObject::RenderPassReportRateLimit() = ScopeTimeGuardRateLimit{};
    ScopeTimeGuard::SetReportWriter([](std::string_view text) { reports.emplace_back(text); });
    sink.holdSeconds = 0.15;
    for (int i = 0; i < 12 && sink.holdSeconds > 0.0; ++i)
        Frame();
    ScopeTimeGuard::SetReportWriter(nullptr);
    ASSERT_EQ(sink.holdSeconds, 0.0) << "no draw was held";
    for (const char* scope : {"RenderPass", "Render"}) {
        SCOPED_TRACE(scope);
        const std::string info = std::string("info: ") + scope + " file:";
        const auto r = std::find_if(reports.begin(), reports.end(),
                                    [&](const std::string& t) { return t.find(info) != std::string::npos; });
        ASSERT_NE(r, reports.end());
        EXPECT_NE(r->find("Execution time anomaly in frame "), std::string::npos) << *r;
        EXPECT_NE(r->find(std::string("in func `") + scope + "`"), std::string::npos) << *r;
        EXPECT_EQ(r->find("line -1 "), std::string::npos) << *r;
        EXPECT_NE(r->find("VArezedObject.cpp'"), std::string::npos) << *r;
        EXPECT_NE(r->find(scope == std::string("Render") ? "maxTime=0.10000s" : "maxTime=0.05000s"),
                  std::string::npos)
            << *r;
    }
}

// The renderer's frame start hands the node limiter the last load phase's figures and
// the camera; the object's update configures it and takes its limits as the budgets.
// The windows are the defaults, 50 ms at rest and 8 ms moving. A camera moving one
// metre a frame goes at least 10 m/s (a frame counts at most 0.1 s), above the speed
// scale of 4 m/s, so the window is the moving one; a camera at rest gives the resting
// one. The budgets are the settings: 12 compiled atoms (no database request, so the
// window keeps its first limit of 30 for them and the setting is smaller) and 5 loaded
// nodes.
TEST_F(SampleWorldFrames, TheNodeLimiterFollowsTheCameraAndTheBudgetsTheSettings) {
    object->raCompileNodesMax = 12;
    object->vvLoadNodesMax = 5;
    EXPECT_EQ(object->raPrepareWindowUs, 50000);
    EXPECT_EQ(object->raPrepareDynCamWindowUs, 8000);
    YQRendVolume::NodeLimiter& limiter = object->nodeLimiter;
    std::int32_t fedRequests = 0;
    for (int i = 0; i < 4; ++i) {
        Frame();
        fedRequests += limiter.previous[1].items;
    }
    EXPECT_GT(fedRequests, 0) << "the volume's load requests reached the limiter";
    EXPECT_EQ(limiter.currentWindow, 50000.0) << "at rest";
    EXPECT_EQ(object->renderer.compileStats.dbBudget, 12);
    EXPECT_EQ(object->renderer.compileStats.streamBudget, 5);
    // The limiter sees a camera one frame after the scan took it, so the second moving
    // frame is the first it measures.
    for (int i = 1; i <= 3; ++i)
        Frame(Vec3f(1024.0f + 8192.0f * float(i), 1500.0f, 4000.0f));
    EXPECT_EQ(limiter.currentWindow, 8000.0) << "moving";
    // At rest again: the window widens back.
    for (int i = 0; i < 3; ++i)
        Frame(Vec3f(1024.0f + 8192.0f * 3.0f, 1500.0f, 4000.0f));
    EXPECT_EQ(limiter.currentWindow, 50000.0);
    // Settings changed by a script reach the budgets in the next frame.
    object->vvLoadNodesMax = 3;
    Frame(Vec3f(1024.0f + 8192.0f * 3.0f, 1500.0f, 4000.0f));
    EXPECT_EQ(object->renderer.compileStats.streamBudget, 3);
}

TEST_F(SampleWorldFrames, FailedUploadSuspendsVoxelDrawsWithOneMessage) {
    test::LogCapture log;
    device.failTexture = true;
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_TRUE(object->uploadsSuspended);
    EXPECT_TRUE(sink.draws.empty());
    EXPECT_EQ(Count(log.Text(), "RenderVoxelUpload: load failed; voxel draws suspended until scene reload"), 1u);
    // The failed loader took no further segment, so nothing else was reported.
    EXPECT_FALSE(log.Contains("Incompatible tsegm format"));
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// ---- pass layout, node budgets and the scan decision ---------------------------------------

TEST(VArezedObjectPasses, ShadowPassesComeFromTheCameraRecords) {
    struct Case {
        bool shadows, skip;
        std::int32_t maps;
        std::int32_t passCount, shadowPasses;
    } cases[] = {{false, false, 3, 1, 0}, {true, false, 3, 4, 3}, {true, true, 3, 1, 0}, {true, false, 0, 1, 0}};
    for (const Case& c : cases) {
        CommandLine cl;
        VArezedObject o(cl, false);
        render::PreRender ctx;
        if (c.shadows)
            ctx.SetStateFlags(1);
        o.SetContext(&ctx);
        o.shadowMapCount = c.maps;
        std::array<Vec3f, 8> corners = {Vec3f(-1, -1, -1), Vec3f(1, -1, -1), Vec3f(1, 1, -1),  Vec3f(-1, 1, -1),
                                        Vec3f(-1, -1, 1),  Vec3f(1, -1, 1),  Vec3f(1, 1, 1),   Vec3f(-1, 1, 1)};
        for (std::int32_t i = 0; i < c.maps; ++i)
            o.SetViewRecord(1, i, corners, Vec3f());
        VArezedObject::SkipShadowPasses() = c.skip;
        render::ViewportState area = o.viewport;
        area.width = 64;
        area.height = 48;
        o.viewport = area;
        o.UseDummyCamera();
        o.SetupRenderPasses(0);
        VArezedObject::SkipShadowPasses() = false;
        EXPECT_EQ(VArezedObject::RenderPassCount(), c.passCount);
        EXPECT_EQ(o.renderer.render.passes.ShadowCount(), c.shadowPasses);
        EXPECT_EQ(o.renderer.render.passes.ColorCount(), 1);
        EXPECT_FALSE(o.renderStarted);
        o.SetContext(nullptr);
    }
}

TEST(VArezedObjectPasses, RenderStartTimesItselfAndTheRendererOncePerUpdate) {
    CommandLine cl;
    VArezedObject o(cl, false);
    o.renderer.Init(&o.rendVars, nullptr);
    ASSERT_GE(o.renderer.CreateEntity(-1, -1), 0) << "without entities the renderer is not started";
    YQLog& log = YQLog::Get();
    const auto mark = [&] {
        log.SetTimerValue("NEW/VArezedObject::RenderStart", -1.0);
        log.SetTimerValue("NEW/YQVVRenderer - RenderStart", -1.0);
    };
    log.StartTimer("NEW/VArezedObject::RenderStart");
    log.StartTimer("NEW/YQVVRenderer - RenderStart");
    mark();
    ASSERT_TRUE(o.RenderStart());
    EXPECT_GE(log.GetTimer("NEW/VArezedObject::RenderStart").duration, 0.0);
    EXPECT_GE(log.GetTimer("NEW/YQVVRenderer - RenderStart").duration, 0.0);
    // A repeated start in the same update times itself but leaves the renderer alone.
    mark();
    EXPECT_FALSE(o.RenderStart());
    EXPECT_GE(log.GetTimer("NEW/VArezedObject::RenderStart").duration, 0.0);
    EXPECT_EQ(log.GetTimer("NEW/YQVVRenderer - RenderStart").duration, -1.0);
}

// A device whose pool textures have the GPU sizes given (negative: no valid resource).
class SizedDevice : public VoxelPoolDevice {
public:
    explicit SizedDevice(std::vector<std::int64_t> sizes) : sizes_(std::move(sizes)) {}
    bool PoolTextureGpuBytes(std::int32_t index, std::uint64_t& bytes) const override {
        if (index < 0 || std::size_t(index) >= sizes_.size() || sizes_[std::size_t(index)] < 0)
            return false;
        bytes = std::uint64_t(sizes_[std::size_t(index)]);
        return true;
    }

private:
    std::vector<std::int64_t> sizes_;
};

TEST(VArezedObjectMemory, SegmentTexturesTheirVideoMemoryAndTheElementBufferUnderTheirPoolNames) {
    const std::uint64_t texture = std::uint64_t{8192} * 8192 * 4;
    const struct Case {
        const char* what;
        std::vector<std::int64_t> gpu; // per segment texture
        bool with2D;
        std::uint64_t bytes2D, count2D;
        bool entry;
        std::uint64_t gpuBytes, gpuCount;
        std::uint64_t left2DBytes, left2DCount;
    } cases[] = {
        {"two of three made, 2D holds more", {std::int64_t(texture), -1, std::int64_t(texture)}, true, 3 * texture,
         5, true, 2 * texture, 2, texture, 3},
        {"2D holds less: it drops to 0", {std::int64_t(texture), std::int64_t(texture)}, true, texture, 1, true,
         2 * texture, 2, 0, 0},
        {"no 2D entry: none is made", {std::int64_t(texture)}, false, 0, 0, true, texture, 1, 0, 0},
        {"nothing made: no entry", {-1, -1}, true, 7, 2, false, 0, 0, 7, 2},
    };
    for (const Case& c : cases) {
        CommandLine cl;
        VArezedObject o(cl, false);
        o.SetDevice(std::make_unique<SizedDevice>(c.gpu));
        o.textures.resize(c.gpu.size());
        o.gelmBuffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
        o.gelmBuffer->bytes = 1000;
        MemoryReport report;
        if (c.with2D) {
            report.bytes["GPU Textures (2D)"] = c.bytes2D;
            report.counts["GPU Textures (2D)"] = c.count2D;
        }
        o.AddStats(report);
        // Main memory only: the textures' video memory is not counted here.
        EXPECT_LT(report.bytes["VArezed Textures"], texture) << c.what;
        EXPECT_EQ(report.counts["VArezed Textures"], c.gpu.size()) << c.what;
        EXPECT_EQ(report.bytes["GPU VArezed GElm Buffer"], 1000u) << c.what;
        EXPECT_EQ(report.bytes.count("GPU Textures (VArezed)") != 0, c.entry) << c.what;
        EXPECT_EQ(report.counts.count("GPU Textures (VArezed)") != 0, c.entry) << c.what;
        if (c.entry) {
            EXPECT_EQ(report.bytes["GPU Textures (VArezed)"], c.gpuBytes) << c.what;
            EXPECT_EQ(report.counts["GPU Textures (VArezed)"], c.gpuCount) << c.what;
        }
        EXPECT_EQ(report.bytes.count("GPU Textures (2D)") != 0, c.with2D) << c.what;
        if (c.with2D) {
            EXPECT_EQ(report.bytes["GPU Textures (2D)"], c.left2DBytes) << c.what;
            EXPECT_EQ(report.counts["GPU Textures (2D)"], c.left2DCount) << c.what;
        }
    }
}

TEST(VArezedTextureArrayHook, PreferredFormatAndDimensionsOrAnErrorEach) {
    const struct {
        PixelFormat format;
        TVector3<std::uint32_t> dims;
        bool formatError, dimsError;
    } cases[] = {{PixelFormat::Unknown, {0, 0, 0}, true, true},
                 {PixelFormat::DXT1_with_ALPHA, {0, 0, 0}, false, true},
                 {PixelFormat::Unknown, {0, 0, 3}, true, false},
                 {PixelFormat::RGBA8888, {8192, 8192, 5}, false, false}};
    for (const auto& c : cases) {
        render::VArezedTextureArray::mPreferedPixelFormat = c.format;
        render::VArezedTextureArray::mPreferedDimensions = c.dims;
        render::VArezedTextureArray a;
        a.pixelFormat = PixelFormat::RGB565;
        a.dimensions = {4, 4, 1};
        test::LogCapture log;
        a.OnBeforeCreate();
        EXPECT_EQ(log.Contains("you have to set VArezedTextureArray::mPreferedPixelFormat before using it"),
                  c.formatError);
        EXPECT_EQ(log.Contains("you have to set VArezedTextureArray::mPreferedDimensions before using it"),
                  c.dimsError);
        EXPECT_EQ(a.pixelFormat, c.formatError ? PixelFormat::RGB565 : c.format);
        EXPECT_EQ(a.dimensions.z, c.dimsError ? 1u : c.dims.z);
        EXPECT_EQ(a.dimensions.x, c.dimsError ? 4u : c.dims.x);
    }
    render::VArezedTextureArray::mPreferedPixelFormat = PixelFormat::Unknown;
    render::VArezedTextureArray::mPreferedDimensions = {0, 0, 0};
}

TEST(VArezedObjectBudgets, NodeLimitsAndTheScanDecision) {
    CommandLine cl("--ra-compile-nodes-max=12 --yqvv-load-nodes-max=345 --ra-prepare-ms=20", "/bin/x");
    VArezedObject o(cl, false);
    o.ApplyNodeLimits();
    EXPECT_EQ(o.nodeLimiter.explicitMax[0], 12);
    EXPECT_EQ(o.nodeLimiter.explicitMax[1], 345);
    EXPECT_EQ(o.nodeLimiter.restingWindow, 20000.0);
    EXPECT_EQ(o.nodeLimiter.movingWindow, 8000.0);
    o.raCompileNodesMax = -7; // as a script may write it
    o.ApplyNodeLimits();
    EXPECT_EQ(o.nodeLimiter.explicitMax[0], 0);

    struct Case {
        bool server, nullBackend, hasClient, flagsKnown;
        std::int32_t saturatedSlots, flowingSlots; // clients the renderer streams to
        bool scan;
        float operatingFlag;
        bool reservedSlot = false; // a slot open for a reserved id, which has no stream
    } cases[] = {
        {true, false, false, true, 0, 0, true, 1.0f},  // not headless: scans though no client takes the stream
        {true, true, false, true, 0, 0, false, 1.0f},  // headless server without clients: no scan
        // The stream has a client, but the renderer streams to none (idle: nobody to scan for).
        {true, true, true, true, 0, 0, false, 1.0f},
        {true, true, true, true, 0, 0, false, 1.0f, true},
        {true, true, true, true, 0, 1, true, 0.0f, true},
        {true, true, true, true, 2, 0, false, 1.0f},   // every client saturated
        {true, true, true, true, 1, 1, true, 0.0f},    // one still takes data
        {true, false, true, true, 2, 0, true, 1.0f},   // saturated, but a window to draw
        {true, false, true, false, 0, 1, false, 0.0f}, // the render flags are not known yet
        {false, true, false, true, 0, 0, true, 0.0f},  // a client's flow is its own
    };
    for (const Case& c : cases) {
        CommandLine none;
        VArezedObject v(none, c.nullBackend);
        v.server = c.server;
        v.streamHasClient = c.hasClient;
        v.rendVars.pbrMode = c.flagsKnown ? 0 : -1;
        v.rendVars.raGroupingMode = c.flagsKnown ? 1 : -1;
        v.renderer.Init(&v.rendVars, nullptr);
        // The decision is made only for a renderer with something to draw.
        ASSERT_GE(v.renderer.CreateEntity(v.renderer.CreateSource(), -1), 0);
        for (std::int32_t i = 0; i < c.saturatedSlots + c.flowingSlots; ++i) {
            const std::int32_t slot = i + 1;
            const std::int64_t id = 100 + i;
            v.renderer.OpenClientSlots(&slot, &id, 1, nullptr);
            v.renderer.streaming.slots[slot].SetFlowState(i < c.saturatedSlots ? 3 : 0, 1.0f, 0);
        }
        if (c.reservedSlot) {
            const std::int32_t slot = 40;
            const std::int64_t id = -2;
            v.renderer.OpenClientSlots(&slot, &id, 1, nullptr);
        }
        SCOPED_TRACE(testing::Message() << c.server << c.nullBackend << c.hasClient << c.flagsKnown
                                        << c.saturatedSlots << c.flowingSlots << c.reservedSlot);
        ASSERT_TRUE(v.UpdateScene(0));
        EXPECT_EQ(v.lastScanDone, c.scan);
        EXPECT_EQ(YQLog::Get().GetValue("streamingOperatingOk", -1.0f), c.operatingFlag);
        v.renderer.Clear();
    }
}

TEST(VArezedObjectUpdate, TheViewsViewportIsTakenAndAViewBeyondTheListFails) {
    CommandLine none;
    VArezedObject o(none, true);
    o.renderer.Init(&o.rendVars, nullptr);
    render::PreRender ctx;
    const std::int32_t first[4] = {3, 4, 64, 48};
    std::copy(first, first + 4, ctx.CurrentViews()[0].viewport);
    o.SetContext(&ctx);
    ASSERT_TRUE(o.UpdateScene(0));
    EXPECT_EQ(o.viewport->x, 3);
    EXPECT_EQ(o.viewport->y, 4);
    EXPECT_EQ(o.viewport->width, 64);
    EXPECT_EQ(o.viewport->height, 48);
    EXPECT_FALSE(o.UpdateScene(1)) << "the list holds one view";
    ctx.CurrentViews().resize(2);
    const std::int32_t second[4] = {0, 0, 32, 16};
    std::copy(second, second + 4, ctx.CurrentViews()[1].viewport);
    EXPECT_TRUE(o.UpdateScene(1));
    EXPECT_EQ(o.viewport->width, 32);
    // Headless: nothing to take the viewport from, and the update goes on.
    o.SetContext(nullptr);
    EXPECT_TRUE(o.UpdateScene(5));
    EXPECT_EQ(o.viewport->width, 32);
    o.renderer.Clear();
}

// The drawn position of an entity received with velocity v at receive time t0, at time t:
// p + v T 8192 minus the pivot, T the elapsed seconds, eased past 0.1 s towards 0.414 s.
double ExtrapolatedX(double p, double v, std::int64_t t0, std::int64_t t, double pivot) {
    const double w = std::max(0.0, double(t - t0) * 1e-6);
    const double T = w <= 0.1 ? w : 0.1 + 0.2 * std::atan((w - 0.1) / 0.2);
    return p + v * T * 8192.0 - pivot;
}

// A streaming client's scan draws its received moving entities where their dynamics put
// them at the moment of the update, measured on the streaming clock that stamped their
// arrival; an entity that came with a transform only, or with dynamics at rest, stays
// where it was placed, and a renderer that is not a client extrapolates nothing.
TEST(VArezedObjectUpdate, AClientDrawsItsReceivedMovingEntitiesWhereTheirDynamicsPutThemNow) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    for (const bool client : {true, false}) {
        SCOPED_TRACE(client ? "client" : "server");
        CommandLine none;
        // A window to draw into: a server without clients scans for it too.
        VArezedObject o(none, false);
        o.server = !client;
        o.rendVars.pbrMode = 0;
        o.rendVars.raGroupingMode = 0;
        o.renderer.Init(&o.rendVars, nullptr);
        o.renderer.streaming.client = client ? 1 : 0;
        YQRendVolume::_YQVVRenderer& r = o.renderer;
        const std::int32_t source = r.CreateSource();
        struct Placed {
            std::uint32_t serverIndex;
            float x, y, z;
            std::int32_t id = -1;
        } moving{3, 81920.0f, 8192.0f, -4096.0f}, transformOnly{4, 1000.0f, 2000.0f, 3000.0f},
            resting{5, -500.0f, 0.0f, 700.0f};
        for (Placed* e : {&moving, &transformOnly, &resting}) {
            e->id = r.CreateEntity(source, -1);
            ASSERT_GE(e->id, 0);
            ASSERT_TRUE(r.streaming.entityMap.Set(e->serverIndex, e->id));
            // The pivot is the centre of the box: (100, 50, 25).
            r.GetEntity(e->id)->aabb = ::AABBi::Make(0, 0, 0, 200, 100, 50);
        }
        const auto pose = [](const Placed& e) {
            Mat4f m;
            m.Data()[12] = e.x;
            m.Data()[13] = e.y;
            m.Data()[14] = e.z;
            return m;
        };
        TTransform shown;
        shown.SetMatrix(-1, pose(transformOnly));
        if (client) {
            ASSERT_EQ(r.ReceiveEntityTransform(0, transformOnly.serverIndex, shown, false), 0);
        } else {
            r.GetEntity(transformOnly.id)->entityTransform = shown;
        }
        r.SetEntityTransform(*r.GetEntity(moving.id), -1, pose(moving));
        r.SetEntityTransform(*r.GetEntity(resting.id), -1, pose(resting));

        // The records arrived 50 ms ago on the streaming clock, as the world scene stamps them.
        const std::int64_t t0 = stream.Now() - 50'000;
        r.dynamicsReceiveTime = t0;
        YQRendVolume::DynamicsRecord d;
        d.flags = YQRendVolume::DynamicsRecord::kValid | YQRendVolume::DynamicsRecord::kMoving;
        d.stateTime = 10;
        d.velocityFactor = 1.0f;
        d.velocity[0] = 2.0f;
        d.velocity[1] = 0.0f;
        d.velocity[2] = -1.0f;
        std::memcpy(d.matrix, pose(moving).Data(), sizeof d.matrix);
        ASSERT_EQ(r.ReceiveEntityDynamics(moving.serverIndex, d, false), 0);
        YQRendVolume::DynamicsRecord still;
        still.flags = YQRendVolume::DynamicsRecord::kValid;
        still.stateTime = 10;
        std::memcpy(still.matrix, pose(resting).Data(), sizeof still.matrix);
        ASSERT_EQ(r.ReceiveEntityDynamics(resting.serverIndex, still, false), 0);

        std::int64_t last = t0;
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            const std::int64_t before = stream.Now();
            ASSERT_TRUE(o.UpdateScene(0));
            ASSERT_TRUE(o.lastScanDone);
            const std::int64_t after = stream.Now();
            const float* m = r.GetEntity(moving.id)->entityTransform.matrix;
            if (client) {
                const std::int64_t t = r.extrapolationTime;
                EXPECT_GE(t, before) << "read during the update, on the streaming clock";
                EXPECT_LE(t, after);
                EXPECT_GE(t, last);
                last = t;
                // Float positions near 80,000 units keep about 1/100 of a unit.
                EXPECT_NEAR(m[12], ExtrapolatedX(81920.0, 2.0, t0, t, 100.0), 0.05);
                EXPECT_NEAR(m[13], ExtrapolatedX(8192.0, 0.0, t0, t, 50.0), 0.05);
                EXPECT_NEAR(m[14], ExtrapolatedX(-4096.0, -1.0, t0, t, 25.0), 0.05);
                EXPECT_GE(m[12] - 81920.0f + 100.0f, 2.0f * 0.05f * 8192.0f * 0.999f) << "at least 50 ms of travel";
            } else {
                EXPECT_EQ(r.extrapolationTime, 0);
                EXPECT_EQ(m[12], 81920.0f);
                EXPECT_EQ(m[14], -4096.0f);
            }
            for (const Placed* e : {&transformOnly, &resting}) {
                const float* q = r.GetEntity(e->id)->entityTransform.matrix;
                EXPECT_EQ(q[12], e->x) << e->serverIndex;
                EXPECT_EQ(q[13], e->y) << e->serverIndex;
                EXPECT_EQ(q[14], e->z) << e->serverIndex;
            }
        }
        o.renderer.Clear();
    }
}

TEST(VArezedObjectLProbes, TheManagersDefaultPairFillsEverySlotAndIsLoggedOnce) {
    CommandLine none;
    VArezedObject o(none, true);
    render::PreRender ctx;
    o.SetContext(&ctx);
    _RAtomTSegmMan& man = o.rendVars.renderResources.tsegmMan;
    // x 10, y 20, z 30, resolution 7; the bits above 55 are no part of it.
    man.defaultLProbePos = 0x1007001E0014000Aull;
    // x 0xFFFF, y 1, z 2, resolution 3.
    man.defaultLProbeRes = 0x000300020001FFFFull;
    EXPECT_EQ(_RAtomTSegmMan::PackLProbe(10, 20, 30, 7), 0x0007001E0014000Aull);
    legacy_test::LegacyLogCapture cap;
    o.SetDefaultLProbeParams();
    const auto& slots = ctx.frameInputs.sceneParameters.lightProbeLevels;
    for (std::size_t i = 0; i < slots.size(); i += 2) {
        EXPECT_EQ(slots[i], Vec4f(10.0f, 20.0f, 30.0f, 7.0f)) << i;
        EXPECT_EQ(slots[i + 1], Vec4f(65535.0f, 1.0f, 2.0f, 3.0f)) << i;
    }
    const std::string line = "VArezedObject::SetDefaultLProbeParams: (pos, res) \n\tspec: (10,20,30,7)(65535,1,2,3)"
                             "\n\tdiff: (10,20,30,7)(65535,1,2,3)\n";
    EXPECT_EQ(cap.Count(line), 1u);
    // Every update writes the slots again (the frame's constants start afresh), the
    // line only once.
    ctx.frameInputs.sceneParameters.lightProbeLevels = {};
    o.renderer.Init(&o.rendVars, nullptr);
    ASSERT_TRUE(o.UpdateScene(0));
    EXPECT_EQ(slots[15], Vec4f(65535.0f, 1.0f, 2.0f, 3.0f));
    o.SetDefaultLProbeParams();
    EXPECT_EQ(cap.Count("VArezedObject::SetDefaultLProbeParams"), 1u);
    o.SetContext(nullptr);
    o.renderer.Clear();
}

TEST_F(SampleWorldFrames, TheUpdateIsProfiledPerSectionAndOtherViewsStopAtTheFourth) {
    YQLog& log = YQLog::Get();
    const std::vector<std::string> names = {
        "NEW/VPO Update Part 1", "NEW/VPO Update Part 2", "NEW/VPO Update Part 3",
        "NEW/VPO Update Part 5", "NEW/VPO Update Part 6", "NEW/VPO Update Part 7",
        "NEW/VPO Update Part 8", "NEW/VPO Update Part 9", "NEW/VPO Scan Prep - Camera",
        "NEW/VPO Load - YQVV Update", "NEW/VPO Load - Complete Uploads"};
    const auto mark = [&] {
        for (const std::string& n : names) {
            log.StartTimer(n);
            log.SetTimerValue(n, -1.0);
        }
    };
    // Another view: the passes and nothing of the once-per-frame rest.
    mark();
    ASSERT_TRUE(object->UpdateScene(1));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(log.GetTimer(names[i]).duration >= 0.0, i < 3) << names[i];
    mark();
    ASSERT_TRUE(object->UpdateScene(0));
    ASSERT_TRUE(object->lastScanDone);
    for (const std::string& n : names)
        EXPECT_GE(log.GetTimer(n).duration, 0.0) << n;
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

TEST(VArezedObjectConstants, DeveloperValuesReachTheVoxelShaders) {
    CommandLine cl;
    VArezedObject o(cl, true);
    YQLog::Get().SetValue("Dev/Post/User3", std::numeric_limits<float>::infinity());
    YQLog::Get().SetValue("Dev/Post/User4", 2.5f);
    YQLog::Get().SetValue("Dev/RendVol/Contrast", std::nanf(""));
    const float size[3] = {8192.0f, 4096.0f, 1.0f};
    const std::int32_t seg[3] = {64, 64, 1};
    ASSERT_EQ(o.rendVars.renderResources.tsegmMan.AddMat(0, TEXTURE_RGBA8888, size, seg), 0);
    render::SceneShaderConstants c;
    o.WriteVoxelShaderConstants(c);
    const float* user = reinterpret_cast<const float*>(&c.user);
    EXPECT_EQ(user[3], 0.0f); // infinity reaches the shaders as 0
    EXPECT_EQ(user[4], 2.5f);
    EXPECT_EQ(c.contrast, 0.0f);
    EXPECT_EQ(c.inputGamma, 1.0f);
    EXPECT_FLOAT_EQ(c.lightProbeTexResInv.x, 1.0f / 8192.0f);
    EXPECT_FLOAT_EQ(c.lightProbeTexResInv.y, 1.0f / 4096.0f);
    EXPECT_FLOAT_EQ(c.lightProbeTexResInv.z, 1.0f);
    EXPECT_EQ(c.lightProbeTexResInv.w, 0.0f);
    EXPECT_EQ(c.intersectionTint.x, 0.8f);
    YQLog::Get().SetValue("Dev/Post/User3", 0.0f);
    YQLog::Get().SetValue("Dev/Post/User4", 0.0f);
    YQLog::Get().SetValue("Dev/RendVol/Contrast", 1.0f);
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// The scan first loads the render context for the view and counts the graphs it scans,
// timed on its own, before the entities and the camera are prepared.
TEST_F(SampleWorldFrames, TheScanPreparesItsContextUnderItsOwnTimer) {
    YQLog& log = YQLog::Get();
    const std::string name = "NEW/VPO Scan Prep - Context and Collections";
    log.StartTimer(name);
    log.SetTimerValue(name, -1.0);
    ASSERT_TRUE(object->UpdateScene(0));
    ASSERT_TRUE(object->lastScanDone);
    EXPECT_GE(log.GetTimer(name).duration, 0.0);
}

// The context is loaded with the renderer's focus, contextDetail as the focus distance
// and the scan's reach (contextReach x 8192, truncated) as its cap. With the context's
// focus factor 1 the focus point is the camera itself (P + (eye - P) x 1.05 / 1.05)
// and its fourth value the capped distance in units.
TEST_F(SampleWorldFrames, TheRenderContextTakesTheFocusDetailAndReach) {
    const Vec3f eye(1024.0f, 1500.0f, 4000.0f);
    struct Case {
        float detail, reach; // metres
        float distanceUnits;
    } cases[] = {
        {3.0f, 1.0f, 3.0f * 8192.0f},          // reach 8192 units: no cap on 3
        {3.0f, 2.0f / 8192.0f, 2.0f * 8192.0f}, // reach 2 units: d = min(3, 2)
        {0.5f, 1.0f, 0.5f * 8192.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        SCOPED_TRACE(c.reach);
        object->dummyPosition = eye;
        object->viewCamera.position = eye;
        object->contextDetail = c.detail;
        object->contextReach = c.reach;
        object->renderer.hotPointSettings.enabled = 1;
        object->renderer.hotPointSettings.blend = 0.25f;
        object->renderer.hotPointSettings.lookAhead = 0.0f;
        ASSERT_TRUE(object->UpdateScene(0));
        ASSERT_TRUE(object->lastScanDone);
        const _RendContext& ctx = object->rendContext;
        EXPECT_EQ(ctx.focusFlag, 1);
        EXPECT_EQ(ctx.focusSettings[0], 0.25f);
        EXPECT_NEAR(ctx.focusPoint[0], eye.x, 0.01f);
        EXPECT_NEAR(ctx.focusPoint[1], eye.y, 0.01f);
        EXPECT_NEAR(ctx.focusPoint[2], eye.z, 0.01f);
        EXPECT_NEAR(ctx.focusPoint[3], c.distanceUnits, 0.01f);
        EXPECT_EQ(ctx.source, &object->contextCamera);
        EXPECT_EQ(ctx.camStates[2].position[0], 1024);
        EXPECT_EQ(ctx.camStates[2].position[2], 4000);
    }
    object->renderer.hotPointSettings = {};
    // Focus off: the camera's position and 0.
    ASSERT_TRUE(object->UpdateScene(0));
    EXPECT_EQ(object->rendContext.focusFlag, 0);
    EXPECT_EQ(object->rendContext.focusPoint[3], 0.0f);
}

// A renderer without entities has nothing to budget, report or scan: the update stops
// once the camera is chosen.
TEST(VArezedObjectUpdate, WithoutEntitiesTheUpdateStopsAfterTheCameraChoice) {
    CommandLine none;
    VArezedObject o(none, false);
    o.server = true;
    o.rendVars.pbrMode = 0;
    o.rendVars.raGroupingMode = 0;
    o.renderer.Init(&o.rendVars, nullptr);
    test::LogCapture log;
    legacy_test::LegacyLogCapture legacy;
    ASSERT_TRUE(o.UpdateScene(0));
    EXPECT_FALSE(o.lastScanDone);
    EXPECT_FALSE(log.Contains("PBR and RA grouping rend flags status"));
    EXPECT_FALSE(log.Contains("Node limiter:"));
    EXPECT_EQ(legacy.Text().find("Node limiter:"), std::string::npos);
    EXPECT_EQ(legacy.Text().find("RAs/Sib groups: "), std::string::npos);
    o.renderer.Clear();
}

// The renderer's frame starts on the render object's timer: its frame time is the
// timer's microseconds, whatever the frame number.
TEST(VArezedObjectUpdate, TheRendererFrameStartsOnTheObjectsTimer) {
    CommandLine none;
    VArezedObject o(none, true);
    o.renderer.Init(&o.rendVars, nullptr);
    const std::int64_t before = o.TimerUs();
    o.StartRendererFrame(1000000);
    const std::int64_t after = o.TimerUs();
    EXPECT_EQ(o.renderer.frameInfo.frameIndex, 1000000);
    EXPECT_GE(o.renderer.frameInfo.frameTime, before);
    EXPECT_LE(o.renderer.frameInfo.frameTime, after);
    o.renderer.Clear();
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// The renderer measures its footprints on the view the update prepared.
TEST_F(SampleWorldFrames, TheRendererTakesTheViewportSizeOfTheView) {
    object->renderer.common.viewportSize[0] = 1280;
    object->renderer.common.viewportSize[1] = 720;
    ASSERT_TRUE(object->UpdateScene(0));
    EXPECT_EQ(object->renderer.common.viewportSize[0], 64);
    EXPECT_EQ(object->renderer.common.viewportSize[1], 48);
}

// The per-frame draw statistics are zeroed by every update that reaches the voxel
// work, whether or not it scans.
TEST_F(SampleWorldFrames, TheDrawStatisticsAreZeroedAlsoWithoutAScan) {
    object->rendVars.pbrMode = -1; // flags not known yet: no scan
    object->renderer.render.drawStats.atoms = 7;
    object->renderer.render.drawStats.entries = 3;
    ASSERT_TRUE(object->UpdateScene(0));
    ASSERT_FALSE(object->lastScanDone);
    EXPECT_EQ(object->renderer.render.drawStats.atoms, 0u);
    EXPECT_EQ(object->renderer.render.drawStats.entries, 0u);
}

// The render-flag state line names the renderer's frame counter (the frames the ring
// has ended), not the object's own count of frame starts.
TEST_F(SampleWorldFrames, TheRenderFlagStateLineNamesTheRenderersFrameCounter) {
    FrameInfoRing& ring = VArezedObject::FrameRing();
    const auto kept = ring.counter;
    ring.counter = 77;
    object->frameIndex = 12345;
    test::LogCapture log;
    legacy_test::LegacyLogCapture legacy;
    ASSERT_TRUE(object->UpdateScene(0));
    ring.counter = kept;
    EXPECT_TRUE(log.Contains("VArezedObject::Update: Frame=77: PBR and RA grouping rend flags status are/changed to "
                             "'Known'"));
    EXPECT_NE(legacy.Text().find("VArezedObject::Update: Frame=77 PBR and RA grouping rend flags status are/changed "
                                 "to 'Known'\n"),
              std::string::npos);
    EXPECT_FALSE(log.Contains("Frame=12345")) << "the object's own frame count";
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// The two helper-image refusals are error lines in the error colour, whole, each
// written at its first occurrence (and then at most once every 10 seconds).
TEST_F(LoaderTest, HelperImageRefusalsAreWholeErrorLinesInTheErrorColour) {
    std::vector<std::uint32_t> texels(16 * 16, 1u);
    {
        legacy_test::LegacyLogCapture legacy;
        Loader loader(*object);
        EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), -1);
        EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), -1);
        const std::string line = "Error: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Cannot upload tsegm - "
                                 "no valid tsegm material found\n";
        EXPECT_EQ(Count(legacy.TextInColour(12), line), 1u);
    }
    AddMaterial(7, 16); // a texel format the loader cannot take
    legacy_test::LegacyLogCapture legacy;
    Loader loader(*object);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), -1);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 16, TEXTURE_RGBA8888, texels.data()), -1);
    const std::string line = "Error: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Unsupported texel format "
                             "of tsegm texture - cannot create helper image for tsegm upload\n";
    EXPECT_EQ(Count(legacy.TextInColour(12), line), 1u);
    EXPECT_EQ(object->helperTSegmImage, nullptr);
    EXPECT_FALSE(loader.UploadFailed());
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// While an object thumbnail is rendered only its entity is drawn, and it is drawn with
// a detail delta of 5.
TEST_F(SampleWorldFrames, TheThumbnailsEntityIsDrawnAloneWithADetailDeltaOfFive) {
    YQRendVolume::_Entity* e = object->renderer.GetEntity(0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->detailDelta, 0.0f);
    object->soloEntity = 0;
    object->SetupRenderPasses(0);
    EXPECT_EQ(e->passMask, ~std::uint64_t{0});
    EXPECT_EQ(e->detailDelta, 5.0f);
    object->soloEntity = -1;
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// The camera the update pushes carries, in its state word's bytes, the in-use flag, the
// owner's role (server or client) and a last flag, and its near and far planes; the
// renderer counts it among the cameras of this machine, not among the others.
TEST_F(SampleWorldFrames, ThePushedCameraCarriesItsRoleFlagsAndDepthRange) {
    struct Case {
        bool server;
        std::uint32_t state; // bytes: in use, server, client, last flag
    };
    for (const Case& c : {Case{true, 0x01000101u}, Case{false, 0x01010001u}}) {
        object->server = c.server;
        object->renderer.cameras.cam[0] = YQRendVolume::CameraRecord{};
        Frame();
        const YQRendVolume::CameraRecord& cam = object->renderer.cameras.cam[0];
        EXPECT_EQ(cam.state, c.state) << c.server;
        // Without a front end the dummy camera is used: 0.1 m and 1024 m.
        EXPECT_FLOAT_EQ(cam.extra[0], 819.2f) << c.server;
        EXPECT_FLOAT_EQ(cam.extra[1], 8388608.0f) << c.server;
        EXPECT_EQ(object->renderer.CountCameraSlots(true), 1) << c.server;
        EXPECT_EQ(object->renderer.CountCameraSlots(false), 0) << c.server;
    }
    object->server = true;
}

// The developer UI writes the renderer's debug mask; the next update copies the
// render-context loader's mask (nothing sets it: 0) over it.
TEST_F(SampleWorldFrames, TheUpdateCopiesTheLoadersDebugMaskOverTheUIs) {
    YQLog& log = YQLog::Get();
    object->UpdateSettingsFromUi(); // publishes the settings
    log.SetValue("DevRend/YQVV/Debug Mask", 5.0f);
    object->UpdateSettingsFromUi();
    ASSERT_EQ(object->uiSettings.debugMask, 5u);
    Frame();
    EXPECT_EQ(object->uiSettings.debugMask, 0u);
    log.SetValue("DevRend/YQVV/Debug Mask", 0.0f);
}

// The intersection box reaches the shaders' constants when it is set and holds for the
// frame; the frame's end empties it again and turns its transform back to the identity.
TEST(VArezedObjectIntersection, TheBoxAndItsTransformReachTheShadersForOneFrame) {
    CommandLine cl;
    VArezedObject o(cl, false);
    o.renderer.Init(&o.rendVars, nullptr);
    render::PreRender ctx;
    o.SetContext(&ctx);
    const render::SceneShaderConstants& k = ctx.frameInputs.sceneParameters;
    const float h = std::sqrt(0.5f);
    struct Case {
        Quatf rotation;
        // World points and where they lie in the box's frame.
        Vec3f world[2], local[2];
    };
    const Vec3f centre(5.0f, 6.0f, 7.0f), size(2.0f, 2.0f, 8.0f);
    const Case cases[] = {
        // A quarter turn about z takes the box's x axis to the world's y axis; the length of
        // the quaternion does not matter.
        {Quatf(0.0f, 0.0f, h, h), {Vec3f(5.0f, 6.9f, 7.0f), Vec3f(4.2f, 6.0f, 10.5f)},
         {Vec3f(0.9f, 0.0f, 0.0f), Vec3f(0.0f, 0.8f, 3.5f)}},
        {Quatf(0.0f, 0.0f, 2.0f, 2.0f), {Vec3f(5.0f, 6.9f, 7.0f), Vec3f(4.2f, 6.0f, 10.5f)},
         {Vec3f(0.9f, 0.0f, 0.0f), Vec3f(0.0f, 0.8f, 3.5f)}},
        // A rotation of no length turns nothing.
        {Quatf(0.0f, 0.0f, 0.0f, 0.0f), {Vec3f(5.0f, 6.9f, 7.0f), Vec3f(4.2f, 6.0f, 10.5f)},
         {Vec3f(0.0f, 0.9f, 0.0f), Vec3f(-0.8f, 0.0f, 3.5f)}},
    };
    for (const Case& c : cases) {
        o.SetIntersectionBox(centre, c.rotation, size);
        EXPECT_EQ(k.intersectionBoxMin.x, -1.0f);
        EXPECT_EQ(k.intersectionBoxMin.z, -4.0f);
        EXPECT_EQ(k.intersectionBoxMax.y, 1.0f);
        EXPECT_EQ(k.intersectionBoxMax.z, 4.0f);
        for (int i = 0; i < 2; ++i) {
            const Vec3f b = k.intersectionBoxMatrix.TransformPoint(c.world[i]);
            EXPECT_NEAR(b.x, c.local[i].x, 1e-5f) << c.rotation.z << " " << i;
            EXPECT_NEAR(b.y, c.local[i].y, 1e-5f) << c.rotation.z << " " << i;
            EXPECT_NEAR(b.z, c.local[i].z, 1e-5f) << c.rotation.z << " " << i;
        }
        // The update writes what the object holds: the box stays through it.
        EXPECT_TRUE(o.UpdateScene(0));
        EXPECT_EQ(k.intersectionBoxMax.z, 4.0f);
        EXPECT_NEAR(k.intersectionBoxMatrix.TransformPoint(c.world[0]).x, c.local[0].x, 1e-5f);
        // The frame's end: an empty box with the identity transform.
        EXPECT_TRUE(o.Render());
        for (int f = 0; f < 2; ++f) { // also a frame in which no box was set
            EXPECT_EQ(k.intersectionBoxMin.x, 1e36f);
            EXPECT_EQ(k.intersectionBoxMax.y, -1e36f);
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    EXPECT_EQ(k.intersectionBoxMatrix(r, col), r == col ? 1.0f : 0.0f) << r << col;
            EXPECT_TRUE(o.UpdateScene(0));
            EXPECT_TRUE(o.Render());
        }
    }
    o.SetContext(nullptr);
    o.renderer.Clear();
}

} // namespace
} // namespace yq::studio
