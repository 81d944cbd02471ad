#pragma once
// PagedRecordFile: the ".yqdb" file. A 24-byte header ("YQDB", version 1, page
// count, first empty page) and 4096-byte pages; each record is a chain of pages
// whose head page holds the record's length, freed pages go onto an empty list that
// is reused before the file grows. Page 0 heads the record map (record id -> head
// page), read at open and written back at a clean close.
//
// Everything read from the file is checked before it is trusted: the file size
// against the page count, record-map counts against the record's length, record ids
// against what the file can hold, and every chain walk is bounded by the page count
// and by the back link each page keeps.

#include "Database/Private/DbFile.h"
#include "Database/Private/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace yq::database {

class PagedRecordFile : public RecordStore {
public:
    static constexpr std::uint64_t kHeaderBytes = 24;
    static constexpr std::uint64_t kPageBytes = 4096;
    static constexpr std::uint64_t kPageDataBytes = 4080;
    static constexpr std::uint64_t kHeadBit = 0x8000000000000000ull;
    static constexpr std::uint32_t kVersion = 1;

    // A new file; an existing file at the path is refused, except an empty one when
    // creating a temporary file (the name DbFileSystem::TempFileName reserved).
    static RecordResult<std::unique_ptr<PagedRecordFile>> Create(const std::string& path, bool temporary,
                                                                 DbFileSystem& fs);
    // readOnly: the file is only read, never written back (the base of a diff store);
    // every operation that would change it fails.
    static RecordResult<std::unique_ptr<PagedRecordFile>> Open(const std::string& path, DbFileSystem& fs,
                                                               bool readOnly = false);
    bool IsReadOnly() const { return readOnly; }
    ~PagedRecordFile() override;

    RecordResult<std::uint64_t> CreateRecord() override;
    RecordResult<void> CreateRecordWithId(std::uint64_t id) override;
    RecordResult<void> RemoveRecord(std::uint64_t id) override;
    std::vector<std::uint64_t> ListRecords() override;
    std::unique_ptr<RecordReader> OpenReader(std::uint64_t id) override;
    std::unique_ptr<RecordWriter> OpenWriter(std::uint64_t id) override;

    std::uint64_t GetPageCount() const { return pageCount.load(std::memory_order_acquire); }
    std::uint64_t GetFirstEmptyPage();
    const std::string& GetPath() const { return path; }
    // Highest record id + 1 the file accepts now: ids size a flat table, so they are
    // bounded by what the file's pages can justify (never below kMinIdLimit).
    std::uint64_t GetIdLimit() const;
    static constexpr std::uint64_t kMinIdLimit = 65536;
    static constexpr std::uint64_t kIdsPerPage = 512;
    // Lets a diff file take every id its base file holds.
    void RaiseIdLimit(std::uint64_t limit) { idLimitFloor = std::max(idLimitFloor, limit); }

    // A stream borrowed from the pool; empty when no stream could be opened.
    class StreamLease {
    public:
        StreamLease(PagedRecordFile* owner, std::unique_ptr<DbFile> file) : owner(owner), file(std::move(file)) {}
        StreamLease(StreamLease&&) = default;
        StreamLease& operator=(StreamLease&&) = delete;
        ~StreamLease();
        explicit operator bool() const { return file != nullptr; }
        DbFile* operator->() const { return file.get(); }
        DbFile& operator*() const { return *file; }

    private:
        PagedRecordFile* owner;
        std::unique_ptr<DbFile> file;
    };

    StreamLease AcquireStream();
    void ReleaseStream(std::unique_ptr<DbFile> file);
    RecordResult<std::uint64_t> AllocatePage();
    RecordResult<std::uint64_t> AllocateHeadPage();
    // Puts a chain on the front of the empty list. predecessor: the page whose next
    // word led to the first page (kNoRecord when the first page is a head page).
    RecordResult<void> FreeChain(std::uint64_t first, std::uint64_t predecessor);

    static std::uint64_t PageOffset(std::uint64_t page) { return kHeaderBytes + kPageBytes * page; }
    std::string CannotOpenText() const { return "Cannot open " + path; }

private:
    PagedRecordFile(DbFileSystem& fs, std::string path, bool temporary);
    std::unique_ptr<RecordReader> MakeReader(std::uint64_t head);
    std::unique_ptr<RecordWriter> MakeWriter(std::uint64_t head);
    void WriteBack();

    std::mutex poolMutex;
    std::vector<std::unique_ptr<DbFile>> pool;
    DbFileSystem* fs;
    std::string path;
    std::unique_ptr<DbFile> mainFile;
    std::mutex emptyMutex;
    std::atomic<std::uint64_t> pageCount{0};
    std::uint64_t firstEmpty = kNoRecord;
    bool temporary = false;
    bool open = false;
    bool readOnly = false;
    std::uint64_t idLimitFloor = kMinIdLimit;
    std::mutex tableMutex;
    std::vector<std::uint64_t> table;
};

// Little-endian word access on a database stream.
bool ReadU64(DbFile& f, std::uint64_t& v);
bool WriteU64(DbFile& f, std::uint64_t v);
bool ReadU32(DbFile& f, std::uint32_t& v);
bool WriteU32(DbFile& f, std::uint32_t v);

} // namespace yq::database
