/*
 * Stores each received message as a chain of pooled 2040-byte pieces and gives the caller a record
 * index, through which the bytes are later copied out or released. AddFreeChunks supplies the
 * chunks, LoadMessageFromNetLayer takes a record and as many chunks as the size needs, and
 * ReleaseMessage gives both back. Idle slots carry their own free lists: a free chunk keeps the
 * next index in its length, a free record in its senderId. Links are indices rather than pointers,
 * so chains survive a reallocation of the arrays.
 */
#include "game_core/kqStreamingDataLoader.h"
#include "Core/Thread/AppTime.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace kqstreaming {

namespace {

// Far above what the largest buffer option asks for (512 chunks per megabyte), and
// small enough for chunk indices to stay below the all-ones end mark.
constexpr std::uint32_t kMaxChunks = 1u << 22;

} // namespace

MessageLoader::MessageLoader(std::uint64_t sizeBytes) {
    // One mebibyte gives 512 chunks, and a size below 2048 gives none. The minimum is taken in 64
    // bits, so a huge size cannot wrap in the cast.
    if (sizeBytes != 0) AddFreeChunks(std::uint32_t(std::min<std::uint64_t>(sizeBytes / kChunkBytes, kMaxChunks)));
}

int MessageLoader::AddFreeChunks(std::uint32_t n) {
    if (n <= freeChunks_) return 0;
    const std::uint32_t missing = n - freeChunks_;
    // Comparing with what is left below the ceiling avoids a sum that could overflow;
    // chunksCreated_ never passes kMaxChunks.
    if (missing > kMaxChunks - chunksCreated_) return -1;
    // With 100 chunks created, 40 of them free and n = 100, 60 are missing and wanted is 160. A
    // capacity of 100 then grows to 200, and the last 40 slots stay uncreated until a later call.
    const std::uint32_t wanted = chunksCreated_ + missing;
    if (wanted > chunkCapacity_) {
        // Doubling keeps repeated small requests from copying the pool each time.
        const std::uint32_t cap = std::max(wanted, std::min(kMaxChunks, chunkCapacity_ * 2));
        // Members change only after the allocation succeeded, so a failure leaves the pool and its
        // free list as they were. Pointers obtained from GetRecord do not survive a successful
        // growth.
        std::unique_ptr<MessageChunk[]> grown(new (std::nothrow) MessageChunk[cap]);
        if (!grown) return -1;
        for (std::uint32_t i = 0; i < chunksCreated_; ++i) grown[i] = chunks_[i];
        chunks_ = std::move(grown);
        chunkCapacity_ = cap;
    }
    // Each new chunk goes to the front of the free list, so the highest index is handed out first:
    // four chunks on an empty list link up as 3, 2, 1, 0.
    for (std::uint32_t i = chunksCreated_; i < wanted; ++i) {
        chunks_[i] = MessageChunk{};
        chunks_[i].length = freeChunkHead_;
        freeChunkHead_ = i;
    }
    chunksCreated_ = wanted;
    freeChunks_ += missing;
    return int(missing);
}

bool MessageLoader::IsInUse(std::int32_t record) const {
    if (record < 0 || std::uint32_t(record) >= recordCapacity_) return false;
    // One bit per record: record 37 is bit 5 of word 1.
    return (used_[std::uint32_t(record) / 32] >> (std::uint32_t(record) % 32)) & 1u;
}

std::int32_t MessageLoader::AllocRecord() {
    if (freeRecordHead_ == kNone) {
        // Every stored message but an empty one holds a chunk, so more records than
        // chunks (plus one growth step) only come from a peer flooding empty messages.
        const std::uint32_t limit = (chunksCreated_ / kRecordGrowth + 1) * kRecordGrowth;
        // With 1000 chunks the limit is 1024 records; with no chunks it is 512, so empty messages
        // can still be stored.
        if (recordCapacity_ >= limit) return -1;
        const std::uint32_t cap = recordCapacity_ + kRecordGrowth;
        const std::uint32_t words = ((cap + 31) / 32 + 15) / 16 * 16;
        std::unique_ptr<MessageRecord[]> grown(new (std::nothrow) MessageRecord[cap]);
        std::unique_ptr<std::uint32_t[]> mask(new (std::nothrow) std::uint32_t[words]());
        // Both arrays must exist before either member is replaced, otherwise the mask and the
        // records could disagree about the capacity.
        if (!grown || !mask) return -1;
        for (std::uint32_t i = 0; i < recordCapacity_; ++i) grown[i] = records_[i];
        for (std::uint32_t i = recordCapacity_; i < cap; ++i) {
            grown[i] = MessageRecord{};
            grown[i].senderId = 0;
        }
        if (maskWords_ > 0) std::memcpy(mask.get(), used_.get(), std::size_t(maskWords_) * 4);
        // Chain the new records from the old high-water mark to the new end.
        for (std::uint32_t i = recordHighWater_; i < cap; ++i)
            grown[i].senderId = i + 1 < cap ? std::int64_t(i + 1) : -1;
        // Growth happens only when no record is free, so every old record is in use and the
        // high-water mark equals the old capacity. Growing from 512 to 1024 makes 512 the head and
        // 1023 the end.
        freeRecordHead_ = recordHighWater_ < cap ? recordHighWater_ : kNone;
        records_ = std::move(grown);
        used_ = std::move(mask);
        recordCapacity_ = cap;
        maskWords_ = words;
        if (freeRecordHead_ == kNone) return -1;
    }
    const std::uint32_t r = freeRecordHead_;
    // The link has to be read before the record is reset below, because it lives in senderId. A
    // link outside the table ends the list.
    const std::int64_t next = records_[r].senderId;
    freeRecordHead_ = (next < 0 || std::uint64_t(next) >= recordCapacity_) ? kNone : std::uint32_t(next);
    used_[r / 32] |= 1u << (r % 32);
    ++recordsInUse_;
    recordHighWater_ = std::max(recordHighWater_, r + 1);
    records_[r] = MessageRecord{};
    return std::int32_t(r);
}

void MessageLoader::FreeRecord(std::uint32_t r) {
    MessageRecord& rec = records_[r];
    rec.firstChunk = -1;
    rec.size = 0;
    // The mask test keeps a record that is already free from being linked in twice, which would
    // hand the same index to two messages.
    if ((used_[r / 32] >> (r % 32)) & 1u) {
        used_[r / 32] &= ~(1u << (r % 32));
        --recordsInUse_;
        rec.senderId = freeRecordHead_ == kNone ? -1 : std::int64_t(freeRecordHead_);
        freeRecordHead_ = r;
    }
}

void MessageLoader::ReleaseChain(std::int32_t first) {
    // The walk is bounded by the chunks that exist, whatever the links say.
    std::uint32_t c = first < 0 ? kNone : std::uint32_t(first);
    for (std::uint32_t steps = 0; c < chunksCreated_ && steps < chunksCreated_; ++steps) {
        MessageChunk& ch = chunks_[c];
        // The link to the rest of the chain is saved before the chunk is rewritten as a free one.
        // Releasing 7, 8, 9 onto a list headed by 3 leaves 9, 8, 7, 3.
        const std::uint32_t next = ch.next;
        ch.next = kNone;
        ch.length = freeChunkHead_;
        freeChunkHead_ = c;
        ++freeChunks_;
        c = next;
    }
}

void MessageLoader::ReportNoSpace(std::uint64_t size) {
    const double now = clock_ ? clock_() : yq::SteadyNowSeconds();
    // The first report is immediate because lastReport_ starts negative. After it the pause grows
    // by 0.3 seconds per report (0.3, 0.6, 0.9), and the step never goes back down.
    if (lastReport_ >= 0.0) {
        if (now - lastReport_ < 0.3 * reportStep_) return;
        ++reportStep_;
    }
    lastReport_ = now;
    const std::string text = fmt::format(
        "Not enough space available to load message (size={}) to MessageLoader!\nAvailable capacity: {} chunks\nUsed "
        "capacity: {} chunks\nTotal capacity: {} chunks\nMax data in chunk: {} bytes\nMessages loaded: {}\nMessages "
        "capacity: {}",
        size, freeChunks_, chunksCreated_ - freeChunks_, chunksCreated_, kChunkData, recordsInUse_, recordHighWater_);
    YQ_LOG_ERROR("{}", text);
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutColor(12).PutText("Error: ").PutText(text.c_str()).PutText("\n").PutColor(7);
}

std::int32_t MessageLoader::LoadMessageFromNetLayer(std::uint64_t localIndex, std::int64_t senderId, const void* data,
                                                    std::uint64_t size, const yq::network::NetMsgTimestamps& timing,
                                                    std::int64_t receiptTime, std::uint32_t status) {
    if (size > 0 && data == nullptr) return -1;
    // Three free chunks hold 6120 bytes, so 6121 are refused. The test runs before a record is
    // taken, so a refusal leaves both free lists untouched.
    if (std::uint64_t(freeChunks_) * kChunkData < size) {
        ReportNoSpace(size);
        // This class sets the flag but never clears it; that is left to its user.
        gotFull = true;
        return -1;
    }
    const std::int32_t r = AllocRecord();
    if (r < 0) {
        YQ_LOG_CRITICAL("MessageLoader::LoadMessageFromNetLayer: Failed to create message record as loader is out of "
                        "resources - was the client stalling for too long while receiving too many messages from "
                        "server? This is a critical error, must stop execution here.");
        return -1;
    }
    // The reference is taken after AllocRecord, which may have moved the whole table.
    MessageRecord& rec = records_[std::uint32_t(r)];
    rec.senderId = senderId;
    rec.localIndex = localIndex;
    rec.size = size;
    rec.timing = timing;
    rec.receiptTime = receiptTime;
    rec.status = status;
    // An empty message is a record without chunks: firstChunk stays -1.
    if (size == 0) return r;

    const std::uint8_t* src = static_cast<const std::uint8_t*>(data);
    std::uint64_t done = 0;
    std::uint32_t prev = kNone;
    while (done < size) {
        // The free count already covered the size, so this stops a list that is shorter than its
        // count. What was linked so far is a properly ended chain and can be released.
        if (freeChunkHead_ == kNone || freeChunkHead_ >= chunksCreated_) {
            YQ_LOG_CRITICAL("MessageLoader::LoadMessageFromNetLayer: Failed to store message as loader is out of "
                            "storage - was the client stalling for too long while receiving too many messages from "
                            "server? This is a critical error, must stop execution here.");
            ReleaseChain(rec.firstChunk);
            FreeRecord(std::uint32_t(r));
            return -1;
        }
        const std::uint32_t c = freeChunkHead_;
        MessageChunk& ch = chunks_[c];
        // While the chunk is free its length is the next free index, so the head must move on
        // before the byte count overwrites it.
        freeChunkHead_ = ch.length;
        --freeChunks_;
        // A message of 5000 bytes fills chunks with 2040, 2040 and 920 bytes.
        const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(size - done, kChunkData));
        std::memcpy(ch.data, src + done, n);
        ch.length = n;
        ch.next = kNone;
        if (prev == kNone)
            rec.firstChunk = std::int32_t(c);
        else
            chunks_[prev].next = c;
        prev = c;
        done += n;
    }
    return r;
}

bool MessageLoader::CopyOutMessage(std::int32_t record, void* destination, bool release, std::int64_t* senderOut) {
    if (!IsInUse(record)) return false;
    MessageRecord& rec = records_[std::uint32_t(record)];
    // Must be read before the release below, which reuses senderId as a free-list link.
    if (senderOut) *senderOut = rec.senderId;
    std::uint8_t* dst = static_cast<std::uint8_t*>(destination);
    std::uint64_t done = 0;
    std::uint32_t c = rec.firstChunk < 0 ? kNone : std::uint32_t(rec.firstChunk);
    for (std::uint32_t steps = 0; c < chunksCreated_ && steps < chunksCreated_ && done < rec.size; ++steps) {
        const MessageChunk& ch = chunks_[c];
        // The copy is bounded by the chunk's size and by what remains of the message, so it never
        // writes more than rec.size bytes.
        const std::uint64_t n = std::min<std::uint64_t>({ch.length, kChunkData, rec.size - done});
        std::memcpy(dst + done, ch.data, std::size_t(n));
        done += n;
        c = ch.next;
    }
    if (release) ReleaseMessage(record);
    return true;
}

bool MessageLoader::ReleaseMessage(std::int32_t record) {
    if (!IsInUse(record)) return false;
    // The chain goes first, since FreeRecord clears firstChunk and the chunks could no longer be
    // found.
    ReleaseChain(records_[std::uint32_t(record)].firstChunk);
    FreeRecord(std::uint32_t(record));
    return true;
}

MessageLoader& GetMessageLoader() {
    // Never destroyed: network threads may still hand messages over while the process
    // exits, and the chunk pool is released with the process.
    static MessageLoader* const loader = new MessageLoader();
    return *loader;
}

// Takes a chunk index, not a message record, and also returns chunks that are on the free list.
const MessageChunk* MessageLoader::GetRecord(std::int32_t chunk) const {
    if (chunk < 0 || std::uint32_t(chunk) >= chunksCreated_) return nullptr;
    return &chunks_[std::uint32_t(chunk)];
}

// The pointer holds until a later load grows the record table.
const MessageRecord* MessageLoader::GetMessage(std::int32_t record) const {
    return IsInUse(record) ? &records_[std::uint32_t(record)] : nullptr;
}

MessageRecord* MessageLoader::GetMessage(std::int32_t record) {
    return IsInUse(record) ? &records_[std::uint32_t(record)] : nullptr;
}

std::uint32_t MessageLoader::ChunkCount(std::int32_t record) const {
    // Zero means either an unused index or an empty message.
    if (!IsInUse(record)) return 0;
    std::uint32_t n = 0;
    std::uint32_t c = records_[std::uint32_t(record)].firstChunk < 0 ? kNone
                                                                      : std::uint32_t(records_[std::uint32_t(record)].firstChunk);
    while (c < chunksCreated_ && n < chunksCreated_) {
        ++n;
        c = chunks_[c].next;
    }
    return n;
}

std::uint64_t MessageLoader::GetMemoryUsage(std::vector<MemoryReportEntry>* report) const {
    // These figures are the memory reserved, whether or not messages occupy it. Entries are
    // appended to the report, and a null report yields just the sum.
    const std::uint64_t buff = std::uint64_t(upsz_buff.CapacityWords()) * 8;
    const std::uint64_t chunkBytes = std::uint64_t(chunkCapacity_) * kChunkBytes;
    const std::uint64_t recordBytes = std::uint64_t(recordCapacity_) * sizeof(MessageRecord) + std::uint64_t(maskWords_) * 4;
    if (report) {
        report->push_back({"kq_streaming.mMessageLoader.upsz_buff", buff});
        report->push_back({"kq_streaming.mMessageLoader.chunk_man", chunkBytes});
        report->push_back({"kq_streaming.mMessageLoader.msg_man", recordBytes});
    }
    return buff + chunkBytes + recordBytes;
}

} // namespace kqstreaming
