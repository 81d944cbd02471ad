// The text and binary forms of StencilParams and SamplerParams: defaults kept for
// missing keys, enum names only (unknown names and numbers leave the field), and
// binary records that refuse truncation, a foreign tag or a newer version.

#include "Core/File/LogCapture.h"
#include "Core/YQType.h"
#include "Render/RenderEnumText.h"
#include "Render/RenderEnums.h"
#include "Render/RenderStateRecords.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace yq::render {
namespace {

// Called from each SetUp, but the body runs once per process. CullMode stands for the whole set
// here: a type id of 0 is taken to mean that none of the render state enums is registered yet.
void RegisterOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        // Other tests of this binary may have registered them already.
        if (YQTypeOf<CullMode>() == 0)
            RegisterRenderStateEnums();
    });
}

class RenderStateRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterOnce(); }
    // GoogleTest builds a new fixture object for each test, so no test sees the log lines captured
    // by another.
    yq::test::LogCapture log;
};

// Returns the message of a std::runtime_error, or an empty string when `f` returns normally.
// Exceptions of other types pass through and fail the test.
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST_F(RenderStateRecordsTest, TextFormKeepsDefaultsAndReadsNamesOnly) {
    XNode node;
    // This node is built in memory, not loaded from a text, so it is switched to reading by hand.
    node.readMode = 1;
    // The one key present. The operations checked below therefore show the defaults of
    // StencilParams itself.
    node.AddChild("reference")->SetInt(7);
    StencilParams s;
    XSer(node, s);
    EXPECT_EQ(s.failOp, StencilOp::Keep);
    EXPECT_EQ(s.depthFailOp, StencilOp::Increment);
    EXPECT_EQ(s.compareOp, CompareFunc::Always);
    EXPECT_EQ(s.reference, 7u);

    // One name in the wrong case and one number written as text; neither is accepted as an enum
    // value.
    for (const char* text : {"keep", "3"}) {
        XNode bad;
        bad.readMode = 1;
        bad.AddChild("failOp")->SetString(text);
        StencilParams t;
        // Invert is not the default Keep, so the check can tell a field left alone from one reset
        // to its default.
        t.failOp = StencilOp::Invert;
        log.Clear();
        XSer(bad, t);
        EXPECT_EQ(t.failOp, StencilOp::Invert) << text;
        EXPECT_TRUE(log.Contains("Enum value not found")) << text << log.Text();
    }

    SamplerParams p;
    p.wrappingModeT = TextureWrap::MirroredRepeat;
    p.filtering = TextureFiltering::Anisotropic;
    p.maxAnisotropy = 16.0f;
    p.compareEnable = true;
    p.borderColor = SamplerBorderColor::WhiteOpaqueInt;
    XNode out;
    XSer(out, p);
    ASSERT_NE(out.FindChild("wrappingModeT"), nullptr);
    EXPECT_EQ(out.FindChild("wrappingModeT")->AsString(), "MirroredRepeat");
    // Turns the node just written into one to read from. The children carry a readMode of their
    // own, so switching the parent is not enough.
    out.readMode = 1;
    for (auto& c : out.children)
        c->readMode = 1;
    SamplerParams back;
    XSer(out, back);
    EXPECT_EQ(back, p);

    XNode text;
    text.readMode = 1;
    // Numeric fields do convert text: "8" becomes 8.0f, whereas an enum field refuses "3".
    text.AddChild("maxAnisotropy")->SetString("8");
    SamplerParams q;
    XSer(text, q);
    EXPECT_EQ(q.maxAnisotropy, 8.0f);
}

enum class UnregisteredMode : std::int32_t { A, B };

TEST_F(RenderStateRecordsTest, UnregisteredEnumTypesKeepTheFieldAndSayWhich) {
    UnregisteredMode m = UnregisteredMode::B;
    XNode node;
    node.StringToEnum(m, "A");
    EXPECT_EQ(m, UnregisteredMode::B);
    EXPECT_TRUE(log.Contains("StringToEnum: enum type not registered, in: ")) << log.Text();
    EXPECT_TRUE(log.Contains("UnregisteredMode")) << "the message names the type";
    EXPECT_TRUE(log.Contains("value: 'A'"));
}

TEST_F(RenderStateRecordsTest, BinaryFormRoundTripsAndRefusesBadRecords) {
    SamplerParams p;
    p.wrappingModeS = TextureWrap::Repeat;
    p.filtering = TextureFiltering::Trilinear;
    p.maxAnisotropy = 2.5f;
    p.compareEnable = true;
    p.compareOp = CompareFunc::Gequal;
    p.borderColor = SamplerBorderColor::BlackOpaqueInt;
    XFile file;
    XFileWrite(file, p);
    // A change in the number or width of the stored fields shows up here. The cut to 32 bytes
    // below removes exactly the last byte.
    ASSERT_EQ(file.Size(), 33u);
    SamplerParams back;
    XFileRead(file, back);
    EXPECT_EQ(back, p);

    // Truncated: every field but the border colour is read before the failure.
    XFile truncated(file.Data().substr(0, 32));
    SamplerParams partial;
    EXPECT_EQ(ThrownText([&] { XFileRead(truncated, partial); }), "XFile: File data load failed.");
    // Fields are read straight into the caller's object and are not rolled back. After a failure
    // the object is a mixture: compareOp comes from the record, borderColor still has its default.
    EXPECT_EQ(partial.compareOp, CompareFunc::Gequal);
    EXPECT_EQ(partial.borderColor, SamplerBorderColor::BlackTransparentFloat);

    std::string newer = file.Data();
    // The byte at index 2 belongs to the version. Setting it to 2 makes the record too new and it
    // is refused; 0 makes it older, which is still read.
    newer[2] = 2;
    XFile v2(newer);
    EXPECT_EQ(ThrownText([&] { XFileRead(v2, back); }), "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string older = file.Data();
    older[2] = 0;
    XFile v0(older);
    EXPECT_NO_THROW(XFileRead(v0, back));

    StencilParams s;
    s.compareMask = 0xFF;
    s.reference = 3;
    XFile foreign(file.Data()); // a SamplerParams record read as a StencilParams
    StencilParams untouched;
    EXPECT_EQ(ThrownText([&] { XFileRead(foreign, untouched); }), "XFile: LoadTypeVer: Serializable type mismatch.");
    // The type tag is checked before any field is read, so unlike the truncated record this one
    // leaves the target unchanged.
    EXPECT_EQ(untouched, StencilParams{});
    XFile stencil;
    XFileWrite(stencil, s);
    EXPECT_EQ(stencil.Size(), 32u);
    StencilParams sback;
    XFileRead(stencil, sback);
    EXPECT_EQ(sback, s);
    // One byte ends before the tag and version are complete, so the error is the short read and
    // not a type mismatch.
    XFile one(std::string("\x0e", 1));
    EXPECT_EQ(ThrownText([&] { XFileRead(one, sback); }), "XFile: File data load failed.");
}

} // namespace
} // namespace yq::render
