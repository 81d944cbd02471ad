#include "kqPhys/KqPhysKineticProps.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<KqPhysKineticProps>);

void KqPhysKineticProps::InitFresh() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    ResetSlots(block);
}
