/*
 * Builds the byte messages of the voxel stream, tests that received bytes are framed like one, and
 * shrinks or restores payloads with zstd. A message is laid out as header, payload, zero padding
 * and a closing check word. On the way out CompressPayload picks the kind, length and hint that go
 * into the header, and AssembleMessage writes the bytes. On the way in CheckMessageFrame, called
 * directly or through AcceptReceivedMessage, has to pass before a payload is read, and
 * DecompressPayload undoes the compression. The step between plain and compressed form rests on
 * numbering: a compressed kind is its plain kind plus one.
 */
#include "game_core/kqStreaming.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

namespace kqstreaming {

namespace {

constexpr std::uint16_t kColourError = 12;
constexpr std::uint16_t kColourWarning = 14;
constexpr std::uint16_t kColourDefault = 7;

// Copied rather than cast, because a message buffer carries no promise of four-byte alignment; the
// value comes out in the machine's byte order.
std::uint32_t ReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// ------------------------------------------------------------------ kinds

const char* _KqStreaming::GetMessageTypeName(std::int32_t kind) {
    switch (kind) {
    case INVALID: return "INVALID";
    case DUMMY: return "DUMMY";
    case PING: return "PING";
    case PING_RETURN: return "PING_RETURN";
    case THROUGHPUT_TEST_NOISE: return "THROUGHPUT_TEST_NOISE";
    case CAMERA_INFO: return "CAMERA_INFO";
    case INTERACTION_COMMANDS: return "INTERACTION_COMMANDS";
    case CLIENT_COMMANDS: return "CLIENT_COMMANDS";
    case PLAYER_LOD_PRIORITY_BUBBLE: return "PLAYER_LOD_PRIORITY_BUBBLE";
    case PLAYER_LOD_PRIORITY_BUBBLE_COMPR: return "PLAYER_LOD_PRIORITY_BUBBLE_COMPR";
    case CAMERA_STATE: return "CAMERA_STATE";
    case RA_UNCOMPR_DATA: return "RA_UNCOMPR_DATA";
    case RA_COMPR_DATA: return "RA_COMPR_DATA";
    case RA_REMOVE_LIST: return "RA_REMOVE_LIST";
    case RA_REMOVE_COMPR_LIST: return "RA_REMOVE_COMPR_LIST";
    case RA_RENDER_LIST: return "RA_RENDER_LIST";
    case RA_RENDER_COMPR_LIST: return "RA_RENDER_COMPR_LIST";
    case RA_MARK_EMPTY_LIST: return "RA_MARK_EMPTY_LIST";
    case RA_MARK_EMPTY_COMPR_LIST: return "RA_MARK_EMPTY_COMPR_LIST";
    case RA_UNMARK_EMPTY_LIST: return "RA_UNMARK_EMPTY_LIST";
    case RA_UNMARK_EMPTY_COMPR_LIST: return "RA_UNMARK_EMPTY_COMPR_LIST";
    case RA_MARK_NOSURF_LIST: return "RA_MARK_NOSURF_LIST";
    case RA_MARK_NOSURF_COMPR_LIST: return "RA_MARK_NOSURF_COMPR_LIST";
    case RA_UNMARK_NOSURF_LIST: return "RA_UNMARK_NOSURF_LIST";
    case RA_UNMARK_NOSURF_COMPR_LIST: return "RA_UNMARK_NOSURF_COMPR_LIST";
    case FRAME_COMPLETED: return "FRAME_COMPLETED";
    case RA_ACTION_LIST: return "RA_ACTION_LIST";
    case RA_ACTION_COMPR_LIST: return "RA_ACTION_COMPR_LIST";
    case REND_SOURCE_INFO: return "REND_SOURCE_INFO";
    case REND_SOURCE_INFO_COMPR: return "REND_SOURCE_INFO_COMPR";
    case REND_ENTITY_INFO: return "REND_ENTITY_INFO";
    case REND_ENTITY_INFO_COMPR: return "REND_ENTITY_INFO_COMPR";
    case REND_ENTITY_TRANSF: return "REND_ENTITY_TRANSF";
    case REND_ENTITY_TRANSF_COMPR: return "REND_ENTITY_TRANSF_COMPR";
    case REND_ENTITY_TRANSF_PT: return "REND_ENTITY_TRANSF_PT";
    case REND_ENTITY_TRANSF_PT_COMPR: return "REND_ENTITY_TRANSF_PT_COMPR";
    case REND_ENTITY_DYNAMICS: return "REND_ENTITY_DYNAMICS";
    case REND_ENTITY_DYNAMICS_COMPR: return "REND_ENTITY_DYNAMICS_COMPR";
    case REND_ENTITY_DYNAMICS_PT: return "REND_ENTITY_DYNAMICS_PT";
    case REND_ENTITY_DYNAMICS_PT_COMPR: return "REND_ENTITY_DYNAMICS_PT_COMPR";
    case INITIAL_SERVER_INFO: return "INITIAL_SERVER_INFO";
    case DEBUG_TEXT_MESSAGE: return "DEBUG_TEXT_MESSAGE";
    default: return "unknown type";
    }
}

// Keep this list in step with the numbering of the kinds: CompressPayload sends kind + 1 for a
// kind listed here and IsCompressedKind looks one back, so a listed kind must be followed directly
// by its compressed form.
bool _KqStreaming::HasCompressedTwin(std::int32_t kind) {
    switch (kind) {
    case INTERACTION_COMMANDS:
    case PLAYER_LOD_PRIORITY_BUBBLE:
    case RA_UNCOMPR_DATA:
    case RA_REMOVE_LIST:
    case RA_RENDER_LIST:
    case RA_MARK_EMPTY_LIST:
    case RA_UNMARK_EMPTY_LIST:
    case RA_MARK_NOSURF_LIST:
    case RA_UNMARK_NOSURF_LIST:
    case RA_ACTION_LIST:
    case REND_SOURCE_INFO:
    case REND_ENTITY_INFO:
    case REND_ENTITY_TRANSF:
    case REND_ENTITY_TRANSF_PT:
    case REND_ENTITY_DYNAMICS:
    case REND_ENTITY_DYNAMICS_PT: return true;
    default: return false;
    }
}

bool _KqStreaming::IsCompressedKind(std::int32_t kind) { return HasCompressedTwin(kind - 1); }

// ------------------------------------------------------------------ assembling

std::uint32_t _KqStreaming::XorWords(const std::uint8_t* data, std::size_t size) {
    // A tail shorter than four bytes is left out. XOR makes a zero word count for nothing, which
    // lets AssembleMessage run over the message while its check slot is still zero.
    std::uint32_t x = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) x ^= ReadU32(data + i);
    return x;
}

// Returns the whole message size, or -1 when the buffer cannot grow. The payload may be null when
// header.length is 0, since the copy is skipped then.
std::int64_t _KqStreaming::AssembleMessage(const MsgHeader& header, const void* payload, _tNonShrinkingBuffer& buffer) {
    // A large payload is reported but still assembled. The starred block goes to the legacy log
    // once per process, the exchange letting a single thread through; the other log gets a line
    // for each such message.
    if (header.length > 800000) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) {
            TLogStream& log = LegacyLog();
            auto line = log.LockLine();
            const std::string stars(108, '*');
            log.PutColor(kColourWarning).PutText(stars.c_str()).PutText("\n");
            log.PutText("Warning: _KqStreaming::AssembleMessage: Assembling message ")
                .PutText(GetMessageTypeName(header.kind))
                .PutText(" with data size=")
                .PutText(TFmt::UInt64(header.length, 0, '0', ','))
                .PutText("B - seems a bit too large!\n");
            log.PutText(stars.c_str()).PutText("\n").PutColor(kColourDefault);
        }
        YQ_LOG_WARN("_KqStreaming::AssembleMessage: Assembling message {} with data size={}B - seems a bit too large!",
                    GetMessageTypeName(header.kind), header.length);
    }
    const std::uint64_t size = MessageSize(header.length);
    if (buffer.Upsize(std::int64_t(size), true, __FILE__, __LINE__, 20000000) != 0) return -1;
    std::uint8_t* out = buffer.Bytes();
    // Must come before the copies: it zeroes the padding and the check slot, and payload bytes
    // that reach into the last eight must overwrite the zeros.
    std::memset(out + size - 8, 0, 8);
    std::memcpy(out, &header, kHeaderBytes);
    if (header.length > 0) std::memcpy(out + kHeaderBytes, payload, header.length);
    // Chosen so that XOR over the finished message gives kCheckTarget: if the other words XOR to
    // 5, the check word is 5 ^ kCheckTarget and the 5s cancel.
    const std::uint32_t check = XorWords(out, std::size_t(size)) ^ kCheckTarget;
    std::memcpy(out + size - 4, &check, 4);
    return std::int64_t(size);
}

// ------------------------------------------------------------------ receiving

const char* _KqStreaming::FrameFaultText(FrameFault f) {
    switch (f) {
    case FrameFault::NONE: return "no fault";
    case FrameFault::SHORTER_THAN_HEADER: return "shorter than its header";
    case FrameFault::SIZE_MISMATCH: return "length field, padding and check word do not add up to its size";
    }
    return "unknown fault";
}

_KqStreaming::FrameFault _KqStreaming::CheckMessageFrame(const std::uint8_t* data, std::size_t size,
                                                         MsgHeader* header) {
    // The length field can be read only once a full header is known to be there. On a refusal the
    // caller's header is left as it was, and a null header asks for the verdict alone.
    if (data == nullptr || size < kHeaderBytes) return FrameFault::SHORTER_THAN_HEADER;
    MsgHeader h;
    std::memcpy(&h, data, kHeaderBytes);
    // The size must match exactly, so surplus bytes are refused like missing ones. Handlers rely
    // on this when they read h.length bytes after the header.
    if (MessageSize(h.length) != size) return FrameFault::SIZE_MISMATCH;
    if (header) *header = h;
    return FrameFault::NONE;
}

bool _KqStreaming::AcceptReceivedMessage(std::int64_t sender, const std::uint8_t* data, std::size_t size) {
    const FrameFault fault = CheckMessageFrame(data, size, nullptr);
    if (fault == FrameFault::NONE) return true;
    static std::atomic<std::uint64_t> refusals{0};
    const std::uint64_t n = refusals.fetch_add(1);
    // n is the count before this refusal, so refusals 1, 101, 201 and so on are written out with
    // their number; the others just count.
    if (n % 100 == 0) {
        const char* why = FrameFaultText(fault);
        {
            TLogStream& log = LegacyLog();
            auto line = log.LockLine();
            log.PutColor(kColourWarning)
                .PutText("Warning: _KqStreaming::AcceptReceivedMessage: Refused a message of ")
                .PutUInt64(size)
                .PutText(" bytes from sender ")
                .PutInt64(sender)
                .PutText(": ")
                .PutText(why)
                .PutText(" (refusal ")
                .PutUInt64(n + 1)
                .PutText(")\n")
                .PutColor(kColourDefault);
        }
        YQ_LOG_WARN("_KqStreaming::AcceptReceivedMessage: Refused a message of {} bytes from sender {}: {} (refusal {})",
                    size, sender, why, n + 1);
    }
    return false;
}

// ------------------------------------------------------------------ compression

_KqStreaming::CompressedPayload _KqStreaming::CompressPayload(std::int16_t kind, const std::uint8_t* payload,
                                                              std::uint32_t length, ZSTD_CCtx* ctx, int level,
                                                              CompressionPath path, std::vector<std::uint8_t>& out) {
    CompressedPayload r;
    r.kind = kind;
    r.length = length;
    std::uint64_t limit = 0;
    if (path == CompressionPath::GENERAL) {
        r.hint = length;
        if (!HasCompressedTwin(kind) || length < 60 || ctx == nullptr) return r;
        // Compression has to save about a tenth: 1000 bytes give a limit of 900, and a result of
        // 901 is sent plain.
        limit = std::uint64_t(float(length) * 0.9f);
    } else {
        // This path does not ask for a compressed twin; the caller must pass a kind whose
        // successor is its compressed form. Level 0 turns compression off here.
        r.hint = 0;
        if (level == 0 || length < 128 || ctx == nullptr) return r;
        r.hint = length;
        limit = std::uint64_t(std::int32_t(float(length) * 0.9f));
    }
    r.tried = true;
    r.limit = limit;
    // The spare 1024 bytes let a result slightly over the limit come back as a size instead of an
    // error. Data that hardly shrinks can still overrun the room, and then failed is set although
    // the payload is in order and goes out plain.
    out.resize(std::size_t(limit) + 1024);
    const std::size_t got = ZSTD_compressCCtx(ctx, out.data(), out.size(), payload, length, level);
    r.failed = ZSTD_isError(got);
    r.result = r.failed ? 0 : got;
    if (r.failed || got < 1 || got > limit) return r;
    r.kind = std::int16_t(kind + 1);
    r.length = std::uint32_t(got);
    r.compressed = true;
    return r;
}

// On false out is empty; on true it holds exactly hint bytes. What it held before is gone in both
// cases.
bool _KqStreaming::DecompressPayload(const std::uint8_t* payload, std::uint32_t length, std::uint32_t hint,
                                     ZSTD_DCtx* ctx, std::vector<std::uint8_t>& out) {
    out.clear();
    if (ctx == nullptr || payload == nullptr || hint > kMaxPlainPayload) return false;
    // A frame that names its content size must name the hint: the output is sized by
    // the hint alone, which is bounded above.
    const unsigned long long claimed = ZSTD_getFrameContentSize(payload, length);
    if (claimed == ZSTD_CONTENTSIZE_ERROR) return false;
    if (claimed != ZSTD_CONTENTSIZE_UNKNOWN && claimed != hint) return false;
    out.resize(hint);
    const std::size_t got = ZSTD_decompressDCtx(ctx, out.data(), out.size(), payload, length);
    if (ZSTD_isError(got) || got != hint) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace kqstreaming
