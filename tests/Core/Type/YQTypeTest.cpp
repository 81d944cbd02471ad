/*
 * Exercises the type registry, a process-wide table of records indexed by ids below 1300, together
 * with its name and extension lookups, enum maps, log helpers and hash. A global test environment
 * fills the name maps and core enums before the first test body runs. The tests then add records
 * of their own that stay for the rest of the process, so an id can be registered by one test only,
 * and some tests rely on running before others.
 */
#include "Core/CoreEnums.h"
#include "Core/File/LogCapture.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace yq;

namespace {
// Registration is process-wide and one-time: this binary registers the name maps
// and the core enums once, and uses ids 1290-1299 for its own test types.
struct RegistryOnce : ::testing::Environment {
    void SetUp() override {
        YQTypeBuildNameMaps();
        RegisterCoreEnums();
    }
};
// The initializer runs before main, so the environment is known to googletest before the tests
// start; googletest owns the object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new RegistryOnce);

// Max fills the whole byte, which shows whether widening to 64 bits respects the unsigned type:
// 255 must not turn into -1.
enum class U8Enum : uint8_t { Max = 255, Zero = 0 };
// One and Other share a value on purpose, to exercise the maps with a repeated value.
enum class S32Enum : int32_t { MinusOne = -1, One = 1, Other = 1 };
enum class U32Enum : uint32_t { All = 0xFFFFFFFFu };
// Must stay out of every registration, since several tests expect its lookup to give id 0.
enum class NeverRegistered : int { X };
} // namespace

TEST(YQType, RecordsByIdAndRange) {
    test::LogCapture log;
    // 1299 is the last valid id; 1300 is the first one out of range.
    YQTypeInfo* last = YQTypeGetInfo(1299);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last, YQTypeGetInfo(1299));
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(YQTypeGetInfo(1300), nullptr);
    EXPECT_TRUE(log.Contains("error|YQTypeGetInfo - Invalid Type"));
    log.Clear();
    // The id is taken as 16 bits: 65536 + 5 is id 5.
    EXPECT_EQ(YQTypeGetInfo(65536 + 5), YQTypeGetInfo(5));
    // The Of variant reads a 16-bit id from the memory it is pointed at. Unlike the lookup by
    // number, it returns null for 1300 without logging, which the final check on the emptied log
    // confirms.
    const uint16_t out = 1300, in = 7;
    EXPECT_EQ(YQTypeGetInfoOf(&out), nullptr);
    EXPECT_EQ(YQTypeGetInfoOf(&in), YQTypeGetInfo(7));
    EXPECT_TRUE(log.Empty());
}

TEST(YQType, NameTable) {
    struct Case { uint32_t id; const char* name; };
    // Id 0 has a name of its own, "Unknown". Gaps inside the range, such as 128 and 802, and ids
    // beyond it, such as 5000, both give "Invalid" instead of null.
    const Case cases[] = {{0, "Unknown"},     {12, "string"},          {128, "Invalid"},
                          {5000, "Invalid"},  {131, "Frustum"},        {155, "ServerComponent"},
                          {408, "UITextureScaleMode"}, {411, "UIAlign"}, {413, "UIOverflow"}, {1218, "VoxVisualizationMode"},
                          {1045, "LightprobeMapType"}, {803, "YQ"},   {802, "Invalid"}};
    for (const Case& c : cases)
        EXPECT_STREQ(YQTypeGetName(c.id), c.name) << c.id;
}

TEST(YQType, FindByName) {
    EXPECT_EQ(YQTypeFindByName("VoxelObject"), 151);
    EXPECT_EQ(YQTypeFindByName("voxelobject"), 0);
    // Two names lead to id 704, so the way from name to id is not a strict inverse of the way from
    // id to name.
    EXPECT_EQ(YQTypeFindByName("MeshData"), 704);
    EXPECT_EQ(YQTypeFindByName("Mesh"), 704);
    EXPECT_EQ(YQTypeFindByName("Scene"), 609);
    EXPECT_EQ(YQTypeFindByName("scene"), 0);
    EXPECT_EQ(YQTypeFindByName(""), 0);
}

TEST(YQType, FromExtension) {
    struct Case { const char* text; uint16_t id; };
    // The leading dot and the yq prefix are optional and case is ignored: ".yqTexture" and
    // "Texture" both give 901. Inputs shorter than the prefix, such as "", "." and "y", must give
    // 0 rather than be read past their end.
    const Case cases[] = {
        {".yqScene", 609}, {"yqScene", 609}, {"yqvv", 151},  {".YQVV", 151},  {"window", 0},
        {".PNG", 130},     {"png", 130},     {"tes", 1016},  {"tese", 1016}, {"lua", 152},
        {"Texture", 901},  {".yqTexture", 901}, {"meshdata", 704}, {"", 0}, {".", 0},
        {"y", 0},          {"yq", 0},        {".yqPrefab", 617}, {"zma", 914}, {"nope", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YQTypeFromExtension(c.text), c.id) << c.text;
    // Pins the table size, so adding or removing an extension means changing this number as well.
    EXPECT_EQ(YQTypeExtensionMap().size(), 38u);
    EXPECT_EQ(YQTypeExtensionMap().count("PNG"), 0u);
}

TEST(YQType, Components) {
    for (uint32_t id : {617u, 701u, 703u, 704u, 705u, 706u, 707u, 708u, 710u})
        EXPECT_TRUE(YQTypeIsComponent(id)) << id;
    for (uint32_t id : {700u, 702u, 709u, 711u, 0u, 1300u})
        EXPECT_FALSE(YQTypeIsComponent(id)) << id;
}

TEST(YQType, RegistrationErrors) {
    // RegType hands out the blank record and leaves it to the caller to fill in id and name. What
    // the caller has filled in decides which message a second registration throws.
    YQTypeInfo& t = YQTypeRegType(1290);
    t.id = 1290;
    t.name = "Test1290";
    try {
        YQTypeRegType(1290);
        // FAIL returns from the test when nothing was thrown, so the later steps never run on a
        // registry in an unexpected state.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "YQTypeRegType: YQType already registered: Test1290");
    }
    // Only the name is set here, and the id word stays unset. A second registration is still
    // refused, but with the "with name" wording.
    YQTypeInfo& n = YQTypeRegType(1291);
    n.name = "HalfDone";
    try {
        YQTypeRegType(1291);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "YQTypeRegType: YQType already registered with name: HalfDone");
    }
    try {
        YQTypeRegType(1300);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "YQTypeRegType: YQType out of range");
    }

    // The id word is checked before the name: a record with a name but no id is
    // invalid, one with an id but no name is not registered.
    YQTypeRegType(1298).id = 1298;
    EXPECT_NO_THROW(YQTypeCheckRegistered(1290));
    struct Case { uint32_t id; const char* what; };
    const Case cases[] = {{1300, "YQType out of range"},
                          {1292, "YQType is Invalid. Forgot to register this type?"},
                          {1291, "YQType is Invalid. Forgot to register this type?"},
                          {1298, "YQType not registered! Forgot to register this type?"}};
    // 1292 was never touched and 1291 has a name but no id, so both count as invalid; 1298 has its
    // id but no name and gets the other message.
    for (const Case& c : cases) {
        try {
            YQTypeCheckRegistered(c.id);
            // ADD_FAILURE lets the loop go on, so one missing throw does not hide the remaining
            // cases.
            ADD_FAILURE() << c.id;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

namespace yq::logplace {
// Callers of the generic log helpers in the forms the program has: a member that
// returns the helper's result, a function template, a lambda, a text object.
struct Caller {
    // The helper's result is false, so a caller can log and report failure in a single return
    // statement.
    static bool Fail(const char* text) { return yqlogerr(text); }
    bool Warn(const std::string& text) const { return yqlogwarn(text); }
};
template <class T>
bool FailIn(T text) {
    return yq::yqlogerr(text);
}
inline bool WarnFromLambda() {
    return [] { return yqlogwarn("from a lambda"); }();
}
} // namespace yq::logplace

// Each record names the qualified function that called the helper (as YQ_LOG_* sites
// do) and that function's file, not the helper's.
TEST(YQType, LogHelpersNameTheQualifiedCallingFunction) {
    // The pattern prints level, function, source file name and message, separated by bars, which
    // makes each record comparable as one whole line.
    test::LogCapture log("%l|%!|%s|%v");
    EXPECT_FALSE(logplace::Caller::Fail("member"));
    EXPECT_FALSE(logplace::Caller{}.Warn(std::string("const member")));
    EXPECT_FALSE(logplace::FailIn(std::string("template")));
    EXPECT_FALSE(logplace::WarnFromLambda());
    EXPECT_EQ(YQTypeGetInfo(1300), nullptr); // a site of the registry's own
    const std::string text = log.Text();
    const char* lines[] = {
        "error|yq::logplace::Caller::Fail|YQTypeTest.cpp|member\n",
        "warning|yq::logplace::Caller::Warn|YQTypeTest.cpp|const member\n",
        "error|yq::logplace::FailIn|YQTypeTest.cpp|template\n",
        "warning|yq::logplace::WarnFromLambda()::<lambda()>|YQTypeTest.cpp|from a lambda\n",
        "error|yq::YQTypeGetInfo|YQType.cpp|YQTypeGetInfo - Invalid Type\n",
    };
    for (const char* line : lines)
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    // A function name containing yqlog would mean that a helper recorded itself instead of its
    // caller.
    EXPECT_EQ(text.find("yqlog"), std::string::npos) << text;
}

TEST(YQType, LogHelpersReturnFalse) {
    {
        // The inner braces end this capture before the level is changed below.
        test::LogCapture log;
        EXPECT_FALSE(yqlogerr("bad thing"));
        EXPECT_FALSE(yqlogwarn(std::string("odd thing")));
        EXPECT_TRUE(log.Contains("error|bad thing"));
        EXPECT_TRUE(log.Contains("warning|odd thing"));
    }
    Logging::SetLevel(-1); // off: nothing logged, still false
    EXPECT_FALSE(yqlogerr(std::string("x")));
    EXPECT_FALSE(yqlogwarn("x"));
    // The level belongs to the whole process, so it is raised again for the tests that follow.
    Logging::SetLevel(5);
}

// The helpers log at their caller's own file and line, not at a place of their own.
TEST(YQType, LogHelpersLogAtTheCallersLine) {
    test::LogCapture log; // the logger, at every level
    // A second sink with its own pattern adds file name and line number, and is attached to the
    // live logger next to the capture's sink.
    auto sink = std::make_shared<test::LogCaptureSink>();
    sink->set_pattern("%s:%#|%l|%v");
    auto& sinks = Logging::GetLogger()->sinks();
    sinks.push_back(sink);
    // Holds the line number of the first call below. Both calls must follow directly on
    // consecutive lines: putting anything between them, even a comment, shifts the numbers and
    // fails the checks.
    const int first = __LINE__ + 1;
    yqlogerr("from the caller");
    yqlogwarn(std::string("also from the caller"));
    // Detached before the text is read, because the sink list belongs to the shared logger and
    // would otherwise keep this sink for later tests. The local shared pointer keeps it alive for
    // reading.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    const std::string text = sink->Text();
    EXPECT_NE(text.find("YQTypeTest.cpp:" + std::to_string(first) + "|error|from the caller"), std::string::npos)
        << text;
    EXPECT_NE(text.find("YQTypeTest.cpp:" + std::to_string(first + 1) + "|warning|also from the caller"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("YQType:"), std::string::npos) << text;
}

TEST(YQType, FnvHash) {
    // Known FNV-1a 64 values.
    EXPECT_EQ(Fnv1aHash{}(std::string_view("")), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1aHash{}(std::string_view("a")), 0xaf63dc4c8601ec8cull);
    const unsigned char idBytes[2] = {0x34, 0x12};
    // An integer is hashed by its bytes in memory order: 0x1234 is compared with 34 12, the low
    // byte first, as a little-endian machine stores it.
    EXPECT_EQ(Fnv1aHash{}(uint16_t{0x1234}), Fnv1aHash::Bytes(idBytes, 2));
}

TEST(YQTypeEnums, CoreEnumsAreRegistered) {
    const YQTypeInfo& pf = *YQTypeGetInfo(200);
    EXPECT_EQ(pf.id, 200);
    EXPECT_EQ(pf.storage, 1);
    EXPECT_EQ(pf.name, "PixelFormat");
    // The 47 values run from 0 to 46 without gaps, so UInt32, the last one, is 46. Adding a format
    // changes both the count and the expected list.
    EXPECT_EQ(pf.enumByName.size(), 47u);
    EXPECT_EQ(pf.enumByName.at("UInt32"), 46);
    std::vector<int64_t> expected(47);
    for (int i = 0; i < 47; ++i)
        expected[i] = i;
    EXPECT_EQ(pf.enumValues, expected);
    // Registering an enum fills only the name and value maps; the hooks for construction and XNode
    // serialization stay null.
    EXPECT_EQ(pf.construct, nullptr);
    EXPECT_EQ(pf.xnodeSer, nullptr);

    const YQTypeInfo& vr = *YQTypeGetInfo(205);
    // The values here are single bits, not consecutive numbers, so a value cannot serve as an
    // index into the list.
    EXPECT_EQ(vr.enumValues, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 64}));
    EXPECT_EQ(vr.enumByValue.at(8), "Thumb");

    struct Case { uint16_t id; const char* name; size_t count; };
    const Case cases[] = {{201, "Space", 2},   {202, "System", 8},  {203, "CpuArch", 6},
                          {204, "Device", 3},  {206, "Side", 2},    {207, "CoreMessageLevel", 6},
                          {208, "DisplayMode", 3}, {209, "GamepadButton", 26}, {210, "GamepadAxis", 6}};
    for (const Case& c : cases) {
        const YQTypeInfo& t = *YQTypeGetInfo(c.id);
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.enumValues.size(), c.count) << c.name;
    }
    EXPECT_EQ(YQTypeGetInfo(209)->enumByName.at("Misc6"), 25);
    EXPECT_EQ(YQTypeGetInfo(202)->enumByValue.at(2), "Linux");

    // Typed queries through the compiled types.
    EXPECT_EQ(YQTypeOf<PixelFormat>(), 200);
    EXPECT_EQ(YQTypeOf<DisplayMode>(), 208);
    // Id 0 is the answer for a compiled type that no registration has tagged.
    EXPECT_EQ(YQTypeOf<NeverRegistered>(), 0);
    EXPECT_EQ(YQTypeEnumToString(PixelFormat::DXT5), "DXT5");
    // An unknown value, here 99 with 46 as the highest, and an unregistered enum type both give an
    // empty string.
    EXPECT_EQ(YQTypeEnumToString(static_cast<PixelFormat>(99)), "");
    EXPECT_EQ(YQTypeEnumToString(NeverRegistered::X), "");
}

TEST(YQTypeEnums, SecondRegistrationThrowsAndKeepsTheRecord) {
    // The refusal must come before anything is written: the 47 values stay, "Other" does not
    // appear, and S32Enum gets no id.
    EXPECT_THROW(YQTypeRegEnum(200, "Other", S32Enum::One), std::runtime_error);
    const YQTypeInfo& pf = *YQTypeGetInfo(200);
    EXPECT_EQ(pf.enumValues.size(), 47u);
    EXPECT_EQ(pf.enumByName.count("Other"), 0u);
    // Holds only while S32Enum and U8Enum are unregistered, so this test has to run before
    // WideningAndRepeats, which registers both.
    EXPECT_EQ(YQTypeOf<S32Enum>(), 0); // the tag map is not touched either
    EXPECT_THROW(YQTypeRegEnum(1300, "X", U8Enum::Zero), std::runtime_error);
    EXPECT_EQ(YQTypeOf<U8Enum>(), 0);
}

TEST(YQTypeEnums, WideningAndRepeats) {
    YQTypeRegEnum(1293, "Max", U8Enum::Max, "Zero", U8Enum::Zero);
    const YQTypeInfo& u8 = *YQTypeGetInfo(1293);
    EXPECT_EQ(u8.enumByName.at("Max"), 255);
    EXPECT_EQ(u8.name, "Invalid"); // not in the type-name table

    YQTypeRegEnum(1294, "MinusOne", S32Enum::MinusOne, "One", S32Enum::One, "Other", S32Enum::Other);
    const YQTypeInfo& s = *YQTypeGetInfo(1294);
    EXPECT_EQ(s.enumByName.at("MinusOne"), -1);
    // The value list keeps repeats in the order given, one entry per pair. The map from value to
    // name can hold one name for 1, and the later "Other" replaces "One", while both names still
    // lead to 1.
    EXPECT_EQ(s.enumValues, (std::vector<int64_t>{-1, 1, 1}));
    EXPECT_EQ(s.enumByValue.at(1), "Other");
    EXPECT_EQ(s.enumByName.at("One"), 1);
    EXPECT_EQ(s.enumByName.at("Other"), 1);

    YQTypeRegEnum(1295, "All", U32Enum::All);
    // The top unsigned value must widen to 4294967295; going through a signed 32-bit integer would
    // make it -1.
    EXPECT_EQ(YQTypeGetInfo(1295)->enumValues, (std::vector<int64_t>{4294967295LL}));

    // The same name twice with two values: the later value wins in the name map.
    YQTypeInfo& direct = YQTypeRegType(1296);
    direct.id = 1296;
    // Three pairs give three list entries, even though the last pair repeats the one before it.
    direct.AddEnumValues("A", 1, "A", 2, "A", 2);
    EXPECT_EQ(direct.enumValues, (std::vector<int64_t>{1, 2, 2}));
    EXPECT_EQ(direct.enumByName.at("A"), 2);
    EXPECT_EQ(direct.enumByValue.at(1), "A");
    EXPECT_EQ(direct.enumByValue.at(2), "A");
}

TEST(YQTypeEnums, StringToEnum) {
    test::LogCapture log;
    DisplayMode m = DisplayMode::Windowed;
    EXPECT_TRUE(YQTypeStringToEnum(m, "Fullscreen"));
    EXPECT_EQ(m, DisplayMode::Fullscreen);
    // A failed lookup leaves the variable as it was, so a caller can preset a default and ignore
    // the result.
    EXPECT_FALSE(YQTypeStringToEnum(m, "Huge"));
    EXPECT_EQ(m, DisplayMode::Fullscreen);
    EXPECT_TRUE(log.Contains("error|YQTypeStringToEnum: Enum value not found. Enum: DisplayMode, Value: Huge"));
    NeverRegistered n = NeverRegistered::X;
    EXPECT_FALSE(YQTypeStringToEnum(n, "X"));
    EXPECT_TRUE(log.Contains("error|YQTypeStringToEnum: Undefined enum type"));
    int64_t v = 7;
    // 1297 lies in the range reserved for tests but is never registered. The lookup by id logs
    // under the same YQTypeStringToEnum prefix as the typed one, with a different reason.
    EXPECT_FALSE(YQTypeStringToEnumById(1297, "X", v));
    EXPECT_TRUE(log.Contains("error|YQTypeStringToEnum: YQType not registered"));
    EXPECT_EQ(v, 7);
}
