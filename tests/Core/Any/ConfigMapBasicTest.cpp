#include "Core/Script/ConfigMapBasic.h"

#include "Core/CommandLine/LogCapture.h"
#include "Core/File/FilePath.h"
#include "Core/XFile.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

using yq::ConfigMapBasic;
using yq::XFile;

namespace {

std::string Raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

class ConfigMapTest : public ::testing::Test {
protected:
    void SetUp() override { yqtest::EnsureCoreTypes(); }
    static std::string Record(const ConfigMapBasic& m) {
        XFile f;
        m.XFileWrite(f);
        return f.Data();
    }
    static std::string ErrorOf(ConfigMapBasic& m, const std::string& data) {
        XFile f(data);
        try {
            m.XFileRead(f);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(ConfigMapTest, EmptyRecordIsEightBytes) {
    ConfigMapBasic m;
    EXPECT_EQ(Record(m), Raw({0x7F, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(ConfigMapTest, HeaderErrorsLeaveTheMapUnchanged) {
    ConfigMapBasic m;
    m.SetInt("keep", 1);
    EXPECT_EQ(ErrorOf(m, Raw({0x80, 0, 1, 0, 0, 0, 0, 0})), "XFile: LoadTypeVer: Serializable type mismatch.");
    EXPECT_EQ(ErrorOf(m, Raw({0x7F, 0, 2, 0, 0, 0, 0, 0})), "XFile: LoadTypeVer: Serializable version mismatch.");
    EXPECT_EQ(ErrorOf(m, Raw({0x7F})), "XFile: File data load failed.");
    EXPECT_EQ(ErrorOf(m, Raw({0x7F, 0})), "XFile: File data load failed.");
    EXPECT_EQ(ErrorOf(m, Raw({0x7F, 0, 1, 0, 1, 0})), "XFile: File data load failed.");
    EXPECT_EQ(m.GetInt("keep", 0), 1);
}

TEST_F(ConfigMapTest, KeysUseTheCompactLength) {
    for (size_t len : {254u, 255u, 300u}) {
        ConfigMapBasic m;
        m.SetBool(std::string(len, 'k'), true);
        const std::string r = Record(m);
        if (len < 255) {
            EXPECT_EQ(static_cast<unsigned char>(r[8]), len);
            EXPECT_EQ(r.size(), 8 + 1 + len + 3);
        } else {
            EXPECT_EQ(static_cast<unsigned char>(r[8]), 255);
            EXPECT_EQ(r.substr(9, 4), Raw({static_cast<int>(len & 0xFF), static_cast<int>(len >> 8), 0, 0}));
            EXPECT_EQ(r.size(), 8 + 5 + len + 3);
        }
        ConfigMapBasic back;
        XFile f(r);
        back.XFileRead(f);
        EXPECT_TRUE(back.GetBool(std::string(len, 'k'), false));
    }
}

// The same settings write the same bytes however the map was filled (a map read back
// from its own record once wrote its entries in another order).
TEST_F(ConfigMapTest, RecordIsTheSameWhateverTheFillOrder) {
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i * 7919 % 40));
    keys.push_back("");
    ConfigMapBasic forward;
    ConfigMapBasic backward;
    for (const std::string& k : keys) forward.SetString(k, k);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) backward.SetString(*it, *it);
    const std::string record = Record(forward);
    EXPECT_EQ(Record(backward), record);
    ConfigMapBasic back;
    XFile f(record);
    back.XFileRead(f);
    EXPECT_EQ(Record(back), record);
    // by key: the empty key comes first
    EXPECT_EQ(record.substr(8, 1), Raw({0}));
}

TEST_F(ConfigMapTest, RepeatedKeyLoadsTheSecondValue) {
    const std::string rec = Raw({0x7F, 0, 1, 0, 2, 0, 0, 0}) + Raw({1, 'a', 5, 0, 1, 0, 0, 0}) +
                            Raw({1, 'a', 5, 0, 2, 0, 0, 0});
    ConfigMapBasic m;
    ASSERT_EQ(ErrorOf(m, rec), "(no error)");
    EXPECT_EQ(m.GetInt("a", 0), 2);
    EXPECT_EQ(m.CopyEntries().size(), 1u);
}

TEST_F(ConfigMapTest, ReadReplacesEarlierEntries) {
    ConfigMapBasic m;
    m.SetInt("old", 1);
    ASSERT_EQ(ErrorOf(m, Raw({0x7F, 0, 1, 0, 0, 0, 0, 0})), "(no error)");
    EXPECT_FALSE(m.HasKey("old"));
}

TEST_F(ConfigMapTest, UnreadableValueStopsTheReadAndKeepsWhatCameBefore) {
    // Entry "a" = int32 1, then "b" with an unknown type id followed by bytes that a
    // misaligned reader would take as a third entry "c".
    const std::string rec = Raw({0x7F, 0, 1, 0, 3, 0, 0, 0}) + Raw({1, 'a', 5, 0, 1, 0, 0, 0}) +
                            Raw({1, 'b', 0x10, 0x27}) + Raw({1, 'c', 5, 0, 9, 0, 0, 0});
    ConfigMapBasic m;
    yqtest::LogCapture log;
    EXPECT_EQ(ErrorOf(m, rec), "XFile: File data load failed.");
    EXPECT_EQ(m.GetInt("a", 0), 1);
    EXPECT_FALSE(m.HasKey("b"));
    EXPECT_FALSE(m.HasKey("c"));
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(ConfigMapTest, HugeEntryCountFailsOnTheData) {
    ConfigMapBasic m;
    EXPECT_EQ(ErrorOf(m, Raw({0x7F, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF})), "XFile: File data load failed.");
}

TEST_F(ConfigMapTest, TypedGettersTakeOnlyTheirTypes) {
    ConfigMapBasic m;
    yq::YQAny f;
    f.Set<float>(2.5f);
    m.SetValue("float", f);
    yq::YQAny u16;
    u16.Set<uint16_t>(65535);
    m.SetValue("u16", u16);
    yq::YQAny i8;
    i8.Set<int8_t>(-3);
    m.SetValue("i8", i8);
    yq::YQAny u64;
    u64.Set<uint64_t>(0x1'0000'0007ull);
    m.SetValue("u64", u64);
    m.SetInt("i32", 1);
    m.SetString("s", "VS");
    m.SetValue("empty", yq::YQAny());

    EXPECT_EQ(m.GetInt("float", -1), -1);
    EXPECT_EQ(m.GetInt("u16", -1), 65535);
    EXPECT_EQ(m.GetInt("i8", 0), -3);
    EXPECT_EQ(m.GetInt("u64", 0), 7);
    EXPECT_EQ(m.GetInt("missing", 42), 42);
    EXPECT_EQ(m.GetInt("empty", 42), 42);
    EXPECT_TRUE(m.GetBool("i32", true));
    EXPECT_FALSE(m.GetBool("i32", false));
    EXPECT_EQ(m.GetString("s", "d"), "VS");
    EXPECT_EQ(m.GetString("i32", "d"), "d");

    m.SetBool("i32", true); // a setter replaces a value of any type
    EXPECT_TRUE(m.GetBool("i32", false));
    EXPECT_EQ(m.GetInt("i32", -1), -1);
    m.RemoveKey("i32");
    m.RemoveKey("never there");
    EXPECT_FALSE(m.HasKey("i32"));
}

TEST_F(ConfigMapTest, ListenersRunInOrderWithoutTheLock) {
    ConfigMapBasic m;
    std::vector<int> order;
    m.changed.connect([&] { order.push_back(1); });
    m.changed.connect([&] {
        order.push_back(2);
        m.SetInt("from listener", m.GetInt("from listener", 0) + 1); // must not deadlock
    });
    m.SetInt("x", 1); // setters emit nothing
    EXPECT_TRUE(order.empty());
    m.NotifyChanged();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(m.GetInt("from listener", 0), 1);
}

// A map counts 168 bytes, and each entry 64 plus its key's length and what its value
// owns: an integer owns nothing, a nested map its own count.
TEST_F(ConfigMapTest, MemoryUsageCountsKeysAndValues) {
    ConfigMapBasic m;
    EXPECT_EQ(m.GetMemoryUsage(), 168);
    m.SetInt("abc", 1);
    EXPECT_EQ(m.GetMemoryUsage(), 235);
    yq::YQAny nested;
    nested.Init(127);
    nested.AsRef<ConfigMapBasic>()->SetInt("inner", 1);
    m.SetValue("nested", nested);
    // 235, then "nested": 64 + 6 + the inner map (168 + 64 + 5).
    EXPECT_EQ(m.GetMemoryUsage(), 235 + 64 + 6 + 168 + 64 + 5);
}

TEST_F(ConfigMapTest, NestedMapsRoundTrip) {
    ConfigMapBasic m;
    yq::YQAny nested;
    nested.Init(127);
    nested.AsRef<ConfigMapBasic>()->SetString("Window", "Main");
    m.SetValue("UI", nested);
    XFile f(Record(m));
    ConfigMapBasic back;
    back.XFileRead(f);
    EXPECT_EQ(f.Remaining(), 0u);
    const auto entries = back.CopyEntries();
    ASSERT_EQ(entries.count("UI"), 1u);
    EXPECT_EQ(entries.at("UI").AsRef<ConfigMapBasic>()->GetString("Window", ""), "Main");
}

// A config map inside a config map takes 11 bytes a level: a file of a few hundred
// kilobytes describes any depth. Deeper than the limit is refused with the load error
// and the entries read before it stay.
TEST_F(ConfigMapTest, NestingPastTheLimitIsRefused) {
    auto record = [](int maps) {
        // Entry "a" = 1, then entry "n" holding `maps` maps, each holding the next under
        // the empty key, the innermost holding an int.
        const std::string level = Raw({0x7F, 0, 0x7F, 0, 1, 0, 1, 0, 0, 0, 0});
        std::string out = Raw({0x7F, 0, 1, 0, 2, 0, 0, 0, 1, 'a', 0x05, 0, 1, 0, 0, 0, 1, 'n'});
        out.reserve(out.size() + level.size() * std::size_t(maps) + 6);
        for (int i = 0; i < maps; ++i) out += level;
        return out + Raw({0x05, 0, 7, 0, 0, 0});
    };
    ConfigMapBasic ok;
    XFile fine(record(yq::kYQMaxNesting - 1));
    ok.XFileRead(fine);
    EXPECT_TRUE(ok.HasKey("n"));
    for (int maps : {yq::kYQMaxNesting, 100000}) {
        yqtest::LogCapture log;
        ConfigMapBasic m;
        EXPECT_EQ(ErrorOf(m, record(maps)), "XFile: File data load failed.") << maps;
        EXPECT_EQ(m.GetInt("a", 0), 1);
        EXPECT_FALSE(m.HasKey("n"));
        EXPECT_TRUE(log.Contains("values nested deeper than 256 levels")) << log.Text();
    }
}

class ConfigFileTest : public ConfigMapTest {
protected:
    void SetUp() override {
        ConfigMapTest::SetUp();
        std::string tmpl = (std::filesystem::temp_directory_path() / "yqcfgXXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = yq::FilePath::FromUtf8(dir + "/UserCfg.yqConfig");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
    yq::FilePath path;
};

TEST_F(ConfigFileTest, SaveThenLoadAndNoTemporaryFilesLeft) {
    ConfigMapBasic m;
    m.SetInt("Windows/Main Window/SizeX", 1280);
    m.SetString("UI/LuaIDE", "Cursor");
    ASSERT_TRUE(m.SaveToFile(path));
    ASSERT_TRUE(m.SaveToFile(path)); // replacing an existing file
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"UserCfg.yqConfig"});

    std::ifstream f(dir + "/UserCfg.yqConfig", std::ios::binary);
    std::string head(12, '\0');
    f.read(head.data(), 12);
    EXPECT_EQ(head.substr(0, 8), Raw({0xFF, 0x5C, 0xFF, 0x01, 0x7F, 0, 1, 0}));

    ConfigMapBasic loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ(loaded.GetInt("Windows/Main Window/SizeX", 0), 1280);
    EXPECT_EQ(loaded.GetString("UI/LuaIDE", ""), "Cursor");
}

TEST_F(ConfigFileTest, DamagedFileKeepsWhatWasReadAndACopy) {
    ConfigMapBasic m;
    m.SetInt("a", 1);
    ASSERT_TRUE(m.SaveToFile(path));
    // A second entry whose value this build cannot read (no type has the id 0xFFFF).
    std::string bytes;
    {
        std::ifstream in(dir + "/UserCfg.yqConfig", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[8] = 2; // two entries
    bytes += Raw({1, 'b', 0xFF, 0xFF, 1, 2, 3});
    std::ofstream(dir + "/UserCfg.yqConfig", std::ios::binary) << bytes;

    ConfigMapBasic defaults;
    defaults.SetInt("a", 100);
    defaults.SetInt("c", 300);
    {
        yqtest::LogCapture log;
        EXPECT_FALSE(defaults.LoadFromFile(path));
        const auto lines = log.Lines();
        ASSERT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("warning|", 0) == 0; }),
                  1)
            << log.Text();
        EXPECT_TRUE(log.Contains("warning|Configuration file '")) << log.Text();
    }
    EXPECT_EQ(defaults.GetInt("a", 0), 1) << "read before the damage";
    EXPECT_EQ(defaults.GetInt("c", 0), 300) << "a default the file did not reach";
    EXPECT_FALSE(defaults.HasKey("b"));

    // The damaged file survives the next save beside the new one.
    ASSERT_TRUE(defaults.SaveToFile(path));
    std::ifstream bad(dir + "/UserCfg.yqConfig.bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), bytes);
    ConfigMapBasic again;
    EXPECT_TRUE(again.LoadFromFile(path));
    EXPECT_EQ(again.GetInt("c", 0), 300);

    // A missing file leaves the map alone without a warning; a file of another kind
    // too, but it is kept before a save replaces it.
    ConfigMapBasic other;
    other.SetInt("a", 5);
    yqtest::LogCapture quiet;
    EXPECT_FALSE(other.LoadFromFile(yq::FilePath::FromUtf8(dir + "/missing.yqConfig")));
    std::ofstream(dir + "/text.yqConfig") << "not a config";
    EXPECT_FALSE(other.LoadFromFile(yq::FilePath::FromUtf8(dir + "/text.yqConfig")));
    EXPECT_EQ(other.GetInt("a", 0), 5);
    EXPECT_TRUE(quiet.Lines().empty()) << quiet.Text();
    EXPECT_TRUE(std::filesystem::exists(dir + "/text.yqConfig.bad"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing.yqConfig.bad"));
}

TEST_F(ConfigFileTest, SavesRacingAChangeNeverLoseIt) {
    // Every save copies the map inside its turn: after all saves have returned, the
    // file holds the last value set before the last save began.
    ConfigMapBasic m;
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> done{0};
        std::thread a([&] {
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(m.SaveToFile(path));
            ++done;
        });
        m.SetInt("v", round);
        EXPECT_TRUE(m.SaveToFile(path));
        a.join();
        ConfigMapBasic back;
        ASSERT_TRUE(back.LoadFromFile(path));
        EXPECT_EQ(back.GetInt("v", -1), round);
    }
}

TEST_F(ConfigFileTest, GlobalInstanceIsOne) {
    EXPECT_NE(ConfigMapBasic::GetGlobal(), nullptr);
    EXPECT_EQ(ConfigMapBasic::GetGlobal(), ConfigMapBasic::GetGlobal());
}

} // namespace
