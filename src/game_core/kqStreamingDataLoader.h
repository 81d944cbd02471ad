#pragma once
// MessageLoader: the store of received voxel streaming messages waiting for the next
// frame's ingestion. A fixed pool of 2048-byte chunks, sized once when streaming
// starts, holds the bytes, so a stalled client that keeps receiving refuses messages
// instead of growing without bound. Not thread-safe: callers hold the streaming mutex.

#include "game_core/kqStreaming.h"
#include "Network/Stream/Protocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kqstreaming {

struct MessageChunk {
    static constexpr std::uint32_t kDataBytes = 2040;
    std::uint32_t length = 0; // data bytes in use; next free chunk while on the free list
    std::uint32_t next = ~0u; // next chunk of the same message, all ones for the last
    std::uint8_t data[kDataBytes] = {};
};
static_assert(sizeof(MessageChunk) == 2048);

struct MessageRecord {
    std::int64_t senderId = -1; // next free record while free
    std::int32_t reserved = -2;
    std::uint32_t status = ALL_OK;
    std::uint64_t localIndex = 0;
    std::int64_t receiptTime = -1;
    std::int32_t firstChunk = -1;
    std::uint64_t size = 0;
    std::uint8_t ordered = 0;
    yq::network::NetMsgTimestamps timing;
};

class MessageLoader {
public:
    static constexpr std::uint32_t kChunkBytes = 2048;
    static constexpr std::uint32_t kChunkData = MessageChunk::kDataBytes;
    static constexpr std::uint32_t kRecordGrowth = 512;
    static constexpr std::uint32_t kNone = ~0u;
    static constexpr std::int64_t kServerSender = -2;

    explicit MessageLoader(std::uint64_t sizeBytes = 0);
    MessageLoader(const MessageLoader&) = delete;
    MessageLoader& operator=(const MessageLoader&) = delete;

    // Makes sure at least n chunks are free: 0 when they were, the number created, or
    // -1 when the pool cannot grow.
    int AddFreeChunks(std::uint32_t n);

    // The record index, or -1 when the message was not stored (reported, got-full set
    // when the pool lacks space).
    std::int32_t LoadMessageFromNetLayer(std::uint64_t localIndex, std::int64_t senderId, const void* data,
                                         std::uint64_t size, const yq::network::NetMsgTimestamps& timing,
                                         std::int64_t receiptTime, std::uint32_t status);
    // Copies the message in chain order (the destination holds at least its size);
    // with `release` the chunks and the record go back to their free lists. False
    // for an index that holds no message.
    bool CopyOutMessage(std::int32_t record, void* destination, bool release, std::int64_t* senderOut = nullptr);
    bool ReleaseMessage(std::int32_t record);

    const MessageChunk* GetRecord(std::int32_t chunk) const;
    const MessageRecord* GetMessage(std::int32_t record) const;
    MessageRecord* GetMessage(std::int32_t record);
    bool IsInUse(std::int32_t record) const;

    std::uint64_t GetMemoryUsage(std::vector<MemoryReportEntry>* report = nullptr) const;

    std::uint32_t ChunkCapacity() const { return chunkCapacity_; }
    std::uint32_t ChunksCreated() const { return chunksCreated_; }
    std::uint32_t FreeChunks() const { return freeChunks_; }
    std::uint32_t RecordCapacity() const { return recordCapacity_; }
    std::uint32_t RecordHighWater() const { return recordHighWater_; }
    std::uint32_t RecordsInUse() const { return recordsInUse_; }
    // Chunks on the message's chain (walk bounded by the chunks created).
    std::uint32_t ChunkCount(std::int32_t record) const;

    bool gotFull = false;
    _tNonShrinkingBuffer upsz_buff;

    // The time source of the throttled lack-of-space report (seconds), for tests.
    using Clock = double (*)();
    void SetClockForTest(Clock c) { clock_ = c; }

private:
    std::int32_t AllocRecord();
    void FreeRecord(std::uint32_t r);
    void ReleaseChain(std::int32_t first);
    void ReportNoSpace(std::uint64_t size);

    // chunk_man
    std::uint32_t chunkCapacity_ = 0;
    std::uint32_t chunksCreated_ = 0;
    std::unique_ptr<MessageChunk[]> chunks_;
    std::uint32_t freeChunks_ = 0;
    std::uint32_t freeChunkHead_ = kNone;
    // msg_man
    std::uint32_t recordCapacity_ = 0;
    std::uint32_t recordHighWater_ = 0;
    std::unique_ptr<MessageRecord[]> records_;
    std::uint32_t maskWords_ = 0;
    std::unique_ptr<std::uint32_t[]> used_;
    std::uint32_t freeRecordHead_ = kNone;
    std::uint32_t recordsInUse_ = 0;

    Clock clock_ = nullptr;
    double lastReport_ = -1.0;
    std::uint32_t reportStep_ = 1;
};

// The process's one loader (mMessageLoader): made empty on first use; the client
// start of the world scene gives it its chunks.
MessageLoader& GetMessageLoader();

} // namespace kqstreaming
