#include "Core/Thread/OwnerThread.h"

#include "Core/System/SDLPlatform.h"

#include <mutex>

namespace yq::system {
namespace {

std::mutex g_hookMutex;
OwnerHookPair g_hook;

void CallTask(void* argument) {
    // An empty target raises std::bad_function_call, as a direct call would.
    (*static_cast<std::function<void()>*>(argument))();
}

} // namespace

void SetOwnerHook(OwnerHookPair pair) {
    std::lock_guard lock(g_hookMutex);
    g_hook = pair;
}

OwnerHookPair GetOwnerHook() {
    std::lock_guard lock(g_hookMutex);
    return g_hook;
}

bool RunOnOwner(std::function<void()> task) {
    if (!task)
        return false;
    const OwnerHookPair pair = GetOwnerHook();
    if (pair.hook) {
        const bool ran = pair.hook(pair.userData, &CallTask, &task);
        task = nullptr; // destroyed before returning, as callers expect
        return ran;
    }
    // SDL's main thread is the one that initialised it (the frame-dispatcher thread),
    // which need not be the process's initial thread.
    if (sdl::IsMainThread()) {
        task();
        return true;
    }
    return false;
}

} // namespace yq::system
