// Blend and depth-stencil records in both forms: the exact default bytes, every
// version and truncation, wrong tags; keyed reads that keep what is missing.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Render/PipelineParameters.h"
#include "Render/RenderEnums.h"

#include "Render/RenderTestEnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace yq::render {
namespace {

using test::RegisterStateEnums;

// Compares field by field, since a comparison of raw memory would also see padding bytes. A field
// added to the record has to be added here too, or the round-trip tests will not notice when it is
// lost.
bool SameBlend(const BlendParameters& a, const BlendParameters& b) {
    return a.blendEnable == b.blendEnable && a.colorWriteMask == b.colorWriteMask &&
           a.srcColorBlendFactor == b.srcColorBlendFactor && a.dstColorBlendFactor == b.dstColorBlendFactor &&
           a.colorBlendOp == b.colorBlendOp && a.srcAlphaBlendFactor == b.srcAlphaBlendFactor &&
           a.dstAlphaBlendFactor == b.dstAlphaBlendFactor && a.alphaBlendOp == b.alphaBlendOp &&
           a.blendConstants == b.blendConstants;
}

// Floats are compared exactly. That works because the bounds used in these tests, such as 0.25 and
// 0.75, have exact binary forms.
bool SameDepthStencil(const DepthStencilParameters& a, const DepthStencilParameters& b) {
    return a.stencilTestEnable == b.stencilTestEnable && a.frontBufferStencilParams == b.frontBufferStencilParams &&
           a.backBufferStencilParams == b.backBufferStencilParams && a.depthTestEnable == b.depthTestEnable &&
           a.depthWriteEnable == b.depthWriteEnable && a.depthBoundsTestEnable == b.depthBoundsTestEnable &&
           a.depthCompareOp == b.depthCompareOp && a.minDepthBounds == b.minDepthBounds &&
           a.maxDepthBounds == b.maxDepthBounds;
}

// A record that differs from the defaults in many fields, so a read that skips one of them is
// noticed: depthWriteEnable is true and depthCompareOp is Less by default. The two faces are given
// different values, so a mix-up of front and back shows as well.
DepthStencilParameters ChangedDepthStencil() {
    DepthStencilParameters d;
    d.stencilTestEnable = true;
    d.frontBufferStencilParams = {StencilOp::Replace, StencilOp::Invert, StencilOp::Zero, CompareFunc::Equal, 0xff, 7,
                                  3};
    d.backBufferStencilParams.reference = 9;
    d.depthTestEnable = true;
    d.depthWriteEnable = false;
    d.depthBoundsTestEnable = true;
    d.depthCompareOp = CompareFunc::Gequal;
    d.minDepthBounds = 0.25f;
    d.maxDepthBounds = 0.75f;
    return d;
}

TEST(PipelineParametersTest, DefaultBlendBytes) {
    XFile out;
    XFileWrite(out, BlendParameters{});
    // Layout: the tag 1012 in two bytes, low byte first (0xF4 0x03), version 1 in two, the enable
    // flag, four mask flags, six four-byte enums and four floats, so 2 + 2 + 1 + 4 + 24 + 16 = 49.
    // Only 33 values are listed; the language fills the last 16, the blend constants, with zeros.
    const std::uint8_t expected[49] = {0xF4, 0x03, 0x01, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 6, 0, 0, 0, 7, 0, 0, 0,
                                       0,    0,    0,    0,    6,    0,    0,    0,    7,    0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(out.Size(), 49u);
    EXPECT_EQ(std::memcmp(out.Bytes(), expected, 49), 0);
    XFile in(out.Data());
    BlendParameters back;
    // Set away from its default first, so the comparison passes only if the read really overwrites
    // the field.
    back.blendEnable = true;
    XFileRead(in, back);
    EXPECT_TRUE(SameBlend(back, BlendParameters{}));
    // The read must end exactly at the record's end, or whatever follows it in a file would be
    // read from the wrong place.
    EXPECT_EQ(in.GetReadPos(), 49u);

    XFile ds;
    XFileWrite(ds, ChangedDepthStencil());
    EXPECT_EQ(ds.Size(), 84u);
    XFile dsIn(ds.Data());
    DepthStencilParameters dsBack;
    XFileRead(dsIn, dsBack);
    EXPECT_TRUE(SameDepthStencil(dsBack, ChangedDepthStencil()));
}

TEST(PipelineParametersTest, BinaryReadFailures) {
    XFile good;
    XFileWrite(good, ChangedDepthStencil());
    struct Case {
        const char* what;
        std::string bytes;
        const char* error; // null: read succeeds
    };
    std::string v0 = good.Data();
    // Bytes 0 and 1 hold the tag, so byte 2 is the low byte of the version. Each variant starts
    // from a fresh copy of the good bytes and carries one change.
    v0[2] = 0;
    std::string v2 = good.Data();
    v2[2] = 2;
    std::string wrongTag = good.Data();
    // The low byte of the blend record's tag, so the reader meets the tag of another record type.
    wrongTag[0] = char(0xF4); // 1012
    std::string innerTag = good.Data();
    // The outer tag and version take bytes 0 to 3 and the stencil flag byte 4, so the front face's
    // own header starts at byte 5. The outer header stays valid, and the error has to come from
    // the nested read.
    innerTag[5] = 0; // the front face's tag
    // The cuts fall at different depths: inside the tag, between tag and version, in the middle of
    // the record, and one byte short of its 84. All of them must give the same load error, apart
    // from the tag and version mismatches.
    const Case cases[] = {
        {"version 0 reads like 1", v0, nullptr},
        {"version 2", v2, "XFile: LoadTypeVer: Serializable version mismatch."},
        {"wrong tag", wrongTag, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"wrong inner tag", innerTag, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"cut after 40 bytes", good.Data().substr(0, 40), "XFile: File data load failed."},
        {"one byte", good.Data().substr(0, 1), "XFile: File data load failed."},
        {"tag only", good.Data().substr(0, 2), "XFile: File data load failed."},
        {"cut in the last float", good.Data().substr(0, 83), "XFile: File data load failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XFile in(c.bytes);
        DepthStencilParameters v;
        if (!c.error) {
            XFileRead(in, v);
            EXPECT_TRUE(SameDepthStencil(v, ChangedDepthStencil()));
            continue;
        }
        try {
            XFileRead(in, v);
            // Reached only when the read returns normally; the catch below then has nothing to
            // check, so the missing error is reported here.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Any non-zero byte is true.
    XFile blend;
    XFileWrite(blend, BlendParameters{});
    std::string bytes = blend.Data();
    // Byte 4 is the enable flag, the first byte after the four-byte header.
    bytes[4] = 7;
    XFile in(bytes);
    BlendParameters b;
    XFileRead(in, b);
    EXPECT_TRUE(b.blendEnable);
}

TEST(PipelineParametersTest, KeyedFormsRoundTripAndKeepWhatIsMissing) {
    // The keyed form holds enum values as names, such as "Subtract" below, so the names are
    // registered before the first XSer call.
    RegisterStateEnums();
    XNode out;
    DepthStencilParameters ds = ChangedDepthStencil();
    // XSer serves both directions: it fills a new node and reads from a loaded one. Both records
    // can share one node because each sits under its own key, depthStencilParams and blendParams.
    XSer(out, ds);
    BlendParameters blend;
    blend.blendEnable = true;
    blend.colorBlendOp = BlendOp::Max;
    blend.blendConstants = {0.5f, 1, 2, 3};
    XSer(out, blend);
    std::string json;
    out.SaveJSONStr(json, false);
    XNode in;
    ASSERT_TRUE(in.LoadJSONFileStr(json, "p.json"));
    DepthStencilParameters dsBack;
    XSer(in, dsBack);
    EXPECT_TRUE(SameDepthStencil(dsBack, ds)) << json;
    BlendParameters blendBack;
    XSer(in, blendBack);
    EXPECT_TRUE(SameBlend(blendBack, blend)) << json;

    struct Case {
        const char* what;
        const char* json;
        bool a;
        BlendOp op;
    };
    const Case cases[] = {
        {"no blendParams: untouched", R"({"other":1})", true, BlendOp::Max},
        {"only a cleared", R"({"blendParams":{"colorWriteMask":{"a":false}}})", false, BlendOp::Max},
        {"misspelt op kept", R"({"blendParams":{"colorBlendOp":"MAX"}})", true, BlendOp::Max},
        {"op read", R"({"blendParams":{"colorBlendOp":"Subtract"}})", true, BlendOp::Subtract},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XNode node;
        ASSERT_TRUE(node.LoadJSONFileStr(c.json, "c.json"));
        // Each case starts from the changed record, not the defaults: colorBlendOp is Max and the
        // mask is fully set. A key that is absent from the JSON must leave these values standing.
        BlendParameters b = blend;
        XSer(node, b);
        EXPECT_EQ(b.colorWriteMask.a, c.a);
        // The mask object names only `a`, so `r` shows that a partly given object is merged into
        // the field and does not reset its other members.
        EXPECT_TRUE(b.colorWriteMask.r);
        EXPECT_EQ(b.colorBlendOp, c.op);
        EXPECT_EQ(b.blendConstants[0], 0.5f);
    }
    XNode lequal;
    ASSERT_TRUE(lequal.LoadJSONFileStr(R"({"depthStencilParams":{"depthCompareOp":"Lequal"}})", "d.json"));
    DepthStencilParameters d;
    XSer(lequal, d);
    EXPECT_EQ(d.depthCompareOp, CompareFunc::Lequal);
    XNode upper;
    ASSERT_TRUE(upper.LoadJSONFileStr(R"({"depthStencilParams":{"depthCompareOp":"LEQUAL"}})", "d.json"));
    // `d` is used again, so it enters this read with Lequal from the one before, not with the
    // default Less.
    XSer(upper, d);
    EXPECT_EQ(d.depthCompareOp, CompareFunc::Lequal);
}

TEST(PipelineParametersTest, DefaultsAreTheConstructedRecords) {
    EXPECT_TRUE(SameBlend(DefaultBlendParameters(), BlendParameters{}));
    const DepthStencilParameters& d = DefaultDepthStencilParameters();
    EXPECT_EQ(d.frontBufferStencilParams.depthFailOp, StencilOp::Increment);
    EXPECT_EQ(d.backBufferStencilParams.compareOp, CompareFunc::Always);
    EXPECT_EQ(d.depthCompareOp, CompareFunc::Less);
    EXPECT_TRUE(d.depthWriteEnable);
}

} // namespace
} // namespace yq::render
