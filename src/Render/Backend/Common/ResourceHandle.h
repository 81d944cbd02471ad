#pragma once
// ResourceHandle: a counted reference to one slot of a back end's resource pool.
//
// The slot id packs the slot index plus one (low half) and the slot's generation
// when the handle was issued (high half); both halves are non-zero for a live
// resource. A handle holds one reference on its slot and a strong reference on the
// pool's control block, so a pool outlives every handle into it (also after its
// back end is gone; the pool then reports itself closed).

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace yq::render {

// Slot states of a resource pool.
enum class ResourceState : std::uint32_t { Free = 0, Pending = 1, Ready = 2, Failed = 3 };

// What a handle needs of the pool that owns its slot.
class ResourceSlotOwner {
public:
    virtual ~ResourceSlotOwner() = default;
    // Adds a reference to the slot; false when the id names no live slot.
    virtual bool AddRef(std::uint64_t id) = 0;
    virtual void Release(std::uint64_t id) = 0;
    virtual bool IsOpen() const = 0;
    // A Pending slot becomes Failed; any other state stays.
    virtual void CancelPendingCreation(std::uint64_t id) = 0;
    // Free for an id that names no slot.
    virtual ResourceState GetState(std::uint64_t id) const = 0;
};

constexpr std::uint32_t SlotIndexOf(std::uint64_t id) { return std::uint32_t(id) - 1u; }
constexpr std::uint32_t GenerationOf(std::uint64_t id) { return std::uint32_t(id >> 32); }
constexpr std::uint64_t MakeSlotId(std::uint32_t index, std::uint32_t generation) {
    return (std::uint64_t(generation) << 32) | (std::uint64_t(index) + 1u);
}
constexpr bool IsValidResourceId(std::uint64_t id) { return std::uint32_t(id) != 0 && (id >> 32) != 0; }

// One process-wide serial for resource keys and storage objects; never 0.
std::uint64_t NextResourceSerial();

class ResourceStorage;

class ResourceHandle {
public:
    ResourceHandle() = default;
    // Adopts a reference already taken on the slot.
    ResourceHandle(std::uint64_t id, std::uint64_t key, std::shared_ptr<ResourceSlotOwner> owner) noexcept;
    ResourceHandle(const ResourceHandle& other);
    ResourceHandle(ResourceHandle&& other) noexcept;
    ResourceHandle& operator=(const ResourceHandle& other);
    ResourceHandle& operator=(ResourceHandle&& other) noexcept;
    ~ResourceHandle() { Release(); }

    // A new reference to the slot that holds the storage; empty when the storage
    // is in no slot or its slot refuses the reference.
    static ResourceHandle FromStorage(const ResourceStorage* storage);

    // Gives the slot reference back and clears every word.
    void Release() noexcept;
    void Reset() noexcept { Release(); }
    // Takes the source's words (releasing this handle's resource); the source ends empty.
    void MoveFrom(ResourceHandle& source) noexcept { *this = std::move(source); }
    // A new reference to the source's slot (empty when the slot refuses it).
    void CopyFrom(const ResourceHandle& source) { *this = source; }

    bool IsValid() const { return owner_ && owner_->IsOpen() && IsValidResourceId(id_); }
    explicit operator bool() const { return IsValid(); }
    // The slot id while the handle is valid, else 0.
    std::uint64_t GetResourceId() const { return IsValid() ? id_ : 0; }
    std::uint64_t GetId() const { return id_; }
    std::uint64_t GetKey() const { return key_; }
    std::uint32_t GetSlotIndex() const { return SlotIndexOf(id_); }
    std::uint32_t GetGeneration() const { return GenerationOf(id_); }
    ResourceSlotOwner* GetOwner() const { return owner_; }
    ResourceState GetState() const { return IsValid() ? owner_->GetState(id_) : ResourceState::Free; }

    friend bool operator==(const ResourceHandle& a, const ResourceHandle& b) {
        return a.id_ == b.id_ && a.owner_ == b.owner_;
    }

private:
    std::uint64_t id_ = 0;
    std::uint64_t key_ = 0;
    ResourceSlotOwner* owner_ = nullptr;
    std::shared_ptr<ResourceSlotOwner> control_;
};

// The identity every storage object begins with: filled when the object is placed
// in a slot. The serial is taken at construction.
class ResourceStorage {
public:
    ResourceStorage() : serial_(NextResourceSerial()) {}
    ResourceStorage(const ResourceStorage&) = delete;
    ResourceStorage& operator=(const ResourceStorage&) = delete;
    virtual ~ResourceStorage() = default;

    // The stamped resource key, else the serial.
    std::uint64_t GetKey() const { return key_ ? key_ : serial_; }
    std::uint64_t GetSlotId() const { return slotId_; }
    ResourceSlotOwner* GetPool() const { return pool_; }

    void Stamp(std::uint64_t key, std::uint64_t slotId, const std::shared_ptr<ResourceSlotOwner>& pool) {
        if (key)
            key_ = key;
        slotId_ = slotId;
        pool_ = pool.get();
        weakPool_ = pool;
    }

private:
    friend class ResourceHandle;
    std::uint64_t key_ = 0;
    std::uint64_t slotId_ = 0;
    ResourceSlotOwner* pool_ = nullptr;
    std::weak_ptr<ResourceSlotOwner> weakPool_;
    std::uint64_t serial_;
};

} // namespace yq::render
