/*
 * Hands out fixed-size elements, with one manager per element size, from pages of one common size.
 * GetOrInitSizedElmMan finds or creates the manager in a hash table; its Alloc and Free then work
 * on element indices and a free list kept inside the free elements. When a manager runs out of
 * room it takes a page from the page allocator, and it gives its pages back when it is cleared.
 * Locks are taken in the order table, manager, page list, and any new path must keep that order to
 * avoid a deadlock.
 */
#include "kq_t/TSizedAllocator/TSizedAllocator.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <bit>
#include <cstring>
#include <new>
#include <limits>

namespace {

// The two process-wide page counters, each on its own cache line.
struct alignas(64) PageCounter {
    // Relaxed order is enough because these are plain tallies: no other data is published through
    // them.
    std::atomic<std::uint64_t> value{0};
};
PageCounter gPagesAllocated;
PageCounter gPagesDeallocated;

const char* Grouped(std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); }

} // namespace

TSizedAllocator gSizedAllocator(1048576);

// ---------------------------------------------------------------- PageAllocator

TSizedAllocator::PageAllocator::~PageAllocator() {
    // ~TSizedAllocator has set owner_ to null by now, so this touches only the page list and not
    // the managers.
    Clear();
    // The counters cover all page allocators in the process, so a difference may only mean that
    // another one still holds pages.
    const std::uint64_t allocated = PagesAllocated();
    const std::uint64_t deallocated = PagesDeallocated();
    // A global allocator can be destroyed after the static inside LegacyLog. Logging still works
    // then because that stream object is left alive and only its file is closed.
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    if (allocated == deallocated) {
        YQ_LOG_INFO("TSizedAllocator::PageAllocator::~PageAllocator: {} pages were allocated and {} pages were "
                    "deallocated - this is okay as long as this was the last page allocator used and destroyed",
                    allocated, deallocated);
        log.PutColor(TLogColor::LightGreen)
            .PutText("TSizedAllocator::PageAllocator::~PageAllocator: All pages were allocated and deallocated - "
                     "this is okay as long as this was the last (or the only) page allocator used and destroyed\n")
            .PutColor(TLogColor::Grey);
    } else {
        YQ_LOG_WARN("TSizedAllocator::PageAllocator::~PageAllocator: {} pages were allocated but only {} pages "
                    "were deallocated - this should be an error if only one PageAllocator was used",
                    allocated, deallocated);
        log.PutColor(TLogColor::LightYellow)
            .PutText("TSizedAllocator::PageAllocator::~PageAllocator: Some pages were not deallocated (yet) - this "
                     "should be an error if only one PageAllocator was used\n")
            .PutColor(TLogColor::Grey);
    }
}

void TSizedAllocator::PageAllocator::SetPageSize(std::uint64_t bytes) {
    std::lock_guard<std::mutex> g(listMutex_);
    // A manager's elements per page come from the size at its creation: pages of
    // another size would put its elements past their page.
    if (pageSize_ != 0 && (!pages_.empty() || sizeFixed_)) {
        // Even an equal size is refused with a warning. Before the first page or manager exists,
        // the size can be changed freely.
        if (bytes == pageSize_)
            YQ_LOG_WARN("TSizedAllocator::PageAllocator::Set: page size already set to {} bytes", bytes);
        else
            YQ_LOG_ERROR("TSizedAllocator::PageAllocator::Set: cannot re-set page size; page size is {} bytes, it "
                         "cannot be set to {} bytes",
                         pageSize_, bytes);
        return;
    }
    pageSize_ = bytes;
}

std::uint64_t TSizedAllocator::PageAllocator::GetUsedPageCount() const {
    std::lock_guard<std::mutex> g(listMutex_);
    std::uint64_t n = 0;
    // A null page marks a slot released from the middle of the list, so this count can be lower
    // than GetSlotCount.
    for (const PageRec& r : pages_)
        if (r.page) ++n;
    return n;
}

std::uint64_t TSizedAllocator::PageAllocator::GetSlotCount() const {
    std::lock_guard<std::mutex> g(listMutex_);
    return pages_.size();
}

void TSizedAllocator::PageAllocator::Clear() {
    // Managers first (their lock comes before the list's): each forgets its pages.
    if (owner_) owner_->ClearManagers();
    // Taken only after ClearManagers has returned: that call reaches ReleasePage, which locks the
    // same non-recursive mutex.
    std::lock_guard<std::mutex> g(listMutex_);
    for (PageRec& r : pages_)
        if (r.page) {
            r.page.reset();
            gPagesDeallocated.value.fetch_add(1, std::memory_order_relaxed);
        }
    // Swapping with an empty vector also gives back the capacity, which clear() would keep.
    std::vector<PageRec>().swap(pages_);
    // Once a manager has been created the size must stay, because managers survive a clear and
    // keep the elementsPerPage worked out from it.
    if (!sizeFixed_) pageSize_ = 0;
}

std::uint64_t TSizedAllocator::PageAllocator::PagesAllocated() {
    return gPagesAllocated.value.load(std::memory_order_relaxed);
}

std::uint64_t TSizedAllocator::PageAllocator::PagesDeallocated() {
    return gPagesDeallocated.value.load(std::memory_order_relaxed);
}

std::int64_t TSizedAllocator::PageAllocator::AddPage(std::byte*& address) {
    std::lock_guard<std::mutex> g(listMutex_);
    try {
        // Room is made before the page is allocated, so a failure here leaves no page to give
        // back. Capacity grows 16, 32, 64 and so on. Growing moves only the records; the pages
        // keep their addresses.
        if (pages_.size() == pages_.capacity()) pages_.reserve(pages_.empty() ? 16 : 2 * pages_.size());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    auto* p = static_cast<std::byte*>(std::malloc(std::size_t(pageSize_)));
    if (!p) return -1;
    pages_.push_back(PageRec{std::unique_ptr<std::byte, PageRec::CFree>(p)}); // room reserved: no throw
    gPagesAllocated.value.fetch_add(1, std::memory_order_relaxed);
    address = p;
    // New pages go to the end and holes in the middle are not refilled, so the last index is the
    // new slot.
    return std::int64_t(pages_.size()) - 1;
}

void TSizedAllocator::PageAllocator::ReleasePage(std::int64_t slot) {
    std::lock_guard<std::mutex> g(listMutex_);
    if (slot < 0 || std::uint64_t(slot) >= pages_.size()) return;
    // A slot that is already empty is skipped, so releasing it twice does not count twice.
    if (pages_[std::size_t(slot)].page) {
        pages_[std::size_t(slot)].page.reset();
        gPagesDeallocated.value.fetch_add(1, std::memory_order_relaxed);
    }
    // Only empty slots at the end are removed, because managers hold slot numbers that must not
    // shift. With slots 0 to 3, releasing 1 and 2 leaves holes; releasing 3 then drops 3, 2 and 1,
    // and slot 0 keeps its number.
    if (std::uint64_t(slot) + 1 == pages_.size())
        while (!pages_.empty() && !pages_.back().page) pages_.pop_back();
}

// ---------------------------------------------------------------- SizedElmMan

bool SizedElmMan::AddElement() {
    // The count doubles as the index of the next new element. Alloc calls this with the manager's
    // mutex held.
    const std::int32_t n = elementCount;
    if (n == std::numeric_limits<std::int32_t>::max()) {
        YQ_LOG_ERROR("SizedElmMan::AddElement: all {} element indices of block size {} bytes are in use", n,
                     elementSize);
        return false;
    }
    // A page is added only when the new index falls past the last one. With 43690 elements per
    // page and one page, index 43689 still fits, while 43690 gives 1 + 1 = 2 pages needed.
    if (std::size_t(n / elementsPerPage) + 1 > pages.size()) {
        // Every element of a page must lie inside it, whatever happened to the size.
        const std::uint64_t pageSize = owner->mPageAllocator.GetPageSize();
        if (elementsPerPage <= 0 || std::uint64_t(elementsPerPage) * std::uint64_t(elementSize) > pageSize) {
            YQ_LOG_ERROR("SizedElmMan::AddElement: {} elements of {} bytes do not fit a page of {} bytes",
                         elementsPerPage, elementSize, pageSize);
            return false;
        }
        std::byte* address = nullptr;
        const std::int64_t slot = owner->mPageAllocator.AddPage(address);
        if (slot < 0) {
            YQ_LOG_ERROR("SizedElmMan::AddElement: cannot allocate a page of {} bytes for block size {} bytes",
                         owner->mPageAllocator.GetPageSize(), elementSize);
            return false;
        }
        try {
            pages.push_back({slot, address});
        } catch (const std::bad_alloc&) {
            // Without a record in pages nobody could return this page later, so it is released at
            // once.
            owner->mPageAllocator.ReleasePage(slot);
            return false;
        }
    }
    // Counted only after its page is secured, so the failure paths above leave the manager's
    // counts and list unchanged.
    elementCount = n + 1;
    std::byte* e = At(n);
    // A free element stores the index of the next free one in its own first bytes. memcpy is used
    // because element sizes need not be multiples of 4, so the address may be unaligned for an
    // integer.
    std::memcpy(e, &freeHead, sizeof freeHead);
    freeHead = n;
    ++freeCount;
    return true;
}

std::int32_t SizedElmMan::Alloc() {
    std::lock_guard<std::mutex> g(mutex);
    // Elements are added one at a time, only when the free list is empty. A result of -1 means no
    // element could be added.
    if (freeHead == -1 && !AddElement()) return -1;
    const std::int32_t i = freeHead;
    // Unlinks the head by reading the link out of the element. The element's bytes are not
    // cleared, so the caller gets old contents, including that link.
    std::memcpy(&freeHead, At(i), sizeof freeHead);
    --freeCount;
    return i;
}

void SizedElmMan::Free(std::int32_t index) {
    std::lock_guard<std::mutex> g(mutex);
    // The index must come from Alloc and not be free already, since nothing is tested here.
    // Freeing the head a second time would link it to itself, and Alloc would then hand out the
    // same element repeatedly. Freed elements are reused last in, first out; their page stays with
    // the manager.
    std::memcpy(At(index), &freeHead, sizeof freeHead);
    freeHead = index;
    ++freeCount;
}

// Every index and address handed out earlier becomes invalid. elementSize, elementsPerPage and
// owner are kept, so the manager can serve again from a new first page.
void SizedElmMan::ClearLocked() {
    if (owner)
        for (auto it = pages.rbegin(); it != pages.rend(); ++it) owner->mPageAllocator.ReleasePage(it->pageSlot);
    std::vector<PageEntry>().swap(pages);
    elementCount = 0;
    freeCount = 0;
    freeHead = -1;
}

void SizedElmMan::Clear() {
    std::lock_guard<std::mutex> g(mutex);
    ClearLocked();
}

// ---------------------------------------------------------------- TSizedAllocator

TSizedAllocator::TSizedAllocator(std::uint64_t pageSize) {
    mPageAllocator.SetPageSize(pageSize);
    // This link lets PageAllocator::Clear empty the managers before it frees their pages.
    mPageAllocator.owner_ = this;
}

void TSizedAllocator::ClearManagers() {
    std::lock_guard<std::mutex> g(tableMutex_);
    for (int i = kTableSize - 1; i >= 0; --i) {
        SizedElmMan& m = mSizedElmManHT[i];
        // Unused table slots have size 0 and are skipped. Cleared managers keep their slot and
        // size.
        if (m.elementSize > 0) {
            std::lock_guard<std::mutex> mg(m.mutex);
            m.ClearLocked();
        }
    }
}

TSizedAllocator::~TSizedAllocator() {
    const std::uint64_t pageSize = mPageAllocator.GetPageSize();
    DebugTestSizedElmManHashFunc(pageSize, 2, kPrimeA, kPrimeB);
    DebugTestUsedSizedElmManHashFunc();

    // Managers return their pages first, so the count taken next shows only pages that no manager
    // gave back.
    ClearManagers();

    const std::uint64_t left = mPageAllocator.GetUsedPageCount();
    const std::uint64_t slots = mPageAllocator.GetSlotCount();
    TLogStream& log = LegacyLog();
    {
        auto line = log.LockLine();
        if (left > 0) {
            YQ_LOG_ERROR("TSizedAllocator::~TSizedAllocator: {} pages ({} bytes total) out of {} total in "
                         "mPageAllocator were left allocated - some SizedElmMan wasn't used or cleaned up properly?",
                         left, left * pageSize, slots);
            log.PutColor(TLogColor::LightRed)
                .PutText("Error: TSizedAllocator::~TSizedAllocator: ")
                .PutText(Grouped(left))
                .PutText(" pages (")
                .PutText(Grouped(left * pageSize))
                .PutText(" bytes total) out of ")
                .PutText(Grouped(slots))
                .PutText(" total in mPageAllocator were left allocated - some SizedElmMan wasn't used or cleaned up "
                         "properly?\n")
                .PutColor(TLogColor::Grey);
        } else {
            YQ_LOG_INFO("TSizedAllocator::~TSizedAllocator: All {} pages (and maybe more at some point during "
                        "execution) in mPageAllocator with total size of {} bytes were freed correctly",
                        slots, slots * pageSize);
            log.PutText("TSizedAllocator::~TSizedAllocator: All ")
                .PutText(Grouped(slots))
                .PutText(" pages (and maybe more at some point during execution) in mPageAllocator with total size "
                         "of ")
                .PutText(Grouped(slots * pageSize))
                .PutText(" bytes were freed correctly\n");
        }
    }
    // The managers die before the page allocator: its own clean-up must not reach them.
    mPageAllocator.owner_ = nullptr;
    // Frees whatever is left over. The page allocator's own destructor runs Clear again, by then
    // on an empty list.
    mPageAllocator.Clear();
}

int TSizedAllocator::HashSlot(std::int32_t s, int primeA, int primeB) {
    // Signed 32-bit shifts, wrapping products; the low 8 bits of the sum.
    const std::uint32_t hi = std::uint32_t((s >> 16) + (s >> 4));
    // Unsigned arithmetic makes overflow wrap instead of being undefined. For s = 24 with primes
    // 31 and 37, hi is 1 and lo is 24, so the sum is 37 + 744 = 781 and the slot is 781 & 255 =
    // 13.
    const std::uint32_t lo = std::uint32_t(s) + std::uint32_t(s >> 8);
    return int((hi * std::uint32_t(primeB) + lo * std::uint32_t(primeA)) & 0xFFu);
}

bool TSizedAllocator::CanServe(std::int32_t elementSize) const {
    const std::uint64_t pageSize = mPageAllocator.GetPageSize();
    // The lower bound is tested first, which keeps zero out of the division and negative sizes out
    // of the unsigned casts. The last test makes sure elementsPerPage fits 32 bits.
    return elementSize >= 4 && pageSize != 0 && std::uint64_t(elementSize) <= pageSize &&
           pageSize / std::uint64_t(elementSize) <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
}

std::int32_t TSizedAllocator::GetSizedElmManIndex(std::int32_t s, bool create) {
    std::lock_guard<std::mutex> g(tableMutex_);
    const int home = HashSlot(s);
    int i = home;
    // An empty slot holds size 0, so a request for 0 matches it; the s > 0 test turns that into
    // -1.
    if (mSizedElmManHT[i].elementSize == s) return s > 0 ? i : -1;
    if (mSizedElmManHT[i].elementSize != 0) {
        for (;;) {
            // Linear probing: on a clash the next slot is tried, wrapping from the last to the
            // first. The mask works only while kTableSize is a power of two. Clearing a manager
            // does not empty its slot, so a search may stop at the first empty one.
            i = (i + 1) & (kTableSize - 1);
            if (i == home) {
                if (create)
                    YQ_LOG_ERROR("TSizedAllocator::GetOrInitSizedElmMan: cannot initialize new SizedElmMan for block "
                                 "size of {} bytes - all slots in TSizedAllocator taken",
                                 s);
                return -1;
            }
            if (mSizedElmManHT[i].elementSize == s) return s > 0 ? i : -1;
            if (mSizedElmManHT[i].elementSize == 0) break;
        }
    }
    if (!create || s <= 0) return -1;
    // A free-list link needs 4 bytes and an element must fit a page; anything else
    // would divide by zero or write past its element, so it is refused here.
    if (!CanServe(s)) {
        YQ_LOG_ERROR("TSizedAllocator::GetOrInitSizedElmMan: cannot serve block size of {} bytes - block sizes "
                     "must lie between 4 bytes and the page size of {} bytes",
                     s, mPageAllocator.GetPageSize());
        // tableMutex_ is still held here, so a log callback must not ask this allocator for a
        // manager.
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: TSizedAllocator::GetOrInitSizedElmMan: cannot serve block size of ")
            .PutInt(s)
            .PutText(" bytes - block sizes must lie between 4 bytes and the page size of ")
            .PutText(Grouped(mPageAllocator.GetPageSize()))
            .PutText(" bytes\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    SizedElmMan& m = mSizedElmManHT[i];
    std::lock_guard<std::mutex> mg(m.mutex);
    {
        std::lock_guard<std::mutex> lg(mPageAllocator.listMutex_);
        // Set before elementsPerPage is worked out below; from here on SetPageSize refuses any
        // change.
        mPageAllocator.sizeFixed_ = true;
    }
    m.owner = this;
    m.elementCount = 0;
    m.elementSize = s;
    // Rounds down, and the rest of the page stays unused: 1048576 / 24 gives 43690 elements and
    // leaves 16 bytes.
    m.elementsPerPage = std::int32_t(mPageAllocator.GetPageSize() / std::uint64_t(s));
    m.freeCount = 0;
    m.freeHead = -1;
    m.flag = false;
    return i;
}

SizedElmMan* TSizedAllocator::GetOrInitSizedElmMan(std::int32_t elementSize, bool create) {
    const std::int32_t i = GetSizedElmManIndex(elementSize, create);
    // The table does not move its entries, so the pointer stays good as long as the allocator
    // lives. Null means the size was refused, the table is full, or no manager exists and create
    // is false.
    return i < 0 ? nullptr : &mSizedElmManHT[i];
}

int TSizedAllocator::GetSizedElmManCount() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    int n = 0;
    // Includes managers that were cleared, since they keep their size.
    for (const SizedElmMan& m : mSizedElmManHT) n += m.elementSize != 0 ? 1 : 0;
    return n;
}

// Tries the hash on a series of sizes against a local table, without touching the real managers.
// Verbosity 0 logs nothing, 1 logs the summary and 2 adds each size. The result is the number of
// sizes whose slot was already taken, so three sizes in one slot count as 2.
int TSizedAllocator::DebugTestSizedElmManHashFunc(std::uint64_t maxSize, int verbosity, int primeA, int primeB) {
    bool used[kTableSize] = {};
    std::string text;
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    static constexpr const char* kHead = "TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: ";
    if (verbosity >= 1) {
        log.PutText(kHead);
        text = kHead;
    }
    int collisions = 0;
    int sizes = 0;
    // Each step is a quarter of the highest power of two in s, giving four sizes per doubling: 8,
    // 10, 12, 14, 16, 20, 24, 28, 32, 40. A limit of 1048576 gives 69 sizes. Starting below 4
    // would make the shift negative.
    for (std::uint64_t s = 8; s <= maxSize; s += std::uint64_t(1) << (std::bit_width(s) - 1 - 2)) {
        ++sizes;
        const int h = HashSlot(std::int32_t(s), primeA, primeB);
        if (verbosity >= 2) {
            log.PutUInt64(s).PutText("->").PutInt(h);
            text += std::to_string(s) + "->" + std::to_string(h);
        }
        if (used[h]) {
            ++collisions;
            if (verbosity >= 2) {
                log.PutColor(TLogColor::LightYellow).PutText("[COLLISION] ").PutColor(TLogColor::Grey);
                text += "[COLLISION] ";
            }
        } else {
            used[h] = true;
            if (verbosity >= 2) {
                log.PutText("[ok] ");
                text += "[ok] ";
            }
        }
    }
    if (verbosity >= 1) {
        log.PutColor(collisions != 0 ? TLogColor::LightGreen : TLogColor::Grey)
            .PutText(" .. found ")
            .PutInt(collisions)
            .PutText(" collisions among ")
            .PutInt(sizes)
            .PutText(" sizes within ")
            .PutInt(kTableSize)
            .PutText(" HT slots with primes ")
            .PutInt(primeA)
            .PutText(" and ")
            .PutInt(primeB)
            .PutText("\n")
            .PutColor(TLogColor::Grey);
        YQ_LOG_INFO("{} .. found {} collisions among {} sizes within {} HT slots with primes {} and {}", text,
                    collisions, sizes, kTableSize, primeA, primeB);
    }
    return collisions;
}

void TSizedAllocator::DebugTestUsedSizedElmManHashFunc() {
    int managers = 0;
    int collisions = 0;
    {
        // The table lock is dropped before any logging starts.
        std::lock_guard<std::mutex> g(tableMutex_);
        for (int i = 0; i < kTableSize; ++i) {
            const std::int32_t s = mSizedElmManHT[i].elementSize;
            if (s <= 0) continue;
            ++managers;
            // A manager away from its home slot was pushed on by probing. If two sizes hash to 13,
            // the second sits in 14 and counts once.
            if (HashSlot(s) != i) ++collisions;
        }
    }
    YQ_LOG_INFO("TSizedAllocator::mSizedElmManHT had {} collisions with {} sized elm managers within the {} HT slots",
                collisions, managers, kTableSize);
    auto line = LegacyLog().LockLine();
    LegacyLog()
        .PutText("TSizedAllocator::mSizedElmManHT had ")
        .PutInt(collisions)
        .PutText(" collisions with ")
        .PutInt(managers)
        .PutText(" sized elm managers within the ")
        .PutInt(kTableSize)
        .PutText(" HT slots\n");
}

void TSizedAllocator::DebugFindSizedElmManHashFuncPrimes() {
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutText("TSizedAllocator::DebugFindSizedElmManHashFuncPrimes(): ");

    std::vector<int> primes;
    // Trial division collects the primes from 31 to 997.
    for (int n = 31; n <= 997; ++n) {
        bool prime = true;
        for (int d = 2; d * d <= n; ++d)
            if (n % d == 0) {
                prime = false;
                break;
            }
        if (prime) primes.push_back(n);
    }
    const int count = int(primes.size()); // 158

    int best = 1000000;
    int bestA = -1, bestB = -1;
    const std::uint64_t maxSize = mPageAllocator.GetPageSize();
    // f is the distance between the two primes in the list, and the index wraps at the end. With f
    // = 1 the pairs run from 31 and 37 to 997 and 31. As f is never a multiple of count, the two
    // primes always differ.
    for (int f = 1; f <= 156; ++f) {
        for (int i = 0; i < count; ++i) {
            const int a = primes[std::size_t(i)];
            const int b = primes[std::size_t((f + i) % count)];
            const int c = DebugTestSizedElmManHashFunc(maxSize, 0, a, b);
            // The strict comparison keeps the first pair found among equals.
            if (c < best) {
                best = c;
                bestA = a;
                bestB = b;
            }
            // Ends the walk for this distance only; the outer loop goes on with the next one.
            if (c == 0) break;
        }
    }
    // The best pair is only reported: the primes used by the table stay as they are.
    log.PutColor(TLogColor::LightGreen)
        .PutText("Least collisions (")
        .PutInt(best)
        .PutText(") were found with primes ")
        .PutInt(bestA)
        .PutText(" and ")
        .PutInt(bestB)
        .PutText("\n")
        .PutColor(TLogColor::Grey);
}
