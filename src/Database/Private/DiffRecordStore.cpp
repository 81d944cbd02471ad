/*
 * Sends each record id to one of two page files, steered by two bit tables under one mutex. exists
 * says whether an id is live, and inDiff says that the diff file answers for it instead of the
 * base. The constructor fills exists from the base. Creating, removing or rewriting a record sets
 * its inDiff bit, which is never cleared, so an id that has left the base does not fall back to
 * it.
 */
#include "Database/Private/DiffRecordStore.h"

namespace yq::database {

RecordResult<std::unique_ptr<RecordStore>> DiffRecordStore::Open(const std::string& path, DbFileSystem& fs) {
    auto base = PagedRecordFile::Open(path, fs, /*readOnly=*/true);
    if (!base) return std::unexpected(base.error());
    const std::string name = fs.TempFileName({});
    if (name.empty())
        return std::unexpected(std::string("Failed to create temporary diff storage: ") + "Can't write into file");
    auto diff = PagedRecordFile::Create(name, true, fs);
    if (!diff) {
        fs.Remove(name); // the reserved name
        return std::unexpected("Failed to create temporary diff storage: " + diff.error());
    }
    (*diff)->RaiseIdLimit((*base)->GetIdLimit());
    return std::unique_ptr<RecordStore>(new DiffRecordStore(std::move(*base), std::move(*diff)));
}

DiffRecordStore::DiffRecordStore(std::unique_ptr<PagedRecordFile> b, std::unique_ptr<PagedRecordFile> d)
    : base(std::move(b)), diff(std::move(d)) {
    for (std::uint64_t id : base->ListRecords()) {
        Grow(id + 1);
        exists[id] = true;
    }
}

DiffRecordStore::~DiffRecordStore() {
    diff.reset(); // temporary: gone, nothing written back
    base.reset(); // read-only: never written
}

void DiffRecordStore::Grow(std::uint64_t size) {
    if (exists.size() < size) exists.resize(size, false);
    // inDiff is never shorter than exists, so an id that passed Test(exists, id) can index inDiff
    // directly.
    if (inDiff.size() < exists.size()) inDiff.resize(exists.size(), false);
}

RecordResult<std::uint64_t> DiffRecordStore::CreateRecord() {
    std::lock_guard lock(mutex);
    // Ids of removed records are not handed out again: with base ids 0, 1 and 5 the tables hold 6
    // entries and the new id is 6, even after 5 is removed.
    const std::uint64_t id = exists.size();
    // The diff file goes first, so a failure here leaves both tables as they were.
    if (auto r = diff->CreateRecordWithId(id); !r) return std::unexpected(r.error());
    Grow(id + 1);
    exists[id] = true;
    inDiff[id] = true;
    return id;
}

RecordResult<void> DiffRecordStore::CreateRecordWithId(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (Test(exists, id)) return std::unexpected("Record already exists");
    if (auto r = diff->CreateRecordWithId(id); !r) return r;
    Grow(id + 1);
    exists[id] = true;
    inDiff[id] = true;
    return {};
}

RecordResult<void> DiffRecordStore::RemoveRecord(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (!Test(exists, id)) return std::unexpected("No such record");
    exists[id] = false;
    if (Test(inDiff, id)) return diff->RemoveRecord(id);
    inDiff[id] = true; // hides the base copy; the base file is not touched
    return {};
}

std::vector<std::uint64_t> DiffRecordStore::ListRecords() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < exists.size(); ++i)
        if (exists[i]) ids.push_back(i);
    return ids;
}

std::unique_ptr<RecordReader> DiffRecordStore::OpenReader(std::uint64_t id) {
    std::lock_guard lock(mutex);
    return Test(inDiff, id) ? diff->OpenReader(id) : base->OpenReader(id);
}

std::unique_ptr<RecordWriter> DiffRecordStore::OpenWriter(std::uint64_t id) {
    std::lock_guard lock(mutex);
    // First rewrite of a record that still lives in the base: from here on OpenReader looks for it
    // in the diff file.
    if (Test(exists, id) && !Test(inDiff, id)) {
        inDiff[id] = true;
        (void)diff->CreateRecordWithId(id); // a writer replaces the whole record: nothing to copy
    }
    return diff->OpenWriter(id);
}

} // namespace yq::database
