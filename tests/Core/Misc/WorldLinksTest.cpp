// World links: recognising a link, its canonical form, and what an opened text is.

#include "Core/Misc/WorldLinks.h"

#include <gtest/gtest.h>

#include <string>

namespace yq {
namespace {

TEST(WorldLinksTest, Normalize) {
    struct Case {
        const char* text;
        const char* expected; // "" : not a world link
    };
    const Case cases[] = {
        // the scheme: an unknown host is the first path segment on the default host
        {"halvorn://p/abc", "https://make.halvorn.world/p/abc"},
        {"HALVORN://p/abc", "https://make.halvorn.world/p/abc"},
        {"halvorn://play/x", "https://make.halvorn.world/play/x"},
        {"halvorn://www.halvorn.world/edit/7", "https://www.halvorn.world/edit/7"},
        {"halvorn://", ""},
        {"halvorn://play", ""},  // the path is exactly "/play/"... without its tail
        // web links: the host folds, the path keeps its case, query and fragment stay
        {"https://WWW.Halvorn.World/play/AbC?x=1#f", "https://www.halvorn.world/play/AbC?x=1#f"},
        {"  https://play.halvorn.world/m/1 \t\n", "https://play.halvorn.world/m/1"},
        {"HTTPS://client.korvane.app/wasm-client/w", "https://client.korvane.app/wasm-client/w"},
        {"https://make.halvorn-dev.world/projects/9", "https://make.halvorn-dev.world/projects/9"},
        {"https://halvorn.world/play/", ""},   // a bare prefix
        {"https://halvorn.world/play/a", "https://halvorn.world/play/a"},
        {"https://halvorn.world/Play/a", ""},  // prefixes keep their case
        {"https://halvorn.world?play/a", ""},  // a '/' goes in front of the query: "/?play/a"
        {"https://halvorn.world#/play/a", ""},
        {"https://halvorn.world", ""},
        {"https://", ""},
        {"https://halvorn.world:443/play/a", ""},         // a port
        {"https://me@halvorn.world/play/a", ""},          // user information
        {"halvorn://me@play/a", ""},
        {"https://evil.example/play/a", ""},               // a host outside the list
        {"https://halvorn.world.evil.example/play/a", ""},
        {"http://halvorn.world/play/a", ""},               // only the secure web
        {"halvorn.world/play/a", ""},
        {"", ""},
        {"   ", ""},
        // control characters and inner white space make no world link
        {"https://halvorn.world/play/a b", ""},
        {"https://halvorn.world/play/a\tb", ""},
        {"https://halvorn.world/play/a\x01", ""},
        {"https://halvorn.world/play/a\x7f", ""},
        {"halvorn://p/a\r\nX-Injected: 1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeWorldLink(c.text), c.expected) << "'" << c.text << "'";
    // A NUL byte inside the text is a control character too.
    EXPECT_EQ(NormalizeWorldLink(std::string("https://halvorn.world/play/a\0b", 30)), "");
}

TEST(WorldLinksTest, HostsAndPaths) {
    for (std::string_view host : kWorldLinkHosts)
        EXPECT_TRUE(IsWorldLinkHost(host)) << host;
    EXPECT_TRUE(IsWorldLinkHost(kDefaultWorldHost));
    EXPECT_FALSE(IsWorldLinkHost("HALVORN.WORLD")) << "the list is compared exactly";
    EXPECT_FALSE(IsWorldLinkHost(""));
    for (std::string_view prefix : kWorldPathPrefixes) {
        EXPECT_FALSE(IsWorldLinkPath(prefix)) << prefix;
        EXPECT_TRUE(IsWorldLinkPath(std::string(prefix) + "x")) << prefix;
    }
    EXPECT_FALSE(IsWorldLinkPath("/"));
    EXPECT_EQ(ToLowerAscii("AbC-\xC4"), "abc-\xC4");
}

TEST(WorldLinksTest, ClassifyOpenedText) {
    struct Case {
        const char* text;
        OpenedText kind;
        const char* link;
    };
    const Case cases[] = {
        {"halvorn://p/abc", OpenedText::WorldLink, "https://make.halvorn.world/p/abc"},
        {" https://halvorn.world/s/1 ", OpenedText::WorldLink, "https://halvorn.world/s/1"},
        {"mailto:someone@example.com", OpenedText::OtherUrl, ""},
        {"https://evil.example/play/a", OpenedText::OtherUrl, ""},
        {"svn+ssh://host/repo", OpenedText::OtherUrl, ""},
        {"https://halvorn.world/play/a b", OpenedText::OtherUrl, ""},
        {"file:///home/me/world.vox", OpenedText::NotUrl, ""},
        {"FILE:/x", OpenedText::NotUrl, ""},
        {"C:\\maps\\a.vox", OpenedText::NotUrl, ""},  // a drive letter
        {"C:/maps/a.vox", OpenedText::NotUrl, ""},
        {"/home/me/a.vox", OpenedText::NotUrl, ""},
        {"just some text: with a colon", OpenedText::NotUrl, ""},
        {"1abc:rest", OpenedText::NotUrl, ""},         // a scheme starts with a letter
        {"a_b:rest", OpenedText::NotUrl, ""},
        {":rest", OpenedText::NotUrl, ""},
        {"", OpenedText::NotUrl, ""},
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(ClassifyOpenedText(c.text, &out), c.kind) << "'" << c.text << "'";
        if (c.kind == OpenedText::WorldLink)
            EXPECT_EQ(out, c.link);
        else
            EXPECT_EQ(out, "untouched") << "only a world link is written";
    }
    EXPECT_EQ(ClassifyOpenedText("halvorn://p/abc"), OpenedText::WorldLink) << "the output is optional";
}

TEST(WorldLinksTest, TrimWhitespace) {
    EXPECT_EQ(TrimWhitespace("  a b \t"), "a b");
    EXPECT_EQ(TrimWhitespace("   "), "");
    EXPECT_EQ(TrimWhitespace(""), "");
    EXPECT_EQ(TrimWhitespace("\n\vx\f\r"), "x");
}

} // namespace
} // namespace yq
