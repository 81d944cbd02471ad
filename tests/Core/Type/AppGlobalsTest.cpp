/*
 * Pins the process-wide settings and lookup tables that other code reads as plain globals: the
 * ranked asset sources, file and folder names, environment-backed URLs and the table from file
 * extension to type id. Literals are compared directly, while the two URL globals are compared
 * with the environment as it stands when the test runs.
 */
#include "Core/AppGlobals.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace yq;

TEST(AppGlobals, AssetSourcePriority) {
    EXPECT_EQ(g_assetSourcePriority, (std::vector<std::string>{"Tessary-Client", "Tessary-Server", "App Data",
                                                               "Common Assets-Client", "Client Cache",
                                                               "Common Assets"}));
    EXPECT_EQ(AssetSourceRank("App Data"), 2);
    EXPECT_EQ(AssetSourceRank("Tessary-Client"), 0);
    EXPECT_EQ(AssetSourceRank("Common Assets"), 5);
    // A name outside the list ranks one past the last index, so 6 for six entries; matching is
    // case-sensitive, which makes "app data" unknown too.
    EXPECT_EQ(AssetSourceRank("Somewhere Else"), 6);
    EXPECT_EQ(AssetSourceRank("app data"), 6);
}

TEST(AppGlobals, FilesAndTexts) {
    EXPECT_EQ(g_tessaryUrlFile.ToUTF8(), "tessary_url.xml");
    EXPECT_STREQ(kAutoSaveSceneFile, "AutoSave.yqScene");
    EXPECT_STREQ(kScenesFolder, "Scenes");
    EXPECT_STREQ(kThumbnailsFolder, ".yq-thumbnails");
    EXPECT_EQ(g_touchControlScripts.size(), 4u);
    EXPECT_EQ(g_touchControlScripts.count("Touch Kit/Touch Chrome.lua"), 1u);
}

TEST(AppGlobals, EnvironmentSettings) {
    ::setenv("YQ_TEST_SETTING", "", 1);
    // A variable that is set but empty falls back to the default, just like an unset one.
    EXPECT_EQ(ReadEnvSetting("YQ_TEST_SETTING", kDefaultTessaryManagerUrl), kDefaultTessaryManagerUrl);
    ::setenv("YQ_TEST_SETTING", " http://x:1/ ", 1);
    // A non-empty value comes back untouched, surrounding spaces included.
    EXPECT_EQ(ReadEnvSetting("YQ_TEST_SETTING", kDefaultTessaryManagerUrl), " http://x:1/ ");
    ::unsetenv("YQ_TEST_SETTING");
    EXPECT_EQ(ReadEnvSetting("YQ_TEST_SETTING", ""), "");
    // Read once at start: the process's values match what the environment held then.
    const char* hb = std::getenv("ZD_PLATFORM_HEARTBEAT_URL");
    EXPECT_EQ(g_heartbeatUrl, hb ? hb : "");
    const char* tm = std::getenv("TESSARY_MANAGER_URL");
    EXPECT_EQ(g_tessaryManagerUrl, tm && *tm ? tm : kDefaultTessaryManagerUrl);
    EXPECT_TRUE(std::string(kDefaultTessaryManagerUrl).find(":58080/") != std::string::npos);
}

TEST(AppGlobals, ExtensionTable) {
    const auto& m = YQTypeExtensionMap();
    EXPECT_EQ(m.at("png"), 130);
    EXPECT_EQ(m.count("PNG"), 0u);
    EXPECT_EQ(m.at("tes"), 1016);
    EXPECT_EQ(m.at("tese"), 1016);
    EXPECT_EQ(m.at("yqvv"), 151);
    EXPECT_EQ(m.at("lua"), 152);
}
