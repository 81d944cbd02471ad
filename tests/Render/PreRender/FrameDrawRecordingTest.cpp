// Draws captured into an open frame: what a recorded draw carries for the replay,
// each reason a draw is skipped (the frame's asset table cut back, the rest kept),
// range splitting, constant blocks stored once per stamp with Bool arrays
// widened, per-object constants of per-range draws, and the draw output class.

#include "Render/ImmediateFactory.h"
#include "Render/PreRender/FrameDrawRecording.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/RenderTargetView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace yq::render {
namespace {

// Goes into the data half of a ResourceRef. Find compares that half alone, so the slot id beside
// it has no influence on whether a look-up fails.
constexpr std::uint64_t kMissing = 999; // resource key the provider cannot find

// Buffer, texture and sampler look-ups all go through Find, so one reserved key makes any of them
// fail. Pipelines and constant layouts are answered for any valid handle, which leaves the
// handle's validity as the single thing that decides there.
class Resources : public DrawResourceProvider {
public:
    explicit Resources(test::ImmediateFactory& f) : factory(f) {}
    ResourceHandle GetBuffer(const ResourceRef& key) override { return Find(key); }
    ResourceHandle GetTexture(const ResourceRef& key) override { return Find(key); }
    ResourceHandle GetSampler(const ResourceRef& key) override { return Find(key); }
    // The object is a throwaway int behind a type-erased pointer. The tests compare what a
    // pipeline lease resolves to with null and never look inside it.
    std::shared_ptr<void> GetPipeline(const ResourceHandle& h) override {
        return h.IsValid() ? std::make_shared<int>(1) : nullptr;
    }
    // Hands out the one shared layout object, not a copy, so constants and blocks a test appends
    // to `layout` before drawing are what the recorder sees.
    std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle& h) override {
        return h.IsValid() ? layout : nullptr;
    }
    ResourceHandle Find(const ResourceRef& key) { return key.data == kMissing ? ResourceHandle{} : factory.Make(); }

    test::ImmediateFactory& factory;
    std::shared_ptr<PipelineConstantLayout> layout = std::make_shared<PipelineConstantLayout>();
};

// Answers constants and stamps from maps the test fills. A name or tag without an entry counts as
// unknown, which is how the skip cases provoke a refusal. System uniforms are not handled here but
// by the base class through its binding plan.
class Constants : public ShaderConstantProvider {
public:
    // Type and array size are ignored; the name alone selects the value. The counter goes up
    // before the look-up, so a failed query is counted too.
    bool GetShaderConstant(std::string_view name, GfxShaderResourceType, std::int32_t, std::span<std::uint8_t> out,
                           bool& implicitState) override {
        ++queries;
        auto it = values.find(std::string(name));
        if (it == values.end())
            return false;
        // Being present in `implicit` sets the flag; the mapped int is never read.
        implicitState = implicit.count(std::string(name)) != 0;
        // Copies the shorter of the two lengths, so a stored value smaller than the request leaves
        // the tail of `out` as the caller had it, and a longer one is cut.
        std::memcpy(out.data(), it->second.data(), std::min(out.size(), it->second.size()));
        return true;
    }
    // Looks up by tag and ignores the frequency. For a tag without an entry `stamp` is left
    // unwritten and the result is false; the case of a block without a stamp rests on this.
    bool GetUpdateStamp(std::uint32_t tag, GfxUpdateFrequency, std::uint64_t& stamp) override {
        auto it = stamps.find(tag);
        if (it == stamps.end())
            return false;
        stamp = it->second;
        return true;
    }
    // With `foreignPlan` set, the plan covers a copy of the list: equal contents and equally many
    // bindings, but another vector object. The draw has to notice that the plan was not made for
    // its own list, since nothing else about the plan differs.
    std::shared_ptr<const ConstantBindingPlan>
    GetConstantBindingPlan(const std::shared_ptr<const std::vector<ShaderConstantInfo>>& list, bool& created) override {
        if (!foreignPlan)
            return ShaderConstantProvider::GetConstantBindingPlan(list, created);
        created = true;
        auto plan = std::make_shared<ConstantBindingPlan>();
        plan->constants = std::make_shared<std::vector<ShaderConstantInfo>>(*list);
        plan->bindings.resize(list->size());
        return plan;
    }
    bool foreignPlan = false;
    std::map<std::string, std::vector<std::uint8_t>> values;
    std::map<std::string, int> implicit;
    std::map<std::uint32_t, std::uint64_t> stamps;
    // Compared before and after batched captures to show that shared values are not queried again.
    int queries = 0;
};

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> b) { return b; }
// Packs the floats without padding, 4 bytes each: Floats({1, 2, 3, 4}) gives 16 bytes, the size of
// one FloatVec4.
std::vector<std::uint8_t> Floats(std::initializer_list<float> f) {
    std::vector<std::uint8_t> out(f.size() * 4);
    std::memcpy(out.data(), f.begin(), out.size());
    return out;
}
// Texture elements: texture ResourceRef then sampler ResourceRef.
std::vector<std::uint8_t> TextureRefs(std::size_t count, std::uint64_t key = 5) {
    // Two 16-byte refs make one 32-byte element, the same size GetConstantValueSize reports for a
    // texture.
    std::vector<std::uint8_t> out(count * 32);
    for (std::size_t i = 0; i < count; ++i) {
        // Slot ids start at 100 for textures and 500 for samplers, so they stay apart for the
        // counts used here (65 at most). Both refs share `key`, so passing kMissing makes the
        // texture and its sampler unresolvable together.
        const ResourceRef t{MakeSlotId(std::uint32_t(100 + i), 1), key}, s{MakeSlotId(std::uint32_t(500 + i), 1), key};
        std::memcpy(out.data() + 32 * i, &t, 16);
        std::memcpy(out.data() + 32 * i + 16, &s, 16);
    }
    return out;
}

// Position takes bytes 0 to 11 and the texture coordinate bytes 12 to 19, which gives the stride
// of 20 set in the fixture. The two must be changed together.
const VertexElement kPosition[2] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
                                    {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false}};
// The element format here is where a recorded draw gets its index type, checked as UInt16 below.
const VertexElement kIndex[1] = {{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, true}};

struct Fixture {
    // Opens the frame by hand instead of requesting one. The open flag and the two equal, non-zero
    // tickets are what a draw needs to be taken; a later test breaks them one by one.
    Fixture() {
        FrameBuilder& b = recorder.Builder();
        b.open = 1;
        b.ticket = 7;
        b.frame.header.ticket = 7;
        // The last argument returns later: a test builds block ids as MakeSlotId(1, 3), and
        // resetting the table with 4 makes a batch captured under 3 stale.
        b.frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, 3);
        stream.resourceId = MakeSlotId(1, 1);
        stream.resourceAux = 11;
        stream.layout = kPosition;
        stream.layoutCount = 2;
        stream.stride = 20;
        // The ranges that are meant to be recorded end at 48 or earlier, so these counts do not
        // get in their way. Cases that want the bounds check to refuse lower elementCount
        // themselves.
        stream.elementCount = 100;
        index.resourceId = MakeSlotId(2, 1);
        index.resourceAux = 12;
        index.layout = kIndex;
        index.layoutCount = 1;
        index.stride = 2;
        index.elementCount = 100000;
        pipeline = factory.Make();
    }
    // The returned reference points into the layout's vector and may dangle after the next
    // AddConstant, because emplace_back can reallocate. Finish with it before adding another
    // constant.
    ShaderConstantInfo& AddConstant(std::string name, GfxShaderResourceType type, std::int32_t array = 1) {
        ShaderConstantInfo& k = resources.layout->constants.emplace_back();
        k.name = std::move(name);
        k.type = type;
        k.arraySize = array;
        return k;
    }
    // Clearing `indexed` passes no index stream, and the ranges are then measured in vertices
    // against the vertex stream's elementCount instead of in indices.
    bool Draw(std::span<const DrawRange> ranges, std::span<const VertexStreamBinding* const> s,
              std::span<const ObjectConstants> perRange = {}) {
        return recorder.RecordDraw(resources, pipeline, &constants, indexed ? &index : nullptr, s, ranges, true, true,
                                   perRange);
    }
    bool Draw(std::span<const DrawRange> ranges) { return Draw(ranges, streams); }
    RecordedFrame& Frame() { return recorder.Builder().frame; }

    test::ImmediateFactory factory;
    // Holds a reference to `factory`, which therefore has to be declared, and so constructed,
    // before it.
    Resources resources{factory};
    Constants constants;
    FrameRecorder recorder;
    VertexStreamBinding stream, index;
    // Points at this object's own `stream`, so edits to that member reach the next draw. A copied
    // fixture would still point into the one it was copied from.
    const VertexStreamBinding* streams[1] = {&stream};
    bool indexed = true;
    ResourceHandle pipeline;
};

// The layout mixes the ways a constant can travel: a plain value, a texture array, a block member
// and an inactive one. Their indices follow the order of the AddConstant calls (0 to 3), and both
// uniformIndex and a block's constant list refer to them.
TEST(FrameDrawRecordingTest, ADrawCarriesEverythingTheReplayNeeds) {
    Fixture fx;
    fx.AddConstant("u_color", GfxShaderResourceType::FloatVec4);
    // Two array elements from base binding 3 must take units 3 and 4.
    fx.AddConstant("u_maps", GfxShaderResourceType::Texture, 2).baseBinding = 3;
    fx.AddConstant("u_time", GfxShaderResourceType::Float).inBlock = true;
    fx.AddConstant("u_unused", GfxShaderResourceType::Float).active = false;
    // Index 2 in the list is u_time. The block binds at point 1 and carries tag 9, the key under
    // which its stamp 77 is set below.
    fx.resources.layout->blocks.push_back({"FrameData", 16, 1, 9, GfxUpdateFrequency::Frame, {2}});
    fx.constants.values["u_color"] = Floats({1, 2, 3, 4});
    fx.constants.values["u_maps"] = TextureRefs(2);
    fx.constants.values["u_time"] = Floats({0.5f});
    fx.constants.stamps[9] = 77;

    RenderTargetView depthOnly;
    depthOnly.handle = fx.factory.Make();
    // Without Color0 in the mask the draw gets pass label 2. The second draw, into the default
    // target, gets label 1.
    depthOnly.attachmentMask = RTAttachmentDepth;
    depthOnly.backendObject = &depthOnly;
    ASSERT_TRUE(fx.recorder.SetTarget(&depthOnly, 0));
    ViewportState vp;
    vp.width = 640;
    vp.height = 480;
    fx.recorder.SetViewport(vp);

    // The fields are first element, element count, first instance, instance count and base vertex.
    // An instance count of 0 does not make a range empty: both of these are recorded.
    const DrawRange ranges[2] = {{0, 36, 0, 0, 0}, {36, 12, 0, 0, 4}};
    ASSERT_TRUE(fx.Draw(ranges));
    const RecordedFrame& f = fx.Frame();
    ASSERT_EQ(f.draws.size(), 1u);
    ASSERT_EQ(f.operations.size(), 1u);
    EXPECT_EQ(f.operations[0].kind, std::uint32_t(FrameOperationKind::Draw));
    EXPECT_EQ(f.operations[0].tableIndex, 0u);
    // A view into the frame's draw list, not a copy of the draw, so it must not be read after
    // another draw is recorded.
    const DrawView d = f.draws[0];
    // The frame object itself is not const, only the reference `f` is, so casting the const away
    // here is well defined.
    auto& assets = const_cast<FrameAssetTable&>(f.assets);
    ASSERT_NE(assets.Resolve(d.pipeline), nullptr);
    ASSERT_NE(assets.Resolve(d.target), nullptr);
    EXPECT_EQ(d.passLabel, 2) << "a target without Color0";
    EXPECT_EQ(d.viewport.width, 640);
    ASSERT_EQ(d.streamCount, 1u);
    EXPECT_NE(assets.Resolve(d.streams[0].buffer), nullptr);
    EXPECT_EQ(d.streams[0].stride, 20u);
    EXPECT_EQ(d.streams[0].attributeCount, 2u);
    EXPECT_EQ(d.streams[0].attributes[1].offset, 12u);
    EXPECT_EQ(d.index.elementType, GfxVertexComponentFormat::UInt16);
    ASSERT_EQ(d.ranges.size(), 2u);
    EXPECT_EQ(d.ranges[1].first, 36u);
    EXPECT_EQ(d.ranges[1].baseVertex, 4u);

    // Inline values: only the active constant outside blocks.
    ASSERT_EQ(d.inlineConstants.size(), 1u);
    EXPECT_EQ(d.inlineConstants[0].uniformIndex, 0u);
    EXPECT_EQ(d.inlineConstants[0].size, 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(d.inlineBytes.begin(), d.inlineBytes.end()), Floats({1, 2, 3, 4}));
    ASSERT_EQ(d.textures.size(), 2u);
    EXPECT_EQ(d.textures[0].unit, 3u);
    EXPECT_EQ(d.textures[1].unit, 4u);
    EXPECT_NE(assets.Resolve(d.textures[1].sampler), nullptr);

    // The block went into the frame's constant table under its stamp.
    ASSERT_EQ(d.constantBlocks.size(), 1u);
    EXPECT_EQ(d.constantBlocks[0].bindPoint, 1u);
    const std::uint8_t* block = f.constants.Find(d.constantBlocks[0]);
    ASSERT_NE(block, nullptr);
    float t = 0;
    // u_time keeps its default offset, so its value is the first float of the 16-byte block.
    std::memcpy(&t, block, 4);
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(f.counters.draws, 1u);
    EXPECT_EQ(f.counters.ranges, 2u);
    EXPECT_EQ(f.counters.freshBlocks, 1u);

    // A second draw with the same stamp names the stored block.
    const std::uint64_t firstBlock = d.constantBlocks[0].blockId;
    // Selecting null is a valid choice: it means the default target, and the next draw carries 0
    // instead of a leased target.
    ASSERT_TRUE(fx.recorder.SetTarget(nullptr, 12));
    ASSERT_TRUE(fx.Draw(ranges)); // the draw list may move: `d` is not used again
    ASSERT_EQ(f.draws.size(), 2u);
    EXPECT_EQ(f.draws[1].constantBlocks[0].blockId, firstBlock);
    EXPECT_EQ(f.constants.Entries().size(), 1u);
    EXPECT_EQ(f.counters.reusedBlocks, 1u);
    EXPECT_EQ(f.draws[1].target, 0u) << "the default target";
    EXPECT_EQ(f.draws[1].passLabel, 1);
}

// The statistics' constant bytes of a draw are what it stored: the block bytes
// captured afresh for it plus its inline payload. A draw that names a block stored
// by an earlier draw adds only its payload.
TEST(FrameDrawRecordingTest, ConstantBytesCountFreshBlocksAndThePayload) {
    Fixture fx;
    fx.AddConstant("u_color", GfxShaderResourceType::FloatVec4); // 16 inline bytes
    fx.AddConstant("u_time", GfxShaderResourceType::Float).inBlock = true;
    // The block is declared as 48 bytes although its one member fills 4. The counter grows by the
    // declared size: 48 + 16 = 64 after the first draw, and 64 + 16 = 80 after the second.
    fx.resources.layout->blocks.push_back({"FrameData", 48, 1, 9, GfxUpdateFrequency::Frame, {1}});
    fx.constants.values["u_color"] = Floats({1, 2, 3, 4});
    fx.constants.values["u_time"] = Floats({0.5f});
    fx.constants.stamps[9] = 77;

    const DrawRange ranges[1] = {{0, 36, 0, 0, 0}};
    ASSERT_TRUE(fx.Draw(ranges));
    EXPECT_EQ(fx.Frame().counters.freshBlocks, 1u);
    EXPECT_EQ(fx.Frame().counters.constantBytes, 48u + 16u) << "a fresh 48-byte block and 16 payload bytes";

    ASSERT_TRUE(fx.Draw(ranges));
    EXPECT_EQ(fx.Frame().counters.reusedBlocks, 1u);
    EXPECT_EQ(fx.Frame().counters.constantBytes, 48u + 16u + 16u) << "the reused block stores nothing new";
}

// Each case starts from a fresh fixture and changes what makes its draw unacceptable. Some
// refusals come after leases were already taken, which is why the size of the asset table is
// compared and not just the list of draws.
TEST(FrameDrawRecordingTest, SkippedDrawsLeaveTheFrameAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        // The same stream is repeated this many times, so a refusal comes from the count and not
        // from a bad stream.
        std::size_t streamCount;
        std::vector<DrawRange> ranges;
    };
    // The value is supplied at its full size of 16 bytes per element, so the size limit is the
    // thing under test and not a missing value.
    const auto vec4 = [](Fixture& fx, std::int32_t n) {
        fx.AddConstant("u_big", GfxShaderResourceType::FloatVec4, n);
        fx.constants.values["u_big"] = std::vector<std::uint8_t>(16 * std::size_t(n));
    };
    const auto textures = [](Fixture& fx, std::int32_t n) {
        fx.AddConstant("u_maps", GfxShaderResourceType::Texture, n);
        fx.constants.values["u_maps"] = TextureRefs(std::size_t(n));
    };
    const std::vector<DrawRange> one = {{0, 3, 0, 0, 0}};
    // The overflow rows wrap by little: 0xffffffef + 32 = 0x10000000f, and 0xfffffff0 + 32 =
    // 0x100000010. In 32-bit arithmetic both ends would look small and pass a plain bounds check.
    // The scratch row is one vector over the limit: 16385 * 16 = 262160 bytes against 262144.
    const std::vector<Case> cases = {
        {"five streams", nullptr, 5, one},
        {"no ranges", nullptr, 1, {}},
        {"range past 32 bits", nullptr, 1, {{0xffffffffu - 16, 32, 0, 0, 0}}},
        {"instances past 32 bits", nullptr, 1, {{0, 3, 0xfffffff0u, 32, 0}}},
        {"unresolved stream buffer", [](Fixture& fx) { fx.stream.resourceAux = kMissing; }, 1, one},
        {"invalid stream layout", [](Fixture& fx) { fx.stream.layoutCount = 17; }, 1, one},
        {"unknown constant", [](Fixture& fx) { fx.AddConstant("u_nobody", GfxShaderResourceType::Float); }, 1, one},
        {"implicit state",
         [](Fixture& fx) {
             // The value is present and has the right size; the implicit flag alone turns the draw
             // down.
             fx.AddConstant("u_view", GfxShaderResourceType::Float);
             fx.constants.values["u_view"] = Floats({1});
             fx.constants.implicit["u_view"] = 1;
         },
         1, one},
        {"65 textures", [&](Fixture& fx) { textures(fx, 65); }, 1, one},
        {"unresolved texture",
         [](Fixture& fx) {
             fx.AddConstant("u_map", GfxShaderResourceType::Texture);
             fx.constants.values["u_map"] = TextureRefs(1, kMissing);
         },
         1, one},
        {"indices past the index stream", [](Fixture& fx) { fx.index.elementCount = 2; }, 1, one},
        {"vertices past the stream of a draw without indices",
         [](Fixture& fx) {
             // The range of 3 that fits the long index stream is now counted in vertices, and the
             // stream has 2.
             fx.indexed = false;
             fx.stream.elementCount = 2;
         },
         1, one},
        {"instances past the per-instance stream",
         [](Fixture& fx) {
             // For a per-instance stream the instance count matters, not the element count: the
             // case asks for 5 instances and the stream holds 4.
             fx.stream.perInstance = true;
             fx.stream.elementCount = 4;
         },
         1, {{0, 3, 0, 5, 0}}},
        {"plan for another constant list",
         [](Fixture& fx) {
             // The constant is known and its value complete, so the plan made for a copied list is
             // the only thing left to object to.
             fx.AddConstant("u_color", GfxShaderResourceType::FloatVec4);
             fx.constants.values["u_color"] = Floats({1, 2, 3, 4});
             fx.constants.foreignPlan = true;
         },
         1, one},
        {"constant beyond the scratch", [&](Fixture& fx) { vec4(fx, 16385); }, 1, one},
        {"block without a stamp",
         [](Fixture& fx) { fx.resources.layout->blocks.push_back({"B", 16, 0, 4, GfxUpdateFrequency::Frame, {}}); }, 1,
         one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        if (c.setup)
            c.setup(fx);
        std::vector<const VertexStreamBinding*> streams(c.streamCount, &fx.stream);
        // Taken after setup and just before the draw, so the later comparison covers exactly what
        // the draw itself leased.
        const std::size_t assets = fx.Frame().assets.Size();
        EXPECT_FALSE(fx.Draw(c.ranges, streams));
        EXPECT_EQ(fx.Frame().draws.size(), 0u);
        EXPECT_TRUE(fx.Frame().operations.empty());
        EXPECT_EQ(fx.Frame().assets.Size(), assets) << "leases of the skipped draw are gone";
        EXPECT_EQ(fx.Frame().counters.skippedDraws, 1u);
    }
    // The largest that fit are recorded.
    Fixture fx;
    // Both limits are reached in a single draw. The inline payload still comes to 16384 * 16 =
    // 262144 bytes, so the textures take no part of it.
    textures(fx, 64);
    vec4(fx, 16384);
    EXPECT_TRUE(fx.Draw(one));
    EXPECT_EQ(fx.Frame().draws[0].textures.size(), 64u);
    EXPECT_EQ(fx.Frame().draws[0].inlineBytes.size(), 262144u);
}

// A list whose ranges are all empty succeeds and records nothing. That differs from a list without
// ranges, which the previous test expects to be refused and counted as a skip.
TEST(FrameDrawRecordingTest, EmptyRangesRecordNothingAndLongListsAreSplit) {
    Fixture fx;
    const DrawRange empty[2] = {{0, 0, 0, 0, 0}, {5, 0, 0, 0, 0}};
    EXPECT_TRUE(fx.Draw(empty));
    EXPECT_EQ(fx.Frame().draws.size(), 0u);
    EXPECT_EQ(fx.Frame().assets.Size(), 0u);

    // 600 ranges split at 256 per draw: 256 + 256 + 88.
    std::vector<DrawRange> many(600, DrawRange{0, 3, 0, 0, 0});
    ASSERT_TRUE(fx.Draw(many));
    ASSERT_EQ(fx.Frame().draws.size(), 3u);
    EXPECT_EQ(fx.Frame().draws[0].ranges.size(), 256u);
    EXPECT_EQ(fx.Frame().draws[2].ranges.size(), 88u);

    // Per-range draws: a mismatching object in the third piece stops there.
    Fixture ranged;
    ranged.resources.layout->blocks.push_back({"ObjectDraw", 64, 2, 4, GfxUpdateFrequency::ObjectDraw, {}});
    // One entry per range, matched by position, so the objects are split along with the ranges.
    std::vector<ObjectConstants> objects(600);
    for (ObjectConstants& o : objects) {
        o.blockCount = 1;
        o.blocks[0].bindPoint = 2;
        o.blocks[0].blockId = MakeSlotId(1, 3);
    }
    // The third piece covers ranges 512 to 599, so object 520 lies inside it. The call returns
    // false, yet the two pieces before it stay recorded: a false result does not mean that nothing
    // was added.
    objects[520].blockCount = 0;
    EXPECT_FALSE(ranged.Draw(many, ranged.streams, objects));
    ASSERT_EQ(ranged.Frame().draws.size(), 2u);
    EXPECT_EQ(ranged.Frame().draws[1].rangeBlocks.size(), 256u);
    EXPECT_EQ(ranged.Frame().draws[1].blocksPerRange, 1u);
}

// Bool values arrive as one byte per element but take 32 bits each in a block. The bytes 1, 0, 7
// become the words 1, 0, 1: a non-zero byte is normalised to 1, not copied.
TEST(FrameDrawRecordingTest, BlocksWidenBoolArraysAndObjectsCaptureTheirOwnConstants) {
    Fixture fx;
    fx.AddConstant("u_flags", GfxShaderResourceType::Bool, 3).inBlock = true;
    fx.AddConstant("u_model", GfxShaderResourceType::FloatVec4).inBlock = true;
    // The widened flags fill bytes 0 to 11, so the vector starts at 16. Left at its default offset
    // it would overlap them.
    fx.resources.layout->constants[1].offset = 16;
    fx.AddConstant("u_albedo", GfxShaderResourceType::Texture).baseBinding = 6;
    fx.resources.layout->blocks.push_back({"ObjectDraw", 32, 2, 4, GfxUpdateFrequency::ObjectDraw, {0, 1}});
    fx.constants.values["u_flags"] = Bytes({1, 0, 7});
    fx.constants.values["u_model"] = Floats({9, 9, 9, 9});
    fx.constants.values["u_albedo"] = TextureRefs(1);
    fx.constants.stamps[4] = 1234;

    ObjectConstants object;
    // Captures into the open frame ahead of the draw. The result names a block by id, so it
    // depends on the constant table of this same frame.
    ASSERT_TRUE(fx.recorder.RecordObjectConstants(fx.resources, fx.pipeline, &fx.constants, object));
    ASSERT_EQ(object.blockCount, 1u);
    ASSERT_EQ(object.textureCount, 1u);
    EXPECT_EQ(object.textures[0].unit, 6u);
    const std::uint8_t* block = fx.Frame().constants.Find(object.blocks[0]);
    ASSERT_NE(block, nullptr);
    std::uint32_t flags[3];
    std::memcpy(flags, block, 12);
    EXPECT_EQ(flags[0], 1u);
    EXPECT_EQ(flags[1], 0u);
    EXPECT_EQ(flags[2], 1u);

    // The object's constants ride with its range; the draw itself captures neither.
    const DrawRange range{0, 3, 0, 0, 0};
    // The spans have one range and one object; each range needs its own entry.
    ASSERT_TRUE(fx.Draw({&range, 1}, fx.streams, {&object, 1}));
    const DrawView d = fx.Frame().draws[0];
    EXPECT_TRUE(d.constantBlocks.empty());
    EXPECT_TRUE(d.textures.empty());
    EXPECT_EQ(d.texturesPerRange, 1u);
    ASSERT_EQ(d.rangeBlocks.size(), 1u);
    EXPECT_EQ(d.rangeBlocks[0].blockId, object.blocks[0].blockId);

    // Without the texture the object no longer matches the pipeline.
    ObjectConstants bare = object;
    // The block still matches the layout; the missing texture alone makes the object unfit, and no
    // second draw appears.
    bare.textureCount = 0;
    EXPECT_FALSE(fx.Draw({&range, 1}, fx.streams, {&bare, 1}));
    EXPECT_EQ(fx.Frame().draws.size(), 1u);
}

// The frame here is open. What refuses the draw is the invalid pipeline handle, and that is not
// counted as a skip, unlike the cases above where the pipeline resolves.
TEST(FrameDrawRecordingTest, NothingRecordsWithoutAnOpenFrameOrAPipelineLayout) {
    Fixture fx;
    const DrawRange range{0, 3, 0, 0, 0};
    ResourceHandle none;
    EXPECT_FALSE(fx.recorder.RecordDraw(fx.resources, none, &fx.constants, nullptr, fx.streams, {&range, 1}, false));
    EXPECT_EQ(fx.Frame().counters.skippedDraws, 0u) << "an unresolved pipeline is no skip";
    EXPECT_EQ(GetConstantValueSize(GfxShaderResourceType::Texture), 32u);
    // Bool components count one byte each before widening, so three make 3. A result of 0 marks a
    // type that has no value to copy.
    EXPECT_EQ(GetConstantValueSize(GfxShaderResourceType::BoolVec3), 3u);
    EXPECT_EQ(GetConstantValueSize(GfxShaderResourceType::Image), 0u);
}

// A draw is taken only while the builder records the frame its ticket was granted
// for: open, not failed, and the frame's ticket non-zero and the builder's own.
// Anything else refuses the draw without a trace or a skip.
TEST(FrameDrawRecordingTest, DrawsRecordOnlyIntoTheFrameTheBuilderWasGranted) {
    // The last field also gives the expected number of draws and operations: one or none.
    struct Case {
        const char* name;
        std::uint8_t open, failed;
        std::uint64_t builderTicket, frameTicket;
        bool recorded;
    };
    const Case cases[] = {
        {"open on its own frame", 1, 0, 7, 7, true},
        {"closed", 0, 0, 7, 7, false},
        {"failed", 1, 1, 7, 7, false},
        {"the frame has no ticket", 1, 0, 7, 0, false},
        {"the frame holds another grant", 1, 0, 7, 5, false},
        {"neither has a ticket", 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        FrameBuilder& b = fx.recorder.Builder();
        // Overwrites the open state and tickets that the fixture's constructor set, so each row
        // states the whole condition.
        b.open = c.open;
        b.failed = c.failed;
        b.ticket = c.builderTicket;
        b.frame.header.ticket = c.frameTicket;
        const DrawRange range{0, 3, 0, 0, 0};
        EXPECT_EQ(fx.Draw({&range, 1}), c.recorded);
        EXPECT_EQ(fx.Frame().draws.size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(fx.Frame().operations.size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(fx.Frame().assets.Size() != 0, c.recorded) << "a refused draw leases nothing";
        EXPECT_EQ(fx.Frame().counters.skippedDraws, 0u);
    }
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

// h_farPlane has no entry in `values`, and the test's own look-up would refuse it. That the draw
// succeeds shows the frame input answered it through the plan.
TEST(FrameDrawRecordingTest, SystemUniformsAnswerThroughThePlanAndNamesByLookup) {
    Fixture fx;
    RenderFrameInput input;
    input.viewCount = 1;
    fx.constants.SetFrameInputForTesting(input, true);
    fx.AddConstant("h_farPlane", GfxShaderResourceType::Float);
    fx.AddConstant("u_color", GfxShaderResourceType::FloatVec4);
    fx.constants.values["u_color"] = Floats({1, 2, 3, 4});
    const DrawRange one{0, 3, 0, 0, 0};
    ASSERT_TRUE(fx.Draw({&one, 1}));
    ASSERT_TRUE(fx.Draw({&one, 1}));
    // Each draw resolves one constant through the plan and asks for one by name, so two draws give
    // 2 + 2 = 4 queries, while the plan is built once.
    const FrameRecordingCounters& n = fx.Frame().counters;
    EXPECT_EQ(n.constantBindingPlansBuilt, 1u) << "the second draw reuses the plan";
    EXPECT_EQ(n.resolvedConstantQueries, 2u);
    EXPECT_EQ(n.namedConstantQueries, 2u);
    EXPECT_EQ(n.constantQueries, 4u);
    EXPECT_EQ(n.otherLayoutDraws, 2u);
    const DrawView d = fx.Frame().draws[0];
    // The values are packed in layout order without padding: 4 bytes for the far plane, then 16
    // for the colour. The far plane is therefore read at offset 0.
    ASSERT_EQ(d.inlineBytes.size(), 20u);
    float far = 0;
    std::memcpy(&far, d.inlineBytes.data(), 4);
    EXPECT_EQ(far, 1000.0f);
}

} // namespace
} // namespace yq::render

#include "Core/File/LogCapture.h"

namespace yq::render {
namespace {

// A pipeline with one per-object block (a direct scale, a provider-answered tint)
// and one texture each object gives directly.
struct BatchFixture : Fixture {
    // Constant indices are u_map 0, u_scale 1 and u_tint 2, so the block list {1, 2} names scale
    // and tint. The scale sits at byte 0 and the tint at 16, which makes them floats 0 and 4 to 7
    // of the block.
    BatchFixture() {
        AddConstant("u_map", GfxShaderResourceType::Texture).baseBinding = 2;
        AddConstant("u_scale", GfxShaderResourceType::Float).inBlock = true;
        ShaderConstantInfo& tint = AddConstant("u_tint", GfxShaderResourceType::FloatVec4);
        tint.inBlock = true;
        tint.offset = 16;
        resources.layout->blocks.push_back({"Object", 32, 2, 4, GfxUpdateFrequency::ObjectDraw, {1, 2}});
        constants.values["u_tint"] = Floats({1, 2, 3, 4});
        // Deliberately unlike the direct scale of 2: the number found in a block tells which of
        // the two sources was used.
        constants.values["u_scale"] = Floats({9});
        constants.stamps[4] = 0x8000000000000001ull;
        // Has to be filled before SetScale, which stores a pointer to this vector's bytes.
        texture = TextureRefs(1);
        SetScale(2);
    }
    // The direct values point at `scale` and `texture` and copy nothing, so a later call changes
    // what the next capture reads. It also restores the texture length to 32.
    void SetScale(float s) {
        scale = s;
        values[0] = {&scale, 4};
        values[1] = {texture.data(), 32};
    }
    AssetLeaseAdapter Adapter() { return AssetLeaseAdapter(recorder, resources); }
    DirectConstantValues Direct(bool verify = false) { return {names, values, verify}; }
    // Keeps the struct in a member so that the pointer stays valid after the call. The next call
    // overwrites it.
    const DirectConstantValues* DirectPtr(bool verify = false) {
        direct = Direct(verify);
        return &direct;
    }
    DirectConstantValues direct;
    // A block that is not found reads as eight zeros, so a comparison with real values fails
    // instead of dereferencing null.
    std::vector<float> BlockFloats(const ObjectConstants& o) {
        const std::uint8_t* bytes = Frame().constants.Find(o.blocks[0]);
        std::vector<float> f(8);
        if (bytes)
            std::memcpy(f.data(), bytes, 32);
        return f;
    }

    // Pairs with `values` by position: the scale is entry 0 and the texture entry 1.
    const char* names[2] = {"u_scale", "u_map"};
    DirectConstantValue values[2];
    std::vector<std::uint8_t> texture;
    float scale = 0;
    DirectIndexMapCache cache;
};

TEST(FrameDrawRecordingTest, BatchedObjectsShareTheirTemplateAndFillTheirOwnValues) {
    BatchFixture fx;
    AssetLeaseAdapter adapter = fx.Adapter();
    ObjectConstantBatch batch;
    ASSERT_TRUE(BuildObjectConstantBatch(adapter, fx.pipeline, &fx.constants, fx.Direct(), &fx.cache, batch));
    EXPECT_EQ(fx.cache.maps.size(), 1u);
    // Read after the build, which is where the provider-answered tint is fetched. Captures after
    // this point must leave the count alone.
    const int queriesAfterBuild = fx.constants.queries;

    ObjectConstants a, b;
    // The template expects direct values, so a capture that brings none is refused.
    ASSERT_TRUE(CaptureObjectConstantsBatched(adapter, batch, &fx.constants, nullptr, a) == false);
    ASSERT_TRUE(CaptureObjectConstantsBatched(adapter, batch, &fx.constants, fx.DirectPtr(), a));
    const std::size_t assets = fx.Frame().assets.Size();
    fx.SetScale(3);
    ASSERT_TRUE(CaptureObjectConstantsBatched(adapter, batch, &fx.constants, fx.DirectPtr(), b));
    EXPECT_EQ(fx.Frame().assets.Size(), assets) << "the same texture is leased once";
    EXPECT_EQ(fx.constants.queries, queriesAfterBuild) << "shared values are not asked again";
    ASSERT_EQ(a.blockCount, 1u);
    ASSERT_EQ(a.textureCount, 1u);
    EXPECT_EQ(a.textures[0].unit, 2u);
    EXPECT_EQ(a.textures[0].texture, b.textures[0].texture);
    // Bytes 4 to 15 lie between the scale and the tint and belong to no constant; they must come
    // out as zero.
    EXPECT_EQ(fx.BlockFloats(a), (std::vector<float>{2, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(fx.BlockFloats(b), (std::vector<float>{3, 0, 0, 0, 1, 2, 3, 4}));

    // The per-object path gives the same record from the direct values.
    ObjectConstants perObject;
    const DirectConstantValues direct = fx.Direct();
    ASSERT_TRUE(CaptureObjectConstants(adapter, fx.pipeline, &fx.constants, perObject, &direct, &fx.cache));
    ASSERT_EQ(perObject.textureCount, 1u);
    EXPECT_EQ(perObject.textures[0].unit, 2u);
    EXPECT_EQ(fx.BlockFloats(perObject), fx.BlockFloats(b));

    // A direct texture that is not a whole binding is refused with its reason.
    fx.values[1].length = 16;
    yq::test::LogCapture log;
    EXPECT_FALSE(CaptureObjectConstantsBatched(adapter, batch, &fx.constants, fx.DirectPtr(), b));
    EXPECT_TRUE(log.Contains("object constants (batched) skipped: direct texture value is not a binding (u_map)"))
        << log.Text();

    // In the next frame the batch is stale: refused without a word.
    fx.values[1].length = 32;
    // The batch holds ids from the table as it was under 3. The reset alone makes it unusable,
    // although the direct values are valid again.
    fx.Frame().constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, 4);
    yq::test::LogCapture quiet;
    EXPECT_FALSE(CaptureObjectConstantsBatched(adapter, batch, &fx.constants, fx.DirectPtr(), b));
    EXPECT_TRUE(quiet.Empty()) << quiet.Text();
}

// Verification compares the batched record with one captured per object, and each direct value
// with the provider's. It only reports: the capture still succeeds and keeps the batched result.
TEST(FrameDrawRecordingTest, TheVerifyModeReportsEachDifferenceOnce) {
    BatchFixture fx;
    AssetLeaseAdapter adapter = fx.Adapter();
    ObjectConstantBatch batch;
    ASSERT_TRUE(BuildObjectConstantBatch(adapter, fx.pipeline, &fx.constants, fx.Direct(), &fx.cache, batch));
    // The tint changes after the batch baked it: the per-object path sees the new
    // one (the w of 4.0 and 5.0 first differ in the float's third byte).
    fx.constants.values["u_tint"] = Floats({1, 2, 3, 5});
    yq::test::LogCapture log;
    ObjectConstants o;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(CaptureObjectConstantsBatched(adapter, batch, &fx.constants, fx.DirectPtr(true), o));
    const std::string text = log.Text();
    // Byte 30 follows from the layout: the tint starts at 16 and its w at 28. In little-endian
    // order 4.0 is 00 00 80 40 and 5.0 is 00 00 A0 40, so the first difference is at 28 + 2.
    const std::string difference =
        "batched capture differs from the per-object path: block slot 2 bytes (first difference at 30)";
    // Equal first and last positions mean at most one occurrence, and they are equal for a text
    // without any too. The check for npos is needed beside it.
    EXPECT_EQ(text.find(difference), text.rfind(difference)) << text;
    EXPECT_NE(text.find(difference), std::string::npos) << text;
    // The direct scale (2) differs from the provider's (9): reported once by name.
    const std::string direct = "direct value of 'u_scale' (4 bytes) differs from the provider's (query ok)";
    EXPECT_NE(text.find(direct), std::string::npos) << text;
    EXPECT_EQ(text.find(direct), text.rfind(direct)) << text;
    // Float 7 is the tint's w as baked into the batch, not the provider's newer 5.
    EXPECT_EQ(fx.BlockFloats(o)[7], 4.0f) << "the batched record is kept";
}

} // namespace
} // namespace yq::render
