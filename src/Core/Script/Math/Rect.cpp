// Out-of-line pieces of the rectangle types: text forms.
#include "Core/Script/Math/Rect.h"

#include <fmt/format.h>

namespace yq {

std::string ToString(const Rectf& r) { return fmt::format("Rect({},{},{},{})", r.p1.x, r.p1.y, r.p2.x, r.p2.y); }
std::string ToString(const Recti& r) { return fmt::format("Rect({},{},{},{})", r.p1.x, r.p1.y, r.p2.x, r.p2.y); }

}  // namespace yq
