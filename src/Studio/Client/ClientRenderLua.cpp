// The rendering, sky and window entries of the "Client" Lua class: screen colour and
// fades, outline colours, things drawn for one frame (spheres and billboards), render
// channels, shader reloads, the client-local sky and the process-wide sun, and the
// window sizes. They are thin handles on the studio rendering's objects, the shell's
// render state and the client scene; every value a script hands over is checked
// here first, because the objects behind them trust what they are given (the
// billboard lists are sorted by distance, so a NaN would break the sort).

#include "Studio/Client/Client.h"
#include "Studio/Client/ClientLuaEntries.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/Effect.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/RenderStats.h"
#include "Render/ShaderErrorLog.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Scene/Scene.h"
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/ScreenEffects.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::studio {

namespace {

constexpr float kDegree = 0.017453292f;
constexpr const char* kIntegerError = "not a numeric type that fits exactly an integer (number maybe has significant "
                                      "decimals)";
constexpr const char* kNumberError = "not a numeric type";

// RequireFinite picks one of these overloads by the type of its value. A vector is finite only if
// all its components are, and a new argument type needs an overload here or a conversion to one of
// these, as the quaternion of SetIntersectionBox gets.
bool Finite(float v) { return std::isfinite(v); }
bool Finite(const TVector3<float>& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }
bool Finite(const TVector4<float>& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z) && Finite(v.w); }

// Refuses a value the renderer cannot use (NaN or infinite) with a Lua error naming it.
template <class V>
void RequireFinite(const char* function, const char* what, const V& value) {
    // The text is built from both names, for example "Client:DrawBillboard: size must be finite".
    // Throwing here leaves the caller before it has queued or stored anything.
    if (!Finite(value))
        throw std::runtime_error(std::string("Client:") + function + ": " + what + " must be finite");
}

std::array<float, 4> Floats(const TVector4<float>& v) { return {v.x, v.y, v.z, v.w}; }

// Queued draws wait for the next rendered frame; a process that renders no frames
// (no window, a back end without frames) must not collect them for ever.
bool RoomFor(std::size_t queued, const char* function) {
    // `queued` is the count before the new draw is added, so a queue fills up to exactly
    // kMaxQueuedDrawsPerObject entries and the next draw is refused.
    if (queued < kMaxQueuedDrawsPerObject)
        return true;
    // One flag serves all callers: the warning appears once per process and names the function
    // that first met a full queue. Without it, a script drawing every frame would flood the log.
    static bool warned = false;
    if (!warned) {
        warned = true;
        YQ_LOG_WARN("Client:{}: {} draws already wait for the next frame; more are dropped until it is drawn",
                    function, kMaxQueuedDrawsPerObject);
    }
    return false;
}

// Shared by both sphere entries. The values are checked before the object is looked up, so a bad
// argument raises an error even where the sphere object is switched off; a missing object or a
// full queue just drops the draw.
void CheckedSphere(const char* function, bool pointSprite, const TVector3<float>& pos, float radius,
                   const TVector4<float>& color, bool shade) {
    RequireFinite(function, "pos", pos);
    RequireFinite(function, "radius", radius);
    RequireFinite(function, "color", color);
    SceneRendering& scene = GetSceneRendering();
    // The two objects have different types, so both arms are cast to their common base. The room
    // check then reads the count of the queue that this draw will go to.
    SphereSpriteObject* object = pointSprite ? static_cast<SphereSpriteObject*>(scene.pointSpriteSphereObject.get())
                                             : static_cast<SphereSpriteObject*>(scene.billboardSphereObject.get());
    if (object == nullptr || !RoomFor(object->count, function))
        return;
    if (pointSprite)
        DrawPointSpriteSphere(scene, pos, radius, Floats(color), shade);
    else
        DrawBillboardSphere(scene, pos, radius, Floats(color), shade);
}

// Turns script values into a request that the queue can take as it is. Both the single and the
// batch entry go through here, with `function` giving the name shown in the error.
BillboardRequest CheckedBillboard(const char* function, lua_Integer texture, const TVector3<float>& pos, float size,
                                  const TVector4<float>& color, float angleDeg) {
    // Checked in the wide integer type before narrowing to 32 bits: -1 would otherwise become
    // 4294967295 and 4294967296 would become 0. Whether the atlas has a picture at that index is
    // not tested here.
    if (texture < 0 || texture > 0xFFFFFFFFll)
        throw std::runtime_error(std::string("Client:") + function + ": texture must be an atlas index of 0 or more");
    RequireFinite(function, "pos", pos);
    RequireFinite(function, "size", size);
    RequireFinite(function, "color", color);
    RequireFinite(function, "angle", angleDeg);
    BillboardRequest r;
    r.atlasIndex = static_cast<std::uint32_t>(texture);
    r.position = pos;
    r.size = size;
    r.color = Floats(color);
    r.angleDegrees = angleDeg;
    return r;
}

// Returns false when the billboard object is absent or its queue is full. Expects a request that
// has been through CheckedBillboard, since nothing is checked for NaN here.
bool QueueBillboard(const BillboardRequest& r) {
    SceneRendering& scene = GetSceneRendering();
    if (!scene.billboardObject || !RoomFor(scene.billboardObject->entries.size(), "DrawBillboard"))
        return false;
    return DrawBillboard(scene, r);
}

// Reads field `name` of the entry table at `entry` (ordinary indexing: a metatable may
// answer) and leaves it on top.
void PushField(lua_State* L, int entry, const char* name) { lua_getfield(L, entry, name); }

// One entry of DrawBillboards; Lua errors carry the field's problem.
BillboardRequest ReadBillboardEntry(lua_State* L, int entry) {
    // Userdata is let through because its metatable may answer the field reads below. A hole in
    // the list arrives as nil and is refused here.
    if (!lua_istable(L, entry) && !lua_isuserdata(L, entry))
        throw std::runtime_error("Client:DrawBillboards: each entry must be a table");
    PushField(L, entry, "texture");
    if (!lua_isinteger(L, -1))
        throw std::runtime_error(std::string("texture: ") + kIntegerError);
    const lua_Integer texture = lua_tointeger(L, -1);
    lua_pop(L, 1);
    const TVector3<float> position = LuaGetTableVec3Like(L, entry, "position");
    PushField(L, entry, "size");
    // The type itself is compared, not lua_isnumber, which would also accept a string such as "2"
    // and convert it.
    if (lua_type(L, -1) != LUA_TNUMBER)
        throw std::runtime_error(std::string("size: ") + kNumberError);
    // A Lua number is a double, and one too large for a float, such as 1e300, becomes infinite
    // here. CheckedBillboard refuses it afterwards, so its finite check has to stay behind this
    // conversion.
    const float size = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    PushField(L, entry, "color");
    // Checked before it is read: the reader trusts its value to be a Vec4.
    if (!lua::Is<TVector4<float>>(L, -1))
        throw std::runtime_error(std::string("color: expected Vec4, received ") + luaL_typename(L, -1));
    // Copied into a local before the pop, because the stack slot may be the last thing that keeps
    // the Lua value from being collected.
    const TVector4<float> color = lua::GetAt<TVector4<float>>(L, -1);
    lua_pop(L, 1);
    PushField(L, entry, "angle");
    if (lua_type(L, -1) != LUA_TNUMBER)
        throw std::runtime_error(std::string("angle: ") + kNumberError);
    const float angle = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    // The stack is balanced again by now, and the values are plain C++ copies. The ranges are
    // checked last, so a wrong type in a later field is reported before a NaN in an earlier one.
    return CheckedBillboard("DrawBillboards", texture, position, size, color, angle);
}

// `list` must be an absolute stack index, since values are pushed while it is in use. Entries are
// queued as they are read: if the third of five is bad, the error leaves the first two queued and
// the last two unread.
void DrawBillboardList(lua_State* L, int list) {
    if (!lua_istable(L, list) && !lua_isuserdata(L, list))
        throw std::runtime_error("Client:DrawBillboards: billboards must be a table");
    // Without the billboard object (switched off by its option) the call does nothing:
    // no entry is read, so none can fail.
    if (!GetSceneRendering().billboardObject)
        return;
    // lua_len honours a __len metamethod, which is what lets userdata serve as a list. A plain
    // table gives an integer; a metamethod can return anything, hence the type check that follows.
    lua_len(L, list);
    if (!lua_isinteger(L, -1))
        throw std::runtime_error(std::string("billboards length: ") + kIntegerError);
    // A zero or negative length passes the limit below and simply makes the loop run no times.
    const lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    // A length a metatable invents must not start an endless walk.
    if (n > static_cast<lua_Integer>(kMaxQueuedDrawsPerObject))
        throw std::runtime_error("Client:DrawBillboards: at most " + std::to_string(kMaxQueuedDrawsPerObject) +
                                 " billboards per call");
    // The entry and one of its fields are on the stack together; the remaining slots are slack for
    // the readers. The loop drops its values each round, so one reservation covers a list of any
    // allowed length.
    luaL_checkstack(L, 4, "DrawBillboards");
    for (lua_Integer i = 1; i <= n; ++i) {
        // lua_geti respects __index, in step with lua_len above, so a proxy object works as a list
        // as well as a table does.
        lua_geti(L, list, i);
        // The entry's absolute position, which stays right while ReadBillboardEntry pushes fields
        // above it.
        const int entry = lua_gettop(L);
        const BillboardRequest r = ReadBillboardEntry(L, entry);
        // Removes the entry and whatever a reader left above it, so the stack does not grow from
        // one entry to the next.
        lua_settop(L, entry - 1);
        // The result is ignored on purpose of the loop: once the queue is full, the remaining
        // entries are still read and checked, but they are dropped.
        QueueBillboard(r);
    }
}

// Resolves the asset first, then checks the numbers, then loads, and looks at the queue last. Bad
// numbers therefore raise an error before any load is started.
void DrawTextureBillboard(const lua::LuaRef& textureArg, const TVector3<float>& pos, float size,
                          const TVector4<float>& color, float angleDeg) {
    const std::shared_ptr<Asset> asset = Lua::GetAssetArg(textureArg, render::kTextureType);
    RequireFinite("DrawBillboardTexture", "pos", pos);
    RequireFinite("DrawBillboardTexture", "size", size);
    RequireFinite("DrawBillboardTexture", "color", color);
    RequireFinite("DrawBillboardTexture", "angleDeg", angleDeg);
    // Loads on first use. A value that is already present is taken as it is, so drawing the same
    // texture every frame does not ask for the load again.
    if (!asset->value.HasValue())
        asset->EnsureLoaded();
    const YQAny& value = asset->value;
    // The heap pointer is untyped, so the type id has to match before the cast below; a null
    // pointer means that there is no stored object to read.
    if (value.GetTypeId() != render::kTextureType || value.GetHeapPtr() == nullptr)
        return; // a texture that does not load draws nothing
    // The value holds a shared_ptr<void>. The aliasing constructor used below shares its reference
    // count and only changes the pointer's type, so no second owner with its own count arises.
    const auto& holder = *static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr());
    if (!holder)
        return;
    // The billboard keeps the texture alive until its frame is drawn.
    std::shared_ptr<render::Texture> texture(holder, static_cast<render::Texture*>(holder.get()));
    SceneRendering& scene = GetSceneRendering();
    // Tested after the load, so a texture can be loaded by a call whose quad is then dropped.
    if (!scene.billboardTextureObject || !RoomFor(scene.billboardTextureObject->entries.size(), "DrawBillboardTexture"))
        return;
    DrawBillboardTexture(scene, std::move(texture), pos, size, Floats(color), angleDeg);
}

// ---- render channels ----

std::string ChannelValueName(lua_Integer which) { return "alpha-channel-" + std::to_string(which + 1); }

// Scripts count channels from 0 while the stored names count from 1: which = 0 reads
// "alpha-channel-1" and which = 7 reads "alpha-channel-8". An index out of range reads as 0 here,
// where SetChannelOpacity raises an error.
float GetChannelOpacity(std::int32_t which) {
    // Only channels 1 to 8 exist; others were never set.
    if (which < 0 || which >= static_cast<std::int32_t>(kMaxRenderChannels))
        return 0.0f;
    return YQLog::Get().GetValue(ChannelValueName(which), 0.0f);
}

// Stores under the name that GetChannelOpacity reads, so both must keep using ChannelValueName.
// The value has to be finite but is not limited to 0 to 1: 2.0 is stored as 2.0.
void SetChannelOpacity(std::int32_t which, float value) {
    if (which < 0 || which >= static_cast<std::int32_t>(kMaxRenderChannels))
        throw std::runtime_error("Client:SetRenderChannelOpacity: which must be 0 to " +
                                 std::to_string(kMaxRenderChannels - 1));
    RequireFinite("SetRenderChannelOpacity", "value", value);
    YQLog::Get().SetValue(ChannelValueName(which), value);
}

// ---- fades and colours ----

void Fade(std::int32_t op, std::int32_t type, float duration, const char* function) {
    // `op` comes from the three Lua entries: 0 enables, 1 disables, 2 toggles. Only the duration
    // is checked here; `type` reaches the shell as the script gave it, and so does a negative
    // duration.
    RequireFinite(function, "duration", duration);
    if (Client::Shell().fadeRendering)
        Client::Shell().fadeRendering(op, type, duration);
}

// Wraps instead of clamping. 0.5 gives 127.5 and so 127, and 1.0 gives 255, but 1.01 gives 257,
// whose low byte is 1. -1.0 gives -255, which also keeps the low byte 1.
std::uint8_t ColorByte(float component) {
    // Component x 255, truncated, low 8 bits kept; values no integer can hold give 0.
    const double scaled = static_cast<double>(component) * 255.0;
    // A signed 64-bit integer ends near 9.223e18, and converting a double outside its range is
    // undefined. The bound stops just short of that; NaN and infinity take the same exit.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled) & 0xFF);
}

Colorf GetBackgroundColor() {
    // Without the shell's hook the four bytes are zero, which a script sees as a fully transparent
    // black.
    const std::array<std::uint8_t, 4> c =
        Client::Shell().getBackgroundColor ? Client::Shell().getBackgroundColor() : std::array<std::uint8_t, 4>{};
    // The inverse scale of ColorByte: a byte of 51 reads back as 0.2 and 255 as 1.
    return Colorf(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
}

// There is no finite check because ColorByte turns NaN and infinity into 0. A bad component
// therefore blackens its channel instead of raising an error, unlike in SetScreenColor.
void SetBackgroundColor(const Colorf& color) {
    if (Client::Shell().setBackgroundColor)
        Client::Shell().setBackgroundColor({ColorByte(color.x), ColorByte(color.y), ColorByte(color.z), ColorByte(color.w)});
}

void SetScreenColor(const Colorf& color, bool permanent) {
    // Comes before the effect is looked up, so a bad colour is reported even in a process that has
    // no screen colour effect.
    RequireFinite("SetScreenColor", "color", static_cast<const TVector4<float>&>(color));
    if (ScreenColorEffect* effect = GetSceneRendering().screenColorEffect.get())
        effect->RequestColor({color.x, color.y, color.z, color.w}, permanent);
}

// `outline` chooses both the name in the error text and the colour that the shell sets: true for
// the outline, false for the highlight.
void SetEffectColor(bool outline, const TVector4<float>& color) {
    RequireFinite(outline ? "SetOutlineColor" : "SetHighlightColor", "color", color);
    if (Client::Shell().setEffectColor)
        Client::Shell().setEffectColor(outline, Floats(color));
}

// ---- sky ----

constexpr const char* kLookKeys[8] = {"coverNear", "coverFar", "towers", "cirrus", "veil", "haze", "exposure", "seed"};

// Reads the look in force, writes the given fields over it and stores all eight values as the
// override. Calls therefore add up: after {haze = 0.5}, a call with {seed = 3} keeps the haze at
// 0.5.
void SetSkyLook(Client& c, lua::VarArgs args) {
    lua_State* L = args.L;
    // Tested before the scene, so a wrong argument is an error even while the client has no scene;
    // a correct one then does nothing.
    if (args.count < 1 || (!lua_istable(L, args.first) && !lua_isuserdata(L, args.first)))
        throw std::runtime_error("Client:SetSkyLook: look must be a table");
    scene::Scene* scene = c.GetScene();
    if (scene == nullptr)
        return;
    TVector4<float> a{}, b{};
    // Passing false asks for the look with any earlier override included. If there is none to
    // read, the values start from zero, and fields that the script leaves out stay zero.
    if (!scene->GetSkyParams(a, b, false)) {
        a = {};
        b = {};
    }
    // The order must match kLookKeys and the array in GetSkyLook: coverNear is a.x, cirrus is a.w,
    // veil is b.x and seed is b.w. A key moved in one place alone would silently swap two
    // settings.
    float* slots[8] = {&a.x, &a.y, &a.z, &a.w, &b.x, &b.y, &b.z, &b.w};
    luaL_checkstack(L, 2, "SetSkyLook");
    for (int k = 0; k < 8; ++k) {
        lua_getfield(L, args.first, kLookKeys[k]);
        // A field that is missing or is not a number is passed over without an error and keeps its
        // present value. Numeric strings count as not a number.
        if (lua_type(L, -1) == LUA_TNUMBER) {
            const float v = static_cast<float>(lua_tonumber(L, -1));
            // A NaN would make every later bake compare unequal and rebake each frame.
            if (Finite(v))
                *slots[k] = v;
        }
        lua_pop(L, 1);
    }
    // Runs even if no field was usable, so an empty table fixes the present look as the override.
    scene->SetSkyOverride(a, b);
}

// Returns a table in every case: without a scene or a look it is empty, so a script can index it
// and gets nil for each field instead of failing on a nil result.
lua::StackReturn GetSkyLook(const Client& c, lua_State* L, bool assetOnly) {
    lua_createtable(L, 0, 8);
    TVector4<float> a{}, b{};
    scene::Scene* scene = c.GetScene();
    if (scene != nullptr && scene->GetSkyParams(a, b, assetOnly)) {
        const float values[8] = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
        for (int k = 0; k < 8; ++k) {
            lua_pushnumber(L, values[k]);
            lua_setfield(L, -2, kLookKeys[k]);
        }
    }
    // The count of values left on top of the Lua stack for the script, here the table alone.
    return {1};
}

// A client sky is shown while one was selected (not the default), its pass holds it
// and is enabled.
bool IsClientSkyEnabled(const scene::Scene* scene) {
    // A pending sky counts as not shown, whatever the pass holds at that moment.
    if (scene == nullptr || scene->IsSkyPending())
        return false;
    const scene::SkyRenderPass* pass = scene->GetSkyPass();
    return pass != nullptr && pass->enabled && pass->GetAsset() != nullptr;
}

// Unlike IsClientSkyEnabled, this ignores the pass's enabled flag. A selected but hidden sky
// therefore shows in GetSkyInfo as enabled = false with hasSky = true.
std::shared_ptr<Asset> ActiveSkyAsset(const scene::Scene* scene) {
    if (scene == nullptr || scene->IsSkyPending() || scene->GetSkyPass() == nullptr)
        return nullptr;
    return scene->GetSkyPass()->GetAsset();
}

// The SetField overloads expect the table on top of the stack and leave it there; after the push
// it sits at -2. Pass text as std::string: a bare literal is a pointer, which C++ would rather
// convert to bool, and the field would become true. A plain int is ambiguous between bool and
// double.
void SetField(lua_State* L, const char* key, bool v) {
    lua_pushboolean(L, v ? 1 : 0);
    lua_setfield(L, -2, key);
}
void SetField(lua_State* L, const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
// Pushed with its length, so text containing a zero byte arrives whole.
void SetField(lua_State* L, const char* key, const std::string& v) {
    lua_pushlstring(L, v.data(), v.size());
    lua_setfield(L, -2, key);
}
// For values that need the binding's own push, such as vectors and colours. It has its own name so
// that a template does not compete with the SetField overloads and win for floats or literals.
template <class T>
void SetObjectField(lua_State* L, const char* key, const T& v) {
    lua::Push(L, v);
    lua_setfield(L, -2, key);
}

// "enabled" and "hasSky" are set on every path. The other fields are added only once a loaded
// SkyAsset is at hand, so each early return hands back the shorter table and scripts should test
// for a field before using it.
lua::StackReturn GetSkyInfo(const Client& c, lua_State* L) {
    lua_createtable(L, 0, 4);
    scene::Scene* scene = c.GetScene();
    SetField(L, "enabled", IsClientSkyEnabled(scene));
    const std::shared_ptr<Asset> asset = ActiveSkyAsset(scene);
    SetField(L, "hasSky", asset != nullptr);
    if (!asset || asset->type != render::kSkyAssetType)
        return {1};
    // Asking for the information can itself trigger the load, if the asset has no value yet.
    if (!asset->value.HasValue())
        asset->EnsureLoaded();
    // The cast below trusts this test. A failed load ends here too, leaving hasSky true but no
    // name or author.
    if (asset->value.GetTypeId() != render::kSkyAssetType || asset->value.GetHeapPtr() == nullptr)
        return {1};
    const auto& holder = *static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
    // A borrowed pointer: `asset` keeps the asset alive for the rest of the function, and the
    // value is held by the asset.
    const auto* sky = static_cast<const render::SkyAsset*>(holder.get());
    if (sky == nullptr)
        return {1};
    lua::Push(L, asset);
    lua_setfield(L, -2, "asset");
    SetField(L, "name", asset->name);
    SetField(L, "author", sky->author);
    const bool procedural = !sky->proceduralMaterial.id.IsNil();
    // The procedural material wins if both ids are set; the environment is looked at second, and
    // with neither id the source is "Shader". The explicit std::string selects the text overload
    // of SetField.
    SetField(L, "source", std::string(procedural ? "Procedural" : !sky->environment.id.IsNil() ? "Cubemap" : "Shader"));
    SetField(L, "procedural", procedural);
    // Pushed as an integer so that Lua prints 512 rather than 512.0, which the double overload
    // would give.
    lua_pushinteger(L, sky->bakeResolution);
    lua_setfield(L, -2, "bakeResolution");
    SetField(L, "cloudScale", double(sky->cloudScale));
    SetField(L, "cloudOffset", double(sky->cloudOffset));
    SetField(L, "cloudSlope", double(sky->cloudSlope));
    SetField(L, "sunAzimuth", double(sky->sunAzimuth));
    SetField(L, "sunAltitude", double(sky->sunAltitude));
    SetObjectField(L, "rayleighCoeff", sky->rayleighCoeff);
    SetField(L, "mieCoeff", double(sky->mieCoeff));
    SetField(L, "useForLighting", sky->useForLighting);
    SetField(L, "followSceneSun", sky->followSceneSun);
    SetField(L, "shaderVariant", double(sky->shaderVariant));
    SetField(L, "yRotationAngle", double(sky->yRotationAngle));
    // Built as a Colorf from the four components so that the script receives a colour object, not
    // a plain vector.
    SetObjectField(L, "tint", Colorf(sky->tint.x, sky->tint.y, sky->tint.z, sky->tint.w));
    SetField(L, "exposure", double(sky->exposure));
    return {1};
}

// A missing scene is an error here, with the same message as a failed load, whereas ClearSky and
// SetSkyEnabled quietly do nothing without one.
void SetSky(Client& c, const lua::LuaRef& skyArg) {
    const std::shared_ptr<Asset> asset = Lua::GetAssetArg(skyArg, render::kSkyAssetType);
    scene::Scene* scene = c.GetScene();
    if (scene == nullptr || !scene->SetSkyAsset(asset))
        throw std::runtime_error("Client:SetSky failed to load the SkyAsset or its material");
}

// ---- the player's level-of-detail priority bubble ----

void AddBubbleShape(const TVector3<float>& a, const TVector3<float>& b, float radius, const TVector3<float>& velocity,
                    float size) {
    // World metres to voxel units.
    constexpr float k = 8192.0f;
    // The point (1, 2, 0) becomes (8192, 16384, 0). Radius and size are scaled by the same factor
    // further down; velocity is passed on unscaled.
    const TVector3<float> start(a.x * k, a.y * k, a.z * k);
    const TVector3<float> d((b.x - a.x) * k, (b.y - a.y) * k, (b.z - a.z) * k);
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const char* fn = "AddPlayerLODPriorityBubbleShape";
    // The scaled values are tested, not the script's own, so a finite input that overflows when
    // multiplied is caught as well. As `start` and `d` are both finite after these checks, the end
    // point was finite too.
    RequireFinite(fn, "capsulePointA", start);
    RequireFinite(fn, "capsulePointB", d);
    // Needs its own check: the squares can overflow although every component is finite. A
    // component of 1e20 squares to 1e40, beyond what a float holds, and the length would be
    // infinite.
    RequireFinite(fn, "capsule length", length);
    RequireFinite(fn, "capsuleRadius", radius * k);
    RequireFinite(fn, "velocity", velocity);
    RequireFinite(fn, "size", size * k);
    Capsule capsule;
    capsule.o = Vec3f(start.x, start.y, start.z);
    // Two equal points make a sphere: any direction serves, so the capsule points up
    // rather than dividing by a zero length.
    capsule.r = length > 0.0f ? Vec3f(d.x / length, d.y / length, d.z / length) : Vec3f(0.0f, 1.0f, 0.0f);
    // The direction in `r` has length 1 and the extent is kept here: points 2 m apart give 16384.
    // For two equal points this is 0 and the shape is a sphere of the given radius.
    capsule.length = length;
    capsule.radius = radius * k;
    // Both the hook and the holder it returns may be absent; either way the shape is dropped
    // without an error, after the arguments have been checked.
    YQRendVolume::PlayerBubbleHolder* bubble = Client::Shell().playerBubble ? Client::Shell().playerBubble() : nullptr;
    if (bubble == nullptr)
        return;
    YQRendVolume::PlayerBubbleHolder& holder = *bubble;
    // A negative result means that the shape was not added. The holder is then left untouched, so
    // nothing is marked as changed for a refused shape.
    if (holder.bubble.AddShape(capsule, Vec3f(velocity.x, velocity.y, velocity.z), size * k) >= 0) {
        holder.valid = 1;
        holder.flags |= 1u; // changed: the stream client sends it
    }
}

// The shader failures since the last reload: { effect, stage, message, count } each.
lua::StackReturn PushShaderErrors(lua_State* L) {
    // The walk runs over a local vector, so its size and entries stay fixed while the Lua tables
    // are being built.
    const std::vector<render::ShaderErrorEntry> entries = render::ShaderErrorLog::Get().GetEntries();
    lua_createtable(L, static_cast<int>(entries.size()), 0);
    lua_Integer i = 1;
    for (const render::ShaderErrorEntry& e : entries) {
        lua_createtable(L, 0, 4);
        SetField(L, "effect", e.effect);
        SetField(L, "stage", e.stage);
        SetField(L, "message", e.message);
        lua_pushinteger(L, static_cast<lua_Integer>(e.count));
        lua_setfield(L, -2, "count");
        // Stores the finished entry in the outer table and pops it, leaving that table on top for
        // the next round. The index starts at 1, as Lua arrays do, and an empty log gives an empty
        // table.
        lua_rawseti(L, -2, i++);
    }
    return {1};
}

} // namespace

// The client-local sky and the process-wide sun.
void ClientSkyRows(LuaClass<Client>& cls) {
    // Each row gives the Lua name, then the parameters, the results and the help text, then the
    // function to run. The help strings are what script authors read, so they have to change
    // together with the lambda.
    cls.Fn("SetSky",
           {{"sky : Asset|AssetLink"}, {}, "Selects the client-local SkyAsset rendered for every scene view."},
           [](Client& c, lua::LuaRef sky) { SetSky(c, sky); });
    cls.Fn("ClearSky", {{}, {}, "Clears the client-local sky selection."}, [](Client& c) {
        if (scene::Scene* s = c.GetScene())
            s->ReleaseSky();
    });
    cls.Fn("ResetSkyToDefault", {{}, {}, "Goes back to the built-in default sky (ClearSky leaves no sky at all)."},
           [](Client& c) {
               // Dropping the pass is what separates this from ClearSky, which calls ReleaseSky
               // and leaves no sky to show.
               if (scene::Scene* s = c.GetScene())
                   s->DropSkyPass();
           });
    cls.Fn("SetSkyEnabled",
           {{"enabled : boolean"}, {}, "Shows or hides the selected client-local sky without clearing its asset."},
           [](Client& c, bool enabled) {
               if (scene::Scene* s = c.GetScene())
                   s->SetSkyEnabled(enabled);
           });
    cls.Fn("GetSkyEnabled", {{}, {"boolean"}, "Returns whether a selected client-local sky is currently visible."},
           [](const Client& c) { return IsClientSkyEnabled(c.GetScene()); });
    cls.Fn(
        "SetSkyLook",
        {{"look : table"},
         {},
         "Sets ZD Sky's clouds and atmosphere for this client: any of coverNear, coverFar, towers, cirrus, veil, haze, "
         "exposure, seed (mostly 0-1; fields left out keep their value). A change rebakes the sky and crossfades to "
         "it, so easing a value over seconds changes the sky smoothly (cover 0.1/0.6 is the default fair-weather sky, "
         "0.9/1 overcast). Kept across sky changes until ResetSkyLook."},
        [](Client& c, lua::VarArgs args) { SetSkyLook(c, args); });
    cls.Fn(
        "GetSkyLook",
        {{"assetOnly : boolean?"},
         {"table"},
         "Returns the look the sky bakes with (coverNear, coverFar, towers, cirrus, veil, haze, exposure, seed); with "
         "assetOnly, the sky's own, ignoring SetSkyLook."},
        [](const Client& c, lua::VarArgs args) {
            // Only a real boolean true selects the asset's own look. A missing argument, nil or a
            // number such as 1 counts as false.
            const bool assetOnly =
                args.count >= 1 && lua_isboolean(args.L, args.first) && lua_toboolean(args.L, args.first);
            return GetSkyLook(c, args.L, assetOnly);
        });
    cls.Fn("ResetSkyLook", {{}, {}, "Goes back to the sky's own look (undoes SetSkyLook)."}, [](Client& c) {
        if (scene::Scene* s = c.GetScene())
            s->ClearSkyOverride();
    });
    cls.Fn("SetSunDirection",
           {{"azimuth : float", "altitude : float"},
            {},
            "Places the scene's sun, in degrees (azimuth 0 = +Z, 90 = +X; altitude above the horizon, negative below): "
            "the sky, shadows, sea and lighting follow, and below the horizon the moon takes over. Sky.lua's day and "
            "night set it every frame while they run."},
           [](Client&, double azimuth, double altitude) {
               // The angles are process-wide values, not part of the client passed in, so all
               // clients of the process share one sun. The two names must stay the same as those
               // in GetSunDirection.
               YQLog::Get().SetValue("Dev/SunAzimuth", static_cast<float>(azimuth));
               YQLog::Get().SetValue("Dev/SunAltitude", static_cast<float>(altitude));
           });
    cls.Fn("GetSunDirection", {{}, {"azimuth : float", "altitude : float"}, "Returns the scene's sun, in degrees."},
           [](const Client&, lua_State* L) {
               const float altitude = YQLog::Get().GetValue("Dev/SunAltitude", 0.0f);
               const float azimuth = YQLog::Get().GetValue("Dev/SunAzimuth", 0.0f);
               // The order of the pushes is the order of the results: azimuth first, then
               // altitude, as in the parameters of SetSunDirection. Until something sets them,
               // both read 0.
               lua_pushnumber(L, azimuth);
               lua_pushnumber(L, altitude);
               return lua::StackReturn{2};
           });
    cls.Fn("GetSkyInfo",
           {{},
            {"table"},
            "Returns the active SkyAsset and its authored display, lighting, cubemap, or procedural properties."},
           [](const Client& c, lua_State* L) { return GetSkyInfo(c, L); });
}

// The intersection highlight.
void ClientIntersectionRows(LuaClass<Client>& cls) {
    // The world scene's intersection shapes; the box and the sphere last one frame.
    cls.Fn("SetIntersectionTint", {{"color : Color"}, {}, "Sets the tint color for intersections."},
           [](Client&, const TVector4<float>& color) {
               RequireFinite("SetIntersectionTint", "color", color);
               if (Client::Shell().setIntersectionTint)
                   Client::Shell().setIntersectionTint(Floats(color));
           });
    cls.Fn("SetIntersectionBox",
           {{"centerWC : Vec3", "rot : Quat", "sizeWC : Vec3"},
            {},
            "Sets the intersection box with specified coordinates."},
           [](Client&, const TVector3<float>& center, const TQuaternion<float>& rot, const TVector3<float>& size) {
               // All three arguments are checked before the hook is used, so a bad one changes
               // nothing. The quaternion goes through AsVector4 to reach a Finite overload; it is
               // tested for NaN and infinity but not normalised.
               RequireFinite("SetIntersectionBox", "centerWC", center);
               RequireFinite("SetIntersectionBox", "rot", rot.AsVector4());
               RequireFinite("SetIntersectionBox", "sizeWC", size);
               if (Client::Shell().setIntersectionBox)
                   Client::Shell().setIntersectionBox({center.x, center.y, center.z}, {rot.x, rot.y, rot.z, rot.w},
                                                      {size.x, size.y, size.z});
           });
    cls.Fn("SetIntersectionSphere",
           {{"posWC : Vec3", "radius : float"}, {}, "Sets the intersection sphere with specified coordinates."},
           [](Client&, const TVector3<float>& pos, float radius) {
               RequireFinite("SetIntersectionSphere", "posWC", pos);
               RequireFinite("SetIntersectionSphere", "radius", radius);
               // Centre and radius travel as one group of four, with the radius last.
               if (Client::Shell().setIntersectionSphere)
                   Client::Shell().setIntersectionSphere({pos.x, pos.y, pos.z, radius});
           });
}

// Window and viewport sizes, thumbnails, the background colour.
void ClientWindowRows(LuaClass<Client>& cls) {
    // Window and device.
    cls.Fn("GetWindowSize", {{}, {"Vec2"}, "Returns the size of the application window."},
           [](const Client& c) { return TVector2<float>(float(c.GetWindowWidth()), float(c.GetWindowHeight())); });
    cls.Fn(
        "GetViewportSize",
        {{},
         {"Vec2"},
         "ON-SCREEN size of the 3D view in window pixels - the view panel when the nested viewport is active, "
         "otherwise the whole window. Pairs with Input's viewport-relative positions and with GetViewportPos, so this "
         "is the one to place UI overlays against. NOT affected by render scale; for the resolution the view is "
         "actually rendered at, use GetRenderSize."},
        [](const Client& c) { return TVector2<float>(c.GetViewportWidth(), c.GetViewportHeight()); });
    cls.Fn(
        "GetRenderSize",
        {{},
         {"Vec2"},
         "The resolution the 3D view is actually RENDERED at: GetViewportSize() times the Renderer/ViewportScale "
         "render-scale setting, so it is smaller at 50% and larger at 200%. Equal to GetViewportSize() at 100%. Use it "
         "for anything measured against the render target itself; use GetViewportSize for on-screen placement."},
        [](const Client& c) { return TVector2<float>(c.GetRenderWidth(), c.GetRenderHeight()); });
    cls.Fn(
        "GetViewportPos",
        {{},
         {"Vec2"},
         "Origin of the 3D viewport within the window, in window pixels; (0,0) when the view fills the window. Input "
         "positions and Client:GetViewportSize() are viewport-relative while window-space quantities "
         "(UI:GetSafeAreaInsets, YQ:GetSafeArea) are not - add this to convert between the two."},
        [](const Client& c) {
            // The hook may be unset as well as answer false; in both cases the view fills the
            // window and its origin is (0, 0).
            if (!Client::Shell().nestedViewportActive || !Client::Shell().nestedViewportActive())
                return TVector2<float>(0.0f, 0.0f);
            // The rectangle holds left, top, right and bottom edges, not a size. {200, 40, 1000,
            // 640} gives the origin (200, 40), while an empty one such as {0, 0, 0, 0} is treated
            // like a full window.
            const std::array<std::int32_t, 4> r = c.GetViewPanelRect();
            if (!(r[0] < r[2] && r[1] < r[3]))
                return TVector2<float>(0.0f, 0.0f);
            return TVector2<float>(static_cast<float>(r[0]), static_cast<float>(r[1]));
        });
    cls.Fn("IsAppVisible",
           {{},
            {"boolean"},
            "True when the client app is foreground/visible; native clients use the app context fallback."},
           [](const Client& c) { return !c.IsInBackground(); });
    cls.Fn("CaptureObjectThumbnail",
           {{"target : Object", "opts : table?"},
            {"string"},
            "Captures a thumbnail of a single object (no UI, sky or other objects) into AppData/Studio/Screenshots "
            "and returns the file path. target: Object, or nil for the selected voxel object. opts: size "
            "(Vec2|number, default 512), bgColor (Color, default transparent), jpg (bool, default false = png), name "
            "(string, default datetime), camPos+camRot (Vec3, explicit camera), focus+radius (Vec3+number, exact "
            "auto-framing bounds in meters, e.g. from vd:GetAABounds()), warmupFrames (int)."},
           [](Client& c, lua::VarArgs args) {
               // The hook receives stack positions, not values, and 0 stands for an argument that
               // was not given. Without a renderer the call logs an error and returns an empty
               // string, so scripts have to test the path and cannot rely on an error being
               // raised.
               const auto& capture = Client::Shell().captureObjectThumbnail;
               if (!capture) {
                   YQ_LOG_ERROR("CaptureObjectThumbnail: no renderer available (headless?)");
                   return std::string();
               }
               return capture(args.L, c.GetScene(), args.count >= 1 ? args.first : 0,
                              args.count >= 2 ? args.first + 1 : 0);
           });
    cls.Fn("GetBGColor", {{}, {"Color"}, "Returns the background color of the application."},
           [](const Client&) { return GetBackgroundColor(); });
    cls.Fn("SetBGColor", {{"color : Color | Vec4"}, {}, "Sets the background color of the application."},
           [](Client&, const Colorf& color) { SetBackgroundColor(color); });
}

// Render channels, the device and its memory.
void ClientChannelAndDeviceRows(LuaClass<Client>& cls) {
    cls.Fn("ToggleChannelRendering", {{}, {}, "Toggles the rendering of debug channels."}, [](Client&) {
        // Switches between none and one: a count of 0 becomes 1, and any other count, say 3,
        // becomes 0 instead of returning later to 3. The lambda also hands the new count back.
        std::atomic<std::int32_t>& count = ChannelCount();
        const std::int32_t next = count.load() == 0 ? 1 : 0;
        count = next;
        return next;
    });
    cls.Fn("GetRenderChannelsCount", {{}, {"int"}, "Returns the number of render channels."},
           [](const Client&) { return ChannelCount().load(); });
    cls.Fn("GetRenderChannelOpacity",
           {{"which : int"}, {"float"}, "Returns the opacity of the specified render channel."},
           [](const Client&, std::int32_t which) { return GetChannelOpacity(which); });
    cls.Fn("SetRenderChannelOpacity",
           {{"which : int", "value : float"}, {}, "Sets the opacity of the specified render channel."},
           [](Client&, std::int32_t which, float value) { SetChannelOpacity(which, value); });
    cls.Fn("IsMobile",
           {{},
            {"boolean"},
            "Returns true on handheld touch-first devices: native iOS/Android clients, and the WASM client when the "
            "browser runs on a phone or tablet. Gate mobile/touch UI on this instead of GetSystem()."},
           [](const Client&) { return false; });
    // Memory figures, in MiB; no limit to report gives nil, never a guess.
    cls.Fn("GetMemoryUsage",
           {{}, {"int"}, "Client process resident memory, in MB. Compare against GetMemoryLimit() for headroom."},
           [](const Client&) { return system::GetWorkingSetMB(); });
    cls.Fn("GetMemoryLimit",
           {{},
            {"int?"},
            "Memory ceiling this client may use, in MB: the cgroup limit when one bounds the process, otherwise the "
            "host's physical RAM. Returns nil whenever it cannot be established honestly - always in a WASM/browser "
            "client (the real ceiling there is the module's link-time MAXIMUM_MEMORY, which the engine cannot see; the "
            "growing wasm heap is not a stand-in), and natively when a memory cgroup exists but its limit cannot be "
            "read. Handle the nil case; do not substitute a guess."},
           [](const Client&, lua_State* L) {
               // Zero or less means that no figure could be found. It is turned into nil so that a
               // script does not take 0 for a real limit.
               const std::int32_t mb = system::GetTotalMemoryMB();
               if (mb > 0)
                   lua_pushinteger(L, mb);
               else
                   lua_pushnil(L);
               return lua::StackReturn{1};
           });
}

// Shader errors and reloads.
void ClientShaderRows(LuaClass<Client>& cls) {
    cls.Fn("GetShaderErrors",
           {{},
            {"table"},
            "Shader failures since the last shader reload, as an array of { effect, stage, message, count }. stage is "
            "'Vertex'/'Fragment'/... for a GLSL compile error, 'Link' for a program link error, or 'Source' when the "
            "source would not expand (a bad #include). message is the driver's own log, whose 'N(line)' references "
            "number the files as the shader loader emitted them - 0 is the effect's own .fs/.vs. Empty means every "
            "shader in use compiled. Shader variants compile lazily on the first draw that needs one, so a failure "
            "appears a frame or two after a save, not during the reload; saving a shader file clears the list and "
            "anything still broken re-reports. Client-side only - the headless server compiles no shaders. The same "
            "failures also come back from the MCP get_lua_errors tool ('korva errors')."},
           [](const Client&, lua_State* L) { return PushShaderErrors(L); });
    cls.Fn("SetVArezedShaderDefines",
           {{"defines : string"},
            {},
            "Replaces client-local varezed visual overrides and schedules a debounced shader reload. Each override "
            "starts with #undef NAME followed optionally by #define NAME value; an empty string restores source/CLI "
            "defaults. Overrides also replace matching source definitions in older tessary shaders. Used by Graphics "
            "Options; do not override CPU/GPU data-layout or pass macros."},
           [](Client& c, const std::string& defines) {
               // The limit counts bytes, not characters, and a text of exactly that size is still
               // accepted. The check comes first, so an oversized text neither replaces the
               // current overrides nor schedules a reload.
               if (defines.size() > kMaxShaderDefinesBytes)
                   throw std::runtime_error("Client:SetVArezedShaderDefines: the overrides are longer than " +
                                            std::to_string(kMaxShaderDefinesBytes) + " bytes");
               // The same text again changes nothing: a script that sets it every
               // frame would otherwise keep moving the reload away.
               if (defines == render::GetGraphicsOptionDefines())
                   return;
               // Stored before the reload is scheduled, so that the reload finds the new text when
               // it runs.
               render::SetGraphicsOptionDefines(defines);
               c.ScheduleShaderReload(0.1);
           });
    // Shader reloads.
    cls.Fn("RequestReloadShaders",
           {{},
            {},
            "Schedules a debounced reload of shader sources and effect variants. Compilation is lazy; query "
            "GetShaderErrors after rendering."},
           [](Client& c) { c.ScheduleShaderReload(Client::kShaderReloadDelay); });
    // Kept for older scripts; the documented call is RequestReloadShaders.
    cls.HiddenFn("RequestReloadVArezedShaders", [](Client& c) { c.ScheduleShaderReload(0.1); });
}

// The player's LOD bubble, screen colour and fades, outline colours, things drawn for one frame.
void ClientDrawRows(LuaClass<Client>& cls) {
    // The player's level-of-detail priority bubble (kept until reset).
    cls.Fn("ResetPlayerLODPriorityBubble", {{}, {}, "Resets the player LOD priority bubble."}, [](Client&) {
        // The hook may be unset and may also return null; without a holder there is nothing to
        // reset, and the call does nothing.
        if (Client::Shell().playerBubble) {
            if (YQRendVolume::PlayerBubbleHolder* bubble = Client::Shell().playerBubble())
                YQRendVolume::ResetPlayerBubble(*bubble);
        }
    });
    // Each call adds one more shape to those already there. A script that follows a moving player
    // therefore calls ResetPlayerLODPriorityBubble before it adds the new shapes.
    cls.Fn(
        "AddPlayerLODPriorityBubbleShape",
        {{"capsulePointA : Vec3", "capsulePointB : Vec3", "capsuleRadius : float", "velocity : Vec3", "size : float"},
         {},
         "Adds a shape to the player LOD priority bubble with specified parameters."},
        [](Client&, const TVector3<float>& a, const TVector3<float>& b, float radius, const TVector3<float>& velocity,
           float size) { AddBubbleShape(a, b, radius, velocity, size); });
    // Screen colour, fades and effect colours.
    cls.Fn(
        "SetScreenColor",
        {{"color : Color", "permanent : bool?"}, {}, "Sets the screen color with an option for permanence."},
        [](Client&, const Colorf& color) { SetScreenColor(color, false); },
        [](Client&, const Colorf& color, bool permanent) { SetScreenColor(color, permanent); });
    cls.Fn("EnableRenderingWithFadeEffect",
           {{"type : int", "duration : float"},
            {},
            "Enables voxel rendering with a fade-in effect of the given type and duration."},
           [](Client&, std::int32_t t, float d) { Fade(0, t, d, "EnableRenderingWithFadeEffect"); });
    cls.Fn("DisableRenderingWithFadeEffect",
           {{"type : int", "duration : float"}, {}, "Disables voxel rendering with a fade-out effect."},
           [](Client&, std::int32_t t, float d) { Fade(1, t, d, "DisableRenderingWithFadeEffect"); });
    cls.Fn("ToggleRenderingWithFadeEffect",
           {{"type : int", "duration : float"}, {}, "Toggles voxel rendering with a fade effect."},
           [](Client&, std::int32_t t, float d) { Fade(2, t, d, "ToggleRenderingWithFadeEffect"); });
    cls.Fn("SetOutlineColor", {{"color : Vec4"}, {}, "Sets the outline-effect color."},
           [](Client&, const TVector4<float>& color) { SetEffectColor(true, color); });
    cls.Fn("SetHighlightColor", {{"color : Vec4"}, {}, "Sets the highlight-effect color."},
           [](Client&, const TVector4<float>& color) { SetEffectColor(false, color); });
    cls.Fn("DrawPointSpriteSphere",
           {{"pos : Vec3", "radius : float", "color : Vec4", "shade : bool"},
            {},
            "Draws a point-sprite sphere this frame."},
           [](Client&, const TVector3<float>& pos, float radius, const TVector4<float>& color, bool shade) {
               CheckedSphere("DrawPointSpriteSphere", true, pos, radius, color, shade);
           });
    cls.Fn(
        "DrawBillboardSphere",
        {{"pos : Vec3", "radius : float", "color : Vec4", "shade : bool"}, {}, "Draws a billboard sphere this frame."},
        [](Client&, const TVector3<float>& pos, float radius, const TVector4<float>& color, bool shade) {
            CheckedSphere("DrawBillboardSphere", false, pos, radius, color, shade);
        });
    // The index is a 32-bit signed integer here, so 2147483647 is the largest that can be given,
    // while DrawBillboards reads a full Lua integer and accepts up to 4294967295. Negative values
    // are refused by CheckedBillboard in both.
    cls.Fn(
        "DrawBillboard",
        {{"texture : int", "pos : Vec3", "size : float", "color : Vec4", "angleDeg : float"},
         {},
         "Draws a textured billboard this frame."},
        [](Client&, std::int32_t texture, const TVector3<float>& pos, float size, const TVector4<float>& color,
           float angleDeg) { QueueBillboard(CheckedBillboard("DrawBillboard", texture, pos, size, color, angleDeg)); });
    cls.Fn(
        "DrawBillboards",
        {{"billboards : table"},
         {},
         "Draws a batch of billboards this frame. Each entry is a table with fields: texture, position, size, color, "
         "angle."},
        [](Client&, lua::VarArgs args) {
            // With VarArgs the function itself has to check how many arguments came. Without this
            // test args.first would name a stack position that holds no argument.
            if (args.count < 1)
                throw std::runtime_error("Client:DrawBillboards: billboards must be a table");
            DrawBillboardList(args.L, args.first);
        });
    // The texture is taken as a raw reference so that Lua::GetAssetArg can accept either an asset
    // or a link to one and check its type.
    cls.Fn(
        "DrawBillboardTexture",
        {{"texture : Asset|AssetLink", "pos : Vec3", "size : float", "color : Vec4", "angleDeg : float"},
         {},
         "Draws a world-space camera-facing quad with the given Texture asset this frame (unlike DrawBillboard, "
         "which only indexes the built-in billboard atlas). size is the quad's world diameter. Errors when texture is "
         "not a Texture asset."},
        [](Client&, lua::LuaRef texture, const TVector3<float>& pos, float size, const TVector4<float>& color,
           float angleDeg) { DrawTextureBillboard(texture, pos, size, color, angleDeg); });
}

} // namespace yq::studio
