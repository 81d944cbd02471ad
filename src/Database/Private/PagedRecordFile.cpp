#include "Database/Private/PagedRecordFile.h"

#include "Core/Thread/Logging.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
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

// A rename is on the disk once the folder that holds the name is.
void SyncFolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// ---- reader ----------------------------------------------------------------------

std::uint64_t WordAt(const unsigned char* b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[i]) << (8 * i);
    return v;
}

// A page starts kHeaderBytes into a page of the system's cache, so each cache page
// holds the last kJoinBytes of one page's data, then the next page's words. Runs of
// pages move those bytes through one slot of their own beside the caller's data: the
// system then copies two parts into each cache page instead of three, and each copy
// call costs about as much as a few hundred bytes copied.
constexpr std::uint64_t kJoinBytes = PagedRecordFile::kHeaderBytes % PagedRecordFile::kPageBytes;
constexpr std::uint64_t kSlotBytes = kJoinBytes + 16;
static_assert(kJoinBytes > 0 && kJoinBytes < PagedRecordFile::kPageDataBytes);

// Reads a record's chain. A page is read whole in one call (its words and data); a
// read that wants more than a page reads the pages behind it in one call, as many as
// lie one after another in the file (each still checked by its back link before its
// bytes count), straight into the caller's buffer.
class PagedRecordReader final : public RecordReader {
public:
    // Pages read in one call at most: two parts each within the system's limit.
    static constexpr std::uint64_t kRunPages = 512;

    PagedRecordReader(PagedRecordFile* file, std::uint64_t head) : file(file), stream(file->AcquireStream()) {
        Start(head);
    }

    void Start(std::uint64_t head) {
        if (!stream) return Shut(file->CannotOpenText());
        if (head == kNone) return Shut("Invalid record id");
        if (head >= file->GetPageCount()) return Shut("Corrupted record (corrupted head page pointer)");
        const std::int64_t got = LoadPage(head);
        if (got < 8) return Shut("Corrupted record (corrupted head page pointer)");
        const std::uint64_t link = WordAt(page);
        if (!IsHeadWord(link)) return Shut("Corrupted record (corrupted head page pointer)");
        recordLeft = link - PagedRecordFile::kHeadBit;
        // The stored size sizes buffers downstream (GetBytesLeft): it can claim no more
        // than the file's pages hold.
        if (recordLeft / PagedRecordFile::kPageDataBytes > file->GetPageCount())
            return Shut("Corrupted record (record size larger than the file)");
        if (got < 16) return Shut(kReadFailed);
        next = WordAt(page + 8);
        if (next != kNone && next >= file->GetPageCount()) return Shut("Corrupted record (invalid next page pointer)");
        current = head;
        TakePage(got);
    }

    RecordResult<void> Read(void* destination, std::uint64_t n) override {
        if (!open) return Fail(error);
        auto* out = static_cast<unsigned char*>(destination);
        std::uint64_t copied = 0;
        while (copied < n) {
            if (recordLeft == 0) return ShutFail("Read past end of the record");
            if (pageLeft == 0) {
                // Only a read that goes on past the page ahead reads it in place.
                const std::uint64_t ahead = std::min(recordLeft, PagedRecordFile::kPageDataBytes);
                if (n - copied > ahead) {
                    if (auto r = ReadRun(out, n, copied); !r) return r;
                    continue;
                }
                if (auto r = Advance(); !r) return r;
            }
            const std::uint64_t d = std::min(pageLeft, n - copied);
            if (pageUsed + d > pageHeld) return ShutFail(kReadFailed);
            std::memcpy(out + copied, page + 16 + pageUsed, d);
            pageUsed += d;
            pageLeft -= d;
            recordLeft -= d;
            copied += d;
            // The next page is looked at as soon as this one is used up, so that a
            // broken chain shows at the read that reaches its end.
            if (pageLeft == 0 && recordLeft > 0 && copied == n)
                if (auto r = Advance(); !r) return r;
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
    RecordResult<void> ShutFail(std::string text) {
        Shut(std::move(text));
        return Fail(error);
    }

    // The whole page into the page buffer; the bytes read.
    std::int64_t LoadPage(std::uint64_t p) {
        iovec part{page, sizeof page};
        return stream->ReadAt(PagedRecordFile::PageOffset(p), &part, 1);
    }
    // The page just loaded is the current one: got bytes of it were read.
    void TakePage(std::int64_t got) {
        pageLeft = std::min(recordLeft, PagedRecordFile::kPageDataBytes);
        pageUsed = 0;
        pageHeld = got > 16 ? std::uint64_t(got) - 16 : 0;
    }
    // Checks the words of the page that follows the current one in the chain.
    RecordResult<void> Follow(std::uint64_t p, const unsigned char* words, std::int64_t got) {
        if (got < 8 || WordAt(words) != current) return ShutFail("Corrupted record (corrupted next page pointer)");
        if (got < 16) return ShutFail(kReadFailed);
        const std::uint64_t after = WordAt(words + 8);
        if (after != kNone && after >= file->GetPageCount())
            return ShutFail("Corrupted record (invalid next page pointer)");
        current = p;
        next = after;
        return {};
    }

    RecordResult<void> Advance() {
        if (next == kNone) return ShutFail("Corrupted record (page chain too short)");
        const std::uint64_t p = next;
        const std::int64_t got = LoadPage(p);
        if (auto r = Follow(p, page, got); !r) return r;
        TakePage(got);
        return {};
    }

    // Reads the next page and those that follow it in the file, each whole, into the
    // destination, up to the page the read ends in (which goes to the page buffer).
    // A page's data tail and the next page's words are read together into one slot
    // (kJoinBytes), the tail moved to the destination afterwards.
    RecordResult<void> ReadRun(unsigned char* out, std::uint64_t n, std::uint64_t& copied) {
        if (next == kNone) return ShutFail("Corrupted record (page chain too short)");
        const std::uint64_t first = next;
        const std::uint64_t count = file->GetPageCount();
        std::vector<iovec>& parts = runParts;
        parts.clear();
        // Slot k: the tail of page k - 1's data, then page k's words.
        words.resize(std::min<std::uint64_t>(kRunPages, (n - copied) / PagedRecordFile::kPageDataBytes + 1) *
                     kSlotBytes);
        const std::uint64_t slots = words.size() / kSlotBytes;
        std::uint64_t planned = copied, left = recordLeft;
        std::uint64_t pages = 0;
        takes.clear();
        // Whole pages only: the page the read ends inside is read into the page buffer.
        while (pages < kRunPages && first + pages < count && pages < slots) {
            const std::uint64_t take = std::min(left, PagedRecordFile::kPageDataBytes);
            if (take == 0 || planned + take > n) break;
            unsigned char* slot = words.data() + pages * kSlotBytes;
            if (pages > 0 && takes.back() == PagedRecordFile::kPageDataBytes) {
                // The page before was read up to its tail: its tail and these words together.
                parts.back().iov_len -= kJoinBytes;
                parts.push_back({slot, kSlotBytes});
            } else {
                parts.push_back({slot + kJoinBytes, 16});
            }
            parts.push_back({out + planned, take});
            takes.push_back(take);
            planned += take;
            left -= take;
            ++pages;
        }
        if (pages == 0) return Advance();
        const std::int64_t got = stream->ReadAt(PagedRecordFile::PageOffset(first), parts.data(), int(parts.size()));
        // Each page counts only when the one before names it as its next, and once its
        // data's tail is in place.
        std::int64_t at = 0;
        for (std::uint64_t k = 0; k < pages; ++k) {
            const std::uint64_t p = first + k;
            if (k > 0 && next != p) break;
            const std::int64_t wordsGot = std::clamp<std::int64_t>(got - at, 0, 16);
            if (auto r = Follow(p, words.data() + k * kSlotBytes + kJoinBytes, wordsGot); !r) return r;
            const std::uint64_t take = takes[k];
            if (got - at - 16 < std::int64_t(take)) return ShutFail(kReadFailed);
            // The tail went to the next slot only when a next page was read with it.
            const bool joined = k + 1 < pages && take == PagedRecordFile::kPageDataBytes;
            if (joined)
                std::memcpy(out + copied + take - kJoinBytes, words.data() + (k + 1) * kSlotBytes, kJoinBytes);
            at += 16 + std::int64_t(take);
            copied += take;
            recordLeft -= take;
            pageLeft = 0;
            pageUsed = pageHeld = 0;
        }
        if (recordLeft > 0 && copied == n) return Advance();
        return {};
    }

    PagedRecordFile* file;
    PagedRecordFile::StreamLease stream;
    std::uint64_t current = kNone;
    std::uint64_t next = kNone;
    std::uint64_t recordLeft = 0;
    // Of the current page: bytes not yet read, bytes read, bytes the page buffer holds.
    std::uint64_t pageLeft = 0;
    std::uint64_t pageUsed = 0;
    std::uint64_t pageHeld = 0;
    unsigned char page[PagedRecordFile::kPageBytes];
    std::vector<unsigned char> words;
    std::vector<iovec> runParts;
    // The data bytes of each page of the run being read.
    std::vector<std::uint64_t> takes;
    bool open = true;
    std::string error;
};

// ---- writer ----------------------------------------------------------------------

void PutWords(unsigned char* bytes, std::uint64_t link, std::uint64_t next) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(link >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(next >> (8 * i));
    }
}

// A page as it goes to the disk: link word, next word, data area.
struct PageImage {
    unsigned char bytes[PagedRecordFile::kPageBytes];
    void SetWords(std::uint64_t link, std::uint64_t next) { PutWords(bytes, link, next); }
};

// Writes a record's new version into free pages; the record's table entry moves to
// them at Close, once every page is written, so the old version stays whole until
// then (and after a failure). Pages are written whole, each once: a page is complete
// when the next one is known; complete pages that follow each other in the file are
// written together in one call, the head page (which holds the length) last.
//
// A large write is not copied: the whole pages it fills, but for its last one, are
// written from the caller's bytes with their two words in between (one gathered write
// a run), before the call returns. Smaller writes gather in the run's own pages.
class PagedRecordWriter final : public RecordWriter {
public:
    // Pages written in one call at most.
    static constexpr std::uint64_t kRunPages = 512;
    // A write of at least this many pages' data is written from the caller's bytes.
    static constexpr std::uint64_t kDirectPages = 16;

    PagedRecordWriter(PagedRecordFile* file, std::uint64_t id, std::uint64_t head)
        : file(file), id(id), oldHead(head) {
        if (head == kNone) Shut("Invalid record id");
    }
    ~PagedRecordWriter() override {
        if (open) (void)Finish();
        Abandon();
    }

    RecordResult<void> Write(const void* source, std::uint64_t n) override {
        if (!open) return Fail(error);
        const auto* in = static_cast<const unsigned char*>(source);
        const bool direct = n >= kDirectPages * PagedRecordFile::kPageDataBytes;
        Reserve(runCount + 1 + n / PagedRecordFile::kPageDataBytes);
        std::uint64_t done = 0;
        while (done < n) {
            if (pages.empty() || buffered == PagedRecordFile::kPageDataBytes) {
                if (auto r = NextPage(); !r) {
                    DropStream();
                    return r;
                }
            }
            const std::uint64_t k = std::min(n - done, PagedRecordFile::kPageDataBytes - buffered);
            // A whole page with more of this call behind it (so it is complete before
            // the call returns), not the head page (written last): its bytes stay where
            // they are.
            if (direct && buffered == 0 && n - done > PagedRecordFile::kPageDataBytes && pages.size() > 1) {
                directData[runCount - 1] = in + done;
                ++directCount;
            } else {
                std::memcpy(CurrentPage() + 16 + buffered, in + done, k);
            }
            buffered += k;
            done += k;
        }
        // The caller's bytes are not kept past the call: the complete pages that name
        // them go now, and the page being filled (always in the run) becomes the run's
        // first.
        if (directCount > 0) {
            const std::uint64_t last = pages.back();
            unsigned char* filling = CurrentPage();
            --runCount;
            const bool ok = WriteRun();
            std::memmove(run.get(), filling, PagedRecordFile::kPageBytes);
            runFirst = last;
            runCount = 1;
            if (!ok) {
                DropStream();
                return ShutFail(kWriteFailed);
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

    std::uint64_t NewHead() const { return newHead; }

private:
    void Shut(std::string text) {
        open = false;
        error = std::move(text);
    }
    RecordResult<void> ShutFail(std::string text) {
        Shut(std::move(text));
        return Fail(error);
    }
    // Pages of a version that never became the record go back to the free list.
    void Abandon() {
        if (!installed && !pages.empty()) file->FreePages(pages);
        pages.clear();
    }

    DbFile* Stream() {
        if (!lease) lease.emplace(file->AcquireStream());
        return *lease ? &**lease : nullptr;
    }
    void DropStream() { lease.reset(); }

    // The page being filled: the last of the run.
    unsigned char* CurrentPage() { return run.get() + (runCount - 1) * PagedRecordFile::kPageBytes; }

    // Room for this many pages in the run (at most kRunPages); the run's pages kept.
    void Reserve(std::uint64_t want) {
        want = std::min(want, kRunPages);
        if (want <= runSlots) return;
        want = std::min(kRunPages, std::max(want, 2 * runSlots));
        auto grown = std::make_unique_for_overwrite<unsigned char[]>(want * PagedRecordFile::kPageBytes);
        if (runCount > 0) std::memcpy(grown.get(), run.get(), runCount * PagedRecordFile::kPageBytes);
        run = std::move(grown);
        runSlots = want;
    }

    // The complete pages of the run, in one write.
    bool WriteRun() {
        if (runCount == 0) return true;
        DbFile* s = Stream();
        const std::uint64_t count = runCount;
        runCount = 0;
        if (!s) return false;
        if (directCount == 0)
            return SeekTo(*s, PagedRecordFile::PageOffset(runFirst)) &&
                   s->Write(run.get(), count * PagedRecordFile::kPageBytes);
        // Pages of the run's own one after another are one part; a page of the
        // caller's is its words (after the page before's tail when that page is the
        // caller's too), then its data where the caller holds it.
        directCount = 0;
        parts.clear();
        bool ownLast = false; // the last part is pages of the run's own
        const unsigned char* before = nullptr; // the caller's data of the page before
        for (std::uint64_t k = 0; k < count; ++k) {
            unsigned char* image = run.get() + k * PagedRecordFile::kPageBytes;
            if (const unsigned char* data = std::exchange(directData[k], nullptr)) {
                if (before) {
                    // The page before's tail goes with these words, in one cache page.
                    std::memcpy(directWords[k], before + PagedRecordFile::kPageDataBytes - kJoinBytes, kJoinBytes);
                    parts.back().iov_len -= kJoinBytes;
                    parts.push_back({directWords[k], kSlotBytes});
                } else {
                    parts.push_back({directWords[k] + kJoinBytes, 16});
                }
                parts.push_back({const_cast<unsigned char*>(data), PagedRecordFile::kPageDataBytes});
                before = data;
                ownLast = false;
                continue;
            }
            before = nullptr;
            if (ownLast) {
                parts.back().iov_len += PagedRecordFile::kPageBytes;
            } else {
                parts.push_back({image, PagedRecordFile::kPageBytes});
                ownLast = true;
            }
        }
        return s->WriteAt(PagedRecordFile::PageOffset(runFirst), parts.data(), int(parts.size()));
    }

    // Starts the next page: the one before it is complete now that its next word is
    // known (the head page waits for the length).
    RecordResult<void> NextPage() {
        auto page = file->AllocatePage();
        if (!page) return ShutFail(page.error());
        if (pages.size() == 1) {
            std::memcpy(headImage.bytes, CurrentPage(), PagedRecordFile::kPageBytes);
            runCount = 0;
        } else if (pages.size() > 1) {
            // A page of the caller's keeps its words apart: no line of its slot is touched.
            PutWords(directData[runCount - 1] ? directWords[runCount - 1] + kJoinBytes : CurrentPage(),
                     pages[pages.size() - 2],
                     *page);
            if ((*page != runFirst + runCount || runCount == kRunPages) && !WriteRun()) {
                file->FreePages({*page});
                return ShutFail(kWriteFailed);
            }
        }
        if (runCount == 0) runFirst = *page;
        Reserve(runCount + 1);
        ++runCount;
        pages.push_back(*page);
        buffered = 0;
        return {};
    }

    RecordResult<void> Finish() {
        if (!open) return Fail(error);
        if (pages.empty())
            if (auto r = NextPage(); !r) return r;
        std::memset(CurrentPage() + 16 + buffered, 0, PagedRecordFile::kPageDataBytes - buffered);
        bool ok = true;
        if (pages.size() > 1) {
            PutWords(CurrentPage(), pages[pages.size() - 2], kNone);
            headImage.SetWords(PagedRecordFile::kHeadBit + total, pages[1]);
            ok = WriteRun();
            DbFile* s = ok ? Stream() : nullptr;
            ok = s && SeekTo(*s, PagedRecordFile::PageOffset(pages.front())) &&
                 s->Write(headImage.bytes, sizeof headImage.bytes);
        } else {
            PutWords(CurrentPage(), PagedRecordFile::kHeadBit + total, kNone);
            ok = WriteRun();
        }
        // Flushed before the table entry moves: a reader that follows it finds the bytes.
        if (ok && lease && *lease) ok = (*lease)->Flush() == 0;
        DropStream();
        if (!ok) return ShutFail(kWriteFailed);
        newHead = pages.front();
        if (!file->Install(id, oldHead, pages)) return ShutFail("Invalid record id");
        installed = true;
        return {};
    }

    PagedRecordFile* file;
    std::uint64_t id;
    std::uint64_t oldHead;
    std::uint64_t newHead = kNone;
    std::vector<std::uint64_t> pages; // the new chain, head first
    std::uint64_t total = 0;
    std::uint64_t buffered = 0;
    // Pages runFirst, runFirst + 1, ... not yet written; the last is being filled.
    // Each page's image in run (of runSlots pages), or its words there and its data
    // in the caller's bytes of the current Write (directData, directCount of them)
    // with its words in directWords.
    std::unique_ptr<unsigned char[]> run;
    std::uint64_t runSlots = 0;
    std::uint64_t runFirst = kNone;
    std::uint64_t runCount = 0;
    std::uint64_t directCount = 0;
    const unsigned char* directData[kRunPages] = {};
    // Slot k: room for the tail of page k - 1's data, then page k's words.
    unsigned char directWords[kRunPages][kSlotBytes];
    std::vector<iovec> parts;
    PageImage headImage;
    std::optional<PagedRecordFile::StreamLease> lease;
    bool open = true;
    bool installed = false;
    std::string error;
};

} // namespace

bool ReadU32(DbFile& f, std::uint32_t& v) { return ReadLe(f, v); }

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
    return freePages.empty() ? kNone : freePages.back();
}

std::uint64_t PagedRecordFile::GetIdLimit() const {
    const std::uint64_t pc = GetPageCount();
    const std::uint64_t byPages = pc > (~std::uint64_t(0) / kIdsPerPage) ? ~std::uint64_t(0) : pc * kIdsPerPage;
    return std::max(idLimitFloor, byPages);
}

// ---- pages -----------------------------------------------------------------------

RecordResult<void> PagedRecordFile::MarkOpenForWriting() {
    if (temporary) return {};
    std::lock_guard lock(markMutex);
    if (marked) return {};
    // Written and on the disk before anything else changes: a process that dies from
    // here on leaves a file that says so.
    if (!WriteRoot(kStateOpenForWriting, committedCount, kNone, mapHead)) return Fail(kWriteFailed);
    marked = true;
    return {};
}

RecordResult<std::uint64_t> PagedRecordFile::AllocatePage() {
    if (readOnly) return Fail(kWriteFailed);
    if (auto r = MarkOpenForWriting(); !r) return Fail(r.error());
    std::lock_guard lock(emptyMutex);
    if (!freePages.empty()) {
        const std::uint64_t p = freePages.back();
        freePages.pop_back();
        return p;
    }
    // The file grows when the page is written; a commit fills any gap a page that
    // was taken but never written left.
    return pageCount.fetch_add(1, std::memory_order_acq_rel);
}

void PagedRecordFile::FreePages(const std::vector<std::uint64_t>& pages) {
    std::lock_guard lock(emptyMutex);
    // Taken again in the order given: a rewrite of a freed chain writes forwards.
    freePages.insert(freePages.end(), pages.rbegin(), pages.rend());
}

RecordResult<std::vector<std::uint64_t>> PagedRecordFile::ChainPages(std::uint64_t head) {
    auto s = AcquireStream();
    if (!s) return Fail(CannotOpenText());
    const std::uint64_t count = GetPageCount();
    std::vector<std::uint64_t> pages;
    std::uint64_t before = kNone;
    // A page met twice ends the walk: a chain that loops is never followed round.
    std::unordered_set<std::uint64_t> seen;
    for (std::uint64_t p = head; p != kNone;) {
        if (p >= count || pages.size() >= count) return Fail("Corrupted record (invalid next page pointer)");
        if (!seen.insert(p).second) return Fail("Corrupted record (corrupted next page pointer)");
        std::uint64_t link = 0, q = 0;
        if (!SeekTo(*s, PageOffset(p)) || !ReadLe(*s, link) || !ReadLe(*s, q)) return Fail(kReadFailed);
        if (before == kNone ? !IsHeadWord(link) : link != before)
            return Fail(before == kNone ? "Corrupted record (corrupted head page pointer)"
                                        : "Corrupted record (corrupted next page pointer)");
        pages.push_back(p);
        before = p;
        p = q;
    }
    return pages;
}

void PagedRecordFile::RetireChain(std::uint64_t head) {
    if (head == kNone) return;
    auto chain = ReleaseChain(head);
    // A chain that does not read back whole keeps its pages: better a few lost pages
    // than a page handed out twice.
    if (!chain) return;
    Retire(std::move(*chain));
}

void PagedRecordFile::Retire(KeptChain chain) {
    if (temporary) return FreePages(chain.pages);
    std::lock_guard lock(emptyMutex);
    retired.push_back(std::move(chain));
}

bool PagedRecordFile::ReaderHolds(std::uint64_t born, std::uint64_t last) {
    if (temporary || born > last || !mainFile) return false;
    return mainFile->IsRangeLockedByOthers(kLeaseBase + born, last - born + 1);
}

void PagedRecordFile::FreeUnheld(std::vector<HeldPages> groups) {
    {
        std::lock_guard lock(emptyMutex);
        for (auto& g : held) groups.push_back(std::move(g));
        held.clear();
    }
    // Chains replaced in one stretch share their range: one question per range.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, bool>> asked;
    std::vector<HeldPages> keep;
    std::vector<std::uint64_t> freed;
    for (auto& g : groups) {
        const std::pair<std::uint64_t, std::uint64_t> range{g.born, g.last};
        auto it = std::find_if(asked.begin(), asked.end(), [&](const auto& a) { return a.first == range; });
        if (it == asked.end()) it = asked.insert(asked.end(), {range, ReaderHolds(g.born, g.last)});
        if (it->second)
            keep.push_back(std::move(g));
        else
            freed.insert(freed.end(), g.pages.begin(), g.pages.end());
    }
    FreePages(freed);
    std::lock_guard lock(emptyMutex);
    for (auto& g : keep) held.push_back(std::move(g));
}

std::uint64_t PagedRecordFile::GetHeldPageCount() {
    std::lock_guard lock(emptyMutex);
    std::uint64_t n = 0;
    for (const auto& g : held) n += g.pages.size();
    return n;
}

bool PagedRecordFile::Install(std::uint64_t id, std::uint64_t oldHead, const std::vector<std::uint64_t>& chain) {
    std::lock_guard lock(tableMutex);
    if (id != kNone) { // the record map: the commit frees its old chain
        if (id >= table.size() || table[id] != oldHead) return false; // removed meanwhile
        table[id] = chain.front();
        RetireChain(oldHead);
    }
    KeepChain(chain);
    return true;
}

void PagedRecordFile::KeepChain(std::vector<std::uint64_t> chain) {
    // The next commit is the first whose state may name it.
    const std::uint64_t born = commitCount.load(std::memory_order_acquire) + 1;
    std::lock_guard lock(chainMutex);
    const std::uint64_t head = chain.front();
    chains[head] = KeptChain{std::move(chain), born};
}

std::optional<PagedRecordFile::KeptChain> PagedRecordFile::TakeChain(std::uint64_t head) {
    std::lock_guard lock(chainMutex);
    auto it = chains.find(head);
    if (it == chains.end()) return std::nullopt;
    auto chain = std::move(it->second);
    chains.erase(it);
    return chain;
}

RecordResult<PagedRecordFile::KeptChain> PagedRecordFile::ReleaseChain(std::uint64_t head) {
    if (auto kept = TakeChain(head)) return std::move(*kept);
    auto pages = ChainPages(head);
    if (!pages) return Fail(pages.error());
    return KeptChain{std::move(*pages), 0}; // of any state this file had
}

namespace {
// An empty record's head page, written whole.
bool WriteEmptyHead(DbFile& s, std::uint64_t page) {
    PageImage image{};
    image.SetWords(PagedRecordFile::kHeadBit, kNone);
    return SeekTo(s, PagedRecordFile::PageOffset(page)) && s.Write(image.bytes, sizeof image.bytes);
}
} // namespace

// ---- records ---------------------------------------------------------------------

RecordResult<std::uint64_t> PagedRecordFile::CreateRecord() {
    std::lock_guard lock(tableMutex);
    auto page = AllocatePage();
    if (!page) return Fail(page.error());
    {
        auto s = AcquireStream();
        if (!s || !WriteEmptyHead(*s, *page)) {
            FreePages({*page});
            return Fail(kWriteFailed);
        }
    }
    table.push_back(*page);
    KeepChain({*page});
    return table.size() - 1;
}

RecordResult<void> PagedRecordFile::CreateRecordWithId(std::uint64_t id) {
    std::lock_guard lock(tableMutex);
    if (id < table.size() && table[id] != kNone) return Fail("Record already exists");
    // One page more than now: the head page this record is about to take.
    if (id >= std::max(GetIdLimit(), (GetPageCount() + 1) * kIdsPerPage)) return Fail("Record id too large");
    auto page = AllocatePage();
    if (!page) return Fail(page.error());
    {
        auto s = AcquireStream();
        if (!s || !WriteEmptyHead(*s, *page)) {
            FreePages({*page});
            return Fail(kWriteFailed);
        }
    }
    if (id >= table.size()) table.resize(id + 1, kNone);
    table[id] = *page;
    KeepChain({*page});
    return {};
}

RecordResult<void> PagedRecordFile::RemoveRecord(std::uint64_t id) {
    if (readOnly) return Fail(kWriteFailed);
    if (auto r = MarkOpenForWriting(); !r) return r;
    std::uint64_t head;
    {
        std::lock_guard lock(tableMutex);
        if (id >= table.size() || table[id] == kNone) return Fail("No such record");
        head = table[id];
        table[id] = kNone;
    }
    auto chain = ReleaseChain(head);
    if (!chain) return Fail(chain.error()); // the record is gone; its pages stay unused
    Retire(std::move(*chain));
    return {};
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
    return MakeWriter(id, readOnly ? kNone : head);
}

std::unique_ptr<RecordReader> PagedRecordFile::MakeReader(std::uint64_t head) {
    return std::make_unique<PagedRecordReader>(this, head);
}

std::unique_ptr<RecordWriter> PagedRecordFile::MakeWriter(std::uint64_t id, std::uint64_t head) {
    return std::make_unique<PagedRecordWriter>(this, id, head);
}

// ---- commit ----------------------------------------------------------------------

bool PagedRecordFile::WriteRoot(std::uint64_t state, std::uint64_t count, std::uint64_t empty, std::uint64_t map) {
    unsigned char b[64] = {};
    std::memcpy(b, "YQDB", 4);
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(4, kVersion, 4);
    put(8, count, 8);
    put(16, empty, 8);
    // Page 0: a root page, not a record (link and next words -1), then its fields.
    put(24, kNone, 8);
    put(32, kNone, 8);
    put(40, state, 8);
    put(48, map, 8);
    put(56, commitCount.load(std::memory_order_acquire), 8);
    auto s = AcquireStream();
    // One write within the first disk sector: the header and the root change together.
    // A temporary file is never reopened: nothing of it needs to reach the disk.
    return s && SeekTo(*s, 0) && s->Write(b, sizeof b) && (temporary || s->Sync());
}

RecordResult<void> PagedRecordFile::Commit() {
    if (!WritesBack()) return {};
    std::lock_guard lock(commitMutex);
    return CommitLocked(false);
}

RecordResult<void> PagedRecordFile::CommitLocked(bool closing) {
    {
        std::lock_guard lock(markMutex);
        if (!marked) return {}; // nothing changed since the file was opened
    }
    // The map and the pages the committed state frees, taken at one moment: a record
    // replaced after this point keeps its old pages until the commit after.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::vector<KeptChain> freed;
    {
        std::lock_guard lock(tableMutex);
        for (std::uint64_t i = 0; i < table.size(); ++i)
            if (table[i] != kNone) pairs.emplace_back(i, table[i]);
        std::lock_guard emptyLock(emptyMutex);
        freed.swap(retired);
    }
    const auto putBack = [&] {
        std::lock_guard lock(emptyMutex);
        for (auto& c : freed) retired.push_back(std::move(c));
    };
    const std::uint64_t oldMap = mapHead;
    std::uint64_t newMap = kNone;
    {
        PagedRecordWriter w(this, kNone, mapHead);
        std::uint64_t n = pairs.size();
        bool ok = w.Write(&n, 8).has_value();
        for (const auto& [id, head] : pairs) ok = ok && w.Write(&id, 8) && w.Write(&head, 8);
        auto closed = ok ? w.Close() : RecordResult<void>(Fail(kWriteFailed));
        if (!closed) {
            putBack();
            return Fail(closed.error());
        }
        newMap = w.NewHead();
    }
    // Every page the new state names is on the disk before the root names it; pages
    // taken but never written read as zero bytes, and the file is whole pages again.
    const std::uint64_t count = GetPageCount();
    bool ok = false;
    {
        auto s = AcquireStream();
        // Grown only: a page another writer appended meanwhile is never cut off.
        ok = s && s->GrowTo(PageOffset(count)) && s->Sync();
    }
    // The state the disk names until the root below is written: the last state the
    // freed chains were part of.
    const std::uint64_t previous = commitCount.fetch_add(1, std::memory_order_acq_rel);
    if (!ok || !WriteRoot(kStateOpenForWriting, count, kNone, newMap)) {
        putBack();
        (void)TakeChain(newMap); // its pages stay out of use until the file is recovered
        return Fail(kWriteFailed);
    }
    mapHead = newMap;
    committedCount = count;
    // The old map is what the previous root named; nothing names it now. Readers of
    // the states that named the freed chains keep them out of use while they last.
    std::vector<HeldPages> groups;
    for (auto& c : freed) groups.push_back({c.born, previous, std::move(c.pages)});
    if (auto old = ReleaseChain(oldMap)) groups.push_back({old->born, previous, std::move(old->pages)});
    FreeUnheld(std::move(groups));
    if (!closing) return {};
    if (const std::uint64_t still = GetHeldPageCount(); still > 0) {
        // The empty list goes into the link words of its pages, which those readers
        // still check: the file keeps its mark instead, and the next writer finds the
        // free pages by walking the committed state (and holds them while readers of
        // older states are left).
        YQ_LOG_INFO("{}: {} pages stay with readers of older commits; the next writer reclaims them", path, still);
        return {};
    }
    // A clean close: the free pages become the empty list of the file, then the mark
    // goes. A process that dies in between leaves the mark, and the next writer
    // rebuilds the list.
    std::vector<std::uint64_t> list;
    {
        std::lock_guard lock(emptyMutex);
        list = freePages;
    }
    {
        auto s = AcquireStream();
        if (!s) return Fail(CannotOpenText());
        // Taken last is first in the list.
        for (std::size_t i = list.size(); i-- > 0;) {
            const std::uint64_t link = i + 1 < list.size() ? list[i + 1] : kNone;
            const std::uint64_t next = i > 0 ? list[i - 1] : kNone;
            if (!SeekTo(*s, PageOffset(list[i])) || !WriteLe(*s, link) || !WriteLe(*s, next))
                return Fail(kWriteFailed);
        }
        if (!s->Sync()) return Fail(kWriteFailed);
    }
    if (!WriteRoot(kStateClosed, count, list.empty() ? kNone : list.back(), mapHead)) return Fail(kWriteFailed);
    std::lock_guard lock(markMutex);
    marked = false;
    return {};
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
    // A failed creation leaves no file behind: the object is discarded without writing
    // back, then the file it made is removed (a temporary one has no name to remove).
    const auto discard = [&] {
        const bool made = f->mainFile && f->mainFile->IsOpen();
        f.reset();
        if (made && !temporary) fs.Remove(path);
        return Fail(kWriteFailed);
    };
    if (!f->mainFile->IsOpen()) return discard();
    if (!temporary && !f->mainFile->TryLockExclusive())
        return Fail("Cannot open " + path + " for writing: another process is writing it");
    // Page 0 the root, page 1 the head of the (empty) record map.
    f->pageCount.store(2, std::memory_order_release);
    f->mapHead = 1;
    bool ok;
    {
        auto s = f->AcquireStream();
        PageImage map{};
        map.SetWords(kHeadBit + 8, kNone);
        ok = s && SeekTo(*s, PageOffset(1)) && s->Write(map.bytes, sizeof map.bytes);
    }
    // The file counts as open for writing from its first byte on.
    ok = ok && f->WriteRoot(temporary ? kStateClosed : kStateOpenForWriting, 2, kNone, 1);
    if (!ok) return discard();
    f->committedCount = 2;
    f->marked = !temporary;
    f->open = true;
    return f;
}

RecordResult<std::unique_ptr<PagedRecordFile>> PagedRecordFile::Open(const std::string& path, DbFileSystem& fs,
                                                                     bool readOnly) {
    auto f = OpenFile(path, fs, readOnly);
    if (readOnly || f || f.error() != "version 1") return f;
    // A version 1 file is rewritten in place by its writers; it becomes a version 2
    // file (through a copy that replaces it whole) before it is written here.
    if (auto r = ConvertFirstVersion(path, fs); !r) return Fail(r.error());
    return OpenFile(path, fs, false);
}

RecordResult<void> PagedRecordFile::ConvertFirstVersion(const std::string& path, DbFileSystem& fs) {
    auto old = OpenFile(path, fs, true);
    if (!old) return Fail(old.error());
    // The old file is held against other writers while it is copied.
    auto guard = fs.OpenFile(path, false, false);
    if (!guard->IsOpen()) return Fail("Cannot open " + path);
    if (!guard->TryLockExclusive()) return Fail("Cannot open " + path + " for writing: another process is writing it");
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string temp = fs.TempFileName(folder);
    if (temp.empty()) return Fail("Cannot convert " + path + ": " + kWriteFailed);
    fs.Remove(temp); // Create makes the file itself
    const auto failed = [&](const std::string& why) {
        fs.Remove(temp);
        return Fail("Cannot convert " + path + " to version 2: " + why);
    };
    {
        auto copy = Create(temp, false, fs);
        if (!copy) return failed(copy.error());
        std::vector<std::uint8_t> buf;
        for (std::uint64_t id : (*old)->ListRecords()) {
            auto r = (*old)->OpenReader(id);
            buf.resize(r->GetBytesLeft());
            // A reader that refused its record at open also shows no bytes left; even an
            // empty record is read, so that the refusal fails the copy instead of
            // copying the record empty.
            if (auto read = r->Read(buf.data(), buf.size()); !read) return failed(read.error());
            if (auto c = (*copy)->CreateRecordWithId(id); !c) return failed(c.error());
            auto w = (*copy)->OpenWriter(id);
            if (auto wr = w->Write(buf.data(), buf.size()); !wr) return failed(wr.error());
            if (auto cl = w->Close(); !cl) return failed(cl.error());
        }
        std::lock_guard lock((*copy)->commitMutex);
        if (auto c = (*copy)->CommitLocked(true); !c) return failed(c.error());
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) return failed("cannot replace the file");
    SyncFolderOf(path);
    return {};
}

RecordResult<std::unique_ptr<PagedRecordFile>> PagedRecordFile::OpenFile(const std::string& path, DbFileSystem& fs,
                                                                         bool readOnly) {
    if (!fs.Exists(path)) return Fail("Cannot open " + path);
    std::unique_ptr<PagedRecordFile> f(new PagedRecordFile(fs, path, false));
    f->readOnly = readOnly;
    f->mainFile = readOnly ? fs.OpenFileReadOnly(path) : fs.OpenFile(path, false, false);
    if (!f->mainFile->IsOpen()) return Fail("Cannot open " + path);
    const std::string sizeText = "Corrupted .yqdb file (file size doesn't match number of pages)";
    std::uint64_t state = kStateClosed, empty = kNone;
    {
        auto s = f->AcquireStream();
        if (!s) return Fail("Cannot open " + path);
        // Header and root in one read: a reader takes them as one snapshot (see
        // TakeLease), the writer holds the file.
        unsigned char b[64] = {};
        std::int64_t got = 0, size = -1;
        if (readOnly) {
            if (auto r = f->TakeLease(*s, b, got, size); !r) return Fail(r.error());
        } else {
            iovec part{b, sizeof b};
            got = s->ReadAt(0, &part, 1);
        }
        if (got < 4 || std::memcmp(b, "YQDB", 4) != 0) return Fail("Invalid .yqdb file (wrong magic number)");
        if (got < 8) return Fail(sizeText);
        const std::uint32_t version = std::uint32_t(WordAt(b + 4));
        if (version != kVersion && version != kFirstVersion)
            return Fail("Incompatible verison of .yqdb file (file is version " + std::to_string(version) +
                        ", I work with version " + std::to_string(kVersion) + ")");
        f->version = version;
        if (got < 24) return Fail(sizeText);
        const std::uint64_t count = WordAt(b + 8);
        empty = WordAt(b + 16);
        if (empty != kNone && empty >= count) return Fail("Corrupted .yqdb file (invalid first empty page pointer)");
        if (version == kVersion) {
            if (got < 64) return Fail(sizeText);
            const std::uint64_t link = WordAt(b + 24), next = WordAt(b + 32), map = WordAt(b + 48);
            state = WordAt(b + 40);
            if (link != kNone || next != kNone || state > kStateOpenForWriting)
                return Fail("Corrupted .yqdb file (invalid root page)");
            if (map == 0 || map >= count) return Fail("Corrupted .yqdb file (invalid root page)");
            f->mapHead = map;
            f->commitCount = WordAt(b + 56);
        } else {
            f->mapHead = 0;
        }
        if (size < 0) {
            if (s->Seek(0, 2) != 0) return Fail(sizeText);
            size = s->Tell();
        }
        constexpr std::uint64_t kMaxPages = (std::uint64_t(INT64_MAX) - kHeaderBytes) / kPageBytes;
        if (count > kMaxPages || size < 0) return Fail(sizeText);
        // A file left open for writing may hold pages written after its last commit.
        if (state == kStateOpenForWriting ? std::uint64_t(size) < PageOffset(count)
                                          : std::uint64_t(size) != PageOffset(count))
            return Fail(sizeText);
        f->pageCount.store(count, std::memory_order_release);
        f->committedCount = count;
    }
    // The version 1 file goes to the writer only through a conversion.
    if (f->version == kFirstVersion && !readOnly) {
        f->readOnly = true; // never written back
        return Fail("version 1");
    }
    if (!readOnly && !f->mainFile->TryLockExclusive())
        return Fail("Cannot open " + path + " for writing: another process is writing it");
    const std::string mapText = "Corrupted .yqdb file (in record Id mapping chain: ";
    {
        auto reader = f->MakeReader(f->mapHead);
        std::uint64_t n = 0;
        if (auto r = reader->Read(&n, 8); !r) return Fail(mapText + r.error() + ")");
        // Every pair takes 16 bytes of the record: a count the record cannot hold is
        // refused before anything is read or sized by it.
        if (n > reader->GetBytesLeft() / 16) return Fail(mapText + "record count larger than the record)");
        // The root names the map: a head it names wrongly (a flipped bit) may land on
        // a record or a free page that reads as a shorter map, and a writer's next
        // commit would drop every record that map leaves out. A map's record is its
        // count and exactly that many pairs, each naming a record's head page.
        const bool rootNamed = f->version == kVersion;
        if (rootNamed && reader->GetBytesLeft() != 16 * n)
            return Fail(mapText + "record count smaller than the record)");
        const std::uint64_t count = f->GetPageCount();
        const std::uint64_t idLimit = f->GetIdLimit();
        std::vector<bool> headSeen(count, false);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t id = 0, head = 0;
            if (auto r = reader->Read(&id, 8); !r) return Fail(mapText + r.error() + ")");
            if (auto r = reader->Read(&head, 8); !r) return Fail(mapText + r.error() + ")");
            if (head == 0 || head >= count || head == f->mapHead) return Fail(mapText + "invalid head page Id)");
            if (headSeen[head]) return Fail(mapText + "two records start at the same page)");
            headSeen[head] = true;
            if (id >= idLimit) return Fail(mapText + "record Id too large for the file)");
            if (id >= f->table.size()) f->table.resize(id + 1, kNone);
            f->table[id] = head;
        }
        if (rootNamed) {
            auto s = f->AcquireStream();
            if (!s) return Fail("Cannot open " + path);
            for (std::uint64_t head = 1; head < count; ++head) {
                if (!headSeen[head]) continue;
                unsigned char word[8] = {};
                iovec part{word, sizeof word};
                if (s->ReadAt(PageOffset(head), &part, 1) != std::int64_t(sizeof word))
                    return Fail(mapText + kReadFailed + ")");
                if (!IsHeadWord(WordAt(word))) return Fail(mapText + "invalid head page Id)");
            }
        }
    }
    if (!readOnly) {
        if (state == kStateOpenForWriting) {
            if (auto r = f->Recover(); !r) return Fail(r.error());
        } else if (auto r = f->ReadEmptyList(empty); !r) {
            return Fail(r.error());
        }
        // A reader that opened an older state (before this writer, or before a
        // writer that died) may still read pages that are free now: they stay out of
        // use while such a reader is left. Its commit is older than the file's.
        const std::uint64_t commits = f->GetCommitCount();
        if (commits > 0 && !f->freePages.empty() && f->ReaderHolds(0, commits - 1)) {
            // Held pages are freed in the order given, which is the order taken.
            f->held.push_back({0, commits - 1, {f->freePages.rbegin(), f->freePages.rend()}});
            f->freePages.clear();
        }
    }
    f->open = true;
    return f;
}

RecordResult<void> PagedRecordFile::TakeLease(DbFile& s, unsigned char (&snapshot)[64], std::int64_t& got,
                                              std::int64_t& size) {
    // The lease must stand before the writer can free what the snapshot's state
    // uses: lease the commit read, then read again. When the second read shows the
    // same bytes, the writer had not moved on when the lease was taken, and it frees
    // that state's pages only after it finds no lease on it. The size is measured
    // in between: a writer marks the file before it grows it.
    constexpr int kTries = 1000;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        iovec part{snapshot, sizeof snapshot};
        got = s.ReadAt(0, &part, 1);
        // Not a version 2 file: nothing to lease (version 1 files are replaced whole
        // by their writers, never rewritten).
        if (got < 64 || std::memcmp(snapshot, "YQDB", 4) != 0 || std::uint32_t(WordAt(snapshot + 4)) != kVersion)
            return {};
        const std::uint64_t commit = WordAt(snapshot + 56);
        const std::uint64_t at = commit < kLeaseBase ? kLeaseBase + commit : kLeaseBase;
        leased = commit < kLeaseBase && mainFile->LockShared(at, 1);
        if (!leased && commit < kLeaseBase) {
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                YQ_LOG_WARN("{}: no lease for readers on this file system; a reader beside a writer that commits "
                            "may fail to read",
                            path);
        }
        if (s.Seek(0, 2) != 0) return {};
        size = s.Tell();
        unsigned char again[64] = {};
        iovec check{again, sizeof again};
        if (s.ReadAt(0, &check, 1) == got && std::memcmp(again, snapshot, sizeof again) == 0) return {};
        if (leased) mainFile->UnlockRange(at, 1);
        leased = false;
    }
    return Fail("Cannot open " + path + ": its writer commits faster than it can be read");
}

RecordResult<void> PagedRecordFile::ReadEmptyList(std::uint64_t first) {
    auto s = AcquireStream();
    if (!s) return Fail(CannotOpenText());
    const std::uint64_t count = GetPageCount();
    std::vector<bool> seen(count, false);
    std::vector<std::uint64_t> list;
    std::uint64_t before = kNone;
    for (std::uint64_t p = first; p != kNone;) {
        if (p >= count || p == 0) return Fail("Corrupted .yqdb file (invalid next empty page pointer)");
        if (seen[p]) return Fail("Corrupted .yqdb file (corrupted next empty page pointer)");
        seen[p] = true;
        std::uint64_t link = 0, next = 0;
        if (!SeekTo(*s, PageOffset(p)) || !ReadLe(*s, link) || !ReadLe(*s, next)) return Fail(kReadFailed);
        if (link != before)
            return Fail(before == kNone ? "Corrupted .yqdb file (corrupted previous empty page pointer)"
                                        : "Corrupted .yqdb file (corrupted next empty page pointer)");
        list.push_back(p);
        before = p;
        p = next;
    }
    // The list's first page is taken first.
    freePages.assign(list.rbegin(), list.rend());
    return {};
}

RecordResult<void> PagedRecordFile::Recover() {
    // Every page the committed map and its records use; everything else below the
    // committed page count is free, and whatever lies behind it goes.
    const std::uint64_t count = GetPageCount();
    std::vector<bool> used(count, false);
    used[0] = true;
    const std::string cannot = "Cannot recover " + path + " (not closed cleanly): ";
    std::vector<std::uint64_t> heads{mapHead};
    for (std::uint64_t h : table)
        if (h != kNone) heads.push_back(h);
    for (std::uint64_t h : heads) {
        auto pages = ChainPages(h);
        if (!pages) return Fail(cannot + pages.error());
        for (std::uint64_t p : *pages) {
            if (used[p]) return Fail(cannot + "two records share page " + std::to_string(p));
            used[p] = true;
        }
    }
    freePages.clear();
    for (std::uint64_t p = count; p-- > 1;)
        if (!used[p]) freePages.push_back(p);
    {
        auto s = AcquireStream();
        if (!s || !s->Truncate(PageOffset(count))) return Fail(cannot + kWriteFailed);
    }
    marked = true; // so that the close writes the list and clears the mark
    YQ_LOG_WARN("{} was not closed cleanly: recovered its last committed state ({} free pages)", path,
                freePages.size());
    return {};
}

PagedRecordFile::~PagedRecordFile() {
    if (WritesBack()) {
        std::lock_guard lock(commitMutex);
        (void)CommitLocked(true);
    }
    std::lock_guard lock(poolMutex);
    pool.clear();
    mainFile.reset();
}

} // namespace yq::database
