// Materials: run-time properties against file uniforms, the effect's defaults and
// its error, texture pairs, the keyed form, and the Lua class with its overloads,
// argument errors and protected metatable.

#include "ResourceTestSupport.h"

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/XNode.h"

#include <lua.hpp>

namespace yq::render::test {
namespace {

// Exercises a Material in three ways: straight from C++, through a saved and reloaded keyed file,
// and from Lua chunks. The fixture builds the material inside a YQAny and keeps a second shared
// pointer to it, so a change made through the pointer is what the saved file and the Lua global
// show. The base fixture registers the types and attaches the Null back end first, because
// creating the value needs its type registered. The Lua fixture adds an interpreter on top; its
// tests write on one side and mostly check on the other.
class MaterialTest : public NullContextTest {
protected:
    // Must stay declared before m: members initialise in declaration order, and m's initialiser
    // fills this value.
    YQAny value;
    std::shared_ptr<Material> m = MakeValue<Material>(value, kMaterialType);
};

// The steps build on each other: the effect is attached last, because the logged link error is
// only expected while there is none.
TEST_F(MaterialTest, PropertiesUniformsAndTheEffectsDefaults) {
    m->name = "rock";
    m->SetUniformValue("tint", TVector3<float>{1, 2, 3});
    m->SetUniformValue("glow", TVector4<float>{1, 2, 3, 4});
    m->SetUniformValue("count", TVector3<std::int32_t>{1, 2, 3});

    // Getters read the file's uniforms only.
    EXPECT_EQ(m->GetPropertyVec3("tint"), (TVector3<float>{1, 2, 3}));
    EXPECT_EQ(m->GetPropertyVec4("glow"), (TVector4<float>{1, 2, 3, 4}));
    m->SetPropertyVec3("speed", {5, 6, 7});
    // "speed" exists only as a property, so the getter finds no uniform and answers zeros instead
    // of throwing.
    EXPECT_EQ(m->GetPropertyVec3("speed"), (TVector3<float>{0, 0, 0})) << "setters write properties";
    struct Mismatch {
        const char* key;
        bool vec4;
        const char* text;
    };
    // A uniform that is present but holds no value throws with its own text, unlike an absent
    // name, which reads as zeros.
    m->SetUniform("empty", YQAny());
    for (const Mismatch& c : {Mismatch{"count", false, "Type mismatch"}, Mismatch{"tint", true, "Type mismatch"},
                              Mismatch{"empty", false, "Type mismatch - no value"}}) {
        try {
            // Both branches are cast to void because the getters return different types, which the
            // conditional operator could not combine.
            c.vec4 ? (void)m->GetPropertyVec4(c.key) : (void)m->GetPropertyVec3(c.key);
            ADD_FAILURE() << c.key;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.key;
        }
    }

    // Without an effect: properties are found, other names report the link once per look.
    ASSERT_NE(m->FindProperty("speed"), nullptr);
    EXPECT_EQ(m->FindProperty("missing"), nullptr);
    // The material's name follows "link" with no separator, which is why the name "rock" is set at
    // the start.
    EXPECT_TRUE(log.Contains("error|AssetsReworkError: material has invalid effect asset linkrock")) << log.Text();
    EXPECT_TRUE(m->HasProperty("tint")) << "uniforms count";
    EXPECT_TRUE(m->HasProperty("speed"));
    EXPECT_FALSE(m->HasProperty("missing"));

    // With an effect, its defaults answer what the material lacks.
    auto effectAsset = MemoryAsset(kEffectType);
    // The effect lives in the asset's value, so effectAsset has to outlive the lookups below.
    auto effect = MakeValue<Effect>(effectAsset->value, kEffectType);
    effect->defaultConstants["roughness"] = 0.5f;
    m->effect = AssetLink(effectAsset);
    EXPECT_EQ(m->GetEffect(), effect.get());
    EXPECT_TRUE(m->HasProperty("roughness"));
    ASSERT_NE(m->FindProperty("roughness"), nullptr);
    EXPECT_EQ(std::get<float>(*m->FindProperty("roughness")), 0.5f);
}

TEST_F(MaterialTest, BuiltInMaterialsByTheirId) {
    // The id prints as its two 64-bit halves, each padded to 16 hex digits, so the second half, 1,
    // ends the text after fifteen zeros.
    const Guid id(0x0123456789abcdefull, 0x1ull);
    EXPECT_EQ(GetMaterialAsset(id), nullptr);
    EXPECT_TRUE(log.Contains("error|AssetsReworkError: GetMaterialAsset: no asset with built-in material id "
                             "0123456789abcdef0000000000000001"))
        << log.Text();
}

TEST_F(MaterialTest, SettingReplacesOrOverwritesTheAlternative) {
    m->SetPropertyVec3("c", {1, 1, 1});
    const UniformValue* v = &m->Properties().at("c");
    m->SetPropertyVec3("c", {2, 2, 2});
    // An equal address shows the entry was overwritten where it stood. The next call changes the
    // alternative under the same key, from index 2 (Vec3) to 3 (Vec4).
    EXPECT_EQ(&m->Properties().at("c"), v);
    EXPECT_EQ(std::get<TVector3<float>>(*v), (TVector3<float>{2, 2, 2}));
    m->SetPropertyVec4("c", {1, 2, 3, 4});
    EXPECT_EQ(m->Properties().at("c").index(), 3u);
    m->SetProperty("c", UniformValue(std::in_place_index<13>));
    EXPECT_EQ(m->Properties().at("c").index(), 13u);
    // A null texture does not remove the entry: the key stays and holds alternative 26.
    m->SetTexture("c", nullptr);
    EXPECT_EQ(m->Properties().at("c").index(), 26u);

    // The same pair again takes no new references.
    Sampler s;
    ASSERT_TRUE(s.InitSamplerResource());
    Texture t("t", SamplerParams{}, ResourceUsage::Static, Filled(2, 2, PixelFormat::RGBA8888, 1), true, false);
    m->SetTextureResources("pair", t.resource, s.resource);
    const auto* pair = std::get_if<TextureResourcePair>(&m->Properties().at("pair"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->texture.GetId(), t.resource.GetId());
    const ResourceHandle* before = &pair->sampler;
    m->SetTextureResources("pair", t.resource, s.resource);
    EXPECT_EQ(&std::get<TextureResourcePair>(m->Properties().at("pair")).sampler, before);
}

TEST_F(MaterialTest, KeyedFormKeepsEffectAndUniformsAndDropsProperties) {
    const Guid effectId = Guid::Generate();
    m->effect.id = effectId;
    m->SetUniformValue("tint", TVector3<float>{1, 2, 3});
    AssetLink link;
    link.id = Guid::Generate();
    link.assetType = 130;
    m->SetUniformValue("map", link);
    // Set so that the empty property map after loading proves something: without it the map would
    // be empty anyway.
    m->SetPropertyVec3("runtime", {1, 1, 1});
    const std::string path = ::testing::TempDir() + "res2_material.yqMaterial";
    ASSERT_TRUE(value.SaveXMLFile(path));
    std::string text;
    ASSERT_TRUE(Assets::ReadTextFile(path, text));
    YQAny read;
    ASSERT_TRUE(read.LoadXMLFile(text, path));
    // The heap pointer addresses a shared_ptr<void> held by the value. The copy shares ownership,
    // but the cast checks no type, so the value must really hold a Material.
    auto back = std::static_pointer_cast<Material>(*static_cast<const std::shared_ptr<void>*>(read.GetHeapPtr()));
    EXPECT_EQ(back->effect.id, effectId);
    EXPECT_EQ(back->GetPropertyVec3("tint"), (TVector3<float>{1, 2, 3}));
    EXPECT_TRUE(back->Properties().empty());
    AssetLinkSet links;
    read.CollectAssetLinks(links);
    EXPECT_TRUE(links.Contains(effectId));
    EXPECT_TRUE(links.Contains(link.id));

    // A repeated key keeps the later value; an element without "key" is stored under "".
    YQAny dup;
    ASSERT_TRUE(dup.LoadXMLFile(R"(<korvane type="Material"><uniforms>
        <p><key>k</key><val type="Vec3f"><x>1</x><y>1</y><z>1</z></val></p>
        <p><key>k</key><val type="Vec3f"><x>2</x><y>2</y><z>2</z></val></p>
        <q><val type="Vec3f"><x>3</x><y>3</y><z>3</z></val></q></uniforms></korvane>)",
                                "d.yqMaterial"));
    auto d = std::static_pointer_cast<Material>(*static_cast<const std::shared_ptr<void>*>(dup.GetHeapPtr()));
    // Three elements give two entries: the second "k" replaces the first, and the <q> element is
    // read like the <p> ones.
    ASSERT_EQ(d->Uniforms().size(), 2u);
    EXPECT_EQ(d->GetPropertyVec3("k"), (TVector3<float>{2, 2, 2}));
    EXPECT_EQ(d->GetPropertyVec3(""), (TVector3<float>{3, 3, 3}));
}

class MaterialLuaTest : public MaterialTest {
protected:
    MaterialLuaTest() {
        L = state.Get();
        luaL_openlibs(L);
        LuaReg_Core(L, false);
        Material::LuaReg(L);
        lua::LuaRef pushed = value.PushToLua(L);
        pushed.Push(L);
        lua_setglobal(L, "m");
    }
    // Returns "" on success, otherwise the error text. A chunk that fails to load is never called;
    // either failure leaves one error object on the stack, copied before the pop because Lua's
    // pointer may not outlive it. The "=chunk" name makes messages start with "chunk:1:".
    std::string Run(const std::string& code) {
        if (luaL_loadbuffer(L, code.data(), code.size(), "=chunk") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-text error)";
            lua_pop(L, 1);
            return e;
        }
        return "";
    }
    // Destroyed before the base fixture's members, so the interpreter closes while the material it
    // refers to still exists.
    lua::OwnedState state;
    lua_State* L = nullptr;
};

TEST_F(MaterialLuaTest, SixMethodsWithTheirOverloads) {
    m->SetUniformValue("tint", TVector3<float>{1, 2, 3});
    EXPECT_EQ(Run(R"(
        assert(m:HasProperty('tint') and not m:HasProperty('nope'))
        local v = m:GetPropertyVec3('tint'); assert(v.x == 1 and v.y == 2 and v.z == 3)
        local z = m:GetPropertyVec4('nope'); assert(z.x == 0 and z.w == 0)
        m:SetPropertyVec3('a', Vec4(1, 2, 3, 4))
        m:SetPropertyVec4('b', Vec4(1, 2, 3, 4))
        m:SetProperty('c', Vec4(5, 6, 7, 8))
        m:SetProperty('d', Vec3(5, 6, 7))
        assert(getmetatable(m).yqtype == 902 and getmetatable(m).yqtypestr == 'Material')
    )"),
              "");
    EXPECT_EQ(m->Properties().at("a").index(), 2u) << "a Vec4 passed as Vec3 keeps x, y, z";
    EXPECT_EQ(std::get<TVector3<float>>(m->Properties().at("a")), (TVector3<float>{1, 2, 3}));
    EXPECT_EQ(m->Properties().at("b").index(), 3u);
    // std::get throws on another alternative, so these two lines also prove which SetProperty
    // overload Lua chose.
    EXPECT_EQ(std::get<TVector4<float>>(m->Properties().at("c")), (TVector4<float>{5, 6, 7, 8}));
    EXPECT_EQ(std::get<TVector3<float>>(m->Properties().at("d")), (TVector3<float>{5, 6, 7}));
}

TEST_F(MaterialLuaTest, ErrorsSetNothing) {
    m->SetUniformValue("count", TVector3<std::int32_t>{1, 2, 3});
    struct Case {
        const char* code;
        const char* text;
    };
    // Each text is only a fragment to find. The empty one matches any message, so for setmetatable
    // the check is just that an error occurs. The dot call passes the name where self belongs, and
    // the 'count' case shows a C++ exception arriving as a Lua error.
    const Case cases[] = {
        {"m:SetProperty('x')", "chunk:1: sol: no matching function call takes this number of arguments and the "
                               "specified types"},
        {"m:SetProperty('x', 5)", "chunk:1: sol: no matching function call"},
        {"m:SetProperty('x', Vec3(1, 2, 3), 4)", "sol: no matching function call"},
        {"m:SetPropertyVec3('x', 5)", "expected Vec3, Vec4 or Color"},
        {"m:SetPropertyVec3('x', 5)", "')"},
        {"m.SetPropertyVec3('x', Vec3(1, 2, 3))", "self"},
        {"m:GetPropertyVec3('count')", "Type mismatch"},
        {"Material.new()", "sol: cannot call this constructor (tagged as non-constructible)"},
        {"setmetatable(m, {})", ""},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.code);
        EXPECT_NE(error, "") << c.code;
        EXPECT_NE(error.find(c.text), std::string::npos) << c.code << " -> " << error;
    }
    EXPECT_TRUE(m->Properties().empty());
}

TEST_F(MaterialLuaTest, DocumentationRecord) {
    const LuaDocClass* doc = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == "Material")
            doc = &r;
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> names;
    for (const LuaDocFunction& f : doc->functions)
        names.push_back(f.name);
    // Compared in recorded order, so this has to come before names is sorted below.
    EXPECT_EQ(names, (std::vector<std::string>{"HasProperty", "GetPropertyVec3", "SetPropertyVec3", "GetPropertyVec4",
                                               "SetPropertyVec4", "SetProperty"}));
    // Both SetProperty overloads share one record, with the argument types joined as "Vec3 |
    // Vec4".
    EXPECT_EQ(doc->functions.back().params, (std::vector<std::string>{"name : string", "vec : Vec3 | Vec4"}));
    EXPECT_TRUE(doc->properties.empty());
    // The class binds exactly what the record lists.
    lua_getglobal(L, "Material");
    std::vector<std::string> members, props;
    ASSERT_TRUE(lua::ClassMemberNames(L, -1, members, props, nullptr));
    lua_pop(L, 1);
    // The record does not list "new", so it is dropped before comparing; both lists are then
    // sorted so that only the names count, not their order.
    std::erase(members, std::string("new"));
    std::sort(members.begin(), members.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(members, names);
    EXPECT_TRUE(props.empty());
}

} // namespace
} // namespace yq::render::test
