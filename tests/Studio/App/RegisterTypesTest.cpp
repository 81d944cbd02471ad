// The program's type registration: its enum types by name and value.

#include "TestSupport.h"

#include "Core/YQType.h"
#include "Render/RenderEnums.h"
#include "Studio/App/RegisterTypes.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {

using render::BackendType;

TEST(RegisterTypes, BackendTypeIsEnum1022) {
    studio::RegisterTypes();
    studio::RegisterTypes(); // once per process: a later call changes nothing
    EXPECT_EQ(YQTypeOf<BackendType>(), 1022);
    EXPECT_STREQ(YQTypeGetName(1022), "BackendType");
    struct Case {
        const char* name;
        BackendType value;
    };
    for (const Case c : {Case{"Unknown", BackendType::None}, Case{"Null", BackendType::Null},
                         Case{"D3D", BackendType::D3D}, Case{"GL", BackendType::GL},
                         Case{"Vulkan", BackendType::Vulkan}}) {
        BackendType v = BackendType::GL;
        EXPECT_TRUE(YQTypeStringToEnum(v, c.name)) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
        EXPECT_EQ(YQTypeEnumToString(c.value), c.name);
    }
    LogCapture capture;
    BackendType kept = BackendType::D3D;
    EXPECT_FALSE(YQTypeStringToEnum(kept, "gl")); // names are exact
    EXPECT_EQ(kept, BackendType::D3D);
    EXPECT_EQ(CountRecords(capture.Records(), "YQTypeStringToEnum: Enum value not found. Enum: BackendType, Value: gl"),
              1);
}

} // namespace
} // namespace yq::test
