#pragma once
// DiffRecordStore: a record store over an existing ".yqdb" file that leaves it as it
// is. The base file is opened for reading only; every record created, rewritten or
// removed lives in a temporary diff file that goes away with the store.

#include "Database/Private/PagedRecordFile.h"

namespace yq::database {

class DiffRecordStore final : public RecordStore {
public:
    static RecordResult<std::unique_ptr<RecordStore>> Open(const std::string& path, DbFileSystem& fs);
    ~DiffRecordStore() override;

    RecordResult<std::uint64_t> CreateRecord() override;
    RecordResult<void> CreateRecordWithId(std::uint64_t id) override;
    RecordResult<void> RemoveRecord(std::uint64_t id) override;
    std::vector<std::uint64_t> ListRecords() override;
    std::unique_ptr<RecordReader> OpenReader(std::uint64_t id) override;
    std::unique_ptr<RecordWriter> OpenWriter(std::uint64_t id) override;

private:
    DiffRecordStore(std::unique_ptr<PagedRecordFile> base, std::unique_ptr<PagedRecordFile> diff);
    static bool Test(const std::vector<bool>& bits, std::uint64_t id) { return id < bits.size() && bits[id]; }
    void Grow(std::uint64_t size);

    std::unique_ptr<PagedRecordFile> base;
    std::unique_ptr<PagedRecordFile> diff;
    std::mutex mutex;
    std::vector<bool> inDiff;
    std::vector<bool> exists;
};

} // namespace yq::database
