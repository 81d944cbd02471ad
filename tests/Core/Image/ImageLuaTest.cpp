// The Lua class Image and the Image type record: no constructor, the identity marks
// on the class, values pushed as shared objects, memory usage from the levels.

#include "Core/Image/Image.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/Script.h"
#include "Core/ScriptValues/Support.h"
#include "Core/YQAny.h"

#include <memory>

namespace {

class ImageLuaTest : public yqtest::LuaValuesTest {};

TEST_F(ImageLuaTest, ClassIsMarkedAndNotConstructible) {
    yq::Image::LuaReg(L);
    // Run returns the Lua error text, so an empty string means the assertions held. 130 is the
    // type number that YQAny::Init takes further down.
    EXPECT_EQ(Run("assert(Image.yqtype == 130 and Image.yqtypestr == 'Image')"), "");
    EXPECT_NE(Run("Image.new()").find("sol: cannot call this constructor (tagged as non-constructible)"),
              std::string::npos);
    try {
        yq::Image::LuaReg(L);
        // Reached only if nothing was thrown. A state accepts the class once, so every test here
        // registers it in a state that does not have it yet.
        ADD_FAILURE() << "a second registration in one state";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: Image");
    }
}

TEST_F(ImageLuaTest, ValuesArePushedAsSharedImages) {
    yq::Image::LuaReg(L);
    auto img = std::make_shared<yq::Image>(yq::ImageSize{4, 4}, yq::PixelFormat::RGBA8888);
    yq::YQAny value;
    value.SetShared(img);
    ASSERT_TRUE(value.HasValue());
    // One level of 4 * 4 pixels at 4 bytes each.
    EXPECT_EQ(value.GetMemoryUsage(), 64);

    const yq::lua::LuaRef ref = value.PushToLua(L);
    ref.Push(L);
    lua_setglobal(L, "img");
    EXPECT_EQ(Run("assert(getmetatable(img).yqtype == 130)"), "");
    // The three owners are img, value and the Lua object. ref and the global name the same Lua
    // object and add no share.
    EXPECT_EQ(img.use_count(), 3) << "the script holds a share";

    yq::YQAny empty;
    // A null pointer becomes nil in Lua, not an Image object around nothing, and counts as 0
    // bytes.
    empty.SetShared(std::shared_ptr<yq::Image>());
    empty.PushToLua(L).Push(L);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    lua_pop(L, 1);
    EXPECT_EQ(empty.GetMemoryUsage(), 0);

    yq::YQAny made;
    EXPECT_FALSE(made.Init(130)) << "images are made by their owners only";
}

TEST_F(ImageLuaTest, ProgramRegistrationMakesAnUnconstructibleDocumentedClass) {
    // The state as the program fills it: the core registration pass, not the class's
    // own registration called alone.
    yq::LuaDocClass::LuaDocBegin();
    yq::LuaReg_Core(L, false);
    // The name may sit on the class table or on its metatable, so either place is accepted.
    EXPECT_EQ(Run("local mt = getmetatable(Image) or Image\n"
                  "assert(Image.yqtype == 130, 'yqtype')\n"
                  "assert(Image.yqtypestr == 'Image', 'yqtypestr')\n"
                  "assert(Image.__name == 'Image' or mt.__name == 'Image', '__name')"),
              "");
    EXPECT_NE(Run("local x = Image.new()").find("sol: cannot call this constructor (tagged as non-constructible)"),
              std::string::npos);
    const yq::LuaDocClass* doc = nullptr;
    for (const yq::LuaDocClass& r : yq::LuaDocClass::Records())
        if (r.name == "Image")
            doc = &r;
    // ASSERT, because the checks below dereference the record.
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->onServer);
    EXPECT_TRUE(doc->onClient);
    EXPECT_FALSE(doc->isDeprecated);
    EXPECT_TRUE(doc->properties.empty());
    EXPECT_TRUE(doc->functions.empty());
    EXPECT_TRUE(doc->constructors.empty());
    EXPECT_TRUE(doc->operators.empty());
}

} // namespace
