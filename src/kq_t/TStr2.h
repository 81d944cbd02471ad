#pragma once
// Pooled strings of the older voxel modules.
//
// A TStr2 is a small handle (an index and a text pointer) whose text lives in an
// entry of one process-wide string table. Buffers come in size classes
// (8, 16, 24, 32, 48, 64, 96, 128, 192 from per-size pools; 256, 384, 512, 768, ...
// from the heap). A handle owns its entry: it is never copied bit by bit (copy a
// text with Set(other.GetStr())), and its owner calls Free() when it is done.
// Index values below 1 (-1 after construction, 0 in a zero-filled owner) mean that
// the handle has no entry.
//
// Threads: the table and the string buffer pools are guarded by one lock, so
// handles may be used from any thread (one handle by one thread at a time).

#include <cstddef>
#include <cstdint>

class TStr2 {
public:
    TStr2() = default;
    TStr2(const TStr2&) = delete;
    TStr2& operator=(const TStr2&) = delete;

    // Releases the buffer and entry (when there is one); the handle becomes empty.
    void Free();
    // The text, or null when the handle has no entry (or its entry has no buffer).
    const char* GetStr() const;
    // 0 on success, -1 on failure (the handle keeps what it had). Null empties it.
    int Set(const char* text);
    // Appends a text; 0 or -1.
    int Append(const char* text);
    // On a handle that owns no entry: a new entry holding a followed by b.
    void SetConcat(const char* a, const char* b);
    // Gives the buffer the size class of n + 1 bytes; keep copies the old text.
    int Reserve(int n, bool keep);

    std::int32_t index = -1;
    // The buffer as of the end of the last successful Set/SetConcat/Append/Reserve.
    char* text = nullptr;
};

// TStr2::Free for clean-up paths that must not fail.
void ReleasePooledString(TStr2& s);

// An entry of the string table.
struct _TStr2Elm {
    template <int N>
    struct _Buf {
        char data[N];
    };

    char* data = nullptr;
    // In use: the buffer size (a size class), -1 without buffer. Free: next free index.
    std::int32_t len = -1;

    // The largest buffer handed out (1 GiB).
    static constexpr std::size_t kMaxBuffer = std::size_t(1) << 30;

    // 0 when the buffer has the size class of n bytes (0 releases it), -1 on failure
    // (also for n above kMaxBuffer), the buffer then as it was.
    int Resize(std::size_t n, bool keep);
    // Returns the buffer to its pool or the heap; data null, len -1.
    void Release();

    // The buffer size for a request of n bytes (text and NUL).
    static int SizeClass(int n);
};

namespace TStr2Table {
inline constexpr int kGrowth = 2048;
// Index of a fresh entry (data null, len -1), or -1 when the table cannot grow.
int AllocEntry();
// Entries in the table (a multiple of 2048; 0 before first use).
int Capacity();
// The buffer size of an entry in use, -1 when it has none or the index is not valid.
int BufferSize(int index);
} // namespace TStr2Table
