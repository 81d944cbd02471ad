#pragma once
// PagedRecordFile: the ".yqdb" file. A 24-byte header ("YQDB", version, page count,
// first empty page) and 4096-byte pages; each record is a chain of pages whose head
// page holds the record's length, freed pages go onto an empty list that is reused
// before the file grows. The record map (record id -> head page) is read at open and
// written back when changes are committed.
//
// Version 2 (written here) keeps page 0 as the root: the "open for writing" mark, the
// head page of the record map and a commit count. Records are copy-on-write: a
// rewrite goes to free pages, the record's table entry moves to them only once they
// are written, and the pages of the old version are freed after that, never reused
// before the next commit. A commit writes the record map to fresh pages, flushes
// them to the disk, then writes header and root in one small write: a writer killed
// at any point leaves the last committed state whole. A file found with the mark set
// is recovered to that state when opened for writing (one log line), and read in that
// state when opened for reading. Version 1 files (page 0 heads the record map,
// records rewritten in place) are read as before; opening one for writing converts
// it through a copy first. One writer per file: the writable open takes an exclusive
// advisory lock.
//
// Readers in other opens (other processes too) read the committed state they opened
// while the writer goes on committing: a read-only open holds a lease on the commit
// it read, a shared byte-range lock at kLeaseBase + commit count (beyond anything
// the file holds; the lock names the commit and lives as long as the open). A page
// the writer no longer needs stays out of use while any lease names a commit whose
// state may hold it: the writer knows from which commit on each page it wrote was
// part of the state (pages it did not write: from the first), and until which commit
// a replaced page was, and asks whether a lease lies in that range.
//
// Pages that follow each other in the file are read and written in runs, one system
// call each; a freed chain this process wrote comes from the list its writer kept,
// not from a walk of the file.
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
#include <optional>
#include <unordered_map>
#include <vector>

namespace yq::database {

class PagedRecordFile : public RecordStore {
public:
    static constexpr std::uint64_t kHeaderBytes = 24;
    static constexpr std::uint64_t kPageBytes = 4096;
    static constexpr std::uint64_t kPageDataBytes = 4080;
    static constexpr std::uint64_t kHeadBit = 0x8000000000000000ull;
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::uint32_t kFirstVersion = 1;
    // Root (page 0 of a version 2 file): the mark word, then the record map's head.
    static constexpr std::uint64_t kStateClosed = 0;
    static constexpr std::uint64_t kStateOpenForWriting = 1;
    // Readers' leases: a shared lock on the byte kLeaseBase + the commit count read.
    static constexpr std::uint64_t kLeaseBase = std::uint64_t(1) << 62;

    // A new file; an existing file at the path is refused, except an empty one when
    // creating a temporary file (the name DbFileSystem::TempFileName reserved).
    static RecordResult<std::unique_ptr<PagedRecordFile>> Create(const std::string& path, bool temporary,
                                                                 DbFileSystem& fs);
    // readOnly: the file is only read, never written back (the base of a diff store);
    // every operation that would change it fails.
    static RecordResult<std::unique_ptr<PagedRecordFile>> Open(const std::string& path, DbFileSystem& fs,
                                                               bool readOnly = false);
    ~PagedRecordFile() override;

    // Makes the records as they are now the state a reopened file shows, whatever
    // happens to this process afterwards. Only files opened for writing have anything
    // to commit; the destructor commits and clears the mark.
    RecordResult<void> Commit() override;

    RecordResult<std::uint64_t> CreateRecord() override;
    RecordResult<void> CreateRecordWithId(std::uint64_t id) override;
    RecordResult<void> RemoveRecord(std::uint64_t id) override;
    std::vector<std::uint64_t> ListRecords() override;
    std::unique_ptr<RecordReader> OpenReader(std::uint64_t id) override;
    std::unique_ptr<RecordWriter> OpenWriter(std::uint64_t id) override;

    std::uint64_t GetPageCount() const { return pageCount.load(std::memory_order_acquire); }
    // The free page taken next (kNoRecord when the file would grow).
    std::uint64_t GetFirstEmptyPage();
    // The commit the file shows: for a reader the state it reads, for the writer the
    // last one on the disk.
    std::uint64_t GetCommitCount() const { return commitCount.load(std::memory_order_acquire); }
    // Pages free for this writer that readers of older commits may still be reading.
    std::uint64_t GetHeldPageCount();
    // Whether this read-only open holds a lease on its commit.
    bool HoldsLease() const { return leased; }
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
    // A free page for a chain being written (nothing is written to it here).
    RecordResult<std::uint64_t> AllocatePage();
    // The pages of a chain from its head page, each checked by its back link.
    RecordResult<std::vector<std::uint64_t>> ChainPages(std::uint64_t head);
    // Pages no committed state and no record use any more: free at once.
    void FreePages(const std::vector<std::uint64_t>& pages);
    // The chain of a record's replaced version: free at once in a temporary file,
    // after the next commit in a file others may reopen (and only once no reader of a
    // commit that named it is left). Record-table mutex held.
    void RetireChain(std::uint64_t head);
    // Record-table entry of a record whose writer finished: moves from oldHead to the
    // head of the written chain when nobody changed it meanwhile. The map writer passes
    // kNoRecord as id.
    bool Install(std::uint64_t id, std::uint64_t oldHead, const std::vector<std::uint64_t>& chain);
    // Sets and flushes the "open for writing" mark before the first change.
    RecordResult<void> MarkOpenForWriting();
    std::uint64_t GetVersion() const { return version; }

    static std::uint64_t PageOffset(std::uint64_t page) { return kHeaderBytes + kPageBytes * page; }
    std::string CannotOpenText() const { return "Cannot open " + path; }

private:
    PagedRecordFile(DbFileSystem& fs, std::string path, bool temporary);
    std::unique_ptr<RecordReader> MakeReader(std::uint64_t head);
    std::unique_ptr<RecordWriter> MakeWriter(std::uint64_t id, std::uint64_t head);
    static RecordResult<std::unique_ptr<PagedRecordFile>> OpenFile(const std::string& path, DbFileSystem& fs,
                                                                   bool readOnly);
    static RecordResult<void> ConvertFirstVersion(const std::string& path, DbFileSystem& fs);
    RecordResult<void> ReadEmptyList(std::uint64_t first);
    RecordResult<void> Recover();
    RecordResult<void> CommitLocked(bool closing);
    // Header and root in one write at offset 0, flushed to the disk.
    bool WriteRoot(std::uint64_t state, std::uint64_t count, std::uint64_t empty, std::uint64_t map);
    bool WritesBack() const { return !temporary && !readOnly && open; }
    // A chain's pages and the first commit whose state may name them (the commit
    // after the one on the disk when the chain was installed; 0 for a chain this
    // process did not write).
    struct KeptChain {
        std::vector<std::uint64_t> pages;
        std::uint64_t born = 0;
    };
    // Pages of the states from commit born to commit last.
    struct HeldPages {
        std::uint64_t born = 0;
        std::uint64_t last = 0;
        std::vector<std::uint64_t> pages;
    };
    // Chains this process wrote, by head page, so that freeing one needs no walk of
    // the file; an entry goes when its chain is freed.
    void KeepChain(std::vector<std::uint64_t> chain);
    std::optional<KeptChain> TakeChain(std::uint64_t head);
    // The pages of a chain that is being freed: the kept list, or a walk of the file.
    RecordResult<KeptChain> ReleaseChain(std::uint64_t head);
    void Retire(KeptChain chain);
    // Whether a reader holds a lease on a commit from born to last.
    bool ReaderHolds(std::uint64_t born, std::uint64_t last);
    // Frees the pages of the groups, and of the groups held before, that no reader
    // holds; keeps the others held.
    void FreeUnheld(std::vector<HeldPages> groups);
    // Read-only opens: the header and root as one snapshot, with a lease on its
    // commit taken before the snapshot is confirmed.
    RecordResult<void> TakeLease(DbFile& s, unsigned char (&snapshot)[64], std::int64_t& got, std::int64_t& size);

    std::mutex poolMutex;
    std::vector<std::unique_ptr<DbFile>> pool;
    DbFileSystem* fs;
    std::string path;
    std::unique_ptr<DbFile> mainFile;
    std::mutex emptyMutex;
    std::atomic<std::uint64_t> pageCount{0};
    bool temporary = false;
    bool open = false;
    bool readOnly = false;
    std::uint32_t version = kVersion;
    // Free pages, the next one taken last (in memory; written to the empty list of
    // the file at a clean close).
    std::vector<std::uint64_t> freePages;
    // Chains the last committed state may still use: held after the next commit.
    std::vector<KeptChain> retired;
    // Pages no state after commit `last` uses, kept while readers may read them.
    std::vector<HeldPages> held;
    // What the header and root on the disk say (commit mutex).
    std::mutex commitMutex;
    std::uint64_t mapHead = 0;
    std::uint64_t committedCount = 0;
    std::atomic<std::uint64_t> commitCount{0};
    bool leased = false;
    std::mutex markMutex;
    bool marked = false;
    std::uint64_t idLimitFloor = kMinIdLimit;
    std::mutex tableMutex;
    std::vector<std::uint64_t> table;
    std::mutex chainMutex;
    std::unordered_map<std::uint64_t, KeptChain> chains;
};

// Little-endian word access on a database stream.
bool ReadU32(DbFile& f, std::uint32_t& v);

} // namespace yq::database
