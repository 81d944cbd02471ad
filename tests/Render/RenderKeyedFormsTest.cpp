// Keyed forms shared by the pipeline-state and effect files: enum names read into
// enums, float arrays, the per-stage shader file map; and the shader error log.

#include "Core/File/LogCapture.h"
#include "Core/Guid.h"
#include "Render/RenderEnumText.h"
#include "Render/RenderEnums.h"
#include "Render/ShaderErrorLog.h"

#include "Render/RenderTestEnums.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace yq::render {
namespace {

using test::RegisterStateEnums;

// Local to this unnamed namespace, so RegisterStateEnums, which comes from a header, cannot name
// it. Converting a text to this type therefore ends in the failure for an unregistered type,
// before any value name matters.
enum class NeverRegistered : std::int32_t { A = 0 };

TEST(RenderKeyedFormsTest, StringToEnumKeepsTheValueOnEveryFailure) {
    RegisterStateEnums();
    XNode node;
    // A null `logged` means that the conversion has to succeed without writing anything to the
    // log.
    struct Case {
        const char* text;
        CullMode expected;
        const char* logged;
    };
    // "back" differs from "Back" in case alone, so the second row pins the lookup as
    // case-sensitive. The failing rows expect Front, the value the variable starts with.
    const Case cases[] = {
        {"Back", CullMode::Back, nullptr},
        {"back", CullMode::Front, "YQTypeStringToEnum: Enum value not found. Enum: CullMode, Value: back"},
        {"", CullMode::Front, "StringToEnumYQType: empty enum value, keeping default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        yq::test::LogCapture log;
        // Front is not what the first row reads, so a success shows as a change and a failure as
        // no change.
        CullMode m = CullMode::Front;
        node.StringToEnum(m, c.text);
        EXPECT_EQ(m, c.expected);
        if (c.logged)
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        else
            EXPECT_TRUE(log.Empty()) << log.Text();
    }
    yq::test::LogCapture log;
    NeverRegistered n = NeverRegistered::A;
    node.StringToEnum(n, "A");
    // The message is checked in two pieces, which leaves open what stands between "in: " and ",
    // value".
    EXPECT_TRUE(log.Contains("StringToEnum: enum type not registered, in: ")) << log.Text();
    EXPECT_TRUE(log.Contains(", value: 'A'")) << log.Text();
}

TEST(RenderKeyedFormsTest, FlagListsWarnOnUnknownNames) {
    RegisterStateEnums();
    yq::test::LogCapture log;
    const std::vector<std::string> names{"Depth", "Color1", "Colr2"};
    // 18 is 2 + 16, the bits of Depth and Color1. The unknown "Colr2" adds nothing and does not
    // stop the known names from being collected.
    EXPECT_EQ(YQTypeGetFlagsFromEnumList<RTAttachmentFlags>(names), 18u);
    const std::string text = log.Text();
    // Each search starts at the previous hit, so the order is checked as well: message, unknown
    // name, enum type. If one is missing, npos becomes the next start and the later searches fail
    // too.
    const auto a = text.find("Not a valid enum const:");
    const auto b = text.find("Colr2", a);
    const auto c = text.find("RTAttachmentFlags", b);
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_NE(b, std::string::npos) << text;
    EXPECT_NE(c, std::string::npos) << text;
    EXPECT_EQ(YQTypeEnumName(ShaderType::Fragment), "Fragment");
    // A value that has no registered name gives an empty text instead of a number.
    EXPECT_EQ(YQTypeEnumName(ShaderType(99)), "");
}

TEST(RenderKeyedFormsTest, FloatArraysBothWays) {
    XNode out;
    float four[4] = {1.5f, -2.0f, 3.25f, 4.0f};
    // The same function writes here and reads below; the node it is given decides the direction.
    XSerFloatArray(out, "c", four, 4);
    std::string json;
    out.SaveJSONStr(json, false);
    // The search stops after "-2", so it does not matter whether the writer adds decimals to whole
    // numbers.
    EXPECT_NE(json.find("[1.5,-2"), std::string::npos) << json;

    XNode in;
    ASSERT_TRUE(in.LoadJSONFileStr(json, "t.json"));
    // Fewer slots than the four stored values: the first three are read and the rest is ignored.
    float three[3] = {0, 0, 0};
    XSerFloatArray(in, "c", three, 3);
    EXPECT_EQ(three[0], 1.5f);
    EXPECT_EQ(three[2], 3.25f);
    float five[5] = {9, 9, 9, 9, 9};
    XSerFloatArray(in, "c", five, 5);
    EXPECT_EQ(five[3], 4.0f);
    EXPECT_EQ(five[4], 9.0f); // no fifth value: unchanged
    // A missing key leaves the whole array alone, so five[0] still holds the 1.5 of the read
    // before.
    XSerFloatArray(in, "missing", five, 5);
    EXPECT_EQ(five[0], 1.5f);
}

TEST(RenderKeyedFormsTest, ShaderFileMapWritesInStageOrderAndReadsUnknownKeys) {
    RegisterStateEnums();
    ShaderFileMap map;
    // Fragment is inserted before Vertex, so the order expected in the text cannot come from the
    // order of insertion.
    map[ShaderType::Fragment].id = Guid::Generate();
    map[ShaderType::Vertex].id = Guid::Generate();
    XNode out;
    XSerShaderFileMap(out, map, "shaderFiles");
    const std::string xml = out.ToXMLString("Effect");
    const auto v = xml.find("Vertex");
    const auto f = xml.find("Fragment");
    ASSERT_NE(v, std::string::npos) << xml;
    EXPECT_LT(v, f);

    XNode in;
    ASSERT_TRUE(in.LoadXMLFileStr(xml, "t.xml"));
    ShaderFileMap back;
    back[ShaderType::Compute]; // replaced by what the file holds
    XSerShaderFileMap(*in.GetRoot(), back, "shaderFiles");
    // The size is asserted first because operator[] in the next checks would itself insert a
    // missing stage. Two entries also show that Compute was dropped.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[ShaderType::Vertex].id, map[ShaderType::Vertex].id);
    EXPECT_EQ(back[ShaderType::Fragment].id, map[ShaderType::Fragment].id);

    // The first entry has an id but no key, the second a key in the wrong case and no value.
    // Neither yields a known stage.
    const std::string odd = "<korvane><shaderFiles><p><val><id>" + map[ShaderType::Vertex].id.ToString() +
                            "</id></val></p><p><key>vertex</key></p></shaderFiles></korvane>";
    XNode in2;
    ASSERT_TRUE(in2.LoadXMLFileStr(odd, "odd.xml"));
    ShaderFileMap unknown;
    yq::test::LogCapture log;
    XSerShaderFileMap(*in2.GetRoot(), unknown, "shaderFiles");
    ASSERT_EQ(unknown.size(), 1u); // both entries land under Unknown
    EXPECT_EQ(unknown.begin()->first, ShaderType::Unknown);
    // The second entry carries no id, and sharing the Unknown key does not wipe the id read from
    // the first.
    EXPECT_EQ(unknown.begin()->second.id, map[ShaderType::Vertex].id);
}

TEST(ShaderErrorLogTest, RepeatsCapAndClear) {
    ShaderErrorLog log;
    for (int i = 0; i < 3; ++i)
        log.Report("fx", "Fragment", "0:1: error");
    log.Report("fx", "Fragment", "0:2: error");
    auto e = log.GetEntries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].count, 3u);
    // The repeat count is appended for the entry seen three times and left out for the one seen
    // once.
    EXPECT_EQ(ShaderErrorLog::FormatEntry(e[0]), "Shader error - effect 'fx', Fragment: 0:1: error (x3)");
    EXPECT_EQ(ShaderErrorLog::FormatEntry(e[1]), "Shader error - effect 'fx', Fragment: 0:2: error");

    log.Clear();
    log.Report("", "", "m");
    log.Report(nullptr, nullptr, "m"); // null matches empty
    ASSERT_EQ(log.GetEntries().size(), 1u);
    EXPECT_EQ(log.GetEntries()[0].count, 2u);
    // Offers 39 distinct messages on top of the "m" entry, more than the log holds.
    for (int i = 1; i < 40; ++i)
        log.Report("fx", "Link", std::to_string(i).c_str());
    EXPECT_EQ(log.GetEntries().size(), ShaderErrorLog::kCapacity);
    log.Report("", "", "m"); // a repeat still counts when full
    EXPECT_EQ(log.GetEntries()[0].count, 3u);
    // "m" takes one place and messages 1 to 31 the others, 32 in total. Messages 32 to 39 were
    // dropped; a full log keeps its old entries and does not push them out.
    EXPECT_EQ(log.GetEntries().back().message, "31");
}

TEST(ShaderErrorLogTest, ConcurrentReportsCountEveryRepeat) {
    ShaderErrorLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                log.Report("fx", "Vertex", "same");
        });
    // The count is final only after the joins, and destroying a std::thread that is still joinable
    // ends the program.
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(log.GetEntries().size(), 1u);
    // 4 threads times 1000 reports. An update lost between threads would leave the count below
    // 4000, and a race on the first report could leave a second entry.
    EXPECT_EQ(log.GetEntries()[0].count, 4000u);
}

} // namespace
} // namespace yq::render
