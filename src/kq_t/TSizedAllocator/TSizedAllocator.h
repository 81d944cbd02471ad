#pragma once
// TSizedAllocator: fixed-size elements addressed by 32-bit indices, served from
// pages of one page allocator. Each distinct element size has one SizedElmMan in a
// 256-slot open-addressing table keyed by a hash of the size.
//
// Use: GetOrInitSizedElmMan(size, true) once per size (the manager stays valid for
// the allocator's life), then Alloc / At / Free on it. Free lists run through the
// elements (their first four bytes), so sizes below 4 bytes or above the page size
// are refused, with an error.
//
// Locks: the table mutex is taken before a manager's mutex, never the reverse; the
// page list shared by all managers has its own lock, taken last.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSizedAllocator;

struct PagedArray {
    struct PageEntry {
        std::int64_t pageSlot; // index into the owner's page list
        std::byte* address;
    };

    TSizedAllocator* owner = nullptr;
    std::vector<PageEntry> pages;     // entry k holds elements k*P .. (k+1)*P - 1
    std::int32_t elementSize = 0;     // 0: empty table slot
    std::int32_t elementCount = 0;    // indices 0 .. count-1 exist
    std::int32_t elementsPerPage = 0; // P

    // Address of element i; no lock and no range check. A reader racing with Alloc
    // on the same manager holds the manager's mutex around it.
    std::byte* At(std::int32_t i) const {
        return pages[std::size_t(i / elementsPerPage)].address +
               std::int64_t(i % elementsPerPage) * elementSize;
    }
};

struct SizedElmMan : PagedArray {
    std::int32_t freeCount = 0;
    std::int32_t freeHead = -1; // -1: free list empty
    std::mutex mutex;           // guards everything above
    bool flag = false;

    // A new element index (last freed first). -1 only when the heap cannot supply a
    // page or the 32-bit index range is used up, with an error logged.
    std::int32_t Alloc();
    // Returns an index from Alloc of this manager; not checked.
    void Free(std::int32_t index);
    // Releases every page and empties the manager (size, P and owner stay).
    void Clear();

private:
    friend class TSizedAllocator;
    bool AddElement(); // with the mutex held
    void ClearLocked();
};

class TSizedAllocator {
public:
    static constexpr int kTableSize = 256;
    static constexpr int kPrimeA = 47;
    static constexpr int kPrimeB = 53;

    class PageAllocator {
    public:
        struct PageRec {
            struct CFree {
                void operator()(std::byte* p) const { std::free(p); }
            };
            std::unique_ptr<std::byte, CFree> page; // empty slot when null
        };

        PageAllocator() = default;
        ~PageAllocator();
        PageAllocator(const PageAllocator&) = delete;
        PageAllocator& operator=(const PageAllocator&) = delete;

        // Refused (with an error) once pages exist or an element manager has taken
        // its elements per page from the current size; the same size again only warns.
        void SetPageSize(std::uint64_t bytes);
        std::uint64_t GetPageSize() const { return pageSize_; }
        std::uint64_t GetUsedPageCount() const;
        // The number of slots of the page list (empty slots included).
        std::uint64_t GetSlotCount() const;
        // Frees every page. The owning allocator's managers are emptied first, so none
        // is left holding a page that is gone; the page size stays while they exist.
        void Clear();

        // Process-wide counters of every page allocator: pages taken and returned.
        static std::uint64_t PagesAllocated();
        static std::uint64_t PagesDeallocated();

    private:
        friend struct SizedElmMan;
        friend class TSizedAllocator;
        // Appends a slot with a fresh page; its index, or -1 when the heap refuses.
        std::int64_t AddPage(std::byte*& address);
        // Empties slot i; trims the list past empty slots when i was the last one.
        void ReleasePage(std::int64_t slot);

        std::uint64_t pageSize_ = 0;
        bool sizeFixed_ = false;             // an element manager depends on pageSize_
        TSizedAllocator* owner_ = nullptr;   // whose managers Clear empties
        std::vector<PageRec> pages_;
        mutable std::mutex listMutex_;
    };

    explicit TSizedAllocator(std::uint64_t pageSize);
    ~TSizedAllocator();
    TSizedAllocator(const TSizedAllocator&) = delete;
    TSizedAllocator& operator=(const TSizedAllocator&) = delete;

    // Slot index of the manager for this element size, or -1.
    std::int32_t GetSizedElmManIndex(std::int32_t elementSize, bool create);
    SizedElmMan* GetOrInitSizedElmMan(std::int32_t elementSize, bool create);
    // How many element sizes have a manager (each holds at least one page once used).
    int GetSizedElmManCount();

    // Hash of an element size with the given primes (the table uses 47 and 53).
    static int HashSlot(std::int32_t elementSize, int primeA = kPrimeA, int primeB = kPrimeB);

    // Diagnostics: collisions of the hash over the sizes 8, 10, 12, 14, 16, 20, ...
    // up to maxSize (four per power of two).
    int DebugTestSizedElmManHashFunc(std::uint64_t maxSize, int verbosity, int primeA, int primeB);
    // How many used managers do not sit in their home slot.
    void DebugTestUsedSizedElmManHashFunc();
    // Searches prime pairs for the fewest collisions up to the page size.
    void DebugFindSizedElmManHashFuncPrimes();

    PageAllocator mPageAllocator;
    SizedElmMan mSizedElmManHT[kTableSize];

private:
    bool CanServe(std::int32_t elementSize) const;
    // Empties every manager in the table (their pages go back to the page list).
    void ClearManagers();

    std::mutex tableMutex_;
};

// The process-wide allocator (1 MiB pages), made by a static initialiser.
extern TSizedAllocator gSizedAllocator;
