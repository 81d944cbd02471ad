#include "Database/Private/PagedRecordFile.h"

#include <cstring>
#include <optional>
#include <unordered_set>

namespace yq::database {
namespace {

constexpr std::uint64_t kNone = kNoRecord;
const char* const kReadFailed = "Can't read from file";
const char* const kWriteFailed = "Can't write into file";

bool IsHeadWord(std::uint64_t w) { return w >= PagedRecordFile::kHeadBit && w != kNone; }

template <class T>
bool ReadLe(DbFile& f, T& v) {
    unsigned char b[sizeof(T)];
    if (!f.Read(b, sizeof b)) return false;
    T r = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) r |= T(b[i]) << (8 * i);
    v = r;
    return true;
}

template <class T>
bool WriteLe(DbFile& f, T v) {
    unsigned char b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return f.Write(b, sizeof b);
}

bool SeekTo(DbFile& f, std::uint64_t offset) { return f.Seek(static_cast<std::int64_t>(offset), 0) == 0; }

Unexpected<RecordError> Fail(std::string text) { return Unexpected<RecordError>(std::move(text)); }

// ---- reader ----------------------------------------------------------------------

class PagedRecordReader final : public RecordReader {
public:
    PagedRecordReader(PagedRecordFile* file, std::uint64_t head) : file(file), stream(file->AcquireStream()) {
        Start(head);
    }

    void Start(std::uint64_t head) {
        if (!stream) return Shut(file->CannotOpenText());
        if (head == kNone) return Shut("Invalid record id");
        std::uint64_t link = 0;
        if (head >= file->GetPageCount() || !SeekTo(*stream, PagedRecordFile::PageOffset(head)) ||
            !ReadLe(*stream, link))
            return Shut("Corrupted record (corrupted head page pointer)");
        if (!IsHeadWord(link)) return Shut("Corrupted record (corrupted head page pointer)");
        recordLeft = link - PagedRecordFile::kHeadBit;
        // The stored size sizes buffers downstream (GetBytesLeft): it can claim no more
        // than the file's pages hold.
        if (recordLeft / PagedRecordFile::kPageDataBytes > file->GetPageCount())
            return Shut("Corrupted record (record size larger than the file)");
        if (!ReadLe(*stream, next)) return Shut(kReadFailed);
        if (next != kNone && next >= file->GetPageCount()) return Shut("Corrupted record (invalid next page pointer)");
        current = head;
        pageLeft = std::min(recordLeft, PagedRecordFile::kPageDataBytes);
    }

    RecordResult<void> Read(void* destination, std::uint64_t n) override {
        if (!open) return Fail(error);
        auto* out = static_cast<unsigned char*>(destination);
        std::uint64_t copied = 0;
        while (copied < n) {
            if (recordLeft == 0) {
                Shut("Read past end of the record");
                return Fail(error);
            }
            const std::uint64_t d = std::min(pageLeft, n - copied);
            if (!stream->Read(out + copied, d)) {
                Shut(kReadFailed);
                return Fail(error);
            }
            const bool pageUsed = d == pageLeft;
            const bool recordUsed = d == recordLeft;
            pageLeft -= d;
            recordLeft -= d;
            copied += d;
            if (pageUsed && !recordUsed) {
                if (next == kNone) {
                    Shut("Corrupted record (page chain too short)");
                    return Fail(error);
                }
                std::uint64_t link = 0;
                if (!SeekTo(*stream, PagedRecordFile::PageOffset(next)) || !ReadLe(*stream, link) || link != current) {
                    Shut("Corrupted record (corrupted next page pointer)");
                    return Fail(error);
                }
                current = next;
                if (!ReadLe(*stream, next)) {
                    Shut(kReadFailed);
                    return Fail(error);
                }
                if (next != kNone && next >= file->GetPageCount()) {
                    Shut("Corrupted record (invalid next page pointer)");
                    return Fail(error);
                }
                pageLeft = std::min(recordLeft, PagedRecordFile::kPageDataBytes);
            }
        }
        if (recordLeft == 0) Shut("Read past the end of the record");
        return {};
    }

    RecordResult<void> Close() override {
        if (!open) return Fail(error);
        Shut("RecordReader closed");
        return {};
    }

    std::uint64_t GetBytesLeft() const override { return open ? recordLeft : 0; }

private:
    void Shut(std::string text) {
        open = false;
        error = std::move(text);
    }

    PagedRecordFile* file;
    PagedRecordFile::StreamLease stream;
    std::uint64_t current = kNone;
    std::uint64_t next = kNone;
    std::uint64_t recordLeft = 0;
    std::uint64_t pageLeft = 0;
    bool open = true;
    std::string error;
};

// ---- writer ----------------------------------------------------------------------

class PagedRecordWriter final : public RecordWriter {
public:
    PagedRecordWriter(PagedRecordFile* file, std::uint64_t head) : file(file), head(head), current(head) {
        if (head == kNone) Shut("Invalid record id");
    }
    ~PagedRecordWriter() override {
        if (open) (void)Finish();
    }

    RecordResult<void> Write(const void* source, std::uint64_t n) override {
        if (!open) return Fail(error);
        const auto* in = static_cast<const unsigned char*>(source);
        std::uint64_t done = 0;
        while (done < n) {
            const std::uint64_t k = std::min(n - done, PagedRecordFile::kPageDataBytes - buffered);
            std::memcpy(buffer + buffered, in + done, k);
            buffered += k;
            done += k;
            if (buffered == PagedRecordFile::kPageDataBytes) {
                auto r = FlushPage();
                if (!r) {
                    DropStream();
                    return r;
                }
            }
        }
        DropStream();
        total += n;
        return {};
    }

    RecordResult<void> Close() override {
        auto r = Finish();
        if (!r) return r;
        Shut("RecordWriter closed");
        return {};
    }

private:
    void Shut(std::string text) {
        open = false;
        error = std::move(text);
    }
    RecordResult<void> ShutFail(std::string text) {
        Shut(std::move(text));
        return Fail(error);
    }

    // One stream for all pages of one call; given back before the call returns.
    DbFile* Stream() {
        if (!lease) lease.emplace(file->AcquireStream());
        return *lease ? &**lease : nullptr;
    }
    void DropStream() { lease.reset(); }

    RecordResult<void> FlushPage() {
        const std::uint64_t k = buffered;
        buffered = 0;
        if (current == kNone) {
            auto page = file->AllocatePage();
            if (!page) return ShutFail(page.error());
            DbFile* s = Stream();
            if (!s) return ShutFail(file->CannotOpenText());
            if (!SeekTo(*s, PagedRecordFile::PageOffset(*page)) || !WriteLe(*s, previous) || !WriteLe(*s, kNone) ||
                !s->Write(buffer, k) || !SeekTo(*s, PagedRecordFile::PageOffset(previous) + 8) ||
                !WriteLe(*s, *page))
                return ShutFail(kWriteFailed);
            previous = *page;
            return {};
        }
        DbFile* s = Stream();
        if (!s) return ShutFail(file->CannotOpenText());
        std::uint64_t link = 0, n = 0;
        if (current >= file->GetPageCount() || !SeekTo(*s, PagedRecordFile::PageOffset(current)) ||
            !ReadLe(*s, link))
            return ShutFail(current == head ? "Corrupted record (corrupted head page pointer)"
                                            : "Corrupted record (corrupted next page pointer)");
        if (current == head ? !IsHeadWord(link) : link != previous)
            return ShutFail(current == head ? "Corrupted record (corrupted head page pointer)"
                                            : "Corrupted record (corrupted next page pointer)");
        if (!ReadLe(*s, n)) return ShutFail(kReadFailed);
        if (n != kNone && n >= file->GetPageCount()) return ShutFail("Corrupted record (invalid next page pointer)");
        if (!SeekTo(*s, PagedRecordFile::PageOffset(current) + 16) || !s->Write(buffer, k))
            return ShutFail(kWriteFailed);
        previous = current;
        current = n;
        return {};
    }

    RecordResult<void> Finish() {
        if (!open) return Fail(error);
        if (buffered > 0) {
            auto r = FlushPage();
            DropStream();
            if (!r) return r;
        }
        if (current != kNone) {
            // The old chain goes on behind the last page written: end the record there
            // and give the rest back.
            std::uint64_t last = previous, rest = current;
            {
            auto s = file->AcquireStream();
            if (!s) return ShutFail(file->CannotOpenText());
            if (previous == kNone) {
                // Nothing written: the head page stays, whatever followed it goes.
                last = head;
                std::uint64_t link = 0;
                if (head >= file->GetPageCount() || !SeekTo(*s, PagedRecordFile::PageOffset(head)) ||
                    !ReadLe(*s, link) || !IsHeadWord(link))
                    return ShutFail("Corrupted record (corrupted head page pointer)");
                if (!ReadLe(*s, rest)) return ShutFail(kReadFailed);
                if (rest != kNone && rest >= file->GetPageCount())
                    return ShutFail("Corrupted record (invalid next page pointer)");
            }
            if (!SeekTo(*s, PagedRecordFile::PageOffset(last) + 8) || !WriteLe(*s, kNone))
                return ShutFail(kWriteFailed);
            }
            if (rest != kNone) {
                if (auto r = file->FreeChain(rest, last); !r) return ShutFail(r.error());
            }
        }
        auto s = file->AcquireStream();
        if (!s) return ShutFail(file->CannotOpenText());
        if (!SeekTo(*s, PagedRecordFile::PageOffset(head)) || !WriteLe(*s, PagedRecordFile::kHeadBit + total))
            return ShutFail(kWriteFailed);
        return {};
    }

    PagedRecordFile* file;
    std::uint64_t head;
    std::uint64_t previous = kNone;
    std::uint64_t current;
    std::uint64_t total = 0;
    std::uint64_t buffered = 0;
    unsigned char buffer[PagedRecordFile::kPageDataBytes];
    std::optional<PagedRecordFile::StreamLease> lease;
    bool open = true;
    std::string error;
};

} // namespace

bool ReadU64(DbFile& f, std::uint64_t& v) { return ReadLe(f, v); }
bool WriteU64(DbFile& f, std::uint64_t v) { return WriteLe(f, v); }
bool ReadU32(DbFile& f, std::uint32_t& v) { return ReadLe(f, v); }
bool WriteU32(DbFile& f, std::uint32_t v) { return WriteLe(f, v); }

// ---- streams ---------------------------------------------------------------------

PagedRecordFile::StreamLease::~StreamLease() {
    if (owner && file) owner->ReleaseStream(std::move(file));
}

PagedRecordFile::PagedRecordFile(DbFileSystem& fs, std::string path, bool temporary)
    : fs(&fs), path(std::move(path)), temporary(temporary) {}

PagedRecordFile::StreamLease PagedRecordFile::AcquireStream() {
    std::lock_guard lock(poolMutex);
    if (!pool.empty()) {
        auto f = std::move(pool.back());
        pool.pop_back();
        return StreamLease(this, std::move(f));
    }
    if (!mainFile) mainFile = readOnly ? fs->OpenFileReadOnly(path) : fs->OpenFile(path, false, false);
    if (!mainFile->IsOpen()) return StreamLease(this, nullptr);
    auto f = readOnly ? mainFile->Reopen(DbFile::kReadOnly) : fs->Reopen(*mainFile, temporary);
    if (!f || !f->IsOpen()) return StreamLease(this, nullptr);
    return StreamLease(this, std::move(f));
}

void PagedRecordFile::ReleaseStream(std::unique_ptr<DbFile> f) {
    f->Flush();
    f->Seek(0, 0);
    std::lock_guard lock(poolMutex);
    pool.push_back(std::move(f));
}

std::uint64_t PagedRecordFile::GetFirstEmptyPage() {
    std::lock_guard lock(emptyMutex);
    return firstEmpty;
}

std::uint64_t PagedRecordFile::GetIdLimit() const {
    const std::uint64_t pc = GetPageCount();
    const std::uint64_t byPages = pc > (~std::uint64_t(0) / kIdsPerPage) ? ~std::uint64_t(0) : pc * kIdsPerPage;
    return std::max(idLimitFloor, byPages);
}

// ---- pages -----------------------------------------------------------------------

RecordResult<std::uint64_t> PagedRecordFile::AllocatePage() {
    if (readOnly) return Fail(kWriteFailed);
    std::lock_guard lock(emptyMutex);
    auto s = AcquireStream();
    if (!s) return Fail(CannotOpenText());
    const std::uint64_t count = GetPageCount();
    if (firstEmpty == kNone) {
        unsigned char page[kPageBytes] = {};
        std::memset(page, 0xFF, 16);
        if (!SeekTo(*s, PageOffset(count)) || !s->Write(page, sizeof page)) return Fail(kWriteFailed);
        pageCount.store(count + 1, std::memory_order_release);
        return count;
    }
    const std::uint64_t b = firstEmpty;
    std::uint64_t link = 0, n = 0;
    if (b >= count || !SeekTo(*s, PageOffset(b)) || !ReadLe(*s, link) || link != kNone)
        return Fail("Corrupted .yqdb file (corrupted previous empty page pointer)");
    if (!ReadLe(*s, n)) return Fail(kReadFailed);
    if (n != kNone && n >= count) return Fail("Corrupted .yqdb file (invalid next empty page pointer)");
    if (n == b) return Fail("Corrupted .yqdb file (corrupted next empty page pointer)");
    if (!SeekTo(*s, PageOffset(b)) || !WriteLe(*s, kNone) || !WriteLe(*s, kNone)) return Fail(kWriteFailed);
    if (n != kNone) {
        if (!SeekTo(*s, PageOffset(n)) || !ReadLe(*s, link) || link != b)
            return Fail("Corrupted .yqdb file (corrupted next empty page pointer)");
        if (!SeekTo(*s, PageOffset(n)) || !WriteLe(*s, kNone)) return Fail(kWriteFailed);
    }
    firstEmpty = n;
    return b;
}

RecordResult<std::uint64_t> PagedRecordFile::AllocateHeadPage() {
    auto page = AllocatePage();
    if (!page) return page;
    auto s = AcquireStream();
    if (!s) return Fail(CannotOpenText());
    if (!SeekTo(*s, PageOffset(*page)) || !WriteLe(*s, kHeadBit) || !WriteLe(*s, kNone)) return Fail(kWriteFailed);
    return page;
}

RecordResult<void> PagedRecordFile::FreeChain(std::uint64_t p, std::uint64_t predecessor) {
    if (readOnly) return Fail(kWriteFailed);
    std::lock_guard lock(emptyMutex);
    auto s = AcquireStream();
    if (!s) return Fail(CannotOpenText());
    const std::uint64_t count = GetPageCount();
    std::uint64_t before = predecessor;
    // A page met twice ends the walk before it is touched again, so a chain that
    // loops never turns the empty list into a loop; the step bound holds regardless.
    std::unordered_set<std::uint64_t> seen;
    for (std::uint64_t steps = 0; p != kNone; ++steps) {
        if (p >= count || steps >= count) return Fail("Corrupted record (invalid next page pointer)");
        if (!seen.insert(p).second) return Fail("Corrupted record (corrupted next page pointer)");
        std::uint64_t link = 0, q = 0;
        if (!SeekTo(*s, PageOffset(p)) || !ReadLe(*s, link) || !ReadLe(*s, q)) return Fail(kReadFailed);
        if (before == kNone ? !IsHeadWord(link) : link != before)
            return Fail("Corrupted record (corrupted next page pointer)");
        if (!SeekTo(*s, PageOffset(p)) || !WriteLe(*s, kNone) || !WriteLe(*s, firstEmpty)) return Fail(kWriteFailed);
        if (firstEmpty != kNone && (!SeekTo(*s, PageOffset(firstEmpty)) || !WriteLe(*s, p)))
            return Fail(kWriteFailed);
        firstEmpty = p;
        before = p;
        p = q;
    }
    return {};
}

// ---- records ---------------------------------------------------------------------

RecordResult<std::uint64_t> PagedRecordFile::CreateRecord() {
    std::lock_guard lock(tableMutex);
    auto page = AllocateHeadPage();
    if (!page) return Fail(page.error());
    table.push_back(*page);
    return table.size() - 1;
}

RecordResult<void> PagedRecordFile::CreateRecordWithId(std::uint64_t id) {
    std::lock_guard lock(tableMutex);
    if (id < table.size() && table[id] != kNone) return Fail("Record already exists");
    // One page more than now: the head page this record is about to take.
    if (id >= std::max(GetIdLimit(), (GetPageCount() + 1) * kIdsPerPage)) return Fail("Record id too large");
    auto page = AllocateHeadPage();
    if (!page) return Fail(page.error());
    if (id >= table.size()) table.resize(id + 1, kNone);
    table[id] = *page;
    return {};
}

RecordResult<void> PagedRecordFile::RemoveRecord(std::uint64_t id) {
    if (readOnly) return Fail(kWriteFailed);
    std::uint64_t head;
    {
        std::lock_guard lock(tableMutex);
        if (id >= table.size() || table[id] == kNone) return Fail("No such record");
        head = table[id];
        table[id] = kNone;
    }
    return FreeChain(head, kNone);
}

std::vector<std::uint64_t> PagedRecordFile::ListRecords() {
    std::lock_guard lock(tableMutex);
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < table.size(); ++i)
        if (table[i] != kNone) ids.push_back(i);
    return ids;
}

std::unique_ptr<RecordReader> PagedRecordFile::OpenReader(std::uint64_t id) {
    std::uint64_t head;
    {
        std::lock_guard lock(tableMutex);
        head = id < table.size() ? table[id] : kNone;
    }
    return MakeReader(head);
}

std::unique_ptr<RecordWriter> PagedRecordFile::OpenWriter(std::uint64_t id) {
    std::uint64_t head;
    {
        std::lock_guard lock(tableMutex);
        head = id < table.size() ? table[id] : kNone;
    }
    return MakeWriter(readOnly ? kNone : head);
}

std::unique_ptr<RecordReader> PagedRecordFile::MakeReader(std::uint64_t head) {
    return std::make_unique<PagedRecordReader>(this, head);
}

std::unique_ptr<RecordWriter> PagedRecordFile::MakeWriter(std::uint64_t head) {
    return std::make_unique<PagedRecordWriter>(this, head);
}

// ---- create, open, close ---------------------------------------------------------

RecordResult<std::unique_ptr<PagedRecordFile>> PagedRecordFile::Create(const std::string& path, bool temporary,
                                                                       DbFileSystem& fs) {
    if (fs.Exists(path)) {
        // A temporary file may take a name TempFileName reserved (an empty file).
        bool reserved = false;
        if (temporary) {
            auto probe = fs.OpenFile(path, false, false);
            reserved = probe->IsOpen() && probe->Seek(0, 2) == 0 && probe->Tell() == 0;
        }
        if (!reserved) return Fail("File " + path + " already exists");
    }
    std::unique_ptr<PagedRecordFile> f(new PagedRecordFile(fs, path, temporary));
    f->mainFile = fs.OpenFile(path, true, temporary);
    if (!f->mainFile->IsOpen()) return Fail(kWriteFailed);
    bool ok;
    {
        auto s = f->AcquireStream();
        ok = s && SeekTo(*s, 0) && s->Write("YQDB", 4) && WriteLe(*s, kVersion) && WriteLe(*s, std::uint64_t(0)) &&
             WriteLe(*s, kNone);
    }
    ok = ok && f->AllocateHeadPage().has_value();
    if (!ok) return Fail(kWriteFailed); // discarded without writing back
    f->open = true;
    return f;
}

RecordResult<std::unique_ptr<PagedRecordFile>> PagedRecordFile::Open(const std::string& path, DbFileSystem& fs,
                                                                     bool readOnly) {
    if (!fs.Exists(path)) return Fail("Cannot open " + path);
    std::unique_ptr<PagedRecordFile> f(new PagedRecordFile(fs, path, false));
    f->readOnly = readOnly;
    f->mainFile = readOnly ? fs.OpenFileReadOnly(path) : fs.OpenFile(path, false, false);
    if (!f->mainFile->IsOpen()) return Fail("Cannot open " + path);
    const std::string sizeText = "Corrupted .yqdb file (file size doesn't match number of pages)";
    {
        auto s = f->AcquireStream();
        if (!s) return Fail("Cannot open " + path);
        char magic[4] = {};
        if (!SeekTo(*s, 0) || !s->Read(magic, 4) || std::memcmp(magic, "YQDB", 4) != 0)
            return Fail("Invalid .yqdb file (wrong magic number)");
        std::uint32_t version = 0;
        if (!ReadLe(*s, version)) return Fail(sizeText);
        if (version != kVersion)
            return Fail("Incompatible verison of .yqdb file (file is version " + std::to_string(version) +
                        ", I work with version 1)");
        std::uint64_t count = 0, empty = 0;
        if (!ReadLe(*s, count) || !ReadLe(*s, empty)) return Fail(sizeText);
        if (empty != kNone && empty >= count) return Fail("Corrupted .yqdb file (invalid first empty page pointer)");
        if (s->Seek(0, 2) != 0) return Fail(sizeText);
        const std::int64_t size = s->Tell();
        constexpr std::uint64_t kMaxPages = (std::uint64_t(INT64_MAX) - kHeaderBytes) / kPageBytes;
        if (count > kMaxPages || size < 0 || std::uint64_t(size) != PageOffset(count)) return Fail(sizeText);
        f->pageCount.store(count, std::memory_order_release);
        f->firstEmpty = empty;
    }
    const std::string mapText = "Corrupted .yqdb file (in record Id mapping chain: ";
    {
        auto reader = f->MakeReader(0);
        std::uint64_t n = 0;
        if (auto r = reader->Read(&n, 8); !r) return Fail(mapText + r.error() + ")");
        // Every pair takes 16 bytes of the record: a count the record cannot hold is
        // refused before anything is read or sized by it.
        if (n > reader->GetBytesLeft() / 16) return Fail(mapText + "record count larger than the record)");
        const std::uint64_t count = f->GetPageCount();
        const std::uint64_t idLimit = f->GetIdLimit();
        std::vector<bool> headSeen(count, false);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t id = 0, head = 0;
            if (auto r = reader->Read(&id, 8); !r) return Fail(mapText + r.error() + ")");
            if (auto r = reader->Read(&head, 8); !r) return Fail(mapText + r.error() + ")");
            if (head == 0 || head >= count) return Fail(mapText + "invalid head page Id)");
            if (headSeen[head]) return Fail(mapText + "two records start at the same page)");
            headSeen[head] = true;
            if (id >= idLimit) return Fail(mapText + "record Id too large for the file)");
            if (id >= f->table.size()) f->table.resize(id + 1, kNone);
            f->table[id] = head;
        }
    }
    f->open = true;
    return f;
}

void PagedRecordFile::WriteBack() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::uint64_t i = 0; i < table.size(); ++i)
        if (table[i] != kNone) pairs.emplace_back(i, table[i]);
    {
        auto w = MakeWriter(0);
        std::uint64_t n = pairs.size();
        (void)w->Write(&n, 8);
        for (const auto& [id, head] : pairs) {
            (void)w->Write(&id, 8);
            (void)w->Write(&head, 8);
        }
        (void)w->Close();
    }
    auto s = AcquireStream();
    if (!s) return;
    if (SeekTo(*s, 0) && s->Write("YQDB", 4) && WriteLe(*s, kVersion) && WriteLe(*s, GetPageCount()))
        (void)WriteLe(*s, firstEmpty);
    s->Flush();
}

PagedRecordFile::~PagedRecordFile() {
    if (!temporary && !readOnly && open) WriteBack();
    std::lock_guard lock(poolMutex);
    pool.clear();
    mainFile.reset();
}

} // namespace yq::database
