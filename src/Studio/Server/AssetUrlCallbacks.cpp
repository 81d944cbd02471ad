/*
 * Keeps Lua callbacks and posted upload events in three maps that share the upload key, and brings
 * them together when Drain runs. Posting calls no Lua; Drain moves the events out, looks up each
 * key's callbacks and makes the calls. A key must be registered with AddCallbacks before the drain
 * that takes its events, since events without callbacks are dropped. A finish event ends the
 * registration, a progress event doesn't.
 */
#include "Studio/Server/AssetUrlCallbacks.h"

#include "Core/Script/LuaLimits.h"
#include "Core/Thread/Logging.h"

#include <utility>

namespace yq::studio {

namespace {

// Calls fn with the arguments a pusher leaves on the stack; errors are logged.
template <class PushArgs>
void CallIfFunction(const lua::LuaRef& fn, const char* what, PushArgs pushArgs) {
    lua_State* L = fn.State();
    if (!L || fn.Type() != LUA_TFUNCTION || !lua_checkstack(L, 4))
        return;
    // The old stack height is restored at the end, which also removes a failed call's error
    // message.
    const int top = lua_gettop(L);
    fn.Push(L);
    const int nargs = pushArgs(L);
    if (lua::EnginePCall(L, nargs, 0, 0) != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        YQ_LOG_WARN("MakeUrlForAsset {} callback failed: {}", what, msg ? msg : "(no message)");
    }
    lua_settop(L, top);
}

} // namespace

void AssetUrlCallbacks::AddCallbacks(uint64_t key, lua::LuaRef onUpdate, lua::LuaRef onFinish) {
    callbacks_[key] = Callbacks{std::move(onUpdate), std::move(onFinish)};
}

void AssetUrlCallbacks::PostProgress(uint64_t key, float progress, std::string path) {
    // A later report for the same key replaces the waiting one: 0.2 and then 0.5 posted between
    // two drains give one call with 0.5.
    progress_[key] = ProgressEvent{progress, std::move(path)};
}

void AssetUrlCallbacks::PostFinish(uint64_t key, bool success, std::string path, std::string url) {
    finish_[key] = FinishEvent{success, std::move(path), std::move(url)};
}

AssetUrlCallbacks::ProgressEvents AssetUrlCallbacks::TakeProgressEvents() {
    return std::exchange(progress_, {});
}

AssetUrlCallbacks::FinishEvents AssetUrlCallbacks::TakeFinishEvents() {
    return std::exchange(finish_, {});
}

AssetUrlCallbacks::Callbacks* AssetUrlCallbacks::FindCallbacks(uint64_t key) {
    auto it = callbacks_.find(key);
    return it == callbacks_.end() ? nullptr : &it->second;
}

void AssetUrlCallbacks::EraseFinished(const FinishEvents& finished) {
    for (const auto& [key, event] : finished)
        callbacks_.erase(key);
}

void AssetUrlCallbacks::Clear() {
    callbacks_.clear();
    progress_.clear();
    finish_.clear();
}

void AssetUrlCallbacks::Drain() {
    const ProgressEvents progress = TakeProgressEvents();
    for (const auto& entry : progress) {
        const ProgressEvent& e = entry.second;
        // Looked up per call: a callback may have cleared the registry.
        if (Callbacks* c = FindCallbacks(entry.first)) {
            // A copy, because c points into the map: a callback that clears the registry would
            // otherwise destroy the function reference while it is in use.
            const lua::LuaRef fn = c->onUpdate;
            CallIfFunction(fn, "update", [&](lua_State* L) {
                lua_pushnumber(L, e.progress);
                return 1;
            });
        }
    }
    // Taken after the progress calls, so a finish that one of them posts still runs in this drain.
    const FinishEvents finished = TakeFinishEvents();
    for (const auto& entry : finished) {
        const FinishEvent& e = entry.second;
        if (Callbacks* c = FindCallbacks(entry.first)) {
            const lua::LuaRef fn = c->onFinish;
            CallIfFunction(fn, "finish", [&](lua_State* L) {
                lua_pushboolean(L, e.success ? 1 : 0);
                const std::string& url = e.success ? e.url : std::string();
                lua_pushlstring(L, url.data(), url.size());
                return 2;
            });
        }
    }
    EraseFinished(finished);
}

} // namespace yq::studio
