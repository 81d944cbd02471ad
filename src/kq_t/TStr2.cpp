#include "kq_t/TStr2.h"

#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// The process-wide string table. It is made on first use and never destructed, so
// handles freed during exit clean-up still find it.
struct Table {
    std::mutex mutex;
    std::unique_ptr<_TStr2Elm[]> entries;
    int capacity = 0;
    int freeHead = -1;
};

Table& GetTable() {
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table* const table = ::new (static_cast<void*>(storage)) Table();
    return *table;
}

using TableLock = std::lock_guard<std::mutex>;

int AllocEntryLocked(Table& t) {
    for (;;) {
        if (t.freeHead == -1) {
            const int newCapacity = t.capacity + TStr2Table::kGrowth;
            std::unique_ptr<_TStr2Elm[]> grown(new (std::nothrow) _TStr2Elm[std::size_t(newCapacity)]);
            if (!grown) return -1;
            // Only the entry records move; the text buffers stay where they are.
            for (int i = 0; i < t.capacity; ++i) grown[std::size_t(i)] = t.entries[std::size_t(i)];
            for (int i = t.capacity; i < newCapacity; ++i)
                grown[std::size_t(i)].len = (i + 1 < newCapacity) ? i + 1 : -1;
            t.entries = std::move(grown);
            t.freeHead = t.capacity;
            t.capacity = newCapacity;
        }
        const int index = t.freeHead;
        _TStr2Elm& e = t.entries[std::size_t(index)];
        t.freeHead = e.len;
        if (index == 0) continue; // index 0 means "no entry" and is never handed out
        e.data = nullptr;
        e.len = -1;
        return index;
    }
}

bool ValidIndex(const Table& t, int index) { return index >= 1 && index < t.capacity; }

template <int N>
char* PoolBuffer() {
    auto* b = TCont::Alloc<_TStr2Elm::_Buf<N>>();
    return b ? b->data : nullptr;
}

template <int N>
void PoolRelease(char* data) {
    TCont::Free(reinterpret_cast<_TStr2Elm::_Buf<N>*>(data));
}

char* NewBuffer(int size) {
    switch (size) {
    case 8: return PoolBuffer<8>();
    case 16: return PoolBuffer<16>();
    case 24: return PoolBuffer<24>();
    case 32: return PoolBuffer<32>();
    case 48: return PoolBuffer<48>();
    case 64: return PoolBuffer<64>();
    case 96: return PoolBuffer<96>();
    case 128: return PoolBuffer<128>();
    case 192: return PoolBuffer<192>();
    default: return new (std::nothrow) char[std::size_t(size)];
    }
}

void DeleteBuffer(char* data, int size) {
    switch (size) {
    case 8: PoolRelease<8>(data); break;
    case 16: PoolRelease<16>(data); break;
    case 24: PoolRelease<24>(data); break;
    case 32: PoolRelease<32>(data); break;
    case 48: PoolRelease<48>(data); break;
    case 64: PoolRelease<64>(data); break;
    case 96: PoolRelease<96>(data); break;
    case 128: PoolRelease<128>(data); break;
    case 192: PoolRelease<192>(data); break;
    default: delete[] data; break;
    }
}

// Whether p points into the entry's current buffer.
bool InsideBuffer(const _TStr2Elm& e, const char* p) {
    return e.data && e.len > 0 && p >= e.data && p < e.data + e.len;
}

void FreeLocked(Table& t, TStr2& s) {
    if (ValidIndex(t, s.index)) {
        _TStr2Elm& e = t.entries[std::size_t(s.index)];
        e.Release();
        e.len = t.freeHead;
        t.freeHead = s.index;
    }
    s.index = -1;
    s.text = nullptr;
}

// Makes sure the handle has an entry: false when none can be had.
bool EnsureEntry(Table& t, TStr2& s) {
    if (ValidIndex(t, s.index)) return true;
    // An index outside the table counts as no entry.
    const int index = AllocEntryLocked(t);
    if (index < 1) return false;
    s.index = index;
    return true;
}

} // namespace

int _TStr2Elm::SizeClass(int n) {
    if (n <= 8) return 8;
    // The smallest 2^k or 3 x 2^(k-2) at or above n; 12 is never used.
    for (std::int64_t p = 16;; p *= 2) {
        if (n <= p) return int(p);
        if (n <= p * 3 / 2) return int(p * 3 / 2);
    }
}

void _TStr2Elm::Release() {
    if (data) DeleteBuffer(data, len);
    data = nullptr;
    len = -1;
}

int _TStr2Elm::Resize(std::size_t n, bool keep) {
    if (n == 0) {
        Release();
        return 0;
    }
    if (n > kMaxBuffer) return -1; // beyond the largest size class we hand out
    const int s = SizeClass(int(n));
    if (s == len) return 0;
    char* fresh = NewBuffer(s);
    if (!fresh) return -1;
    if (keep && data && len > 0) {
        if (len < s) {
            std::memcpy(fresh, data, std::size_t(len));
        } else {
            std::memcpy(fresh, data, std::size_t(s - 1));
            fresh[s - 1] = '\0'; // a shrinking buffer cuts the text
        }
    }
    Release();
    data = fresh;
    len = s;
    return 0;
}

int TStr2Table::AllocEntry() {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    return AllocEntryLocked(t);
}

int TStr2Table::Capacity() {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    return t.capacity;
}

int TStr2Table::BufferSize(int index) {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    if (!ValidIndex(t, index)) return -1;
    const _TStr2Elm& e = t.entries[std::size_t(index)];
    return e.data ? e.len : -1;
}

void TStr2::Free() {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    FreeLocked(t, *this);
}

void ReleasePooledString(TStr2& s) { s.Free(); }

const char* TStr2::GetStr() const {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    if (!ValidIndex(t, index)) return nullptr;
    return t.entries[std::size_t(index)].data;
}

int TStr2::Set(const char* src) {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    if (!src) {
        FreeLocked(t, *this);
        return 0;
    }
    if (ValidIndex(t, index) && t.entries[std::size_t(index)].data == src) return 0;
    if (!EnsureEntry(t, *this)) return -1;
    _TStr2Elm& e = t.entries[std::size_t(index)];
    // A source inside our own buffer would be released by the resize: copy it first.
    std::string saved;
    if (InsideBuffer(e, src)) {
        saved = src;
        src = saved.c_str();
    }
    const std::size_t n = std::strlen(src);
    // Sizes stay unsigned until the resize has checked them: a text near 2 GiB must not
    // wrap to a negative size, which would read as "release the buffer".
    if (e.Resize(n + 1, false) != 0) return -1;
    std::memmove(e.data, src, n + 1);
    text = e.data;
    return 0;
}

int TStr2::Append(const char* src) {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    if (!EnsureEntry(t, *this)) return -1;
    _TStr2Elm& e = t.entries[std::size_t(index)];
    if (!src) {
        text = e.data;
        return 0;
    }
    std::string saved;
    if (InsideBuffer(e, src)) {
        saved = src;
        src = saved.c_str();
    }
    const std::size_t cur = e.data ? std::strlen(e.data) : 0;
    const std::size_t add = std::strlen(src);
    const bool hadText = e.data != nullptr;
    if (add > _TStr2Elm::kMaxBuffer || e.Resize(cur + add + 1, true) != 0) return -1;
    if (!hadText) e.data[0] = '\0';
    std::memcpy(e.data + cur, src, add + 1);
    text = e.data;
    return 0;
}

void TStr2::SetConcat(const char* a, const char* b) {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    text = nullptr;
    index = AllocEntryLocked(t);
    if (index < 1) return;
    if (!a && !b) return;
    const std::size_t la = a ? std::strlen(a) : 0;
    const std::size_t lb = b ? std::strlen(b) : 0;
    _TStr2Elm& e = t.entries[std::size_t(index)];
    if (la > _TStr2Elm::kMaxBuffer || lb > _TStr2Elm::kMaxBuffer || e.Resize(la + lb + 1, false) != 0) return;
    if (la) std::memcpy(e.data, a, la);
    if (lb) std::memcpy(e.data + la, b, lb);
    e.data[la + lb] = '\0';
    text = e.data;
}

int TStr2::Reserve(int n, bool keep) {
    Table& t = GetTable();
    TableLock lock(t.mutex);
    if (!EnsureEntry(t, *this)) return -1;
    _TStr2Elm& e = t.entries[std::size_t(index)];
    // n + 1 in a wider type: Reserve(INT_MAX) is refused, not a signed overflow.
    if (e.Resize(n < 0 ? 0 : std::size_t(n) + 1, keep) != 0) return -1;
    text = e.data;
    return 0;
}

TLogStream& TLogStream::PutStr(const TStr2& s) {
    // The text is fetched before the stream's lock is taken: the string table's lock
    // is never held while waiting for a stream.
    if (!HasAnyOutput()) return *this;
    if (const char* t = s.GetStr()) Write(t);
    return *this;
}
