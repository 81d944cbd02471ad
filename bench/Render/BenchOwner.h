#pragma once
// A slot owner for benchmarks: every handle is live and references cost nothing.

#include "Render/Backend/Common/ResourceHandle.h"

namespace yq::render::bench {

class NullOwner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t) override { return true; }
    void Release(std::uint64_t) override {}
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
};

} // namespace yq::render::bench
