// Graphics options by render platform.

#include "Studio/App/GraphicsOptionsTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {

// Each row is looked up by name, and a name without an entry falls back to Defaults(). The value
// columns are checked the same way for both kinds of row.
TEST(GraphicsOptionsTableTest, EntriesByPlatform) {
    const studio::GraphicsOptionsTable table;
    struct Case {
        const char* platform;
        bool hasEntry;
        std::uint8_t debugLevel;
        bool asyncTransfers;
    };
    // Names match by exact case: "iOS_GL" has an entry, "ios_gl" has none. The GL entries keep
    // debugLevel 1 and the Vulkan ones have 0; all entries prefer asynchronous transfers, which
    // the defaults do not.
    const Case cases[] = {
        {"Linux_GL", false, 1, false},   {"Windows_GL", false, 1, false}, {"Android_GL", true, 1, true},
        {"MacOS_GL", true, 1, true},     {"iOS_GL", true, 1, true},       {"MacOS_Vulkan", true, 0, true},
        {"iOS_Vulkan", true, 0, true},   {"ios_gl", false, 1, false},     {"MACOS_VULKAN", false, 1, false},
        {"", false, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.Find(c.platform) != nullptr, c.hasEntry) << c.platform;
        const render::GraphicsOptions* entry = table.Find(c.platform);
        const render::GraphicsOptions& o = entry ? *entry : table.Defaults();
        EXPECT_EQ(o.debugLevel, c.debugLevel) << c.platform;
        EXPECT_EQ(o.preferAsyncBufferTransfers, c.asyncTransfers) << c.platform;
        EXPECT_TRUE(o.stateCache) << c.platform;
        EXPECT_EQ(o.vsyncMode, render::VSyncMode::Enabled) << c.platform;
    }
    const render::GraphicsOptions& d = table.Defaults();
    EXPECT_EQ(d.debugLevel, 1);
    EXPECT_TRUE(d.stateCache);
    EXPECT_FALSE(d.forceGLStateRefresh);
    EXPECT_FALSE(d.preferAsyncBufferTransfers);
    EXPECT_EQ(d.uploadStaging, -1);
    EXPECT_EQ(d.depthBufferMode, render::DepthBufferMode::None);
    EXPECT_EQ(d.vsyncMode, render::VSyncMode::Enabled);
    EXPECT_EQ(d.refreshRateHint, 60u);
    EXPECT_TRUE(d.preferredDevice.empty());
    EXPECT_TRUE(d.textList1.empty() && d.textList2.empty());
    // The record's own constructor values stay those of video start-up.
    const render::GraphicsOptions constructed;
    // A freshly constructed record differs from Defaults() in these three fields, for example
    // debugLevel 0 against 1. A caller that gets null from Find must therefore take Defaults(),
    // not a new GraphicsOptions.
    EXPECT_EQ(constructed.debugLevel, 0);
    EXPECT_FALSE(constructed.stateCache);
    EXPECT_EQ(constructed.vsyncMode, render::VSyncMode::Default);
}

TEST(GraphicsOptionsTableTest, ThisPlatformKeepsTheDefaults) {
    RegisterTypesOnce();
    // The platform half of the name comes from the running system, so this expectation holds on
    // Linux alone. The two-argument overload below takes both halves as given.
    const std::string name = studio::RenderPlatformName(render::BackendType::GL);
    EXPECT_EQ(name, "Linux_GL");
    // The temporary table is gone after this statement, so its result is compared with null and
    // not kept.
    EXPECT_EQ(studio::GraphicsOptionsTable().Find(name), nullptr);
    EXPECT_EQ(studio::RenderPlatformName("MacOS", "Vulkan"), "MacOS_Vulkan");
}

} // namespace
} // namespace yq::test
