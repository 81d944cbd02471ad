#pragma once
// ResourceSlotPool: the generational slot pool of one resource kind. It owns the
// storage object and the info record of every slot; handles (ResourceHandle) count
// references on slots. A slot whose last reference goes is linked onto the
// released list and recycled by the next collection on the render thread, where
// its storage is destroyed outside the pool's lock. A slot whose generation would
// wrap to 0 is retired instead of reused, so no old handle can ever match it.

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yq::render {

template <class Storage, class Info>
class ResourceSlotPool final : public ResourceSlotOwner,
                               public std::enable_shared_from_this<ResourceSlotPool<Storage, Info>> {
    struct Private {};

public:
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

    ResourceSlotPool(Private, std::string name, std::uint32_t slotLimit) : name_(std::move(name)), limit_(slotLimit) {}
    static std::shared_ptr<ResourceSlotPool> Create(std::string name, std::uint32_t slotLimit = kNoLimit) {
        return std::make_shared<ResourceSlotPool>(Private{}, std::move(name), slotLimit);
    }
    ~ResourceSlotPool() override { Close(); }

    const std::string& GetName() const { return name_; }

    // A new Pending slot carrying the info; empty for key 0, a closed or a full pool.
    ResourceHandle ReservePending(std::uint64_t key, std::shared_ptr<const Info> info) {
        std::shared_ptr<const Info> dropped;
        std::unique_lock lock(mutex_);
        if (!open_ || key == 0)
            return {};
        const std::uint32_t index = TakeSlot();
        if (index == kNoSlot) {
            lock.unlock();
            WarnFull();
            return {};
        }
        Slot& s = slots_[index];
        s.key = key;
        s.refs = 1;
        dropped = std::exchange(s.info, std::move(info));
        s.state = ResourceState::Pending;
        return MakeHandle(index, s);
    }

    // A new Ready slot holding the storage; the storage is stamped with its slot.
    // Empty (and the storage destroyed) for no storage, a closed or a full pool.
    ResourceHandle InsertReady(std::unique_ptr<Storage> storage, std::shared_ptr<const Info> info = {}) {
        if (!storage)
            return {};
        CollectReleased();
        std::unique_ptr<Storage> displaced;
        std::shared_ptr<const Info> droppedInfo;
        std::unique_lock lock(mutex_);
        if (!open_)
            return {};
        const std::uint32_t index = TakeSlot();
        if (index == kNoSlot) {
            lock.unlock();
            WarnFull();
            return {};
        }
        Slot& s = slots_[index];
        s.key = storage->GetKey();
        storage->Stamp(0, MakeSlotId(index, s.generation), this->shared_from_this());
        displaced = std::exchange(s.storage, std::move(storage));
        droppedInfo = std::exchange(s.info, std::move(info));
        s.state = ResourceState::Ready;
        s.refs = 1;
        return MakeHandle(index, s);
    }

    // Settles a Pending slot: Ready with a storage, Failed without one. A storage
    // that cannot be placed is destroyed. True when the slot is now Ready.
    bool Fulfil(const ResourceHandle& handle, std::unique_ptr<Storage> storage) {
        std::unique_ptr<Storage> displaced;
        std::unique_lock lock(mutex_);
        Slot* s = Match(handle);
        if (!s || s->refs == 0 || s->state != ResourceState::Pending)
            return false; // `storage` is destroyed on return, after the lock
        if (storage)
            storage->Stamp(s->key, handle.GetId(), this->shared_from_this());
        s->state = storage ? ResourceState::Ready : ResourceState::Failed;
        displaced = std::exchange(s->storage, std::move(storage));
        return s->state == ResourceState::Ready;
    }

    void MarkFailed(const ResourceHandle& handle) {
        std::scoped_lock lock(mutex_);
        if (Slot* s = Match(handle); s && s->state == ResourceState::Pending)
            s->state = ResourceState::Failed;
    }

    // True when somebody besides the caller's own handle references the slot.
    bool IsShared(const ResourceHandle& handle) const {
        std::scoped_lock lock(mutex_);
        const Slot* s = Match(handle);
        return s && s->refs > 1;
    }

    bool AddRef(std::uint64_t id) override {
        std::scoped_lock lock(mutex_);
        Slot* s = FindSlot(id);
        if (!s || s->refs == 0 || s->refs == 0xFFFFFFFFu)
            return false;
        ++s->refs;
        return true;
    }

    // Release does not check the open flag: handles are given back after close.
    void Release(std::uint64_t id) override {
        std::scoped_lock lock(mutex_);
        Slot* s = FindSlot(id);
        if (!s || s->refs == 0)
            return;
        if (--s->refs == 0) {
            s->next = releasedHead_;
            releasedHead_ = SlotIndexOf(id) + 1u;
            releasesPending_.store(true, std::memory_order_release);
        }
    }

    bool IsOpen() const override { return open_.load(std::memory_order_acquire); }

    void CancelPendingCreation(std::uint64_t id) override {
        std::scoped_lock lock(mutex_);
        if (Slot* s = FindSlot(id); s && s->refs != 0 && s->state == ResourceState::Pending)
            s->state = ResourceState::Failed;
    }

    ResourceState GetState(std::uint64_t id) const override {
        std::scoped_lock lock(mutex_);
        const Slot* s = FindSlot(id);
        return s && s->refs != 0 ? s->state : ResourceState::Free;
    }

    // Recycles the released slots; their storages and infos are destroyed after the
    // lock is given up. Returns the number of slots recycled or retired.
    std::size_t CollectReleased() {
        if (!releasesPending_.exchange(false, std::memory_order_acq_rel))
            return 0;
        std::vector<std::unique_ptr<Storage>> storages;
        std::vector<std::shared_ptr<const Info>> infos;
        std::size_t count = 0;
        {
            std::scoped_lock lock(mutex_);
            while (releasedHead_ != 0) {
                const std::uint32_t index = releasedHead_ - 1u;
                Slot& s = slots_[index];
                releasedHead_ = s.next;
                if (s.storage)
                    storages.push_back(std::move(s.storage));
                if (s.info)
                    infos.push_back(std::move(s.info));
                s.state = ResourceState::Free;
                s.key = 0;
                s.next = 0;
                ++count;
                if (++s.generation == 0)
                    continue; // retired: generation 0 never matches a handle
                s.next = freeHead_;
                freeHead_ = index + 1u;
            }
        }
        return count;
    }

    // The info of a live (non-Failed) slot; null otherwise.
    std::shared_ptr<const Info> GetInfo(const ResourceHandle& handle) const {
        std::scoped_lock lock(mutex_);
        const Slot* s = Match(handle);
        if (!s || s->refs == 0 || s->state == ResourceState::Failed)
            return {};
        return s->info;
    }

    void SetInfo(const ResourceHandle& handle, std::shared_ptr<const Info> info) {
        std::shared_ptr<const Info> old;
        std::scoped_lock lock(mutex_);
        if (Slot* s = Match(handle); s && s->refs != 0)
            old = std::exchange(s->info, std::move(info));
    }

    // The storage of a Ready slot; null otherwise. Valid until the slot is released
    // and collected, which happens only on the render thread.
    Storage* GetStorage(const ResourceHandle& handle) const {
        std::scoped_lock lock(mutex_);
        const Slot* s = Match(handle);
        return s && s->refs != 0 && s->state == ResourceState::Ready ? s->storage.get() : nullptr;
    }

    // A new handle to the live slot with that id (any thread); empty otherwise.
    ResourceHandle Find(std::uint64_t id) {
        std::scoped_lock lock(mutex_);
        Slot* s = FindSlot(id);
        if (!open_ || !s || s->refs == 0 || s->refs == 0xFFFFFFFFu || s->state != ResourceState::Ready)
            return {};
        ++s->refs;
        return ResourceHandle(id, s->key, this->shared_from_this());
    }

    bool Owns(const ResourceHandle& handle) const { return handle.GetOwner() == this; }

    // Closes the pool and destroys every storage and info it holds; handles into
    // it stay safe to release and report themselves invalid.
    void Close() {
        std::vector<Slot> slots;
        {
            std::scoped_lock lock(mutex_);
            open_.store(false, std::memory_order_release);
            slots.swap(slots_);
            freeHead_ = 0;
            releasedHead_ = 0;
        }
        // Slots are destroyed here, outside the lock (storage destructors may lock
        // other back-end state).
    }

    std::size_t GetSlotCount() const {
        std::scoped_lock lock(mutex_);
        return slots_.size();
    }

    // Test hook: the generation a slot will be given on its next use.
    void SetSlotGenerationForTest(std::uint32_t index, std::uint32_t generation) {
        std::scoped_lock lock(mutex_);
        if (index < slots_.size())
            slots_[index].generation = generation;
    }

private:
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

    struct Slot {
        std::uint32_t generation = 1;
        std::uint32_t refs = 0;
        std::uint64_t key = 0;
        std::uint32_t next = 0;
        std::unique_ptr<Storage> storage;
        std::shared_ptr<const Info> info;
        ResourceState state = ResourceState::Free;
    };

    // Under the lock: a free slot or a new one; kNoSlot when the limit is reached.
    std::uint32_t TakeSlot() {
        if (freeHead_ != 0) {
            const std::uint32_t index = freeHead_ - 1u;
            freeHead_ = slots_[index].next;
            slots_[index].next = 0;
            return index;
        }
        if (slots_.size() >= limit_ || slots_.size() >= kNoSlot - 1u)
            return kNoSlot;
        slots_.emplace_back();
        return std::uint32_t(slots_.size() - 1);
    }

    ResourceHandle MakeHandle(std::uint32_t index, const Slot& s) {
        return ResourceHandle(MakeSlotId(index, s.generation), s.key, this->shared_from_this());
    }

    Slot* FindSlot(std::uint64_t id) {
        const std::uint32_t low = std::uint32_t(id);
        if (low == 0 || low > slots_.size())
            return nullptr;
        Slot& s = slots_[low - 1u];
        return s.generation == GenerationOf(id) && s.generation != 0 ? &s : nullptr;
    }
    const Slot* FindSlot(std::uint64_t id) const { return const_cast<ResourceSlotPool*>(this)->FindSlot(id); }

    Slot* Match(const ResourceHandle& handle) {
        if (!open_ || handle.GetOwner() != this || !IsValidResourceId(handle.GetId()))
            return nullptr;
        return FindSlot(handle.GetId());
    }
    const Slot* Match(const ResourceHandle& handle) const { return const_cast<ResourceSlotPool*>(this)->Match(handle); }

    void WarnFull() const {
        YQ_LOG_WARN("Resource pool '{}' is full: it holds at most {} slots", name_, limit_);
    }

    std::string name_;
    std::uint32_t limit_;
    mutable std::mutex mutex_;
    std::atomic<bool> open_{true};
    std::atomic<bool> releasesPending_{false};
    std::vector<Slot> slots_;
    std::uint32_t freeHead_ = 0;
    std::uint32_t releasedHead_ = 0;
};

} // namespace yq::render
