/*
 * Moves slot references between handles so that each non-empty handle accounts for one count in
 * its pool. Copies and storage lookups ask the pool for a new count, moves carry the existing one
 * over, and release returns it.
 */
#include "Render/Backend/Common/ResourceHandle.h"

#include <utility>

namespace yq::render {

// Relaxed order suffices: the atomic increment alone keeps concurrent results distinct.
std::uint64_t NextResourceSerial() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// owner_ is declared before control_, so get() runs before the move empties the pointer.
ResourceHandle::ResourceHandle(std::uint64_t id, std::uint64_t key, std::shared_ptr<ResourceSlotOwner> owner) noexcept
    : id_(id), key_(key), owner_(owner.get()), control_(std::move(owner)) {}

ResourceHandle::ResourceHandle(const ResourceHandle& other) {
    // If the pool refuses, as after closing, the copy stays empty.
    if (other.owner_ && IsValidResourceId(other.id_) && other.owner_->AddRef(other.id_)) {
        id_ = other.id_;
        key_ = other.key_;
        owner_ = other.owner_;
        control_ = other.control_;
    }
}

ResourceHandle::ResourceHandle(ResourceHandle&& other) noexcept
    : id_(std::exchange(other.id_, 0)), key_(std::exchange(other.key_, 0)),
      owner_(std::exchange(other.owner_, nullptr)), control_(std::move(other.control_)) {}

ResourceHandle& ResourceHandle::operator=(const ResourceHandle& other) {
    if (this != &other) {
        ResourceHandle copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ResourceHandle& ResourceHandle::operator=(ResourceHandle&& other) noexcept {
    if (this != &other) {
        // Must precede the overwrites, or the old slot's count would never drop.
        Release();
        id_ = std::exchange(other.id_, 0);
        key_ = std::exchange(other.key_, 0);
        owner_ = std::exchange(other.owner_, nullptr);
        control_ = std::move(other.control_);
    }
    return *this;
}

void ResourceHandle::Release() noexcept {
    if (owner_ && std::uint32_t(id_) != 0)
        owner_->Release(id_);
    id_ = 0;
    key_ = 0;
    owner_ = nullptr;
    // Last, since this may destroy the pool that owner_ points to.
    control_.reset();
}

ResourceHandle ResourceHandle::FromStorage(const ResourceStorage* storage) {
    if (!storage)
        return {};
    // Yields null for unplaced storage; otherwise keeps the pool alive through AddRef.
    std::shared_ptr<ResourceSlotOwner> pool = storage->weakPool_.lock();
    if (!pool || !pool->AddRef(storage->slotId_))
        return {};
    return ResourceHandle(storage->slotId_, storage->GetKey(), std::move(pool));
}

} // namespace yq::render
