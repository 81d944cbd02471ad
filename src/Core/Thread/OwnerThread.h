#pragma once
// Running work on the platform owner thread.
//
// The window, the clipboard, system dialogs and several SDL services may only be
// used on the platform owner thread (the thread that created the window). Any
// thread asks for work there through system::RunOnOwner:
//
//   std::string text;
//   if (!yq::system::RunOnOwner([&] { text = ReadClipboardOnOwner(); }))
//       YQ_LOG_WARN("CopyTextFromClipboard: platform owner unavailable");
//
// The application installs an owner hook once the window exists; before that,
// only calls made on SDL's main thread (the thread that initialised SDL; before SDL
// is initialised, the process's initial thread) run, in place.

#include <functional>

namespace yq::system {

// Runs callback(argument) on the owner thread and returns true, or refuses and
// returns false.
using OwnerHook = bool (*)(void* userData, void (*callback)(void*), void* argument);

struct OwnerHookPair {
    void* userData = nullptr;
    OwnerHook hook = nullptr;
};

// Installs the pair ({nullptr, nullptr} removes it). Readers see either the old
// pair or the new one, never a mix.
void SetOwnerHook(OwnerHookPair pair);
OwnerHookPair GetOwnerHook();

// True when the task ran on the owner thread (it has completed when this
// returns), false when it was refused; a refused task is dropped unrun. An empty
// task returns false without calling the hook.
bool RunOnOwner(std::function<void()> task);

} // namespace yq::system
