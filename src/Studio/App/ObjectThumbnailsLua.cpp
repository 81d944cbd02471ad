// The script side of object thumbnails: the request's target and options.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Thread/Logging.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Studio/App/ObjectThumbnails.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

namespace yq::studio {

namespace {

// The first outlined voxel object under `root`, depth first (the object itself
// first).
std::int32_t FindOutlinedEntity(const scene::Object* root) {
    if (!root)
        return -1;
    std::vector<std::shared_ptr<scene::VoxelData>> voxels;
    root->GetComponentsInChildren(voxels);
    for (const auto& v : voxels) {
        if (v->outline && v->GetObject())
            return v->GetObject()->GetEntityId();
    }
    return -1;
}

// A field of the table at `index`, read with ordinary indexing, left on the stack.
int PushField(lua_State* L, int index, const char* name) {
    lua_getfield(L, index, name);
    return lua_type(L, -1);
}

} // namespace

ObjectThumbnailOptions ReadObjectThumbnailOptions(lua_State* L, int index) {
    ObjectThumbnailOptions o;
    if (index == 0 || !lua_istable(L, index))
        return o;
    index = lua_absindex(L, index);
    if (PushField(L, index, "size") == LUA_TNUMBER) {
        o.sizeX = float(lua_tonumber(L, -1));
    } else if (lua::Is<Vec2f>(L, -1)) {
        const Vec2f size = lua::GetAt<Vec2f>(L, -1);
        o.sizeX = size.x;
        o.sizeY = size.y;
    }
    lua_pop(L, 1);
    o.bgColor = LuaGetTableOptionalColorLike(L, index, "bgColor");
    if (PushField(L, index, "jpg") == LUA_TBOOLEAN)
        o.jpg = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (PushField(L, index, "name") == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        o.name = std::string(text, length);
    }
    lua_pop(L, 1);
    if (PushField(L, index, "warmupFrames") == LUA_TNUMBER && lua_isinteger(L, -1))
        o.warmupFrames = std::int64_t(lua_tointeger(L, -1));
    lua_pop(L, 1);
    o.camPos = LuaGetTableOptionalVec3Like(L, index, "camPos");
    o.camRot = LuaGetTableOptionalVec3Like(L, index, "camRot");
    o.focus = LuaGetTableOptionalVec3Like(L, index, "focus");
    if (PushField(L, index, "radius") == LUA_TNUMBER)
        o.radius = float(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return o;
}

std::string LuaRequestObjectThumbnail(lua_State* L, scene::Scene* scene, int targetIndex, int optionsIndex,
                                      const ThumbnailRequestHost& host) {
    if (!host.rendererAvailable || !host.state) {
        YQ_LOG_ERROR("CaptureObjectThumbnail: no renderer available (headless?)");
        return "";
    }
    std::int32_t entity = -1;
    // The pointer check also takes nil (a null Object): nil must search the scene.
    if (targetIndex != 0 && !lua_isnoneornil(L, targetIndex) && lua::Is<scene::Object*>(L, targetIndex)) {
        if (const scene::Object* object = lua::GetAt<scene::Object*>(L, targetIndex))
            entity = object->GetEntityId();
    } else if (scene) {
        entity = FindOutlinedEntity(scene->GetRoot().get());
    }
    // The job names the renderer's entity: the one it frames and draws alone.
    if (entity >= 0 && host.rendererEntity)
        entity = host.rendererEntity(entity);
    if (entity < 0) {
        YQ_LOG_ERROR("CaptureObjectThumbnail: no target object (pass an Object or select a voxel object)");
        return "";
    }
    const std::time_t now = std::time(nullptr);
    const ObjectThumbnailOptions options = ReadObjectThumbnailOptions(L, optionsIndex);
    // The name is joined into a path: it must not lead out of the thumbnail folder.
    if (options.name && !IsPlainThumbnailName(*options.name)) {
        YQ_LOG_ERROR("CaptureObjectThumbnail: the name must be a plain file name (no '/', '\\', '..', ':' or "
                     "control characters)");
        return "";
    }
    // A side the back end cannot render, or no number at all, is the script's mistake:
    // said here, before anything is queued, instead of clamped or replaced unseen.
    // Anything below 2 (zero and negative sides too) is a one-pixel side.
    const std::int32_t largest = std::clamp(host.maxTextureSide, 1, kMaxThumbnailSide);
    for (const std::optional<float>& side : {options.sizeX, options.sizeY}) {
        if (side && !(std::isfinite(*side) && *side <= float(largest))) {
            YQ_LOG_ERROR("CaptureObjectThumbnail: the size must be a finite number of at most {} (the largest "
                         "texture side), not {}",
                         largest, *side);
            return "";
        }
    }
    ObjectThumbnailJob job = MakeObjectThumbnailJob(entity, options, now, host.maxTextureSide);
    const FilePath path = ThumbnailFilePath(job, DefaultThumbnailFolder(host.appDataPath), now);
    SubmitObjectThumbnail(*host.state, std::move(job));
    return path.ToUTF8();
}

} // namespace yq::studio
