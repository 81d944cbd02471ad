#pragma once
// Registers the render enums the keyed forms read, once per test binary (the
// program registers them at start-up).

#include "Core/YQType.h"
#include "Render/RenderEnums.h"

namespace yq::render::test {

inline void RegisterStateEnums() {
    static const bool once = [] {
        if (YQTypeOf<CullMode>() == 0)
            RegisterRenderStateEnums();
        if (YQTypeOf<RTAttachmentFlags>() == 0)
            RegisterRenderFlagEnums();
        return true;
    }();
    (void)once;
}

} // namespace yq::render::test
