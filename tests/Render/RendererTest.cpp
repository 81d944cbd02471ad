// Renderer creation on the Null back end with its capability report, the failure
// lines of a back end that cannot be made, and the flag and name texts of the
// render enums over the registry.

#include "Core/File/LogCapture.h"
#include "Render/RenderEnumText.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

// Checks renderer creation and the capability report through the log text that a LogCapture
// collects, so the capture is opened before the call whose lines are wanted. The flag helpers are
// checked mainly by what they return. Names of drawing commands come from the type registry, so
// the tests that expect them call RegisterDrawingCommands first. Its static local runs the
// registration at most once per process, and the YQTypeOf check skips it when the enum already has
// a type, so each such test can run alone or after another.
void RegisterDrawingCommands() {
    static const bool once = [] {
        if (YQTypeOf<DrawingCommandsFlags>() == 0)
            YQTypeRegEnum<DrawingCommandsFlags>(
                1026, "BaseVertex", DrawingCommandsBaseVertex, "BaseInstance", DrawingCommandsBaseInstance,
                "BaseVertexBaseInstance", DrawingCommandsBaseVertexBaseInstance, "MultiBaseVertex",
                DrawingCommandsMultiBaseVertex, "MultiBaseInstance", DrawingCommandsMultiBaseInstance,
                "MultiBaseVertexBaseInstance", DrawingCommandsMultiBaseVertexBaseInstance);
        return true;
    }();
    (void)once;
}

RendererSettings NullSettings() {
    RendererSettings s;
    s.type = BackendType::Null;
    return s;
}

TEST(RendererTest, NullBackEndLogsItsCapabilityReport) {
    test::LogCapture log;
    auto renderer = Renderer::Create(NullSettings());
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->HasBackend());
    const std::string text = log.Text();
    const auto report = text.find("Pixel formats supported by the initialized render device: ");
    // A fatal check, because the count below starts its search at this offset.
    ASSERT_NE(report, std::string::npos);
    // One line per pixel format value 0 to 46.
    std::size_t lines = 0;
    // Starting at the report leaves out earlier log text, and p + 1 moves the search past the last
    // match so the loop ends. Every "|  " after the report counts, so a later line that uses the
    // same mark would raise the total.
    for (std::size_t p = text.find("|  ", report); p != std::string::npos; p = text.find("|  ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 47u);
    const auto multiView = text.find("Multi view rendering supported: ");
    const auto commands = text.find("Supported drawing commands: ");
    const auto immutable = text.find("Immutable buffer: ");
    // The offsets all come from one string, so comparing them checks the order of the sections.
    EXPECT_LT(report, multiView);
    EXPECT_LT(multiView, commands);
    EXPECT_LT(commands, immutable);
    // Re-initialising replaces the back end.
    Backend* first = &renderer->GetBackend();
    // The old back end may be gone after this call, so first is only compared as an address and
    // not dereferenced.
    ASSERT_TRUE(renderer->Init(NullSettings()));
    EXPECT_NE(&renderer->GetBackend(), first);
}

TEST(RendererTest, FailingBackEndLogsBothLinesInOrder) {
    test::LogCapture log;
    RendererSettings s = NullSettings();
    s.type = BackendType::None;
    // The level comes back in the adapter line as ", debug level 3)", which shows that the
    // settings reach the message.
    s.options.debugLevel = 3;
    EXPECT_FALSE(Renderer::Create(s));
    const std::string text = log.Text();
    const auto adapter = text.find("Failed to initialize graphics adapter (type ");
    const auto renderer = text.find("Failed to initialize renderer");
    ASSERT_NE(adapter, std::string::npos);
    ASSERT_NE(renderer, std::string::npos);
    EXPECT_LT(adapter, renderer);
    EXPECT_TRUE(log.Contains(", debug level 3) - the adapter's own errors above say why; rerun with "
                             "--render-device-dbglvl 2 for driver-level detail"));
}

TEST(RendererTest, CapabilityLinesForMultiViewAndDrawingCommands) {
    RegisterDrawingCommands();
    struct Case {
        const char* what;
        BackendCaps caps;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Default capabilities stand for a device that supports nothing, so every line has to print
    // its negative form.
    BackendCaps none;
    BackendCaps rich;
    rich.multiViewSupported = true;
    rich.multiViewMaxViews = 4;
    rich.immutableBuffers = true;
    // Two flags that are not neighbours must print as two names joined by a space, with the ones
    // between them left out.
    rich.drawingCommands = DrawingCommandsBaseVertex | DrawingCommandsMultiBaseInstance;
    rich.pixelFormatSupported[2] = true;
    const Case cases[] = {
        {"nothing supported", none,
         {"Multi view rendering supported: false", "Supported drawing commands: (none)", "Immutable buffer: false"},
         {"max views"}},
        {"multi view and two commands", rich,
         {"Multi view rendering supported: true", "Multi view rendering max views: 4", "BaseVertex MultiBaseInstance",
          "Immutable buffer: true", ": yes"},
         {"(none)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the absent checks from seeing lines of the case
        // before.
        test::LogCapture log;
        LogDeviceCapabilities(c.caps);
        for (const std::string& s : c.present)
            EXPECT_TRUE(log.Contains(s)) << s;
        for (const std::string& s : c.absent)
            EXPECT_FALSE(log.Contains(s)) << s;
    }
}

// Left out of the registry on purpose: the helpers must answer with an empty text or 0 for it.
enum class UnregisteredFlags : std::uint32_t { A = 1 };

TEST(RendererTest, FlagTexts) {
    RegisterDrawingCommands();
    struct Case {
        std::uint64_t flags;
        char separator;
        const char* text;
    };
    // A name is printed for each registered bit that is set, in value order: 63 is 1+2+4+8+16+32
    // and gives all six, while 64 | 2 gives only the name of 2.
    const Case cases[] = {
        {0, ' ', ""},
        {1 | 4, '|', "BaseVertex|BaseVertexBaseInstance"},
        {63, ' ', "BaseVertex BaseInstance BaseVertexBaseInstance MultiBaseVertex MultiBaseInstance "
                  "MultiBaseVertexBaseInstance"},
        {64 | 2, ',', "BaseInstance"}, // a bit without a value is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(YQTypeCreateStringFromFlags<DrawingCommandsFlags>(c.flags, c.separator), c.text);

    const std::vector<std::string> names = {"BaseInstance", "MultiBaseVertex", "Nope"};
    test::LogCapture log;
    // "BaseInstance" gives 2 and "MultiBaseVertex" gives 8; the unknown name adds nothing but does
    // not stop the others, so the result is 10.
    EXPECT_EQ(YQTypeGetFlagsFromEnumList<DrawingCommandsFlags>(names), 2u | 8u);
    // Three warnings: the lead text, the name, the enum's name.
    EXPECT_TRUE(log.Contains("Not a valid enum const:"));
    EXPECT_TRUE(log.Contains("warning|Nope"));
    EXPECT_TRUE(log.Contains("warning|DrawingCommandsFlags"));
    EXPECT_EQ(YQTypeCreateStringFromFlags<UnregisteredFlags>(1, ' '), "");
    EXPECT_TRUE(log.Contains("YQTypeCreateStringFromFlags: Undefined enum type"));
    EXPECT_EQ(YQTypeGetFlagsFromEnumList<UnregisteredFlags>(names), 0u);
    EXPECT_EQ(YQTypeEnumName(DrawingCommandsMultiBaseVertex), "MultiBaseVertex");
    // 3 is 1 | 2, a combination and not a registered value, so the single-name lookup gives an
    // empty text where the flag text would give two names.
    EXPECT_EQ(YQTypeEnumName(DrawingCommandsFlags(3)), "");
}

} // namespace
} // namespace yq::render
