// Typed reads and writes of YQAny values and settings, and enum names.

#include "TestSupport.h"

#include "Core/CoreEnums.h"
#include "Core/CoreTypes.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Studio/App/Studio.h"
#include "Studio/App/TypedValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace yq::test {
namespace {

using namespace yq::studio;

// Checks that a YQAny gives its value back only through reads that suit its stored type, and that
// ConfigMapBasic applies the same strictness to settings. The two differ on a mismatch: a direct
// YQAny read throws, while a settings read returns the caller's default. Most cases build a value
// with Make, then read it back or pass the read to ExpectThrowText. The suite registers the types
// once before its first test, since the type ids used below depend on that registry. The last test
// covers enum names and ids.
class TypedValuesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTypesOnce(); }
};

// Name T explicitly where the stored type matters: Make<std::uint8_t>(255) stores a uint8, while a
// bare 255 would deduce int.
template <class T>
YQAny Make(T v) {
    YQAny a;
    a.Set<T>(v);
    return a;
}

// Compares the whole message, so "Type mismatch" does not pass for "Type mismatch - no value". An
// exception not derived from std::runtime_error escapes to gtest and fails the test there.
void ExpectThrowText(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected '" << text << "'";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST_F(TypedValuesTest, IntegerReadsExtendBySignAndKeepUnsignedBits) {
    EXPECT_EQ(Make<std::uint8_t>(255).GetAsInt(), 255);
    EXPECT_EQ(Make<std::int8_t>(-1).GetAsInt(), -1);
    // The 64 bits are kept and reread as signed: 2^63 + 1 becomes -2^63 + 1, which is min() + 1.
    EXPECT_EQ(Make<std::uint64_t>(0x8000000000000001ull).GetAsInt(), std::numeric_limits<std::int64_t>::min() + 1);
    ExpectThrowText([] { (void)Make<float>(1.5f).GetAsInt(); }, "Type mismatch");
}

TEST_F(TypedValuesTest, DoubleReadsWidenFloatExactlyAndRefuseIntegers) {
    // 0.1f widened is about 0.1000000015, not 0.1, so the expected value has to go through float
    // too.
    EXPECT_EQ(Make<float>(0.1f).GetAsDouble(), double(0.1f));
    EXPECT_EQ(Make<double>(0.1).GetAsDouble(), 0.1);
    ExpectThrowText([] { (void)Make<std::int32_t>(3).GetAsDouble(); }, "Type mismatch");
    ExpectThrowText([] { (void)YQAny().GetAsDouble(); }, "Type mismatch - no value");
}

TEST_F(TypedValuesTest, BoolReadIsWritableAndEmptyIsAMismatch) {
    YQAny flag = Make<bool>(false);
    // GetAsBool hands out a reference into the any, so the assignment changes the stored flag.
    flag.GetAsBool() = true;
    EXPECT_TRUE(flag.GetBool());
    ExpectThrowText([] { YQAny empty; (void)empty.GetAsBool(); }, "Type mismatch");
    ExpectThrowText([] { YQAny one = Make<std::int32_t>(1); (void)one.GetAsBool(); }, "Type mismatch");
}

TEST_F(TypedValuesTest, RawSettersStoreBytesUnderTheGivenType) {
    const TVector2<float> v{1.5f, -2.0f};
    YQAny a = Make<std::int32_t>(9);
    // The vector's two 4-byte floats fill the 8 bytes; the id, not the setter's name, decides how
    // they are read back.
    a.SetInt64(&v, 105);
    ASSERT_EQ(a.GetTypeId(), 105);
    EXPECT_EQ(a.As<TVector2<float>>().x, 1.5f);
    EXPECT_EQ(a.As<TVector2<float>>().y, -2.0f);

    const std::int32_t i = -7;
    a.SetInt32(&i, 5);
    EXPECT_EQ(a.GetAsInt(), -7);

    const bool b = true;
    a.SetBool(&b, 11);
    EXPECT_TRUE(a.GetBool());

    // Outside the registry, or a type whose values live on the heap: empty.
    a.SetInt32(&i, 1300);
    // The any held a bool until this call, so a refused id also drops the old value.
    EXPECT_FALSE(a.HasValue());
    EXPECT_EQ(a.GetTypeId(), 0);
    const TVector3<float> v3{1, 2, 3};
    a.SetInt64(&v3, 109);
    EXPECT_FALSE(a.HasValue());
}

TEST_F(TypedValuesTest, SettingsReadsAcceptOnlyTheirTypes) {
    ConfigMapBasic map;
    YQAny u8 = Make<std::uint8_t>(2);
    map.SetValue("Renderer/VSyncMode", u8);
    EXPECT_EQ(map.Get<int>("Renderer/VSyncMode", 7), 2);
    map.SetValue("Renderer/VSyncMode", Make<float>(2.0f));
    // The default 7 differs from the stored 2.0, so a silent float-to-int conversion would show.
    EXPECT_EQ(map.Get<int>("Renderer/VSyncMode", 7), 7);

    map.SetInt("UI/AdaptiveScale", 1);
    // With false as the default, an integer 1 taken for true would fail here.
    EXPECT_FALSE(map.Get<bool>("UI/AdaptiveScale", false));

    map.SetValue("Camera/Position", Make(TVector3<float>{1, 2, 3}));
    const TVector3<float> pos = map.Get("Camera/Position", TVector3<float>{9, 9, 9});
    EXPECT_EQ(pos.x, 1.0f);
    EXPECT_EQ(pos.z, 3.0f);
    // A Vec2f under a Vec3f read, and a missing key, give the default.
    map.SetValue("Camera/Rotation", Make(TVector2<float>{1, 2}));
    EXPECT_EQ(map.Get("Camera/Rotation", TVector3<float>{4, 5, 6}).y, 5.0f);
    EXPECT_EQ(map.Get("Missing", TVector2<float>{4, 5}).x, 4.0f);
    // A double read takes a float widened or a double, nothing else.
    map.SetValue("Renderer/MobileScenePixelBudget", Make<float>(0.1f));
    EXPECT_EQ(map.Get("Renderer/MobileScenePixelBudget", 2.0), double(0.1f));
    map.SetValue("Renderer/MobileScenePixelBudget", Make<double>(0.1));
    EXPECT_EQ(map.Get("Renderer/MobileScenePixelBudget", 2.0), 0.1);
    map.SetInt("Renderer/MobileScenePixelBudget", 3);
    EXPECT_EQ(map.Get("Renderer/MobileScenePixelBudget", 2.0), 2.0);
}

TEST_F(TypedValuesTest, SettingsWritesReplaceValueAndType) {
    ConfigMapBasic map;
    map.Set("Renderer/ViewportScale", TVector2<float>{0.5f, 0.75f});
    EXPECT_EQ(map.Get("Renderer/ViewportScale", TVector2<float>{}).y, 0.75f);
    map.Set("Renderer/ViewportScale", true);
    EXPECT_TRUE(map.Get<bool>("Renderer/ViewportScale", false));
    // The bool replaced the vector under the same key, so x is the default's 3, not the earlier
    // 0.5.
    EXPECT_EQ(map.Get("Renderer/ViewportScale", TVector2<float>{3, 3}).x, 3.0f);
}

TEST_F(TypedValuesTest, EnumNamesAndIds) {
    EXPECT_EQ(YQTypeEnumToName(System::Windows), "Windows");
    EXPECT_EQ(YQTypeEnumToName(System::Linux), "Linux");
    EXPECT_EQ(YQTypeEnumToName(static_cast<System>(99)), "");
    EXPECT_EQ(YQTypeEnumToName(CoreMessageLevel::Debug), "Debug");
    EXPECT_EQ(YQTypeIdOf<CoreMessageLevel>(), 207);
    EXPECT_EQ(YQTypeIdOf<System>(), 202);

    CoreMessageLevel level = CoreMessageLevel::Info;
    YQTypeStringToEnum(level, "Debug");
    EXPECT_EQ(level, CoreMessageLevel::Debug);
    // Reset first, because the match above left Debug: only then does an unchanged Info prove that
    // "debug" matched nothing.
    level = CoreMessageLevel::Info;
    YQTypeStringToEnum(level, "debug");
    EXPECT_EQ(level, CoreMessageLevel::Info);
}

} // namespace
} // namespace yq::test
