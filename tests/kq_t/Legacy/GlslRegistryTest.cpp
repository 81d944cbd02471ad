/*
 * Exercises the program and shader registries: adding, counting uses, removing, clearing and reuse
 * of slots. Programs refer to shaders by index, and whether removing a program takes its shaders
 * along depends on both a flag and its GPU handle. Several tests also capture the legacy log, to
 * check which operations stay silent, and watch the free count of the record pool, to check that
 * records are returned.
 */
#include "kq_t/GlslRegistry.h"

#include "kq_t/LegacyMaterial.h"
#include "kq_t/TCont.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace YQ_GLSL_SHADERS;
using legacy_test::LegacyLogCapture;

class GlslRegistryTest : public ::testing::Test {
protected:
    // The shader registry outlives the fixture, so anything left in it would be seen by the next
    // test.
    void TearDown() override {
        programs.Clear();
        shaders.Clear();
    }
    // Adds a shader with the given text and a nonzero GPU value by default, and returns its index
    // for use in a program's shader list.
    std::int32_t AddShader(const char* text, std::int32_t gpu = 5) {
        const char* texts[3] = {text, nullptr, "main"};
        return shaders.Add(texts, gpu);
    }
    // The free functions of the registries reach the process-wide shader registry;
    // these tests use it for shaders and a local program registry.
    ShaderRegistry& shaders = GetShaderRegistry();
    ProgramRegistry programs;
};

TEST_F(GlslRegistryTest, InvalidIndicesAreIgnored) {
    LegacyLogCapture cap;
    programs.Remove(-1, true);
    programs.Remove(-1, false);
    // Covers an index beyond the slots as well as a negative one; neither may log nor change the
    // used count.
    programs.Remove(4000, true);
    shaders.Remove(-1);
    shaders.Remove(100000);
    programs.FreeSlot(-1);
    LegacyMaterial m;
    m.programIndex = -1;
    programs.CountUse(m);
    const std::int32_t p = programs.Add("a", 0, nullptr);
    programs.Remove(p, false);
    programs.Remove(p, false); // now a free slot
    m.programIndex = p;
    programs.CountUse(m);
    EXPECT_EQ(programs.slots.UsedCount(), 0);
    EXPECT_EQ(cap.Text(), "");
}

TEST_F(GlslRegistryTest, CountUse) {
    const std::int32_t p = programs.Add("lit", 3, nullptr);
    LegacyMaterial m;
    m.programIndex = p;
    programs.CountUse(m);
    programs.CountUse(m);
    EXPECT_EQ(programs.Find(p)->useCount, 2);
}

// The flag asks for the shaders to go, but a handle of 0 overrides it.
TEST_F(GlslRegistryTest, RemovingAProgramWithoutGpuHandleKeepsItsShaders) {
    const std::int32_t s[3] = {AddShader("vs"), AddShader("fs"), -1};
    const std::int32_t p = programs.Add("p", 0, s);
    programs.Remove(p, true);
    EXPECT_EQ(programs.Find(p), nullptr);
    EXPECT_NE(shaders.Find(s[0]), nullptr);
    EXPECT_NE(shaders.Find(s[1]), nullptr);
}

TEST_F(GlslRegistryTest, RemovingAProgramWithGpuHandleRemovesItsShadersQuietly) {
    LegacyLogCapture cap;
    // The unused middle entry must be skipped without ending the walk, so the shader in the last
    // entry has to be removed too.
    const std::int32_t s[3] = {AddShader("vs"), -1, AddShader("fs")};
    const std::int32_t keep = AddShader("other");
    const std::int32_t p = programs.Add("p", 42, s);
    TCont* pool = GetTypeRecord<_Program>();
    // Read after Add has taken its record, so the removal alone accounts for the one extra free
    // record.
    const std::uint32_t freeBefore = pool->GetFreeCount();
    programs.Remove(p, true);
    EXPECT_EQ(shaders.Find(s[0]), nullptr);
    EXPECT_EQ(shaders.Find(s[2]), nullptr);
    EXPECT_NE(shaders.Find(keep), nullptr);
    EXPECT_EQ(pool->GetFreeCount(), freeBefore + 1);
    EXPECT_EQ(cap.Text(), "");
    // Without the flag the shaders stay even with a handle set.
    const std::int32_t s2[3] = {AddShader("x"), -1, -1};
    const std::int32_t p2 = programs.Add("q", 7, s2);
    programs.Remove(p2, false);
    EXPECT_NE(shaders.Find(s2[0]), nullptr);
}

// Clear logs an error for each program whose handle is nonzero, yet it returns all three records
// to the pool, the reported ones included.
TEST_F(GlslRegistryTest, ClearReportsProgramsStillHoldingAHandle) {
    LegacyLogCapture cap;
    programs.Add("shadow", 9, nullptr);
    // A program without a name is reported as "?".
    programs.Add(nullptr, 3, nullptr);
    programs.Add("done", 0, nullptr);
    TCont* pool = GetTypeRecord<_Program>();
    const std::uint32_t freeBefore = pool->GetFreeCount();
    programs.Clear();
    EXPECT_EQ(pool->GetFreeCount(), freeBefore + 3);
    // Highest slot first.
    EXPECT_EQ(cap.TextInColour(14),
              "Error: Program \"?\" was not removed prior to calling _Program::Cleanup().\n"
              "Error: Program \"shadow\" was not removed prior to calling _Program::Cleanup().\n");
    // The errors are written in colour 14, and the log must be back at 7 afterwards.
    EXPECT_EQ(LegacyLog().GetColor(), 7);
    EXPECT_EQ(programs.slots.Capacity(), 0u);
    EXPECT_EQ(programs.slots.End(), 0);
}

TEST_F(GlslRegistryTest, FreeingTheHighestSlotLowersEndByOne) {
    const std::int32_t a = programs.Add("a", 0, nullptr);
    const std::int32_t b = programs.Add("b", 0, nullptr);
    const std::int32_t c = programs.Add("c", 0, nullptr);
    EXPECT_EQ(programs.slots.End(), c + 1);
    programs.FreeSlot(b);
    // Freeing a slot in the middle leaves End alone, since a higher slot is still in use.
    EXPECT_EQ(programs.slots.End(), c + 1);
    programs.FreeSlot(c);
    EXPECT_EQ(programs.slots.End(), c); // by one only, although b is free as well
    EXPECT_NE(programs.Find(a), nullptr);
    EXPECT_EQ(programs.slots.FreeHead(), c); // the freed slot is reused first
}

TEST_F(GlslRegistryTest, ReleasedRecordsComeBackEmpty) {
    const std::int32_t s[3] = {1, 2, 3};
    const std::int32_t p = programs.Add("named", 0, s);
    // This pointer stays usable below because Cleanup with false only empties the record and does
    // not hand it back to the pool.
    _Program* rec = programs.Find(p);
    LegacyMaterial m;
    m.programIndex = p;
    programs.CountUse(m);
    _Program::Cleanup(rec, false); // emptied, kept out of the pool
    EXPECT_EQ(rec->name.GetStr(), nullptr);
    // An empty shader entry is -1 and not 0, because 0 is a possible index.
    EXPECT_EQ(rec->shaders[0], -1);
    EXPECT_EQ(rec->shaders[2], -1);
    EXPECT_EQ(rec->useCount, 0);
    EXPECT_EQ(rec->gpuHandle, 0);
}

} // namespace
