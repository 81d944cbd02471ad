#pragma once
// RecordStore: numbered byte records of any length. PagedRecordFile keeps them in
// one ".yqdb" file; DiffRecordStore lays a temporary file of changes over a base file
// that stays as it is. Fallible operations return the value or an error text.

#include "Database/Private/Expected.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::database {

using RecordError = std::string;
template <class T>
using RecordResult = Expected<T, RecordError>;

inline constexpr std::uint64_t kNoRecord = ~std::uint64_t(0);

class RecordReader {
public:
    virtual ~RecordReader() = default;
    // The next n bytes of the record.
    virtual RecordResult<void> Read(void* destination, std::uint64_t n) = 0;
    virtual RecordResult<void> Close() = 0;
    // Bytes of the record not read yet (a bound for counts read from the record).
    virtual std::uint64_t GetBytesLeft() const = 0;
};

class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    // Appends to the new content of the record.
    virtual RecordResult<void> Write(const void* source, std::uint64_t n) = 0;
    // Makes the written bytes the whole record.
    virtual RecordResult<void> Close() = 0;
};

class RecordStore {
public:
    virtual ~RecordStore() = default;
    virtual RecordResult<std::uint64_t> CreateRecord() = 0;
    virtual RecordResult<void> CreateRecordWithId(std::uint64_t id) = 0;
    virtual RecordResult<void> RemoveRecord(std::uint64_t id) = 0;
    virtual std::vector<std::uint64_t> ListRecords() = 0;
    // Always a reader; for an id without a record it is closed with "Invalid record id".
    virtual std::unique_ptr<RecordReader> OpenReader(std::uint64_t id) = 0;
    virtual std::unique_ptr<RecordWriter> OpenWriter(std::uint64_t id) = 0;
    // Makes the records as they are now what the store shows after a crash or a
    // reopen; stores that keep nothing across runs have nothing to do.
    virtual RecordResult<void> Commit() { return {}; }
};

} // namespace yq::database
