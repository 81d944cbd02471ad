#include "Database/Private/DbFile.h"

#include "Core/File/FileSystem.h"
#include "Core/Image/FileOpenFlags.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <vector>

namespace yq::database {

namespace {
// The parts of a positioned read or write still to go. The caller's parts are used as
// given; only a call that stops inside a part takes a copy, to go on where it stopped.
class PartsLeft {
public:
    PartsLeft(const iovec* parts, int count) : parts(parts), size(std::size_t(count)) { SkipEmpty(); }
    bool Done() const { return first == size; }
    const iovec* Next() const { return parts + first; }
    int NextCount() const { return int(std::min<std::size_t>(size - first, IOV_MAX)); }
    // Passes over `bytes` from the next part on, and over empty parts after them.
    void Pass(std::size_t bytes) {
        for (std::size_t left = bytes; left > 0;) {
            const std::size_t len = parts[first].iov_len;
            if (left >= len) {
                left -= len;
                ++first;
                continue;
            }
            if (copy.empty()) {
                copy.assign(parts, parts + size);
                parts = copy.data();
            }
            iovec& part = copy[first];
            part.iov_base = static_cast<char*>(part.iov_base) + left;
            part.iov_len -= left;
            left = 0;
        }
        SkipEmpty();
    }

private:
    void SkipEmpty() {
        while (first < size && parts[first].iov_len == 0) ++first;
    }
    const iovec* parts;
    std::size_t size;
    std::size_t first = 0;
    std::vector<iovec> copy;
};
} // namespace

DbFile::DbFile(FILE* stream) : stream(stream) {}

DbFile::~DbFile() {
    if (stream)
        std::fclose(stream);
}

int DbFile::Seek(std::int64_t offset, std::int32_t origin) {
    if (!stream)
        return -1;
    if (origin == 0 && offset == position && last != LastOp::None)
        return 0; // already there, and no change of direction needs a positioning call
    const int whence = origin == 0 ? SEEK_SET : origin == 2 ? SEEK_END : SEEK_CUR;
    const int r = ::fseeko(stream, static_cast<off_t>(offset), whence);
    last = LastOp::None;
    position = r == 0 && origin == 0 ? offset : -1;
    return r;
}

bool DbFile::Write(const void* data, std::uint64_t count) {
    if (!stream)
        return false;
    if (count == 0)
        return true;
    if (last == LastOp::Read)
        ::fseeko(stream, 0, SEEK_CUR); // C streams need a positioning call between directions
    const bool ok = std::fwrite(data, 1, count, stream) == count;
    last = LastOp::Write;
    position = ok && position >= 0 ? position + std::int64_t(count) : -1;
    return ok;
}

bool DbFile::Read(void* buffer, std::uint64_t count) {
    if (!stream)
        return false;
    if (count == 0)
        return true;
    if (last == LastOp::Write)
        ::fseeko(stream, 0, SEEK_CUR);
    const std::size_t got = std::fread(buffer, 1, count, stream);
    last = LastOp::Read;
    position = got == count && position >= 0 ? position + std::int64_t(count) : -1;
    return got == count || (!std::ferror(stream) && !std::feof(stream));
}

int DbFile::DescriptorPastBuffer() {
    if (!stream)
        return -1;
    // Bytes this stream buffered for writing go first; buffered input is dropped, and
    // the next stream operation positions the stream again.
    if (last != LastOp::None && std::fflush(stream) != 0)
        return -1;
    last = LastOp::None;
    position = -1;
    return ::fileno(stream);
}

std::int64_t DbFile::ReadAt(std::uint64_t offset, const iovec* parts, int count) {
    const int fd = count < 0 ? -1 : DescriptorPastBuffer();
    if (fd < 0)
        return -1;
    PartsLeft rest(parts, count);
    std::int64_t total = 0;
    while (!rest.Done()) {
        const ssize_t got =
            ::preadv(fd, rest.Next(), rest.NextCount(), static_cast<off_t>(offset + std::uint64_t(total)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break; // the end of the file
        total += got;
        rest.Pass(std::size_t(got)); // a short read goes on where it stopped
    }
    return total;
}

bool DbFile::WriteAt(std::uint64_t offset, const iovec* parts, int count) {
    const int fd = count < 0 ? -1 : DescriptorPastBuffer();
    if (fd < 0)
        return false;
    PartsLeft rest(parts, count);
    std::uint64_t total = 0;
    while (!rest.Done()) {
        const ssize_t put = ::pwritev(fd, rest.Next(), rest.NextCount(), static_cast<off_t>(offset + total));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0)
            return false; // no room, and no error to say why
        total += std::uint64_t(put);
        rest.Pass(std::size_t(put)); // a short write goes on where it stopped
    }
    return true;
}

int DbFile::Flush() {
    if (!stream)
        return -1;
    last = LastOp::None;
    return std::fflush(stream);
}

std::int64_t DbFile::Tell() { return stream ? static_cast<std::int64_t>(::ftello(stream)) : -1; }

std::unique_ptr<DbFile> DbFile::Reopen(std::uint32_t mode) {
    if (stream)
        std::fflush(stream); // the other stream must see what this one buffered
    return std::make_unique<DbFile>(stream ? ReopenFileByMode(stream, mode) : nullptr);
}

bool DbFile::Sync() {
    if (!stream)
        return false;
    last = LastOp::None;
    return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
}

bool DbFile::Truncate(std::uint64_t size) {
    if (!stream || std::fflush(stream) != 0)
        return false;
    last = LastOp::None;
    position = -1;
    return ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

bool DbFile::GrowTo(std::uint64_t size) {
    if (!stream || std::fflush(stream) != 0)
        return false;
    last = LastOp::None;
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0)
        return false;
    return std::uint64_t(st.st_size) >= size || ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

bool DbFile::TryLockExclusive() {
    if (!stream)
        return false;
    const int fd = ::fileno(stream);
    // The lock lives as long as any copy of the descriptor: programs this process
    // starts must not inherit it and keep the file locked after it is closed here.
    (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

namespace {
bool RangeLock(FILE* stream, int command, short type, std::uint64_t offset, std::uint64_t length, struct flock* out) {
    if (!stream || offset > std::uint64_t(LLONG_MAX) || length > std::uint64_t(LLONG_MAX) - offset)
        return false;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0; // required for open file description locks
    if (::fcntl(::fileno(stream), command, &lock) != 0)
        return false;
    if (out)
        *out = lock;
    return true;
}
} // namespace

bool DbFile::LockShared(std::uint64_t offset, std::uint64_t length) {
    // As with the exclusive lock: a started program must not keep it.
    if (stream)
        (void)::fcntl(::fileno(stream), F_SETFD, ::fcntl(::fileno(stream), F_GETFD) | FD_CLOEXEC);
    return RangeLock(stream, F_OFD_SETLK, F_RDLCK, offset, length, nullptr);
}

void DbFile::UnlockRange(std::uint64_t offset, std::uint64_t length) {
    (void)RangeLock(stream, F_OFD_SETLK, F_UNLCK, offset, length, nullptr);
}

bool DbFile::IsRangeLockedByOthers(std::uint64_t offset, std::uint64_t length) {
    struct flock found {};
    // Asking for an exclusive lock reports any lock of another open on the range.
    if (!RangeLock(stream, F_OFD_GETLK, F_WRLCK, offset, length, &found))
        return false;
    return found.l_type != F_UNLCK;
}

DbFileSystem& DbFileSystem::Get() {
    static DbFileSystem instance;
    return instance;
}

bool DbFileSystem::Exists(const std::string& path) { return FileSystem::Exists(FilePath::FromUtf8(path)); }

std::unique_ptr<DbFile> DbFileSystem::Reopen(DbFile& file, bool temporary) {
    return file.Reopen(DbFile::kOpenExisting + (temporary ? DbFile::kTemporaryBit : 0));
}

std::unique_ptr<DbFile> DbFileSystem::OpenFile(const std::string& path, bool create, bool temporary) {
    const std::uint32_t mode = DbFile::kOpenExisting + (create ? 8 : 0) + (temporary ? DbFile::kTemporaryBit : 0);
    return std::make_unique<DbFile>(OpenFileByMode(FilePath::FromUtf8(path), mode));
}

std::unique_ptr<DbFile> DbFileSystem::OpenFileReadOnly(const std::string& path) {
    return std::make_unique<DbFile>(OpenFileByMode(FilePath::FromUtf8(path), DbFile::kReadOnly));
}

bool DbFileSystem::Remove(const std::string& path) { return FileSystem::Remove(FilePath::FromUtf8(path)); }

std::string DbFileSystem::TempFileName(const std::string& folder) {
    try {
        const FilePath p =
            FileSystem::GetTempFilePath("korvane_", folder.empty() ? FilePath() : FilePath::FromUtf8(folder));
        return p.IsEmpty() ? std::string() : p.ToUTF8();
    } catch (const std::exception&) {
        return {}; // no usable temporary folder
    }
}

} // namespace yq::database
