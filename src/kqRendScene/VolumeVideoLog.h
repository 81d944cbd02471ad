#pragma once
// One coloured line of the volume-video code on the legacy log stream, assembled from
// texts and numbers (plain decimal), ending with the switch back to the default
// colour. Used by the VolumeVideo*.cpp units only.

#include "kq_t/TLogStream.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string>

namespace vvlog {

inline void Put(TLogStream& s, const char* t) { s.PutText(t ? t : ""); }
inline void Put(TLogStream& s, const std::string& t) { s.PutText(t.c_str()); }
template <std::integral T>
void Put(TLogStream& s, T v) {
    if constexpr (std::is_signed_v<T>)
        s.PutInt64(std::int64_t(v));
    else
        s.PutUInt64(std::uint64_t(v));
}

template <class... A>
void Line(std::uint16_t colour, const A&... parts) {
    TLogStream& s = LegacyLog();
    auto lock = s.LockLine();
    s.PutColor(colour);
    (Put(s, parts), ...);
    s.PutColor(TLogColor::Grey);
}

template <class... A>
void Error(const A&... parts) {
    Line(TLogColor::LightRed, parts...);
}
template <class... A>
void Warning(const A&... parts) {
    Line(TLogColor::LightYellow, parts...);
}

// True the first time only (per flag).
inline bool First(std::atomic<bool>& flag) { return !flag.exchange(true, std::memory_order_relaxed); }

} // namespace vvlog
