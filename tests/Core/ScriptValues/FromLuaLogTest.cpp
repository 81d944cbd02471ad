// Conversions from Lua by the value's own type tell why they failed: a value without an
// engine type logs "Cannot determine YQType from Lua object"; a registered type whose
// Lua read refuses the value logs "Error converting Lua object to YQAny of type " and the
// type's name. An id of 0, one past the registry, or one that has no record (nothing
// registered it) ends the conversion without a line.

#include "Support.h"

#include "Core/Script/LogLines.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using yq::YQAny;

class FromLuaLog : public yqtest::LuaValuesTest {};

TEST_F(FromLuaLog, FailedConversionsSayWhy) {
    // An id below 1300 that nothing registered: its record has no name and no operations.
    std::uint16_t unregistered = 0;
    for (std::uint16_t id = 1299; id > 0; --id) {
        if (!yq::YQTypeGetInfoOf(&id)->IsRegistered()) {
            unregistered = id;
            break;
        }
    }
    ASSERT_NE(unregistered, 0);
    const std::string marked = "setmetatable({}, {yqtype = " + std::to_string(unregistered) + "})";

    const struct {
        std::string value;
        const char* line; // the error line the failure logs; null: none
    } cases[] = {
        {"print", "Cannot determine YQType from Lua object"},
        {marked, nullptr},
        {"setmetatable({}, {yqtype = 5})", "Error converting Lua object to YQAny of type int32"},
        {"setmetatable({}, {yqtype = 1300 + 65536})", nullptr}, // low 16 bits: 1300, past the registry
    };
    for (const auto& c : cases) {
        scripttest::LogLines log;
        YQAny v;
        v.SetInt32(9);
        EXPECT_FALSE(YQAny::FromSolObject(v, Eval(c.value))) << c.value;
        EXPECT_EQ(v.As<int32_t>(), 9) << c.value;
        if (c.line != nullptr)
            EXPECT_EQ(log.CountContaining(c.line), 1) << c.value;
        else
            EXPECT_EQ(log.CountContaining("Error converting Lua object"), 0) << c.value;
    }
}

} // namespace
