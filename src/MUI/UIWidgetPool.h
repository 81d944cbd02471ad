#pragma once
// Widget memory kept for the next widgets. A widget and its shared count are one block;
// a teardown gives the blocks back here instead of to the allocator, which would hand a
// large tree's memory back to the system (trimming the heap's top) only to fault it in
// again page by page when the next tree of that size is built. The kept blocks are
// bounded (kMaxKeptBytes in all); past that a block goes back to the allocator as
// before. Any thread may take and give blocks.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace yq::ui {

class WidgetPool {
public:
    // What the pool keeps at most, over all block sizes.
    static constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20;
    // Block sizes it keeps apart (one per widget class); blocks of further sizes are
    // not kept.
    static constexpr std::size_t kMaxSizes = 32;

    // A block of `bytes` (a kept one of that size when there is one); throws bad_alloc.
    static void* Take(std::size_t bytes);
    // Gives back a block Take returned for `bytes`.
    static void Give(void* block, std::size_t bytes) noexcept;
    // The bytes kept now.
    static std::size_t KeptBytes();
    // Hands every kept block back to the allocator.
    static void Release();
};

// The allocator of the widgets' shared blocks and of other one-object blocks made per
// widget (the live set's entries); arrays (a hash table's buckets, of ever new sizes)
// go to the allocator directly.
template <class T>
struct WidgetAllocator {
    using value_type = T;
    WidgetAllocator() = default;
    template <class U>
    WidgetAllocator(const WidgetAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the pool's blocks have the default alignment");
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        if (n != 1)
            return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(WidgetPool::Take(sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1)
            ::operator delete(p);
        else
            WidgetPool::Give(p, sizeof(T));
    }
    template <class U>
    bool operator==(const WidgetAllocator<U>&) const noexcept {
        return true;
    }
};

// A widget of class T in pooled memory.
template <class T, class... Args>
std::shared_ptr<T> MakeWidget(Args&&... args) {
    return std::allocate_shared<T>(WidgetAllocator<T>{}, std::forward<Args>(args)...);
}

} // namespace yq::ui
