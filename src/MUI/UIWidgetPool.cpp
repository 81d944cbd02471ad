#include "MUI/UIWidgetPool.h"

#include <array>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define YQ_WIDGET_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YQ_WIDGET_POOL_ASAN 1
#endif
#endif
#if defined(YQ_WIDGET_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace yq::ui {

namespace {

// A kept block is marked unreadable for the address checker, so a widget used after its
// teardown is still caught in checked builds.
void Poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(YQ_WIDGET_POOL_ASAN)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(YQ_WIDGET_POOL_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

struct SizeClass {
    std::size_t bytes = 0;
    std::vector<void*> kept;
};

struct Pool {
    std::mutex mutex;
    std::array<SizeClass, WidgetPool::kMaxSizes> classes;
    std::size_t used = 0; // classes in use, in the order their sizes came
    std::size_t keptBytes = 0;

    // The class of `bytes`, made when there is room; null past kMaxSizes sizes.
    SizeClass* ClassOf(std::size_t bytes) {
        for (std::size_t i = 0; i < used; ++i)
            if (classes[i].bytes == bytes)
                return &classes[i];
        if (used == classes.size())
            return nullptr;
        classes[used].bytes = bytes;
        return &classes[used++];
    }
};

// Never destroyed: widgets held by statics go after every destructor has run.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

} // namespace

void* WidgetPool::Take(std::size_t bytes) {
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (SizeClass* c = pool.ClassOf(bytes); c != nullptr && !c->kept.empty()) {
            void* p = c->kept.back();
            c->kept.pop_back();
            pool.keptBytes -= bytes;
            Unpoison(p, bytes);
            return p;
        }
    }
    return ::operator new(bytes);
}

void WidgetPool::Give(void* block, std::size_t bytes) noexcept {
    if (block == nullptr)
        return;
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        SizeClass* c = pool.ClassOf(bytes);
        if (c != nullptr && pool.keptBytes + bytes <= kMaxKeptBytes) {
            try {
                c->kept.push_back(block);
                pool.keptBytes += bytes;
                Poison(block, bytes);
                return;
            } catch (const std::bad_alloc&) {
                // No room for the note: the block goes back to the allocator.
            }
        }
    }
    ::operator delete(block);
}

std::size_t WidgetPool::KeptBytes() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.keptBytes;
}

void WidgetPool::Release() {
    Pool& pool = ThePool();
    std::vector<std::pair<void*, std::size_t>> gone;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (std::size_t i = 0; i < pool.used; ++i) {
            SizeClass& c = pool.classes[i];
            for (void* p : c.kept)
                gone.emplace_back(p, c.bytes);
            c.kept.clear();
            c.kept.shrink_to_fit();
        }
        pool.keptBytes = 0;
    }
    for (auto [p, bytes] : gone) {
        Unpoison(p, bytes);
        ::operator delete(p);
    }
}

} // namespace yq::ui
