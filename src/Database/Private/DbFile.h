#pragma once
// The voxel database's only way to the disk: a file system of database files and
// an open database file with positioned binary reads and writes. Paths are UTF-8.
//
// A DbFile whose open failed holds no stream; IsOpen() tells, and callers turn that
// into a reported failure instead of using it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct iovec;

namespace yq::database {

class DbFile {
public:
    // Open modes (bits 1 read, 2 write, 4 binary, 8 create, 16 delete when closed).
    static constexpr std::uint32_t kOpenExisting = 7;
    static constexpr std::uint32_t kCreate = 15;
    static constexpr std::uint32_t kTemporaryBit = 16;
    static constexpr std::uint32_t kReadOnly = 5;

    explicit DbFile(FILE* stream);
    virtual ~DbFile();
    DbFile(const DbFile&) = delete;
    DbFile& operator=(const DbFile&) = delete;

    bool IsOpen() const { return stream != nullptr; }
    // origin 0 from the start, 2 from the end, other values from the current place;
    // 0 on success.
    virtual int Seek(std::int64_t offset, std::int32_t origin);
    virtual bool Write(const void* data, std::uint64_t count);
    // True when every byte was read, or fewer while the stream shows neither an error
    // nor its end.
    virtual bool Read(void* buffer, std::uint64_t count);
    // Reads at a place in one call into several buffers (preadv), past the stream's
    // buffer and without moving the stream; the number of bytes read (fewer at the
    // end of the file), -1 on failure.
    virtual std::int64_t ReadAt(std::uint64_t offset, const iovec* parts, int count);
    // Writes at a place in one call from several buffers (pwritev), past the stream's
    // buffer and without moving the stream, as ReadAt reads; true when every byte was
    // written.
    virtual bool WriteAt(std::uint64_t offset, const iovec* parts, int count);
    virtual int Flush();
    virtual std::int64_t Tell();
    // Another stream on the same file with a mode; one without a stream on failure.
    virtual std::unique_ptr<DbFile> Reopen(std::uint32_t mode);
    // Flushes and asks the operating system to put the file's bytes on the disk;
    // false when either step failed.
    virtual bool Sync();
    // Sets the file's length (growing it with zero bytes).
    bool Truncate(std::uint64_t size);
    // Makes the file at least this long (zero bytes added); a longer file stays.
    bool GrowTo(std::uint64_t size);
    // Takes the exclusive advisory lock (flock) of the file without waiting; false
    // when another open of the file holds it.
    bool TryLockExclusive();
    // Byte-range locks that belong to this open of the file (open file description
    // locks: other opens, in this process or another, see them; closing another
    // descriptor of the file does not drop them). The range may lie beyond the end of
    // the file: it names something, it holds no bytes. A shared lock needs only a
    // file open for reading; it is dropped by UnlockRange or when this file closes.
    bool LockShared(std::uint64_t offset, std::uint64_t length);
    void UnlockRange(std::uint64_t offset, std::uint64_t length);
    // Whether another open of the file holds a lock on part of the range. Unknown
    // (the system refused the question) counts as not held: on such a system no open
    // could have taken the lock either.
    bool IsRangeLockedByOthers(std::uint64_t offset, std::uint64_t length);

protected:
    FILE* Stream() const { return stream; }

private:
    // The descriptor for a positioned read or write that bypasses the stream's buffer
    // (flushed first; the stream positions itself again afterwards); -1 on failure.
    int DescriptorPastBuffer();
    enum class LastOp : std::uint8_t { None, Read, Write };
    FILE* stream;
    // Where the stream stands, when known (-1 otherwise). A seek to that place is
    // skipped between operations of the same direction: reads of a page chain that
    // run on through contiguous pages then cost no system call per page.
    std::int64_t position = -1;
    LastOp last = LastOp::None;
};

class DbFileSystem {
public:
    // The process-wide instance.
    static DbFileSystem& Get();

    virtual ~DbFileSystem() = default;
    virtual bool Exists(const std::string& path);
    // Mode 7, or 23 when temporary.
    virtual std::unique_ptr<DbFile> Reopen(DbFile& file, bool temporary);
    // Mode 7 + 8 x create, plus 16 when temporary.
    virtual std::unique_ptr<DbFile> OpenFile(const std::string& path, bool create, bool temporary);
    // Mode 5: reading only (the base file of a diff store).
    virtual std::unique_ptr<DbFile> OpenFileReadOnly(const std::string& path);
    virtual bool Remove(const std::string& path);
    // A fresh name "korvane_" + 15 capital letters in the folder (empty: the system's
    // temporary folder). The file is created empty (mode 0600, exclusively) so that
    // nobody else can take the name before it is used; empty text on failure.
    virtual std::string TempFileName(const std::string& folder);
};

} // namespace yq::database
