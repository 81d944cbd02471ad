#pragma once
// The voxel streaming object's wire format: message kinds, the 32-byte header, the
// padding and check word closing every message, the zstd twins of the plain kinds,
// and the grow-only buffer messages are assembled in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace kqstreaming {

// A buffer of 64-bit words that only grows, in steps of 262144 words.
class _tNonShrinkingBuffer {
public:
    static constexpr std::int64_t kStepWords = 262144;

    // Makes the buffer hold at least `bytes` bytes; warns (throttled) when the size is
    // above `suspiciousAbove`. 0, or -1 when the memory cannot be had (old data kept).
    std::int32_t Upsize(std::int64_t bytes, bool keepHighWater, const char* file, int line,
                        std::int64_t suspiciousAbove);
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(data_.get()); }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(data_.get()); }
    std::int64_t CapacityWords() const { return capacity_; }
    std::int64_t HighWaterWords() const { return highWater_; }
    void Free() {
        data_.reset();
        capacity_ = 0;
        highWater_ = 0;
    }

private:
    std::int64_t capacity_ = 0;
    std::int64_t highWater_ = 0;
    std::unique_ptr<std::uint64_t[]> data_;
};

class _KqStreaming {
public:
    enum MessageType : std::int16_t {
        INVALID = -1,
        DUMMY = 0,
        PING = 1,
        PING_RETURN = 2,
        THROUGHPUT_TEST_NOISE = 3,
        CAMERA_INFO = 4,
        INTERACTION_COMMANDS = 5,
        INTERACTION_COMMANDS_COMPR = 6, // sent, but has no printed name
        CLIENT_COMMANDS = 7,
        PLAYER_LOD_PRIORITY_BUBBLE = 8,
        PLAYER_LOD_PRIORITY_BUBBLE_COMPR = 9,
        CAMERA_STATE = 10,
        RA_UNCOMPR_DATA = 11,
        RA_COMPR_DATA = 12,
        RA_REMOVE_LIST = 13,
        RA_REMOVE_COMPR_LIST = 14,
        RA_RENDER_LIST = 15,
        RA_RENDER_COMPR_LIST = 16,
        RA_MARK_EMPTY_LIST = 17,
        RA_MARK_EMPTY_COMPR_LIST = 18,
        RA_UNMARK_EMPTY_LIST = 19,
        RA_UNMARK_EMPTY_COMPR_LIST = 20,
        RA_MARK_NOSURF_LIST = 21,
        RA_MARK_NOSURF_COMPR_LIST = 22,
        RA_UNMARK_NOSURF_LIST = 23,
        RA_UNMARK_NOSURF_COMPR_LIST = 24,
        FRAME_COMPLETED = 25,
        RA_ACTION_LIST = 26,
        RA_ACTION_COMPR_LIST = 27,
        REND_SOURCE_INFO = 28,
        REND_SOURCE_INFO_COMPR = 29,
        REND_ENTITY_INFO = 30,
        REND_ENTITY_INFO_COMPR = 31,
        REND_ENTITY_TRANSF = 32,
        REND_ENTITY_TRANSF_COMPR = 33,
        REND_ENTITY_TRANSF_PT = 34,
        REND_ENTITY_TRANSF_PT_COMPR = 35,
        REND_ENTITY_DYNAMICS = 36,
        REND_ENTITY_DYNAMICS_COMPR = 37,
        REND_ENTITY_DYNAMICS_PT = 38,
        REND_ENTITY_DYNAMICS_PT_COMPR = 39,
        INITIAL_SERVER_INFO = 40,
        DEBUG_TEXT_MESSAGE = 41,
    };

    static constexpr std::uint32_t kInitialFlowWord = 0xC8000190u;
    static constexpr std::uint32_t kCheckTarget = 0x12345678u;
    static constexpr std::uint32_t kHeaderBytes = 32;
    static constexpr std::uint32_t kClosingBytes = 4;
    // Plain payloads this process agrees to inflate a compressed twin into; the
    // largest the senders make is a render-atom state far below this.
    static constexpr std::uint32_t kMaxPlainPayload = 16u << 20;

    // The 32-byte header, little-endian on the wire (this build's byte order).
    struct MsgHeader {
        std::int64_t time = 0;
        std::uint64_t index = 0;
        std::int16_t kind = INVALID;
        std::uint16_t delay = 0;
        std::uint32_t flow = kInitialFlowWord;
        std::uint32_t length = 0;
        std::uint32_t hint = 0;
    };
    static_assert(sizeof(MsgHeader) == 32);

    static const char* GetMessageTypeName(std::int32_t kind);
    // True for the plain kinds that have a compressed twin (kind + 1).
    static bool HasCompressedTwin(std::int32_t kind);
    static bool IsCompressedKind(std::int32_t kind);

    // Size of an assembled message: the payload rounded up to 4 bytes, plus 36.
    static std::uint64_t MessageSize(std::uint32_t length) { return ((std::uint64_t(length) + 3) & ~3ull) + 36; }
    // Writes header, payload, zero padding and check word into the buffer: the size,
    // or -1 when the buffer cannot grow.
    static std::int64_t AssembleMessage(const MsgHeader& header, const void* payload, _tNonShrinkingBuffer& buffer);
    // XOR of every 32-bit word of a message whose size is a multiple of 4.
    static std::uint32_t XorWords(const std::uint8_t* data, std::size_t size);

    // Why a received message cannot be read (the sender is a peer: nothing is trusted).
    enum class FrameFault { NONE, SHORTER_THAN_HEADER, SIZE_MISMATCH };
    static const char* FrameFaultText(FrameFault f);
    // Reads the header when the message is long enough and its length field, padding and
    // check word add up to its size.
    static FrameFault CheckMessageFrame(const std::uint8_t* data, std::size_t size, MsgHeader* header);
    // The same with a throttled warning naming the sender (first refusal, then every
    // 100th): false for a refused message.
    static bool AcceptReceivedMessage(std::int64_t sender, const std::uint8_t* data, std::size_t size);

    enum class CompressionPath { GENERAL, RENDER_ATOM };
    struct CompressedPayload {
        std::int16_t kind = INVALID; // the kind to send
        std::uint32_t length = 0;    // bytes of the payload to send
        std::uint32_t hint = 0;      // uncompressed length for the header
        bool compressed = false;     // the payload is in the output buffer
        bool tried = false;
    };
    // Compresses a plain payload when the path's rule allows it and the result stays
    // within 90 % of the plain size; otherwise the plain kind and payload stand.
    static CompressedPayload CompressPayload(std::int16_t kind, const std::uint8_t* payload, std::uint32_t length,
                                             ZSTD_CCtx* ctx, int level, CompressionPath path,
                                             std::vector<std::uint8_t>& out);
    // Inflates a compressed twin's payload into exactly `hint` bytes; false (nothing
    // kept) for a hint beyond kMaxPlainPayload, a frame of another size or a zstd error.
    static bool DecompressPayload(const std::uint8_t* payload, std::uint32_t length, std::uint32_t hint,
                                  ZSTD_DCtx* ctx, std::vector<std::uint8_t>& out);
};

} // namespace kqstreaming
