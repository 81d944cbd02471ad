#pragma once
// The SDL user event type of universal links. A producer posts an event of this type
// whose first user-data pointer holds a zero-terminated link text allocated with SDL's
// allocator (sdl::StrDup); the application's event polling copies the text and frees
// it.

#include <cstdint>

namespace yq {

// Registered once on first use (thread-safe) and kept for the life of the process;
// 0 when SDL had no user event type left.
std::uint32_t GetUniversalLinkEventType();

} // namespace yq
