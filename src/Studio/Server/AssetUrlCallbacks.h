#pragma once
// The server's registry behind the Lua function MakeUrlForAsset: the Lua functions
// of every upload in flight, keyed by a 64-bit upload key, and the progress and
// finish events the uploads post, drained on the frame. Frame thread only (no lock).

#include "Core/Script/LuaRef.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace yq::studio {

class AssetUrlCallbacks {
public:
    struct Callbacks {
        lua::LuaRef onUpdate;
        lua::LuaRef onFinish;
    };
    struct ProgressEvent {
        float progress = 0.0f;
        std::string path;
    };
    struct FinishEvent {
        bool success = false;
        std::string path;
        std::string url;
    };
    using ProgressEvents = std::unordered_map<uint64_t, ProgressEvent>;
    using FinishEvents = std::unordered_map<uint64_t, FinishEvent>;

    void AddCallbacks(uint64_t key, lua::LuaRef onUpdate, lua::LuaRef onFinish);
    void PostProgress(uint64_t key, float progress, std::string path);
    void PostFinish(uint64_t key, bool success, std::string path, std::string url);

    ProgressEvents TakeProgressEvents();
    FinishEvents TakeFinishEvents();
    Callbacks* FindCallbacks(uint64_t key);
    // Forgets the callbacks of every key in `finished` (keys without any are skipped).
    void EraseFinished(const FinishEvents& finished);
    void Clear();

    // One frame's drain: progress calls, then finish calls (the url only on
    // success), then the finished uploads' callbacks are forgotten. A Lua error in a
    // callback is logged and does not stop the others.
    void Drain();

    std::size_t CallbackCount() const { return callbacks_.size(); }

private:
    std::unordered_map<uint64_t, Callbacks> callbacks_;
    ProgressEvents progress_;
    FinishEvents finish_;
};

} // namespace yq::studio
