// The rendering, sky and window entries of the "Client" Lua class, called from Lua:
// what each good call hands the studio rendering, the shell and the client scene, and
// the errors of bad arguments (wrong types, NaN, invented lengths, raising metatables).

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"
#include "Studio/Client/ClientLuaEntries.h"

#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Scene/Scene.h"
#include "Render/Effect.h"
#include "Render/RenderStats.h"
#include "Render/ShaderErrorLog.h"
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/ScreenEffects.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace yq::studio {
namespace {

// An empty part is found in any text, so the error cases pair this search with a separate check
// that an error was raised at all.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Lua state with the math classes and the client class, the client as "client", and
// the studio rendering's objects made without a renderer (they queue, never draw).
class ClientRenderLuaTest : public ::testing::Test {
protected:
    // Sets the shell first, then makes the client, then a Lua state in which scripts can build
    // Vec3, Vec4, Color and Quat arguments and reach the client by a global name. The shell's
    // functions record what they receive in the fixture's fields, so a test reads those fields
    // after running a script.
    ClientRenderLuaTest() {
        client_test::EnsureClientTypes(false);
        ClientShell shell;
        shell.fadeRendering = [this](std::int32_t op, std::int32_t type, float seconds) {
            fades_.emplace_back(op, type, seconds);
        };
        // Getter and setter share background_, so a colour set from Lua can be read back from Lua
        // and compared with the stored bytes in between.
        shell.getBackgroundColor = [this] { return background_; };
        shell.setBackgroundColor = [this](const std::array<std::uint8_t, 4>& c) { background_ = c; };
        shell.setEffectColor = [this](bool outline, const std::array<float, 4>& c) {
            effectColors_.emplace_back(outline, c);
        };
        Client::SetShell(shell);
        client_ = std::make_unique<Client>();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        RegisterClientLuaClass(L_, true);
        // client_ stays the owner and the state gets a raw pointer. The state must therefore be
        // closed before client_ is reset or replaced, as the destructor and the sky look test do.
        lua::Push(L_, client_.get());
        lua_setglobal(L_, "client");
        const CommandLine cl("", "prog");
        GetSceneRendering().Init(nullptr, nullptr, cl);
    }
    // The order matters: the Lua state goes before the client its global points to. The shell is
    // then replaced by an empty one, because its functions capture this and the shell is held
    // outside the fixture.
    ~ClientRenderLuaTest() override {
        GetSceneRendering().Deinit();
        lua_close(L_);
        client_.reset();
        Client::SetShell({});
        // The count is process-wide state. The channel test leaves it at 1, which later tests in
        // the same process would otherwise start from.
        ChannelCount() = 0;
    }
    // Empty on success, else the error text.
    std::string Run(const std::string& code) {
        // The stack height is noted here and restored at the end, so a failed chunk's error value
        // does not pile up over the many calls a test makes.
        const int top = lua_gettop(L_);
        std::string error;
        // If loading fails, the call is skipped and the syntax error is already on top of the
        // stack; if the call fails, its error takes the same place. One read from the top serves
        // both. Mode "t" accepts source text only, not precompiled chunks.
        if (luaL_loadbufferx(L_, code.data(), code.size(), "=test", "t") != LUA_OK ||
            lua_pcall(L_, 0, 0, 0) != LUA_OK) {
            // lua_tostring gives null for an error value that is neither a string nor a number,
            // such as a table. The text is copied into error before the stack is cut back, since
            // the pointer is only good while the value is still there.
            const char* text = lua_tostring(L_, -1);
            error = text ? text : "(error value is not a text)";
            // An empty error text would look like success to the callers, so it is given words of
            // its own.
            if (error.empty())
                error = "(empty error)";
        }
        lua_settop(L_, top);
        return error;
    }
    // Runs bad calls: each must raise an error containing its part.
    struct Bad {
        const char* code;
        const char* error;
    };
    // Uses EXPECT and not ASSERT, so one wrong case is reported with its source and the rest still
    // run. The cases share the fixture's Lua state, and whatever an earlier statement queued or
    // recorded is still there while they run.
    void ExpectErrors(std::initializer_list<Bad> cases) {
        for (const Bad& c : cases) {
            const std::string error = Run(c.code);
            EXPECT_FALSE(error.empty()) << c.code;
            EXPECT_TRUE(Contains(error, c.error)) << c.code << " -> " << error;
        }
    }

    std::unique_ptr<Client> client_;
    lua_State* L_ = nullptr;
    // Operation, fade type and seconds of each fade that reached the shell, in call order.
    std::vector<std::tuple<std::int32_t, std::int32_t, float>> fades_;
    // The flag is true for the outline colour and false for the highlight colour.
    std::vector<std::pair<bool, std::array<float, 4>>> effectColors_;
    // RGBA bytes, opaque black until a script sets another colour.
    std::array<std::uint8_t, 4> background_{0, 0, 0, 255};
};

// Raised when no overload fits the arguments. SetScreenColor answers with it for a wrong count, a
// wrong type and a call made with a dot, where the colour lands in the place of self.
constexpr const char* kNoMatch = "sol: no matching function call takes this number of arguments and the specified types";
// Raised where an integer is expected and the number has a fraction, such as 1.5 or 2.5.
constexpr const char* kInteger = "not a numeric type that fits exactly an integer";

TEST_F(ClientRenderLuaTest, ScreenColourFadesAndEffectColours) {
    SceneRendering& sr = GetSceneRendering();
    // Stops here if either effect was not made, since the lines below dereference the screen
    // colour effect.
    ASSERT_TRUE(sr.screenColorEffect && sr.outlineEffect);
    // One form: one frame; two forms: kept. The effect stores 1 - alpha.
    ASSERT_EQ(Run("client:SetScreenColor(Color(1, 0, 0, 0.25))"), "");
    // Alpha 0.25 is stored as 1 - 0.25 = 0.75, while the three colour channels pass unchanged.
    EXPECT_EQ(sr.screenColorEffect->requestedColor, (std::array<float, 4>{1, 0, 0, 0.75f}));
    EXPECT_TRUE(sr.screenColorEffect->pending);
    EXPECT_FALSE(sr.screenColorEffect->keep);
    // A Vec3 has no alpha and counts as fully opaque: 1 - 1 leaves 0 in the last place.
    ASSERT_EQ(Run("client:SetScreenColor(Vec3(0, 1, 0), true)"), "");
    EXPECT_EQ(sr.screenColorEffect->requestedColor, (std::array<float, 4>{0, 1, 0, 0}));
    EXPECT_TRUE(sr.screenColorEffect->keep);

    // The effect colours go to the shell's outline helpers.
    ASSERT_EQ(Run("client:SetOutlineColor(Vec4(1, 2, 3, 4)) client:SetHighlightColor(Color(0.5, 0.5, 0.5, 1))"), "");
    using EffectColor = std::pair<bool, std::array<float, 4>>;
    // The values 2, 3 and 4 arrive as given: finite colours above 1 are not clamped on the way to
    // the shell.
    EXPECT_EQ(effectColors_, (std::vector<EffectColor>{{true, {1, 2, 3, 4}}, {false, {0.5f, 0.5f, 0.5f, 1}}}));

    ASSERT_EQ(Run("client:EnableRenderingWithFadeEffect(1, 2) client:DisableRenderingWithFadeEffect(0, 0.5) "
                  "client:ToggleRenderingWithFadeEffect(2, 1.5)"),
              "");
    using Fade = std::tuple<std::int32_t, std::int32_t, float>;
    // The operation comes from the function called: 0 to enable, 1 to disable, 2 to toggle. The
    // script's first argument becomes the type and its second the seconds, so
    // EnableRenderingWithFadeEffect(1, 2) arrives as 0, 1, 2.0.
    EXPECT_EQ(fades_, (std::vector<Fade>{{0, 1, 2.0f}, {1, 0, 0.5f}, {2, 2, 1.5f}}));

    // Background colour: bytes by x 255 with truncation, low 8 bits kept.
    ASSERT_EQ(Run("client:SetBGColor(Color(1, 0.5, 0, 1))"), "");
    // 0.5 x 255 is 127.5, which truncates to 127; rounding would give 128.
    EXPECT_EQ(background_, (std::array<std::uint8_t, 4>{255, 127, 0, 255}));
    // The byte 127 reads back as 127 / 255, about 0.498 and not the 0.5 that was set, so green is
    // compared with a small tolerance.
    ASSERT_EQ(Run("local c = client:GetBGColor() assert(c.r == 1 and math.abs(c.g - 127 / 255) < 1e-6 and c.b == 0)"),
              "");
    ASSERT_EQ(Run("client:SetBGColor(Vec4(2, 0 / 0, -1, 1e30))"), "");
    // 2 x 255 = 510 is 0x1FE, whose low byte is 254. NaN gives 0, -255 has the low byte 1, and
    // 1e30 ends as 0. Unlike the other colour setters this one raises no error for such numbers.
    EXPECT_EQ(background_, (std::array<std::uint8_t, 4>{254, 0, 1, 0}));

    // In Lua 0 / 0 is NaN and 1 / 0 is infinity, which is how the scripts make non-finite input.
    // The outline colour has no Vec3 form, unlike the screen colour. A table whose __index raises
    // is refused by its type, so the expected text is the type error and not 'boom'.
    ExpectErrors({
        {"client:SetScreenColor(Color(1, 1, 1, 1), 1)", kNoMatch},
        {"client:SetScreenColor()", kNoMatch},
        {"client:SetScreenColor('red')", kNoMatch},
        {"client:SetScreenColor(Vec4(0 / 0, 0, 0, 1))", "color must be finite"},
        {"client.SetScreenColor(Color(1, 1, 1, 1))", kNoMatch},
        {"client:SetOutlineColor(Vec4(1 / 0, 0, 0, 1))", "color must be finite"},
        {"client:SetOutlineColor(Vec3(1, 0, 0))", "expected"},
        {"client:EnableRenderingWithFadeEffect(1.5, 1)", kInteger},
        {"client:DisableRenderingWithFadeEffect(0, 0 / 0)", "duration must be finite"},
        {"client:ToggleRenderingWithFadeEffect(0)", "expected"},
        {"client:SetBGColor(setmetatable({}, {__index = function() error('boom') end}))", "expected"},
    });
    // Three is the number of good fades above, so the refused ones were stopped before the shell's
    // function was called.
    EXPECT_EQ(fades_.size(), 3u) << "no refused fade reaches the shell";
    EXPECT_EQ(effectColors_.size(), 2u) << "no refused colour reaches the shell";
}

TEST_F(ClientRenderLuaTest, SpheresAndBillboardsQueueForOneFrame) {
    SceneRendering& sr = GetSceneRendering();
    ASSERT_TRUE(sr.billboardObject && sr.billboardSphereObject && sr.pointSpriteSphereObject &&
                sr.billboardTextureObject);
    // Billboards are counted from an empty list, so indexes below start at 0. The two sphere
    // objects are instead measured from the counts they hold now, and those old counts are the
    // indexes of the new spheres.
    sr.billboardObject->entries.clear();
    const std::uint64_t spheres = sr.billboardSphereObject->count;
    const std::uint64_t sprites = sr.pointSpriteSphereObject->count;

    ASSERT_EQ(Run("client:DrawBillboardSphere(Vec3(1, 2, 3), 0.5, Vec4(1, 0, 0, 1), true) "
                  "client:DrawPointSpriteSphere(Color(4, 5, 6, 1), 2, Color(0, 1, 0, 1), false)"),
              "");
    // Stops before the arrays are read at an index that would hold no new sphere.
    ASSERT_EQ(sr.billboardSphereObject->count, spheres + 1);
    EXPECT_EQ(sr.billboardSphereObject->spheres[spheres].position[2], 3.0f);
    // A lifetime of 1 is what keeps the sphere for a single frame.
    EXPECT_EQ(sr.billboardSphereObject->lifetimes[spheres], 1);
    ASSERT_EQ(sr.pointSpriteSphereObject->count, sprites + 1);
    // A Color is accepted as a position, with its first three channels read as x, y and z; here 4
    // is x.
    EXPECT_EQ(sr.pointSpriteSphereObject->spheres[sprites].position[0], 4.0f);
    // The script's last argument, false, is stored as the number 0.
    EXPECT_EQ(sr.pointSpriteSphereObject->spheres[sprites].shade, 0u);

    ASSERT_EQ(Run("client:DrawBillboard(3, Vec3(1, 2, 3), 2, Vec4(1, 1, 1, 0.5), 90)"), "");
    ASSERT_EQ(sr.billboardObject->entries.size(), 1u);
    const AtlasBillboard& b = sr.billboardObject->entries[0];
    EXPECT_EQ(b.atlasIndex, 3u);
    // The size is turned into half the diagonal of a square with that side: 2 x 0.5 x 1.41421 =
    // 1.41421.
    EXPECT_NEAR(b.params[0], 2.0f * 0.5f * 1.4142135f, 1e-5f);
    // The angle is in degrees: this value and the next match the sine and cosine of 90 degrees, 1
    // and 0, within the tolerance.
    EXPECT_NEAR(b.params[1], 1.0f, 1e-5f);
    EXPECT_NEAR(b.params[2], 0.0f, 1e-5f);
    EXPECT_EQ(b.color[3], 0.5f);

    // The batch form: every entry checked in turn; an error stops the walk and what
    // was queued before it stays.
    sr.billboardObject->entries.clear();
    ASSERT_EQ(Run("client:DrawBillboards({})"), "");
    EXPECT_TRUE(sr.billboardObject->entries.empty());
    ASSERT_EQ(Run(R"(client:DrawBillboards({
        {texture = 1, position = Vec3(0, 0, 0), size = 1, color = Vec4(1, 1, 1, 1), angle = 0},
        {texture = 2, position = Color(1, 1, 1, 1), size = 3, color = Color(1, 0, 0, 1), angle = 180},
    }))"),
              "");
    ASSERT_EQ(sr.billboardObject->entries.size(), 2u);
    EXPECT_EQ(sr.billboardObject->entries[1].atlasIndex, 2u);
    sr.billboardObject->entries.clear();
    // A valid entry as Lua source, placed before a malformed one to show how far the walk gets,
    // and used again once the objects are gone.
    const std::string good = "{texture = 1, position = Vec3(0, 0, 0), size = 1, color = Vec4(1, 1, 1, 1), angle = 0}";
    // The first entry is queued, then texture = 1.5 raises, which leaves exactly one billboard in
    // the list.
    EXPECT_TRUE(Contains(Run("client:DrawBillboards({" + good + ", {texture = 1.5}})"), kInteger));
    EXPECT_EQ(sr.billboardObject->entries.size(), 1u);
    sr.billboardObject->entries.clear();

    // The batch cases fail at their first entry or before it, and the list was emptied just above,
    // so it must still be empty afterwards. A length of math.maxinteger is refused by an upper
    // limit instead of being walked, and nil is not taken as a boolean or as a texture.
    ExpectErrors({
        {"client:DrawBillboards({{texture = 1, position = 5, size = 1, color = Vec4(), angle = 0}})",
         "expected Vec3, Vec4 or Color"},
        {"client:DrawBillboards({{texture = 1, position = Vec3(), size = 'big', color = Vec4(), angle = 0}})",
         "not a numeric type"},
        {"client:DrawBillboards({{texture = 1, position = Vec3(), size = 1, color = Vec3(), angle = 0}})", "expected"},
        {"client:DrawBillboards({{texture = 1, position = Vec3(), size = 1, color = Vec4(), angle = {}}})",
         "not a numeric type"},
        {"client:DrawBillboards({{texture = -1, position = Vec3(), size = 1, color = Vec4(), angle = 0}})",
         "atlas index"},
        {"client:DrawBillboards({{texture = 1, position = Vec3(0 / 0, 0, 0), size = 1, color = Vec4(), angle = 0}})",
         "pos must be finite"},
        {"client:DrawBillboards({7})", "each entry must be a table"},
        {"client:DrawBillboards(7)", "must be a table"},
        {"client:DrawBillboards()", "must be a table"},
        // Lengths and fields a metatable invents: a bounded walk, the raised error passed on.
        {"client:DrawBillboards(setmetatable({}, {__len = function() return math.maxinteger end}))", "at most"},
        {"client:DrawBillboards(setmetatable({}, {__len = function() return 2.5 end}))", kInteger},
        {"client:DrawBillboards(setmetatable({}, {__len = function() return 1 end, "
         "__index = function() error('raised by __index') end}))",
         "raised by __index"},
        {"client:DrawBillboard(1.5, Vec3(), 1, Vec4(), 0)", kInteger},
        {"client:DrawBillboard(1, Vec3(), 1 / 0, Vec4(), 0)", "size must be finite"},
        {"client:DrawBillboard(1, Vec3(), 1, Vec4(), 0 / 0)", "angle must be finite"},
        {"client:DrawBillboard(1, Vec3(), 1, Vec4())", "expected"},
        {"client:DrawBillboardSphere(Vec3(), 0 / 0, Vec4(), true)", "radius must be finite"},
        {"client:DrawBillboardSphere(Vec3(), 1, Vec4(), nil)", "expected"},
        {"client:DrawPointSpriteSphere(Vec3(math.huge, 0, 0), 1, Vec4(), true)", "pos must be finite"},
        {"client:DrawBillboardTexture(nil, Vec3(), 1, Vec4(), 0)", "expected a"},
        {"client:DrawBillboardTexture(42, Vec3(), 1, Vec4(), 0)", "expected a"},
    });
    EXPECT_TRUE(sr.billboardObject->entries.empty());
    EXPECT_TRUE(sr.billboardTextureObject->entries.empty());

    // A process that never draws a frame does not collect draws for ever.
    sr.billboardObject->entries.assign(kMaxQueuedDrawsPerObject, AtlasBillboard{});
    ASSERT_EQ(Run("client:DrawBillboard(1, Vec3(), 1, Vec4(), 0)"), "");
    EXPECT_EQ(sr.billboardObject->entries.size(), kMaxQueuedDrawsPerObject);
    sr.billboardObject->entries.clear();

    // Without the objects (switched off by their options) the calls do nothing; the
    // batch form reads no entry then, so a malformed one is no error.
    sr.Deinit();
    EXPECT_EQ(Run("client:DrawBillboard(1, Vec3(), 1, Vec4(), 0) client:DrawBillboardSphere(Vec3(), 1, Vec4(), true) "
                  "client:SetScreenColor(Color(1, 1, 1, 1)) client:SetOutlineColor(Vec4()) "
                  "client:DrawBillboards({" + good + ", {texture = 2.5}}) "
                  "client:DrawBillboards(setmetatable({}, {__len = function() error('not read') end}))"),
              "");
    // The check that the argument is a table comes before the check for the drawing objects, while
    // the length and the entries are looked at only after it.
    EXPECT_TRUE(Contains(Run("client:DrawBillboards(7)"), "must be a table")) << "the argument is still checked";
}

TEST_F(ClientRenderLuaTest, ChannelsAndShaderReloads) {
    // Toggling turns any count above 0 into 0, and 0 into 1. Starting from 3 shows that the old
    // count is not remembered: 3, 0, 1.
    ChannelCount() = 3;
    ASSERT_EQ(Run("assert(client:GetRenderChannelsCount() == 3) client:ToggleChannelRendering() "
                  "assert(client:GetRenderChannelsCount() == 0) client:ToggleChannelRendering() "
                  "assert(client:GetRenderChannelsCount() == 1)"),
              "");
    // Lua counts channels from 0 and the stored names count from 1, so channel 2 is kept under
    // "alpha-channel-3".
    YQLog::Get().SetValue("alpha-channel-3", 0.0f);
    // math.maxinteger >> 32 is 2147483647, the largest 32-bit integer, where adding 1 to form the
    // name would overflow. Reading any of these out-of-range channels answers 0 and raises
    // nothing.
    ASSERT_EQ(Run("assert(client:GetRenderChannelOpacity(2) == 0) client:SetRenderChannelOpacity(2, 0.25) "
                  "assert(client:GetRenderChannelOpacity(2) == 0.25) "
                  "assert(client:GetRenderChannelOpacity(math.maxinteger >> 32) == 0) "
                  "assert(client:GetRenderChannelOpacity(-5) == 0) "
                  "assert(client:GetRenderChannelOpacity(math.maxinteger) == 0)"),
              "");
    // The fallback is -1, a value the script did not set, so an entry stored under another name
    // would show up as a failure.
    EXPECT_EQ(YQLog::Get().GetValue("alpha-channel-3", -1.0f), 0.25f);
    // Writing is stricter than reading: a channel outside 0 to 7 raises here, while the getter
    // answers 0. A fractional channel raises in the getter as well.
    ExpectErrors({
        {"client:SetRenderChannelOpacity(8, 1)", "which must be 0 to 7"},
        {"client:SetRenderChannelOpacity(-1, 1)", "which must be 0 to 7"},
        {"client:SetRenderChannelOpacity(2147483647, 1)", "which must be 0 to 7"},
        {"client:SetRenderChannelOpacity(0, 0 / 0)", "value must be finite"},
        {"client:GetRenderChannelOpacity(1.5)", kInteger},
    });

    // Shader errors as the log keeps them, repeats counted.
    render::ShaderErrorLog::Get().Clear();
    ASSERT_EQ(Run("assert(#client:GetShaderErrors() == 0)"), "");
    // The same effect, stage and message twice become one entry with count 2. The entries keep the
    // order in which they were first recorded, Water before Sky.
    render::RecordShaderError("Water", "Fragment", "0(12) : error C0000: syntax error");
    render::RecordShaderError("Water", "Fragment", "0(12) : error C0000: syntax error");
    render::RecordShaderError("Sky", "Link", "no main");
    ASSERT_EQ(Run(R"(
        local e = client:GetShaderErrors()
        assert(#e == 2)
        assert(e[1].effect == 'Water' and e[1].stage == 'Fragment' and e[1].count == 2)
        assert(e[1].message:find('syntax error', 1, true))
        assert(e[2].stage == 'Link' and e[2].count == 1)
    )"),
              "");
    render::ShaderErrorLog::Get().Clear();

    // A later request replaces an earlier deadline.
    ASSERT_EQ(Run("client:RequestReloadShaders()"), "");
    // The reload is due 0.3 seconds after the request. The tolerance of 0.05 covers the time that
    // passes between the script and this line.
    EXPECT_NEAR(client_->GetShaderReloadAt() - GetAppTime(), 0.3, 0.05);
    ASSERT_EQ(Run("client:RequestReloadVArezedShaders()"), "");
    // The second deadline, 0.1 seconds away, is earlier than the pending one of 0.3. That it is
    // read back shows the newest request wins, not the latest time.
    EXPECT_NEAR(client_->GetShaderReloadAt() - GetAppTime(), 0.1, 0.05);
    // The doubled backslash leaves \n for Lua to read, so the text that reaches the client holds a
    // real line break.
    ASSERT_EQ(Run("client:SetVArezedShaderDefines('#undef FOG\\n#define FOG 0')"), "");
    // The text a script sets is the one a voxel effect's source is built with: put in
    // front of the source, whose own definition of the name gives way.
    render::Effect voxel;
    voxel.name = "varezedTerrain";
    // Traced: the option text comes first, then the marker line, then the source without its own
    // "#define FOG 1". Had that line stayed, it would follow the option's definition and define
    // FOG a second time.
    EXPECT_EQ(voxel.BuildShaderSource(0, "#define FOG 1\nvoid main(){}"),
              "#undef FOG\n#define FOG 0\n// Graphics Options override\nvoid main(){}\n");
    render::Effect other;
    other.name = "Sky";
    // An effect of another name gets its source back unchanged, without even the line break that
    // the rewritten source ends with.
    EXPECT_EQ(other.BuildShaderSource(0, "#define FOG 1\nvoid main(){}"), "#define FOG 1\nvoid main(){}");
    ExpectErrors({
        {"client:SetVArezedShaderDefines(string.rep('x', 70000))", "longer than"},
        {"client:SetVArezedShaderDefines(5)", "expected"},
    });
    // Both refused calls left the earlier text in place.
    EXPECT_EQ(render::GetGraphicsOptionDefines(), "#undef FOG\n#define FOG 0");
    // The same text again leaves the pending reload where it was; another text moves it.
    ASSERT_EQ(Run("client:RequestReloadShaders()"), "");
    // Kept as a plain double and compared exactly below, which works because an untouched deadline
    // is the same number and not a recomputed one.
    const double pending = client_->GetShaderReloadAt();
    ASSERT_EQ(Run("client:SetVArezedShaderDefines('#undef FOG\\n#define FOG 0')"), "");
    EXPECT_EQ(client_->GetShaderReloadAt(), pending);
    // The empty text differs from the one in force, so it counts as a change: it removes the
    // override, gives the source its own FOG back and moves the deadline.
    ASSERT_EQ(Run("client:SetVArezedShaderDefines('')"), "");
    EXPECT_EQ(render::GetGraphicsOptionDefines(), "");
    EXPECT_EQ(voxel.BuildShaderSource(0, "#define FOG 1\nvoid main(){}"), "#define FOG 1\nvoid main(){}");
    EXPECT_NE(client_->GetShaderReloadAt(), pending);
    // The option text is process-wide. A failed EXPECT above lets the test run on to here, so
    // other tests still start with no override.
    render::SetGraphicsOptionDefines("");
}

TEST_F(ClientRenderLuaTest, PlayerBubbleShapesInVoxelUnitsUpToEight) {
    // Without the world scene's bubble the calls do nothing.
    ASSERT_EQ(Run("client:ResetPlayerLODPriorityBubble() "
                  "client:AddPlayerLODPriorityBubbleShape(Vec3(), Vec3(0, 1, 0), 1, Vec3(), 1)"),
              "");
    // Stands in for the world scene's bubble. The shell gets a function that captures this local
    // by reference, so the entry is taken out again before the test returns.
    YQRendVolume::PlayerBubbleHolder holder;
    // Starts from a copy of the current shell, so that setting one entry keeps those the fixture
    // installed. The later tests do the same.
    ClientShell shell = Client::Shell();
    shell.playerBubble = [&holder] { return &holder; };
    Client::SetShell(shell);
    // A count that is not 0 beforehand makes the reset visible.
    holder.bubble.count = 3;
    ASSERT_EQ(Run("client:ResetPlayerLODPriorityBubble()"), "");
    EXPECT_EQ(holder.bubble.count, 0);
    holder.flags = 0;
    // The arguments are two end points, a radius, a velocity and a size. From (1, 0, 0) to (1, 2,
    // 0) the direction is (0, 1, 0) and the length 2. Lengths and positions are scaled by 8192:
    // the origin's x is 8192, the length 16384, the radius 4096 and the detail size 32768.
    ASSERT_EQ(Run("client:AddPlayerLODPriorityBubbleShape(Vec3(1, 0, 0), Vec3(1, 2, 0), 0.5, Vec3(3, 0, 0), 4)"), "");
    ASSERT_EQ(holder.bubble.count, 1);
    const auto& shape = holder.bubble.shapes[0];
    EXPECT_EQ(shape.capsule.o.x, 8192.0f);
    EXPECT_EQ(shape.capsule.r.y, 1.0f);
    EXPECT_EQ(shape.capsule.length, 2.0f * 8192.0f);
    EXPECT_EQ(shape.capsule.radius, 0.5f * 8192.0f);
    EXPECT_EQ(shape.velocity.x, 3.0f) << "velocity stays in metres per second";
    EXPECT_EQ(shape.detailSize, 4.0f * 8192.0f);
    // The flags were set to 0 before the call, so bit 0 was raised by adding the shape.
    EXPECT_EQ(holder.flags & 1u, 1u);
    // Coinciding points make a sphere, not a division by zero; the ninth shape is refused.
    ASSERT_EQ(Run("for i = 1, 8 do client:AddPlayerLODPriorityBubbleShape(Vec3(), Vec3(), 1, Vec3(), i) end"), "");
    EXPECT_EQ(holder.bubble.count, 8);
    // Normalising the zero vector between equal points would give NaN; a finite direction shows
    // that this case is handled apart.
    for (int i = 0; i < holder.bubble.count; ++i)
        EXPECT_TRUE(std::isfinite(holder.bubble.shapes[i].capsule.r.y));
    // 3e38 and 1e38 are finite as floats, but multiplied by 8192 they pass the largest float,
    // about 3.4e38, and become infinite. The bubble is full at this point, so the errors also show
    // that arguments are checked before the room left.
    ExpectErrors({
        {"client:AddPlayerLODPriorityBubbleShape(Vec3(0 / 0, 0, 0), Vec3(), 1, Vec3(), 1)", "must be finite"},
        {"client:AddPlayerLODPriorityBubbleShape(Vec3(), Vec3(3e38, 0, 0), 1, Vec3(), 1)", "must be finite"},
        {"client:AddPlayerLODPriorityBubbleShape(Vec3(), Vec3(), 1e38, Vec3(), 1)", "capsuleRadius must be finite"},
        {"client:AddPlayerLODPriorityBubbleShape(Vec3(), Vec3(), 1, Vec3(), 0 / 0)", "size must be finite"},
        {"client:AddPlayerLODPriorityBubbleShape(Vec3(), Vec3(), 1, Vec3())", "expected"},
    });
    ASSERT_EQ(Run("client:ResetPlayerLODPriorityBubble()"), "");
    EXPECT_EQ(holder.bubble.count, 0);
    // holder ends with this function, and the shell outlives it until the fixture is torn down.
    shell.playerBubble = nullptr;
    Client::SetShell(shell);
}

TEST_F(ClientRenderLuaTest, DiagnosticSwitchesReachTheRendererWhenThereIsOne) {
    // Joins the four switches into one text, in the order stats, error checks, strict validation,
    // finish timing, so one comparison covers them all.
    const char* readAll = "return tostring(client:GetRenderStatsEnabled()) .. tostring(client:GetRenderErrorChecksEnabled()) "
                          ".. tostring(client:GetStrictRenderValidation()) .. tostring(client:GetGpuFinishTiming())";
    // The result is copied into a string before it is popped. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void, and this one returns the text.
    const auto eval = [&] {
        EXPECT_EQ(luaL_dostring(L_, readAll), LUA_OK);
        const std::string r = lua_tostring(L_, -1);
        lua_pop(L_, 1);
        return r;
    };
    // No renderer: every switch reads off and setting one does nothing.
    ASSERT_EQ(Run("client:SetRenderStatsEnabled(true) client:SetGpuFinishTiming(true)"), "");
    // The two values set without a renderer are not kept for later either: the same text is read
    // again once the hub is in place.
    EXPECT_EQ(eval(), "falsefalsefalsefalse");

    render::RenderStatsHub hub;
    ClientShell shell = Client::Shell();
    shell.renderStats = [&hub] { return &hub; };
    Client::SetShell(shell);
    EXPECT_EQ(eval(), "falsefalsefalsefalse") << "the renderer starts with error checks off";
    ASSERT_EQ(Run("client:SetRenderStatsEnabled(true) client:SetRenderErrorChecksEnabled(true) "
                  "client:SetStrictRenderValidation(true) client:SetGpuFinishTiming(true)"),
              "");
    EXPECT_EQ(eval(), "truetruetruetrue");
    EXPECT_TRUE(hub.GetFlag(render::GpuFinishTiming));
    // This flag is stored the other way round, set when the checks are off. Enabling the checks
    // from Lua clears it, and disabling them sets it.
    EXPECT_FALSE(hub.GetFlag(render::ErrorChecksOff));
    ASSERT_EQ(Run("client:SetGpuFinishTiming(false) client:SetRenderErrorChecksEnabled(false)"), "");
    EXPECT_FALSE(hub.GetFlag(render::GpuFinishTiming));
    EXPECT_TRUE(hub.GetFlag(render::ErrorChecksOff));
    // A number is not taken as a boolean, although 1 counts as true in a Lua condition.
    ExpectErrors({
        {"client:SetGpuFinishTiming()", "expected"},
        {"client:SetRenderStatsEnabled(1)", "expected"},
        {"client:SetStrictRenderValidation(nil)", "expected"},
    });
    // The last good call turned the statistics on, and the refused ones did not change that.
    EXPECT_TRUE(hub.GetFlag(render::StatsEnabled));
    shell.renderStats = nullptr;
    Client::SetShell(shell);
}

TEST_F(ClientRenderLuaTest, MainDispatcherStatsByTaskName) {
    // With no such entry in the shell the script gets an empty table and not nil, so it can loop
    // over the result without a check.
    ASSERT_EQ(Run("assert(next(client:GetMainDispatcherStats()) == nil)"), "");
    ClientShell shell = Client::Shell();
    // Each pair becomes one key and value of the Lua table. A name with a space, such as "Load
    // mesh", has to be read with brackets.
    shell.mainDispatcherStats = [] {
        return std::vector<std::pair<std::string, double>>{{"Load mesh", 0.25}, {"Upload", 1e-6}};
    };
    Client::SetShell(shell);
    ASSERT_EQ(Run("local s = client:GetMainDispatcherStats() assert(s['Load mesh'] == 0.25 and s.Upload == 1e-6)"), "");
}

TEST_F(ClientRenderLuaTest, WindowSizesSunAndSkyWithoutAScene) {
    // Before the first resize the client answers 1920 x 1080 for the window, the viewport and the
    // render size alike.
    ASSERT_EQ(Run(R"(
        local w, v, r = client:GetWindowSize(), client:GetViewportSize(), client:GetRenderSize()
        assert(w.x == 1920 and w.y == 1080 and v.x == 1920 and r.y == 1080)
        local p = client:GetViewportPos()
        assert(p.x == 0 and p.y == 0)
        assert(client:IsAppVisible() == true and client:IsMobile() == false)
    )"),
              "");
    // The three pairs are window, viewport and render size. They differ from each other here, so a
    // getter that returned the wrong pair would be caught.
    client_->OnWindowResize(800, 600, 700.5f, 500.0f, 350.25f, 250.0f);
    client_->OnAppBackground();
    ASSERT_EQ(Run(R"(
        local w, v, r = client:GetWindowSize(), client:GetViewportSize(), client:GetRenderSize()
        assert(w.x == 800 and w.y == 600 and math.type(w.x) == 'float')
        assert(v.x == 700.5 and v.y == 500 and r.x == 350.25 and r.y == 250)
        assert(client:IsAppVisible() == false)
    )"),
              "");
    // The view's origin is the UI's view panel, as laid out, and only while the view is
    // nested in it.
    client_test::PlaceViewPanel(*client_, {10, 20, 110, 220});
    ASSERT_EQ(Run("local p = client:GetViewportPos() assert(p.x == 0 and p.y == 0, p.x)"), "") << "not nested";
    ClientShell shell = Client::Shell();
    shell.nestedViewportActive = [] { return true; };
    Client::SetShell(shell);
    ASSERT_EQ(Run("local p = client:GetViewportPos() assert(p.x == 10 and p.y == 20, p.x .. ',' .. p.y)"), "");
    // An empty rectangle stands for the hidden panel. The view is still nested, and the origin
    // falls back to 0, 0 all the same.
    client_test::PlaceViewPanel(*client_, {});
    ASSERT_EQ(Run("local p = client:GetViewportPos() assert(p.x == 0 and p.y == 0, p.x)"), "") << "panel hidden";

    // The desktop has no image picker and no drop refusal to name.
    ASSERT_EQ(Run("client:ChooseImage() assert(client:GetDragDropBlockedReason() == '')"), "");

    // Memory: the working set in MiB; the limit an integer or nil, never 0.
    ASSERT_EQ(Run(R"(
        local used, limit = client:GetMemoryUsage(), client:GetMemoryLimit()
        assert(math.type(used) == 'integer' and used > 0, tostring(used))
        assert(limit == nil or (math.type(limit) == 'integer' and limit > 0), tostring(limit))
    )"),
              "");

    // The sun is process-wide: two results, azimuth first.
    ASSERT_EQ(Run("client:SetSunDirection(90, -10) local az, alt = client:GetSunDirection() "
                  "assert(az == 90 and alt == -10, az .. ' ' .. alt)"),
              "");
    // The azimuth is stored in YQLog under this name, and the fallback of 0 could not be taken for
    // the 90 that was set.
    EXPECT_EQ(YQLog::Get().GetValue("Dev/SunAzimuth", 0.0f), 90.0f);

    // No client scene: the thin entries do nothing, the readers answer empty.
    ASSERT_EQ(Run(R"(
        client:ClearSky() client:ResetSkyToDefault() client:SetSkyEnabled(true) client:ResetSkyLook()
        client:SetSkyLook({haze = 0.5})
        assert(client:GetSkyEnabled() == false)
        assert(next(client:GetSkyLook()) == nil and next(client:GetSkyLook(true)) == nil)
        local info, n = client:GetSkyInfo(), 0
        for _ in pairs(info) do n = n + 1 end
        assert(info.enabled == false and info.hasSky == false and n == 2)
    )"),
              "");
    ExpectErrors({
        {"client:SetSky(nil)", "expected a"},
        {"client:SetSky(5)", "expected a"},
        {"client:SetSkyLook(5)", "look must be a table"},
        {"client:SetSkyEnabled(nil)", "expected"},
        {"client:SetSunDirection('east', 1)", "expected"},
        {"client.GetSkyInfo()", "sol: received nil for 'self' argument (use ':' for accessing member functions"},
    });
}

TEST_F(ClientRenderLuaTest, SkyLookOnTheClientScene) {
    // The client scene exists once the client is initialised.
    test::TempDir appData;
    // An ofstream does not create folders, so ScriptSys has to exist before the file is written.
    std::filesystem::create_directories(appData.Str("ScriptSys"));
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before Init runs.
    std::ofstream(appData.Str("ScriptSys/bootstrap.lua")) << "Callbacks = Callbacks or {}\n";
    ClientShell shell = Client::Shell();
    shell.appDataFolder = appData.Path();
    Client::SetShell(shell);
    // The fixture's state still holds a pointer to the first client, so it is closed before that
    // client is replaced. A new state is then filled as in the constructor.
    lua_close(L_);
    client_ = std::make_unique<Client>();
    client_->Init(false);
    ASSERT_NE(client_->GetScene(), nullptr);
    L_ = luaL_newstate();
    luaL_openlibs(L_);
    LuaReg_MathValues(L_);
    RegisterClientLuaClass(L_, true);
    lua::Push(L_, client_.get());
    lua_setglobal(L_, "client");

    // No sky selected and no earlier override: zeros except the keys given; keys of
    // other types, unknown keys and NaN keep the value.
    ASSERT_EQ(Run(R"(
        client:SetSkyLook({haze = 0.5, veil = 'thick', fog = 3, seed = 0 / 0})
        local l = client:GetSkyLook()
        assert(l.haze == 0.5 and l.coverNear == 0 and l.veil == 0 and l.seed == 0)
        client:SetSkyLook(setmetatable({}, {__index = function(_, k) if k == 'towers' then return 0.75 end end}))
        l = client:GetSkyLook()
        assert(l.haze == 0.5 and l.towers == 0.75)
        assert(next(client:GetSkyLook(true)) == nil, 'no sky of its own')
        client:ResetSkyLook()
        assert(next(client:GetSkyLook()) == nil)
        client:ClearSky() client:SetSkyEnabled(false) client:ResetSkyToDefault()
        assert(client:GetSkyEnabled() == false)
        local info = client:GetSkyInfo()
        assert(info.enabled == false and info.hasSky == false)
    )"),
              "");
    EXPECT_TRUE(client_->GetScene()->IsSkyPending()) << "back to the default sky";
    // An error raised while the look's fields are read passes on to the caller with its own text.
    EXPECT_TRUE(Contains(Run("client:SetSkyLook(setmetatable({}, {__index = function() error('look raised') end}))"),
                         "look raised"));
    EXPECT_TRUE(Contains(Run("client:SetSky(Color(1, 1, 1, 1))"), "expected a"));

    // A kept screen colour ends with the scripts that set it.
    ScreenColorEffect* screenColor = GetSceneRendering().screenColorEffect.get();
    // The raw pointer is used across the reload below, so the effect object itself has to survive
    // ReloadClientLua; only its state is cleared.
    ASSERT_NE(screenColor, nullptr);
    ASSERT_EQ(Run("client:SetScreenColor(Color(0, 0, 0, 1), true)"), "");
    // Both flags are set beforehand, so the check after the reload cannot pass merely because
    // nothing was requested.
    EXPECT_TRUE(screenColor->keep && screenColor->pending);
    client_->ReloadClientLua();
    EXPECT_FALSE(screenColor->keep || screenColor->pending || screenColor->active);
    lua_close(L_);
    // The state is closed before the client shuts down. An empty one takes its place because the
    // fixture's destructor closes L_ once more.
    L_ = luaL_newstate();
    // Pairs with the Init above; the fixture does neither, so this test has to end what it
    // started.
    client_->Deinit();
}

TEST_F(ClientRenderLuaTest, RenderStatisticsTablesFromTheLastSnapshot) {
    // Without a renderer (and before its first snapshot): the tables of an all-zero frame.
    ASSERT_EQ(Run("local p = client:GetRenderProfile() assert(p.publication == 0 and p.frame == 0) "
                  "assert(#p.summary == 47 and #p.replayTiming == 22 and #p.resources == 12) "
                  "assert(#p.operations == 15 and #p.operationTiming == 16 and #p.drawTiming == 0) "
                  "assert(#client:GetRenderStats() == 14 and #client:GetRenderStatsWrites().buffersByType == 7)"),
              "");

    render::RenderStatsHub hub;
    ClientShell shell = Client::Shell();
    shell.renderStats = [&hub] { return &hub; };
    Client::SetShell(shell);
    render::RenderStatsSnapshot snap;
    snap.publication = 9;
    snap.backend = render::BackendType::GL;
    snap.enabled = 1;
    // Stamped with the current time, so the age that the profile computes is small and not
    // negative.
    snap.time = render::RenderStatsSeconds();
    render::RenderStats& st = snap.stats;
    st.frame = 77;
    st.drawCalls = 12;
    // 2^40 is 1099511627776, which does not fit in 32 bits; the last rows of the statistics must
    // show it in full.
    st.textureUploadBytes = 1ull << 40;
    st.operationsPlanned = 5;
    st.operationsExecuted = 9; // more run than planned: the remainder reads 0
    st.operationCounts[0] = 4;
    st.ownerExecuteMs = 1.0;
    st.replayMs = 3.0; // longer than the owner total: the completion remainder reads 0
    // The only pass with a time, so the draw timing list has exactly one row, named "Voxel color"
    // for slot 1.
    st.drawTiming[1] = 0.5;
    // Gives one GPU row for resource operations; the frame total set below adds the second.
    st.gpuTiming[render::kResourceTimingSlot] = 0.25;
    st.gpuTimingRuns[1] = 3;
    st.gpuTimedFrames = 1;
    st.gpuFrameTotalMs = 2.0;
    // Slot 1 is the type named vertex, which Lua sees as row 7 of the list by type, after auto in
    // row 1.
    st.buffersByType[1].writes = 2;
    // 61 written buffers: 60 rows and one sum; equal bytes sort by name.
    for (int i = 0; i < 61; ++i) {
        render::UploadStats u;
        u.writes = 1;
        u.bytes = i < 2 ? 1000 : 10;
        u.type = 1;
        u.cpuMs = i == 5 ? 0.5 : 0.0;
        st.buffers["buf" + std::to_string(100 + i)] = u;
    }
    // This texture was not written to, so the profile leaves it out, while GetRenderStatsWrites
    // still lists it.
    st.textures["tex"] = render::UploadStats{};
    // The two counts are added up in the first resource row: 2 + 1 = 3.
    snap.resources.textureCount[0] = 2;
    snap.resources.textureCount[3] = 1;
    hub.PublishSnapshot(snap);

    // An expression over p, s and w, and the text it must give. As text, 12.0 and 12 differ, so
    // the rows also fix which values are floats, as in the profile, and which are integers, as in
    // the plain statistics.
    struct Case {
        const char* expr;
        const char* want;
    };
    const Case cases[] = {
        {"p.publication .. ' ' .. p.frame .. ' ' .. p.backend .. ' ' .. tostring(p.enabled)", "9 77 OpenGL / ES true"},
        {"p.summary[1].name .. '=' .. p.summary[1].value .. p.summary[1].unit", "Draw calls=12.0/ frame"},
        {"p.summary[6].name .. '=' .. p.summary[6].value", "Operations not completed=0.0"},
        {"p.summary[7].name .. '=' .. p.summary[7].value", "Non-draw operations outside draw runs=5.0"},
        {"p.summary[36].name .. '=' .. p.summary[36].unit", "Texture upload bytes=bytes"},
        {"p.replayTiming[3].value", "0.0"},
        {"#p.drawTiming .. p.drawTiming[1].name", "1Voxel color"},
        {"#p.gpuTiming .. p.gpuTiming[1].name .. p.gpuTiming[2].name", "2Resource operationsGPU frame total"},
        {"p.gpuTimingRuns['Voxel color']", "3"},
        {"p.resources[1].value", "3.0"},
        {"#p.buffers .. p.buffers[61].name .. p.buffers[61].type .. p.buffers[61].writes", "61Other active resourcesmixed1"},
        {"p.buffers[1].name .. p.buffers[2].name .. p.buffers[3].name", "buf100buf101buf102"},
        {"#p.bufferTimings .. p.bufferTimings[1].name", "1buf105"},
        {"#p.textures", "0"},
        {"p.ageMs >= 0 and p.ageMs < 60000", "true"},
        {"s[1][1] .. '=' .. s[1][2] .. ' ' .. s[14][1] .. '=' .. s[14][2]",
         "draw calls=12 texture bytes written=1099511627776"},
        {"w.buffersByType[1].name .. w.buffersByType[7].name .. w.buffersByType[7].writes", "autovertex2"},
        {"#w.buffers .. w.buffers[1].type .. #w.textures .. tostring(w.textures[1].type)", "61vertex1nil"},
    };
    // p, s and w are globals on purpose of the loop below: each case is a chunk of its own and
    // could not see locals of this one.
    ASSERT_EQ(Run("p = client:GetRenderProfile() s = client:GetRenderStats() w = client:GetRenderStatsWrites()"), "");
    for (const Case& c : cases) {
        const std::string code = std::string("return tostring(") + c.expr + ")";
        // The result stays on the stack for the comparison and is popped at the end of each round.
        ASSERT_EQ(luaL_dostring(L_, code.c_str()), LUA_OK) << c.expr << ": " << lua_tostring(L_, -1);
        EXPECT_EQ(std::string(lua_tostring(L_, -1)), c.want) << c.expr;
        lua_pop(L_, 1);
    }
    // Read again without a new frame: the same publication, an age that did not shrink.
    ASSERT_EQ(Run("local q = client:GetRenderProfile() assert(q.publication == p.publication and q.ageMs >= p.ageMs)"),
              "");
    // Takes the hub, a local, out of the shell before it is destroyed.
    shell.renderStats = nullptr;
    Client::SetShell(shell);
}

TEST_F(ClientRenderLuaTest, IntersectionShapesReachTheWorldScene) {
    // No world scene: the calls do nothing.
    ASSERT_EQ(Run("client:SetIntersectionTint(Color(1, 0, 0, 1)) client:SetIntersectionSphere(Vec3(1, 2, 3), 4)"), "");
    // All start at zero, so each value found later must have come through the shell's functions.
    std::array<float, 4> tint{}, sphere{};
    std::array<float, 3> center{}, size{};
    std::array<float, 4> rot{};
    ClientShell shell = Client::Shell();
    shell.setIntersectionTint = [&](const std::array<float, 4>& v) { tint = v; };
    shell.setIntersectionSphere = [&](const std::array<float, 4>& v) { sphere = v; };
    shell.setIntersectionBox = [&](const std::array<float, 3>& c, const std::array<float, 4>& q,
                                   const std::array<float, 3>& s) {
        center = c;
        rot = q;
        size = s;
    };
    Client::SetShell(shell);
    ASSERT_EQ(Run("client:SetIntersectionTint(Color(1, 0.5, 0.25, 1)) client:SetIntersectionSphere(Vec3(1, 2, 3), 4) "
                  "client:SetIntersectionBox(Vec3(5, 6, 7), Quat(), Vec3(2, 2, 8))"),
              "");
    EXPECT_EQ(tint, (std::array<float, 4>{1, 0.5f, 0.25f, 1}));
    // Centre and radius travel in one array, with the radius last.
    EXPECT_EQ(sphere, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(center, (std::array<float, 3>{5, 6, 7}));
    // Quat() is the identity rotation, handed over as x, y, z, w.
    EXPECT_EQ(rot, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(size, (std::array<float, 3>{2, 2, 8}));
    // The messages name both the function and the parameter at fault, so a script's author can
    // find the bad value among several.
    ExpectErrors({
        {"client:SetIntersectionSphere(Vec3(0/0, 0, 0), 1)", "Client:SetIntersectionSphere: posWC must be finite"},
        {"client:SetIntersectionSphere(Vec3(0, 0, 0), 1/0)", "Client:SetIntersectionSphere: radius must be finite"},
        {"client:SetIntersectionBox(Vec3(0, 0, 0), Quat(), Vec3(1/0, 1, 1))",
         "Client:SetIntersectionBox: sizeWC must be finite"},
        {"client:SetIntersectionTint(Color(0/0, 0, 0, 1))", "Client:SetIntersectionTint: color must be finite"},
        {"client:SetIntersectionBox(Vec3(0, 0, 0))", "expected userdata, received no value"},
    });
    EXPECT_EQ(sphere, (std::array<float, 4>{1, 2, 3, 4})) << "a refused call changes nothing";
    // These functions capture locals of this test by reference, so they are removed before the
    // locals end.
    shell.setIntersectionTint = nullptr;
    shell.setIntersectionSphere = nullptr;
    shell.setIntersectionBox = nullptr;
    Client::SetShell(shell);
}

// The thumbnail entry hands the target and options to the shell's renderer; with
// no renderer in the process it answers "".
TEST_F(ClientRenderLuaTest, ObjectThumbnailRequestsGoToTheShell) {
    ASSERT_EQ(Run("assert(client:CaptureObjectThumbnail(nil, {size = 64}) == '')"), "");
    // What the shell's function saw in one call, recorded as Lua types because stack indexes mean
    // nothing once the call has returned.
    struct Call {
        int target;  // Lua type at the target index, -2 for none
        int options; // the same for the options
        bool scene;
    };
    std::vector<Call> calls;
    ClientShell shell = Client::Shell();
    // Index 0 means the script gave no such argument, and is recorded as -2 because lua_type
    // itself can answer -1 for an empty place. An explicit nil has a real index and is recorded as
    // LUA_TNIL, so the two stay apart.
    shell.captureObjectThumbnail = [&calls](lua_State* L, scene::Scene* scene, int target, int options) {
        calls.push_back({target ? lua_type(L, target) : -2, options ? lua_type(L, options) : -2, scene != nullptr});
        return std::string("/thumbs/x.png");
    };
    Client::SetShell(shell);
    ASSERT_EQ(Run("assert(client:CaptureObjectThumbnail(nil, {size = 64}) == '/thumbs/x.png')"), "");
    ASSERT_EQ(Run("assert(client:CaptureObjectThumbnail() == '/thumbs/x.png')"), "");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].target, LUA_TNIL);
    EXPECT_EQ(calls[0].options, LUA_TTABLE);
    EXPECT_EQ(calls[1].target, -2);
    EXPECT_EQ(calls[1].options, -2);
}

TEST_F(ClientRenderLuaTest, DocumentationListsTheBoundEntriesInOrder) {
    // The records are process-wide and may already hold entries, so the new one is found as the
    // difference of one and read from the end.
    const std::size_t before = LuaDocClass::Records().size();
    lua_State* L = luaL_newstate();
    RegisterClientLuaClass(L, false);
    ASSERT_EQ(LuaDocClass::Records().size(), before + 1);
    const LuaDocClass& doc = LuaDocClass::Records().back();
    std::vector<std::string> names;
    for (const LuaDocFunction& f : doc.functions) {
        // Each name is looked up among those before it, so a name listed twice is reported at its
        // second place.
        EXPECT_EQ(std::count(names.begin(), names.end(), f.name), 0) << f.name << " documented twice";
        names.push_back(f.name);
    }
    // The documentation order interleaves the rows kept in the rendering files with the
    // class's own: a few landmarks in their order.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_EQ(at("GetID"), 0);
    EXPECT_LT(at("IsInitialAssetSyncDone"), at("GetMainDispatcherStats"));
    EXPECT_LT(at("GetGpuFinishTiming"), at("SignIn"));
    EXPECT_LT(at("GetSkyInfo"), at("GetNetworkThrottlingNow"));
    EXPECT_LT(at("WriteToScreen"), at("CloseApp"));
    EXPECT_LT(at("SetBGColor"), at("IsUploadingFiles"));
    EXPECT_LT(at("GetMemoryLimit"), at("GetCredits"));
    EXPECT_LT(at("RequestReloadShaders"), at("CopyToClipboard"));
    EXPECT_EQ(names.back(), "DrawBillboardTexture");
    lua_close(L);
    for (const char* name : {"SetScreenColor", "DrawBillboards", "DrawBillboardTexture", "SetSky", "GetSkyInfo",
                             "GetWindowSize", "ToggleChannelRendering", "GetDragDropBlockedReason", "ChooseImage",
                             "GetRenderStats", "GetRenderProfile", "GetRenderStatsWrites"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // The function can be called, as the shader reload test does, but it is left out of the
    // documentation.
    EXPECT_EQ(std::find(names.begin(), names.end(), "RequestReloadVArezedShaders"), names.end());
    // Every documented entry is bound on the client's class.
    for (const std::string& name : names) {
        // Looks in the fixture's state, where the class was registered for use, and not in the one
        // made for the documentation, which is closed by now.
        lua_getglobal(L_, "client");
        lua_getfield(L_, -1, name.c_str());
        EXPECT_EQ(lua_type(L_, -1), LUA_TFUNCTION) << name;
        // Removes both the function and the client, so the stack is level for the next name.
        lua_pop(L_, 2);
    }
}

} // namespace
} // namespace yq::studio
