// The one nesting limit of values, met by every nesting type and by mixtures of them:
// a value 256 levels deep reads, one level more is refused with the load error, and
// input of a few hundred kilobytes describing 100,000 levels ends the same way.

#include "Core/CommandLine/LogCapture.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using yq::XFile;
using yq::YQAny;

std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16)); }

enum class Level { Map, Box, List, Table };

// The bytes of one level up to where the next value starts, and what the level needs
// after that value to be complete.
struct Framing {
    std::string open, close;
};

Framing Frame(Level level) {
    switch (level) {
    case Level::Map: return {U16(127) + U16(127) + U16(1) + U32(1) + std::string(1, '\0'), ""};
    case Level::Box: return {U16(318), ""};
    // byVar is the nested value; then no elements.
    case Level::List: return {U16(619) + U16(619) + U16(1), U32(0)};
    // One entry "k" holding the nested value; no orphans, no edit order.
    case Level::Table: return {U16(618) + U16(618) + U16(1) + U32(1) + std::string("\x01k", 2), U32(0) + U32(0)};
    }
    return {};
}

// A value of `levels` containers (cycling through the kinds) around an int32.
std::string Nested(const std::vector<Level>& kinds, int levels, bool complete) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += Frame(kinds[static_cast<size_t>(i) % kinds.size()]).open;
    out += U16(5) + U32(7);
    if (complete)
        for (int i = levels - 1; i >= 0; --i) out += Frame(kinds[static_cast<size_t>(i) % kinds.size()]).close;
    return out;
}

class NestingLimit : public ::testing::Test {
protected:
    void SetUp() override {
        yqtest::EnsureCoreTypes();
        static std::once_flag once;
        std::call_once(once, [] {
            yq::RegisterAnyVarType();
            yq::scene::RegisterScriptVarTypes();
        });
    }
};

TEST_F(NestingLimit, EveryNestingTypeAndMixturesMeetTheOneLimit) {
    const std::vector<std::vector<Level>> cases = {
        {Level::Map}, {Level::Box}, {Level::List}, {Level::Table},
        {Level::Map, Level::Box, Level::List, Level::Table}, {Level::Box, Level::Table}};
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        // The innermost int is one level: 255 containers make a value 256 deep.
        XFile ok(Nested(cases[c], yq::kYQMaxNesting - 1, true));
        YQAny v;
        ASSERT_NO_THROW(v.XFileRead(ok));
        EXPECT_TRUE(v.HasValue());
        EXPECT_EQ(ok.Remaining(), 0u);

        for (int levels : {yq::kYQMaxNesting, 100000}) {
            yqtest::LogCapture log;
            XFile deep(Nested(cases[c], levels, levels < 1000));
            YQAny d;
            try {
                d.XFileRead(deep);
                ADD_FAILURE() << levels << " levels read";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "XFile: File data load failed.");
            }
            EXPECT_FALSE(d.HasValue());
            EXPECT_TRUE(log.Contains("values nested deeper than 256 levels")) << log.Text();
        }
    }
}

} // namespace
