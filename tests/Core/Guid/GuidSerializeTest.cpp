// The Guid's XFile and XNode forms as free functions.

#include "Core/Guid.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using yq::Guid;
using yq::XFile;
using yq::XNode;

namespace {

TEST(GuidForms, BinaryIsSecondWordThenFirstLittleEndian) {
    XFile f;
    yq::XFileWrite(f, Guid{1, 2});
    const std::string expect = std::string("\x02", 1) + std::string(7, '\0') + std::string("\x01", 1) +
                               std::string(7, '\0');
    EXPECT_EQ(f.Data(), expect);
    Guid back;
    yq::XFileRead(f, back);
    EXPECT_EQ(back, (Guid{1, 2}));
    EXPECT_EQ(f.Remaining(), 0u);
}

TEST(GuidForms, ShortBufferKeepsTheSecondWordAndThrows) {
    XFile f;
    f.Save<uint64_t>(0x1122334455667788ull);
    f.Save<uint32_t>(0xAABBCCDDu); // 12 bytes
    Guid g{7, 9};
    try {
        yq::XFileRead(f, g);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: File data load failed.");
    }
    EXPECT_EQ(g.second, 0x1122334455667788ull);
    EXPECT_EQ(g.first, 7u);

    XFile tiny(std::string(5, '\x01'));
    Guid h{3, 4};
    EXPECT_THROW(yq::XFileRead(tiny, h), std::runtime_error);
    EXPECT_EQ(h, (Guid{3, 4}));
}

TEST(GuidForms, NodeTextBothWays) {
    const Guid g{0x0123456789abcdefull, 0xfedcba9876543210ull};
    XNode node;
    node.Clear(false);
    Guid w = g;
    yq::XSer(node, w);
    EXPECT_EQ(node.AsString(), "0123456789abcdeffedcba9876543210");

    struct Case {
        const char* text;
        Guid expect;
    };
    const Case cases[] = {
        {"0123456789ABCDEFFEDCBA9876543210", g},
        {"{01234567-89ab-cdef-fedc-ba9876543210}", g},
        {"0123456789abcdeffedcba9876543210 and more", g},
        {"0123456789abcdeffedcba987654321", Guid{}},  // 31 digits
        {"0123456789abcdef fedcba9876543210", Guid{}}, // blank inside
        {"", Guid{}},
    };
    for (const auto& c : cases) {
        XNode r;
        r.Clear(true);
        r.SetString(c.text);
        Guid v{5, 5};
        yq::XSer(r, v);
        EXPECT_EQ(v, c.expect) << c.text;
    }
}

} // namespace
