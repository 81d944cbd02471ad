/*
 * Checks the translation between enum values and names that XNode uses, addressed by numeric type
 * id. Each failing call is matched with its exact log line through a LogCapture, and the last test
 * carries a value through XML text and back. The lookups need the core enums to be registered in
 * this process beforehand.
 */
#include "Core/CoreEnums.h"
#include "Core/File/LogCapture.h"
#include "Core/XNode.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

using namespace yq;

// The core enums are registered once for this binary (YQTypeTest.cpp).

TEST(XNodeEnums, ValueToName) {
    test::LogCapture log;
    EXPECT_EQ(EnumToStringYQType(200, 29), "DXT5");
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(EnumToStringYQType(0, 1), "");
    EXPECT_TRUE(log.Contains("error|EnumToStringYQType: Invalid type"));
    log.Clear();
    EXPECT_EQ(EnumToStringYQType(1280, 1), ""); // never registered
    EXPECT_TRUE(log.Contains("error|EnumToStringYQType: Invalid type"));
    log.Clear();
    // Only exact registered values have names: 3 is not split into the bits 1 and 2, although both
    // are registered for this enum.
    EXPECT_EQ(EnumToStringYQType(205, 3), "");
    EXPECT_TRUE(log.Contains("error|YQTypeEnumToString: Enum value not found. Enum: VRControllerButton, Value: 3"));
}

TEST(XNodeEnums, NameToValue) {
    test::LogCapture log;
    int64_t v = 99;
    EXPECT_TRUE(XNode::StringToEnumYQType(208, "Borderless", v));
    EXPECT_EQ(v, 1);
    struct Case { uint16_t type; const char* name; const char* log; };
    const Case cases[] = {
        {208, "", "warning|StringToEnumYQType: empty enum value, keeping default"},
        {208, nullptr, "warning|StringToEnumYQType: empty enum value, keeping default"},
        {0, "X", "error|StringToEnumYQType: Unknown type, value: X"},
        {1281, "X", "error|StringToEnumYQType: Unregistered type 1281, value: X"},
        {208, "Huge", "error|YQTypeStringToEnum: Enum value not found. Enum: DisplayMode, Value: Huge"},
    };
    for (const Case& c : cases) {
        log.Clear();
        // The sentinel is set again for each case, so the check below proves that a failed lookup
        // leaves the caller's value alone.
        v = 99;
        EXPECT_FALSE(XNode::StringToEnumYQType(c.type, c.name, v));
        EXPECT_EQ(v, 99);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    }
    DisplayMode m = DisplayMode::Windowed;
    EXPECT_TRUE(XNode::StringToEnum(208, "Fullscreen", m));
    EXPECT_EQ(m, DisplayMode::Fullscreen);
}

TEST(XNodeEnums, TwoWayFieldThroughXml) {
    // Written by name, read back by name.
    XNode w;
    w.name = "S";
    // The field is stored as the text "Borderless", not as the number 1, so reading it back
    // depends on the name staying registered.
    w.AddChild("mode")->SetString(EnumToStringYQType(208, static_cast<int64_t>(DisplayMode::Borderless)));
    const std::string xml = w.ToXMLString("");
    XNode r;
    ASSERT_TRUE(r.LoadXMLFileStr(xml, "enum.xml"));
    XNode* mode = r.GetRoot()->FindChild("S")->FindChild("mode");
    DisplayMode m = DisplayMode::Windowed;
    EXPECT_TRUE(XNode::StringToEnum(208, mode->AsString().c_str(), m));
    EXPECT_EQ(m, DisplayMode::Borderless);
}
