// URL redaction, the banner's command-line text and the small math helpers.

#include "Core/CommandLine.h"
#include "Studio/App/OptionHelpers.h"
#include "Studio/App/UrlRedaction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yq::test {
namespace {

using namespace yq::studio;

TEST(RedactURLQuery, CutsFromTheFirstQueryOrFragmentMark) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://a.example/w?ticket=1#frag", "https://a.example/w?<redacted>"},
        {"https://a.example/w#frag?x", "https://a.example/w?<redacted>"},
        {"https://a.example/w", "https://a.example/w"},
        {"?q=1", "?<redacted>"},
        {"", ""},
        {"halvorn://world/abc?session=2", "halvorn://world/abc?<redacted>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedactURLQuery(c.in), c.out) << c.in;
}

TEST(RedactURLQuery, UrlOptionsAreKnownByNameOrValue) {
    EXPECT_TRUE(IsUrlOption("tessary_url", "x"));
    EXPECT_TRUE(IsUrlOption("framing_url", ""));
    EXPECT_TRUE(IsUrlOption("StartUp/TessarylLink", "x"));
    EXPECT_TRUE(IsUrlOption("open", "https://a/b?c"));
    EXPECT_FALSE(IsUrlOption("log_level", "Debug?"));
}

TEST(RedactURLQuery, CommandLineTextRedactsOnlyUrlValues) {
    const CommandLine cl("--tessary-url=\"https://a/b?t=SECRET\" --log-level Debug?x", "/opt/k/Client");
    const std::string text = RedactedCommandLineText(cl);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find("{ \"tessary_url\", \"https://a/b?<redacted>\" }\n"), std::string::npos) << text;
    EXPECT_NE(text.find("{ \"log_level\", \"Debug?x\" }\n"), std::string::npos) << text;
    EXPECT_EQ(RedactedCommandLineText(CommandLine("", "/opt/k/Client")), "");
}

TEST(OptionHelpers, BoxBoundingSphere) {
    OrientedBox box;
    box.corner = {0, 0, 0};
    box.edges[0] = {2, 0, 0};
    box.edges[1] = {0, 2, 0};
    box.edges[2] = {0, 0, 2};
    const BoundingSphere s = GetBoxBoundingSphere(box);
    EXPECT_FLOAT_EQ(s.centre.x, 1.0f);
    EXPECT_FLOAT_EQ(s.centre.y, 1.0f);
    EXPECT_FLOAT_EQ(s.centre.z, 1.0f);
    EXPECT_NEAR(s.radius, std::sqrt(12.0f) / 2.0f, 1e-6f);

    box.corner = {10, -4, 1};
    box.edges[0] = {1, 1, 0};
    box.edges[1] = {-1, 1, 0};
    box.edges[2] = {0, 0, 4};
    const BoundingSphere t = GetBoxBoundingSphere(box);
    EXPECT_FLOAT_EQ(t.centre.x, 10.0f);
    EXPECT_FLOAT_EQ(t.centre.y, -3.0f);
    EXPECT_FLOAT_EQ(t.centre.z, 3.0f);
    EXPECT_NEAR(t.radius, std::sqrt(20.0f) / 2.0f, 1e-6f);
}

TEST(OptionHelpers, InjectedFailureThrowsTheIntegerOne) {
    try {
        ThrowInjectedFailure();
        ADD_FAILURE() << "no exception";
    } catch (int value) {
        EXPECT_EQ(value, 1);
    }
}

TEST(OptionHelpers, OptionPresenceIgnoresDashOrUnderscore) {
    const CommandLine cl("--no-connection-ticket --max_connections=1", "/x/Client");
    EXPECT_TRUE(cl.HasOption("no-connection-ticket"));
    EXPECT_TRUE(cl.HasOption("no_connection_ticket"));
    EXPECT_TRUE(cl.HasOption("max-connections"));
    EXPECT_FALSE(cl.HasOption("server"));
    EXPECT_EQ(cl.GetOptionIntOr("max-connections", 32), 1);
    EXPECT_EQ(cl.GetOptionFloatOr("missing", 2.5f), 2.5f);
}

} // namespace
} // namespace yq::test
